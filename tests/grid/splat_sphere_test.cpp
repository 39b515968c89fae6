#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <algorithm>
#include <limits>
#include <random>
#include <vector>

#include "grid/splat.h"
#include "grid/splat_sphere_setup.h"
#include "grid_fixtures.h"

namespace {

const float kOne = 1.0f;

void Zero(GWKVoxelGrid& g, int32_t n, int32_t bd = BD_FLOAT) {
  MakeGrid(g, n, n, n, bd, [](int, int, int) { return 0.0f; });
}

// One float grid, value 1, hollow core off.
bool Splat(GWKVoxelGrid& g, const float c[3], float radius, float inner, float weight,
           int32_t mode, int32_t falloff) {
  GWKVoxelGrid* grids[1] = {&g};
  bool written = false;
  SplatSphere(grids, 1, c, radius, 0, 0, inner, &kOne, weight, mode, 0, falloff, &written);
  return written;
}

// Lens volume of spheres of radii R and r at centre distance d, textbook form.
double Lens(double R, double r, double d) {
  return M_PI * (R + r - d) * (R + r - d) *
         (d * d + 2 * d * r - 3 * r * r + 2 * d * R + 6 * r * R - 3 * R * R) / (12 * d);
}

// The per-voxel rules written out plainly, one voxel at a time over the whole grid.
float RefShape(float u, int32_t type) {
  switch (type) {
    case 1: return u > 0 ? std::sqrt(u) : 0;
    case 3: return u * u;
    case 4: return u * u * u;
    default: return u;
  }
}

void RefSphere(GWKVoxelGrid& g, const float c[3], float radius, float h5, float h6,
               float innerFraction, float weight, int32_t hollow, int32_t falloff) {
  float R = radius * g.invCellSize;
  if (R < 1.5f) {
    weight *= (float)(4.1887902047863905 * ((double)R * R * R)) / 14.13717f;
    R = 1.5f;
  }
  const float a = std::min(std::max(h5, 0.0f), 1.0f) * R;
  const float b = std::max(std::min(std::max(h5, 0.0f), 1.0f), std::min(h6, 1.0f)) * R;
  const float invRamp = b - a > 0 ? 1 / (b - a) : 1;
  float inner = std::min(std::min(std::max(innerFraction, 0.0f), 1.0f) * R, R - 1);
  if (falloff == 0) {
    falloff = 2;
    inner = R - 1;
  }
  const float invFalloff = 1 / (R - inner);
  auto sample = [&](float d2) {
    float f = 1, h = 1;
    if (d2 > inner * inner) f = RefShape(1 - (std::sqrt(d2) - inner) * invFalloff, falloff);
    if (d2 < a * a) h = 0;
    else if (hollow != 0 && d2 < b * b) h = RefShape((std::sqrt(d2) - a) * invRamp, hollow);
    return f * h;
  };
  float cc[3];
  for (int e = 0; e < 3; ++e) cc[e] = (c[e] - g.minCorner[e]) * g.invCellSize;
  for (int k = 0; k < g.res[2]; ++k)
    for (int j = 0; j < g.res[1]; ++j)
      for (int i = 0; i < g.res[0]; ++i) {
        const int v[3] = {i, j, k};
        float dn2 = 0, df2 = 0, dc2 = 0;
        for (int e = 2; e >= 0; --e) {
          const float lo = v[e] - cc[e], hi = v[e] + 1 - cc[e], m = v[e] + 0.5f - cc[e];
          const bool lowNear = cc[e] < v[e] + 0.5f;
          dn2 += lowNear ? lo * lo : hi * hi;
          df2 += lowNear ? hi * hi : lo * lo;
          dc2 += m * m;
        }
        float cov;
        if (df2 <= R * R) {
          cov = (sample(dn2) + sample(df2) + sample(dc2)) * 0.33333f;
        } else {
          const double d = std::sqrt((double)dc2), r = 0.62035;
          if (d >= R + r) continue;
          const double V = R >= d + r ? 0.9999976 : Lens(R, r, d);
          float sum = 0;
          if (dn2 < R * R) sum += sample(dn2);
          if (dc2 < R * R) sum += sample(dc2);
          cov = (float)(sum * V * 0.33333);
        }
        if (cov > 0) g.WriteVoxel(Idx(g, i, j, k), g.ReadVoxel(Idx(g, i, j, k)) + cov * weight);
      }
}

// The row-wise splat against the plain rules over random particles: radii from
// below 1.5 voxels to many voxels, every falloff type, with and without a core,
// partly outside the grid.
TEST(SplatSphere, MatchesPlainRules) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(0, 1);
  const float lo[3] = {-1.0f, 0.5f, 2.0f};
  for (int n = 0; n < 60; ++n) {
    GWKVoxelGrid fast, ref;
    const float cs = n % 3 == 0 ? 0.5f : 1.0f;
    MakeGrid(fast, 17, 14, 15, BD_FLOAT, cs, lo, [](int, int, int) { return 0.0f; });
    MakeGrid(ref, 17, 14, 15, BD_FLOAT, cs, lo, [](int, int, int) { return 0.0f; });
    const float c[3] = {lo[0] + u(rng) * 20 * cs - 1.5f * cs, lo[1] + u(rng) * 14 * cs,
                        lo[2] + u(rng) * 15 * cs};
    const float radius = (0.5f + u(rng) * 7) * cs;
    const float inner = u(rng) * 1.2f - 0.1f;
    const int32_t falloff = n % 6 == 5 ? 9 : n % 6;
    const bool core = n % 4 == 1;
    const float h5 = core ? u(rng) * 0.6f : 0, h6 = core ? h5 + u(rng) * 0.5f : 0;
    const int32_t hollow = core ? (n / 4) % 5 : 0;
    const float weight = 0.25f + u(rng);
    GWKVoxelGrid* grids[1] = {&fast};
    SplatSphere(grids, 1, c, radius, h5, h6, inner, &kOne, weight, DrawMode::Add, hollow, falloff,
                nullptr);
    RefSphere(ref, c, radius, h5, h6, inner, std::min(weight, 1.0f), hollow, falloff);
    for (int64_t v = 0; v < ref.voxelCount; ++v)
      ASSERT_NEAR(fast.ReadVoxel(v), ref.ReadVoxel(v), 2e-6) << n << " voxel " << v;
  }
}

