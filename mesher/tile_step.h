#pragma once
// The tile step: the body of the parallel loop over the leaves of the tiles octree.
// Each tile fits its thread's channel grids to its box on the run's voxel lattice,
// splats the points (and run lists) of the current group into them, smooths them,
// extracts and welds the surface into its own geometry and samples the other
// channels onto the new vertices.
#include <cstdint>

#include "mesher/run_context.h"

class GWKOctree;

// Shared values of BuildGeometry_tiles.
struct TileLoop {
  const GWKOctree* octree;   // the tiles octree: leaf array and overlap index list
  const int32_t* leafOrder;  // tileCount leaf indices: tile h meshes leaf leafOrder[h]
  int32_t group;             // index of the current group in ctx->groupIds
  bool oriented;             // scl and rot hold one element per point: ellipsoid splats
  const MesherChannelLayout* channels;  // the run's channel grids in use
  float cell;                // voxel edge, 1 / levelOfDetail
  MesherContext* ctx;        // gridRes, minCell, maxCell, groups, tile and debug geometries
  const GWKMesher* mesher;   // settings and point input
  // Tests only: false takes every tile through its splat (no proof of a tile wholly
  // inside beforehand); provenInside, when set, counts the tiles so proven.
  bool proveInside = true;
  int32_t* provenInside = nullptr;
};

// Meshes tile h into ctx->tileGeos[h] (RunTileLoop body); every channel grid of
// `thread` exists (asserted). Returns 0,
// MESHER_TILE_UNREPORTED in the debug modes that draw only the tile boxes, 2 when
// both Control keys are held (tested at every 512th point index), or the code of a
// failing run raster, smoothing pass or normal-grid copy (memory), extraction,
// weld or channel sampling. A tile whose density is proven at or above the
// isolevel everywhere it is extracted, from a lower bound of its splats, ends as
// it would after them, without the splat and the smoothing.
int32_t BuildGeometry_tiles(void* loop, int32_t h, MesherThreadData* thread);

// Fills schedule (tileCount entries) with the tiles 0 .. tileCount-1 ordered by the
// points their leaves splat, most first (ties in index order), so that the costly
// tiles start early and no thread is left with one at the end.
void OrderTilesByCost(const TileLoop& loop, int32_t tileCount, int32_t* schedule);

// Places grid on the run's voxel lattice: cell size exactly `cell` and low corner
// lo x cell (lo in whole cells), so that the voxels of neighbouring tiles coincide.
// The resolution and the voxels are not touched.
void PlaceGridOnLattice(GWKVoxelGrid* grid, const int64_t lo[3], float cell);
