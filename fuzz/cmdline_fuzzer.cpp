// Splits the input at NUL bytes into command-line words and reads them with a fresh
// option set holding the program's three options. The outcome, the message and the
// values read are compared with a small model of the reading rules written here; the
// usage screen must not depend on what was read.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/quote.h"
#include "cmdline/flags.h"
#include "cmdline/int_parse.h"
#include "cmdline/options.h"
#include "fuzz_check.h"

namespace ipv6seq {
namespace {

struct Expected {
  FlagSet::Outcome outcome = FlagSet::Outcome::kOk;
  std::string message;
  size_t consumed = 0;
  Options values;
};

Expected Fail(std::string message) {
  return {FlagSet::Outcome::kFailure, std::move(message), 0, {}};
}

// The reading rules, one word at a time, the first failure deciding.
Expected Model(std::span<const std::string_view> words) {
  Expected e;
  e.values = {"eth0", 1, ""};
  size_t i = 0;
  while (i < words.size()) {
    const std::string_view word = words[i];
    if (word.size() < 2 || word[0] != '-') break;
    ++i;
    if (word == "--") break;
    std::string_view name = word.substr(word[1] == '-' ? 2 : 1);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return Fail("bad flag syntax: " + std::string(word));
    }
    std::string_view value;
    bool has_value = false;
    if (const size_t eq = name.find('=', 1); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }
    if (name != "interface" && name != "v6_n" && name != "ipv6") {
      if (name == "help" || name == "h") return {FlagSet::Outcome::kHelp, "", 0, {}};
      return Fail("flag provided but not defined: -" + std::string(name));
    }
    if (!has_value) {
      if (i == words.size()) return Fail("flag needs an argument: -" + std::string(name));
      value = words[i++];
    }
    if (name == "v6_n") {
      const IntResult n = ParseInt64(value);
      if (n.error != IntError::kNone) {
        return Fail("invalid value " + Quote(value) + " for flag -v6_n: " +
                    (n.error == IntError::kRange ? "value out of range" : "parse error"));
      }
      e.values.count = n.value;
    } else {
      (name == "interface" ? e.values.interface : e.values.start) = value;
    }
  }
  e.consumed = i;
  return e;
}

std::vector<std::string_view> SplitAtNul(std::string_view input) {
  std::vector<std::string_view> words;
  if (input.empty()) return words;
  size_t start = 0;
  for (;;) {
    const size_t nul = input.find('\0', start);
    words.push_back(input.substr(start, nul - start));
    if (nul == std::string_view::npos) return words;
    start = nul + 1;
  }
}

}  // namespace
}  // namespace ipv6seq

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using ipv6seq::FlagSet;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string_view> words = ipv6seq::SplitAtNul(input);
  // The first word doubles as the program name of the usage screen.
  const std::string_view program = words.empty() ? std::string_view() : words[0];

  FlagSet set;
  ipv6seq::Options v;
  ipv6seq::DefineOptions(set, v);
  // The header carries the program name unchanged, and nothing else depends on it (the
  // exact screen is the unit tests' to check).
  const std::string usage_before = set.Usage(program);
  const std::string_view nameless_header = "Usage of :\n";
  FUZZ_CHECK(usage_before == "Usage of " + std::string(program) + ":\n" +
                                 set.Usage("").substr(nameless_header.size()));

  const FlagSet::ReadResult got = set.Parse(words);
  const ipv6seq::Expected want = ipv6seq::Model(words);
  FUZZ_CHECK(got.outcome == want.outcome);
  FUZZ_CHECK(got.consumed <= words.size());
  switch (got.outcome) {
    case FlagSet::Outcome::kOk:
      FUZZ_CHECK(got.message.empty());
      FUZZ_CHECK(got.consumed == want.consumed);
      FUZZ_CHECK(v.interface == want.values.interface);
      FUZZ_CHECK(v.count == want.values.count);
      FUZZ_CHECK(v.start == want.values.start);
      break;
    case FlagSet::Outcome::kHelp:
      break;
    case FlagSet::Outcome::kFailure:
      FUZZ_CHECK(!got.message.empty());
      FUZZ_CHECK(got.message == want.message);
      break;
  }
  // Defaults are recorded when an option is defined, not read back from its storage.
  FUZZ_CHECK(set.Usage(program) == usage_before);
  return 0;
}
