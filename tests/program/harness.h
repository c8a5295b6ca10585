// The harness of the program tests: runs the built program as a black box, with exact
// argument vector, environment, descriptors and signal state in and exact standard
// output, standard error and exit status out, beside a recording stand-in for sudo
// (fixtures/program/fake_sudo.cpp) on a temporary PATH.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace program_test {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;

// The test is built with the program's flags, so this tells whether the program is too.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
constexpr bool kAddressSanitizer = __has_feature(address_sanitizer);
#else
constexpr bool kAddressSanitizer = false;
#endif

// A dynamically linked program needs descriptors and address space of its own to load its
// libraries before it runs at all.
constexpr bool kStaticProgram = IPV6SEQ_STATIC_PROGRAM;

// Whether the program runs under qemu-user (a cross build's tests). What qemu itself
// changes between the harness and the program cannot be seen through it: a test of that
// is skipped there, with the reason (kEmulatedSkip and what qemu does).
bool Emulated();
constexpr const char* kEmulatedSkip = "not under qemu-user, which ";

// ---------------------------------------------------------------------------
// Running the program

enum class Stdout : uint8_t {
  kCaptured,    // a pipe the harness reads
  kDevFull,     // every write fails with ENOSPC
  kReaderGone,  // a pipe whose read end is already closed: writes fail with EPIPE
};

struct Launch {
  Words argv{};  // argv[0] included; may be empty words
  Words env{};   // the exact environment, empty and duplicate entries included
  fs::path cwd{};
  Stdout out = Stdout::kCaptured;
  std::string stdin_path = "/dev/null";
  std::vector<int> closed{};   // descriptors closed just before exec
  std::vector<int> ignored{};  // set to SIG_IGN before exec
  std::vector<int> blocked{};  // the start-up signal mask
  // Sent to the program in turn, one every millisecond, from its start until it has no
  // more than a pipeful and a read of its `storm_out` bytes left to write, then a SIGCONT:
  // it has more to write then, so the storm has ended before its exit path, where
  // LeakSanitizer's tracer would lose its stop to a SIGCONT and wait for ever.
  std::vector<int> storm{};
  size_t storm_out = 0;      // the size of the whole output; more than that margin
  int inherited_fd = -1;     // if set, /dev/zero is left open at this number, not close-on-exec
  rlim_t nofile = 0;         // if set, the soft open-files limit
  rlim_t address_space = 0;  // if set, the soft address-space limit, in bytes
  bool cores = false;        // lift the core size limit
};

struct Outcome {
  std::string out;
  std::string err;
  std::string status;  // "exit N" or "signal N" (+ " core")
  long maxrss_kib = 0;
};

/// Runs the program as `launch` says and waits for it; a program that has written nothing
/// for 300 s and still runs is killed and fails the test.
Outcome RunProgram(const Launch& launch);

/// Equality of possibly huge texts without printing megabytes on failure.
::testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected);

std::string ReadFile(const fs::path& path);
void WriteFile(const fs::path& path, const std::string& text, fs::perms perms);

// ---------------------------------------------------------------------------
// A temporary directory with the stand-in sudo in bin/, and what it recorded

class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const fs::path& root() const { return root_; }
  fs::path bin() const { return root_ / "bin"; }
  fs::path log() const { return root_ / "calls"; }
  fs::path report() const { return root_ / "report"; }

  /// PATH at bin/, the log, the sanitizers' options of the test's own environment, and
  /// the behaviour after recording (empty: exit 0).
  Words Env(const std::string& script = "") const;

  /// Every argument vector the stand-in was started with, in order.
  std::vector<Words> Calls() const;

 private:
  fs::path root_;
};

/// The argument vector of the child that adds one address.
Words AddCall(const std::string& address_argument, const std::string& interface);
std::vector<Words> AddCalls(const Words& address_arguments, const std::string& interface);
Words Cat(Words a, const Words& b);

// What one child reported of itself (FAKE_REPORT).
struct Report {
  std::map<int, std::string> fds;  // number -> "r /dev/null", "w pipe:[123]", ...
  std::string sig_blk, sig_ign, sig_cgt;
  std::string nofile;
  Words env;
};

std::vector<Report> ReadReports(const fs::path& path);

/// The 16 hex digits /proc/<pid>/status shows for a set of signals.
std::string MaskText(const std::vector<int>& signals);

// ---------------------------------------------------------------------------
// Expected output

inline constexpr char kProgram[] = "ipv6-seq";
inline constexpr char kTop[] = "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff";
inline constexpr char kNoStart[] =
    "Error: IPV6 environment variable not set and no IPv6 flag provided\n";

/// The usage screen for `program`, as the program's own option definitions give it (the
/// command-line tests check its exact bytes).
std::string Usage(const std::string& program);
std::string RunError(const std::string& address, const std::string& failure,
                     const std::string& output);
std::string Added(const std::string& address, const std::string& interface = "eth0");
std::string Exists(const std::string& address);

}  // namespace program_test
