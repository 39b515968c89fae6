// Splatting of one tile's points as the tile step does it: a 58^3 float grid per
// channel (a 56^3 tile plus its border), cell size 1, points spread over the grid,
// value 1, Add, linear falloff from half the radius.
// time_per_point is seconds per point (n = ns), voxel_updates the voxel stores per
// second over all channels. The floor of the same splats (a tile's proof of lying
// inside) is timed beside them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "grid/splat.h"
#include "grid/splat_sphere_setup.h"

namespace {

const int32_t kRes[3] = {58, 58, 58};
const int kPoints = 4096;

struct Grids {
  GWKVoxelGrid grid[8];
  GWKVoxelGrid* ptr[8];
  float values[8];
  explicit Grids(int count) {
    for (int c = 0; c < count; ++c) {
      grid[c].Create(kRes, BD_FLOAT, nullptr, false, false);
      grid[c].Fill(0.0f, nullptr);
      ptr[c] = &grid[c];
      values[c] = 1.0f + (float)c;
    }
  }
};

// Centres at random; sorted: in z, y, x order of their voxels, as neighbouring
// particles of a tile's list tend to come.
std::vector<float> Centres(float margin, bool sorted = false) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> d(margin, 58.0f - margin);
  std::vector<float> c(3 * kPoints);
  for (float& v : c) v = d(rng);
  if (sorted) {
    std::vector<int> order(kPoints);
    for (int p = 0; p < kPoints; ++p) order[p] = p;
    auto key = [&](int p) {
      return ((int64_t)c[3 * p + 2] * 64 + (int64_t)c[3 * p + 1]) * 64 + (int64_t)c[3 * p];
    };
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return key(a) < key(b); });
    std::vector<float> s(3 * kPoints);
    for (int p = 0; p < kPoints; ++p)
      for (int a = 0; a < 3; ++a) s[3 * p + a] = c[3 * order[p] + a];
    c.swap(s);
  }
  return c;
}

// Voxels a splat stores into, averaged over the first points, from a grid left
// non-zero only by them.
template <class F>
double StoresPerPoint(F splat) {
  GWKVoxelGrid g;
  g.Create(kRes, BD_FLOAT, nullptr, true, false);
  int64_t total = 0;
  const int probe = 64;
  for (int p = 0; p < probe; ++p) {
    g.Fill(0.0f, nullptr);
    GWKVoxelGrid* ptr[1] = {&g};
    splat(ptr, p);
    for (int64_t v = 0; v < g.voxelCount; ++v) total += static_cast<const float*>(g.data)[v] != 0.0f;
  }
  return (double)total / probe;
}

