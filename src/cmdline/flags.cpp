#include "cmdline/flags.h"

#include <charconv>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/quote.h"
#include "cmdline/int_parse.h"
#include "output/output.h"

namespace ipv6seq {
namespace {

std::string Concat(std::initializer_list<std::string_view> pieces) {
  std::string out;
  for (std::string_view piece : pieces) {
    out += piece;
  }
  return out;
}

std::string DecimalText(int64_t value) {
  char buf[24];
  const auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
  return std::string(buf, end);
}

// Continuation lines of a usage text are indented like its first line.
std::string IndentUsage(std::string_view usage) {
  std::string out;
  for (char c : usage) {
    if (c == '\n') {
      out += "\n    \t";
    } else {
      out += c;
    }
  }
  return out;
}

[[noreturn]] void WriteAndExit(std::string_view bytes, int status) {
  WriteLastWords(bytes);
  std::exit(status);
}

}  // namespace

void FlagSet::String(std::string_view name, std::string_view def, std::string_view usage,
                     std::string* storage) {
  *storage = def;
  flags_.insert_or_assign(std::string(name), Flag{std::string(usage), std::string(def), storage});
}

void FlagSet::Int64(std::string_view name, int64_t def, std::string_view usage, int64_t* storage) {
  *storage = def;
  flags_.insert_or_assign(std::string(name), Flag{std::string(usage), DecimalText(def), storage});
}

FlagSet::ReadResult FlagSet::Parse(std::span<const std::string_view> words) {
  size_t next = 0;
  auto failure = [&next](std::string message) {
    return ReadResult{Outcome::kFailure, std::move(message), next};
  };
  while (next < words.size()) {
    const std::string_view word = words[next];
    if (word.size() < 2 || word[0] != '-') {
      break;  // "-", "" and the first non-option word end the options, unread
    }
    const size_t dashes = word[1] == '-' ? 2 : 1;
    if (word.size() == dashes) {
      ++next;  // "--" itself belongs to the options
      break;
    }
    std::string_view name = word.substr(dashes);
    if (name[0] == '-' || name[0] == '=') {
      return failure(Concat({"bad flag syntax: ", word}));
    }
    ++next;

    // The first byte is never taken as the "=": "-=x" was refused above.
    std::optional<std::string_view> value;
    if (const size_t eq = name.find('=', 1); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }

    const auto found = flags_.find(name);
    if (found == flags_.end()) {
      if (name == "help" || name == "h") {
        return ReadResult{Outcome::kHelp, "", next};
      }
      return failure(Concat({"flag provided but not defined: -", name}));
    }
    if (!value) {
      if (next == words.size()) {
        return failure(Concat({"flag needs an argument: -", name}));
      }
      value = words[next++];  // whatever it is, even "--" or "-x"
    }

    const Flag& flag = found->second;
    if (std::string* const* text = std::get_if<std::string*>(&flag.storage)) {
      **text = *value;
      continue;
    }
    const IntResult parsed = ParseInt64(*value);
    if (parsed.error != IntError::kNone) {
      const std::string_view reason =
          parsed.error == IntError::kRange ? "value out of range" : "parse error";
      return failure(Concat({"invalid value ", Quote(*value), " for flag -", name, ": ", reason}));
    }
    *std::get<int64_t*>(flag.storage) = parsed.value;
  }
  return ReadResult{Outcome::kOk, "", next};
}

std::string FlagSet::Usage(std::string_view program) const {
  std::string screen = Concat({"Usage of ", program, ":\n"});
  for (const auto& [name, flag] : flags_) {
    const bool is_text = std::holds_alternative<std::string*>(flag.storage);
    std::string entry = Concat({"  -", name, is_text ? " string" : " int"});
    // An entry as short as "  -x" keeps its usage on the same line; longer ones indent it.
    entry += entry.size() <= 4 ? "\t" : "\n    \t";
    entry += IndentUsage(flag.usage);
    if (flag.def_text != (is_text ? "" : "0")) {
      const std::string shown = is_text ? Quote(flag.def_text) : flag.def_text;
      entry += Concat({" (default ", shown, ")"});
    }
    entry += '\n';
    screen += entry;
  }
  return screen;
}

void ExitWithUsage(const FlagSet& set, std::string_view program, std::string_view message) {
  WriteAndExit(Concat({message, "\n", set.Usage(program)}), 2);
}

std::span<char* const> ParseOrExit(FlagSet& set, int argc, char** argv) {
  const std::string_view program = argc > 0 && argv[0] != nullptr ? argv[0] : "";
  std::vector<std::string_view> words;
  for (int i = 1; i < argc; ++i) {
    words.emplace_back(argv[i]);
  }
  const FlagSet::ReadResult result = set.Parse(words);
  switch (result.outcome) {
    case FlagSet::Outcome::kOk:
      break;
    case FlagSet::Outcome::kHelp:
      WriteAndExit(set.Usage(program), 0);
    case FlagSet::Outcome::kFailure:
      ExitWithUsage(set, program, result.message);
  }
  return {argv + 1 + result.consumed, words.size() - result.consumed};
}

void ParseAllOrExit(FlagSet& set, int argc, char** argv) {
  const std::span<char* const> left_over = ParseOrExit(set, argc, argv);
  // Reading stops at the first word that is not an option, so anything after it, such
  // as an option whose name was mistyped or forgotten, would silently fall back to a
  // default. For a command that changes a host's network that is refused outright.
  if (!left_over.empty()) {
    ExitWithUsage(set, argc > 0 && argv[0] != nullptr ? argv[0] : "",
                  "unexpected argument " + Quote(left_over.front()));
  }
}

}  // namespace ipv6seq
