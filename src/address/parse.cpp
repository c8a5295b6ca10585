/*
 * Reads address text into an Address, or says why and where it was refused. ParseAddress picks a
 * grammar from the first telling character, and the text functions below it split off the zone,
 * run a reader and assemble the number. The readers report a Problem whose position is only a view
 * into the caller's text, and Refuse copies it into strings the result owns. A dotted tail inside
 * IPv6 text goes through the same IPv4 reader as a plain IPv4 address.
 */
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "address/address.h"
#include "base/quote.h"

namespace ipv6seq {
namespace {

// A refusal found while reading; `at` points into the text being read. The message is
// only built (and allocated) once a text has been refused.
struct Problem {
  std::string message;
  std::string_view at;
};

using Quad = std::array<uint8_t, 4>;

// Reads all of s or refuses it, so a caller never has to look for leftovers. Each dot stores the
// field before it and the fourth is stored after the loop, since no dot follows it.
std::optional<Problem> ReadIPv4(std::string_view s, Quad& out) {
  uint32_t value = 0;
  size_t digits = 0;
  size_t field = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c >= '0' && c <= '9') {
      // A second digit after a lone 0 is refused, so 0 passes and 01 does not.
      if (digits == 1 && value == 0) {
        return Problem{"IPv4 field has octet with leading zero", {}};
      }
      value = value * 10 + static_cast<uint32_t>(c - '0');
      ++digits;
      // Testing after every digit stops at 256 or more, so value cannot overflow however many
      // digits follow.
      if (value > 255) {
        return Problem{"IPv4 field has value >255", {}};
      }
    } else if (c == '.') {
      // Catches a dot at either end and two in a row, so each stored field has had a digit.
      if (i == 0 || i == s.size() - 1 || s[i - 1] == '.') {
        return Problem{"IPv4 field must have at least one digit", s.substr(i)};
      }
      if (field == 3) {
        return Problem{"IPv4 address too long", {}};
      }
      out[field++] = static_cast<uint8_t>(value);
      value = 0;
      digits = 0;
    } else {
      return Problem{"unexpected character", s.substr(i)};
    }
  }
  if (field < 3) {
    return Problem{"IPv4 address too short", {}};
  }
  out[3] = static_cast<uint8_t>(value);
  return std::nullopt;
}

std::string FailureText(std::string_view input, std::string_view message, std::string_view at) {
  std::string text = "ParseAddr(";
  text += Quote(input);
  text += "): ";
  text += message;
  // An empty position is left out of the text, as in ParseAddr("1.2.3"): IPv4 address too short.
  if (!at.empty()) {
    text += " (at ";
    text += Quote(at);
    text += ')';
  }
  return text;
}

// Digit values by byte, kNotHex for every byte that is not a hexadecimal digit; a table
// keeps the per-byte work of the field loop to one load.
constexpr uint8_t kNotHex = 0xFF;
constexpr std::array<uint8_t, 256> kHexValue = [] {
  std::array<uint8_t, 256> t{};
  t.fill(kNotHex);
  for (uint8_t d = 0; d < 10; ++d) {
    t['0' + d] = d;
  }
  for (uint8_t d = 0; d < 6; ++d) {
    t['a' + d] = static_cast<uint8_t>(10 + d);
    t['A' + d] = static_cast<uint8_t>(10 + d);
  }
  return t;
}();

constexpr size_t kFields = 8;
using Fields = std::array<uint16_t, kFields>;

