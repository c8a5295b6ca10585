#include "process/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <utility>
#include <vector>

#include "base/fd.h"
#include "base/quote.h"
#include "output/output.h"
#include "process/reserved_signals.h"

namespace ipv6seq {
namespace {

constexpr std::string_view kNotFound = "executable file not found in $PATH";
constexpr std::string_view kRelative = "cannot run executable found relative to current directory";

// Names of the Linux signals 1 to 31, as the run-error line shows them.
constexpr std::array<std::string_view, 31> kSignalNames = {
    "hangup",
    "interrupt",
    "quit",
    "illegal instruction",
    "trace/breakpoint trap",
    "aborted",
    "bus error",
    "floating point exception",
    "killed",
    "user defined signal 1",
    "segmentation fault",
    "user defined signal 2",
    "broken pipe",
    "alarm clock",
    "terminated",
    "stack fault",
    "child exited",
    "continued",
    "stopped (signal)",
    "stopped",
    "stopped (tty input)",
    "stopped (tty output)",
    "urgent I/O condition",
    "CPU time limit exceeded",
    "file size limit exceeded",
    "virtual timer expired",
    "profiling timer expired",
    "window changed",
    "I/O possible",
    "power failure",
    "bad system call",
};

// Space kept free before each read: a full pipe's worth.
constexpr size_t kMinRead = size_t{64} << 10;

RunFailure SystemFailure(std::string operation, int code) {
  RunFailure failure;
  failure.kind = RunFailure::Kind::kSystem;
  failure.code = code;
  failure.operation = std::move(operation);
  return failure;
}

RunFailure LookupFailure(std::string_view name, std::string cause) {
  RunFailure failure;
  failure.kind = RunFailure::Kind::kLookup;
  failure.name = std::string(name);
  failure.cause = std::move(cause);
  return failure;
}

// Lexical cleaning: repeated "/" collapsed, "." dropped, an element dropped together with
// a following "..", ".." at the root dropped, leading ".." of a relative path kept, no
// trailing "/"; nothing left is ".".
std::string CleanPath(std::string_view path) {
  const bool rooted = !path.empty() && path.front() == '/';
  std::string out = rooted ? "/" : "";
  size_t floor = out.size();  // ".." never removes anything before this point
  size_t pos = 0;
  while (pos < path.size()) {
    if (path[pos] == '/') {
      ++pos;
      continue;
    }
    const size_t end = std::min(path.find('/', pos), path.size());
    const std::string_view element = path.substr(pos, end - pos);
    pos = end;
    if (element == ".") {
      continue;
    }
    if (element == "..") {
      if (out.size() > floor) {
        const size_t cut = out.rfind('/');
        out.resize(cut == std::string::npos ? floor : std::max(cut, floor));
      } else if (!rooted) {
        if (!out.empty()) {
          out += '/';
        }
        out += "..";
        floor = out.size();
      }
      continue;
    }
    if (!out.empty() && out.back() != '/') {
      out += '/';
    }
    out += element;
  }
  if (out.empty()) {
    out.push_back('.');  // not `= "."`: g++ 12 -O3 warns (-Wrestrict) on it
  }
  return out;
}

// 0 when `path` is a file (not a directory) that the effective ids may execute, else why not.
int CheckExecutable(const std::string& path) {
  if (path.find('\0') != std::string::npos) {
    return EINVAL;  // would name a different file
  }
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    return errno;
  }
  if (S_ISDIR(info.st_mode)) {
    return EISDIR;
  }
  if (faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) != 0) {
    return errno;
  }
  return 0;
}

// The program's environment for the child: of entries that share a name only the first,
// as a lookup by name sees it, and no empty entries. The name ends at the first "=" after
// the first byte; an entry with no such "=" has no name and is passed on as it is.
std::vector<char*> ChildEnvironment() {
  std::vector<char*> env;
  std::vector<std::pair<std::string_view, size_t>> named;  // name, index in env
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    if (text.empty()) {
      continue;
    }
    const size_t equals = text.find('=', 1);
    if (equals != std::string_view::npos) {
      named.emplace_back(text.substr(0, equals), env.size());
    }
    env.push_back(*entry);
  }
  // Sorting by name, then position, puts each name's first entry at the head of its run.
  std::sort(named.begin(), named.end());
  for (size_t i = 1; i < named.size(); ++i) {
    if (named[i].first == named[i - 1].first) {
      env[named[i].second] = nullptr;
    }
  }
  std::erase(env, nullptr);
  env.push_back(nullptr);
  return env;
}

