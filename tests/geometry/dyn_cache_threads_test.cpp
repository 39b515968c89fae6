// The per-polygon and per-node items of the cache are the same bits whether
// the geometry computes them on one thread or on all.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "geometry/dyn_common.h"
#include "geometry/geometry.h"
#include "platform/platform.h"
#include "tests/geometry/mesh_fixtures.h"

namespace {

// A bumpy grid of n x n squares: most are quads, every third square is two
// triangles, every fifth a pentagon (a midpoint on its lower edge), every
// seventh also gets a triangle naming a vertex out of range, every eleventh a
// two-corner polygon; so the node offsets of the polygon blocks vary. With
// repeats, every thirteenth square also gets a polygon naming a new vertex twice.
// With a hub, every seventeenth square also gets a triangle on one more vertex
// (hundreds of nodes there, in every polygon block), every fifty-first a
// polygon naming it twice.
void FillMixedGrid(GWKGeometry& g, int32_t n, bool repeats = false, bool hub = false) {
  std::vector<GWKVec3> pos;
  PolyList polys;
  const int32_t side = n + 1;
  for (int32_t y = 0; y <= n; ++y)
    for (int32_t x = 0; x <= n; ++x)
      pos.push_back(GWKVec3((float)x, (float)y, 0.05f * (float)((x * 7 + y * 13) % 11)));
  const int32_t mid0 = (int32_t)pos.size();
  const int32_t hubVert = mid0;
  if (hub) pos.push_back(GWKVec3(0.5f * n, 0.5f * n, 2.0f));
  for (int32_t y = 0; y < n; ++y)
    for (int32_t x = 0; x < n; ++x) {
      const int32_t v = y * side + x, i = y * n + x;
      if (i % 3 == 0) {
        polys.push_back({v, v + 1, v + side + 1});
        polys.push_back({v, v + side + 1, v + side});
      } else if (i % 5 == 0) {
        pos.push_back(GWKVec3(x + 0.5f, (float)y, 0.3f));
        polys.push_back({v, (int32_t)pos.size() - 1, v + 1, v + side + 1, v + side});
      } else {
        polys.push_back({v, v + 1, v + side + 1, v + side});
      }
      if (i % 7 == 0) polys.push_back({v, v + 1, mid0 + 1000000});
      if (i % 11 == 0) polys.push_back({v, v + 1});
      if (repeats && i % 13 == 0) {
        // A vertex of its own named twice: its list follows the corner order.
        pos.push_back(GWKVec3(x + 0.5f, y + 0.5f, 1.0f));
        const int32_t u = (int32_t)pos.size() - 1;
        polys.push_back({v, u, v + 1, u});
      }
      if (hub && i % 17 == 0) polys.push_back({hubVert, v, v + 1});
      if (hub && i % 51 == 0) polys.push_back({hubVert, v + side, hubVert, v});
    }
  FillMesh(g, pos, polys);
}

template <class T>
std::vector<unsigned char> Bytes(const T* a, int64_t n) {
  std::vector<unsigned char> b((size_t)n * sizeof(T));
  if (a) std::memcpy(b.data(), a, b.size());
  return b;
}

// Per vertex, the polygons at it in order (once per node) and its neighbours:
// for each node in order the next corner's vertex, then the previous one's,
// each listed at its first appearance. Polygons out of range are left out.
void ReferenceAdjacency(const GWKGeometry& g, std::vector<std::vector<int32_t>>* polys,
                        std::vector<std::vector<int32_t>>* verts) {
  polys->assign((size_t)g.numVert, {});
  verts->assign((size_t)g.numVert, {});
  int64_t node = 0;
  for (int32_t p = 0; p < g.numPoly; ++p) {
    const int32_t n = g.polyVNum[p];
    const int32_t* ind = g.polyVInd + node;
    node += n;
    bool inRange = true;
    for (int32_t k = 0; k < n; ++k) inRange = inRange && ind[k] >= 0 && ind[k] < g.numVert;
    if (!inRange) continue;
    for (int32_t k = 0; k < n; ++k) {
      (*polys)[ind[k]].push_back(p);
      std::vector<int32_t>& list = (*verts)[ind[k]];
      for (int32_t w : {ind[(k + 1) % n], ind[(k + n - 1) % n]})
        if (std::find(list.begin(), list.end(), w) == list.end()) list.push_back(w);
    }
  }
}

}  // namespace

