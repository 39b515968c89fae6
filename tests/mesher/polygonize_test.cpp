// Extraction: the cell box, the two passes and their contract with the weld, the
// edge vertices, orientation and normals, the three storage types, failures.
#include "mesher/polygonize.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "grid/interp.h"
#include "mesher/mc_tables.h"
#include "tests/mesher/mesher_test_util.h"

namespace {

using mesher_test::Index;
using mesher_test::Soup;

int32_t Extract(const GWKVoxelGrid& g, Soup& s, float iso, bool normals, bool tets,
            GWKVoxelGrid* counts = nullptr, const int32_t* lo = nullptr,
            const int32_t* hi = nullptr, const GWKVoxelGrid* normalGrid = nullptr,
            float delta = 0.5f) {
  return Polygonize(g, lo, hi, iso, delta, normalGrid, &s.tri, normals ? &s.nrm : nullptr,
                    &s.count, counts, &s.tracker, tets);
}

float Dot(const double a[3], const float b[3]) { return (float)(a[0] * b[0] + a[1] * b[1] + a[2] * b[2]); }

TEST(Polygonize, OnlyCornerZeroBelowGivesEdges083WoundTowardIt) {
  GWKVoxelGrid g;
  MakeGrid(g, 4, 4, 4, BD_FLOAT, 1.0f);
  g.WriteVoxel(Index(g, 1, 1, 1), 0.0f);  // corner 0 of the only cell (1, 1, 1)
  GWKVoxelGrid counts;
  Soup s;
  ASSERT_EQ(Extract(g, s, 0.5f, true, false, &counts), 0);
  ASSERT_EQ(s.count, 1);
  // Edge 0 (0->1), edge 8 (0->4), edge 3 (3->0), each cut half way.
  const float want[9] = {2.0f, 1.5f, 1.5f, 1.5f, 1.5f, 2.0f, 1.5f, 2.0f, 1.5f};
  for (int f = 0; f < 9; ++f) EXPECT_EQ(s.tri[f], want[f]) << f;
  double n[3];
  mesher_test::Cross(s.tri, s.tri + 3, s.tri + 6, n);
  const float toCorner[3] = {1.5f - s.tri[0], 1.5f - s.tri[1], 1.5f - s.tri[2]};
  EXPECT_GT(Dot(n, toCorner), 0);
  for (int v = 0; v < 3; ++v) {
    const float* vn = s.nrm + 3 * v;
    EXPECT_NEAR(std::sqrt(vn[0] * vn[0] + vn[1] * vn[1] + vn[2] * vn[2]), 1.0, 1e-6);
    EXPECT_LT(vn[0] + vn[1] + vn[2], 0) << "normal " << v << " must point toward corner 0";
  }
  ASSERT_EQ(counts.bitDepth, BD_INT8);
  EXPECT_EQ(counts.res[0], 1);
  EXPECT_EQ(counts.res[1], 1);
  EXPECT_EQ(counts.res[2], 1);
  EXPECT_EQ(static_cast<int8_t*>(counts.data)[0], 1);
}

TEST(Polygonize, FlatOrUndefinedFieldsGiveNoTriangles) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    float fill;
    float iso;
  } cases[] = {{"all equal to the isolevel", 0.5f, 0.5f},
               {"isolevel NaN", 0.0f, nan},
               {"all voxels NaN", nan, 0.5f},
               {"all above", 1.0f, 0.5f},
               {"all below", 0.0f, 0.5f}};
  for (const Case& c : cases)
    for (int tets = 0; tets < 2; ++tets) {
      GWKVoxelGrid g;
      MakeGrid(g, 6, 6, 6, BD_FLOAT, c.fill);
      if (c.fill == 0.0f && c.iso != c.iso) g.WriteVoxel(Index(g, 2, 2, 2), 1.0f);
      GWKVoxelGrid counts;
      Soup s;
      ASSERT_EQ(Extract(g, s, c.iso, true, tets != 0, &counts), 0) << c.name;
      EXPECT_EQ(s.count, 0) << c.name;
      // A total of 0 still hands out buffers the caller frees as usual.
      EXPECT_NE(s.tri, nullptr) << c.name;
      EXPECT_NE(s.nrm, nullptr) << c.name;
      ASSERT_EQ(counts.voxelCount, 27) << c.name;
      for (int64_t v = 0; v < counts.voxelCount; ++v)
        EXPECT_EQ(static_cast<int8_t*>(counts.data)[v], 0) << c.name;
    }
}

