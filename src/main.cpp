// ipv6-seq: adds the run of addresses that follows a start address to one interface,
// one `sudo ip -6 addr add` per address (or, when asked, one request to the kernel), and
// says what happened to each.

#include <signal.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "address/address.h"
#include "address/quote.h"
#include "cmdline/flags.h"
#include "cmdline/options.h"
#include "netlink/netlink.h"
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

// What became of one address.
struct AddOutcome {
  enum class Kind : uint8_t { kAdded, kAlreadyThere, kFailed };
  Kind kind = Kind::kAdded;
  std::string line;  ///< kFailed: the error line, up to `tail`
  Buffer tail;       ///< kFailed: the rest of the line before its newline (a child's output)
};

// The default way: `sudo ip -6 addr add ADDR/64 dev IF`, judged by how the child ended
// and what it wrote.
class SudoAdder {
 public:
  explicit SudoAdder(const std::string& ipv6interface)
      : cmd_{"sudo", "ip", "-6", "addr", "add", "", "dev", ipv6interface} {}

  AddOutcome Add(const Address& /*addr*/, const std::string& text) {
    cmd_[5] = text + "/64";
    RunResult result = Run(cmd_);
    if (!result.failure) {
      return {AddOutcome::Kind::kAdded, "", {}};
    }
    if (AlreadyPresent(result.output.View())) {
      return {AddOutcome::Kind::kAlreadyThere, "", {}};
    }
    // The output, which may be large, ends the line as it is, without a copy.
    return {
        AddOutcome::Kind::kFailed,
        "Error running command for address " + text + ": " + result.failure->Text() + "\nOutput: ",
        std::move(result.output)};
  }

 private:
  std::vector<std::string> cmd_;
};

// IPV6SEQ_VIA=netlink: the kernel is asked directly, one acknowledged request per
// address, for a caller that holds CAP_NET_ADMIN itself and needs neither sudo nor ip.
class NetlinkAdder {
 public:
  explicit NetlinkAdder(std::string ipv6interface) : interface_(std::move(ipv6interface)) {}

  AddOutcome Add(const Address& addr, const std::string& text) {
    // ip refuses these before asking anything. The kernel would take an IPv4 number as
    // the IPv6 address ::ffff:a.b.c.d, and a zone has no place in the request.
    if (addr.family != Family::kIPv6) {
      return Failed(text, "not an IPv6 address");
    }
    if (!addr.zone.empty()) {
      return Failed(text, "an address with a zone cannot be added");
    }
    if (!socket_) {
      std::optional<std::string> line = Prepare();
      if (line) {
        return {AddOutcome::Kind::kFailed, *std::move(line), {}};
      }
    }
    // An address that was there when the run started is skipped without asking, once the
    // kernel has taken one request: until then its answer (a refusal for want of
    // CAP_NET_ADMIN, say) is the one the run must give.
    const std::array<uint8_t, 16> bytes = Bytes(addr);
    if (asked_ && std::binary_search(present_.begin(), present_.end(), bytes)) {
      return {AddOutcome::Kind::kAlreadyThere, "", {}};
    }
    asked_ = true;
    const std::optional<NetlinkFailure> failure = socket_->AddAddress(index_, bytes, kPrefixLength);
    if (!failure) {
      return {AddOutcome::Kind::kAdded, "", {}};
    }
    if (failure->Refused() && failure->code == EEXIST) {
      return {AddOutcome::Kind::kAlreadyThere, "", {}};
    }
    return Failed(text, failure->Text());
  }

 private:
  static constexpr uint8_t kPrefixLength = 64;

  static std::array<uint8_t, 16> Bytes(const Address& addr) {
    std::array<uint8_t, 16> bytes{};
    for (size_t i = 0; i < 8; ++i) {
      bytes[i] = static_cast<uint8_t>(addr.hi >> (56 - 8 * i));
      bytes[8 + i] = static_cast<uint8_t>(addr.lo >> (56 - 8 * i));
    }
    return bytes;
  }

  AddOutcome Failed(const std::string& text, const std::string& why) const {
    return {AddOutcome::Kind::kFailed,
            "Error adding address " + text + " to interface " + interface_ + ": " + why,
            {}};
  }

