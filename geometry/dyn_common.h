#pragma once
// Helpers shared by the derived-data steps (topology and vertex items): polygon
// walks that skip polygons with an index out of range, the vertex owners (each
// thread walking, in node order, the nodes of its own stretch of vertices), and
// the flat-list allocation.
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "geometry/geometry.h"

namespace dyn {

// Corner after / before corner k of n (no division in the hot loops).
inline int32_t Next(int32_t k, int32_t n) { return k + 1 == n ? 0 : k + 1; }
inline int32_t Prev(int32_t k, int32_t n) { return k == 0 ? n - 1 : k - 1; }

// Whether the threaded walks of g may run on more than one thread (their
// counters are then taken atomically).
inline bool WalkShared(const GWKGeometry* g) {
  return g->threading == 1 && omp_get_max_threads() > 1;
}

// Slot of the next entry in counter c: its value before step is added.
template <class T>
inline T TakeSlot(T* c, bool shared, T step = 1) {
  T slot;
  if (!shared) {
    slot = *c;
    *c += step;
    return slot;
  }
#pragma omp atomic capture
  {
    slot = *c;
    *c += step;
  }
  return slot;
}

inline bool PolyInRange(const int32_t* ind, int32_t n, int32_t numVert) {
  for (int32_t k = 0; k < n; ++k)
    if (ind[k] < 0 || ind[k] >= numVert) return false;
  return true;
}

// Fewer than three corners, an index out of range, or any two corners on one vertex.
inline bool PolyIsIllegal(const int32_t* ind, int32_t n, int32_t numVert) {
  if (n < 3 || !PolyInRange(ind, n, numVert)) return true;
  for (int32_t k = 0; k < n; ++k)
    for (int32_t l = k + 1; l < n; ++l)
      if (ind[k] == ind[l]) return true;
  return false;
}

// Calls f(p, node, ind, n) for every polygon in order: node is the index of
// its first node, ind its n vertex indices.
template <class F>
void ForEachPolygon(const GWKGeometry* g, F f) {
  int64_t node = 0;
  for (int32_t p = 0; p < g->numPoly; ++p) {
    int32_t n = g->polyVNum[p];
    f(p, node, g->polyVInd + node, n);
    node += n;
  }
}

// The same for the polygons whose indices are all in range.
template <class F>
void ForEachPolygonInRange(const GWKGeometry* g, F f) {
  const int32_t nv = g->numVert;
  ForEachPolygon(g, [&](int32_t p, int64_t node, const int32_t* ind, int32_t n) {
    if (PolyInRange(ind, n, nv)) f(p, node, ind, n);
  });
}

// Polygons are walked on threads in blocks of kPolyBlock; block b starts at
// node start[b] (PolygonBlockStarts), start[blocks] being the node count.
constexpr int32_t kPolyBlock = 4096;

inline int32_t PolygonBlocks(int32_t numPoly) { return numPoly / kPolyBlock + 1; }

// start[b + 1] = start[b] + the sum of sizes[b * block ..] over one block, for
// every block of count elements (count / block + 1 of them), start[0] = 0: the
// block sums shared by the team when called inside a parallel region, then a
// serial prefix over them on one thread (a barrier after it).
template <class T>
void BlockStartsInTeam(const T* sizes, int32_t count, int32_t block, int64_t* start) {
  const int32_t blocks = count / block + 1;
#pragma omp for schedule(static)
  for (int32_t b = 0; b < blocks; ++b) {
    const int32_t end = b + 1 < blocks ? (b + 1) * block : count;
    int64_t sum = 0;
    for (int32_t i = b * block; i < end; ++i) sum += sizes[i];
    start[b + 1] = sum;
  }
#pragma omp single
  {
    start[0] = 0;
    for (int32_t b = 0; b < blocks; ++b) start[b + 1] += start[b];
  }
}

// The same in a region of its own on all threads when threaded.
template <class T>
void BlockStarts(const T* sizes, int32_t count, int32_t block, int64_t* start, bool threaded) {
#pragma omp parallel if (threaded)
  BlockStartsInTeam(sizes, count, block, start);
}

// The node offset of each polygon block, PolygonBlocks(numPoly) + 1 entries.
inline void PolygonBlockStarts(const GWKGeometry* g, int64_t* start, bool threaded) {
  BlockStarts(g->polyVNum, g->numPoly, kPolyBlock, start, threaded);
}

// ForEachPolygon over the polygons of block b alone (blocks of Block polygons,
// start their node offsets).
template <int32_t Block = kPolyBlock, class F>
void ForEachPolygonOfBlock(const GWKGeometry* g, const int64_t* start, int32_t b, F f) {
  const int32_t np = g->numPoly;
  const int32_t end = b + 1 < np / Block + 1 ? (b + 1) * Block : np;
  int64_t node = start[b];
  for (int32_t p = b * Block; p < end; ++p) {
    const int32_t n = g->polyVNum[p];
    f(p, node, g->polyVInd + node, n);
    node += n;
  }
}

// ForEachPolygon on all threads when g threads. f must write only data of its
// own polygon and nodes; then the result is the serial one. False when the
// block offsets could not be allocated (nothing was called).
template <class F>
bool ForEachPolygonThreaded(GWKGeometry* g, F f) {
  const int32_t blocks = PolygonBlocks(g->numPoly);
  if (g->threading != 1 || blocks < 4) {
    ForEachPolygon(g, f);
    return true;
  }
  int64_t* start = nullptr;
  if (GWKAlloc(&g->header, &start, (int64_t)blocks + 1) != ERR_NONE) return false;
  // The offsets and the walk in one region.
#pragma omp parallel
  {
    BlockStartsInTeam(g->polyVNum, g->numPoly, kPolyBlock, start);
#pragma omp for schedule(dynamic, 1)
    for (int32_t b = 0; b < blocks; ++b) ForEachPolygonOfBlock(g, start, b, f);
  }
  GWKFree(&g->header, &start);
  return true;
}

// The corner a polygon normal is taken at, with that corner's convexity, as one
// record: the corner in the low byte, 0x100 for convex.
constexpr uint16_t kNormalCornerConvex = 0x100;

// Whether a corner with this cosine is neither straight nor degenerate:
// |cosine| < 1, read from the half's bits (below 0x3c00, the bits of 1, and
// never for infinity or NaN) without its conversion to float.
inline bool CornerBent(half cosine) { return (cosine.bits() & 0x7fff) < 0x3c00; }

// From the node flags f of a polygon of n corners: its first bent corner, else
// corner 0.
inline uint16_t NormalCorner(const GWKNodeFlags* f, int32_t n) {
  int32_t k = 0;
  for (int32_t i = 0; i < n; ++i)
    if (CornerBent(f[i].cosine)) {
      k = i;
      break;
    }
  return (uint16_t)(k | ((f[k].flags & NODE_FLAG_CONVEX) ? kNormalCornerConvex : 0));
}

// The same record from the positions, for a polygon with n >= 3 corners all in
// range: what NormalCorner reads from the node flags the cache computes there.
uint16_t NormalCornerOf(const GWKVec3* pos, const int32_t* ind, int32_t n);

// Normal of polygon ind (n >= 3 corners, all in range) at the record's corner,
// turned by its convexity so that it points to the counter-clockwise side.
inline GWKVec3 CornerNormal(const GWKVec3* pos, const int32_t* ind, int32_t n, uint16_t corner) {
  const int32_t k = corner & 0xff;
  const GWKVec3& pk = pos[ind[k]];
  GWKVec3 nrm = Cross(Sub(pos[ind[Next(k, n)]], pk), Sub(pos[ind[Prev(k, n)]], pk));
  float len = std::sqrt(Dot(nrm, nrm));
  if (len >= 1e-15f) nrm = GWKVec3(nrm.x / len, nrm.y / len, nrm.z / len);
  if (!(corner & kNormalCornerConvex)) nrm = GWKVec3(-nrm.x, -nrm.y, -nrm.z);
  return nrm;
}

// Normal of polygon ind (n corners) from positions pos and its node flags f, at
// its NormalCorner. Zero below three corners or with an index out of range.
inline GWKVec3 PolygonNormal(const GWKVec3* pos, int32_t numVert, const int32_t* ind, int32_t n,
                             const GWKNodeFlags* f) {
  if (n < 3 || !PolyInRange(ind, n, numVert)) return GWKVec3();
  return CornerNormal(pos, ind, n, NormalCorner(f, n));
}

// The same for the polygons whose indices are all in range.
template <class F>
bool ForEachPolygonInRangeThreaded(GWKGeometry* g, F f) {
  const int32_t nv = g->numVert;
  return ForEachPolygonThreaded(g, [&](int32_t p, int64_t node, const int32_t* ind, int32_t n) {
    if (PolyInRange(ind, n, nv)) f(p, node, ind, n);
  });
}

// Vertices cut into one stretch per owner, with every block of kOwnerBlock
// polygons marked by the owners whose vertices its in-range nodes name: each
// owner walks, in node order, only the blocks that name its vertices and takes
// only its own nodes. So every vertex's nodes are taken on one thread in node
// order, as one serial walk takes them, with no atomics, and each owner's
// random accesses stay in its own stretch of the per-vertex arrays.
constexpr int32_t kOwnerBlock = 256;
constexpr int32_t kMaxOwners = 63;
constexpr uint64_t kOwnerBlockOutOfRange = 1ull << 63;  // a polygon with an index out of range

struct VertexOwners {
  int32_t owners = 1;        // 1: one serial walk, nothing allocated
  int32_t blocks = 0;        // of kOwnerBlock polygons (BlockStartsInTeam's count)
  int64_t* start = nullptr;  // node offset of each block, then the node count
  uint64_t* mask = nullptr;  // owners named by each block's in-range nodes
  uint64_t scale = 0;        // owner of v: (v * scale) >> 32
  int32_t bound[kMaxOwners + 1] = {};  // first vertex of each stretch, then numVert

