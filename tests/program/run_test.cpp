// The built program as a black box: runs from the start address to the last child,
// with the lines, exit status and child argument words they give.

#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "program/harness.h"

namespace program_test {
namespace {

// One row is one launch in a sandbox of its own. Rows are filled by position, so a new field must
// go last and have a default, or the values of the existing rows shift.
struct RunCase {
  std::string name;
  // Joined after kProgram, so argv[0] is the same for each row and an empty list runs the program
  // with no options.
  Words args;          // after the program name
  Words env;           // besides PATH and the stand-in's settings
  std::string script;  // the stand-in's behaviour after recording; empty: exit 0
  // The whole of standard output, error lines included. Standard error has no field because each
  // row expects it empty.
  std::string out;
  // Compared as "exit N", so a program ended by a signal, which the harness reports as "signal N",
  // cannot match.
  int status;
  Words address_arguments;  // one child per entry, in this order
  // Used only to build the expected child arguments. A row that passes -interface must repeat the
  // name here, even when it is the empty string.
  std::string interface = "eth0";
};

// The start address itself is not added: the first child gets the one after it, so 2001:db8::ff
// with a count of 2 gives ::100 and ::101 under that prefix. An address already present uses up
// one of the count, any other failure stops the run with status 1, and a count of 0 or less starts
// no child but still needs a start address that parses.
TEST(ProgramRun, LinesStatusAndChildArguments) {
  // Second address reported as present, by either text ip has used for it.
  const std::string second_exists =
      "case \"$5\" in 2001:db8::101/64) echo \"$TEXT\"; exit 2;; esac";
  const std::vector<RunCase> cases = {
      {"typical run",
       {"-ipv6", "2001:db8::ff", "-v6_n", "2", "-interface", "ens3"},
       {},
       "",
       Added("2001:db8::100", "ens3") + Added("2001:db8::101", "ens3"),
       0,
       {"2001:db8::100/64", "2001:db8::101/64"},
       "ens3"},
      {"netlink text counts as present; the run goes on and counts it",
       {"-ipv6", "2001:db8::ff", "-v6_n", "3"},
       {"TEXT=RTNETLINK answers: File exists"},
       second_exists,
       Added("2001:db8::100") + Exists("2001:db8::101") + Added("2001:db8::102"),
       0,
       {"2001:db8::100/64", "2001:db8::101/64", "2001:db8::102/64"}},
      {"current kernel's text counts as present",
       {"-ipv6", "2001:db8::ff", "-v6_n", "3"},
       {"TEXT=Error: ipv6: address already assigned."},
       second_exists,
       Added("2001:db8::100") + Exists("2001:db8::101") + Added("2001:db8::102"),
       0,
       {"2001:db8::100/64", "2001:db8::101/64", "2001:db8::102/64"}},
      {"present text with exit 0 counts as added",
       {"-ipv6", "::1"},
       {},
       "echo 'RTNETLINK answers: File exists'; exit 0",
       Added("::2"),
       0,
       {"::2/64"}},
      {"present text in another case is a failure",
       {"-ipv6", "::1"},
       {},
       "printf 'rtnetlink answers: file exists'; exit 2",
       RunError("::2", "exit status 2", "rtnetlink answers: file exists"),
       1,
       {"::2/64"}},
      {"other failure ends the run",
       {"-ipv6", "2001:db8::ff", "-v6_n", "3"},
       {},
       "case \"$5\" in 2001:db8::101/64) printf boom; exit 2;; esac",
       Added("2001:db8::100") + RunError("2001:db8::101", "exit status 2", "boom"),
       1,
       {"2001:db8::100/64", "2001:db8::101/64"}},
      {"output ending in a newline leaves an empty line",
       {"-ipv6", "::1"},
       {},
       "echo 'RTNETLINK answers: Operation not permitted'; exit 2",
       RunError("::2", "exit status 2", "RTNETLINK answers: Operation not permitted\n"),
       1,
       {"::2/64"}},
      {"exit status 1",
       {"-ipv6", "::1"},
       {},
       "exit 1",
       RunError("::2", "exit status 1", ""),
       1,
       {"::2/64"}},
      {"exit status 255",
       {"-ipv6", "::1"},
       {},
       "exit 255",
       RunError("::2", "exit status 255", ""),
       1,
       {"::2/64"}},
      {"count 0", {"-ipv6", "::1", "-v6_n", "0"}, {}, "", "", 0, {}},
      {"negative count", {"-ipv6", "::1", "-v6_n", "-3"}, {}, "", "", 0, {}},
      {"most negative count", {"-ipv6", "::1", "-v6_n", "-9223372036854775808"}, {}, "", "", 0, {}},
      {"count 0 still settles the start address",
       {"-ipv6", "localhost", "-v6_n", "0"},
       {},
       "",
       "Error parsing IPv6 address from flag: ParseAddr(\"localhost\"): unable to parse IP\n",
       1,
       {}},
      {"count 0 without any start address", {"-v6_n", "-1"}, {}, "", kNoStart, 1, {}},
      {"defaults: one address on eth0, start from IPV6",
       {},
       {"IPV6=2001:db8::1"},
       "",
       Added("2001:db8::2"),
       0,
       {"2001:db8::2/64"}},
      {"option beats IPV6, which is not read",
       {"-ipv6", "10.0.0.1"},
       {"IPV6=not an address"},
       "",
       Added("10.0.0.2"),
       0,
       {"10.0.0.2/64"}},
      {"a refused option does not fall back to IPV6",
       {"-ipv6", "bogus"},
       {"IPV6=::1"},
       "",
       "Error parsing IPv6 address from flag: ParseAddr(\"bogus\"): unable to parse IP\n",
       1,
       {}},
      {"-ipv6= falls back to IPV6",
       {"-ipv6="},
       {"IPV6=2001:db8::1"},
       "",
       Added("2001:db8::2"),
       0,
       {"2001:db8::2/64"}},
      {"IPV6 unset", {}, {}, "", kNoStart, 1, {}},
      {"IPV6 empty", {}, {"IPV6="}, "", kNoStart, 1, {}},
      {"first IPV6 counts", {}, {"IPV6=::1", "IPV6=bogus"}, "", Added("::2"), 0, {"::2/64"}},
      {"first IPV6 counts even when empty", {}, {"IPV6=", "IPV6=::1"}, "", kNoStart, 1, {}},
      {"IPV6 refused",
       {},
       {"IPV6=2001:db8::1/64"},
       "",
       "Error parsing IPv6 address from environment variable: ParseAddr(\"2001:db8::1/64\"): "
       "unexpected character, want colon (at \"/64\")\n",
       1,
       {}},
      {"IPV6 not trimmed",
       {},
       {"IPV6= ::1"},
       "",
       "Error parsing IPv6 address from environment variable: ParseAddr(\" ::1\"): each "
       "colon-separated field must have at least one digit (at \" ::1\")\n",
       1,
       {}},
      {"IPV6 with a byte that is not UTF-8",
       {},
       {"IPV6=::\xff"},
       "",
       "Error parsing IPv6 address from environment variable: ParseAddr(\"::\\xff\"): each "
       "colon-separated field must have at least one digit (at \"\\xff\")\n",
       1,
       {}},
      {"option with a tab",
       {"-ipv6", "1.2.3.4\t"},
       {},
       "",
       "Error parsing IPv6 address from flag: ParseAddr(\"1.2.3.4\\t\"): unexpected character (at "
       "\"\\t\")\n",
       1,
       {}},
      {"option with an empty zone",
       {"-ipv6", "fe80::1%"},
       {},
       "",
       "Error parsing IPv6 address from flag: ParseAddr(\"fe80::1%\"): zone must be a non-empty "
       "string\n",
       1,
       {}},
      {"the word after -ipv6 is its value",
       {"-ipv6", "-h"},
       {},
       "",
       "Error parsing IPv6 address from flag: ParseAddr(\"-h\"): unable to parse IP\n",
       1,
       {}},
      {"IPv4 start steps in 32 bits",
       {"-ipv6", "10.0.0.1", "-v6_n", "2"},
       {},
       "",
       Added("10.0.0.2") + Added("10.0.0.3"),
       0,
       {"10.0.0.2/64", "10.0.0.3/64"}},
      {"IPv4 start carries into the next byte",
       {"-ipv6", "10.0.0.255"},
       {},
       "",
       Added("10.0.1.0"),
       0,
       {"10.0.1.0/64"}},
      {"mapped start stays IPv6",
       {"-ipv6", "::ffff:10.0.0.1"},
       {},
       "",
       Added("::ffff:10.0.0.2"),
       0,
       {"::ffff:10.0.0.2/64"}},
      {"mapped start leaves the mapped range",
       {"-ipv6", "::ffff:255.255.255.255"},
       {},
       "",
       Added("::1:0:0:0"),
       0,
       {"::1:0:0:0/64"}},
      {"carry into the next field",
       {"-ipv6", "2001:db8::ffff"},
       {},
       "",
       Added("2001:db8::1:0"),
       0,
       {"2001:db8::1:0/64"}},
      {"zone carried",
       {"-ipv6", "fe80::1%eth0", "-v6_n", "2"},
       {},
       "",
       Added("fe80::2%eth0") + Added("fe80::3%eth0"),
       0,
       {"fe80::2%eth0/64", "fe80::3%eth0/64"}},
      {"zone kept as written",
       {"-ipv6", "fe80::1%eth0/64"},
       {},
       "",
       Added("fe80::2%eth0/64"),
       0,
       {"fe80::2%eth0/64/64"}},
      {"empty interface is an empty argument",
       {"-ipv6", "::1", "-interface", ""},
       {},
       "",
       Added("::2", ""),
       0,
       {"::2/64"},
       ""},
      {"interface bytes passed unchanged",
       {"-ipv6", "::1", "-interface", "my if\t\xff\"%s\n"},
       {},
       "",
       Added("::2", "my if\t\xff\"%s\n"),
       0,
       {"::2/64"},
       "my if\t\xff\"%s\n"},
      {"interface may look like an option",
       {"-ipv6", "::1", "-interface", "-ipv6"},
       {},
       "",
       Added("::2", "-ipv6"),
       0,
       {"::2/64"},
       "-ipv6"},
      {"top of the IPv6 space",
       {"-ipv6", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffe", "-v6_n", "3"},
       {},
       "",
       Added(kTop) + "Error: address space exhausted after " + kTop + "\n",
       1,
       {std::string(kTop) + "/64"}},
      {"top of the IPv6 space, zone kept",
       {"-ipv6", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffe%z", "-v6_n", "2"},
       {},
       "",
       Added(std::string(kTop) + "%z") + "Error: address space exhausted after " + kTop + "%z\n",
       1,
       {std::string(kTop) + "%z/64"}},
      {"start at the top of the IPv6 space",
       {"-ipv6", std::string(kTop) + "%z"},
       {},
       "",
       "Error: address space exhausted after " + std::string(kTop) + "%z\n",
       1,
       {}},
      {"top of the IPv4 space",
       {"-ipv6", "255.255.255.254", "-v6_n", "3"},
       {},
       "",
       Added("255.255.255.255") + "Error: address space exhausted after 255.255.255.255\n",
       1,
       {"255.255.255.255/64"}},
      {"start at the top of the IPv4 space",
       {"-ipv6", "255.255.255.255", "-v6_n", "0"},
       {},
       "",
       "",
       0,
       {}},
      {"present addresses count towards the end of the space",
       {"-ipv6", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffe", "-v6_n", "2"},
       {},
       "echo 'RTNETLINK answers: File exists'; exit 2",
       Exists(kTop) + "Error: address space exhausted after " + kTop + "\n",
       1,
       {std::string(kTop) + "/64"}},
  };
  for (const RunCase& c : cases) {
    // The checks below are shared by all rows, so the name is what tells which one failed.
    SCOPED_TRACE(c.name);
    // Rows are picked by the start of their name, so renaming one changes whether it is skipped.
    // With only the last entry kept, IPV6=::1 followed by IPV6=bogus would reach the program as
    // bogus and the row would fail.
    if (Emulated() && c.name.starts_with("first IPV6 counts")) {
      // GTEST_SKIP would return from the whole test and drop the remaining rows, so the skip is
      // printed by hand and the loop goes on.
      std::cout << "[ SKIPPED  ] row \"" << c.name << "\": " << kEmulatedSkip
                << "keeps only the last of duplicate environment entries\n";
      continue;
    }
    // Made anew for each row, because the log lives in it: Calls() then sees only this row's
    // children.
    Sandbox box;
    Outcome result =
        RunProgram({.argv = Cat({kProgram}, c.args), .env = Cat(box.Env(c.script), c.env)});
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, "exit " + std::to_string(c.status));
    // Compares complete argument vectors, their number and their order. With no log written,
    // ReadFile gives an empty text and Calls() an empty list, which is what a row without children
    // expects.
    EXPECT_EQ(box.Calls(), AddCalls(c.address_arguments, c.interface));
  }
}

// A failed child's output means "already there" only when its last line, after one final
// newline is set aside, is exactly one of ip's two texts. ip quotes the interface name in
// its own errors, so a name holding either text must not pass for a present address.
TEST(ProgramRun, OnlyIpsOwnLastLineMeansPresent) {
  struct Case {
    std::string name;
    // Travels in TEXT and is printed with printf %s, so newlines, carriage returns and percent
    // signs arrive unchanged.
    std::string output;  // what the failed child prints, byte for byte
    // Decides the expected lines, the exit status and whether a second child is started.
    bool present;
    // Set in the rows whose output quotes the name, so that the text comes in through the
    // program's own argument.
    std::string interface = "eth0";
  };
  // The closing quote after the name matters: it is what keeps a name ending in one of the texts
  // from making the last line an exact match.
  const auto device_error = [](const std::string& interface) {
    return "Cannot find device \"" + interface + "\"\n";
  };
  const std::string assigned = "nosuch ipv6: address already assigned";
  // Holds the complete netlink text, so a plain substring search would take the error for a
  // present address.
  const std::string exists = "nosuch RTNETLINK answers: File exists";
  // The newline puts the text at the start of the last line, which then reads as ip's own but for
  // the quote that follows the period. Comparing only the beginning of the line would accept it.
  const std::string assigned_below = "nosuch\nError: ipv6: address already assigned.";
  const std::string exists_below = "nosuch\nRTNETLINK answers: File exists";
  // Just one final newline is set aside: "File exists\n\n" leaves an empty last line and is a
  // failure, while the same text with one newline or none counts as present.
  const std::vector<Case> cases = {
      {"echoed name", device_error(assigned), false, assigned},
      {"echoed name, netlink text", device_error(exists), false, exists},
      {"echoed name after a newline", device_error(assigned_below), false, assigned_below},
      {"echoed name after a newline, netlink text", device_error(exists_below), false,
       exists_below},
      {"the text, then another line", "warning\nRTNETLINK answers: File exists\nmore", false},
      {"a sudo warning, then the text",
       "sudo: unable to resolve host box: Name or service not known\n"
       "Error: ipv6: address already assigned.\n",
       true},
      // sudo may warn more than once; the search for ip's line starts from the end.
      {"two sudo warnings, then the text",
       "sudo: unable to resolve host box: Name or service not known\n"
       "sudo: unable to resolve host box: Name or service not known\n"
       "RTNETLINK answers: File exists\n",
       true},
      {"the text at the end of another line", "sudo: Error: ipv6: address already assigned.\n",
       false},
      {"the netlink text at the end of another line",
       "warning\nip: RTNETLINK answers: File exists\n", false},
      {"without the final period", "Error: ipv6: address already assigned\n", false},
      {"a trailing blank", "RTNETLINK answers: File exists \n", false},
      {"CRLF", "Error: ipv6: address already assigned.\r\n", false},
      {"an empty last line", "RTNETLINK answers: File exists\n\n", false},
      {"without a trailing newline", "Error: ipv6: address already assigned.", true},
      {"netlink text without a trailing newline", "RTNETLINK answers: File exists", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    // The child always exits with 2, so the output alone decides the result. The count of 2 shows
    // whether the run goes on to ::3 or stops at ::2.
    Outcome result =
        RunProgram({.argv = {kProgram, "-ipv6", "::1", "-v6_n", "2", "-interface", c.interface},
                    .env = Cat(box.Env("printf %s \"$TEXT\"; exit 2"), {"TEXT=" + c.output})});
    if (c.present) {
      // Both children failed, yet each gives a skip line and the run still ends with status 0.
      EXPECT_EQ(result.out, Exists("::2") + Exists("::3"));
      EXPECT_EQ(result.status, "exit 0");
      EXPECT_EQ(box.Calls(), AddCalls({"::2/64", "::3/64"}, c.interface));
    } else {
      // The child's output is repeated whole, its own newline included, and RunError adds one more
      // after it.
      EXPECT_EQ(result.out, RunError("::2", "exit status 2", c.output));
      EXPECT_EQ(result.status, "exit 1");
      // ::3 must not be tried once ::2 has failed.
      EXPECT_EQ(box.Calls(), AddCalls({"::2/64"}, c.interface));
    }
  }
}

}  // namespace
}  // namespace program_test
