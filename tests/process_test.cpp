/*
 * Looks programs up with LookPath and starts real children with Run, then compares the paths,
 * failure texts and captured output with literal expectations. ProcessTest gives a test its own
 * temporary directory and a PATH that begins with the fixture programs, and restores PATH and the
 * working directory afterwards. Fixtures such as list_fds and print_args print what the child
 * received, so the wiring is judged from the child's side. The tests work on process-wide state
 * (environment, working directory, signal mask and handlers, descriptors, children), so they
 * cannot share a process with other threads doing the same, and what a test changes beyond the
 * fixture's reach it must put back itself.
 */
#include "process/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "emulator.h"
#include "process/reserved_signals.h"

namespace ipv6seq {
namespace {

namespace fs = std::filesystem;

// A fresh directory under /tmp, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the X's in place, so it needs a writable buffer. On failure path_ stays
    // empty, which SetUp checks and the destructor takes as nothing to remove.
    std::string pattern = (fs::temp_directory_path() / "process_test.XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) {
      path_ = pattern;
    }
  }
  ~TempDir() {
    // The error_code overload reports a failed removal through its argument; the other one would
    // throw filesystem_error out of a destructor.
    std::error_code ignored;
    if (!path_.empty()) {
      fs::remove_all(path_, ignored);
    }
  }
  // A copy would own the same directory, and the first destructor to run would delete it under the
  // other.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void WriteFile(const std::string& path, const std::string& content, mode_t mode) {
  // The stream is a temporary, so the file is flushed and closed before chmod and before anyone
  // runs it; Linux refuses to execute a file still open for writing.
  std::ofstream(path, std::ios::binary) << content;
  // chmod is not subject to the umask, so the file gets exactly the given mode. ASSERT_EQ returns
  // from the function on failure, which is why the helper must return void.
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

// Puts PATH and the working directory back as they were, whatever a test did to them.
class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    if (const char* path = std::getenv("PATH")) {
      // Stays nullopt when PATH is unset, so that TearDown can tell an unset PATH from an empty
      // one.
      saved_path_ = path;
    }
    saved_cwd_ = fs::current_path().string();
    // The fixtures come first, so their names win over programs of the same name in the system
    // directories.
    SetPath(std::string(PROCESS_FIXTURES_BIN) + ":/usr/bin:/bin");
  }
  void TearDown() override {
    SetPath(saved_path_);
    // TearDown runs before temp_ is destroyed, so the process has left the directory by the time
    // it is deleted. Otherwise current_path() in the next SetUp would throw.
    fs::current_path(saved_cwd_);
  }

  static void SetPath(const std::optional<std::string>& value) {
    if (value) {
      setenv("PATH", value->c_str(), 1);
    } else {
      unsetenv("PATH");
    }
  }

  std::string Temp(const std::string& relative = "") const {
    return relative.empty() ? temp_.path() : temp_.path() + "/" + relative;
  }

 private:
  TempDir temp_;
  std::optional<std::string> saved_path_;
  std::string saved_cwd_;
};

RunResult RunWords(const std::vector<std::string>& argv) { return Run(argv); }

// Success becomes the empty string, so one string comparison covers both "no failure" and "this
// exact failure".
std::string FailureText(const RunResult& result) {
  return result.failure ? result.failure->Text() : "";
}

// "N TARGET" lines of the list_fds fixture, by descriptor.
std::map<int, std::string> ParseFdList(std::string_view text) {
  std::map<int, std::string> fds;
  std::istringstream lines{std::string(text)};
  for (std::string line; std::getline(lines, line);) {
    // Splits at the first blank only, so a target containing blanks stays whole: "0 /dev/null"
    // gives fds[0] = "/dev/null".
    const size_t blank = line.find(' ');
    fds[std::stoi(line.substr(0, blank))] = line.substr(blank + 1);
  }
  return fds;
}