TEST(Polygonize, CellBoxIsClampedToOneThroughResMinusThree) {
  const int32_t zero[3] = {0, 0, 0};
  const int32_t resM2[3] = {8, 7, 6};  // res - 2 on each axis
  const int32_t two[3] = {2, 2, 2};
  const int32_t one[3] = {1, 1, 1};
  const int32_t neg[3] = {-5, -5, -5};
  const int32_t big[3] = {1000, 1000, 1000};
  const int32_t swapped[3] = {4, 3, 4};
  struct Case {
    const char* name;
    const int32_t* lo;
    const int32_t* hi;
    int32_t want[3];  // resolution of the count grid; 0: empty box
  } cases[] = {{"null box", nullptr, nullptr, {7, 6, 5}},
               {"0 .. res - 2", zero, resM2, {7, 6, 5}},
               {"negative .. huge", neg, big, {7, 6, 5}},
               {"2 .. res", two, nullptr, {6, 5, 4}},
               {"one cell", one, one, {1, 1, 1}},
               {"start above end", swapped, two, {0, 0, 0}}};
  for (const Case& c : cases) {
    GWKVoxelGrid g;
    MakeGrid(g, 10, 9, 8, BD_FLOAT, 1.0f);
    GWKVoxelGrid counts;
    const int32_t sentinel[3] = {2, 2, 2};
    ASSERT_EQ(counts.Create(sentinel, BD_FLOAT, nullptr, true, false), 0);
    Soup s;
    ASSERT_EQ(Extract(g, s, 0.5f, false, false, &counts, c.lo, c.hi), 0) << c.name;
    EXPECT_EQ(s.count, 0) << c.name;
    if (c.want[0] == 0) {
      EXPECT_EQ(s.tri, nullptr) << c.name;
      EXPECT_EQ(counts.bitDepth, BD_FLOAT) << c.name << ": count grid must stay untouched";
      EXPECT_EQ(s.tracker.used, 0) << c.name;
      continue;
    }
    EXPECT_EQ(counts.bitDepth, BD_INT8) << c.name;
    for (int a = 0; a < 3; ++a) EXPECT_EQ(counts.res[a], c.want[a]) << c.name << " axis " << a;
  }
  // Three voxels or fewer on an axis leave nothing to polygonize.
  for (int32_t n = 1; n <= 3; ++n) {
    GWKVoxelGrid g;
    MakeGrid(g, 12, n, 12, BD_FLOAT, 0.0f);
    g.WriteVoxel(0, 1.0f);
    Soup s;
    ASSERT_EQ(Extract(g, s, 0.5f, true, false), 0);
    EXPECT_EQ(s.count, 0);
    EXPECT_EQ(s.tri, nullptr);
    EXPECT_EQ(s.nrm, nullptr);
  }
}

TEST(Polygonize, OuterVoxelLayerNeverServesAsACorner) {
  // A lone low voxel on the outer layer, the rest high: nothing to see.
  GWKVoxelGrid g;
  MakeGrid(g, 6, 6, 6, BD_FLOAT, 1.0f);
  g.WriteVoxel(Index(g, 0, 3, 3), 0.0f);
  g.WriteVoxel(Index(g, 5, 3, 3), 0.0f);
  Soup s;
  ASSERT_EQ(Extract(g, s, 0.5f, false, false), 0);
  EXPECT_EQ(s.count, 0);
  // One layer in, voxel 1 and voxel n - 2 are corners.
  g.WriteVoxel(Index(g, 1, 3, 3), 0.0f);
  g.WriteVoxel(Index(g, 4, 3, 3), 0.0f);
  Soup t;
  ASSERT_EQ(Extract(g, t, 0.5f, false, false), 0);
  EXPECT_EQ(t.count, 4 + 4);  // each lone corner cut off in the four cells around it
}

