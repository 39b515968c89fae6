#include "geometry/edge_census.h"

#include <algorithm>
#include <atomic>

#include "geometry/dyn_common.h"

namespace {

enum class Windows { kFilled, kNoMemory, kNotUsed };

// Window entries at most per vertex, summed over the blocks.
constexpr int64_t kWindowsPerVertex = 4;
// Parts of the vertex range at most: those the list starts are summed in, and
// those FillInParts cuts it into.
constexpr int32_t kStartParts = 256;

// The lists' fresh blocks, which the team fills at once, ask for large pages.
template <class T>
void AdviseLarge(T* block, int64_t count) {
  GWKAdviseTeamBlock(block, (int64_t)sizeof(T) * count);
}

// f(ind, n) for the in-range polygons of block b (first nodes nodeAt).
template <class F>
void ForEachInRangeOfBlock(GWKGeometry& g, const int64_t* nodeAt, int32_t b, F f) {
  const int32_t nv = g.numVert;
  dyn::ForEachPolygonOfBlock(&g, nodeAt, b, [&](int32_t, int64_t, const int32_t* ind, int32_t n) {
    if (dyn::PolyInRange(ind, n, nv)) f(ind, n);
  });
}

// Widest part of the vertex range FillInParts takes (its offsets in 16 bits),
// and its block-by-part counters at most.
constexpr int32_t kPartShiftMax = 16;
constexpr int64_t kPartCounters = (int64_t)1 << 20;

// The parts of the vertex range FillInParts takes: 2^shift vertices each.
struct PartCut {
  int32_t shift = 0, parts = 0;
  PartCut(int32_t nv, int32_t blocks) {
    while (((int64_t)nv - 1) >> shift >= kStartParts) ++shift;
    if (nv > 0 && shift <= kPartShiftMax &&
        (int64_t)blocks * ((((int64_t)nv - 1) >> shift) + 1) <= kPartCounters)
      parts = (int32_t)((((int64_t)nv - 1) >> shift) + 1);
  }
};

// The lists on all threads without atomic slots for polygons that name any
// vertices: the vertex range is cut into parts (cut); each block of polygons
// (first nodes nodeAt) has counted its nodes per part into at (blocks x parts,
// a block's row), then writes each node's next corner into its part's stretch
// of the lists, at its block's place there, and the offset of its vertex in the
// part beside it; each part then sorts its stretch by vertex on its own,
// through a copy. Each list then holds its entries in node order. start
// (zeroed, numVert + 1) gets the list starts, *next the lists (from lists).
// kNotUsed (start untouched) when the scratch is refused or one part holds
// too many of the nodes for a copy per thread.
Windows FillInParts(GWKGeometry& g, const int64_t* nodeAt, const PartCut& cut, int64_t* at,
                    int64_t* start, GWKScratch<2>& lists, int32_t** next) {
  const int32_t nv = g.numVert, blocks = dyn::PolygonBlocks(g.numPoly);
  const int32_t shift = cut.shift, parts = cut.parts;
  GWKScratch<2> scratch(&g.header);
  uint16_t* offset = nullptr;
  int32_t* copies = nullptr;  // per thread, the largest stretch
  // Each block's first slot in each part, from the part's first.
  int64_t base[kStartParts + 1];
#pragma omp parallel for schedule(static)
  for (int32_t p = 0; p < parts; ++p) {
    int64_t sum = 0;
    for (int32_t b = 0; b < blocks; ++b) {
      const int64_t m = at[(int64_t)b * parts + p];
      at[(int64_t)b * parts + p] = sum;
      sum += m;
    }
    base[p + 1] = sum;
  }
  base[0] = 0;
  int64_t widest = 1;
  for (int32_t p = 0; p < parts; ++p) {
    widest = std::max(widest, base[p + 1]);
    base[p + 1] += base[p];
  }
  const int64_t total = base[parts];
  const int32_t threads = omp_get_max_threads();
  if ((int64_t)threads * widest > std::max<int64_t>(total, 1) ||
      scratch.Alloc(&offset, std::max<int64_t>(total, 1)) != ERR_NONE ||
      scratch.Alloc(&copies, (int64_t)threads * widest) != ERR_NONE)
    return Windows::kNotUsed;
  AdviseLarge(offset, total);
  if (lists.Alloc(next, std::max<int64_t>(total, 1)) != ERR_NONE) return Windows::kNoMemory;
  AdviseLarge(*next, total);
  int32_t* to = *next;
  const int32_t mask = (1 << shift) - 1;
#pragma omp parallel
  {
#pragma omp for schedule(dynamic, 1)
    for (int32_t b = 0; b < blocks; ++b) {
      int64_t* m = at + (int64_t)b * parts;
      ForEachInRangeOfBlock(g, nodeAt, b, [&](const int32_t* ind, int32_t n) {
        for (int32_t k = 0; k < n; ++k) {
          const int32_t v = ind[k], p = v >> shift;
          const int64_t e = base[p] + m[p]++;
          to[e] = ind[dyn::Next(k, n)];
          offset[e] = (uint16_t)(v & mask);
        }
      });
    }
    // A part's vertices' starts are its own: counted, summed from the part's
    // first slot, moved on by the sort, then moved back one vertex.
    int32_t* copy = copies + (int64_t)omp_get_thread_num() * widest;
#pragma omp for schedule(dynamic, 1)
    for (int32_t p = 0; p < parts; ++p) {
      const int32_t lo = p << shift, hi = (int32_t)std::min<int64_t>(nv, (int64_t)lo + mask + 1);
      const int64_t from = base[p], n = base[p + 1] - from;
      int64_t* s = start + lo;
      for (int64_t e = from; e < from + n; ++e) ++s[offset[e]];
      int64_t sum = from;
      for (int32_t v = 0; v < hi - lo; ++v) {
        const int64_t m = s[v];
        s[v] = sum;
        sum += m;
      }
      std::copy(to + from, to + from + n, copy);
      for (int64_t i = 0; i < n; ++i) to[s[offset[from + i]]++] = copy[i];
      for (int32_t v = hi - lo - 1; v > 0; --v) s[v] = s[v - 1];
      s[0] = from;
    }
  }
  start[nv] = total;
  return Windows::kFilled;
}

// The lists on all threads without atomic slots, when the polygons of each
// block name a narrow range of vertices (as in meshes joined from tiles): each
// block counts its nodes per vertex of its range, the blocks' first slots in
// each list follow in block order, and each block fills its own slots. Each
// list then holds its entries in node order. start (zeroed, numVert + 1) gets
// the list starts, *next the lists (from lists). Ranges too wide go to
// FillInParts; kNotUsed (start untouched) when that gives up too, or when the
// scratch is refused.
Windows FillInWindows(GWKGeometry& g, int64_t* start, GWKScratch<2>& lists, int32_t** next) {
  const int32_t nv = g.numVert, blocks = dyn::PolygonBlocks(g.numPoly);
  if (blocks < 4) return Windows::kNotUsed;
  GWKScratch<4> scratch(&g.header);
  int64_t* nodeAt = nullptr;  // blocks + 1 first nodes
  int64_t* window = nullptr;  // blocks + 1 offsets into counts
  int32_t* low = nullptr;     // each block's first vertex
  int32_t* counts = nullptr;
  if (scratch.Alloc(&nodeAt, (int64_t)blocks + 1) != ERR_NONE ||
      scratch.Alloc(&window, (int64_t)blocks + 1) != ERR_NONE ||
      scratch.Alloc(&low, blocks) != ERR_NONE)
    return Windows::kNotUsed;
  // The ranges' pass also counts each block's nodes per part of the vertex
  // range, for FillInParts when the ranges are too wide (none without them).
  const PartCut cut(nv, blocks);
  GWKScratch<1> partScratch(&g.header);
  int64_t* partAt = nullptr;  // blocks x parts
  if (cut.parts > 0 &&
      partScratch.Alloc(&partAt, (int64_t)blocks * cut.parts, true) != ERR_NONE)
    partAt = nullptr;
  auto inRange = [&](int32_t b, auto f) { ForEachInRangeOfBlock(g, nodeAt, b, f); };
#pragma omp parallel
  {
    dyn::BlockStartsInTeam(g.polyVNum, g.numPoly, dyn::kPolyBlock, nodeAt);
#pragma omp for schedule(dynamic, 1)
    for (int32_t b = 0; b < blocks; ++b) {
      int32_t lo = nv, hi = -1;
      int64_t* m = partAt ? partAt + (int64_t)b * cut.parts : nullptr;
      inRange(b, [&](const int32_t* ind, int32_t n) {
        for (int32_t k = 0; k < n; ++k) {
          lo = std::min(lo, ind[k]);
          hi = std::max(hi, ind[k]);
          if (m) ++m[ind[k] >> cut.shift];
        }
      });
      low[b] = lo;
      window[b + 1] = hi >= lo ? (int64_t)hi - lo + 1 : 0;
    }
  }
  window[0] = 0;
  for (int32_t b = 0; b < blocks; ++b) window[b + 1] += window[b];
  if (window[blocks] > kWindowsPerVertex * (int64_t)nv)
    return partAt ? FillInParts(g, nodeAt, cut, partAt, start, lists, next) : Windows::kNotUsed;
  if (scratch.Alloc(&counts, std::max<int64_t>(window[blocks], 1), true) != ERR_NONE)
    return Windows::kNotUsed;
  AdviseLarge(counts, window[blocks]);
  auto count = [&](int32_t b, int32_t v) -> int32_t& { return counts[window[b] + (v - low[b])]; };
  // After the counts, a block's count becomes its first slot in the vertex's
  // list, counted from the list's start; start[v + 1] sums the counts. Each
  // vertex takes the blocks in block order, so parts of the vertex range go on
  // the threads, and the part totals' running sum makes the starts.
  const int32_t parts = std::min<int32_t>(kStartParts, nv / 4096 + 1);
  auto partLo = [&](int32_t k) { return (int32_t)((int64_t)nv * k / parts); };
  int64_t total[kStartParts];  // each part's entries
#pragma omp parallel
  {
#pragma omp for schedule(dynamic, 1)
    for (int32_t b = 0; b < blocks; ++b)
      inRange(b, [&](const int32_t* ind, int32_t n) {
        for (int32_t k = 0; k < n; ++k) ++count(b, ind[k]);
      });
#pragma omp for schedule(dynamic, 1)
    for (int32_t k = 0; k < parts; ++k) {
      const int32_t lo = partLo(k), hi = partLo(k + 1);
      for (int32_t b = 0; b < blocks; ++b) {
        const int32_t from = std::max(lo, low[b]);
        const int32_t to = (int32_t)std::min<int64_t>(hi, low[b] + (window[b + 1] - window[b]));
        for (int32_t v = from; v < to; ++v) {
          const int32_t m = count(b, v);
          count(b, v) = (int32_t)start[v + 1];
          start[v + 1] += m;
        }
      }
      int64_t sum = 0;
      for (int32_t v = lo; v < hi; ++v) sum += start[v + 1];
      total[k] = sum;
    }
    // Each part sums the totals before it itself (no wait for one thread).
#pragma omp for schedule(static)
    for (int32_t k = 0; k < parts; ++k) {
      int64_t sum = 0;
      for (int32_t j = 0; j < k; ++j) sum += total[j];
      for (int32_t v = partLo(k), hi = partLo(k + 1); v < hi; ++v) {
        sum += start[v + 1];
        start[v + 1] = sum;
      }
    }
  }
  if (lists.Alloc(next, start[nv] > 0 ? start[nv] : 1) != ERR_NONE) return Windows::kNoMemory;
  AdviseLarge(*next, start[nv]);
  int32_t* to = *next;
#pragma omp parallel for schedule(dynamic, 1)
  for (int32_t b = 0; b < blocks; ++b)
    inRange(b, [&](const int32_t* ind, int32_t n) {
      for (int32_t k = 0; k < n; ++k) to[start[ind[k]] + count(b, ind[k])++] = ind[dyn::Next(k, n)];
    });
  return Windows::kFilled;
}

}  // namespace

