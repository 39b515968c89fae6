#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <numeric>
#include <vector>

#include "geometry/geometry.h"
#include "platform/platform.h"
#include "tests/geometry/mesh_fixtures.h"

namespace {

std::vector<int32_t> List(const int32_t* a, int32_t n) { return std::vector<int32_t>(a, a + n); }

void ExpectVec(const GWKVec3& v, float x, float y, float z, float tol = 1e-6f) {
  EXPECT_NEAR(v.x, x, tol);
  EXPECT_NEAR(v.y, y, tol);
  EXPECT_NEAR(v.z, z, tol);
}

// Union-find reference: vertices joined by a polygon side share an island.
std::vector<int32_t> ReferenceIslands(const GWKGeometry& g) {
  std::vector<int32_t> parent(g.numVert);
  std::iota(parent.begin(), parent.end(), 0);
  auto find = [&](int32_t v) {
    while (parent[v] != v) v = parent[v] = parent[parent[v]];
    return v;
  };
  int64_t node = 0;
  for (int32_t p = 0; p < g.numPoly; ++p) {
    int32_t n = g.polyVNum[p];
    for (int32_t k = 0; k < n; ++k) {
      int32_t a = find(g.polyVInd[node + k]), b = find(g.polyVInd[node + (k + 1) % n]);
      parent[a < b ? b : a] = a < b ? a : b;
    }
    node += n;
  }
  // Numbered by the lowest vertex: roots are the lowest vertex of each set.
  std::vector<int32_t> id(g.numVert, -1), rootId(g.numVert, -1);
  int32_t next = 0;
  for (int32_t v = 0; v < g.numVert; ++v) {
    int32_t r = find(v);
    if (rootId[r] < 0) rootId[r] = next++;
    id[v] = rootId[r];
  }
  return id;
}

// Ids against the reference; counts, heads and the ascending vertex lists.
void ExpectIslands(GWKGeometry& g) {
  int32_t* num = nullptr;
  int32_t** heads = nullptr;
  int32_t* id = g._DynGetVertIID(&num, &heads);
  ASSERT_TRUE(id && num && heads);
  std::vector<int32_t> want = ReferenceIslands(g);
  ASSERT_EQ(List(id, g.numVert), want);
  const int32_t islands = g._DynGetNumVertI();
  EXPECT_EQ(islands, *std::max_element(want.begin(), want.end()) + 1);
  int32_t at = 0;
  for (int32_t i = 0; i < islands; ++i) {
    EXPECT_EQ(heads[i], g.dyn.vertIList + at);
    std::vector<int32_t> members;
    for (int32_t v = 0; v < g.numVert; ++v)
      if (want[v] == i) members.push_back(v);
    EXPECT_EQ(List(heads[i], num[i]), members) << "island " << i;
    at += num[i];
  }
  EXPECT_EQ(at, g.numVert);
}

// Two triangles 0-1-2 and 3-4-5 with an unused vertex 6 behind them.
void FillTwoTriangles(GWKGeometry& g) {
  FillMesh(g, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 0, 0}, {6, 0, 0}, {5, 1, 0}, {9, 9, 9}},
           {{0, 1, 2}, {3, 4, 5}});
}

}  // namespace

