// End-to-end runs of the built program with the real sudo and ip, inside a network
// namespace that each test creates and deletes, so the host's interfaces are never touched.
// sudo looks up the host's own name and, where that fails, starts its output with a warning;
// so the runs get a host name of their own that their own hosts file resolves, whatever this
// machine's name and /etc/hosts are.

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "emulator.h"
#include "sanitizer_options.h"

namespace {

struct Outcome {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or -1 when the process did not exit normally
};

std::string ShellQuote(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// What a run makes outside itself is named ipv6seq-e2e-PID-…, after its process: the network
// namespace under /run/netns, and its files under /tmp. A run killed before its TearDown
// (ctest ends a test at its timeout with SIGKILL) leaves them; the first test of the next run
// removes each whose process is gone, and never one of a run that still goes, side by side.
constexpr std::string_view kLeftPrefix = "ipv6seq-e2e-";

// Runs `words` through /bin/sh with stdout and stderr kept apart.
Outcome Sh(const std::vector<std::string>& words) {
  static std::atomic<int> counter{0};
  const std::string base = "/tmp/" + std::string(kLeftPrefix) + std::to_string(getpid()) + "-" +
                           std::to_string(counter++);
  std::string line;
  for (const std::string& w : words) {
    line += ShellQuote(w) + " ";
  }
  line += "</dev/null >" + base + ".out 2>" + base + ".err";
  const int raw = std::system(line.c_str());
  Outcome o;
  o.out = Slurp(base + ".out");
  o.err = Slurp(base + ".err");
  o.status = (raw != -1 && WIFEXITED(raw)) ? WEXITSTATUS(raw) : -1;
  unlink((base + ".out").c_str());
  unlink((base + ".err").c_str());
  return o;
}

// The pid in `name` if it is named as a run's leftovers, else 0.
pid_t OwnerOf(std::string_view name) {
  if (name.substr(0, kLeftPrefix.size()) != kLeftPrefix) {
    return 0;
  }
  name.remove_prefix(kLeftPrefix.size());
  pid_t pid = 0;
  size_t digits = 0;
  while (digits < name.size() && digits < 9 && name[digits] >= '0' && name[digits] <= '9') {
    pid = pid * 10 + (name[digits] - '0');
    ++digits;
  }
  return digits > 0 && digits < name.size() && name[digits] == '-' ? pid : 0;
}

// The names in `dir` that runs now gone left there.
std::vector<std::string> LeftByGoneRuns(const std::string& dir) {
  std::vector<std::string> left;
  DIR* entries = opendir(dir.c_str());
  if (entries == nullptr) {
    return left;
  }
  while (const dirent* entry = readdir(entries)) {
    const pid_t owner = OwnerOf(entry->d_name);
    if (owner > 0 && kill(owner, 0) != 0 && errno == ESRCH) {
      left.emplace_back(entry->d_name);
    }
  }
  closedir(entries);
  return left;
}

void SweepLeftovers() {
  for (const std::string& ns : LeftByGoneRuns("/run/netns")) {
    Sh({"ip", "netns", "del", ns});
  }
  for (const std::string& file : LeftByGoneRuns("/tmp")) {
    unlink(("/tmp/" + file).c_str());
  }
}

bool InCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

// Each test gets its own namespace holding a veth pair; v0 is the interface under test.
class RealRun : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (geteuid() != 0) {
      why = "needs root to create a network namespace";
    } else if (Sh({"sh", "-c", "command -v sudo && command -v ip"}).status != 0) {
      why = "needs sudo and ip (Debian packages sudo, iproute2)";
    } else {
      SweepLeftovers();
      ns_ = std::string(kLeftPrefix) + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
      hosts_ = "/tmp/" + ns_ + ".hosts";
      std::ofstream(hosts_) << "127.0.0.1 localhost\n::1 localhost " << kHostName << "\n";
      Outcome add = Sh({"ip", "netns", "add", ns_});
      if (add.status != 0) {
        why = "cannot create a network namespace: " + add.err;
        ns_.clear();
      } else if (InNs({"ip", "link", "add", "v0", "type", "veth", "peer", "name", "v1"}).status !=
                 0) {
        why = "cannot create a veth pair in the namespace";
      }
    }
    if (!why.empty()) {
      if (InCi()) {
        FAIL() << "end-to-end run impossible in CI: " << why;
      }
      GTEST_SKIP() << why;
    }
  }

