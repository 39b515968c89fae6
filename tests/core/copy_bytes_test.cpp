#include "core/copy_bytes.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cstdlib>
#include <cstring>

// A team releasing its pieces of [off, off + len) of a marked buffer leaves
// every byte outside the range and outside its whole pages as it was, and
// every whole page inside it reads zero: unaligned ends, a range without a
// whole page, more threads than pages.
TEST(CopyBytes, ReleaseOwnPieceDropsOnlyWholePagesInside) {
  constexpr int64_t kPage = 4096, kPages = 40;
  struct Case {
    int64_t off, len;
    int threads;
  } cases[] = {{0, kPages * kPage, 1}, {100, 37 * kPage + 5, 4}, {kPage - 1, 2 * kPage, 7},
               {10, 4000, 3},          {kPage, 2 * kPage, 2},    {3 * kPage + 7, 9 * kPage, 15}};
  unsigned char* buf = static_cast<unsigned char*>(std::aligned_alloc(kPage, kPages * kPage));
  ASSERT_NE(buf, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.off << " " << c.len << " " << c.threads);
    std::memset(buf, 0xab, kPages * kPage);
#pragma omp parallel num_threads(c.threads)
    ReleaseOwnPiece(buf + c.off, c.len);
    const int64_t lo = (c.off + kPage - 1) / kPage * kPage, hi = (c.off + c.len) / kPage * kPage;
    for (int64_t i = 0; i < kPages * kPage; ++i) {
      const bool inside = i >= lo && i < hi;
      if (buf[i] != (inside ? 0 : 0xab)) {
        ADD_FAILURE() << "byte " << i << " is " << (int)buf[i];
        break;
      }
    }
  }
  std::free(buf);
}
