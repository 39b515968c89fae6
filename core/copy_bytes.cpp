#include "core/copy_bytes.h"

#include <omp.h>

#include <algorithm>
#include <cstring>

#include "platform/platform.h"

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

void ZeroOwnPiece(void* dst, int64_t bytes) {
  ZeroPiece(dst, bytes, omp_get_thread_num(), omp_get_num_threads());
}

namespace {

// Piece t of T of the bytes at base: [*lo, *hi), its inner edges moved up to
// page boundaries (non-decreasing in t).
void PieceOf(const char* base, int64_t bytes, int64_t t, int64_t T, int64_t* lo, int64_t* hi) {
  constexpr uintptr_t kPage = 4096;
  auto edge = [&](int64_t k) -> int64_t {
    if (k >= T) return bytes;
    if (k == 0) return 0;
    const uintptr_t at = (uintptr_t)(base + bytes * k / T);
    const uintptr_t up = (at + kPage - 1) & ~(kPage - 1);
    return std::min<int64_t>((int64_t)(up - (uintptr_t)base), bytes);
  };
  *lo = edge(t);
  *hi = edge(t + 1);
}

}  // namespace

void ZeroPiece(void* dst, int64_t bytes, int64_t t, int64_t T) {
  char* const base = static_cast<char*>(dst);
  if (!base || bytes <= 0) return;
  int64_t lo, hi;
  PieceOf(base, bytes, t, T, &lo, &hi);
  if (hi > lo) std::memset(base + lo, 0, (size_t)(hi - lo));
}

void ReleaseOwnPiece(void* block, int64_t bytes) {
  char* const base = static_cast<char*>(block);
  if (!base || bytes <= 0) return;
  int64_t lo, hi;
  PieceOf(base, bytes, omp_get_thread_num(), omp_get_num_threads(), &lo, &hi);
  // Only whole pages inside the piece: the block's first and last pages may
  // hold the heap's own records or a neighbouring block.
  if (hi > lo) PlatformReleasePages(base + lo, (size_t)(hi - lo));
}

void ZeroBytes(void* dst, int64_t bytes, bool parallel) {
  if (bytes <= 0) return;
  if (!parallel) {
    std::memset(dst, 0, (size_t)bytes);
    return;
  }
#pragma omp parallel num_threads(omp_get_max_threads())
  ZeroOwnPiece(dst, bytes);
}
