#include "base/fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace ipv6seq {

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void Fd::Close() {
  if (fd_ >= 0) {
    close(std::exchange(fd_, -1));
  }
}

// A program started with 0, 1 or 2 closed gets them back from open, pipe2 or socket. A
// child's stream set up by dup2 onto the same number would keep close-on-exec, so the child
// would start without it; and a report on standard output would go to the wrong file (to
// the kernel, which drops it) instead of failing as lost.
bool Fd::KeepAboveStdio() {
  if (fd_ < 0) {
    return false;
  }
  if (fd_ > STDERR_FILENO) {
    return true;
  }
  const int moved = fcntl(fd_, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  const int saved = errno;
  Close();
  fd_ = moved;
  errno = saved;
  return fd_ >= 0;
}

}  // namespace ipv6seq
