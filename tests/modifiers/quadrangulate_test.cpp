#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "geometry/geometry.h"
#include "modifiers/modify.h"
#include "tests/geometry/mesh_fixtures.h"
#include "tests/modifiers/modify_test_util.h"

namespace {

const float kR3 = 0.8660254f;  // sqrt(3) / 2

}  // namespace

TEST(Quadrangulate, SquareBecomesOneQuadWithTheTrianglesNodeData) {
  GWKGeometry g;
  FillMesh(g, UnitSquare(), {{0, 1, 2}, {0, 2, 3}});
  // Node i carries colour (i, 0, 0, 1), UVW (i, 0, 0) and normal (0, 0, 1 + i).
  AddArray(g, &g.polyNCol, 6, [](int64_t i) { return GWKVec4((float)i, 0, 0, 1); });
  AddArray(g, &g.polyNUvw, 6, [](int64_t i) { return GWKVec3((float)i, 0, 0); });
  AddArray(g, &g.polyNNrm, 6, [](int64_t i) { return GWKVec3(0, 0, 1.0f + i); });
  ASSERT_EQ(Modify_Quadrangulate(g, 30, 45), 0);
  ASSERT_EQ(g.numPoly, 1);
  EXPECT_EQ(CornerCounts(g), std::vector<int32_t>({4}));
  EXPECT_EQ(Indices(g), std::vector<int32_t>({0, 1, 2, 3}));
  // b, c_S and a from the first triangle's nodes 0, 1, 2; c_U from node 5.
  const float from[4] = {0, 1, 2, 5};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(g.polyNCol[i].x, from[i]);
    EXPECT_EQ(g.polyNUvw[i].x, from[i]);
    EXPECT_EQ(g.polyNNrm[i].z, 1.0f + from[i]);
  }
  EXPECT_EQ(g.numVert, 4);
  EXPECT_EQ(g.dyn.numPolyTris, -1);  // cache dropped
}

TEST(Quadrangulate, CornerAndIncidenceLimits) {
  // Rhombus with 60 and 120 degree corners (every quad corner 30 off a right
  // angle), and a square folded by 40 degrees along its diagonal 0-2.
  const float c40 = std::cos(40.0f * 0.017453292f), s40 = std::sin(40.0f * 0.017453292f);
  const std::vector<GWKVec3> rhombus{{0, 0, 0}, {1, 0, 0}, {1.5f, kR3, 0}, {0.5f, kR3, 0}};
  const std::vector<GWKVec3> folded{
      {0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0.5f - 0.5f * c40, 0.5f + 0.5f * c40, 0.70710678f * s40}};
  struct Case {
    const std::vector<GWKVec3>* pos;
    PolyList polys;
    float incidence, deviation;
    int32_t polysAfter;
  } cases[] = {
      {&rhombus, {{0, 1, 2}, {0, 2, 3}}, 30, 45, 1},
      {&rhombus, {{0, 1, 2}, {0, 2, 3}}, 30, 29, 2},
      {&folded, {{0, 1, 2}, {0, 2, 3}}, 30, 45, 2},
      {&folded, {{0, 1, 2}, {0, 2, 3}}, 45, 45, 1},
      // The shared edge run the same way by both triangles: never joined.
      {&rhombus, {{0, 1, 2}, {2, 0, 3}}, 190, 90, 2},
  };
  for (const Case& c : cases) {
    GWKGeometry g;
    FillMesh(g, *c.pos, c.polys);
    EXPECT_EQ(Modify_Quadrangulate(g, c.incidence, c.deviation), 0);
    EXPECT_EQ(g.numPoly, c.polysAfter) << c.incidence << " " << c.deviation;
  }
}

