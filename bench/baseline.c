// The floor for running one child per address: N times, find the program on PATH, spawn
// it with standard input from /dev/null and standard output and error into one pipe,
// read the pipe to its end, reap the child and print one line. Nothing else: no option
// reading, no address work, no classification.
//
// usage: baseline N [NAME]   (NAME defaults to sudo; it gets the argument words of an add)

#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

// Looked up anew for every child, as a real run has to: PATH may point at a new program.
static int LookPath(const char* name, char* out, size_t out_size) {
  const char* path = getenv("PATH");
  if (path == NULL) {
    return -1;
  }
  while (*path != '\0') {
    const char* end = strchr(path, ':');
    size_t len = end != NULL ? (size_t)(end - path) : strlen(path);
    if (len > 0 && path[0] == '/') {
      int n = snprintf(out, out_size, "%.*s/%s", (int)len, path, name);
      struct stat st;
      if (n > 0 && (size_t)n < out_size && stat(out, &st) == 0 && !S_ISDIR(st.st_mode) &&
          faccessat(AT_FDCWD, out, X_OK, AT_EACCESS) == 0) {
        return 0;
      }
    }
    if (end == NULL) {
      break;
    }
    path = end + 1;
  }
  return -1;
}

static void WriteAll(const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(STDOUT_FILENO, data, size);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;
    }
    data += n;
    size -= (size_t)n;
  }
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s N [NAME]\n", argv[0]);
    return 2;
  }
  long count = strtol(argv[1], NULL, 10);
  char* name = argc > 2 ? argv[2] : "sudo";
  char* child_argv[] = {name, "ip", "-6", "addr", "add", "2001:db8::1/64", "dev", "lo", NULL};

  size_t capacity = 1 << 16;
  char* output = malloc(capacity);
  if (output == NULL) {
    return 1;
  }
  for (long i = 0; i < count; ++i) {
    char path[PATH_MAX];
    if (LookPath(name, path, sizeof path) != 0) {
      fprintf(stderr, "%s: not found on PATH\n", name);
      return 1;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
      perror("pipe2");
      return 1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    pid_t pid;
    int rc = posix_spawn(&pid, path, &actions, NULL, child_argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
      fprintf(stderr, "posix_spawn: %s\n", strerror(rc));
      return 1;
    }

    size_t size = 0;
    for (;;) {
      if (capacity - size < 4096) {
        capacity *= 2;
        char* grown = realloc(output, capacity);
        if (grown == NULL) {
          return 1;
        }
        output = grown;
      }
      ssize_t n = read(fds[0], output + size, capacity - size);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        break;
      }
      size += (size_t)n;
    }
    close(fds[0]);

    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    char line[128];
    int len = snprintf(line, sizeof line, "child %ld: status %d, %zu bytes\n", i + 1,
                       WIFEXITED(status) ? WEXITSTATUS(status) : -1, size);
    WriteAll(line, (size_t)len);
  }
  free(output);
  return 0;
}
