#pragma once
// Working state of one BuildGeometry run and the threading frame its parallel steps
// share: thread count, the point-loop and tile-loop frames, the shared status word,
// progress under the one progress lock and the cancel test.
//
// Locks: every progress call of a run takes critical(qom_progress), so no two progress
// calls ever run at once; the status word has its own, critical(qom_run_status).
#include <atomic>
#include <cstdint>

#include "geometry/octree.h"
#include "grid/oriented_shape.h"
#include "mesher/mesher.h"

class GWKGeometry;
struct GWKVoxelGrid;
struct SphereFloorStencil;

// One group of a tile's channel grids: index of its first grid and its number of
// grids, 0 when the run does not carry that channel.
struct MesherChannelGroup {
  int32_t first;
  int32_t count;
};

// The channel grids of a tile, packed from the front in this order: density, motion
// xyz, colour RGBA, user colour RGBA, user vector 0 xyz, 1 xyz, user values 0 to 3.
// Built once per run; the splat values, the grids and the sampling all follow it.
struct MesherChannelLayout {
  static constexpr int32_t kMotionGrids = 3;
  static constexpr int32_t kColourGrids = 4;
  static constexpr int32_t kUserColourGrids = 4;
  static constexpr int32_t kUserVectors = 2;
  static constexpr int32_t kUserVectorGrids = 3;  // each
  static constexpr int32_t kUserValues = 4;       // one grid each
  // Every group present.
  static constexpr int32_t kMaxGrids = 1 + kMotionGrids + kColourGrids + kUserColourGrids +
                                       kUserVectors * kUserVectorGrids + kUserValues;

  MesherChannelGroup density;  // always {0, 1}
  MesherChannelGroup motion;   // with calcMotions
  MesherChannelGroup colour;   // with calcColors
  MesherChannelGroup userColour;
  MesherChannelGroup userVector[kUserVectors];
  MesherChannelGroup userValue[kUserValues];
  int32_t count;  // grids in use, 1 to kMaxGrids

  // The layout of a run of mesher: its settings and the user arrays of its point input.
  static MesherChannelLayout Of(const GWKMesher& mesher);
};
static_assert(sizeof(PointInput::usrVec) / sizeof(PointInput::usrVec[0]) ==
                  (size_t)MesherChannelLayout::kUserVectors,
              "one channel group per user vector");
static_assert(sizeof(PointInput::usrFlt) / sizeof(PointInput::usrFlt[0]) ==
                  (size_t)MesherChannelLayout::kUserValues,
              "one channel group per user value");

constexpr int32_t MESHER_MAX_CHANNELS = MesherChannelLayout::kMaxGrids;
// Loops test the cancel keys at every item whose index is a multiple of this.
constexpr int32_t MESHER_KEY_TEST_STRIDE = 512;

// The run's shared status word: 0 go on, 2 cancelled, else an error code. Written
// only under critical(qom_run_status); read relaxed to skip work.
typedef std::atomic<int32_t> MesherStatus;

// Scratch of one worker thread, indexed by its OpenMP thread number. Created
// zero-filled by MesherContext::CreateThreadData. Every owned array and grid is
// freed by MesherContext::Clear; the neighbour lists are charged to the mesher's
// header (allocate them with GWKAlloc(&mesher.tracker, ...)) and live only during
// their step.
struct MesherThreadData {
  GWKMemTracker tracker;                // tile-step buffers of this thread (left off)
  std::atomic<int32_t> progressCount;   // items done in the current point loop
  GWKVoxelGrid* channelGrids[MESHER_MAX_CHANNELS];  // owned; the run's MesherChannelLayout
  GWKVoxelGrid* normalGrid;             // owned, or null
  SphereFloorStencil* floorStencil;     // owned (tracker above), or null until a proof is tried
  GWKOctreeNeighbor* dnFindNeighbors;   // dnMaxNeighbors entries during denoise
  int32_t dnNeighborCount;              // in: capacity of the next query; out: found
  GWKOctreeNeighbor* pcaFindNeighbors;  // lsMaxNeighbors entries during PCA
  int32_t pcaNeighborCount;
  float pcaMean[3];                     // PCA scratch: neighbourhood centre
  float pcaCovariance[9];
  float pcaAxes[9];                     // eigenvectors
  float pcaEigenvalues[3];
  float pcaBlend;                       // blend weight of the shape
  GWKOctreeNeighbor* lfFindNeighbors;   // lfMaxNeighbors entries during filaments
  int32_t lfNeighborCount;
  GWKMemTracker lfTracker;              // per-point filament lists made by this thread
  int64_t lfPointCount;                 // filament points this thread will add
  float splatRadius;                    // the point being splatted
  float splatFalloff;
  int32_t splatFalloffType;             // FalloffType
  int32_t splatDrawMode;                // DrawMode
  float splatValues[MESHER_MAX_CHANNELS];  // one per channel grid
  float splatOpacity;
  OrientedShape shape;                  // for oriented splatting

