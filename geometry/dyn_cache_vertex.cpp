// Derived-data items about vertices: normals, vertex means of the per-node
// UVWs and colours, mean distances, boundary loops, islands with their centres
// and areas, the whole-geometry octree and the island octrees; and the two
// octree position callbacks that index the positions through a list.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>

#include <omp.h>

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

// Most runs of the threaded node sums.
constexpr int32_t kMaxSumRuns = 64;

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

// Sums of the node values (and node counts) of each vertex in node order, as
// one serial pass over the nodes makes them. On threads, the polygons are cut
// into one run of blocks per thread: a vertex whose nodes all lie in one run is
// summed by that run's thread, in node order; a vertex in two runs or more is
// marked (each run writes its own number on its vertices, then marks a vertex
// that holds another's) and its nodes are summed after, in node order, by one
// owner: the vertices are cut into one stretch per run, and each stretch's
// marked nodes are summed together on one thread. sum and num are zeroed here
// first: on threads, each thread writes its own stretch of them before any
// random access, since fresh pages first read and then written by many threads
// at once fault twice and flush the TLB of every core. T is GWKVec3 or GWKVec4.
template <class T>
bool SumNodeValues(GWKGeometry* g, const T* nodeValues, T* sum, int32_t* num) {
  constexpr size_t kWidth = sizeof(T) / sizeof(float);
  auto add = [&](int32_t v, int64_t node) {
    float* s = &sum[v].x;
    const float* a = &nodeValues[node].x;
    for (size_t c = 0; c < kWidth; ++c) s[c] += a[c];
    ++num[v];
  };
  const int32_t blocks = dyn::PolygonBlocks(g->numPoly);
  const int32_t runs =
      g->threading == 1 ? std::min({omp_get_max_threads(), blocks / 4, kMaxSumRuns}) : 1;
  const int32_t nv = g->numVert;
  if (runs < 2) {
    std::memset(static_cast<void*>(sum), 0, sizeof *sum * (size_t)nv);
    std::memset(num, 0, sizeof *num * (size_t)nv);
    ForEachPolygonInRange(g, [&](int32_t, int64_t node, const int32_t* ind, int32_t n) {
      for (int32_t k = 0; k < n; ++k) add(ind[k], node + k);
    });
    return true;
  }
  GWKScratch<4> scratch(&g->header);
  int64_t* start = nullptr;  // the node offset of each block
  int32_t* run = nullptr;    // the run that wrote last on each vertex
  uint8_t* shared = nullptr;
  int64_t* spill = nullptr;  // the marked vertices' nodes: by owner, each in node order
  if (scratch.Alloc(&start, (int64_t)blocks + 1) != ERR_NONE ||
      scratch.Alloc(&run, g->numVert) != ERR_NONE ||
      scratch.Alloc(&shared, g->numVert) != ERR_NONE)
    return false;
  // Calls f(v, node) for every in-range node of run r.
  auto forRun = [&](int32_t r, auto f) {
    const int32_t end = (int32_t)((int64_t)blocks * (r + 1) / runs);
    for (int32_t b = (int32_t)((int64_t)blocks * r / runs); b < end; ++b)
      dyn::ForEachPolygonOfBlock(g, start, b, [&](int32_t, int64_t node, const int32_t* ind,
                                                  int32_t n) {
        if (!dyn::PolyInRange(ind, n, nv)) return;
        for (int32_t k = 0; k < n; ++k) f(ind[k], node + k);
      });
  };
  // Each marked vertex has an owner among the runs (by its stretch of the
  // vertices); a marked node goes to its owner's part of the spill, after the
  // nodes of earlier runs, so that every owner's part lists its nodes in node
  // order. place[o * runs + r]: where run r's nodes of owner o start.
  const uint64_t scale = ((uint64_t)runs << 32) / (uint64_t)nv;
  auto owner = [scale](int32_t v) { return (int32_t)(((uint64_t)(uint32_t)v * scale) >> 32); };
  int64_t place[kMaxSumRuns * kMaxSumRuns];
  int64_t ownerStart[kMaxSumRuns + 1];
  bool ok = true;
#pragma omp parallel num_threads(runs)
  {
    dyn::BlockStartsInTeam(g->polyVNum, g->numPoly, dyn::kPolyBlock, start);
#pragma omp for schedule(static)
    for (int32_t v = 0; v < nv; ++v) {
      sum[v] = T();
      num[v] = 0;
      run[v] = -1;
      shared[v] = 0;
    }
#pragma omp for schedule(static, 1)
    for (int32_t r = 0; r < runs; ++r)
      forRun(r, [&](int32_t v, int64_t) {
#pragma omp atomic write
        run[v] = r;
      });
#pragma omp for schedule(static, 1)
    for (int32_t r = 0; r < runs; ++r)
      forRun(r, [&](int32_t v, int64_t) {
        int32_t last;
#pragma omp atomic read
        last = run[v];
        if (last != r) {
#pragma omp atomic write
          shared[v] = 1;
        }
      });
#pragma omp for schedule(static, 1)
    for (int32_t r = 0; r < runs; ++r) {
      int64_t count[kMaxSumRuns] = {};
      forRun(r, [&](int32_t v, int64_t node) {
        if (shared[v])
          ++count[owner(v)];
        else
          add(v, node);
      });
      for (int32_t o = 0; o < runs; ++o) place[o * runs + r] = count[o];
    }
#pragma omp single
    {
      int64_t at = 0;
      for (int32_t i = 0; i < runs * runs; ++i) {
        if (i % runs == 0) ownerStart[i / runs] = at;
        const int64_t c = place[i];
        place[i] = at;
        at += c;
      }
      ownerStart[runs] = at;
      ok = scratch.Alloc(&spill, at) == ERR_NONE;
    }
    if (ok) {
#pragma omp for schedule(static, 1)
      for (int32_t r = 0; r < runs; ++r) {
        int64_t out[kMaxSumRuns];
        for (int32_t o = 0; o < runs; ++o) out[o] = place[o * runs + r];
        forRun(r, [&](int32_t v, int64_t node) {
          if (shared[v]) spill[out[owner(v)]++] = node;
        });
      }
#pragma omp for schedule(static, 1)
      for (int32_t o = 0; o < runs; ++o)
        for (int64_t i = ownerStart[o]; i < ownerStart[o + 1]; ++i)
          add(g->polyVInd[spill[i]], spill[i]);
    }
  }
  return ok;
}

// Mean of the node values of each vertex; a vertex without nodes keeps `none`.
// T is GWKVec3 or GWKVec4.
template <class T>
bool NodeMean(GWKGeometry* g, const T* nodeValues, T** out, const T& none) {
  GWKScratch<1> scratch(&g->header);
  int32_t* num = nullptr;
  if (scratch.Alloc(&num, g->numVert) != ERR_NONE) return false;
  if (GWKAlloc(&g->header, out, g->numVert) != ERR_NONE) return false;
  T* sum = *out;
  if (!SumNodeValues(g, nodeValues, sum, num)) return false;
#pragma omp parallel for if (g->threading == 1) schedule(static)
  for (int32_t v = 0; v < g->numVert; ++v) {
    if (num[v] == 0) {
      sum[v] = none;
      continue;
    }
    const float inv = 1.0f / (float)num[v];
    float* s = &sum[v].x;
    for (size_t c = 0; c < sizeof(T) / sizeof(float); ++c) s[c] *= inv;
  }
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