TEST(DynCacheVertex, IslandsNumberedByLowestVertex) {
  struct Case {
    const char* name;
    std::function<void(GWKGeometry&)> fill;
    std::vector<int32_t> ids;  // empty: only against the reference
  };
  const std::vector<Case> cases = {
      {"two triangles and an unused vertex", FillTwoTriangles, {0, 0, 0, 1, 1, 1, 2}},
      {"interleaved",
       [](GWKGeometry& g) {
         FillMesh(g, {{0, 0, 0}, {5, 0, 0}, {1, 0, 0}, {6, 0, 0}, {0, 1, 0}, {5, 1, 0}},
                  {{1, 3, 5}, {0, 2, 4}});
       },
       {0, 1, 0, 1, 0, 1}},
      {"cube", FillCube, {0, 0, 0, 0, 0, 0, 0, 0}},
      {"points only", [](GWKGeometry& g) { FillMesh(g, UnitSquare(), {}); }, {0, 1, 2, 3}},
      // Far beyond any recursion depth along the strip.
      {"strip of 20001 quads", [](GWKGeometry& g) { FillQuadStrip(g, 20001); }, {}},
      {"strip numbered backwards",
       [](GWKGeometry& g) {
         FillQuadStrip(g, 30000);
         const int32_t last = g.numVert - 1;
         for (int64_t i = 0; i < g.NodeCount(); ++i) g.polyVInd[i] = last - g.polyVInd[i];
       },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GWKGeometry g;
    c.fill(g);
    ExpectIslands(g);
    if (!c.ids.empty()) {
      EXPECT_EQ(List(g._DynGetVertIID(), g.numVert), c.ids);
    }
  }
  GWKGeometry strip;
  FillQuadStrip(strip, 20001);
  EXPECT_EQ(strip._DynGetNumVertI(), 1);
}

TEST(DynCacheVertex, IslandCentresAndAreas) {
  GWKGeometry g;
  FillTwoTriangles(g);
  ASSERT_EQ(g._DynGetNumVertI(), 3);
  GWKVec3* c = g._DynGetVertICtr();
  float* area = g._DynGetVertIArea();
  ASSERT_TRUE(c && area);
  ExpectVec(c[0], 1.0f / 3, 1.0f / 3, 0);
  ExpectVec(c[1], 16.0f / 3, 1.0f / 3, 0);
  ExpectVec(c[2], 9, 9, 9);
  EXPECT_FLOAT_EQ(area[0], 0.5f);
  EXPECT_FLOAT_EQ(area[1], 0.5f);
  EXPECT_EQ(area[2], 0.0f);

  GWKGeometry cube;
  FillCube(cube);
  ExpectVec(cube._DynGetVertICtr()[0], 0.5f, 0.5f, 0.5f);
  EXPECT_FLOAT_EQ(cube._DynGetVertIArea()[0], 6.0f);
}

// The whole-geometry octree answers by vertex index; an island octree by the
// position in its island's part of the vertex list.
TEST(DynCacheVertex, Octrees) {
  GWKGeometry g;
  FillTwoTriangles(g);
  GWKOctree* all = g._DynGetOctree();
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(all->count, g.numVert);
  for (int32_t v = 0; v < g.numVert; ++v) {
    const float p[3] = {g.vertPos[v].x, g.vertPos[v].y, g.vertPos[v].z};
    float d2 = -1;
    EXPECT_EQ(all->FindNearest(p, &d2), v);
    EXPECT_EQ(d2, 0.0f);
  }
  EXPECT_EQ(g._DynGetOctree(), all);

  int32_t* num = nullptr;
  int32_t** heads = nullptr;
  int32_t* id = g._DynGetVertIID(&num, &heads);
  ASSERT_NE(id, nullptr);
  GWKOctree* trees = g._DynGetVertIOctree();
  ASSERT_NE(trees, nullptr);
  for (int32_t v = 0; v < g.numVert; ++v) {
    const GWKOctree& t = trees[id[v]];
    EXPECT_EQ(t.count, num[id[v]]);
    const float p[3] = {g.vertPos[v].x, g.vertPos[v].y, g.vertPos[v].z};
    float d2 = -1;
    int32_t at = t.FindNearest(p, &d2);
    ASSERT_GE(at, 0);
    EXPECT_EQ(heads[id[v]][at], v);
  }
}

// Island octrees built in parallel equal those built on the calling thread.
TEST(DynCacheVertex, IslandOctreesIndependentOfThreading) {
  auto fill = [](GWKGeometry& g) {
    std::vector<GWKVec3> pos;
    PolyList polys;
    for (int32_t i = 0; i < 40; ++i) {  // 40 separate quads of different sizes
      float s = 1.0f + 0.1f * (float)i, x = 3.0f * (float)i;
      for (GWKVec3 c : UnitSquare()) pos.push_back(GWKVec3(x + s * c.x, s * c.y, 0.01f * i));
      polys.push_back({4 * i, 4 * i + 1, 4 * i + 2, 4 * i + 3});
    }
    FillMesh(g, pos, polys);
  };
  GWKGeometry serial, parallel;
  fill(serial);
  fill(parallel);
  parallel.threading = 1;
  GWKOctree* a = serial._DynGetVertIOctree();
  GWKOctree* b = parallel._DynGetVertIOctree();
  ASSERT_TRUE(a && b);
  ASSERT_EQ(serial._DynGetNumVertI(), 40);
  for (int32_t i = 0; i < 40; ++i) {
    EXPECT_EQ(a[i].leafSize, b[i].leafSize);
    EXPECT_EQ(a[i].leafCount, b[i].leafCount);
    EXPECT_EQ(a[i].nodeCount, b[i].nodeCount);
    for (int32_t k = 0; k < a[i].count; ++k) EXPECT_EQ(a[i].positions[k].x, b[i].positions[k].x);
  }
}

TEST(DynCacheVertex, VertexNormals) {
  // Cube of outward quads: the normalised sum of the three faces at each corner.
  GWKGeometry cube;
  FillCube(cube);
  GWKVec3* n = cube._DynGetVertNrm();
  ASSERT_NE(n, nullptr);
  const float r = 1.0f / std::sqrt(3.0f);
  for (int32_t v = 0; v < 8; ++v)
    ExpectVec(n[v], (v & 1) ? r : -r, (v & 2) ? r : -r, (v & 4) ? r : -r);

  // Per-node normals: their plain mean, not renormalised; a vertex without
  // nodes points up.
  GWKGeometry g;
  FillMesh(g, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {7, 7, 7}}, {{0, 1, 2}, {1, 3, 2}});
  AddArray(g, &g.polyNNrm, 6,
           [](int64_t i) { return i < 3 ? GWKVec3(1, 0, 0) : GWKVec3(0, 1, 0); });
  n = g._DynGetVertNrm();
  ASSERT_NE(n, nullptr);
  ExpectVec(n[0], 1, 0, 0);
  ExpectVec(n[1], 0.5f, 0.5f, 0);
  ExpectVec(n[2], 0.5f, 0.5f, 0);
  ExpectVec(n[3], 0, 1, 0);
  ExpectVec(n[4], 0, 1, 0);
  GWKGeometry lone;
  FillTwoTriangles(lone);
  ExpectVec(lone._DynGetVertNrm()[6], 0, 1, 0);
  ExpectVec(lone._DynGetVertNrm()[0], 0, 0, 1);
}