  // Opens the socket, finds the interface and reads its addresses, once, before the first
  // address is asked for. Returns the error line when one fails; a missing interface is
  // not asked for.
  std::optional<std::string> Prepare() {
    RouteSocket::OpenResult opened = RouteSocket::Open();
    if (opened.failure) {
      return "Error: looking up interface " + Quote(interface_) + ": " + opened.failure->Text();
    }
    InterfaceResult found = opened.socket->InterfaceIndex(interface_);
    if (found.failure) {
      return "Error: looking up interface " + Quote(interface_) + ": " + found.failure->Text();
    }
    if (found.index == 0) {
      return "Error: no interface named " + Quote(interface_);
    }
    // What is there already, read once, so that a re-run costs what it changes.
    AddressesResult present = opened.socket->Addresses(found.index, kPrefixLength);
    if (present.failure) {
      return "Error: reading the addresses of interface " + Quote(interface_) + ": " +
             present.failure->Text();
    }
    present_ = std::move(present.addresses);
    index_ = found.index;
    socket_.emplace(*std::move(opened.socket));
    return std::nullopt;
  }

  std::string interface_;
  std::optional<RouteSocket> socket_;  // set once the interface is found
  uint32_t index_ = 0;
  std::vector<std::array<uint8_t, 16>> present_;  // sorted: the interface's, at the start
  bool asked_ = false;  // a request went out; had it been refused, the run would have ended
};

// One way of putting an address on the interface. The add loop steps, prints and stops;
// a way only says what became of each address. A variant rather than virtual calls: the
// sanitizers' check of a virtual call reads memory through a pipe, and a run that is out of
// descriptors must still end with its own line.
using Adder = std::variant<SudoAdder, NetlinkAdder>;

// Adds start+1 .. start+ipv6n. Returns the exit status.
int AddLoop(Address startAddr, const Options& options, Adder& adder, Report& report) {
  for (int64_t i = 0; i < options.ipv6n; ++i) {
    Address addr = Successor(startAddr);
    if (!addr.IsValid()) {
      // Past the top of the address space there is nothing left to add; asking for a
      // non-address would only fail less clearly.
      report.Print({"Error: address space exhausted after ", ToString(startAddr), "\n"});
      return 1;
    }
    startAddr = addr;
    const std::string text = ToString(addr);

    AddOutcome outcome = std::visit([&](auto& way) { return way.Add(addr, text); }, adder);
    switch (outcome.kind) {
      case AddOutcome::Kind::kAdded:
        report.Print({"Added IPv6 address ", text, " to interface ", options.ipv6interface, "\n"});
        break;
      case AddOutcome::Kind::kAlreadyThere:
        report.Print({"Address ", text, " already exists, skipping...\n"});
        break;
      case AddOutcome::Kind::kFailed:
        report.Print({outcome.line, outcome.tail.View(), "\n"});
        return 1;
    }
  }
  return 0;
}

enum class Way : uint8_t { kSudo, kNetlink };

// How addresses are added, from IPV6SEQ_VIA; empty, having printed why, for a value that
// names no way. It is an environment variable rather than an option so that the command
// line and its usage screen stay as they are.
std::optional<Way> SettleWay(Report& report) {
  const char* env = getenv("IPV6SEQ_VIA");
  const std::string_view via = env != nullptr ? env : "";
  if (via.empty() || via == "sudo") {
    return Way::kSudo;
  }
  if (via == "netlink") {
    return Way::kNetlink;
  }
  report.Print({R"(Error: IPV6SEQ_VIA must be "sudo" or "netlink", not )", Quote(via), "\n"});
  return std::nullopt;
}

Adder MakeAdder(Way way, const std::string& ipv6interface) {
  if (way == Way::kNetlink) {
    return NetlinkAdder(ipv6interface);
  }
  return SudoAdder(ipv6interface);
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
  // The way is settled first, so that a bad value is reported before anything is read
  // or asked.
  const std::optional<Way> way = SettleWay(report);
  std::optional<Address> startAddr = way ? SettleStart(options, report) : std::optional<Address>();
  int status = 1;
  if (startAddr) {
    Adder adder = MakeAdder(*way, options.ipv6interface);
    status = AddLoop(*std::move(startAddr), options, adder, report);
  }
  return report.Finish(status);
}

}  // namespace
}  // namespace ipv6seq

int main(int argc, char** argv) { return ipv6seq::MainRoutine(argc, argv); }
