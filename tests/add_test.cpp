// The ways of adding one address. The netlink way runs against a stand-in for the kernel,
// so that each of its refusals is seen without root; the sudo way is tried through the
// built program (tests/program/).

#include <gtest/gtest.h>
#include <linux/netlink.h>

#include <array>
#include <cerrno>
#include <cstdint>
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
using netlink_test::AddressTo;
using netlink_test::Bytes;
using netlink_test::Datagram;
using netlink_test::DoneTo;
using netlink_test::FakeKernel;
using netlink_test::LinkTo;
using netlink_test::RefusalTo;
using netlink_test::operator+;
using Kind = AddOutcome::Kind;

struct Said {
  Kind kind;
  std::string line;  // kFailed only
};

std::string Failed(const std::string& address, const std::string& why) {
  return "Error adding address " + address + " to interface v0: " + why;
}

std::array<uint8_t, 16> BytesOf(const std::string& address) {
  return ipv6seq::Bytes(ipv6seq::ParseAddress(address).address);
}

// The requests the adder makes of the kernel for interface v0, found as index 3: the
// lookup first, then the dump of its addresses, then one request per address asked for.
Bytes LookUp() { return ipv6seq::netlink::GetLinkRequest(1, "v0"); }
Bytes Dump() { return ipv6seq::netlink::GetAddressesRequest(2, 3); }
Bytes Ask(uint32_t seq, const std::string& address) {
  return ipv6seq::netlink::NewAddressRequest(seq, 3, BytesOf(address), 64);
}

// The answer to the dump, request `seq`: these addresses on v0, with prefix length 64.
Datagram Present(const std::vector<std::string>& addresses, uint32_t seq = 2) {
  Bytes dump;
  for (const std::string& address : addresses) {
    dump = dump + AddressTo(seq, 3, BytesOf(address));
  }
  return {dump + DoneTo(seq)};
}
Bytes DumpAgain(uint32_t seq) { return ipv6seq::netlink::GetAddressesRequest(seq, 3); }

