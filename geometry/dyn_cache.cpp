// Derived-data cache of GWKGeometry: the compute / free framework, the accessors
// and the topology items (counts, adjacency, edges, node and polygon flags,
// offsets, polygon normals, areas and centres).
//
// Every item that indexes per-vertex data by a node's vertex index first checks
// that the polygon's indices are all in 0..numVert-1: a polygon with one out of
// range (possible before Modify_Clean runs on a loaded file) is illegal and
// contributes nothing to the adjacency; its nodes get neutral values.
#include <atomic>
#include <cmath>
#include <cstring>
#include <omp.h>

#include "geometry/dyn_common.h"
#include "geometry/edge_census.h"
#include "geometry/geometry.h"

namespace {

using dyn::AllocFamily;
using dyn::ForEachPolygon;
using dyn::ForEachPolygonInRange;
using dyn::ForEachPolygonInRangeThreaded;
using dyn::ForEachPolygonThreaded;
using dyn::PolygonNormal;
using dyn::Next;
using dyn::PolyInRange;
using dyn::PolyIsIllegal;
using dyn::Prev;
using dyn::TakeSlot;
using dyn::WalkShared;

// Bits that name an item, in the order _DynCompute handles them.
constexpr int32_t kItemOrder[] = {
    DYN_OCTREE,            DYN_VERT_USED,         DYN_POLY_ILLEGAL,      DYN_POLY_KINDS,
    DYN_EDGES,             DYN_EDGE_ADJ_POLY,     DYN_VERT_ADJ_VERT,     DYN_VERT_ADJ_POLY,
    DYN_VERT_AVRG_DIST,    DYN_VERT_BL,           DYN_VERT_I,            DYN_VERT_I_CTR,
    DYN_VERT_I_AREA,       DYN_VERT_I_OCTREE,     DYN_EDGE_CENSUS,       DYN_POLY_NODE_FLAGS,
    DYN_POLY_VIND_OFFSET,  DYN_POLY_EIND,         DYN_POLY_FLAGS,        DYN_POLY_AREAS,
    DYN_POLY_CENTERS,      DYN_POLY_NRM,          DYN_VERT_NRM,          DYN_VERT_UVW,
    DYN_VERT_COL,
};

bool HasPositions(const GWKGeometry* g) { return g->vertPos != nullptr && g->numVert > 0; }



// --- counts -----------------------------------------------------------------

// With illegal, the illegal polygons are counted in the same walk
// (DYN_POLY_ILLEGAL, as ComputePolyIllegal counts them).
bool ComputeVertUsed(GWKGeometry* g, bool illegal = false) {
  GWKScratch<1> scratch(&g->header);
  uint8_t* used = nullptr;
  if (scratch.Alloc(&used, g->numVert, true) != ERR_NONE) return false;
  const int32_t nv = g->numVert;
  std::atomic<int32_t> illegalCount{0};
  if (!ForEachPolygonThreaded(g, [&](int32_t, int64_t, const int32_t* ind, int32_t n) {
        for (int32_t k = 0; k < n; ++k)
          if (ind[k] >= 0 && ind[k] < nv) {
#pragma omp atomic write
            used[ind[k]] = 1;
          }
        if (illegal && PolyIsIllegal(ind, n, nv))
          illegalCount.fetch_add(1, std::memory_order_relaxed);
      }))
    return false;
  int32_t count = 0;
#pragma omp parallel for if (g->threading == 1) schedule(static) reduction(+ : count)
  for (int32_t v = 0; v < nv; ++v) count += used[v];
  g->dyn.numVertUsed = count;
  g->dyn.numVertUnused = nv - count;
  if (illegal) g->dyn.numPolyIllegal = illegalCount.load(std::memory_order_relaxed);
  return true;
}

bool ComputePolyIllegal(GWKGeometry* g) {
  std::atomic<int32_t> count{0};
  if (!ForEachPolygonThreaded(g, [&](int32_t, int64_t, const int32_t* ind, int32_t n) {
        if (PolyIsIllegal(ind, n, g->numVert)) count.fetch_add(1, std::memory_order_relaxed);
      }))
    return false;
  g->dyn.numPolyIllegal = count.load(std::memory_order_relaxed);
  return true;
}

// Counted on all threads (integer sums: the same in any order).
bool ComputePolyKinds(GWKGeometry* g) {
  GWKGeometryDyn& d = g->dyn;
  const uint8_t* sizes = g->polyVNum;
  int32_t tris = 0, quads = 0, fivePlus = 0, twoMinus = 0;
#pragma omp parallel for if (g->threading == 1) schedule(static) \
    reduction(+ : tris, quads, fivePlus, twoMinus)
  for (int32_t p = 0; p < g->numPoly; ++p) {
    const int32_t n = sizes[p];
    tris += n == 3;
    quads += n == 4;
    fivePlus += n >= 5;
    twoMinus += n < 3;
  }
  d.numPolyTris = tris;
  d.numPolyQuads = quads;
  d.numPolyFivePlus = fivePlus;
  d.numPolyTwoMinus = twoMinus;
  return true;
}

// --- adjacency --------------------------------------------------------------

inline void AddUnique(int32_t* list, int32_t* count, int32_t v) {
  for (int32_t i = 0; i < *count; ++i)
    if (list[i] == v) return;
  list[(*count)++] = v;
}


// Number of in-range nodes at every vertex (times per), counted on all threads.
bool CountNodesPerVertex(GWKGeometry* g, int32_t* count, int32_t per) {
  const bool shared = WalkShared(g);
  return ForEachPolygonInRangeThreaded(g, [&](int32_t, int64_t, const int32_t* ind, int32_t n) {
    for (int32_t k = 0; k < n; ++k) {
      if (!shared) {
        count[ind[k]] += per;
        continue;
      }
#pragma omp atomic
      count[ind[k]] += per;
    }
  });
}

// Sorts the m keys of one list ascending (lists are a few entries long).
void SortAscending(int32_t* key, int32_t m) {
  for (int32_t i = 1; i < m; ++i) {
    const int32_t k = key[i];
    int32_t j = i;
    for (; j > 0 && key[j - 1] > k; --j) key[j] = key[j - 1];
    key[j] = k;
  }
}

// Each vertex has room for two neighbours per node; it lists the next corner's
// vertex, then the previous one's, in order of first appearance. Built on all
// threads by owners (VertexOwners): each counts the nodes of its vertices,
// then drops every node's pair into the next slot of its vertex in node order
// (the serial order, with no sort) and makes its vertices' lists unique in
// place, all in its own stretch.
// With polys, each node's polygon is also kept in its slot, as the polygons at
// every vertex (DYN_VERT_ADJ_POLY: ascending, once per node, the same lists
// that ComputeVertAdjPoly fills), half the room being their counts.
bool ComputeVertAdjVert(GWKGeometry* g, bool polys = false) {
  GWKGeometryDyn& d = g->dyn;
  const int32_t nv = g->numVert;
  GWKScratch<3> scratch(&g->header);
  int32_t* room = nullptr;
  if (polys) {
    if (GWKAlloc(&g->header, &d.vertAdjPolyNum, nv) != ERR_NONE) return false;
    room = d.vertAdjPolyNum;
  } else if (scratch.Alloc(&room, nv) != ERR_NONE) {
    return false;
  }
  dyn::VertexOwners w;
  if (!dyn::PlanVertexOwners(g, scratch, &w)) return false;
  dyn::ForEachOwner(g, w, [&](int32_t o) {
    const int32_t lo = w.bound[o], hi = w.bound[o + 1];
    std::memset(room + lo, 0, sizeof *room * (size_t)(hi - lo));
    dyn::ForEachOwnNode(g, w, o, [&](int32_t, int64_t, const int32_t* ind, int32_t, int32_t k) {
      room[ind[k]] += 2;
    });
  });
  if (!AllocFamily(&g->header, room, nv, &d.vertAdjVertList, &d.vertAdjVertArr, g->threading == 1))
    return false;
  if (GWKAlloc(&g->header, &d.vertAdjVertNum, nv) != ERR_NONE) return false;
  int32_t* keys = nullptr;
  if (polys) {
    const int64_t total = d.vertAdjVertArr[nv - 1] - d.vertAdjVertList + room[nv - 1];
    if (GWKAlloc(&g->header, &d.vertAdjPolyList, total / 2) != ERR_NONE ||
        GWKAlloc(&g->header, &d.vertAdjPolyArr, nv) != ERR_NONE)
      return false;
    keys = d.vertAdjPolyList;
    if (w.owners > 1) GWKAdviseTeamBlock(keys, (int64_t)sizeof *keys * (total / 2));
  }
  int32_t** polyArr = polys ? d.vertAdjPolyArr : nullptr;
  int32_t** arr = d.vertAdjVertArr;
  int32_t* num = d.vertAdjVertNum;
  const int32_t* list = d.vertAdjVertList;
  const auto fill = [&](int32_t o) {
    const int32_t lo = w.bound[o], hi = w.bound[o + 1];
    std::memset(num + lo, 0, sizeof *num * (size_t)(hi - lo));
    dyn::ForEachOwnNode(g, w, o, [&](int32_t p, int64_t, const int32_t* ind, int32_t n,
                                     int32_t k) {
      const int32_t v = ind[k];
      const int32_t slot = num[v]++;
      arr[v][2 * slot] = ind[Next(k, n)];
      arr[v][2 * slot + 1] = ind[Prev(k, n)];
      if (keys) keys[(arr[v] - list) / 2 + slot] = p;
    });
    for (int32_t v = lo; v < hi; ++v) {
      int32_t* a = arr[v];
      const int32_t m = room[v] / 2;
      if (polyArr) {
        polyArr[v] = keys + (a - list) / 2;
        room[v] = m;  // the polygon counts
      }
      // In place: the unique list never outgrows the pairs read so far.
      int32_t count = 0;
      for (int32_t i = 0; i < m; ++i) {
        const int32_t next = a[2 * i], prev = a[2 * i + 1];
        AddUnique(a, &count, next);
        AddUnique(a, &count, prev);
      }
      num[v] = count;
    }
  };
  ForEachOwner(g, w, fill, false);  // the blocks are marked already
  return true;
}

// Edges numbered by their lower vertex, then by that vertex's adjacency order.
// A vertex adjacent to itself (a one-corner polygon, a corner repeated next to
// itself) makes its own edge, so the table holds every pair (i, j) with j >= i.
// Built on all threads: each vertex's first edge number is the prefix sum of
// the edges of the vertices before it; a vertex numbers its own edges, then
// (after all have) reads the edges it shares with lower vertices from theirs.
bool ComputeEdges(GWKGeometry* g) {
  GWKGeometryDyn& d = g->dyn;
  int32_t* adjNum = g->_DynGetVertAdjVertNum();
  int32_t** adj = g->_DynGetVertAdjVertArr();
  if (!adjNum || !adj) return false;
  const int32_t nv = g->numVert;
  const bool threaded = g->threading == 1;
  GWKScratch<1> scratch(&g->header);
  int64_t* first = nullptr;  // first edge of each vertex, then the total
  if (scratch.Alloc(&first, (int64_t)nv + 1) != ERR_NONE) return false;
#pragma omp parallel for if (threaded) schedule(static)
  for (int32_t i = 0; i < nv; ++i) {
    int64_t own = 0;
    for (int32_t k = 0; k < adjNum[i]; ++k) own += adj[i][k] >= i;
    first[i + 1] = own;
  }
  first[0] = 0;
  for (int32_t i = 0; i < nv; ++i) first[i + 1] += first[i];
  const int64_t room = first[nv];
  if (room > INT32_MAX) return false;
  if (GWKAlloc(&g->header, &d.edges, room) != ERR_NONE) return false;
  if (!AllocFamily(&g->header, adjNum, nv, &d.vertAdjEdgeList, &d.vertAdjEdgeArr,
                   g->threading == 1))
    return false;
  if (GWKAlloc(&g->header, &d.vertAdjEdgeNum, nv, true) != ERR_NONE) return false;
  int32_t** edgeArr = d.vertAdjEdgeArr;
#pragma omp parallel for if (threaded) schedule(static)
  for (int32_t i = 0; i < nv; ++i) {
    int32_t e = (int32_t)first[i];
    for (int32_t k = 0; k < adjNum[i]; ++k) {
      const int32_t j = adj[i][k];
      if (j < i) continue;
      d.edges[e].a = i;
      d.edges[e].b = j;
      edgeArr[i][k] = e++;
    }
    d.vertAdjEdgeNum[i] = adjNum[i];
  }
  std::atomic<int32_t> ok{1};
#pragma omp parallel for if (threaded) schedule(static)
  for (int32_t i = 0; i < nv; ++i) {
    for (int32_t k = 0; k < adjNum[i]; ++k) {
      const int32_t j = adj[i][k];
      if (j >= i) continue;
      // j's edge with i sits at i's place in j's list.
      int32_t e = -1;
      for (int32_t l = 0; l < adjNum[j]; ++l)
        if (adj[j][l] == i) {
          e = edgeArr[j][l];
          break;
        }
      if (e < 0) ok.store(0, std::memory_order_relaxed);  // adjacency is symmetric; never taken
      edgeArr[i][k] = e;
    }
  }
  if (!ok.load(std::memory_order_relaxed)) return false;
  d.numEdges = (int32_t)room;
  return true;
}

// Per node, the edge from its vertex to the next corner's vertex.
bool ComputePolyEInd(GWKGeometry* g) {
  GWKGeometryDyn& d = g->dyn;
  int32_t* edgeNum = g->_DynGetVertAdjEdgeNum();
  int32_t** edgeArr = g->_DynGetVertAdjEdgeArr();
  int32_t** adj = g->_DynGetVertAdjVertArr();
  if (!edgeNum || !edgeArr || !adj) return false;
  const int64_t nodes = g->NodeCount();
  if (GWKAlloc(&g->header, &d.polyEInd, nodes) != ERR_NONE) return false;
  // The l-th edge of v joins v with its l-th adjacent vertex, so the lists
  // side by side find the edge without reading the edge table. Every node is
  // written by its own polygon (-1: none), on all threads.
  const int32_t nv = g->numVert;
  return ForEachPolygonThreaded(g, [&](int32_t, int64_t node, const int32_t* ind, int32_t n) {
    int32_t* out = d.polyEInd + node;
    const bool inRange = PolyInRange(ind, n, nv);
    for (int32_t k = 0; k < n; ++k) {
      out[k] = -1;
      if (!inRange) continue;
      const int32_t v = ind[k], w = ind[Next(k, n)];
      const int32_t* av = adj[v];
      for (int32_t l = 0; l < edgeNum[v]; ++l)
        if (av[l] == w) {
          out[k] = edgeArr[v][l];
          break;
        }
    }
  });
}

bool ComputeEdgeAdjPoly(GWKGeometry* g) {
  GWKGeometryDyn& d = g->dyn;
  int32_t* eind = g->_DynGetPolyEInd();
  if (!eind || !g->_DynGetEdges()) return false;
  const int32_t numEdges = d.numEdges;
  if (GWKAlloc(&g->header, &d.edgeAdjPolyNum, numEdges, true) != ERR_NONE) return false;
  int32_t* num = d.edgeAdjPolyNum;
  const bool shared = WalkShared(g);
  if (!ForEachPolygonThreaded(g, [&](int32_t, int64_t node, const int32_t*, int32_t n) {
        for (int32_t k = 0; k < n; ++k) {
          const int32_t e = eind[node + k];
          if (e >= 0 && e < numEdges) TakeSlot(&num[e], shared);
        }
      }))
    return false;
  if (!AllocFamily(&g->header, num, numEdges, &d.edgeAdjPolyList, &d.edgeAdjPolyArr,
                   g->threading == 1))
    return false;
  std::memset(num, 0, sizeof(int32_t) * (size_t)numEdges);
  // Polygons at every edge in ascending order, once per node: filled on all
  // threads into free slots, then each list sorted.
  int32_t** arr = d.edgeAdjPolyArr;
  if (!ForEachPolygonThreaded(g, [&](int32_t p, int64_t node, const int32_t*, int32_t n) {
        for (int32_t k = 0; k < n; ++k) {
          const int32_t e = eind[node + k];
          if (e >= 0 && e < numEdges) arr[e][TakeSlot(&num[e], shared)] = p;
        }
      }))
    return false;
  if (shared) {
#pragma omp parallel for schedule(dynamic, 4096)
    for (int32_t e = 0; e < numEdges; ++e) SortAscending(arr[e], num[e]);
  }
  return true;
}

// Polygons at every vertex in ascending order, once per node: filled on all
// threads into free slots, then each list sorted.
bool ComputeVertAdjPoly(GWKGeometry* g) {
  GWKGeometryDyn& d = g->dyn;
  const int32_t nv = g->numVert;
  if (GWKAlloc(&g->header, &d.vertAdjPolyNum, nv, true) != ERR_NONE) return false;
  if (!CountNodesPerVertex(g, d.vertAdjPolyNum, 1)) return false;
  if (!AllocFamily(&g->header, d.vertAdjPolyNum, nv, &d.vertAdjPolyList, &d.vertAdjPolyArr,
                   g->threading == 1))
    return false;
  std::memset(d.vertAdjPolyNum, 0, sizeof(int32_t) * (size_t)nv);
  int32_t** arr = d.vertAdjPolyArr;
  int32_t* num = d.vertAdjPolyNum;
  const bool shared = WalkShared(g);
  if (!ForEachPolygonInRangeThreaded(g, [&](int32_t p, int64_t, const int32_t* ind, int32_t n) {
        for (int32_t k = 0; k < n; ++k) arr[ind[k]][TakeSlot(&num[ind[k]], shared)] = p;
      }))
    return false;
#pragma omp parallel for if (g->threading == 1) schedule(dynamic, 4096)
  for (int32_t v = 0; v < nv; ++v) SortAscending(arr[v], num[v]);
  return true;
}

// --- per-node and per-polygon items -----------------------------------------

// Cosine of corner k of polygon ind (n corners) as the node flags keep it, and
// into c the cross product of its sides.
half CornerCosine(const GWKVec3* pos, const int32_t* ind, int32_t n, int32_t k, GWKVec3* c) {
  const GWKVec3& pk = pos[ind[k]];
  GWKVec3 a = Sub(pos[ind[Prev(k, n)]], pk);
  GWKVec3 b = Sub(pos[ind[Next(k, n)]], pk);
  *c = Cross(b, a);
  float aa = Dot(a, a), bb = Dot(b, b);
  float cosine = 1.0f;
  if (!(aa < 1e-12f) && !(bb < 1e-12f)) cosine = Dot(a, b) / (std::sqrt(aa) * std::sqrt(bb));
  if (cosine == 0.0f) cosine = 0.0f;  // no negative zero
  return half(cosine);
}

// Convex flag and corner cosine of every corner of one in-range polygon.
// c is a buffer of at least n vectors (n <= GWK_MAX_POLY_CORNERS).
void NodeFlagsOfPolygon(const GWKVec3* pos, const int32_t* ind, int32_t n, GWKVec3* c,
                        GWKNodeFlags* out) {
  for (int32_t k = 0; k < n; ++k) {
    out[k].unused = 0;
    out[k].flags = NODE_FLAG_CONVEX;
    out[k].cosine = CornerCosine(pos, ind, n, k, &c[k]);
  }
  if (n <= 3) return;

  float mx = 0, my = 0, mz = 0;
  for (int32_t k = 0; k < n; ++k) {
    mx = std::fmax(mx, std::fabs(c[k].x));
    my = std::fmax(my, std::fabs(c[k].y));
    mz = std::fmax(mz, std::fabs(c[k].z));
  }
  int axis;  // 0 x, 1 y, 2 z
  if (mz >= mx && mz >= my)
    axis = 2;
  else if (my >= mx && my >= mz)
    axis = 1;
  else
    axis = 0;
  auto comp = [axis](const GWKVec3& v) { return axis == 2 ? v.z : (axis == 1 ? v.y : v.x); };

  int32_t positive = 0, negative = 0;
  for (int32_t k = 0; k < n; ++k) {
    float s = comp(c[k]);
    if (s > 0) ++positive;
    if (s < 0) ++negative;
  }
  if (positive == 0 || negative == 0) return;

  // Twice the signed area of the projection across the dominant axis tells
  // which sign of the corner cross products is the convex one.
  float area2 = 0;
  for (int32_t k = 0; k < n; ++k) {
    const GWKVec3& p = pos[ind[k]];
    const GWKVec3& q = pos[ind[Next(k, n)]];
    if (axis == 2)
      area2 += p.x * q.y - q.x * p.y;
    else if (axis == 1)
      area2 += p.x * q.z - q.x * p.z;
    else
      area2 += p.z * q.y - p.y * q.z;
  }
  bool positiveIsConvex = axis == 2 ? area2 >= 0 : area2 <= 0;
  for (int32_t k = 0; k < n; ++k) {
    float s = comp(c[k]);
    bool convex = positiveIsConvex ? s >= 0 : s <= 0;
    out[k].flags = convex ? NODE_FLAG_CONVEX : 0;
  }
}

// NodeFlagsOfPolygon with a buffer of the size it needs.
void NodeFlagsOf(const GWKVec3* pos, const int32_t* ind, int32_t n, GWKNodeFlags* out) {
  // GWKVec3 zeroes itself: the full-size buffer only where it is needed.
  if (n <= 4) {
    GWKVec3 c[4];
    NodeFlagsOfPolygon(pos, ind, n, c, out);
  } else {
    GWKVec3 c[GWK_MAX_POLY_CORNERS];
    NodeFlagsOfPolygon(pos, ind, n, c, out);
  }
}

bool ComputePolyNodeFlags(GWKGeometry* g) {
  GWKGeometryDyn& d = g->dyn;
  if (GWKAlloc(&g->header, &d.polyNodeFlags, g->NodeCount()) != ERR_NONE) return false;
  return ForEachPolygonThreaded(g, [&](int32_t, int64_t node, const int32_t* ind, int32_t n) {
    GWKNodeFlags* out = d.polyNodeFlags + node;
    if (PolyInRange(ind, n, g->numVert)) {
      NodeFlagsOf(g->vertPos, ind, n, out);
      return;
    }
    for (int32_t k = 0; k < n; ++k) {
      out[k].unused = 0;
      out[k].flags = 0;
      out[k].cosine = half(1.0f);
    }
  });
}

bool ComputePolyVIndOffset(GWKGeometry* g) {
  GWKGeometryDyn& d = g->dyn;
  if (g->NodeCount() > INT32_MAX) return false;
  if (GWKAlloc(&g->header, &d.polyVIndOffset, g->numPoly) != ERR_NONE) return false;
  int32_t* offset = d.polyVIndOffset;
  return ForEachPolygonThreaded(g, [offset](int32_t p, int64_t node, const int32_t*, int32_t) {
    offset[p] = (int32_t)node;
  });
}

bool ComputePolyFlags(GWKGeometry* g) {
  GWKGeometryDyn& d = g->dyn;
  GWKNodeFlags* nf = g->_DynGetPolyNodeFlags();
  int32_t illegal = g->_DynGetNumPolyIllegal();
  if (!nf || d.numPolyIllegal < 0) return false;
  if (GWKAlloc(&g->header, &d.polyFlags, g->numPoly, true) != ERR_NONE) return false;
  ForEachPolygon(g, [&](int32_t p, int64_t node, const int32_t* ind, int32_t n) {
    if (illegal > 0 && PolyIsIllegal(ind, n, g->numVert)) {
      d.polyFlags[p] = POLY_FLAG_ILLEGAL;
      return;
    }
    bool convex = true;
    for (int32_t k = 0; k < n; ++k)
      if (!(nf[node + k].flags & NODE_FLAG_CONVEX)) convex = false;
    d.polyFlags[p] = convex ? POLY_FLAG_CONVEX : 0;
  });
  return true;
}

// Polygon normals (PolygonNormal) from the node flags.
bool ComputePolyNrm(GWKGeometry* g) {
  GWKGeometryDyn& d = g->dyn;
  GWKNodeFlags* nf = g->_DynGetPolyNodeFlags();
  if (!nf) return false;
  // Every polygon is written on the threads (no serial clearing first).
  if (GWKAlloc(&g->header, &d.polyNrm, g->numPoly) != ERR_NONE) return false;
  const GWKVec3* pos = g->vertPos;
  const int32_t nv = g->numVert;
  return ForEachPolygonThreaded(g, [&](int32_t p, int64_t node, const int32_t* ind, int32_t n) {
    d.polyNrm[p] = PolygonNormal(pos, nv, ind, n, nf + node);
  });
}

// Signed: positive where the corners run counter-clockwise about the normal.
bool ComputePolyAreas(GWKGeometry* g) {
  GWKGeometryDyn& d = g->dyn;
  GWKVec3* nrm = g->_DynGetPolyNrm();
  if (!nrm) return false;
  if (GWKAlloc(&g->header, &d.polyAreas, g->numPoly, true) != ERR_NONE) return false;
  const GWKVec3* pos = g->vertPos;
  return ForEachPolygonInRangeThreaded(g, [&](int32_t p, int64_t, const int32_t* ind, int32_t n) {
    if (n == 0) return;
    GWKVec3 s;
    for (int32_t k = 0; k < n; ++k) {
      GWKVec3 c = Cross(pos[ind[k]], pos[ind[Next(k, n)]]);
      s = GWKVec3(s.x + c.x, s.y + c.y, s.z + c.z);
    }
    d.polyAreas[p] = 0.5f * Dot(s, nrm[p]);
  });
}

bool ComputePolyCenters(GWKGeometry* g) {
  GWKGeometryDyn& d = g->dyn;
  if (GWKAlloc(&g->header, &d.polyCenters, g->numPoly, true) != ERR_NONE) return false;
  const GWKVec3* pos = g->vertPos;
  return ForEachPolygonInRangeThreaded(g, [&](int32_t p, int64_t, const int32_t* ind, int32_t n) {
    if (n == 0) return;
    GWKVec3 s;
    for (int32_t k = 0; k < n; ++k)
      s = GWKVec3(s.x + pos[ind[k]].x, s.y + pos[ind[k]].y, s.z + pos[ind[k]].z);
    float inv = 1.0f / (float)n;
    d.polyCenters[p] = GWKVec3(s.x * inv, s.y * inv, s.z * inv);
  });
}

// --- accessor pattern ---------------------------------------------------------

int32_t CountItem(GWKGeometry* g, const int32_t* member, int32_t bit) {
  if (!HasPositions(g)) return 0;
  if (*member >= 0) return *member;
  if (!g->_DynCompute(bit)) {
    g->_DynFree(bit);
    return 0;
  }
  return *member > 0 ? *member : 0;
}

template <class T>
T* ArrayItem(GWKGeometry* g, T* const* member, int32_t bit) {
  if (!HasPositions(g)) return nullptr;
  if (*member) return *member;
  if (!g->_DynCompute(bit)) {
    g->_DynFree(bit);
    return nullptr;
  }
  return *member;
}

}  // namespace

