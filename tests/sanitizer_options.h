// The sanitizers' options of the test's own environment, for a program the test starts
// with an environment of its own.
#pragma once

#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

namespace ipv6seq_test {

/// "ASAN_OPTIONS=...", UBSan's, LeakSanitizer's and any other *SAN_OPTIONS the stage that
/// runs the tests set: with them a report from the program goes where that stage looks
/// (log_path) and ends the program with the status it chose (exitcode).
inline std::vector<std::string> SanitizerOptions() {
  std::vector<std::string> found;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    if (text.substr(0, text.find('=')).ends_with("SAN_OPTIONS")) {
      found.emplace_back(text);
    }
  }
  return found;
}

}  // namespace ipv6seq_test
