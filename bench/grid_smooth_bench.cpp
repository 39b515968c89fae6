// The grid work of one tile as the meshing engine does it: refit the thread's grid
// with Create (same resolution and depth, so the block is reused), clear it with
// Fill and blur it with Smooth (into a second grid for the normals), on a 58^3
// float grid (a 56^3 tile plus its border).
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "grid/voxel_grid.h"

namespace {

const int32_t kRes[3] = {58, 58, 58};

// A sphere's falloff, so that the smoothing has something to spread.
void MakeField(GWKVoxelGrid& g, int32_t bitDepth) {
  g.Create(kRes, bitDepth, nullptr, false, false);
  for (int k = 0; k < kRes[2]; ++k)
    for (int j = 0; j < kRes[1]; ++j)
      for (int i = 0; i < kRes[0]; ++i) {
        const float dx = i - 28.5f, dy = j - 28.5f, dz = k - 28.5f;
        g.WriteVoxel(i + kRes[0] * (j + (int64_t)kRes[1] * k),
                     1.0f - std::sqrt(dx * dx + dy * dy + dz * dz) / 30);
      }
}

void BM_Fill(benchmark::State& state) {
  GWKVoxelGrid g;
  MakeField(g, BD_FLOAT);
  for (auto _ : state) {
    g.Fill(0.0f, nullptr);
    benchmark::DoNotOptimize(g.data);
  }
  state.SetItemsProcessed((int64_t)state.iterations() * g.voxelCount);
}

// Smooth with the scratch of its own (the meshing engine passes no work buffer).
void BM_Smooth(benchmark::State& state) {
  const int32_t iterations = (int32_t)state.range(0);
  const int32_t bitDepth = (int32_t)state.range(1);
  GWKVoxelGrid g;
  MakeField(g, bitDepth);
  for (auto _ : state) {
    g.Smooth(0.5f, nullptr, iterations, nullptr);
    benchmark::DoNotOptimize(g.data);
  }
  state.SetItemsProcessed((int64_t)state.iterations() * g.voxelCount * iterations);
}

// Smooth with a caller-kept work buffer: one allocation for all calls.
void BM_SmoothWorkBuffer(benchmark::State& state) {
  const int32_t iterations = (int32_t)state.range(0);
  GWKVoxelGrid g;
  MakeField(g, BD_FLOAT);
  GWKMemTracker owner = GWKMemTrackerOn();
  GridWorkBuffer work{nullptr, 0, &owner, nullptr};
  for (auto _ : state) {
    g.Smooth(0.5f, nullptr, iterations, &work);
    benchmark::DoNotOptimize(g.data);
  }
  GWKFreeBytes(&owner, &work.data);
  state.SetItemsProcessed((int64_t)state.iterations() * g.voxelCount * iterations);
}

// The tile's normal grid: the density's voxels smoothed into a second grid of the
// same layout, by SmoothFrom (arg 1) or by a copy and Smooth (arg 0).
void BM_SmoothIntoSecondGrid(benchmark::State& state) {
  const bool from = state.range(0) != 0;
  const int32_t iterations = (int32_t)state.range(1);
  GWKVoxelGrid density, normal;
  MakeField(density, BD_FLOAT);
  MakeField(normal, BD_FLOAT);
  const size_t bytes = (size_t)(density.voxelCount * density.bitDepth);
  for (auto _ : state) {
    if (from) {
      normal.SmoothFrom(density, 0.5f, iterations, nullptr, false);
    } else {
      std::memcpy(normal.data, density.data, bytes);
      normal.Smooth(0.5f, nullptr, iterations, nullptr);
    }
    benchmark::DoNotOptimize(normal.data);
  }
  state.SetItemsProcessed((int64_t)state.iterations() * density.voxelCount * iterations);
}

// The smoothing of the tile loop on every thread at once: each thread blurs its own
// density grid (2 passes) and smooths it into its own normal grid (3 passes), 16
// times per iteration, so the threads share the caches as the tiles do. Arg: threads
// (0: one per processor). Wall time; tiles: the tiles all threads finish per second.
void BM_TileSmoothingOnThreads(benchmark::State& state) {
  const int threads = state.range(0) > 0 ? (int)state.range(0) : omp_get_num_procs();
  constexpr int kTiles = 16;
  std::vector<GWKVoxelGrid> density(threads), normal(threads);
  for (int t = 0; t < threads; ++t) {
    MakeField(density[t], BD_FLOAT);
    MakeField(normal[t], BD_FLOAT);
  }
  for (auto _ : state) {
#pragma omp parallel num_threads(threads)
    {
      const int t = omp_get_thread_num();
      for (int tile = 0; tile < kTiles; ++tile) {
        density[t].Smooth(0.5f, nullptr, 2, nullptr);
        normal[t].SmoothFrom(density[t], 0.5f, 3, nullptr, false);
      }
    }
    benchmark::DoNotOptimize(normal[0].data);
  }
  state.counters["threads"] = threads;
  state.counters["tiles"] =
      benchmark::Counter((double)state.iterations() * kTiles * threads, benchmark::Counter::kIsRate);
}

// Per tile: refit with Create (reused block), move with SetBounds, clear with Fill.
void BM_CreateReusePerTile(benchmark::State& state) {
  GWKVoxelGrid g;
  MakeField(g, BD_FLOAT);
  const void* block = g.data;
  float lo[3] = {0, 0, 0}, hi[3] = {5.8f, 5.8f, 5.8f};
  int64_t tile = 0;
  for (auto _ : state) {
    g.Create(kRes, BD_FLOAT, nullptr, false, false);
    lo[0] = 5.6f * (float)(tile & 7);
    hi[0] = lo[0] + 5.8f;
    g.SetBounds(lo, hi);
    g.Fill(0.0f, nullptr);
    ++tile;
    benchmark::DoNotOptimize(g.data);
  }
  if (g.data != block) state.SkipWithError("Create reallocated the voxel block");
  state.counters["reallocations"] = g.data != block ? 1 : 0;
}

}  // namespace

BENCHMARK(BM_Fill)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_Smooth)
    ->ArgsProduct({{1, 2, 3}, {BD_FLOAT}})
    ->Args({1, BD_HALF})
    ->Args({1, BD_INT8})
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3);
BENCHMARK(BM_SmoothWorkBuffer)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_SmoothIntoSecondGrid)
    ->ArgsProduct({{0, 1}, {2, 3}})
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3);
BENCHMARK(BM_TileSmoothingOnThreads)
    ->Arg(1)
    ->Arg(4)
    ->Arg(0)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3);
BENCHMARK(BM_CreateReusePerTile)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK_MAIN();
