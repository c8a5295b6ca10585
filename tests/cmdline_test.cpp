#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cmdline/flags.h"
#include "cmdline/int_parse.h"
#include "cmdline/options.h"

namespace ipv6seq {
namespace {

constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// ---------------------------------------------------------------------------
// Integer values

struct IntRow {
  std::string_view text;
  IntError error;
  int64_t value;  // checked only when error is kNone
};

TEST(ParseInt64, Table) {
  const std::vector<IntRow> rows = {
      // Every base spelling of sixteen.
      {"16", IntError::kNone, 16},
      {"+16", IntError::kNone, 16},
      {"0x10", IntError::kNone, 16},
      {"0X10", IntError::kNone, 16},
      {"020", IntError::kNone, 16},
      {"0o20", IntError::kNone, 16},
      {"0O20", IntError::kNone, 16},
      {"0b10000", IntError::kNone, 16},
      {"0B10000", IntError::kNone, 16},
      {"1_6", IntError::kNone, 16},
      {"-5", IntError::kNone, -5},
      {"0", IntError::kNone, 0},
      {"-0", IntError::kNone, 0},
      {"+0", IntError::kNone, 0},
      {"00", IntError::kNone, 0},
      {"0xAbC", IntError::kNone, 0xabc},
      {"-0x10", IntError::kNone, -16},
      // Syntax.
      {"", IntError::kSyntax, 0},
      {"+", IntError::kSyntax, 0},
      {"-", IntError::kSyntax, 0},
      {"+-5", IntError::kSyntax, 0},
      {"--5", IntError::kSyntax, 0},
      {"08", IntError::kSyntax, 0},
      {"09", IntError::kSyntax, 0},
      {"1.5", IntError::kSyntax, 0},
      {" 1", IntError::kSyntax, 0},
      {"1 ", IntError::kSyntax, 0},
      {"1a", IntError::kSyntax, 0},
      {"z", IntError::kSyntax, 0},
      {"0b102", IntError::kSyntax, 0},
      {"0o8", IntError::kSyntax, 0},
      {"0xg", IntError::kSyntax, 0},
      // A prefix needs at least one byte after it; otherwise the 0 means octal.
      {"0x", IntError::kSyntax, 0},
      {"0b", IntError::kSyntax, 0},
      {"0o", IntError::kSyntax, 0},
      {"-0x", IntError::kSyntax, 0},
      // Underscores: between digits, the prefix and an octal 0 counting as digits.
      {"_1", IntError::kSyntax, 0},
      {"1__0", IntError::kSyntax, 0},
      {"1_", IntError::kSyntax, 0},
      {"-_1", IntError::kSyntax, 0},
      {"0x_1", IntError::kNone, 1},
      {"0b_1", IntError::kNone, 1},
      {"0o_7", IntError::kNone, 7},
      {"0_7", IntError::kNone, 7},
      {"-0_7", IntError::kNone, -7},
      {"0x1_f", IntError::kNone, 31},
      {"0xf_f", IntError::kNone, 255},
      {"1_f", IntError::kSyntax, 0},
      {"0_", IntError::kSyntax, 0},
      {"0x_", IntError::kSyntax, 0},
      {"0x1__f", IntError::kSyntax, 0},
      {"0x1_", IntError::kSyntax, 0},
      {"1_000_000", IntError::kNone, 1000000},
      // The ends of the range.
      {"9223372036854775807", IntError::kNone, kMax},
      {"9223372036854775808", IntError::kRange, 0},
      {"-9223372036854775808", IntError::kNone, kMin},
      {"-9223372036854775809", IntError::kRange, 0},
      {"0x7fff_ffff_ffff_ffff", IntError::kNone, kMax},
      {"-0x8000000000000000", IntError::kNone, kMin},
      {"18446744073709551615", IntError::kRange, 0},  // fits 64 unsigned bits only
      {"-18446744073709551615", IntError::kRange, 0},
      {"18446744073709551616", IntError::kRange, 0},   // 2^64: the last addition carries out
      {"184467440737095516160", IntError::kRange, 0},  // the multiplication overflows
      {"0x1_0000_0000_0000_0000", IntError::kRange, 0},
      // Overflow wins over a bad byte or a bad underscore that follows it ...
      {"99999999999999999999x", IntError::kRange, 0},
      {"99999999999999999999 ", IntError::kRange, 0},
      {"99999999999999999999_", IntError::kRange, 0},
      {"_99999999999999999999", IntError::kRange, 0},
      // ... but not over one that comes before it.
      {"9x99999999999999999999", IntError::kSyntax, 0},
      {"9.99999999999999999999", IntError::kSyntax, 0},
      // The byte that would overflow is itself bad: its badness is seen first.
      {"1844674407370955162x", IntError::kSyntax, 0},
      {"1844674407370955162", IntError::kNone, 1844674407370955162},
      {"18446744073709551620", IntError::kRange, 0},
      // At the 64-bit boundary itself: the largest magnitude still fits when the bad byte
      // comes, and one above it has overflowed before it.
      {"18446744073709551615x", IntError::kSyntax, 0},
      {"18446744073709551616x", IntError::kRange, 0},
  };
  for (const IntRow& row : rows) {
    SCOPED_TRACE(testing::Message() << "text \"" << row.text << "\"");
    const IntResult result = ParseInt64(row.text);
    EXPECT_EQ(result.error, row.error);
    if (row.error == IntError::kNone) {
      EXPECT_EQ(result.value, row.value);
    }
  }
}

// ---------------------------------------------------------------------------
// Reading the words

// The program's own three options, on a set of their own.
// The program's own options on a fresh set, with storage that starts out different from
// every default, so that a definition that fails to set it shows.
struct ProgramOptions : Options {
  FlagSet set;

