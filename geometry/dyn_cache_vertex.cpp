// Derived-data items about vertices: normals, vertex means of the per-node
// UVWs and colours, mean distances, boundary loops, islands with their centres
// and areas, the whole-geometry octree and the island octrees; and the two
// octree position callbacks that index the positions through a list.
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>

#include "geometry/dyn_common.h"
#include "geometry/geometry.h"

void GetPosByIndex(const void* data, int32_t index, void* user, float out[3]) {
  const GWKVec3& p = static_cast<const GWKVec3*>(user)[static_cast<const int32_t*>(data)[index]];
  out[0] = p.x;
  out[1] = p.y;
  out[2] = p.z;
}

void GetPosByTriIndex(const void* data, int32_t index, void* user, float out[3]) {
  const int32_t* rec = static_cast<const int32_t*>(data) + 3 * (int64_t)index;
  const GWKVec3& p = static_cast<const GWKVec3*>(user)[rec[0]];
  out[0] = p.x;
  out[1] = p.y;
  out[2] = p.z;
}

namespace {

using dyn::ForEachPolygonInRange;

// Depth of the whole-geometry octree and of each island octree.
constexpr int32_t kOctreeDepth = 11;
constexpr int32_t kIslandOctreeDepth = 10;

bool ComputeOctree(GWKGeometry* g) {
  GWKGeometryDyn& d = g->dyn;
  d.octree = new (std::nothrow) GWKOctree;
  if (!d.octree) return false;
  d.octree->Clear();
  // Only the nearest query reads it.
  return d.octree->BuildNearest(g->vertPos, g->numVert, nullptr, kOctreeDepth, g->threading,
                                GetPointPos) == ERR_NONE;
}

// Island ids by a fill from each unlabelled vertex in ascending order, so that
// islands are numbered by their lowest vertex. The fill runs on an explicit
// stack (each vertex is pushed once, when it is labelled), so its depth does not
// depend on the mesh. Returns the island count, -1 on memory.
int32_t LabelIslands(GWKGeometry* g, const int32_t* adjNum, int32_t* const* adj, int32_t* id) {
  const int32_t nv = g->numVert;
  int32_t* stack = nullptr;
  if (GWKAlloc(&g->header, &stack, nv) != ERR_NONE) return -1;
  for (int32_t v = 0; v < nv; ++v) id[v] = -1;
  int32_t islands = 0;
  for (int32_t s = 0; s < nv; ++s) {
    if (id[s] != -1) continue;
    const int32_t island = islands++;
    id[s] = island;
    int32_t top = 0;
    stack[top++] = s;
    while (top > 0) {
      const int32_t v = stack[--top];
      for (int32_t k = 0; k < adjNum[v]; ++k) {
        const int32_t u = adj[v][k];
        if (id[u] == -1) {
          id[u] = island;
          stack[top++] = u;
        }
      }
    }
  }
  GWKFree(&g->header, &stack);
  return islands;
}

bool ComputeIslands(GWKGeometry* g) {
  GWKGeometryDyn& d = g->dyn;
  int32_t* adjNum = g->_DynGetVertAdjVertNum();
  int32_t** adj = g->_DynGetVertAdjVertArr();
  if (!adjNum || !adj) return false;
  const int32_t nv = g->numVert;
  if (GWKAlloc(&g->header, &d.vertIID, nv) != ERR_NONE) return false;
  int32_t* id = d.vertIID;
  const int32_t islands = LabelIslands(g, adjNum, adj, id);
  if (islands < 0) return false;

  // Each island's vertices in ascending order, islands one after the other.
  if (GWKAlloc(&g->header, &d.vertINum, islands, true) != ERR_NONE) return false;
  for (int32_t v = 0; v < nv; ++v) ++d.vertINum[id[v]];
  if (!dyn::AllocFamily(&g->header, d.vertINum, islands, &d.vertIList, &d.vertIArr)) return false;
  for (int32_t i = 0; i < islands; ++i) d.vertINum[i] = 0;
  for (int32_t v = 0; v < nv; ++v) d.vertIArr[id[v]][d.vertINum[id[v]]++] = v;
  d.numVertI = islands;
  return true;
}

bool ComputeIslandCentres(GWKGeometry* g) {
  GWKGeometryDyn& d = g->dyn;
  if (!g->_DynGetVertIID() || d.numVertI <= 0) return false;
  if (GWKAlloc(&g->header, &d.vertICtr, d.numVertI) != ERR_NONE) return false;
  for (int32_t i = 0; i < d.numVertI; ++i) {
    GWKVec3 s;
    for (int32_t k = 0; k < d.vertINum[i]; ++k) {
      const GWKVec3& p = g->vertPos[d.vertIArr[i][k]];
      s = GWKVec3(s.x + p.x, s.y + p.y, s.z + p.z);
    }
    const float inv = 1.0f / (float)d.vertINum[i];
    d.vertICtr[i] = GWKVec3(s.x * inv, s.y * inv, s.z * inv);
  }
  return true;
}

// The signed areas of the polygons whose first corner lies on the island.
bool ComputeIslandAreas(GWKGeometry* g) {
  GWKGeometryDyn& d = g->dyn;
  if (!g->_DynGetVertIID() || d.numVertI <= 0) return false;
  float* areas = g->_DynGetPolyAreas();
  if (!areas) return false;
  if (GWKAlloc(&g->header, &d.vertIArea, d.numVertI, true) != ERR_NONE) return false;
  ForEachPolygonInRange(g, [&](int32_t p, int64_t, const int32_t* ind, int32_t n) {
    if (n > 0) d.vertIArea[d.vertIID[ind[0]]] += areas[p];
  });
  return true;
}

// One octree per island, built across islands in parallel (each build serial).
bool ComputeIslandOctrees(GWKGeometry* g) {
  GWKGeometryDyn& d = g->dyn;
  if (!g->_DynGetVertIID() || d.numVertI <= 0) return false;
  const int32_t islands = d.numVertI;
  d.vertIOctree = new (std::nothrow) GWKOctree[islands];
  if (!d.vertIOctree) return false;
  std::atomic<int32_t> ok(1);
  GWKOctree* trees = d.vertIOctree;
  int32_t** heads = d.vertIArr;
  const int32_t* counts = d.vertINum;
  GWKVec3* pos = g->vertPos;
  const int32_t threading = g->threading;
#pragma omp parallel for if (threading == 1) schedule(static)
  for (int32_t i = 0; i < islands; ++i) {
    if (ok.load(std::memory_order_relaxed) == 0) continue;
    int32_t r =
        trees[i].BuildNearest(heads[i], counts[i], pos, kIslandOctreeDepth, 0, GetPosByIndex);
    if (r != ERR_NONE) {
#pragma omp critical(qom_island_octree_ok)
      ok.store(0, std::memory_order_relaxed);
    }
  }
  return ok.load(std::memory_order_relaxed) == 1;
}

// Mean of the node values of each vertex, each sum in node order as one
// serial pass over the nodes makes it; a vertex without nodes keeps `none`.
// On threads each owner (VertexOwners) clears its stretch of the sums and
// counts (so that fresh pages are first touched by one thread, written), adds
// its nodes in node order and divides, all in its own stretch.
// T is GWKVec3 or GWKVec4.
template <class T>
bool NodeMean(GWKGeometry* g, const T* nodeValues, T** out, const T& none) {
  constexpr size_t kWidth = sizeof(T) / sizeof(float);
  GWKScratch<3> scratch(&g->header);
  int32_t* num = nullptr;
  if (scratch.Alloc(&num, g->numVert) != ERR_NONE) return false;
  dyn::VertexOwners w;
  if (!dyn::PlanVertexOwners(g, scratch, &w)) return false;
  if (GWKAlloc(&g->header, out, g->numVert) != ERR_NONE) return false;
  T* sum = *out;
  dyn::ForEachOwner(g, w, [&](int32_t o) {
    const int32_t lo = w.bound[o], hi = w.bound[o + 1];
    std::memset(static_cast<void*>(sum + lo), 0, sizeof *sum * (size_t)(hi - lo));
    std::memset(num + lo, 0, sizeof *num * (size_t)(hi - lo));
    dyn::ForEachOwnNode(g, w, o, [&](int32_t, int64_t node, const int32_t* ind, int32_t,
                                     int32_t k) {
      const int32_t v = ind[k];
      float* s = &sum[v].x;
      const float* a = &nodeValues[node].x;
      for (size_t c = 0; c < kWidth; ++c) s[c] += a[c];
      ++num[v];
    });
    for (int32_t v = lo; v < hi; ++v) {
      if (num[v] == 0) {
        sum[v] = none;
        continue;
      }
      const float inv = 1.0f / (float)num[v];
      float* s = &sum[v].x;
      for (size_t c = 0; c < kWidth; ++c) s[c] *= inv;
    }
  });
  return true;
}

// Mean of the per-node normals when there are any (not renormalised);
// otherwise the normalised sum of the normals of the polygons at each node.
bool ComputeVertNrm(GWKGeometry* g) {
  GWKGeometryDyn& d = g->dyn;
  const GWKVec3 up(0, 1, 0);
  if (g->polyNNrm) return NodeMean(g, g->polyNNrm, &d.vertNrm, up);
  int32_t* num = g->_DynGetVertAdjPolyNum();
  int32_t** polys = g->_DynGetVertAdjPolyArr();
  GWKVec3* pn = g->_DynGetPolyNrm();
  if (!num || !polys || !pn) return false;
  if (GWKAlloc(&g->header, &d.vertNrm, g->numVert) != ERR_NONE) return false;
#pragma omp parallel for if (g->threading == 1) schedule(static)
  for (int32_t v = 0; v < g->numVert; ++v) {
    if (num[v] == 0) {
      d.vertNrm[v] = up;
      continue;
    }
    GWKVec3 s;
    for (int32_t k = 0; k < num[v]; ++k) {
      const GWKVec3& n = pn[polys[v][k]];
      s = GWKVec3(s.x + n.x, s.y + n.y, s.z + n.z);
    }
    const float len = std::sqrt(Dot(s, s));
    if (len >= 1e-15f) s = GWKVec3(s.x / len, s.y / len, s.z / len);
    d.vertNrm[v] = s;
  }
  return true;
}

bool ComputeVertAvrgDist(GWKGeometry* g) {
  GWKGeometryDyn& d = g->dyn;
  int32_t* adjNum = g->_DynGetVertAdjVertNum();
  int32_t** adj = g->_DynGetVertAdjVertArr();
  if (!adjNum || !adj) return false;
  if (GWKAlloc(&g->header, &d.vertAvrgDist, g->numVert, true) != ERR_NONE) return false;
  for (int32_t v = 0; v < g->numVert; ++v) {
    if (adjNum[v] == 0) continue;
    float s = 0;
    for (int32_t k = 0; k < adjNum[v]; ++k) {
      GWKVec3 e = Sub(g->vertPos[adj[v][k]], g->vertPos[v]);
      s += std::sqrt(Dot(e, e));
    }
    d.vertAvrgDist[v] = s / (float)adjNum[v];
  }
  return true;
}

// Loops walked over the vertices of the edges with one polygon side: from each
// such vertex in ascending order to the first still unvisited boundary vertex
// among its neighbours, until none is left.
bool ComputeBoundaryLoops(GWKGeometry* g) {
  GWKGeometryDyn& d = g->dyn;
  int32_t* adjNum = g->_DynGetVertAdjVertNum();
  int32_t** adj = g->_DynGetVertAdjVertArr();
  GWKEdge* edges = g->_DynGetEdges();
  int32_t* sides = g->_DynGetEdgeAdjPolyNum();
  if (!adjNum || !adj || !edges || !sides || d.numEdges <= 0) return false;
  const int32_t nv = g->numVert;
  GWKScratch<2> scratch(&g->header);
  uint8_t* marked = nullptr;
  if (scratch.Alloc(&marked, nv, true) != ERR_NONE) return false;
  for (int32_t e = 0; e < d.numEdges; ++e)
    if (sides[e] == 1) marked[edges[e].a] = marked[edges[e].b] = 1;
  int32_t m = 0;
  for (int32_t v = 0; v < nv; ++v) m += marked[v];
  if (m == 0) {
    d.numVertBL = 0;
    return true;
  }
  int32_t* ends = nullptr;
  if (scratch.Alloc(&ends, m) != ERR_NONE) return false;
  if (GWKAlloc(&g->header, &d.vertBLVertIdx, m) != ERR_NONE) return false;
  int32_t placed = 0, loops = 0;
  for (int32_t s = 0; s < nv && placed < m; ++s) {
    if (!marked[s]) continue;
    int32_t v = s;
    while (v >= 0) {
      d.vertBLVertIdx[placed++] = v;
      marked[v] = 0;
      int32_t next = -1;
      for (int32_t k = 0; k < adjNum[v]; ++k)
        if (marked[adj[v][k]]) {
          next = adj[v][k];
          break;
        }
      v = next;
    }
    ends[loops++] = placed - 1;
  }
  if (GWKAlloc(&g->header, &d.vertBLIntIdx, loops) != ERR_NONE) return false;
  for (int32_t i = 0; i < loops; ++i) d.vertBLIntIdx[i] = ends[i];
  d.numVertBL = loops;
  return true;
}

}  // namespace

// One bit at a time, called by _DynCompute after the bit's item was freed.
bool GWKGeometry::_DynComputeVertexItem(int32_t bit) {
  switch (bit) {
    case DYN_OCTREE:
      return ComputeOctree(this);
    case DYN_VERT_AVRG_DIST:
      return ComputeVertAvrgDist(this);
    case DYN_VERT_BL:
      return ComputeBoundaryLoops(this);
    case DYN_VERT_I:
      return ComputeIslands(this);
    case DYN_VERT_I_CTR:
      return ComputeIslandCentres(this);
    case DYN_VERT_I_AREA:
      return ComputeIslandAreas(this);
    case DYN_VERT_I_OCTREE:
      return ComputeIslandOctrees(this);
    case DYN_VERT_NRM:
      return ComputeVertNrm(this);
    case DYN_VERT_UVW:
      return !polyNUvw || NodeMean(this, polyNUvw, &dyn.vertUvw, GWKVec3());
    case DYN_VERT_COL:
      return !polyNCol || NodeMean(this, polyNCol, &dyn.vertCol, GWKVec4());
    default:
      return false;
  }
}
