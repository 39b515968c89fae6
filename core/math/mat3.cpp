// 3x3 rotations and the symmetric eigen-solver: Tred2 and Tql2 are the Householder
// tridiagonalisation and implicit QL procedures tred2 and tql2 of Wilkinson and Reinsch 1971,
// "Handbook for Automatic Computation, Vol. II: Linear Algebra".
#include "core/math/mat3.h"

#include <cmath>

#include "core/math/vec_math.h"

namespace {

constexpr int kN = 3;
// Sweeps of the QL step per eigenvalue; a finite symmetric 3x3 needs a handful.
constexpr int kMaxQlIterations = 30;

inline double& At(double V[9], int i, int j) { return V[kN * i + j]; }

inline float ClampCosine(float x) { return x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x); }

inline void Multiply3(const float a[9], const float b[9], float out[9]) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      out[3 * i + j] = a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j] + a[3 * i + 2] * b[6 + j];
}

// Angle that turns r onto u about w's direction, signed by r . w; 0 when either is zero.
float SignedAngle(const float r[3], const float u[3], const float w[3]) {
  const float lr = Length(r), lu = Length(u);
  float phi = 0.0f;
  if (!(lr * lu < 1e-15f)) phi = std::acos(ClampCosine(Dot(r, u) / (lr * lu)));
  if (Dot(r, w) < 0.0f) phi = -phi;
  return phi;
}

}  // namespace

void RotationFromAxisAngle(float out[9], const float axis[3], float angle) {
  const float a = axis[0], b = axis[1], c = axis[2];
  const float C = std::cos(angle), S = std::sin(angle), t = 1.0f - C;
  out[0] = a * a * t + C;
  out[1] = a * b * t - S * c;
  out[2] = a * c * t + S * b;
  out[3] = a * b * t + S * c;
  out[4] = b * b * t + C;
  out[5] = b * c * t - S * a;
  out[6] = a * c * t - S * b;
  out[7] = b * c * t + S * a;
  out[8] = c * c * t + C;
}