// Each address of a run in turn through one adder, as the add loop asks.
TEST(NetlinkAdder, SaysWhatBecameOfEachAddress) {
  struct Row {
    std::string name;
    std::vector<std::string> addresses;
    std::vector<Datagram> answers;
    std::vector<Said> said;
    std::vector<Bytes> sent;
    std::optional<NetlinkFailure> open_failure{};
  };
  const std::string a = "2001:db8::100";
  const std::string b = "2001:db8::101";
  const std::string c = "2001:db8::102";
  const std::string reading = "Error: reading the addresses of interface \"v0\": ";
  const std::vector<Row> rows = {
      {"added",
       {a},
       {{LinkTo(1, 3)}, Present({}), {AckTo(3)}},
       {{Kind::kAdded, ""}},
       {LookUp(), Dump(), Ask(3, a)}},
      {"already there",
       {a},
       {{LinkTo(1, 3)}, Present({}), {RefusalTo(3, EEXIST, "ipv6: address already assigned")}},
       {{Kind::kAlreadyThere, ""}},
       {LookUp(), Dump(), Ask(3, a)}},
      {"already there, without the kernel's text",
       {a},
       {{LinkTo(1, 3)}, Present({}), {RefusalTo(3, EEXIST)}},
       {{Kind::kAlreadyThere, ""}},
       {LookUp(), Dump(), Ask(3, a)}},
      {"refused in the kernel's words",
       {"ff02::2"},
       {{LinkTo(1, 3)}, Present({}), {RefusalTo(3, EINVAL, "ipv6: multicast address")}},
       {{Kind::kFailed, Failed("ff02::2", "ipv6: multicast address")}},
       {LookUp(), Dump(), Ask(3, "ff02::2")}},
      {"refused without a text",
       {a},
       {{LinkTo(1, 3)}, Present({}), {RefusalTo(3, EPERM)}},
       {{Kind::kFailed, Failed(a, "operation not permitted")}},
       {LookUp(), Dump(), Ask(3, a)}},
      {"the interface is looked up once",
       {a, b, c},
       {{LinkTo(1, 3)}, Present({}), {AckTo(3)}, {RefusalTo(4, EEXIST)}, {AckTo(5)}},
       {{Kind::kAdded, ""}, {Kind::kAlreadyThere, ""}, {Kind::kAdded, ""}},
       {LookUp(), Dump(), Ask(3, a), Ask(4, b), Ask(5, c)}},
      // What the dump found is not asked for again, once the kernel has answered one
      // request of the run.
      {"all there: only the first is asked for",
       {a, b, c},
       {{LinkTo(1, 3)}, Present({c, b, a}), {RefusalTo(3, EEXIST)}},
       {{Kind::kAlreadyThere, ""}, {Kind::kAlreadyThere, ""}, {Kind::kAlreadyThere, ""}},
       {LookUp(), Dump(), Ask(3, a)}},
      {"some there",
       {a, b, c},
       {{LinkTo(1, 3)}, Present({b}), {AckTo(3)}, {AckTo(4)}},
       {{Kind::kAdded, ""}, {Kind::kAlreadyThere, ""}, {Kind::kAdded, ""}},
       {LookUp(), Dump(), Ask(3, a), Ask(4, c)}},
      {"a stop after skips",
       {a, b, c},
       {{LinkTo(1, 3)}, Present({a, b}), {RefusalTo(3, EEXIST)}, {RefusalTo(4, EINVAL)}},
       {{Kind::kAlreadyThere, ""},
        {Kind::kAlreadyThere, ""},
        {Kind::kFailed, Failed(c, "invalid argument")}},
       {LookUp(), Dump(), Ask(3, a), Ask(4, c)}},
      // Without CAP_NET_ADMIN the dump is answered but no request is taken: the run must
      // say so though the address is there.
      {"the first is asked for though it is there",
       {a},
       {{LinkTo(1, 3)}, Present({a}), {RefusalTo(3, EPERM)}},
       {{Kind::kFailed, Failed(a, "operation not permitted")}},
       {LookUp(), Dump(), Ask(3, a)}},
      {"there with another prefix length, or on another interface, is asked for",
       {a, b, c},
       {{LinkTo(1, 3)},
        {AddressTo(2, 3, BytesOf(b), 80) + AddressTo(2, 4, BytesOf(c)) + DoneTo(2)},
        {AckTo(3)},
        {AckTo(4)},
        {AckTo(5)}},
       {{Kind::kAdded, ""}, {Kind::kAdded, ""}, {Kind::kAdded, ""}},
       {LookUp(), Dump(), Ask(3, a), Ask(4, b), Ask(5, c)}},
      // The addresses changed while the kernel sent them: what was there is not known.
      {"an interrupted dump: each is asked for",
       {a, b},
       {{LinkTo(1, 3)},
        {AddressTo(2, 3, BytesOf(b), 64, NLM_F_MULTI | NLM_F_DUMP_INTR) + DoneTo(2)},
        {AckTo(3)},
        {RefusalTo(4, EEXIST)}},
       {{Kind::kAdded, ""}, {Kind::kAlreadyThere, ""}},
       {LookUp(), Dump(), Ask(3, a), Ask(4, b)}},
      // The receive buffer overflowed while the kernel's answer was due: whether the
      // address went in is asked of the kernel, and then it is reported as added.
      {"an answer lost to a full receive buffer, the address in",
       {a, b},
       {{LinkTo(1, 3)}, Present({}), {{}, 0, false, ENOBUFS}, Present({c, a}, 4), {AckTo(5)}},
       {{Kind::kAdded, ""}, {Kind::kAdded, ""}},
       {LookUp(), Dump(), Ask(3, a), DumpAgain(4), Ask(5, b)}},
      {"an answer lost, the address there before the run",
       {a},
       {{LinkTo(1, 3)}, Present({a}), {{}, 0, false, ENOBUFS}, Present({a}, 4)},
       {{Kind::kAlreadyThere, ""}},
       {LookUp(), Dump(), Ask(3, a), DumpAgain(4)}},
      {"an answer lost, the address not in",
       {a},
       {{LinkTo(1, 3)}, Present({}), {{}, 0, false, ENOBUFS}, Present({b}, 4)},
       {{Kind::kFailed, Failed(a, "recvmsg: no buffer space available")}},
       {LookUp(), Dump(), Ask(3, a), DumpAgain(4)}},
      {"an answer lost, and the look failing too",
       {a},
       {{LinkTo(1, 3)}, Present({}), {{}, 0, false, ENOBUFS}, {{}, 0, false, ENOBUFS}},
       {{Kind::kFailed, Failed(a, "recvmsg: no buffer space available")}},
       {LookUp(), Dump(), Ask(3, a), DumpAgain(4)}},
      {"another failure of the receive is not looked into",
       {a},
       {{LinkTo(1, 3)}, Present({}), {{}, 0, false, EBADF}},
       {{Kind::kFailed, Failed(a, "recvmsg: bad file descriptor")}},
       {LookUp(), Dump(), Ask(3, a)}},
      {"the dump refused",
       {a},
       {{LinkTo(1, 3)}, {RefusalTo(2, EPERM)}},
       {{Kind::kFailed, reading + "operation not permitted"}},
       {LookUp(), Dump()}},
      {"a damaged dump",
       {a},
       {{LinkTo(1, 3)}, {AddressTo(2, 3, BytesOf(a)) + Bytes(sizeof(nlmsghdr), 0)}},
       {{Kind::kFailed, reading + "bad message"}},
       {LookUp(), Dump()}},
      {"the dump cut short",
       {a},
       {{LinkTo(1, 3)}, {AddressTo(2, 3, BytesOf(a)), 0, true}},
       {{Kind::kFailed, reading + "recvmsg: message too long"}},
       {LookUp(), Dump()}},
      // ip refuses these too before it asks the kernel anything.
      {"an IPv4 address",
       {"10.0.0.2"},
       {},
       {{Kind::kFailed, Failed("10.0.0.2", "not an IPv6 address")}},
       {}},
      {"a zone",
       {"fe80::2%v0"},
       {},
       {{Kind::kFailed, Failed("fe80::2%v0", "an address with a zone cannot be added")}},
       {}},
      {"no such interface",
       {a},
       {{RefusalTo(1, ENODEV)}},
       {{Kind::kFailed, "Error: no interface named \"v0\""}},
       {LookUp()}},
      {"the lookup refused",
       {a},
       {{RefusalTo(1, EPERM)}},
       {{Kind::kFailed, "Error: looking up interface \"v0\": operation not permitted"}},
       {LookUp()}},
      {"the lookup failed",
       {a},
       {{{}, 0, false, ENOBUFS}},
       {{Kind::kFailed, "Error: looking up interface \"v0\": recvmsg: no buffer space available"}},
       {LookUp()}},
      // Out of descriptors, as under `prlimit --nofile=3`: not a missing interface.
      {"no socket",
       {a},
       {},
       {{Kind::kFailed, "Error: looking up interface \"v0\": socket: too many open files"}},
       {},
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
    EXPECT_EQ(opened, row.sent.empty() && !row.open_failure ? 0 : 1);
    EXPECT_EQ(kernel.Requests(), row.sent);
  }
}

}  // namespace
}  // namespace add_test
