#pragma once

// Shared by the address's text form and the quoted form.

#include <array>

namespace ipv6seq::internal {

/// Lower-case hexadecimal digits by value.
inline constexpr std::array<char, 16> kHexDigits = {'0', '1', '2', '3', '4', '5', '6', '7',
                                                    '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};

}  // namespace ipv6seq::internal
