#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "add/outcome.h"
#include "address/address.h"
#include "netlink/netlink.h"

namespace ipv6seq {

/// IPV6SEQ_VIA=netlink: the kernel is asked directly, one acknowledged request per
/// address that was not on the interface when the run started, for a caller that holds
/// CAP_NET_ADMIN itself and needs neither sudo nor ip.
class NetlinkAdder {
 public:
  /// Where the socket comes from: RouteSocket::Open, or a test's stand-in for the kernel.
  using Opener = std::function<RouteSocket::OpenResult()>;

  explicit NetlinkAdder(std::string interface, Opener open = RouteSocket::Open)
      : interface_(std::move(interface)), open_(std::move(open)) {}

  /// Adds `addr`, whose text form is `text`.
  AddOutcome Add(const Address& addr, const std::string& text);

 private:
  AddOutcome Failed(const std::string& text, const std::string& why) const;
  std::optional<std::string> Prepare();

  std::string interface_;
  Opener open_;
  std::optional<RouteSocket> socket_;  // set once the interface is found
  uint32_t index_ = 0;
  std::vector<std::array<uint8_t, 16>> present_;  // sorted: the interface's, at the start
  bool asked_ = false;  // a request went out; had it been refused, the run would have ended
};

}  // namespace ipv6seq
