#pragma once
// Checks shared by the mesh-operation tests: snapshots of every array, node
// and vertex tags that trace where data moved, cache state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "geometry/geometry.h"
#include "geometry/geometry_arrays.h"
#include "tests/geometry/mesh_fixtures.h"

// Contents of every array of a geometry, with absent arrays told apart.
struct Contents {
  int32_t numVert = 0, numPoly = 0;
  std::vector<std::pair<bool, std::vector<float>>> floats;
  std::vector<int32_t> vnum, ind;
  bool operator==(const Contents& o) const {
    return numVert == o.numVert && numPoly == o.numPoly && floats == o.floats && vnum == o.vnum &&
           ind == o.ind;
  }
};

template <class T>
inline std::pair<bool, std::vector<float>> Floats(const T* a, int64_t n) {
  if (!a) return {false, {}};
  const float* f = reinterpret_cast<const float*>(a);
  return {true, std::vector<float>(f, f + n * (int64_t)(sizeof(T) / sizeof(float)))};
}

inline Contents Take(const GWKGeometry& g) {
  Contents c;
  c.numVert = g.numVert;
  c.numPoly = g.numPoly;
  int64_t nv = g.numVert, nn = g.NodeCount();
  c.floats.push_back(Floats(g.vertPos, nv));
  ForEachVertArray(g, [&](GWKArraySlot, auto* a) { c.floats.push_back(Floats(a, nv)); });
  ForEachNodeArray(g, [&](GWKArraySlot, auto* a) { c.floats.push_back(Floats(a, nn)); });
  if (g.polyVNum) c.vnum.assign(g.polyVNum, g.polyVNum + g.numPoly);
  if (g.polyVInd) c.ind.assign(g.polyVInd, g.polyVInd + nn);
  return c;
}

inline bool CacheEmpty(const GWKGeometry& g) {
  const GWKGeometryDyn& d = g.dyn;
  return d.numVertUsed == -1 && d.numPolyIllegal == -1 && d.numEdges == -1 && !d.edges &&
         !d.polyFlags && !d.polyAreas && !d.polyNodeFlags && !d.vertAdjVertArr;
}

// An element whose first component is t: (t, 1, 2), (t, 1, 2, 3) or t for the
// per-vertex arrays, (t, 0, 0) or (t, 0, 0, 1) for the per-node ones.
inline void Tagged(float t, bool, float* e) { *e = t; }
inline void Tagged(float t, bool node, GWKVec3* e) {
  *e = node ? GWKVec3(t, 0, 0) : GWKVec3(t, 1, 2);
}
inline void Tagged(float t, bool node, GWKVec4* e) {
  *e = node ? GWKVec4(t, 0, 0, 1) : GWKVec4(t, 1, 2, 3);
}
inline float First(float e) { return e; }
inline float First(const GWKVec3& e) { return e.x; }
inline float First(const GWKVec4& e) { return e.x; }

// Every optional array: vertex i carries i in its first component (motions,
// user arrays) so that moves can be traced; per-node arrays carry
// 100 * polygon + corner.
inline void AddAllData(GWKGeometry& g) {
  const int64_t nv = g.numVert, nn = g.NodeCount();
  ForEachVertArray(g, [&](GWKArraySlot, auto*& a) {
    AddArray(g, &a, nv, [](int64_t i) {
      GWKArrayElem<decltype(a)> e;
      Tagged((float)i, false, &e);
      return e;
    });
  });
  std::vector<float> tag;
  for (int32_t p = 0; p < g.numPoly; ++p)
    for (int32_t k = 0; k < g.polyVNum[p]; ++k) tag.push_back(100.0f * p + k);
  ForEachNodeArray(g, [&](GWKArraySlot, auto*& a) {
    AddArray(g, &a, nn, [&](int64_t i) {
      GWKArrayElem<decltype(a)> e;
      Tagged(tag[i], true, &e);
      return e;
    });
  });
}