TEST(Quadrangulate, FirstPassPrefersRightAnglesAndOtherPolygonsKeepTheirPlace) {
  // A 2x2 grid of unit squares, each split along its rising diagonal, between a
  // pentagon and a quad that are never joined. At the centre vertex the pairs
  // across a square's diagonal score 0, those across a grid line deviate 45
  // degrees: the first pass must form exactly the four squares.
  std::vector<GWKVec3> pos;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) pos.push_back(GWKVec3((float)x, (float)y, 0));
  pos.push_back(GWKVec3(5, 5, 0));
  PolyList polys{{0, 1, 9, 3, 4}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) {
      int32_t v = 3 * y + x;
      polys.push_back({v, v + 1, v + 4});
      polys.push_back({v, v + 4, v + 3});
    }
  polys.push_back({1, 2, 9, 5});
  GWKGeometry g;
  FillMesh(g, pos, polys);
  ASSERT_EQ(Modify_Quadrangulate(g, 30, 45), 0);
  ASSERT_EQ(g.numPoly, 6);
  EXPECT_EQ(CornerCounts(g), std::vector<int32_t>({5, 4, 4, 4, 4, 4}));
  std::vector<int32_t> ind = Indices(g);
  EXPECT_EQ(std::vector<int32_t>(ind.begin(), ind.begin() + 9),
            std::vector<int32_t>({0, 1, 9, 3, 4, 1, 2, 9, 5}));
  // Each new quad is one grid square (b, c_S, a, c_U) = (v, v + 1, v + 4, v + 3).
  for (int q = 0; q < 4; ++q) {
    int32_t v = ind[9 + 4 * q];
    EXPECT_EQ(std::vector<int32_t>(ind.begin() + 9 + 4 * q, ind.begin() + 13 + 4 * q),
              std::vector<int32_t>({v, v + 1, v + 4, v + 3}));
  }
}

TEST(Quadrangulate, VertexWithMoreThan255Triangles) {
  // A fan of 300 thin triangles around vertex 0 (no pair of them makes a
  // rectangle) plus a square in the xz plane at vertex 0, listed last.
  GWKGeometry g;
  FillFan(g, 300);
  std::vector<GWKVec3> pos(g.vertPos, g.vertPos + g.numVert);
  PolyList polys;
  for (int64_t p = 0; p < g.numPoly; ++p)
    polys.push_back({g.polyVInd[3 * p], g.polyVInd[3 * p + 1], g.polyVInd[3 * p + 2]});
  int32_t a = (int32_t)pos.size();
  pos.insert(pos.end(), {{2, 0, 0}, {2, 0, 2}, {0, 0, 2}});
  polys.push_back({0, a, a + 1});
  polys.push_back({0, a + 1, a + 2});
  FillMesh(g, pos, polys);
  ASSERT_EQ(Modify_Quadrangulate(g, 30, 45), 0);
  ASSERT_EQ(g.numPoly, 301);
  EXPECT_EQ(g.polyVNum[300], 4);
  EXPECT_EQ(g.polyVInd[900], 0);
  EXPECT_EQ(g.polyVInd[901], a);
  EXPECT_EQ(g.polyVInd[902], a + 1);
  EXPECT_EQ(g.polyVInd[903], a + 2);
}

TEST(Quadrangulate, EarlyReturnsKeepTheCache) {
  GWKGeometry g;
  FillMesh(g, UnitSquare(), {{0, 1, 2}, {0, 2, 3}});
  ASSERT_EQ(g._DynGetNumPolyTris(), 2);
  EXPECT_EQ(Modify_Quadrangulate(g, -1, 45), 0);
  EXPECT_EQ(g.numPoly, 2);
  EXPECT_EQ(g.dyn.numPolyTris, 2);

  // Two triangles without a shared vertex: nothing to look at, cache kept.
  FillMesh(g, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 0, 0}, {6, 0, 0}, {5, 1, 0}},
           {{0, 1, 2}, {3, 4, 5}});
  ASSERT_EQ(g._DynGetNumPolyTris(), 2);
  EXPECT_EQ(Modify_Quadrangulate(g, 30, 45), 0);
  EXPECT_EQ(g.dyn.numPolyTris, 2);
}

TEST(Quadrangulate, EqualScoresKeepThePairFoundFirst) {
  // Two unit squares side by side, split along 1-3 and 1-5: at vertex 1 both
  // squares score 0; the one of the lower list positions becomes the first quad.
  GWKGeometry g;
  FillMesh(g, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 1, 0}},
           {{0, 1, 3}, {1, 4, 3}, {1, 2, 5}, {1, 5, 4}});
  ASSERT_EQ(Modify_Quadrangulate(g, 30, 45), 0);
  EXPECT_EQ(CornerCounts(g), std::vector<int32_t>({4, 4}));
  EXPECT_EQ(Indices(g), std::vector<int32_t>({3, 0, 1, 4, 1, 2, 5, 4}));
}

