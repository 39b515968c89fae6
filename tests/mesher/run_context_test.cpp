/*
 * Exercises the loops that run a callback over points and tiles, then the run context's cleanup,
 * the reach of a point and the packing of channel grids. In the loop tests a fixture makes the
 * thread records, Visits goes in as the callback's data and counts what ran, and the outcome comes
 * back through one shared status. That status is sticky: once non-zero it makes later loops skip
 * their items, so tests that go on after a failure set it back to 0. Progress callbacks append to
 * global vectors, which outlive a test and are cleared by hand.
 */
#include "mesher/run_context.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <vector>

#include "geometry/geometry.h"
#include "grid/voxel_grid.h"
#include "platform/platform.h"

namespace {

// Restores the keys and the default thread count after each test.
struct LoopTest : ::testing::Test {
  GWKMesher m;
  MesherContext ctx;
  MesherStatus status{0};
  // Read while the fixture is constructed, so it holds the default from before a test body calls
  // omp_set_num_threads.
  int savedThreads = omp_get_max_threads();

  void SetUp() override {
    // With -1 the keys never read as held. The setting is global, so it is put back on both sides
    // of a test.
    PlatformSetCtrlKeysHeldAfter(-1);
    ASSERT_EQ(ctx.Start(), ERR_NONE);
  }
  void TearDown() override {
    ctx.Clear(&m);
    PlatformSetCtrlKeysHeldAfter(-1);
    omp_set_num_threads(savedThreads);
  }
  // Has to run before any loop, since a loop without thread records ends in ERR_INVALID_STATE. A
  // failed ASSERT in here returns from this helper only; the calling test carries on.
  void Threads(int32_t threading, int32_t count) {
    m.threading = threading;
    ASSERT_EQ(ctx.CreateThreadData(&m, count), ERR_NONE);
  }
};

// Records which items ran and on which thread record.
struct Visits {
  MesherContext* ctx;
  // One counter per item, sized once in the constructor: atomics can be neither copied nor moved,
  // so the vector cannot grow later.
  std::vector<std::atomic<int32_t>> runs;
  std::atomic<int32_t> badRecord{0};
  // Items are numbered from 0, so -1 matches none and every visit succeeds.
  int32_t failAt = -1;
  int32_t failCode = 0;
  explicit Visits(MesherContext* c, int32_t n) : ctx(c), runs(n) {}
};

// The item is counted before the result is chosen, so a failing item counts as run. A td outside
// the half-open range of the context's records is tallied in badRecord, and a non-zero return
// value becomes the loop's status.
int32_t Visit(void* data, int32_t item, MesherThreadData* td) {
  Visits& v = *static_cast<Visits*>(data);
  if (td < v.ctx->threadData || td >= v.ctx->threadData + v.ctx->threadCount) v.badRecord++;
  v.runs[item]++;
  return item == v.failAt ? v.failCode : 0;
}

// A total alone can hide one item run twice and another skipped, so tests that need exactly one
// run per item also check the single counters.
int32_t Ran(const Visits& v) {
  int32_t sum = 0;
  for (const auto& r : v.runs) sum += r.load();
  return sum;
}

// OnProgress appends without a lock, so it depends on the loop calling it from one thread at a
// time.
std::vector<double> g_progress;
void OnProgress(void*, double percent) { g_progress.push_back(percent); }

TEST_F(LoopTest, SerialRunsEveryPointOnTheCallingThread) {
  Threads(0, 1);
  EXPECT_EQ(MesherThreadCount(0), 1);
  Visits v(&ctx, 1000);
  RunPointLoop(m, ctx, &status, 1000, nullptr, Visit, &v);
  EXPECT_EQ(status.load(), 0);
  EXPECT_EQ(Ran(v), 1000);
  for (const auto& r : v.runs) ASSERT_EQ(r.load(), 1);
  EXPECT_EQ(v.badRecord.load(), 0);
}

TEST_F(LoopTest, ThreadCountFollowsTheOpenMpDefault) {
  omp_set_num_threads(3);
  EXPECT_EQ(MesherThreadCount(1), 3);
  EXPECT_EQ(MesherThreadCount(0), 1);
  EXPECT_EQ(MesherThreadCount(2), 1);  // only 1 switches threading on
}

TEST_F(LoopTest, ThreadNumbersStayInsideTheRecords) {
  // More OpenMP threads by default than the run has records: the forks name the
  // run's count, so no thread indexes past the records.
  omp_set_num_threads(8);
  Threads(1, 2);
  Visits points(&ctx, 20000);
  RunPointLoop(m, ctx, &status, 20000, OnProgress, Visit, &points);
  EXPECT_EQ(Ran(points), 20000);
  EXPECT_EQ(points.badRecord.load(), 0);
  // RunTileLoop takes no count argument; it reads the number of tiles from the context, so Visits
  // needs at least that many counters.
  ctx.tileCount = 64;
  Visits tiles(&ctx, 64);
  int32_t done = 0;
  RunTileLoop(m, ctx, &status, &done, nullptr, Visit, &tiles);
  EXPECT_EQ(Ran(tiles), 64);
  EXPECT_EQ(tiles.badRecord.load(), 0);
  EXPECT_EQ(status.load(), 0);
  g_progress.clear();
}

TEST_F(LoopTest, ProgressReportsAboutEveryPercentThenOneHundred) {
  Threads(0, 1);
  struct Case {
    int32_t n;
    size_t reports;  // before the final 100
  };
  // A report falls due every max(n / 100, 1) items: 50 items step by 1 and give 50 reports, 1000
  // step by 10 and give 100, 250 step by 2 and give 125. The closing 100 adds one more.
  for (const Case& c : {Case{50, 50}, Case{1000, 100}, Case{250, 125}}) {
    g_progress.clear();
    status = 0;
    Visits v(&ctx, c.n);
    RunPointLoop(m, ctx, &status, c.n, OnProgress, Visit, &v);
    ASSERT_EQ(g_progress.size(), c.reports + 1) << c.n;
    EXPECT_EQ(g_progress.back(), 100.0);
    double last = g_progress[c.reports - 1];
    // The divisor is n + 1, which keeps each report before the closing one below 100: for 50 items
    // the last is 5000 / 51, about 98.04.
    EXPECT_LE(last, (double)c.n * 100.0 / (c.n + 1)) << c.n;
    EXPECT_EQ(g_progress[0], (double)(c.n / 100 > 1 ? c.n / 100 : 1) * 100.0 / (c.n + 1));
    for (size_t k = 1; k < c.reports; ++k) EXPECT_GT(g_progress[k], g_progress[k - 1]);
  }
  // A second loop starts counting afresh.
  EXPECT_LT(g_progress[0], 1.0);
  g_progress.clear();
  // Visit would dereference its null data, so this call also depends on no item being visited.
  RunPointLoop(m, ctx, &status, 0, OnProgress, Visit, nullptr);  // no items: only the end
  EXPECT_EQ(g_progress, std::vector<double>{100.0});
  g_progress.clear();
}

TEST_F(LoopTest, BothControlKeysCancelAtTheNextKeyTest) {
  Threads(0, 1);
  m.userAbort = 1;
  struct Case {
    int64_t heldAfter;  // polls before the keys read as held
    int32_t ran;
  };
  // The keys are tested before items 0, 512 and 1024. Held from the first poll, nothing runs; held
  // after one poll, items 0 to 511 run and the second test cancels.
  for (const Case& c : {Case{0, 0}, Case{1, 512}, Case{2, 1024}}) {
    status = 0;
    // Also restarts the poll count, which is why each case can expect exactly heldAfter + 1 polls.
    PlatformSetCtrlKeysHeldAfter(c.heldAfter);
    Visits v(&ctx, 2000);
    RunPointLoop(m, ctx, &status, 2000, nullptr, Visit, &v);
    EXPECT_EQ(status.load(), ERR_CANCELED);
    EXPECT_EQ(Ran(v), c.ran) << c.heldAfter;
    EXPECT_EQ(PlatformCtrlKeyPolls(), c.heldAfter + 1);  // skipped items test nothing
  }
}

TEST_F(LoopTest, KeysAreNeverReadWithoutUserAbort) {
  Threads(0, 1);
  // The keys read as held from the very first poll, so a single stray key test would cancel the
  // loop.
  PlatformSetCtrlKeysHeldAfter(0);
  Visits v(&ctx, 2000);
  RunPointLoop(m, ctx, &status, 2000, nullptr, Visit, &v);
  EXPECT_EQ(status.load(), 0);
  EXPECT_EQ(Ran(v), 2000);
  EXPECT_EQ(PlatformCtrlKeyPolls(), 0);
  EXPECT_FALSE(MesherKeyTest(m));
  m.userAbort = 1;
  EXPECT_TRUE(MesherKeyTest(m));
}

TEST_F(LoopTest, AFailingItemStopsTheRestOfTheLoop) {
  Threads(0, 1);
  Visits v(&ctx, 100);
  v.failAt = 10;
  v.failCode = ERR_MEMORY;
  RunPointLoop(m, ctx, &status, 100, nullptr, Visit, &v);
  EXPECT_EQ(status.load(), ERR_MEMORY);
  // Items 0 to 10: the failing item itself is included.
  EXPECT_EQ(Ran(v), 11);

  // A status set before the loop skips every item.
  Visits w(&ctx, 100);
  RunPointLoop(m, ctx, &status, 100, nullptr, Visit, &w);
  EXPECT_EQ(Ran(w), 0);
}

TEST_F(LoopTest, LoopWithoutThreadRecordsIsRefused) {
  // Threads() is not called here, so the context holds no records. The loop returns nothing and
  // reports the refusal through status.
  Visits v(&ctx, 10);
  RunPointLoop(m, ctx, &status, 10, nullptr, Visit, &v);
  EXPECT_EQ(status.load(), ERR_INVALID_STATE);
  EXPECT_EQ(Ran(v), 0);
  EXPECT_EQ(ctx.CreateThreadData(&m, 0), ERR_ILLEGAL_PARAM);
}

// Filled by brace initialisation in OnTile and in the expected tables, so the order of the fields
// matters.
struct TileReport {
  int32_t tile, count;
  uint8_t phase;
  double percent;
};
std::vector<TileReport> g_tiles;
void OnTile(void*, int32_t tile, int32_t count, uint8_t phase, double percent) {
  g_tiles.push_back({tile, count, phase, percent});
}

// The reports recorded are exactly expected[0 .. n-1].
void ExpectTileReports(const TileReport* expected, size_t n) {
  // Must stay an ASSERT: it returns on a wrong size before the loop could index past the end of
  // g_tiles.
  ASSERT_EQ(g_tiles.size(), n);
  for (size_t k = 0; k < n; ++k) {
    EXPECT_EQ(g_tiles[k].tile, expected[k].tile) << k;
    EXPECT_EQ(g_tiles[k].count, expected[k].count) << k;
    EXPECT_EQ(g_tiles[k].phase, expected[k].phase) << k;
    EXPECT_EQ(g_tiles[k].percent, expected[k].percent) << k;
  }
}

// Tiles go out in index order or in a schedule's order: each reports phase 0 and,
// done, phase 1 under its own index, and a failing tile stops the ones after it.
TEST_F(LoopTest, TilesReportStartAndDone) {
  Threads(0, 1);
  m.tileProgressFunc = OnTile;
  ctx.tileCount = 4;
  const int32_t order[4] = {2, 0, 3, 1};
  struct Case {
    const int32_t* schedule;
    int32_t failAt;
    TileReport expected[5];  // no phase 1 for the failure
  };
  // The percentage is finished tiles x 100 / 4. failAt names a tile, not a position: with the
  // schedule 2, 0, 3, 1, tiles 2 and 0 finish at 25 and 50, tile 3 starts at 50 and fails, and
  // tile 1 never starts. Hence three visits but only two done.
  const Case cases[] = {
      {nullptr, 2, {{0, 4, 0, 0.0}, {0, 4, 1, 25.0}, {1, 4, 0, 25.0}, {1, 4, 1, 50.0},
                    {2, 4, 0, 50.0}}},
      {order, 3, {{2, 4, 0, 0.0}, {2, 4, 1, 25.0}, {0, 4, 0, 25.0}, {0, 4, 1, 50.0},
                  {3, 4, 0, 50.0}}},
  };
  for (const Case& c : cases) {
    Visits v(&ctx, 4);
    v.failAt = c.failAt;
    v.failCode = 148;
    int32_t done = 0;
    status = 0;
    g_tiles.clear();
    RunTileLoop(m, ctx, &status, &done, c.schedule, Visit, &v);
    EXPECT_EQ(status.load(), 148);
    EXPECT_EQ(done, 2);
    ExpectTileReports(c.expected, 5);
    EXPECT_EQ(Ran(v), 3);
  }

  // Without a callback nothing is counted.
  m.tileProgressFunc = nullptr;
  status = 0;
  int32_t done = 0;
  Visits w(&ctx, 4);
  RunTileLoop(m, ctx, &status, &done, nullptr, Visit, &w);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(Ran(w), 4);
}

// Threaded, in index order and in a reversed schedule.
TEST_F(LoopTest, ThreadedTilesEachRunOnceAndCountEveryTile) {
  omp_set_num_threads(4);
  // MesherThreadCount reads the OpenMP default, so the call above has to come first; it yields 4
  // records.
  Threads(1, MesherThreadCount(1));
  m.tileProgressFunc = OnTile;
  ctx.tileCount = 37;
  int32_t reversed[37];
  for (int32_t t = 0; t < 37; ++t) reversed[t] = 36 - t;
  const int32_t* schedules[2] = {nullptr, reversed};
  for (const int32_t* schedule : schedules) {
    Visits v(&ctx, 37);
    int32_t done = 0;
    g_tiles.clear();
    RunTileLoop(m, ctx, &status, &done, schedule, Visit, &v);
    EXPECT_EQ(status.load(), 0);
    EXPECT_EQ(done, 37);
    for (const auto& r : v.runs) EXPECT_EQ(r.load(), 1);
    EXPECT_EQ(v.badRecord.load(), 0);
    // Two reports for each of the 37 tiles. Starts and completions of different tiles may
    // interleave, so only the completions are checked for order.
    ASSERT_EQ(g_tiles.size(), 74u);
    double lastDone = 0;
    for (const TileReport& r : g_tiles)
      if (r.phase == 1) {
        EXPECT_GT(r.percent, lastDone);  // counted under the lock: strictly rising
        lastDone = r.percent;
      }
    EXPECT_EQ(lastDone, 100.0);
  }
  g_tiles.clear();
}

TEST(RunContext, ClearFreesEverythingAndReleasesTheHeader) {
  GWKMesher m;
  m.tracker.Reset();  // counting, as with verbose output
  MesherContext ctx;
  ASSERT_EQ(ctx.Start(), ERR_NONE);
  ASSERT_NE(ctx.tilesOctree, nullptr);
  ASSERT_EQ(ctx.CreateThreadData(&m, 3), ERR_NONE);
  for (int32_t t = 0; t < 3; ++t) {
    MesherThreadData& td = ctx.threadData[t];
    EXPECT_EQ(td.progressCount.load(), 0);
    EXPECT_EQ(td.channelGrids[0], nullptr);
    const int32_t res[3] = {4, 4, 4};
    for (int c = 0; c < 2; ++c) {
      td.channelGrids[c] = new GWKVoxelGrid();
      ASSERT_EQ(td.channelGrids[c]->Create(res, 4, nullptr, true, false), ERR_NONE);
    }
    td.normalGrid = new GWKVoxelGrid();
    // Allocated against the mesher's tracker, so Clear needs the same mesher to bring tracker.used
    // back to 0.
    ASSERT_EQ(GWKAlloc(&m.tracker, &td.dnFindNeighbors, 256), ERR_NONE);
    ASSERT_EQ(GWKAlloc(&m.tracker, &td.lfFindNeighbors, 16), ERR_NONE);
  }
  ASSERT_EQ(GWKAlloc(&m.tracker, &ctx.groupIds, 65536, true), ERR_NONE);
  ctx.groupCount = 2;
  ASSERT_EQ(CreateGeometries(&ctx.groupGeos, 2, 1), ERR_NONE);
  EXPECT_EQ(ctx.groupGeos[1].threading, 1);
  ctx.tileCount = 5;
  ASSERT_EQ(CreateGeometries(&ctx.tileGeos, 5, 0), ERR_NONE);
  EXPECT_EQ(ctx.tileGeos[4].threading, 0);
  ctx.debugGeoCount = 3;
  ASSERT_EQ(CreateGeometries(&ctx.debugGeos, 3, 0), ERR_NONE);
  // A plain number with nothing to free: the byte comparison below shows that Clear resets such
  // fields too.
  ctx.gridRes = 56;
  EXPECT_GT(m.tracker.used, 0);

  ctx.Clear(&m);
  EXPECT_EQ(m.tracker.used, 0);
  MesherContext zero;
  std::memset(static_cast<void*>(&zero), 0, sizeof zero);
  // Compares the whole object, padding included, so a cleared context must be zero in every byte.
  // A new field whose empty value is not zero would fail here.
  EXPECT_EQ(std::memcmp(&ctx, &zero, sizeof zero), 0);
  ctx.Clear(&m);  // an empty context clears to itself
  EXPECT_EQ(m.tracker.used, 0);
}

// A mesher over one point: radius 1, falloff 0.5, scale (1, 3, 2), velocity of length 3.
struct RadiusTest : ::testing::Test {
  GWKMesher m;
  GWKVec3 pos[2] = {GWKVec3(0, 0, 0), GWKVec3(1, 0, 0)};
  float rad[2] = {1.0f, 2.0f};
  float fof[1] = {0.5f};
  GWKVec3 scl[2] = {GWKVec3(1, 3, 2), GWKVec3(1, 1, 1)};
  GWKVec3 vel[2] = {GWKVec3(0, 3, 0), GWKVec3(0, 0, 0)};
  const MotionPlotSettings* mpp[2] = {nullptr, nullptr};

