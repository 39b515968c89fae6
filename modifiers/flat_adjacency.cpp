#include "modifiers/flat_adjacency.h"

#include "core/mem_tracker.h"
#include "geometry/dyn_common.h"

int32_t BuildFlatAdjacency(FlatAdjacency& f, GWKGeometry& geo, const int32_t* adjNum,
                           int32_t* const* adj) {
  GWKMemTracker* t = &geo.header;
  const int32_t n = geo.numVert;
  if (GWKAlloc(t, &f.start, (int64_t)n + 1) != ERR_NONE) return ERR_MEMORY;
  // Blocks of vertices: their list lengths summed on the threads, their starts
  // from a prefix over the blocks, then each block's starts and lists written
  // by one thread (which also first touches that part of the fresh blocks).
  constexpr int32_t kBlock = 4096;
  const int32_t blocks = n / kBlock + 1;
  int64_t* at = nullptr;  // list start of each block, then the total
  if (GWKAlloc(t, &at, (int64_t)blocks + 1) != ERR_NONE) return ERR_MEMORY;
  int64_t* const start = f.start;
  bool ok = true;
  int32_t longest = 0;
#pragma omp parallel if (geo.threading == 1)
  {
    dyn::BlockStartsInTeam(adjNum, n, kBlock, at);
#pragma omp single
    ok = GWKAlloc(t, &f.list, at[blocks]) == ERR_NONE;
    if (ok) {
      int32_t* const list = f.list;
#pragma omp for schedule(static, 1) reduction(max : longest)
      for (int32_t b = 0; b < blocks; ++b) {
        int64_t s = at[b];
        for (int32_t v = b * kBlock, end = b + 1 < blocks ? v + kBlock : n; v < end; ++v) {
          start[v] = s;
          const int32_t* a = adj[v];
          for (int32_t k = 0, m = adjNum[v]; k < m; ++k) list[s + k] = a[k];
          s += adjNum[v];
          longest = adjNum[v] > longest ? adjNum[v] : longest;
        }
      }
    }
  }
  start[n] = at[blocks];
  f.maxCount = longest;
  GWKFree(t, &at);
  return ok ? ERR_NONE : ERR_MEMORY;
}

void FreeFlatAdjacency(FlatAdjacency& f, GWKGeometry& geo) {
  GWKFree(&geo.header, &f.start);
  GWKFree(&geo.header, &f.list);
}
