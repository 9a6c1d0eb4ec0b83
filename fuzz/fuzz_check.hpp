// What a fuzz target does when a property fails: say which, then abort, so
// that libFuzzer keeps the input as a crash.

#ifndef TARNVELD_FUZZ_FUZZ_CHECK_HPP_
#define TARNVELD_FUZZ_FUZZ_CHECK_HPP_

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition)                                                            \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (false)

#endif  // TARNVELD_FUZZ_FUZZ_CHECK_HPP_
