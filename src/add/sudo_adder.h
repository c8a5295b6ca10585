#pragma once

#include <string>
#include <vector>

#include "add/outcome.h"
#include "address/address.h"

namespace ipv6seq {

/// The default way: `sudo ip -6 addr add ADDR/64 dev IF`, judged by how the child ended
/// and what it wrote.
class SudoAdder {
 public:
  explicit SudoAdder(const std::string& interface)
      : cmd_{"sudo", "ip", "-6", "addr", "add", "", "dev", interface} {}

  /// Adds `addr`, whose text form is `text`.
  AddOutcome Add(const Address& addr, const std::string& text);

 private:
  std::vector<std::string> cmd_;
};

}  // namespace ipv6seq
