#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

/// A route netlink socket of this process, for one request at a time.
class RouteSocket {
 public:
  struct OpenResult;
  static OpenResult Open();

  RouteSocket(RouteSocket&& other) noexcept;
  RouteSocket& operator=(RouteSocket&&) = delete;
  ~RouteSocket();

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
  explicit RouteSocket(int fd) : fd_(fd) {}
  int fd_ = -1;
  uint32_t seq_ = 0;
};

struct RouteSocket::OpenResult {
  std::optional<RouteSocket> socket;  ///< set when failure is empty
  std::optional<NetlinkFailure> failure;
};

}  // namespace ipv6seq
