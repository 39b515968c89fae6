#pragma once
// Fixtures shared by the extraction and welding tests: grids filled from analytic
// fields (built by MakeGrid of tests/common/grid_fixture.h), an owner of a soup's
// buffers, and a closed-and-manifold check.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <utility>

#include "core/mem_tracker.h"
#include "grid/voxel_grid.h"
#include "tests/common/grid_fixture.h"

namespace mesher_test {

inline int64_t Index(const GWKVoxelGrid& g, int32_t i, int32_t j, int32_t k) {
  return i + (int64_t)g.res[0] * j + g.sliceStride * k;
}

// World position of a voxel centre.
inline void VoxelCentre(const GWKVoxelGrid& g, int32_t i, int32_t j, int32_t k, float p[3]) {
  p[0] = ((float)i + 0.5f) * g.cellSize + g.minCorner[0];
  p[1] = ((float)j + 0.5f) * g.cellSize + g.minCorner[1];
  p[2] = ((float)k + 0.5f) * g.cellSize + g.minCorner[2];
}

// Density r - |p - c| at every voxel centre: above 0 inside the sphere.
inline void FillSphere(GWKVoxelGrid& g, const float c[3], float r) {
  for (int32_t k = 0; k < g.res[2]; ++k)
    for (int32_t j = 0; j < g.res[1]; ++j)
      for (int32_t i = 0; i < g.res[0]; ++i) {
        float p[3];
        VoxelCentre(g, i, j, k, p);
        double d = std::sqrt((double)(p[0] - c[0]) * (p[0] - c[0]) +
                             (double)(p[1] - c[1]) * (p[1] - c[1]) +
                             (double)(p[2] - c[2]) * (p[2] - c[2]));
        g.WriteVoxel(Index(g, i, j, k), (float)(r - d));
      }
}

// Owns the buffers Polygonize hands out and frees them through the tracker.
struct Soup {
  GWKMemTracker tracker = GWKMemTrackerOn();
  float* tri = nullptr;
  float* nrm = nullptr;
  int32_t count = -1;
  ~Soup() { Free(); }
  void Free() {
    GWKFree(&tracker, &tri);
    GWKFree(&tracker, &nrm);
  }
};

inline void Cross(const float* a, const float* b, const float* c, double n[3]) {
  double u[3] = {(double)b[0] - a[0], (double)b[1] - a[1], (double)b[2] - a[2]};
  double v[3] = {(double)c[0] - a[0], (double)c[1] - a[1], (double)c[2] - a[2]};
  n[0] = u[1] * v[2] - u[2] * v[1];
  n[1] = u[2] * v[0] - u[0] * v[2];
  n[2] = u[0] * v[1] - u[1] * v[0];
}

// Directed edges of an indexed triangle list that are not matched by exactly one
// reverse edge, plus triangles with a repeated vertex: 0 for a closed, consistently
// oriented 2-manifold.
inline int64_t OpenOrNonManifoldEdges(const int32_t* ind, int32_t numTris) {
  std::map<std::pair<int32_t, int32_t>, int32_t> edges;
  int64_t bad = 0;
  for (int32_t t = 0; t < numTris; ++t) {
    const int32_t* v = ind + 3 * t;
    if (v[0] == v[1] || v[1] == v[2] || v[0] == v[2]) ++bad;
    for (int q = 0; q < 3; ++q) ++edges[{v[q], v[(q + 1) % 3]}];
  }
  for (const auto& e : edges) {
    auto rev = edges.find({e.first.second, e.first.first});
    if (e.second != 1 || rev == edges.end() || rev->second != 1) ++bad;
  }
  return bad;
}

}  // namespace mesher_test
