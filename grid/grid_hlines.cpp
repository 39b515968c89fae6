// AddHlines: writes the runs of an HlineArray into a grid. Runs on the grid's own
// lattice, and subdivided runs with "Add", are drawn voxel by voxel (direct path);
// subdivided runs with "Overlay" first add their covered fractions into a temporary
// mask grid and then blend the value through it (masked path).
#include <omp.h>

#include <cmath>

#include "geometry/geometry.h"
#include "grid/geometry_factors.h"
#include "grid/grid_modifier.h"
#include "grid/hline_array.h"
#include "grid/splat.h"
#include "grid/voxel_grid.h"

namespace {

// Integer that double v's floor gives, limited to +-2^40 (NaN gives 0), so that
// voxel and lattice indices formed from it cannot overflow.
int64_t FloorIndex(double v) {
  if (!(v == v)) return 0;
  v = std::floor(v);
  if (v > 1099511627776.0) return 1099511627776;
  if (v < -1099511627776.0) return -1099511627776;
  return (int64_t)v;
}

// floor(c / n) for n >= 1.
int64_t FloorDiv(int64_t c, int64_t n) {
  int64_t q = c / n;
  return (c % n != 0 && c < 0) ? q - 1 : q;
}

// What one call draws, shared by the runs.
struct RunDraw {
  GWKVoxelGrid* grid;
  const HlineArray* array;
  float value, weight;
  const GridModifier* valueMod;
  const GridModifier* weightMod;
  int32_t drawMode;
  GWKGeometry* geometry;  // null: no geometry factors
  bool valueFromUvw, weightFromColour;
  int64_t sub;            // s + 1
  int64_t off[3];         // grid voxel = lattice voxel - off
  int32_t lo[3], hi[3];   // region box
  int ra;                 // world axis of the runs (0 x, 1 y, 2 z)
  int64_t step;           // voxel index step along ra
  float subCube;          // (s + 1)^3

  // Grid voxel of lattice cell c on axis a.
  int64_t Voxel(int64_t c, int a) const { return (sub > 1 ? FloorDiv(c, sub) : c) - off[a]; }

  // Grid voxel of run r's start on the cross axis b that the parallel path splits on.
  int64_t Band(int32_t r, int b) const { return Voxel(array->runStart[r][b], b); }

  void Run(int32_t r) const {
    GWKVoxelGrid& g = *grid;
    const int32_t* start = array->runStart[r];
    const int64_t len = array->runLength[r];
    if (len <= 0) return;
    int64_t v[3];
    for (int a = 0; a < 3; ++a) {
      v[a] = Voxel(start[a], a);
      if (a != ra && (v[a] < lo[a] || v[a] > hi[a])) return;
    }
    const int64_t firstCell = start[ra], lastCell = firstCell + len - 1;
    const int64_t first = v[ra] > lo[ra] ? v[ra] : lo[ra];
    const int64_t lastVoxel = Voxel(lastCell, ra);
    const int64_t last = lastVoxel < hi[ra] ? lastVoxel : hi[ra];
    if (first > last) return;
    v[ra] = first;
    float p[3];
    for (int a = 0; a < 3; ++a) p[a] = g.minCorner[a] + ((float)v[a] + 0.5f) * g.cellSize;
    int64_t index = v[0] + g.res[0] * v[1] + g.sliceStride * v[2];
    for (int64_t c = first; c <= last; ++c, index += step, p[ra] += g.cellSize) {
      // Each modifier may rewrite its number and scales it by its factor.
      float val = value, w = weight;
      const float fv = GWKVoxelGrid::EvalModifier(&val, valueMod, p, index, nullptr);
      val *= fv;
      const float fw = GWKVoxelGrid::EvalModifier(&w, weightMod, p, index, nullptr);
      w *= fw;
      if (!(w > 0.0f)) continue;
      if (geometry) {
        float u = 1.0f, red = 1.0f;
        GeometryFactors(geometry, p, valueFromUvw ? &u : nullptr,
                        weightFromColour ? &red : nullptr);
        val *= u;
        w *= red;
      }
      w = w > 0.0f ? (w < 1.0f ? w : 1.0f) : 0.0f;
      if (drawMode != DrawMode::Add || sub == 1) {
        DrawModeStore(&g, index, w, val, drawMode);
      } else {
        // The voxel's sub-cells along the run that belong to the run, one "Add" each.
        const int64_t base = (c + off[ra]) * sub;
        const int64_t t0 = firstCell > base ? firstCell - base : 0;
        const int64_t t1 = lastCell < base + sub - 1 ? lastCell - base : sub - 1;
        const float x = w * val / subCube;
        for (int64_t t = t0; t <= t1; ++t) DrawModeStore(&g, index, x, 1.0f, DrawMode::Add);
      }
    }
  }
};

}  // namespace

