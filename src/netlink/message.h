#pragma once

// The bytes of the two requests the program makes over route netlink, and the reading of
// the kernel's answers. Pure functions, apart from the socket in netlink.cpp, so that the
// tests and the fuzz target see exactly what goes out and what is made of what comes in.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ipv6seq::netlink {

/// RTM_NEWADDR for `address`/`prefix_length` on interface `index`, created only if it is
/// not there yet and acknowledged; the address goes as both IFA_LOCAL and IFA_ADDRESS.
std::vector<uint8_t> NewAddressRequest(uint32_t seq, uint32_t index,
                                       const std::array<uint8_t, 16>& address,
                                       uint8_t prefix_length);

/// RTM_GETLINK for the interface called `name`: IFLA_IFNAME, or IFLA_ALT_IFNAME for a
/// name too long to be a main name.
std::vector<uint8_t> GetLinkRequest(uint32_t seq, std::string_view name);

/// What one datagram from the kernel says about request `seq`.
struct Answer {
  enum class Kind : uint8_t {
    kNone,   ///< nothing in it answers the request: read on
    kAck,    ///< done, without error
    kError,  ///< refused, or the datagram could not be read
    kLink,   ///< the interface asked for
  };
  Kind kind = Kind::kNone;
  int error = 0;        ///< kError: the errno
  std::string message;  ///< kError: the kernel's extended acknowledgement text, or empty
  uint32_t index = 0;   ///< kLink: the interface index
};

/// Reads the messages of one datagram; the first that answers `seq` decides. Messages
/// for other sequence numbers are passed over; a message that runs past the datagram,
/// or one that answers but is cut short, is EBADMSG.
Answer ReadAnswer(std::span<const uint8_t> datagram, uint32_t seq);

}  // namespace ipv6seq::netlink
