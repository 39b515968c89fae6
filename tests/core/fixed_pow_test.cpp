#include "core/math/fixed_pow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace {

float FromBits(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

uint64_t Bits(double r) {
  uint64_t b;
  std::memcpy(&b, &r, sizeof b);
  return b;
}

// Bits of std::pow's result (the volatile exponent keeps it from being folded).
uint64_t Want(float x, double g) {
  volatile double vg = g;
  return Bits(std::pow((double)x, (double)vg));
}

struct Case {
  const PowTable* tab;
  // Bases whose power libm rounds the other way from the nearest double (its
  // result lies within 0.01 ulp of a midpoint): the fast path must hand them to
  // std::pow.
  std::vector<float> misrounded;
};

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {&kPowTable03f, {0x1.0199p-132f, 0x1.26aap-133f, 0x1.0d9c82p-126f, 0x1.3cdf42p-126f}},
      {&kPowTable03,
       {0x1.3e75cp-129f, 0x1.2d8418p-124f, 0x1.a6f334p-123f, 0x1.f8f7cep-118f, 0x1.cb9876p-115f}},
  };
  return cases;
}

// Ends of the range, subnormals, the lowest base of the batch form's product
// table (2^-8) and the float below it, and bases outside (0, 1).
const float kEdges[] = {0x1p-8f,
                        std::nextafter(0x1p-8f, 0.0f),
                        0.0f,
                        -0.0f,
                        1.0f,
                        0.5f,
                        0.1f,
                        FromBits(1),
                        FromBits(0x007FFFFFu),
                        FromBits(0x00800000u),
                        FromBits(0x3F7FFFFFu),
                        std::nextafter(0.5f, 0.0f),
                        -0.5f,
                        1.5f,
                        2.0f,
                        -FromBits(1),
                        std::numeric_limits<float>::infinity(),
                        -std::numeric_limits<float>::infinity(),
                        std::numeric_limits<float>::quiet_NaN()};

TEST(FixedPow, TablesOfTheEnginesExponents) {
  EXPECT_EQ(FindPowTable((double)0.3f), &kPowTable03f);
  EXPECT_EQ(FindPowTable(0.3), &kPowTable03);
  for (double g : {1.0, 2.0, 0.5, std::nextafter(0.3, 1.0), 0.0, -0.3})
    EXPECT_EQ(FindPowTable(g), nullptr) << g;
}

// The batch form on each path the machine runs (one at a time at least).
std::vector<int32_t> Paths() {
  std::vector<int32_t> paths;
  const float x = 0.5f;
  double r;
  for (int32_t path = 0; path < kPowBatchPaths; ++path)
    if (PowFixedBatchOnPath(path, kPowTable03f, &x, &r, 1)) paths.push_back(path);
  return paths;
}

TEST(FixedPow, MatchesStdPowBitForBit) {
  EXPECT_FALSE(Paths().empty());
  for (const Case& c : Cases()) {
    const PowTable& tab = *c.tab;
    // Every 997th float of [0, 1], the edges and the misrounded bases, one by
    // one and in a batch on every path.
    std::vector<float> xs;
    for (uint32_t bits = 0; bits <= 0x3F800000u; bits += 997u) xs.push_back(FromBits(bits));
    xs.insert(xs.end(), std::begin(kEdges), std::end(kEdges));
    xs.insert(xs.end(), c.misrounded.begin(), c.misrounded.end());
    int64_t badOne = 0;
    for (size_t i = 0; i < xs.size(); ++i)
      badOne += Bits(PowFixed(tab, xs[i])) != Want(xs[i], tab.g);
    EXPECT_EQ(badOne, 0) << tab.g;
    for (float x : c.misrounded) EXPECT_EQ(Bits(PowFixed(tab, x)), Want(x, tab.g)) << x;
    std::vector<double> batch(xs.size());
    PowFixedBatch(tab, xs.data(), batch.data(), (int32_t)xs.size());
    for (int32_t path : Paths()) {
      std::vector<double> onPath(xs.size());
      ASSERT_TRUE(PowFixedBatchOnPath(path, tab, xs.data(), onPath.data(), (int32_t)xs.size()));
      int64_t bad = 0;
      for (size_t i = 0; i < xs.size(); ++i) bad += Bits(onPath[i]) != Want(xs[i], tab.g);
      EXPECT_EQ(bad, 0) << tab.g << " path " << path;
      EXPECT_EQ(std::memcmp(batch.data(), onPath.data(), batch.size() * sizeof(double)), 0);
    }
  }
}

// Every length of a batch over two chunks of 64, with bases outside (0, 1) or
// below the product table at every lane of a block: each output is its own
// base's power, nothing is written past the end, on every path.
TEST(FixedPow, BatchOfAnyLengthAndMix) {
  const PowTable& tab = kPowTable03f;
  const float odd[] = {0.0f, 1.0f, -2.0f, std::numeric_limits<float>::quiet_NaN(), FromBits(1),
                       0.001f, 0x1.fffffep-9f};
  const int32_t kinds = (int32_t)(sizeof odd / sizeof odd[0]);
  for (int32_t path : Paths())
    for (int32_t n = 0; n <= 140; ++n)
      for (int32_t lane = 0; lane < kinds; ++lane) {
        std::vector<float> xs(n);
        for (int32_t i = 0; i < n; ++i) xs[i] = (float)(i + 1) / 143.0f;
        for (int32_t i = lane; i < n; i += kinds) xs[i] = odd[(i / kinds) % kinds];
        std::vector<double> out(n + 1, 7.0);
        ASSERT_TRUE(PowFixedBatchOnPath(path, tab, xs.data(), out.data(), n));
        for (int32_t i = 0; i < n; ++i)
          ASSERT_EQ(Bits(out[i]), Want(xs[i], tab.g)) << path << " " << n << " " << i;
        EXPECT_EQ(out[n], 7.0) << n;
      }
}

}  // namespace
