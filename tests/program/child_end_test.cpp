// The built program as a black box: how a child that ends by a signal, or with a core,
// is reported.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "program/harness.h"

namespace program_test {
namespace {

TEST(ProgramChildEnd, SignalNames) {
  if (Emulated()) {
    GTEST_SKIP() << kEmulatedSkip << "gives the real-time signals other numbers";
  }
  // Every name is the runner's to get right (its failure-text table); these show the
  // program's line carrying a name, a bare number, and what was written before the end.
  const std::vector<std::pair<int, std::string>> cases = {
      {9, "signal: killed"},
      {1, "signal: hangup"},
      {34, "signal: signal 34"},
  };
  for (const auto& [sig, text] : cases) {
    SCOPED_TRACE(text);
    Sandbox box;
    const std::string script = "printf partial; kill -" + std::to_string(sig) + " $$";
    Outcome result =
        RunProgram({.argv = {kProgram, "-ipv6", "::1", "-v6_n", "2"}, .env = box.Env(script)});
    EXPECT_EQ(result.out, RunError("::2", text, "partial"));
    EXPECT_EQ(result.status, "exit 1");
    EXPECT_EQ(box.Calls(), AddCalls({"::2/64"}, "eth0"));
  }
}

// Whether this machine writes a core for a process in `dir` whose core limit is lifted.
bool CoresAreWritten(const fs::path& dir) {
  const pid_t pid = fork();
  if (pid == 0) {
    rlimit limit = {RLIM_INFINITY, RLIM_INFINITY};
    setrlimit(RLIMIT_CORE, &limit);
    if (chdir(dir.c_str()) == 0) {
      signal(SIGABRT, SIG_DFL);
      raise(SIGABRT);
    }
    _exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFSIGNALED(status) && WCOREDUMP(status);
}

// `env` with `option` added to AddressSanitizer's options, those the stage set kept: the
// program reads the first ASAN_OPTIONS only.
Words WithAsanOption(Words env, const std::string& option) {
  for (std::string& entry : env) {
    if (entry.starts_with("ASAN_OPTIONS=")) {
      entry += ":" + option;
      return env;
    }
  }
  env.push_back("ASAN_OPTIONS=" + option);
  return env;
}

TEST(ProgramChildEnd, CoreDumped) {
  Sandbox box;
  if (!CoresAreWritten(box.root() / "work")) {
    GTEST_SKIP() << "this machine writes no core dumps (see /proc/sys/kernel/core_pattern)";
  }
  const std::vector<std::pair<int, std::string>> cases = {
      {6, "signal: aborted (core dumped)"},
      {11, "signal: segmentation fault (core dumped)"},
  };
  for (const auto& [sig, text] : cases) {
    SCOPED_TRACE(text);
    const std::string script = "kill -" + std::to_string(sig) + " $$";
    // A sanitizer runtime in the program would otherwise set the core limit to 0.
    Outcome result = RunProgram({.argv = {kProgram, "-ipv6", "::1"},
                                 .env = WithAsanOption(box.Env(script), "disable_coredump=0"),
                                 .cwd = box.root() / "work",
                                 .cores = true});
    EXPECT_EQ(result.out, RunError("::2", text, ""));
    EXPECT_EQ(result.status, "exit 1");
  }
}

}  // namespace
}  // namespace program_test
