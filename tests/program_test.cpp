// The built program as a black box: exact argument vector, environment, descriptors and
// signal state in, exact standard output, standard error and exit status out, with a
// recording stand-in for sudo (fixtures/program/fake_sudo.cpp) on a temporary PATH.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;

// The test is built with the program's flags, so this tells whether the program is too.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
// GCC announces AddressSanitizer by the macro tested above and Clang through __has_feature, so
// both are asked before settling on false.
constexpr bool kAddressSanitizer = __has_feature(address_sanitizer);
#else
constexpr bool kAddressSanitizer = false;
#endif

// ---------------------------------------------------------------------------
// Running the program

enum class Stdout : uint8_t {
  kCaptured,    // a pipe the harness reads
  kDevFull,     // every write fails with ENOSPC
  kReaderGone,  // a pipe whose read end is already closed: writes fail with EPIPE
};

// The tests fill this with designated initializers, which C++ accepts only in declaration order,
// so moving a member breaks callers. A member left out keeps its default, and the defaults amount
// to a plain run: captured output, null-device input, no signals ignored or blocked, limits
// untouched.
struct Launch {
  Words argv{};  // argv[0] included; may be empty words
  Words env{};   // the exact environment, empty and duplicate entries included
  // Empty leaves the program in the test runner's own directory.
  fs::path cwd{};
  Stdout out = Stdout::kCaptured;
  std::string stdin_path = "/dev/null";
  std::vector<int> closed{};   // descriptors closed just before exec
  std::vector<int> ignored{};  // set to SIG_IGN before exec
  std::vector<int> blocked{};  // the start-up signal mask
  std::vector<int> storm{};    // sent to the program in turn, one every millisecond, while it runs
  int inherited_fd = -1;       // if set, /dev/zero is left open at this number, not close-on-exec
  rlim_t nofile = 0;           // if set, the soft open-files limit
  bool cores = false;          // lift the core size limit
};

// What RunProgram brings back. out stays empty unless the launch asked for kCaptured, because the
// other two modes leave no pipe end to read from.
struct Outcome {
  std::string out;
  std::string err;
  std::string status;  // "exit N" or "signal N" (+ " core")
  // The peak resident size as wait4 reports it; Linux gives ru_maxrss in KiB, so a comparison in
  // bytes has to multiply by 1024.
  long maxrss_kib = 0;
};

// Turns a wait status into text a test can compare directly: an exit code of 2 becomes "exit 2",
// and death by signal 6 with a core written becomes "signal 6 core".
std::string DescribeStatus(int status) {
  if (WIFEXITED(status)) {
    return "exit " + std::to_string(WEXITSTATUS(status));
  }
  if (WIFSIGNALED(status)) {
    return "signal " + std::to_string(WTERMSIG(status)) + (WCOREDUMP(status) ? " core" : "");
  }
  // RunProgram waits without asking for stopped children, so this is a fallback that keeps an
  // unexpected status readable in a failure message.
  return "status " + std::to_string(status);
}

// The pointers borrow the bytes of words, so words must outlive the result and stay unmodified
// while it is in use. The const_cast is there because execve takes pointers to non-const char.
std::vector<char*> CStrings(const Words& words) {
  std::vector<char*> out;
  for (const std::string& word : words) {
    out.push_back(const_cast<char*>(word.c_str()));
  }
  // execve finds the end of both the argument and the environment vector by this null pointer.
  out.push_back(nullptr);
  return out;
}