  void TearDown() override {
    if (!ns_.empty()) {
      Sh({"ip", "netns", "del", ns_});
    }
    if (!hosts_.empty()) {
      unlink(hosts_.c_str());
    }
  }

  // The words in the test's network namespace, under the host name kHostName, which only the
  // test's hosts file (bound over /etc/hosts in a mount namespace of their own) knows.
  Outcome InNs(std::vector<std::string> words) {
    words.insert(words.begin(),
                 {"unshare", "--uts", "--mount", "--propagation=private", "sh", "-c",
                  "mount --bind \"$1\" /etc/hosts && hostname \"$2\" && shift 2 && exec \"$@\"",
                  "sh", hosts_, kHostName, "ip", "netns", "exec", ns_});
    return Sh(words);
  }

  // The program, in the namespace, with a plain environment.
  Outcome Program(const std::vector<std::string>& args, const std::string& ipv6_env = "") {
    std::vector<std::string> env;
    if (!ipv6_env.empty()) {
      env.push_back("IPV6=" + ipv6_env);
    }
    return ProgramWith(env, args);
  }

  // The program with `env` ("NAME=value") added to a plain environment, started through
  // `wrapper` (such as setpriv) when one is given.
  Outcome ProgramWith(const std::vector<std::string>& env, const std::vector<std::string>& args,
                      const std::vector<std::string>& wrapper = {}) {
    std::vector<std::string> words = wrapper;
    words.insert(words.end(), {"env", "-i", "PATH=/usr/sbin:/usr/bin:/sbin:/bin"});
    const std::vector<std::string> sanitizer = ipv6seq_test::SanitizerOptions();
    words.insert(words.end(), sanitizer.begin(), sanitizer.end());
    words.insert(words.end(), env.begin(), env.end());
    const std::vector<std::string> emulator = ipv6seq_test::Emulator();
    words.insert(words.end(), emulator.begin(), emulator.end());
    words.push_back(IPV6SEQ_BINARY);
    words.insert(words.end(), args.begin(), args.end());
    return InNs(words);
  }

  // The global addresses on v0, one "addr/len" per entry, sorted.
  std::vector<std::string> GlobalAddresses() { return Addresses("global"); }

  // The addresses on v0 of `scope`, one "addr/len" per entry, sorted.
  std::vector<std::string> Addresses(const std::string& scope) {
    Outcome shown = InNs({"ip", "-6", "-o", "addr", "show", "dev", "v0", "scope", scope});
    std::vector<std::string> found;
    std::istringstream lines(shown.out);
    std::string line;
    while (std::getline(lines, line)) {
      std::istringstream words(line);
      std::string word;
      while (words >> word) {
        if (word == "inet6" && words >> word) {
          found.push_back(word);
        }
      }
    }
    std::sort(found.begin(), found.end());
    return found;
  }

  static constexpr const char* kHostName = "ipv6seq-e2e";
  std::string ns_;
  std::string hosts_;
};

TEST_F(RealRun, AddsTheAddressesAfterTheStartAndSkipsThemOnARerun) {
  Outcome first = Program({"-ipv6", "2001:db8::ff", "-v6_n", "3", "-interface", "v0"});
  EXPECT_EQ(first.out,
            "Added IPv6 address 2001:db8::100 to interface v0\n"
            "Added IPv6 address 2001:db8::101 to interface v0\n"
            "Added IPv6 address 2001:db8::102 to interface v0\n");
  EXPECT_EQ(first.err, "");
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(GlobalAddresses(),
            (std::vector<std::string>{"2001:db8::100/64", "2001:db8::101/64", "2001:db8::102/64"}));

  // A longer re-run skips what is there and goes on past it.
  Outcome again = Program({"--ipv6=2001:db8::ff", "--v6_n=5", "--interface=v0"});
  EXPECT_EQ(again.out,
            "Address 2001:db8::100 already exists, skipping...\n"
            "Address 2001:db8::101 already exists, skipping...\n"
            "Address 2001:db8::102 already exists, skipping...\n"
            "Added IPv6 address 2001:db8::103 to interface v0\n"
            "Added IPv6 address 2001:db8::104 to interface v0\n");
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(GlobalAddresses().size(), 5u);
}

