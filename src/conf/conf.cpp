/*
 * Reads conf text as systemd reads an environment file and derives two views from the result: the
 * variables a unit would get, and the complaints about lines a run cannot use. Read feeds a state
 * machine one character at a time and keeps even malformed lines as entries, so both views judge
 * the same data with the same name and UTF-8 checks. A NUL byte ends the reading and outranks the
 * entries in both views.
 */
#include "conf/conf.h"

#include <algorithm>
#include <map>

#include "base/quote.h"

namespace ipv6seq::conf {
namespace {

// The character classes of systemd's reader: a carriage return ends a line as a newline
// does.
constexpr std::string_view kNewline = "\n\r";
constexpr std::string_view kWhitespace = " \t\n\r";
constexpr std::string_view kComments = "#;";
// What a backslash in double quotes stands before as itself, not as a backslash too.
constexpr std::string_view kQuotedEscapes = "\"\\`$";

bool In(std::string_view set, char c) { return set.find(c) != std::string_view::npos; }

// An escape state lasts for one character, the one after the backslash. A closing quote leads back
// to kPreValue, so quoted pieces join: "x" 'y' gives xy.
enum class State : uint8_t {
  kPreKey,
  kKey,
  kPreValue,
  kValue,
  kValueEscape,
  kSingle,
  kDouble,
  kDoubleEscape,
  kComment,
  kCommentEscape,
};

// The reader, one character at a time, as systemd's parse_env_file_internal() goes.
class Reader {
 public:
  explicit Reader(bool comments_continue) : comments_continue_(comments_continue) {}

  void Take(char c) {
    switch (state_) {
      case State::kPreKey:
        // A comment can start only where a key could; in A=b #c the value is "b #c".
        if (In(kComments, c)) {
          state_ = State::kComment;
          comment_escaped_ = false;
        } else if (!In(kWhitespace, c)) {
          state_ = State::kKey;
          // The first character joins the key untested, even a "=": the line "=x" is a key without
          // a value, and "==x" gives the key "=" the value "x".
          entry_ = {line_, std::string(1, c), std::nullopt};
          value_.clear();
          trailing_.reset();
        }
        break;
      case State::kKey:
        if (In(kNewline, c)) {
          PushKeyAlone();
        } else if (c == '=') {
          state_ = State::kPreValue;
        } else {
          entry_.key += c;
        }
        break;
      case State::kPreValue:
        if (In(kNewline, c)) {
          Push();
        } else if (c == '\'') {
          state_ = State::kSingle;
        } else if (c == '"') {
          state_ = State::kDouble;
        } else if (c == '\\') {
          state_ = State::kValueEscape;
        } else if (!In(kWhitespace, c)) {
          state_ = State::kValue;
          value_ += c;
          trailing_.reset();
        }
        break;
      case State::kValue:
        if (In(kNewline, c)) {
          Push();
        } else if (c == '\\') {
          state_ = State::kValueEscape;
          // An escaped blank belongs to the value, so an earlier mark must not cut it off.
          trailing_.reset();
        } else {
          if (!In(kWhitespace, c)) {
            trailing_.reset();
          } else if (!trailing_) {
            // Marks the first blank of a run, before it is added. With "a b" and two blanks after
            // it, the mark is 1, is cleared at b, then becomes 3, and Push keeps "a b".
            trailing_ = value_.size();
          }
          value_ += c;
        }
        break;
      case State::kValueEscape:
        state_ = State::kValue;
        // An escaped newline joins the lines.
        if (!In(kNewline, c)) {
          value_ += c;
        }
        break;
      case State::kSingle:
        if (c == '\'') {
          state_ = State::kPreValue;
        } else {
          value_ += c;
        }
        break;
      case State::kDouble:
        if (c == '"') {
          state_ = State::kPreValue;
        } else if (c == '\\') {
          state_ = State::kDoubleEscape;
        } else {
          value_ += c;
        }
        break;
      case State::kDoubleEscape:
        state_ = State::kDouble;
        // An escaped quote loses its backslash, a backslash before the letter n stays, and an
        // escaped newline vanishes, joining the lines.
        if (In(kQuotedEscapes, c)) {
          value_ += c;
        } else if (c != '\n') {
          value_ += '\\';
          value_ += c;
        }
        break;
      case State::kComment:
      case State::kCommentEscape:
        TakeInComment(c);
        break;
    }
    // Counted after the switch, so a comment noted at this newline still gets its own line's
    // number. A carriage return does not count, so CRLF advances by one.
    if (c == '\n') {
      ++line_;
    }
  }

  // The end of the text closes an open entry as a line's end would, even inside quotes; a
  // backslash still waiting for its character is dropped. It moves the entries out, so the reader
  // is spent afterwards.
  Reading Finish() && {
    switch (state_) {
      case State::kPreValue:
      case State::kValue:
      case State::kValueEscape:
      case State::kSingle:
      case State::kDouble:
      case State::kDoubleEscape:
        Push();
        break;
      case State::kKey:
        PushKeyAlone();
        break;
      default:
        break;
    }
    return std::move(reading_);
  }