  ProgramOptions() : Options{"unset", -99, "unset"} { DefineOptions(set, *this); }
};

const std::string kProgramUsageEntries =
    "  -interface string\n"
    "    \tIPv6 interface (default \"eth0\")\n"
    "  -ipv6 string\n"
    "    \tStarting IPv6 address\n"
    "  -v6_n int\n"
    "    \tNumber of sequential IPv6 addresses (default 1)\n";

TEST(FlagSet, DefinitionSetsStorageToDefault) {
  const ProgramOptions options;
  EXPECT_EQ(options.interface, "eth0");
  EXPECT_EQ(options.count, 1);
  EXPECT_EQ(options.start, "");
}

using Outcome = FlagSet::Outcome;

struct WordsRow {
  std::vector<std::string_view> words;
  Outcome outcome;
  std::string message;  // the failure message, empty otherwise
  std::string interface = "eth0";
  int64_t v6_n = 1;
  std::string ipv6 = "";
  size_t consumed = SIZE_MAX;  // SIZE_MAX: all the words
};

TEST(FlagSet, ParseTable) {
  const std::vector<WordsRow> rows = {
      {{}, Outcome::kOk, ""},
      {{"-interface", "ens3", "-v6_n", "2", "-ipv6", "2001:db8::ff"},
       Outcome::kOk,
       "",
       "ens3",
       2,
       "2001:db8::ff"},
      {{"--interface=ens3", "--v6_n=0x10", "--ipv6=::1"}, Outcome::kOk, "", "ens3", 16, "::1"},
      // The word after a value-taking option is its value, whatever it looks like.
      {{"-ipv6", "-h"}, Outcome::kOk, "", "eth0", 1, "-h"},
      {{"-interface", "-ipv6"}, Outcome::kOk, "", "-ipv6"},
      {{"-ipv6", "--"}, Outcome::kOk, "", "eth0", 1, "--"},
      {{"-interface", ""}, Outcome::kOk, "", ""},
      {{"-v6_n", "-5"}, Outcome::kOk, "", "eth0", -5},
      // Where the options end.
      {{"foo", "-h"}, Outcome::kOk, "", "eth0", 1, "", 0},
      {{"-", "-h"}, Outcome::kOk, "", "eth0", 1, "", 0},
      {{"", "-h"}, Outcome::kOk, "", "eth0", 1, "", 0},
      {{"--", "-h"}, Outcome::kOk, "", "eth0", 1, "", 1},
      {{"-interface", "a", "--", "-interface", "b"}, Outcome::kOk, "", "a", 1, "", 3},
      {{"-v6_n", "4", "rest", "-v6_n", "7"}, Outcome::kOk, "", "eth0", 4, "", 2},
      // "=" splits at its first occurrence after the name's first byte.
      {{"--ipv6=x=y"}, Outcome::kOk, "", "eth0", 1, "x=y"},
      {{"-ipv6=a", "-ipv6="}, Outcome::kOk, "", "eth0", 1, ""},
      {{"-v6_n=-9223372036854775808"}, Outcome::kOk, "", "eth0", kMin},
      // The last value wins.
      {{"-v6_n", "2", "-v6_n", "5"}, Outcome::kOk, "", "eth0", 5},
      // Help, only for names that are not defined.
      {{"-h"}, Outcome::kHelp, ""},
      {{"--h"}, Outcome::kHelp, ""},
      {{"-help"}, Outcome::kHelp, ""},
      {{"--help"}, Outcome::kHelp, ""},
      {{"-h=x"}, Outcome::kHelp, ""},
      {{"-v6_n", "3", "-h"}, Outcome::kHelp, "", "eth0", 3},
      {{"-h", "-zzz"}, Outcome::kHelp, "", "eth0", 1, "", 1},
      {{"-H"}, Outcome::kFailure, "flag provided but not defined: -H"},
      {{"-Help"}, Outcome::kFailure, "flag provided but not defined: -Help"},
      // Undefined names, shown with one dash and without their value.
      {{"-5"}, Outcome::kFailure, "flag provided but not defined: -5"},
      {{"--foo=bar"}, Outcome::kFailure, "flag provided but not defined: -foo"},
      {{"-IPV6", "::1"},
       Outcome::kFailure,
       "flag provided but not defined: -IPV6",
       "eth0",
       1,
       "",
       1},
      // The first failure ends the reading; what came before it stays set.
      {{"-ipv6", "x", "-zzz", "-interface", "y"},
       Outcome::kFailure,
       "flag provided but not defined: -zzz",
       "eth0",
       1,
       "x",
       3},
      // Bad syntax, shown with the whole word.
      {{"---x"}, Outcome::kFailure, "bad flag syntax: ---x", "eth0", 1, "", 0},
      {{"-=x"}, Outcome::kFailure, "bad flag syntax: -=x", "eth0", 1, "", 0},
      {{"--=x"}, Outcome::kFailure, "bad flag syntax: --=x", "eth0", 1, "", 0},
      {{"-=", "-h"}, Outcome::kFailure, "bad flag syntax: -=", "eth0", 1, "", 0},
      // A value-taking option as the last word.
      {{"-ipv6"}, Outcome::kFailure, "flag needs an argument: -ipv6"},
      {{"-interface", "a", "--interface"},
       Outcome::kFailure,
       "flag needs an argument: -interface",
       "a"},
      {{"-v6_n"}, Outcome::kFailure, "flag needs an argument: -v6_n"},
      // Refused integers, the value in quoted form.
      {{"-v6_n", "abc", "-h"},
       Outcome::kFailure,
       "invalid value \"abc\" for flag -v6_n: parse error",
       "eth0",
       1,
       "",
       2},
      {{"-v6_n="}, Outcome::kFailure, "invalid value \"\" for flag -v6_n: parse error"},
      {{"--v6_n", "9223372036854775808"},
       Outcome::kFailure,
       "invalid value \"9223372036854775808\" for flag -v6_n: value out of range"},
      {{"-v6_n", "1\t2"}, Outcome::kFailure, "invalid value \"1\\t2\" for flag -v6_n: parse error"},
      {{"-v6_n", "1\"2"},
       Outcome::kFailure,
       "invalid value \"1\\\"2\" for flag -v6_n: parse error"},
      {{"-v6_n=\xff"}, Outcome::kFailure, "invalid value \"\\xff\" for flag -v6_n: parse error"},
  };
  for (const WordsRow& row : rows) {
    std::string words;
    for (std::string_view word : row.words) {
      words += " [" + std::string(word) + "]";
    }
    SCOPED_TRACE("words:" + words);
    ProgramOptions options;
    const FlagSet::ReadResult result = options.set.Parse(row.words);
    EXPECT_EQ(result.outcome, row.outcome);
    EXPECT_EQ(result.message, row.message);
    EXPECT_EQ(result.consumed, row.consumed == SIZE_MAX ? row.words.size() : row.consumed);
    EXPECT_EQ(options.interface, row.interface);
    EXPECT_EQ(options.count, row.v6_n);
    EXPECT_EQ(options.start, row.ipv6);
  }
}

// ---------------------------------------------------------------------------
// The usage screen

TEST(FlagSet, UsageOfTheProgram) {
  const ProgramOptions options;
  EXPECT_EQ(options.set.Usage("ipv6-seq"), "Usage of ipv6-seq:\n" + kProgramUsageEntries);
  EXPECT_EQ(options.set.Usage(""), "Usage of :\n" + kProgramUsageEntries);
  EXPECT_EQ(options.set.Usage("/usr/bin/ipv6 seq"),
            "Usage of /usr/bin/ipv6 seq:\n" + kProgramUsageEntries);
}

// What the three options above do not show: byte-wise order, zero defaults left out,
// a default that needs quoting, a negative default and a usage text of several lines.
TEST(FlagSet, UsageEntryConstruction) {
  FlagSet set;
  std::string text;
  int64_t integer = 0;
  set.String("b", "", "lower b", &text);
  set.String("\xc3\xa9", "tab\there", "after z", &text);
  set.Int64("_a", 0, "zero is not shown", &integer);
  set.Int64("B", -3, "first line\nsecond line", &integer);
  set.String("a_", "x", "usage", &text);
  set.Int64("a", 1, "", &integer);
  EXPECT_EQ(set.Usage("p"),
            "Usage of p:\n"
            "  -B int\n"
            "    \tfirst line\n"
            "    \tsecond line (default -3)\n"
            "  -_a int\n"
            "    \tzero is not shown\n"
            "  -a int\n"
            "    \t (default 1)\n"
            "  -a_ string\n"
            "    \tusage (default \"x\")\n"
            "  -b string\n"
            "    \tlower b\n"
            "  -\xc3\xa9 string\n"
            "    \tafter z (default \"tab\\there\")\n");
}

TEST(FlagSet, RedefinitionReplaces) {
  FlagSet set;
  std::string first;
  int64_t second = 0;
  set.String("n", "a", "text", &first);
  set.Int64("n", 7, "number", &second);
  EXPECT_EQ(second, 7);
  EXPECT_EQ(set.Usage("p"), "Usage of p:\n  -n int\n    \tnumber (default 7)\n");
  const std::vector<std::string_view> words = {"-n", "8"};
  EXPECT_EQ(set.Parse(words).outcome, Outcome::kOk);
  EXPECT_EQ(first, "a");
  EXPECT_EQ(second, 8);
}

// ---------------------------------------------------------------------------
// Exiting: real processes

// Runs ParseOrExit on argv; only returns when the words were read cleanly.
void ParseProgramWords(std::vector<std::string> argv_words) {
  ProgramOptions options;
  std::vector<char*> argv;
  for (std::string& word : argv_words) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);
  ParseOrExit(options.set, static_cast<int>(argv_words.size()), argv.data());
}

struct ExitRow {
  std::vector<std::string> argv;
  int status;
  std::string err;
};

TEST(ParseOrExitDeathTest, HelpAndFailureExit) {
  const std::string usage = "Usage of ipv6-seq:\n" + kProgramUsageEntries;
  const std::vector<ExitRow> rows = {
      {{"ipv6-seq", "-h"}, 0, usage},
      {{"ipv6-seq", "--help"}, 0, usage},
      {{"ipv6-seq", "-v6_n", "3", "-h"}, 0, usage},
      {{"", "-h"}, 0, "Usage of :\n" + kProgramUsageEntries},
      {{"ipv6-seq", "-v6_n", "abc", "-h"},
       2,
       "invalid value \"abc\" for flag -v6_n: parse error\n" + usage},
      {{"ipv6-seq", "-nope"}, 2, "flag provided but not defined: -nope\n" + usage},
      {{"ipv6-seq", "---x"}, 2, "bad flag syntax: ---x\n" + usage},
      {{"ipv6-seq", "-ipv6"}, 2, "flag needs an argument: -ipv6\n" + usage},
      {{"ipv6-seq", "-v6_n", "1\t\""},
       2,
       "invalid value \"1\\t\\\"\" for flag -v6_n: parse error\n" + usage},
  };
  for (const ExitRow& row : rows) {
    SCOPED_TRACE("argv[1]: " + row.argv[1]);
    EXPECT_EXIT(ParseProgramWords(row.argv), testing::ExitedWithCode(row.status),
                testing::Matcher<const std::string&>(row.err));
  }
}

TEST(ParseOrExit, ReturnsWhenTheWordsAreGood) {
  ProgramOptions options;
  std::string program = "ipv6-seq";
  std::string flag = "-v6_n=4";
  std::string rest = "rest";
  std::string dashes = "--";
  std::string help = "-h";
  struct Row {
    std::vector<char*> argv;  // without the closing null pointer
    std::vector<std::string> left_over;
  };
  const std::vector<Row> rows = {
      {{program.data(), flag.data()}, {}},
      {{program.data(), flag.data(), rest.data(), help.data()}, {"rest", "-h"}},
      {{program.data(), flag.data(), dashes.data()}, {}},
      {{program.data(), dashes.data(), help.data()}, {"-h"}},
      {{}, {}},  // no words at all, not even a program name
  };
  for (Row row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.left_over));
    options.count = 0;
    const int argc = static_cast<int>(row.argv.size());
    row.argv.push_back(nullptr);
    const std::span<char* const> left_over = ParseOrExit(options.set, argc, row.argv.data());
    EXPECT_EQ(std::vector<std::string>(left_over.begin(), left_over.end()), row.left_over);
    EXPECT_EQ(options.count, argc > 1 && row.argv[1] == flag.data() ? 4 : 0);
  }
}

