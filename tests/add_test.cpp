// The ways of adding one address. The netlink way runs against a stand-in for the kernel,
// so that each of its refusals is seen without root; the sudo way is tried through the
// built program (tests/program/).

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "add/netlink_adder.h"
#include "add/outcome.h"
#include "address/address.h"
#include "netlink/message.h"
#include "netlink_fake.h"

namespace add_test {
namespace {

using ipv6seq::AddOutcome;
using ipv6seq::NetlinkFailure;
using ipv6seq::RouteSocket;
using netlink_test::AckTo;
using netlink_test::Datagram;
using netlink_test::FakeKernel;
using netlink_test::LinkTo;
using netlink_test::RefusalTo;
using Kind = AddOutcome::Kind;

struct Said {
  Kind kind;
  std::string line;  // kFailed only
};

std::string Failed(const std::string& address, const std::string& why) {
  return "Error adding address " + address + " to interface v0: " + why;
}

// Each address of a run in turn through one adder, as the add loop asks; the kernel's
// requests are numbered from 1, the lookup first.
TEST(NetlinkAdder, SaysWhatBecameOfEachAddress) {
  struct Row {
    std::string name;
    std::vector<std::string> addresses;
    std::vector<Datagram> answers;
    std::vector<Said> said;
    size_t requests;
    std::optional<NetlinkFailure> open_failure{};
  };
  const std::vector<Row> rows = {
      {"added", {"2001:db8::100"}, {{LinkTo(1, 3)}, {AckTo(2)}}, {{Kind::kAdded, ""}}, 2},
      {"already there",
       {"2001:db8::100"},
       {{LinkTo(1, 3)}, {RefusalTo(2, EEXIST, "ipv6: address already assigned")}},
       {{Kind::kAlreadyThere, ""}},
       2},
      {"already there, without the kernel's text",
       {"2001:db8::100"},
       {{LinkTo(1, 3)}, {RefusalTo(2, EEXIST)}},
       {{Kind::kAlreadyThere, ""}},
       2},
      {"refused in the kernel's words",
       {"ff02::2"},
       {{LinkTo(1, 3)}, {RefusalTo(2, EINVAL, "ipv6: multicast address")}},
       {{Kind::kFailed, Failed("ff02::2", "ipv6: multicast address")}},
       2},
      {"refused without a text",
       {"2001:db8::100"},
       {{LinkTo(1, 3)}, {RefusalTo(2, EPERM)}},
       {{Kind::kFailed, Failed("2001:db8::100", "operation not permitted")}},
       2},
      {"the interface is looked up once",
       {"2001:db8::100", "2001:db8::101", "2001:db8::102"},
       {{LinkTo(1, 3)}, {AckTo(2)}, {RefusalTo(3, EEXIST)}, {AckTo(4)}},
       {{Kind::kAdded, ""}, {Kind::kAlreadyThere, ""}, {Kind::kAdded, ""}},
       4},
      // ip refuses these too before it asks the kernel anything.
      {"an IPv4 address",
       {"10.0.0.2"},
       {},
       {{Kind::kFailed, Failed("10.0.0.2", "not an IPv6 address")}},
       0},
      {"a zone",
       {"fe80::2%v0"},
       {},
       {{Kind::kFailed, Failed("fe80::2%v0", "an address with a zone cannot be added")}},
       0},
      {"no such interface",
       {"2001:db8::100"},
       {{RefusalTo(1, ENODEV)}},
       {{Kind::kFailed, "Error: no interface named \"v0\""}},
       1},
      {"the lookup refused",
       {"2001:db8::100"},
       {{RefusalTo(1, EPERM)}},
       {{Kind::kFailed, "Error: looking up interface \"v0\": operation not permitted"}},
       1},
      {"the lookup failed",
       {"2001:db8::100"},
       {{{}, 0, false, ENOBUFS}},
       {{Kind::kFailed, "Error: looking up interface \"v0\": recvmsg: no buffer space available"}},
       1},
      // Out of descriptors, as under `prlimit --nofile=3`: not a missing interface.
      {"no socket",
       {"2001:db8::100"},
       {},
       {{Kind::kFailed, "Error: looking up interface \"v0\": socket: too many open files"}},
       0,
       NetlinkFailure{EMFILE, "socket", ""}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const FakeKernel kernel(row.answers);
    int opened = 0;
    ipv6seq::NetlinkAdder adder("v0", [&] {
      ++opened;
      if (row.open_failure) {
        return RouteSocket::OpenResult{std::nullopt, row.open_failure};
      }
      return RouteSocket::OpenResult{RouteSocket(kernel.Calls()), std::nullopt};
    });
    ASSERT_EQ(row.addresses.size(), row.said.size());
    for (size_t i = 0; i < row.addresses.size(); ++i) {
      SCOPED_TRACE(row.addresses[i]);
      const ipv6seq::AddressResult parsed = ipv6seq::ParseAddress(row.addresses[i]);
      ASSERT_FALSE(parsed.failure);
      const AddOutcome outcome = adder.Add(parsed.address, row.addresses[i]);
      EXPECT_EQ(outcome.kind, row.said[i].kind);
      EXPECT_EQ(outcome.line, row.said[i].line);
      EXPECT_EQ(outcome.tail.View(), "");
    }
    EXPECT_EQ(opened, row.requests == 0 && !row.open_failure ? 0 : 1);
    ASSERT_EQ(kernel.Requests().size(), row.requests);
    if (row.requests > 0) {
      EXPECT_EQ(kernel.Requests()[0], ipv6seq::netlink::GetLinkRequest(1, "v0"));
    }
    // Each address goes to the interface found, as its 16 bytes, with prefix length 64.
    for (size_t i = 1; i < row.requests; ++i) {
      const ipv6seq::Address address = ipv6seq::ParseAddress(row.addresses[i - 1]).address;
      EXPECT_EQ(kernel.Requests()[i],
                ipv6seq::netlink::NewAddressRequest(static_cast<uint32_t>(i + 1), 3,
                                                    ipv6seq::Bytes(address), 64));
    }
  }
}

}  // namespace
}  // namespace add_test