  // A count of 1 shares the single value among all points. The radius starts out shared although
  // rad holds two entries, until a test raises radCount to 2.
  void SetUp() override {
    PointInput& in = m.pointInput;
    in.pos = pos, in.posCount = 2;
    in.rad = rad, in.radCount = 1;
    in.fof = fof, in.fofCount = 1;
    in.scl = scl, in.sclCount = 2;
    in.vel = vel, in.velCount = 2;
  }
  // Starts from -1, which no expected reach equals, so a call that leaves the result unwritten is
  // noticed.
  float Radius(int32_t i) {
    float r = -1;
    GetTileRadius(pos, i, &m, &r);
    return r;
  }
};

TEST_F(RadiusTest, ScaleWidensTheReach) {
  EXPECT_EQ(Radius(0), 4.5f);  // (1 + 0.5) x 3
  m.pointInput.radCount = 2;
  // Point 1 now reads its own radius: (2 + 0.5) x 1, its scale being 1 on each axis.
  EXPECT_EQ(Radius(1), 2.5f);
  m.pointInput.scl = nullptr;
  m.pointInput.sclCount = 0;
  EXPECT_EQ(Radius(0), 1.5f);
}

TEST_F(RadiusTest, MotionPlottingAddsThePlottedPath) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    int32_t active;
    float lod, speed, offset;
    GWKVec3 velocity;
    float expected;
  };
  // The path adds speed length x (|offset| + 0.5) x |speed setting|, with the offset's size capped
  // at 0.5, so -0.8 counts as 0.5 and a centred path gives 4.5 + 3 x 0.5 x 2 = 7.5. A NaN offset
  // counts as the full 0.5. A zero or non-finite speed or velocity adds nothing, nor does 3e20,
  // whose square exceeds the float range.
  const Case cases[] = {
      {"plotted", 1, 2.0f, 2.0f, -0.8f, GWKVec3(0, 3, 0), 10.5f},  // 4.5 + 3 x (0.5 + 0.5) x 2
      {"negative speed", 1, 2.0f, -2.0f, -0.8f, GWKVec3(0, 3, 0), 10.5f},
      {"centred", 1, 2.0f, 2.0f, 0.0f, GWKVec3(0, 3, 0), 7.5f},
      {"offset NaN", 1, 2.0f, 2.0f, nan, GWKVec3(0, 3, 0), 10.5f},
      {"inactive", 0, 2.0f, 2.0f, 0.0f, GWKVec3(0, 3, 0), 4.5f},
      {"any non-zero active", 2, 2.0f, 2.0f, 0.0f, GWKVec3(0, 3, 0), 7.5f},
      {"no detail", 1, 0.0f, 2.0f, 0.0f, GWKVec3(0, 3, 0), 4.5f},
      {"no speed", 1, 2.0f, 0.0f, 0.0f, GWKVec3(0, 3, 0), 4.5f},
      {"speed NaN", 1, 2.0f, nan, 0.0f, GWKVec3(0, 3, 0), 4.5f},
      {"speed infinite", 1, 2.0f, -inf, 0.0f, GWKVec3(0, 3, 0), 4.5f},
      {"resting", 1, 2.0f, 2.0f, 0.0f, GWKVec3(0, 0, 0), 4.5f},
      {"velocity NaN", 1, 2.0f, 2.0f, 0.0f, GWKVec3(nan, 0, 0), 4.5f},
      {"velocity infinite", 1, 2.0f, 2.0f, 0.0f, GWKVec3(0, inf, 0), 4.5f},
      {"velocity overflows", 1, 2.0f, 2.0f, 0.0f, GWKVec3(3e20f, 0, 0), 4.5f},
  };
  m.settings.motionPlotting = 1;
  for (const Case& c : cases) {
    MotionPlotSettings& mp = m.settings.mpDefault;
    mp.active = c.active;
    mp.levelOfDetail = c.lod;
    mp.speed = c.speed;
    mp.offset = c.offset;
    vel[0] = c.velocity;
    EXPECT_EQ(Radius(0), c.expected) << c.name;
  }
  m.settings.motionPlotting = 0;  // nothing plots without the derived switch
  EXPECT_EQ(Radius(0), 4.5f);
}

