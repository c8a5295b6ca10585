#include "program/harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "cmdline/flags.h"
#include "cmdline/options.h"
#include "emulator.h"
#include "sanitizer_options.h"

namespace program_test {
namespace {

std::string DescribeStatus(int status) {
  if (WIFEXITED(status)) {
    return "exit " + std::to_string(WEXITSTATUS(status));
  }
  if (WIFSIGNALED(status)) {
    return "signal " + std::to_string(WTERMSIG(status)) + (WCOREDUMP(status) ? " core" : "");
  }
  return "status " + std::to_string(status);
}

std::vector<char*> CStrings(const Words& words) {
  std::vector<char*> out;
  for (const std::string& word : words) {
    out.push_back(const_cast<char*>(word.c_str()));
  }
  out.push_back(nullptr);
  return out;
}

// Sets the soft limit of `resource` to `value`, if that is not 0. Async-signal-safe.
void SetSoftLimit(int resource, rlim_t value) {
  if (value != 0) {
    rlimit limit{};
    getrlimit(resource, &limit);
    limit.rlim_cur = value;
    setrlimit(resource, &limit);
  }
}

constexpr std::string_view kSandboxPrefix = "ipv6seq-program-";

// A test killed before its sandboxes' destructors ran leaves their folders behind. Each is
// named by the process that made it, so those whose process is gone can be told from the
// ones a test running beside this one still uses, and are removed.
void RemoveLeftovers(const fs::path& temp) {
  std::error_code ec;
  for (fs::directory_iterator it(temp, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(kSandboxPrefix)) {
      continue;
    }
    const char* first = name.data() + kSandboxPrefix.size();
    pid_t owner = 0;
    const auto [rest, error] = std::from_chars(first, name.data() + name.size(), owner);
    if (error == std::errc() && owner > 0 && *rest == '-' && kill(owner, 0) != 0 &&
        errno == ESRCH) {
      std::error_code ignored;
      fs::remove_all(it->path(), ignored);
    }
  }
}

}  // namespace

bool Emulated() { return !ipv6seq_test::Emulator().empty(); }

Outcome RunProgram(const Launch& launch) {
  Outcome outcome;
  int out_pipe[2] = {-1, -1};
  int err_pipe[2];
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
      close(out_pipe[0]);
      out_pipe[0] = -1;
    }
  }
  const int in_fd = open(launch.stdin_path.c_str(), O_RDONLY | O_CLOEXEC);
  const int zero_fd = open("/dev/zero", O_RDONLY | O_CLOEXEC);

  // Under an emulator, it starts the program with the test's argv[0] in place of the path.
  const Words emulator = ipv6seq_test::Emulator();
  Words words = launch.argv;
  std::string program = IPV6SEQ_BINARY;
  if (!emulator.empty() && !words.empty()) {
    words = Cat(emulator, {"-0", launch.argv[0], program});
    words.insert(words.end(), launch.argv.begin() + 1, launch.argv.end());
    program = emulator[0];
  }
  std::vector<char*> argv = CStrings(words);
  std::vector<char*> envp = CStrings(launch.env);
  const std::string cwd = launch.cwd.string();
  sigset_t mask;
  sigemptyset(&mask);
  for (int sig : launch.blocked) {
    sigaddset(&mask, sig);
  }

  const pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    dup2(in_fd, 0);
    dup2(out_fd, 1);
    dup2(err_pipe[1], 2);
    if (launch.inherited_fd == zero_fd) {
      fcntl(zero_fd, F_SETFD, 0);  // dup2 onto itself would keep close-on-exec
    } else if (launch.inherited_fd >= 0) {
      dup2(zero_fd, launch.inherited_fd);
    }
    // Nothing the test runner happened to leave open may reach the program.
    const unsigned keep = launch.inherited_fd >= 0 ? static_cast<unsigned>(launch.inherited_fd) : 2;
    close_range(3, keep > 3 ? keep - 1 : 2, 0);
    close_range(std::max(keep + 1, 3u), ~0u, 0);
    for (int fd : launch.closed) {
      close(fd);
    }
    for (int sig = 1; sig < NSIG; ++sig) {
      signal(sig, SIG_DFL);
    }
    for (int sig : launch.ignored) {
      signal(sig, SIG_IGN);
    }
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    SetSoftLimit(RLIMIT_NOFILE, launch.nofile);
    SetSoftLimit(RLIMIT_AS, launch.address_space);
    if (launch.cores) {
      rlimit limit = {RLIM_INFINITY, RLIM_INFINITY};
      setrlimit(RLIMIT_CORE, &limit);
    }
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) {
      _exit(126);
    }
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  for (int fd : {out_fd, err_pipe[1], in_fd, zero_fd}) {
    close(fd);
  }

  std::vector<pollfd> fds;
  std::vector<std::string*> sinks;
  if (out_pipe[0] >= 0) {
    fds.push_back({out_pipe[0], POLLIN, 0});
    sinks.push_back(&outcome.out);
  }
  fds.push_back({err_pipe[0], POLLIN, 0});
  sinks.push_back(&outcome.err);

  // Every signal of a storm, and the SIGCONT that ends it, is sent while the program has
  // more to write than the pipe holds and one read takes, so before it can begin to exit:
  // what it wrote is at most what was read and what the pipe holds.
  constexpr size_t kReadSize = 4096;
  bool storming = !launch.storm.empty();
  size_t margin = 0;
  if (storming) {
    const int pipeful = out_pipe[0] >= 0 ? fcntl(out_pipe[0], F_GETPIPE_SZ) : -1;
    margin = pipeful > 0 ? static_cast<size_t>(pipeful) + kReadSize : 0;
    if (margin == 0 || launch.storm_out <= margin) {
      ADD_FAILURE() << "a storm needs more captured output than a pipeful and a read (" << margin
                    << " bytes), not " << launch.storm_out;
      storming = false;
    }
  }

  // A hung program must fail the test, not hang the suite. Hung is silent: one that goes on
  // writing is let end however slowly a loaded machine runs it (ten thousand children take
  // minutes under the sanitizers there), so each read moves the deadline on.
  constexpr auto kSilence = std::chrono::seconds(300);
  auto deadline = std::chrono::steady_clock::now() + kSilence;
  size_t next_signal = 0;
  size_t open_streams = fds.size();
  std::vector<char> buf(kReadSize);
  while (open_streams > 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      ADD_FAILURE() << "the program wrote nothing for 300 s and had not ended; killed";
      break;
    }
    int ready = poll(fds.data(), fds.size(), storming ? 1 : 1000);
    if (ready < 0 && errno != EINTR) {
      ADD_FAILURE() << "poll: " << strerror(errno);
      break;
    }
    if (storming) {
      // Since the last look, at most one read of kReadSize bytes came from standard output.
      if (outcome.out.size() + margin >= launch.storm_out) {
        storming = false;
        kill(pid, SIGCONT);  // never leave it stopped
      } else {
        kill(pid, launch.storm[next_signal++ % launch.storm.size()]);
      }
    }
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) {
        continue;
      }
      ssize_t n = read(fds[i].fd, buf.data(), buf.size());
      if (n > 0) {
        sinks[i]->append(buf.data(), static_cast<size_t>(n));
        deadline = std::chrono::steady_clock::now() + kSilence;
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_streams;
      }
    }
  }
  if (storming) {
    kill(pid, SIGCONT);
  }
  for (const pollfd& p : fds) {
    if (p.fd >= 0) {
      close(p.fd);
    }
  }
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  outcome.status = DescribeStatus(status);
  outcome.maxrss_kib = usage.ru_maxrss;
  return outcome;
}

::testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected) {
  if (actual == expected) {
    return ::testing::AssertionSuccess();
  }
  size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) {
    ++at;
  }
  return ::testing::AssertionFailure()
         << "sizes " << actual.size() << " (actual) and " << expected.size()
         << " (expected), first difference at byte " << at << ": actual "
         << ::testing::PrintToString(actual.substr(at, 40)) << ", expected "
         << ::testing::PrintToString(expected.substr(at, 40));
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const fs::path& path, const std::string& text, fs::perms perms) {
  std::ofstream(path, std::ios::binary) << text;
  fs::permissions(path, perms);
}

Sandbox::Sandbox() {
  const fs::path temp = fs::temp_directory_path();
  RemoveLeftovers(temp);
  std::string pattern =
      (temp / (std::string(kSandboxPrefix) + std::to_string(getpid()) + "-XXXXXX")).string();
  root_ = mkdtemp(pattern.data());
  fs::create_directories(root_ / "bin");
  fs::create_directories(root_ / "work");
  fs::create_symlink(FAKE_SUDO, root_ / "bin" / "sudo");
}

Sandbox::~Sandbox() {
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

Words Sandbox::Env(const std::string& script) const {
  Words env = Cat({"PATH=" + bin().string(), "FAKE_LOG=" + log().string()},
                  ipv6seq_test::SanitizerOptions());
  if (!script.empty()) {
    // The script's own PATH finds the usual tools; the program's finds only sudo.
    env.push_back("FAKE_SCRIPT=PATH=/usr/bin:/bin\n" + script);
  }
  return env;
}

std::vector<Words> Sandbox::Calls() const {
  const std::string text = ReadFile(log());
  std::vector<Words> calls;
  size_t at = 0;
  auto next = [&]() {
    const size_t end = std::min(text.find('\0', at), text.size());
    std::string word = text.substr(at, end - at);
    at = end + 1;
    return word;
  };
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

Words AddCall(const std::string& address_argument, const std::string& interface) {
  return {"sudo", "ip", "-6", "addr", "add", address_argument, "dev", interface};
}

std::vector<Words> AddCalls(const Words& address_arguments, const std::string& interface) {
  std::vector<Words> calls;
  for (const std::string& argument : address_arguments) {
    calls.push_back(AddCall(argument, interface));
  }
  return calls;
}

Words Cat(Words a, const Words& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<Report> ReadReports(const fs::path& path) {
  std::vector<Report> reports(1);
  std::istringstream in(ReadFile(path));
  std::string line;
  while (std::getline(in, line)) {
    Report& r = reports.back();
    auto value = [&](size_t from) {
      size_t start = line.find_first_not_of(" \t", from);
      return start == std::string::npos ? std::string() : line.substr(start);
    };
    if (line == "--") {
      reports.emplace_back();
    } else if (line.rfind("fd ", 0) == 0) {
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
  reports.pop_back();
  return reports;
}

std::string MaskText(const std::vector<int>& signals) {
  uint64_t bits = 0;
  for (int sig : signals) {
    bits |= uint64_t{1} << (sig - 1);
  }
  char text[17];
  snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(bits));
  return text;
}

std::string Usage(const std::string& program) {
  ipv6seq::FlagSet set;
  ipv6seq::Options options;
  ipv6seq::DefineOptions(set, options);
  return set.Usage(program);
}

std::string RunError(const std::string& address, const std::string& failure,
                     const std::string& output) {
  return "Error running command for address " + address + ": " + failure + "\nOutput: " + output +
         "\n";
}

std::string Added(const std::string& address, const std::string& interface) {
  return "Added IPv6 address " + address + " to interface " + interface + "\n";
}

std::string Exists(const std::string& address) {
  return "Address " + address + " already exists, skipping...\n";
}

}  // namespace program_test