// A triangle on one vertex three times sits in that vertex's list three times;
// with a NaN position every angle test passes, and it must still never pair
// with itself (one triangle is no quad).
TEST(Quadrangulate, ATriangleNeverPairsWithItself) {
  GWKGeometry g;
  FillMesh(g, {{NAN, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 0, 0}, {0, 1, 2}});
  ASSERT_EQ(Modify_Quadrangulate(g, 30, 45), ERR_NONE);
  EXPECT_EQ(CornerCounts(g), (std::vector<int32_t>{3, 3}));
  EXPECT_EQ(Indices(g), (std::vector<int32_t>{0, 0, 0, 0, 1, 2}));
}

namespace {

// A bumpy grid of nx x ny squares with triangles that name a vertex out of
// range, repeat a corner or are no triangle in between.
void DirtyGrid(GWKGeometry& g, int32_t nx, int32_t ny) {
  FillTriGrid(g, nx, ny, 0, 0, 1, 0);
  std::vector<GWKVec3> pos(g.vertPos, g.vertPos + g.numVert);
  for (size_t v = 0; v < pos.size(); ++v) pos[v].z = 0.15f * (float)((v * 7) % 5);
  PolyList polys;
  for (int32_t p = 0; p < g.numPoly; ++p) {
    const int32_t* t = g.polyVInd + 3 * p;
    polys.push_back({t[0], t[1], t[2]});
    if (p % 17 == 5) polys.push_back({t[0], (int32_t)pos.size() + 3, t[2]});  // out of range
    if (p % 23 == 7) polys.push_back({t[1], t[1], t[2]});                     // repeated corner
    if (p % 29 == 3) polys.push_back({t[0], t[1], t[2], -1});                 // not a triangle
  }
  FillMesh(g, pos, polys);
}

// The dirty grid's heights on an nx x ny grid, its triangles in the order of
// `order` (the grid's triangle numbers).
void GridInOrder(GWKGeometry& g, int32_t nx, int32_t ny, const std::vector<int32_t>& order) {
  FillTriGrid(g, nx, ny, 0, 0, 1, 0);
  std::vector<GWKVec3> pos(g.vertPos, g.vertPos + g.numVert);
  for (size_t v = 0; v < pos.size(); ++v) pos[v].z = 0.15f * (float)((v * 7) % 5);
  PolyList polys;
  for (int32_t p : order) {
    const int32_t* t = g.polyVInd + 3 * p;
    polys.push_back({t[0], t[1], t[2]});
  }
  FillMesh(g, pos, polys);
}

// Even rows of triangles first, then the odd ones: every row's neighbours lie
// half the mesh away in polygon order, so the second pass of the walk, run
// behind the first, must wait for the first at every row.
void RowsApart(GWKGeometry& g, int32_t nx, int32_t ny) {
  std::vector<int32_t> order;
  for (int32_t odd = 0; odd < 2; ++odd)
    for (int32_t y = odd; y < ny; y += 2)
      for (int32_t p = 2 * nx * y; p < 2 * nx * (y + 1); ++p) order.push_back(p);
  GridInOrder(g, nx, ny, order);
}

// Blocks of `block` triangles in a shuffled order (block 1: every triangle on
// its own): a triangle's neighbours lie anywhere in polygon order.
void ShuffledBlocks(GWKGeometry& g, int32_t nx, int32_t ny, int32_t block) {
  const int32_t tris = 2 * nx * ny, blocks = (tris + block - 1) / block;
  std::vector<int32_t> blockOrder(blocks), order;
  for (int32_t b = 0; b < blocks; ++b) blockOrder[b] = b;
  uint32_t seed = 12345;
  for (int32_t b = blocks - 1; b > 0; --b) {
    seed = seed * 1664525u + 1013904223u;
    std::swap(blockOrder[b], blockOrder[(int32_t)(seed >> 8) % (b + 1)]);
  }
  for (int32_t b : blockOrder)
    for (int32_t p = b * block; p < std::min(tris, (b + 1) * block); ++p) order.push_back(p);
  GridInOrder(g, nx, ny, order);
}

// Tiles of tile x tile squares, tile after tile, as a tiled mesher leaves
// them: a choice near a seam decides others far inside the tiles.
void Tiled(GWKGeometry& g, int32_t nx, int32_t ny, int32_t tile) {
  std::vector<int32_t> order;
  for (int32_t ty = 0; ty < ny; ty += tile)
    for (int32_t tx = 0; tx < nx; tx += tile)
      for (int32_t y = ty; y < std::min(ny, ty + tile); ++y)
        for (int32_t x = tx; x < std::min(nx, tx + tile); ++x) {
          order.push_back(2 * (nx * y + x));
          order.push_back(2 * (nx * y + x) + 1);
        }
  GridInOrder(g, nx, ny, order);
}

// Forty thin fan triangles in the plane z = 0, then forty quads standing
// around the z axis, all on vertex 0 (120 triangles there): the search there
// runs first and takes the better of the first two quads, the upright second,
// over the leaning first.
void QuadsOnOneVertex(GWKGeometry& g) {
  std::vector<GWKVec3> pos{{0, 0, 0}};
  PolyList polys;
  const int32_t n = 40;
  for (int32_t k = 0; k < n; ++k) {
    const double a = 2.0 * M_PI * k / n;
    pos.push_back(GWKVec3(3 * (float)std::cos(a), 3 * (float)std::sin(a), 0));
    polys.push_back({0, 1 + k, 1 + (k + 1) % n});
  }
  for (int32_t k = 0; k < n; ++k) {
    const double a = 2.0 * M_PI * (k + 0.5) / n;
    const float c = (float)std::cos(a), s = (float)std::sin(a);
    const float lean = k % 2 == 0 ? 0.2f : 0.0f;
    const int32_t v = (int32_t)pos.size();
    pos.insert(pos.end(), {{c, s, 0}, {c, s, 1}, {lean * c, lean * s, 1}});
    polys.push_back({0, v, v + 1});
    polys.push_back({0, v + 1, v + 2});
  }
  FillMesh(g, pos, polys);
}

}  // namespace

