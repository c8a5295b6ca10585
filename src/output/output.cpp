#include "output/output.h"

#include <signal.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace ipv6seq {
namespace {

// Blocks or unblocks SIGPIPE alone (`how` as for sigprocmask).
void MaskBrokenPipe(int how) {
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigprocmask(how, &pipe_only, nullptr);
}

// A reader that has gone away must stop us the way it stops any filter in a pipeline,
// even if we were started with SIGPIPE ignored or blocked.
[[noreturn]] void DieOfBrokenPipe() {
  signal(SIGPIPE, SIG_DFL);
  MaskBrokenPipe(SIG_UNBLOCK);
  raise(SIGPIPE);
  _exit(128 + SIGPIPE);  // not reached: the default action of SIGPIPE ends the process
}

// Hands `bytes` to `fd`, continuing after partial writes. A write that fails is given
// up: the caller is about to exit and has nowhere else to report it.
void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

void Report::Print(std::initializer_list<std::string_view> pieces) {
  std::vector<iovec> iov;
  iov.reserve(pieces.size());
  for (std::string_view piece : pieces) {
    if (!piece.empty()) {
      iov.push_back({const_cast<char*>(piece.data()), piece.size()});
    }
  }
  size_t first = 0;
  while (first < iov.size()) {
    ssize_t n = writev(STDOUT_FILENO, &iov[first], static_cast<int>(iov.size() - first));
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      if (errno == EPIPE) {
        DieOfBrokenPipe();
      }
      if (first_error_ == 0) {
        first_error_ = errno;
      }
      return;
    }
    auto left = static_cast<size_t>(n);
    while (first < iov.size() && left >= iov[first].iov_len) {
      left -= iov[first].iov_len;
      ++first;
    }
    if (first < iov.size()) {
      iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + left;
      iov[first].iov_len -= left;
    }
  }
}

int Report::Finish(int status) const {
  if (first_error_ == 0) {
    return status;
  }
  WriteLastWords("Error: writing standard output: " + ErrorText(first_error_) + "\n");
  return 1;
}

void WriteLastWords(std::string_view bytes) {
  // A standard error whose reader has gone must not turn the exit status into a
  // death by SIGPIPE. The signal stays blocked: the process ends right after.
  MaskBrokenPipe(SIG_BLOCK);
  WriteAll(STDERR_FILENO, bytes);
}

std::string ErrorText(int code) {
  const char* text = strerrordesc_np(code);
  if (text == nullptr || *text == '\0') {
    return "errno " + std::to_string(code);
  }
  std::string out(text);
  if (out[0] >= 'A' && out[0] <= 'Z') {
    out[0] = static_cast<char>(out[0] - 'A' + 'a');
  }
  return out;
}

}  // namespace ipv6seq
