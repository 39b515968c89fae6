#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "core/math/vec_math.h"

namespace {
GWKMatrix4 Identity() {
  GWKMatrix4 a;
  a.m[0] = a.m[5] = a.m[10] = a.m[15] = 1;
  return a;
}
GWKMatrix4 Mul(const GWKMatrix4& a, const GWKMatrix4& b) {
  GWKMatrix4 r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      double s = 0;
      for (int k = 0; k < 4; ++k) s += (double)a.m[4 * i + k] * b.m[4 * k + j];
      r.m[4 * i + j] = (float)s;
    }
  return r;
}
}  // namespace

TEST(Matrix4, DefaultsAreZero) {
  GWKVec3 v;
  GWKVec4 c;
  GWKMatrix4 m;
  EXPECT_EQ(v.x + v.y + v.z, 0);
  EXPECT_EQ(c.x + c.y + c.z + c.w, 0);
  for (float e : m.m) EXPECT_EQ(e, 0);
  EXPECT_FALSE(InvertMatrix4(&m));
}

TEST(Matrix4, IdentityAndScaleTranslate) {
  GWKMatrix4 id = Identity();
  ASSERT_TRUE(InvertMatrix4(&id));
  EXPECT_EQ(std::memcmp(id.m, Identity().m, sizeof id.m), 0);

  GWKMatrix4 s;
  s.m[0] = s.m[5] = s.m[10] = 2;
  s.m[12] = 1, s.m[13] = 2, s.m[14] = 3, s.m[15] = 1;
  ASSERT_TRUE(InvertMatrix4(&s));
  const float expect[16] = {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0.5f, 0, -0.5f, -1, -1.5f, 1};
  for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(s.m[i], expect[i]) << i;
  // Row-vector convention: the inverse takes the moved point back.
  GWKVec3 p = TransformPoint(s, GWKVec3(3, 6, 9));
  EXPECT_FLOAT_EQ(p.x, 1);
  EXPECT_FLOAT_EQ(p.y, 2);
  EXPECT_FLOAT_EQ(p.z, 3);
}

TEST(Matrix4, RandomWellConditionedMatricesInvert) {
  std::mt19937 rng(12345);
  std::uniform_real_distribution<float> u(-1, 1);
  for (int n = 0; n < 200; ++n) {
    GWKMatrix4 a = Identity();
    for (float& e : a.m) e += 0.3f * u(rng);
    GWKMatrix4 inv = a;
    ASSERT_TRUE(InvertMatrix4(&inv));
    GWKMatrix4 p = Mul(a, inv);
    for (int i = 0; i < 16; ++i) ASSERT_NEAR(p.m[i], (i % 5 == 0) ? 1.f : 0.f, 1e-4f) << n;
  }
}

TEST(Matrix4, SingularIsLeftBitForBit) {
  GWKMatrix4 a = Identity();
  a.m[4] = a.m[5] = a.m[6] = a.m[7] = 0;  // zero row
  a.m[12] = 7.25f;
  GWKMatrix4 before = a;
  EXPECT_FALSE(InvertMatrix4(&a));
  EXPECT_EQ(std::memcmp(a.m, before.m, sizeof a.m), 0);
}

TEST(Matrix4, TinyDeterminantIsStillInverted) {
  GWKMatrix4 a;
  a.m[0] = 1e-10f, a.m[5] = 1e-10f, a.m[10] = 1e-10f, a.m[15] = 1;  // det 1e-30
  ASSERT_TRUE(InvertMatrix4(&a));
  EXPECT_FLOAT_EQ(a.m[0], 1e10f);
}
