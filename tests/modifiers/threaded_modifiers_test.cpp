// The mesh operations that run their loops on several threads give the same
// bits as on one, on a mesh irregular enough that every branch is taken.
#include <gtest/gtest.h>
#include <omp.h>

#include <cstdint>
#include <vector>

#include "geometry/geometry.h"
#include "modifiers/modify.h"
#include "platform/platform.h"
#include "tests/geometry/mesh_fixtures.h"
#include "tests/modifiers/modify_test_util.h"

namespace {

// Deterministic value in [0, 1) from an integer.
float Hash01(uint32_t i) {
  i ^= i >> 16;
  i *= 0x7feb352du;
  i ^= i >> 15;
  i *= 0x846ca68bu;
  i ^= i >> 16;
  return (float)(i >> 8) / 16777216.0f;
}

// The (n + 1)^2 corners of an n x n grid of unit squares, row by row, each moved
// by up to xy along x and y and lifted by up to z.
void JitteredCorners(int32_t n, float xy, float z, std::vector<GWKVec3>& pos) {
  for (int32_t y = 0; y <= n; ++y)
    for (int32_t x = 0; x <= n; ++x) {
      const uint32_t v = (uint32_t)(y * (n + 1) + x);
      pos.push_back(
          GWKVec3(x + xy * Hash01(3 * v), y + xy * Hash01(3 * v + 1), z * Hash01(3 * v + 2)));
    }
}

// An n x n grid of squares with jittered corners and heights, each square split
// along a diagonal chosen by the hash: bumps, saddles, thin and right-angled
// triangles side by side, and a border. With oddPolys, every 29th square also
// has its first triangle again in reverse (a pair on all three vertices), a
// triangle on one vertex twice and a quad among the triangles.
void RoughGrid(int32_t n, bool oddPolys, std::vector<GWKVec3>& pos, PolyList& polys) {
  const int32_t side = n + 1;
  JitteredCorners(n, 0.3f, 0.8f, pos);
  for (int32_t y = 0; y < n; ++y)
    for (int32_t x = 0; x < n; ++x) {
      const int32_t v = y * side + x;
      if (Hash01(0x9e3779b9u ^ (uint32_t)v) < 0.5f) {
        polys.push_back({v, v + 1, v + side + 1});
        polys.push_back({v, v + side + 1, v + side});
      } else {
        polys.push_back({v, v + 1, v + side});
        polys.push_back({v + 1, v + side + 1, v + side});
      }
      if (oddPolys && v % 29 == 0) {
        const std::vector<int32_t> first = polys[polys.size() - 2];
        polys.push_back({first[2], first[1], first[0]});
        polys.push_back({v, v + 1, v});
        polys.push_back({v, v + 1, v + side + 1, v + side});
      }
    }
}

void FillRoughGrid(GWKGeometry& g, int32_t n, bool oddPolys = false) {
  std::vector<GWKVec3> pos;
  PolyList polys;
  RoughGrid(n, oddPolys, pos, polys);
  FillMesh(g, pos, polys);
}

// The rough grid with a row of separate small triangles below its first row:
// their corners (two neighbours each) lie within 0.9 of one another and of the
// grid's border vertices (three or more neighbours).
void FillGridAndTriangles(GWKGeometry& g, int32_t n, bool oddPolys) {
  std::vector<GWKVec3> pos;
  PolyList polys;
  RoughGrid(n, oddPolys, pos, polys);
  for (int32_t x = 0; x < n; ++x) {
    const int32_t v = (int32_t)pos.size();
    pos.push_back(GWKVec3(x + 0.2f, -0.45f, 0.1f));
    pos.push_back(GWKVec3(x + 0.6f, -0.45f, 0.1f));
    pos.push_back(GWKVec3(x + 0.4f, -0.75f, 0.1f));
    polys.push_back({v, v + 2, v + 1});
  }
  FillMesh(g, pos, polys);
}

// n x n separate triangles 3 apart (every vertex on a border), each third
// one with corners 0.3 apart, the others with corners 1.2 apart.
void FillTriangleSoup(GWKGeometry& g, int32_t n, bool) {
  std::vector<GWKVec3> pos;
  PolyList polys;
  for (int32_t y = 0; y < n; ++y)
    for (int32_t x = 0; x < n; ++x) {
      const int32_t v = (int32_t)pos.size();
      const float s = (x + y) % 3 == 0 ? 0.3f : 1.2f;
      pos.push_back(GWKVec3(3.0f * x, 3.0f * y, 0));
      pos.push_back(GWKVec3(3.0f * x + s, 3.0f * y, 0));
      pos.push_back(GWKVec3(3.0f * x, 3.0f * y + s, 0));
      polys.push_back({v, v + 1, v + 2});
    }
  FillMesh(g, pos, polys);
}

// n x n jittered cells, each a hexagon that starts at the middle of its lower
// side (its corners' mean, so the first corner is straight), with the upper
// side's middle as its fourth corner; every third middle is dented into the
// cell above (a reflex first corner there, a bent convex one below), and every
// seventh cell is cut into two quads between its middles.
void FillMiddleStartCells(GWKGeometry& g, int32_t n, bool) {
  std::vector<GWKVec3> pos;
  PolyList polys;
  const int32_t side = n + 1;
  JitteredCorners(n, 0.25f, 0.5f, pos);
  const int32_t middles = (int32_t)pos.size();
  for (int32_t y = 0; y <= n; ++y)
    for (int32_t x = 0; x < n; ++x) {
      const GWKVec3& a = pos[y * side + x];
      const GWKVec3& b = pos[y * side + x + 1];
      GWKVec3 m(0.5f * (a.x + b.x), 0.5f * (a.y + b.y), 0.5f * (a.z + b.z));
      if ((x + y) % 3 == 0) m.y += 0.3f;
      pos.push_back(m);
    }
  for (int32_t y = 0; y < n; ++y)
    for (int32_t x = 0; x < n; ++x) {
      const int32_t c = y * side + x, lo = middles + y * n + x, hi = lo + n;
      if ((x + 2 * y) % 7 == 0) {
        polys.push_back({lo, c + 1, c + side + 1, hi});
        polys.push_back({hi, c + side, c, lo});
      } else {
        polys.push_back({lo, c + 1, c + side + 1, hi, c + side, c});
      }
    }
  FillMesh(g, pos, polys);
}

// Runs op on a serial and on a threaded copy of the rough grid, or of the mesh
// `fill` makes (with every vertex and node array, so that moves of data show)
// and compares them bit for bit; dropsCache: op leaves no derived data behind;
// n: squares per side.
template <class Op>
void ExpectThreadsGiveSerialBits(Op op, bool dropsCache = true, bool oddPolys = false,
                                 int32_t n = 70,
                                 void (*fill)(GWKGeometry&, int32_t, bool) = FillRoughGrid) {
  // Four threads split the loops as well as all would, and keep the test quick
  // on a busy machine.
  const int32_t was = omp_get_max_threads();
  omp_set_num_threads(4);
  GWKGeometry serial, threaded;
  for (GWKGeometry* g : {&serial, &threaded}) {
    fill(*g, n, oddPolys);
    AddAllData(*g);
    g->threading = g == &threaded ? 1 : 0;
  }
  const Contents before = Take(serial);
  const int32_t codeSerial = op(serial);
  const int32_t codeThreaded = op(threaded);
  omp_set_num_threads(was);
  ASSERT_EQ(codeSerial, ERR_NONE);
  ASSERT_EQ(codeThreaded, ERR_NONE);
  const Contents s = Take(serial), t = Take(threaded);
  EXPECT_FALSE(s == before);  // the operation did change the mesh
  EXPECT_TRUE(s == t);
  if (dropsCache) ExpectCacheDroppedNoLeak(threaded);
  threaded._DynFree(DYN_ALL);
  EXPECT_EQ(threaded.header.used, OwnBytes(threaded));
}

}  // namespace