// Descriptors above 2 that this process holds without close-on-exec: those were handed to
// the test by whoever started it and reach every child, whatever the runner does.
std::vector<int> InheritableFds() {
  std::vector<int> fds;
  DIR* dir = opendir("/proc/self/fd");
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') {
      continue;
    }
    const int fd = std::atoi(entry->d_name);
    // Leaves out the descriptor opendir itself uses, which is gone after closedir. If fcntl fails
    // it returns -1, which has the FD_CLOEXEC bit set, so that descriptor is left out too.
    if (fd > 2 && fd != dirfd(dir) && (fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0) {
      fds.push_back(fd);
    }
  }
  closedir(dir);
  return fds;
}

// The count includes the descriptor the iterator holds on the directory, so it is one too high
// each time. Compare two results with each other rather than with an absolute number.
size_t OpenFdCount() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

// Both ends are included, giving what seq prints: Lines(1, 3) is "1\n2\n3\n".
std::string Lines(int first, int last) {
  std::string text;
  for (int i = first; i <= last; ++i) {
    text += std::to_string(i) + "\n";
  }
  return text;
}

// The set is written bit by bit in glibc's private layout; read back through the C
// library's own sigismember, it must hold glibc's reserved signals and nothing else, so
// that a glibc that lays sigset_t out otherwise fails here rather than in a child.
TEST(ReservedSignals, AreGlibcsOwnAndNothingElse) {
#if defined(__GLIBC__)
  const sigset_t set = LibcReservedSignals();
  int members = 0;
  for (int sig = 1; sig < NSIG; ++sig) {
    SCOPED_TRACE("signal " + std::to_string(sig));
    // __SIGRTMIN is the kernel's first real-time signal, and SIGRTMIN the first that glibc leaves
    // to programs. With 32 and 34, the reserved signals are 32 and 33.
    const bool reserved = sig >= __SIGRTMIN && sig < SIGRTMIN;
    EXPECT_EQ(sigismember(&set, sig), reserved ? 1 : 0);
    members += reserved ? 1 : 0;
    // Why the bits are written by hand: sigaddset refuses exactly these.
    sigset_t probe;
    sigemptyset(&probe);
    EXPECT_EQ(sigaddset(&probe, sig), reserved ? -1 : 0);
  }
  // Were the range empty, the loop would only ever compare with 0 and pass without having checked
  // a reserved signal.
  EXPECT_GT(members, 0) << "glibc reserves no signal below SIGRTMIN";
#else
  GTEST_SKIP() << "not glibc";
#endif
}

