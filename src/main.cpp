// ipv6-seq: adds the run of addresses that follows a start address to one interface,
// one `sudo ip -6 addr add` per address, and says what happened to each.

#include <signal.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "address/address.h"
#include "address/quote.h"
#include "cmdline/flags.h"
#include "cmdline/options.h"
#include "process/process.h"

namespace ipv6seq {
namespace {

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

// Standard output of a run. Each line, given in pieces, is handed over as a single write
// request and continued after a partial write; pieces avoid copying a child's output,
// which may be large, into the line. A reader that has gone away ends the process. Any
// other failure does not stop the run, but the first one is kept, so that the run can
// end by saying its report was lost instead of passing for a success.
class Report {
 public:
  void Print(std::initializer_list<std::string_view> pieces);
  /// The exit status of the run: `status`, or 1 (having said why on standard error) when
  /// a line could not be written.
  int Finish(int status) const;

 private:
  int first_error_ = 0;
};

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

// `ip` said the address is on the interface already. Older kernels answer with the
// netlink text; current ones exit 2 with "Error: ipv6: address already assigned.".
// Only ip's own last line counts, whole: ip echoes the interface name back in its
// errors (`Cannot find device "..."`), so a name holding either text must not turn a
// failure into a skip. Lines before it, such as sudo's warnings, do not matter.
bool AlreadyPresent(std::string_view output) {
  if (output.ends_with('\n')) {
    output.remove_suffix(1);
  }
  const size_t newline = output.rfind('\n');
  const std::string_view last =
      newline == std::string_view::npos ? output : output.substr(newline + 1);
  return last == "RTNETLINK answers: File exists" ||
         last == "Error: ipv6: address already assigned.";
}

// Adds start+1 .. start+ipv6n. Returns the exit status.
int AddLoop(Address startAddr, const Options& options, Report& report) {
  std::vector<std::string> cmd = {"sudo", "ip", "-6",  "addr",
                                  "add",  "",   "dev", options.ipv6interface};
  for (int64_t i = 0; i < options.ipv6n; ++i) {
    Address addr = Successor(startAddr);
    if (!addr.IsValid()) {
      // Past the top of the address space there is nothing left to add; running ip
      // with a non-address would only fail less clearly.
      report.Print({"Error: address space exhausted after ", ToString(startAddr), "\n"});
      return 1;
    }
    startAddr = addr;
    const std::string text = ToString(addr);
    cmd[5] = text + "/64";

    RunResult result = Run(cmd);
    if (!result.failure) {
      report.Print({"Added IPv6 address ", text, " to interface ", options.ipv6interface, "\n"});
    } else if (AlreadyPresent(result.output.View())) {
      report.Print({"Address ", text, " already exists, skipping...\n"});
    } else {
      report.Print({"Error running command for address ", text, ": ", result.failure->Text(),
                    "\nOutput: ", result.output.View(), "\n"});
      return 1;
    }
  }
  return 0;
}

// The start address from -ipv6 or else IPV6, read as it is given (a blank makes it
// fail); empty, having printed why, when there is none to use.
std::optional<Address> SettleStart(const Options& options, Report& report) {
  std::string_view text = options.startAddrFlag;
  std::string_view source = "flag";
  if (text.empty()) {
    const char* env = getenv("IPV6");
    const std::string_view startAddrStr = env != nullptr ? env : "";
    if (startAddrStr.empty()) {
      report.Print({"Error: IPV6 environment variable not set and no IPv6 flag provided\n"});
      return std::nullopt;
    }
    text = startAddrStr;
    source = "environment variable";
  }
  AddressResult parsed = ParseAddress(text);
  if (parsed.failure) {
    report.Print({"Error parsing IPv6 address from ", source, ": ", parsed.failure->Text(), "\n"});
    return std::nullopt;
  }
  return std::move(parsed.address);
}

// Reads the command line into the options' storage. Help, a bad command line and words
// left over after the options end the process.
void ReadCommandLine(FlagSet& set, int argc, char** argv) {
  const std::span<char* const> left_over = ParseOrExit(set, argc, argv);
  // Reading stops at the first word that is not an option, so anything after it, such
  // as an option whose name was mistyped or forgotten, would silently fall back to a
  // default. For a command that changes a host's network that is refused outright.
  if (!left_over.empty()) {
    ExitWithUsage(set, argc > 0 && argv[0] != nullptr ? argv[0] : "",
                  "unexpected argument " + Quote(left_over.front()));
  }
}

// Returns the exit status: 0 when every address was added or already there, 1 when a
// line starting with "Error" was printed or a line could not be written.
int MainRoutine(int argc, char** argv) {
  FlagSet set;
  Options options;
  DefineOptions(set, options);
  ReadCommandLine(set, argc, argv);

  Report report;
  std::optional<Address> startAddr = SettleStart(options, report);
  const int status = startAddr ? AddLoop(*std::move(startAddr), options, report) : 1;
  return report.Finish(status);
}

}  // namespace
}  // namespace ipv6seq

int main(int argc, char** argv) { return ipv6seq::MainRoutine(argc, argv); }
