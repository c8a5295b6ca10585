#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ipv6seq {

enum class Family : uint8_t { kNone, kIPv4, kIPv6 };

/// An IP address: a 128-bit number, its family and, for IPv6, an optional zone.
/// IPv4 a.b.c.d is held as the number of ::ffff:a.b.c.d. The default value (number 0,
/// family none) is the zero Address, which stands for "no valid address".
struct Address {
  uint64_t hi = 0;
  uint64_t lo = 0;
  Family family = Family::kNone;
  std::string zone;  ///< IPv6 only; empty means no zone.

  bool IsValid() const { return family != Family::kNone; }
  friend bool operator==(const Address&, const Address&) = default;
};

/// The next address: number + 1. Passing the top of the family's space
/// (255.255.255.255 for IPv4, all ones otherwise) gives the zero Address.
Address Successor(const Address& a);

/// The 128-bit number as 16 bytes, most significant first, as the kernel takes an IPv6
/// address; the family and the zone are not part of it.
std::array<uint8_t, 16> Bytes(const Address& a);

/// "invalid IP", dotted decimal, "::ffff:a.b.c.d", or RFC 5952 text; then "%zone".
std::string ToString(const Address& a);

/// Why a text is not an address.
struct ParseFailure {
  std::string input;    ///< the whole text given, zone included
  std::string message;  ///< e.g. "unable to parse IP"
  std::string at;       ///< the rest of the text from the point of failure; may be empty

  /// ParseAddr("input"): message (at "at")
  std::string Text() const;
};

struct AddressResult {
  Address address;                      ///< valid when failure is empty
  std::optional<ParseFailure> failure;  ///< set when the text was refused
};

/// Reads an IPv4 or IPv6 (optionally zoned) address text.
[[nodiscard]] AddressResult ParseAddress(std::string_view text);

}  // namespace ipv6seq
