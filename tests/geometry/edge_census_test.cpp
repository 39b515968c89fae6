#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <vector>

#include "geometry/edge_census.h"
#include "geometry/geometry.h"
#include "geometry/geometry_edit.h"
#include "tests/geometry/mesh_fixtures.h"

namespace {

// The same census from the derived-data cache's edge polygon lists.
GWKEdgeCensus FromCache(GWKGeometry& g) {
  GWKEdgeCensus c;
  const GWKEdge* edges = g._DynGetEdges();
  const int32_t* num = g._DynGetEdgeAdjPolyNum();
  int32_t* const* arr = g._DynGetEdgeAdjPolyArr();
  const int32_t* offsets = g._DynGetPolyVIndOffset();
  EXPECT_TRUE(edges && num && arr && offsets);
  if (!edges || !num || !arr || !offsets) return c;
  auto start = [&](int32_t e, int32_t p) {
    const int32_t* ind = g.polyVInd + offsets[p];
    return ind[ModifyEdgeStartCorner(ind, g.polyVNum[p], edges[e].a, edges[e].b)];
  };
  for (int32_t e = 0; e < g._DynGetNumEdges(); ++e) {
    c.onePoly += num[e] == 1;
    c.manyPolys += num[e] > 2;
    c.sameWay += num[e] == 2 && start(e, arr[e][0]) == start(e, arr[e][1]);
  }
  return c;
}

void ExpectCensus(GWKGeometry& g, int64_t one, int64_t many, int64_t same) {
  GWKEdgeCensus c;
  ASSERT_EQ(GWKCountEdges(g, &c), ERR_NONE);
  ASSERT_TRUE(c.counted);
  EXPECT_EQ(c.onePoly, one);
  EXPECT_EQ(c.manyPolys, many);
  EXPECT_EQ(c.sameWay, same);
  const GWKEdgeCensus ref = FromCache(g);
  EXPECT_EQ(c.onePoly, ref.onePoly);
  EXPECT_EQ(c.manyPolys, ref.manyPolys);
  EXPECT_EQ(c.sameWay, ref.sameWay);
}

// Triangles 0-1-x (forward) or 1-0-x round the edge 0-1, apexes 2...
PolyList AroundEdge(const std::vector<bool>& forward) {
  PolyList polys;
  for (size_t i = 0; i < forward.size(); ++i)
    polys.push_back(forward[i] ? std::vector<int32_t>{0, 1, 2 + (int32_t)i}
                               : std::vector<int32_t>{1, 0, 2 + (int32_t)i});
  return polys;
}

std::vector<GWKVec3> Points(int32_t n) {
  std::vector<GWKVec3> pos;
  for (int32_t i = 0; i < n; ++i) pos.push_back(GWKVec3((float)i, (float)(i * i % 7), 0));
  return pos;
}

}  // namespace