// A triangle's corners are all convex, and its cosines are formed one by one up
// to the first that is not straight; a larger polygon takes all its node flags.
uint16_t dyn::NormalCornerOf(const GWKVec3* pos, const int32_t* ind, int32_t n) {
  if (n <= 3) {
    for (int32_t k = 0; k < n; ++k) {
      GWKVec3 c;
      if (CornerBent(CornerCosine(pos, ind, n, k, &c))) return (uint16_t)(k | kNormalCornerConvex);
    }
    return kNormalCornerConvex;
  }
  GWKNodeFlags f[GWK_MAX_POLY_CORNERS];  // trivial: nothing is cleared
  NodeFlagsOf(pos, ind, n, f);
  return NormalCorner(f, n);
}

// --- framework ----------------------------------------------------------------

void GWKGeometry::_DynFree(int32_t mask) {
  GWKMemTracker* t = &header;
  GWKGeometryDyn& d = dyn;
  if (mask & DYN_OCTREE) {
    if (d.octree) {
      d.octree->Clear();
      delete d.octree;
      d.octree = nullptr;
    }
  }
  if (mask & DYN_VERT_USED) d.numVertUsed = d.numVertUnused = -1;
  if (mask & DYN_POLY_ILLEGAL) d.numPolyIllegal = -1;
  if (mask & DYN_EDGE_CENSUS) d.numEdgesOnePoly = d.numEdgesManyPolys = d.numEdgesSameWay = -1;
  if (mask & DYN_POLY_KINDS)
    d.numPolyTris = d.numPolyQuads = d.numPolyFivePlus = d.numPolyTwoMinus = -1;
  if (mask & DYN_EDGES) {
    d.numEdges = -1;
    GWKFree(t, &d.edges);
    GWKFree(t, &d.vertAdjEdgeNum);
    GWKFree(t, &d.vertAdjEdgeList);
    GWKFree(t, &d.vertAdjEdgeArr);
  }
  if (mask & DYN_EDGE_ADJ_POLY) {
    GWKFree(t, &d.edgeAdjPolyNum);
    GWKFree(t, &d.edgeAdjPolyList);
    GWKFree(t, &d.edgeAdjPolyArr);
  }
  if (mask & DYN_VERT_ADJ_VERT) {
    GWKFree(t, &d.vertAdjVertNum);
    GWKFree(t, &d.vertAdjVertList);
    GWKFree(t, &d.vertAdjVertArr);
  }
  if (mask & DYN_VERT_ADJ_POLY) {
    GWKFree(t, &d.vertAdjPolyNum);
    GWKFree(t, &d.vertAdjPolyList);
    GWKFree(t, &d.vertAdjPolyArr);
  }
  if (mask & DYN_VERT_AVRG_DIST) GWKFree(t, &d.vertAvrgDist);
  if (mask & DYN_VERT_BL) {
    d.numVertBL = -1;
    GWKFree(t, &d.vertBLIntIdx);
    GWKFree(t, &d.vertBLVertIdx);
  }
  if (mask & DYN_VERT_I) {
    d.numVertI = -1;
    GWKFree(t, &d.vertIID);
    GWKFree(t, &d.vertINum);
    GWKFree(t, &d.vertIList);
    GWKFree(t, &d.vertIArr);
  }
  if (mask & DYN_VERT_I_CTR) GWKFree(t, &d.vertICtr);
  if (mask & DYN_VERT_I_AREA) GWKFree(t, &d.vertIArea);
  if (mask & DYN_VERT_I_OCTREE) {
    delete[] d.vertIOctree;  // each destructor clears its octree
    d.vertIOctree = nullptr;
  }
  if (mask & DYN_POLY_NODE_FLAGS) GWKFree(t, &d.polyNodeFlags);
  if (mask & DYN_POLY_VIND_OFFSET) GWKFree(t, &d.polyVIndOffset);
  if (mask & DYN_POLY_EIND) GWKFree(t, &d.polyEInd);
  if (mask & DYN_POLY_FLAGS) GWKFree(t, &d.polyFlags);
  if (mask & DYN_POLY_AREAS) GWKFree(t, &d.polyAreas);
  if (mask & DYN_POLY_CENTERS) GWKFree(t, &d.polyCenters);
  if (mask & DYN_POLY_NRM) GWKFree(t, &d.polyNrm);
  if (mask & DYN_VERT_NRM) GWKFree(t, &d.vertNrm);
  if (mask & DYN_VERT_UVW) GWKFree(t, &d.vertUvw);
  if (mask & DYN_VERT_COL) GWKFree(t, &d.vertCol);
}