TEST_F(RealRun, TakesTheStartFromTheEnvironment) {
  Outcome run = Program({"-v6_n", "2", "-interface", "v0"}, "fd00:1::ffff");
  EXPECT_EQ(run.out,
            "Added IPv6 address fd00:1::1:0 to interface v0\n"
            "Added IPv6 address fd00:1::1:1 to interface v0\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(GlobalAddresses(), (std::vector<std::string>{"fd00:1::1:0/64", "fd00:1::1:1/64"}));
}

// ip's refusals are reported with ip's own words; the wording is ip's business, so the
// test asks ip directly for what it says and expects the program to pass it on.
TEST_F(RealRun, ReportsWhatIpSaysAndStopsAtTheFirstFailure) {
  struct Case {
    std::vector<std::string> args;
    std::string first;  // the address of the first step
    std::string dev;
  };
  const std::vector<Case> cases = {
      {{"-ipv6", "2001:db8::ff", "-v6_n", "3", "-interface", "nosuch"}, "2001:db8::100", "nosuch"},
      {{"-ipv6", "10.0.0.1", "-v6_n", "3", "-interface", "v0"}, "10.0.0.2", "v0"},
      // ip echoes the name in its error; that is no "already there".
      {{"-ipv6", "2001:db8::ff", "-v6_n", "2", "-interface",
        "nosuch ipv6: address already assigned"},
       "2001:db8::100",
       "nosuch ipv6: address already assigned"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first + " on " + c.dev);
    Outcome direct = InNs({"ip", "-6", "addr", "add", c.first + "/64", "dev", c.dev});
    ASSERT_NE(direct.status, 0);
    Outcome run = Program(c.args);
    EXPECT_EQ(run.out, "Error running command for address " + c.first + ": exit status " +
                           std::to_string(direct.status) + "\nOutput: " + direct.out + direct.err +
                           "\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(GlobalAddresses().empty());
  }
}

TEST_F(RealRun, ABadStartChangesNothing) {
  Outcome run = Program({"-ipv6", "2001:db8::1/64", "-interface", "v0"});
  EXPECT_EQ(run.out,
            "Error parsing IPv6 address from flag: ParseAddr(\"2001:db8::1/64\"): unexpected "
            "character, want colon (at \"/64\")\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(GlobalAddresses().empty());
}

// --- IPV6SEQ_VIA ------------------------------------------------------------------

// The same runs, one after the other on an interface that holds only one address of another
// prefix length, in every way; the netlink way must say what the default way says, line
// for line, whether it finds the addresses of a run there already or not.
TEST_F(RealRun, EveryWaySaysTheSameForTheSameRuns) {
  const std::string top = "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff";
  const std::vector<std::vector<std::string>> runs = {
      // Across the text forms: into and out of the mapped IPv4 range, and a field that
      // carries into the next.
      {"-ipv6", "2001:db8::fffe", "-v6_n", "3", "-interface", "v0"},
      {"-ipv6", "::fffe:ffff:fffe", "-v6_n", "3", "-interface", "v0"},
      {"-ipv6", "::ffff:255.255.255.254", "-v6_n", "3", "-interface", "v0"},
      // Again and further: the first three are there.
      {"-ipv6", "2001:db8::fffe", "-v6_n", "5", "-interface", "v0"},
      {"-ipv6", top, "-v6_n", "2", "-interface", "v0"},
      {"-ipv6", "2001:db8::1", "-v6_n", "0", "-interface", "v0"},
      // All of them there.
      {"-ipv6", "::fffe:ffff:fffe", "-v6_n", "3", "-interface", "v0"},
      // There with another prefix length: the kernel has it all the same.
      {"-ipv6", "2001:db8::ab:0", "-v6_n", "2", "-interface", "v0"},
  };
  const std::vector<std::string> ways = {"", "sudo", "netlink"};
  std::vector<std::vector<Outcome>> seen(ways.size());
  std::vector<std::vector<std::string>> left(ways.size());
  for (size_t w = 0; w < ways.size(); ++w) {
    ASSERT_EQ(InNs({"ip", "-6", "addr", "flush", "dev", "v0", "scope", "global"}).status, 0);
    ASSERT_EQ(InNs({"ip", "-6", "addr", "add", "2001:db8::ab:1/80", "dev", "v0"}).status, 0);
    for (const std::vector<std::string>& args : runs) {
      seen[w].push_back(ProgramWith({"IPV6SEQ_VIA=" + ways[w]}, args));
    }
    left[w] = GlobalAddresses();
  }
  EXPECT_EQ(seen[2][0].out,
            "Added IPv6 address 2001:db8::ffff to interface v0\n"
            "Added IPv6 address 2001:db8::1:0 to interface v0\n"
            "Added IPv6 address 2001:db8::1:1 to interface v0\n");
  EXPECT_EQ(seen[2][1].out,
            "Added IPv6 address ::fffe:ffff:ffff to interface v0\n"
            "Added IPv6 address ::ffff:0.0.0.0 to interface v0\n"
            "Added IPv6 address ::ffff:0.0.0.1 to interface v0\n");
  EXPECT_EQ(seen[2][3].out,
            "Address 2001:db8::ffff already exists, skipping...\n"
            "Address 2001:db8::1:0 already exists, skipping...\n"
            "Address 2001:db8::1:1 already exists, skipping...\n"
            "Added IPv6 address 2001:db8::1:2 to interface v0\n"
            "Added IPv6 address 2001:db8::1:3 to interface v0\n");
  EXPECT_EQ(seen[2][4].out, "Error: address space exhausted after " + top + "\n");
  EXPECT_EQ(seen[2][6].out,
            "Address ::fffe:ffff:ffff already exists, skipping...\n"
            "Address ::ffff:0.0.0.0 already exists, skipping...\n"
            "Address ::ffff:0.0.0.1 already exists, skipping...\n");
  EXPECT_EQ(seen[2][7].out,
            "Address 2001:db8::ab:1 already exists, skipping...\n"
            "Added IPv6 address 2001:db8::ab:2 to interface v0\n");
  EXPECT_EQ(left[2].size(), 13u);
  for (size_t w = 0; w < ways.size(); ++w) {
    SCOPED_TRACE("IPV6SEQ_VIA=" + ways[w]);
    EXPECT_EQ(left[w], left[2]);
    for (size_t r = 0; r < runs.size(); ++r) {
      SCOPED_TRACE("run " + std::to_string(r + 1));
      EXPECT_EQ(seen[w][r].out, seen[2][r].out);
      EXPECT_EQ(seen[w][r].err, "");
      EXPECT_EQ(seen[w][r].status, seen[2][r].status);
    }
  }
}

// Refusals of the netlink way, each with nothing added.
TEST_F(RealRun, TheNetlinkWaySaysWhyItStops) {
  // The kernel's own words for a refused address, as ip shows them ("Error: TEXT." or
  // "Error: TEXT", depending on its final full stop).
  Outcome direct = InNs({"ip", "-6", "addr", "add", "ff02::2/64", "dev", "v0"});
  ASSERT_NE(direct.status, 0);
  std::string kernel = direct.err;
  ASSERT_TRUE(kernel.starts_with("Error: ") && kernel.ends_with("\n")) << kernel;
  kernel = kernel.substr(7, kernel.size() - 8);

  const std::vector<std::string> netlink = {"IPV6SEQ_VIA=netlink"};
  const std::vector<std::string> no_net_admin = {"setpriv", "--inh-caps=-all",
                                                 "--bounding-set=-net_admin"};
  struct Row {
    std::string name;
    std::vector<std::string> env;
    std::vector<std::string> args;
    std::vector<std::string> wrapper;
    std::vector<std::string> lines;  // any of them
  };
  const auto another_way = [](const std::string& name, const std::string& value) {
    return Row{name,
               {"IPV6SEQ_VIA=" + value},
               {"-ipv6", "2001:db8::ff", "-interface", "v0"},
               {},
               {"Error: IPV6SEQ_VIA must be \"sudo\" or \"netlink\", not \"" + value + "\"\n"}};
  };
  const std::vector<Row> rows = {
      {"a missing interface",
       netlink,
       {"-ipv6", "2001:db8::ff", "-v6_n", "3", "-interface", "nosuch"},
       {},
       {"Error: no interface named \"nosuch\"\n"}},
      {"an empty interface name",
       netlink,
       {"-ipv6", "2001:db8::ff", "-interface", ""},
       {},
       {"Error: no interface named \"\"\n"}},
      {"without CAP_NET_ADMIN",
       netlink,
       {"-ipv6", "2001:db8::ff", "-v6_n", "3", "-interface", "v0"},
       no_net_admin,
       {"Error adding address 2001:db8::100 to interface v0: operation not permitted\n"}},
      {"an IPv4 start",
       netlink,
       {"-ipv6", "10.0.0.1", "-v6_n", "3", "-interface", "v0"},
       {},
       {"Error adding address 10.0.0.2 to interface v0: not an IPv6 address\n"}},
      {"a zone",
       netlink,
       {"-ipv6", "fe80::1%v0", "-v6_n", "3", "-interface", "v0"},
       {},
       {"Error adding address fe80::2%v0 to interface v0: an address with a zone cannot be "
        "added\n"}},
      {"the kernel's own text",
       netlink,
       {"-ipv6", "ff02::1", "-v6_n", "3", "-interface", "v0"},
       {},
       {"Error adding address ff02::2 to interface v0: " + kernel + "\n",
        "Error adding address ff02::2 to interface v0: " +
            (kernel.ends_with(".") ? kernel.substr(0, kernel.size() - 1) : kernel) + "\n"}},
      another_way("another way", "Netlink"),
      // A value is taken whole, not by its start.
      another_way("a way's name and more", "netlinks"),
      another_way("a way's name and a blank", "netlink "),
      another_way("the start of a way's name", "su"),
      {"another way, said before the missing start",
       {"IPV6SEQ_VIA=net\nlink"},
       {"-interface", "v0"},
       {},
       {"Error: IPV6SEQ_VIA must be \"sudo\" or \"netlink\", not \"net\\nlink\"\n"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Outcome run = ProgramWith(row.env, row.args, row.wrapper);
    EXPECT_NE(std::find(row.lines.begin(), row.lines.end(), run.out), row.lines.end()) << run.out;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(GlobalAddresses().empty());
  }
}

// An interface may be named by one of its other names, which can be longer than a main
// name (15 bytes) up to 127 bytes; every way adds to it, and the line names it whole. One of
// 15 bytes is asked for as a main name would be, the longer ones as other names.
TEST_F(RealRun, EveryWayAddsToAnotherNameOfTheInterface) {
  const std::vector<std::string> names = {"ipv6seq-alt-15b", "ipv6seq-altname-twenty",
                                          std::string(100, 'b'), std::string(127, 'a')};
  for (const std::string& name : names) {
    ASSERT_EQ(InNs({"ip", "link", "property", "add", "dev", "v0", "altname", name}).status, 0);
  }
  for (const std::string way : {"sudo", "netlink"}) {
    for (const std::string& name : names) {
      SCOPED_TRACE(way + ", a name of " + std::to_string(name.size()) + " bytes");
      ASSERT_EQ(InNs({"ip", "-6", "addr", "flush", "dev", "v0", "scope", "global"}).status, 0);
      Outcome run = ProgramWith({"IPV6SEQ_VIA=" + way},
                                {"-ipv6", "2001:db8::ff", "-v6_n", "2", "-interface", name});
      EXPECT_EQ(run.out, "Added IPv6 address 2001:db8::100 to interface " + name +
                             "\nAdded IPv6 address 2001:db8::101 to interface " + name + "\n");
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(GlobalAddresses(),
                (std::vector<std::string>{"2001:db8::100/64", "2001:db8::101/64"}));
    }
  }
}

// The netlink way reads what the interface holds before its first request and skips those
// without asking; a run that stops after skips must stop where and as it did when it asked
// for every address.
TEST_F(RealRun, TheNetlinkWayStopsAfterSkipsAsWhenItAskedForEach) {
  // The last unicast addresses before the multicast ones; they are of site scope.
  const std::string below = "feff:ffff:ffff:ffff:ffff:ffff:ffff:";
  Outcome direct = InNs({"ip", "-6", "addr", "add", "ff00::/64", "dev", "v0"});
  ASSERT_NE(direct.status, 0);
  std::string kernel = direct.err;
  ASSERT_TRUE(kernel.starts_with("Error: ") && kernel.ends_with("\n")) << kernel;
  kernel = kernel.substr(7, kernel.size() - 8);
  const std::vector<std::string> no_net_admin = {"setpriv", "--inh-caps=-all",
                                                 "--bounding-set=-net_admin"};
  struct Row {
    std::string name;
    std::vector<std::string> there;  // added first, "addr/len"
    std::vector<std::string> args;
    std::vector<std::string> wrapper;
    std::vector<std::string> lines;  // any of them
  };
  const std::vector<Row> rows = {
      {"skips, then the kernel's refusal",
       {below + "fffe/64", below + "ffff/64"},
       {"-ipv6", below + "fffd", "-v6_n", "3", "-interface", "v0"},
       {},
       {"Address " + below +
            "fffe already exists, skipping...\n"
            "Address " +
            below +
            "ffff already exists, skipping...\n"
            "Error adding address ff00:: to interface v0: " +
            kernel + "\n",
        "Address " + below +
            "fffe already exists, skipping...\n"
            "Address " +
            below +
            "ffff already exists, skipping...\n"
            "Error adding address ff00:: to interface v0: " +
            (kernel.ends_with(".") ? kernel.substr(0, kernel.size() - 1) : kernel) + "\n"}},
      // The kernel refuses a caller without the capability before it looks for the
      // address, so the first address is asked for even when it is there.
      {"all there, without CAP_NET_ADMIN",
       {"2001:db8::100/64", "2001:db8::101/64"},
       {"-ipv6", "2001:db8::ff", "-v6_n", "2", "-interface", "v0"},
       no_net_admin,
       {"Error adding address 2001:db8::100 to interface v0: operation not permitted\n"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (const std::string scope : {"global", "site"}) {
      ASSERT_EQ(InNs({"ip", "-6", "addr", "flush", "dev", "v0", "scope", scope}).status, 0);
    }
    for (const std::string& address : row.there) {
      ASSERT_EQ(InNs({"ip", "-6", "addr", "add", address, "dev", "v0"}).status, 0) << address;
    }
    Outcome run = ProgramWith({"IPV6SEQ_VIA=netlink"}, row.args, row.wrapper);
    EXPECT_NE(std::find(row.lines.begin(), row.lines.end(), run.out), row.lines.end()) << run.out;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 1);
    std::vector<std::string> there = row.there;
    std::vector<std::string> left = Addresses("site");
    const std::vector<std::string> global = GlobalAddresses();
    left.insert(left.end(), global.begin(), global.end());
    std::sort(there.begin(), there.end());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, there);
  }
}

// What the README offers for far more addresses than an interface can take: a local route
// for a whole prefix, on which a process binds to any address and answers, with none of
// them on an interface. Run in a child that enters the test's namespace; the words of
// the first step that failed, or "" when a client got its answer.
std::string BindAndAnswer(const std::string& ns, const std::string& address, bool freebind) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) {
    return "pipe";
  }
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipe_fds[0]);
    const auto say = [&](const std::string& what) {
      const std::string text = what.empty() ? what : what + ": " + std::strerror(errno);
      (void)!write(pipe_fds[1], text.data(), text.size());
      _exit(0);
    };
    const int netns = open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (netns < 0 || setns(netns, CLONE_NEWNET) != 0) {
      say("setns");
    }
    sockaddr_in6 where{};
    where.sin6_family = AF_INET6;
    where.sin6_port = htons(8080);
    if (inet_pton(AF_INET6, address.c_str(), &where.sin6_addr) != 1) {
      say("inet_pton");
    }
    const int server = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    if (freebind && setsockopt(server, IPPROTO_IPV6, IPV6_FREEBIND, &on, sizeof on) != 0) {
      say("IPV6_FREEBIND");
    }
    if (bind(server, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
      say("bind");
    }
    if (listen(server, 1) != 0) {
      say("listen");
    }
    // The handshake completes into the backlog, so one thread can be both ends.
    const int client = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(client, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
      say("connect");
    }
    const int served = accept(server, nullptr, nullptr);
    std::array<char, 4> got{};
    if (served < 0 || write(client, "ping", 4) != 4 || read(served, got.data(), 4) != 4 ||
        write(served, "pong", 4) != 4 || read(client, got.data(), 4) != 4 ||
        std::string(got.data(), 4) != "pong") {
      say("answer");
    }
    say("");
  }
  close(pipe_fds[1]);
  std::string said;
  std::array<char, 256> buffer;
  ssize_t n;
  while ((n = read(pipe_fds[0], buffer.data(), buffer.size())) > 0) {
    said.append(buffer.data(), static_cast<size_t>(n));
  }
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return pid < 0 ? "fork" : said;
}

TEST_F(RealRun, AWholePrefixRoutedToLoServesEveryAddressInIt) {
  ASSERT_EQ(InNs({"ip", "link", "set", "lo", "up"}).status, 0);
  ASSERT_EQ(InNs({"ip", "-6", "route", "add", "local", "2001:db8::/64", "dev", "lo"}).status, 0);
  struct Row {
    std::string name;
    std::string nonlocal_bind;  // net.ipv6.ip_nonlocal_bind in the namespace
    bool freebind;
    std::string address;
    std::string want;
  };
  const std::vector<Row> rows = {
      {"the route alone lets no one bind", "0", false, "2001:db8::1:2345",
       "bind: " + std::string(std::strerror(EADDRNOTAVAIL))},
      {"IPV6_FREEBIND", "0", true, "2001:db8::1:2345", ""},
      {"net.ipv6.ip_nonlocal_bind", "1", false, "2001:db8::ffff:ffff:ffff:fffe", ""},
  };
  // A container that shares its host's network has /proc/sys read-only (systemd-nspawn
  // mounts it so): the namespace's setting can be read there but not changed, and the rows
  // that need it changed are left out, with the reason.
  const std::string setting = "/proc/sys/net/ipv6/ip_nonlocal_bind";
  const bool settable = InNs({"sh", "-c", "test -w " + setting}).status == 0;
  std::string left_out;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (settable) {
      ASSERT_EQ(InNs({"sh", "-c", "echo " + row.nonlocal_bind + " >" + setting}).status, 0);
    } else if (InNs({"cat", setting}).out != row.nonlocal_bind + "\n") {
      left_out += (left_out.empty() ? "" : ", ") + row.name;
      continue;
    }
    EXPECT_EQ(BindAndAnswer(ns_, row.address, row.freebind), row.want);
  }
  EXPECT_TRUE(GlobalAddresses().empty());
  if (!left_out.empty()) {
    GTEST_SKIP() << "left out (" << left_out << "): " << setting
                 << " cannot be written here (/proc/sys is read-only, as in a container that"
                    " shares its host's network)";
  }
}

// A report that cannot be written is said on standard error in every way, and the run
// still adds its addresses.
TEST_F(RealRun, EveryWaySaysALostReport) {
  const std::vector<std::string> stdout_closed = {"sh", "-c", "exec \"$@\" >&-", "sh"};
  for (const std::string way : {"sudo", "netlink"}) {
    SCOPED_TRACE(way);
    ASSERT_EQ(InNs({"ip", "-6", "addr", "flush", "dev", "v0", "scope", "global"}).status, 0);
    Outcome run =
        ProgramWith({"IPV6SEQ_VIA=" + way},
                    {"-ipv6", "2001:db8::ff", "-v6_n", "2", "-interface", "v0"}, stdout_closed);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Error: writing standard output: bad file descriptor\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(GlobalAddresses(),
              (std::vector<std::string>{"2001:db8::100/64", "2001:db8::101/64"}));
  }
}

}  // namespace
