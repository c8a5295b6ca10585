// Stands in for sudo in the benchmarks. Built twice: as it is, it exits 0 at once, so a
// run measures only the cost of starting, capturing and reaping one child; with
// WRITER defined it first writes BENCH_WRITE_BYTES bytes to standard output and then
// exits with BENCH_EXIT_CODE, for the memory figure.

#ifdef WRITER
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static unsigned long long EnvNumber(const char* name) {
  const char* text = getenv(name);
  return text != NULL ? strtoull(text, NULL, 10) : 0;
}

int main(void) {
  // Lines of text rather than zeros, so that nothing on the way can cheat on the content.
  static char chunk[1 << 20];
  for (size_t i = 0; i < sizeof chunk; ++i) {
    chunk[i] = (i % 64 == 63) ? '\n' : (char)('a' + (char)(i % 26));
  }
  unsigned long long left = EnvNumber("BENCH_WRITE_BYTES");
  while (left > 0) {
    size_t want = left < sizeof chunk ? (size_t)left : sizeof chunk;
    ssize_t n = write(STDOUT_FILENO, chunk, want);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return 100;
    }
    left -= (unsigned long long)n;
  }
  return (int)EnvNumber("BENCH_EXIT_CODE");
}
#else
int main(void) { return 0; }
#endif