bool GWKNextCorners::Build() {
  const int32_t nv = geo_.numVert;
  if (scratch_.Alloc(&start_, (int64_t)nv + 1, true) != ERR_NONE) return false;
  AdviseLarge(start_, (int64_t)nv + 1);
  const bool shared = dyn::WalkShared(&geo_);
  if (shared) {
    const Windows w = FillInWindows(geo_, start_, scratch_, &next_);
    if (w != Windows::kNotUsed) return w == Windows::kFilled;
  }
  auto take = [shared](int64_t* c) { return dyn::TakeSlot(c, shared); };
  if (!dyn::ForEachPolygonInRangeThreaded(&geo_,
                                          [&](int32_t, int64_t, const int32_t* ind, int32_t n) {
                                            for (int32_t k = 0; k < n; ++k)
                                              take(&start_[ind[k] + 1]);
                                          }))
    return false;
  for (int32_t v = 0; v < nv; ++v) start_[v + 1] += start_[v];
  if (scratch_.Alloc(&next_, start_[nv] > 0 ? start_[nv] : 1) != ERR_NONE) return false;
  AdviseLarge(next_, start_[nv]);
  if (!dyn::ForEachPolygonInRangeThreaded(
          &geo_, [&](int32_t, int64_t, const int32_t* ind, int32_t n) {
            for (int32_t k = 0; k < n; ++k) next_[take(&start_[ind[k]])] = ind[dyn::Next(k, n)];
          }))
    return false;
  for (int32_t v = nv; v > 0; --v) start_[v] = start_[v - 1];  // the fill moved each start on
  start_[0] = 0;
  return true;
}

