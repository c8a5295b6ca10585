/*
 * Checks the quoting of byte strings and the reading, printing, stepping and byte layout of IP
 * addresses against tables of literal inputs and expected results. Most tests loop over a local
 * row type and compare with EXPECT, so one bad row does not hide the next; ASSERT guards the steps
 * that later lines depend on. The parser's results feed the printing and stepping checks, so a
 * mistake in reading can also show up there. Two further tests run a Python generator as a child
 * process to check a generated table, and skip themselves where their tools or data are absent.
 */
#include "address/address.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/quote.h"

namespace ipv6seq {
namespace {

// --- quoted form -------------------------------------------------------------

TEST(Quote, EscapesAndPrintableTest) {
  // Both strings hold raw bytes. The expected form includes its surrounding double quotes, so
  // empty text becomes two quote characters.
  struct Row {
    std::string text;
    std::string quoted;
  };
  // Raw string literals spell escapes that must appear as visible characters, while ordinary
  // literals are used where the bytes must be copied through unchanged. The row with a NUL passes
  // an explicit length of 3, since a plain literal would end at the first byte. Literals such as
  // "a\xff" "b" are split because a hex escape takes in every hex digit after it, and the b would
  // join it.
  const std::vector<Row> rows = {
      {"", R"("")"},
      {"plain ::1", R"("plain ::1")"},
      {"a\tb", R"("a\tb")"},
      {"\a\b\f\n\r\v", R"("\a\b\f\n\r\v")"},
      {std::string("\x00\x1f\x7f", 3), R"("\x00\x1f\x7f")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"\xff", R"("\xff")"},
      {"a\xff"
       "b",
       R"("a\xffb")"},
      // U+00A0 no-break space is a space separator other than U+0020.
      {"\xc2\xa0", R"("\u00a0")"},
      {"\xc3\xbc", "\"\xc3\xbc\""},                  // U+00FC, a letter
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},  // U+1F600, a symbol
      {"\xf0\x9f\xab\xa8", "\"\xf0\x9f\xab\xa8\""},  // U+1FAE8, new in Unicode 15.0
      {"\xf0\x9f\xab\xa9", R"("\U0001fae9")"},       // U+1FAE9, unassigned in 15.0
      {"\xcd\xb8", R"("\u0378")"},                   // U+0378, unassigned
      {"\xc2\xad", R"("\u00ad")"},                   // U+00AD soft hyphen, a format character
      {"\xc2\x85", R"("\u0085")"},                   // U+0085, a C1 control
      {"\xee\x80\x80", R"("\ue000")"},               // U+E000, private use
      {"\xef\xbf\xbe", R"("\ufffe")"},               // U+FFFE, a non-character
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},       // U+E0001 language tag, a format character
      {"\xe2\x80\xa8", R"("\u2028")"},               // line separator
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},          // U+FFFD itself, validly encoded
      {"\xf4\x8f\xbf\xbf", R"("\U0010ffff")"},       // the highest code point
      // Overlong forms: each byte stands alone.
      {"\xc0\xaf", R"("\xc0\xaf")"},
      {"\xc1\xbf", R"("\xc1\xbf")"},
      {"\xe0\x80\xaf", R"("\xe0\x80\xaf")"},
      {"\xf0\x80\x80\xaf", R"("\xf0\x80\x80\xaf")"},
      // Surrogates and values above U+10FFFF.
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"\xed\xbf\xbf", R"("\xed\xbf\xbf")"},
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
      {"\xf5\x80\x80\x80", R"("\xf5\x80\x80\x80")"},
      // Truncated sequences: the lead byte is escaped and decoding resumes after it.
      {"\xc3", R"("\xc3")"},
      {"\xe2\x82", R"("\xe2\x82")"},
      {"\xf0\x9f\x98", R"("\xf0\x9f\x98")"},
      {"\xf0\x9f\x98"
       "a",
       R"("\xf0\x9f\x98a")"},
      // A broken sequence followed by a valid one: the valid one is still copied.
      {"\xe2\xc3\xbc", "\"\\xe2\xc3\xbc\""},
      // A lone continuation byte.
      {"\x80", R"("\x80")"},
  };
  for (const Row& row : rows) {
    // The quoted form labels a failure, because the text itself may hold control bytes or broken
    // UTF-8.
    SCOPED_TRACE(row.quoted);
    EXPECT_EQ(Quote(row.text), row.quoted);
  }
}

