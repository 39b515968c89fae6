// The tiles octree as the mesher builds it (radii in the bounds, snapped centre,
// leaves, overlap lists): 1.46M points in a ball, tiles of 48 voxels of 0.0025,
// particle radius 0.0075, the overlap margin of a border of 3 voxels.
#include <benchmark/benchmark.h>
#include <omp.h>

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

const std::vector<GWKVec3>& Points() {
  static const std::vector<GWKVec3> pts = BallOfPoints(kPoints, kSpacing);
  return pts;
}

void PosOf(const void* data, int32_t i, void*, float out[3]) {
  const GWKVec3& p = static_cast<const GWKVec3*>(data)[i];
  out[0] = p.x;
  out[1] = p.y;
  out[2] = p.z;
}

void RadiusOf(const void*, int32_t, void*, float* out) { *out = kRadius; }

// Arg: 0 = one thread, 1 = all threads.
void BM_TilesOctree(benchmark::State& state) {
  const int32_t threading = (int32_t)state.range(0);
  const std::vector<GWKVec3>& pts = Points();  // generated outside the timed loop
  GWKOctree o;
  for (auto _ : state)
    if (o.Build(pts.data(), (int32_t)pts.size(), 12, nullptr, kTile, 0, true, true,
                true, true, true, kMargin, threading, PosOf, RadiusOf, nullptr, false, nullptr,
                nullptr, false) != 0)
      state.SkipWithError("build failed");
  int64_t listed = 0;
  for (int32_t k = 0; k < o.leafCount; ++k) listed += o.leaves[k]->overlapCount;
  state.counters["points"] = (double)o.count;
  state.counters["leaves"] = (double)o.leafCount;
  state.counters["listed"] = (double)listed;
  state.counters["MB"] = (double)o.header.used / (1 << 20);
  state.counters["threads"] = threading ? omp_get_max_threads() : 1;
}

}  // namespace

BENCHMARK(BM_TilesOctree)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