// The per-vertex means computed on threads equal the serial ones bit for bit:
// normals from the polygon normals and from per-node normals, UVWs, colours.
TEST(DynCacheVertex, VertexMeansIndependentOfThreading) {
  const int32_t was = omp_get_max_threads();
  omp_set_num_threads(4);
  for (bool nodeNormals : {false, true}) {
    SCOPED_TRACE(nodeNormals ? "node normals" : "polygon normals");
    GWKGeometry serial, threaded;
    for (GWKGeometry* g : {&serial, &threaded}) {
      FillTriGrid(*g, 60, 50, 0, 0, 0.1f, 0);
      for (int32_t v = 0; v < g->numVert; ++v)
        g->vertPos[v].z = 0.3f * std::sin(0.7f * (float)v) + 0.01f * (float)(v % 13);
      const int64_t nodes = g->NodeCount();
      if (nodeNormals)
        AddArray(*g, &g->polyNNrm, nodes, [](int64_t i) {
          return GWKVec3(0.1f * (float)(i % 7), 1.0f / (1.0f + (float)(i % 5)), 0.3f);
        });
      AddArray(*g, &g->polyNUvw, nodes,
               [](int64_t i) { return GWKVec3(0.37f * (float)(i % 11), 0.1f, 1.0f / 3.0f); });
      AddArray(*g, &g->polyNCol, nodes, [](int64_t i) {
        return GWKVec4(1.0f / (float)(1 + i % 9), 0.5f, 0.25f, 0.7f * (float)(i % 3));
      });
      g->threading = g == &threaded ? 1 : 0;
    }
    const GWKVec3* ns = serial._DynGetVertNrm();
    const GWKVec3* nt = threaded._DynGetVertNrm();
    const GWKVec3* us = serial._DynGetVertUvw();
    const GWKVec3* ut = threaded._DynGetVertUvw();
    const GWKVec4* cs = serial._DynGetVertCol();
    const GWKVec4* ct = threaded._DynGetVertCol();
    ASSERT_TRUE(ns && nt && us && ut && cs && ct);
    const size_t n = (size_t)serial.numVert;
    EXPECT_EQ(std::memcmp(ns, nt, n * sizeof(GWKVec3)), 0);
    EXPECT_EQ(std::memcmp(us, ut, n * sizeof(GWKVec3)), 0);
    EXPECT_EQ(std::memcmp(cs, ct, n * sizeof(GWKVec4)), 0);
  }
  omp_set_num_threads(was);
}