TEST(EdgeCensus, MatchesTheCacheCounts) {
  struct Case {
    const char* name;
    std::vector<bool> forward;
    int64_t one, many, same;
  };
  // Each triangle adds two boundary sides of its own besides the shared edge.
  const Case cases[] = {
      {"one triangle", {true}, 3, 0, 0},
      {"opposite pair", {true, false}, 4, 0, 0},
      {"double edge", {true, true}, 4, 0, 1},
      {"reversed double edge", {false, false}, 4, 0, 1},
      {"three", {true, true, false}, 6, 1, 0},
      {"four alternating", {true, false, true, false}, 8, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GWKGeometry g;
    FillMesh(g, Points(2 + (int32_t)c.forward.size()), AroundEdge(c.forward));
    ExpectCensus(g, c.one, c.many, c.same);
  }
  GWKGeometry g;
  FillCube(g);
  ExpectCensus(g, 0, 0, 0);
  FillQuadStrip(g, 5);
  ExpectCensus(g, 12, 0, 0);
}

// On threads (enough polygons for the walks to split): a triangle grid with a
// fin on one inner edge and a flipped twin of one triangle, its polygons in
// grid order (each block of them names a narrow range of vertices) or strewn
// over the whole range.
TEST(EdgeCensus, MatchesTheCacheOnThreads) {
  for (int run = 0; run < 4; ++run) {
    const int threading = run & 1;
    const bool strewn = run >= 2;
    SCOPED_TRACE(threading);
    SCOPED_TRACE(strewn);
    GWKGeometry grid;
    FillTriGrid(grid, 130, 130, 0, 0, 1, 0);
    std::vector<GWKVec3> pos(grid.vertPos, grid.vertPos + grid.numVert);
    PolyList polys;
    for (int32_t p = 0; p < grid.numPoly; ++p)
      polys.push_back(std::vector<int32_t>(grid.polyVInd + 3 * p, grid.polyVInd + 3 * p + 3));
    const int32_t apex = (int32_t)pos.size();
    pos.push_back(GWKVec3(0, 0, 1));
    polys.push_back({polys[5000][0], polys[5000][1], apex});  // same way: three polygons
    polys.push_back({polys[7000][0], polys[7000][1], apex});
    polys.push_back({polys[7000][1], polys[7000][0], apex});  // opposite: four
    if (strewn) {
      PolyList order;
      for (size_t i = 0; i < polys.size(); ++i) order.push_back(polys[i * 7919 % polys.size()]);
      polys.swap(order);
    }
    GWKGeometry g;
    FillMesh(g, pos, polys);
    g.threading = threading;
    GWKEdgeCensus c;
    ASSERT_EQ(GWKCountEdges(g, &c), ERR_NONE);
    ASSERT_TRUE(c.counted);
    const GWKEdgeCensus ref = FromCache(g);
    EXPECT_EQ(c.onePoly, ref.onePoly);
    EXPECT_EQ(c.manyPolys, 2);
    EXPECT_EQ(ref.manyPolys, 2);
    EXPECT_EQ(c.sameWay, ref.sameWay);
  }
}

namespace {

// Each vertex's list of next corners, sorted (the lists hold no fixed order).
std::vector<std::vector<int32_t>> SortedLists(GWKGeometry& g) {
  GWKNextCorners lists(g);
  EXPECT_TRUE(lists.Build());
  std::vector<std::vector<int32_t>> out(g.numVert);
  for (int32_t v = 0; v < g.numVert; ++v) {
    for (int64_t i = lists.Begin(v); i < lists.End(v); ++i) out[v].push_back(lists.At(i));
    std::sort(out[v].begin(), out[v].end());
  }
  return out;
}

}  // namespace

// The lists and the census on threads against one thread's on a triangle grid
// with a polygon out of range, its polygons in grid order (blocks name narrow
// ranges), with every 50th corner sent to a far vertex (as a seam weld leaves
// them: wide ranges of a few corners), or strewn; also with far corners and a
// hub vertex in a fifth of the polygons, whose part of the range then holds too
// many nodes for a copy per thread at 16 threads (the atomic slots serve).
TEST(EdgeCensus, NextCornersOnThreadsMatchOneThread) {
  const int32_t was = omp_get_max_threads();
  for (int layout = 0; layout < 4; ++layout) {
    SCOPED_TRACE(layout);
    GWKGeometry grid;
    FillTriGrid(grid, 150, 150, 0, 0, 1, 0);
    std::vector<GWKVec3> pos(grid.vertPos, grid.vertPos + grid.numVert);
    const int32_t nv = (int32_t)pos.size();
    PolyList polys;
    for (int32_t p = 0; p < grid.numPoly; ++p) {
      std::vector<int32_t> t(grid.polyVInd + 3 * p, grid.polyVInd + 3 * p + 3);
      if (layout == 1 && p % 50 == 0) t[0] = (p * 7919) % nv;
      if (layout == 3 && p % 50 == 1) t[0] = (p * 7919) % nv;
      if (layout == 3 && p % 5 == 0) t[1] = nv / 2;
      polys.push_back(t);
    }
    polys.push_back({0, 1, nv + 5});
    if (layout == 2) {
      PolyList order;
      for (size_t i = 0; i < polys.size(); ++i) order.push_back(polys[i * 7919 % polys.size()]);
      polys.swap(order);
    }
    GWKGeometry g;
    FillMesh(g, pos, polys);
    g.threading = 0;
    const auto serial = SortedLists(g);
    GWKEdgeCensus one;
    const int32_t oneErr = GWKCountEdges(g, &one);
    g.threading = 1;
    for (int32_t threads : {2, 5, 16}) {
      SCOPED_TRACE(threads);
      omp_set_num_threads(threads);
      EXPECT_TRUE(SortedLists(g) == serial);
      GWKEdgeCensus c;
      ASSERT_EQ(GWKCountEdges(g, &c), oneErr);
      EXPECT_EQ(c.counted, one.counted);
      EXPECT_EQ(c.onePoly, one.onePoly);
      EXPECT_EQ(c.manyPolys, one.manyPolys);
      EXPECT_EQ(c.sameWay, one.sameWay);
    }
    omp_set_num_threads(was);
  }
}

// Polygons the cache counts differently (or not at all) refuse the census.
TEST(EdgeCensus, RefusesIrregularPolygons) {
  const PolyList cases[] = {
      {{0, 1, 2}, {0, 1}},           // two corners
      {{0, 1, 2}, {0, 2, 9}},        // an index out of range
      {{0, 1, 2}, {0, 2, 2}},        // a corner repeated next to itself
      {{0, 1, 2}, {0, 1, 3, 1}},     // one edge run both ways by one polygon
      {{0, 1, 2}, {0, -1, 2}},       // a negative index
  };
  for (const PolyList& polys : cases) {
    GWKGeometry g;
    FillMesh(g, Points(4), polys);
    GWKEdgeCensus c;
    EXPECT_EQ(GWKCountEdges(g, &c), ERR_NONE);
    EXPECT_FALSE(c.counted);
  }
}

// The counts are a cache item: asked for again they are read back, and any
// change that drops the cache counts afresh.
TEST(EdgeCensus, CountsAreCachedUntilTheCacheDrops) {
  GWKGeometry g;
  FillMesh(g, Points(6), AroundEdge({true, true, false}));
  GWKEdgeCensus c;
  ASSERT_EQ(GWKCountEdges(g, &c), ERR_NONE);
  ASSERT_TRUE(c.counted);
  EXPECT_EQ(g.dyn.numEdgesManyPolys, 1);
  g.dyn.numEdgesManyPolys = 7;  // a cached value is what the next count reads
  ASSERT_EQ(GWKCountEdges(g, &c), ERR_NONE);
  EXPECT_EQ(c.manyPolys, 7);
  g._DynFree(DYN_ALL);
  EXPECT_EQ(g.dyn.numEdgesOnePoly, -1);
  ASSERT_EQ(GWKCountEdges(g, &c), ERR_NONE);
  EXPECT_EQ(c.manyPolys, 1);
}
