#pragma once
// x^g for a float x and a fixed exponent g: the double std::pow((double)x, g)
// returns, bit for bit, at a fraction of its cost.
//
// x = 2^-k * m with 1 <= m < 2, and m = (1 + z) / c with c from a table of 256
// (a multiple of 2^-12, so z = m * c - 1 is exact for a float's 24-bit m). Then
// x^g = 2^(-g k) * c^-g * (1 + z)^g: two table values, each split as a 26-bit
// head (the heads' product is exact) and a tail, times the binomial series of
// (1 + z)^g, |z| < 2^-8. The sum is formed to about 2^-62 of the result and
// rounded; when it lies within kPowFixedMargin of a rounding boundary, the
// rounding is not certain and std::pow is called (about 2.3 % of floats).
// libm's pow does not always round to nearest, but where it does not, the exact
// power lies closer to the boundary than the margin (measured over every float),
// so elsewhere both round to the same double.
//
// Only exponents with a table have a fast path (FindPowTable), and only for a
// float base: the identity with std::pow was checked for every float in [0, 1]
// and each table (fixed_pow_bench --check-all); bases outside (0, 1) go to
// std::pow.
#include <cmath>
#include <cstdint>
#include <cstring>

struct PowTable {
  double g;             // the exponent
  double exp2[150][2];  // 2^(-g k): head, tail
  double mant[256][3];  // c, c^-g: head, tail
  double gHi, gLo;      // g as a 26-bit head and a tail
  double series[6];     // coefficients of z^2 .. z^7 of (1 + z)^g
};

extern const PowTable kPowTable03;   // the double 0.3
extern const PowTable kPowTable03f;  // the float 0.3f (widened)

// The table of exponent g, or null when g has none.
const PowTable* FindPowTable(double g);

// Half the width of the band around a rounding boundary in which the fast
// path hands over to std::pow, relative to the result: our sum is within
// 2^-62 of the power, and libm's pow, rounded the other way from the nearest
// double, lies within 2^-59.7 of a boundary (the widest seen over all floats),
// so a band of 2^-59 (> 2^-59.7 + 2^-62) holds every such power.
constexpr double kPowFixedMargin = 0x1p-59;

// The power from a base's mantissa m and its table values (the same
// operations for a double and for each lane of a vector of doubles): A + R,
// |R| < 2^-9 A, as the rounded S and the exact remainder e. The rounding is
// sure when every value within the margin of S + e rounds to S: when up =
// S + (e + margin) and down = S + (e - margin) both equal S. A and B are the
// two table values' product: A = ph * th, B = ph * tl + pl * th + pl * tl
// (PowFixedSum forms them; the batch form reads them from a table).
template <class T>
__attribute__((always_inline)) inline T PowFixedBounds(const PowTable& tab, T m, T c, T A, T B,
                                                       T* up, T* down) {
  const T z = m * c - 1.0;    // exact: m * c has at most 37 bits and lies near 1
  const T qHi = tab.gHi * z;  // exact: z has at most 27 bits
  const double* s = tab.series;
  const T z2 = z * z;  // the series in pairs: a shorter chain than Horner's
  const T qLo =
      tab.gLo * z + z2 * ((s[0] + z * s[1]) + z2 * ((s[2] + z * s[3]) + z2 * (s[4] + z * s[5])));
  // (A + B) * (1 + qHi + qLo)
  const T R = A * qHi + (A * qLo + (B + B * (qHi + qLo)));
  const T S = A + R;
  const T e = (A - S) + R;
  const T margin = A * kPowFixedMargin;
  *up = S + (e + margin);
  *down = S + (e - margin);
  return S;
}

// PowFixedBounds of the table values themselves; `sure` when the rounding is.
template <class T, class Mask>
__attribute__((always_inline)) inline T PowFixedSum(const PowTable& tab, T m, T c, T th, T tl, T ph,
                                                    T pl, Mask* sure) {
  const T A = ph * th;  // exact: two 26-bit heads
  const T B = ph * tl + pl * th + pl * tl;
  T up, down;
  const T S = PowFixedBounds(tab, m, c, A, B, &up, &down);
  *sure = (up == S) & (down == S);
  return S;
}

inline double PowFixed(const PowTable& tab, float x) {
  uint32_t b;
  std::memcpy(&b, &x, sizeof b);
  if (b - 1u >= 0x3f7fffffu) return std::pow((double)x, tab.g);  // outside (0, 1)
  const double d = x;
  uint64_t u;
  std::memcpy(&u, &d, sizeof u);
  const int32_t k = 1023 - (int32_t)(u >> 52);  // 1 .. 149
  const uint64_t mb = (u & 0x000fffffffffffffull) | 0x3ff0000000000000ull;
  double m;
  std::memcpy(&m, &mb, sizeof m);
  const double* t = tab.mant[(u >> 44) & 0xff];
  const double* p = tab.exp2[k];
  bool sure;
  const double S = PowFixedSum(tab, m, t[0], t[1], t[2], p[0], p[1], &sure);
  return sure ? S : std::pow(d, tab.g);
}

// out[i] = PowFixed(tab, x[i]) for i < n, in lanes where the machine can.
void PowFixedBatch(const PowTable& tab, const float* x, double* out, int32_t n);

// The batch form's paths: 0 one at a time, 1 four lanes (AVX2), 2 eight lanes
// (AVX-512). PowFixedBatch takes the widest the machine runs; the checks run
// each. A path the machine cannot run is false and writes nothing.
constexpr int32_t kPowBatchPaths = 3;
bool PowFixedBatchOnPath(int32_t path, const PowTable& tab, const float* x, double* out, int32_t n);