// The program's own rule: a word left over after the options ends the run as a bad
// command line, whichever way the options ended; status 99 is "returned".
TEST(ParseAllOrExitDeathTest, AWordLeftOverEndsTheRun) {
  const std::string usage = "Usage of ipv6-seq:\n" + kProgramUsageEntries;
  const std::vector<ExitRow> rows = {
      {{"ipv6-seq", "rest"}, 2, "unexpected argument \"rest\"\n" + usage},
      {{"ipv6-seq", "-v6_n", "3", "rest", "-h"}, 2, "unexpected argument \"rest\"\n" + usage},
      {{"ipv6-seq", "--", "-h"}, 2, "unexpected argument \"-h\"\n" + usage},
      {{"ipv6-seq", "-interface", "v0", "\xff\n"}, 2, "unexpected argument \"\\xff\\n\"\n" + usage},
      {{"", "x"}, 2, "unexpected argument \"x\"\nUsage of :\n" + kProgramUsageEntries},
      {{"ipv6-seq", "-v6_n=4", "--"}, 99, ""},
      {{"ipv6-seq"}, 99, ""},
  };
  for (const ExitRow& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.argv));
    EXPECT_EXIT(
        {
          std::vector<std::string> words = row.argv;
          std::vector<char*> argv;
          for (std::string& word : words) {
            argv.push_back(word.data());
          }
          argv.push_back(nullptr);
          ProgramOptions options;
          ParseAllOrExit(options.set, static_cast<int>(words.size()), argv.data());
          _exit(99);
        },
        testing::ExitedWithCode(row.status), testing::Matcher<const std::string&>(row.err));
  }
}

