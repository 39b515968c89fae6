#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "geometry/geometry.h"
#include "modifiers/modify.h"
#include "tests/geometry/mesh_fixtures.h"
#include "tests/modifiers/modify_test_util.h"

namespace {

// Unit cube without its top face (vertices 4, 5, 7, 6 form the rim).
void FillOpenCube(GWKGeometry& g) {
  FillCube(g);
  const int32_t top = 1;
  Modify_DeletePolygons(g, &top, 1, false);
}

// Prism of an n-gon of radius r (bottom 0..n-1, top n..2n-1) with only its
// sides: two holes of n corners, of extent about 2r across.
void FillOpenPrism(GWKGeometry& g, int32_t n, float r) {
  std::vector<GWKVec3> pos;
  for (int32_t z = 0; z < 2; ++z)
    for (int32_t k = 0; k < n; ++k) {
      double a = 2.0 * M_PI * k / n;
      pos.push_back(GWKVec3(r * (float)std::cos(a), r * (float)std::sin(a), (float)z));
    }
  PolyList polys;
  for (int32_t k = 0; k < n; ++k) polys.push_back({k, (k + 1) % n, n + (k + 1) % n, n + k});
  FillMesh(g, pos, polys);
}

GWKVec3 NewPolygonNormal(GWKGeometry& g) {
  GWKVec3* nrm = g._DynGetPolyNrm();
  return nrm[g.numPoly - 1];
}

}  // namespace

TEST(ModifyCloseHoles, OpenCube) {
  GWKGeometry g;
  FillOpenCube(g);
  ASSERT_EQ(g.numPoly, 5);
  ASSERT_EQ(Modify_CloseHoles(g, 100.0f, 255), ERR_NONE);
  ASSERT_EQ(g.numPoly, 6);
  EXPECT_EQ(CornerCounts(g).back(), 4);
  GWKVec3 n = NewPolygonNormal(g);
  EXPECT_FLOAT_EQ(n.z, 1.0f);
  // Closed now: every edge has two polygons, running opposite ways.
  int32_t* adj = g._DynGetEdgeAdjPolyNum();
  for (int32_t e = 0; e < g._DynGetNumEdges(); ++e) EXPECT_EQ(adj[e], 2);
  EXPECT_EQ(Modify_FixEdges(g, true, true), ERR_NONE);
  EXPECT_EQ(g.numVert, 8);
}

// New nodes take the vertex means of the node data the geometry has.
TEST(ModifyCloseHoles, NodeDataFromTheVertices) {
  GWKGeometry g;
  FillOpenCube(g);
  AddArray(g, &g.polyNNrm, 20, [](int64_t i) { return GWKVec3((float)(i % 4), 0, 1); });
  AddArray(g, &g.polyNUvw, 20, [](int64_t i) { return GWKVec3((float)i, 0, 0); });
  std::vector<GWKVec3> nrm(g.numVert), uvw(g.numVert);
  {
    const GWKVec3* n = g._DynGetVertNrm();
    const GWKVec3* u = g._DynGetVertUvw();
    ASSERT_NE(n, nullptr);
    ASSERT_NE(u, nullptr);
    nrm.assign(n, n + g.numVert);
    uvw.assign(u, u + g.numVert);
  }
  ASSERT_EQ(Modify_CloseHoles(g, -1, 4), ERR_NONE);
  ASSERT_EQ(g.numPoly, 6);
  EXPECT_EQ(g.polyNCol, nullptr);
  for (int64_t i = 20; i < 24; ++i) {
    const int32_t v = g.polyVInd[i];
    EXPECT_EQ(g.polyNNrm[i].x, nrm[v].x);
    EXPECT_EQ(g.polyNNrm[i].z, nrm[v].z);
    EXPECT_EQ(g.polyNUvw[i].x, uvw[v].x);
  }
  ExpectCacheDroppedNoLeak(g);
}

