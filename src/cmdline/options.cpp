#include "cmdline/options.h"

namespace ipv6seq {

void DefineOptions(FlagSet& set, Options& options) {
  set.String("interface", "eth0", "IPv6 interface", &options.ipv6interface);
  set.Int64("v6_n", 1, "Number of sequential IPv6 addresses", &options.ipv6n);
  set.String("ipv6", "", "Starting IPv6 address", &options.startAddrFlag);
}

}  // namespace ipv6seq