// With threads the pairs are measured up front and each pass searches only its
// own; the quads are those of the serial search, also where triangles name a
// vertex out of range or repeat a corner, between the lists read ahead, where
// a vertex carries many triangles, and where the pairs of many vertices are
// kept in a table moved down block by block, and where the triangles around a
// vertex lie far apart in polygon order: rows apart, tile after tile, and
// shuffled (neighbours anywhere), at several thread counts.
TEST(Quadrangulate, ThreadedSearchFindsTheSerialQuads) {
  struct Case {
    const char* name;
    void (*fill)(GWKGeometry&);
    int32_t minQuads;
  } cases[] = {
      {"dirty grid", [](GWKGeometry& g) { DirtyGrid(g, 12, 9); }, 21},
      {"large dirty grid", [](GWKGeometry& g) { DirtyGrid(g, 48, 26); }, 500},
      {"quads on one vertex", QuadsOnOneVertex, 40},
      {"rows apart", [](GWKGeometry& g) { RowsApart(g, 300, 300); }, 20000},
      {"tiles", [](GWKGeometry& g) { Tiled(g, 200, 150, 24); }, 5000},
      {"shuffled blocks", [](GWKGeometry& g) { ShuffledBlocks(g, 150, 120, 40); }, 4000},
      {"shuffled triangles", [](GWKGeometry& g) { ShuffledBlocks(g, 40, 30, 1); }, 200},
      {"large shuffled triangles", [](GWKGeometry& g) { ShuffledBlocks(g, 300, 300, 1); }, 20000},
  };
  for (const Case& c : cases) {
    GWKGeometry serial;
    c.fill(serial);
    AddAllData(serial);
    serial.threading = 0;
    ASSERT_EQ(Modify_Quadrangulate(serial, 30, 45), ERR_NONE);
    EXPECT_GE(std::count(serial.polyVNum, serial.polyVNum + serial.numPoly, 4), c.minQuads)
        << c.name;
    const Contents expected = Take(serial);
    for (int32_t threads : {4, 2, 3, 7, 16}) {
      const int32_t was = omp_get_max_threads();
      omp_set_num_threads(threads);
      GWKGeometry threaded;
      c.fill(threaded);
      AddAllData(threaded);
      threaded.threading = 1;
      ASSERT_EQ(Modify_Quadrangulate(threaded, 30, 45), ERR_NONE);
      omp_set_num_threads(was);
      EXPECT_TRUE(Take(threaded) == expected) << c.name << ", " << threads << " threads";
    }
  }
}

