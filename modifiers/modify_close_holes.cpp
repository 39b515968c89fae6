// Closing holes: every small enough loop of boundary edges gets one new
// polygon that continues the orientation of the polygons around it.
#include "modifiers/modify.h"
#include "geometry/edge_census.h"
#include "geometry/geometry_edit.h"

namespace {

enum EdgeState : uint8_t { kInner = 0, kFree = 1, kUsed = 2 };

struct HoleSearch {
  const GWKGeometry* geo;
  const GWKEdge* edges;
  const int32_t* edgeNum;  // per vertex
  int32_t* const* edgeArr;
  int32_t* const* polyArr;  // per edge
  const int32_t* offsets;
  uint8_t* state;
  int32_t freeEdges;
  float maxSize;
  int32_t maxVertices;

  // The one free boundary edge at v, or -1 unless there is exactly `want`.
  int32_t FreeEdgeAt(int32_t v, int32_t want) const {
    int32_t found = -1, n = 0;
    for (int32_t k = 0; k < edgeNum[v]; ++k)
      if (state[edgeArr[v][k]] == kFree) {
        if (found < 0) found = edgeArr[v][k];
        ++n;
      }
    return n == want ? found : -1;
  }

  void Take(int32_t e) {
    state[e] = kUsed;
    --freeEdges;
  }

  // Walks the loop from boundary edge e against its polygon's direction. The
  // chain is written to `chain`; returns its corner count when the loop closes
  // within the limits, 0 when it is abandoned (its edges stay taken), -1 when
  // it cannot start (e stays free).
  int32_t Walk(int32_t e, int32_t* chain) {
    const int32_t a = edges[e].a, b = edges[e].b;
    const int32_t p = polyArr[e][0];
    const int32_t* ind = geo->polyVInd + offsets[p];
    const int32_t k = ModifyEdgeStartCorner(ind, geo->polyVNum[p], a, b);
    const bool forward = k >= 0 && ind[k] == a;  // the polygon runs a -> b
    chain[0] = forward ? b : a;
    chain[1] = forward ? a : b;
    if (FreeEdgeAt(chain[1], 2) < 0) return -1;
    Take(e);
    const bool boxed = maxSize > 0;
    GWKVec3 lo = geo->vertPos[chain[0]], hi = lo;
    auto grow = [&](const GWKVec3& q) {
      lo = GWKVec3(q.x < lo.x ? q.x : lo.x, q.y < lo.y ? q.y : lo.y, q.z < lo.z ? q.z : lo.z);
      hi = GWKVec3(q.x > hi.x ? q.x : hi.x, q.y > hi.y ? q.y : hi.y, q.z > hi.z ? q.z : hi.z);
      return hi.x - lo.x > maxSize || hi.y - lo.y > maxSize || hi.z - lo.z > maxSize;
    };
    if (boxed) grow(geo->vertPos[chain[1]]);
    int32_t n = 2;
    for (;;) {
      const int32_t last = chain[n - 1];
      const int32_t next = FreeEdgeAt(last, 1);
      if (next < 0) return 0;
      Take(next);
      const int32_t v = edges[next].a == last ? edges[next].b : edges[next].a;
      if (v < 0) return 0;
      if (v == chain[0]) return n;
      if (n >= maxVertices) return 0;
      if (boxed && grow(geo->vertPos[v])) return 0;
      chain[n++] = v;
    }
  }
};

// Appends `extra` elements to *block (the first `used` stay); 10 on failure.
template <class T>
int32_t Grow(GWKMemTracker* t, T** block, int64_t used, int64_t extra) {
  if (!*block) return ERR_NONE;
  return GWKRealloc(t, block, used + extra);
}

}  // namespace

