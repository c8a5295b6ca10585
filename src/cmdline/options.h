#pragma once

#include <cstdint>
#include <string>

#include "cmdline/flags.h"

namespace ipv6seq {

/// Where the command-line reader stores the program's options.
struct Options {
  std::string interface;  ///< -interface
  int64_t count = 0;      ///< -v6_n
  std::string start;      ///< -ipv6
};

/// Defines the program's three options on `set`, each storing into `options`. The program,
/// its tests and the command-line fuzzer all read the same definitions.
void DefineOptions(FlagSet& set, Options& options);

}  // namespace ipv6seq
