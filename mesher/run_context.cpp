// Run context of BuildGeometry and the threading frame of its parallel loops.
#include "mesher/run_context.h"

#include <omp.h>

#include <cmath>
#include <cstring>
#include <new>
#include <type_traits>

#include "core/assert.h"
#include "geometry/geometry.h"
#include "grid/voxel_grid.h"
#include "platform/platform.h"

static_assert(std::is_same<decltype(&GetTileRadius), OctreeValueFunc>::value,
              "GetTileRadius is the radius callback of the tiles octree");

MesherChannelLayout MesherChannelLayout::Of(const GWKMesher& mesher) {
  const MesherSettings& s = mesher.settings;
  const PointInput& in = mesher.pointInput;
  MesherChannelLayout L{};
  int32_t next = 0;
  auto take = [&next](bool present, int32_t grids) {
    const MesherChannelGroup g{next, present ? grids : 0};
    next += g.count;
    return g;
  };
  L.density = take(true, 1);
  L.motion = take(s.calcMotions != 0, kMotionGrids);
  L.colour = take(s.calcColors != 0, kColourGrids);
  L.userColour = take(in.usrCol != nullptr, kUserColourGrids);
  for (int32_t j = 0; j < kUserVectors; ++j)
    L.userVector[j] = take(in.usrVec[j] != nullptr, kUserVectorGrids);
  for (int32_t j = 0; j < kUserValues; ++j) L.userValue[j] = take(in.usrFlt[j] != nullptr, 1);
  L.count = next;
  return L;
}

int32_t MesherContext::Start() {
  std::memset(static_cast<void*>(this), 0, sizeof(*this));
  tilesOctree = new (std::nothrow) GWKOctree();
  return tilesOctree ? ERR_NONE : ERR_MEMORY;
}

int32_t MesherContext::CreateThreadData(GWKMesher* mesher, int32_t count) {
  if (count < 1) return ERR_ILLEGAL_PARAM;
  MesherThreadData* records = nullptr;
  int32_t err = GWKAlloc(&mesher->tracker, &records, count, true);
  if (err != ERR_NONE) return err;
  for (int32_t t = 0; t < count; ++t) new (&records[t]) MesherThreadData();
  threadData = records;
  threadCount = count;
  return ERR_NONE;
}

int32_t CreateGeometries(GWKGeometry** out, int32_t count, int32_t threading) {
  GWKMemTracker uncounted{0, 0, 0, 0, 0};
  GWKGeometry* geos = nullptr;
  int32_t err = GWKAlloc(&uncounted, &geos, count);
  if (err != ERR_NONE) return err;
  for (int32_t i = 0; i < count; ++i) {
    new (&geos[i]) GWKGeometry();
    geos[i].threading = threading;
  }
  *out = geos;
  return ERR_NONE;
}

void DestroyGeometries(GWKGeometry** array, int32_t count) {
  if (!*array) return;
  for (int32_t i = 0; i < count; ++i) (*array)[i].~GWKGeometry();
  GWKMemTracker uncounted{0, 0, 0, 0, 0};
  GWKFree(&uncounted, array);
}

static void DeleteGrid(GWKVoxelGrid** grid) {
  if (!*grid) return;
  (*grid)->Clear();
  delete *grid;
  *grid = nullptr;
}

void MesherThreadData::TakeSplatDefaults(const PointInput& in) {
  splatRadius = in.rad[0];
  splatFalloff = in.fof[0];
  splatFalloffType = in.typ[0];
  splatDrawMode = in.mod[0];
  splatValues[0] = in.iso[0];
  splatOpacity = in.opa[0];
}

void MesherContext::Clear(GWKMesher* mesher) {
  DestroyGeometries(&tileGeos, tileCount);
  if (tilesOctree) {
    tilesOctree->Clear();
    delete tilesOctree;
  }
  DestroyGeometries(&debugGeos, debugGeoCount);
  DestroyGeometries(&groupGeos, groupCount);
  GWKFree(&mesher->tracker, &groupIds);
  if (threadData) {
    for (int32_t t = 0; t < threadCount; ++t) {
      MesherThreadData& td = threadData[t];
      for (GWKVoxelGrid*& g : td.channelGrids) DeleteGrid(&g);
      DeleteGrid(&td.normalGrid);
      GWKFree(&td.tracker, &td.floorStencil);
      GWKFree(&mesher->tracker, &td.dnFindNeighbors);
      GWKFree(&mesher->tracker, &td.pcaFindNeighbors);
      GWKFree(&mesher->tracker, &td.lfFindNeighbors);
    }
    GWKFree(&mesher->tracker, &threadData);
  }
  std::memset(static_cast<void*>(this), 0, sizeof(*this));
}

int32_t MesherThreadCount(int32_t threading) { return threading == 1 ? DefaultTeamSize() : 1; }

int32_t MesherRunCode(int32_t code) {
  if (code == ERR_DYN_GEO || (code >= ERR_DYN_GET_FIRST && code <= ERR_DYN_GET_FIRST + 36))
    return ERR_MEMORY;
  return code;
}

bool MesherKeyTest(const GWKMesher& mesher) {
  return mesher.userAbort != 0 && PlatformBothCtrlKeysDown();
}

void SetRunStatus(MesherStatus* status, int32_t code) {
#pragma omp critical(qom_run_status)
  status->store(code, std::memory_order_relaxed);
}

// The thread record of the running thread: the forks run at most ctx.threadCount
// threads, so every thread number has one.
static MesherThreadData* ThreadRecord(MesherContext& ctx) {
  int32_t t = omp_get_thread_num();
  QOM_ASSERT(t >= 0 && t < ctx.threadCount);
  return &ctx.threadData[t];
}