// Random field, cells counted per voxel: the counts add up to the total, and each
// cell's triangles follow one another in the soup, inside that cell, in loop order.
TEST(Polygonize, SoupFollowsTheCountGridInLoopOrder) {
  std::mt19937 rng(7);
  for (int tets = 0; tets < 2; ++tets)
    for (int trial = 0; trial < 4; ++trial) {
      GWKVoxelGrid g;
      MakeGrid(g, 11, 9, 10, BD_FLOAT, 0.25f, -1.0f, 0.0f);
      for (int64_t v = 0; v < g.voxelCount; ++v)
        g.WriteVoxel(v, std::uniform_real_distribution<float>(-1, 1)(rng));
      const int32_t lo[3] = {2, 1, 3};
      const int32_t hi[3] = {7, 5, 5};
      GWKVoxelGrid counts;
      Soup s;
      ASSERT_EQ(Extract(g, s, 0.1f, false, tets != 0, &counts, lo, hi), 0);
      ASSERT_EQ(counts.res[0], 6);
      ASSERT_EQ(counts.res[1], 5);
      ASSERT_EQ(counts.res[2], 3);
      int64_t at = 0;
      const int8_t* c = static_cast<const int8_t*>(counts.data);
      for (int32_t k = 0; k < 3; ++k)
        for (int32_t j = 0; j < 5; ++j)
          for (int32_t i = 0; i < 6; ++i) {
            const int8_t n = c[i + 6 * (j + 5 * k)];
            ASSERT_GE(n, 0);
            ASSERT_LE(n, tets ? 12 : 5);
            const int32_t cell[3] = {lo[0] + i, lo[1] + j, lo[2] + k};
            for (int t = 0; t < n; ++t, ++at)
              for (int q = 0; q < 9; ++q) {
                const int a = q % 3;
                const float c0 = ((float)cell[a] + 0.5f) * g.cellSize + g.minCorner[a];
                const float v = s.tri[9 * at + q];
                ASSERT_GE(v, c0) << "triangle " << at << " outside its cell";
                ASSERT_LE(v, c0 + g.cellSize) << "triangle " << at << " outside its cell";
              }
          }
      EXPECT_EQ(at, s.count);
    }
}

// With a count grid the emission revisits only the counted cells: the soup and its
// normals are the same bytes as without one, for both methods and every storage,
// over fields with wide empty and full stretches, values on the isolevel and a NaN.
TEST(Polygonize, CountGridLeavesTheSoupAsItIs) {
  std::mt19937 rng(17);
  std::uniform_real_distribution<float> u(-1, 1);
  for (const int32_t bd : {BD_FLOAT, BD_HALF, BD_INT8})
    for (int tets = 0; tets < 2; ++tets) {
      SCOPED_TRACE(testing::Message() << bd << " " << tets);
      GWKVoxelGrid g;
      // Blobs in an empty field, so that whole rows and runs of cells cut nothing.
      MakeGrid(g, 23, 14, 17, bd, 0.5f, -2.0f, [&](int i, int j, int k) {
        const float d = std::sqrt((float)((i - 8) * (i - 8) + (j - 7) * (j - 7) + (k - 9) * (k - 9)));
        const float e = std::sqrt((float)((i - 17) * (i - 17) + (j - 5) * (j - 5) + (k - 6) * (k - 6)));
        const float v = 4.0f - std::fmin(d, e) + (bd == BD_INT8 ? 0.0f : 0.3f * u(rng));
        return bd == BD_INT8 ? std::round(v * 20.0f) : v;
      });
      if (bd != BD_INT8) {
        g.WriteVoxel(5 + 23 * (7 + 14 * 9), std::numeric_limits<float>::quiet_NaN());
        g.WriteVoxel(12 + 23 * (7 + 14 * 9), 0.0f);
      }
      GWKVoxelGrid counts;
      Soup with, without;
      const int32_t lo[3] = {0, 2, 1};
      ASSERT_EQ(Extract(g, with, 0.0f, true, tets != 0, &counts, lo), 0);
      ASSERT_EQ(Extract(g, without, 0.0f, true, tets != 0, nullptr, lo), 0);
      ASSERT_GT(with.count, 50);
      ASSERT_EQ(with.count, without.count);
      EXPECT_EQ(std::memcmp(with.tri, without.tri, sizeof(float) * 9 * with.count), 0);
      EXPECT_EQ(std::memcmp(with.nrm, without.nrm, sizeof(float) * 9 * with.count), 0);
    }
}

