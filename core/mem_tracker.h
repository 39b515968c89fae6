#pragma once
// Memory accounting header of every core object that owns heap arrays, and the
// allocation helpers through which each owned element array is allocated, resized
// and freed. Byte counts are the heap's usable sizes of the blocks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/error_text.h"
#include "platform/platform.h"

struct GWKMemTracker {
  int16_t track;    // 1: used and peak follow every charged or released block
  int16_t limitOn;  // 1: limit is enforced before each allocation
  int64_t limit;    // bytes
  int64_t used;     // bytes held now
  int64_t peak;     // largest value of used since accounting started

  // False when a limit is on and used + n would pass it (equality passes).
  bool CanAlloc(int64_t n) const { return !(limitOn != 0 && used + n > limit); }
  void Charge(void* block) {
    if (track == 0) return;
    used += (int64_t)PlatformUsableSize(block);
    if (used > peak) peak = used;
  }
  void Release(void* block) {
    if (track == 0) return;
    used -= (int64_t)PlatformUsableSize(block);
  }
  // Switches accounting on (zeroing the counters only when it was off) and the limit off.
  void Reset() {
    if (track == 0) {
      track = 1;
      used = 0;
      peak = 0;
    }
    limitOn = 0;
    limit = 0;
  }
};

// A tracker that counts from the start, as the owners' constructors set it up.
inline GWKMemTracker GWKMemTrackerOn() { return GWKMemTracker{1, 0, 0, 0, 0}; }

// Byte size of count elements of elemSize bytes; false for a negative count or an
// overflow of 64 bits.
inline bool GWKByteSize(int64_t count, int64_t elemSize, int64_t* bytes) {
  if (count < 0 || elemSize < 0) return false;
  if (elemSize != 0 && count > INT64_MAX / elemSize) return false;
  *bytes = count * elemSize;
  return true;
}

// Blocks from this size on ask for large pages: they fault in 2 MB at a time and
// their free drops a few large pages instead of clearing thousands of small ones
// on the freeing thread while the others wait. Smaller ones mostly come from
// memory the heap keeps and hands out again.
constexpr int64_t kGWKLargePageBytes = (int64_t)16 << 20;

// Fresh blocks that a whole team first touches at once ask for large pages from
// this size on (below kGWKLargePageBytes, where the allocation does not): a few
// 2 MB faults instead of thousands of small ones taken side by side.
constexpr int64_t kGWKTeamLargePageBytes = (int64_t)4 << 20;

// The large-page advice of such a block of `bytes` bytes, before its first touch.
inline void GWKAdviseTeamBlock(void* block, int64_t bytes) {
  if (bytes >= kGWKTeamLargePageBytes && bytes < kGWKLargePageBytes)
    PlatformAdviseLargePages(block, (size_t)bytes);
}

// Fresh block of n bytes charged to t (zeroed when zero is true). A request of 0
// bytes gets a minimal block, so a null result is always a failure. 10 on failure,
// *out untouched.
inline int32_t GWKAllocBytes(GWKMemTracker* t, void** out, int64_t n, bool zero) {
  if (n < 0 || (uint64_t)n > (uint64_t)SIZE_MAX) return ERR_MEMORY;
  if (!t->CanAlloc(n) || PlatformAllocFails()) return ERR_MEMORY;
  size_t sz = n > 0 ? (size_t)n : 1;
  void* p = zero ? std::calloc(1, sz) : std::malloc(sz);
  if (!p) return ERR_MEMORY;
  if (n >= kGWKLargePageBytes) PlatformAdviseLargePages(p, sz);
  t->Charge(p);
  *out = p;
  return ERR_NONE;
}

// Resizes *block to n bytes. On failure (10) the old block stays valid and charged.
inline int32_t GWKReallocBytes(GWKMemTracker* t, void** block, int64_t n) {
  if (n < 0 || (uint64_t)n > (uint64_t)SIZE_MAX) return ERR_MEMORY;
  int64_t old = (t->track != 0 && *block) ? (int64_t)PlatformUsableSize(*block) : 0;
  if (!t->CanAlloc(n - old) || PlatformAllocFails()) return ERR_MEMORY;
  void* p = std::realloc(*block, n > 0 ? (size_t)n : 1);
  if (!p) return ERR_MEMORY;
  if (n >= kGWKLargePageBytes) PlatformAdviseLargePages(p, (size_t)n);
  if (t->track != 0) {
    t->used -= old;
    t->used += (int64_t)PlatformUsableSize(p);
    if (t->used > t->peak) t->peak = t->used;
  }
  *block = p;
  return ERR_NONE;
}

// Releases and frees *block and sets it to null; a null block is skipped.
inline void GWKFreeBytes(GWKMemTracker* t, void** block) {
  if (!*block) return;
  t->Release(*block);
  std::free(*block);
  *block = nullptr;
}

// Typed forms: count elements of T. A count whose byte size overflows is refused with 10.
template <class T>
inline int32_t GWKAlloc(GWKMemTracker* t, T** out, int64_t count, bool zero = false) {
  int64_t bytes = 0;
  if (!GWKByteSize(count, (int64_t)sizeof(T), &bytes)) return ERR_MEMORY;
  void* p = nullptr;
  int32_t err = GWKAllocBytes(t, &p, bytes, zero);
  if (err == ERR_NONE) *out = static_cast<T*>(p);
  return err;
}

template <class T>
inline int32_t GWKRealloc(GWKMemTracker* t, T** block, int64_t count) {
  int64_t bytes = 0;
  if (!GWKByteSize(count, (int64_t)sizeof(T), &bytes)) return ERR_MEMORY;
  void* p = *block;
  int32_t err = GWKReallocBytes(t, &p, bytes);
  if (err == ERR_NONE) *block = static_cast<T*>(p);
  return err;
}

template <class T>
inline void GWKFree(GWKMemTracker* t, T** block) {
  void* p = const_cast<void*>(static_cast<const void*>(*block));
  GWKFreeBytes(t, &p);
  *block = nullptr;
}

// Scratch guard: owns up to Capacity blocks allocated through it and frees them
// (releasing each from the tracker) on every return path. Keep() hands a block
// over to the caller, which then owns it.
template <int Capacity = 16>
class GWKScratch {
 public:
  explicit GWKScratch(GWKMemTracker* t) : t_(t), n_(0), blocks_() {}
  ~GWKScratch() { FreeAll(); }
  GWKScratch(const GWKScratch&) = delete;
  GWKScratch& operator=(const GWKScratch&) = delete;

  template <class T>
  int32_t Alloc(T** out, int64_t count, bool zero = false) {
    if (n_ >= Capacity) return ERR_MEMORY;
    T* p = nullptr;
    int32_t err = GWKAlloc(t_, &p, count, zero);
    if (err != ERR_NONE) return err;
    blocks_[n_++] = p;
    *out = p;
    return ERR_NONE;
  }
  // Stops owning the block (the caller now frees it through the same tracker).
  void Keep(const void* block) {
    for (int i = 0; i < n_; ++i)
      if (blocks_[i] == block) {
        blocks_[i] = blocks_[--n_];
        return;
      }
  }
  // Frees one of its blocks now (null after).
  template <class T>
  void Free(T** block) {
    Keep(*block);
    GWKFree(t_, block);
  }
  void FreeAll() {
    while (n_ > 0) GWKFreeBytes(t_, &blocks_[--n_]);
  }

 private:
  GWKMemTracker* t_;
  int n_;
  void* blocks_[Capacity];
};
