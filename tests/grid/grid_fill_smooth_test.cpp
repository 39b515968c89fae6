#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "grid/voxel_grid.h"
#include "platform/platform.h"
#include "grid_fixtures.h"

namespace {

TEST(GridFill, StoresTheValueByTheStoreRule) {
  struct Case {
    int32_t bitDepth;
    float value;
    float expect;
  } cases[] = {
      {BD_INT8, 300.0f, 127.0f}, {BD_INT8, -5.7f, -5.0f}, {BD_INT8, -1000.0f, -128.0f},
      {BD_INT8, std::numeric_limits<float>::quiet_NaN(), 0.0f},
      {BD_HALF, 1.00048828125f, 1.0009765625f},  {BD_HALF, -0.0f, 0.0f},
      {BD_FLOAT, -2.25f, -2.25f},
  };
  for (const Case& c : cases) {
    for (int32_t mode : {0, 1}) {
      GWKVoxelGrid g;
      g.parallelMode = mode;
      MakeGrid(g, 5, 3, 7, c.bitDepth, [](int, int, int) { return 9.0f; });
      ASSERT_EQ(g.Fill(c.value, nullptr), 0);
      for (int64_t i = 0; i < g.voxelCount; ++i) ASSERT_EQ(g.ReadVoxel(i), c.expect) << c.value;
      if (c.bitDepth == BD_HALF && c.value == 0.0f) {
        for (int64_t i = 0; i < g.voxelCount; ++i) ASSERT_EQ(HalfBits(g, i), 0);
      }
    }
  }
  GWKVoxelGrid empty;
  EXPECT_EQ(empty.Fill(1.0f, nullptr), ERR_INVALID_STATE);
}

// Brute-force pass: every neighbour looked up with its own bounds test.
void ReferencePass(GWKVoxelGrid& g, float s) {
  GWKVoxelGrid copy;
  ASSERT_EQ(copy.Copy(g), 0);
  const float w = 1.0f / (6.0f * s + 1.0f);
  auto at = [&](int64_t i, int64_t j, int64_t k) {
    if (i < 0 || j < 0 || k < 0 || i >= g.res[0] || j >= g.res[1] || k >= g.res[2]) return 0.0f;
    return copy.ReadVoxel(Idx(g, i, j, k));
  };
  for (int64_t k = 0; k < g.res[2]; ++k)
    for (int64_t j = 0; j < g.res[1]; ++j)
      for (int64_t i = 0; i < g.res[0]; ++i) {
        float sum = at(i - 1, j, k) + at(i + 1, j, k) + at(i, j - 1, k) + at(i, j + 1, k) +
                    at(i, j, k - 1) + at(i, j, k + 1);
        g.WriteVoxel(Idx(g, i, j, k), (at(i, j, k) + s * sum) * w);
      }
}

TEST(GridSmooth, OnesLeakAtTheFacesByNeighbourCount) {
  GWKVoxelGrid g;
  MakeGrid(g, 3, 3, 3, BD_FLOAT, [](int, int, int) { return 1.0f; });
  ASSERT_EQ(g.Smooth(1.0f, nullptr, 1, nullptr), 0);
  const float w = 1.0f / 7.0f;
  for (int k = 0; k < 3; ++k)
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 3; ++i) {
        const int outside = (i != 1) + (j != 1) + (k != 1);  // 0 centre .. 3 corner
        const float m = (float)(6 - outside);
        EXPECT_EQ(g.ReadVoxel(Idx(g, i, j, k)), (1.0f + m) * w) << i << j << k;
      }
  EXPECT_EQ(g.ReadVoxel(Idx(g, 1, 1, 1)), 1.0f);
  EXPECT_FLOAT_EQ(g.ReadVoxel(Idx(g, 1, 1, 0)), 6.0f / 7.0f);
  EXPECT_FLOAT_EQ(g.ReadVoxel(Idx(g, 1, 0, 0)), 5.0f / 7.0f);
  EXPECT_FLOAT_EQ(g.ReadVoxel(Idx(g, 0, 0, 0)), 4.0f / 7.0f);
}