namespace {

// The pair test measured in full, every angle by its arc cosine: q holds the
// shared edge's ends a, b and the far corners of S = (a, b, q[2]) and
// U = (b, a, q[3]).
float FullAngle(const GWKVec3& e1, const GWKVec3& e2) {
  const float len = Length(e1) * Length(e2);
  if (len < 1e-15f) return 0.0f;
  float c = Dot(e1, e2) / len;
  if (c > 1.0f) c = 1.0f;
  if (c < -1.0f) c = -1.0f;
  return std::acos(c);
}

bool FullAccepts(const GWKVec3 q[4], float incidence, float d) {
  const GWKVec3 &a = q[0], &b = q[1], &pS = q[2], &pU = q[3];
  const GWKVec3 corners[4][3] = {{pS, a, b}, {pU, a, b}, {a, pU, pS}, {b, pU, pS}};
  float most = -INFINITY;
  for (const auto& k : corners) {
    const float dev = std::fabs(1.5707963f - FullAngle(Sub(k[1], k[0]), Sub(k[2], k[0])));
    if (dev > most) most = dev;
  }
  const float fold = FullAngle(Cross(Sub(a, pS), Sub(b, pS)), Cross(Sub(b, pU), Sub(a, pU)));
  return !(most > d) && !(fold > incidence);
}

}  // namespace