TEST(InterpolateEdgeVertex, SnapsWithinTheToleranceElseInterpolates) {
  const float a[3] = {0, 0, 0};
  const float b[3] = {2, 4, -8};
  struct Case {
    const char* name;
    float iso, va, vb;
    float want[3];
  } cases[] = {
      {"iso at from-value", 0.5f, 0.5f + 0.9e-5f, 2.0f, {0, 0, 0}},
      {"iso at to-value", 0.5f, -3.0f, 0.5f - 0.9e-5f, {2, 4, -8}},
      {"both near the isolevel: from wins", 0.5f, 0.5f - 0.5e-5f, 0.5f + 0.5e-5f, {0, 0, 0}},
      {"values within the tolerance of each other", 10.0f, 0.0f, 0.9e-5f, {0, 0, 0}},
      {"quarter way", 1.0f, 0.0f, 4.0f, {0.5f, 1.0f, -2.0f}},
      {"three quarters, falling", 1.0f, 4.0f, 0.0f, {1.5f, 3.0f, -6.0f}},
  };
  for (const Case& c : cases) {
    float out[3] = {-1, -1, -1};
    InterpolateEdgeVertex(c.iso, a, b, c.va, c.vb, out);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(out[k], c.want[k]) << c.name;
  }
}

// A cell with corner values in the tolerance band snaps every vertex to the edge's
// from-corner: edge 3 to corner 3, edge 7 to corner 7.
TEST(Polygonize, NearIsolevelValuesSnapToTheFromCorner) {
  GWKVoxelGrid g;
  MakeGrid(g, 4, 4, 4, BD_FLOAT, 0.5f + 4e-6f);
  // Bottom corners 0, 1, 2 slightly below; everything else slightly above:
  // the cut edges include 3 (3->0), 11 (3->7)... all vertices snap.
  g.WriteVoxel(Index(g, 1, 1, 1), 0.5f - 4e-6f);
  g.WriteVoxel(Index(g, 1, 1, 2), 0.5f - 4e-6f);  // corner 4: edge 7 runs 7->4
  Soup s;
  ASSERT_EQ(Extract(g, s, 0.5f, false, false), 0);
  ASSERT_GT(s.count, 0);
  // Every vertex sits on a voxel centre: the from-corner of its edge.
  for (int32_t v = 0; v < 3 * s.count; ++v)
    for (int a = 0; a < 3; ++a) {
      const float x = s.tri[3 * v + a];
      EXPECT_TRUE(x == 1.5f || x == 2.5f) << "vertex " << v << " axis " << a << " = " << x;
    }
  // Corners 0 and 4 below: edges 3 and 7 cut; their vertices are corners 3 and 7,
  // i.e. (1.5, 2.5, 1.5) and (1.5, 2.5, 2.5) appear, corner 0 and 4 positions do not.
  bool c3 = false, c7 = false, c0 = false;
  for (int32_t v = 0; v < 3 * s.count; ++v) {
    const float* p = s.tri + 3 * v;
    c3 |= p[0] == 1.5f && p[1] == 2.5f && p[2] == 1.5f;
    c7 |= p[0] == 1.5f && p[1] == 2.5f && p[2] == 2.5f;
    c0 |= p[0] == 1.5f && p[1] == 1.5f && p[2] == 1.5f;
  }
  EXPECT_TRUE(c3);
  EXPECT_TRUE(c7);
  EXPECT_TRUE(c0);  // edges 0 and 8 run from corner 0 itself
}