TEST(GridSmooth, SingleVoxelLosesMassEveryPass) {
  GWKVoxelGrid g;
  MakeGrid(g, 1, 1, 1, BD_FLOAT, [](int, int, int) { return 3.0f; });
  ASSERT_EQ(g.Smooth(0.5f, nullptr, 3, nullptr), 0);
  const float w = 1.0f / 4.0f;
  EXPECT_EQ(g.ReadVoxel(0), 3.0f * w * w * w);
}

TEST(GridSmooth, Int8TruncatesAndHalfRoundsEveryPass) {
  GWKVoxelGrid i8;
  MakeGrid(i8, 4, 4, 4, BD_INT8, [](int, int, int) { return 1.0f; });
  ASSERT_EQ(i8.Smooth(1.0f, nullptr, 1, nullptr), 0);
  EXPECT_EQ(i8.ReadVoxel(Idx(i8, 1, 2, 1)), 1.0f);  // interior
  EXPECT_EQ(i8.ReadVoxel(Idx(i8, 1, 2, 0)), 0.0f);  // face: 6/7 truncated
  EXPECT_EQ(i8.ReadVoxel(Idx(i8, 0, 0, 0)), 0.0f);

  GWKVoxelGrid h;
  MakeGrid(h, 1, 1, 1, BD_HALF, [](int, int, int) { return 1.0f; });
  ASSERT_EQ(h.Smooth(1.0f, nullptr, 2, nullptr), 0);
  const float once = VoxelReadF16(VoxelStoreF16(1.0f / 7.0f));
  EXPECT_EQ(h.ReadVoxel(0), VoxelReadF16(VoxelStoreF16(once * (1.0f / 7.0f))));
}

// Every storage and shapes with and without interior rows: the sweep with its
// interior fast path agrees bit for bit with a brute-force pass, serial and threaded.
TEST(GridSmooth, MatchesBruteForceAndRunsBitIdenticalInParallel) {
  const int32_t shapes[][3] = {{1, 1, 1}, {1, 5, 3}, {2, 2, 2}, {3, 3, 3}, {7, 4, 5}, {16, 9, 11}};
  for (int32_t bd : {BD_INT8, BD_HALF, BD_FLOAT}) {
    for (const auto& r : shapes) {
      GWKVoxelGrid serial, threaded, ref;
      MakeGrid(serial, r[0], r[1], r[2], bd, [](int, int, int) { return 0.0f; });
      FillRandom(serial, 5 + r[0], -120, 120);
      ASSERT_EQ(ref.Copy(serial), 0);
      threaded.parallelMode = 1;
      ASSERT_EQ(threaded.Copy(serial), 0);
      ASSERT_EQ(serial.Smooth(0.37f, nullptr, 2, nullptr), 0);
      ASSERT_EQ(threaded.Smooth(0.37f, nullptr, 2, nullptr), 0);
      ReferencePass(ref, 0.37f);
      ReferencePass(ref, 0.37f);
      EXPECT_TRUE(SameBytes(serial, ref)) << bd << " " << r[0] << "x" << r[1] << "x" << r[2];
      EXPECT_TRUE(SameBytes(threaded, ref)) << bd << " " << r[0] << "x" << r[1] << "x" << r[2];
    }
  }
}

// Odd and even pass counts (the passes alternate between the voxels and the
// scratch, or run as one sweep along z where their slices fit in the scratch), a
// cancel before each pass, and the same from another grid's voxels: each leaves the
// brute-force result of the passes done; the source is not touched. The shapes take
// the sweep for every pass count, for some, or (one slice) for none.
TEST(GridSmooth, PassCountsCancelsAndSmoothFromMatchBruteForce) {
  const int32_t shapes[][3] = {{7, 4, 5}, {5, 3, 13}, {1, 1, 9}, {2, 6, 3}, {4, 4, 1}};
  for (int32_t bd : {BD_INT8, BD_HALF, BD_FLOAT})
    for (const auto& r : shapes) {
      GWKVoxelGrid start;
      MakeGrid(start, r[0], r[1], r[2], bd, [](int, int, int) { return 0.0f; });
      FillRandom(start, 11 + r[2], -120, 120);
      for (int32_t passes = 1; passes <= 5; ++passes)
        for (int32_t held = 0; held <= passes; ++held) {  // held == passes: no cancel
          const bool cancel = held < passes;
          GWKVoxelGrid ref, g, from, source;
          ASSERT_EQ(ref.Copy(start), 0);
          for (int32_t it = 0; it < held; ++it) ReferencePass(ref, 0.37f);
          ASSERT_EQ(g.Copy(start), 0);
          ASSERT_EQ(source.Copy(start), 0);
          MakeGrid(from, r[0], r[1], r[2], bd, [](int, int, int) { return 5.0f; });
          const int32_t expect = cancel ? ERR_CANCELED : ERR_NONE;
          PlatformSetCtrlKeysHeldAfter(cancel ? held : -1);
          EXPECT_EQ(g.Smooth(0.37f, nullptr, passes, nullptr, true), expect);
          PlatformSetCtrlKeysHeldAfter(cancel ? held : -1);
          EXPECT_EQ(from.SmoothFrom(source, 0.37f, passes, nullptr, true), expect);
          PlatformSetCtrlKeysHeldAfter(-1);
          EXPECT_TRUE(SameBytes(g, ref)) << bd << " " << r[2] << " " << passes << " " << held;
          EXPECT_TRUE(SameBytes(from, ref)) << bd << " " << r[2] << " " << passes << " " << held;
          EXPECT_TRUE(SameBytes(source, start));
        }
    }
}

