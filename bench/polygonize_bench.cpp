// Extraction and welding on fixed fields: a 58^3 tile holding a sphere, the same
// tile holding noise, a nearly empty and a wholly inside tile for the counting pass
// and the whole-box test, the weld of a sphere of about 60k triangles and the weld
// of the sphere and noise tiles with their seam box.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>

#include "geometry/geometry.h"
#include "mesher/polygonize.h"
#include "mesher/weld_triangles.h"

namespace {

constexpr int32_t kTile = 58;
constexpr int32_t kBorder = 2;

enum Field { kSphere, kNoise, kNearlyEmpty, kInside };

// Float grid of n^3 voxels of size 1/n at the origin.
void MakeField(GWKVoxelGrid& g, int32_t n, Field f) {
  const int32_t res[3] = {n, n, n};
  g.Create(res, BD_FLOAT, nullptr, true, false);
  const float cell = 1.0f / (float)n;
  g.cellSize = cell;
  g.invCellSize = (float)n;
  for (int a = 0; a < 3; ++a) g.maxCorner[a] = 1.0f;
  float* v = static_cast<float*>(g.data);
  std::mt19937 rng(2024);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (int32_t k = 0; k < n; ++k)
    for (int32_t j = 0; j < n; ++j)
      for (int32_t i = 0; i < n; ++i) {
        const float x = ((float)i + 0.5f) * cell - 0.5f;
        const float y = ((float)j + 0.5f) * cell - 0.5f;
        const float z = ((float)k + 0.5f) * cell - 0.5f;
        const float r = std::sqrt(x * x + y * y + z * z);
        float d = 0.0f;
        if (f == kSphere) d = 0.4f - r;
        if (f == kNoise) d = 0.05f * std::sin(23.0f * x) * std::cos(19.0f * y) * std::sin(17.0f * z + 1.0f) + 0.02f * u(rng);
        if (f == kNearlyEmpty) d = 0.04f - std::sqrt((x - 0.3f) * (x - 0.3f) + (y - 0.3f) * (y - 0.3f) + (z - 0.3f) * (z - 0.3f));
        if (f == kInside) d = 1.0f + 0.5f * x * y * z;
        v[i + n * (j + n * k)] = d;
      }
}

void Extract(benchmark::State& state, Field f, bool tets, bool withTriangles, bool normals) {
  GWKVoxelGrid g;
  MakeField(g, kTile, f);
  const int32_t lo[3] = {kBorder, kBorder, kBorder};
  const int32_t hi[3] = {kTile - kBorder - 1, kTile - kBorder - 1, kTile - kBorder - 1};
  GWKVoxelGrid counts;
  GWKMemTracker t = GWKMemTrackerOn();
  int32_t count = 0;
  for (auto _ : state) {
    float* tri = nullptr;
    float* nrm = nullptr;
    Polygonize(g, lo, hi, 0.0f, 0.5f, nullptr, withTriangles ? &tri : nullptr,
               normals ? &nrm : nullptr, &count, &counts, &t, tets);
    benchmark::DoNotOptimize(tri);
    GWKFree(&t, &tri);
    GWKFree(&t, &nrm);
  }
  const int64_t cells = (int64_t)counts.voxelCount;
  state.counters["cells/s"] = benchmark::Counter((double)cells, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["cells"] = (double)cells;
  state.counters["triangles"] = count;
}

void BM_CountNearlyEmpty(benchmark::State& s) { Extract(s, kNearlyEmpty, false, false, false); }
void BM_CountInside(benchmark::State& s) { Extract(s, kInside, false, false, false); }

// The tile step's test for a tile that yields nothing, over the same cells.
void CutsNothing(benchmark::State& state, Field f) {
  GWKVoxelGrid g;
  MakeField(g, kTile, f);
  const int32_t lo[3] = {kBorder, kBorder, kBorder};
  const int32_t hi[3] = {kTile - kBorder - 1, kTile - kBorder - 1, kTile - kBorder - 1};
  bool nothing = false;
  for (auto _ : state) {
    nothing = PolygonizeCutsNothing(g, lo, hi, 0.0f);
    benchmark::DoNotOptimize(nothing);
  }
  const int64_t cells = (int64_t)(hi[0] - lo[0] + 1) * (hi[1] - lo[1] + 1) * (hi[2] - lo[2] + 1);
  state.counters["cells/s"] = benchmark::Counter((double)cells, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["nothing"] = nothing ? 1 : 0;
}
void BM_CutsNothingInside(benchmark::State& s) { CutsNothing(s, kInside); }
void BM_CutsNothingSphere(benchmark::State& s) { CutsNothing(s, kSphere); }
void BM_CountNearlyEmptyTets(benchmark::State& s) { Extract(s, kNearlyEmpty, true, false, false); }
void BM_CubesSphere(benchmark::State& s) { Extract(s, kSphere, false, true, false); }
void BM_CubesSphereNormals(benchmark::State& s) { Extract(s, kSphere, false, true, true); }
void BM_CubesNoise(benchmark::State& s) { Extract(s, kNoise, false, true, false); }
void BM_CubesNoiseNormals(benchmark::State& s) { Extract(s, kNoise, false, true, true); }
void BM_TetsSphere(benchmark::State& s) { Extract(s, kSphere, true, true, false); }
void BM_TetsSphereNormals(benchmark::State& s) { Extract(s, kSphere, true, true, true); }
void BM_TetsNoiseNormals(benchmark::State& s) { Extract(s, kNoise, true, true, true); }

BENCHMARK(BM_CountNearlyEmpty)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_CountInside)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_CutsNothingInside)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_CutsNothingSphere)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_CountNearlyEmptyTets)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_CubesSphere)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_CubesSphereNormals)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_CubesNoise)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_CubesNoiseNormals)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_TetsSphere)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_TetsSphereNormals)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_TetsNoiseNormals)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

