// Feeds arbitrary bytes to the address reader. Every accepted text must survive a
// round trip through its text form; every refusal must carry a well-formed failure.
// glibc's inet_pton/inet_ntop serve as a second opinion where their grammar and ours
// agree.

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "address/address.h"
#include "base/quote.h"
#include "fuzz_check.h"

namespace ipv6seq {
namespace {

// glibc's reading of `text`, if it accepts it.
bool GlibcReads(int af, const std::string& text, std::array<unsigned char, 16>* out) {
  *out = {};
  return inet_pton(af, text.c_str(), out->data()) == 1;
}

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// `text` with the leading zeros of every run of more than four hex digits dropped down
// to four, for glibc, which refuses longer fields.
std::string WithShortFields(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    if (!IsHex(text[i])) {
      out += text[i++];
      continue;
    }
    size_t end = i;
    while (end < text.size() && IsHex(text[end])) ++end;
    while (end - i > 4 && text[i] == '0') ++i;
    out.append(text.substr(i, end - i));
    i = end;
  }
  return out;
}

// glibc writes ::a.b.c.d for IPv4-compatible numbers, a notation we never use.
bool GlibcWritesCompatible(const Address& a) {
  return a.hi == 0 && (a.lo >> 32) == 0 && ((a.lo >> 16) & 0xffff) != 0;
}

// The step to the next address: the number plus one within the family's space, the
// family and the zone unchanged, and a text that reads back.
void CheckSuccessor(const Address& a) {
  using u128 = unsigned __int128;
  const u128 n = ((u128{a.hi} << 64) | a.lo) + 1;
  const Address next = Successor(a);
  const bool wrapped = a.family == Family::kIPv4 ? static_cast<uint32_t>(n) == 0 : n == 0;
  if (wrapped) {
    FUZZ_CHECK(next == Address{});
    FUZZ_CHECK(ToString(next) == "invalid IP");
    return;
  }
  FUZZ_CHECK(next.family == a.family && next.zone == a.zone);
  FUZZ_CHECK(next.hi == static_cast<uint64_t>(n >> 64) && next.lo == static_cast<uint64_t>(n));
  const AddressResult again = ParseAddress(ToString(next));
  FUZZ_CHECK(!again.failure && again.address == next);
}

void CheckAccepted(std::string_view text, const Address& a) {
  FUZZ_CHECK(a.IsValid());
  const size_t percent = text.find('%');
  if (a.family == Family::kIPv4) {
    FUZZ_CHECK(a.hi == 0 && (a.lo >> 32) == 0xffff);
    FUZZ_CHECK(a.zone.empty());
    FUZZ_CHECK(percent == std::string_view::npos);
  } else {
    const std::string_view zone =
        percent == std::string_view::npos ? std::string_view() : text.substr(percent + 1);
    FUZZ_CHECK(a.zone == zone);
  }

  const std::string written = ToString(a);
  const AddressResult again = ParseAddress(written);
  FUZZ_CHECK(!again.failure);
  FUZZ_CHECK(again.address == a);
  FUZZ_CHECK(ToString(again.address) == written);
  CheckSuccessor(a);

  // The rest compares the number with glibc, which knows no zones and stops at a NUL.
  if (!a.zone.empty() || text.find('\0') != std::string_view::npos) return;
  const std::string copy(text);
  std::array<unsigned char, 16> glibc{};
  if (a.family == Family::kIPv4) {
    FUZZ_CHECK(GlibcReads(AF_INET, copy, &glibc));
    const auto ours = Bytes(a);
    FUZZ_CHECK(std::equal(glibc.begin(), glibc.begin() + 4, ours.begin() + 12));
    std::array<char, INET_ADDRSTRLEN> buf{};
    FUZZ_CHECK(inet_ntop(AF_INET, glibc.data(), buf.data(), buf.size()) != nullptr);
    FUZZ_CHECK(written == buf.data());
    return;
  }
  // Leading zeros aside, which glibc limits to four digits a field, the two grammars
  // accept the same IPv6 texts.
  FUZZ_CHECK(GlibcReads(AF_INET6, WithShortFields(text), &glibc));
  FUZZ_CHECK(glibc == Bytes(a));
  FUZZ_CHECK(GlibcReads(AF_INET6, written, &glibc));
  FUZZ_CHECK(glibc == Bytes(a));
  if (!GlibcWritesCompatible(a)) {
    std::array<char, INET6_ADDRSTRLEN> buf{};
    FUZZ_CHECK(inet_ntop(AF_INET6, glibc.data(), buf.data(), buf.size()) != nullptr);
    FUZZ_CHECK(written == buf.data());
  }
}

void CheckRefused(std::string_view text, const ParseFailure& f) {
  FUZZ_CHECK(f.input == text);
  FUZZ_CHECK(!f.message.empty());
  // The at-part is the tail from where reading failed: of the whole text, or of the
  // part before the zone when an IPv6 text failed.
  FUZZ_CHECK(text.ends_with(f.at) || text.substr(0, text.find('%')).ends_with(f.at));
  std::string expected = "ParseAddr(" + Quote(text) + "): " + f.message;
  if (!f.at.empty()) expected += " (at " + Quote(f.at) + ")";
  FUZZ_CHECK(f.Text() == expected);

  // A text glibc accepts is one we must accept too.
  if (text.find('\0') != std::string_view::npos) return;
  const std::string copy(text);
  std::array<unsigned char, 16> glibc{};
  FUZZ_CHECK(!GlibcReads(AF_INET, copy, &glibc));
  FUZZ_CHECK(!GlibcReads(AF_INET6, copy, &glibc));
}

}  // namespace
}  // namespace ipv6seq

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A view of libFuzzer's exactly sized buffer, so that a read past the end is caught.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const ipv6seq::AddressResult result = ipv6seq::ParseAddress(text);
  if (result.failure) {
    ipv6seq::CheckRefused(text, *result.failure);
  } else {
    ipv6seq::CheckAccepted(text, result.address);
  }
  return 0;
}