TEST(PolygonizeTetrahedron, EveryCaseFacesTheCornersBelow) {
  const float pos[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                           {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
  for (int q = 0; q < 6; ++q)
    for (int c = 0; c < 16; ++c) {
      const int8_t* t = tetCorners[q];
      float val[8] = {1, 1, 1, 1, 1, 1, 1, 1};
      for (int s = 0; s < 4; ++s)
        if (c & (1 << s)) val[t[s]] = -1.0f;
      float out[18];
      const uint8_t n = PolygonizeTetrahedron(pos, val, t[0], t[1], t[2], t[3], 0.0f, out);
      ASSERT_EQ(n, tetCases[c].count) << "tet " << q << " case " << c;
      // The below corners' mean lies on the side the right-hand normal faces.
      float below[3] = {0, 0, 0};
      int nb = 0;
      for (int s = 0; s < 4; ++s)
        if (c & (1 << s)) {
          for (int a = 0; a < 3; ++a) below[a] += pos[t[s]][a];
          ++nb;
        }
      for (int tri = 0; tri < n; ++tri) {
        const float* v = out + 9 * tri;
        double nn[3];
        mesher_test::Cross(v, v + 3, v + 6, nn);
        float d[3];
        for (int a = 0; a < 3; ++a) d[a] = below[a] / nb - v[a];
        EXPECT_GT(Dot(nn, d), 0) << "tet " << q << " case " << c << " triangle " << tri;
      }
    }
}

TEST(PolygonizeTetrahedron, NearIsolevelCase8SnapsToTheCornersOppositeD) {
  const float pos[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                           {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
  float val[8];
  for (float& v : val) v = 2e-6f;
  const int8_t* t = tetCorners[0];  // a 0, b 4, c 1, d 7
  val[t[3]] = -2e-6f;
  float out[18];
  ASSERT_EQ(PolygonizeTetrahedron(pos, val, t[0], t[1], t[2], t[3], 0.0f, out), 1);
  const int8_t want[3] = {t[1], t[2], t[0]};  // b->d, c->d, a->d snap to b, c, a
  for (int v = 0; v < 3; ++v)
    for (int a = 0; a < 3; ++a) EXPECT_EQ(out[3 * v + a], pos[want[v]][a]) << v;
}

TEST(Polygonize, TetrahedronCellCounts) {
  struct Case {
    const char* name;
    int corner;  // the only corner below
    int8_t want;
  } cases[] = {{"corner 0", 0, 2}, {"corner 1", 1, 6}, {"corner 7", 7, 6}, {"corner 6", 6, 2}};
  for (const Case& c : cases) {
    GWKVoxelGrid g;
    MakeGrid(g, 4, 4, 4, BD_FLOAT, 1.0f);
    g.WriteVoxel(Index(g, 1 + mcCornerOffsets[c.corner][0], 1 + mcCornerOffsets[c.corner][1],
                       1 + mcCornerOffsets[c.corner][2]),
                 0.0f);
    GWKVoxelGrid counts;
    Soup s;
    ASSERT_EQ(Extract(g, s, 0.5f, false, true, &counts), 0);
    EXPECT_EQ(s.count, c.want) << c.name;
    EXPECT_EQ(static_cast<int8_t*>(counts.data)[0], c.want) << c.name;
  }
  // The largest cell count, 12, fits the signed 8-bit count grid.
  int most = 0;
  for (int c = 0; c < 256; ++c)
    if (tetCellTriangleCount[c] > tetCellTriangleCount[most]) most = c;
  GWKVoxelGrid g;
  MakeGrid(g, 4, 4, 4, BD_FLOAT, 1.0f);
  for (int q = 0; q < 8; ++q)
    if (most & (1 << q))
      g.WriteVoxel(Index(g, 1 + mcCornerOffsets[q][0], 1 + mcCornerOffsets[q][1], 1 + mcCornerOffsets[q][2]),
                   0.0f);
  GWKVoxelGrid counts;
  Soup s;
  ASSERT_EQ(Extract(g, s, 0.5f, true, true, &counts), 0);
  EXPECT_EQ(s.count, 12);
  EXPECT_EQ(static_cast<int8_t*>(counts.data)[0], 12);
}

// Sphere density (high inside): every triangle and every vertex normal faces away
// from the centre, and the normals have unit length.
TEST(Polygonize, SphereFacesOutwardWithUnitNormals) {
  for (int tets = 0; tets < 2; ++tets)
    for (int own = 0; own < 2; ++own) {
      GWKVoxelGrid g;
      MakeGrid(g, 20, 20, 20, BD_FLOAT, 0.1f, -1.0f, 0.0f);
      const float c[3] = {0.03f, -0.02f, 0.01f};
      mesher_test::FillSphere(g, c, 0.62f);
      GWKVoxelGrid ng;  // a separate but identical normal grid
      ASSERT_EQ(ng.Copy(g), 0);
      Soup s;
      ASSERT_EQ(Extract(g, s, 0.0f, true, tets != 0, nullptr, nullptr, nullptr, own ? &ng : nullptr), 0);
      ASSERT_GT(s.count, 100);
      for (int32_t t = 0; t < s.count; ++t) {
        const float* v = s.tri + 9 * t;
        double n[3];
        mesher_test::Cross(v, v + 3, v + 6, n);
        const float out[3] = {v[0] - c[0], v[1] - c[1], v[2] - c[2]};
        if (n[0] * n[0] + n[1] * n[1] + n[2] * n[2] > 1e-14) {
          EXPECT_GT(Dot(n, out), 0) << "triangle " << t;
        }
        for (int q = 0; q < 3; ++q) {
          const float* vn = s.nrm + 9 * t + 3 * q;
          const double len = std::sqrt((double)vn[0] * vn[0] + (double)vn[1] * vn[1] + (double)vn[2] * vn[2]);
          EXPECT_NEAR(len, 1.0, 1e-5);
          const float r[3] = {v[3 * q] - c[0], v[3 * q + 1] - c[1], v[3 * q + 2] - c[2]};
          const double dn[3] = {vn[0], vn[1], vn[2]};
          EXPECT_GT(Dot(dn, r), 0.9f * std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]));
        }
      }
    }
}

// Each stored normal is the normalised negated central difference of six kernel
// samples at its own vertex, bit for bit, however the vertices are shared.
// The larger grid repeats positions far apart in the soup, so that reused normals
// are checked too.
TEST(Polygonize, NormalsAreCentralDifferencesAtEachVertex) {
  std::mt19937 rng(3);
  const int32_t sizes[2][3] = {{10, 9, 8}, {34, 33, 32}};
  for (const int32_t* dims : sizes) {
    for (int tets = 0; tets < 2; ++tets) {
      GWKVoxelGrid g;
      MakeGrid(g, dims[0], dims[1], dims[2], BD_FLOAT, 0.3f, -1.2f, 0.0f);
      for (int64_t v = 0; v < g.voxelCount; ++v)
        g.WriteVoxel(v, std::uniform_real_distribution<float>(-1, 1)(rng));
      const float d = 0.35f;
      Soup s;
      ASSERT_EQ(Extract(g, s, 0.05f, true, tets != 0, nullptr, nullptr, nullptr, nullptr, d), 0);
      ASSERT_GT(s.count, 50);
      const float* data = static_cast<const float*>(g.data);
      for (int32_t v = 0; v < 3 * s.count; ++v) {
        const float* p = s.tri + 3 * v;
        const float u[3] = {(p[0] - g.minCorner[0]) * g.invCellSize - 0.5f,
                            (p[1] - g.minCorner[1]) * g.invCellSize - 0.5f,
                            (p[2] - g.minCorner[2]) * g.invCellSize - 0.5f};
        float n[3];
        for (int a = 0; a < 3; ++a) {
          float lo[3] = {u[0], u[1], u[2]}, hi[3] = {u[0], u[1], u[2]};
          lo[a] -= d;
          hi[a] += d;
          n[a] = InterpLinearZeroF32(data, g.res, lo) - InterpLinearZeroF32(data, g.res, hi);
        }
        const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        for (int a = 0; a < 3; ++a) {
          const float want = len < 1e-15f ? n[a] : n[a] / len;
          ASSERT_EQ(s.nrm[3 * v + a], want) << (tets ? "tetrahedrons" : "cubes") << " vertex " << v;
        }
      }
    }
  }
}

// The whole-box test against the extraction itself: it says "nothing" exactly when
// neither method emits a triangle, in every storage type and cell box.
TEST(PolygonizeCutsNothing, AgreesWithTheExtractionsCount) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    float fill;
    int32_t at[3];  // one voxel set to value; -1: none
    float value;
  } cases[] = {{"all above", 2.0f, {-1, 0, 0}, 0.0f},
               {"all below", 0.0f, {-1, 0, 0}, 0.0f},
               {"all equal to the isolevel", 1.0f, {-1, 0, 0}, 0.0f},
               {"one below inside", 2.0f, {4, 5, 3}, 0.0f},
               {"one above inside", 0.0f, {4, 5, 3}, 2.0f},
               {"one below at the box's first corner", 2.0f, {1, 1, 1}, 0.0f},
               {"one below at the box's last corner", 2.0f, {9, 8, 7}, 0.0f},
               {"one below in the outer layer", 2.0f, {0, 4, 4}, 0.0f},
               {"one below past the last corner", 2.0f, {10, 8, 7}, 0.0f},
               {"one equal to the isolevel among below", 0.0f, {3, 3, 3}, 1.0f},
               {"one NaN among below", 0.0f, {3, 3, 3}, nan},
               {"one NaN among above", 2.0f, {3, 3, 3}, nan}};
  const int32_t lo[3] = {2, 2, 2}, hi[3] = {5, 4, 3};
  const int32_t* boxes[2][2] = {{nullptr, nullptr}, {lo, hi}};
  for (const Case& c : cases)
    for (int32_t depth : {BD_FLOAT, BD_HALF, BD_INT8})
      for (const auto& box : boxes) {
        if (depth == BD_INT8 && c.value != c.value) continue;  // int8 holds no NaN
        GWKVoxelGrid g;
        MakeGrid(g, 11, 10, 9, depth, c.fill);
        if (c.at[0] >= 0) g.WriteVoxel(Index(g, c.at[0], c.at[1], c.at[2]), c.value);
        const bool nothing = PolygonizeCutsNothing(g, box[0], box[1], 1.0f);
        for (int tets = 0; tets < 2; ++tets) {
          int32_t count = -1;
          ASSERT_EQ(Polygonize(g, box[0], box[1], 1.0f, 0.5f, nullptr, nullptr, nullptr, &count,
                               nullptr, nullptr, tets != 0),
                    0);
          EXPECT_EQ(nothing, count == 0) << c.name << ", depth " << depth << ", tets " << tets
                                         << (box[0] ? ", sub-box" : "");
        }
      }
  GWKVoxelGrid none;
  EXPECT_FALSE(PolygonizeCutsNothing(none, nullptr, nullptr, 1.0f));
}

