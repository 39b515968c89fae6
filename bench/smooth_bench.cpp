// Smoothing as the meshing engine runs it (20 passes, the measure renewed in the
// first 10) on the surface the mesher extracts from a ball of 600k points (post-
// processing off), and the derived data it reads (adjacent vertices and
// polygons, polygon normals) on its own, and the vertex normals that later
// steps ask for. Each smoothing run starts from a fresh copy with an empty
// derived-data cache, as the engine hands the mesh over (smooth_passes: with
// the adjacency already cached).
#include <benchmark/benchmark.h>
#include <omp.h>

#include "geometry/geometry.h"
#include "modifiers/modify.h"
#include "point_sets.h"

namespace {

const GWKGeometry& BallSurface() {
  static GWKGeometry* mesh = MeshBallOfPoints(600000, SwitchPostProcessingOff);
  return *mesh;
}

// range(0): threads, 0 for all of them.
void SetUp(benchmark::State& state, GWKGeometry& g) {
  const int threads = state.range(0) > 0 ? (int)state.range(0) : omp_get_num_procs();
  omp_set_num_threads(threads);
  g.threading = 1;
  state.counters["threads"] = threads;
}

// Smoothing of a fresh copy of the surface; with warm, the adjacency and the
// node flags are in the cache at the call, so what is timed is what smoothing
// derives per pass (the polygon normals of the measured passes) and the passes.
void RunSmooth(benchmark::State& state, bool warm) {
  const GWKGeometry& src = BallSurface();
  GWKGeometry g;
  SetUp(state, g);
  for (auto _ : state) {
    state.PauseTiming();
    g.Set(src, nullptr, false);
    if (warm) {
      g._DynGetVertAdjVertArr();
      g._DynGetVertAdjPolyArr();
      g._DynGetPolyNodeFlags();
    }
    state.ResumeTiming();
    if (Modify_Smooth(g, 20.0, 0.333f, 1.0f, 1.0f, 5, 0, -5, 10) != 0)
      state.SkipWithError("Modify_Smooth failed");
  }
  state.counters["verts"] = g.numVert;
  state.counters["polys"] = g.numPoly;
}

void BM_SmoothSurface(benchmark::State& state) { RunSmooth(state, false); }
void BM_SmoothPasses(benchmark::State& state) { RunSmooth(state, true); }

void BM_SmoothDerivedData(benchmark::State& state) {
  const GWKGeometry& src = BallSurface();
  GWKGeometry g;
  SetUp(state, g);
  g.Set(src, nullptr, false);
  for (auto _ : state) {
    g._DynFree(DYN_ALL);
    benchmark::DoNotOptimize(g._DynGetVertAdjVertArr());
    benchmark::DoNotOptimize(g._DynGetVertAdjPolyArr());
    benchmark::DoNotOptimize(g._DynGetPolyNrm());
  }
}

// The adjacent vertices and the polygons at every vertex as smoothing asks for
// them: together (one walk over the polygons, together 1) or each on its own.
void BM_VertexAdjacency(benchmark::State& state) {
  const GWKGeometry& src = BallSurface();
  GWKGeometry g;
  SetUp(state, g);
  g.Set(src, nullptr, false);
  const bool together = state.range(1) != 0;
  for (auto _ : state) {
    g._DynFree(DYN_ALL);
    if (together)
      benchmark::DoNotOptimize(g._DynCompute(DYN_VERT_ADJ_VERT | DYN_VERT_ADJ_POLY));
    benchmark::DoNotOptimize(g._DynGetVertAdjVertArr());
    benchmark::DoNotOptimize(g._DynGetVertAdjPolyArr());
  }
}

// The cache's polygon normals recomputed, the node flags at hand (smoothing now
// forms its own in its thread team, through the same per-polygon function).
void BM_PolygonNormals(benchmark::State& state) {
  const GWKGeometry& src = BallSurface();
  GWKGeometry g;
  SetUp(state, g);
  g.Set(src, nullptr, false);
  g._DynGetPolyNodeFlags();
  for (auto _ : state) {
    g._DynFree(DYN_POLY_NRM);
    benchmark::DoNotOptimize(g._DynGetPolyNrm());
  }
}

// Vertex normals as means of the mesher's per-node normals (node_normals 1), or
// without them from the polygon normals; the polygons per vertex and their
// normals already at hand.
void BM_VertexNormals(benchmark::State& state) {
  const GWKGeometry& src = BallSurface();
  GWKGeometry g;
  SetUp(state, g);
  g.Set(src, nullptr, false);
  if (state.range(1) == 0) GWKFree(&g.header, &g.polyNNrm);
  g._DynGetVertAdjPolyArr();
  g._DynGetPolyNrm();
  for (auto _ : state) {
    g._DynFree(DYN_VERT_NRM);
    benchmark::DoNotOptimize(g._DynGetVertNrm());
  }
}

}  // namespace

// Four threads as well: on a busy machine a team of four is held up less often.
BENCHMARK(BM_SmoothSurface)
    ->Name("smooth_surface")
    ->Arg(1)
    ->Arg(4)
    ->Arg(0)
    ->ArgName("threads")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// CPU time of the whole process (all threads): on a busy machine, with
// OMP_WAIT_POLICY=passive, the work done more than the wall time taken.
BENCHMARK(BM_SmoothPasses)
    ->Name("smooth_passes")
    ->Arg(1)
    ->Arg(0)
    ->ArgName("threads")
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_SmoothDerivedData)
    ->Name("smooth_derived_data")
    ->Arg(1)
    ->Arg(0)
    ->ArgName("threads")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_VertexAdjacency)
    ->Name("vertex_adjacency")
    ->ArgsProduct({{1, 0}, {0, 1}})
    ->ArgNames({"threads", "together"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_PolygonNormals)
    ->Name("polygon_normals")
    ->Arg(1)
    ->Arg(0)
    ->ArgName("threads")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK(BM_VertexNormals)
    ->Name("vertex_normals")
    ->ArgsProduct({{1, 0}, {0, 1}})
    ->ArgNames({"threads", "node_normals"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
