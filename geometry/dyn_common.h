#pragma once
// Helpers shared by the derived-data steps (topology and vertex items): polygon
// walks that skip polygons with an index out of range, and the flat-list allocation.
#include <cstdint>

#include "geometry/geometry.h"

namespace dyn {

inline bool PolyInRange(const int32_t* ind, int32_t n, int32_t numVert) {
  for (int32_t k = 0; k < n; ++k)
    if (ind[k] < 0 || ind[k] >= numVert) return false;
  return true;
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

// ForEachPolygon on all threads when g threads: polygons in blocks, each block
// starting at its node offset (block sums, then a serial prefix). f must write
// only data of its own polygon and nodes; then the result is the serial one.
// False when the offsets could not be allocated (nothing was called).
template <class F>
bool ForEachPolygonThreaded(GWKGeometry* g, F f) {
  constexpr int32_t kBlock = 4096;
  const int32_t np = g->numPoly;
  const int32_t blocks = np / kBlock + 1;
  if (g->threading != 1 || blocks < 4) {
    ForEachPolygon(g, f);
    return true;
  }
  int64_t* start = nullptr;
  if (GWKAlloc(&g->header, &start, (int64_t)blocks + 1) != ERR_NONE) return false;
  const uint8_t* vnum = g->polyVNum;
#pragma omp parallel for schedule(static)
  for (int32_t b = 0; b < blocks; ++b) {
    const int32_t end = b + 1 < blocks ? (b + 1) * kBlock : np;
    int64_t sum = 0;
    for (int32_t p = b * kBlock; p < end; ++p) sum += vnum[p];
    start[b + 1] = sum;
  }
  start[0] = 0;
  for (int32_t b = 0; b < blocks; ++b) start[b + 1] += start[b];
#pragma omp parallel for schedule(dynamic, 1)
  for (int32_t b = 0; b < blocks; ++b) {
    const int32_t end = b + 1 < blocks ? (b + 1) * kBlock : np;
    int64_t node = start[b];
    for (int32_t p = b * kBlock; p < end; ++p) {
      const int32_t n = vnum[p];
      f(p, node, g->polyVInd + node, n);
      node += n;
    }
  }
  GWKFree(&g->header, &start);
  return true;
}

// The same for the polygons whose indices are all in range.
template <class F>
bool ForEachPolygonInRangeThreaded(GWKGeometry* g, F f) {
  const int32_t nv = g->numVert;
  return ForEachPolygonThreaded(g, [&](int32_t p, int64_t node, const int32_t* ind, int32_t n) {
    if (PolyInRange(ind, n, nv)) f(p, node, ind, n);
  });
}

// Flat list with one part per element: heads[i] = list + sum of sizes before i.
// sizes has count entries; the list gets the total (int64). False on memory.
inline bool AllocFamily(GWKMemTracker* t, const int32_t* sizes, int32_t count, int32_t** list,
                        int32_t*** heads) {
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

}  // namespace dyn
