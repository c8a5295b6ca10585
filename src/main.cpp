// ipv6-seq: adds the run of addresses that follows a start address to one interface,
// one `sudo ip -6 addr add` per address (or, when asked, one request to the kernel), and
// says what happened to each.

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "add/netlink_adder.h"
#include "add/outcome.h"
#include "add/sudo_adder.h"
#include "address/address.h"
#include "address/quote.h"
#include "cmdline/flags.h"
#include "cmdline/options.h"
#include "output/output.h"

namespace ipv6seq {
namespace {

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

// One way of putting an address on the interface. The add loop steps, prints and stops;
// a way only says what became of each address. A variant rather than virtual calls: the
// sanitizers' check of a virtual call reads memory through a pipe, and a run that is out of
// descriptors must still end with its own line.
using Adder = std::variant<SudoAdder, NetlinkAdder>;

// The way addresses are added, from IPV6SEQ_VIA; empty, having printed why, for a value
// that names no way. It is an environment variable rather than an option so that the
// command line and its usage screen stay as they are.
std::optional<Adder> SettleWay(const Options& options, Report& report) {
  const char* env = getenv("IPV6SEQ_VIA");
  const std::string_view via = env != nullptr ? env : "";
  if (via.empty() || via == "sudo") {
    return SudoAdder(options.ipv6interface);
  }
  if (via == "netlink") {
    return NetlinkAdder(options.ipv6interface);
  }
  report.Print({R"(Error: IPV6SEQ_VIA must be "sudo" or "netlink", not )", Quote(via), "\n"});
  return std::nullopt;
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
  std::optional<Adder> adder = SettleWay(options, report);
  std::optional<Address> startAddr = adder ? SettleStart(options, report) : std::nullopt;
  int status = 1;
  if (startAddr) {
    status = AddLoop(*std::move(startAddr), options, *adder, report);
  }
  return report.Finish(status);
}

}  // namespace
}  // namespace ipv6seq

int main(int argc, char** argv) {
  // Only memory running out can throw here (std::bad_alloc, or std::length_error for a
  // text too long to hold); it ends the run like any other failure, not by abort().
  try {
    return ipv6seq::MainRoutine(argc, argv);
  } catch (...) {
    ipv6seq::WriteLastWords("Error: out of memory\n");
    return 1;
  }
}
