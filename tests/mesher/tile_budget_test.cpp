#include "mesher/tile_budget.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// Points in a slab with per-point radii; the estimate on one thread and on all
// threads must agree bit for bit, whatever the reach of the points.
struct BudgetInput {
  std::vector<GWKVec3> pos;
  std::vector<float> rad;
  float fof = 0.01f;
  GWKMesher m;

  explicit BudgetInput(int32_t n) : pos(n), rad(n) {
    for (int32_t i = 0; i < n; ++i) {
      // Signed zeros on the first points: the first of equal bounds is kept.
      const float x = i < 4 ? (i % 2 ? -0.0f : 0.0f) : (float)((i * 37) % 1000) * 0.001f;
      pos[i] = GWKVec3(x, (float)((i * 91) % 997) * 0.001f, (float)(i % 13) * 0.01f);
      rad[i] = 0.002f + 0.001f * (float)(i % 5);
    }
  }
  TileBudget Estimate(int32_t threading, float margin) {
    m.threading = threading;
    m.pointInput.pos = pos.data();
    m.pointInput.posCount = (int32_t)pos.size();
    m.pointInput.rad = rad.data();
    m.pointInput.radCount = (int32_t)rad.size();
    m.pointInput.fof = &fof;
    m.pointInput.fofCount = 1;
    return EstimateTileBudget(m, (int32_t)pos.size(), 0.16f, 70, 2, 15, margin, 64, 3);
  }
};

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(TileBudget, AllThreadsGiveTheOneThreadEstimate) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    int32_t at;  // point given the radius below, or -1
    float radius;
    float margin;  // < 0: no overlap lists
  };
  const Case cases[] = {
      {"ordinary radii, overlap lists", -1, 0, 0.0125f},
      {"ordinary radii, no lists", -1, 0, -1.0f},
      // One box of about 2^57 leaves: later boxes of 8 vanish in its rounding,
      // so only one loop over the points gives the one-thread sum.
      {"sums past 2^53", 0, 0.16f * 262144.0f, 0.0125f},
      {"endless reach", 150000, inf, 0.0125f},
      {"NaN radius", 70000, nan, 0.0125f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BudgetInput in(200000);
    if (c.at >= 0) in.rad[c.at] = c.radius;
    const TileBudget one = in.Estimate(0, c.margin);
    const TileBudget all = in.Estimate(1, c.margin);
    EXPECT_TRUE(SameBits(one.tiles, all.tiles)) << one.tiles << " " << all.tiles;
    EXPECT_TRUE(SameBits(one.octreeBytes, all.octreeBytes))
        << one.octreeBytes << " " << all.octreeBytes;
    EXPECT_TRUE(SameBits(one.gridBytes, all.gridBytes));
    EXPECT_TRUE(SameBits(one.totalBytes, all.totalBytes));
    EXPECT_EQ(one.cause, all.cause);
    EXPECT_GT(one.tiles, 0.0);
  }
}

}  // namespace