TEST(SplatSphere, SmallGridShape) {
  GWKVoxelGrid g;
  Zero(g, 8);
  const float c[3] = {4, 4, 4};
  ASSERT_TRUE(Splat(g, c, 2, 0.5f, 1, DrawMode::Add, FalloffType::Linear));
  // Symmetric about the centre, on every axis and across the axes.
  for (int k = 0; k < 8; ++k)
    for (int j = 0; j < 8; ++j)
      for (int i = 0; i < 8; ++i) {
        const float v = g.ReadVoxel(Idx(g, i, j, k));
        EXPECT_EQ(v, g.ReadVoxel(Idx(g, 7 - i, j, k)));
        EXPECT_EQ(v, g.ReadVoxel(Idx(g, i, 7 - j, 7 - k)));
        EXPECT_EQ(v, g.ReadVoxel(Idx(g, j, k, i)));
        // Nothing from a voxel sphere that cannot reach the particle.
        const float dx = i + 0.5f - 4, dy = j + 0.5f - 4, dz = k + 0.5f - 4;
        if (std::sqrt(dx * dx + dy * dy + dz * dz) >= 2 + 0.62035f) {
          EXPECT_EQ(v, 0.0f);
        }
      }
  // The eight core voxels: nearest corner and centre inside the falloff start (1),
  // the farthest corner at sqrt(3) on the linear ramp from 1 to 2.
  const float core = (1.0f + (1.0f - (std::sqrt(3.0f) - 1.0f)) + 1.0f) * 0.33333f;
  for (int k = 3; k <= 4; ++k)
    for (int j = 3; j <= 4; ++j)
      for (int i = 3; i <= 4; ++i) EXPECT_FLOAT_EQ(g.ReadVoxel(Idx(g, i, j, k)), core);
  // A face neighbour is a rim voxel: nearest corner and centre weighted by the lens.
  const float face = g.ReadVoxel(Idx(g, 2, 3, 3));
  EXPECT_LT(face, core);
  const double dc = std::sqrt(2.75);
  const double lens = Lens(2, 0.62035, dc);
  const double expect = (1.0 + (1.0 - (dc - 1.0))) * lens * 0.33333;
  EXPECT_NEAR(face, expect, 2e-5);
  EXPECT_GT(face, 0.0f);
  EXPECT_EQ(g.ReadVoxel(Idx(g, 0, 4, 4)), 0.0f);
}