  [[nodiscard]] uint32_t Line() const { return line_; }

 private:
  // Both readings of a comment at once: systemd 254 and later end it at the line's end, the
  // older ones let a backslash escape what follows it, a newline too. A newline that the
  // older ones would take as escaped is noted either way.
  void TakeInComment(char c) {
    const bool escaped = comment_escaped_;
    // An escaped backslash escapes nothing itself: two before the newline leave it plain, one or
    // three escape it.
    comment_escaped_ = !escaped && c == '\\';
    if (escaped && In(kNewline, c)) {
      reading_.continued_comments.push_back(line_);
    }
    if (comments_continue_) {
      // The escaped character is swallowed whatever it is, so after an escaped newline the next
      // line is still comment and its assignment is lost.
      if (state_ == State::kCommentEscape) {
        state_ = State::kComment;
      } else if (c == '\\') {
        state_ = State::kCommentEscape;
      } else if (In(kNewline, c)) {
        state_ = State::kPreKey;
      }
    } else if (In(kNewline, c)) {
      state_ = State::kPreKey;
    }
  }

  void Push() {
    entry_.key = Trimmed(entry_.key);
    entry_.value = trailing_ ? value_.substr(0, *trailing_) : value_;
    reading_.entries.push_back(std::move(entry_));
    state_ = State::kPreKey;
  }

  void PushKeyAlone() {
    entry_.key = Trimmed(entry_.key);
    entry_.value.reset();
    reading_.entries.push_back(std::move(entry_));
    state_ = State::kPreKey;
  }

  static std::string Trimmed(std::string_view key) {
    const size_t end = key.find_last_not_of(kWhitespace);
    return std::string(key.substr(0, end == std::string_view::npos ? 0 : end + 1));
  }

  bool comments_continue_;
  State state_ = State::kPreKey;
  uint32_t line_ = 1;
  Entry entry_;
  std::string value_;
  // Where the blanks at the end of an unquoted value start.
  std::optional<size_t> trailing_;
  bool comment_escaped_ = false;
  Reading reading_;
};

}  // namespace

Reading Read(std::string_view text, bool comments_continue) {
  Reader reader(comments_continue);
  std::optional<uint32_t> nul_line;
  for (const char c : text) {
    // systemd refuses a file with a NUL byte; what follows it is not looked at.
    if (c == '\0') {
      nul_line = reader.Line();
      break;
    }
    reader.Take(c);
  }
  Reading reading = std::move(reader).Finish();
  // Entries from before the NUL are kept, so callers must test nul_line before using them.
  reading.nul_line = nul_line;
  return reading;
}

bool IsVariableName(std::string_view key) {
  const auto letter = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
  };
  // The empty test comes first because front() needs a character. A1 passes, 1A does not.
  return !key.empty() && letter(key.front()) &&
         std::all_of(key.begin(), key.end(),
                     [&letter](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

std::optional<std::vector<std::pair<std::string, std::string>>> Environment(
    const Reading& reading) {
  if (reading.nul_line) {
    return std::nullopt;
  }
  std::map<std::string, std::string> env;
  for (const Entry& entry : reading.entries) {
    if (entry.value && IsVariableName(entry.key) && IsUtf8(*entry.value)) {
      // The last usable assignment of a key wins; a later one that fails these tests leaves the
      // earlier value standing. The map also puts the result in name order.
      env[entry.key] = *entry.value;
    }
  }
  return std::vector<std::pair<std::string, std::string>>(env.begin(), env.end());
}

std::vector<std::string> Problems(const Reading& reading) {
  if (reading.nul_line) {
    return {std::to_string(*reading.nul_line) +
            ": a NUL byte, for which systemd refuses the whole file"};
  }
  std::vector<std::pair<uint32_t, std::string>> found;
  for (const Entry& entry : reading.entries) {
    const std::string key = Quote(entry.key);
    // Each entry yields at most one complaint, from the first test it fails. This test must
    // precede the UTF-8 one, which dereferences the value.
    if (!entry.value) {
      found.emplace_back(entry.line, key + " has no \"=\", and systemd ignores the line");
    } else if (!IsVariableName(entry.key)) {
      found.emplace_back(entry.line, key + " is no variable name, and systemd ignores the line");
    } else if (!IsUtf8(*entry.value)) {
      found.emplace_back(entry.line,
                         "the value of " + key + " is not UTF-8, which systemd refuses");
    } else if (entry.key != "IPV6" && entry.key != "COUNT" && entry.key != "INTERFACE") {
      found.emplace_back(entry.line,
                         key + " is set, and a run reads only IPV6, COUNT and INTERFACE");
    }
  }
  for (const uint32_t line : reading.continued_comments) {
    found.emplace_back(line,
                       "a comment ends in a backslash, which systemd before 254 runs on into "
                       "the next line");
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> lines;
  lines.reserve(found.size());
  for (auto& [line, why] : found) {
    lines.push_back(std::to_string(line) + ": " + why);
  }
  return lines;
}

}  // namespace ipv6seq::conf
