// Tables of PowFixed and its batch form.
// Vectors of doubles pass only between always-inlined functions here.
#pragma GCC diagnostic ignored "-Wpsabi"
#include "core/math/fixed_pow.h"

#include <immintrin.h>

#include "core/cpu_features.h"
#include "core/math/fixed_pow_tables.inc"

const PowTable* FindPowTable(double g) {
  if (g == kPowTable03f.g) return &kPowTable03f;
  if (g == kPowTable03.g) return &kPowTable03;
  return nullptr;
}

namespace {

// The batch form's table of a PowTable: for the bases in [2^-kRows, 1) (the
// exponents k = 1 .. kRows, nearly all of a PCA neighbourhood's weights), the
// product of the two table values, A and B as PowFixedSum forms them, one entry
// per k and mantissa index, so a lane reads one pair where it read five values
// and skips the four products. Entry j = (bits of the double >> 44) - kFirst:
// the double's exponent and the mantissa's top 8 bits. A base below 2^-kRows
// (or outside (0, 1)) is one at a time.
constexpr int32_t kRows = 8;
constexpr uint64_t kFirst = (uint64_t)(1023 - kRows) << 8;
constexpr uint64_t kEntries = (uint64_t)kRows << 8;  // a power of two

struct PowProducts {
  double ab[kEntries][2];  // A, B
  double c[256];           // the mantissa table's c
};

PowProducts BuildProducts(const PowTable& tab) {
  PowProducts p;
  for (uint64_t j = 0; j < kEntries; ++j) {
    const double* t = tab.mant[j & 0xff];
    const double* e = tab.exp2[kRows - (int32_t)(j >> 8)];
    const double ph = e[0], pl = e[1], th = t[1], tl = t[2];
    p.ab[j][0] = ph * th;
    p.ab[j][1] = ph * tl + pl * th + pl * tl;
  }
  for (int32_t i = 0; i < 256; ++i) p.c[i] = tab.mant[i][0];
  return p;
}

// The products of tab, built on first use; null for a table not from FindPowTable.
const PowProducts* ProductsOf(const PowTable& tab) {
  if (&tab == &kPowTable03f) {
    static const PowProducts p = BuildProducts(kPowTable03f);
    return &p;
  }
  if (&tab == &kPowTable03) {
    static const PowProducts p = BuildProducts(kPowTable03);
    return &p;
  }
  return nullptr;
}

// True when x's power comes from the products (then a lane's only fallback is std::pow).
inline bool InProducts(float x) {
  uint32_t b;
  std::memcpy(&b, &x, sizeof b);
  if (b - 1u >= 0x3f7fffffu) return false;
  const double d = x;
  uint64_t u;
  std::memcpy(&u, &d, sizeof u);
  return (u >> 44) - kFirst < kEntries;
}

template <int N>
struct Lanes {
  typedef double D __attribute__((vector_size(8 * N)));
  typedef uint64_t U __attribute__((vector_size(8 * N)));
  typedef int64_t I __attribute__((vector_size(8 * N)));
  typedef float F __attribute__((vector_size(4 * N)));
  typedef uint32_t W __attribute__((vector_size(4 * N)));
};

// A, B and c of N lanes from the products' entries j and mantissa indices
// idx: each entry's pair in one load, the pairs turned into two vectors.
template <int N>
__attribute__((always_inline)) inline void LoadProducts(
    const PowProducts& P, typename Lanes<N>::U j, typename Lanes<N>::U idx, typename Lanes<N>::D* A,
    typename Lanes<N>::D* B, typename Lanes<N>::D* c) {
  typedef typename Lanes<N>::D D;
  typedef typename Lanes<N>::I I;
  const double* p[N];
  for (int32_t k = 0; k < N; ++k) p[k] = P.ab[j[k]];
  D lo, hi;  // pairs 0, 2, 4, ... and 1, 3, 5, ...
  if constexpr (N == 4) {
    lo = (D){p[0][0], p[0][1], p[2][0], p[2][1]};
    hi = (D){p[1][0], p[1][1], p[3][0], p[3][1]};
  } else {
    lo = (D){p[0][0], p[0][1], p[2][0], p[2][1], p[4][0], p[4][1], p[6][0], p[6][1]};
    hi = (D){p[1][0], p[1][1], p[3][0], p[3][1], p[5][0], p[5][1], p[7][0], p[7][1]};
  }
  I evens, odds;
  for (int32_t k = 0; k < N; k += 2) {
    evens[k] = k, evens[k + 1] = N + k;
    odds[k] = k + 1, odds[k + 1] = N + k + 1;
  }
  *A = __builtin_shuffle(lo, hi, evens);
  *B = __builtin_shuffle(lo, hi, odds);
  for (int32_t k = 0; k < N; ++k) (*c)[k] = P.c[idx[k]];
}

// PowFixed of N floats in (0, 1) lane by lane, the same operations; the bits
// of the lanes whose rounding is not certain, or whose base is below the
// products. (Builtins rather than intrinsics: they take the ISA of the target
// function this is inlined into.)
template <int N>
__attribute__((always_inline)) inline uint64_t PowFixedLanes(const PowTable& tab,
                                                             const PowProducts& P,
                                                             typename Lanes<N>::F x,
                                                             typename Lanes<N>::D* out) {
  typedef Lanes<N> L;
  typedef typename L::D D;
  typedef typename L::U U;
  typedef typename L::I I;
  const D d = __builtin_convertvector(x, D);
  const U u = (U)d;
  const U top = u >> 44;
  const U j = top - kFirst;
  const U idx = top & 0xff;
  const D m = (D)((u & 0x000fffffffffffffull) | 0x3ff0000000000000ull);
  D A, B, c, up, down;
  LoadProducts<N>(P, j & (kEntries - 1), idx, &A, &B, &c);
  const D S = PowFixedBounds(tab, m, c, A, B, &up, &down);
  *out = S;
  if constexpr (N == 4) {
    const I sure = (I)(j < kEntries) & (up == S) & (down == S);
    // Each lane of sure is all ones or zero: its sign bit says which.
    return (uint64_t)(~__builtin_ia32_movmskpd256((__m256d)sure) & 0xf);
  } else {
    const __mmask8 in = __builtin_ia32_ucmpq512_mask((__v8di)j, (__v8di)(U{} + kEntries), 1, 0xff);
    const __mmask8 sureUp = __builtin_ia32_cmppd512_mask((__v8df)up, (__v8df)S, _CMP_EQ_OQ, in,
                                                         _MM_FROUND_CUR_DIRECTION);
    const __mmask8 sure = __builtin_ia32_cmppd512_mask((__v8df)down, (__v8df)S, _CMP_EQ_OQ, sureUp,
                                                       _MM_FROUND_CUR_DIRECTION);
    return (uint64_t)(uint8_t)~sure;
  }
}

// The bits of the lanes of a 0 / all-ones mask of N floats that are zero.
template <int N>
__attribute__((always_inline)) inline uint64_t InsideBitsComplement(typename Lanes<N>::W inside) {
  if constexpr (N == 4)
    return (uint64_t)(~__builtin_ia32_movmskps((__v4sf)inside) & 0xf);
  else
    return (uint64_t)(~__builtin_ia32_movmskps256((__v8sf)inside) & 0xff);
}

// N lanes at a time in chunks of 64: the lanes whose rounding is not certain
// are flagged in a mask of the chunk (one bit a lane, no branch) and given
// std::pow after the chunk; lanes below the products or outside (0, 1) PowFixed.
// Eight lanes take the last (partial) eight in masked lanes, four lanes one at
// a time.
template <int N>
__attribute__((always_inline)) inline void PowFixedBatchLanes(const PowTable& tab,
                                                              const PowProducts& P, const float* x,
                                                              double* out, int32_t n) {
  typedef Lanes<N> L;
  typedef typename L::F F;
  typedef typename L::W W;
  typedef typename L::D D;
  F half;
  for (int32_t k = 0; k < N; ++k) half[k] = 0.5f;
  const int32_t whole = N == 8 ? n : n - n % N;  // what the lanes take
  int32_t i = 0;
  while (i < whole) {
    uint64_t redo = 0;  // bit j: out[first + j]
    const int32_t first = i;
    const int32_t end = whole - i > 64 ? i + 64 : whole;
    for (; i < end; i += N) {
      // (Builtins rather than intrinsics for the masked load and store: they
      // take the ISA of the target function this is inlined into.)
      F v;
      const uint64_t live = end - i >= N ? (1u << N) - 1u : (1u << (end - i)) - 1u;
      if constexpr (N == 8) {
        if (live != 0xff)
          v = (F)__builtin_ia32_loadups256_mask(x + i, (__v8sf)half, (__mmask8)live);
        else
          std::memcpy(&v, x + i, sizeof v);
      } else {
        std::memcpy(&v, x + i, sizeof v);
      }
      // Lanes outside (0, 1) take 0.5 and are redone.
      const W inside = ((W)v - 1u) < 0x3f7fffffu;
      v = inside ? v : half;
      D r;
      const uint64_t unsure =
          (PowFixedLanes<N>(tab, P, v, &r) | InsideBitsComplement<N>(inside)) & live;
      if constexpr (N == 8) {
        if (live != 0xff)
          __builtin_ia32_storeupd512_mask(out + i, (__v8df)r, (__mmask8)live);
        else
          std::memcpy(out + i, &r, sizeof r);
      } else {
        std::memcpy(out + i, &r, sizeof r);
      }
      redo |= unsure << (i - first);
    }
    for (; redo != 0; redo &= redo - 1) {
      const int32_t k = first + __builtin_ctzll(redo);
      out[k] = InProducts(x[k]) ? std::pow((double)x[k], tab.g) : PowFixed(tab, x[k]);
    }
  }
  for (; i < n; ++i) out[i] = PowFixed(tab, x[i]);
}

__attribute__((target("avx2"))) void PowFixedBatchAvx2(const PowTable& tab, const PowProducts& P,
                                                       const float* x, double* out, int32_t n) {
  PowFixedBatchLanes<4>(tab, P, x, out, n);
}

__attribute__((target("avx2,avx512f,avx512dq,avx512vl"))) void PowFixedBatchAvx512(
    const PowTable& tab, const PowProducts& P, const float* x, double* out, int32_t n) {
  PowFixedBatchLanes<8>(tab, P, x, out, n);
}

// The widest path the machine runs (AVX-512 comes with AVX2), asked once:
// every batch asks.
int32_t WidestPath() {
  static const int32_t widest = CpuHasAvx512() ? 2 : CpuHasAvx2() ? 1 : 0;
  return widest;
}

}  // namespace

bool PowFixedBatchOnPath(int32_t path, const PowTable& tab, const float* x, double* out,
                         int32_t n) {
  if (path < 0 || path > WidestPath()) return false;
  const PowProducts* P = path == 0 ? nullptr : ProductsOf(tab);
  if (!P)  // one at a time, also for a table without products
    for (int32_t i = 0; i < n; ++i) out[i] = PowFixed(tab, x[i]);
  else if (path == 1)
    PowFixedBatchAvx2(tab, *P, x, out, n);
  else
    PowFixedBatchAvx512(tab, *P, x, out, n);
  return true;
}

// Without AVX2 the vectors would be split into pairs, slower than one at a time.
void PowFixedBatch(const PowTable& tab, const float* x, double* out, int32_t n) {
  PowFixedBatchOnPath(WidestPath(), tab, x, out, n);
}
