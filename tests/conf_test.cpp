/*
 * Table-driven checks of how conf text is judged and what it sets. Each case passes a text through
 * Read, with a flag for whether a comment ending in a backslash runs on, and hands the result to
 * Problems or Environment. Problems must give the same list under either flag, while Environment
 * is checked with the flag its row names. One more test reads the shipped example from the source
 * tree instead of a literal.
 */
#include "conf/conf.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ipv6seq::conf {
namespace {

// What the boot unit's check says of a conf, line by line. How systemd reads each case is
// checked against systemd itself in a booted test (tests/ansible/env_file_cases.json and
// systemd_env_file.py, which runs check-conf --env beside it).
TEST(Problems, NamesEachLineTheUnitWouldIgnoreOrNotRead) {
  struct Row {
    std::string name;
    // Rows with a NUL byte build this from a literal and an explicit length, because construction
    // from a plain literal would stop at the NUL and drop the rest.
    std::string text;
    // The whole list, in line order and numbered from 1; an extra, missing or reordered entry
    // fails the row, and an empty list means nothing to report.
    std::vector<std::string> problems;
  };
  // The two endings exclude each other in these rows: a key that is no valid name gets this one,
  // and a valid name outside the three gets the next.
  const std::string no_var = " is no variable name, and systemd ignores the line";
  const std::string other = " is set, and a run reads only IPV6, COUNT and INTERFACE";
  const std::vector<Row> rows = {
      {"what the role writes",
       "# Written by the Ansible role ipv6_seq\nIPV6=2001:db8::1\nCOUNT=3\nINTERFACE=lo\n",
       {}},
      {"blank lines, comments and blanks around keys",
       "\n  # IPV6=x\n; PATH=y\n\t COUNT = 4 \n\nINTERFACE='l o'\n",
       {}},
      {"a byte-order mark before the first key",
       "\xef\xbb\xbfINTERFACE=ens9\nIPV6=2001:db8::ff\nCOUNT=3\n",
       {"1: \"\\ufeffINTERFACE\"" + no_var}},
      {"a misspelt key", "IPV6=2001:db8::ff\nINTERFAEC=ens9\n", {"2: \"INTERFAEC\"" + other}},
      {"a line without =, last and without a newline",
       "IPV6=a\nCOUNT",
       {"2: \"COUNT\" has no \"=\", and systemd ignores the line"}},
      {"export is no keyword", "export COUNT=5\n", {"1: \"export COUNT\"" + no_var}},
      // systemd takes a first "=" as part of the key.
      {"a line that starts with =", "=x=y\n", {"1: \"=x\"" + no_var}},
      {"several, in the order of their lines",
       "A=1\nIPV6=x\nB\n\xef\xbb\xbf\n",
       {"1: \"A\"" + other, "3: \"B\" has no \"=\", and systemd ignores the line",
        "4: \"\\ufeff\" has no \"=\", and systemd ignores the line"}},
      // The line numbers are the file's, whatever systemd joins.
      {"a continued value takes in the next line, and the lines after count on",
       "IPV6=a\\\nPATH=b\nFOO=1\n",
       {"3: \"FOO\"" + other}},
      {"a newline in double quotes", "INTERFACE=\"l\nFOO=o\"\nBAR=1\n", {"3: \"BAR\"" + other}},
      {"a newline in single quotes", "INTERFACE='l\nFOO=o'\nBAR=1\n", {"3: \"BAR\"" + other}},
      {"CR LF line ends", "IPV6=a\r\nFOO=1\r\n", {"2: \"FOO\"" + other}},
      // systemd ends a line at a lone carriage return; an editor shows one line.
      {"a carriage return alone ends an assignment", "IPV6=a\rFOO=1\n", {"1: \"FOO\"" + other}},
      // The other lines do not matter then.
      {"a NUL byte in a key",
       std::string("FOO=a\nCO\0UNT=x\n", 15),
       {"2: a NUL byte, for which systemd refuses the whole file"}},
      {"what follows a NUL byte is not looked at",
       std::string("IPV6=a\0\nFOO=x\n", 14),
       {"1: a NUL byte, for which systemd refuses the whole file"}},
      {"a comment that ends in a backslash",
       "# note \\\nCOUNT=7\n",
       {"1: a comment ends in a backslash, which systemd before 254 runs on into the next line"}},
      {"a comment that ends in an escaped backslash", "# note \\\\\nCOUNT=7\n", {}},
      {"a value that is not UTF-8",
       "IPV6=a\xff\n",
       {"1: the value of \"IPV6\" is not UTF-8, which systemd refuses"}},
      {"a key that is not UTF-8", "I\xffV6=a\n", {"1: \"I\\xffV6\"" + no_var}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The continued-comment row shows why both are run: its COUNT=7 is either swallowed or read,
    // yet the one warning about the comment stays the same.
    for (const bool continues : {false, true}) {
      EXPECT_EQ(Problems(Read(row.text, continues)), row.problems) << "continues " << continues;
    }
  }
}

// The example conf the package ships passes the check it describes.
TEST(Problems, NoneInTheShippedExample) {
  std::ifstream in(SOURCE_DIR "/packaging/example.conf", std::ios::binary);
  ASSERT_TRUE(in);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const Reading reading = Read(text, true);
  EXPECT_EQ(Problems(reading), std::vector<std::string>{});
  // An empty text would have no problems either, so the count proves that assignments were really
  // read.
  EXPECT_EQ(reading.entries.size(), 3U);
}

TEST(Environment, IsWhatAUnitGets) {
  using Env = std::vector<std::pair<std::string, std::string>>;
  struct Row {
    std::string name;
    std::string text;
    bool comments_continue;
    // No value means the whole file is refused, which differs from an empty list, where the file
    // loads but sets nothing.
    std::optional<Env> env;
  };
  // Pairs are compared in order, and the last but one row expects COUNT before IPV6 although the
  // file has them the other way round. There the value is "a", a blank, a backslash and two
  // blanks: the backslash keeps the blank after it, the final one is trimmed, and "a" with two
  // blanks remains.
  const std::vector<Row> rows = {
      {"the last one wins; names that are no variable names are left out",
       "COUNT=1\n1BAD=x\nCOUNT=2\n\xef\xbb\xbfINTERFACE=ens9\n", false, Env{{"COUNT", "2"}}},
      {"a line without = sets nothing", "COUNT\nINTERFACE=lo", false, Env{{"INTERFACE", "lo"}}},
      {"a continued comment, before systemd 254", "# c \\\nCOUNT=7\n", true, Env{}},
      {"and from 254 on", "# c \\\nCOUNT=7\n", false, Env{{"COUNT", "7"}}},
      {"trailing blanks go, escaped ones stay", "IPV6=a \\  \nCOUNT=1  \n", false,
       Env{{"COUNT", "1"}, {"IPV6", "a  "}}},
      {"none from a file with a NUL byte", std::string("IPV6=a\0b\nCOUNT=2\n", 17), false,
       std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Environment(Read(row.text, row.comments_continue)), row.env);
  }
}

}  // namespace
}  // namespace ipv6seq::conf