// Below 1.5 voxels the particle is drawn at 1.5 with the weight of its own volume.
TEST(SplatSphere, SmallRadiusKeepsVolume) {
  struct Case {
    float cellSize, radius;
    double scale;
  } cases[] = {{1.0f, 0.75f, 0.125}, {0.5f, 0.375f, 0.125}, {1.0f, 1.2f, 0.512}};
  for (const Case& cs : cases) {
    const float lo[3] = {0, 0, 0};
    GWKVoxelGrid small, ref;
    MakeGrid(small, 8, 8, 8, BD_FLOAT, cs.cellSize, lo, [](int, int, int) { return 0.0f; });
    MakeGrid(ref, 8, 8, 8, BD_FLOAT, cs.cellSize, lo, [](int, int, int) { return 0.0f; });
    const float c[3] = {3.7f * cs.cellSize, 4.1f * cs.cellSize, 4.4f * cs.cellSize};
    ASSERT_TRUE(Splat(small, c, cs.radius, 0.5f, 1, DrawMode::Add, FalloffType::Linear));
    ASSERT_TRUE(Splat(ref, c, 1.5f * cs.cellSize, 0.5f, 1, DrawMode::Add, FalloffType::Linear));
    int touched = 0;
    for (int64_t v = 0; v < ref.voxelCount; ++v) {
      EXPECT_NEAR(small.ReadVoxel(v), ref.ReadVoxel(v) * cs.scale, 1e-5) << cs.radius;
      touched += ref.ReadVoxel(v) > 0;
    }
    EXPECT_GT(touched, 8);
  }
}

// Weight and draw mode: clamping, the forced weight of mode 0, and nothing at all
// for weight 0 in the other modes.
TEST(SplatSphere, WeightAndDrawMode) {
  struct Case {
    int32_t mode;
    float weight;
    bool written;
    float deep;  // the voxel at the centre, over an old value of 2, value 1
  } cases[] = {
      {DrawMode::Add, 0.0f, false, 2.0f},          {DrawMode::Overlay, 0.0f, false, 2.0f},
      {DrawMode::Add, -1.0f, false, 2.0f},         {DrawMode::Add, std::nanf(""), false, 2.0f},
      {DrawMode::Default, 0.0f, true, 1.00001f},   {DrawMode::Overlay, 7.0f, true, 1.00001f},
      {DrawMode::Add, 1.0f, true, 2.99999f},       {5, 1.0f, true, 1.00001f},
      {DrawMode::Add, 0.5f, true, 2.499995f},
  };
  for (const Case& cs : cases) {
    GWKVoxelGrid g;
    MakeGrid(g, 16, 16, 16, BD_FLOAT, [](int, int, int) { return 2.0f; });
    const float c[3] = {8, 8, 8};
    EXPECT_EQ(Splat(g, c, 5, 0.5f, cs.weight, cs.mode, FalloffType::Linear), cs.written)
        << cs.mode << " " << cs.weight;
    EXPECT_NEAR(g.ReadVoxel(Idx(g, 8, 8, 8)), cs.deep, 1e-6) << cs.mode << " " << cs.weight;
    if (!cs.written) {
      for (int64_t v = 0; v < g.voxelCount; ++v) ASSERT_EQ(g.ReadVoxel(v), 2.0f);
    }
  }
}

// A splat's settings part is reused from the thread's last splat with the same
// settings: a splat after one that differs in a single setting (or the grid's cell
// size) writes what it writes after one of another radius, and a splat that draws
// nothing leaves nothing behind for the next.
TEST(SplatSphere, SettingsOfTheLastSplatAreNotReusedWhenOneDiffers) {
  struct Settings {
    float radius, hollowInner, hollowOuter, inner, weight;
    int32_t mode, hollow, falloff;
    float cell;
  };
  const Settings base = {3.0f, 0.2f, 0.6f, 0.5f, 0.75f, DrawMode::Add, 1, FalloffType::Linear, 1.0f};
  auto splat = [](GWKVoxelGrid& g, const Settings& s) {
    const float c[3] = {7.3f, 6.8f, 7.1f};
    g.cellSize = s.cell;
    g.invCellSize = 1.0f / s.cell;
    GWKVoxelGrid* grids[1] = {&g};
    bool written = false;
    SplatSphere(grids, 1, c, s.radius, s.hollowInner, s.hollowOuter, s.inner, &kOne, s.weight,
                s.mode, s.hollow, s.falloff, &written);
    return written;
  };
  std::vector<Settings> variants(10, base);
  variants[0].radius = 2.5f;
  variants[1].hollowInner = 0.0f;
  variants[2].hollowOuter = 0.9f;
  variants[3].inner = 0.9f;
  variants[4].weight = 0.25f;
  variants[5].mode = DrawMode::Default;
  variants[6].hollow = 0;
  variants[7].falloff = FalloffType::Square;
  variants[8].cell = 0.5f;
  variants[9].weight = 0.0f;  // draws nothing
  Settings other = base;
  other.radius = 1.0f;
  for (const Settings& first : variants)
    for (const Settings* second : {&base, &first}) {
      if (second == &first && first.weight == 0.0f) continue;
      GWKVoxelGrid expect, got, scratch;
      Zero(expect, 16);
      Zero(got, 16);
      Zero(scratch, 16);
      splat(scratch, other);
      const bool w = splat(expect, *second);
      splat(scratch, other);
      splat(scratch, first);
      EXPECT_EQ(splat(got, *second), w);
      EXPECT_TRUE(SameBytes(got, expect)) << (second == &base) << " " << first.radius << " "
                                          << first.cell << " " << first.weight;
    }
}

