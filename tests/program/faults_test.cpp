// The built program as a black box under faults around it: standard output gone, full
// or closed; signal storms; many children in one run.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "program/harness.h"
#include "sanitizer_options.h"

namespace program_test {
namespace {

struct BrokenPipeCase {
  std::string name;
  Words args;
  std::vector<int> ignored;
  std::vector<int> blocked;
  size_t children;  // run before the first line was written
};

TEST(ProgramFaults, ReaderGoneEndsTheRunBySigpipe) {
  const std::vector<BrokenPipeCase> cases = {
      {"default disposition", {"-ipv6", "::1", "-v6_n", "3"}, {}, {}, 1},
      {"ignored at start", {"-ipv6", "::1", "-v6_n", "3"}, {SIGPIPE}, {}, 1},
      {"blocked at start", {"-ipv6", "::1", "-v6_n", "3"}, {}, {SIGPIPE}, 1},
      {"ignored and blocked at start", {"-ipv6", "::1", "-v6_n", "3"}, {SIGPIPE}, {SIGPIPE}, 1},
      {"start address refused", {"-ipv6", "nope", "-v6_n", "3"}, {SIGPIPE}, {}, 0},
  };
  for (const BrokenPipeCase& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    Outcome result = RunProgram({.argv = Cat({kProgram}, c.args),
                                 .env = box.Env(),
                                 .out = Stdout::kReaderGone,
                                 .ignored = c.ignored,
                                 .blocked = c.blocked});
    EXPECT_EQ(result.status, "signal " + std::to_string(SIGPIPE));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(box.Calls().size(), c.children);
  }
}

struct WriteFailureCase {
  std::string name;
  Words args;
  std::string script;
  bool prints;  // whether the run has a line to print
  size_t children;
};

// Any other write failure lets the run go on, and then fails it with one line on standard
// error, so that a report nobody could read does not pass for a success.
TEST(ProgramFaults, LostReportFailsTheRun) {
  const std::vector<WriteFailureCase> cases = {
      {"every address added", {"-ipv6", "::1", "-v6_n", "3"}, "", true, 3},
      {"one address present",
       {"-ipv6", "::1", "-v6_n", "3"},
       "case \"$5\" in ::3/64) echo 'RTNETLINK answers: File exists'; exit 2;; esac",
       true,
       3},
      {"a child fails",
       {"-ipv6", "::1", "-v6_n", "3"},
       "case \"$5\" in ::3/64) exit 2;; esac",
       true,
       2},
      {"start address refused", {"-ipv6", "nope"}, "", true, 0},
      {"no start address", {}, "", true, 0},
      {"space exhausted", {"-ipv6", "255.255.255.254", "-v6_n", "3"}, "", true, 1},
      {"nothing to print", {"-ipv6", "::1", "-v6_n", "0"}, "", false, 0},
  };
  struct Target {
    std::string name;
    Stdout out;
    std::vector<int> closed;
    std::string err;  // after a lost line
  };
  const std::vector<Target> targets = {
      {"stdout on /dev/full", Stdout::kDevFull, {}, "no space left on device"},
      {"stdout closed", Stdout::kCaptured, {1}, "bad file descriptor"},
      // Nowhere to say it either: the status still tells.
      {"stdout on /dev/full, stderr closed", Stdout::kDevFull, {2}, ""},
  };
  for (const WriteFailureCase& c : cases) {
    for (const Target& target : targets) {
      SCOPED_TRACE(c.name + " (" + target.name + ")");
      Sandbox box;
      Outcome result = RunProgram({.argv = Cat({kProgram}, c.args),
                                   .env = box.Env(c.script),
                                   .out = target.out,
                                   .closed = target.closed});
      EXPECT_EQ(result.status, c.prints ? "exit 1" : "exit 0");
      const std::string err =
          target.err.empty() ? "" : "Error: writing standard output: " + target.err + "\n";
      EXPECT_EQ(result.err, c.prints ? err : "");
      EXPECT_EQ(box.Calls().size(), c.children);
    }
  }
}

// "1\n2\n...N\n", as seq(1) prints it: lines that vary, so that bytes sent again or
// skipped cannot pass for the right ones.
std::string SeqLines(int count) {
  std::string lines;
  for (int i = 1; i <= count; ++i) {
    lines += std::to_string(i) + "\n";
  }
  return lines;
}

TEST(ProgramFaults, SignalStormsWhileAChildRuns) {
  // The program installs no handler, so these must neither end it nor disturb a read or
  // a wait; stopping and continuing it must not either. The last child's output is more
  // than a pipeful, so that the storm lasts until the program writes it.
  const std::vector<std::pair<std::string, std::vector<int>>> cases = {
      {"harmless signals", {SIGWINCH, SIGCHLD, SIGURG, SIGCONT}},
      {"stop and continue", {SIGSTOP, SIGCONT}},
  };
  const std::string script =
      "echo a; sleep 0.2; echo b >&2; sleep 0.2; echo c; "
      "case \"$5\" in ::3/64) seq 20000; exit 2;; esac";
  const std::string expected =
      Added("::2") + RunError("::3", "exit status 2", "a\nb\nc\n" + SeqLines(20000));
  for (const auto& [name, storm] : cases) {
    SCOPED_TRACE(name);
    Sandbox box;
    Outcome result = RunProgram({.argv = {kProgram, "-ipv6", "::1", "-v6_n", "3"},
                                 .env = box.Env(script),
                                 .storm = storm,
                                 .storm_out = expected.size()});
    EXPECT_TRUE(SameBytes(result.out, expected));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, "exit 1");
    EXPECT_EQ(box.Calls(), AddCalls({"::2/64", "::3/64"}, "eth0"));
  }
}

// A program stopped and continued while it writes to a pipe (job control's ^Z and fg) has
// its write cut short at what the pipe took so far. The rest of the line must follow exactly.
TEST(ProgramFaults, ShortWritesAreContinuedExactly) {
  Sandbox box;
  // about 15 MB, a few hundred pipefuls
  const std::string expected = RunError("::2", "exit status 3", SeqLines(2000000));
  Outcome result = RunProgram({.argv = {kProgram, "-ipv6", "::1"},
                               .env = box.Env("seq 2000000; exit 3"),
                               .storm = {SIGSTOP, SIGCONT},
                               .storm_out = expected.size()});
  EXPECT_TRUE(SameBytes(result.out, expected));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, "exit 1");
}