TEST(RunFailureText, NamesEveryKindOfFailure) {
  // `detail` is the lookup's cause or the failed operation, whichever the kind carries.
  auto failure = [](RunFailure::Kind kind, int code, bool core = false, std::string detail = "") {
    RunFailure f;
    f.kind = kind;
    f.code = code;
    f.core_dumped = core;
    // Set for every kind, but only the lookup text is expected to use it; the other rows draw on
    // the code, the core flag and the operation.
    f.name = "sudo";
    (kind == RunFailure::Kind::kLookup ? f.cause : f.operation) = std::move(detail);
    return f;
  };
  using K = RunFailure::Kind;
  // Numbers without a description must fall back to the number itself, for signals ("signal 34")
  // as for errno values ("errno 4095"), and the core suffix follows either form.
  const struct {
    RunFailure failure;
    std::string text;
  } rows[] = {
      {failure(K::kExit, 1), "exit status 1"},
      {failure(K::kExit, 255), "exit status 255"},
      {failure(K::kSignal, 1), "signal: hangup"},
      {failure(K::kSignal, 9), "signal: killed"},
      {failure(K::kSignal, 10), "signal: user defined signal 1"},
      {failure(K::kSignal, 15), "signal: terminated"},
      {failure(K::kSignal, 6, true), "signal: aborted (core dumped)"},
      {failure(K::kSignal, 16), "signal: stack fault"},
      {failure(K::kSignal, 31), "signal: bad system call"},
      {failure(K::kSignal, 32), "signal: signal 32"},
      {failure(K::kSignal, 34), "signal: signal 34"},
      {failure(K::kSignal, 0), "signal: signal 0"},
      {failure(K::kSignal, 64, true), "signal: signal 64 (core dumped)"},
      {failure(K::kSystem, EACCES, false, "fork/exec /usr/bin/sudo"),
       "fork/exec /usr/bin/sudo: permission denied"},
      {failure(K::kSystem, ENOENT, false, "open /dev/null"),
       "open /dev/null: no such file or directory"},
      {failure(K::kSystem, EMFILE, false, "pipe2"), "pipe2: too many open files"},
      {failure(K::kSystem, ECHILD, false, "wait"), "wait: no child processes"},
      {failure(K::kSystem, 4095, false, "wait"), "wait: errno 4095"},
      {failure(K::kLookup, 0, false, "executable file not found in $PATH"),
       "exec: \"sudo\": executable file not found in $PATH"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(row.failure.Text(), row.text);
  }

  // The name is printed quoted and escaped: the tab in it must come out as a backslash and a "t",
  // not as a raw tab.
  RunFailure odd_name = failure(K::kLookup, 0, false, "no such file or directory");
  odd_name.name = "a\tb";
  EXPECT_EQ(odd_name.Text(), "exec: \"a\\tb\": no such file or directory");
}

// The layout every lookup row searches:
//   abs/sudo abs2/sudo rel/sudo sudo  executable
//   plain/sudo                        not executable
//   dirs/sudo/                        a directory
//   empty/                            nothing
TEST_F(ProcessTest, LookPathSearchesPathPieces) {
  // create_directory makes one level only, so "dirs" has to come before "dirs/sudo".
  for (const char* dir : {"abs", "abs2", "rel", "plain", "dirs", "dirs/sudo", "empty"}) {
    fs::create_directory(Temp(dir));
  }
  for (const char* file : {"abs/sudo", "abs2/sudo", "rel/sudo", "sudo"}) {
    WriteFile(Temp(file), "#!/bin/sh\n", 0755);
  }
  WriteFile(Temp("plain/sudo"), "#!/bin/sh\n", 0644);

  const std::string not_found = "exec: \"sudo\": executable file not found in $PATH";
  const std::string relative =
      "exec: \"sudo\": cannot run executable found relative to current directory";
  const std::string t = Temp();
  // Without its leading slash the directory can be appended to prefixes such as "/../../", which
  // must clean back to the same absolute path.
  const std::string t_unrooted = t.substr(1);
  const std::string t_top = t_unrooted.substr(0, t_unrooted.find('/'));  // "tmp" for /tmp/...
  // `found` and `failure` can both be set. For "rel:" + t + "/abs" the search ends at rel/sudo and
  // returns that path together with the relative-directory failure, never reaching the good match
  // in abs. A piece without an executable sudo is passed over instead, so "plain:" + t + "/abs"
  // finds the one in abs.
  const struct {
    const char* label;
    std::optional<std::string> path_value;
    std::string cwd;  // relative to the temporary directory
    std::string found;
    std::string failure;
  } rows[] = {
      {"unset", std::nullopt, "", "", not_found},
      {"empty searches nowhere, not even here", "", "", "", not_found},
      {"a directory named sudo", t + "/dirs", "", "", not_found},
      {"a file without execute permission", t + "/plain", "", "", not_found},
      {"nothing in any piece", t + "/empty:" + t + "/dirs", "", "", not_found},
      {"pieces naming missing directories", t + "/missing:" + t + "/gone", "", "", not_found},
      {"skips a directory and a plain file", t + "/dirs:" + t + "/plain:" + t + "/abs", "",
       t + "/abs/sudo", ""},
      {"first of several", t + "/abs:" + t + "/abs2", "", t + "/abs/sudo", ""},
      {"relative piece that has it stops the search", "rel:" + t + "/abs", "", "rel/sudo",
       relative},
      {"relative piece that lacks it", "empty:" + t + "/abs", "", t + "/abs/sudo", ""},
      {"relative piece with a non-executable one", "plain:" + t + "/abs", "", t + "/abs/sudo", ""},
      {"dot piece", ".:" + t + "/abs", "", "sudo", relative},
      {"empty piece first", ":" + t + "/abs", "", "sudo", relative},
      {"empty piece in the middle", t + "/empty::" + t + "/abs", "", "sudo", relative},
      {"empty piece last", t + "/empty:", "", "sudo", relative},
      {"empty piece where the directory lacks it", ":" + t + "/abs", "empty", t + "/abs/sudo", ""},
      {"repeated slash, dot and dot-dot cleaned", t + "//abs2/../abs/./", "", t + "/abs/sudo", ""},
      {"dot-dot cleaned without the directory before it", t + "/missing/../abs", "",
       t + "/abs/sudo", ""},
      {"dot-dot above the root dropped", "/../../" + t_unrooted + "/abs", "", t + "/abs/sudo", ""},
      {"leading dot-dot of a relative piece kept", "../abs:" + t + "/abs2", "empty", "../abs/sudo",
       relative},
      {"relative piece cleaned to nothing", "rel/..:" + t + "/abs", "", "sudo", relative},
      {"dot-dot right under the root", "/" + t_top + "/../" + t_unrooted + "/abs", "",
       t + "/abs/sudo", ""},
      {"repeated leading dot-dot kept, and the search stops there", "../../abs:" + t + "/abs2",
       "dirs/sudo", "../../abs/sudo", relative},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    SetPath(row.path_value);
    // Temp yields an absolute path, so a row's working directory does not depend on where the row
    // before it left the process.
    fs::current_path(Temp(row.cwd));
    const LookupResult result = LookPath("sudo");
    EXPECT_EQ(result.path, row.found);
    EXPECT_EQ(result.failure ? result.failure->Text() : "", row.failure);
  }
}

TEST_F(ProcessTest, LookPathTakesANameWithASlashAsItIs) {
  fs::create_directory(Temp("dir"));
  WriteFile(Temp("run"), "#!/bin/sh\n", 0755);
  WriteFile(Temp("plain"), "#!/bin/sh\n", 0644);
  SetPath(std::nullopt);  // never consulted for such a name
  fs::current_path(Temp());
  const struct {
    std::string name;
    std::string failure;
  } rows[] = {
      {Temp("run"), ""},
      {"./run", ""},
      {Temp("missing"), "no such file or directory"},
      {Temp("dir"), "is a directory"},
      {Temp("plain"), "permission denied"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const LookupResult result = LookPath(row.name);
    // The name comes back unchanged in failing rows too, and "./run" keeps its "./"; no cleaning
    // is applied as it is to PATH pieces.
    EXPECT_EQ(result.path, row.name);
    EXPECT_EQ(result.failure ? result.failure->Text() : "",
              row.failure.empty() ? "" : "exec: \"" + row.name + "\": " + row.failure);
  }
}

TEST_F(ProcessTest, ReportsExitCodesAndSignals) {
  // $$ is the shell's own process id, so the signal ends the direct child and not a grandchild.
  // Setting the core limit to 0 keeps "(core dumped)" out of the SEGV text. The "partial" row
  // shows that output written before a failure is still returned.
  const struct {
    std::string script;
    std::string failure;
    std::string output;
  } rows[] = {
      {"exit 0", "", ""},
      {"exit 1", "exit status 1", ""},
      {"exit 255", "exit status 255", ""},
      {"echo partial; exit 3", "exit status 3", "partial\n"},
      {"kill -9 $$", "signal: killed", ""},
      {"ulimit -c 0; kill -SEGV $$", "signal: segmentation fault", ""},
      {"kill -34 $$", "signal: signal 34", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.script);
    if (!ipv6seq_test::Emulator().empty() && row.script == "kill -34 $$") {
      std::cout << "[ SKIPPED  ] row \"" << row.script
                << "\": not under qemu-user, which gives the real-time signals other numbers\n";
      continue;
    }
    const RunResult result = RunWords({"sh", "-c", row.script});
    EXPECT_EQ(FailureText(result), row.failure);
    EXPECT_EQ(result.output.View(), row.output);
  }
}

TEST_F(ProcessTest, ReportsACoreDump) {
  // An unprivileged process cannot raise its hard limit, so a hard limit of 0 rules a core out,
  // while a soft limit of 0 can still be lifted by the script.
  rlimit core{};
  ASSERT_EQ(getrlimit(RLIMIT_CORE, &core), 0);
  if (core.rlim_max == 0) {
    GTEST_SKIP() << "the hard core-size limit is 0: no core can be written";
  }
  std::string pattern;
  std::getline(std::ifstream("/proc/sys/kernel/core_pattern"), pattern);
  if (pattern.empty()) {
    GTEST_SKIP() << "kernel.core_pattern is empty: cores are not written";
  }

  // The core lands in the child's working directory when the pattern is a plain file name.
  const RunResult result = RunWords(
      {"sh", "-c", "cd \"$1\" && ulimit -S -c \"$(ulimit -H -c)\" && kill -SEGV $$", "sh", Temp()});
  // The script raises the soft limit to the hard one before killing itself. Its steps are joined
  // by &&, so a failed cd or ulimit shows up here as an exit status instead of a signal.
  EXPECT_EQ(FailureText(result), "signal: segmentation fault (core dumped)");
}

TEST_F(ProcessTest, CapturesBothStreamsInTheOrderWritten) {
  const RunResult result =
      RunWords({"sh", "-c", "echo out1; echo err1 >&2; echo out2; echo err2 >&2; echo out3"});
  EXPECT_EQ(FailureText(result), "");
  // This order can only be relied on because both streams share one pipe; with a pipe each, the
  // relative order of out and err lines would be lost.
  EXPECT_EQ(result.output.View(), "out1\nerr1\nout2\nerr2\nout3\n");
}

TEST_F(ProcessTest, CapturesOutputLargerThanAPipeWhole) {
  const RunResult result = RunWords({"seq", "1", "300000"});
  EXPECT_EQ(FailureText(result), "");
  // The numbers 1 to 300000 take 1,988,895 bytes with their newlines, far more than a default pipe
  // holds. A runner that waited for the child before reading would hang, since the child blocks on
  // the full pipe.
  ASSERT_GT(result.output.size(), size_t{1} << 20);
  EXPECT_TRUE(result.output.View() == Lines(1, 300000));  // not printed: megabytes
}

TEST_F(ProcessTest, PassesTheArgumentVectorExactly) {
  // "*" and "$HOME" must arrive unexpanded and the empty argument must survive, which would fail
  // if a shell stood between the runner and the program.
  const RunResult result = RunWords({"print_args", "ip", "", "a b", "*", "$HOME", "\"q\"", "-"});
  EXPECT_EQ(FailureText(result), "");
  // The first argument is the name looked up, not the path found.
  EXPECT_EQ(result.output.View(), "[print_args]\n[ip]\n[]\n[a b]\n[*]\n[$HOME]\n[\"q\"]\n[-]\n");
}

TEST_F(ProcessTest, ChildGetsNullInputOnePipeAndNoOtherDescriptor) {
  const RunResult result = RunWords({"list_fds"});
  ASSERT_EQ(FailureText(result), "");
  std::map<int, std::string> fds = ParseFdList(result.output.View());
  EXPECT_EQ(fds[0], "/dev/null");
  EXPECT_EQ(fds[1].rfind("pipe:", 0), 0u) << fds[1];
  // A pipe's link text carries its inode number, so equal texts mean that both descriptors refer
  // to the same pipe.
  EXPECT_EQ(fds[2], fds[1]);
  for (int inherited : InheritableFds()) {
    fds.erase(inherited);
  }
  // The lookups above insert 0, 1 and 2 even if the child did not list them, so this count catches
  // extra descriptors; a missing one fails the comparisons before it.
  EXPECT_EQ(fds.size(), 3u) << result.output.View();
}

// Runs list_fds from a forked copy of this process that has first closed `closed`, and
// returns the failure text, "|" and the child's list.
std::string ListFdsWithClosed(const std::vector<int>& closed) {
  int report[2];
  if (pipe(report) != 0) {
    return "pipe failed";
  }
  // The closing happens in a forked copy, so the test process keeps its own standard streams.
  const pid_t pid = fork();
  if (pid < 0) {
    return "fork failed";
  }
  if (pid == 0) {
    // Keep the report pipe clear of 0..2, then close what a careless parent would.
    const int out = fcntl(report[1], F_DUPFD_CLOEXEC, 100);
    close(report[0]);
    close(report[1]);
    for (int fd : closed) {
      close(fd);
    }
    const RunResult result = RunWords({"list_fds"});
    const std::string text = FailureText(result) + "|" + std::string(result.output.View());
    const bool written = write(out, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // _exit skips exit handlers and the flushing of stdio buffers copied by fork, which would
    // otherwise repeat the parent's pending output.
    _exit(written ? 0 : 1);
  }
  // While the parent holds a write end, the read loop below would never see end of file.
  close(report[1]);
  std::string text;
  char chunk[4096];
  // Reads to the end before waiting, so a report larger than the pipe cannot block the copy while
  // the parent waits for it.
  for (ssize_t n; (n = read(report[0], chunk, sizeof chunk)) > 0;) {
    text.append(chunk, static_cast<size_t>(n));
  }
  close(report[0]);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    // None of the error returns begins with "|", so the caller's check of the first character
    // tells them from a report of a successful run.
    return "report failed: " + text;
  }
  return text;
}

TEST_F(ProcessTest, WiresTheChildWhenStartedWithStandardStreamsClosed) {
  // Each layout lets open and pipe2 hand out a different mix of 0, 1 and 2.
  const std::vector<std::vector<int>> rows = {{0, 1, 2}, {0}, {1}, {2}, {0, 1}, {1, 2}, {0, 2}};
  // The lowest free number is handed out first. With all three closed, an open followed by pipe2
  // would get 0, then 1 and 2, the very numbers the child's streams must end up on.
  for (const std::vector<int>& closed : rows) {
    std::string label = "closed:";
    for (int fd : closed) {
      label += ' ';
      label += std::to_string(fd);
    }
    SCOPED_TRACE(label);
    const std::string text = ListFdsWithClosed(closed);
    ASSERT_EQ(text.substr(0, 1), "|") << text;  // no failure
    std::map<int, std::string> fds = ParseFdList(std::string_view(text).substr(1));
    EXPECT_EQ(fds[0], "/dev/null") << text;
    EXPECT_EQ(fds[1].rfind("pipe:", 0), 0u) << text;
    EXPECT_EQ(fds[2], fds[1]) << text;
  }
}

// The SigBlk and SigIgn lines of /proc/self/status.
std::string OwnSignalLines() {
  std::ifstream status("/proc/self/status");
  std::string lines;
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigBlk:", 0) == 0 || line.rfind("SigIgn:", 0) == 0) {
      // getline drops the newline; it is put back so that the result equals grep's output byte for
      // byte.
      lines += line + "\n";
    }
  }
  return lines;
}