// SmoothFrom without passes, or without its scratch, leaves a copy of the source;
// a source of another layout or without data is refused, the grid untouched.
TEST(GridSmooth, SmoothFromCopiesWhenItCannotSmooth) {
  GWKVoxelGrid source, g, other, empty;
  MakeGrid(source, 4, 3, 2, BD_FLOAT, [](int i, int j, int k) { return (float)(i + 3 * j + k); });
  MakeGrid(other, 3, 4, 2, BD_FLOAT, [](int, int, int) { return 1.0f; });
  struct Case {
    float strength;
    int32_t iterations;
    bool refuse;  // no memory for the scratch
    int32_t code;
  } cases[] = {{0.0f, 2, false, ERR_NONE},
               {std::numeric_limits<float>::quiet_NaN(), 2, false, ERR_NONE},
               {1.0f, 0, false, ERR_NONE},
               {1.0f, 2, true, ERR_MEMORY}};
  for (const Case& c : cases) {
    MakeGrid(g, 4, 3, 2, BD_FLOAT, [](int, int, int) { return 9.0f; });
    g.tracker.limitOn = c.refuse ? 1 : 0;
    g.tracker.limit = g.tracker.used;
    EXPECT_EQ(g.SmoothFrom(source, c.strength, c.iterations, nullptr, false), c.code);
    EXPECT_TRUE(SameBytes(g, source)) << c.iterations;
  }
  GWKVoxelGrid before;
  ASSERT_EQ(before.Copy(other), 0);
  EXPECT_EQ(other.SmoothFrom(source, 1.0f, 1, nullptr, false), ERR_GRID_RES_MISMATCH);
  EXPECT_EQ(other.SmoothFrom(empty, 1.0f, 1, nullptr, false), ERR_INVALID_STATE);
  EXPECT_TRUE(SameBytes(other, before));
}

TEST(GridSmooth, NothingToDoChangesAndAllocatesNothing) {
  struct Case {
    float strength;
    int32_t iterations;
  } cases[] = {{0.0f, 3}, {-1.0f, 3}, {std::numeric_limits<float>::quiet_NaN(), 1}, {1.0f, 0},
               {1.0f, -2}};
  for (const Case& c : cases) {
    GWKVoxelGrid g, before;
    MakeGrid(g, 3, 4, 5, BD_FLOAT, [](int i, int j, int k) { return (float)(i * j * k); });
    ASSERT_EQ(before.Copy(g), 0);
    const GWKMemTracker t = g.tracker;
    EXPECT_EQ(g.Smooth(c.strength, nullptr, c.iterations, nullptr), 0);
    EXPECT_TRUE(SameBytes(g, before));
    EXPECT_EQ(g.tracker.used, t.used);
    EXPECT_EQ(g.tracker.peak, t.peak);
  }
  GWKVoxelGrid empty;
  EXPECT_EQ(empty.Smooth(1.0f, nullptr, 1, nullptr), ERR_INVALID_STATE);
}

