/*
 * Answers the core's system queries, partly from process-wide atomics that the Set functions
 * write. Each atomic is accessed with relaxed ordering, so single values stay consistent under
 * threads, but no order between two of them is guaranteed. A setter that writes two values
 * therefore belongs before the threads that query them start. The memory functions keep no state
 * and ask the system directly.
 */
#include "platform/platform.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

namespace {
std::atomic<int64_t> g_keysHeldAfter{-1};
std::atomic<int64_t> g_keyPolls{0};
std::atomic<PlatformClockFunc> g_clock{nullptr};
std::atomic<int64_t> g_clockFrequency{0};
std::atomic<int64_t> g_beeps{0};
std::atomic<int64_t> g_allocFailAfter{-1};

int64_t SteadyNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

bool PlatformBothCtrlKeysDown() {
  int64_t after = g_keysHeldAfter.load(std::memory_order_relaxed);
  // fetch_add returns the old count, so polls are numbered from 0. With after = 2, polls 0 and 1
  // read as not held and the third call is the first to return true.
  int64_t poll = g_keyPolls.fetch_add(1, std::memory_order_relaxed);
  return after >= 0 && poll >= after;
}

void PlatformSetCtrlKeysHeldAfter(int64_t polls) {
  g_keyPolls.store(0, std::memory_order_relaxed);
  g_keysHeldAfter.store(polls, std::memory_order_relaxed);
}

int64_t PlatformCtrlKeyPolls() { return g_keyPolls.load(std::memory_order_relaxed); }

bool PlatformQueryPerformanceFrequency(int64_t* frequency) {
  if (!frequency) return false;
  if (g_clock.load(std::memory_order_relaxed)) {
    *frequency = g_clockFrequency.load(std::memory_order_relaxed);
    return *frequency > 0;
  }
  *frequency = 1000000000;
  return true;
}

bool PlatformQueryPerformanceCounter(int64_t* count) {
  if (!count) return false;
  PlatformClockFunc f = g_clock.load(std::memory_order_relaxed);
  if (f) {
    // Tested before the fake clock is called, so an unavailable counter uses up no reading.
    if (g_clockFrequency.load(std::memory_order_relaxed) <= 0) return false;
    *count = f();
    return true;
  }
  *count = SteadyNanoseconds();
  return true;
}

void PlatformSetClock(PlatformClockFunc counter, int64_t frequency) {
  g_clockFrequency.store(frequency, std::memory_order_relaxed);
  g_clock.store(counter, std::memory_order_relaxed);
}

void PlatformBeep(uint32_t, uint32_t) { g_beeps.fetch_add(1, std::memory_order_relaxed); }

int64_t PlatformBeepCount() { return g_beeps.load(std::memory_order_relaxed); }

#if defined(MADV_HUGEPAGE) || defined(MADV_DONTNEED)
namespace {

// madvise over the whole unit-aligned stretches inside [block, block + bytes).
void AdviseInside(void* block, size_t bytes, uintptr_t unit, int advice) {
  // Rounds the start up and the end down; unit must be a power of two. Block 5000 with 10000 bytes
  // and unit 4096 gives 8192 to 12288, one page. Rounding outwards would let MADV_DONTNEED wipe
  // neighbouring data.
  const uintptr_t from = ((uintptr_t)block + unit - 1) & ~(unit - 1);
  const uintptr_t to = ((uintptr_t)block + bytes) & ~(unit - 1);
  if (block && to > from) madvise(reinterpret_cast<void*>(from), to - from, advice);
}

}  // namespace
#endif

void PlatformAdviseLargePages(void* block, size_t bytes) {
#ifdef MADV_HUGEPAGE
  AdviseInside(block, bytes, (uintptr_t)2 << 20, MADV_HUGEPAGE);
#else
  (void)block;
  (void)bytes;
#endif
}

void PlatformReleasePages(void* block, size_t bytes) {
#ifdef MADV_DONTNEED
  AdviseInside(block, bytes, (uintptr_t)sysconf(_SC_PAGESIZE), MADV_DONTNEED);
#else
  (void)block;
  (void)bytes;
#endif
}

size_t PlatformUsableSize(void* block) {
  return block ? malloc_usable_size(block) : 0;
}

int64_t PlatformPhysicalMemory() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || size <= 0) return 0;
  // Widened before multiplying, so the product is formed in 64 bits even where long is shorter.
  return (int64_t)pages * (int64_t)size;
}

void PlatformSetAllocFailAfter(int64_t n) { g_allocFailAfter.store(n, std::memory_order_relaxed); }

bool PlatformAllocFails() {
  // Keeps a spent or unset counter negative.
  if (g_allocFailAfter.load(std::memory_order_relaxed) < 0) return false;
  // With n = 2 the calls see 2, 1 and 0; the third fails and leaves -1. Only one thread can draw
  // the 0.
  return g_allocFailAfter.fetch_sub(1, std::memory_order_relaxed) == 0;
}

int64_t PlatformAllocFailAfter() { return g_allocFailAfter.load(std::memory_order_relaxed); }
