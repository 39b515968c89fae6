// Fixing double and non-manifold edges by splitting them at new midpoint
// vertices.
#include <cmath>
#include <cstring>

#include "modifiers/modify.h"
#include "geometry/edge_census.h"
#include "geometry/geometry_edit.h"

namespace {

struct EdgeData {
  const GWKEdge* edges;
  const int32_t* adjNum;
  int32_t* const* adjArr;
  const int32_t* offsets;
  const GWKGeometry* geo;

  // Start corner of edge e in polygon p (-1 when the polygon lacks the edge).
  int32_t StartCorner(int32_t e, int32_t p) const {
    return ModifyEdgeStartCorner(geo->polyVInd + offsets[p], geo->polyVNum[p], edges[e].a,
                                 edges[e].b);
  }
  int32_t StartVertex(int32_t e, int32_t p) const {
    int32_t k = StartCorner(e, p);
    return k < 0 ? -1 : geo->polyVInd[offsets[p] + k];
  }
};

enum BadEdge : uint8_t { kGood = 0, kNonManifold = 1, kDouble = 2 };

// What is to be fixed at every edge: more than two polygons (when nonManifold),
// two running the same way (when dbl). Each edge on its own, on all threads
// when the geometry threads. Returns the number of bad edges; mark may be null
// (only counted, so that a mesh without bad edges needs no scratch).
int32_t MarkBadEdges(const EdgeData& d, int32_t numEdges, bool nonManifold, bool dbl,
                     uint8_t* mark) {
  int32_t bad = 0;
#pragma omp parallel for if (d.geo->threading == 1) schedule(static) reduction(+ : bad)
  for (int32_t e = 0; e < numEdges; ++e) {
    uint8_t m = kGood;
    if (d.adjNum[e] > 2) {
      if (nonManifold) m = kNonManifold;
    } else if (dbl && d.adjNum[e] == 2 &&
               d.StartVertex(e, d.adjArr[e][0]) == d.StartVertex(e, d.adjArr[e][1])) {
      m = kDouble;
    }
    if (mark) mark[e] = m;
    bad += m != kGood;
  }
  return bad;
}

// Non-manifold edges first, then double edges, each by increasing index.
void CollectBadEdges(const uint8_t* mark, int32_t numEdges, int32_t* list) {
  int32_t n = 0;
  for (uint8_t kind : {kNonManifold, kDouble})
    for (int32_t e = 0; e < numEdges; ++e)
      if (mark[e] == kind) list[n++] = e;
}

// Gives the polygons of each bad edge their new vertices: opposite-running
// pairs share one, the rest get one each. A vertex's number goes into the slot
// of the edge's start corner in each polygon using it; newEdge[m] is the edge
// of new vertex m. Returns the number of new vertices.
int32_t AssignNewVertices(const EdgeData& d, const int32_t* bad, int32_t numBad,
                          int32_t* const* slots, uint8_t* handled, int32_t* newEdge) {
  int32_t created = 0;
  for (int32_t b = 0; b < numBad; ++b) {
    const int32_t e = bad[b];
    const int32_t n = d.adjNum[e];
    const int32_t* polys = d.adjArr[e];
    std::memset(handled, 0, (size_t)n);
    auto give = [&](int32_t i, int32_t m) {
      int32_t k = d.StartCorner(e, polys[i]);
      if (k >= 0) slots[polys[i]][k] = m;
    };
    for (int32_t i = 0; i < n; ++i) {
      if (handled[i]) continue;
      handled[i] = 1;
      const int32_t m = created++;
      newEdge[m] = e;
      give(i, m);
      if (n == 2) continue;  // a double edge: a vertex of its own each
      const int32_t start = d.StartVertex(e, polys[i]);
      for (int32_t j = i + 1; j < n; ++j)
        if (!handled[j] && d.StartVertex(e, polys[j]) != start) {
          handled[j] = 1;
          give(j, m);
          break;
        }
    }
  }
  return created;
}

inline GWKVec3 Mean(const GWKVec3& a, const GWKVec3& b) {
  return GWKVec3((a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f, (a.z + b.z) * 0.5f);
}
inline GWKVec4 Mean(const GWKVec4& a, const GWKVec4& b) {
  return GWKVec4((a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f, (a.z + b.z) * 0.5f, (a.w + b.w) * 0.5f);
}
inline float Mean(float a, float b) { return (a + b) * 0.5f; }

// Mean of two unit normals, renormalised unless it is (nearly) zero.
inline GWKVec3 MeanNormal(const GWKVec3& a, const GWKVec3& b) {
  GWKVec3 m = Mean(a, b);
  float len = std::sqrt(m.x * m.x + m.y * m.y + m.z * m.z);
  if (len >= 1e-15f) m = GWKVec3(m.x / len, m.y / len, m.z / len);
  return m;
}

// Vertex `to` of the new arrays: the mean of old vertices a and b.
void WriteMidpoint(ModifyNewVerts& v, const GWKGeometry& g, int32_t to, int32_t a, int32_t b) {
  v.vertPos[to] = Mean(g.vertPos[a], g.vertPos[b]);
  ForEachVertArray(v, g, [&](GWKArraySlot, auto* mine, auto* old) {
    if (mine) mine[to] = Mean(old[a], old[b]);
  });
}

// New node `to` between old nodes k and l: means of their node data.
void WriteMidNode(ModifyNewPolys& out, const GWKGeometry& g, int64_t to, int64_t k, int64_t l,
                  int32_t vertex) {
  out.polyVInd[to] = vertex;
  if (out.polyNNrm) out.polyNNrm[to] = MeanNormal(g.polyNNrm[k], g.polyNNrm[l]);
  if (out.polyNUvw) out.polyNUvw[to] = Mean(g.polyNUvw[k], g.polyNUvw[l]);
  if (out.polyNCol) out.polyNCol[to] = Mean(g.polyNCol[k], g.polyNCol[l]);
}

}  // namespace

int32_t Modify_FixEdges(GWKGeometry& geo, bool fixNonManifoldEdges, bool fixDoubleEdges) {
  if (!geo.vertPos || geo.numVert <= 0 || geo.numPoly <= 0) return ERR_NONE;
  if (!fixNonManifoldEdges && !fixDoubleEdges) return ERR_NONE;
  // Counted from the polygons alone, no bad edge means nothing to do, and the
  // cache's edge tables are not built for it (not asked when they are cached).
  if (!geo.dyn.edgeAdjPolyNum) {
    GWKEdgeCensus census;
    if (GWKCountEdges(geo, &census) != ERR_NONE) return ERR_MEMORY;
    if (census.counted && !(fixNonManifoldEdges && census.manyPolys > 0) &&
        !(fixDoubleEdges && census.sameWay > 0))
      return ERR_NONE;
  }

  EdgeData d;
  d.geo = &geo;
  if (!(d.edges = geo._DynGetEdges())) return ERR_DYN_EDGES;
  const int32_t numEdges = geo._DynGetNumEdges();
  if (geo.vertPos && geo.dyn.numEdges < 0) return ERR_MEMORY;  // the count could not be computed
  if (!(d.adjNum = geo._DynGetEdgeAdjPolyNum())) return ERR_DYN_EDGE_ADJ_POLY_NUM;
  if (!(d.adjArr = geo._DynGetEdgeAdjPolyArr())) return ERR_DYN_EDGE_ADJ_POLY_ARR;
  if (!(d.offsets = geo._DynGetPolyVIndOffset())) return ERR_DYN_POLY_VIND_OFFSET;

  if (MarkBadEdges(d, numEdges, fixNonManifoldEdges, fixDoubleEdges, nullptr) == 0)
    return ERR_NONE;
  GWKScratch<1> marks(&geo.header);
  uint8_t* mark = nullptr;
  if (marks.Alloc(&mark, numEdges) != ERR_NONE) return ERR_MEMORY;
  const int32_t numBad = MarkBadEdges(d, numEdges, fixNonManifoldEdges, fixDoubleEdges, mark);

  ModifyCacheDrop dropCache(&geo);
  GWKScratch<6> scratch(&geo.header);
  int32_t* bad = nullptr;
  int32_t* incidences = nullptr;  // bad-edge sides per polygon
  if (scratch.Alloc(&bad, numBad) != ERR_NONE) return ERR_MEMORY;
  if (scratch.Alloc(&incidences, geo.numPoly, true) != ERR_NONE) return ERR_MEMORY;
  CollectBadEdges(mark, numEdges, bad);

  // One slot per corner of each affected polygon, -1 = nothing inserted after it.
  int64_t sides = 0, slotCount = 0;
  int32_t maxPolys = 0;
  for (int32_t b = 0; b < numBad; ++b) {
    const int32_t e = bad[b];
    sides += d.adjNum[e];
    if (d.adjNum[e] > maxPolys) maxPolys = d.adjNum[e];
    for (int32_t i = 0; i < d.adjNum[e]; ++i)
      if (incidences[d.adjArr[e][i]]++ == 0) slotCount += geo.polyVNum[d.adjArr[e][i]];
  }
  int32_t* slotList = nullptr;
  int32_t** slots = nullptr;  // per polygon; null when unaffected
  int32_t* newEdge = nullptr;
  uint8_t* handled = nullptr;
  if (scratch.Alloc(&slotList, slotCount) != ERR_NONE) return ERR_MEMORY;
  if (scratch.Alloc(&slots, geo.numPoly, true) != ERR_NONE) return ERR_MEMORY;
  if (scratch.Alloc(&newEdge, sides) != ERR_NONE) return ERR_MEMORY;
  if (scratch.Alloc(&handled, maxPolys) != ERR_NONE) return ERR_MEMORY;
  for (int64_t i = 0; i < slotCount; ++i) slotList[i] = -1;
  int64_t at = 0;
  for (int32_t p = 0; p < geo.numPoly; ++p)
    if (incidences[p] > 0) {
      slots[p] = slotList + at;
      at += geo.polyVNum[p];
    }
  const int32_t created = AssignNewVertices(d, bad, numBad, slots, handled, newEdge);

  // Count the new nodes; a polygon that would pass 255 corners refuses the call.
  int64_t nodes = 0;
  for (int32_t p = 0; p < geo.numPoly; ++p) {
    int32_t n = geo.polyVNum[p];
    if (slots[p])
      for (int32_t k = 0, n0 = n; k < n0; ++k) n += slots[p][k] >= 0;
    if (n > GWK_MAX_POLY_CORNERS) return ERR_POLY_TOO_MANY_CORNERS;
    nodes += n;
  }
  if ((int64_t)geo.numVert + created > INT32_MAX) return ERR_MEMORY;
  ModifyNewPolys out(&geo);
  ModifyNewVerts verts(&geo);
  if (out.Alloc(geo.numPoly, nodes) != ERR_NONE) return ERR_MEMORY;
  if (verts.Alloc(geo.numVert + created) != ERR_NONE) return ERR_MEMORY;

  // Rebuild the polygons; each filled slot adds a corner after its own.
  int64_t from = 0, to = 0;
  for (int32_t p = 0; p < geo.numPoly; ++p) {
    const int32_t n = geo.polyVNum[p];
    const int32_t* s = slots[p];
    if (!s) {
      out.polyVNum[p] = (uint8_t)n;
      out.CopyNodes(to, from, n);
      to += n;
    } else {
      int32_t corners = 0;
      for (int32_t k = 0; k < n; ++k) {
        out.CopyNodes(to++, from + k, 1);
        ++corners;
        if (s[k] >= 0) {
          WriteMidNode(out, geo, to++, from + k, from + (k + 1 == n ? 0 : k + 1),
                       geo.numVert + s[k]);
          ++corners;
        }
      }
      out.polyVNum[p] = (uint8_t)corners;
    }
    from += n;
  }
  verts.CopyRange(0, 0, geo.numVert);
  for (int32_t m = 0; m < created; ++m) {
    const GWKEdge& e = d.edges[newEdge[m]];
    WriteMidpoint(verts, geo, geo.numVert + m, e.a, e.b);
  }
  out.Install();
  verts.Install();
  return ERR_NONE;
}
