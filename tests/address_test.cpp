#include "address/address.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "address/quote.h"

namespace ipv6seq {
namespace {

// --- quoted form -------------------------------------------------------------

TEST(Quote, EscapesAndPrintableTest) {
  struct Row {
    std::string text;
    std::string quoted;
  };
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
    SCOPED_TRACE(row.quoted);
    EXPECT_EQ(Quote(row.text), row.quoted);
  }
}

// The committed table must be what the generator makes from the installed data file.
TEST(PrintableTable, MatchesGenerator) {
  const std::filesystem::path data = "/usr/share/unicode/UnicodeData.txt";
  if (!std::filesystem::exists(data)) {
    GTEST_SKIP() << data << " is not installed (Debian package unicode-data)";
  }
  if (std::system("command -v python3 >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "python3 is not on PATH";
  }
  const std::filesystem::path source = SOURCE_DIR;
  const std::filesystem::path out = std::filesystem::temp_directory_path() /
                                    ("printable_table_" + std::to_string(getpid()) + ".inc");
  const std::string command = "python3 '" + (source / "tools/gen_printable_table.py").string() +
                              "' '" + data.string() + "' '" + out.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  auto slurp = [](const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  const std::string generated = slurp(out);
  std::filesystem::remove(out);
  EXPECT_FALSE(generated.empty());
  EXPECT_TRUE(generated == slurp(source / "src/address/printable_table.inc"))
      << "src/address/printable_table.inc is stale: rerun tools/gen_printable_table.py";
}

}  // namespace
}  // namespace ipv6seq
