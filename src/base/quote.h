#pragma once

#include <string>
#include <string_view>

namespace ipv6seq {

/// The text between double quotes, with backslash escapes for quotes, backslashes,
/// non-printable characters and bytes that are not valid UTF-8.
std::string Quote(std::string_view text);

/// Whether `text` is valid UTF-8 throughout: no overlong forms, surrogates or code points
/// above U+10FFFF.
bool IsUtf8(std::string_view text);

}  // namespace ipv6seq