int32_t GWKVoxelGrid::AddHlines(const HlineArray& array, float value,
                                const GridModifier* valueModifier, float weight,
                                const GridModifier* weightModifier, int32_t drawMode,
                                GWKGeometry* geometry, bool valueFromUvw, bool weightFromColour,
                                GridWorkBuffer* work, bool* written) {
  // Checks, in order.
  if (written) *written = false;
  if (!valueFromUvw && !weightFromColour) geometry = nullptr;
  if (!data) return ERR_INVALID_STATE;
  if (array.runCount < 1) return ERR_NONE;
  if (!array.runStart || !array.runLength) return ERR_NULL_POINTER;
  const int32_t s = array.subdivision;
  if (s < 0) return ERR_ILLEGAL_PARAM;
  if (geometry && !geometry->vertPos) return ERR_INVALID_STATE;
  if (array.runAxis < 0 || array.runAxis > 2) return ERR_ILLEGAL_PARAM;
  if (!(std::fabs(1.0 - (double)array.cellSize / (double)cellSize) <= 1e-4))
    return ERR_CELL_SIZES_DIFFER;
  for (int a = 0; a < 3; ++a)
    if (!(array.maxCorner[a] > minCorner[a]) || !(array.minCorner[a] < maxCorner[a]))
      return ERR_NONE;
  weight = weight > 0.0f ? (weight < 1.0f ? weight : 1.0f) : 0.0f;
  if (drawMode == 0) {
    drawMode = 1;
    weight = 1.0f;
  }

  if (s >= 1 && drawMode == 1) {
    // Masked path: the covered fraction times the weight, added into a temporary grid
    // over the overlap of the two boxes at the array's cell size, is the mask through
    // which the value is blended.
    float tlo[3], thi[3];
    for (int a = 0; a < 3; ++a) {
      tlo[a] = array.minCorner[a] > minCorner[a] ? array.minCorner[a] : minCorner[a];
      thi[a] = array.maxCorner[a] < maxCorner[a] ? array.maxCorner[a] : maxCorner[a];
    }
    GWKVoxelGrid mask;
    int32_t code = mask.Init(tlo, thi, array.cellSize, bitDepth, nullptr, 0, 0.0f,
                             GWKInterpolation::Linear, true);
    if (code != ERR_NONE) return code;
    mask.parallelThreshold = parallelThreshold;
    mask.parallelMode = parallelMode;
    // Sized for the mask's own voxels: its snapped box may hold a layer more than
    // this grid.
    int64_t size = 0;
    if (!GWKByteSize(mask.voxelCount, bitDepth, &size) || size <= 0) return ERR_MEMORY;
    GridWorkBuffer local{nullptr, 0, nullptr, nullptr};
    GridWorkBuffer& b = work ? *work : local;
    void* block = nullptr;
    if (AcquireWorkBlock(b, &tracker, size, &block) != ERR_NONE) return ERR_MEMORY;
    mask.data = block;  // borrowed: detached again before the mask is cleared
    mask.Fill(0.0f, nullptr);
    code = mask.AddHlines(array, 1.0f, nullptr, weight, weightModifier, 2, geometry, false,
                          weightFromColour, nullptr, written);
    if (code == ERR_NONE)
      code = FillThroughMask(mask, value, valueModifier, geometry, valueFromUvw);
    mask.data = nullptr;
    GWKFreeBytes(&tracker, &b.tempData);
    mask.Clear();
    return code;
  }

  // Direct path. Only the weight modifier's reach narrows the region.
  RunDraw d;
  const GridModifier* mods[2] = {valueModifier, weightModifier};
  const uint8_t narrow[2] = {0, 1};
  const bool active = GetModifierRegion(mods, narrow, 2, d.lo, d.hi);
  if (d.lo[0] > d.hi[0]) return ERR_NONE;
  if ((!active || (weightModifier && !weightModifier->valueActive)) && !(weight > 0.0f))
    return ERR_NONE;
  if ((!active || (valueModifier && !valueModifier->valueActive)) && value == 0.0f &&
      drawMode == 2)
    return ERR_NONE;
  if (geometry && !PrepareGeometryFactors(geometry, valueFromUvw, weightFromColour))
    return ERR_DYN_GEO;

  static const int kWorldAxis[3] = {2, 0, 1};  // run axis code -> x 0, y 1, z 2
  d.grid = this;
  d.array = &array;
  d.value = value;
  d.weight = weight;
  d.valueMod = valueModifier;
  d.weightMod = weightModifier;
  d.drawMode = drawMode;
  d.geometry = geometry;
  d.valueFromUvw = valueFromUvw;
  d.weightFromColour = weightFromColour;
  d.sub = (int64_t)s + 1;
  for (int a = 0; a < 3; ++a)
    d.off[a] = FloorIndex(((double)minCorner[a] + 0.5 * (double)cellSize) * (double)invCellSize);
  d.ra = kWorldAxis[array.runAxis];
  d.step = d.ra == 0 ? 1 : (d.ra == 1 ? (int64_t)res[0] : sliceStride);
  d.subCube = (float)((double)d.sub * (double)d.sub * (double)d.sub);

  if (!IsParallel()) {
    for (int32_t r = 0; r < array.runCount; ++r) d.Run(r);
  } else {
    // Each thread owns a band of slices across the runs (y for runs along z, z
    // otherwise) and draws, in run order, the runs that start in it: overlapping runs
    // meet only within one thread, and every voxel sees its runs in the serial order.
    const int b = d.ra == 2 ? 1 : 2;
    const int nt = omp_get_max_threads();
    const int64_t span = (int64_t)d.hi[b] - d.lo[b] + 1;
#pragma omp parallel for schedule(static) num_threads(nt)
    for (int t = 0; t < nt; ++t) {
      const int64_t from = d.lo[b] + span * t / nt, to = d.lo[b] + span * (t + 1) / nt;
      for (int32_t r = 0; r < array.runCount; ++r) {
        const int64_t band = d.Band(r, b);
        if (band >= from && band < to) d.Run(r);
      }
    }
  }
  if (written) *written = true;
  return ERR_NONE;
}
