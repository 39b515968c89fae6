#pragma once
// QOM_ASSERT(cond): an invariant that only a programming error inside the library can
// break (a caller in the library always guarantees it). Checked where QOM_ASSERTS is
// defined non-zero (the sanitizer build): a false condition prints file:line and the
// condition to stderr and aborts. Elsewhere it compiles to nothing and the condition
// is not evaluated. Bad data (files, settings, allocation failures, a caller's input)
// is never asserted: it keeps its error code.
#if defined(QOM_ASSERTS) && QOM_ASSERTS

#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void QomAssertFailed(const char* file, int line, const char* cond) {
  std::fprintf(stderr, "%s:%d: assertion failed: %s\n", file, line, cond);
  std::fflush(stderr);
  std::abort();
}

#define QOM_ASSERT(cond)                                     \
  do {                                                       \
    if (!(cond)) QomAssertFailed(__FILE__, __LINE__, #cond); \
  } while (0)

#else

// sizeof keeps the condition compiled (names stay used) without evaluating it.
#define QOM_ASSERT(cond)   \
  do {                     \
    (void)sizeof(!(cond)); \
  } while (0)

#endif
