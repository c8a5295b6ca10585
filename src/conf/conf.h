#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ipv6seq::conf {

/// One assignment as systemd's EnvironmentFile= reader splits the text: the line it starts
/// on (counted by "\n", as an editor counts them) and its key, blanks at either end taken
/// off. `value` is empty where the line has no "=", which systemd passes over.
struct Entry {
  uint32_t line = 0;
  std::string key;
  std::optional<std::string> value;
};

/// A conf as systemd reads it: its entries in order, the line of the first NUL byte (for
/// which systemd refuses the whole file, so that the unit does not start; the entries stop
/// there), and the lines of comments that end in a backslash.
struct Reading {
  std::vector<Entry> entries;
  std::optional<uint32_t> nul_line;
  std::vector<uint32_t> continued_comments;
};

/// Reads `text` as systemd's EnvironmentFile= does. `comments_continue`: a comment that ends
/// in a backslash runs on into the next line, as it did before systemd 254.
Reading Read(std::string_view text, bool comments_continue);

/// Whether systemd takes `key` as the name of a variable: a letter or "_", then letters,
/// digits and "_".
bool IsVariableName(std::string_view key);

/// The variables a unit gets from `reading`, sorted by name, the last assignment of each;
/// none where systemd refuses the file.
std::optional<std::vector<std::pair<std::string, std::string>>> Environment(const Reading& reading);

/// Each line of `reading` that the unit would ignore, or that sets anything but IPV6,
/// COUNT and INTERFACE, as "LINE: why", in the order of the lines; only the NUL byte's
/// where there is one, since systemd then refuses the whole file.
std::vector<std::string> Problems(const Reading& reading);

}  // namespace ipv6seq::conf