// Built on all threads, the adjacency lists keep the order of the serial walk,
// also where one polygon names a vertex twice and at a vertex with hundreds of
// nodes in every block; each adjacency alone and both from one build.
TEST(DynCacheThreads, AdjacencyInSerialOrder) {
  struct Case {
    bool hub, together;
    int32_t threading;
  };
  for (const Case& c : {Case{false, false, 0}, Case{false, false, 1}, Case{true, false, 0},
                        Case{true, false, 1}, Case{true, true, 0}, Case{true, true, 1}}) {
    SCOPED_TRACE(testing::Message() << "hub " << c.hub << " together " << c.together
                                    << " threading " << c.threading);
    GWKGeometry g;
    FillMixedGrid(g, 120, true, c.hub);
    g.threading = c.threading;
    std::vector<std::vector<int32_t>> polys, verts;
    ReferenceAdjacency(g, &polys, &verts);
    if (c.together) {
      ASSERT_TRUE(g._DynCompute(DYN_VERT_ADJ_VERT | DYN_VERT_ADJ_POLY));
    }
    const int32_t* pn = g._DynGetVertAdjPolyNum();
    int32_t** pa = g._DynGetVertAdjPolyArr();
    const int32_t* vn = g._DynGetVertAdjVertNum();
    int32_t** va = g._DynGetVertAdjVertArr();
    ASSERT_TRUE(pn && pa && vn && va);
    int32_t mismatches = 0;
    for (int32_t v = 0; v < g.numVert; ++v) {
      mismatches += std::vector<int32_t>(pa[v], pa[v] + pn[v]) != polys[v];
      mismatches += std::vector<int32_t>(va[v], va[v] + vn[v]) != verts[v];
    }
    EXPECT_EQ(mismatches, 0);
  }
}

// On threads the vertices are cut into one stretch per thread. With fewer
// vertices than threads most stretches are empty and every polygon block names
// the same few owners; the adjacency lists and the node means are still the
// serial ones, bit for bit.
TEST(DynCacheThreads, VertexItemsWithFewerVerticesThanThreads) {
  const int32_t was = omp_get_max_threads();
  omp_set_num_threads(12);
  std::vector<GWKVec3> pos;
  for (int32_t v = 0; v < 5; ++v) pos.push_back(GWKVec3((float)v, (float)(v * v % 3), 0.1f * v));
  PolyList polys;
  for (int32_t i = 0; i < 20000; ++i)
    polys.push_back({i % 5, (i / 5 + 1 + i % 5) % 5, (i / 25 + 3 + i % 5) % 5});
  GWKGeometry serial, threaded;
  for (GWKGeometry* g : {&serial, &threaded}) {
    FillMesh(*g, pos, polys);
    AddArray(*g, &g->polyNNrm, g->NodeCount(), [](int64_t i) {
      return GWKVec3(0.1f * (float)(i % 7), 1.0f / (1.0f + (float)(i % 5)), 0.3f);
    });
    g->threading = g == &threaded ? 1 : 0;
  }
  std::vector<std::vector<int32_t>> polysAt, verts;
  ReferenceAdjacency(threaded, &polysAt, &verts);
  ASSERT_TRUE(threaded._DynCompute(DYN_VERT_ADJ_VERT | DYN_VERT_ADJ_POLY));
  for (int32_t v = 0; v < threaded.numVert; ++v) {
    const GWKGeometryDyn& d = threaded.dyn;
    EXPECT_EQ(std::vector<int32_t>(d.vertAdjPolyArr[v], d.vertAdjPolyArr[v] + d.vertAdjPolyNum[v]),
              polysAt[(size_t)v]);
    EXPECT_EQ(std::vector<int32_t>(d.vertAdjVertArr[v], d.vertAdjVertArr[v] + d.vertAdjVertNum[v]),
              verts[(size_t)v]);
  }
  ASSERT_TRUE(serial._DynGetVertNrm() && threaded._DynGetVertNrm());
  EXPECT_EQ(Bytes(serial.dyn.vertNrm, 5), Bytes(threaded.dyn.vertNrm, 5));
  omp_set_num_threads(was);
}

