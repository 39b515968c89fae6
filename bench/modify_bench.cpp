// Mesh operations on the main road of a meshing run: welding the seams of a
// tiled mesh (64 tiles, about one million triangles), smoothing and
// quadrangulating a one-million-triangle mesh, serial (threading 0) and on all
// threads (threading 1). Each run starts from a fresh geometry with an
// empty derived-data cache, as the meshing engine hands it over.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>

#include "bench/bench_meshes.h"
#include "bench/point_sets.h"
#include "geometry/geometry.h"
#include "mesher/mesher.h"
#include "modifiers/modify.h"

namespace {

// Smooth height field, continuous across tile seams.
float Height(float x, float y) { return 2.0f * std::sin(0.05f * x) * std::cos(0.07f * y); }

// Seams of an 8 x 8 tile grid, 88 x 88 quads per tile (991,232 triangles),
// welded as the meshing engine does: depth 8, a tenth of the cell size,
// 24 neighbours, both switches off, serial (threading 0) or on `threads`
// threads. With cache_ready the edges and polygons per edge are computed before
// the clock starts (the weld finds its boundary vertices without them now; the
// case shows that it no longer gains from them).
void BM_MergeBoundaries(benchmark::State& state) {
  GWKGeometry g;
  g.threading = (int32_t)state.range(0);
  const bool cacheReady = state.range(2) != 0;
  const int32_t was = omp_get_max_threads();
  omp_set_num_threads((int32_t)state.range(1));
  int32_t vertsIn = 0;
  for (auto _ : state) {
    state.PauseTiming();
    FillTriangleTiles(g, 8, 88, Height);
    vertsIn = g.numVert;
    if (cacheReady) g._DynGetEdgeAdjPolyNum();
    state.ResumeTiming();
    benchmark::DoNotOptimize(Modify_MergeBoundaries(g, 8, 0.1f, 24, false, false));
  }
  omp_set_num_threads(was);
  state.counters["verts_in"] = vertsIn;
  state.counters["verts_out"] = g.numVert;
  state.counters["tris"] = g.numPoly;
}

// Three passes over one tile of 708 x 708 quads (1,002,528 triangles), plain
// Laplacian (pull_back 0) or with the pull-back (1).
void BM_Smooth(benchmark::State& state) {
  GWKGeometry g;
  g.threading = (int32_t)state.range(1);
  const bool pullBack = state.range(0) != 0;
  const float shrink = pullBack ? 0.5f : 1.0f;
  for (auto _ : state) {
    state.PauseTiming();
    FillTriangleGrid(g, 708, 0, false, [](int32_t, float x, float y) { return Height(x, y); });
    state.ResumeTiming();
    benchmark::DoNotOptimize(Modify_Smooth(g, 3.0, shrink, shrink, shrink, 10, 0, -10, 1));
  }
  state.counters["verts"] = g.numVert;
  state.counters["tris"] = g.numPoly;
}

// The meshing engine's smoothing settings (20 passes, the measure renewed in
// the first 10) on the same tile.
void BM_SmoothEngine(benchmark::State& state) {
  GWKGeometry g;
  g.threading = (int32_t)state.range(0);
  for (auto _ : state) {
    state.PauseTiming();
    FillTriangleGrid(g, 708, 0, false, [](int32_t, float x, float y) { return Height(x, y); });
    state.ResumeTiming();
    benchmark::DoNotOptimize(Modify_Smooth(g, 20.0, 0.333f, 1.0f, 1.0f, 5, 0, -5, 10));
  }
  state.counters["verts"] = g.numVert;
  state.counters["tris"] = g.numPoly;
}

// The meshing engine's quadrangulation (30 degrees between the normals, 45
// from a right angle) of the same tile, lightly bumped so that not every pair
// joins; with node_data, per-node normals and colours as a data transfer leaves
// them, which every rebuilt polygon carries along; threads sets OpenMP's thread
// count (0: as many as it offers). With tiles, the 8 x 8 tiles of the seam weld's
// case, welded as the engine does, lightly bumped alike: a vertex's triangles then
// lie a tile row apart in polygon order along the seams.
void BM_Quadrangulate(benchmark::State& state) {
  GWKGeometry g;
  g.threading = (int32_t)state.range(0);
  const bool nodeData = state.range(1) != 0;
  const int32_t threads = state.range(2) > 0 ? (int32_t)state.range(2) : omp_get_max_threads();
  const bool tiles = state.range(3) != 0;
  const int32_t was = omp_get_max_threads();
  omp_set_num_threads(threads);
  for (auto _ : state) {
    state.PauseTiming();
    if (tiles) {
      FillTriangleTiles(g, 8, 88, Height);
      Modify_MergeBoundaries(g, 8, 0.1f, 24, false, false);
      for (int32_t v = 0; v < g.numVert; ++v)
        g.vertPos[v].z += 0.3f * (float)(((uint32_t)v * 2654435761u) >> 29) / 8.0f;
    } else {
      FillTriangleGrid(g, 708, 0, false, [](int32_t i, float x, float y) {
        return Height(x, y) + 0.3f * (float)((i * 2654435761u) >> 29) / 8.0f;
      });
    }
    if (nodeData) {
      const int64_t nodes = g.NodeCount();
      Fill(g, &g.polyNNrm, nodes, [](int64_t i) { return GWKVec3(0.0f, (float)(i & 7), 1.0f); });
      Fill(g, &g.polyNCol, nodes,
           [](int64_t i) { return GWKVec4((float)(i % 5), 0.5f, 0.25f, 1.0f); });
    }
    state.ResumeTiming();
    benchmark::DoNotOptimize(Modify_Quadrangulate(g, 30.0f, 45.0f));
  }
  omp_set_num_threads(was);
  state.counters["polys_out"] = g.numPoly;
}

// The surface the meshing engine hands to its quadrangulation: a ball of a
// million points meshed with every post-processing step before it (smoothing,
// data transfer) and none after (about 1.4 million triangles, tile after tile).
const GWKGeometry& MeshedBall() {
  static GWKGeometry* mesh = MeshBallOfPoints(1000000, [](MesherSettings& s) {
    s.quEnable = 0;
    s.pnMode = 0;
  });
  return *mesh;
}

// The engine's quadrangulation of that surface on `threads` threads (1: the
// serial walk, threading 0).
void BM_QuadrangulateMeshed(benchmark::State& state) {
  const GWKGeometry& src = MeshedBall();
  const int32_t threads = (int32_t)state.range(0);
  const int32_t was = omp_get_max_threads();
  omp_set_num_threads(threads);
  GWKGeometry g;
  for (auto _ : state) {
    state.PauseTiming();
    g.Set(src, nullptr, false);
    g.threading = threads > 1 ? 1 : 0;
    state.ResumeTiming();
    benchmark::DoNotOptimize(Modify_Quadrangulate(g, 30.0f, 45.0f));
  }
  omp_set_num_threads(was);
  state.counters["tris_in"] = src.numPoly;
  state.counters["polys_out"] = g.numPoly;
}

}  // namespace

BENCHMARK(BM_MergeBoundaries)
    ->Name("merge_boundaries")
    ->Args({0, 1, 0})
    ->Args({1, 4, 0})
    ->Args({1, 15, 0})
    ->Args({0, 1, 1})
    ->Args({1, 15, 1})
    ->ArgNames({"threading", "threads", "cache_ready"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Smooth)
    ->Name("smooth_3")
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"pull_back", "threading"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmoothEngine)
    ->Name("smooth_engine")
    ->Arg(0)
    ->Arg(1)
    ->ArgName("threading")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Quadrangulate)
    ->Name("quadrangulate")
    ->ArgsProduct({{0, 1}, {0, 1}, {0}, {0}})
    ->ArgsProduct({{1}, {1}, {4, 8, 15}, {0}})
    ->ArgsProduct({{0}, {1}, {1}, {1}})
    ->ArgsProduct({{1}, {1}, {4, 8, 15}, {1}})
    ->ArgNames({"threading", "node_data", "threads", "tiles"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuadrangulateMeshed)
    ->Name("quadrangulate_meshed")
    ->Arg(1)
    ->Arg(4)
    ->Arg(15)
    ->ArgName("threads")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
