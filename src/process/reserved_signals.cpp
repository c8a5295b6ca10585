#include "process/reserved_signals.h"

#include <cstddef>

namespace ipv6seq {

#if defined(__GLIBC__)

// glibc keeps the real-time signals below SIGRTMIN (32 and 33) for itself, and its
// posix_spawn sets them to ignored in the child, which exec then keeps: the child would start
// differently from any program started normally. Handing them back to the default needs them
// in the spawn's default set, which sigaddset refuses for these two, so the bits are set as
// glibc's sigset_t lays them out (bit sig - 1 of an array of unsigned longs). That layout is
// glibc's own and not promised; ReservedSignals.AreGlibcsOwnAndNothingElse holds it against
// sigismember for every signal.
sigset_t LibcReservedSignals() {
  sigset_t set;
  sigemptyset(&set);
  constexpr size_t kBitsPerWord = 8 * sizeof set.__val[0];
  static_assert(sizeof set.__val[0] == sizeof(unsigned long));
  for (int sig = __SIGRTMIN; sig < SIGRTMIN; ++sig) {
    const auto bit = static_cast<size_t>(sig - 1);
    set.__val[bit / kBitsPerWord] |= 1UL << (bit % kBitsPerWord);
  }
  return set;
}

#else

// Another C library has no layout known here to write into, and sigaddset would refuse its
// reserved signals as glibc's does: nothing is added, and the child gets what that
// library's posix_spawn gives it.
sigset_t LibcReservedSignals() {
  sigset_t set;
  sigemptyset(&set);
  return set;
}

#endif

}  // namespace ipv6seq
