// How a test starts a program of the build it belongs to: directly, or, in a cross build
// whose tests run under qemu-user, through the same emulator, since this machine's kernel
// cannot run the build's programs itself.
#pragma once

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace ipv6seq_test {

/// The words to put before a program of the build: none natively; under a cross build's
/// tests, those of IPV6SEQ_TEST_EMULATOR (such as "/usr/bin/qemu-aarch64-static -L
/// /usr/aarch64-linux-gnu"), which ctest sets for them.
inline std::vector<std::string> Emulator() {
  std::vector<std::string> words;
  const char* set = std::getenv("IPV6SEQ_TEST_EMULATOR");
  std::istringstream text(set == nullptr ? "" : set);
  std::string word;
  while (text >> word) {
    words.push_back(word);
  }
  return words;
}

}  // namespace ipv6seq_test