// Sets up the streams, forks, puts the child into the exact requested state and executes the
// program. The parent then drains the output pipes until both are at end of file, and only after
// that collects the exit status. Reading first matters: a program blocked on a full pipe could not
// exit while the parent was waiting for it.
Outcome RunProgram(const Launch& launch) {
  Outcome outcome;
  // -1 marks a missing end; the parent tests out_pipe[0] further down to decide whether there is
  // standard output to read.
  int out_pipe[2] = {-1, -1};
  int err_pipe[2];
  // Close-on-exec keeps the original pipe ends out of the program. The copies dup2 makes at 1 and
  // 2 do not carry the flag, so those survive the exec.
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe2: " << strerror(errno);
    return outcome;
  }
  int out_fd = -1;
  if (launch.out == Stdout::kDevFull) {
    out_fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
  } else {
    pipe2(out_pipe, O_CLOEXEC);
    out_fd = out_pipe[1];
    if (launch.out == Stdout::kReaderGone) {
      // Closed before the fork so that neither process holds a read end. If one were left open,
      // writes would fill the pipe instead of failing with EPIPE.
      close(out_pipe[0]);
      out_pipe[0] = -1;
    }
  }
  const int in_fd = open(launch.stdin_path.c_str(), O_RDONLY | O_CLOEXEC);
  // Opened for each launch whether or not a descriptor is to be inherited; without inherited_fd,
  // the child's close_range calls discard it.
  const int zero_fd = open("/dev/zero", O_RDONLY | O_CLOEXEC);

  // The vectors and the directory string are built before the fork because building them allocates
  // memory, which is not async-signal-safe and so has no place in the child.
  std::vector<char*> argv = CStrings(launch.argv);
  std::vector<char*> envp = CStrings(launch.env);
  const std::string cwd = launch.cwd.string();
  sigset_t mask;
  // With nothing to block the mask stays empty and is still installed, so signals blocked in the
  // test runner do not carry over into the program.
  sigemptyset(&mask);
  for (int sig : launch.blocked) {
    sigaddset(&mask, sig);
  }

  const pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    dup2(in_fd, 0);
    // The streams take their places before the requested descriptor and the clean-up below, so
    // either may overwrite or close the original numbers without losing a stream.
    dup2(out_fd, 1);
    dup2(err_pipe[1], 2);
    if (launch.inherited_fd == zero_fd) {
      fcntl(zero_fd, F_SETFD, 0);  // dup2 onto itself would keep close-on-exec
    } else if (launch.inherited_fd >= 0) {
      // Unlike the original, the copy dup2 makes is not close-on-exec, so the program starts with
      // it open.
      dup2(zero_fd, launch.inherited_fd);
    }
    // Nothing the test runner happened to leave open may reach the program.
    const unsigned keep = launch.inherited_fd >= 0 ? static_cast<unsigned>(launch.inherited_fd) : 2;
    // Together the two calls close everything from 3 up except the inherited descriptor. For 9
    // they close 3 to 8, then 10 and above. With none to keep, keep is 2: the first range, 3 to 2,
    // is refused as empty and the second starts at 3.
    close_range(3, keep > 3 ? keep - 1 : 2, 0);
    close_range(std::max(keep + 1, 3u), ~0u, 0);
    // Comes after the streams are in place, so a listed number is really free at exec and the next
    // descriptor the program opens can land on it.
    for (int fd : launch.closed) {
      close(fd);
    }
    // exec resets caught signals but leaves ignored ones ignored, so a disposition the test runner
    // inherited would otherwise leak in. The call fails for SIGKILL and SIGSTOP, which cannot be
    // changed, and that result does not matter.
    for (int sig = 1; sig < NSIG; ++sig) {
      signal(sig, SIG_DFL);
    }
    for (int sig : launch.ignored) {
      signal(sig, SIG_IGN);
    }
    // SIG_SETMASK replaces the whole mask instead of adding to it, which makes launch.blocked the
    // exact set the program starts with.
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    if (launch.nofile != 0) {
      rlimit limit{};
      // Read first so that the hard limit is written back as it was and only the soft one changes.
      getrlimit(RLIMIT_NOFILE, &limit);
      limit.rlim_cur = launch.nofile;
      setrlimit(RLIMIT_NOFILE, &limit);
    }
    if (launch.cores) {
      // Limits survive both exec and fork, so what is lifted here reaches the program's own
      // children too. CoresAreWritten makes the same request, so its answer holds for a run
      // started this way.
      rlimit limit = {RLIM_INFINITY, RLIM_INFINITY};
      setrlimit(RLIMIT_CORE, &limit);
    }
    // A failed chdir shows up as "exit 126" and a failed exec as "exit 127", which tells a broken
    // set-up from a result of the program.
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) {
      _exit(126);
    }
    // execve hands over the environment as given, so repeated names and empty entries reach the
    // program unaltered.
    execve(IPV6SEQ_BINARY, argv.data(), envp.data());
    // _exit skips the exit handlers and stream flushing of the copied test runner, which exit
    // would run a second time in the child.
    _exit(127);
  }
  // The parent has to drop its write ends: while it held one, the matching read end would not
  // reach end of file and the loop below would not finish.
  for (int fd : {out_fd, err_pipe[1], in_fd, zero_fd}) {
    close(fd);
  }

  // fds and sinks run in parallel: what is read from fds[i] goes to *sinks[i]. Entries are
  // therefore disabled in place and not erased.
  std::vector<pollfd> fds;
  std::vector<std::string*> sinks;
  if (out_pipe[0] >= 0) {
    fds.push_back({out_pipe[0], POLLIN, 0});
    sinks.push_back(&outcome.out);
  }
  fds.push_back({err_pipe[0], POLLIN, 0});
  sinks.push_back(&outcome.err);

  // A hung program must fail the test, not hang the suite.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
  size_t next_signal = 0;
  size_t open_streams = fds.size();
  // 64 KiB is the usual capacity of a Linux pipe, so a single read can empty a full one.
  std::vector<char> buf(1 << 16);
  // Ends when both streams are closed and not when the program exits, so output still sitting in a
  // pipe after the exit is collected too.
  while (open_streams > 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      ADD_FAILURE() << "the program did not end within 300 s; killed";
      // Falls through to the wait4 below, which reaps the killed process, so the outcome then
      // reads "signal 9".
      break;
    }
    // The timeout wakes the loop even when the program is silent: once a second is enough to
    // notice the deadline, while 1 ms sets the pace of a signal storm.
    int ready = poll(fds.data(), fds.size(), launch.storm.empty() ? 1000 : 1);
    if (ready < 0 && errno != EINTR) {
      ADD_FAILURE() << "poll: " << strerror(errno);
      break;
    }
    if (!launch.storm.empty()) {
      // Walks the list round and round: {SIGSTOP, SIGCONT} is sent as stop, continue, stop,
      // continue. The process is not reaped before the loop ends, so its pid cannot have passed to
      // another process, and a signal to one that has already exited does nothing.
      kill(pid, launch.storm[next_signal++ % launch.storm.size()]);
    }
    for (size_t i = 0; i < fds.size(); ++i) {
      // Skipping streams without an event keeps read from blocking on one while the other has
      // data. A bare hang-up counts as an event, and the read then returns 0.
      if (fds[i].fd < 0 || fds[i].revents == 0) {
        continue;
      }
      ssize_t n = read(fds[i].fd, buf.data(), buf.size());
      if (n > 0) {
        // Appends by length, so zero bytes in the output are kept.
        sinks[i]->append(buf.data(), static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        // poll skips negative descriptors, so the entry goes quiet while the indexes shared with
        // sinks stay valid.
        fds[i].fd = -1;
        --open_streams;
      }
    }
  }
  if (!launch.storm.empty()) {
    kill(pid, SIGCONT);  // never leave it stopped
  }
  // Finds something to close only when the loop was left early by the deadline or a poll error.
  for (const pollfd& p : fds) {
    if (p.fd >= 0) {
      close(p.fd);
    }
  }
  int status = 0;
  rusage usage{};
  // Repeats only when a signal interrupts the wait. The rusage filled in here belongs to this one
  // process, unlike getrusage(RUSAGE_CHILDREN), which would mix in earlier launches.
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  outcome.status = DescribeStatus(status);
  outcome.maxrss_kib = usage.ru_maxrss;
  return outcome;
}

// Equality of possibly huge texts without printing megabytes on failure.
::testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected) {
  if (actual == expected) {
    return ::testing::AssertionSuccess();
  }
  size_t at = 0;
  // If one text is a prefix of the other, the scan stops at the shorter length. For "ab" against
  // "abc" it stops at 2, and the message shows "" against "c"; substr accepts a start equal to the
  // size.
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) {
    ++at;
  }
  return ::testing::AssertionFailure()
         << "sizes " << actual.size() << " (actual) and " << expected.size()
         << " (expected), first difference at byte " << at << ": actual "
         << ::testing::PrintToString(actual.substr(at, 40)) << ", expected "
         << ::testing::PrintToString(expected.substr(at, 40));
}

// A file that does not exist reads as an empty string. Calls and ReadReports rely on that: when no
// child ran there may be no file, and the result is an empty list.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const fs::path& path, const std::string& text, fs::perms perms) {
  // The stream is a temporary, so it is flushed and closed at the end of this statement. Linux
  // refuses to execute a file still open for writing, so the closing has to come before the
  // program looks at it.
  std::ofstream(path, std::ios::binary) << text;
  // Replaces the mode outright, so the result does not depend on the umask.
  fs::permissions(path, perms);
}

// ---------------------------------------------------------------------------
// A temporary directory with the stand-in sudo in bin/, and what it recorded

class Sandbox {
 public:
  Sandbox() {
    // mkdtemp overwrites the X's in place and therefore needs a writable string. The unique name
    // lets tests running side by side keep separate directories.
    std::string pattern = (fs::temp_directory_path() / "ipv6seq-program-XXXXXX").string();
    root_ = mkdtemp(pattern.data());
    fs::create_directories(root_ / "bin");
    fs::create_directories(root_ / "work");
    fs::create_symlink(FAKE_SUDO, root_ / "bin" / "sudo");
  }
  ~Sandbox() {
    std::error_code ignored;
    // The error_code overload reports failure without throwing, since an exception leaving a
    // destructor would end the test process.
    fs::remove_all(root_, ignored);
  }
  // The destructor deletes the directory, so a copy would remove it from under the other owner.
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const fs::path& root() const { return root_; }
  fs::path bin() const { return root_ / "bin"; }
  fs::path log() const { return root_ / "calls"; }
  fs::path report() const { return root_ / "report"; }

  // PATH at bin/, the log, and the behaviour after recording (empty: exit 0).
  Words Env(const std::string& script = "") const {
    // The order is relied upon: DescriptorsAndEnvironment takes env[0] and env[1] to be these two
    // entries and env[2] to be the first one it appends itself.
    Words env = {"PATH=" + bin().string(), "FAKE_LOG=" + log().string()};
    if (!script.empty()) {
      // The script's own PATH finds the usual tools; the program's finds only sudo.
      env.push_back("FAKE_SCRIPT=PATH=/usr/bin:/bin\n" + script);
    }
    return env;
  }

