/*
 * Checks the netlink code from the inside out: first the walks that split bytes into messages and
 * attributes, then the bytes of requests, the reading of single answers and of address dumps, and
 * last whole exchanges over a RouteSocket. The tests run tables of rows, and a scoped trace names
 * the row that fails. The readers are handed bytes directly, while the socket tests put a
 * FakeKernel behind the socket and compare both the result and the requests it logged. The readers
 * are expected to report a damaged message as EBADMSG, a failure like one the kernel sends.
 */
#include "netlink/netlink.h"

#include <gtest/gtest.h>
#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "netlink/message.h"
#include "netlink/walk.h"
#include "netlink_fake.h"

namespace ipv6seq {
namespace {

using namespace netlink_test;

// "30 00 00 00 ..." as bytes.
Bytes Hex(std::string_view text) {
  // Digits are read in pairs and spaces skipped between pairs. Adjacent string literals join
  // without a space, so "00" at the end of one line and "0a" at the start of the next arrive as
  // "000a" and still give two bytes.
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

// The first `size` bytes: a message without the padding after it.
Bytes Cut(Bytes bytes, size_t size) {
  // Padding sits at the end, so shrinking drops it first: a 17-byte message padded to 20 and cut
  // to 17 loses just its 3 zeros. A size above the current one would add zeros instead.
  bytes.resize(size);
  return bytes;
}

// --- the walks ----------------------------------------------------------------------

// What a walk makes of some bytes: the length of each piece, and whether it ended at damage.
struct Walked {
  std::vector<size_t> lengths;
  // Kept apart from the lengths because a walk can give whole pieces and then meet damage, as in
  // {16} and true for a good message before a header of zeros.
  bool damaged = false;
  bool operator==(const Walked&) const = default;
};

template <typename Walk>
Walked WalkOver(const Bytes& bytes) {
  Walk walk(bytes);
  Walked walked;
  while (const auto piece = walk.Next()) {
    // A piece's bytes are its header and payload without padding: 17 for a message with one byte
    // of payload, though the next one starts at 20.
    EXPECT_EQ(piece->Payload().size() + sizeof(piece->header), piece->bytes.size());
    walked.lengths.push_back(piece->bytes.size());
  }
  // Next gives nothing both at the end and at damage, so the difference has to be asked for after
  // the loop.
  walked.damaged = walk.Damaged();
  return walked;
}

void PrintTo(const Walked& walked, std::ostream* out) {
  *out << testing::PrintToString(walked.lengths) << (walked.damaged ? " damaged" : "");
}

// One rule for every reader: a piece is whole when its length covers its header and stays
// within the bytes left; its padding may be missing at the end; a tail too short for a
// header is passed over; a header whose length is not whole is damage.
TEST(NetlinkWalk, MessagesAndAttributes) {
  struct Row {
    std::string name;
    Bytes bytes;
    Walked want;
  };
  const Bytes noop = Message(NLMSG_NOOP, 0, 1, {});
  const Bytes odd = Message(NLMSG_NOOP, 0, 1, Bytes{1});  // 17 bytes and 3 of padding
  // "A length past the bytes" claims 24 where 16 + 4 = 20 are present. In the last row 17 + 16 =
  // 33 bytes are present; the walk goes on at offset 20, after the padding it expects, and finds
  // 13 bytes, too few for a header of 16. That is a tail, not damage.
  const std::vector<Row> messages = {
      {"nothing", {}, {{}, false}},
      {"a tail too short for a header", Bytes(sizeof(nlmsghdr) - 1, 0xee), {{}, false}},
      {"one message", noop, {{16}, false}},
      {"after the padding of an odd length", odd + noop, {{17, 16}, false}},
      {"the last one's padding missing", Cut(odd, 17), {{17}, false}},
      {"a tail too short for a header after one", noop + Bytes(15, 0xee), {{16}, false}},
      {"a length of 0", Bytes(sizeof(nlmsghdr), 0), {{}, true}},
      {"a length short of the header", Message(NLMSG_NOOP, 0, 1, {}, 15), {{}, true}},
      {"a length past the bytes", Message(NLMSG_NOOP, 0, 1, Bytes(4, 0), 24), {{}, true}},
      {"the largest length", Message(NLMSG_NOOP, 0, 1, {}, 0xffffffff), {{}, true}},
      {"damage after a message", noop + Bytes(sizeof(nlmsghdr), 0), {{16}, true}},
      // The next message is looked for after the padding, where only a tail is left.
      {"a message without the padding before it", Cut(odd, 17) + noop, {{17}, false}},
  };
  for (const Row& row : messages) {
    SCOPED_TRACE("messages: " + row.name);
    EXPECT_EQ(WalkOver<netlink::MessageWalk>(row.bytes), row.want);
  }
  const Bytes empty = Attribute(IFA_FLAGS, {});
  // The label is 4 bytes of header and "v0" with its zero, so 7, padded to 8. The length field has
  // 16 bits, which makes 0xffff the largest value here, against 0xffffffff for a message.
  const std::vector<Row> attributes = {
      {"an attribute without data", empty, {{4}, false}},
      {"after the padding of an odd length",
       Attribute(IFA_LABEL, Terminated("v0")) + empty,
       {{7, 4}, false}},
      {"a tail too short for a header", empty + Bytes(sizeof(nlattr) - 1, 0xee), {{4}, false}},
      {"a length short of the header", Attribute(IFA_FLAGS, {}, 3), {{}, true}},
      {"the largest length", Attribute(IFA_FLAGS, Bytes(4, 0), 0xffff), {{}, true}},
  };
  for (const Row& row : attributes) {
    SCOPED_TRACE("attributes: " + row.name);
    EXPECT_EQ(WalkOver<netlink::AttributeWalk>(row.bytes), row.want);
  }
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
  // Each row compares a whole request, so the order of attributes, their lengths and their padding
  // all count, not just the values. Netlink numbers are in the machine's byte order; the strings
  // are written for a little-endian one.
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

constexpr uint16_t kTlvs = NLM_F_ACK_TLVS;
// With both flags the attributes follow the echoed header; with the first alone they follow the
// whole echoed request, whose length has to be read from that header.
constexpr uint16_t kCappedTlvs = NLM_F_ACK_TLVS | NLM_F_CAPPED;

// A default answer stands for nothing decided yet: the caller has to receive again.
netlink::Answer None() { return {}; }
netlink::Answer Ack() { return {netlink::Answer::Kind::kAck, 0, "", 0}; }
// Takes the error number as positive, as ReadAnswer reports it, while the messages in the tables
// carry it negated.
netlink::Answer Refused(int error, std::string message = "") {
  return {netlink::Answer::Kind::kError, error, std::move(message), 0};
}
netlink::Answer Link(uint32_t index) { return {netlink::Answer::Kind::kLink, 0, "", index}; }

// Two kinds of damage are told apart. A broken message makes the datagram unreadable and gives
// EBADMSG; a broken attribute, or an echoed length that cannot be right, costs only the text, and
// the kernel's error number still counts.
TEST(NetlinkAnswer, Reading) {
  struct Row {
    std::string name;
    Bytes datagram;
    netlink::Answer want;
  };
  // Answers are matched by this number, so rows use 6 and 8 for other requests; their refusals
  // must not be taken for this one's.
  const uint32_t seq = 7;
  const std::string text = "ipv6: address already assigned";
  ifinfomsg link{};
  link.ifi_index = 3;
  // In the row with the whole request echoed, the error number takes 4 bytes and the request 64:
  // Error supplies its first 16 and the filler the other 48, so the text's attribute starts 68
  // bytes into the payload. The row without padding has 16 + 20 + 1 = 37 bytes, cut from 40. Valid
  // error numbers run from -4095 to 0, so -4096 and a positive number are EBADMSG. A zero-length
  // header ends the reading even though a good answer follows it.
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
      {"bytes too few for a header", Bytes(sizeof(nlmsghdr) - 1, 0xee), None()},
      {"bytes too few for a header after a message",
       Message(NLMSG_NOOP, 0, seq, {}) + Bytes(sizeof(nlmsghdr) - 1, 0xee), None()},
      {"a header of length 0 before the answer",
       Bytes(sizeof(nlmsghdr), 0) + Message(NLMSG_ERROR, 0, seq, Error(0)), Refused(EBADMSG)},
      {"an answer without the last message's padding",
       Cut(Message(NLMSG_ERROR, 0, seq, Error(-EPERM) + Bytes{1}), 37), Refused(EPERM)},
      {"a message longer than the datagram", Message(NLMSG_ERROR, 0, seq, Error(0), 100),
       Refused(EBADMSG)},
      {"a message shorter than its header", Message(NLMSG_ERROR, 0, seq, Error(0), 8),
       Refused(EBADMSG)},
      {"an error without its number", Message(NLMSG_ERROR, 0, seq, Bytes{1, 2}), Refused(EBADMSG)},
      {"a positive error number", Message(NLMSG_ERROR, 0, seq, Error(EPERM)), Refused(EBADMSG)},
      {"an error number past the range", Message(NLMSG_ERROR, 0, seq, Error(-5000)),
       Refused(EBADMSG)},
      {"the last error number of the range", Message(NLMSG_ERROR, 0, seq, Error(-4095)),
       Refused(4095)},
      {"the first error number past the range", Message(NLMSG_ERROR, 0, seq, Error(-4096)),
       Refused(EBADMSG)},
      // Messages are four-byte aligned: the next one starts after the padding.
      {"an answer after a message of an odd length",
       Message(NLMSG_NOOP, 0, seq, Bytes{1}) + Message(NLMSG_ERROR, 0, seq, Error(-ENODEV)),
       Refused(ENODEV)},
      {"a message of another kind for the request is passed over",
       Message(RTM_NEWROUTE, 0, seq, Bytes(12, 0)), None()},
      {"the interface",
       Message(RTM_NEWLINK, 0, seq, Raw(link) + Attribute(IFLA_IFNAME, Terminated("v0"))), Link(3)},
      {"the interface cut short", Message(RTM_NEWLINK, 0, seq, Bytes(4, 0)), Refused(EBADMSG)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const netlink::Answer answer = netlink::ReadAnswer(row.datagram, seq);
    // Compared field by field so that a failure names the one that differs; the text and index
    // must also stay empty or 0 where the row expects none.
    EXPECT_EQ(answer.kind, row.want.kind);
    EXPECT_EQ(answer.error, row.want.error);
    EXPECT_EQ(answer.message, row.want.message);
    EXPECT_EQ(answer.index, row.want.index);
  }
}

// --- a dump of addresses ---------------------------------------------------------------

using Addresses = std::vector<netlink::AddressBytes>;

// The addresses differ in their last byte alone, so their sorted order is the order of the
// arguments.
netlink::AddressBytes V6(uint8_t last) {
  return {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, last};
}
Bytes Of(const netlink::AddressBytes& address) { return {address.begin(), address.end()}; }

// A complete dump is reported with the same kind as an acknowledgement.
netlink::Answer Done() { return Ack(); }

constexpr uint32_t kDumpSeq = 9;
constexpr uint32_t kDumpIndex = 3;
constexpr uint16_t kMulti = NLM_F_MULTI;

// The prefix length comes before the interface here, the reverse of AddressTo; swapped arguments
// would still compile.
Bytes AddressOf(const netlink::AddressBytes& a, uint8_t prefix_length = 64,
                uint32_t on = kDumpIndex, uint16_t flags = kMulti) {
  return AddressTo(kDumpSeq, on, a, prefix_length, flags);
}

Bytes DoneOf(int error = 0, uint16_t flags = kMulti, const Bytes& more = {}) {
  return DoneTo(kDumpSeq, error, flags, more);
}

// A dump arrives in pieces: one AddressDump takes datagram after datagram and decides only at the
// end message, at a refusal or at damage. Unlike in the reading of single answers, a damaged
// attribute of an address message is EBADMSG, since the attributes carry the address itself.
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
  // The end cut short of its padding has 16 + 4 + 1 = 21 bytes out of 24. An acknowledgement is no
  // end of a dump, though a finished dump is reported as one. The interrupted dump does finish,
  // but with an empty list: its two addresses are given up, because the flag says they may not
  // belong to one consistent state. An address of another prefix length or interface is skipped,
  // while one of another family is damage.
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
                Raw(AddressHeader(index, 64)) + Attribute(IFA_ADDRESS, Of(V6(7))) +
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
      // Bytes too few for a header are passed over, at the end of a datagram as at the
      // end of a message's attributes, as in the reading of single answers.
      {"bytes too few for a header after the last message",
       {AddressOf(V6(1)) + Bytes(sizeof(nlmsghdr) - 1, 0xee), DoneOf()},
       Done(),
       {V6(1)}},
      {"bytes too few for a header after the attributes",
       {Message(RTM_NEWADDR, multi, seq,
                Raw(AddressHeader(index, 64)) + Attribute(IFA_ADDRESS, Of(V6(1))) +
                    Bytes(sizeof(nlattr) - 1, 0xee)) +
        DoneOf()},
       Done(),
       {V6(1)}},
      {"a last message without its padding",
       {AddressOf(V6(2)) + Cut(Message(NLMSG_DONE, multi, seq, Raw(0) + Bytes{1}), 21)},
       Done(),
       {V6(2)}},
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
      {"a header of length 0 after the last message",
       {AddressOf(V6(1)) + Bytes(sizeof(nlmsghdr), 0)},
       Refused(EBADMSG),
       {}},
      {"damage after a good datagram",
       {AddressOf(V6(1)), AddressOf(V6(2)) + Message(NLMSG_DONE, multi, seq, Raw(0), 200)},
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
       {Message(
           RTM_NEWADDR, multi, seq,
           Raw(AddressHeader(index, 24, AF_INET)) + Attribute(IFA_ADDRESS, Bytes{192, 0, 2, 1}))},
       Refused(EBADMSG),
       {}},
      {"an IPv6 address of four bytes",
       {Message(RTM_NEWADDR, multi, seq,
                Raw(AddressHeader(index, 64)) + Attribute(IFA_ADDRESS, Bytes{192, 0, 2, 1}))},
       Refused(EBADMSG),
       {}},
      {"without an address",
       {Message(RTM_NEWADDR, multi, seq,
                Raw(AddressHeader(index, 64)) + Attribute(IFA_FLAGS, Raw(uint32_t{0})))},
       Refused(EBADMSG),
       {}},
      {"an attribute past the message",
       {Message(RTM_NEWADDR, multi, seq,
                Raw(AddressHeader(index, 64)) + Attribute(IFA_ADDRESS, Of(V6(1)), 40))},
       Refused(EBADMSG),
       {}},
      {"an attribute shorter than its header",
       {Message(RTM_NEWADDR, multi, seq,
                Raw(AddressHeader(index, 64)) + Attribute(IFA_ADDRESS, Of(V6(1))) +
                    Attribute(IFA_FLAGS, Bytes(4, 0), 2))},
       Refused(EBADMSG),
       {}},
      {"an attribute header of length 0 after the attributes",
       {Message(RTM_NEWADDR, multi, seq,
                Raw(AddressHeader(index, 64)) + Attribute(IFA_ADDRESS, Of(V6(1))) +
                    Bytes(sizeof(nlattr), 0))},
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
    // A new dump for each row, as it gathers addresses over its reads. The 64 is the prefix length
    // asked for, so the row with 80 loses that address.
    netlink::AddressDump dump(seq, index, 64);
    netlink::Answer answer;
    for (size_t i = 0; i < row.datagrams.size(); ++i) {
      answer = dump.Read(row.datagrams[i]);
      if (i + 1 < row.datagrams.size()) {
        // An earlier decision would mean that the rest is not needed. ASSERT leaves the whole test
        // here, so later rows do not run; the datagram is counted from 1.
        ASSERT_EQ(answer.kind, netlink::Answer::Kind::kNone) << "datagram " << i + 1;
      }
    }
    EXPECT_EQ(answer.kind, row.want.kind);
    EXPECT_EQ(answer.error, row.want.error);
    EXPECT_EQ(answer.message, row.want.message);
    // The list has a meaning only once the dump is complete, so rows that fail leave it unchecked.
    // Take is called on an rvalue, and the dump is not used after it.
    if (answer.kind == netlink::Answer::Kind::kAck) {
      EXPECT_EQ(std::move(dump).Take(), row.found);
    }
  }
}

// --- the exchange, with a stand-in for the kernel -------------------------------------

// What a request over the socket makes of what comes back: only the kernel's own answer
// to it counts, whole; and names the kernel cannot hold are not asked for.
TEST(RouteSocket, Exchange) {
  enum class Ask : uint8_t { kLookUp, kAdd };
  struct Row {
    std::string name;
    Ask ask;
    std::vector<Datagram> answers;
    // Left at 0 for kAdd, which does not check it. For a lookup, 0 with no failure means that
    // there is no such interface: ENODEV is an answer, EPERM a failure.
    uint32_t index;       // kLookUp: the index found
    std::string failure;  // the failure's text; empty for none
    // A send interrupted with EINTR is repeated and counts twice, one that fails with ECONNREFUSED
    // is not and counts once, and a name that cannot exist sends nothing.
    size_t requests = 1;  // sent, failed ones included
    std::vector<int> send_errors{};
    std::string interface = "v0";
  };
  // With its terminating zero this fills 128 bytes, the kernel's limit for another name; one more
  // n goes past it.
  const std::string longest(127, 'n');
  // A new socket numbers its first request 1, so answers to 1 are its own and the one to 0 is an
  // earlier request's. Sender 0 is the kernel; a datagram from 4242 or 1 must change nothing.
  // Kinds must fit too: an acknowledgement does not answer a lookup, nor an interface an addition.
  // In {{}, 0, false, EINTR} the last field makes the receive fail, and the next receive takes the
  // next datagram.
  const std::vector<Row> rows = {
      {"the interface", Ask::kLookUp, {{LinkTo(1, 3)}}, 3, ""},
      {"no such interface", Ask::kLookUp, {{RefusalTo(1, ENODEV)}}, 0, ""},
      {"the lookup refused", Ask::kLookUp, {{RefusalTo(1, EPERM)}}, 0, "operation not permitted"},
      {"an answer from another sender is ignored",
       Ask::kLookUp,
       {{LinkTo(1, 99), 4242}, {LinkTo(1, 3)}},
       3,
       ""},
      {"a forged refusal is ignored", Ask::kAdd, {{RefusalTo(1, EEXIST), 1}, {AckTo(1)}}, 0, ""},
      {"a datagram cut short",
       Ask::kLookUp,
       {{LinkTo(1, 3), 0, true}},
       0,
       "recvmsg: message too long"},
      {"an acknowledged lookup", Ask::kLookUp, {{AckTo(1)}}, 0, "bad message"},
      {"an interface for an address", Ask::kAdd, {{LinkTo(1, 3)}}, 0, "bad message"},
      {"added", Ask::kAdd, {{AckTo(1)}}, 0, ""},
      {"already there",
       Ask::kAdd,
       {{RefusalTo(1, EEXIST, "ipv6: address already assigned")}},
       0,
       "ipv6: address already assigned"},
      {"an answer to an earlier request is passed over",
       Ask::kAdd,
       {{RefusalTo(0, EPERM)}, {AckTo(1)}},
       0,
       ""},
      {"a receive interrupted", Ask::kLookUp, {{{}, 0, false, EINTR}, {LinkTo(1, 3)}}, 3, ""},
      {"a receive failed",
       Ask::kLookUp,
       {{{}, 0, false, ENOBUFS}},
       0,
       "recvmsg: no buffer space available"},
      {"a send interrupted", Ask::kLookUp, {{LinkTo(1, 3)}}, 3, "", 2, {EINTR}},
      {"a send failed", Ask::kAdd, {}, 0, "sendto: connection refused", 1, {ECONNREFUSED}},
      // A name of up to 15 bytes is a main name, a longer one another name, up to 127.
      {"a 16-byte name", Ask::kLookUp, {{LinkTo(1, 3)}}, 3, "", 1, {}, std::string(16, 'n')},
      {"the longest name", Ask::kLookUp, {{LinkTo(1, 3)}}, 3, "", 1, {}, longest},
      {"a name too long to ask for", Ask::kLookUp, {}, 0, "", 0, {}, longest + "n"},
      {"the empty name", Ask::kLookUp, {}, 0, "", 0, {}, ""},
  };
  const std::array<uint8_t, 16> address = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0,
                                           0,    0,    0,    0,    0, 0, 1, 0};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The kernel and the socket are new for each row, so neither queued answers nor the sequence
    // number carry over from the row before.
    const FakeKernel kernel(row.answers, row.send_errors);
    RouteSocket socket(kernel.Calls());
    std::optional<NetlinkFailure> failure;
    if (row.ask == Ask::kLookUp) {
      InterfaceResult found = socket.InterfaceIndex(row.interface);
      EXPECT_EQ(found.index, row.index);
      failure = std::move(found.failure);
      // Names that are not sent leave the log empty, and back() on an empty vector is undefined.
      if (row.requests != 0) {
        ASSERT_FALSE(kernel.Requests().empty());
        // The last request is compared, which after an interrupted send is the repeated one: it
        // must carry sequence number 1 again.
        EXPECT_EQ(kernel.Requests().back(), netlink::GetLinkRequest(1, row.interface));
      }
    } else {
      failure = socket.AddAddress(3, address, 64);
      ASSERT_FALSE(kernel.Requests().empty());
      EXPECT_EQ(kernel.Requests().back(), netlink::NewAddressRequest(1, 3, address, 64));
    }
    EXPECT_EQ(failure ? failure->Text() : "", row.failure);
    EXPECT_EQ(kernel.Requests().size(), row.requests);
  }
}

// The dump goes through the same receive as the other requests: the kernel's datagrams
// only, each whole.
TEST(RouteSocket, Addresses) {
  struct Row {
    std::string name;
    std::vector<Datagram> answers;
    Addresses found;
    std::string failure;  // the failure's text; empty for none
    std::vector<int> send_errors{};
  };
  // A failure after some addresses drops them: the failing rows that first received V6(1) expect
  // an empty list, so a partial list cannot pass for the full one. In the first row the datagrams
  // bring 2 and then 1, and the result is sorted across both. The interrupted receive is retried
  // and goes on with the same dump until ENOBUFS ends it.
  const std::vector<Row> rows = {
      {"across datagrams",
       {{AddressTo(1, 3, V6(2))}, {AddressTo(1, 3, V6(1)) + DoneTo(1)}},
       {V6(1), V6(2)},
       ""},
      {"a part from another sender is ignored",
       {{AddressTo(1, 3, V6(9)), 4242}, {AddressTo(1, 3, V6(1))}, {DoneTo(1)}},
       {V6(1)},
       ""},
      {"a datagram cut short",
       {{AddressTo(1, 3, V6(1))}, {AddressTo(1, 3, V6(2)), 0, true}},
       {},
       "recvmsg: message too long"},
      {"refused", {{RefusalTo(1, EPERM)}}, {}, "operation not permitted"},
      {"ended with an error",
       {{AddressTo(1, 3, V6(1)) + DoneTo(1, -EBUSY)}},
       {},
       "device or resource busy"},
      {"damaged", {{AddressTo(1, 3, V6(1)) + Bytes(sizeof(nlmsghdr), 0)}}, {}, "bad message"},
      {"a receive interrupted, then failed",
       {{AddressTo(1, 3, V6(1))}, {{}, 0, false, EINTR}, {{}, 0, false, ENOBUFS}},
       {},
       "recvmsg: no buffer space available"},
      {"a send failed", {}, {}, "sendto: connection refused", {ECONNREFUSED}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const FakeKernel kernel(row.answers, row.send_errors);
    RouteSocket socket(kernel.Calls());
    const AddressesResult result = socket.Addresses(3, 64);
    EXPECT_EQ(result.addresses, row.found);
    EXPECT_EQ(result.failure ? result.failure->Text() : "", row.failure);
    // Exactly one request in these rows: an interrupted receive does not ask again, and a failed
    // send is logged as well. The check also guards the index below.
    ASSERT_EQ(kernel.Requests().size(), 1U);
    EXPECT_EQ(kernel.Requests()[0], netlink::GetAddressesRequest(1, 3));
  }
}

TEST(NetlinkFailure, Text) {
  struct Row {
    NetlinkFailure failure;
    std::string text;
  };
  // The three fields are the error number, the operation and the kernel's text. A text is shown
  // alone; without one the error number is put into words, after the operation and a colon if
  // there is one.
  const std::vector<Row> rows = {
      {{EEXIST, "", "ipv6: address already assigned"}, "ipv6: address already assigned"},
      {{EPERM, "", ""}, "operation not permitted"},
      {{EAFNOSUPPORT, "socket", ""}, "socket: address family not supported by protocol"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(row.failure.Text(), row.text);
    // An empty operation marks a refusal by the kernel; a name such as "socket" means that the
    // call itself failed on this side.
    EXPECT_EQ(row.failure.Refused(), row.failure.operation.empty());
  }
}

}  // namespace
}  // namespace ipv6seq
