// Normals by principal component analysis with the meshing engine's default
// settings on a fixed wavy triangle grid of about one million triangles
// (708 x 708 quads, each split in two), on one thread and on all threads, and
// the same with weight gamma 1.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>

#include "bench/bench_meshes.h"
#include "geometry/geometry.h"
#include "modifiers/modify.h"

namespace {

constexpr int32_t kCells = 708;

// Unit grid spacing; heights of a gentle wave with small bumps.
void FillWavyGrid(GWKGeometry& g) {
  FillTriangleGrid(g, kCells, 0, false, [](int32_t i, float x, float y) {
    return 3.0f * std::sin(0.05f * x) * std::cos(0.07f * y) + 0.04f * (float)((i * 13) % 5);
  });
}

// Arguments: threads (1 = one thread, 0 = all threads) and the weight gamma in
// tenths (3 = the engine's 0.3f; 10 = 1, where no power is taken). Search
// distance 4 edge lengths, what the engine derives for points of about two
// cells' radius.
void BM_PcaNormals(benchmark::State& state) {
  GWKGeometry g;
  FillWavyGrid(g);
  g.threading = state.range(0) == 1 ? 0 : 1;
  const double gamma = state.range(1) == 3 ? (double)0.3f : (double)state.range(1) / 10.0;
  for (auto _ : state) {
    state.PauseTiming();
    GWKFree(&g.header, &g.polyNNrm);
    g._DynFree(DYN_ALL);
    g._DynGetVertAdjVertArr();  // adjacency is the cache's work, not this operation's
    state.ResumeTiming();
    int32_t err =
        Modify_CreateNormalsViaPCA(g, 1, 1.0f, 4.0, gamma, 4, 512, 0.15f, 0.1f, 5, false, nullptr);
    if (err != 0) state.SkipWithError("Modify_CreateNormalsViaPCA failed");
  }
  state.counters["tris"] = g.numPoly;
  state.counters["verts"] = g.numVert;
  state.counters["threads"] = g.threading == 1 ? omp_get_max_threads() : 1;
}

}  // namespace

BENCHMARK(BM_PcaNormals)
    ->ArgNames({"one_thread", "gamma10"})
    ->Args({1, 3})
    ->Args({0, 3})
    ->Args({1, 10})
    ->Args({0, 10})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

BENCHMARK_MAIN();
