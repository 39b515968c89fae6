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

// Bounds, the largest reach and the leaf sums of points [lo, hi).
struct ReachPart {
  double lo[3], hi[3], plo[3], phi[3];
  double boxes, overlaps, reachMax;

  void Reset() {
    for (int a = 0; a < 3; ++a) {
      lo[a] = plo[a] = HUGE_VAL;
      hi[a] = phi[a] = -HUGE_VAL;
    }
    boxes = overlaps = reachMax = 0.0;
  }
  void Add(const GWKMesher& m, int32_t from, int32_t to, double lf, double pad, bool lists) {
    const GWKVec3* pos = m.pointInput.pos;
    for (int32_t i = from; i < to; ++i) {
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
      if (lists) {
        const double padded = LeavesAcross(2.0 * (reach + pad), lf);
        overlaps += padded * padded * padded;
      }
    }
  }
  // A later part joined on: ties keep the earlier value, as one loop would.
  void Join(const ReachPart& b) {
    reachMax = std::max(reachMax, b.reachMax);
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], b.lo[a]);
      hi[a] = std::max(hi[a], b.hi[a]);
      plo[a] = std::min(plo[a], b.plo[a]);
      phi[a] = std::max(phi[a], b.phi[a]);
    }
    boxes += b.boxes;
    overlaps += b.overlaps;
  }
};

constexpr int32_t kReachChunk = 8192;              // points per part at least
constexpr int32_t kReachParts = 128;               // parts at most (on the stack)
constexpr double kExactSums = 9007199254740992.0;  // 2^53

// The reach of all points, in parts on all threads when the mesher threads. The
// terms of both sums are whole numbers, so the parts' sums equal one loop's
// whenever the total stays below 2^53; a larger or non-finite one is summed again
// in one loop. Bounds and maxima join in part order.
ReachPart ReachOfPoints(const GWKMesher& m, int32_t n, double lf, double pad, bool lists,
                        int32_t threads) {
  ReachPart all;
  all.Reset();
  const int32_t chunk =
      std::max<int32_t>(kReachChunk, (int32_t)((n + (int64_t)kReachParts - 1) / kReachParts));
  const int32_t parts = (int32_t)(((int64_t)n + chunk - 1) / chunk);
  if (parts < 2 || m.threading != 1) {
    all.Add(m, 0, n, lf, pad, lists);
    return all;
  }
  ReachPart part[kReachParts];
#pragma omp parallel for num_threads(std::max(threads, 1)) schedule(dynamic, 1)
  for (int32_t k = 0; k < parts; ++k) {
    ReachPart own;  // on this thread's stack: no cache line shared while it runs
    own.Reset();
    own.Add(m, k * chunk, (int32_t)std::min<int64_t>(n, (int64_t)(k + 1) * chunk), lf, pad, lists);
    part[k] = own;
  }
  for (int32_t k = 0; k < parts; ++k) all.Join(part[k]);
  if (!(all.boxes < kExactSums) || !(all.overlaps < kExactSums)) {
    all.Reset();
    all.Add(m, 0, n, lf, pad, lists);
  }
  return all;
}

}  // namespace

TileBudget EstimateTileBudget(const GWKMesher& m, int32_t n, float leaf, int32_t gridRes,
                              int32_t grids, int32_t threads, float margin,
                              int32_t requestedTile, int32_t border) {
  const double lf = (double)leaf;
  const double pad = margin > 0 ? (double)margin : 0.0;
  const ReachPart r = ReachOfPoints(m, n, lf, pad, margin >= 0, threads);
  const double *lo = r.lo, *hi = r.hi, *plo = r.plo, *phi = r.phi;
  const double boxes = r.boxes, reachMax = r.reachMax;
  double overlaps = r.overlaps;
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