namespace {

// The solver's loops with every bound fixed at compile time (row I of the
// reduction, the sweep over rows L..M of the QL step), so that all indices are
// constants and the 3x3 working set can live in registers. Each step does the
// operations of the textbook loops, in their order.
#define QOM_UNROLL _Pragma("GCC unroll 3")

// One Householder step of Tred2: row I, 0 < I < kN.
template <int I>
inline __attribute__((always_inline)) void Tred2Row(double V[9], double d[3], double e[3]) {
  double scale = 0.0, h = 0.0;
  QOM_UNROLL for (int k = 0; k < I; ++k) scale += std::fabs(d[k]);
  if (scale == 0.0) {
    e[I] = d[I - 1];
    QOM_UNROLL for (int j = 0; j < I; ++j) {
      d[j] = At(V, I - 1, j);
      At(V, I, j) = 0.0;
      At(V, j, I) = 0.0;
    }
  } else {
    // Householder vector of row I.
    QOM_UNROLL for (int k = 0; k < I; ++k) {
      d[k] /= scale;
      h += d[k] * d[k];
    }
    double f = d[I - 1];
    double g = std::sqrt(h);
    if (f > 0) g = -g;
    e[I] = scale * g;
    h = h - f * g;
    d[I - 1] = f - g;
    QOM_UNROLL for (int j = 0; j < I; ++j) e[j] = 0.0;

    // Similarity transformation of the remaining rows and columns.
    QOM_UNROLL for (int j = 0; j < I; ++j) {
      f = d[j];
      At(V, j, I) = f;
      g = e[j] + At(V, j, j) * f;
      QOM_UNROLL for (int k = j + 1; k <= I - 1; ++k) {
        g += At(V, k, j) * d[k];
        e[k] += At(V, k, j) * f;
      }
      e[j] = g;
    }
    f = 0.0;
    QOM_UNROLL for (int j = 0; j < I; ++j) {
      e[j] /= h;
      f += e[j] * d[j];
    }
    const double hh = f / (h + h);
    QOM_UNROLL for (int j = 0; j < I; ++j) e[j] -= hh * d[j];
    QOM_UNROLL for (int j = 0; j < I; ++j) {
      f = d[j];
      g = e[j];
      QOM_UNROLL for (int k = j; k <= I - 1; ++k) At(V, k, j) -= (f * e[k] + g * d[k]);
      d[j] = At(V, I - 1, j);
      At(V, I, j) = 0.0;
    }
  }
  d[I] = h;
}

// Accumulation step I of Tred2, 0 <= I < kN - 1.
template <int I>
inline __attribute__((always_inline)) void Tred2Accumulate(double V[9], double d[3]) {
  At(V, kN - 1, I) = At(V, I, I);
  At(V, I, I) = 1.0;
  const double h = d[I + 1];
  if (h != 0.0) {
    QOM_UNROLL for (int k = 0; k <= I; ++k) d[k] = At(V, k, I + 1) / h;
    QOM_UNROLL for (int j = 0; j <= I; ++j) {
      double g = 0.0;
      QOM_UNROLL for (int k = 0; k <= I; ++k) g += At(V, k, I + 1) * At(V, k, j);
      QOM_UNROLL for (int k = 0; k <= I; ++k) At(V, k, j) -= g * d[k];
    }
  }
  QOM_UNROLL for (int k = 0; k <= I; ++k) At(V, k, I + 1) = 0.0;
}

inline __attribute__((always_inline)) void Tred2Fixed(double V[9], double d[3], double e[3]) {
  static_assert(kN == 3, "the steps below are written out for 3 rows");
  QOM_UNROLL for (int j = 0; j < kN; ++j) d[j] = At(V, kN - 1, j);
  Tred2Row<2>(V, d, e);
  Tred2Row<1>(V, d, e);
  Tred2Accumulate<0>(V, d);
  Tred2Accumulate<1>(V, d);
  QOM_UNROLL for (int j = 0; j < kN; ++j) {
    d[j] = At(V, kN - 1, j);
    At(V, kN - 1, j) = 0.0;
  }
  At(V, kN - 1, kN - 1) = 1.0;
  e[0] = 0.0;
}

constexpr double kQlEps = 0x1p-52;

// QL sweeps on rows L..M (L < M) until e[L] is negligible.
template <int L, int M>
inline __attribute__((always_inline)) void QlSweeps(double V[9], double d[3], double e[3],
                                                    double& f, double tst1) {
  int iter = 0;
  do {
    ++iter;
    // Implicit shift.
    double g = d[L];
    double p = (d[L + 1] - g) / (2.0 * e[L]);
    double r = std::sqrt(p * p + 1.0);
    if (p < 0) r = -r;
    d[L] = e[L] / (p + r);
    d[L + 1] = e[L] * (p + r);
    const double dl1 = d[L + 1];
    double h = g - d[L];
    QOM_UNROLL for (int i = L + 2; i < kN; ++i) d[i] -= h;
    f = f + h;

    // QL transformation.
    p = d[M];
    double c = 1.0, c2 = c, c3 = c;
    const double el1 = e[L + 1];
    double s = 0.0, s2 = 0.0;
    QOM_UNROLL for (int i = M - 1; i >= L; --i) {
      c3 = c2;
      c2 = c;
      s2 = s;
      g = c * e[i];
      h = c * p;
      r = std::sqrt(p * p + e[i] * e[i]);
      e[i + 1] = s * r;
      s = e[i] / r;
      c = p / r;
      p = c * d[i] - s * g;
      d[i + 1] = h + s * (c * g + s * d[i]);
      QOM_UNROLL for (int k = 0; k < kN; ++k) {
        h = At(V, k, i + 1);
        At(V, k, i + 1) = s * At(V, k, i) + c * h;
        At(V, k, i) = c * At(V, k, i) - s * h;
      }
    }
    p = -s * s2 * c3 * el1 * e[L] / dl1;
    e[L] = s * p;
    d[L] = c * p;
    // Fails on NaN, which ends the sweep; the bound ends a sweep that never settles.
  } while (std::fabs(e[L]) > kQlEps * tst1 && iter < kMaxQlIterations);
}

// Eigenvalue L of Tql2.
template <int L>
inline __attribute__((always_inline)) void QlStep(double V[9], double d[3], double e[3],
                                                  double& f, double& tst1) {
  // Smallest negligible subdiagonal element at or after L. e[n-1] is 0, so the
  // search ends there at the latest, also when NaN makes every test fail.
  const double t = std::fabs(d[L]) + std::fabs(e[L]);
  if (t > tst1) tst1 = t;
  int m = L;
  QOM_UNROLL for (int k = L; k < kN - 1; ++k) {
    if (std::fabs(e[k]) <= kQlEps * tst1) break;
    m = k + 1;
  }
  if constexpr (L + 1 < kN) {
    if (m == L + 1) QlSweeps<L, L + 1>(V, d, e, f, tst1);
    if constexpr (L + 2 < kN) {
      if (m == L + 2) QlSweeps<L, L + 2>(V, d, e, f, tst1);
    }
  }
  d[L] = d[L] + f;
  e[L] = 0.0;
}

inline __attribute__((always_inline)) void Tql2Fixed(double V[9], double d[3], double e[3]) {
  static_assert(kN == 3, "the steps below are written out for 3 rows");
  QOM_UNROLL for (int i = 1; i < kN; ++i) e[i - 1] = e[i];
  e[kN - 1] = 0.0;

  double f = 0.0, tst1 = 0.0;
  QlStep<0>(V, d, e, f, tst1);
  QlStep<1>(V, d, e, f, tst1);
  QlStep<2>(V, d, e, f, tst1);

  // Selection sort, ascending, with the columns of V.
  QOM_UNROLL for (int i = 0; i < kN - 1; ++i) {
    int k = i;
    double p = d[i];
    QOM_UNROLL for (int j = i + 1; j < kN; ++j)
      if (d[j] < p) {
        k = j;
        p = d[j];
      }
    // k != i: one branch per candidate keeps the indices constant.
    QOM_UNROLL for (int c = i + 1; c < kN; ++c) {
      if (k != c) continue;
      d[c] = d[i];
      d[i] = p;
      QOM_UNROLL for (int j = 0; j < kN; ++j) {
        const double tmp = At(V, j, i);
        At(V, j, i) = At(V, j, c);
        At(V, j, c) = tmp;
      }
    }
  }
}

#undef QOM_UNROLL

}  // namespace

