#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "geometry/geometry.h"
#include "modifiers/modify.h"
#include "tests/geometry/mesh_fixtures.h"
#include "tests/modifiers/modify_test_util.h"

namespace {

// A = 0 at the origin, B = 1 at (2, 0, 0); apexes 2.. around the edge.
std::vector<GWKVec3> EdgeWithApexes(int32_t apexes) {
  std::vector<GWKVec3> pos{{0, 0, 0}, {2, 0, 0}};
  for (int32_t i = 0; i < apexes; ++i) {
    double a = 2.0 * M_PI * i / apexes;
    pos.push_back(GWKVec3(1, (float)std::cos(a), (float)std::sin(a)));
  }
  return pos;
}

}  // namespace

// Triangles around the edge A-B, each running A->B (true) or B->A; the
// expected polygons after fixing both kinds (vertices 2.. are the apexes,
// new vertices follow them).
TEST(ModifyFixEdges, SplitsBadEdges) {
  struct Case {
    const char* name;
    std::vector<bool> forward;
    bool nonManifold, dbl;
    PolyList result;
  };
  const Case cases[] = {
      {"opposite pair", {true, false}, true, true, {{0, 1, 2}, {1, 0, 3}}},
      {"double edge", {true, true}, true, true, {{0, 4, 1, 2}, {0, 5, 1, 3}}},
      {"double edge, only non-manifold", {true, true}, true, false, {{0, 1, 2}, {0, 1, 3}}},
      {"four alternating",
       {true, false, true, false},
       true,
       false,
       {{0, 6, 1, 2}, {1, 6, 0, 3}, {0, 7, 1, 4}, {1, 7, 0, 5}}},
      {"three", {true, true, false}, true, false, {{0, 5, 1, 2}, {0, 6, 1, 3}, {1, 5, 0, 4}}},
      {"three, only double", {true, true, false}, false, true, {{0, 1, 2}, {0, 1, 3}, {1, 0, 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t n = (int32_t)c.forward.size();
    PolyList polys;
    for (int32_t i = 0; i < n; ++i)
      polys.push_back(c.forward[i] ? std::vector<int32_t>{0, 1, 2 + i}
                                   : std::vector<int32_t>{1, 0, 2 + i});
    GWKGeometry g;
    FillMesh(g, EdgeWithApexes(n), polys);
    GWKEdge* edges = g._DynGetEdges();
    const bool changes = polys != c.result;
    ASSERT_EQ(Modify_FixEdges(g, c.nonManifold, c.dbl), ERR_NONE);
    PolyList now;
    int64_t at = 0;
    for (int32_t p = 0; p < g.numPoly; ++p) {
      now.push_back(std::vector<int32_t>(g.polyVInd + at, g.polyVInd + at + g.polyVNum[p]));
      at += g.polyVNum[p];
    }
    EXPECT_EQ(now, c.result);
    EXPECT_EQ(g.dyn.edges == edges, !changes);  // cache kept when nothing is bad
    for (int32_t v = n + 2; v < g.numVert; ++v) {
      EXPECT_EQ(g.vertPos[v].x, 1.0f);
      EXPECT_EQ(g.vertPos[v].y, 0.0f);
    }
    if (changes) {
      // The old edge is gone: only A-M and M-B sides remain around it.
      for (int32_t e = 0; e < g._DynGetNumEdges(); ++e)
        EXPECT_FALSE(g.dyn.edges[e].a == 0 && g.dyn.edges[e].b == 1);
    }
  }
}

// New vertices take the means of the edge ends; new corners those of the
// split side, the normal renormalised unless it cancels out.
TEST(ModifyFixEdges, CarriesVertexAndNodeData) {
  GWKGeometry g;
  FillMesh(g, EdgeWithApexes(2), {{0, 1, 2}, {0, 1, 3}});
  AddArray(g, &g.vertMtn, 4, [](int64_t i) { return GWKVec3((float)i, 0, 0); });
  AddArray(g, &g.vertUsrFlt[2], 4, [](int64_t i) { return 10.0f * (float)i; });
  // Corner normals: +y, +x at A, B of the first triangle; +y, -y in the second.
  const GWKVec3 nrm[] = {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}};
  AddArray(g, &g.polyNNrm, 6, [&](int64_t i) { return nrm[i]; });
  AddArray(g, &g.polyNUvw, 6, [](int64_t i) { return GWKVec3((float)i, 1, 0); });
  ASSERT_EQ(Modify_FixEdges(g, false, true), ERR_NONE);
  ASSERT_EQ(g.numVert, 6);
  ASSERT_EQ(CornerCounts(g), (std::vector<int32_t>{4, 4}));
  for (int32_t v : {4, 5}) {
    EXPECT_EQ(g.vertMtn[v].x, 0.5f);
    EXPECT_EQ(g.vertUsrFlt[2][v], 5.0f);
  }
  EXPECT_EQ(g.vertUsrFlt[0], nullptr);
  EXPECT_EQ(g.vertUsrCol[0], nullptr);
  EXPECT_EQ(g.polyNCol, nullptr);
  const float h = std::sqrt(0.5f);
  EXPECT_FLOAT_EQ(g.polyNNrm[1].x, h);
  EXPECT_FLOAT_EQ(g.polyNNrm[1].y, h);
  EXPECT_EQ(g.polyNNrm[5].x, 0.0f);  // +y and -y cancel: left as the zero mean
  EXPECT_EQ(g.polyNNrm[5].y, 0.0f);
  EXPECT_EQ(g.polyNUvw[1].x, 0.5f);
  EXPECT_EQ(g.polyNUvw[5].x, 3.5f);
  EXPECT_EQ(g.polyNUvw[6].x, 4.0f);  // old corner 1 of the second triangle
}

// A corner count that would pass 8 bits refuses the call before anything changes.
TEST(ModifyFixEdges, RefusesPolygonsOfMoreThan255Corners) {
  for (int32_t corners : {254, 255}) {
    SCOPED_TRACE(corners);
    std::vector<GWKVec3> pos;
    std::vector<int32_t> ring;
    for (int32_t k = 0; k < corners; ++k) {
      double a = 2.0 * M_PI * k / corners;
      pos.push_back(GWKVec3((float)std::cos(a), (float)std::sin(a), 0));
      ring.push_back(k);
    }
    pos.push_back(GWKVec3(0, 0, 1));
    GWKGeometry g;
    FillMesh(g, pos, {ring, {0, 1, corners}});  // A->B in both: a double edge
    AddAllData(g);
    const Contents before = Take(g);
    int32_t r = Modify_FixEdges(g, true, true);
    if (corners == 255) {
      EXPECT_EQ(r, ERR_POLY_TOO_MANY_CORNERS);
      EXPECT_TRUE(Take(g) == before);
    } else {
      EXPECT_EQ(r, ERR_NONE);
      EXPECT_EQ(CornerCounts(g), (std::vector<int32_t>{255, 4}));
    }
    ExpectCacheDroppedNoLeak(g);
  }
}

TEST(ModifyFixEdges, NothingToDo) {
  GWKGeometry g;
  FillCube(g);
  for (bool on : {true, false})
    ExpectNoChangeCacheKept(g, ERR_NONE,
                            [on](GWKGeometry& h) { return Modify_FixEdges(h, on, on); });
}

// Without a bad edge the call returns before any derived data is computed
// (closed, open, a double edge left alone); a polygon out of range or with a
// vertex twice takes the edge tables' way, with the same result.
TEST(ModifyFixEdges, NoBadEdgeComputesNoDerivedData) {
  struct Case {
    const char* name;
    void (*fill)(GWKGeometry&);
    bool nonManifold, dbl, cacheLeftEmpty;
  };
  const Case cases[] = {
      {"closed", FillOctahedron, true, true, true},
      {"open", [](GWKGeometry& g) { FillQuadStrip(g, 4); }, true, true, true},
      {"double edge, only non-manifold",
       [](GWKGeometry& g) { FillMesh(g, EdgeWithApexes(2), {{0, 1, 2}, {0, 1, 3}}); }, true, false,
       true},
      {"index out of range",
       [](GWKGeometry& g) {
         FillOctahedron(g);
         g.polyVInd[4] = 6;
       },
       true, true, false},
      {"vertex twice",
       [](GWKGeometry& g) { FillMesh(g, EdgeWithApexes(3), {{0, 1, 2, 0, 3, 4}}); }, true, true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GWKGeometry g;
    c.fill(g);
    AddAllData(g);
    const Contents before = Take(g);
    ASSERT_EQ(Modify_FixEdges(g, c.nonManifold, c.dbl), ERR_NONE);
    EXPECT_TRUE(Take(g) == before);
    EXPECT_EQ(CacheEmpty(g), c.cacheLeftEmpty);
  }
}
