#include "core/mem_tracker.h"

#include <gtest/gtest.h>

TEST(MemTracker, LimitRefusesExactlyTheAllocationThatWouldPassIt) {
  GWKMemTracker t{1, 1, 1000, 900, 900};
  EXPECT_TRUE(t.CanAlloc(100));
  EXPECT_FALSE(t.CanAlloc(101));
  char* p = nullptr;
  EXPECT_EQ(GWKAlloc(&t, &p, 101), ERR_MEMORY);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(t.used, 900);
}

TEST(MemTracker, ChargeAndReleaseFollowUsableSizeAndKeepPeak) {
  GWKMemTracker t = GWKMemTrackerOn();
  int32_t* a = nullptr;
  double* b = nullptr;
  ASSERT_EQ(GWKAlloc(&t, &a, 100), ERR_NONE);
  ASSERT_EQ(GWKAlloc(&t, &b, 1000, true), ERR_NONE);
  EXPECT_EQ(t.used, (int64_t)(PlatformUsableSize(a) + PlatformUsableSize(b)));
  EXPECT_GE(t.used, (int64_t)(400 + 8000));
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(b[i], 0.0);
  int64_t peak = t.peak;
  GWKFree(&t, &a);
  GWKFree(&t, &b);
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(t.used, 0);
  EXPECT_EQ(t.peak, peak);
  GWKFree(&t, &b);  // null is skipped
  EXPECT_EQ(t.used, 0);
}

TEST(MemTracker, ZeroElementArrayGetsABlock) {
  GWKMemTracker t = GWKMemTrackerOn();
  float* p = nullptr;
  ASSERT_EQ(GWKAlloc(&t, &p, 0), ERR_NONE);
  EXPECT_NE(p, nullptr);
  EXPECT_GT(t.used, 0);
  GWKFree(&t, &p);
  EXPECT_EQ(t.used, 0);
}

TEST(MemTracker, OverflowingAndNegativeCountsAreRefused) {
  GWKMemTracker t = GWKMemTrackerOn();
  double* p = nullptr;
  EXPECT_EQ(GWKAlloc(&t, &p, INT64_MAX / 4), ERR_MEMORY);
  EXPECT_EQ(GWKAlloc(&t, &p, -1), ERR_MEMORY);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(t.used, 0);
}

TEST(MemTracker, RefusedReallocationKeepsTheOldBlock) {
  GWKMemTracker t = GWKMemTrackerOn();
  int32_t* p = nullptr;
  ASSERT_EQ(GWKAlloc(&t, &p, 16), ERR_NONE);
  for (int i = 0; i < 16; ++i) p[i] = i;
  int64_t used = t.used;
  t.limitOn = 1;
  t.limit = used;  // growth by any amount passes the limit
  int32_t* keep = p;
  EXPECT_EQ(GWKRealloc(&t, &p, 100000), ERR_MEMORY);
  EXPECT_EQ(p, keep);
  EXPECT_EQ(t.used, used);
  for (int i = 0; i < 16; ++i) ASSERT_EQ(p[i], i);
  EXPECT_EQ(GWKRealloc(&t, &p, INT64_MAX), ERR_MEMORY);
  EXPECT_EQ(p, keep);

  t.Reset();
  ASSERT_EQ(GWKRealloc(&t, &p, 100000), ERR_NONE);
  EXPECT_EQ(t.used, (int64_t)PlatformUsableSize(p));
  EXPECT_EQ(p[15], 15);
  GWKFree(&t, &p);
  EXPECT_EQ(t.used, 0);
  EXPECT_GE(t.peak, 400000);
}

// Blocks past the large-page size keep every byte and their accounting through
// growth and shrinking, whether the heap maps them on their own or not.
TEST(MemTracker, LargeBlocksKeepTheirBytesThroughReallocation) {
  GWKMemTracker t = GWKMemTrackerOn();
  const int64_t big = kGWKLargePageBytes + 3;  // odd: the block ends inside a page
  uint8_t* p = nullptr;
  ASSERT_EQ(GWKAlloc(&t, &p, big, true), ERR_NONE);
  EXPECT_EQ(t.used, (int64_t)PlatformUsableSize(p));
  for (int64_t i = 0; i < big; i += 4093) ASSERT_EQ(p[i], 0) << i;
  ASSERT_EQ(p[big - 1], 0);
  for (int64_t i = 0; i < big; ++i) p[i] = (uint8_t)(i * 7 + 1);
  auto same = [&](int64_t n) {
    for (int64_t i = 0; i < n; ++i)
      if (p[i] != (uint8_t)(i * 7 + 1)) return i;
    return (int64_t)-1;
  };
  ASSERT_EQ(GWKRealloc(&t, &p, 3 * big), ERR_NONE);
  EXPECT_EQ(same(big), -1);
  EXPECT_EQ(t.used, (int64_t)PlatformUsableSize(p));
  ASSERT_EQ(GWKRealloc(&t, &p, big - 1000), ERR_NONE);
  EXPECT_EQ(same(big - 1000), -1);
  EXPECT_EQ(t.used, (int64_t)PlatformUsableSize(p));
  GWKFree(&t, &p);
  EXPECT_EQ(t.used, 0);
}

TEST(MemTracker, TrackingOffCountsNothingUntilReset) {
  GWKMemTracker t{0, 0, 0, 5, 7};
  char* p = nullptr;
  ASSERT_EQ(GWKAlloc(&t, &p, 64), ERR_NONE);
  EXPECT_EQ(t.used, 5);
  EXPECT_EQ(t.peak, 7);
  GWKFree(&t, &p);
  EXPECT_EQ(t.used, 5);
  t.Reset();
  EXPECT_EQ(t.track, 1);
  EXPECT_EQ(t.used, 0);
  EXPECT_EQ(t.peak, 0);
}

TEST(MemTracker, ResetWhileTrackingKeepsCountersAndClearsLimit) {
  GWKMemTracker t{1, 1, 500, 300, 400};
  t.Reset();
  EXPECT_EQ(t.used, 300);
  EXPECT_EQ(t.peak, 400);
  EXPECT_EQ(t.limitOn, 0);
  EXPECT_EQ(t.limit, 0);
}

TEST(MemTracker, ScratchGuardFreesOnEveryPath) {
  GWKMemTracker t = GWKMemTrackerOn();
  int32_t* kept = nullptr;
  {
    GWKScratch<4> s(&t);
    int32_t* a;
    float* b;
    ASSERT_EQ(s.Alloc(&a, 10), ERR_NONE);
    ASSERT_EQ(s.Alloc(&b, 20, true), ERR_NONE);
    ASSERT_EQ(s.Alloc(&kept, 5), ERR_NONE);
    s.Keep(kept);
    EXPECT_GT(t.used, 0);
  }
  EXPECT_EQ(t.used, (int64_t)PlatformUsableSize(kept));
  GWKFree(&t, &kept);
  EXPECT_EQ(t.used, 0);
}