// Spheres outside the grid, and centres or radii that are not finite numbers, write
// nothing and never convert an out-of-range float to an index.
TEST(SplatSphere, MissesAndBadNumbers) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
  struct Case {
    float c[3];
    float radius;
    bool written;
  } cases[] = {
      {{nan, 4, 4}, 2, false},     {{4, inf, 4}, 2, false},    {{4, 4, -inf}, 2, false},
      {{1e30f, 4, 4}, 2, false},   {{-1e30f, 4, 4}, 2, false}, {{4, 4, 4}, nan, false},
      {{4, 4, 4}, 0, false},       {{4, 4, 4}, -1, false},     {{10, 4, 4}, 2, false},
      {{-2, 4, 4}, 2, false},      {{4, 4, 4}, inf, true},     {{4, 4, 4}, 1e30f, true},
      {{9.5f, 4, 4}, 2, true},     {{1e19f, 9e18f, 4}, 1e19f, false},
  };
  for (const Case& cs : cases) {
    GWKVoxelGrid g;
    Zero(g, 8);
    EXPECT_EQ(Splat(g, cs.c, cs.radius, 0.5f, 1, DrawMode::Add, FalloffType::Linear), cs.written)
        << cs.c[0] << " " << cs.c[1] << " " << cs.c[2] << " " << cs.radius;
    if (!cs.written) {
      for (int64_t v = 0; v < g.voxelCount; ++v) ASSERT_EQ(g.ReadVoxel(v), 0.0f);
    }
  }
}

// "None" is a linear zone of one voxel, the same as an inner fraction of 1; with no
// grids the flag still reports coverage.
TEST(SplatSphere, FalloffNoneAndNoGrids) {
  GWKVoxelGrid a, b;
  Zero(a, 12);
  Zero(b, 12);
  const float c[3] = {6.2f, 5.9f, 6.6f};
  Splat(a, c, 4, 0.3f, 1, DrawMode::Add, FalloffType::None);
  Splat(b, c, 4, 1.0f, 1, DrawMode::Add, FalloffType::Linear);
  EXPECT_TRUE(SameBytes(a, b));
  GWKVoxelGrid* grids[1] = {&a};
  bool written = false;
  SplatSphere(grids, 0, c, 4, 0, 0, 0.5f, nullptr, 1, DrawMode::Add, 0, FalloffType::Linear,
              &written);
  EXPECT_TRUE(written);
  EXPECT_TRUE(SameBytes(a, b));
}

// A hollow core from 0.5 R to 0.8 R: nothing near the centre, the full weight where
// every sample is beyond 0.8 R, a rising ramp between.
TEST(SplatSphere, HollowCore) {
  GWKVoxelGrid solid, hollow;
  Zero(solid, 32);
  Zero(hollow, 32);
  GWKVoxelGrid* s[1] = {&solid};
  GWKVoxelGrid* h[1] = {&hollow};
  const float c[3] = {16, 16, 16};
  SplatSphere(s, 1, c, 12, 0, 0, 0.5f, &kOne, 1, DrawMode::Add, 0, FalloffType::Linear, nullptr);
  SplatSphere(h, 1, c, 12, 0.5f, 0.8f, 0.5f, &kOne, 1, DrawMode::Add, FalloffType::Linear,
              FalloffType::Linear, nullptr);
  float prev = -1;
  int ramp = 0;
  for (int i = 16; i < 32; ++i) {
    const int64_t v = Idx(hollow, i, 16, 16);
    const float nearD = (float)(i - 16), farD = std::sqrt((i - 15.0f) * (i - 15.0f) + 2.0f);
    if (farD < 6) {
      EXPECT_EQ(hollow.ReadVoxel(v), 0.0f) << i;
    }
    if (nearD >= 9.6f) {
      EXPECT_EQ(hollow.ReadVoxel(v), solid.ReadVoxel(v)) << i;
    }
    if (nearD >= 6 && farD < 9.6f) {
      ++ramp;
      EXPECT_GT(hollow.ReadVoxel(v), prev) << i;
      EXPECT_LT(hollow.ReadVoxel(v), solid.ReadVoxel(v)) << i;
    }
    prev = hollow.ReadVoxel(v);
  }
  EXPECT_EQ(ramp, 3);
}