// Size and corner limits: (maxSize, maxVertices, closed?) on the open cube
// (extent 1, 4 corners) and a prism with two hexagonal holes (extent 2).
TEST(ModifyCloseHoles, Limits) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float maxSize;
    int32_t maxVertices;
    int32_t cubeHoles, prismHoles;
  };
  const Case cases[] = {
      {0.99f, 255, 0, 0}, {1.0f, 255, 1, 0}, {1.01f, 255, 1, 0}, {2.0f, 255, 1, 2},
      {-1.0f, 255, 1, 2}, {nan, 255, 1, 2},  {0.0f, 255, 0, 0},  {100.0f, 3, 0, 0},
      {100.0f, 4, 1, 0},  {100.0f, 5, 1, 0}, {100.0f, 6, 1, 2},  {100.0f, 2, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.maxSize << " " << c.maxVertices);
    GWKGeometry cube, prism;
    FillOpenCube(cube);
    FillOpenPrism(prism, 6, 1.0f);
    ASSERT_EQ(Modify_CloseHoles(cube, c.maxSize, (uint8_t)c.maxVertices), ERR_NONE);
    ASSERT_EQ(Modify_CloseHoles(prism, c.maxSize, (uint8_t)c.maxVertices), ERR_NONE);
    EXPECT_EQ(cube.numPoly, 5 + c.cubeHoles);
    EXPECT_EQ(prism.numPoly, 6 + c.prismHoles);
  }
}

TEST(ModifyCloseHoles, NothingToClose) {
  GWKGeometry g;
  FillCube(g);
  ExpectNoChangeCacheKept(g, ERR_NONE,
                          [](GWKGeometry& h) { return Modify_CloseHoles(h, -1, 255); });
  // A lone triangle: a loop of three edges, closed by its mirror image.
  FillMesh(g, UnitSquare(), {{0, 1, 2}});
  ASSERT_EQ(Modify_CloseHoles(g, -1, 255), ERR_NONE);
  EXPECT_EQ(Indices(g), (std::vector<int32_t>{0, 1, 2, 1, 0, 2}));
  ExpectCacheDroppedNoLeak(g);
}

// Fewer than three boundary edges: the call returns before any derived data
// is computed, unless a polygon out of range or with a vertex twice sends it
// the edge tables' way (with the same result).
TEST(ModifyCloseHoles, NoBoundaryComputesNoDerivedData) {
  struct Case {
    const char* name;
    PolyList polys;
    bool cacheLeftEmpty;
  };
  const PolyList closed = {{0, 2, 4}, {2, 1, 4}, {1, 3, 4}, {3, 0, 4},
                           {2, 0, 5}, {1, 2, 5}, {3, 1, 5}, {0, 3, 5}};
  PolyList outOfRange = closed, twice = closed;
  outOfRange.push_back({0, 1, 6});
  twice.push_back({0, 2, 0, 3});  // 0-2 and 3-0 both ways: no boundary
  const Case cases[] = {
      {"closed", closed, true},
      {"a triangle twice", {{0, 2, 4}, {0, 2, 4}}, true},
      {"index out of range", outOfRange, false},
      {"vertex twice", twice, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GWKGeometry g;
    FillOctahedron(g);
    std::vector<GWKVec3> pos(g.vertPos, g.vertPos + g.numVert);
    FillMesh(g, pos, c.polys);
    AddAllData(g);
    const Contents before = Take(g);
    ASSERT_EQ(Modify_CloseHoles(g, -1, 255), ERR_NONE);
    EXPECT_TRUE(Take(g) == before);
    EXPECT_EQ(CacheEmpty(g), c.cacheLeftEmpty);
  }
}

// Two loops through one vertex (4): the walk of the first loop reaches it
// mid-chain, sees three free boundary edges there and gives up, and the edge
// it left (1-4) cannot start a loop any more; the second loop starts at 4
// itself and closes.
TEST(ModifyCloseHoles, VertexOnTwoLoops) {
  GWKGeometry g;
  FillMesh(g,
           {{0, 0, 0},
            {1, 0, 0},
            {2, 0, 0},
            {0, 1, 0},
            {1, 1, 0},
            {2, 1, 0},
            {0, 2, 0},
            {1, 2, 0},
            {2, 2, 0}},
           {{0, 1, 4, 3}, {4, 5, 8, 7}});
  ASSERT_EQ(Modify_CloseHoles(g, -1, 255), ERR_NONE);
  EXPECT_EQ(Indices(g), (std::vector<int32_t>{0, 1, 4, 3, 4, 5, 8, 7, 4, 7, 8, 5}));
}
