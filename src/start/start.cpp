// ipv6-seq's start: the first program the boot unit runs, in the environment systemd made
// from the run's conf. Like `env -i`, it starts PROGRAM with its ARGs and an environment of
// exactly the NAME=VALUE words before it:
//   start [NAME=VALUE]... /PROGRAM [ARG]...
// Unlike env, it is built without the C library and without a dynamic loader, so that no
// line of a conf can change what it does: no loader reads LD_TRACE_LOADED_OBJECTS= or any
// other LD_ name, GLIBC_TUNABLES= or MALLOC_ ones, no locale is read, and nothing searches a
// PATH. A list of such names to take away before a dynamically linked env would only be as
// whole as the glibc it was taken from: the loader compares most of its names in pieces,
// and which it holds whole changes between releases. Only the system calls write, execve
// and exit_group.

namespace {

#if defined(__x86_64__)
asm(R"(
  .text
  .globl _start
  _start:
    xor %ebp, %ebp
    mov %rsp, %rdi
    and $-16, %rsp
    call start_main
    hlt
)");
constexpr long kWrite = 1, kExecve = 59, kExitGroup = 231;
long SystemCall(long number, long a, long b, long c) {
  long result;
  asm volatile("syscall"
               : "=a"(result)
               : "a"(number), "D"(a), "S"(b), "d"(c)
               : "rcx", "r11", "memory");
  return result;
}
#elif defined(__aarch64__)
// The kernel leaves sp 16-byte aligned at entry, as the AAPCS64 wants it at a call; the frame
// pointer and link register are cleared so that a backtrace ends here.
asm(R"(
  .text
  .globl _start
  _start:
    mov x29, #0
    mov x30, #0
    mov x0, sp
    bl start_main
    brk #0
)");
// The generic system call numbers, which arm64 uses; its errno values are x86_64's.
constexpr long kWrite = 64, kExecve = 221, kExitGroup = 94;
long SystemCall(long number, long a, long b, long c) {
  register long x8 asm("x8") = number;
  register long x0 asm("x0") = a;
  register long x1 asm("x1") = b;
  register long x2 asm("x2") = c;
  asm volatile("svc #0" : "+r"(x0) : "r"(x8), "r"(x1), "r"(x2) : "memory");
  return x0;
}
#else
#error "start is written for x86_64 (amd64) and aarch64 (arm64) only"
#endif

// The exit statuses of env: its own failure, a program found but not run, none found.
constexpr int kUsage = 125, kCannotRun = 126, kNotFound = 127;
constexpr long kNoEntry = 2;  // ENOENT

[[noreturn]] void ExitWith(int status) {
  for (;;) {
    SystemCall(kExitGroup, status, 0, 0);
  }
}

long Length(const char* text) {
  long n = 0;
  while (text[n] != '\0') {
    ++n;
  }
  return n;
}

void Say(const char* text) {
  long n = Length(text);
  while (n > 0) {
    long written = SystemCall(kWrite, 2, reinterpret_cast<long>(text), n);
    if (written == -4) {
      continue;  // EINTR
    }
    if (written <= 0) {
      return;
    }
    text += written;
    n -= written;
  }
}

// The errno texts an exec can end with, as strerror words them.
const char* Reason(long error) {
  switch (error) {
    case 1:
      return "Operation not permitted";
    case 2:
      return "No such file or directory";
    case 7:
      return "Argument list too long";
    case 8:
      return "Exec format error";
    case 12:
      return "Cannot allocate memory";
    case 13:
      return "Permission denied";
    case 20:
      return "Not a directory";
    case 21:
      return "Is a directory";
    case 26:
      return "Text file busy";
    case 36:
      return "File name too long";
    case 40:
      return "Too many levels of symbolic links";
    default:
      return "the exec failed";
  }
}

bool IsAssignment(const char* word) {
  if (word[0] == '=' || word[0] == '\0') {
    return false;
  }
  for (; *word != '\0'; ++word) {
    if (*word == '=') {
      return true;
    }
  }
  return false;
}

}  // namespace

// What the kernel hands over: argc, then argv[0..argc-1], a null, the environment, a null.
// Named as the assembly above calls it, in C's linkage.
// NOLINTNEXTLINE(readability-identifier-naming)
extern "C" [[noreturn]] void start_main(long* stack) {
  const long count = stack[0];
  char** words = reinterpret_cast<char**>(stack + 1);
  long assignments = 0;
  while (1 + assignments < count && IsAssignment(words[1 + assignments])) {
    ++assignments;
  }
  const long program = 1 + assignments;
  if (program >= count || words[program][0] != '/') {
    Say("usage: start [NAME=VALUE]... /PROGRAM [ARG]...\n");
    ExitWith(kUsage);
  }
  // The assignments become the environment in place: moved down over argv[0] and ended
  // with a null where the last of them was, so that nothing needs memory of its own. The
  // program's own words, from words[program] on, stay as they are, null-ended.
  char* const path = words[program];
  for (long i = 0; i < assignments; ++i) {
    words[i] = words[i + 1];
  }
  words[assignments] = nullptr;
  const long error =
      -SystemCall(kExecve, reinterpret_cast<long>(path), reinterpret_cast<long>(words + program),
                   reinterpret_cast<long>(words));
  Say("start: cannot run ");
  Say(path);
  Say(": ");
  Say(Reason(error));
  Say("\n");
  ExitWith(error == kNoEntry ? kNotFound : kCannotRun);
}