  // Every argument vector the stand-in was started with, in order.
  std::vector<Words> Calls() const {
    // The log is a run of records, each a decimal word count followed by that many words, with a
    // zero byte after every item. The bytes "2", 0, "a", 0, 0 give one call with the words "a" and
    // "". Counting words, and not looking for a separator, is what lets empty arguments survive.
    const std::string text = ReadFile(log());
    std::vector<Words> calls;
    size_t at = 0;
    auto next = [&]() {
      // With no further zero byte find returns npos, and min turns that into the end of the text,
      // so an unterminated last word is taken as far as it goes.
      const size_t end = std::min(text.find('\0', at), text.size());
      std::string word = text.substr(at, end - at);
      at = end + 1;
      return word;
    };
    // After the last record's closing zero byte at equals the size, which ends the loop; an empty
    // log does not enter it.
    while (at < text.size()) {
      const int count = std::stoi(next());
      Words words;
      for (int i = 0; i < count; ++i) {
        words.push_back(next());
      }
      calls.push_back(words);
    }
    return calls;
  }

 private:
  fs::path root_;
};

// The complete vector expected for one child, argv[0] included. Counting from "ip" as $1, the
// address argument is $5, which is what the case statements in the test scripts match on.
Words AddCall(const std::string& address_argument, const std::string& interface) {
  return {"sudo", "ip", "-6", "addr", "add", address_argument, "dev", interface};
}

// One expected call per address in the same order. An empty list stands for a run that must start
// no child.
std::vector<Words> AddCalls(const Words& address_arguments, const std::string& interface) {
  std::vector<Words> calls;
  for (const std::string& argument : address_arguments) {
    calls.push_back(AddCall(argument, interface));
  }
  return calls;
}

// Appends without removing duplicates, so a name present in both lists appears twice and the one
// from a comes first. Several environment cases depend on that order.
Words Cat(Words a, const Words& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// What one child reported of itself (FAKE_REPORT).
struct Report {
  std::map<int, std::string> fds;  // number -> "r /dev/null", "w pipe:[123]", ...
  // Kept as the text that was reported, 16 hex digits each, and compared with what MaskText
  // produces.
  std::string sig_blk, sig_ign, sig_cgt;
  std::string nofile;
  Words env;
};

std::vector<Report> ReadReports(const fs::path& path) {
  // Starts with one report open, and every "--" line closes the current one and opens another. Two
  // reports thus leave three entries, the last of them empty, which the pop_back at the end
  // removes.
  std::vector<Report> reports(1);
  std::istringstream in(ReadFile(path));
  std::string line;
  while (std::getline(in, line)) {
    // Taken afresh for each line because emplace_back may move the reports, which would leave an
    // older reference dangling.
    Report& r = reports.back();
    // Skips the blanks between a key and its value, so a tab or several spaces after the colon
    // make no difference.
    auto value = [&](size_t from) {
      size_t start = line.find_first_not_of(" \t", from);
      return start == std::string::npos ? std::string() : line.substr(start);
    };
    if (line == "--") {
      reports.emplace_back();
    } else if (line.rfind("fd ", 0) == 0) {
      // For "fd 9 r /dev/zero" the search starts at the number and finds the blank at index 4,
      // which gives fds[9] = "r /dev/zero". The rest of the line is kept whole, so a target
      // containing blanks is not cut.
      size_t blank = line.find(' ', 3);
      r.fds[std::stoi(line.substr(3, blank - 3))] = line.substr(blank + 1);
    } else if (line.rfind("SigBlk:", 0) == 0) {
      r.sig_blk = value(7);
    } else if (line.rfind("SigIgn:", 0) == 0) {
      r.sig_ign = value(7);
    } else if (line.rfind("SigCgt:", 0) == 0) {
      r.sig_cgt = value(7);
    } else if (line.rfind("nofile ", 0) == 0) {
      r.nofile = value(7);
    } else if (line.rfind("env ", 0) == 0) {
      r.env.push_back(line.substr(4));
    }
  }
  // Also discards a report that was cut off before its "--", so a child that died while reporting
  // shows up as a missing report.
  reports.pop_back();
  return reports;
}

// The 16 hex digits /proc/<pid>/status shows for a set of signals.
std::string MaskText(const std::vector<int>& signals) {
  // Signal n occupies bit n - 1. With the usual Linux numbers, SIGUSR1 (10) and SIGTERM (15) give
  // 0x200 + 0x4000, hence "0000000000004200". An empty list gives sixteen zeros.
  uint64_t bits = 0;
  for (int sig : signals) {
    bits |= uint64_t{1} << (sig - 1);
  }
  // Sixteen digits and the terminating zero byte.
  char text[17];
  snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(bits));
  return text;
}

const char kProgram[] = "ipv6-seq";

// The heading repeats argv[0] as it was given, path included, so an empty program name gives
// "Usage of :".
std::string Usage(const std::string& program) {
  return "Usage of " + program +
         ":\n"
         "  -interface string\n"
         "    \tIPv6 interface (default \"eth0\")\n"
         "  -ipv6 string\n"
         "    \tStarting IPv6 address\n"
         "  -v6_n int\n"
         "    \tNumber of sequential IPv6 addresses (default 1)\n";
}

// Expected on standard output, as are the other errors of a run; the tests look at standard error
// for command-line mistakes and for output that could not be written.
const char kNoStart[] = "Error: IPV6 environment variable not set and no IPv6 flag provided\n";

// The newline after the output is added unconditionally. "boom" therefore ends its line normally,
// while output that already ends in a newline leaves an empty line behind it.
std::string RunError(const std::string& address, const std::string& failure,
                     const std::string& output) {
  return "Error running command for address " + address + ": " + failure + "\nOutput: " + output +
         "\n";
}

// The address appears without the "/64" that the child receives in its argument.
std::string Added(const std::string& address, const std::string& interface = "eth0") {
  return "Added IPv6 address " + address + " to interface " + interface + "\n";
}

std::string Exists(const std::string& address) {
  return "Address " + address + " already exists, skipping...\n";
}

// The last IPv6 address, which has no successor; the cases around it check that a run stops there
// and does not wrap to "::".
const char kTop[] = "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff";

// ---------------------------------------------------------------------------
// Runs: start address, stepping, child argument words, outcome lines, exit status

struct RunCase {
  std::string name;
  Words args;          // after the program name
  Words env;           // besides PATH and the stand-in's settings
  std::string script;  // the stand-in's behaviour after recording; empty: exit 0
  std::string out;
  int status;
  Words address_arguments;  // one child per entry, in this order
  // Must agree with what -interface in args selects; the default here is the program's own
  // default.
  std::string interface = "eth0";
};

