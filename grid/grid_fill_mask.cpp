// FillThroughMask: blends a value into a grid through a mask grid of the same cell
// size, optionally weighted by a modifier and by a factor read from a geometry.
#include <omp.h>

#include <cmath>

#include "geometry/geometry.h"
#include "grid/geometry_factors.h"
#include "grid/grid_modifier.h"
#include "grid/voxel_grid.h"

namespace {

// Whole voxels of an offset, rounded half away from zero; NaN gives 0 and the result
// stays far inside int32 so that the bounds below cannot overflow.
int64_t RoundOffset(float v) {
  const double d = v;
  if (!(d == d)) return 0;
  const double r = d > 0 ? std::trunc(d + 0.5) : std::trunc(d - 0.5);
  if (r > 1073741824.0) return 1073741824;
  if (r < -1073741824.0) return -1073741824;
  return (int64_t)r;
}

}  // namespace

int32_t GWKVoxelGrid::FillThroughMask(const GWKVoxelGrid& mask, float value,
                                      const GridModifier* modifier, GWKGeometry* geometry,
                                      bool valueFromUvw) {
  if (!data || !mask.data) return ERR_INVALID_STATE;
  if (cellSize != mask.cellSize) return ERR_CELL_SIZES_DIFFER;
  if (!valueFromUvw) geometry = nullptr;
  if (geometry && !geometry->vertPos) return ERR_INVALID_STATE;
  for (int a = 0; a < 3; ++a)
    if (!(mask.minCorner[a] < maxCorner[a]) || !(minCorner[a] < mask.maxCorner[a]))
      return ERR_NONE;

  int32_t lo[3], hi[3];
  const uint8_t narrow = 1;
  GetModifierRegion(&modifier, &narrow, 1, lo, hi);
  if (hi[0] < lo[0]) return ERR_NONE;

  // Grid voxel v covers mask voxel v + D.
  int64_t D[3], l[3], h[3];
  for (int a = 0; a < 3; ++a) {
    D[a] = RoundOffset((minCorner[a] - mask.minCorner[a]) * invCellSize);
    l[a] = lo[a] > -D[a] ? lo[a] : -D[a];
    h[a] = hi[a] < mask.res[a] - D[a] - 1 ? hi[a] : mask.res[a] - D[a] - 1;
    if (h[a] < l[a]) return ERR_NONE;
  }

  if (geometry && !PrepareGeometryFactors(geometry, true, false)) return ERR_DYN_GEO;

  const bool par = IsParallel();
  const int nt = par ? omp_get_max_threads() : 1;
#pragma omp parallel for schedule(static) if (par) num_threads(nt)
  for (int64_t k = l[2]; k <= h[2]; ++k)
    for (int64_t j = l[1]; j <= h[1]; ++j) {
      float p[3] = {((float)l[0] + 0.5f) * cellSize + minCorner[0],
                    ((float)j + 0.5f) * cellSize + minCorner[1],
                    ((float)k + 0.5f) * cellSize + minCorner[2]};
      const int64_t row = sliceStride * k + (int64_t)res[0] * j;
      const int64_t mrow = mask.sliceStride * (k + D[2]) + (int64_t)mask.res[0] * (j + D[1]) + D[0];
      for (int64_t i = l[0]; i <= h[0]; ++i, p[0] += cellSize) {
        float mk = mask.ReadVoxel(mrow + i);
        if (!(mk > 0.0f)) continue;
        if (mk > 1.0f) mk = 1.0f;
        float r = value;
        const float w = EvalModifier(&r, modifier, p, row + i, nullptr);
        float g = 1.0f;
        if (geometry) GeometryFactors(geometry, p, &g, nullptr);
        const float old = ReadVoxel(row + i);
        WriteVoxel(row + i, w * ((1.0f - mk) * old + g * mk * r) + (1.0f - w) * old);
      }
    }
  return ERR_NONE;
}
