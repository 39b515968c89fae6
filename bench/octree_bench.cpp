// Octree build and queries on 1M uniformly random points in the unit cube; the
// build of a seam weld's octree (point lists, depth 11) over 52,000 points on
// the circles where tile planes cut a sphere, which crowd a few top nodes.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <vector>

#include "geometry/octree.h"

namespace {

constexpr int kPoints = 1000000;
constexpr float kLeaf = 0.02f;     // about 8 points per leaf
constexpr float kRadius = 0.019f;  // about 30 neighbours
constexpr float kRadiusAboveLeaf = 0.021f;  // about 40 neighbours
constexpr float kTile = 0.1f;      // tiles octree: 1000 leaves
constexpr float kPointRadius = 0.01f;

struct P3 {
  float x, y, z;
};

const std::vector<P3>& Points() {
  static std::vector<P3> pts = [] {
    std::vector<P3> v(kPoints);
    uint32_t s = 12345;
    auto next = [&]() {
      s = s * 1664525u + 1013904223u;
      return (float)((s >> 8) & 0xFFFFFF) / 16777216.0f;
    };
    for (P3& p : v) p = {next(), next(), next()};
    return v;
  }();
  return pts;
}

void PosOf(const void* data, int32_t i, void*, float out[3]) {
  const P3& p = static_cast<const P3*>(data)[i];
  out[0] = p.x;
  out[1] = p.y;
  out[2] = p.z;
}

void RadiusOf(const void*, int32_t, void*, float* out) { *out = kPointRadius; }

int32_t BuildQueryOctree(GWKOctree& o, int32_t threading) {
  return o.Build(Points().data(), kPoints, 12, nullptr, kLeaf, 0, true, false, false, false,
                 false, 0, threading, PosOf, nullptr, nullptr, false, nullptr, nullptr, true);
}

int32_t BuildTilesOctree(GWKOctree& o, int32_t threading) {
  return o.Build(Points().data(), kPoints, 12, nullptr, kTile, 0, true, true, true, true, true,
                 0.005f, threading, PosOf, RadiusOf, nullptr, false, nullptr, nullptr, false);
}

// Points on the circles where the planes x, y or z = -0.5, 0 or 0.5 cut the
// unit sphere, evenly spread along each circle.
const std::vector<P3>& SeamPoints() {
  static std::vector<P3> pts = [] {
    constexpr int kPerCircle = 52000 / 9;
    std::vector<P3> v;
    for (int axis = 0; axis < 3; ++axis)
      for (float c : {-0.5f, 0.0f, 0.5f}) {
        const float r = std::sqrt(1.0f - c * c);
        for (int i = 0; i < kPerCircle; ++i) {
          const float a = 6.2831853f * (float)i / kPerCircle;
          const float u = r * std::cos(a), w = r * std::sin(a);
          v.push_back(axis == 0 ? P3{c, u, w} : axis == 1 ? P3{u, c, w} : P3{u, w, c});
        }
      }
    return v;
  }();
  return pts;
}

// Arg: threads (1 = the serial build).
void BM_SeamBuild(benchmark::State& state) {
  const std::vector<P3>& pts = SeamPoints();
  const int32_t threads = (int32_t)state.range(0);
  const int32_t was = omp_get_max_threads();
  omp_set_num_threads(threads);
  GWKOctree o;
  for (auto _ : state)
    if (o.Build(pts.data(), (int32_t)pts.size(), 12, nullptr, 0.0f, 11, false, false, false,
                false, false, 0, threads > 1 ? 1 : 0, PosOf, nullptr, nullptr, false, nullptr,
                nullptr, true) != 0)
      state.SkipWithError("build failed");
  omp_set_num_threads(was);
  state.counters["points"] = (double)o.count;
  state.counters["cells"] = (double)o.nodeCount + o.leafCount;
}

void Counters(benchmark::State& state, const GWKOctree& o) {
  state.counters["points"] = (double)o.count;
  state.counters["leaves"] = (double)o.leafCount;
  state.counters["nodes"] = (double)o.nodeCount;
  state.counters["MB"] = (double)o.header.used / (1 << 20);
}

// Arg: 0 = one thread, 1 = all threads.
template <int32_t (*BuildFunc)(GWKOctree&, int32_t)>
void BM_Build(benchmark::State& state) {
  GWKOctree o;
  for (auto _ : state)
    if (BuildFunc(o, (int32_t)state.range(0)) != 0) state.SkipWithError("build failed");
  Counters(state, o);
  state.counters["threads"] = state.range(0) ? omp_get_max_threads() : 1;
}

const GWKOctree& QueryOctree() {
  static GWKOctree* o = [] {
    GWKOctree* t = new GWKOctree();
    BuildQueryOctree(*t, 1);
    return t;
  }();
  return *o;
}

// 10000 neighbour queries per iteration. Args: sorted (0/1); radius 0 = below the
// leaf size (the 27 leaves around the point), 1 = a little above it (the 27 parent
// nodes, as the denoise and PCA radii are); cap (-1 = the buffer's capacity).
void BM_FindNeighbors(benchmark::State& state) {
  const GWKOctree& o = QueryOctree();
  const bool sorted = state.range(0) != 0;
  const float radius = state.range(1) ? kRadiusAboveLeaf : kRadius;
  const int32_t cap = (int32_t)state.range(2);
  std::vector<GWKOctreeNeighbor> buf(4096);
  int64_t found = 0;
  for (auto _ : state) {
    found = 0;
    for (int32_t q = 0; q < kPoints; q += 100) {
      int32_t n = (int32_t)buf.size();
      found += o.FindNeighbors(q, radius, sorted, cap, buf.data(), &n);
    }
    benchmark::DoNotOptimize(found);
  }
  state.counters["queries"] = kPoints / 100;
  state.counters["neighbours/query"] = (double)found / (kPoints / 100);
}

// 10000 nearest-point queries per iteration at random positions in and around the cube.
void BM_FindNearest(benchmark::State& state) {
  const GWKOctree& o = QueryOctree();
  std::vector<P3> qs(10000);
  uint32_t s = 777;
  auto next = [&]() {
    s = s * 1664525u + 1013904223u;
    return (float)((s >> 8) & 0xFFFFFF) / 16777216.0f * 1.2f - 0.1f;
  };
  for (P3& q : qs) q = {next(), next(), next()};
  for (auto _ : state) {
    int64_t sum = 0;
    for (const P3& q : qs) {
      float d2;
      const float p[3] = {q.x, q.y, q.z};
      sum += o.FindNearest(p, &d2);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["queries"] = (double)qs.size();
}

}  // namespace

BENCHMARK_TEMPLATE(BM_Build, BuildQueryOctree)
    ->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Build, BuildTilesOctree)
    ->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SeamBuild)->Arg(1)->Arg(4)->Arg(15)->ArgName("threads")
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FindNeighbors)
    ->Args({0, 0, -1})->Args({1, 0, -1})->Args({0, 1, -1})->Args({1, 1, -1})->Args({1, 1, 16})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindNearest)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