// Pairs whose corners or fold sit right at a limit (within a few ulps of its
// cosine, and on either side of the margin where the arc cosine is skipped),
// at the ends of the angle range, degenerate and NaN: each joins exactly when
// the pair test measured in full accepts it, serial and threaded.
TEST(Quadrangulate, DecisionsAtTheLimitsMatchTheFullAngles) {
  const double kDeg = 0.017453292519943295;
  std::vector<double> offsets{-1.0, -0.1, 0.1, 1.0};
  for (int32_t k = -25; k <= 25; ++k) offsets.push_back(k * 2e-4);
  for (int32_t k = -10; k <= 10; ++k) offsets.push_back(k * 1e-6);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Setting {
    float incidence, deviation;
    std::vector<double> corners, folds;  // degrees off a right angle; fold angles
  } settings[] = {
      {30, 45, {22.5, 45}, {10}},
      {30, 45, {5}, {30}},
      {0, 45, {0}, {0}},
      {180, 90, {0}, {180}},
      {179.99f, 60, {0, 30, 60}, {179.99f}},
      {200, 200, {0, 90}, {90, 180}},
      {30, 0, {0}, {10}},
      {30, -10, {0, 10}, {10}},
      {nan, 45, {45}, {30}},
      {30, nan, {45}, {30}},
  };
  int32_t joined = 0, kept = 0;
  for (const Setting& s : settings) {
    std::vector<std::vector<GWKVec3>> quads;
    for (double corner : s.corners)
      for (double fold : s.folds)
        for (double off : offsets)
          for (int32_t which = 0; which < 2; ++which) {
            const double dev = corner + (which == 0 ? off : 0.0);
            const double phi = (fold + (which == 1 ? off : 0.0)) * kDeg;
            const double y = 1.0 / std::tan((45.0 + dev / 2) * kDeg);
            quads.push_back({{0, 0, 0},
                             {2, 0, 0},
                             {1, (float)-y, 0},
                             {1, (float)(y * std::cos(phi)), (float)(y * std::sin(phi))}});
          }
    quads.push_back({{0, 0, 0}, {2, 0, 0}, {0, 0, 0}, {1, 1, 0}});        // a ray of length 0
    quads.push_back({{0, 0, 0}, {2, 0, 0}, {1, -1, 0}, {1, 1, 0}});       // flat square: fold 0
    quads.push_back({{0, 0, 0}, {2, 0, 0}, {1, -1, 0}, {1, -1, 1e-7f}});  // folded back
    quads.push_back({{0, 0, 0}, {2, 0, 0}, {1, -1, 0}, {1, nan, 0}});
    quads.push_back({{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}});

    std::vector<GWKVec3> pos;
    PolyList polys;
    for (const auto& q : quads) {
      const int32_t v = (int32_t)pos.size();
      pos.insert(pos.end(), q.begin(), q.end());
      polys.push_back({v, v + 1, v + 2});
      polys.push_back({v + 1, v, v + 3});
    }
    const float incidence = s.incidence * 0.017453292f;
    const float d0 = s.deviation * 0.5f * 0.017453292f, d1 = s.deviation * 0.017453292f;
    for (int32_t threading = 0; threading < 2; ++threading) {
      const int32_t was = omp_get_max_threads();
      omp_set_num_threads(4);
      GWKGeometry g;
      FillMesh(g, pos, polys);
      g.threading = threading;
      ASSERT_EQ(Modify_Quadrangulate(g, s.incidence, s.deviation), ERR_NONE);
      omp_set_num_threads(was);
      std::vector<bool> isQuad(quads.size(), false);
      for (int32_t p = 0, node = 0; p < g.numPoly; node += g.polyVNum[p++])
        if (g.polyVNum[p] == 4) isQuad[g.polyVInd[node] / 4] = true;
      for (size_t i = 0; i < quads.size(); ++i) {
        const bool full = FullAccepts(quads[i].data(), incidence, d0) ||
                          FullAccepts(quads[i].data(), incidence, d1);
        EXPECT_EQ(isQuad[i], full)
            << s.incidence << " " << s.deviation << " pair " << i << " threading " << threading;
        (full ? joined : kept)++;
      }
    }
  }
  EXPECT_GT(joined, 200);
  EXPECT_GT(kept, 200);
}

// Threaded, under every memory limit the quadrangulation either gives the
// serial quads or fails leaving the mesh as it was, and never leaks a block:
// on a grid, and on a dirty grid, where some edge joins three triangles and
// the pair table is made anew with the room each vertex needs.
TEST(Quadrangulate, ThreadedUnderMemoryLimitsGivesTheSerialQuadsOrNothing) {
  struct Case {
    const char* name;
    void (*fill)(GWKGeometry&);
  } cases[] = {
      {"grid", [](GWKGeometry& g) { Tiled(g, 16, 12, 5); }},
      {"dirty grid", [](GWKGeometry& g) { DirtyGrid(g, 12, 9); }},
  };
  const int32_t was = omp_get_max_threads();
  omp_set_num_threads(4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GWKGeometry serial;
    c.fill(serial);
    AddAllData(serial);
    ASSERT_EQ(Modify_Quadrangulate(serial, 30, 45), ERR_NONE);
    const Contents done = Take(serial);
    bool succeeded = false;
    for (int64_t extra = 0; !succeeded && extra < 400000; extra += 64) {
      GWKGeometry g;
      c.fill(g);
      AddAllData(g);
      g.threading = 1;
      const Contents before = Take(g);
      g.header.limitOn = 1;
      g.header.limit = g.header.used + extra;
      const int32_t r = Modify_Quadrangulate(g, 30, 45);
      g.header.limitOn = 0;
      if (r == ERR_NONE) {
        succeeded = true;
        EXPECT_TRUE(Take(g) == done);
      } else {
        EXPECT_EQ(r, ERR_MEMORY);
        EXPECT_TRUE(Take(g) == before) << "limit +" << extra;
      }
      g._DynFree(DYN_ALL);
      ASSERT_EQ(g.header.used, OwnBytes(g)) << "limit +" << extra;
    }
    EXPECT_TRUE(succeeded);
  }
  omp_set_num_threads(was);
}