bool GWKGeometry::_DynCompute(int32_t mask) {
  if (!vertPos) {
    _DynFree(DYN_ALL);
    return false;
  }
  if (numVert < 1) {
    _DynFree(DYN_ALL);
    return true;
  }
  // Both vertex adjacencies come from one walk over the polygons, and so do
  // the used vertices and the illegal polygons.
  const bool adjBoth = (mask & DYN_VERT_ADJ_VERT) && (mask & DYN_VERT_ADJ_POLY);
  const bool countsBoth = (mask & DYN_VERT_USED) && (mask & DYN_POLY_ILLEGAL);
  for (int32_t bit : kItemOrder) {
    if (!(mask & bit) || (adjBoth && bit == DYN_VERT_ADJ_POLY) ||
        (countsBoth && bit == DYN_POLY_ILLEGAL))
      continue;
    if (adjBoth && bit == DYN_VERT_ADJ_VERT)
      _DynFree(DYN_VERT_ADJ_VERT | DYN_VERT_ADJ_POLY);
    else if (countsBoth && bit == DYN_VERT_USED)
      _DynFree(DYN_VERT_USED | DYN_POLY_ILLEGAL);
    else
      _DynFree(bit);
    bool ok;
    switch (bit) {
      case DYN_VERT_USED:
        ok = ComputeVertUsed(this, countsBoth);
        break;
      case DYN_POLY_ILLEGAL:
        ok = ComputePolyIllegal(this);
        break;
      case DYN_POLY_KINDS:
        ok = ComputePolyKinds(this);
        break;
      case DYN_EDGES:
        ok = ComputeEdges(this);
        break;
      case DYN_EDGE_ADJ_POLY:
        ok = ComputeEdgeAdjPoly(this);
        break;
      case DYN_VERT_ADJ_VERT:
        ok = ComputeVertAdjVert(this, adjBoth);
        break;
      case DYN_VERT_ADJ_POLY:
        ok = ComputeVertAdjPoly(this);
        break;
      case DYN_EDGE_CENSUS:
        ok = GWKComputeEdgeCensus(this);
        break;
      case DYN_POLY_NODE_FLAGS:
        ok = ComputePolyNodeFlags(this);
        break;
      case DYN_POLY_VIND_OFFSET:
        ok = ComputePolyVIndOffset(this);
        break;
      case DYN_POLY_EIND:
        ok = ComputePolyEInd(this);
        break;
      case DYN_POLY_FLAGS:
        ok = ComputePolyFlags(this);
        break;
      case DYN_POLY_AREAS:
        ok = ComputePolyAreas(this);
        break;
      case DYN_POLY_CENTERS:
        ok = ComputePolyCenters(this);
        break;
      case DYN_POLY_NRM:
        ok = ComputePolyNrm(this);
        break;
      default:
        ok = _DynComputeVertexItem(bit);
        break;
    }
    if (!ok) return false;
  }
  return true;
}

