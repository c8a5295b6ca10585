// Feeds arbitrary bytes to the conf reader, read both ways (comments ending at the line's
// end, and running on as before systemd 254). It must never fail, give its entries in the
// order of their lines and no line past the text's last, and pass a text only when every
// variable the unit would get is IPV6, COUNT or INTERFACE.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "conf/conf.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto lines = static_cast<uint32_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  for (const bool continues : {false, true}) {
    const ipv6seq::conf::Reading reading = ipv6seq::conf::Read(text, continues);
    uint32_t last = 1;
    for (const ipv6seq::conf::Entry& entry : reading.entries) {
      FUZZ_CHECK(entry.line >= last && entry.line <= lines);
      last = entry.line;
    }
    const auto env = ipv6seq::conf::Environment(reading);
    FUZZ_CHECK(env.has_value() == !reading.nul_line.has_value());
    if (ipv6seq::conf::Problems(reading).empty()) {
      FUZZ_CHECK(env.has_value());
      for (const auto& [name, value] : *env) {
        FUZZ_CHECK(name == "IPV6" || name == "COUNT" || name == "INTERFACE");
      }
      // Every entry is one the unit reads.
      for (const ipv6seq::conf::Entry& entry : reading.entries) {
        FUZZ_CHECK(entry.value.has_value() && ipv6seq::conf::IsVariableName(entry.key));
      }
    }
  }
  return 0;
}
