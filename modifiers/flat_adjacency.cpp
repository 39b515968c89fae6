#include "modifiers/flat_adjacency.h"

#include "core/mem_tracker.h"

int32_t BuildFlatAdjacency(FlatAdjacency& f, GWKGeometry& geo, const int32_t* adjNum,
                           int32_t* const* adj) {
  GWKMemTracker* t = &geo.header;
  const int32_t n = geo.numVert;
  if (GWKAlloc(t, &f.start, (int64_t)n + 1) != ERR_NONE) return ERR_MEMORY;
  int64_t total = 0;
  for (int32_t v = 0; v < n; ++v) {
    f.start[v] = total;
    total += adjNum[v];
  }
  f.start[n] = total;
  if (GWKAlloc(t, &f.list, total) != ERR_NONE) return ERR_MEMORY;
  int64_t* const start = f.start;
  int32_t* const list = f.list;
  // Copied on the threads, which also first touch the fresh block.
#pragma omp parallel for schedule(static, 4096) if (geo.threading == 1)
  for (int32_t v = 0; v < n; ++v) {
    const int32_t* a = adj[v];
    int32_t* out = list + start[v];
    for (int32_t k = 0, m = adjNum[v]; k < m; ++k) out[k] = a[k];
  }
  return ERR_NONE;
}

void FreeFlatAdjacency(FlatAdjacency& f, GWKGeometry& geo) {
  GWKFree(&geo.header, &f.start);
  GWKFree(&geo.header, &f.list);
}
