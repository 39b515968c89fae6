#pragma once
// Small grids built in code for the grid tests (MakeGrid comes from
// tests/common/grid_fixture.h) and ways to compare them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>

#include "grid/voxel_grid.h"
#include "tests/common/grid_fixture.h"

// Pseudo-random values in [lo, hi), the same for the same seed.
inline void FillRandom(GWKVoxelGrid& g, uint32_t seed, float lo, float hi) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(lo, hi);
  for (int64_t i = 0; i < g.voxelCount; ++i) g.WriteVoxel(i, d(rng));
}

inline bool SameBytes(const GWKVoxelGrid& a, const GWKVoxelGrid& b) {
  return a.voxelCount == b.voxelCount && a.bitDepth == b.bitDepth &&
         std::memcmp(a.data, b.data, (size_t)(a.voxelCount * a.bitDepth)) == 0;
}

inline uint16_t HalfBits(const GWKVoxelGrid& g, int64_t i) {
  return static_cast<const half*>(g.data)[i].bits();
}

inline int64_t Idx(const GWKVoxelGrid& g, int64_t i, int64_t j, int64_t k) {
  return i + g.res[0] * j + g.sliceStride * k;
}