namespace {

// A grid of 180 x 180 squares, two triangles each (about 16 polygon blocks of
// 4096, so its vertices are shared between the threads' runs of blocks), with a
// vertex named by polygons all through the list (vertex 0), polygons out of
// range, a vertex named twice by one polygon and a last vertex without nodes;
// node normals and colours. shuffled: the polygons in a fixed random order, so
// that most vertices have nodes in several runs.
void FillSharedVertexMesh(GWKGeometry& g, bool shuffled = false) {
  constexpr int32_t kSide = 181;
  std::vector<GWKVec3> pos;
  for (int32_t y = 0; y < kSide; ++y)
    for (int32_t x = 0; x < kSide; ++x) pos.push_back(GWKVec3((float)x, (float)y, 0));
  pos.push_back(GWKVec3(-5, -5, -5));
  PolyList polys;
  for (int32_t y = 0; y + 1 < kSide; ++y)
    for (int32_t x = 0; x + 1 < kSide; ++x) {
      const int32_t v = y * kSide + x;
      polys.push_back({v, v + 1, v + kSide + 1});
      polys.push_back({v, v + kSide + 1, v + kSide});
      if (v % 500 == 0) polys.push_back({0, v + 1, v + kSide + 1});
      if (v % 701 == 0) polys.push_back({v, v + 1, -1});
      if (v % 907 == 0) polys.push_back({v, v + 1, v, v + kSide});
    }
  if (shuffled) {
    uint32_t r = 12345;
    for (size_t i = polys.size() - 1; i > 0; --i) {
      r = r * 1664525u + 1013904223u;
      std::swap(polys[i], polys[(r >> 8) % (i + 1)]);
    }
  }
  FillMesh(g, pos, polys);
  const int64_t nodes = g.NodeCount();
  AddArray(g, &g.polyNNrm, nodes, [](int64_t i) {
    return GWKVec3(0.1f * (float)(i % 7), 1.0f / (1.0f + (float)(i % 5)), 0.3f);
  });
  AddArray(g, &g.polyNCol, nodes, [](int64_t i) {
    return GWKVec4(1.0f / (float)(1 + i % 9), 0.5f, 0.25f, 0.7f * (float)(i % 3));
  });
}

}  // namespace