TEST(Polygonize, NormalsOfAFlatOrFarRegionAreZero) {
  // Six equal samples: the difference vector is zero and stays unnormalised.
  GWKVoxelGrid g;
  MakeGrid(g, 6, 6, 6, BD_FLOAT, 1.0f);
  g.WriteVoxel(Index(g, 2, 2, 2), 0.0f);
  GWKVoxelGrid flat;
  MakeGrid(flat, 6, 6, 6, BD_FLOAT, 3.0f);
  Soup s;
  ASSERT_EQ(Extract(g, s, 0.5f, true, false, nullptr, nullptr, nullptr, &flat, 0.25f), 0);
  ASSERT_GT(s.count, 0);
  // Samples well inside a constant grid are all 3: n = 0.
  for (int32_t f = 0; f < 9 * s.count; ++f) EXPECT_EQ(s.nrm[f], 0.0f);
}

// Integer-valued fields are exact in every storage type: the three paths give the
// same soup, and (through their own kernels) the same normals.
TEST(Polygonize, FloatHalfAndInt8GridsAgreeOnIntegerFields) {
  std::mt19937 rng(99);
  for (int tets = 0; tets < 2; ++tets) {
    GWKVoxelGrid g[3];
    const int32_t depth[3] = {BD_FLOAT, BD_HALF, BD_INT8};
    for (int d = 0; d < 3; ++d) MakeGrid(g[d], 9, 8, 7, depth[d], 0.5f, 2.0f, 0.0f);
    for (int64_t v = 0; v < g[0].voxelCount; ++v) {
      const float x = (float)std::uniform_int_distribution<int>(-100, 100)(rng);
      for (int d = 0; d < 3; ++d) g[d].WriteVoxel(v, x);
    }
    Soup s[3];
    GWKVoxelGrid counts[3];
    for (int d = 0; d < 3; ++d)
      ASSERT_EQ(Extract(g[d], s[d], 7.0f, true, tets != 0, &counts[d], nullptr, nullptr, nullptr, 0.3f), 0);
    ASSERT_GT(s[0].count, 0);
    for (int d = 1; d < 3; ++d) {
      ASSERT_EQ(s[d].count, s[0].count);
      EXPECT_EQ(std::memcmp(s[d].tri, s[0].tri, sizeof(float) * 9 * s[0].count), 0) << "depth " << depth[d];
      EXPECT_EQ(std::memcmp(counts[d].data, counts[0].data, counts[0].voxelCount), 0);
      for (int32_t f = 0; f < 9 * s[0].count; ++f) ASSERT_NEAR(s[d].nrm[f], s[0].nrm[f], 1e-6) << f;
    }
  }
}