// The store of every bit depth under both draw modes.
TEST(SplatSphere, DrawModeStore) {
  struct Case {
    int32_t bd, mode;
    float old, w, v, expect;
  } cases[] = {
      {BD_FLOAT, DrawMode::Add, 1, 0.5f, 3, 2.5f},   {BD_FLOAT, DrawMode::Overlay, 1, 0.5f, 3, 2},
      {BD_FLOAT, 7, 1, 0.25f, 5, 2},                 {BD_HALF, DrawMode::Add, 1, 0.5f, 3, 2.5f},
      {BD_HALF, DrawMode::Overlay, 1, 1, -0.0f, 0},  {BD_INT8, DrawMode::Add, 100, 1, 100, 127},
      {BD_INT8, DrawMode::Add, 10, 0.5f, 3, 11},     {BD_INT8, DrawMode::Add, -10, 0.5f, -3, -11},
      {BD_INT8, DrawMode::Overlay, 50, 1, 20.7f, 20}, {BD_INT8, DrawMode::Overlay, 0, 1, -300, -128},
      {BD_INT8, DrawMode::Overlay, 9, 0.5f, 0, 4},
  };
  for (const Case& cs : cases) {
    GWKVoxelGrid g;
    MakeGrid(g, 1, 1, 1, cs.bd, [&](int, int, int) { return cs.old; });
    DrawModeStore(&g, 0, cs.w, cs.v, cs.mode);
    EXPECT_EQ(g.ReadVoxel(0), cs.expect) << cs.bd << " " << cs.mode << " " << cs.v;
    if (cs.bd == BD_HALF && cs.expect == 0) {
      EXPECT_EQ(HalfBits(g, 0), 0);
    }
  }
}

// Several grids at once, each with its own value and bit depth, and the parallel
// plane loop, match one serial splat per grid.
TEST(SplatSphere, GridSetAndParallelMatchSerial) {
  GWKVoxelGrid set[3], one[3];
  const int32_t bds[3] = {BD_FLOAT, BD_HALF, BD_INT8};
  const float values[3] = {1, -2.5f, 90};
  for (int i = 0; i < 3; ++i) {
    Zero(set[i], 20, bds[i]);
    Zero(one[i], 20, bds[i]);
  }
  set[0].parallelMode = 1;
  GWKVoxelGrid* grids[3] = {&set[0], &set[1], &set[2]};
  const float c[3] = {9.3f, 10.1f, 8.7f};
  for (int rep = 0; rep < 2; ++rep)
    SplatSphere(grids, 3, c, 6, 0, 0, 0.4f, values, 0.8f, DrawMode::Add, 0, FalloffType::Square,
                nullptr);
  for (int i = 0; i < 3; ++i) {
    GWKVoxelGrid* g[1] = {&one[i]};
    for (int rep = 0; rep < 2; ++rep)
      SplatSphere(g, 1, c, 6, 0, 0, 0.4f, &values[i], 0.8f, DrawMode::Add, 0, FalloffType::Square,
                  nullptr);
    EXPECT_TRUE(SameBytes(set[i], one[i])) << i;
  }
}

}  // namespace

