#pragma once

// The one walk over the messages of a datagram and the one walk over the attributes of a
// message; every reader of the kernel's answers goes through them, so that all of them
// read a datagram by the same rules.
//
// Each piece starts at a four-byte boundary and says its own length, header included; a
// piece is whole when it has its header and its length neither falls short of the header
// nor runs past the bytes left (libmnl's mnl_nlmsg_ok and mnl_attr_ok). The last piece's
// padding may be missing. Bytes left at the end that are too few for a header are passed
// over, as the kernel's own parsers pass them over; a header that is there but whose
// length is not whole is damage, and ends the walk.

#include <linux/netlink.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

namespace ipv6seq::netlink {

/// `n` rounded up to the four-byte boundary that messages and attributes start at.
constexpr size_t Align(size_t n) { return (n + NLMSG_ALIGNTO - 1) & ~size_t{NLMSG_ALIGNTO - 1}; }
static_assert(NLMSG_ALIGNTO == NLA_ALIGNTO);

template <typename Header>
class Walk {
 public:
  /// One piece: its header, and all its bytes, header included.
  struct Piece {
    Header header;
    std::span<const uint8_t> bytes;

    /// What follows the header.
    std::span<const uint8_t> Payload() const { return bytes.subspan(sizeof(Header)); }
  };

  explicit Walk(std::span<const uint8_t> bytes) : rest_(bytes) {}

  /// The next piece; empty at the end, and at damage, which Damaged() then tells.
  std::optional<Piece> Next() {
    if (rest_.size() < sizeof(Header)) {
      rest_ = {};
      return std::nullopt;
    }
    Header header;
    std::memcpy(&header, rest_.data(), sizeof header);
    const size_t length = LengthOf(header);
    if (length < sizeof(Header) || length > rest_.size()) {
      rest_ = {};
      damaged_ = true;
      return std::nullopt;
    }
    Piece piece{header, rest_.first(length)};
    rest_ = rest_.subspan(std::min(Align(length), rest_.size()));
    return piece;
  }

  /// Whether the walk ended at a header whose length is not whole.
  bool Damaged() const { return damaged_; }

 private:
  static size_t LengthOf(const nlmsghdr& header) { return header.nlmsg_len; }
  static size_t LengthOf(const nlattr& header) { return header.nla_len; }

  std::span<const uint8_t> rest_;
  bool damaged_ = false;
};

/// The messages of one datagram.
using MessageWalk = Walk<nlmsghdr>;
/// The attributes after a message's fixed part (an rtattr is laid out as an nlattr).
using AttributeWalk = Walk<nlattr>;

}  // namespace ipv6seq::netlink
