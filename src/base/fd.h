#pragma once

#include <utility>

namespace ipv6seq {

/// Owns one descriptor, closed when it goes.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Close(); }

  int get() const { return fd_; }
  void Close();

  /// Moves the descriptor to 3 or above, close-on-exec. False (errno set) when there is
  /// no descriptor, or none above 2 could be had.
  bool KeepAboveStdio();

 private:
  int fd_;
};

}  // namespace ipv6seq
