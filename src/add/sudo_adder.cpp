#include "add/sudo_adder.h"

#include <string_view>
#include <utility>

#include "process/process.h"

namespace ipv6seq {
namespace {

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

}  // namespace

AddOutcome SudoAdder::Add(const Address& /*addr*/, const std::string& text) {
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

}  // namespace ipv6seq