namespace {

// The voxel loops (four lanes, AVX2, AVX-512) write the same bytes, row by row and
// in gathered batches: rim, interior and hollow-core voxels, every falloff, short
// rows and rows cut by the grid's faces, over grids holding values (a NaN among
// them) in both draw modes.
TEST(SplatSphere, LaneWidthsAgree) {
  if (!SplatSphereHasWeights8()) GTEST_SKIP() << "no eight-lane loop on this machine";
  // Without AVX-512 its loop gives way to the AVX2 one.
  const int32_t loops[3] = {SphereLoop::Lanes4, SphereLoop::Avx2, SphereLoop::Avx512};
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> u(0, 1);
  for (int n = 0; n < 60; ++n) {
    const float c[3] = {u(rng) * 26 - 1, u(rng) * 26 - 1, u(rng) * 26 - 1};
    const float radius = 0.5f + u(rng) * 12, inner = u(rng), weight = 0.2f + u(rng);
    const bool core = n % 3 == 0;
    const float h5 = core ? u(rng) * 0.5f : 0, h6 = core ? h5 + u(rng) * 0.5f : 0;
    const int32_t falloff = n % 5, hollow = core ? n % 5 : 0;
    const int32_t mode = n % 2 == 0 ? DrawMode::Add : DrawMode::Overlay;
    GWKVoxelGrid out[6];
    for (int v = 0; v < 6; ++v) {
      Zero(out[v], 24);
      FillRandom(out[v], n, -1.0f, 1.0f);
      out[v].WriteVoxel(Idx(out[v], 23, 12, 12), std::numeric_limits<float>::quiet_NaN());
      GWKVoxelGrid* g[1] = {&out[v]};
      SplatSphereLanes(loops[v / 2], v % 2 == 1, g, 1, c, radius, h5, h6, inner, &kOne, weight,
                       mode, hollow, falloff, nullptr);
    }
    for (int v = 1; v < 6; ++v) ASSERT_TRUE(SameBytes(out[0], out[v])) << n << " " << v;
  }
}

// Small boxes go row by row, the covered voxels of float grids stored by whole
// vectors (masked at the grid's far x end); other grid sets are stored apart. Every
// case writes what the gathered batches write, to the bit, over grids holding
// values (a NaN among them) so that the overlay's old value and every voxel left
// alone count.
TEST(SplatSphere, RowsMatchGatheredBatches) {
  struct Case {
    const char* name;
    int32_t depths[3];  // bit depths of the set; 0 ends it
    int32_t mode;
    bool parallel;
    float radius;  // voxels
  };
  const Case cases[] = {
      {"one float, add", {BD_FLOAT, 0, 0}, DrawMode::Add, false, 3.0f},
      {"one float, overlay", {BD_FLOAT, 0, 0}, DrawMode::Overlay, false, 3.0f},
      {"three float, parallel", {BD_FLOAT, BD_FLOAT, BD_FLOAT}, DrawMode::Add, true, 2.2f},
      {"float and half", {BD_FLOAT, BD_HALF, 0}, DrawMode::Overlay, false, 3.0f},
      {"int8 and float, parallel", {BD_INT8, BD_FLOAT, 0}, DrawMode::Add, true, 1.0f},
      {"wide rows", {BD_FLOAT, 0, 0}, DrawMode::Overlay, false, 9.5f},
  };
  const float values[3] = {1.0f, -2.5f, 40.0f};
  std::mt19937 rng(21);
  std::uniform_real_distribution<float> u(0, 1);
  for (const Case& cs : cases)
    for (const int32_t lanes : {SphereLoop::Lanes4, SphereLoop::Avx2, SphereLoop::Avx512}) {
      GWKVoxelGrid rows[3], batches[3];
      GWKVoxelGrid *rowSet[3], *batchSet[3];
      int32_t count = 0;
      for (; count < 3 && cs.depths[count] != 0; ++count) {
        for (GWKVoxelGrid* g : {&rows[count], &batches[count]}) {
          MakeGrid(*g, 21, 13, 12, cs.depths[count], [](int, int, int) { return 0.0f; });
          FillRandom(*g, 3 + count, -1.0f, 1.0f);
          g->WriteVoxel(Idx(*g, 19, 6, 6), std::numeric_limits<float>::quiet_NaN());
          g->parallelMode = cs.parallel ? 1 : 0;
        }
        rowSet[count] = &rows[count];
        batchSet[count] = &batches[count];
      }
      for (int n = 0; n < 30; ++n) {
        // Centres over the grid and past its faces, the far x end often.
        const float c[3] = {n % 3 == 0 ? 17.0f + u(rng) * 6 : u(rng) * 25 - 2, u(rng) * 17 - 2,
                            u(rng) * 16 - 2};
        const float weight = 0.3f + u(rng);
        bool wroteRows = false, wroteBatches = false;
        SplatSphereLanes(lanes, false, rowSet, count, c, cs.radius, 0, 0, 0.5f, values, weight,
                         cs.mode, 0, FalloffType::Square, &wroteRows);
        SplatSphereLanes(lanes, true, batchSet, count, c, cs.radius, 0, 0, 0.5f, values, weight,
                         cs.mode, 0, FalloffType::Square, &wroteBatches);
        ASSERT_EQ(wroteRows, wroteBatches) << cs.name << " " << lanes << " " << n;
      }
      for (int32_t g = 0; g < count; ++g)
        EXPECT_TRUE(SameBytes(rows[g], batches[g])) << cs.name << " " << lanes << " " << g;
    }
}

}  // namespace

