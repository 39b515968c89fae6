// The per-polygon and per-node items of the cache are the same bits whether
// the geometry computes them on one thread or on all.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "geometry/geometry.h"
#include "tests/geometry/mesh_fixtures.h"

namespace {

// A bumpy grid of n x n squares: most are quads, every third square is two
// triangles, every fifth a pentagon (a midpoint on its lower edge), every
// seventh also gets a triangle naming a vertex out of range, every eleventh a
// two-corner polygon; so the node offsets of the polygon blocks vary.
void FillMixedGrid(GWKGeometry& g, int32_t n) {
  std::vector<GWKVec3> pos;
  PolyList polys;
  const int32_t side = n + 1;
  for (int32_t y = 0; y <= n; ++y)
    for (int32_t x = 0; x <= n; ++x)
      pos.push_back(GWKVec3((float)x, (float)y, 0.05f * (float)((x * 7 + y * 13) % 11)));
  const int32_t mid0 = (int32_t)pos.size();
  for (int32_t y = 0; y < n; ++y)
    for (int32_t x = 0; x < n; ++x) {
      const int32_t v = y * side + x, i = y * n + x;
      if (i % 3 == 0) {
        polys.push_back({v, v + 1, v + side + 1});
        polys.push_back({v, v + side + 1, v + side});
      } else if (i % 5 == 0) {
        pos.push_back(GWKVec3(x + 0.5f, (float)y, 0.3f));
        polys.push_back({v, (int32_t)pos.size() - 1, v + 1, v + side + 1, v + side});
      } else {
        polys.push_back({v, v + 1, v + side + 1, v + side});
      }
      if (i % 7 == 0) polys.push_back({v, v + 1, mid0 + 1000000});
      if (i % 11 == 0) polys.push_back({v, v + 1});
    }
  FillMesh(g, pos, polys);
}

template <class T>
std::vector<unsigned char> Bytes(const T* a, int64_t n) {
  std::vector<unsigned char> b((size_t)n * sizeof(T));
  if (a) std::memcpy(b.data(), a, b.size());
  return b;
}

}  // namespace

TEST(DynCacheThreads, PolygonItemsGiveSerialBits) {
  GWKGeometry serial, threaded;
  for (GWKGeometry* g : {&serial, &threaded}) {
    FillMixedGrid(*g, 120);  // about 17000 polygons: several blocks
    g->threading = g == &threaded ? 1 : 0;
  }
  ASSERT_GT(serial.numPoly, 16000);
  const int64_t nodes = serial.NodeCount(), np = serial.numPoly;
  for (GWKGeometry* g : {&serial, &threaded}) {
    ASSERT_NE(g->_DynGetPolyNodeFlags(), nullptr);
    ASSERT_NE(g->_DynGetPolyNrm(), nullptr);
    ASSERT_NE(g->_DynGetPolyAreas(), nullptr);
    ASSERT_NE(g->_DynGetPolyCenters(), nullptr);
  }
  EXPECT_EQ(Bytes(serial.dyn.polyNodeFlags, nodes), Bytes(threaded.dyn.polyNodeFlags, nodes));
  EXPECT_EQ(Bytes(serial.dyn.polyNrm, np), Bytes(threaded.dyn.polyNrm, np));
  EXPECT_EQ(Bytes(serial.dyn.polyAreas, np), Bytes(threaded.dyn.polyAreas, np));
  EXPECT_EQ(Bytes(serial.dyn.polyCenters, np), Bytes(threaded.dyn.polyCenters, np));
  // The items are really there: tilted normals, and the polygons out of range
  // and below three corners left at zero.
  int64_t tilted = 0, zero = 0;
  for (int64_t p = 0; p < np; ++p) {
    const GWKVec3& n = threaded.dyn.polyNrm[p];
    tilted += n.z > 0.0f && n.z < 0.999f;
    zero += n.x == 0.0f && n.y == 0.0f && n.z == 0.0f;
  }
  EXPECT_GT(tilted, np / 2);
  EXPECT_GT(zero, 1000);
}