// Weld of the soup of g's cells lo..hi (null: all) at the tile step's default
// distance of 0.005 cells, with the given seam box or none.
void Weld(benchmark::State& state, const GWKVoxelGrid& g, const int32_t* lo, const int32_t* hi,
          const float* seam) {
  GWKVoxelGrid counts;
  GWKMemTracker t = GWKMemTrackerOn();
  float* tri = nullptr;
  float* nrm = nullptr;
  int32_t count = 0;
  Polygonize(g, lo, hi, 0.0f, 0.5f, nullptr, &tri, &nrm, &count, &counts, &t, false);
  GWKGeometry geo;
  for (auto _ : state) {
    BuildGeometryFromTriangles(geo, tri, nrm, count, &counts, 0.005f * g.cellSize, seam);
    benchmark::DoNotOptimize(geo.numVert);
  }
  state.counters["triangles"] = count;
  state.counters["vertices"] = geo.numVert;
  state.counters["tri/s"] = benchmark::Counter((double)count, benchmark::Counter::kIsIterationInvariantRate);
  GWKFree(&t, &tri);
  GWKFree(&t, &nrm);
}

// A sphere in a 100^3 grid (about 60k triangles), without a seam box.
void BM_WeldSphere(benchmark::State& state) {
  GWKVoxelGrid g;
  MakeField(g, 100, kSphere);
  Weld(state, g, nullptr, nullptr, nullptr);
}
BENCHMARK(BM_WeldSphere)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

// One tile as the tile step welds it: a 58^3 grid, the cells inside the two-voxel
// border, the seam box on their outer faces.
void WeldTile(benchmark::State& state, Field f) {
  GWKVoxelGrid g;
  MakeField(g, kTile, f);
  const int32_t lo[3] = {kBorder, kBorder, kBorder};
  const int32_t hi[3] = {kTile - kBorder - 1, kTile - kBorder - 1, kTile - kBorder - 1};
  float seam[6];
  for (int a = 0; a < 3; ++a) {
    seam[a] = g.minCorner[a] + ((float)lo[a] + 0.5f) * g.cellSize;
    seam[3 + a] = g.minCorner[a] + ((float)hi[a] + 1.5f) * g.cellSize;
  }
  Weld(state, g, lo, hi, seam);
}
void BM_WeldTileSphere(benchmark::State& s) { WeldTile(s, kSphere); }
void BM_WeldTileNoise(benchmark::State& s) { WeldTile(s, kNoise); }
BENCHMARK(BM_WeldTileSphere)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_WeldTileNoise)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