struct LimitCase {
  std::string name;
  rlim_t nofile;
  rlim_t address_space;
  std::string failure;
  size_t children;
  bool static_only;  // a dynamically linked program could not even start
};

// What the program cannot get for a run ends it with the run-error line, never as a run
// that went well: descriptors for the child's streams, memory for the child's output.
TEST(ProgramFaults, ResourceLimitsFailTheRun) {
  if (Emulated()) {
    GTEST_SKIP() << kEmulatedSkip
                 << "needs descriptors and memory of its own within the same limits";
  }
  const std::string script = "yes 0123456789abcde | head -c 300000000; exit 0";
  const std::vector<LimitCase> cases = {
      // 0, 1 and 2 take up the three allowed.
      {"no descriptor for the null input", 3, 0, "open /dev/null: too many open files", 0, true},
      {"no descriptors for the pipe", 4, 0, "pipe2: too many open files", 0, false},
      // The output stops growing at some 32 MiB; the child has written more and exits 0.
      {"no memory for the child's output", 0, rlim_t{64} << 20, "wait: cannot allocate memory", 1,
       false},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.name);
    // AddressSanitizer reserves far more address space than any such limit.
    if ((c.static_only && !kStaticProgram) || (c.address_space != 0 && kAddressSanitizer)) {
      continue;
    }
    Sandbox box;
    Outcome result = RunProgram({.argv = {kProgram, "-ipv6", "::1", "-v6_n", "2"},
                                 .env = box.Env(script),
                                 .nofile = c.nofile,
                                 .address_space = c.address_space});
    // What was captured before the failure is shown: a whole part of the child's output.
    const std::string head = RunError("::2", c.failure, "");
    if (!result.out.starts_with(head.substr(0, head.size() - 1))) {
      ADD_FAILURE() << "output: " << ::testing::PrintToString(result.out.substr(0, 200));
      continue;
    }
    const std::string captured = result.out.substr(head.size() - 1);
    size_t bad = 0;
    for (size_t i = 0; i + 1 < captured.size(); ++i) {
      bad += captured[i] != "0123456789abcde\n"[i % 16];
    }
    EXPECT_EQ(bad, 0u);
    EXPECT_TRUE(captured.ends_with('\n'));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, "exit 1");
    EXPECT_EQ(box.Calls().size(), c.children);
  }
}

