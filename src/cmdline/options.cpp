/*
 * Ties each command-line option to the Options field that receives its default now and its parsed
 * value later.
 */
#include "cmdline/options.h"

namespace ipv6seq {

void DefineOptions(FlagSet& set, Options& options) {
  set.String("interface", "eth0", "IPv6 interface", &options.interface);
  set.Int64("v6_n", 1, "Number of sequential IPv6 addresses", &options.count);
  set.String("ipv6", "", "Starting IPv6 address", &options.start);
}

}  // namespace ipv6seq