void Tred2(double V[9], double d[3], double e[3]) { Tred2Fixed(V, d, e); }

void Tql2(double V[9], double d[3], double e[3]) { Tql2Fixed(V, d, e); }

void EigenSymmetric3(const float A[9], float vectors[9], float values[3]) {
  double V[9], d[3], e[3];
  for (int k = 0; k < 9; ++k) V[k] = A[k];
  Tred2Fixed(V, d, e);
  Tql2Fixed(V, d, e);
  for (int k = 0; k < 3; ++k) {
    values[k] = (float)d[k];
    for (int j = 0; j < 3; ++j) vectors[3 * k + j] = (float)V[3 * j + k];
  }
}

void OrientationFromAimUp(float out[9], const float aimX[3], const float aimY[3], float twist,
                          bool primaryX) {
  // The followed vector a, the other vector b; R1 turns the followed axis onto a.
  const float* a = primaryX ? aimX : aimY;
  const float* b = primaryX ? aimY : aimX;
  float axis[3];
  float angle;
  if (primaryX) {
    const float L = std::sqrt(a[2] * a[2] + 0.0f + a[1] * a[1]);
    if (L < 1e-15f) {
      axis[0] = 0.0f, axis[1] = 1.0f, axis[2] = 0.0f;
      angle = a[0] > 0 ? 0.0f : kPiFloat;
    } else {
      axis[0] = 0.0f, axis[1] = a[2] / L, axis[2] = -a[1] / L;
      const float m = Length(a);
      angle = m < 1e-15f ? 0.0f : std::acos(ClampCosine(a[0] / m));
    }
  } else {
    const float L = std::sqrt(a[2] * a[2] + 0.0f + a[0] * a[0]);
    if (L < 1e-15f) {
      axis[0] = 0.0f, axis[1] = 0.0f, axis[2] = 1.0f;
      angle = a[1] > 0 ? 0.0f : kPiFloat;
    } else {
      axis[0] = -a[2] / L, axis[1] = 0.0f, axis[2] = a[0] / L;
      const float m = Length(a);
      angle = m < 1e-15f ? 0.0f : std::acos(ClampCosine(a[1] / m));
    }
  }
  float R1[9];
  RotationFromAxisAngle(R1, axis, angle);

  // Turn about a that brings the other row of R1 toward b's perpendicular part.
  float w[3], u[3];
  Cross(a, b, w);
  Cross(w, a, u);
  const float* r = primaryX ? &R1[3] : &R1[0];
  const float phi = SignedAngle(r, u, w);

  float R2[9], R[9];
  RotationFromAxisAngle(R2, a, phi + twist);
  Multiply3(R1, R2, R);
  for (int k = 0; k < 9; ++k) out[k] = R[k];
}