void Report(benchmark::State& state, double stores, int channels) {
  const double points = (double)state.iterations() * kPoints;
  state.counters["time_per_point"] =
      benchmark::Counter(points, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["voxel_updates"] =
      benchmark::Counter(points * stores * channels, benchmark::Counter::kIsRate);
  state.counters["voxels_per_point"] = stores;
}

// Args: radius in voxels, channels, centres sorted (1) or at random (0), voxel loop
// (SphereLoop: 0 the widest, as SplatSphere takes it; 1 four lanes, 2 AVX2, 3 AVX-512;
// one the machine lacks gives way to the next narrower), so that the loops of one
// machine are timed side by side.
void BM_SplatSphere(benchmark::State& state) {
  const float radius = (float)state.range(0);
  const int channels = (int)state.range(1);
  const int32_t loop = (int32_t)state.range(3);
  Grids g(channels);
  const std::vector<float> c = Centres(radius, state.range(2) != 0);
  auto splat = [&](GWKVoxelGrid* const* grids, int p) {
    SplatSphereLanes(loop, false, grids, grids == g.ptr ? channels : 1, &c[3 * p], radius, 0, 0,
                     0.5f, g.values, 1.0f, DrawMode::Add, 0, FalloffType::Linear, nullptr);
  };
  for (auto _ : state) {
    for (int p = 0; p < kPoints; ++p) splat(g.ptr, p);
    benchmark::DoNotOptimize(g.grid[0].data);
  }
  Report(state, StoresPerPoint(splat), channels);
}
BENCHMARK(BM_SplatSphere)
    ->Args({3, 1, 0, 0})
    ->Args({3, 8, 0, 0})
    ->Args({6, 1, 0, 0})
    ->Args({6, 8, 0, 0})
    ->Args({3, 1, 1, 0})
    ->Args({3, 8, 1, 0})
    ->ArgsProduct({{3, 6}, {1, 8}, {0}, {1, 2, 3}});

// The lower bound of the same splats (one channel) that proves a tile inside before
// its splat: the stencil's additions per point. Args: radius, centres sorted (1) or at
// random (0), centres also across the grid's faces (1), as a tile's list holds them.
void BM_SplatSphereFloor(benchmark::State& state) {
  const float radius = (float)state.range(0);
  Grids g(1);
  const std::vector<float> c =
      Centres(state.range(2) != 0 ? -radius : radius, state.range(1) != 0);
  SphereFloorStencil stencil;
  float* floor = static_cast<float*>(g.grid[0].data);
  bool raised = false;
  for (auto _ : state) {
    for (int p = 0; p < kPoints; ++p)
      SplatSphereFloor(g.grid[0], &c[3 * p], radius, 0.5f, 1.0f, 1.0f, DrawMode::Add,
                       FalloffType::Linear, &stencil, floor, &raised);
    benchmark::DoNotOptimize(g.grid[0].data);
  }
  const double points = (double)state.iterations() * kPoints;
  state.counters["time_per_point"] =
      benchmark::Counter(points, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SplatSphereFloor)->Args({3, 0, 0})->Args({3, 1, 0})->Args({3, 0, 1});

// Ellipsoids of radius r stretched by (2, 1, 0.5) and turned at random, ray axis
// chosen by the shape, the default sub-sample settings. Args: radius, channels.
void BM_SplatOrientedShape(benchmark::State& state) {
  const float radius = (float)state.range(0);
  const int channels = (int)state.range(1);
  Grids g(channels);
  const std::vector<float> c = Centres(2 * radius + 1);
  std::vector<OrientedShape> shapes(kPoints);
  std::mt19937 rng(11);
  std::normal_distribution<float> n(0.0f, 1.0f);
  const float lo[3] = {-radius, -radius, -radius}, hi[3] = {radius, radius, radius};
  const float scale[3] = {2.0f, 1.0f, 0.5f};
  for (int p = 0; p < kPoints; ++p) {
    // A random rotation from a random unit quaternion.
    float q[4] = {n(rng), n(rng), n(rng), n(rng)};
    const float l = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    for (float& v : q) v /= l;
    const float w = q[0], x = q[1], y = q[2], z = q[3];
    const float rot[9] = {1 - 2 * (y * y + z * z), 2 * (x * y + w * z),     2 * (x * z - w * y),
                          2 * (x * y - w * z),     1 - 2 * (x * x + z * z), 2 * (y * z + w * x),
                          2 * (x * z + w * y),     2 * (y * z - w * x),     1 - 2 * (x * x + y * y)};
    shapes[p].Set(lo, hi, scale, rot, &c[3 * p]);
  }
  auto splat = [&](GWKVoxelGrid* const* grids, int p) {
    SplatOrientedShape(grids, grids == g.ptr ? channels : 1, shapes[p], 0, 0, 0.5f, g.values,
                       1.0f, DrawMode::Add, 0, FalloffType::Linear, true, -1, 1, 3, 14, 7, true,
                       nullptr);
  };
  for (auto _ : state) {
    for (int p = 0; p < kPoints; ++p) splat(g.ptr, p);
    benchmark::DoNotOptimize(g.grid[0].data);
  }
  Report(state, StoresPerPoint(splat), channels);
}
BENCHMARK(BM_SplatOrientedShape)->Args({3, 1})->Args({3, 8})->Args({6, 1});

}  // namespace

BENCHMARK_MAIN();
