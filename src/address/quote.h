#pragma once

#include <string>
#include <string_view>

namespace ipv6seq {

/// The text between double quotes, with backslash escapes for quotes, backslashes,
/// non-printable characters and bytes that are not valid UTF-8.
std::string Quote(std::string_view text);

}  // namespace ipv6seq
