// ipv6-seq: adds the run of addresses that follows a start address to one interface,
// one `sudo ip -6 addr add` per address (or, when asked, one request to the kernel), and
// says what happened to each.

#include <cstdint>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "add/netlink_adder.h"
#include "add/outcome.h"
#include "add/sudo_adder.h"
#include "address/address.h"
#include "base/quote.h"
#include "cmdline/flags.h"
#include "cmdline/options.h"
#include "output/output.h"

namespace ipv6seq {
namespace {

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
    return SudoAdder(options.interface);
  }
  if (via == "netlink") {
    return NetlinkAdder(options.interface);
  }
  report.Print({R"(Error: IPV6SEQ_VIA must be "sudo" or "netlink", not )", Quote(via), "\n"});
  return std::nullopt;
}

// The start address from -ipv6 or else IPV6, read as it is given (a blank makes it
// fail); empty, having printed why, when there is none to use.
std::optional<Address> SettleStart(const Options& options, Report& report) {
  std::string_view text = options.start;
  std::string_view source = "flag";
  if (text.empty()) {
    const char* env = getenv("IPV6");
    const std::string_view from_env = env != nullptr ? env : "";
    if (from_env.empty()) {
      report.Print({"Error: IPV6 environment variable not set and no IPv6 flag provided\n"});
      return std::nullopt;
    }
    text = from_env;
    source = "environment variable";
  }
  AddressResult parsed = ParseAddress(text);
  if (parsed.failure) {
    report.Print({"Error parsing IPv6 address from ", source, ": ", parsed.failure->Text(), "\n"});
    return std::nullopt;
  }
  return std::move(parsed.address);
}

// Adds start+1 .. start+count. Returns the exit status.
int AddLoop(Address start, const Options& options, Adder& adder, Report& report) {
  for (int64_t i = 0; i < options.count; ++i) {
    Address addr = Successor(start);
    if (!addr.IsValid()) {
      // Past the top of the address space there is nothing left to add; asking for a
      // non-address would only fail less clearly.
      report.Print({"Error: address space exhausted after ", ToString(start), "\n"});
      return 1;
    }
    start = addr;
    const std::string text = ToString(addr);

    AddOutcome outcome = std::visit([&](auto& way) { return way.Add(addr, text); }, adder);
    switch (outcome.kind) {
      case AddOutcome::Kind::kAdded:
        report.Print({"Added IPv6 address ", text, " to interface ", options.interface, "\n"});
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
  // Help, a bad command line and words left over after the options end the process.
  ParseAllOrExit(set, argc, argv);

  Report report;
  // The way is settled first, so that a bad value is reported before anything is read
  // or asked.
  std::optional<Adder> adder = SettleWay(options, report);
  std::optional<Address> start = adder ? SettleStart(options, report) : std::nullopt;
  int status = 1;
  if (start) {
    status = AddLoop(*std::move(start), options, *adder, report);
  }
  return report.Finish(status);
}

}  // namespace
}  // namespace ipv6seq

// Only std::bad_alloc is memory's. A std::string longer than max_size() cannot be asked for
// by growing one from what a run reads: with a 64-bit size, max_size() lies beyond any
// address space Linux gives a process, so memory runs out long before. A std::length_error
// would be a length computed wrongly, a fault of the program, better ended loudly by
// std::terminate than reported as memory running out.
static_assert(sizeof(std::string::size_type) >= 8);

// Any other exception is such a fault, and is left to std::terminate on purpose.
int main(int argc, char** argv) {  // NOLINT(bugprone-exception-escape)
  // Memory running out ends the run like any other failure, not by abort().
  try {
    return ipv6seq::MainRoutine(argc, argv);
  } catch (const std::bad_alloc&) {
    ipv6seq::WriteLastWords("Error: out of memory\n");
    return 1;
  }
}
