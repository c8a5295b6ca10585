#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace ipv6seq {

/// A set of named options filled from command-line words.
class FlagSet {
 public:
  enum class Outcome : uint8_t { kOk, kHelp, kFailure };
  struct ReadResult {
    Outcome outcome = Outcome::kOk;
    std::string message;  ///< the failure message (no newline) when outcome is kFailure
    size_t consumed = 0;  ///< words read as options; the words after them are left over
  };

  /// Defines a text option; `*storage` is set to the default now. A name defined again
  /// replaces the earlier definition.
  void String(std::string_view name, std::string_view def, std::string_view usage,
              std::string* storage);
  /// Defines a signed 64-bit integer option; `*storage` is set to the default now.
  void Int64(std::string_view name, int64_t def, std::string_view usage, int64_t* storage);

  /// Reads the words after the program name into the options' storage. Never prints
  /// and never exits: the caller decides.
  [[nodiscard]] ReadResult Parse(std::span<const std::string_view> words);

  /// The usage screen: header with the program name, then one entry per option.
  std::string Usage(std::string_view program) const;

 private:
  struct Flag {
    std::string usage;
    std::string def_text;  // the default as text, recorded at definition
    std::variant<std::string*, int64_t*> storage;
  };
  // Ordered by name, byte-wise, which is the order of the usage screen.
  std::map<std::string, Flag, std::less<>> flags_;
};

/// Reads argv[1..] into `set`. On a help request writes the usage screen to standard
/// error and exits 0; on a bad command line writes the message and the usage screen to
/// standard error and exits 2. Returns only when the words were read cleanly, with the
/// words left over after the options.
std::span<char* const> ParseOrExit(FlagSet& set, int argc, char** argv);

/// ParseOrExit for a command line that takes no words after its options: one left over
/// ends the process as a bad command line does, with "unexpected argument" and the word.
void ParseAllOrExit(FlagSet& set, int argc, char** argv);

/// Ends the process as after a bad command line: `message`, a newline and the usage
/// screen for `program` on standard error, then exit status 2.
[[noreturn]] void ExitWithUsage(const FlagSet& set, std::string_view program,
                                std::string_view message);

}  // namespace ipv6seq
