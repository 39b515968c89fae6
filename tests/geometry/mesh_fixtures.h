#pragma once
// Small meshes built straight into a GWKGeometry's arrays (charged to its
// tracker), for the geometry and mesh-operation tests.
#include <cmath>
#include <cstdint>
#include <vector>

#include "geometry/geometry.h"
#include "geometry/geometry_arrays.h"

using PolyList = std::vector<std::vector<int32_t>>;

// Clears g and fills positions and polygons; no optional arrays.
inline void FillMesh(GWKGeometry& g, const std::vector<GWKVec3>& pos, const PolyList& polys) {
  g.Clear();
  int64_t nodes = 0;
  for (const auto& p : polys) nodes += (int64_t)p.size();
  GWKAlloc(&g.header, &g.vertPos, (int64_t)pos.size());
  for (size_t i = 0; i < pos.size(); ++i) g.vertPos[i] = pos[i];
  g.numVert = (int32_t)pos.size();
  if (!polys.empty()) {
    GWKAlloc(&g.header, &g.polyVNum, (int64_t)polys.size());
    GWKAlloc(&g.header, &g.polyVInd, nodes);
    int64_t at = 0;
    for (size_t p = 0; p < polys.size(); ++p) {
      g.polyVNum[p] = (uint8_t)polys[p].size();
      for (int32_t v : polys[p]) g.polyVInd[at++] = v;
    }
  }
  g.numPoly = (int32_t)polys.size();
}

// Allocates an optional array of n elements through g's tracker and fills
// element i with value(i).
template <class T, class F>
inline void AddArray(GWKGeometry& g, T** field, int64_t n, F value) {
  GWKAlloc(&g.header, field, n);
  for (int64_t i = 0; i < n; ++i) (*field)[i] = value(i);
}

// The geometry's own arrays (present or null), in field order.
inline std::vector<const void*> OwnArrays(const GWKGeometry& g) {
  std::vector<const void*> p{g.vertPos};
  auto add = [&](GWKArraySlot, const void* a) { p.push_back(a); };
  ForEachVertArray(g, add);
  p.push_back(g.polyVNum);
  p.push_back(g.polyVInd);
  ForEachNodeArray(g, add);
  return p;
}

// Usable bytes of the own arrays: with the cache freed, the tracker holds exactly these.
inline int64_t OwnBytes(const GWKGeometry& g) {
  int64_t n = 0;
  for (const void* p : OwnArrays(g)) n += (int64_t)PlatformUsableSize(const_cast<void*>(p));
  return n;
}

inline std::vector<GWKVec3> UnitSquare() { return {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}; }

// Unit cube, vertex x + 2y + 4z at (x, y, z), six quads counter-clockwise seen
// from outside.
inline void FillCube(GWKGeometry& g) {
  std::vector<GWKVec3> pos;
  for (int v = 0; v < 8; ++v)
    pos.push_back(GWKVec3((float)(v & 1), (float)((v >> 1) & 1), (float)(v >> 2)));
  FillMesh(g, pos,
           {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}});
}

// Octahedron: +x, -x, +y, -y, +z, -z; eight triangles counter-clockwise from outside.
inline void FillOctahedron(GWKGeometry& g) {
  FillMesh(
      g, {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}},
      {{0, 2, 4}, {2, 1, 4}, {1, 3, 4}, {3, 0, 4}, {2, 0, 5}, {1, 2, 5}, {3, 1, 5}, {0, 3, 5}});
}

// Closed fan of n triangles around vertex 0 in the xy plane; rim vertices 1..n.
inline void FillFan(GWKGeometry& g, int32_t n) {
  std::vector<GWKVec3> pos{{0, 0, 0}};
  PolyList polys;
  for (int32_t i = 0; i < n; ++i) {
    double a = 2.0 * M_PI * i / n;
    pos.push_back(GWKVec3((float)std::cos(a), (float)std::sin(a), 0));
    polys.push_back({0, 1 + i, 1 + (i + 1) % n});
  }
  FillMesh(g, pos, polys);
}

// Strip of n quads along x: vertices 2i at (i, 0), 2i + 1 at (i, 1).
inline void FillQuadStrip(GWKGeometry& g, int32_t n) {
  std::vector<GWKVec3> pos;
  PolyList polys;
  for (int32_t i = 0; i <= n; ++i) {
    pos.push_back(GWKVec3((float)i, 0, 0));
    pos.push_back(GWKVec3((float)i, 1, 0));
  }
  for (int32_t i = 0; i < n; ++i) polys.push_back({2 * i, 2 * i + 2, 2 * i + 3, 2 * i + 1});
  FillMesh(g, pos, polys);
}

// Grid of nx x ny squares in the plane z = z0, each split into two triangles
// (corner v, v + 1, v + side + 1 and v, v + side + 1, v + side); vertex
// x + (nx + 1) y at (x0 + x step, y0 + y step, z0).
inline void FillTriGrid(GWKGeometry& g, int32_t nx, int32_t ny, float x0, float y0, float step,
                        float z0) {
  std::vector<GWKVec3> pos;
  PolyList polys;
  const int32_t side = nx + 1;
  for (int32_t y = 0; y <= ny; ++y)
    for (int32_t x = 0; x <= nx; ++x) pos.push_back(GWKVec3(x0 + x * step, y0 + y * step, z0));
  for (int32_t y = 0; y < ny; ++y)
    for (int32_t x = 0; x < nx; ++x) {
      const int32_t v = y * side + x;
      polys.push_back({v, v + 1, v + side + 1});
      polys.push_back({v, v + side + 1, v + side});
    }
  FillMesh(g, pos, polys);
}