int32_t Modify_CloseHoles(GWKGeometry& geo, float maxSize, uint8_t maxVertices) {
  if (!geo.vertPos || geo.numVert <= 0 || geo.numPoly <= 0) return ERR_NONE;
  if (maxSize == 0.0f || maxVertices < 3) return ERR_NONE;
  // Fewer than three boundary edges close no hole; counted from the polygons
  // alone when the cache's edge tables are not there to count them.
  if (!geo.dyn.edgeAdjPolyNum) {
    GWKEdgeCensus census;
    if (GWKCountEdges(geo, &census) != ERR_NONE) return ERR_MEMORY;
    if (census.counted && census.onePoly < 3) return ERR_NONE;
  }

  const int32_t numEdges = geo._DynGetNumEdges();
  if (geo.vertPos && geo.dyn.numEdges < 0) return ERR_MEMORY;  // the count could not be computed
  const int32_t* polyNum = geo._DynGetEdgeAdjPolyNum();
  if (!polyNum) return ERR_DYN_EDGE_ADJ_POLY_NUM;
  int32_t boundary = 0;
  for (int32_t e = 0; e < numEdges; ++e) boundary += polyNum[e] == 1;
  if (numEdges <= 0 || boundary < 3) return ERR_NONE;

  HoleSearch s;
  s.geo = &geo;
  if (!(s.edges = geo._DynGetEdges())) return ERR_DYN_EDGES;
  if (!(s.edgeNum = geo._DynGetVertAdjEdgeNum())) return ERR_DYN_VERT_ADJ_EDGE_NUM;
  if (!(s.edgeArr = geo._DynGetVertAdjEdgeArr())) return ERR_DYN_VERT_ADJ_EDGE_ARR;
  if (!(s.polyArr = geo._DynGetEdgeAdjPolyArr())) return ERR_DYN_EDGE_ADJ_POLY_ARR;
  if (!(s.offsets = geo._DynGetPolyVIndOffset())) return ERR_DYN_POLY_VIND_OFFSET;

  ModifyCacheDrop dropCache(&geo);
  GWKScratch<3> scratch(&geo.header);
  uint8_t* counts = nullptr;   // corners of each new polygon
  int32_t* corners = nullptr;  // their vertices, the chain being walked at the end
  if (scratch.Alloc(&s.state, numEdges) != ERR_NONE) return ERR_MEMORY;
  if (scratch.Alloc(&counts, boundary / 3 + 1) != ERR_NONE) return ERR_MEMORY;
  if (scratch.Alloc(&corners, (int64_t)boundary + 1) != ERR_NONE) return ERR_MEMORY;
  for (int32_t e = 0; e < numEdges; ++e) s.state[e] = polyNum[e] == 1 ? kFree : kInner;
  s.freeEdges = boundary;
  s.maxSize = maxSize;
  s.maxVertices = maxVertices;

  // Each closed loop used at least three edges, so the lists never overflow.
  int32_t holes = 0;
  int64_t nodes = 0;
  for (int32_t e = 0; e < numEdges && s.freeEdges > 2; ++e) {
    if (s.state[e] != kFree) continue;
    const int32_t n = s.Walk(e, corners + nodes);
    if (n > 0) {
      counts[holes++] = (uint8_t)n;
      nodes += n;
    }
  }
  if (holes == 0) return ERR_NONE;

  const GWKVec3* vertNrm = nullptr;
  const GWKVec3* vertUvw = nullptr;
  const GWKVec4* vertCol = nullptr;
  if (geo.polyNNrm && !(vertNrm = geo._DynGetVertNrm())) return ERR_DYN_VERT_NRM;
  if (geo.polyNUvw && !(vertUvw = geo._DynGetVertUvw())) return ERR_DYN_VERT_UVW;
  if (geo.polyNCol && !(vertCol = geo._DynGetVertCol())) return ERR_DYN_VERT_COL;

  // Grow every polygon array; numPoly rises only once all of them have.
  GWKMemTracker* t = &geo.header;
  const int64_t oldNodes = geo.NodeCount();
  if (Grow(t, &geo.polyVNum, geo.numPoly, holes) != ERR_NONE ||
      Grow(t, &geo.polyVInd, oldNodes, nodes) != ERR_NONE ||
      ForEachNodeArray(geo, [&](GWKArraySlot, auto*& a) { return Grow(t, &a, oldNodes, nodes); }) !=
          ERR_NONE)
    return ERR_MEMORY;
  for (int32_t h = 0; h < holes; ++h) geo.polyVNum[geo.numPoly + h] = counts[h];
  for (int64_t i = 0; i < nodes; ++i) {
    const int32_t v = corners[i];
    geo.polyVInd[oldNodes + i] = v;
    if (vertNrm) geo.polyNNrm[oldNodes + i] = vertNrm[v];
    if (vertUvw) geo.polyNUvw[oldNodes + i] = vertUvw[v];
    if (vertCol) geo.polyNCol[oldNodes + i] = vertCol[v];
  }
  geo.numPoly += holes;
  return ERR_NONE;
}