TEST(ThreadedModifiers, SmoothGivesSerialBits) {
  // Fractional passes, every class of pull-back and re-measured angles.
  ExpectThreadsGiveSerialBits(
      [](GWKGeometry& g) { return Modify_Smooth(g, 6.5, 0.333f, 0.7f, 1.0f, 5, 0, -5, 3); });
  // Quads, repeated corners and polygons on the same vertices among the
  // triangles, in more polygon blocks than threads, through the normals the
  // measure renews.
  ExpectThreadsGiveSerialBits(
      [](GWKGeometry& g) { return Modify_Smooth(g, 4.0, 0.333f, 0.7f, 1.0f, 5, 0, -5, 4); }, true,
      true, 100);
}

// Smoothing takes each polygon normal at the corner the node flags of the start
// positions name: read from them when the cache holds them at the call, else
// formed from the positions. Both give the same bits, serial and threaded, on
// cells whose first corner is straight, reflex or bent, in more polygon blocks
// than threads.
TEST(ThreadedModifiers, SmoothNormalCornersWithAndWithoutNodeFlags) {
  auto smooth = [](GWKGeometry& g) {
    return Modify_Smooth(g, 5.5, 0.333f, 0.7f, 1.0f, 5, 0, -5, 3);
  };
  ExpectThreadsGiveSerialBits(smooth, true, false, 140, FillMiddleStartCells);
  const int32_t was = omp_get_max_threads();
  omp_set_num_threads(4);
  for (int32_t threading : {0, 1}) {
    SCOPED_TRACE(threading);
    GWKGeometry cold, warm;
    for (GWKGeometry* g : {&cold, &warm}) {
      FillMiddleStartCells(*g, 140, false);
      g->threading = threading;
    }
    ASSERT_TRUE(warm._DynGetPolyNodeFlags());
    EXPECT_EQ(smooth(cold), ERR_NONE);
    EXPECT_EQ(smooth(warm), ERR_NONE);
    EXPECT_TRUE(Take(cold) == Take(warm));
    ExpectCacheDroppedNoLeak(cold);
    ExpectCacheDroppedNoLeak(warm);
  }
  omp_set_num_threads(was);
}

