#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/fd.h"

namespace ipv6seq {

/// Why a request to the kernel did not succeed. Turned into text only by Text().
struct NetlinkFailure {
  int code = 0;           ///< errno: of the system call, or the kernel's answer
  std::string operation;  ///< the system call that failed; empty when the kernel refused
  std::string message;    ///< the kernel's own text for its refusal, when it gave one

  bool Refused() const { return operation.empty(); }
  /// The kernel's text; else "operation: error text", or the error text alone.
  std::string Text() const;
};

struct InterfaceResult {
  uint32_t index = 0;  ///< 0 when no interface has the name
  std::optional<NetlinkFailure> failure;
};

struct AddressesResult {
  std::vector<std::array<uint8_t, 16>> addresses;  ///< sorted, each once
  std::optional<NetlinkFailure> failure;
};

/// What one receive gave: the datagram's length, who sent it (0: the kernel), and whether
/// it was longer than the space given.
struct Received {
  size_t size = 0;
  uint32_t sender = 0;
  bool truncated = false;
};

/// The two system calls of a route socket; each gives 0 or the errno. The program's come
/// from Open(); a test plays the kernel's part with its own.
struct SocketCalls {
  std::function<int(std::span<const uint8_t> request)> send;
  std::function<int(std::span<uint8_t> space, Received& received)> receive;
};

/// A route netlink socket of this process, for one request at a time.
class RouteSocket {
 public:
  struct OpenResult;
  static OpenResult Open();

  /// A socket over `calls` instead of one of its own.
  explicit RouteSocket(SocketCalls calls) : calls_(std::move(calls)) {}

  /// The index of the interface called `name`.
  [[nodiscard]] InterfaceResult InterfaceIndex(std::string_view name);

  /// The IPv6 addresses on interface `index` with `prefix_length`, read in one dump. Empty
  /// when the kernel says the dump was interrupted by a change: they are then not known.
  [[nodiscard]] AddressesResult Addresses(uint32_t index, uint8_t prefix_length);

  /// Adds `address`/`prefix_length` to interface `index` and waits for the kernel's
  /// acknowledgement. An address already there is refused with EEXIST.
  [[nodiscard]] std::optional<NetlinkFailure> AddAddress(uint32_t index,
                                                         const std::array<uint8_t, 16>& address,
                                                         uint8_t prefix_length);

 private:
  RouteSocket(Fd fd, SocketCalls calls) : fd_(std::move(fd)), calls_(std::move(calls)) {}
  Fd fd_;  // -1 over a test's calls
  SocketCalls calls_;
  uint32_t seq_ = 0;
};

struct RouteSocket::OpenResult {
  std::optional<RouteSocket> socket;  ///< set when failure is empty
  std::optional<NetlinkFailure> failure;
};

}  // namespace ipv6seq
