#include "core/copy_bytes.h"

#include <omp.h>

#include <cstring>

namespace {

// f(begin, end) over one contiguous piece of bytes per thread.
template <class F>
void ForEachPiece(int64_t bytes, F f) {
  const int nt = omp_get_max_threads();
#pragma omp parallel for schedule(static) num_threads(nt)
  for (int b = 0; b < nt; ++b) {
    const int64_t chunk = bytes / nt, rem = bytes % nt;
    int64_t begin = chunk * b + (b < rem ? b : rem);
    int64_t end = begin + chunk + (b < rem ? 1 : 0);
    f(begin, end);
  }
}

}  // namespace

void CopyBytes(void* dst, const void* src, int64_t bytes, bool parallel) {
  if (dst == src || bytes <= 0) return;
  if (!parallel) {
    std::memcpy(dst, src, (size_t)bytes);
    return;
  }
  ForEachPiece(bytes, [&](int64_t begin, int64_t end) {
    std::memcpy((char*)dst + begin, (const char*)src + begin, (size_t)(end - begin));
  });
}

void ZeroBytes(void* dst, int64_t bytes, bool parallel) {
  if (bytes <= 0) return;
  if (!parallel) {
    std::memset(dst, 0, (size_t)bytes);
    return;
  }
  ForEachPiece(bytes, [&](int64_t begin, int64_t end) {
    std::memset((char*)dst + begin, 0, (size_t)(end - begin));
  });
}