  // The splat settings every point starts from: the first entry of each input array.
  void TakeSplatDefaults(const PointInput& in);
};

// Working state of one run, owned by it. Start and Clear bracket every run.
struct MesherContext {
  GWKOctree* tilesOctree;         // owned: the run's point octree, rebuilt by each step
  MesherThreadData* threadData;   // owned, threadCount records, charged to the mesher
  int32_t threadCount;
  GWKGeometry* debugGeos;         // owned, debugGeoCount (debug modes 1 to 4), threading 0
  int32_t debugGeoCount;
  GWKGeometry* tileGeos;          // owned, one per tile, threading 0
  int32_t tileCount;              // leaves of the tiles octree
  int32_t groupCount;             // groups meshed apart; 0: groups off
  uint16_t* groupIds;             // owned, charged to the mesher: IDs in use, ascending
  GWKGeometry* groupGeos;         // owned, groupCount, the mesher's threading
  int32_t debugBoxInset;          // cells inset on every side of the debug boxes
  int32_t gridRes;                // voxels per axis of a tile grid: tileSize + 2 x tileBorder
  int32_t minCell[3];             // first polygonized cell: tileBorder
  int32_t maxCell[3];             // last polygonized cell: gridRes - tileBorder - 1

  // Zeroes the context and creates its empty octree. 0, or 10 with the context zeroed.
  int32_t Start();
  // count >= 1 zero-filled thread records charged to the mesher's header. 0, 7 for
  // count < 1, 10 on memory.
  int32_t CreateThreadData(GWKMesher* mesher, int32_t count);
  // Frees everything the context owns (every pointer may be null), releasing the
  // charged blocks from the mesher's header, and zeroes the context.
  void Clear(GWKMesher* mesher);
};

// An array of count >= 0 geometries constructed in place, each with the given
// threading switch; *out stays null on failure (10).
int32_t CreateGeometries(GWKGeometry** out, int32_t count, int32_t threading);
// Destroys each geometry of the array and frees it; null is skipped.
void DestroyGeometries(GWKGeometry** array, int32_t count);

// Number of threads of the run: when threading is 1 the number OpenMP runs a
// region with by default, else 1; at least 1.
int32_t MesherThreadCount(int32_t threading);

// The code a run reports for a step's code: a derived-data item of the run's own
// geometries fails only when its memory cannot be had, so those codes (87 and the
// accessor codes 88 to 124) become 10; every other code stays.
int32_t MesherRunCode(int32_t code);

// True when the mesher polls the keys (userAbort) and both Control keys are held.
bool MesherKeyTest(const GWKMesher& mesher);

// Sets the status word under critical(qom_run_status).
void SetRunStatus(MesherStatus* status, int32_t code);

// Work of one loop item (a point or a tile) on the record of the running thread.
// Returns 0 or an error code; a tile may also return MESHER_TILE_UNREPORTED.
typedef int32_t (*MesherItemFunc)(void* loopData, int32_t item, MesherThreadData* thread);

// Runs body over the points 0 .. n-1 on ctx.threadCount threads (when threading is
// 1), dynamic schedule with chunk max(1, n / (threads x 4)). Each item is skipped
// once the status is set; every 512th index tests the keys (status 2). With a
// progress callback the items are counted and, about every 1 % of the points per
// thread, the sum x 100 / (n + 1) is reported under the progress lock, and 100 after the
// loop.
// A failing body sets the status to its code.
void RunPointLoop(const GWKMesher& mesher, MesherContext& ctx, MesherStatus* status, int32_t n,
                  ProgressFunc progress, MesherItemFunc body, void* loopData);

// A tile that ended without error but without its phase-1 report.
constexpr int32_t MESHER_TILE_UNREPORTED = -1;

// Runs body over the tiles 0 .. ctx.tileCount-1, handed out one at a time to
// whichever thread is free, in index order or, with schedule (tileCount tile indices,
// each once; may be null), in its order (tiles differ widely in cost; every tile
// writes only its own results, so the schedule does not change them). With
// tileProgressFunc each tile reports phase 0 before and, on success, phase 1 after
// it with *done (the finished tiles, counted only then) x 100 / tileCount, each under
// the progress lock. A failing tile sets the status to its code and reports no phase 1;
// MESHER_TILE_UNREPORTED reports no phase 1 and leaves the status alone.
void RunTileLoop(const GWKMesher& mesher, MesherContext& ctx, MesherStatus* status, int32_t* done,
                 const int32_t* schedule, MesherItemFunc body, void* loopData);

// OctreeValueFunc of the tiles octree: how far point `index` reaches. data is
// unused, user is the GWKMesher. (rad + fof), times the largest scale component
// when scales are given; with motion plotting active for the point, plus the reach
// of its copies along the velocity, |v| x (min(|offset|, 0.5) + 0.5) x |speed|.
void GetTileRadius(const void* data, int32_t index, void* user, float* out);