// The table follows the Unicode 15.0.0 categories kept in tools/, never the build
// machine's UnicodeData.txt, which may be of another version.
TEST(PrintableTable, MatchesGenerator) {
  // The shell's exit status is non-zero when it finds no python3, and the test is then skipped
  // rather than failed.
  if (std::system("command -v python3 >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "python3 is not on PATH";
  }
  // SOURCE_DIR is a macro the build must define as the path of the source tree; the test reads the
  // script and the table from there, not from the working directory.
  const std::filesystem::path source = SOURCE_DIR;
  // The process id in the name keeps test processes running at the same time from overwriting each
  // other's output.
  const std::filesystem::path out = std::filesystem::temp_directory_path() /
                                    ("printable_table_" + std::to_string(getpid()) + ".inc");
  // The single quotes keep a path with spaces as one shell word.
  const std::string command =
      "python3 '" + (source / "tools/gen_printable_table.py").string() + "' '" + out.string() + "'";
  // Stops here if the generator fails, so that a missing or partial output is not reported as a
  // stale table.
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  // Binary mode compares the files byte for byte. A file that cannot be opened comes back as an
  // empty string, not as an error.
  auto slurp = [](const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  const std::string generated = slurp(out);
  std::filesystem::remove(out);
  // Without this check, two unreadable files would both read as empty and compare equal below.
  EXPECT_FALSE(generated.empty());
  // Comparing inside EXPECT_TRUE keeps a failure down to the short message; EXPECT_EQ would print
  // the contents of both files.
  EXPECT_TRUE(generated == slurp(source / "src/base/printable_table.inc"))
      << "src/base/printable_table.inc is stale: rerun tools/gen_printable_table.py";
}

// The categories kept in tools/ are those of UnicodeData.txt 15.0.0, where this machine has
// that file (Debian 12's unicode-data); another version is no measure of them.
TEST(PrintableTable, CategoriesAreUnicode15) {
  const std::filesystem::path data = "/usr/share/unicode/UnicodeData.txt";
  if (!std::filesystem::exists(data)) {
    GTEST_SKIP() << data << " is not installed (Debian package unicode-data)";
  }
  if (std::system("command -v python3 >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "python3 is not on PATH";
  }
  const std::string command = "python3 '" + std::string(SOURCE_DIR) +
                              "/tools/gen_printable_table.py' --verify '" + data.string() + "'";
  // This is a wait status, not an exit code, so it has to be unpacked with the macros below. An
  // exit code of 77, for instance, arrives on Linux as 77 * 256 = 19712.
  const int status = std::system(command.c_str());
  // WEXITSTATUS has a meaning only for a child that exited normally, so a child killed by a signal
  // must stop the test here.
  ASSERT_TRUE(WIFEXITED(status)) << command;
  // The script reports a data file of another Unicode version through this exit code. It must be
  // tested before the check for 0, or such a machine would fail instead of skipping.
  if (WEXITSTATUS(status) == 77) {
    GTEST_SKIP() << data << " is of another Unicode version";
  }
  EXPECT_EQ(WEXITSTATUS(status), 0) << command;
}

// --- reading ---------------------------------------------------------------

Address V6(uint64_t hi, uint64_t lo, std::string zone = "") {
  // hi holds the first four 16-bit fields and lo the last four, so 2001:db8::1 is hi
  // 0x2001'0db8'0000'0000 and lo 1.
  return Address{hi, lo, Family::kIPv6, std::move(zone)};
}

Address V4(uint32_t dotted) { return Address{0, 0xFFFF'0000'0000u | dotted, Family::kIPv4, ""}; }

TEST(ParseAddress, AcceptedTexts) {
  struct Row {
    std::string text;
    Address want;
  };
  const std::vector<Row> rows = {
      {"2001:db8::1", V6(0x2001'0db8'0000'0000, 1)},
      {"2001:DB8:0:0:0:0:0:1", V6(0x2001'0db8'0000'0000, 1)},
      {"000000001::", V6(0x0001'0000'0000'0000, 0)},
      {"1::", V6(0x0001'0000'0000'0000, 0)},
      {"fe80::1%eth0", V6(0xfe80'0000'0000'0000, 1, "eth0")},
      // The zone is kept byte for byte, whatever it holds.
      {"fe80::1%eth0/64", V6(0xfe80'0000'0000'0000, 1, "eth0/64")},
      {"fe80::1%a%B c", V6(0xfe80'0000'0000'0000, 1, "a%B c")},
      {"::", V6(0, 0)},
      {"::%eth0", V6(0, 0, "eth0")},
      {"::ffff:10.0.0.1", V6(0, 0xffff'0a00'0001)},
      {"::1.2.3.4", V6(0, 0x0102'0304)},
      {"1:2:3:4:5:6:1.2.3.4", V6(0x0001'0002'0003'0004, 0x0005'0006'0102'0304)},
      {"1:2:3:4:5::1.2.3.4", V6(0x0001'0002'0003'0004, 0x0005'0000'0102'0304)},
      {"1:2:3:4:5:6:7:8", V6(0x0001'0002'0003'0004, 0x0005'0006'0007'0008)},
      {"FFFF:ffff:FfFf:ffff:ffff:ffff:ffff:ffff", V6(~uint64_t{0}, ~uint64_t{0})},
      {"::2:3:4:5:6:7:8", V6(0x0000'0002'0003'0004, 0x0005'0006'0007'0008)},
      {"1:2:3:4:5:6:7::", V6(0x0001'0002'0003'0004, 0x0005'0006'0007'0000)},
      {"1::8", V6(0x0001'0000'0000'0000, 8)},
      {"1:2::7:8", V6(0x0001'0002'0000'0000, 0x0000'0000'0007'0008)},
      {"10.0.0.1", V4(0x0a00'0001)},
      {"0.0.0.0", V4(0)},
      {"255.255.255.255", V4(0xffff'ffff)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const AddressResult r = ParseAddress(row.text);
    // The streamed text is evaluated only when the assertion fails, which is just when failure
    // holds a value to dereference.
    ASSERT_FALSE(r.failure.has_value()) << r.failure->Text();
    EXPECT_EQ(r.address, row.want) << ToString(r.address);
  }
}

TEST(ParseAddress, RefusedTexts) {
  // at is the part of the input where reading stopped, and is empty for failures that point at no
  // place.
  struct Row {
    std::string text;
    std::string message;
    std::string at;
  };
  const std::vector<Row> rows = {
      {"localhost", "unable to parse IP", ""},
      {"2001", "unable to parse IP", ""},
      {"%eth0", "missing IPv6 address", ""},
      {"10.0.0", "IPv4 address too short", ""},
      {"10.0.0.01", "IPv4 field has octet with leading zero", ""},
      {"00.1.2.3", "IPv4 field has octet with leading zero", ""},
      {"1.2.3.256", "IPv4 field has value >255", ""},
      {"1.2.3.4.5", "IPv4 address too long", ""},
      {"1.2.3.4.", "IPv4 field must have at least one digit", "."},
      {".1.2.3", "IPv4 field must have at least one digit", ".1.2.3"},
      {"1.2..3", "IPv4 field must have at least one digit", ".3"},
      {"1.2.3.4:80", "unexpected character", ":80"},
      {"1.2.3.4%eth0", "unexpected character", "%eth0"},
      {"-1.2.3.4", "unexpected character", "-1.2.3.4"},
      {"fe80::1%", "zone must be a non-empty string", ""},
      // The empty zone is checked before the address part.
      {"garbage:%", "zone must be a non-empty string", ""},
      {"2001:db8::/64", "each colon-separated field must have at least one digit", "/64"},
      {"2001:db8::1/64", "unexpected character, want colon", "/64"},
      {"2001:db8:::1", "each colon-separated field must have at least one digit", ":1"},
      {"2001:db8::1::2", "multiple :: in address", ":2"},
      {"2001:db8::1:", "colon must be followed by more characters", ":"},
      {"2001:db8::12345", "IPv6 field has value >=2^16", "12345"},
      {"2001:db8::10000:1", "IPv6 field has value >=2^16", "10000:1"},
      {"1:2:3:4:5:6:7", "address string too short", ""},
      {"1:2:3:4:5:6:7:8:9", "trailing garbage after address", "9"},
      {"1:2:3:4:5:6:7::8", "the :: must expand to at least one field of zeros", ""},
      {"1:2:3:4:5:6:7:1.2.3.4",
       "embedded IPv4 address must replace the final 2 fields of the address", "1.2.3.4"},
      {"1:2:3:4:5:1.2.3.4", "embedded IPv4 address must replace the final 2 fields of the address",
       "1.2.3.4"},
      {"1:2:3:4:5::6:7:1.2.3.4",
       "too many hex fields to fit an embedded IPv4 at the end of the address", "1.2.3.4"},
      {"::ffff:1.2.3", R"(ParseAddr("1.2.3"): IPv4 address too short)", "1.2.3"},
      {"::ffff:1.2.3.4x%z", R"(ParseAddr("1.2.3.4x"): unexpected character (at "x"))", "1.2.3.4x"},
      {" ::1", "each colon-separated field must have at least one digit", " ::1"},
      {":1", "each colon-separated field must have at least one digit", ":1"},
      // At-parts never reach into the zone.
      {"fe80::g%eth0", "each colon-separated field must have at least one digit", "g"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const AddressResult r = ParseAddress(row.text);
    // The checks below dereference failure, so an unexpected success has to end the test here.
    ASSERT_TRUE(r.failure.has_value()) << ToString(r.address);
    // The recorded input is the complete text, zone included, even where the at-part leaves the
    // zone out.
    EXPECT_EQ(r.failure->input, row.text);
    EXPECT_EQ(r.failure->message, row.message);
    EXPECT_EQ(r.failure->at, row.at);
    // A refused text must yield a default Address, with no partly read fields left in it.
    EXPECT_EQ(r.address, Address{});
  }
}

TEST(ParseAddress, FailureText) {
  struct Row {
    std::string text;
    std::string want;
  };
  // The text is the quoted input, the message, and then the quoted at-part in brackets, which is
  // dropped when empty, as for localhost. A nested message is inserted as it stands and not quoted
  // a second time. Printable non-ASCII letters stay as bytes, while a no-break space is escaped.
  const std::vector<Row> rows = {
      {"localhost", R"(ParseAddr("localhost"): unable to parse IP)"},
      {"2001:db8::1/64",
       R"(ParseAddr("2001:db8::1/64"): unexpected character, want colon (at "/64"))"},
      {"::ffff:1.2.3",
       R"(ParseAddr("::ffff:1.2.3"): ParseAddr("1.2.3"): IPv4 address too short (at "1.2.3"))"},
      {"::ffff:1.2.3.4.5",
       R"(ParseAddr("::ffff:1.2.3.4.5"): ParseAddr("1.2.3.4.5"): IPv4 address too long (at "1.2.3.4.5"))"},
      // Input and at-part are both in quoted form.
      {"1.2.3.4\t", R"(ParseAddr("1.2.3.4\t"): unexpected character (at "\t"))"},
      {"\xff::1",
       R"(ParseAddr("\xff::1"): each colon-separated field must have at least one digit (at "\xff::1"))"},
      {"1.\"2", R"(ParseAddr("1.\"2"): unexpected character (at "\"2"))"},
      {"\xc2\xa0::1",
       R"(ParseAddr("\u00a0::1"): each colon-separated field must have at least one digit (at "\u00a0::1"))"},
      {"f\xc3\xbc::1",
       "ParseAddr(\"f\xc3\xbc::1\"): unexpected character, want colon (at \"\xc3\xbc::1\")"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const AddressResult r = ParseAddress(row.text);
    ASSERT_TRUE(r.failure.has_value());
    EXPECT_EQ(r.failure->Text(), row.want);
  }
}

// --- text form -------------------------------------------------------------

TEST(ToString, Forms) {
  struct Row {
    Address a;
    std::string want;
  };
  // The longest run of zero fields becomes ::, and the first one wins a tie. 2001:db8:0:0:1:0:0:1
  // has two runs of two, so the left one is shortened; 0:0:1:0:0:0:1:0 has a later run of three,
  // giving 0:0:1::1:0. A single zero field is written out. For Family::kNone the number is
  // ignored, so a value of 1 still prints as invalid.
  const std::vector<Row> rows = {
      {Address{}, "invalid IP"},
      {Address{0, 1, Family::kNone, ""}, "invalid IP"},
      {V4(0x0a00'0001), "10.0.0.1"},
      {V4(0), "0.0.0.0"},
      {V4(0xffff'ffff), "255.255.255.255"},
      {V4(0x6405'0a63), "100.5.10.99"},
      {V6(0, 0xffff'0a00'0001), "::ffff:10.0.0.1"},
      {V6(0, 0xffff'0a00'0001, "eth0"), "::ffff:10.0.0.1%eth0"},
      {V6(0, 0xffff'0000'0000), "::ffff:0.0.0.0"},
      // No other mixed notation.
      {V6(0, 0x0a00'0001), "::a00:1"},
      {V6(0, 0xffff'0000'0a00'0001), "::ffff:0:a00:1"},
      {V6(0x0001'0000'0000'0000, 0xffff'0a00'0001), "1::ffff:a00:1"},
      {V6(0x2001'0db8'0000'0000, 0x0001'0000'0000'0001), "2001:db8::1:0:0:1"},
      {V6(0x2001'0db8'0000'0001, 0x0000'0000'0000'0001), "2001:db8:0:1::1"},
      {V6(0x0000'0000'0001'0000, 0x0000'0000'0001'0000), "0:0:1::1:0"},
      {V6(0x0001'0000'0000'0001, 0x0000'0000'0001'0001), "1::1:0:0:1:1"},
      {V6(0x0000'0000'0001'0000, 0x0000'0001'0000'0000), "::1:0:0:1:0:0"},
      {V6(0x0001'0000'0002'0003, 0x0004'0005'0006'0007), "1:0:2:3:4:5:6:7"},
      {V6(0, 0), "::"},
      {V6(0, 0, "eth0"), "::%eth0"},
      {V6(0, 1), "::1"},
      {V6(0x0001'0000'0000'0000, 0), "1::"},
      {V6(0xfe80'0000'0000'0000, 1, "eth0/64"), "fe80::1%eth0/64"},
      {V6(0x2001'0db8'abcd'ef01, 0x0023'0456'789a'bcde), "2001:db8:abcd:ef01:23:456:789a:bcde"},
      {V6(~uint64_t{0}, ~uint64_t{0}), "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.want);
    EXPECT_EQ(ToString(row.a), row.want);
  }
  // The longest form without a zone is eight fields of four digits plus seven colons: 32 + 7 = 39.
  EXPECT_EQ(ToString(V6(~uint64_t{0}, ~uint64_t{0})).size(), 39u);
}

// --- successor -------------------------------------------------------------

TEST(Successor, StepsAndWraps) {
  struct Row {
    Address from;
    Address want;
  };
  const std::vector<Row> rows = {
      {V4(0x0a00'0001), V4(0x0a00'0002)},
      {V4(0x0a00'00ff), V4(0x0a00'0100)},
      {V4(0xffff'ffff), Address{}},
      {V6(0, 0xffff'0a00'0001), V6(0, 0xffff'0a00'0002)},
      // An IPv6 number crosses ::ffff:0:0/96 like any other.
      {V6(0, 0xffff'ffff'ffff), V6(0, 0x0001'0000'0000'0000)},
      {V6(0x2001'0db8'0000'0000, 0xffff), V6(0x2001'0db8'0000'0000, 0x0001'0000)},
      {V6(0, ~uint64_t{0}), V6(1, 0)},
      {V6(0xfe80'0000'0000'0000, 1, "eth0"), V6(0xfe80'0000'0000'0000, 2, "eth0")},
      {V6(~uint64_t{0}, ~uint64_t{0}), Address{}},
      {V6(~uint64_t{0}, ~uint64_t{0}, "eth0"), Address{}},
      {Address{}, Address{0, 1, Family::kNone, ""}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(ToString(row.from));
    EXPECT_EQ(Successor(row.from), row.want);
  }
}

TEST(Successor, TextsOfASteppedRun) {
  struct Row {
    std::string start;
    std::string next;
  };
  const std::vector<Row> rows = {
      {"2001:db8::ff", "2001:db8::100"},
      {"::ffff:10.0.0.1", "::ffff:10.0.0.2"},
      {"::ffff:255.255.255.255", "::1:0:0:0"},
      {"2001:db8::ffff", "2001:db8::1:0"},
      {"fe80::1%eth0", "fe80::2%eth0"},
      {"10.0.0.1", "10.0.0.2"},
      {"255.255.255.255", "invalid IP"},
      {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "invalid IP"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.start);
    const AddressResult r = ParseAddress(row.start);
    ASSERT_FALSE(r.failure.has_value());
    EXPECT_EQ(ToString(Successor(r.address)), row.next);
  }
}

// Reading the text form gives back the same Address.
// The kernel takes an address as its 16 bytes, most significant first.
TEST(Bytes, MostSignificantFirst) {
  struct Row {
    Address a;
    std::array<uint8_t, 16> want;
  };
  // hi supplies bytes 0 to 7 and lo bytes 8 to 15. The zone has no place in the bytes, and an IPv4
  // address comes out in its mapped form, with ff ff at positions 10 and 11 before the four
  // octets.
  const std::vector<Row> rows = {
      {V6(0x0102'0304'0506'0708, 0x090a'0b0c'0d0e'0f10),
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
      {V6(0x2001'0db8'0000'0000, 0x100, "eth0"),
       {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x00}},
      {V4(0x0a00'0002), {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 0, 0, 2}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(ToString(row.a));
    EXPECT_EQ(Bytes(row.a), row.want);
  }
}

TEST(ToString, RoundTrip) {
  const std::vector<Address> values = {
      V6(0, 0),
      V6(0, 1, "lo"),
      V6(0, 0xffff'c000'0201),
      V6(0, 0xffff'0000'c000'0201),
      V6(0x2001'0db8'0000'0001, 0x0000'0000'0000'0001),
      V6(0x0000'0000'0001'0000, 0x0000'0001'0000'0000),
      V6(0x0123'4567'89ab'cdef, 0xfedc'ba98'7654'3210),
      V6(~uint64_t{0}, ~uint64_t{0}, "x%y"),
      V4(0xc000'0201),
      V4(0),
  };
  for (const Address& a : values) {
    const std::string text = ToString(a);
    SCOPED_TRACE(text);
    const AddressResult r = ParseAddress(text);
    // A text the parser refuses ends the test here, since the comparison below needs a parsed
    // address.
    ASSERT_FALSE(r.failure.has_value()) << r.failure->Text();
    EXPECT_EQ(r.address, a);
  }
}

}  // namespace
}  // namespace ipv6seq
