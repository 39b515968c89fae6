// Quadrangulation as the meshing engine's post-processing runs it (30 degrees
// between the normals, 45 from a right angle) on a rippled tile of 708 x 708
// quads (1,002,528 triangles), serial (threading 0) and on all threads
// (threading 1), with the polygon arrays alone or with per-node normals and
// colours as a data transfer leaves them (node_data 1), which every rebuilt
// polygon carries along. Each run starts from a fresh geometry.
#include <benchmark/benchmark.h>

#include <cmath>

#include "bench/bench_meshes.h"
#include "geometry/geometry.h"
#include "modifiers/modify.h"

namespace {

// Ripples of two wavelengths plus a small bump per vertex.
float Ripple(int32_t i, float x, float y) {
  return 0.8f * std::sin(0.3f * x + 0.1f * y) + 0.25f * std::cos(1.7f * y) +
         0.05f * (float)((i * 40503u) >> 28);
}

void BM_QuadrangulateStage(benchmark::State& state) {
  GWKGeometry g;
  g.threading = (int32_t)state.range(0);
  const bool nodeData = state.range(1) != 0;
  int32_t polysIn = 0;
  for (auto _ : state) {
    state.PauseTiming();
    FillTriangleGrid(g, 708, 0, false, Ripple);
    if (nodeData) {
      const int64_t nodes = g.NodeCount();
      Fill(g, &g.polyNNrm, nodes, [](int64_t i) { return GWKVec3(0.0f, (float)(i & 7), 1.0f); });
      Fill(g, &g.polyNCol, nodes,
           [](int64_t i) { return GWKVec4((float)(i % 5), 0.5f, 0.25f, 1.0f); });
    }
    polysIn = g.numPoly;
    state.ResumeTiming();
    benchmark::DoNotOptimize(Modify_Quadrangulate(g, 30.0f, 45.0f));
  }
  state.counters["polys_in"] = polysIn;
  state.counters["polys_out"] = g.numPoly;
}

}  // namespace

BENCHMARK(BM_QuadrangulateStage)
    ->Name("quadrangulate_stage")
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"threading", "node_data"})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