TEST(Polygonize, RefusesBadArgumentsAndMismatchingNormalGrids) {
  GWKVoxelGrid g;
  MakeGrid(g, 8, 8, 8, BD_FLOAT, 0.5f, 1.0f, 0.0f);
  g.WriteVoxel(Index(g, 3, 3, 3), 1.0f);
  float* tri = reinterpret_cast<float*>(16);
  float* nrm = reinterpret_cast<float*>(16);
  GWKMemTracker t = GWKMemTrackerOn();
  EXPECT_EQ(Polygonize(g, nullptr, nullptr, 0.5f, 0.5f, nullptr, &tri, &nrm, nullptr, nullptr, &t, false), 7);
  EXPECT_EQ(tri, reinterpret_cast<float*>(16)) << "nothing is touched without a count";
  int32_t count = 5;
  EXPECT_EQ(Polygonize(g, nullptr, nullptr, 0.5f, 0.5f, nullptr, &tri, &nrm, &count, nullptr, nullptr, false), 7);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(tri, nullptr);
  EXPECT_EQ(nrm, nullptr);
  GWKVoxelGrid empty;
  EXPECT_EQ(Polygonize(empty, nullptr, nullptr, 0.5f, 0.5f, nullptr, &tri, &nrm, &count, nullptr, &t, false), 6);

  struct Case {
    const char* name;
    int32_t want;
    void (*spoil)(GWKVoxelGrid&);
  } cases[] = {
      {"no data", 6, [](GWKVoxelGrid& n) { n.Clear(); }},
      {"bit depth", 162,
       [](GWKVoxelGrid& n) {
         const int32_t r[3] = {8, 8, 8};
         n.Create(r, BD_HALF, nullptr, true, false);
         n.cellSize = 0.5f;
         for (int a = 0; a < 3; ++a) n.minCorner[a] = 1.0f, n.maxCorner[a] = 5.0f;
       }},
      {"resolution", 161,
       [](GWKVoxelGrid& n) {
         const int32_t r[3] = {8, 9, 8};
         n.Create(r, BD_FLOAT, nullptr, true, false);
       }},
      {"cell size", 163, [](GWKVoxelGrid& n) { n.cellSize = 0.5000001f; }},
      {"min corner", 163, [](GWKVoxelGrid& n) { n.minCorner[1] = 1.0001f; }},
      {"max corner", 163, [](GWKVoxelGrid& n) { n.maxCorner[2] = 5.0001f; }},
      {"NaN corner", 163,
       [](GWKVoxelGrid& n) { n.maxCorner[0] = std::numeric_limits<float>::quiet_NaN(); }},
  };
  for (const Case& c : cases) {
    GWKVoxelGrid n;
    ASSERT_EQ(n.Copy(g), 0);
    c.spoil(n);
    Soup s;
    EXPECT_EQ(Extract(g, s, 0.5f, true, false, nullptr, nullptr, nullptr, &n), c.want) << c.name;
    EXPECT_EQ(s.count, 0) << c.name;
    EXPECT_EQ(s.tri, nullptr) << c.name;
    EXPECT_EQ(s.nrm, nullptr) << c.name;
    EXPECT_EQ(s.tracker.used, 0) << c.name << ": the position buffer must be released";
    // Not checked without normals, nor when only counting.
    Soup u;
    EXPECT_EQ(Extract(g, u, 0.5f, false, false, nullptr, nullptr, nullptr, &n), 0) << c.name;
    EXPECT_EQ(u.count, 8) << c.name;
    int32_t only = -1;
    float* nn = nullptr;
    EXPECT_EQ(Polygonize(g, nullptr, nullptr, 0.5f, 0.5f, &n, nullptr, &nn, &only, nullptr, nullptr, false), 0);
    EXPECT_EQ(only, 8) << c.name;
    EXPECT_EQ(nn, nullptr) << c.name;
  }
}