// The vertex means on threads are the sums in node order divided by the node
// count, bit for bit; a vertex without nodes keeps the default.
TEST(DynCacheVertex, VertexMeansInNodeOrderOnThreads) {
  const int32_t was = omp_get_max_threads();
  omp_set_num_threads(5);
  for (bool shuffled : {false, true}) {
    SCOPED_TRACE(shuffled ? "shuffled" : "in order");
    GWKGeometry serial, threaded;
    for (GWKGeometry* g : {&serial, &threaded}) {
      FillSharedVertexMesh(*g, shuffled);
      g->threading = g == &threaded ? 1 : 0;
    }
    ASSERT_GT(serial.numPoly, 60000);
    const int32_t nv = serial.numVert;
    std::vector<GWKVec3> nrm((size_t)nv);
    std::vector<GWKVec4> col((size_t)nv);
    std::vector<int32_t> count((size_t)nv);
    int64_t node = 0;
    for (int32_t p = 0; p < serial.numPoly; ++p) {
      const int32_t n = serial.polyVNum[p];
      const int32_t* ind = serial.polyVInd + node;
      bool inRange = true;
      for (int32_t k = 0; k < n; ++k) inRange = inRange && ind[k] >= 0 && ind[k] < nv;
      for (int32_t k = 0; inRange && k < n; ++k) {
        const GWKVec3& a = serial.polyNNrm[node + k];
        const GWKVec4& c = serial.polyNCol[node + k];
        GWKVec3& s = nrm[(size_t)ind[k]];
        GWKVec4& t = col[(size_t)ind[k]];
        s = GWKVec3(s.x + a.x, s.y + a.y, s.z + a.z);
        t = GWKVec4(t.x + c.x, t.y + c.y, t.z + c.z, t.w + c.w);
        ++count[(size_t)ind[k]];
      }
      node += n;
    }
    for (int32_t v = 0; v < nv; ++v) {
      const int32_t m = count[(size_t)v];
      const float inv = m > 0 ? 1.0f / (float)m : 0.0f;
      GWKVec3& s = nrm[(size_t)v];
      GWKVec4& t = col[(size_t)v];
      s = m > 0 ? GWKVec3(s.x * inv, s.y * inv, s.z * inv) : GWKVec3(0, 1, 0);
      t = GWKVec4(t.x * inv, t.y * inv, t.z * inv, t.w * inv);
    }
    EXPECT_GT(count[0], 50);
    EXPECT_EQ(count[(size_t)nv - 1], 0);
    for (GWKGeometry* g : {&serial, &threaded}) {
      SCOPED_TRACE(g->threading);
      const GWKVec3* n = g->_DynGetVertNrm();
      const GWKVec4* c = g->_DynGetVertCol();
      ASSERT_TRUE(n && c);
      EXPECT_EQ(std::memcmp(n, nrm.data(), sizeof(GWKVec3) * (size_t)nv), 0);
      EXPECT_EQ(std::memcmp(c, col.data(), sizeof(GWKVec4) * (size_t)nv), 0);
    }
  }
  omp_set_num_threads(was);
}

// Each allocation of the threaded means failing in turn: no normals, and the
// tracker holds only the geometry's own arrays again.
TEST(DynCacheVertex, VertexMeansOnThreadsFailWithoutLeaks) {
  const int32_t was = omp_get_max_threads();
  omp_set_num_threads(4);
  GWKGeometry g;
  FillSharedVertexMesh(g);
  g.threading = 1;
  const int64_t own = OwnBytes(g);
  ASSERT_EQ(g.header.used, own);
  for (int64_t k = 0;; ++k) {
    SCOPED_TRACE(k);
    g._DynFree(DYN_ALL);
    PlatformSetAllocFailAfter(k);
    const GWKVec3* n = g._DynGetVertNrm();
    const bool fired = PlatformAllocFailAfter() < 0;
    PlatformSetAllocFailAfter(-1);
    if (!fired) {
      EXPECT_NE(n, nullptr);
      EXPECT_GT(k, 3);
      break;
    }
    EXPECT_EQ(n, nullptr);
    EXPECT_EQ(g.header.used, own);
  }
  omp_set_num_threads(was);
}