TEST(ExitWithUsageDeathTest, MessageThenUsageAndStatus2) {
  ProgramOptions options;
  EXPECT_EXIT(ExitWithUsage(options.set, "p", "unexpected argument \"x\""),
              testing::ExitedWithCode(2),
              testing::Matcher<const std::string&>("unexpected argument \"x\"\nUsage of p:\n" +
                                                   kProgramUsageEntries));
}

// A child whose standard output and error go where the row says; returns its wait status
// and what reached the two pipes.
struct ChildRun {
  int wait_status = 0;
  std::string out;
  std::string err;
};

enum class ErrTarget : uint8_t { kPipe, kClosedPipe, kDevFull };

std::string ReadAll(int fd) {
  std::string bytes;
  char buf[4096];
  ssize_t n = 0;
  while ((n = read(fd, buf, sizeof buf)) > 0) {
    bytes.append(buf, static_cast<size_t>(n));
  }
  return bytes;
}

ChildRun RunParseInChild(const std::vector<std::string>& argv, ErrTarget target) {
  int out_pipe[2];
  int err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) {
    ADD_FAILURE() << "pipe failed";
    return {};
  }
  if (target == ErrTarget::kClosedPipe) {
    close(err_pipe[0]);  // nobody will ever read standard error
  }
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out_pipe[1], STDOUT_FILENO);
    if (target == ErrTarget::kDevFull) {
      const int full = open("/dev/full", O_WRONLY);
      dup2(full, STDERR_FILENO);
    } else {
      dup2(err_pipe[1], STDERR_FILENO);
    }
    ParseProgramWords(argv);
    _exit(99);  // the words were good: ParseOrExit returned
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  ChildRun run;
  run.out = ReadAll(out_pipe[0]);
  if (target != ErrTarget::kClosedPipe) {
    run.err = ReadAll(err_pipe[0]);
    close(err_pipe[0]);
  }
  close(out_pipe[0]);
  waitpid(pid, &run.wait_status, 0);
  return run;
}

