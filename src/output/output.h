#pragma once

// What the program says: its report on standard output, its last words on standard error,
// and the text of an errno value in those lines.

#include <initializer_list>
#include <string>
#include <string_view>

namespace ipv6seq {

/// Standard output of a run. Each line, given in pieces, is handed over as a single write
/// request and continued after a partial write; pieces avoid copying a child's output,
/// which may be large, into the line. A reader that has gone away ends the process by
/// SIGPIPE. Any other failure does not stop the run, but the first one is kept, so that
/// the run can end by saying its report was lost instead of passing for a success.
class Report {
 public:
  void Print(std::initializer_list<std::string_view> pieces);
  /// The exit status of the run: `status`, or 1 (having said why on standard error) when
  /// a line could not be written.
  int Finish(int status) const;

 private:
  int first_error_ = 0;
};

/// Hands `bytes` to standard error as the process's last words: failures are ignored,
/// and SIGPIPE is blocked from here on so that a gone reader cannot change the exit status.
void WriteLastWords(std::string_view bytes);

/// The system's text for an errno value in the lower-case form that follows a colon
/// ("no space left on device"); "errno N" for a number without one.
std::string ErrorText(int code);

}  // namespace ipv6seq
