// The mesher's geometry clean-up as the post-processing runs it: clean, fix
// edges, close holes, triangulate. On a triangle grid of about 1.2 million
// triangles, or on the mesh in QOM_BENCH_MESH (any cache file, e.g. the
// `qombench --post off --obj` output of a real run). Threads: OMP_NUM_THREADS, or
// the argument of the counts and of the copy for the shape steps.
#include <benchmark/benchmark.h>

#include <omp.h>

#include <cstdlib>

#include "bench/bench_meshes.h"
#include "geometry/geometry.h"
#include "geometry/geometry_clean.h"
#include "modifiers/modify.h"

namespace {

constexpr int32_t kCells = 775;

// The source mesh, made once.
GWKGeometry& Source() {
  static GWKGeometry g;
  if (g.vertPos) return g;
  const char* file = std::getenv("QOM_BENCH_MESH");
  if (!file || g.Load(file, true, false, false, false, nullptr, nullptr, nullptr, nullptr,
                      false) != ERR_NONE || !g.vertPos)
    FillTriangleGrid(g, kCells, 0, false,
                     [](int32_t i, float, float) { return 0.01f * (float)(i % 7); });
  g._DynFree(DYN_ALL);
  return g;
}

void Copy(GWKGeometry& to, bool threaded) {
  to.Clear();
  to.Set(Source(), nullptr, false);
  to.threading = threaded ? 1 : 0;
}

// The steps in Steps (bit 0 clean, 1 fix edges, 2 close holes, 3 triangulate),
// in that order, on a fresh copy each time (derived data included).
template <int Steps, bool Threaded>
void BM_Cleanup(benchmark::State& state) {
  GWKGeometry g;
  for (auto _ : state) {
    state.PauseTiming();
    Copy(g, Threaded);
    state.ResumeTiming();
    if (Steps & 1) benchmark::DoNotOptimize(Modify_Clean(g, true, true, false));
    if (Steps & 2) benchmark::DoNotOptimize(Modify_FixEdges(g, true, true));
    if (Steps & 4) benchmark::DoNotOptimize(Modify_CloseHoles(g, 100.0f, 255));
    if (Steps & 8) benchmark::DoNotOptimize(Modify_Triangulate(g, nullptr, 0, false));
  }
  state.counters["verts_in"] = Source().numVert;
  state.counters["polys_in"] = Source().numPoly;
  state.counters["verts_out"] = g.numVert;
  state.counters["polys_out"] = g.numPoly;
}

// range(0): threads, 0 for all of them.
void SetThreads(benchmark::State& state) {
  const int threads = state.range(0) > 0 ? (int)state.range(0) : omp_get_num_procs();
  omp_set_num_threads(threads);
  state.counters["threads"] = threads;
}

// The clean's counts (unused vertices, illegal polygons) on a fresh copy of a
// clean mesh, where they are all the clean does.
void BM_CleanCounts(benchmark::State& state) {
  SetThreads(state);
  GWKGeometry g;
  for (auto _ : state) {
    state.PauseTiming();
    Copy(g, true);
    g._DynFree(DYN_ALL);  // the copy's own clean counted already
    state.ResumeTiming();
    benchmark::DoNotOptimize(Modify_Clean(g, true, true, false));
  }
}

// The copy the shape steps run on (positions and polygons, then its clean).
void BM_ShapeCopy(benchmark::State& state) {
  SetThreads(state);
  GWKGeometry g;
  g.threading = 1;
  for (auto _ : state) benchmark::DoNotOptimize(g.Set(Source(), nullptr, true));
}

}  // namespace

#define CLEANUP_BENCH(steps, threaded, name) \
  BENCHMARK_TEMPLATE(BM_Cleanup, steps, threaded) \
      ->Name(name)                               \
      ->Unit(benchmark::kMillisecond)            \
      ->Iterations(5)                            \
      ->Repetitions(3)

CLEANUP_BENCH(15, false, "cleanup_serial");
CLEANUP_BENCH(15, true, "cleanup_threaded");
CLEANUP_BENCH(1, true, "clean");
CLEANUP_BENCH(2, true, "fix_edges");
CLEANUP_BENCH(4, true, "close_holes");
CLEANUP_BENCH(8, true, "triangulate");

// On one thread and on all of them, a fixed number of times.
#define THREADS_BENCH(fn, name)       \
  BENCHMARK(fn)                       \
      ->Name(name)                    \
      ->Iterations(20)                \
      ->Arg(1)                        \
      ->Arg(0)                        \
      ->ArgName("threads")            \
      ->Unit(benchmark::kMillisecond) \
      ->UseRealTime()

THREADS_BENCH(BM_CleanCounts, "clean_counts");
THREADS_BENCH(BM_ShapeCopy, "shape_copy");

BENCHMARK_MAIN();