// --- accessors ----------------------------------------------------------------

// Each accessor hands out one member of one item (see CountItem / ArrayItem).
#define DYN_COUNT(Name, member, bit) \
  int32_t GWKGeometry::Name() { return CountItem(this, &dyn.member, bit); }
#define DYN_ARRAY(Type, Name, member, bit) \
  Type GWKGeometry::Name() { return ArrayItem(this, &dyn.member, bit); }

DYN_COUNT(_DynGetNumVertUsed, numVertUsed, DYN_VERT_USED)
DYN_COUNT(_DynGetNumVertUnused, numVertUnused, DYN_VERT_USED)
DYN_COUNT(_DynGetNumPolyIllegal, numPolyIllegal, DYN_POLY_ILLEGAL)
DYN_COUNT(_DynGetNumPolyTris, numPolyTris, DYN_POLY_KINDS)
DYN_COUNT(_DynGetNumPolyQuads, numPolyQuads, DYN_POLY_KINDS)
DYN_COUNT(_DynGetNumPolyFivePlus, numPolyFivePlus, DYN_POLY_KINDS)
DYN_COUNT(_DynGetNumPolyTwoMinus, numPolyTwoMinus, DYN_POLY_KINDS)
DYN_COUNT(_DynGetNumEdges, numEdges, DYN_EDGES)
DYN_ARRAY(GWKEdge*, _DynGetEdges, edges, DYN_EDGES)
DYN_ARRAY(int32_t*, _DynGetVertAdjEdgeNum, vertAdjEdgeNum, DYN_EDGES)
DYN_ARRAY(int32_t**, _DynGetVertAdjEdgeArr, vertAdjEdgeArr, DYN_EDGES)
DYN_ARRAY(int32_t*, _DynGetEdgeAdjPolyNum, edgeAdjPolyNum, DYN_EDGE_ADJ_POLY)
DYN_ARRAY(int32_t**, _DynGetEdgeAdjPolyArr, edgeAdjPolyArr, DYN_EDGE_ADJ_POLY)
DYN_ARRAY(int32_t*, _DynGetVertAdjVertNum, vertAdjVertNum, DYN_VERT_ADJ_VERT)
DYN_ARRAY(int32_t**, _DynGetVertAdjVertArr, vertAdjVertArr, DYN_VERT_ADJ_VERT)
DYN_ARRAY(int32_t*, _DynGetVertAdjPolyNum, vertAdjPolyNum, DYN_VERT_ADJ_POLY)
DYN_ARRAY(int32_t**, _DynGetVertAdjPolyArr, vertAdjPolyArr, DYN_VERT_ADJ_POLY)
DYN_ARRAY(float*, _DynGetVertAvrgDistToAdjVert, vertAvrgDist, DYN_VERT_AVRG_DIST)
DYN_COUNT(_DynGetNumVertBL, numVertBL, DYN_VERT_BL)
DYN_ARRAY(int32_t*, _DynGetVertBLIntIdx, vertBLIntIdx, DYN_VERT_BL)
DYN_ARRAY(int32_t*, _DynGetVertBLVertIdx, vertBLVertIdx, DYN_VERT_BL)
DYN_COUNT(_DynGetNumVertI, numVertI, DYN_VERT_I)
DYN_ARRAY(GWKVec3*, _DynGetVertICtr, vertICtr, DYN_VERT_I_CTR)
DYN_ARRAY(float*, _DynGetVertIArea, vertIArea, DYN_VERT_I_AREA)
DYN_ARRAY(GWKOctree*, _DynGetVertIOctree, vertIOctree, DYN_VERT_I_OCTREE)
DYN_ARRAY(GWKNodeFlags*, _DynGetPolyNodeFlags, polyNodeFlags, DYN_POLY_NODE_FLAGS)
DYN_ARRAY(int32_t*, _DynGetPolyVIndOffset, polyVIndOffset, DYN_POLY_VIND_OFFSET)
DYN_ARRAY(int32_t*, _DynGetPolyEInd, polyEInd, DYN_POLY_EIND)
DYN_ARRAY(uint8_t*, _DynGetPolyFlags, polyFlags, DYN_POLY_FLAGS)
DYN_ARRAY(float*, _DynGetPolyAreas, polyAreas, DYN_POLY_AREAS)
DYN_ARRAY(GWKVec3*, _DynGetPolyCenters, polyCenters, DYN_POLY_CENTERS)
DYN_ARRAY(GWKVec3*, _DynGetPolyNrm, polyNrm, DYN_POLY_NRM)
DYN_ARRAY(GWKVec3*, _DynGetVertNrm, vertNrm, DYN_VERT_NRM)
DYN_ARRAY(GWKVec3*, _DynGetVertUvw, vertUvw, DYN_VERT_UVW)
DYN_ARRAY(GWKVec4*, _DynGetVertCol, vertCol, DYN_VERT_COL)

#undef DYN_COUNT
#undef DYN_ARRAY

// The octree also has to be valid.
GWKOctree* GWKGeometry::_DynGetOctree() {
  if (!HasPositions(this)) return nullptr;
  if (dyn.octree && dyn.octree->valid) return dyn.octree;
  if (!_DynCompute(DYN_OCTREE)) {
    _DynFree(DYN_OCTREE);
    return nullptr;
  }
  return dyn.octree;
}

int32_t* GWKGeometry::_DynGetVertIID(int32_t** vertINum, int32_t*** vertIArr) {
  if (vertINum) *vertINum = nullptr;
  if (vertIArr) *vertIArr = nullptr;
  int32_t* ids = ArrayItem(this, &dyn.vertIID, DYN_VERT_I);
  if (!ids) return nullptr;
  if (vertINum) *vertINum = dyn.vertINum;
  if (vertIArr) *vertIArr = dyn.vertIArr;
  return ids;
}