// The floor of a run of Add splats lies at or below what the splats add, voxel by
// voxel, for every falloff, sizes from the small-particle one to past the
// stencil's reach, centres anywhere in a voxel and across the grid's edge, and
// holds a good part of it where the stencil reaches; splats that could lower a
// voxel are refused.
TEST(SplatSphereFloor, StaysBelowTheSplatsItBounds) {
  struct Case {
    float radius, inner, weight, value;
    int32_t falloff;
    double share;  // least share of the grid's sum the floor holds
  };
  const Case cases[] = {
      {0.8f, 0.5f, 1.0f, 1.5f, 2, 0.2},  {1.6f, 1.0f, 1.0f, 1.0f, 0, 0.2},
      {2.3f, 0.4f, 0.7f, 2.0f, 1, 0.2},  {3.0f, 1.0f, 1.0f, 1.5f, 3, 0.3},
      {3.0f, 0.6f, 1.0f, 1.5f, 4, 0.2},  {2.7f, 0.9f, 0.5f, 0.25f, 2, 0.3},
      {4.5f, 1.0f, 1.0f, 1.0f, 3, 0.0},  // more voxels than the stencil holds: no floor
  };
  // Centres in voxels: a whole voxel plus a quarter, or just below the next quarter
  // (the ends of the parts of a voxel the stencil's bounds are taken over).
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> whole(-3, 20), quarter(0, 3), below(0, 1);
  auto at = [&](std::mt19937&) {
    return (float)whole(rng) + 0.25f * (float)quarter(rng) - (below(rng) ? 0x1p-12f : 0.0f);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.radius);
    GWKVoxelGrid g, floor;
    const float lo[3] = {0.0f, 0.0f, 0.0f};
    MakeGrid(g, 18, 18, 18, BD_FLOAT, 0.5f, lo, 0.0f);
    MakeGrid(floor, 18, 18, 18, BD_FLOAT, 0.5f, lo, 0.0f);
    SphereFloorStencil stencil;
    bool raised = false;
    float* real = static_cast<float*>(g.data);
    float* low = static_cast<float*>(floor.data);
    double sumReal = 0, sumLow = 0;
    // Each splat alone on zeroed grids (the sharp test), then 40 in one run.
    for (int n = 0; n < 240; ++n) {
      const bool alone = n < 200;
      if (alone || n == 200)
        for (int64_t v = 0; v < g.voxelCount; ++v) real[v] = low[v] = 0.0f;
      const float centre[3] = {lo[0] + 0.5f * at(rng), lo[1] + 0.5f * at(rng), lo[2] + 0.5f * at(rng)};
      const float r = 0.5f * c.radius;
      GWKVoxelGrid* grids[1] = {&g};
      SplatSphere(grids, 1, centre, r, 0, 0, c.inner, &c.value, c.weight, DrawMode::Add, 0,
                  c.falloff, nullptr);
      ASSERT_TRUE(SplatSphereFloor(g, centre, r, c.inner, c.value, c.weight, DrawMode::Add,
                                   c.falloff, &stencil, low, &raised));
      if (!alone && n < 239) continue;
      for (int64_t v = 0; v < g.voxelCount; ++v) {
        ASSERT_LE(low[v], real[v]) << n << " " << v;
        sumReal += real[v];
        sumLow += low[v];
      }
    }
    EXPECT_GE(sumLow, c.share * sumReal);
    EXPECT_EQ(raised, c.share > 0);
  }
  // What could lower a voxel, or add what is not a finite number, is refused; a
  // splat that draws nothing is not.
  GWKVoxelGrid g;
  Zero(g, 12);
  float* d = static_cast<float*>(g.data);
  const float centre[3] = {6.0f, 6.0f, 6.0f};
  SphereFloorStencil stencil;
  bool raised = false;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(SplatSphereFloor(g, centre, 3, 1, 1, 1, DrawMode::Overlay, 2, &stencil, d, &raised));
  EXPECT_FALSE(SplatSphereFloor(g, centre, 3, 1, 1, 1, DrawMode::Default, 2, &stencil, d, &raised));
  EXPECT_FALSE(SplatSphereFloor(g, centre, 3, 1, -1, 1, DrawMode::Add, 2, &stencil, d, &raised));
  EXPECT_FALSE(SplatSphereFloor(g, centre, 3, 1, nan, 1, DrawMode::Add, 2, &stencil, d, &raised));
  EXPECT_TRUE(SplatSphereFloor(g, centre, 3, 1, 1, 0, DrawMode::Add, 2, &stencil, d, &raised));
  const float away[3] = {60.0f, 6.0f, 6.0f};
  EXPECT_TRUE(SplatSphereFloor(g, away, 3, 1, -1, 1, DrawMode::Add, 2, &stencil, d, &raised));
  EXPECT_FALSE(raised);
  for (int64_t v = 0; v < g.voxelCount; ++v) ASSERT_EQ(d[v], 0.0f);
}