// Runs `f` when the scope ends, on every way out.
template <typename F>
class ScopeExit {
 public:
  explicit ScopeExit(F f) : f_(std::move(f)) {}
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;
  ~ScopeExit() { f_(); }

 private:
  F f_;
};

// Starts `path` with the argument vector `argv`, standard input from /dev/null, and standard
// output and error on one new pipe, whose read end goes to `output`.
std::optional<RunFailure> Spawn(const std::string& path, std::span<const std::string> argv,
                                pid_t& pid, Fd& output) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) {
    // An argument cannot carry a NUL byte; cutting it short would run a different command.
    if (arg.find('\0') != std::string::npos) {
      return SystemFailure("fork/exec " + path, EINVAL);
    }
    args.push_back(const_cast<char*>(arg.c_str()));
  }
  args.push_back(nullptr);

  // Close-on-exec everywhere: only the dup2 copies below reach the child.
  Fd null_input(open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!null_input.KeepAboveStdio()) {
    return SystemFailure("open /dev/null", errno);
  }
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    return SystemFailure("pipe2", errno);
  }
  Fd reader(ends[0]);
  Fd writer(ends[1]);
  if (!reader.KeepAboveStdio() || !writer.KeepAboveStdio()) {
    return SystemFailure("pipe2", errno);
  }

  // posix_spawn and its helpers return the error number and leave errno alone.
  const auto spawn_failure = [&path](int error) {
    return SystemFailure("fork/exec " + path, error);
  };
  posix_spawn_file_actions_t actions;
  if (const int error = posix_spawn_file_actions_init(&actions); error != 0) {
    return spawn_failure(error);
  }
  const ScopeExit destroy_actions([&actions] { posix_spawn_file_actions_destroy(&actions); });
  posix_spawnattr_t attributes;
  if (const int error = posix_spawnattr_init(&attributes); error != 0) {
    return spawn_failure(error);
  }
  const ScopeExit destroy_attributes([&attributes] { posix_spawnattr_destroy(&attributes); });

  // The child stays in our process group (sudo may need the terminal) and keeps the signal
  // mask, which this program never changes. exec puts caught signals back at their default,
  // and the program ignores none itself, so only glibc's own signals need resetting.
  const sigset_t reserved = LibcReservedSignals();
  if (const int error = posix_spawnattr_setsigdefault(&attributes, &reserved); error != 0) {
    return spawn_failure(error);
  }
  if (const int error = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF); error != 0) {
    return spawn_failure(error);
  }
  for (const auto& [from, to] :
       {std::pair{null_input.get(), STDIN_FILENO}, std::pair{writer.get(), STDOUT_FILENO},
        std::pair{writer.get(), STDERR_FILENO}}) {
    if (const int error = posix_spawn_file_actions_adddup2(&actions, from, to); error != 0) {
      return spawn_failure(error);
    }
  }
  std::vector<char*> env = ChildEnvironment();
  if (const int error =
          posix_spawn(&pid, path.c_str(), &actions, &attributes, args.data(), env.data());
      error != 0) {
    return spawn_failure(error);
  }
  output = std::move(reader);
  return std::nullopt;  // the write end closes here, so only the child holds it
}

// Reads until every holder of the write end has closed it. 0, or the errno of the failure.
int ReadToEnd(int fd, Buffer& out) {
  for (;;) {
    const std::span<char> room = out.Reserve(kMinRead);
    if (room.empty()) {
      return ENOMEM;
    }
    const ssize_t n = read(fd, room.data(), room.size());
    if (n > 0) {
      out.Commit(static_cast<size_t>(n));
    } else if (n == 0) {
      return 0;
    } else if (errno != EINTR) {
      return errno;
    }
  }
}

