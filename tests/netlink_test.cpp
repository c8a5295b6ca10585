#include "netlink/netlink.h"

#include <gtest/gtest.h>
#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "netlink/message.h"

namespace ipv6seq {
namespace {

using Bytes = std::vector<uint8_t>;

// "30 00 00 00 ..." as bytes.
Bytes Hex(std::string_view text) {
  Bytes bytes;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    bytes.push_back(static_cast<uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    i += 2;
  }
  return bytes;
}

// --- requests ------------------------------------------------------------------------

TEST(NetlinkRequest, BytesAsIpSendsThem) {
  struct Row {
    std::string name;
    Bytes built;
    std::string want;
  };
  const std::array<uint8_t, 16> address = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0,
                                           0,    0,    0,    0,    0, 0, 1, 0};
  const std::vector<Row> rows = {
      // What `ip -6 addr add 2001:db8::100/64 dev v0` sent for v0 of index 3 (strace -e
      // write=), with its sequence number.
      {"add 2001:db8::100/64 on interface 3",
       netlink::NewAddressRequest(0x6b2366f3, 3, address, 64),
       "40 00 00 00 14 00 05 06 f3 66 23 6b 00 00 00 00"
       "0a 40 00 00 03 00 00 00 14 00 02 00 20 01 0d b8"
       "00 00 00 00 00 00 00 00 00 00 01 00 14 00 01 00"
       "20 01 0d b8 00 00 00 00 00 00 00 00 00 00 01 00"},
      // ip's own lookup, but for the counters only (ip asks to skip VF data too).
      {"look up v0", netlink::GetLinkRequest(0x6b2366f3, "v0"),
       "30 00 00 00 12 00 01 00 f3 66 23 6b 00 00 00 00"
       "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
       "08 00 1d 00 08 00 00 00 07 00 03 00 76 30 00 00"},
      // Fifteen bytes is the longest main name; a longer one can only be another name.
      {"look up a 16-byte name", netlink::GetLinkRequest(1, "abcdefghijklmnop"),
       "40 00 00 00 12 00 01 00 01 00 00 00 00 00 00 00"
       "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
       "08 00 1d 00 08 00 00 00 15 00 35 00 61 62 63 64"
       "65 66 67 68 69 6a 6b 6c 6d 6e 6f 70 00 00 00 00"},
      {"look up a 15-byte name", netlink::GetLinkRequest(1, "abcdefghijklmno"),
       "3c 00 00 00 12 00 01 00 01 00 00 00 00 00 00 00"
       "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
       "08 00 1d 00 08 00 00 00 14 00 03 00 61 62 63 64"
       "65 66 67 68 69 6a 6b 6c 6d 6e 6f 00"},
      // What `ip -6 addr show dev v0` sent for v0 of index 3.
      {"the addresses of interface 3", netlink::GetAddressesRequest(0x6b23d7b6, 3),
       "18 00 00 00 16 00 01 03 b6 d7 23 6b 00 00 00 00"
       "0a 00 00 00 03 00 00 00"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.built, Hex(row.want));
  }
}

// --- answers -------------------------------------------------------------------------

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

template <typename T>
Bytes Raw(const T& value) {
  Bytes bytes(sizeof value);
  std::memcpy(bytes.data(), &value, sizeof value);
  return bytes;
}

Bytes Padded(Bytes bytes) {
  bytes.resize((bytes.size() + 3) & ~size_t{3});
  return bytes;
}

// A message with its header; `length` overrides the length the header gives.
Bytes Message(uint16_t type, uint16_t flags, uint32_t seq, const Bytes& payload,
              uint32_t length = 0) {
  nlmsghdr header{};
  header.nlmsg_len = length != 0 ? length : static_cast<uint32_t>(sizeof header + payload.size());
  header.nlmsg_type = type;
  header.nlmsg_flags = flags;
  header.nlmsg_seq = seq;
  return Padded(Raw(header) + payload);
}

// The error number and the header of the request it answers, `echoed` bytes long.
Bytes Error(int error, uint32_t echoed = sizeof(nlmsghdr)) {
  nlmsgerr body{};
  body.error = error;
  body.msg.nlmsg_len = echoed;
  body.msg.nlmsg_type = RTM_NEWADDR;
  return Raw(body);
}

Bytes Attribute(uint16_t type, const Bytes& data, uint16_t length = 0) {
  nlattr header{};
  header.nla_len = length != 0 ? length : static_cast<uint16_t>(sizeof header + data.size());
  header.nla_type = type;
  return Padded(Raw(header) + data);
}

Bytes Text(std::string_view text) { return {text.begin(), text.end()}; }
Bytes Terminated(std::string_view text) { return Text(text) + Bytes{0}; }

constexpr uint16_t kTlvs = NLM_F_ACK_TLVS;
constexpr uint16_t kCappedTlvs = NLM_F_ACK_TLVS | NLM_F_CAPPED;

netlink::Answer None() { return {}; }
netlink::Answer Ack() { return {netlink::Answer::Kind::kAck, 0, "", 0}; }
netlink::Answer Refused(int error, std::string message = "") {
  return {netlink::Answer::Kind::kError, error, std::move(message), 0};
}
netlink::Answer Link(uint32_t index) { return {netlink::Answer::Kind::kLink, 0, "", index}; }

TEST(NetlinkAnswer, Reading) {
  struct Row {
    std::string name;
    Bytes datagram;
    netlink::Answer want;
  };
  const uint32_t seq = 7;
  const std::string text = "ipv6: address already assigned";
  ifinfomsg link{};
  link.ifi_index = 3;
  const std::vector<Row> rows = {
      {"acknowledged", Message(NLMSG_ERROR, 0, seq, Error(0)), Ack()},
      {"acknowledged with a warning",
       Message(NLMSG_ERROR, kCappedTlvs, seq,
               Error(0) + Attribute(NLMSGERR_ATTR_MSG, Terminated("w"))),
       Ack()},
      {"refused without a text", Message(NLMSG_ERROR, 0, seq, Error(-EEXIST)), Refused(EEXIST)},
      {"refused with a text, request capped",
       Message(NLMSG_ERROR, kCappedTlvs, seq,
               Error(-EEXIST) + Attribute(NLMSGERR_ATTR_MSG, Terminated(text))),
       Refused(EEXIST, text)},
      {"refused with a text after the whole request",
       Message(NLMSG_ERROR, kTlvs, seq,
               Error(-EEXIST, 64) + Bytes(64 - sizeof(nlmsghdr), 0xee) +
                   Attribute(NLMSGERR_ATTR_MSG, Terminated(text))),
       Refused(EEXIST, text)},
      {"the text after another attribute",
       Message(NLMSG_ERROR, kCappedTlvs, seq,
               Error(-EINVAL) + Attribute(NLMSGERR_ATTR_OFFS, Raw(uint32_t{20})) +
                   Attribute(NLMSGERR_ATTR_MSG, Terminated("bad"))),
       Refused(EINVAL, "bad")},
      {"a text without its terminating zero",
       Message(NLMSG_ERROR, kCappedTlvs, seq,
               Error(-EINVAL) + Attribute(NLMSGERR_ATTR_MSG, Text("abc"))),
       Refused(EINVAL, "abc")},
      {"attributes not flagged are not read",
       Message(NLMSG_ERROR, 0, seq, Error(-EINVAL) + Attribute(NLMSGERR_ATTR_MSG, Terminated("x"))),
       Refused(EINVAL)},
      {"a damaged attribute leaves the error number",
       Message(NLMSG_ERROR, kCappedTlvs, seq,
               Error(-EPERM) + Attribute(NLMSGERR_ATTR_MSG, Terminated("x"), 200)),
       Refused(EPERM)},
      {"an attribute shorter than its header",
       Message(NLMSG_ERROR, kCappedTlvs, seq,
               Error(-EPERM) + Attribute(NLMSGERR_ATTR_MSG, Terminated("x"), 2)),
       Refused(EPERM)},
      {"an echoed request longer than the message",
       Message(NLMSG_ERROR, kTlvs, seq,
               Error(-EPERM, 0xffff) + Attribute(NLMSGERR_ATTR_MSG, Terminated("x"))),
       Refused(EPERM)},
      {"an echoed request shorter than a header",
       Message(NLMSG_ERROR, kTlvs, seq,
               Error(-EPERM, 4) + Attribute(NLMSGERR_ATTR_MSG, Terminated("x"))),
       Refused(EPERM)},
      {"attributes flagged but the error cut short",
       Message(NLMSG_ERROR, kCappedTlvs, seq, Raw(-EPERM)), Refused(EPERM)},
      {"an answer to another request is passed over",
       Message(NLMSG_ERROR, 0, seq - 1, Error(-EPERM)) + Message(NLMSG_ERROR, 0, seq, Error(0)),
       Ack()},
      {"only answers to other requests", Message(NLMSG_ERROR, 0, seq + 1, Error(-EPERM)), None()},
      {"other messages for the request are passed over",
       Message(NLMSG_NOOP, 0, seq, {}) + Message(NLMSG_ERROR, 0, seq, Error(-ENODEV)),
       Refused(ENODEV)},
      {"an empty datagram", {}, None()},
      {"bytes too few for a header", Bytes(8, 0), None()},
      {"a message longer than the datagram", Message(NLMSG_ERROR, 0, seq, Error(0), 100),
       Refused(EBADMSG)},
      {"a message shorter than its header", Message(NLMSG_ERROR, 0, seq, Error(0), 8),
       Refused(EBADMSG)},
      {"an error without its number", Message(NLMSG_ERROR, 0, seq, Bytes{1, 2}), Refused(EBADMSG)},
      {"a positive error number", Message(NLMSG_ERROR, 0, seq, Error(EPERM)), Refused(EBADMSG)},
      {"an error number past the range", Message(NLMSG_ERROR, 0, seq, Error(-5000)),
       Refused(EBADMSG)},
      {"the interface",
       Message(RTM_NEWLINK, 0, seq, Raw(link) + Attribute(IFLA_IFNAME, Terminated("v0"))), Link(3)},
      {"the interface cut short", Message(RTM_NEWLINK, 0, seq, Bytes(4, 0)), Refused(EBADMSG)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const netlink::Answer answer = netlink::ReadAnswer(row.datagram, seq);
    EXPECT_EQ(answer.kind, row.want.kind);
    EXPECT_EQ(answer.error, row.want.error);
    EXPECT_EQ(answer.message, row.want.message);
    EXPECT_EQ(answer.index, row.want.index);
  }
}

// --- a dump of addresses ---------------------------------------------------------------

using Addresses = std::vector<netlink::AddressBytes>;

netlink::AddressBytes V6(uint8_t last) {
  return {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, last};
}
Bytes Of(const netlink::AddressBytes& address) { return {address.begin(), address.end()}; }

ifaddrmsg Fixed(uint32_t index, uint8_t prefix_length, uint8_t family = AF_INET6) {
  ifaddrmsg fixed{};
  fixed.ifa_family = family;
  fixed.ifa_prefixlen = prefix_length;
  fixed.ifa_index = index;
  return fixed;
}

netlink::Answer Done() { return Ack(); }

constexpr uint32_t kDumpSeq = 9;
constexpr uint32_t kDumpIndex = 3;
constexpr uint16_t kMulti = NLM_F_MULTI;

// One address of the dump, as the kernel sends it: IFA_ADDRESS, then IFA_FLAGS.
Bytes AddressOf(const netlink::AddressBytes& a, uint8_t prefix_length = 64,
                uint32_t on = kDumpIndex, uint16_t flags = kMulti) {
  return Message(RTM_NEWADDR, flags, kDumpSeq,
                 Raw(Fixed(on, prefix_length)) + Attribute(IFA_ADDRESS, Of(a)) +
                     Attribute(IFA_FLAGS, Raw(uint32_t{0x80})));
}

Bytes DoneOf(int error = 0, uint16_t flags = kMulti, const Bytes& more = {}) {
  return Message(NLMSG_DONE, flags, kDumpSeq, Raw(error) + more);
}

TEST(NetlinkDump, Reading) {
  constexpr uint32_t seq = kDumpSeq;
  constexpr uint32_t index = kDumpIndex;
  constexpr uint16_t multi = kMulti;
  struct Row {
    std::string name;
    std::vector<Bytes> datagrams;
    netlink::Answer want;  // after the last datagram; those before it must read on
    Addresses found;       // when complete
  };
  const std::vector<Row> rows = {
      {"an interface without addresses", {DoneOf()}, Done(), {}},
      {"sorted, in one datagram",
       {AddressOf(V6(2)) + AddressOf(V6(1)) + DoneOf()},
       Done(),
       {V6(1), V6(2)}},
      {"across datagrams", {AddressOf(V6(2)), AddressOf(V6(1)), DoneOf()}, Done(), {V6(1), V6(2)}},
      {"not done yet", {AddressOf(V6(1))}, None(), {}},
      {"another prefix length is left out",
       {AddressOf(V6(1), 80) + AddressOf(V6(2)) + DoneOf()},
       Done(),
       {V6(2)}},
      // A kernel that does not check dump requests strictly sends every interface's.
      {"another interface's are passed over",
       {AddressOf(V6(1), 64, index + 1) + AddressOf(V6(2)) + DoneOf()},
       Done(),
       {V6(2)}},
      {"with a peer, the interface's own side",
       {Message(RTM_NEWADDR, multi, seq,
                Raw(Fixed(index, 64)) + Attribute(IFA_ADDRESS, Of(V6(7))) +
                    Attribute(IFA_LOCAL, Of(V6(1)))) +
        DoneOf()},
       Done(),
       {V6(1)}},
      {"the same address twice is one",
       {AddressOf(V6(1)) + AddressOf(V6(1)) + DoneOf()},
       Done(),
       {V6(1)}},
      {"messages of other requests are passed over",
       {Message(RTM_NEWLINK, 0, seq + 1, Bytes(2, 0)) + AddressOf(V6(1)) +
        Message(NLMSG_NOOP, 0, seq, {}) + DoneOf()},
       Done(),
       {V6(1)}},
      // The addresses changed while the kernel was sending them.
      {"an interrupted dump knows nothing",
       {AddressOf(V6(1)), AddressOf(V6(2), 64, index, multi | NLM_F_DUMP_INTR) + DoneOf()},
       Done(),
       {}},
      {"ended with an error and its text",
       {AddressOf(V6(1)) + DoneOf(-EINTR, multi | NLM_F_ACK_TLVS,
                                  Attribute(NLMSGERR_ATTR_MSG, Terminated("changed")))},
       Refused(EINTR, "changed"),
       {}},
      {"refused before it began",
       {Message(NLMSG_ERROR, kCappedTlvs, seq,
                Error(-EINVAL) + Attribute(NLMSGERR_ATTR_MSG, Terminated("bad header")))},
       Refused(EINVAL, "bad header"),
       {}},
      // Damage, each a datagram that cannot be read.
      {"an acknowledgement for an end",
       {Message(NLMSG_ERROR, 0, seq, Error(0))},
       Refused(EBADMSG),
       {}},
      {"a message longer than the datagram",
       {Message(RTM_NEWADDR, multi, seq, {}, 100)},
       Refused(EBADMSG),
       {}},
      {"a message shorter than its header",
       {AddressOf(V6(1)) + Message(NLMSG_DONE, multi, seq, Raw(0), 12)},
       Refused(EBADMSG),
       {}},
      {"bytes after the last message", {AddressOf(V6(1)) + Bytes(8, 0)}, Refused(EBADMSG), {}},
      {"damage after a good datagram",
       {AddressOf(V6(1)), AddressOf(V6(2)) + Bytes(4, 0)},
       Refused(EBADMSG),
       {}},
      {"an address not flagged as part of a dump",
       {AddressOf(V6(1), 64, index, 0)},
       Refused(EBADMSG),
       {}},
      {"an end not flagged as part of a dump", {DoneOf(0, 0)}, Refused(EBADMSG), {}},
      {"an address cut short",
       {Message(RTM_NEWADDR, multi, seq, Bytes(4, 0))},
       Refused(EBADMSG),
       {}},
      {"an address that is not IPv6",
       {Message(RTM_NEWADDR, multi, seq,
                Raw(Fixed(index, 24, AF_INET)) + Attribute(IFA_ADDRESS, Bytes{192, 0, 2, 1}))},
       Refused(EBADMSG),
       {}},
      {"an IPv6 address of four bytes",
       {Message(RTM_NEWADDR, multi, seq,
                Raw(Fixed(index, 64)) + Attribute(IFA_ADDRESS, Bytes{192, 0, 2, 1}))},
       Refused(EBADMSG),
       {}},
      {"without an address",
       {Message(RTM_NEWADDR, multi, seq,
                Raw(Fixed(index, 64)) + Attribute(IFA_FLAGS, Raw(uint32_t{0})))},
       Refused(EBADMSG),
       {}},
      {"an attribute past the message",
       {Message(RTM_NEWADDR, multi, seq,
                Raw(Fixed(index, 64)) + Attribute(IFA_ADDRESS, Of(V6(1)), 40))},
       Refused(EBADMSG),
       {}},
      {"an attribute shorter than its header",
       {Message(RTM_NEWADDR, multi, seq,
                Raw(Fixed(index, 64)) + Attribute(IFA_ADDRESS, Of(V6(1))) +
                    Attribute(IFA_FLAGS, Bytes(4, 0), 2))},
       Refused(EBADMSG),
       {}},
      {"bytes after the attributes",
       {Message(RTM_NEWADDR, multi, seq,
                Raw(Fixed(index, 64)) + Attribute(IFA_ADDRESS, Of(V6(1))) + Bytes(2, 0))},
       Refused(EBADMSG),
       {}},
      {"a message no dump of addresses holds",
       {Message(RTM_NEWLINK, multi, seq, Raw(ifinfomsg{}))},
       Refused(EBADMSG),
       {}},
      {"an end without its number",
       {Message(NLMSG_DONE, multi, seq, Bytes(2, 0))},
       Refused(EBADMSG),
       {}},
      {"an end with a positive number", {DoneOf(EINTR)}, Refused(EBADMSG), {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    netlink::AddressDump dump(seq, index, 64);
    netlink::Answer answer;
    for (size_t i = 0; i < row.datagrams.size(); ++i) {
      answer = dump.Read(row.datagrams[i]);
      if (i + 1 < row.datagrams.size()) {
        ASSERT_EQ(answer.kind, netlink::Answer::Kind::kNone) << "datagram " << i + 1;
      }
    }
    EXPECT_EQ(answer.kind, row.want.kind);
    EXPECT_EQ(answer.error, row.want.error);
    EXPECT_EQ(answer.message, row.want.message);
    if (answer.kind == netlink::Answer::Kind::kAck) {
      EXPECT_EQ(std::move(dump).Take(), row.found);
    }
  }
}

TEST(NetlinkFailure, Text) {
  struct Row {
    NetlinkFailure failure;
    std::string text;
  };
  const std::vector<Row> rows = {
      {{EEXIST, "", "ipv6: address already assigned"}, "ipv6: address already assigned"},
      {{EPERM, "", ""}, "operation not permitted"},
      {{EAFNOSUPPORT, "socket", ""}, "socket: address family not supported by protocol"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(row.failure.Text(), row.text);
    EXPECT_EQ(row.failure.Refused(), row.failure.operation.empty());
  }
}

}  // namespace
}  // namespace ipv6seq