// Each allocation of the adjacency on threads failing in turn, alone and with
// the polygons at every vertex: no lists, and the tracker holds only the
// geometry's own arrays again; then the lists are the serial walk's.
TEST(DynCacheThreads, AdjacencyOnThreadsFailsWithoutLeaks) {
  const int32_t was = omp_get_max_threads();
  omp_set_num_threads(4);
  for (int32_t mask : {DYN_VERT_ADJ_VERT, DYN_VERT_ADJ_VERT | DYN_VERT_ADJ_POLY}) {
    SCOPED_TRACE(mask);
    GWKGeometry g;
    FillMixedGrid(g, 120, true, true);
    g.threading = 1;
    const int64_t own = OwnBytes(g);
    bool done = false;
    for (int64_t k = 0; !done; ++k) {
      SCOPED_TRACE(k);
      g._DynFree(DYN_ALL);
      PlatformSetAllocFailAfter(k);
      done = g._DynCompute(mask);
      const bool fired = PlatformAllocFailAfter() < 0;
      PlatformSetAllocFailAfter(-1);
      ASSERT_NE(done, fired);
      if (!done) {
        g._DynFree(DYN_ALL);
        EXPECT_EQ(g.header.used, own);
      }
    }
    std::vector<std::vector<int32_t>> polys, verts;
    ReferenceAdjacency(g, &polys, &verts);
    int32_t mismatches = 0;
    for (int32_t v = 0; v < g.numVert; ++v) {
      mismatches += std::vector<int32_t>(g.dyn.vertAdjVertArr[v],
                                         g.dyn.vertAdjVertArr[v] + g.dyn.vertAdjVertNum[v]) !=
                    verts[(size_t)v];
      if (mask & DYN_VERT_ADJ_POLY)
        mismatches += std::vector<int32_t>(g.dyn.vertAdjPolyArr[v],
                                           g.dyn.vertAdjPolyArr[v] + g.dyn.vertAdjPolyNum[v]) !=
                      polys[(size_t)v];
    }
    EXPECT_EQ(mismatches, 0);
  }
  omp_set_num_threads(was);
}

TEST(DynCacheThreads, PolygonItemsGiveSerialBits) {
  GWKGeometry serial, threaded;
  for (GWKGeometry* g : {&serial, &threaded}) {
    FillMixedGrid(*g, 120);  // about 17000 polygons: several blocks
    g->threading = g == &threaded ? 1 : 0;
  }
  ASSERT_GT(serial.numPoly, 16000);
  const int64_t nodes = serial.NodeCount(), np = serial.numPoly;
  for (GWKGeometry* g : {&serial, &threaded}) {
    ASSERT_NE(g->_DynGetPolyNodeFlags(), nullptr);
    ASSERT_NE(g->_DynGetPolyNrm(), nullptr);
    ASSERT_NE(g->_DynGetPolyAreas(), nullptr);
    ASSERT_NE(g->_DynGetPolyCenters(), nullptr);
    ASSERT_NE(g->_DynGetPolyVIndOffset(), nullptr);
  }
  EXPECT_EQ(Bytes(serial.dyn.polyNodeFlags, nodes), Bytes(threaded.dyn.polyNodeFlags, nodes));
  EXPECT_EQ(Bytes(serial.dyn.polyNrm, np), Bytes(threaded.dyn.polyNrm, np));
  EXPECT_EQ(Bytes(serial.dyn.polyAreas, np), Bytes(threaded.dyn.polyAreas, np));
  EXPECT_EQ(Bytes(serial.dyn.polyCenters, np), Bytes(threaded.dyn.polyCenters, np));
  EXPECT_EQ(Bytes(serial.dyn.polyVIndOffset, np), Bytes(threaded.dyn.polyVIndOffset, np));
  EXPECT_EQ(threaded.dyn.polyVIndOffset[np - 1] + threaded.polyVNum[np - 1], nodes);
  // The items are really there: tilted normals, and the polygons out of range
  // and below three corners left at zero.
  int64_t tilted = 0, zero = 0;
  for (int64_t p = 0; p < np; ++p) {
    const GWKVec3& n = threaded.dyn.polyNrm[p];
    tilted += n.z > 0.0f && n.z < 0.999f;
    zero += n.x == 0.0f && n.y == 0.0f && n.z == 0.0f;
  }
  EXPECT_GT(tilted, np / 2);
  EXPECT_GT(zero, 1000);
}

