#pragma once
// The memory a run's tile stage would hold at once, worked out before the tiles
// octree and the tile grids exist, and the budget it has to fit.
#include <cstdint>

#include "mesher/mesher.h"

// Which setting a refused run should lower.
enum class TileBudgetCause { LevelOfDetail, PointReach, TileSize, TileBorder };

// Estimate of the tile stage, in bytes (doubles: absurd settings pass int64).
struct TileBudget {
  double tiles;         // leaves of the tiles octree, at most
  double octreeBytes;   // the octree, its overlap lists, the tile geometries and order
  double gridBytes;     // every grid set (one per thread, no more than tiles) and its soup
  double totalBytes;
  TileBudgetCause cause;  // the setting behind the larger part
};

// Estimates the tile stage of the mesher's point input (n >= 1 points, reach of
// each point as the tiles octree sees it) for tiles of `leaf` world units, grids
// of gridRes voxels per axis, `grids` grids per set (channels and normal grid),
// `threads` worker threads and overlap lists padded by `margin` (< 0: no lists).
// `requestedTile` and `border` are the tile settings in cells.
TileBudget EstimateTileBudget(const GWKMesher& m, int32_t n, float leaf, int32_t gridRes,
                              int32_t grids, int32_t threads, float margin,
                              int32_t requestedTile, int32_t border);

// Bytes the run may still use: what is left under the tracker's limit when the
// caller set one, else the machine's physical memory (INT64_MAX when unknown).
int64_t MesherMemoryAvailable(const GWKMesher& m);

// The setting of a cause as the error line names it.
const char* TileBudgetCauseText(TileBudgetCause cause);
