#pragma once

#include <signal.h>

namespace ipv6seq {

/// The signals the C library keeps for itself, which its posix_spawn leaves ignored in the
/// child unless they are in the spawn's default set: on glibc 32 and 33, below SIGRTMIN.
sigset_t LibcReservedSignals();

}  // namespace ipv6seq