TEST(DynCacheVertex, VertexMeansOfUvwsAndColours) {
  GWKGeometry g;
  FillTwoTriangles(g);
  EXPECT_EQ(g._DynGetVertUvw(), nullptr);
  EXPECT_EQ(g._DynGetVertCol(), nullptr);

  // Vertex 1 shared by both triangles (nodes 1 and 3).
  FillMesh(g, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {5, 5, 5}}, {{0, 1, 2}, {1, 3, 2}});
  AddArray(g, &g.polyNUvw, 6, [](int64_t i) { return GWKVec3((float)i, 2 * (float)i, 1); });
  AddArray(g, &g.polyNCol, 6, [](int64_t i) { return GWKVec4((float)i, 0, 1, 0.5f); });
  GWKVec3* uvw = g._DynGetVertUvw();
  GWKVec4* col = g._DynGetVertCol();
  ASSERT_TRUE(uvw && col);
  ExpectVec(uvw[1], 2, 4, 1);     // nodes 1 and 3
  ExpectVec(uvw[2], 3.5f, 7, 1);  // nodes 2 and 5
  ExpectVec(uvw[4], 0, 0, 0);     // no nodes
  EXPECT_FLOAT_EQ(col[2].x, 3.5f);
  EXPECT_FLOAT_EQ(col[2].w, 0.5f);
  EXPECT_EQ(col[4].w, 0.0f);
}

TEST(DynCacheVertex, MeanDistanceToAdjacentVertices) {
  GWKGeometry g;
  FillMesh(g, {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0}, {4, 4, 4}}, {{0, 1, 2, 3}});
  float* d = g._DynGetVertAvrgDistToAdjVert();
  ASSERT_NE(d, nullptr);
  for (int32_t v = 0; v < 4; ++v) EXPECT_FLOAT_EQ(d[v], 1.5f);
  EXPECT_EQ(d[4], 0.0f);
}

TEST(DynCacheVertex, BoundaryLoops) {
  GWKGeometry cube;
  FillCube(cube);
  EXPECT_EQ(cube._DynGetNumVertBL(), 0);
  EXPECT_EQ(cube.dyn.numVertBL, 0);
  EXPECT_EQ(cube._DynGetVertBLVertIdx(), nullptr);

  GWKGeometry quad;
  FillMesh(quad, UnitSquare(), {{0, 1, 2, 3}});
  ASSERT_EQ(quad._DynGetNumVertBL(), 1);
  EXPECT_EQ(List(quad._DynGetVertBLVertIdx(), 4), (std::vector<int32_t>{0, 1, 2, 3}));
  EXPECT_EQ(quad._DynGetVertBLIntIdx()[0], 3);

  // The walk follows adjacent vertices, not only boundary edges: across the
  // inner edge 2-3 of a strip of two quads it splits the rim into two loops.
  GWKGeometry strip;
  FillQuadStrip(strip, 2);
  ASSERT_EQ(strip._DynGetNumVertBL(), 2);
  EXPECT_EQ(List(strip._DynGetVertBLVertIdx(), 6), (std::vector<int32_t>{0, 2, 3, 1, 4, 5}));
  EXPECT_EQ(List(strip._DynGetVertBLIntIdx(), 2), (std::vector<int32_t>{3, 5}));

  // Without edges the item fails.
  GWKGeometry points;
  FillMesh(points, UnitSquare(), {});
  EXPECT_EQ(points._DynGetNumVertBL(), 0);
  EXPECT_EQ(points.dyn.numVertBL, -1);
}

TEST(DynCacheVertex, PositionCallbacks) {
  const GWKVec3 pos[3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
  const int32_t list[2] = {2, 0};
  const int32_t records[6] = {1, 9, 9, 2, 9, 9};
  float out[3];
  GetPosByIndex(list, 0, (void*)pos, out);
  EXPECT_EQ(out[0], 7.0f);
  EXPECT_EQ(out[2], 9.0f);
  GetPosByTriIndex(records, 1, (void*)pos, out);
  EXPECT_EQ(out[0], 7.0f);
  GetPosByTriIndex(records, 0, (void*)pos, out);
  EXPECT_EQ(out[1], 5.0f);
}