// Each case fixes both sides of a run: what the program prints and which children it starts. The
// start address itself is not added. The first child gets its successor, so 2001:db8::ff with a
// count of 2 yields 2001:db8::100 and 2001:db8::101.
TEST(ProgramRun, LinesStatusAndChildArguments) {
  // Second address reported as present, by either text ip has used for it.
  const std::string second_exists =
      "case \"$5\" in 2001:db8::101/64) echo \"$TEXT\"; exit 2;; esac";
  const std::vector<RunCase> cases = {
      {"typical run",
       {"-ipv6", "2001:db8::ff", "-v6_n", "2", "-interface", "ens3"},
       {},
       "",
       Added("2001:db8::100", "ens3") + Added("2001:db8::101", "ens3"),
       0,
       {"2001:db8::100/64", "2001:db8::101/64"},
       "ens3"},
      {"netlink text counts as present; the run goes on and counts it",
       {"-ipv6", "2001:db8::ff", "-v6_n", "3"},
       {"TEXT=RTNETLINK answers: File exists"},
       second_exists,
       Added("2001:db8::100") + Exists("2001:db8::101") + Added("2001:db8::102"),
       0,
       {"2001:db8::100/64", "2001:db8::101/64", "2001:db8::102/64"}},
      {"current kernel's text counts as present",
       {"-ipv6", "2001:db8::ff", "-v6_n", "3"},
       {"TEXT=Error: ipv6: address already assigned."},
       second_exists,
       Added("2001:db8::100") + Exists("2001:db8::101") + Added("2001:db8::102"),
       0,
       {"2001:db8::100/64", "2001:db8::101/64", "2001:db8::102/64"}},
      {"present text inside other output, every address present",
       {"-ipv6", "::1", "-v6_n", "2"},
       {},
       "printf 'warning\\nRTNETLINK answers: File exists\\nmore'; exit 2",
       Exists("::2") + Exists("::3"),
       0,
       {"::2/64", "::3/64"}},
      {"present text with exit 0 counts as added",
       {"-ipv6", "::1"},
       {},
       "echo 'RTNETLINK answers: File exists'; exit 0",
       Added("::2"),
       0,
       {"::2/64"}},
      {"present text in another case is a failure",
       {"-ipv6", "::1"},
       {},
       "printf 'rtnetlink answers: file exists'; exit 2",
       RunError("::2", "exit status 2", "rtnetlink answers: file exists"),
       1,
       {"::2/64"}},
      {"other failure ends the run",
       {"-ipv6", "2001:db8::ff", "-v6_n", "3"},
       {},
       "case \"$5\" in 2001:db8::101/64) printf boom; exit 2;; esac",
       Added("2001:db8::100") + RunError("2001:db8::101", "exit status 2", "boom"),
       1,
       {"2001:db8::100/64", "2001:db8::101/64"}},
      {"output ending in a newline leaves an empty line",
       {"-ipv6", "::1"},
       {},
       "echo 'RTNETLINK answers: Operation not permitted'; exit 2",
       RunError("::2", "exit status 2", "RTNETLINK answers: Operation not permitted\n"),
       1,
       {"::2/64"}},
      {"exit status 1",
       {"-ipv6", "::1"},
       {},
       "exit 1",
       RunError("::2", "exit status 1", ""),
       1,
       {"::2/64"}},
      {"exit status 255",
       {"-ipv6", "::1"},
       {},
       "exit 255",
       RunError("::2", "exit status 255", ""),
       1,
       {"::2/64"}},
      {"count 0", {"-ipv6", "::1", "-v6_n", "0"}, {}, "", "", 0, {}},
      {"negative count", {"-ipv6", "::1", "-v6_n", "-3"}, {}, "", "", 0, {}},
      {"most negative count", {"-ipv6", "::1", "-v6_n", "-9223372036854775808"}, {}, "", "", 0, {}},
      {"count 0 still settles the start address",
       {"-ipv6", "localhost", "-v6_n", "0"},
       {},
       "",
       "Error parsing IPv6 address from flag: ParseAddr(\"localhost\"): unable to parse IP\n",
       1,
       {}},
      {"count 0 without any start address", {"-v6_n", "-1"}, {}, "", kNoStart, 1, {}},
      {"defaults: one address on eth0, start from IPV6",
       {},
       {"IPV6=2001:db8::1"},
       "",
       Added("2001:db8::2"),
       0,
       {"2001:db8::2/64"}},
      {"option beats IPV6, which is not read",
       {"-ipv6", "10.0.0.1"},
       {"IPV6=not an address"},
       "",
       Added("10.0.0.2"),
       0,
       {"10.0.0.2/64"}},
      {"a refused option does not fall back to IPV6",
       {"-ipv6", "bogus"},
       {"IPV6=::1"},
       "",
       "Error parsing IPv6 address from flag: ParseAddr(\"bogus\"): unable to parse IP\n",
       1,
       {}},
      {"-ipv6= falls back to IPV6",
       {"-ipv6="},
       {"IPV6=2001:db8::1"},
       "",
       Added("2001:db8::2"),
       0,
       {"2001:db8::2/64"}},
      {"IPV6 unset", {}, {}, "", kNoStart, 1, {}},
      {"IPV6 empty", {}, {"IPV6="}, "", kNoStart, 1, {}},
      {"first IPV6 counts", {}, {"IPV6=::1", "IPV6=bogus"}, "", Added("::2"), 0, {"::2/64"}},
      {"first IPV6 counts even when empty", {}, {"IPV6=", "IPV6=::1"}, "", kNoStart, 1, {}},
      {"IPV6 refused",
       {},
       {"IPV6=2001:db8::1/64"},
       "",
       "Error parsing IPv6 address from environment variable: ParseAddr(\"2001:db8::1/64\"): "
       "unexpected character, want colon (at \"/64\")\n",
       1,
       {}},
      {"IPV6 not trimmed",
       {},
       {"IPV6= ::1"},
       "",
       "Error parsing IPv6 address from environment variable: ParseAddr(\" ::1\"): each "
       "colon-separated field must have at least one digit (at \" ::1\")\n",
       1,
       {}},
      {"IPV6 with a byte that is not UTF-8",
       {},
       {"IPV6=::\xff"},
       "",
       "Error parsing IPv6 address from environment variable: ParseAddr(\"::\\xff\"): each "
       "colon-separated field must have at least one digit (at \"\\xff\")\n",
       1,
       {}},
      {"option with a tab",
       {"-ipv6", "1.2.3.4\t"},
       {},
       "",
       "Error parsing IPv6 address from flag: ParseAddr(\"1.2.3.4\\t\"): unexpected character (at "
       "\"\\t\")\n",
       1,
       {}},
      {"option with an empty zone",
       {"-ipv6", "fe80::1%"},
       {},
       "",
       "Error parsing IPv6 address from flag: ParseAddr(\"fe80::1%\"): zone must be a non-empty "
       "string\n",
       1,
       {}},
      {"the word after -ipv6 is its value",
       {"-ipv6", "-h"},
       {},
       "",
       "Error parsing IPv6 address from flag: ParseAddr(\"-h\"): unable to parse IP\n",
       1,
       {}},
      {"IPv4 start steps in 32 bits",
       {"-ipv6", "10.0.0.1", "-v6_n", "2"},
       {},
       "",
       Added("10.0.0.2") + Added("10.0.0.3"),
       0,
       {"10.0.0.2/64", "10.0.0.3/64"}},
      {"IPv4 start carries into the next byte",
       {"-ipv6", "10.0.0.255"},
       {},
       "",
       Added("10.0.1.0"),
       0,
       {"10.0.1.0/64"}},
      {"mapped start stays IPv6",
       {"-ipv6", "::ffff:10.0.0.1"},
       {},
       "",
       Added("::ffff:10.0.0.2"),
       0,
       {"::ffff:10.0.0.2/64"}},
      {"mapped start leaves the mapped range",
       {"-ipv6", "::ffff:255.255.255.255"},
       {},
       "",
       Added("::1:0:0:0"),
       0,
       {"::1:0:0:0/64"}},
      {"carry into the next field",
       {"-ipv6", "2001:db8::ffff"},
       {},
       "",
       Added("2001:db8::1:0"),
       0,
       {"2001:db8::1:0/64"}},
      {"zone carried",
       {"-ipv6", "fe80::1%eth0", "-v6_n", "2"},
       {},
       "",
       Added("fe80::2%eth0") + Added("fe80::3%eth0"),
       0,
       {"fe80::2%eth0/64", "fe80::3%eth0/64"}},
      {"zone kept as written",
       {"-ipv6", "fe80::1%eth0/64"},
       {},
       "",
       Added("fe80::2%eth0/64"),
       0,
       {"fe80::2%eth0/64/64"}},
      {"empty interface is an empty argument",
       {"-ipv6", "::1", "-interface", ""},
       {},
       "",
       Added("::2", ""),
       0,
       {"::2/64"},
       ""},
      {"interface bytes passed unchanged",
       {"-ipv6", "::1", "-interface", "my if\t\xff\"%s\n"},
       {},
       "",
       Added("::2", "my if\t\xff\"%s\n"),
       0,
       {"::2/64"},
       "my if\t\xff\"%s\n"},
      {"interface may look like an option",
       {"-ipv6", "::1", "-interface", "-ipv6"},
       {},
       "",
       Added("::2", "-ipv6"),
       0,
       {"::2/64"},
       "-ipv6"},
      {"top of the IPv6 space",
       {"-ipv6", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffe", "-v6_n", "3"},
       {},
       "",
       Added(kTop) + "Error: address space exhausted after " + kTop + "\n",
       1,
       {std::string(kTop) + "/64"}},
      {"top of the IPv6 space, zone kept",
       {"-ipv6", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffe%z", "-v6_n", "2"},
       {},
       "",
       Added(std::string(kTop) + "%z") + "Error: address space exhausted after " + kTop + "%z\n",
       1,
       {std::string(kTop) + "%z/64"}},
      {"start at the top of the IPv6 space",
       {"-ipv6", std::string(kTop) + "%z"},
       {},
       "",
       "Error: address space exhausted after " + std::string(kTop) + "%z\n",
       1,
       {}},
      {"top of the IPv4 space",
       {"-ipv6", "255.255.255.254", "-v6_n", "3"},
       {},
       "",
       Added("255.255.255.255") + "Error: address space exhausted after 255.255.255.255\n",
       1,
       {"255.255.255.255/64"}},
      {"start at the top of the IPv4 space",
       {"-ipv6", "255.255.255.255", "-v6_n", "0"},
       {},
       "",
       "",
       0,
       {}},
      {"present addresses count towards the end of the space",
       {"-ipv6", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffe", "-v6_n", "2"},
       {},
       "echo 'RTNETLINK answers: File exists'; exit 2",
       Exists(kTop) + "Error: address space exhausted after " + kTop + "\n",
       1,
       {std::string(kTop) + "/64"}},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new sandbox per case means an empty log, so the calls read back belong to this run alone.
    Sandbox box;
    Outcome result =
        RunProgram({.argv = Cat({kProgram}, c.args), .env = Cat(box.Env(c.script), c.env)});
    EXPECT_EQ(result.out, c.out);
    // Run errors are part of the expected standard output, so anything on standard error is a
    // failure even in the cases that end with status 1.
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, "exit " + std::to_string(c.status));
    // Compares the whole list, so an extra, missing or reordered child fails the case just as a
    // changed argument does.
    EXPECT_EQ(box.Calls(), AddCalls(c.address_arguments, c.interface));
  }
}

// ---------------------------------------------------------------------------
// Finding sudo on PATH

enum class Entry : uint8_t { kFakeSudo, kDirectory, kNotExecutable, kNotAProgram };

struct LookupCase {
  std::string name;
  std::optional<std::string> path;  // PATH's value, "@" standing for the sandbox; none: unset
  // Created in this order. Missing parent directories are made along the way, so "work/rel/sudo"
  // needs no entry of its own for "work/rel".
  std::vector<std::pair<std::string, Entry>> entries;  // made under the sandbox first
  std::string failure;  // the run-error line's failure text, "@" for the sandbox; empty: added
};

// Every run starts in the sandbox's work directory, so a relative PATH piece "rel" means work/rel,
// and both "." and an empty piece mean work itself.
TEST(ProgramLookup, FindsSudoOrSaysWhyNot) {
  const std::string not_found = "exec: \"sudo\": executable file not found in $PATH";
  const std::string relative =
      "exec: \"sudo\": cannot run executable found relative to current directory";
  // An entirely empty PATH has no pieces, so work/sudo is not found. In ":@/bin" the empty first
  // piece does name the current directory, and the sudo found there is refused although a good one
  // follows. Pieces in which nothing executable turns up are passed over, and the search goes on
  // to bin/.
  const std::vector<LookupCase> cases = {
      {"no sudo on PATH", "@/empty", {{"empty", Entry::kDirectory}}, not_found},
      {"empty PATH does not search the current directory",
       "",
       {{"work/sudo", Entry::kFakeSudo}},
       not_found},
      {"unset PATH is empty", std::nullopt, {{"work/sudo", Entry::kFakeSudo}}, not_found},
      {"only missing directories", "@/a:@/b", {}, not_found},
      {"found through a relative piece",
       "rel:@/bin",
       {{"work/rel/sudo", Entry::kFakeSudo}},
       relative},
      {"found through an empty piece", ":@/bin", {{"work/sudo", Entry::kFakeSudo}}, relative},
      {"found through a trailing empty piece",
       "@/empty:",
       {{"empty", Entry::kDirectory}, {"work/sudo", Entry::kFakeSudo}},
       relative},
      {"found through .", ".:@/bin", {{"work/sudo", Entry::kFakeSudo}}, relative},
      {"a relative piece without sudo is passed over", "rel:@/bin", {}, ""},
      {"a relative non-executable is passed over",
       "rel:@/bin",
       {{"work/rel", Entry::kDirectory}, {"work/rel/sudo", Entry::kNotExecutable}},
       ""},
      {"directory and non-executable named sudo are passed over",
       "@/d1:@/d2:@/bin",
       {{"d1/sudo", Entry::kDirectory},
        {"d2", Entry::kDirectory},
        {"d2/sudo", Entry::kNotExecutable}},
       ""},
      {"pieces are cleaned lexically", "@/missing/../bin", {}, ""},
      {"an executable that is not a program",
       "@//fmt/:@/bin",
       {{"fmt", Entry::kDirectory}, {"fmt/sudo", Entry::kNotAProgram}},
       "fork/exec @/fmt/sudo: exec format error"},
  };
  for (const LookupCase& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    auto place = [&](std::string text) {
      // Replaces every "@", so "@/a:@/b" gets the sandbox path in both pieces. It serves the
      // expected failure texts as well as PATH.
      for (size_t at; (at = text.find('@')) != std::string::npos;) {
        text.replace(at, 1, box.root().string());
      }
      return text;
    };
    for (const auto& [where, kind] : c.entries) {
      const fs::path path = box.root() / where;
      fs::create_directories(path.parent_path());
      switch (kind) {
        case Entry::kFakeSudo:
          fs::create_symlink(FAKE_SUDO, path);
          break;
        case Entry::kDirectory:
          fs::create_directories(path);
          break;
        case Entry::kNotExecutable:
          // The content would run if it were allowed to; the missing execute permission is the one
          // thing that should make the search pass it over.
          WriteFile(path, "#!/bin/sh\nexit 0\n", fs::perms::owner_read | fs::perms::owner_write);
          break;
        case Entry::kNotAProgram:
          // Executable by its mode, so the search accepts it, but the kernel does not recognise
          // the format and the failure comes from the exec itself.
          WriteFile(path, "neither ELF nor a #! line\n", fs::perms::owner_all);
          break;
      }
    }
    // Not built with Env(), which would put a PATH at bin/ first and defeat the value under test.
    Words env = {"FAKE_LOG=" + box.log().string(), "IPV6=2001:db8::1"};
    if (c.path) {
      env.push_back("PATH=" + place(*c.path));
    }
    Outcome result = RunProgram({.argv = {kProgram}, .env = env, .cwd = box.root() / "work"});
    if (c.failure.empty()) {
      EXPECT_EQ(result.out, Added("2001:db8::2"));
      EXPECT_EQ(result.status, "exit 0");
      EXPECT_EQ(box.Calls(), AddCalls({"2001:db8::2/64"}, "eth0"));
    } else {
      // A child that could not be started is reported like one that failed, with nothing after
      // "Output: ".
      EXPECT_EQ(result.out, RunError("2001:db8::2", place(c.failure), ""));
      EXPECT_EQ(result.status, "exit 1");
      EXPECT_EQ(box.Calls(), std::vector<Words>{});
    }
    EXPECT_EQ(result.err, "");
  }
}

// ---------------------------------------------------------------------------
// How the child ended

TEST(ProgramChildEnd, SignalNames) {
  // The last entry is a real-time signal, which has no name of its own, so its number appears in
  // the text instead.
  const std::vector<std::pair<int, std::string>> cases = {
      {9, "signal: killed"},     {15, "signal: terminated"},
      {1, "signal: hangup"},     {10, "signal: user defined signal 1"},
      {34, "signal: signal 34"},
  };
  for (const auto& [sig, text] : cases) {
    SCOPED_TRACE(text);
    Sandbox box;
    // $$ is the shell running the script, so it signals itself. The text printed beforehand checks
    // that output from a child killed midway is still reported.
    const std::string script = "printf partial; kill -" + std::to_string(sig) + " $$";
    Outcome result =
        RunProgram({.argv = {kProgram, "-ipv6", "::1", "-v6_n", "2"}, .env = box.Env(script)});
    EXPECT_EQ(result.out, RunError("::2", text, "partial"));
    EXPECT_EQ(result.status, "exit 1");
    // Two addresses were asked for and only one child is expected: death by a signal ends the run
    // like any other failure.
    EXPECT_EQ(box.Calls(), AddCalls({"::2/64"}, "eth0"));
  }
}

// Whether this machine writes a core for a process in `dir` whose core limit is lifted.
bool CoresAreWritten(const fs::path& dir) {
  // A forked child aborts itself and the parent reads the core flag from its status. Trying it out
  // takes in everything that decides the matter, such as limits and the kernel's core pattern.
  const pid_t pid = fork();
  if (pid == 0) {
    rlimit limit = {RLIM_INFINITY, RLIM_INFINITY};
    setrlimit(RLIMIT_CORE, &limit);
    // A relative core pattern writes into the current directory, so the file ends up in the
    // caller's sandbox and is removed with it.
    if (chdir(dir.c_str()) == 0) {
      // Undoes a handler or an ignored state inherited from the test runner, either of which could
      // keep the abort from ending the process with a core.
      signal(SIGABRT, SIG_DFL);
      raise(SIGABRT);
    }
    // Reached when the chdir fails. The exit is then not a death by signal, and the function
    // answers false.
    _exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // The core flag has a meaning only for a process killed by a signal, so that is tested first.
  return WIFSIGNALED(status) && WCOREDUMP(status);
}

TEST(ProgramChildEnd, CoreDumped) {
  Sandbox box;
  // The probe uses the same directory as the runs below, so its answer applies to them.
  if (!CoresAreWritten(box.root() / "work")) {
    GTEST_SKIP() << "this machine writes no core dumps (see /proc/sys/kernel/core_pattern)";
  }
  const std::vector<std::pair<int, std::string>> cases = {
      {6, "signal: aborted (core dumped)"},
      {11, "signal: segmentation fault (core dumped)"},
  };
  for (const auto& [sig, text] : cases) {
    SCOPED_TRACE(text);
    // The script prints nothing, so the expected error line has empty output and differs between
    // the cases only in the signal text.
    const std::string script = "kill -" + std::to_string(sig) + " $$";
    // A sanitizer runtime in the program would otherwise set the core limit to 0.
    Outcome result = RunProgram({.argv = {kProgram, "-ipv6", "::1"},
                                 .env = Cat(box.Env(script), {"ASAN_OPTIONS=disable_coredump=0"}),
                                 .cwd = box.root() / "work",
                                 .cores = true});
    EXPECT_EQ(result.out, RunError("::2", text, ""));
    EXPECT_EQ(result.status, "exit 1");
  }
}

// ---------------------------------------------------------------------------
// Capturing the child's output

TEST(ProgramCapture, OutputKeptWholeAndInOrder) {
  // Each line is 16 bytes with its newline, and 1536 * 1024 = 1572864 is a multiple of 16, so the
  // loop stops at exactly the size that head -c cuts to in the first case.
  std::string big;  // 1.5 MiB, more than any pipe holds
  while (big.size() < 1536 * 1024) {
    big += "0123456789abcde\n";
  }
  // The interleaved case holds only if both streams share one pipe. The grandchild case needs the
  // program to read to end of file, since "late" is written about half a second after the child
  // has gone. The byte case passes its length of 8 explicitly because the text contains a zero
  // byte.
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
    // On a mismatch SameBytes prints a short excerpt, where EXPECT_EQ could dump the full 1.5 MiB.
    EXPECT_TRUE(SameBytes(result.out, RunError("::2", "exit status 3", output)));
    EXPECT_EQ(result.status, "exit 1");
  }
}

// The memory bound at the end is 100 + 50 + 8 = 158 MiB. A program holding the output once fits
// below it, while two full copies, 200 MiB, do not.
TEST(ProgramCapture, HundredMebibytes) {
  Sandbox box;
  // 104857600 bytes, again a multiple of 16, so the output ends with a complete line.
  const size_t size = size_t{100} << 20;
  Outcome result = RunProgram(
      {.argv = {kProgram, "-ipv6", "::1"},
       .env = box.Env("yes 0123456789abcde | head -c " + std::to_string(size) + "; exit 2")});
  const std::string prefix = "Error running command for address ::2: exit status 2\nOutput: ";
  // The extra 1 is the newline added after the output. This has to be an ASSERT because the loop
  // below indexes the text on the strength of its size.
  ASSERT_EQ(result.out.size(), prefix.size() + size + 1);
  EXPECT_EQ(result.out.substr(0, prefix.size()), prefix);
  EXPECT_EQ(result.out.back(), '\n');
  size_t bad = 0;
  for (size_t i = 0; i < size; ++i) {
    // Position i must hold character i % 16 of the repeated line. Counting mismatches avoids
    // building a second 100 MiB string and gives one failure instead of millions.
    bad += result.out[prefix.size() + i] != "0123456789abcde\n"[i % 16];
  }
  EXPECT_EQ(bad, 0u);
  EXPECT_EQ(result.status, "exit 1");
  // Placed after the content checks, so a sanitizer build still verifies the output and leaves out
  // only the memory comparison.
  if (kAddressSanitizer) {
    GTEST_SKIP() << "output captured whole; the memory bound is not checked under "
                    "AddressSanitizer, whose allocator copies on growth and keeps freed blocks";
  }
  // Held once, and written out from where it was read into.
  EXPECT_LT(result.maxrss_kib * 1024, static_cast<long>(size + size / 2 + (8 << 20)))
      << "peak resident size " << result.maxrss_kib << " KiB for " << (size >> 10)
      << " KiB of output";
}

// ---------------------------------------------------------------------------
// What the child inherits

TEST(ProgramChildSetup, DescriptorsAndEnvironment) {
  Sandbox box;
  // Holds a repeated name, an empty entry and a value with its own "=". The children should see
  // the first of each name, no empty entry, and "OTHER=a=b" whole.
  Words env = Cat(box.Env(), {"FAKE_REPORT=" + box.report().string(), "DUP=first", "", "DUP=second",
                              "IPV6=2001:db8::1", "IPV6=bogus", "OTHER=a=b"});
  // The program's stdin is not the null device, so the child's must have been set up
  // for it; fd 9 is open without close-on-exec, and was not opened by the program.
  Outcome result = RunProgram(
      {.argv = {kProgram, "-v6_n", "2"}, .env = env, .stdin_path = "/dev/zero", .inherited_fd = 9});
  EXPECT_EQ(result.out, Added("2001:db8::2") + Added("2001:db8::3"));
  EXPECT_EQ(result.status, "exit 0");
  std::vector<Report> reports = ReadReports(box.report());
  // Two addresses mean two children, and the checks below run on both, so a set-up that is right
  // only for the first child is caught.
  ASSERT_EQ(reports.size(), 2u);
  for (Report& report : reports) {
    // Descriptors 0, 1, 2 and 9. A higher count would mean that the program let one of its own
    // through to the child.
    ASSERT_EQ(report.fds.size(), 4u) << ::testing::PrintToString(report.fds);
    EXPECT_EQ(report.fds[0], "r /dev/null");
    EXPECT_EQ(report.fds[1].rfind("w pipe:[", 0), 0u) << report.fds[1];
    EXPECT_EQ(report.fds[2], report.fds[1]);  // one pipe for both, not the harness's two
    EXPECT_EQ(report.fds[9], "r /dev/zero");
    // The first three entries are PATH, FAKE_LOG and the FAKE_REPORT added above. Both lists are
    // sorted before comparing, so the order in which the child receives its environment is left
    // open.
    Words expected_env = {env[0], env[1], env[2], "DUP=first", "IPV6=2001:db8::1", "OTHER=a=b"};
    std::sort(expected_env.begin(), expected_env.end());
    std::sort(report.env.begin(), report.env.end());
    EXPECT_EQ(report.env, expected_env);
  }
}

TEST(ProgramChildSetup, StandardStreamsClosedAtStart) {
  // With 0, 1 or 2 closed, the program's own descriptors land on those numbers; the child
  // must still get the null device and the pipe there, and the run must go on.
  const std::vector<std::vector<int>> cases = {{0}, {1}, {2}, {0, 1, 2}};
  for (const std::vector<int>& closed : cases) {
    SCOPED_TRACE(::testing::PrintToString(closed));
    Sandbox box;
    Outcome result = RunProgram({.argv = {kProgram, "-ipv6", "::1", "-v6_n", "2"},
                                 .env = Cat(box.Env(), {"FAKE_REPORT=" + box.report().string()}),
                                 .closed = closed});
    // Descriptor 1 decides what is expected: without it the lines are lost, while closing 0 or 2
    // leaves the printed result intact.
    const bool out_closed = std::find(closed.begin(), closed.end(), 1) != closed.end();
    EXPECT_EQ(result.out, out_closed ? "" : Added("::2") + Added("::3"));
    // Lines that could not be written fail the run, which still adds every address.
    EXPECT_EQ(result.status, out_closed ? "exit 1" : "exit 0");
    // Both children are expected in all four cases, so losing standard output must not stop the
    // run early.
    EXPECT_EQ(box.Calls(), AddCalls({"::2/64", "::3/64"}, "eth0"));
    for (Report& report : ReadReports(box.report())) {
      // Exactly the three standard streams, so none of the descriptors the program opened for
      // itself may remain in the child.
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
  // 0 leaves the limit as it is, as in Launch.
  rlim_t nofile;
};

TEST(ProgramChildSetup, SignalsAndLimitsFromStart) {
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
    // An ASSERT, since the lines below read reports[0].
    ASSERT_EQ(reports.size(), 1u);
    // The child must start with the same mask the program was given, neither cleared nor extended.
    EXPECT_EQ(reports[0].sig_blk, MaskText(c.blocked));
    // Signals 32 and 33 belong to the C library; glibc's posix_spawn sets them to ignored
    // in the child and exec keeps that, unless they are in the spawn's set to default.
    EXPECT_EQ(reports[0].sig_ign, MaskText(c.ignored));
    // Sixteen zeros: the child has no handlers installed.
    EXPECT_EQ(reports[0].sig_cgt, MaskText({}));
    if (c.nofile != 0) {
      EXPECT_EQ(reports[0].nofile, std::to_string(c.nofile));
    } else {
      // RunProgram changes limits only in its forked child, so this process still has the value
      // that the program inherited.
      rlimit limit{};
      getrlimit(RLIMIT_NOFILE, &limit);
      EXPECT_EQ(reports[0].nofile, std::to_string(limit.rlim_cur));
    }
  }
}

// ---------------------------------------------------------------------------
// Command line: help, bad words and left-over words end the process before anything runs

struct CommandLineCase {
  std::string program;  // argv[0]
  Words args;
  std::string err;
  int status;
};

// A request for help ends with status 0 and a refused word with 2. In both cases the text goes to
// standard error, standard output stays empty and no child is started.
TEST(ProgramCommandLine, HelpFailuresAndLeftOverWords) {
  const std::string usage = Usage(kProgram);
  // The first decisive word settles the outcome. In "-ipv6 ::1 foo -h" reading stops at foo, so
  // the later -h is not honoured, while in "-h foo" help comes first and wins. 9223372036854775808
  // is one more than a signed 64-bit integer can hold, hence out of range and not a parse error.
  const std::vector<CommandLineCase> cases = {
      {kProgram, {"-h"}, usage, 0},
      {kProgram, {"--help"}, usage, 0},
      {kProgram, {"-help"}, usage, 0},
      {kProgram, {"-h=x"}, usage, 0},
      {kProgram, {"-v6_n", "3", "-h"}, usage, 0},
      {"./build/ipv6-seq", {"-h"}, Usage("./build/ipv6-seq"), 0},
      {"", {"--h"}, Usage(""), 0},
      {kProgram, {"-bogus"}, "flag provided but not defined: -bogus\n" + usage, 2},
      {kProgram, {"--foo=bar"}, "flag provided but not defined: -foo\n" + usage, 2},
      {kProgram, {"-H"}, "flag provided but not defined: -H\n" + usage, 2},
      {kProgram, {"---x"}, "bad flag syntax: ---x\n" + usage, 2},
      {kProgram, {"-ipv6"}, "flag needs an argument: -ipv6\n" + usage, 2},
      {kProgram,
       {"-v6_n", "abc", "-h"},
       "invalid value \"abc\" for flag -v6_n: parse error\n" + usage,
       2},
      {kProgram,
       {"-v6_n", "1\t"},
       "invalid value \"1\\t\" for flag -v6_n: parse error\n" + usage,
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
    // IPV6 supplies a usable start address, so a program that carried on after a bad word would
    // start a child and show up in the log.
    Outcome result =
        RunProgram({.argv = Cat({c.program}, c.args), .env = Cat(box.Env(), {"IPV6=::1"})});
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.status, "exit " + std::to_string(c.status));
    EXPECT_EQ(box.Calls(), std::vector<Words>{});
  }
}

// The name in argv[0] matters to the usage text, not to the run, so an empty one must leave an
// ordinary run unaffected.
TEST(ProgramCommandLine, EmptyProgramNameRunsNormally) {
  Sandbox box;
  Outcome result = RunProgram({.argv = {"", "-ipv6", "::1"}, .env = box.Env()});
  EXPECT_EQ(result.out, Added("::2"));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, "exit 0");
}

// ---------------------------------------------------------------------------
// Faults around the program

struct BrokenPipeCase {
  std::string name;
  Words args;
  std::vector<int> ignored;
  std::vector<int> blocked;
  size_t children;  // run before the first line was written
};

// The program is expected to die of SIGPIPE even when the signal was ignored or blocked at its
// start. The first child has run by the time its line is written, so one call is logged and the
// second address is not reached; a refused start address fails on its error line before any child.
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
    // SIGPIPE writes no core, so the text has no " core" at its end.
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
  // One way of losing standard output, with the system's reason as the error line is to give it;
  // err is empty where that line cannot be delivered either.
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
  // Every case meets every target, so the exit status is checked for runs that would have
  // succeeded as well as for those that would have failed anyway.
  for (const WriteFailureCase& c : cases) {
    for (const Target& target : targets) {
      SCOPED_TRACE(c.name + " (" + target.name + ")");
      Sandbox box;
      Outcome result = RunProgram({.argv = Cat({kProgram}, c.args),
                                   .env = box.Env(c.script),
                                   .out = target.out,
                                   .closed = target.closed});
      // With nothing to print there is no write that could fail, so that run succeeds even on a
      // full device.
      EXPECT_EQ(result.status, c.prints ? "exit 1" : "exit 0");
      // A single line is expected however many were lost: adding three addresses loses three lines
      // and still gives one message.
      const std::string err =
          target.err.empty() ? "" : "Error: writing standard output: " + target.err + "\n";
      EXPECT_EQ(result.err, c.prints ? err : "");
      EXPECT_EQ(box.Calls().size(), c.children);
    }
  }
}

TEST(ProgramFaults, SignalStormsWhileAChildRuns) {
  // The program installs no handler, so these must neither end it nor disturb a read or
  // a wait; stopping and continuing it must not either.
  const std::vector<std::pair<std::string, std::vector<int>>> cases = {
      {"harmless signals", {SIGWINCH, SIGCHLD, SIGURG, SIGCONT}},
      {"stop and continue", {SIGSTOP, SIGCONT}},
  };
  // The pauses keep each child alive for about 0.4 s, long enough for hundreds of signals at one
  // per millisecond. The script fails for ::3 because a child's output is shown only on failure,
  // and that output proves no read was cut short.
  const std::string script =
      "echo a; sleep 0.2; echo b >&2; sleep 0.2; echo c; case \"$5\" in ::3/64) exit 2;; esac";
  for (const auto& [name, storm] : cases) {
    SCOPED_TRACE(name);
    Sandbox box;
    Outcome result = RunProgram(
        {.argv = {kProgram, "-ipv6", "::1", "-v6_n", "3"}, .env = box.Env(script), .storm = storm});
    // The second child's failure ends the run, so the third address of the three appears neither
    // here nor in the log.
    EXPECT_EQ(result.out, Added("::2") + RunError("::3", "exit status 2", "a\nb\nc\n"));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, "exit 1");
    EXPECT_EQ(box.Calls(), AddCalls({"::2/64", "::3/64"}, "eth0"));
  }
}