// Counts the item for this thread and reports the loop's progress at each step.
static void CountPointProgress(const GWKMesher& mesher, MesherContext& ctx, MesherThreadData* td,
                               int32_t n, int32_t step, ProgressFunc progress) {
  int32_t mine = td->progressCount.fetch_add(1, std::memory_order_relaxed) + 1;
  if (mine % step != 0) return;
#pragma omp critical(qom_progress)
  {
    int64_t sum = 0;
    for (int32_t t = 0; t < ctx.threadCount; ++t)
      sum += ctx.threadData[t].progressCount.load(std::memory_order_relaxed);
    progress(mesher.progressUserData, (double)sum * 100.0 / ((double)n + 1.0));
  }
}

// Items 0 .. n-1 (n >= 1) in the frame of a point loop, on ctx.threadCount >= 1 threads.
static void ForkPointItems(const GWKMesher& mesher, MesherContext& ctx, MesherStatus* status,
                           int32_t n, ProgressFunc progress, MesherItemFunc body, void* loopData) {
  const int32_t threads = ctx.threadCount;
  const int32_t chunk = n / (threads * 4) > 1 ? n / (threads * 4) : 1;
  const int32_t step = n / 100 > 1 ? n / 100 : 1;
  for (int32_t t = 0; t < threads; ++t)
    ctx.threadData[t].progressCount.store(0, std::memory_order_relaxed);
  const bool threaded = mesher.threading == 1;

#pragma omp parallel for if (threaded) num_threads(threads) schedule(dynamic, chunk)
  for (int32_t i = 0; i < n; ++i) {
    if (status->load(std::memory_order_relaxed) != 0) continue;
    if (i % MESHER_KEY_TEST_STRIDE == 0 && MesherKeyTest(mesher)) {
      SetRunStatus(status, ERR_CANCELED);
      continue;
    }
    MesherThreadData* td = ThreadRecord(ctx);
    if (progress) CountPointProgress(mesher, ctx, td, n, step, progress);
    int32_t code = body(loopData, i, td);
    if (code != ERR_NONE) SetRunStatus(status, code);
  }
}

void RunPointLoop(const GWKMesher& mesher, MesherContext& ctx, MesherStatus* status, int32_t n,
                  ProgressFunc progress, MesherItemFunc body, void* loopData) {
  if (n > 0) {
    if (ctx.threadCount < 1 || !ctx.threadData) {
      SetRunStatus(status, ERR_INVALID_STATE);
      return;
    }
    ForkPointItems(mesher, ctx, status, n, progress, body, loopData);
  }
  // The final report comes from the calling thread, after every item.
  if (progress) {
#pragma omp critical(qom_progress)
    progress(mesher.progressUserData, 100.0);
  }
}

void RunTileLoop(const GWKMesher& mesher, MesherContext& ctx, MesherStatus* status, int32_t* done,
                 const int32_t* schedule, MesherItemFunc body, void* loopData) {
  const int32_t tiles = ctx.tileCount;
  if (tiles < 1) return;
  if (ctx.threadCount < 1 || !ctx.threadData) {
    SetRunStatus(status, ERR_INVALID_STATE);
    return;
  }
  const TileProgressFunc report = mesher.tileProgressFunc;
  const bool threaded = mesher.threading == 1;
  // At most one thread per tile: only threads below the tile count hold tile grids.
  const int32_t threads = ctx.threadCount < tiles ? ctx.threadCount : tiles;

#pragma omp parallel for if (threaded) num_threads(threads) schedule(dynamic, 1)
  for (int32_t n = 0; n < tiles; ++n) {
    const int32_t t = schedule ? schedule[n] : n;
    if (status->load(std::memory_order_relaxed) != 0) continue;
    MesherThreadData* td = ThreadRecord(ctx);
    if (report) {
#pragma omp critical(qom_progress)
      report(mesher.progressUserData, t, tiles, 0, (double)*done * 100.0 / (double)tiles);
    }
    int32_t code = body(loopData, t, td);
    if (code == MESHER_TILE_UNREPORTED) continue;
    if (code != ERR_NONE) {
      SetRunStatus(status, code);
      continue;
    }
    if (report) {
#pragma omp critical(qom_progress)
      {
        ++*done;
        report(mesher.progressUserData, t, tiles, 1, (double)*done * 100.0 / (double)tiles);
      }
    }
  }
}

void GetTileRadius(const void*, int32_t index, void* user, float* out) {
  const GWKMesher& m = *static_cast<const GWKMesher*>(user);
  const PointInput& in = m.pointInput;
  float r = in.Rad(index) + in.Fof(index);
  if (in.sclCount > 0) {
    const GWKVec3& s = in.scl[index];
    float largest = s.x;
    if (s.y > largest) largest = s.y;
    if (s.z > largest) largest = s.z;
    r = r * largest;
  }
  *out = r;
  if (m.settings.motionPlotting == 0) return;

  const MotionPlotSettings* mp = &m.settings.mpDefault;
  if (in.mpp && in.mpp[index]) mp = in.mpp[index];
  // Any non-zero active plots (as the tile step does). A non-finite speed or
  // velocity plots nothing; a negative speed reaches as far as a positive one.
  if (mp->active == 0 || !(mp->levelOfDetail > 0) || mp->speed == 0 || !std::isfinite(mp->speed))
    return;
  if (!(r > 1e-12f) || !in.vel) return;
  const GWKVec3& v = in.vel[index];
  float len2 = v.x * v.x + v.y * v.y + v.z * v.z;
  if (!(len2 > 1e-12f) || !std::isfinite(len2)) return;
  float o = std::fabs(mp->offset);
  if (!(o <= 0.5f)) o = 0.5f;
  *out = std::sqrt(len2) * (o + 0.5f) * std::fabs(mp->speed) + r;
}