TEST(ParseOrExit, NothingOnStandardOutput) {
  for (const std::vector<std::string>& argv :
       {std::vector<std::string>{"p", "-h"}, std::vector<std::string>{"p", "-x"}}) {
    SCOPED_TRACE(argv[1]);
    const ChildRun run = RunParseInChild(argv, ErrTarget::kPipe);
    EXPECT_TRUE(WIFEXITED(run.wait_status));
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err, "");
  }
}

// A standard error that cannot be written changes nothing about the exit status.
TEST(ParseOrExit, UnwritableStandardErrorKeepsTheStatus) {
  struct Row {
    ErrTarget target;
    const char* word;
    int status;
  };
  for (const Row& row : {Row{ErrTarget::kClosedPipe, "-h", 0}, Row{ErrTarget::kClosedPipe, "-x", 2},
                         Row{ErrTarget::kDevFull, "-h", 0}, Row{ErrTarget::kDevFull, "-x", 2}}) {
    SCOPED_TRACE(testing::Message()
                 << "target " << static_cast<int>(row.target) << " word " << row.word);
    const ChildRun run = RunParseInChild({"p", row.word}, row.target);
    ASSERT_TRUE(WIFEXITED(run.wait_status)) << "wait status " << run.wait_status;
    EXPECT_EQ(WEXITSTATUS(run.wait_status), row.status);
  }
}

}  // namespace
}  // namespace ipv6seq