  int32_t Owner(int32_t v) const { return (int32_t)(((uint64_t)(uint32_t)v * scale) >> 32); }
};

// Owners for g: one per thread when g threads and has four polygon blocks or
// more, else one. start and mask come from scratch; false on memory.
template <class Scratch>
bool PlanVertexOwners(const GWKGeometry* g, Scratch& scratch, VertexOwners* w) {
  const int32_t nv = g->numVert;
  w->owners = 1;
  w->bound[0] = 0;
  w->bound[1] = nv;
  if (g->threading != 1 || PolygonBlocks(g->numPoly) < 4 || nv < 2) return true;
  const int32_t owners = std::min(omp_get_max_threads(), kMaxOwners);
  if (owners < 2) return true;
  w->blocks = g->numPoly / kOwnerBlock + 1;
  if (scratch.Alloc(&w->start, (int64_t)w->blocks + 1) != ERR_NONE ||
      scratch.Alloc(&w->mask, w->blocks) != ERR_NONE)
    return false;
  w->owners = owners;
  w->scale = ((uint64_t)owners << 32) / (uint64_t)nv;
  // The first v with v * scale >= o << 32.
  for (int32_t o = 0; o <= owners; ++o) {
    const uint64_t first = (((uint64_t)o << 32) + w->scale - 1) / w->scale;
    w->bound[o] = o == owners || first > (uint64_t)nv ? nv : (int32_t)first;
  }
  return true;
}

// The block starts and masks, shared by a team (a barrier after). Only for
// more than one owner.
inline void MarkOwnerBlocksInTeam(const GWKGeometry* g, VertexOwners& w) {
  const int32_t np = g->numPoly, nv = g->numVert;
  BlockStartsInTeam(g->polyVNum, np, kOwnerBlock, w.start);
#pragma omp for schedule(static)
  for (int32_t b = 0; b < w.blocks; ++b) {
    uint64_t m = 0;
    ForEachPolygonOfBlock<kOwnerBlock>(g, w.start, b,
                                       [&](int32_t, int64_t, const int32_t* ind, int32_t n) {
                                         if (!PolyInRange(ind, n, nv)) {
                                           m |= kOwnerBlockOutOfRange;
                                           return;
                                         }
                                         for (int32_t k = 0; k < n; ++k)
                                           m |= 1ull << w.Owner(ind[k]);
                                       });
    w.mask[b] = m;
  }
}

// Calls f(p, node, ind, n, k) in node order for every node of owner o's
// vertices in an in-range polygon: node is the node of corner k of polygon p
// (ind its n vertex indices). With one owner, for every in-range node.
template <class F>
void ForEachOwnNode(const GWKGeometry* g, const VertexOwners& w, int32_t o, F f) {
  const int32_t nv = g->numVert;
  if (w.owners == 1) {
    ForEachPolygonInRange(g, [&](int32_t p, int64_t node, const int32_t* ind, int32_t n) {
      for (int32_t k = 0; k < n; ++k) f(p, node + k, ind, n, k);
    });
    return;
  }
  const uint32_t lo = (uint32_t)w.bound[o], span = (uint32_t)(w.bound[o + 1] - w.bound[o]);
  const uint64_t bit = 1ull << o;
  for (int32_t b = 0; b < w.blocks; ++b) {
    const uint64_t m = w.mask[b];
    if (!(m & bit)) continue;
    const bool check = (m & kOwnerBlockOutOfRange) != 0;
    ForEachPolygonOfBlock<kOwnerBlock>(
        g, w.start, b, [&](int32_t p, int64_t node, const int32_t* ind, int32_t n) {
          if (check && !PolyInRange(ind, n, nv)) return;
          for (int32_t k = 0; k < n; ++k)
            if ((uint32_t)ind[k] - lo < span) f(p, node + k, ind, n, k);
        });
  }
}

// Calls f(o) for every owner: with one, directly; else on a team of one
// thread per owner that first marks the blocks (unless they are marked).
template <class F>
void ForEachOwner(const GWKGeometry* g, VertexOwners& w, F f, bool mark = true) {
  if (w.owners == 1) {
    f(0);
    return;
  }
#pragma omp parallel num_threads(w.owners)
  {
    if (mark) MarkOwnerBlocksInTeam(g, w);
#pragma omp for schedule(static, 1)
    for (int32_t o = 0; o < w.owners; ++o) f(o);
  }
}

// Elements per block of a threaded AllocFamily.
constexpr int32_t kFamilyBlock = 1 << 14;

// Flat list with one part per element: heads[i] = list + sum of sizes before i.
// sizes has count entries; the list gets the total (int64). False on memory.
// threaded: the sums and heads in blocks on all threads (a serial prefix over
// the block sums only); integer sums, so the same heads either way.
inline bool AllocFamily(GWKMemTracker* t, const int32_t* sizes, int32_t count, int32_t** list,
                        int32_t*** heads, bool threaded = false) {
  const int32_t blocks = count / kFamilyBlock + 1;
  if (!threaded || blocks < 4) {
    int64_t total = 0;
    for (int32_t i = 0; i < count; ++i) total += sizes[i];
    if (GWKAlloc(t, list, total) != ERR_NONE) return false;
    if (GWKAlloc(t, heads, count) != ERR_NONE) return false;
    int64_t at = 0;
    for (int32_t i = 0; i < count; ++i) {
      (*heads)[i] = *list + at;
      at += sizes[i];
    }
    return true;
  }
  int64_t* start = nullptr;
  if (GWKAlloc(t, &start, (int64_t)blocks + 1) != ERR_NONE) return false;
  bool ok = true;
  // The sums, the allocation (on one thread) and the heads in one region.
#pragma omp parallel
  {
    BlockStartsInTeam(sizes, count, kFamilyBlock, start);
#pragma omp single
    ok = GWKAlloc(t, list, start[blocks]) == ERR_NONE && GWKAlloc(t, heads, count) == ERR_NONE;
    if (ok) {
      int32_t* base = *list;
      int32_t** h = *heads;
#pragma omp for schedule(static)
      for (int32_t b = 0; b < blocks; ++b) {
        const int32_t end = b + 1 < blocks ? (b + 1) * kFamilyBlock : count;
        int64_t at = start[b];
        for (int32_t i = b * kFamilyBlock; i < end; ++i) {
          h[i] = base + at;
          at += sizes[i];
        }
      }
    }
  }
  GWKFree(t, &start);
  return ok;
}

}  // namespace dyn