TEST_F(ProcessTest, ChildStartsWithThisProcessSignalMaskAndIgnoredSignals) {
  const struct {
    const char* label;
    int ignored;  // 0 for none
    int blocked;
  } rows[] = {
      {"nothing changed", 0, 0},
      {"HUP ignored, as under nohup", SIGHUP, 0},
      {"USR1 blocked", 0, SIGUSR1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    struct sigaction saved_action {};
    sigset_t saved_mask;
    if (row.ignored != 0) {
      struct sigaction ignore {};
      ignore.sa_handler = SIG_IGN;
      sigaction(row.ignored, &ignore, &saved_action);
    }
    sigset_t block;
    sigemptyset(&block);
    if (row.blocked != 0) {
      sigaddset(&block, row.blocked);
    }
    // With an empty set this blocks nothing but still fetches the current mask, so the restore
    // below works for every row.
    sigprocmask(SIG_BLOCK, &block, &saved_mask);
    // Read after the row's changes and before the run, so it shows the state the child is to
    // inherit.
    const std::string expected = OwnSignalLines();

    // grep runs as the child itself, so the lines are its own start-up state.
    const RunResult result = RunWords({"grep", "-E", "^Sig(Blk|Ign):", "/proc/self/status"});

    // Mask and action are put back within the row, so the next row starts from the original state.
    sigprocmask(SIG_SETMASK, &saved_mask, nullptr);
    if (row.ignored != 0) {
      sigaction(row.ignored, &saved_action, nullptr);
    }
    EXPECT_EQ(FailureText(result), "");
    EXPECT_EQ(result.output.View(), expected);
  }
}

TEST_F(ProcessTest, ChildReadsEndOfInputAtOnce) {
  // Give this process a standard input with data in it, so that a child wired to it would
  // echo that data instead of seeing /dev/null's end of input.
  int data[2];
  ASSERT_EQ(pipe(data), 0);
  ASSERT_EQ(write(data[1], "leaked\n", 7), 7);
  // With the last write end closed, a child wrongly wired to this pipe would print "leaked" and
  // then reach end of file, so the test fails rather than hangs.
  close(data[1]);
  // The copy is kept at 3 or above, clear of the standard streams. If there was no standard input
  // the call returns -1, and the end of the test closes 0 again.
  const int saved_stdin = fcntl(0, F_DUPFD_CLOEXEC, 3);
  dup2(data[0], 0);
  close(data[0]);

  const RunResult result = RunWords({"cat"});

  if (saved_stdin >= 0) {
    dup2(saved_stdin, 0);
    close(saved_stdin);
  } else {
    close(0);
  }
  EXPECT_EQ(FailureText(result), "");
  EXPECT_EQ(result.output.View(), "");
}

TEST_F(ProcessTest, WaitsForEveryHolderOfThePipe) {
  const auto start = std::chrono::steady_clock::now();
  // The background subshell inherits the pipe and outlives the shell. A runner that stopped at the
  // shell's exit would miss "late", so it has to read until the last writer is gone.
  const RunResult result = RunWords({"sh", "-c", "(sleep 0.3; echo late) & echo early"});
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(FailureText(result), "");
  EXPECT_EQ(result.output.View(), "early\nlate\n");
  // Somewhat below the 300 ms sleep, so that the check does not hinge on exact timing.
  EXPECT_GE(elapsed, std::chrono::milliseconds(250));
}

TEST_F(ProcessTest, ReportsAFileThatCannotBeExecuted) {
  if (!ipv6seq_test::Emulator().empty()) {
    GTEST_SKIP() << "not under qemu-user, which runs posix_spawn's vfork as a fork: a failed "
                    "exec reaches the program as exit status 127";
  }
  // The execute bit lets the lookup succeed, so the error comes from exec itself. Content that is
  // neither a binary nor a "#!" script must not be handed to a shell instead.
  WriteFile(Temp("bad"), "this is no program\n", 0755);
  SetPath(Temp());
  const RunResult result = RunWords({"bad", "x"});
  EXPECT_EQ(FailureText(result), "fork/exec " + Temp("bad") + ": exec format error");
  EXPECT_EQ(result.output.View(), "");
}

TEST_F(ProcessTest, StartsNoChildWhenTheLookupFails) {
  SetPath("");
  const RunResult result = RunWords({"true"});
  EXPECT_EQ(FailureText(result), "exec: \"true\": executable file not found in $PATH");
  EXPECT_EQ(result.output.View(), "");
  // errno is cleared so that ECHILD can only come from this waitpid. With -1 and WNOHANG the call
  // returns 0 for a running child and its id for a finished one, so -1 with ECHILD means there is
  // no child at all.
  errno = 0;
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(ProcessTest, RefusesAnArgumentWithANulByte) {
  // The explicit length keeps the NUL and the "b"; built from the literal alone the string would
  // end at "a". exec takes C strings and would cut the argument there, so a refusal is expected.
  const RunResult result = RunWords({"print_args", std::string("a\0b", 3)});
  EXPECT_EQ(FailureText(result),
            "fork/exec " + std::string(PROCESS_FIXTURES_BIN) + "/print_args: invalid argument");
}

TEST_F(ProcessTest, PassesTheFirstOfDuplicateNamesAndNoEmptyEntries) {
  const std::string path = "PATH=/usr/bin:/bin";
  // Names must match whole, so DUPLICATE is no repeat of DUP. A leading "=" belongs to the name:
  // "=lead=two" repeats "=lead" and is dropped. Entries with no "=" after the first character,
  // such as "NOEQUALS" and "=alone", have no name to compare and pass through every time.
  std::vector<std::string> entries = {
      path,        "DUP=first",   "",       "NOEQUALS", "DUP=second", "DUPLICATE=other name",
      "=lead=one", "=lead=two",   "=alone", "NOEQUALS", "=alone",     "PATH=/nowhere",
      "EMPTY=",    "EMPTY=again",
  };
  std::vector<char*> env;
  env.reserve(entries.size());
  // The pointers lead into the strings' own buffers, so `entries` must not be changed or destroyed
  // while environ points at them.
  for (std::string& entry : entries) {
    env.push_back(entry.data());
  }
  env.push_back(nullptr);
  char** const saved = environ;
  environ = env.data();
  const RunResult result = RunWords({"env"});
  // Restored before `env` goes out of scope and before TearDown calls setenv, which works on
  // environ.
  environ = saved;

  EXPECT_EQ(FailureText(result), "");
  EXPECT_EQ(result.output.View(), path +
                                      "\nDUP=first\nNOEQUALS\nDUPLICATE=other name\n=lead=one\n"
                                      "=alone\nNOEQUALS\n=alone\nEMPTY=\n");
}

volatile sig_atomic_t alarms = 0;
// Having a handler is what matters: by default SIGALRM would end the process, and an ignored
// signal would not interrupt a system call.
void CountAlarm(int) { alarms = alarms + 1; }

TEST_F(ProcessTest, SignalsDuringTheRunDoNotChangeItsResult) {
  const struct {
    const char* label;
    std::string script;
    std::string output;
  } rows[] = {
      // The ticks land while the child holds the pipe open, so they break off the reads.
      {"during the reads", "sleep 0.1; seq 1 20000; sleep 0.1; exit 7", Lines(1, 20000)},
      // The pipe ends at once and the child runs on, so they break off the wait.
      {"during the wait", "exec >&- 2>&-; sleep 0.1; exit 7", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    // No SA_RESTART: every tick breaks off the read or the wait with EINTR.
    struct sigaction action {};
    action.sa_handler = CountAlarm;
    struct sigaction saved {};
    ASSERT_EQ(sigaction(SIGALRM, &action, &saved), 0);
    // The first tick comes after 1000 microseconds and then one every millisecond.
    itimerval every_ms{{0, 1000}, {0, 1000}};
    ASSERT_EQ(setitimer(ITIMER_REAL, &every_ms, nullptr), 0);
    alarms = 0;

    const RunResult result = RunWords({"sh", "-c", row.script});

    // The timer stops before the old action returns; a tick after that could meet the default
    // action and kill the test process.
    itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &saved, nullptr);
    // Each script sleeps for at least 100 ms, which allows about a hundred ticks. More than ten
    // shows that the run really was interrupted, with room for a slow machine.
    EXPECT_GT(alarms, 10);
    EXPECT_EQ(FailureText(result), "exit status 7");
    EXPECT_TRUE(result.output.View() == row.output);
  }
}

TEST_F(ProcessTest, ManyRunsLeaveNoDescriptorOrChildBehind) {
  const size_t fds_before = OpenFdCount();
  for (int i = 0; i < 1000; ++i) {
    const RunResult result = RunWords({"true"});
    ASSERT_EQ(FailureText(result), "") << "run " << i;
  }
  // Even one descriptor leaked per run would add up to 1000 here, or fail a run earlier by
  // reaching the process's descriptor limit.
  EXPECT_EQ(OpenFdCount(), fds_before);
  errno = 0;
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

}  // namespace
}  // namespace ipv6seq