// 0 once `pid` is reaped into `status`, or the errno of the failure.
int Reap(pid_t pid, int& status) {
  for (;;) {
    if (waitpid(pid, &status, 0) == pid) {
      return 0;
    }
    if (errno != EINTR) {
      return errno;
    }
  }
}

std::optional<RunFailure> FromStatus(int status) {
  RunFailure failure;
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) {
      return std::nullopt;
    }
    failure.kind = RunFailure::Kind::kExit;
    failure.code = WEXITSTATUS(status);
    return failure;
  }
  // Without WUNTRACED or WCONTINUED, waitpid reports nothing but exits and signal deaths.
  failure.kind = RunFailure::Kind::kSignal;
  failure.code = WTERMSIG(status);
  failure.core_dumped = WCOREDUMP(status);
  return failure;
}

}  // namespace

std::string RunFailure::Text() const {
  switch (kind) {
    case Kind::kLookup:
      return "exec: " + Quote(name) + ": " + cause;
    case Kind::kExit:
      return "exit status " + std::to_string(code);
    case Kind::kSignal: {
      std::string text = "signal: ";
      if (code >= 1 && code <= static_cast<int>(kSignalNames.size())) {
        text += kSignalNames[static_cast<size_t>(code - 1)];
      } else {
        text += "signal " + std::to_string(code);
      }
      if (core_dumped) {
        text += " (core dumped)";
      }
      return text;
    }
    case Kind::kSystem:
      break;
  }
  return operation + ": " + ErrorText(code);
}

LookupResult LookPath(std::string_view name) {
  if (name.find('/') != std::string_view::npos) {
    std::string path(name);
    if (const int error = CheckExecutable(path); error != 0) {
      return {std::move(path), LookupFailure(name, ErrorText(error))};
    }
    return {std::move(path), std::nullopt};
  }
  // getenv sees the first PATH entry. An empty PATH searches nowhere, not even ".".
  const char* value = std::getenv("PATH");
  const std::string_view list = value == nullptr ? "" : value;
  if (!list.empty()) {
    size_t begin = 0;
    for (;;) {
      const size_t end = std::min(list.find(':', begin), list.size());
      std::string_view dir = list.substr(begin, end - begin);
      if (dir.empty()) {
        dir = ".";
      }
      std::string candidate = CleanPath(std::string(dir) + "/" + std::string(name));
      if (CheckExecutable(candidate) == 0) {
        // A program found through a relative piece depends on where the program was
        // started from; it is refused, and the search stops rather than running a later one.
        if (candidate.front() != '/') {
          return {std::move(candidate), LookupFailure(name, std::string(kRelative))};
        }
        return {std::move(candidate), std::nullopt};
      }
      if (end == list.size()) {
        break;
      }
      begin = end + 1;
    }
  }
  return {"", LookupFailure(name, std::string(kNotFound))};
}

RunResult Run(std::span<const std::string> argv) {
  RunResult result;
  if (argv.empty()) {
    result.failure = SystemFailure("fork/exec", EINVAL);
    return result;
  }
  LookupResult found = LookPath(argv[0]);
  if (found.failure) {
    result.failure = std::move(found.failure);
    return result;
  }
  pid_t pid = -1;
  Fd output;
  if (std::optional<RunFailure> failure = Spawn(found.path, argv, pid, output)) {
    result.failure = std::move(failure);
    return result;
  }
  const int read_error = ReadToEnd(output.get(), result.output);
  // Closed before the wait: a child still writing after a failed read gets EPIPE rather
  // than blocking on a full pipe for ever.
  output.Close();
  int status = 0;
  if (const int error = Reap(pid, status); error != 0) {
    result.failure = SystemFailure("wait", error);
    return result;
  }
  result.failure = FromStatus(status);
  // Reading the pipe is part of the wait; the child's own failure is the better news.
  if (!result.failure && read_error != 0) {
    result.failure = SystemFailure("wait", read_error);
  }
  return result;
}

}  // namespace ipv6seq
