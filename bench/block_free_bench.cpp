// A big heap block laid out on the thread team and freed from serial code while
// the team waits, as the post-processing steps free their old arrays. Each block
// is touched and freed three ways (range(2)):
//   0  as a plain malloc'd block: its free unmaps it page by page on one thread;
//   1  the same, with the team first giving its pages back, each thread its own
//      page-aligned stretch inside the block, then the free;
//   2  through GWKAllocBytes, which asks for large pages from kGWKLargePageBytes on.
// range(0): MB, range(1): threads (0 for all of them). Timed: touching on the team
// and freeing; counters split the two (touch_ms, free_ms).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <omp.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>

#include "core/copy_bytes.h"
#include "core/mem_tracker.h"

namespace {

enum Mode : int64_t { kAsIs = 0, kReleased = 1, kTracked = 2 };

double Seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void BM_FreeTouchedBlock(benchmark::State& state) {
  const int threads = state.range(1) > 0 ? (int)state.range(1) : omp_get_num_procs();
  const int64_t bytes = state.range(0) << 20;
  const int64_t mode = state.range(2);
  omp_set_num_threads(threads);
  GWKMemTracker t = GWKMemTrackerOn();
  double touch = 0, release = 0;
  for (auto _ : state) {
    const double t0 = Seconds();
    void* p = nullptr;
    if (mode == kTracked) {
      if (GWKAllocBytes(&t, &p, bytes, false) != ERR_NONE) p = nullptr;
    } else {
      p = std::malloc((size_t)bytes);
    }
    if (!p) {
      state.SkipWithError("allocation failed");
      break;
    }
    ZeroBytes(p, bytes, true);
    const double t1 = Seconds();
    if (mode == kReleased) {
#pragma omp parallel
      ReleaseOwnPiece(p, (int64_t)malloc_usable_size(p));
    }
    if (mode == kTracked)
      GWKFreeBytes(&t, &p);
    else
      std::free(p);
    const double t2 = Seconds();
    state.SetIterationTime(t2 - t0);
    touch += t1 - t0;
    release += t2 - t1;
  }
  const double n = (double)state.iterations();
  state.counters["threads"] = threads;
  state.counters["touch_ms"] = touch * 1e3 / n;
  state.counters["free_ms"] = release * 1e3 / n;
}

}  // namespace

BENCHMARK(BM_FreeTouchedBlock)
    ->ArgsProduct({{16, 28, 54, 200}, {0}, {kAsIs, kReleased, kTracked}})
    ->Args({200, 1, kAsIs})
    ->Args({200, 1, kTracked})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(15);

BENCHMARK_MAIN();