TEST_F(RadiusTest, APointsOwnSettingsComeBeforeTheDefault) {
  m.settings.motionPlotting = 1;
  // With the default switched off, the 6.0 expected first can only come from the point's own
  // settings.
  m.settings.mpDefault.active = 0;
  MotionPlotSettings own;
  own.Reset();
  own.active = 1;
  own.speed = 1.0f;
  mpp[0] = &own;
  m.pointInput.mpp = mpp;
  m.pointInput.mppCount = 2;
  EXPECT_EQ(Radius(0), 4.5f + 3.0f * 0.5f * 1.0f);
  mpp[0] = nullptr;  // a null entry means the default
  m.settings.mpDefault.active = 1;
  EXPECT_EQ(Radius(0), 4.5f + 3.0f * 0.5f * 2.0f);
  // The default is still active and the velocity still has length 3, so without this exception the
  // reach would come out near 3.
  rad[0] = 1e-13f;  // nothing to plot around a point without reach
  fof[0] = 0.0f;
  m.pointInput.scl = nullptr;
  m.pointInput.sclCount = 0;
  EXPECT_EQ(Radius(0), 1e-13f);
}

}  // namespace

// The channel grids pack from the front in their fixed order; absent groups take no grid.
TEST(ChannelLayout, GroupsPackInOrderAndSkipWhatTheRunLacks) {
  GWKMesher m;
  // Only the addresses matter: a group counts as present once its pointer is non-null, even with
  // no points set.
  GWKVec3 vec[1];
  GWKVec4 col[1];
  float flt[1];
  MesherChannelLayout L = MesherChannelLayout::Of(m);
  EXPECT_EQ(L.count, 1);
  EXPECT_EQ(L.density.first, 0);
  EXPECT_EQ(L.density.count, 1);
  EXPECT_EQ(L.motion.count + L.colour.count + L.userColour.count, 0);

  m.settings.calcColors = 1;
  m.pointInput.usrVec[1] = vec;
  m.pointInput.usrFlt[0] = flt;
  m.pointInput.usrFlt[3] = flt;
  // The layout is a snapshot of the mesher's settings and has to be taken again after each change.
  L = MesherChannelLayout::Of(m);
  EXPECT_EQ(L.motion.count, 0);
  EXPECT_EQ(L.colour.first, 1);
  EXPECT_EQ(L.colour.count, 4);
  EXPECT_EQ(L.userVector[0].count, 0);
  EXPECT_EQ(L.userVector[1].first, 5);
  EXPECT_EQ(L.userVector[1].count, 3);
  EXPECT_EQ(L.userValue[0].first, 8);
  EXPECT_EQ(L.userValue[1].count + L.userValue[2].count, 0);
  EXPECT_EQ(L.userValue[3].first, 9);
  // Density takes grid 0, colour 1 to 4, the second user vector 5 to 7, and user values 0 and 3
  // take 8 and 9. Gaps in the user arrays leave no gap in the grids.
  EXPECT_EQ(L.count, 10);

  // Everything on fills every grid a thread record holds.
  m.settings.calcMotions = 1;
  m.pointInput.usrCol = col;
  m.pointInput.usrVec[0] = vec;
  m.pointInput.usrFlt[1] = m.pointInput.usrFlt[2] = flt;
  L = MesherChannelLayout::Of(m);
  // 1 density + 3 motion + 4 colour + 4 user colour + 2 x 3 vector + 4 value grids = 22. A new
  // group must raise MESHER_MAX_CHANNELS with it, or a full run would need more grids than a
  // record holds.
  EXPECT_EQ(L.count, MESHER_MAX_CHANNELS);
  EXPECT_EQ(L.userColour.first, 8);
  EXPECT_EQ(L.userValue[3].first, MESHER_MAX_CHANNELS - 1);
  EXPECT_EQ(MESHER_MAX_CHANNELS, 22);
}
