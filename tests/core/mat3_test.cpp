#include "core/math/mat3.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

const float kHalfPi = 1.57079632679f;

void ExpectRows(const float m[9], const float want[9], float tol, const char* what) {
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(m[k], want[k], tol) << what << " entry " << k;
}

float Dot3(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

void Cross3(const float* a, const float* b, float* o) {
  o[0] = a[1] * b[2] - a[2] * b[1];
  o[1] = a[2] * b[0] - a[0] * b[2];
  o[2] = a[0] * b[1] - a[1] * b[0];
}

void Mul3(const float* a, const float* b, float* o) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      o[3 * i + j] = a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j] + a[3 * i + 2] * b[6 + j];
}

void ExpectOrthonormalRows(const float m[9], float tol) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(Dot3(&m[3 * i], &m[3 * j]), i == j ? 1.0f : 0.0f, tol);
}

}  // namespace

TEST(Mat3, RotationFromAxisAngleTurnsRowVectorsByTheNegativeAngle) {
  const float z[3] = {0, 0, 1};
  float r[9];
  RotationFromAxisAngle(r, z, kHalfPi);
  // X . R = row 0: a quarter turn about Z the other way, onto -Y.
  const float want[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
  ExpectRows(r, want, 1e-6f, "quarter turn");
  // The axis is used as passed: its length scales the off-diagonal terms.
  const float z2[3] = {0, 0, 2};
  RotationFromAxisAngle(r, z2, kHalfPi);
  EXPECT_NEAR(r[1], -2.0f, 1e-6f);
  EXPECT_NEAR(r[8], 4.0f * (1.0f - std::cos(kHalfPi)) + std::cos(kHalfPi), 1e-6f);
}

TEST(Mat3, EigenOfDiagonalAndZeroMatrices) {
  const float diag[9] = {3, 0, 0, 0, 1, 0, 0, 0, 2};
  float vec[9], val[3];
  EigenSymmetric3(diag, vec, val);
  EXPECT_EQ(val[0], 1.0f);
  EXPECT_EQ(val[1], 2.0f);
  EXPECT_EQ(val[2], 3.0f);
  const float rows[9] = {0, 1, 0, 0, 0, 1, 1, 0, 0};  // Y, Z, X up to sign
  for (int k = 0; k < 9; ++k) EXPECT_EQ(std::fabs(vec[k]), rows[k]) << k;

  const float zero[9] = {};
  EigenSymmetric3(zero, vec, val);
  const float id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (int k = 0; k < 3; ++k) EXPECT_EQ(val[k], 0.0f);
  for (int k = 0; k < 9; ++k) EXPECT_EQ(vec[k], id[k]);
}

TEST(Mat3, EigenDecomposesSymmetricMatrices) {
  const float cases[][9] = {
      {4, 1, 2, 1, 5, 3, 2, 3, 6},             // full
      {2, 0, 0, 0, 2, 0, 0, 0, 5},             // repeated value
      {1, 1, 1, 1, 1, 1, 1, 1, 1},             // rank one
      {0.01f, -0.002f, 0.003f, -0.002f, 0.02f, 0.001f, 0.003f, 0.001f, 0.005f},  // covariance
      {-3, 2, 0, 2, -1, 4, 0, 4, 7},           // indefinite
      {1e6f, 1, 0, 1, 1e-3f, 0, 0, 0, 1},      // badly scaled
  };
  for (const auto& A : cases) {
    float vec[9], val[3];
    EigenSymmetric3(A, vec, val);
    const float scale = std::fabs(val[0]) + std::fabs(val[2]) + 1e-6f;
    EXPECT_LE(val[0], val[1]);
    EXPECT_LE(val[1], val[2]);
    ExpectOrthonormalRows(vec, 1e-5f);
    for (int k = 0; k < 3; ++k) {
      const float* v = &vec[3 * k];
      for (int i = 0; i < 3; ++i)  // (A v)_i = value v_i
        EXPECT_NEAR(A[3 * i] * v[0] + A[3 * i + 1] * v[1] + A[3 * i + 2] * v[2], val[k] * v[i],
                    2e-6f * scale);
    }
  }
}

TEST(Mat3, EigenEndsOnNonFiniteInput) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const float cases[][9] = {
      {nan, 0, 0, 0, 1, 0, 0, 0, 2},
      {1, nan, 0, nan, 1, 0, 0, 0, 2},
      {1, 2, 3, 2, 1, 0, 3, 0, nan},
      {inf, 1, 0, 1, 1, 0, 0, 0, 2},
      {1, 2, 3, 2, -inf, 1, 3, 1, 1},
  };
  for (const auto& A : cases) {
    float vec[9], val[3];
    EigenSymmetric3(A, vec, val);  // returns; the values are whatever NaN leaves
  }
  double V[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  double d[3] = {1, nan, 2}, e[3] = {0, nan, nan};
  Tql2(V, d, e);
  SUCCEED();
}

TEST(Mat3, OrientationFromAimUpCases) {
  struct Case {
    const char* name;
    float aimX[3], aimY[3], twist;
    bool primaryX;
    float want[9];
  };
  const Case cases[] = {
      {"identity", {1, 0, 0}, {0, 1, 0}, 0, true, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
      {"twist, X primary", {1, 0, 0}, {0, 1, 0}, kHalfPi, true, {1, 0, 0, 0, 0, -1, 0, 1, 0}},
      {"twist, Y primary", {1, 0, 0}, {0, 1, 0}, kHalfPi, false, {0, 0, 1, 0, 1, 0, -1, 0, 0}},
      {"aim along -X", {-1, 0, 0}, {0, 1, 0}, 0, true, {-1, 0, 0, 0, 1, 0, 0, 0, -1}},
      {"aim along Z, up Y", {0, 0, 1}, {0, 1, 0}, 0, true, {0, 0, 1, 0, 1, 0, -1, 0, 0}},
      {"up tilted", {1, 0, 0}, {0, 1, 1}, 0, true,
       {1, 0, 0, 0, 0.70710678f, 0.70710678f, 0, -0.70710678f, 0.70710678f}},
  };
  for (const Case& c : cases) {
    float out[9];
    OrientationFromAimUp(out, c.aimX, c.aimY, c.twist, c.primaryX);
    ExpectRows(out, c.want, 1e-6f, c.name);
  }
}

TEST(Mat3, OrientationFollowsTheAimAndThePerpendicularUp) {
  // Unit, non-parallel inputs: the followed row is the aim, the other row the
  // perpendicular part of the other vector turned by the twist.
  const float dirs[][3] = {{0.3f, -0.5f, 0.8f}, {-0.9f, 0.1f, 0.2f}, {0.0f, 0.6f, -0.8f},
                           {0.5f, 0.5f, 0.5f},  {-0.2f, -0.9f, 0.1f}};
  for (bool primaryX : {true, false}) {
    for (int i = 0; i < 5; ++i) {
      for (int j = 0; j < 5; ++j) {
        if (i == j) continue;
        for (float twist : {0.0f, 0.7f, -2.0f}) {
          float a[3], b[3];
          const float la = std::sqrt(Dot3(dirs[i], dirs[i])), lb = std::sqrt(Dot3(dirs[j], dirs[j]));
          for (int k = 0; k < 3; ++k) a[k] = dirs[i][k] / la, b[k] = dirs[j][k] / lb;
          float out[9];
          if (primaryX)
            OrientationFromAimUp(out, a, b, twist, true);
          else
            OrientationFromAimUp(out, b, a, twist, false);
          ExpectOrthonormalRows(out, 2e-5f);
          // u' = unit part of b perpendicular to a.
          float u[3];
          const float ab = Dot3(a, b);
          for (int k = 0; k < 3; ++k) u[k] = b[k] - ab * a[k];
          const float lu = std::sqrt(Dot3(u, u));
          for (int k = 0; k < 3; ++k) u[k] /= lu;
          float side[3];
          const float* follow = primaryX ? &out[0] : &out[3];
          const float* other = primaryX ? &out[3] : &out[0];
          if (primaryX)
            Cross3(a, u, side);  // row 1 = cos u' - sin (a x u')
          else
            Cross3(u, a, side);  // row 0 = cos u' + sin (u' x a)
          const float sgn = primaryX ? -1.0f : 1.0f;
          for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(follow[k], a[k], 2e-5f);
            EXPECT_NEAR(other[k], std::cos(twist) * u[k] + sgn * std::sin(twist) * side[k], 5e-5f);
          }
          float r2[3];
          Cross3(&out[0], &out[3], r2);
          for (int k = 0; k < 3; ++k) EXPECT_NEAR(out[6 + k], r2[k], 5e-5f);
        }
      }
    }
  }
}

TEST(Mat3, OrientationWithParallelOrZeroUpTurnsOnlyByTheTwist) {
  const float aim[3] = {0, 0.6f, 0.8f};
  const float ups[][3] = {{0, 0.6f, 0.8f}, {0, -2 * 0.6f, -2 * 0.8f}, {0, 0, 0}};
  for (const auto& up : ups) {
    for (float twist : {0.0f, 0.9f}) {
      float out[9];
      OrientationFromAimUp(out, aim, up, twist, true);
      // R1 carries X onto the aim about (0, z, -y) / L.
      const float axis[3] = {0, 0.8f, -0.6f};
      float r1[9], r2[9], want[9];
      RotationFromAxisAngle(r1, axis, std::acos(0.0f));
      RotationFromAxisAngle(r2, aim, twist);
      Mul3(r1, r2, want);
      ExpectRows(out, want, 1e-6f, "parallel or zero up");
      ExpectOrthonormalRows(out, 1e-5f);
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(out[k], aim[k], 1e-6f);
    }
  }
}