// Out of descriptors, the netlink way cannot open its socket; that is said as such, not as
// a missing interface. Getting that far needs no root.
TEST(ProgramFaults, NoDescriptorForTheKernelSocket) {
  if (Emulated()) {
    GTEST_SKIP() << kEmulatedSkip << "needs descriptors of its own within the same limit";
  }
  if (!kStaticProgram) {
    GTEST_SKIP() << "a dynamically linked program needs descriptors of its own to start";
  }
  Sandbox box;
  Outcome result = RunProgram({.argv = {kProgram, "-ipv6", "2001:db8::ff", "-v6_n", "2"},
                               .env = Cat(box.Env(), {"IPV6SEQ_VIA=netlink"}),
                               .nofile = 3});
  EXPECT_EQ(result.out, "Error: looking up interface \"eth0\": socket: too many open files\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, "exit 1");
  EXPECT_TRUE(box.Calls().empty());
}

// Memory that runs out ends the run with one line on standard error and status 1, never by
// abort(). The limits step from below what the program needs to start (it is killed, or
// glibc gives up, before main) to above what its run needs; some fall where a long
// interface name is read but its copies no longer fit.
TEST(ProgramFaults, MemoryRunningOutIsOneErrorLine) {
  if (kAddressSanitizer || !kStaticProgram) {
    GTEST_SKIP() << "needs the static program: a sanitizer or libraries take the space";
  }
  if (Emulated()) {
    GTEST_SKIP() << kEmulatedSkip << "needs address space of its own within the same limit";
  }
  const std::string name(120000, 'n');
  size_t out_of_memory = 0;
  Outcome result;
  for (rlim_t kib = 256; kib <= 4096; kib += 64) {
    SCOPED_TRACE(std::to_string(kib) + " KiB");
    result = RunProgram({.argv = {kProgram, "-ipv6", "::1", "-interface", name},
                         .env = {"PATH="},
                         .address_space = kib << 10});
    EXPECT_NE(result.status, "signal " + std::to_string(SIGABRT)) << result.err;
    if (result.err.starts_with("Error")) {
      ++out_of_memory;
      EXPECT_EQ(result.err, "Error: out of memory\n");
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.status, "exit 1");
    }
  }
  EXPECT_GT(out_of_memory, 0u);
  // The largest limit is room enough for the whole run.
  EXPECT_EQ(result.out, RunError("::2", "exec: \"sudo\": executable file not found in $PATH", ""));
  EXPECT_EQ(result.status, "exit 1");
}

TEST(ProgramFaults, TenThousandChildrenLeaveNothingBehind) {
  if (Emulated()) {
    GTEST_SKIP() << kEmulatedSkip
                 << "takes seconds a child: ten thousand would take hours (the native build's)";
  }
  Sandbox box;
  const int count = 10000;
  const fs::path parent_log = box.root() / "parent";
  // The first and the last child look at their parent; a descriptor or zombie kept per
  // run would show as growth by the last one. Only they record, to keep the run fast.
  Outcome result =
      RunProgram({.argv = {kProgram, "-ipv6", "2001:db8::", "-v6_n", std::to_string(count)},
                  .env = Cat({"PATH=" + box.bin().string(), "FAKE_PARENT=" + parent_log.string(),
                              "FAKE_WHEN=2001:db8::1/64 2001:db8::2710/64"},
                             ipv6seq_test::SanitizerOptions())});
  std::string expected;
  for (int i = 1; i <= count; ++i) {
    char address[32];
    snprintf(address, sizeof address, "2001:db8::%x", i);
    expected += Added(address);
  }
  EXPECT_TRUE(SameBytes(result.out, expected));
  EXPECT_EQ(result.status, "exit 0");

  // Besides the standard streams, one run holds the pipe's two ends and the null device
  // at most, and the only child is the one looking.
  std::istringstream lines(ReadFile(parent_log));
  std::string line;
  int seen = 0;
  while (std::getline(lines, line)) {
    ++seen;
    const std::string fds = line.substr(0, line.find(' '));
    SCOPED_TRACE("child " + std::to_string(seen) + " saw its parent with descriptors " +
                 fds.substr(0, 60) + (fds.size() > 60 ? "..." : ""));
    EXPECT_EQ(fds.rfind("0,1,2,", 0), 0u);
    EXPECT_LE(std::count(fds.begin(), fds.end(), ','), 6);
    EXPECT_EQ(line.substr(line.find(' ') + 1), "children=1");
  }
  EXPECT_EQ(seen, 2);
}

}  // namespace
}  // namespace program_test
