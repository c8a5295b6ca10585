// check-conf: the boot unit's look at a run's conf before anything is added. systemd passes
// over a line it cannot read (a byte-order mark before a key, a misspelt key, a line
// without "="), and the unit's defaults then stand in for what the line meant: a run sent to
// eth0 and reported as a success. So every such line fails the run, one line each, naming
// the line and its key:
//   check-conf FILE
// exits 0 when systemd reads every line of FILE as IPV6, COUNT or INTERFACE (blank lines
// and comments aside), 1 otherwise. The tests compare its reading with systemd's:
//   check-conf --env [--comments-continue] FILE
// prints the variables a unit would get from FILE, each NAME=VALUE followed by a NUL byte,
// and exits 1 where systemd would not start the unit with FILE; --comments-continue reads as
// systemd before 254 did.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "base/fd.h"
#include "conf/conf.h"
#include "output/output.h"

namespace {

// systemd drops an assignment longer than about 2 MiB with no more than a line in the
// journal; no assignment of a conf this size can reach that.
constexpr size_t kLargest = 65536;

struct Loaded {
  std::string text;
  std::string failure;  ///< empty when read
};

Loaded Load(const std::string& path) {
  // Followed through links, as systemd reads it; a FIFO must not hold the run up.
  ipv6seq::Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat info {};
  if (fd.get() < 0 || fstat(fd.get(), &info) != 0) {
    return {"", ipv6seq::ErrorText(errno)};
  }
  if (!S_ISREG(info.st_mode)) {
    return {"", "not a regular file"};
  }
  if (static_cast<uint64_t>(info.st_size) > kLargest) {
    return {"", std::to_string(info.st_size) + " bytes, more than the " + std::to_string(kLargest) +
                    " a conf may hold"};
  }
  std::string text(kLargest + 1, '\0');
  size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = read(fd.get(), text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return {"", ipv6seq::ErrorText(errno)};
    }
    if (n == 0) {
      break;
    }
    got += static_cast<size_t>(n);
  }
  if (got > kLargest) {
    return {"", "it grew past the " + std::to_string(kLargest) +
                    " bytes a conf may hold as it was read"};
  }
  text.resize(got);
  return {std::move(text), ""};
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  ipv6seq::Report report;
  const bool env = !args.empty() && args.front() == "--env";
  const bool continues = env && args.size() == 3 && args[1] == "--comments-continue";
  if (args.size() != (env ? (continues ? 3U : 2U) : 1U)) {
    ipv6seq::WriteLastWords("Usage: check-conf [--env [--comments-continue]] FILE\n");
    return 2;
  }
  const std::string path(args.back());
  Loaded loaded = Load(path);
  if (!loaded.failure.empty()) {
    report.Print({path, ": ", loaded.failure, ": nothing added\n"});
    return report.Finish(1);
  }
  const ipv6seq::conf::Reading reading = ipv6seq::conf::Read(loaded.text, continues);
  if (env) {
    const auto variables = ipv6seq::conf::Environment(reading);
    if (!variables) {
      ipv6seq::WriteLastWords(path + ": systemd refuses it, and the unit does not start\n");
      return 1;
    }
    for (const auto& [name, value] : *variables) {
      report.Print({name, "=", value, std::string_view("\0", 1)});
    }
    return report.Finish(0);
  }
  const std::vector<std::string> problems = ipv6seq::conf::Problems(reading);
  for (const std::string& problem : problems) {
    report.Print({path, ":", problem, ": nothing added\n"});
  }
  return report.Finish(problems.empty() ? 0 : 1);
}
