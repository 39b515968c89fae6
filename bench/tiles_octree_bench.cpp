// The tiles octree as the mesher builds it (radii in the bounds, snapped centre,
// leaves, overlap lists): 1.46M points in a ball or on a sphere (the points of a
// surface crowd a few top nodes; they come ring by ring, near ones together, as a
// scan gives them), tiles of 48 voxels of 0.0025, particle radius 0.0075, the
// overlap margin of a border of 3 voxels.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "point_sets.h"
#include "geometry/octree.h"

namespace {

constexpr long kPoints = 1462353;
constexpr float kVoxel = 0.0025f;
constexpr float kSpacing = 0.006f;  // a ball of about the bunny's extent in tiles
constexpr float kTile = 48 * kVoxel;
constexpr float kRadius = 0.0075f;
constexpr float kMargin = 1.5f * kVoxel + 3 * kVoxel;

const std::vector<GWKVec3>& Ball() {
  static const std::vector<GWKVec3> pts = BallOfPoints(kPoints, kSpacing);
  return pts;
}

// kPoints on the sphere of the ball's radius, ring by ring from pole to pole.
const std::vector<GWKVec3>& Sphere() {
  static const std::vector<GWKVec3> pts = [] {
    const double R = std::cbrt((double)kPoints * 3.0 / (4.0 * 3.14159265358979)) * kSpacing;
    const long rings = (long)std::sqrt((double)kPoints * 3.14159265358979 / 4.0);
    std::vector<GWKVec3> v;
    v.reserve((size_t)kPoints);
    for (long r = 0; r < rings && (long)v.size() < kPoints; ++r) {
      const double theta = 3.14159265358979 * ((double)r + 0.5) / (double)rings;
      const long around = std::max(1L, (long)std::lround(2.0 * rings * std::sin(theta)));
      for (long k = 0; k < around && (long)v.size() < kPoints; ++k) {
        const double phi = 2.0 * 3.14159265358979 * (double)k / (double)around;
        v.emplace_back((float)(R * std::sin(theta) * std::cos(phi)),
                       (float)(R * std::sin(theta) * std::sin(phi)), (float)(R * std::cos(theta)));
      }
    }
    return v;
  }();
  return pts;
}

void PosOf(const void* data, int32_t i, void*, float out[3]) {
  const GWKVec3& p = static_cast<const GWKVec3*>(data)[i];
  out[0] = p.x;
  out[1] = p.y;
  out[2] = p.z;
}

void RadiusOf(const void*, int32_t, void*, float* out) { *out = kRadius; }

// Args: threads (1: threading off), then 0 = ball, 1 = sphere, then 1 = every build
// on fresh pages, as in a run (the previous build's blocks go back to the system
// first, outside the timing), 0 = on the pages the allocator kept.
void BM_TilesOctree(benchmark::State& state) {
  const int32_t threads = (int32_t)state.range(0);
  const int32_t threading = threads > 1 ? 1 : 0;
  const std::vector<GWKVec3>& pts = state.range(1) ? Sphere() : Ball();  // made outside the loop
  const bool fresh = state.range(2) != 0;
  const int kept = omp_get_max_threads();
  omp_set_num_threads(threads);
  GWKOctree o;
  for (auto _ : state) {
    if (fresh) {
      state.PauseTiming();
      o.Clear();
      malloc_trim(0);
      state.ResumeTiming();
    }
    if (o.Build(pts.data(), (int32_t)pts.size(), 12, nullptr, kTile, 0, true, true,
                true, true, true, kMargin, threading, PosOf, RadiusOf, nullptr, false, nullptr,
                nullptr, false) != 0)
      state.SkipWithError("build failed");
  }
  int64_t listed = 0;
  for (int32_t k = 0; k < o.leafCount; ++k) listed += o.leaves[k]->overlapCount;
  state.counters["points"] = (double)o.count;
  state.counters["leaves"] = (double)o.leafCount;
  state.counters["listed"] = (double)listed;
  state.counters["MB"] = (double)o.header.used / (1 << 20);
  state.counters["threads"] = threads;
  omp_set_num_threads(kept);
}

}  // namespace

BENCHMARK(BM_TilesOctree)
    ->ArgsProduct({{1, 4, 15}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