// Old polygon numbers of the remaining polygons, read from the node tags.
inline std::vector<int32_t> PolygonTags(const GWKGeometry& g) {
  std::vector<int32_t> tags;
  int64_t node = 0;
  for (int32_t p = 0; p < g.numPoly; ++p) {
    int32_t old = (int32_t)(g.polyNCol[node].x / 100.0f);
    for (int32_t k = 0; k < g.polyVNum[p]; ++k) {
      EXPECT_EQ(g.polyNCol[node + k].x, 100.0f * old + k);
      EXPECT_EQ(g.polyNNrm[node + k].x, 100.0f * old + k);
      EXPECT_EQ(g.polyNUvw[node + k].x, 100.0f * old + k);
    }
    tags.push_back(old);
    node += g.polyVNum[p];
  }
  return tags;
}

// Every per-vertex array still belongs to the position it came with.
inline void ExpectVertexDataAligned(const GWKGeometry& g, const std::vector<int32_t>& oldIndex) {
  ASSERT_EQ(g.numVert, (int32_t)oldIndex.size());
  for (int32_t v = 0; v < g.numVert; ++v) {
    float old = (float)oldIndex[v];
    ForEachVertArray(g, [&](GWKArraySlot, auto* a) { EXPECT_EQ(First(a[v]), old); });
  }
}

inline std::vector<int32_t> Indices(const GWKGeometry& g) {
  return std::vector<int32_t>(g.polyVInd, g.polyVInd + g.NodeCount());
}

// Per node, the tag (100 * old polygon + old corner) that AddAllData gave the
// node it came from, checked to agree across normals, UVWs and colours.
inline std::vector<int32_t> NodeTags(const GWKGeometry& g) {
  std::vector<int32_t> tags;
  for (int64_t i = 0; i < g.NodeCount(); ++i) {
    EXPECT_EQ(g.polyNNrm[i].x, g.polyNUvw[i].x);
    EXPECT_EQ(g.polyNCol[i].x, g.polyNUvw[i].x);
    tags.push_back((int32_t)g.polyNUvw[i].x);
  }
  return tags;
}

inline std::vector<int32_t> CornerCounts(const GWKGeometry& g) {
  return std::vector<int32_t>(g.polyVNum, g.polyVNum + g.numPoly);
}

// Runs op on g, expecting `result`, every array as it was and the derived-data
// cache kept (the edge table computed before stays in place).
template <class Op>
inline void ExpectNoChangeCacheKept(GWKGeometry& g, int32_t result, Op op) {
  GWKEdge* edges = g._DynGetEdges();
  ASSERT_NE(edges, nullptr);
  const Contents before = Take(g);
  EXPECT_EQ(op(g), result);
  EXPECT_TRUE(Take(g) == before);
  EXPECT_EQ(g.dyn.edges, edges);
}

// After a change: no derived data survives, and once the cache is freed the
// tracker holds exactly the geometry's own arrays (no scratch block leaked).
inline void ExpectCacheDroppedNoLeak(GWKGeometry& g) {
  EXPECT_TRUE(CacheEmpty(g));
  g._DynFree(DYN_ALL);
  EXPECT_EQ(g.header.used, OwnBytes(g));
}

// Octahedra of the given radii around the origin, each outward or turned
// inside out, one after the other, plus `loose` vertices used by no polygon.
inline void FillShells(GWKGeometry& g, const std::vector<std::pair<float, bool>>& shells,
                       int loose = 0) {
  GWKGeometry octa;
  FillOctahedron(octa);
  std::vector<GWKVec3> pos;
  PolyList polys;
  for (const auto& shell : shells) {
    const int32_t base = (int32_t)pos.size();
    for (int32_t v = 0; v < 6; ++v) {
      const GWKVec3& p = octa.vertPos[v];
      pos.push_back(GWKVec3(p.x * shell.first, p.y * shell.first, p.z * shell.first));
    }
    for (int32_t t = 0; t < 8; ++t) {
      std::vector<int32_t> tri{base + octa.polyVInd[3 * t], base + octa.polyVInd[3 * t + 1],
                               base + octa.polyVInd[3 * t + 2]};
      if (!shell.second) std::reverse(tri.begin(), tri.end());
      polys.push_back(tri);
    }
  }
  for (int i = 0; i < loose; ++i) pos.push_back(GWKVec3(5.0f + i, 0, 0));
  FillMesh(g, pos, polys);
}