bool GWKComputeEdgeCensus(GWKGeometry* g) {
  GWKGeometry& geo = *g;
  GWKGeometryDyn& d = geo.dyn;
  GWKNextCorners lists(geo);
  if (!lists.Build()) return false;
  const int32_t nv = geo.numVert;
  int32_t one = 0, many = 0, same = 0;
  // Each edge {v, w} once: from the lower end's list, or from the higher end's
  // when the lower end's nodes never run to it; at its first entry there.
#pragma omp parallel for if (geo.threading == 1) schedule(dynamic, 4096) \
    reduction(+ : one, many, same)
  for (int32_t v = 0; v < nv; ++v)
    for (int64_t i = lists.Begin(v); i < lists.End(v); ++i) {
      const int32_t w = lists.At(i);
      bool seen = false;
      for (int64_t j = lists.Begin(v); j < i && !seen; ++j) seen = lists.At(j) == w;
      if (seen) continue;
      const int64_t back = lists.Count(w, v);
      if (w < v && back > 0) continue;
      const int64_t ahead = lists.Count(v, w);
      const int64_t total = ahead + back;
      one += total == 1;
      many += total > 2;
      same += total == 2 && (ahead == 2 || back == 2);
    }
  d.numEdgesOnePoly = one;
  d.numEdgesManyPolys = many;
  d.numEdgesSameWay = same;
  return true;
}

