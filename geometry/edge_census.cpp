#include "geometry/edge_census.h"

#include <atomic>

#include "geometry/dyn_common.h"

bool GWKNextCorners::Build() {
  const int32_t nv = geo_.numVert;
  if (scratch_.Alloc(&start_, (int64_t)nv + 1, true) != ERR_NONE) return false;
  const bool shared = dyn::WalkShared(&geo_);
  auto take = [shared](int64_t* c) { return dyn::TakeSlot(c, shared); };
  if (!dyn::ForEachPolygonInRangeThreaded(&geo_,
                                          [&](int32_t, int64_t, const int32_t* ind, int32_t n) {
                                            for (int32_t k = 0; k < n; ++k)
                                              take(&start_[ind[k] + 1]);
                                          }))
    return false;
  for (int32_t v = 0; v < nv; ++v) start_[v + 1] += start_[v];
  if (scratch_.Alloc(&next_, start_[nv] > 0 ? start_[nv] : 1) != ERR_NONE) return false;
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
