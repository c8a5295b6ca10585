// The built program as a black box: what the child inherits (descriptors, environment,
// signal state, limits).

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <string>
#include <vector>

#include "program/harness.h"

namespace program_test {
namespace {

TEST(ProgramChildSetup, DescriptorsAndEnvironment) {
  if (Emulated()) {
    GTEST_SKIP() << kEmulatedSkip << "keeps only the last of duplicate environment entries";
  }
  Sandbox box;
  Words env = Cat(box.Env(), {"FAKE_REPORT=" + box.report().string(), "DUP=first", "", "DUP=second",
                              "IPV6=2001:db8::1", "IPV6=bogus", "OTHER=a=b"});
  // The program's stdin is not the null device, so the child's must have been set up
  // for it; fd 9 is open without close-on-exec, and was not opened by the program.
  Outcome result = RunProgram(
      {.argv = {kProgram, "-v6_n", "2"}, .env = env, .stdin_path = "/dev/zero", .inherited_fd = 9});
  EXPECT_EQ(result.out, Added("2001:db8::2") + Added("2001:db8::3"));
  EXPECT_EQ(result.status, "exit 0");
  std::vector<Report> reports = ReadReports(box.report());
  ASSERT_EQ(reports.size(), 2u);
  for (Report& report : reports) {
    ASSERT_EQ(report.fds.size(), 4u) << ::testing::PrintToString(report.fds);
    EXPECT_EQ(report.fds[0], "r /dev/null");
    EXPECT_EQ(report.fds[1].rfind("w pipe:[", 0), 0u) << report.fds[1];
    EXPECT_EQ(report.fds[2], report.fds[1]);  // one pipe for both, not the harness's two
    EXPECT_EQ(report.fds[9], "r /dev/zero");
    Words expected_env = Cat(box.Env(), {"FAKE_REPORT=" + box.report().string(), "DUP=first",
                                         "IPV6=2001:db8::1", "OTHER=a=b"});
    std::sort(expected_env.begin(), expected_env.end());
    std::sort(report.env.begin(), report.env.end());
    EXPECT_EQ(report.env, expected_env);
  }
}

TEST(ProgramChildSetup, StandardStreamsClosedAtStart) {
  // With 0, 1 or 2 closed, the program's own descriptors land on those numbers; the child
  // must still get the null device and the pipe there, and the run must go on. Every mix
  // of closed streams is the runner's tests' to cover; these show it wired into the program.
  const std::vector<std::vector<int>> cases = {{1}, {0, 1, 2}};
  for (const std::vector<int>& closed : cases) {
    SCOPED_TRACE(::testing::PrintToString(closed));
    Sandbox box;
    Outcome result = RunProgram({.argv = {kProgram, "-ipv6", "::1", "-v6_n", "2"},
                                 .env = Cat(box.Env(), {"FAKE_REPORT=" + box.report().string()}),
                                 .closed = closed});
    const bool out_closed = std::find(closed.begin(), closed.end(), 1) != closed.end();
    EXPECT_EQ(result.out, out_closed ? "" : Added("::2") + Added("::3"));
    // Lines that could not be written fail the run, which still adds every address.
    EXPECT_EQ(result.status, out_closed ? "exit 1" : "exit 0");
    EXPECT_EQ(box.Calls(), AddCalls({"::2/64", "::3/64"}, "eth0"));
    for (Report& report : ReadReports(box.report())) {
      EXPECT_EQ(report.fds.size(), 3u) << ::testing::PrintToString(report.fds);
      EXPECT_EQ(report.fds[0], "r /dev/null");
      EXPECT_EQ(report.fds[1].rfind("w pipe:[", 0), 0u) << report.fds[1];
      EXPECT_EQ(report.fds[2], report.fds[1]);
    }
  }
}

struct SignalSetupCase {
  std::string name;
  std::vector<int> blocked;
  std::vector<int> ignored;
  rlim_t nofile;
};

TEST(ProgramChildSetup, SignalsAndLimitsFromStart) {
  if (Emulated()) {
    GTEST_SKIP()
        << kEmulatedSkip
        << "catches every signal itself, so that an ignored one is default again at the next exec";
  }
  // Ignored signals pass on as they would through any exec (nohup relies on it); the
  // program itself catches nothing, so the child has no handler to lose.
  const std::vector<SignalSetupCase> cases = {
      {"nothing blocked or ignored", {}, {}, 0},
      {"USR1 and TERM blocked", {SIGUSR1, SIGTERM}, {}, 0},
      {"CHLD and PIPE blocked", {SIGCHLD, SIGPIPE}, {}, 0},
      {"HUP ignored", {}, {SIGHUP}, 0},
      {"PIPE ignored, INT blocked", {SIGINT}, {SIGPIPE}, 0},
      {"lower open-files limit", {}, {}, 200},
  };
  for (const SignalSetupCase& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    Outcome result = RunProgram({.argv = {kProgram, "-ipv6", "::1"},
                                 .env = Cat(box.Env(), {"FAKE_REPORT=" + box.report().string()}),
                                 .ignored = c.ignored,
                                 .blocked = c.blocked,
                                 .nofile = c.nofile});
    EXPECT_EQ(result.out, Added("::2"));
    EXPECT_EQ(result.status, "exit 0");
    std::vector<Report> reports = ReadReports(box.report());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].sig_blk, MaskText(c.blocked));
    // Signals 32 and 33 belong to the C library; glibc's posix_spawn sets them to ignored
    // in the child and exec keeps that, unless they are in the spawn's set to default.
    EXPECT_EQ(reports[0].sig_ign, MaskText(c.ignored));
    EXPECT_EQ(reports[0].sig_cgt, MaskText({}));
    if (c.nofile != 0) {
      EXPECT_EQ(reports[0].nofile, std::to_string(c.nofile));
    } else {
      rlimit limit{};
      getrlimit(RLIMIT_NOFILE, &limit);
      EXPECT_EQ(reports[0].nofile, std::to_string(limit.rlim_cur));
    }
  }
}

}  // namespace
}  // namespace program_test
