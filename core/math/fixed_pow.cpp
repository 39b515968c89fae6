// Tables of PowFixed and its batch form.
// Vectors of four doubles pass only between always-inlined functions here.
#pragma GCC diagnostic ignored "-Wpsabi"
#include "core/math/fixed_pow.h"

#include <immintrin.h>

#include "core/math/fixed_pow_tables.inc"

const PowTable* FindPowTable(double g) {
  if (g == kPowTable03f.g) return &kPowTable03f;
  if (g == kPowTable03.g) return &kPowTable03;
  return nullptr;
}

namespace {

typedef double V4d __attribute__((vector_size(32)));
typedef float V4f __attribute__((vector_size(16)));
typedef uint64_t V4u __attribute__((vector_size(32)));
typedef int64_t V4i __attribute__((vector_size(32)));
typedef uint32_t V4w __attribute__((vector_size(16)));
typedef int32_t V4s __attribute__((vector_size(16)));

// PowFixed of four floats in (0, 1), lane by lane the same operations; a lane
// whose rounding is not certain gets a zero mask.
__attribute__((always_inline)) inline void PowFixed4(const PowTable& tab, V4f x, V4d* out,
                                                     V4i* sure) {
  const V4d d = __builtin_convertvector(x, V4d);
  const V4u u = (V4u)d;
  const V4u k = 1023 - (u >> 52);
  const V4u idx = (u >> 44) & 0xff;
  const V4d m = (V4d)((u & 0x000fffffffffffffull) | 0x3ff0000000000000ull);
  const double *t0 = tab.mant[idx[0]], *t1 = tab.mant[idx[1]], *t2 = tab.mant[idx[2]],
               *t3 = tab.mant[idx[3]];
  const double *p0 = tab.exp2[k[0]], *p1 = tab.exp2[k[1]], *p2 = tab.exp2[k[2]],
               *p3 = tab.exp2[k[3]];
  const V4d c = {t0[0], t1[0], t2[0], t3[0]};
  const V4d th = {t0[1], t1[1], t2[1], t3[1]};
  const V4d tl = {t0[2], t1[2], t2[2], t3[2]};
  const V4d ph = {p0[0], p1[0], p2[0], p3[0]};
  const V4d pl = {p0[1], p1[1], p2[1], p3[1]};
  *out = PowFixedSum(tab, m, c, th, tl, ph, pl, sure);
}

// Four lanes at a time in chunks of 64: the lanes whose rounding is not
// certain are flagged in a mask of the chunk (one bit a lane, no branch) and
// given std::pow after the chunk.
__attribute__((target("avx2"))) void PowFixedBatchAvx2(const PowTable& tab, const float* x,
                                                       double* out, int32_t n) {
  int32_t i = 0;
  while (i + 4 <= n) {
    uint64_t redo = 0;  // bit j: out[first + j]
    const int32_t first = i;
    const int32_t end = i + 64 <= n ? i + 64 : n - (n - i) % 4;
    for (; i < end; i += 4) {
      V4f v;
      std::memcpy(&v, x + i, sizeof v);
      // Lanes outside (0, 1) take 0.5 and are redone.
      const V4w inside = ((V4w)v - 1u) < 0x3f7fffffu;
      v = inside ? v : (V4f){0.5f, 0.5f, 0.5f, 0.5f};
      V4d r;
      V4i sure;
      PowFixed4(tab, v, &r, &sure);
      sure &= __builtin_convertvector((V4s)inside, V4i);
      std::memcpy(out + i, &r, sizeof r);
      // Each lane of sure is all ones or zero: its sign bit says which.
      const uint64_t unsure = (uint64_t)(~_mm256_movemask_pd((__m256d)sure) & 0xf);
      redo |= unsure << (i - first);
    }
    for (; redo != 0; redo &= redo - 1) {
      const int32_t j = first + __builtin_ctzll(redo);
      out[j] = std::pow((double)x[j], tab.g);
    }
  }
  for (; i < n; ++i) out[i] = PowFixed(tab, x[i]);
}

}  // namespace

// Without AVX2 the vectors would be split into pairs, slower than one at a time.
void PowFixedBatch(const PowTable& tab, const float* x, double* out, int32_t n) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) {
    PowFixedBatchAvx2(tab, x, out, n);
    return;
  }
  for (int32_t i = 0; i < n; ++i) out[i] = PowFixed(tab, x[i]);
}