int32_t GWKCountEdges(GWKGeometry& geo, GWKEdgeCensus* census) {
  *census = GWKEdgeCensus();
  if (!geo.polyVNum || (!geo.polyVInd && geo.numPoly > 0)) return ERR_NONE;
  // A polygon with a vertex twice may run along one edge both ways, which the
  // cache sees as two polygons running the same way: only meshes without
  // illegal polygons are counted (the cache's count when it has one).
  const int32_t nv = geo.numVert;
  bool illegal = geo.dyn.numPolyIllegal > 0;
  if (geo.dyn.numPolyIllegal < 0) {
    std::atomic<bool> any{false};
    if (!dyn::ForEachPolygonThreaded(&geo, [&](int32_t, int64_t, const int32_t* ind, int32_t n) {
          if (dyn::PolyIsIllegal(ind, n, nv)) any.store(true, std::memory_order_relaxed);
        }))
      return ERR_MEMORY;
    illegal = any.load(std::memory_order_relaxed);
  }
  if (illegal) return ERR_NONE;
  GWKGeometryDyn& d = geo.dyn;
  if (d.numEdgesOnePoly < 0 && !geo._DynCompute(DYN_EDGE_CENSUS)) {
    geo._DynFree(DYN_EDGE_CENSUS);
    return ERR_MEMORY;
  }
  census->counted = true;
  census->onePoly = d.numEdgesOnePoly;
  census->manyPolys = d.numEdgesManyPolys;
  census->sameWay = d.numEdgesSameWay;
  return ERR_NONE;
}
