// Memory estimate of the tile stage: tiles from the points' reach and their
// bounds, grids from the tile edge and border.
#include "mesher/tile_budget.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "geometry/geometry.h"
#include "geometry/octree.h"
#include "mesher/run_context.h"
#include "platform/platform.h"

namespace {

// Leaves of edge `leaf` that an interval of width w can reach, at most.
double LeavesAcross(double w, double leaf) { return std::ceil(w / leaf) + 1.0; }

// A reach that is not a finite size counts as endless.
double Reach(float r) {
  const double a = std::fabs((double)r);
  return a <= (double)FLT_MAX ? a : HUGE_VAL;
}

}  // namespace

TileBudget EstimateTileBudget(const GWKMesher& m, int32_t n, float leaf, int32_t gridRes,
                              int32_t grids, int32_t threads, float margin,
                              int32_t requestedTile, int32_t border) {
  const GWKVec3* pos = m.pointInput.pos;
  const double lf = (double)leaf;
  const double pad = margin > 0 ? (double)margin : 0.0;
  double lo[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, hi[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
  double plo[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, phi[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
  double boxes = 0.0, overlaps = 0.0, reachMax = 0.0;
  for (int32_t i = 0; i < n; ++i) {
    float r = 0.0f;
    GetTileRadius(nullptr, i, const_cast<GWKMesher*>(&m), &r);
    const double reach = Reach(r);
    reachMax = std::max(reachMax, reach);
    const double p[3] = {pos[i].x, pos[i].y, pos[i].z};
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], p[a] - reach);
      hi[a] = std::max(hi[a], p[a] + reach);
      plo[a] = std::min(plo[a], p[a]);
      phi[a] = std::max(phi[a], p[a]);
    }
    const double side = LeavesAcross(2.0 * reach, lf);
    boxes += side * side * side;
    if (margin >= 0) {
      const double padded = LeavesAcross(2.0 * (reach + pad), lf);
      overlaps += padded * padded * padded;
    }
  }
  double inBounds = 1.0, extent = 0.0;
  for (int a = 0; a < 3; ++a) {
    inBounds *= LeavesAcross(hi[a] - lo[a], lf) + 1.0;
    extent = std::max(extent, phi[a] - plo[a]);
  }

  TileBudget b;
  b.tiles = std::min(boxes, inBounds);
  overlaps = std::min(overlaps, b.tiles * (double)n);
  // Per tile: its leaf, about half an inner node, a geometry, the leaf and order
  // entries and the sort key; per point: the octree's copies and lists.
  const double perTile = (double)sizeof(GWKOctreeLeaf) + 0.5 * (double)sizeof(GWKOctreeNode) +
                         (double)sizeof(GWKGeometry) + 8.0 + 4.0 + 24.0;
  b.octreeBytes = b.tiles * perTile + overlaps * 4.0 + (double)n * 48.0;
  // Per set: the float grids and a soup of a few sheets through the tile (72
  // bytes per triangle with its normals; the worst case of every cell full would
  // refuse ordinary large tiles).
  const double sets = std::min((double)std::max(threads, 1), std::max(b.tiles, 1.0));
  const double res = (double)gridRes;
  b.gridBytes = sets * ((double)grids * res * res * res * 4.0 + 12.0 * res * res * 72.0);
  b.totalBytes = b.octreeBytes + b.gridBytes;
  if (b.octreeBytes >= b.gridBytes)
    b.cause = 2.0 * reachMax > extent ? TileBudgetCause::PointReach : TileBudgetCause::LevelOfDetail;
  else
    b.cause = 2 * border >= requestedTile ? TileBudgetCause::TileBorder : TileBudgetCause::TileSize;
  return b;
}

int64_t MesherMemoryAvailable(const GWKMesher& m) {
  if (m.tracker.limitOn != 0) return std::max<int64_t>(m.tracker.limit - m.tracker.used, 0);
  const int64_t physical = PlatformPhysicalMemory();
  return physical > 0 ? physical : INT64_MAX;
}

const char* TileBudgetCauseText(TileBudgetCause cause) {
  switch (cause) {
    case TileBudgetCause::LevelOfDetail: return "levelOfDetail";
    case TileBudgetCause::PointReach: return "the radius and falloff of the points";
    case TileBudgetCause::TileSize: return "tileSize";
    case TileBudgetCause::TileBorder: return "tileBorder";
  }
  return "levelOfDetail";
}
