#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>

#include "core/math/constants.h"
#include "core/math/vec_math.h"

namespace {

uint32_t Bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

void ExpectExactly(const GWKVec3& v, float x, float y, float z) {
  EXPECT_EQ(v.x, x);
  EXPECT_EQ(v.y, y);
  EXPECT_EQ(v.z, z);
}

}  // namespace

// Callers rely on left-to-right sums: (1 + 1e8) - 1e8 is 0 in float, while
// 1 + (1e8 - 1e8) would be 1.
TEST(VecMath, DotAndLengthAddLeftToRight) {
  const GWKVec3 a(1.0f, 1e8f, -1e8f), ones(1.0f, 1.0f, 1.0f);
  const float fa[3] = {a.x, a.y, a.z}, fo[3] = {1.0f, 1.0f, 1.0f};
  EXPECT_EQ(Dot(a, ones), 0.0f);
  EXPECT_EQ(Dot(fa, fo), 0.0f);
  EXPECT_EQ(Length(GWKVec3(3.0f, 4.0f, 12.0f)), 13.0f);
  const float f[3] = {3.0f, 4.0f, 12.0f};
  EXPECT_EQ(Length(f), 13.0f);
}

TEST(VecMath, CrossIsRightHandedAndSubTakesSecondFromFirst) {
  const GWKVec3 x(1, 0, 0), y(0, 1, 0);
  ExpectExactly(Cross(x, y), 0.0f, 0.0f, 1.0f);
  ExpectExactly(Cross(y, x), 0.0f, 0.0f, -1.0f);
  ExpectExactly(Sub(GWKVec3(5, 7, 9), GWKVec3(1, 2, 3)), 4.0f, 5.0f, 6.0f);
}

// The vector and the float[3] forms give the same bits, so either may serve.
TEST(VecMath, ArrayFormsMatchVectorFormsBitForBit) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-1e3f, 1e3f);
  for (int i = 0; i < 1000; ++i) {
    const GWKVec3 a(u(rng), u(rng), u(rng)), b(u(rng), u(rng), u(rng));
    const float fa[3] = {a.x, a.y, a.z}, fb[3] = {b.x, b.y, b.z};
    float fc[3];
    Cross(fa, fb, fc);
    const GWKVec3 c = Cross(a, b);
    ASSERT_EQ(Bits(c.x), Bits(fc[0]));
    ASSERT_EQ(Bits(c.y), Bits(fc[1]));
    ASSERT_EQ(Bits(c.z), Bits(fc[2]));
    ASSERT_EQ(Bits(Dot(a, b)), Bits(Dot(fa, fb)));
    ASSERT_EQ(Bits(Length(a)), Bits(Length(fa)));
  }
}

// Results are defined with these exact literals; the three thirds are distinct
// floats and none may be "corrected" to another.
TEST(VecMath, ConstantsKeepTheirBits) {
  struct Case {
    float value;
    uint32_t bits;
  };
  const Case cases[] = {{kThirdFiveDigits, 0x3EAAAA3Bu},
                        {kThirdNearest, 0x3EAAAAABu},
                        {kThirdBelow, 0x3EAAAAAAu},
                        {kPiFloat, 0x40490FDBu}};
  for (const Case& c : cases) EXPECT_EQ(Bits(c.value), c.bits) << c.value;
  EXPECT_EQ(kFourThirdsPi, 4.1887902047863905);
}