TEST(Polygonize, TrackerChargesBothBuffersAndALimitRefusesTheSecond) {
  GWKVoxelGrid g;
  MakeGrid(g, 8, 8, 8, BD_FLOAT, 0.0f);
  g.WriteVoxel(Index(g, 3, 3, 3), 1.0f);
  {
    Soup s;
    s.tracker.used = 1000;
    s.tracker.peak = 1000;
    ASSERT_EQ(Extract(g, s, 0.5f, true, false), 0);
    ASSERT_EQ(s.count, 8);
    EXPECT_EQ(s.tracker.used, 1000 + (int64_t)PlatformUsableSize(s.tri) + (int64_t)PlatformUsableSize(s.nrm));
    s.Free();
    EXPECT_EQ(s.tracker.used, 1000);
  }
  // Room for the positions only: the normal buffer is refused and the positions go back.
  Soup s;
  s.tracker.used = 1000;
  s.tracker.limitOn = 1;
  s.tracker.limit = 1000 + 8 * 36;
  EXPECT_EQ(Extract(g, s, 0.5f, true, false), 10);
  EXPECT_EQ(s.count, 0);
  EXPECT_EQ(s.tri, nullptr);
  EXPECT_EQ(s.nrm, nullptr);
  EXPECT_EQ(s.tracker.used, 1000);
  EXPECT_GT(s.tracker.peak, 1000) << "the position buffer was held for a moment";
  // Not even the positions.
  Soup t;
  t.tracker.limitOn = 1;
  t.tracker.limit = 8 * 36 - 1;
  EXPECT_EQ(Extract(g, t, 0.5f, false, false), 10);
  EXPECT_EQ(t.count, 0);
  EXPECT_EQ(t.tri, nullptr);
  EXPECT_EQ(t.tracker.used, 0);
}

}  // namespace