// Keys held from a given poll on: smoothing polls once before each pass, ends
// with the passes before the held poll run (the positions of a run of that many
// passes), on one thread and on several alike.
TEST(ThreadedModifiers, SmoothCancelKeepsThePassesRun) {
  const int32_t was = omp_get_max_threads();
  omp_set_num_threads(4);
  for (int32_t held : {0, 1, 3, 6}) {
    SCOPED_TRACE(held);
    for (int32_t threading : {0, 1}) {
      SCOPED_TRACE(threading);
      GWKGeometry cut, ref;
      for (GWKGeometry* g : {&cut, &ref}) {
        FillRoughGrid(*g, 70);
        g->threading = threading;
      }
      PlatformSetCtrlKeysHeldAfter(held);
      EXPECT_EQ(Modify_Smooth(cut, 8.0, 0.333f, 0.7f, 1.0f, 5, 0, -5, 3, true), ERR_CANCELED);
      EXPECT_EQ(PlatformCtrlKeyPolls(), held + 1);
      PlatformSetCtrlKeysHeldAfter(-1);
      if (held > 0) {
        ASSERT_EQ(Modify_Smooth(ref, held, 0.333f, 0.7f, 1.0f, 5, 0, -5, 3), ERR_NONE);
      }
      EXPECT_TRUE(Take(cut) == Take(ref));
      ExpectCacheDroppedNoLeak(cut);
    }
  }
  omp_set_num_threads(was);
}

TEST(ThreadedModifiers, QuadrangulateGivesSerialBits) {
  // Limits that let some pairs pass only in the second pass and reject others
  // by the incidence of their normals. The serial run measures the pairs as
  // its search reaches them, the threaded one all of them up front.
  for (float incidence : {10.0f, 30.0f, 180.0f})
    ExpectThreadsGiveSerialBits(
        [incidence](GWKGeometry& g) { return Modify_Quadrangulate(g, incidence, 40.0f); });
  // Pairs whose two ends of the shared edge see different corners, repeated
  // corners and polygons other than triangles between the blocks of the walks.
  ExpectThreadsGiveSerialBits([](GWKGeometry& g) { return Modify_Quadrangulate(g, 180.0f, 40.0f); },
                              true, true);
}

TEST(ThreadedModifiers, PcaNormalsGiveSerialBits) {
  // Neighbourhoods cut by the search distance, blurred weights in the colours.
  ExpectThreadsGiveSerialBits(
      [](GWKGeometry& g) {
        return Modify_CreateNormalsViaPCA(g, 2, 1.0f, 2.5, 0.3, 4, 40, 0.15f, 0.1f, 3, true,
                                          nullptr);
      },
      false);
}

TEST(ThreadedModifiers, MergeBoundariesGivesSerialBits) {
  // Neighbouring border vertices of the grid lie 0.7 to 1.3 apart: some fuse.
  ExpectThreadsGiveSerialBits(
      [](GWKGeometry& g) { return Modify_MergeBoundaries(g, 6, 0.9f, 24, false, false); });
  ExpectThreadsGiveSerialBits(
      [](GWKGeometry& g) { return Modify_MergeBoundaries(g, 6, 0.9f, 24, false, true); });
  // Enough polygons for the boundary edges to be counted on several threads;
  // repeated corners and polygons on three vertices twice among them.
  ExpectThreadsGiveSerialBits(
      [](GWKGeometry& g) { return Modify_MergeBoundaries(g, 6, 0.9f, 24, false, false); }, true,
      true, 100);
  // Enough polygons for the compaction to go in blocks on several threads, with
  // collapsed polygons on the border rows of every block (the blocks' nodes
  // move down across the block before).
  ExpectThreadsGiveSerialBits(
      [](GWKGeometry& g) { return Modify_MergeBoundaries(g, 8, 0.9f, 24, false, false); }, true,
      true, 200);
  // A third of the polygons collapse: too many nodes move across blocks for
  // the compaction in blocks.
  ExpectThreadsGiveSerialBits(
      [](GWKGeometry& g) { return Modify_MergeBoundaries(g, 8, 0.9f, 24, false, false); }, true,
      false, 260, FillTriangleSoup);
  // Vertices of two neighbours among others within reach: the adjacency
  // passes' order decides which fuse with which.
  for (bool useAdjacency : {false, true})
    ExpectThreadsGiveSerialBits(
        [useAdjacency](GWKGeometry& g) {
          return Modify_MergeBoundaries(g, 6, 0.9f, 24, false, useAdjacency);
        },
        true, false, 70, FillGridAndTriangles);
  // Records over several chunks of the cluster pass, with chains of fusing
  // border vertices across them: joins of one cluster on several threads at once.
  ExpectThreadsGiveSerialBits(
      [](GWKGeometry& g) { return Modify_MergeBoundaries(g, 8, 0.9f, 24, false, true); }, true,
      false, 300, FillGridAndTriangles);
}