// Near a grid's faces the floor is cut to the grid: a small grid whose faces cut
// through the splats (centres inside, on and past them) holds, bit for bit, what
// the same splats leave in the matching voxels of a large grid that they lie well
// inside. Each splat alone tells which voxels it reached; then a run of them in
// one floor.
TEST(SplatSphereFloor, CutAtTheGridsFacesAsInside) {
  const int32_t kSmall[3] = {9, 7, 8};
  const int32_t kOffset = 16;  // the small grid's voxel 0 in the large one, each axis
  std::mt19937 rng(13);
  std::uniform_int_distribution<int> eighths(-6 * 8, 15 * 8);
  for (const float radius : {1.3f, 2.0f, 3.0f, 3.9f})
    for (const int32_t falloff : {0, 2, 4}) {
      SCOPED_TRACE(testing::Message() << radius << " " << falloff);
      GWKVoxelGrid big, small;
      const float bigLo[3] = {0.0f, 0.0f, 0.0f};
      const float smallLo[3] = {(float)kOffset, (float)kOffset, (float)kOffset};
      MakeGrid(big, 40, 40, 40, BD_FLOAT, 1.0f, bigLo, 0.0f);
      MakeGrid(small, kSmall[0], kSmall[1], kSmall[2], BD_FLOAT, 1.0f, smallLo, 0.0f);
      SphereFloorStencil bigStencil, smallStencil;
      float* b = static_cast<float*>(big.data);
      float* f = static_cast<float*>(small.data);
      for (int n = 0; n < 61; ++n) {
        const bool alone = n < 60;
        if (alone) {
          for (int64_t v = 0; v < big.voxelCount; ++v) b[v] = 0.0f;
          for (int64_t v = 0; v < small.voxelCount; ++v) f[v] = 0.0f;
        }
        for (int q = 0; q < (alone ? 1 : 40); ++q) {
          // Centres on eighths of a voxel: both grids see the same offsets in it.
          const float c[3] = {kOffset + eighths(rng) / 8.0f, kOffset + eighths(rng) / 8.0f,
                              kOffset + eighths(rng) / 8.0f};
          bool bigRaised = false, smallRaised = false;
          ASSERT_TRUE(SplatSphereFloor(big, c, radius, 0.6f, 1.5f, 0.8f, DrawMode::Add, falloff,
                                       &bigStencil, b, &bigRaised));
          ASSERT_TRUE(SplatSphereFloor(small, c, radius, 0.6f, 1.5f, 0.8f, DrawMode::Add,
                                       falloff, &smallStencil, f, &smallRaised));
          if (!alone) continue;
          bool any = false;
          for (int32_t k = 0; k < kSmall[2]; ++k)
            for (int32_t j = 0; j < kSmall[1]; ++j)
              for (int32_t i = 0; i < kSmall[0]; ++i)
                any = any || b[Idx(big, i + kOffset, j + kOffset, k + kOffset)] != 0.0f;
          ASSERT_EQ(smallRaised, any) << n;
        }
        for (int32_t k = 0; k < kSmall[2]; ++k)
          for (int32_t j = 0; j < kSmall[1]; ++j)
            for (int32_t i = 0; i < kSmall[0]; ++i) {
              const float want = b[Idx(big, i + kOffset, j + kOffset, k + kOffset)];
              const float got = f[Idx(small, i, j, k)];
              ASSERT_EQ(std::memcmp(&want, &got, sizeof got), 0) << n << " " << i << " " << j
                                                                   << " " << k;
            }
      }
    }
}
