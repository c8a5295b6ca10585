// The built program as a black box: the child's output, captured whole and in order.

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "program/harness.h"

namespace program_test {
namespace {

// Each script ends with status 3, so the captured bytes come back inside the run-error line, where
// they are compared as a whole.
TEST(ProgramCapture, OutputKeptWholeAndInOrder) {
  std::string big;  // 1.5 MiB, more than any pipe holds
  // Each pass adds 16 bytes, so 98304 passes land exactly on 1572864, the count given to head
  // below.
  while (big.size() < 1536 * 1024) {
    big += "0123456789abcde\n";
  }
  // The grandchild's "late" comes half a second after the exit, so reading must go on until the
  // pipe's last writer closes it. The last case passes its length, 8, because a plain literal
  // would end at the NUL.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"more than a pipe holds", "yes 0123456789abcde | head -c 1572864; exit 3", big},
      {"both streams interleaved in order",
       "printf 'o1\\n'; printf 'e1\\n' >&2; printf 'o2'; printf 'e2\\n' >&2; printf 'o3\\n'; exit "
       "3",
       "o1\ne1\no2e2\no3\n"},
      {"a grandchild holds the pipe after the child has ended",
       "(sleep 0.5; echo late) & echo early; exit 3", "early\nlate\n"},
      {"bytes of every value", "printf 'a\\000b\\377\\r\\n%%s'; exit 3",
       std::string("a\0b\xff\r\n%s", 8)},
  };
  for (const auto& [name, script, output] : cases) {
    SCOPED_TRACE(name);
    Sandbox box;
    Outcome result = RunProgram({.argv = {kProgram, "-ipv6", "::1"}, .env = box.Env(script)});
    EXPECT_TRUE(SameBytes(result.out, RunError("::2", "exit status 3", output)));
    EXPECT_EQ(result.status, "exit 1");
  }
}

TEST(ProgramCapture, HundredMebibytes) {
  Sandbox box;
  const size_t size = size_t{100} << 20;
  Outcome result = RunProgram(
      {.argv = {kProgram, "-ipv6", "::1"},
       .env = box.Env("yes 0123456789abcde | head -c " + std::to_string(size) + "; exit 2")});
  const std::string prefix = "Error running command for address ::2: exit status 2\nOutput: ";
  // Fatal on a mismatch, since the loop below indexes up to this size; the extra 1 is the newline
  // that follows the child's own last one.
  ASSERT_EQ(result.out.size(), prefix.size() + size + 1);
  EXPECT_EQ(result.out.substr(0, prefix.size()), prefix);
  EXPECT_EQ(result.out.back(), '\n');
  // Mismatches are counted, so that a shifted output gives one failure and not millions.
  size_t bad = 0;
  for (size_t i = 0; i < size; ++i) {
    bad += result.out[prefix.size() + i] != "0123456789abcde\n"[i % 16];
  }
  EXPECT_EQ(bad, 0u);
  EXPECT_EQ(result.status, "exit 1");
  if (kAddressSanitizer) {
    GTEST_SKIP() << "output captured whole; the memory bound is not checked under "
                    "AddressSanitizer, whose allocator copies on growth and keeps freed blocks";
  }
  // Held once, and written out from where it was read into.
  EXPECT_LT(result.maxrss_kib * 1024, static_cast<long>(size + size / 2 + (8 << 20)))
      << "peak resident size " << result.maxrss_kib << " KiB for " << (size >> 10)
      << " KiB of output";
}

}  // namespace
}  // namespace program_test
