#pragma once

// The bytes of the requests the program makes over route netlink, and the reading of the
// kernel's answers. Pure functions, apart from the socket in netlink.cpp, so that the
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

/// RTM_GETADDR for every IPv6 address of interface `index`, as a dump. A kernel that checks
/// dump requests strictly sends only that interface's; another sends every interface's.
std::vector<uint8_t> GetAddressesRequest(uint32_t seq, uint32_t index);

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
/// for other sequence numbers are passed over, and so are bytes at the end too few for a
/// header; a header before the answer whose length falls short of it or runs past the
/// datagram, or a message that answers but is cut short, is EBADMSG.
Answer ReadAnswer(std::span<const uint8_t> datagram, uint32_t seq);

using AddressBytes = std::array<uint8_t, 16>;

/// The reading of the answer to GetAddressesRequest(seq, index), datagram by datagram: the
/// addresses of the interface that have `prefix_length`, each the interface's own side of
/// it (IFA_LOCAL when there is one, else IFA_ADDRESS).
class AddressDump {
 public:
  AddressDump(uint32_t seq, uint32_t index, uint8_t prefix_length)
      : seq_(seq), index_(index), prefix_length_(prefix_length) {}

  /// Reads the next datagram. kNone: the dump goes on; kAck: it is complete; kError: the
  /// kernel refused or ended it with an error, or it could not be read (EBADMSG): a
  /// message or an attribute whose length falls short of its header or runs past what
  /// holds it, a message that is cut short, a message for the dump that is not flagged as
  /// part of one, an address that is not IPv6, a message of a type a dump of addresses
  /// cannot hold. Messages for other sequence numbers and other interfaces are passed
  /// over, and so are bytes too few for a header after the last message or attribute.
  Answer Read(std::span<const uint8_t> datagram);

  /// Once complete: the addresses found, sorted and each once. Empty when the kernel
  /// flagged the dump as interrupted by a change, since what it held is then not known.
  std::vector<AddressBytes> Take() &&;

 private:
  uint32_t seq_;
  uint32_t index_;
  uint8_t prefix_length_;
  bool interrupted_ = false;
  std::vector<AddressBytes> found_;
};

}  // namespace ipv6seq::netlink
