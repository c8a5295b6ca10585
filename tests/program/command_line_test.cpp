// The built program as a black box: help, bad command lines and words left over after
// the options end the process before anything runs.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program/harness.h"

namespace program_test {
namespace {

struct CommandLineCase {
  std::string program;  // argv[0]
  Words args;
  std::string err;
  int status;
};

TEST(ProgramCommandLine, HelpFailuresAndLeftOverWords) {
  const std::string usage = Usage(kProgram);
  // Every word rule is the reader's tests' to cover; these show its outcomes reaching
  // standard error and the exit status, and the program refusing what it leaves over.
  const std::vector<CommandLineCase> cases = {
      {kProgram, {"-h"}, usage, 0},
      {kProgram, {"-v6_n", "3", "-h"}, usage, 0},
      {"./build/ipv6-seq", {"-h"}, Usage("./build/ipv6-seq"), 0},
      {"", {"--h"}, Usage(""), 0},
      {kProgram, {"-bogus"}, "flag provided but not defined: -bogus\n" + usage, 2},
      {kProgram, {"---x"}, "bad flag syntax: ---x\n" + usage, 2},
      {kProgram, {"-ipv6"}, "flag needs an argument: -ipv6\n" + usage, 2},
      {kProgram,
       {"-v6_n", "abc", "-h"},
       "invalid value \"abc\" for flag -v6_n: parse error\n" + usage,
       2},
      {kProgram,
       {"-v6_n", "9223372036854775808"},
       "invalid value \"9223372036854775808\" for flag -v6_n: value out of range\n" + usage,
       2},
      {"", {"-x"}, "flag provided but not defined: -x\n" + Usage(""), 2},
      // Words left over after the options are refused; a help request or a reader
      // failure before them keeps its own outcome.
      {kProgram,
       {"-ipv6", "::1", "5", "-interface", "v0"},
       "unexpected argument \"5\"\n" + usage,
       2},
      {kProgram,
       {"-ipv6", "::1", "foo", "-h", "-v6_n", "9"},
       "unexpected argument \"foo\"\n" + usage,
       2},
      {kProgram, {"foo", "-h"}, "unexpected argument \"foo\"\n" + usage, 2},
      {kProgram, {"-v6_n=2", "--", "-h"}, "unexpected argument \"-h\"\n" + usage, 2},
      {kProgram, {"-", "-h"}, "unexpected argument \"-\"\n" + usage, 2},
      {kProgram, {"-ipv6", "::1", ""}, "unexpected argument \"\"\n" + usage, 2},
      {kProgram, {"--", "\xff"}, "unexpected argument \"\\xff\"\n" + usage, 2},
      {kProgram,
       {"\xe2\x80\x93v6_n", "2"},
       "unexpected argument \"\xe2\x80\x93v6_n\"\n" + usage,
       2},
      {"", {"x"}, "unexpected argument \"x\"\n" + Usage(""), 2},
      {kProgram, {"-h", "foo"}, usage, 0},
      {kProgram, {"-x", "foo"}, "flag provided but not defined: -x\n" + usage, 2},
      {kProgram,
       {"-v6_n", "abc", "foo"},
       "invalid value \"abc\" for flag -v6_n: parse error\n" + usage,
       2},
      {kProgram, {"-ipv6", "::1", "-v6_n", "0", "--"}, "", 0},
  };
  for (const CommandLineCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(Cat({c.program}, c.args)));
    Sandbox box;
    Outcome result =
        RunProgram({.argv = Cat({c.program}, c.args), .env = Cat(box.Env(), {"IPV6=::1"})});
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.status, "exit " + std::to_string(c.status));
    EXPECT_EQ(box.Calls(), std::vector<Words>{});
  }
}

TEST(ProgramCommandLine, EmptyProgramNameRunsNormally) {
  Sandbox box;
  Outcome result = RunProgram({.argv = {"", "-ipv6", "::1"}, .env = box.Env()});
  EXPECT_EQ(result.out, Added("::2"));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, "exit 0");
}

}  // namespace
}  // namespace program_test
