// Joining tile geometries: 500 tiles of 2000 triangles each (a 20 x 50 quad
// grid per tile, each quad split in two) with motions and per-node normals,
// merged into an empty geometry in one call (on one thread or all), and
// appended one by one; then the seam weld of the merged tiles (neighbouring
// tiles share a column of vertices) as the mesher runs it, depth 11; and the
// seam weld of a meshed ball of points (the mesher's tiles merged, its own
// weld off), where up to eight tiles meet at a seam vertex, and the edge
// census of the welded ball (its seam corners name vertices of far tiles).
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstdlib>
#include <vector>

#include "bench/point_sets.h"
#include "geometry/edge_census.h"
#include "geometry/geometry.h"
#include "mesher/mesher.h"
#include "modifiers/modify.h"

namespace {

constexpr int32_t kTiles = 500;
constexpr int32_t kQuadsX = 20, kQuadsY = 50;

void FillTile(GWKGeometry& g, int32_t tile) {
  g.Clear();
  const int32_t sx = kQuadsX + 1, sy = kQuadsY + 1;
  const int32_t nv = sx * sy, nt = 2 * kQuadsX * kQuadsY;
  GWKAlloc(&g.header, &g.vertPos, nv);
  GWKAlloc(&g.header, &g.vertMtn, nv);
  for (int32_t i = 0; i < nv; ++i) {
    g.vertPos[i] = GWKVec3((float)(tile * kQuadsX + i % sx), (float)(i / sx), 0);
    g.vertMtn[i] = GWKVec3(0, 0, (float)tile);
  }
  g.numVert = nv;
  GWKAlloc(&g.header, &g.polyVNum, nt);
  GWKAlloc(&g.header, &g.polyVInd, 3 * (int64_t)nt);
  GWKAlloc(&g.header, &g.polyNNrm, 3 * (int64_t)nt);
  int64_t at = 0;
  int32_t t = 0;
  for (int32_t y = 0; y < kQuadsY; ++y)
    for (int32_t x = 0; x < kQuadsX; ++x) {
      const int32_t v = y * sx + x;
      const int32_t tris[2][3] = {{v, v + 1, v + sx + 1}, {v, v + sx + 1, v + sx}};
      for (const auto& tri : tris) {
        g.polyVNum[t++] = 3;
        for (int32_t c : tri) {
          g.polyNNrm[at] = GWKVec3(0, 0, 1);
          g.polyVInd[at++] = c;
        }
      }
    }
  g.numPoly = nt;
}

GWKGeometry* Tiles() {
  static GWKGeometry* tiles = nullptr;
  if (!tiles) {
    tiles = new GWKGeometry[kTiles];
    for (int32_t i = 0; i < kTiles; ++i) FillTile(tiles[i], i);
  }
  return tiles;
}

// All tiles in one Merge call, or one Append per tile.
void BM_Join(benchmark::State& state, bool merge, int32_t threading) {
  GWKGeometry* tiles = Tiles();
  GWKGeometry g;
  g.threading = threading;
  for (auto _ : state) {
    state.PauseTiming();
    g.Clear();
    state.ResumeTiming();
    if (merge)
      benchmark::DoNotOptimize(g.Merge(tiles, kTiles, true));
    else
      for (int32_t i = 0; i < kTiles; ++i)
        benchmark::DoNotOptimize(g.Append(tiles[i], nullptr, 1, true));
  }
  state.counters["tiles"] = kTiles;
  state.counters["verts_out"] = g.numVert;
  state.counters["tris_out"] = g.numPoly;
}

// The seam weld of the merged tiles: the shared columns fuse; serial
// (threading 0) or on `threads` threads.
void BM_SeamWeld(benchmark::State& state) {
  GWKGeometry* tiles = Tiles();
  GWKGeometry g;
  g.threading = (int32_t)state.range(0);
  const int32_t was = omp_get_max_threads();
  omp_set_num_threads((int32_t)state.range(1));
  int32_t before = 0;
  for (auto _ : state) {
    state.PauseTiming();
    g.Clear();
    g.Merge(tiles, kTiles, true);
    before = g.numVert;
    state.ResumeTiming();
    benchmark::DoNotOptimize(Modify_MergeBoundaries(g, 11, 0.01f, 24, false, false));
  }
  omp_set_num_threads(was);
  state.counters["verts_in"] = before;
  state.counters["verts_out"] = g.numVert;
}

// The merged tiles of a ball of 100,000 points 1 apart (each of radius 1, 4
// cells per unit), post-processing and the seam weld off; made once, on all
// threads. A failed meshing ends the bench instead of timing an empty weld.
const GWKGeometry& MeshedTiles() {
  static GWKGeometry* tiles = nullptr;
  if (!tiles) {
    tiles = new GWKGeometry;
    tiles->threading = 1;
    static std::vector<GWKVec3> pos = BallOfPoints(100000, 1.0f);
    float rad = 1.0f, fof = 0.0f, iso = 1.5f, opa = 1.0f;
    uint8_t typ = 3, mod = 2;
    GWKMesher m;
    m.threading = 1;
    m.settings.levelOfDetail = 4.0f;
    SwitchPostProcessingOff(m.settings);
    m.settings.gcPass2OctreeDepth = 0;
    m.pointInput.pos = pos.data();
    m.pointInput.posCount = (int32_t)pos.size();
    m.pointInput.SetShared(&rad, &fof, &typ, &mod, &iso, &opa);
    m.CheckAndFix(false, nullptr, nullptr, nullptr, nullptr);
    if (m.BuildGeometry(*tiles) != ERR_NONE || tiles->numVert == 0) std::abort();
  }
  return *tiles;
}

// The seam weld of the meshed tiles with the mesher's arguments; serial
// (threading 0) or on `threads` threads.
void BM_SeamWeldMeshed(benchmark::State& state) {
  const GWKGeometry& tiles = MeshedTiles();
  GWKGeometry g;
  g.threading = (int32_t)state.range(0);
  const int32_t was = omp_get_max_threads();
  omp_set_num_threads((int32_t)state.range(1));
  for (auto _ : state) {
    state.PauseTiming();
    g.Set(tiles, nullptr, false);
    state.ResumeTiming();
    benchmark::DoNotOptimize(Modify_MergeBoundaries(g, 11, 0.005f / 4.0f, 24, false, false));
  }
  omp_set_num_threads(was);
  state.counters["verts_in"] = tiles.numVert;
  state.counters["verts_out"] = g.numVert;
}

// The edge census (the clean-up's fix edges and close holes ask for it) of the
// welded meshed tiles, counted afresh each time; serial (threading 0) or on
// `threads` threads.
void BM_CensusWelded(benchmark::State& state) {
  static GWKGeometry* welded = nullptr;
  if (!welded) {
    welded = new GWKGeometry;
    welded->Set(MeshedTiles(), nullptr, false);
    welded->threading = 1;
    if (Modify_MergeBoundaries(*welded, 11, 0.005f / 4.0f, 24, false, false) != ERR_NONE)
      std::abort();
  }
  welded->threading = (int32_t)state.range(0);
  const int32_t was = omp_get_max_threads();
  omp_set_num_threads((int32_t)state.range(1));
  GWKEdgeCensus census;
  for (auto _ : state) {
    state.PauseTiming();
    welded->_DynFree(DYN_ALL);  // the census is cached
    state.ResumeTiming();
    benchmark::DoNotOptimize(GWKCountEdges(*welded, &census));
  }
  omp_set_num_threads(was);
  state.counters["boundary_edges"] = (double)census.onePoly;
}

}  // namespace

BENCHMARK_CAPTURE(BM_Join, merge_500_tiles, true, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Join, merge_500_tiles_threaded, true, 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Join, append_500_tiles, false, 0)->Unit(benchmark::kMillisecond);
// The welds serial, then on 4 and on 15 threads.
void WeldRuns(benchmark::internal::Benchmark* b) {
  b->Args({0, 1})
      ->Args({1, 4})
      ->Args({1, 15})
      ->ArgNames({"threading", "threads"})
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
}
BENCHMARK(BM_SeamWeld)->Apply(WeldRuns);
BENCHMARK(BM_SeamWeldMeshed)->Apply(WeldRuns);
BENCHMARK(BM_CensusWelded)->Apply(WeldRuns);

BENCHMARK_MAIN();
