#pragma once
// Voxel grids built in code for the tests: a resolution, a bit depth, a placement
// and the value of every voxel.
#include <gtest/gtest.h>

#include <cstdint>
#include <type_traits>

#include "grid/voxel_grid.h"

// Grid of resolution (nx, ny, nz) and bit depth bd at cell size cs with its low
// corner at lo (3 floats); voxel (i, j, k) holds fill(i, j, k), or fill itself when
// it is a number.
template <class F>
void MakeGrid(GWKVoxelGrid& g, int32_t nx, int32_t ny, int32_t nz, int32_t bd, float cs,
              const float lo[3], F fill) {
  const int32_t r[3] = {nx, ny, nz};
  ASSERT_EQ(g.Create(r, bd, nullptr, false, false), 0);
  g.cellSize = cs;
  g.invCellSize = 1.0f / cs;
  for (int a = 0; a < 3; ++a) {
    g.minCorner[a] = lo[a];
    g.maxCorner[a] = (float)r[a] * cs + lo[a];
  }
  for (int32_t k = 0; k < nz; ++k)
    for (int32_t j = 0; j < ny; ++j)
      for (int32_t i = 0; i < nx; ++i) {
        float v;
        if constexpr (std::is_arithmetic_v<F>)
          v = (float)fill;
        else
          v = fill(i, j, k);
        g.WriteVoxel(i + (int64_t)nx * j + g.sliceStride * k, v);
      }
}

// The same with the low corner at (lo, lo, lo).
template <class F>
void MakeGrid(GWKVoxelGrid& g, int32_t nx, int32_t ny, int32_t nz, int32_t bd, float cs, float lo,
              F fill) {
  const float corner[3] = {lo, lo, lo};
  MakeGrid(g, nx, ny, nz, bd, cs, corner, fill);
}

// The same at the origin with cell size 1.
template <class F>
void MakeGrid(GWKVoxelGrid& g, int32_t nx, int32_t ny, int32_t nz, int32_t bd, F fill) {
  MakeGrid(g, nx, ny, nz, bd, 1.0f, 0.0f, fill);
}
