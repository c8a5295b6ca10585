#pragma once

#include <cstdio>
#include <cstdlib>

// A broken invariant must stop the fuzzer with the condition in its report, also in
// builds where assert() is compiled out.
#define FUZZ_CHECK(cond)                                                            \
  do {                                                                              \
    if (!(cond)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                 \
    }                                                                               \
  } while (false)