// The used-vertex and illegal-polygon counts asked together come from one walk,
// and are the counts each gives on its own, on one thread and on all: out of
// range, two-corner and repeated-vertex polygons, and vertices no polygon names.
TEST(DynCacheThreads, UsedAndIllegalCountedTogether) {
  GWKGeometry mixed;
  FillMixedGrid(mixed, 120, true);
  std::vector<GWKVec3> pos(mixed.vertPos, mixed.vertPos + mixed.numVert);
  PolyList polys;
  int64_t node = 0;
  for (int32_t p = 0; p < mixed.numPoly; ++p) {
    polys.emplace_back(mixed.polyVInd + node, mixed.polyVInd + node + mixed.polyVNum[p]);
    node += mixed.polyVNum[p];
  }
  // Loners at the start, in the middle and at the end.
  for (size_t at : {(size_t)0, pos.size() / 2, pos.size()}) {
    pos.insert(pos.begin() + (std::ptrdiff_t)at, GWKVec3(-5, -5, -5));
    for (std::vector<int32_t>& poly : polys)
      for (int32_t& v : poly)
        if (v >= (int32_t)at && v < (int32_t)pos.size() - 1) ++v;
  }
  for (int32_t threading : {0, 1}) {
    SCOPED_TRACE(threading);
    GWKGeometry together, apart;
    for (GWKGeometry* g : {&together, &apart}) {
      FillMesh(*g, pos, polys);
      g->threading = threading;
    }
    ASSERT_TRUE(together._DynCompute(DYN_VERT_USED | DYN_POLY_ILLEGAL));
    EXPECT_EQ(together.dyn.numVertUnused, 3);
    EXPECT_EQ(together.dyn.numVertUsed, together.numVert - 3);
    EXPECT_EQ(together.dyn.numPolyIllegal, apart._DynGetNumPolyIllegal());
    EXPECT_EQ(together.dyn.numVertUnused, apart._DynGetNumVertUnused());
    EXPECT_GT(together.dyn.numPolyIllegal, 1000);
    together._DynFree(DYN_ALL);
    EXPECT_EQ(together.header.used, OwnBytes(together));
  }
}

// The flat lists' heads laid out on the threads are the serial ones, and the
// block sums leave nothing allocated behind: below, at and above the count at
// which the blocks are split, with empty parts (also at the start and end).
TEST(DynCacheThreads, FamilyHeadsInSerialOrder) {
  constexpr int32_t b = dyn::kFamilyBlock;
  for (int32_t count : {0, 1, 4 * b - 1, 4 * b, 9 * b + 17}) {
    SCOPED_TRACE(count);
    std::vector<int32_t> sizes((size_t)count);
    for (int32_t i = 0; i < count; ++i) sizes[(size_t)i] = (int32_t)((i * 2654435761u) >> 29) % 5;
    if (count > 0) sizes.front() = sizes.back() = 0;
    int64_t at = 0;
    std::vector<int64_t> expect((size_t)count);
    for (int32_t i = 0; i < count; ++i) {
      expect[(size_t)i] = at;
      at += sizes[(size_t)i];
    }
    GWKMemTracker t[2] = {};
    int32_t* list[2] = {};
    int32_t** heads[2] = {};
    for (int threaded : {0, 1}) {
      t[threaded].track = 1;
      ASSERT_TRUE(dyn::AllocFamily(&t[threaded], sizes.data(), count, &list[threaded],
                                   &heads[threaded], threaded == 1));
    }
    int32_t wrong = 0;
    for (int32_t i = 0; i < count; ++i)
      for (int threaded : {0, 1}) wrong += heads[threaded][i] - list[threaded] != expect[(size_t)i];
    EXPECT_EQ(wrong, 0);
    for (int threaded : {0, 1}) {
      GWKFree(&t[threaded], &list[threaded]);
      GWKFree(&t[threaded], &heads[threaded]);
      EXPECT_EQ(t[threaded].used, 0);  // the block sums were freed
    }
  }
}