TEST(GridSmooth, ScratchComesFromTheWorkBuffer) {
  GWKVoxelGrid ref;
  MakeGrid(ref, 6, 5, 4, BD_HALF, [](int i, int j, int k) { return (float)(i + j - k); });
  const int64_t size = ref.voxelCount * BD_HALF;
  GWKVoxelGrid expect;
  ASSERT_EQ(expect.Copy(ref), 0);
  ASSERT_EQ(expect.Smooth(0.5f, nullptr, 2, nullptr), 0);

  enum Start { kNone, kSmall, kLarge };
  struct Case {
    bool withOwner;
    Start start;
  } cases[] = {{true, kNone}, {true, kSmall}, {true, kLarge}, {false, kSmall}, {false, kLarge}};
  for (const Case& c : cases) {
    GWKVoxelGrid g;
    ASSERT_EQ(g.Copy(ref), 0);
    GWKMemTracker owner = GWKMemTrackerOn();
    GWKMemTracker callerOwn = GWKMemTrackerOn();
    GWKMemTracker* blockTracker = c.withOwner ? &owner : &callerOwn;
    GridWorkBuffer work{nullptr, 0, c.withOwner ? &owner : nullptr, nullptr};
    if (c.start != kNone) {
      const int64_t bytes = c.start == kSmall ? size - 1 : size + 100;
      ASSERT_EQ(GWKAllocBytes(blockTracker, &work.data, bytes, false), 0);
      work.capacity = bytes;
    }
    void* block = work.data;
    const int64_t ownerUsed = owner.used, gridUsed = g.tracker.used, gridPeak = g.tracker.peak;

    ASSERT_EQ(g.Smooth(0.5f, nullptr, 2, &work), 0);
    EXPECT_TRUE(SameBytes(g, expect));
    EXPECT_EQ(work.tempData, nullptr);
    EXPECT_EQ(g.tracker.used, gridUsed);
    if (c.start == kLarge) {
      // Large enough: used as it is, nothing allocated.
      EXPECT_EQ(work.data, block);
      EXPECT_EQ(work.capacity, size + 100);
      EXPECT_EQ(owner.used, ownerUsed);
      EXPECT_EQ(g.tracker.peak, gridPeak);
    } else if (c.withOwner) {
      // Replaced by a block of the grid's size, charged to the owner and kept.
      EXPECT_NE(work.data, nullptr);
      EXPECT_EQ(work.capacity, size);
      EXPECT_EQ(owner.used, (int64_t)PlatformUsableSize(work.data));
      EXPECT_EQ(g.tracker.peak, gridPeak);
    } else {
      // No owner: one call's block charged to the grid, freed again.
      EXPECT_EQ(work.data, block);
      EXPECT_GT(g.tracker.peak, gridPeak);
    }
    GWKFreeBytes(blockTracker, &work.data);
    EXPECT_EQ(blockTracker->used, 0);
  }
}

TEST(GridSmooth, ScratchThatCannotBeHadReturns10AndLeavesTheGrid) {
  GWKVoxelGrid g, before;
  MakeGrid(g, 4, 4, 4, BD_FLOAT, [](int i, int, int) { return (float)i; });
  ASSERT_EQ(before.Copy(g), 0);
  g.tracker.limitOn = 1;
  g.tracker.limit = g.tracker.used;
  EXPECT_EQ(g.Smooth(1.0f, nullptr, 1, nullptr), ERR_MEMORY);
  EXPECT_TRUE(SameBytes(g, before));
  GridWorkBuffer noOwner{nullptr, 0, nullptr, nullptr};
  EXPECT_EQ(g.Smooth(1.0f, nullptr, 1, &noOwner), ERR_MEMORY);
  EXPECT_EQ(noOwner.tempData, nullptr);

  // An owner that refuses: its old block is gone, data null and capacity 0.
  GWKMemTracker owner = GWKMemTrackerOn();
  GridWorkBuffer work{nullptr, 8, &owner, nullptr};
  ASSERT_EQ(GWKAllocBytes(&owner, &work.data, 8, false), 0);
  owner.limitOn = 1;
  owner.limit = 16;
  g.tracker.limitOn = 0;
  EXPECT_EQ(g.Smooth(1.0f, nullptr, 1, &work), ERR_MEMORY);
  EXPECT_EQ(work.data, nullptr);
  EXPECT_EQ(work.capacity, 0);
  EXPECT_EQ(owner.used, 0);
  EXPECT_TRUE(SameBytes(g, before));
}

}  // namespace
