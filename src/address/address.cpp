/*
 * Turns an Address, held as two 64-bit halves, into its bytes, its text and the address after it.
 * ToString picks the form by family and then by number, with helpers that append to one output
 * string, the zone last. An IPv4 address sits in the low 32 bits of lo, which both the wrap test
 * in Successor and the dotted form depend on.
 */
#include "address/address.h"

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/hex_digits.h"

namespace ipv6seq {
namespace {

constexpr uint64_t kLow32 = 0xFFFF'FFFFu;
// Bits 32 to 63 of the low half of an IPv4-mapped number: 0x0000'FFFF.
constexpr uint64_t kMappedMarker = 0xFFFFu;

// Leading zeros are dropped but inner ones kept: 105 gives 1, then 105 / 10 % 10 = 0, then 5.
void AppendDecimalByte(std::string& out, uint32_t v) {
  if (v >= 100) {
    out += static_cast<char>('0' + v / 100);
    out += static_cast<char>('0' + v / 10 % 10);
  } else if (v >= 10) {
    out += static_cast<char>('0' + v / 10);
  }
  out += static_cast<char>('0' + v % 10);
}

void AppendDotted(std::string& out, uint64_t lo) {
  AppendDecimalByte(out, static_cast<uint32_t>((lo >> 24) & 0xFFu));
  out += '.';
  AppendDecimalByte(out, static_cast<uint32_t>((lo >> 16) & 0xFFu));
  out += '.';
  AppendDecimalByte(out, static_cast<uint32_t>((lo >> 8) & 0xFFu));
  out += '.';
  AppendDecimalByte(out, static_cast<uint32_t>(lo & 0xFFu));
}

void AppendHexField(std::string& out, uint16_t v) {
  bool started = false;
  for (int shift = 12; shift >= 0; shift -= 4) {
    const auto digit = static_cast<size_t>((v >> shift) & 0xF);
    // The last digit is written even when nothing came before it, so 0x00a0 gives a0 and 0 gives
    // 0.
    if (digit != 0 || started || shift == 0) {
      out += internal::kHexDigits[digit];
      started = true;
    }
  }
}

void AppendRfc5952(std::string& out, uint64_t hi, uint64_t lo) {
  std::array<uint16_t, 8> fields{};
  for (size_t k = 0; k < 4; ++k) {
    const auto shift = 48 - 16 * k;
    fields[k] = static_cast<uint16_t>(hi >> shift);
    fields[k + 4] = static_cast<uint16_t>(lo >> shift);
  }
  // The leftmost longest run of at least two zero fields becomes "::".
  size_t best_start = fields.size();
  // Starting at 1 keeps a lone zero field from being shortened, and the strict comparison below
  // lets the leftmost of equal runs win. With no run, best_start stays 8, an index the writing
  // loop never reaches.
  size_t best_length = 1;
  for (size_t k = 0; k < fields.size();) {
    if (fields[k] != 0) {
      ++k;
      continue;
    }
    size_t end = k;
    while (end < fields.size() && fields[end] == 0) {
      ++end;
    }
    if (end - k > best_length) {
      best_start = k;
      best_length = end - k;
    }
    k = end;
  }
  for (size_t k = 0; k < fields.size(); ++k) {
    if (k == best_start) {
      out += "::";
      k += best_length - 1;
      continue;
    }
    // The :: already separates the field after it: 2001:db8:0:0:1:0:0:1 has its run at field 2,
    // length 2, so field 4 gets no colon and the text is 2001:db8::1:0:0:1.
    if (k != 0 && k != best_start + best_length) {
      out += ':';
    }
    AppendHexField(out, fields[k]);
  }
}

void AppendZone(std::string& out, const std::string& zone) {
  if (zone.empty()) {
    return;
  }
  out += '%';
  out += zone;
}

}  // namespace

std::array<uint8_t, 16> Bytes(const Address& a) {
  std::array<uint8_t, 16> bytes{};
  for (size_t i = 0; i < 8; ++i) {
    bytes[i] = static_cast<uint8_t>(a.hi >> (56 - 8 * i));
    bytes[8 + i] = static_cast<uint8_t>(a.lo >> (56 - 8 * i));
  }
  return bytes;
}

Address Successor(const Address& a) {
  Address next = a;
  next.lo = a.lo + 1;
  next.hi = a.hi + (next.lo == 0 ? 1 : 0);
  const bool wrapped =
      a.family == Family::kIPv4 ? (next.lo & kLow32) == 0 : (next.hi == 0 && next.lo == 0);
  if (wrapped) {
    return Address{};
  }
  return next;
}

std::string ToString(const Address& a) {
  switch (a.family) {
    case Family::kNone:
      return "invalid IP";
    case Family::kIPv4: {
      std::string out;
      out.reserve(15);
      AppendDotted(out, a.lo);
      return out;
    }
    case Family::kIPv6:
      break;
  }
  // The longest form, all fields ffff, has 39 characters; one more for "%".
  std::string out;
  out.reserve(40 + a.zone.size());
  if (a.hi == 0 && (a.lo >> 32) == kMappedMarker) {
    out += "::ffff:";
    AppendDotted(out, a.lo);
  } else {
    AppendRfc5952(out, a.hi, a.lo);
  }
  AppendZone(out, a.zone);
  return out;
}

}  // namespace ipv6seq
