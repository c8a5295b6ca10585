// Route netlink messages as the kernel sends them, and a stand-in for the kernel behind a
// RouteSocket: the tests of the socket's exchange and of the netlink way run without root
// and touch no interface.
#pragma once

#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "netlink/netlink.h"

namespace netlink_test {

using Bytes = std::vector<uint8_t>;

Bytes operator+(Bytes a, const Bytes& b);

template <typename T>
Bytes Raw(const T& value) {
  Bytes bytes(sizeof value);
  std::memcpy(bytes.data(), &value, sizeof value);
  return bytes;
}

/// `bytes` padded to the next multiple of four.
Bytes Padded(Bytes bytes);
/// A message with its header; `length` overrides the length the header gives.
Bytes Message(uint16_t type, uint16_t flags, uint32_t seq, const Bytes& payload,
              uint32_t length = 0);
/// The error number and the header of the request it answers, `echoed` bytes long.
Bytes Error(int error, uint32_t echoed = sizeof(nlmsghdr));
Bytes Attribute(uint16_t type, const Bytes& data, uint16_t length = 0);
Bytes Text(std::string_view text);
Bytes Terminated(std::string_view text);

/// The kernel's whole answers to request `seq`: done, refused (with its text, if any), and
/// the interface asked for.
Bytes AckTo(uint32_t seq);
Bytes RefusalTo(uint32_t seq, int error, std::string_view text = "");
Bytes LinkTo(uint32_t seq, int32_t index);
/// The fixed part of an address message: family, prefix length and interface.
ifaddrmsg AddressHeader(uint32_t index, uint8_t prefix_length, uint8_t family = AF_INET6);
/// A part of the answer to dump request `seq`: one address of interface `index`, as the
/// kernel sends it (IFA_ADDRESS, then IFA_FLAGS); and the end of the dump, with its error
/// number and what follows it.
Bytes AddressTo(uint32_t seq, uint32_t index, const std::array<uint8_t, 16>& address,
                uint8_t prefix_length = 64, uint16_t flags = NLM_F_MULTI);
Bytes DoneTo(uint32_t seq, int error = 0, uint16_t flags = NLM_F_MULTI, const Bytes& more = {});

/// What the stand-in gives one receive.
struct Datagram {
  Bytes bytes;
  uint32_t sender = 0;     ///< the sender's port; 0 is the kernel
  bool truncated = false;  ///< longer than the space given
  int error = 0;           ///< if set, the receive fails with this errno instead
};

/// Plays the kernel behind a RouteSocket: keeps every request, fails the first sends with
/// `send_errors`, and hands out `answers` in order. A receive with nothing left fails with
/// EAGAIN instead of waiting for ever.
class FakeKernel {
 public:
  explicit FakeKernel(std::vector<Datagram> answers, std::vector<int> send_errors = {});

  /// The calls for a RouteSocket; they share this stand-in's state, also once moved away.
  ipv6seq::SocketCalls Calls() const;
  /// Every request sent, in order.
  const std::vector<Bytes>& Requests() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace netlink_test