TEST(ProgramFaults, TenThousandChildrenLeaveNothingBehind) {
  Sandbox box;
  // 10000 is 2710 in hexadecimal, which is the second address in FAKE_WHEN below. The two have to
  // change together, or the last child will not be the one that looks.
  const int count = 10000;
  const fs::path parent_log = box.root() / "parent";
  // The first and the last child look at their parent; a descriptor or zombie kept per
  // run would show as growth by the last one. Only they record, to keep the run fast.
  Outcome result =
      RunProgram({.argv = {kProgram, "-ipv6", "2001:db8::", "-v6_n", std::to_string(count)},
                  .env = {"PATH=" + box.bin().string(), "FAKE_PARENT=" + parent_log.string(),
                          "FAKE_WHEN=2001:db8::1/64 2001:db8::2710/64"}});
  std::string expected;
  // %x without padding matches the compressed form an address is printed in: 255 gives "ff" and
  // 10000 gives "2710". All values fit the last 16-bit field, so no carry arises.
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
    // A line holds the parent's open descriptors, each followed by a comma, then a blank and the
    // number of children, such as "0,1,2,3, children=1".
    const std::string fds = line.substr(0, line.find(' '));
    SCOPED_TRACE("child " + std::to_string(seen) + " saw its parent with descriptors " +
                 fds.substr(0, 60) + (fds.size() > 60 ? "..." : ""));
    EXPECT_EQ(fds.rfind("0,1,2,", 0), 0u);
    // Six commas are six descriptors: the three standard streams and at most three more.
    EXPECT_LE(std::count(fds.begin(), fds.end(), ','), 6);
    EXPECT_EQ(line.substr(line.find(' ') + 1), "children=1");
  }
  // Without this an empty or missing file would skip the loop and let the test pass having checked
  // nothing.
  EXPECT_EQ(seen, 2);
}

}  // namespace
