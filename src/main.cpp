// ipv6-seq: adds the run of addresses that follows a start address to one interface,
// one `sudo ip -6 addr add` per address, and says what happened to each.

#include <signal.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "address/address.h"
#include "cmdline/flags.h"
#include "process/process.h"

namespace ipv6seq {
namespace {

// Where the command-line reader stores the options.
struct Options {
  std::string ipv6interface;
  int64_t ipv6n = 0;
  std::string startAddrFlag;
};

Options& TheOptions() {
  static Options options;
  return options;
}

void DefineOptions(FlagSet& set, Options& options) {
  set.String("interface", "eth0", "IPv6 interface", &options.ipv6interface);
  set.Int64("v6_n", 1, "Number of sequential IPv6 addresses", &options.ipv6n);
  set.String("ipv6", "", "Starting IPv6 address", &options.startAddrFlag);
}

// A reader that has gone away must stop us the way it stops any filter in a pipeline,
// even if we were started with SIGPIPE ignored or blocked.
[[noreturn]] void DieOfBrokenPipe() {
  signal(SIGPIPE, SIG_DFL);
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigprocmask(SIG_UNBLOCK, &pipe_only, nullptr);
  raise(SIGPIPE);
  _exit(128 + SIGPIPE);  // not reached: the default action of SIGPIPE ends the process
}

// Hands one line, given in pieces, to standard output as a single write request, and
// continues it after a partial write. Pieces avoid copying a child's output, which may
// be large, into the line. Other write failures are ignored: the run goes on.
void Print(std::initializer_list<std::string_view> pieces) {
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

// `ip` said the address is on the interface already. Older kernels answer with the
// netlink text; current ones exit 2 with "Error: ipv6: address already assigned.".
bool AlreadyPresent(std::string_view output) {
  return output.find("RTNETLINK answers: File exists") != std::string_view::npos ||
         output.find("ipv6: address already assigned") != std::string_view::npos;
}

// Adds start+1 .. start+ipv6n. Returns the exit status.
int AddLoop(Address startAddr, const Options& options) {
  std::vector<std::string> cmd = {"sudo", "ip", "-6",  "addr",
                                  "add",  "",   "dev", options.ipv6interface};
  for (int64_t i = 0; i < options.ipv6n; ++i) {
    Address addr = Successor(startAddr);
    if (!addr.IsValid()) {
      // Past the top of the address space there is nothing left to add; running ip
      // with a non-address would only fail less clearly.
      Print({"Error: address space exhausted after ", ToString(startAddr), "\n"});
      return 1;
    }
    startAddr = addr;
    const std::string text = ToString(addr);
    cmd[5] = text + "/64";

    RunResult result = Run(cmd);
    if (!result.failure) {
      Print({"Added IPv6 address ", text, " to interface ", options.ipv6interface, "\n"});
    } else if (AlreadyPresent(result.output.View())) {
      Print({"Address ", text, " already exists, skipping...\n"});
    } else {
      Print({"Error running command for address ", text, ": ", result.failure->Text(),
             "\nOutput: ", result.output.View(), "\n"});
      return 1;
    }
  }
  return 0;
}

// Returns the exit status: 0 when every address was added or already there, 1 when a
// line starting with "Error" was printed.
int MainRoutine(int argc, char** argv) {
  ParseOrExit(CommandLine(), argc, argv);
  const Options& options = TheOptions();

  Address startAddr;
  if (!options.startAddrFlag.empty()) {
    AddressResult parsed = ParseAddress(options.startAddrFlag);
    if (parsed.failure) {
      Print({"Error parsing IPv6 address from flag: ", parsed.failure->Text(), "\n"});
      return 1;
    }
    startAddr = std::move(parsed.address);
  } else {
    const char* env = getenv("IPV6");
    const std::string_view startAddrStr = env != nullptr ? env : "";
    if (startAddrStr.empty()) {
      Print({"Error: IPV6 environment variable not set and no IPv6 flag provided\n"});
      return 1;
    }
    AddressResult parsed = ParseAddress(startAddrStr);
    if (parsed.failure) {
      Print(
          {"Error parsing IPv6 address from environment variable: ", parsed.failure->Text(), "\n"});
      return 1;
    }
    startAddr = std::move(parsed.address);
  }
  return AddLoop(std::move(startAddr), options);
}

}  // namespace
}  // namespace ipv6seq

int main(int argc, char** argv) {
  ipv6seq::DefineOptions(ipv6seq::CommandLine(), ipv6seq::TheOptions());
  return ipv6seq::MainRoutine(argc, argv);
}
