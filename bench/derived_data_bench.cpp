// Derived data on threads: the items the post-processing steps build on demand,
// on a triangle grid of about one million triangles with per-node normals, its
// polygons in grid order or shuffled (as after a step that reorders them), at a
// given thread count. Arguments: shuffled (0 / 1), threads (0: all).
#include <benchmark/benchmark.h>
#include <omp.h>

#include <utility>
#include <vector>

#include "bench/bench_meshes.h"
#include "geometry/geometry.h"
#include "modifiers/flat_adjacency.h"

namespace {

constexpr int32_t kCells = 708;

// The grid with per-node normals; shuffled, its triangles in a fixed random order.
void FillMesh(GWKGeometry& g, bool shuffled) {
  FillTriangleGrid(g, kCells, 0, false,
                   [](int32_t i, float, float) { return 0.01f * (float)(i % 7); });
  const int32_t nt = g.numPoly;
  if (shuffled) {
    std::vector<int32_t> order((size_t)nt);
    for (int32_t t = 0; t < nt; ++t) order[(size_t)t] = t;
    uint64_t s = 0x9e3779b97f4a7c15ull;
    for (int32_t t = nt - 1; t > 0; --t) {
      s = s * 6364136223846793005ull + 1442695040888963407ull;
      std::swap(order[(size_t)t], order[(size_t)((s >> 33) % (uint64_t)(t + 1))]);
    }
    std::vector<int32_t> ind(g.polyVInd, g.polyVInd + 3 * (int64_t)nt);
    for (int32_t t = 0; t < nt; ++t)
      for (int32_t k = 0; k < 3; ++k)
        g.polyVInd[3 * (int64_t)t + k] = ind[3 * (size_t)order[(size_t)t] + (size_t)k];
  }
  Fill(g, &g.polyNNrm, g.NodeCount(), [](int64_t i) {
    return GWKVec3(0.1f * (float)(i % 7), 1.0f / (1.0f + (float)(i % 5)), 0.3f);
  });
  g.threading = 1;
}

GWKGeometry& Mesh(bool shuffled) {
  static GWKGeometry g[2];
  if (!g[shuffled].vertPos) FillMesh(g[shuffled], shuffled);
  return g[shuffled];
}

void SetThreads(benchmark::State& state) {
  omp_set_num_threads(state.range(1) > 0 ? (int)state.range(1) : omp_get_num_procs());
}

template <int32_t Mask>
void BM_Item(benchmark::State& state) {
  GWKGeometry& g = Mesh(state.range(0) != 0);
  SetThreads(state);
  for (auto _ : state) {
    state.PauseTiming();
    g._DynFree(DYN_ALL);
    state.ResumeTiming();
    benchmark::DoNotOptimize(g._DynCompute(Mask));
  }
  state.counters["verts"] = g.numVert;
  state.counters["tris"] = g.numPoly;
}

void BM_FlatAdjacency(benchmark::State& state) {
  GWKGeometry& g = Mesh(state.range(0) != 0);
  SetThreads(state);
  g._DynFree(DYN_ALL);
  const int32_t* num = g._DynGetVertAdjVertNum();
  int32_t* const* arr = g._DynGetVertAdjVertArr();
  for (auto _ : state) {
    FlatAdjacency f{};
    benchmark::DoNotOptimize(BuildFlatAdjacency(f, g, num, arr));
    state.PauseTiming();
    FreeFlatAdjacency(f, g);
    state.ResumeTiming();
  }
}

void Args(benchmark::internal::Benchmark* b) {
  for (int64_t shuffled : {0, 1})
    for (int64_t threads : {1, 4, 15}) b->Args({shuffled, threads});
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

}  // namespace

BENCHMARK_TEMPLATE(BM_Item, DYN_VERT_NRM)->Name("vertex_normals_from_nodes")->Apply(Args);
BENCHMARK_TEMPLATE(BM_Item, DYN_VERT_ADJ_VERT)->Name("vert_adj_vert")->Apply(Args);
BENCHMARK_TEMPLATE(BM_Item, DYN_VERT_ADJ_POLY)->Name("vert_adj_poly")->Apply(Args);
BENCHMARK_TEMPLATE(BM_Item, DYN_POLY_VIND_OFFSET)->Name("poly_node_offsets")->Apply(Args);
BENCHMARK_TEMPLATE(BM_Item, DYN_POLY_NODE_FLAGS)->Name("node_flags")->Apply(Args);
BENCHMARK(BM_FlatAdjacency)->Name("flat_adjacency")->Apply(Args);

BENCHMARK_MAIN();