// Reads the address part (zone already split off) into eight 16-bit fields.
std::optional<Problem> ReadIPv6Fields(std::string_view s, Fields& fields) {
  // Elision positions run from 0 to 8, so 9 can stand for "no :: seen".
  constexpr size_t kNoElision = kFields + 1;
  size_t elision = kNoElision;
  size_t n = 0;  // fields stored so far
  // A leading :: is taken here because the loop wants a digit at the start of each field. For ::
  // alone the fields are returned untouched, so the caller must pass them zeroed.
  if (s.size() >= 2 && s[0] == ':' && s[1] == ':') {
    elision = 0;
    s.remove_prefix(2);
    if (s.empty()) {
      return std::nullopt;
    }
  }
  while (n < kFields) {
    uint32_t value = 0;
    size_t off = 0;
    for (; off < s.size(); ++off) {
      // The cast matters where char is signed: a byte above 0x7f would otherwise index before the
      // table.
      const uint8_t digit = kHexValue[static_cast<unsigned char>(s[off])];
      if (digit == kNotHex) {
        break;
      }
      value = (value << 4) | digit;
      if (value > 0xFFFF) {
        return Problem{"IPv6 field has value >=2^16", s};
      }
    }
    if (off == 0) {
      return Problem{"each colon-separated field must have at least one digit", s};
    }
    // The digits just read as hexadecimal are dropped; s has not moved yet, so ReadIPv4 starts
    // again at the first digit of the quad.
    if (off < s.size() && s[off] == '.') {
      // Without a :: the quad must be fields 6 and 7. With one it may come earlier, and the test
      // below only makes sure that two fields are still free.
      if (elision == kNoElision && n != kFields - 2) {
        return Problem{"embedded IPv4 address must replace the final 2 fields of the address", s};
      }
      if (n + 2 > kFields) {
        return Problem{"too many hex fields to fit an embedded IPv4 at the end of the address", s};
      }
      Quad quad{};
      if (auto inner = ReadIPv4(s, quad)) {
        // The quad's own refusal, as a whole text of its own, becomes the message.
        return Problem{FailureText(s, inner->message, inner->at), s};
      }
      fields[n++] = static_cast<uint16_t>(quad[0] << 8 | quad[1]);
      fields[n++] = static_cast<uint16_t>(quad[2] << 8 | quad[3]);
      // ReadIPv4 accepted everything that was left, so nothing remains for the trailing text
      // check.
      s = {};
      break;
    }
    fields[n++] = static_cast<uint16_t>(value);
    s.remove_prefix(off);
    if (s.empty()) {
      break;
    }
    if (s[0] != ':') {
      return Problem{"unexpected character, want colon", s};
    }
    if (s.size() == 1) {
      return Problem{"colon must be followed by more characters", s};
    }
    s.remove_prefix(1);
    // After the separator, a second colon makes a ::, recorded as the number of fields before it.
    // The text may end there, as in 1::, but a third colon fails as a field without digits on the
    // next turn.
    if (s[0] == ':') {
      if (elision != kNoElision) {
        return Problem{"multiple :: in address", s};
      }
      elision = n;
      s.remove_prefix(1);
      if (s.empty()) {
        break;
      }
    }
  }
  // Eight fields end the loop with text possibly left: 1:2:3:4:5:6:7:8:9 stops here at 9.
  if (!s.empty()) {
    return Problem{"trailing garbage after address", s};
  }
  if (n < kFields) {
    if (elision == kNoElision) {
      return Problem{"address string too short", {}};
    }
    // Move the fields after the elision to the end and zero the gap.
    const size_t gap = kFields - n;
    // Runs from the last field down because the ranges can overlap. For 1::2:3, n is 3, elision 1
    // and gap 5: 3 moves to field 7, 2 to field 6, and fields 1 to 5 are then zeroed.
    for (size_t k = n; k-- > elision;) {
      fields[k + gap] = fields[k];
    }
    for (size_t k = elision; k < elision + gap; ++k) {
      fields[k] = 0;
    }
  } else if (elision != kNoElision) {
    return Problem{"the :: must expand to at least one field of zeros", {}};
  }
  return std::nullopt;
}

// Both strings are copies, so the result stays valid after the caller's text is gone.
AddressResult Refuse(std::string_view input, Problem problem) {
  return {Address{},
          ParseFailure{std::string(input), std::move(problem.message), std::string(problem.at)}};
}

AddressResult ParseIPv4Text(std::string_view text) {
  Quad quad{};
  if (auto problem = ReadIPv4(text, quad)) {
    return Refuse(text, std::move(*problem));
  }
  AddressResult result;
  result.address.lo = uint64_t{0xFFFF} << 32 | uint64_t{quad[0]} << 24 | uint64_t{quad[1]} << 16 |
                      uint64_t{quad[2]} << 8 | quad[3];
  result.address.family = Family::kIPv4;
  return result;
}

AddressResult ParseIPv6Text(std::string_view text) {
  std::string_view part = text;
  std::string_view zone;
  // Splits at the first percent sign, so a later one belongs to the zone. Refusals still pass the
  // whole text as input.
  if (const size_t percent = text.find('%'); percent != std::string_view::npos) {
    part = text.substr(0, percent);
    zone = text.substr(percent + 1);
    if (zone.empty()) {
      return Refuse(text, Problem{"zone must be a non-empty string", {}});
    }
  }
  Fields fields{};
  if (auto problem = ReadIPv6Fields(part, fields)) {
    return Refuse(text, std::move(*problem));
  }
  AddressResult result;
  Address& a = result.address;
  // Each step shifts in 16 bits, so field 0 ends up at the top of hi and field 4 at the top of lo.
  for (size_t k = 0; k < 4; ++k) {
    a.hi = a.hi << 16 | fields[k];
    a.lo = a.lo << 16 | fields[k + 4];
  }
  a.family = Family::kIPv6;
  if (!zone.empty()) {
    a.zone.assign(zone);  // most addresses have none: skip the string call
  }
  return result;
}

}  // namespace

std::string ParseFailure::Text() const { return FailureText(input, message, at); }

AddressResult ParseAddress(std::string_view text) {
  // The first of ".", ":" and "%" decides which grammar reads the whole text.
  for (const char c : text) {
    switch (c) {
      case '.':
        return ParseIPv4Text(text);
      case ':':
        return ParseIPv6Text(text);
      case '%':
        return Refuse(text, Problem{"missing IPv6 address", {}});
      default:
        break;
    }
  }
  // Reached by text with none of the three characters, the empty text included.
  return Refuse(text, Problem{"unable to parse IP", {}});
}

}  // namespace ipv6seq
