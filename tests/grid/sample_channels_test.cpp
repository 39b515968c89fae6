#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "geometry/geometry.h"
#include "grid/voxel_grid.h"
#include "tests/common/grid_fixture.h"

namespace {

// Fills the geometry's arrays directly, charged to its header like every array.
void Fill(GWKGeometry& g, const std::vector<GWKVec3>& pos,
          const std::vector<std::vector<int32_t>>& polys) {
  g.numVert = (int32_t)pos.size();
  ASSERT_EQ(GWKAlloc(&g.header, &g.vertPos, (int64_t)pos.size()), ERR_NONE);
  for (size_t i = 0; i < pos.size(); ++i) g.vertPos[i] = pos[i];
  g.numPoly = (int32_t)polys.size();
  if (polys.empty()) return;
  int64_t nodes = 0;
  for (const auto& p : polys) nodes += (int64_t)p.size();
  ASSERT_EQ(GWKAlloc(&g.header, &g.polyVNum, g.numPoly), ERR_NONE);
  ASSERT_EQ(GWKAlloc(&g.header, &g.polyVInd, nodes), ERR_NONE);
  int64_t n = 0;
  for (size_t p = 0; p < polys.size(); ++p) {
    g.polyVNum[p] = (uint8_t)polys[p].size();
    for (int32_t v : polys[p]) g.polyVInd[n++] = v;
  }
}

// n x n x n grid from the origin with cell size 0.5 holding i + 10 j + 100 k + offset.
void MakeRamp(GWKVoxelGrid& gr, float offset, int32_t bitDepth = BD_FLOAT, int32_t n = 4) {
  MakeGrid(gr, n, n, n, bitDepth, 0.5f, 0.0f,
           [offset](int i, int j, int k) { return (float)(i + 10 * j + 100 * k) + offset; });
}

void MakeConstGrid(GWKVoxelGrid& gr, float value) {
  MakeRamp(gr, 0.0f);
  for (int64_t i = 0; i < gr.voxelCount; ++i) gr.WriteVoxel(i, value);
}

// Value grid c holds i + 10 j + 100 k + 1000 c; the weight grid is constant 2.
struct Grids {
  GWKVoxelGrid v[4];
  GWKVoxelGrid w;
  bool useWeight = true;
  Grids() {
    for (int c = 0; c < 4; ++c) MakeRamp(v[c], 1000.0f * (float)c);
    MakeConstGrid(w, 2.0f);
  }
  const GWKVoxelGrid* weight() const { return useWeight ? &w : nullptr; }
};

enum Method { kMtn, kCol, kUsrCol, kUsrVec, kUsrFlt, kMethods };
const char* const kMethodNames[kMethods] = {"SetVertMtnFromGrids", "SetVertColFromGrids",
                                            "SetVertUsrColFromGrids", "SetVertUsrVecFromGrids",
                                            "SetVertUsrFltFromGrid"};
const int kChannels[kMethods] = {3, 4, 4, 3, 1};

int32_t Call(Method m, GWKGeometry& g, const Grids& s, int32_t index = 0) {
  const GWKVoxelGrid* v = s.v;
  switch (m) {
    case kMtn: return g.SetVertMtnFromGrids(&v[0], &v[1], &v[2], s.weight());
    case kCol: return g.SetVertColFromGrids(&v[0], &v[1], &v[2], &v[3], s.weight());
    case kUsrCol: return g.SetVertUsrColFromGrids(index, &v[0], &v[1], &v[2], &v[3], s.weight());
    case kUsrVec: return g.SetVertUsrVecFromGrids(index, &v[0], &v[1], &v[2], s.weight());
    default: return g.SetVertUsrFltFromGrid(index, &v[0], s.weight());
  }
}

// Component c of vertex i of the method's target array.
float Result(Method m, GWKGeometry& g, int32_t i, int c, int32_t index = 0) {
  switch (m) {
    case kMtn: return (&g.vertMtn[i].x)[c];
    case kCol: return (&g.dyn.vertCol[i].x)[c];
    case kUsrCol: return (&g.vertUsrCol[index][i].x)[c];
    case kUsrVec: return (&g.vertUsrVec[index][i].x)[c];
    default: return g.vertUsrFlt[index][i];
  }
}

bool NoTargetArrays(const GWKGeometry& g) {
  bool none = !g.vertMtn && !g.polyNCol && !g.dyn.vertCol;
  for (int i = 0; i < GWK_USR_COL_COUNT; ++i) none = none && !g.vertUsrCol[i];
  for (int i = 0; i < GWK_USR_VEC_COUNT; ++i) none = none && !g.vertUsrVec[i];
  for (int i = 0; i < GWK_USR_FLT_COUNT; ++i) none = none && !g.vertUsrFlt[i];
  return none;
}

// One triangle over the first three vertices; the others are sampled as well.
void FillSampleGeometry(GWKGeometry& g, const std::vector<GWKVec3>& pos) {
  Fill(g, pos, {{0, 1, 2}});
}

const std::vector<GWKVec3> kPositions = {
    {0.75f, 0.25f, 0.25f},   // voxel (1, 0, 0)
    {0.25f, 0.25f, 0.25f},   // voxel (0, 0, 0): the first along x, exactly
    {-3.0f, 0.25f, 0.25f},   // beyond the low face: first voxel along x
    {10.0f, 0.25f, 0.25f},   // beyond the high face: last voxel along x
    {0.25f, 0.75f, 1.25f},   // voxel (0, 1, 2)
    {0.5f, 0.25f, 0.25f},    // between voxels 0 and 1 along x
    {1.75f, 1.75f, 1.75f},   // voxel (3, 3, 3)
};
const float kBase[] = {1, 0, 0, 3, 210, 0.5f, 333};

}  // namespace

TEST(SampleChannels, ChecksInOrderAndChangeNothing) {
  struct Case {
    const char* what;
    std::function<void(Grids&)> spoil;
    int32_t expect[kMethods];  // Mtn, Col, UsrCol, UsrVec, UsrFlt (one value grid)
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {"all fine", [](Grids&) {}, {0, 0, 0, 0, 0}},
      {"all fine, no weight", [](Grids& s) { s.useWeight = false; }, {0, 0, 0, 0, 0}},
      {"first grid empty", [](Grids& s) { s.v[0].Clear(); }, {6, 6, 6, 6, 6}},
      {"second grid empty", [](Grids& s) { s.v[1].Clear(); }, {6, 6, 6, 6, 0}},
      {"weight empty", [](Grids& s) { s.w.Clear(); }, {6, 6, 6, 6, 6}},
      {"weight empty, resolutions differ",
       [](Grids& s) {
         s.w.Clear();
         MakeRamp(s.v[1], 0, BD_FLOAT, 5);
       },
       {6, 6, 6, 6, 6}},
      {"second grid resolution", [](Grids& s) { MakeRamp(s.v[1], 0, BD_FLOAT, 5); },
       {161, 161, 161, 161, 0}},
      {"weight resolution", [](Grids& s) { MakeRamp(s.w, 0, BD_FLOAT, 3); },
       {161, 161, 161, 161, 161}},
      {"resolution and bit depth", [](Grids& s) { MakeRamp(s.v[1], 0, BD_INT8, 5); },
       {161, 161, 161, 161, 0}},
      {"second grid int8", [](Grids& s) { MakeRamp(s.v[1], 0, BD_INT8); },
       {162, 162, 162, 162, 0}},
      {"weight int8", [](Grids& s) { MakeRamp(s.w, 2, BD_INT8); }, {162, 162, 162, 162, 162}},
      {"weight half", [](Grids& s) { MakeRamp(s.w, 2, BD_HALF); }, {162, 162, 162, 162, 162}},
      {"all int8",
       [](Grids& s) {
         for (auto& v : s.v) MakeRamp(v, 0, BD_INT8);
         MakeRamp(s.w, 2, BD_INT8);
       },
       {55, 55, 55, 55, 55}},
      {"all half, no weight",
       [](Grids& s) {
         for (auto& v : s.v) MakeRamp(v, 0, BD_HALF);
         s.useWeight = false;
       },
       {55, 55, 55, 55, 55}},
      {"second grid minimum corner, last bit",
       [](Grids& s) { s.v[1].minCorner[2] = std::nextafter(0.0f, 1.0f); },
       {163, 163, 163, 163, 0}},
      {"second grid cell size", [](Grids& s) { s.v[1].cellSize = 0.25f; },
       {163, 163, 163, 163, 0}},
      {"weight minimum corner", [](Grids& s) { s.w.minCorner[0] = -0.5f; },
       {163, 163, 163, 163, 163}},
      {"weight maximum corner", [](Grids& s) { s.w.maxCorner[1] = 2.5f; },
       {163, 163, 163, 163, 163}},
      {"NaN corner everywhere",
       [nan](Grids& s) {
         for (auto& v : s.v) v.minCorner[0] = nan;
         s.w.minCorner[0] = nan;
       },
       {163, 163, 163, 163, 163}},
  };
  for (const Case& c : cases)
    for (int m = 0; m < kMethods; ++m) {
      GWKGeometry g;
      FillSampleGeometry(g, kPositions);
      Grids s;
      c.spoil(s);
      const int64_t used = g.header.used;
      EXPECT_EQ(Call((Method)m, g, s), c.expect[m]) << c.what << ": " << kMethodNames[m];
      if (c.expect[m] != 0) {
        EXPECT_TRUE(NoTargetArrays(g)) << c.what << ": " << kMethodNames[m];
        EXPECT_EQ(g.header.used, used) << c.what << ": " << kMethodNames[m];
      }
    }
}

TEST(SampleChannels, IndexRangesAndEmptyTargets) {
  Grids s;
  struct Case {
    Method m;
    int32_t index;
  };
  const Case bad[] = {{kUsrCol, 1}, {kUsrCol, -1}, {kUsrVec, 2}, {kUsrVec, -1},
                      {kUsrFlt, 4}, {kUsrFlt, -1}};
  Grids empty;
  for (auto& v : empty.v) v.Clear();
  for (const Case& c : bad) {
    GWKGeometry g;
    FillSampleGeometry(g, kPositions);
    EXPECT_EQ(Call(c.m, g, s, c.index), ERR_ILLEGAL_PARAM) << kMethodNames[c.m] << c.index;
    // The index is checked before the grids.
    EXPECT_EQ(Call(c.m, g, empty, c.index), ERR_ILLEGAL_PARAM) << kMethodNames[c.m];
    EXPECT_TRUE(NoTargetArrays(g));
  }

  // No positions, or vertices without polygons: 0, nothing tested or written.
  Grids mismatched;
  MakeRamp(mismatched.v[1], 0, BD_INT8, 5);
  for (int m = 0; m < kMethods; ++m) {
    GWKGeometry none;
    EXPECT_EQ(Call((Method)m, none, empty, 9), ERR_NONE);
    GWKGeometry loose;
    Fill(loose, kPositions, {});
    const int64_t used = loose.header.used;
    EXPECT_EQ(Call((Method)m, loose, empty, 9), ERR_NONE);
    EXPECT_EQ(Call((Method)m, loose, mismatched), ERR_NONE);
    EXPECT_TRUE(NoTargetArrays(loose));
    EXPECT_EQ(loose.header.used, used);
  }
}

TEST(SampleChannels, SampledValuesWithAndWithoutWeight) {
  for (int m = 0; m < kMethods; ++m)
    for (bool weighted : {false, true}) {
      GWKGeometry g;
      FillSampleGeometry(g, kPositions);
      Grids s;
      s.useWeight = weighted;
      ASSERT_EQ(Call((Method)m, g, s), ERR_NONE);
      for (int32_t i = 0; i < g.numVert; ++i)
        for (int c = 0; c < kChannels[m]; ++c) {
          const float raw = kBase[i] + 1000.0f * (float)c;
          EXPECT_EQ(Result((Method)m, g, i, c), weighted ? raw * 0.5f : raw)
              << kMethodNames[m] << " vertex " << i << " component " << c;
        }
    }
}

// The value grid as its own weight: 1 where the sample is positive, the raw sample
// where it is 0 or negative.
TEST(SampleChannels, SelfWeightedFloat) {
  GWKGeometry g;
  FillSampleGeometry(g, {{0.25f, 0.25f, 0.25f}, {0.75f, 0.25f, 0.25f}, {1.25f, 0.25f, 0.25f},
                         {1.5f, 0.25f, 0.25f}, {1.75f, 1.75f, 1.75f}});
  GWKVoxelGrid v;
  MakeRamp(v, -1.0f);  // x voxels -1, 0, 1, 2 on the first row
  ASSERT_EQ(g.SetVertUsrFltFromGrid(2, &v, &v), ERR_NONE);
  const float want[] = {-1, 0, 1, 1, 1};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(g.vertUsrFlt[2][i], want[i]) << i;
}

// A second call writes the same arrays in place and allocates nothing.
TEST(SampleChannels, RepeatedCallsReuseArrays) {
  for (int m = 0; m < kMethods; ++m) {
    GWKGeometry g;
    FillSampleGeometry(g, kPositions);
    Grids s;
    s.useWeight = false;
    ASSERT_EQ(Call((Method)m, g, s), ERR_NONE);
    const void* arrays[] = {g.vertMtn, g.polyNCol, g.dyn.vertCol, g.vertUsrCol[0],
                            g.vertUsrVec[0], g.vertUsrFlt[0]};
    const int64_t used = g.header.used;
    s.useWeight = true;
    ASSERT_EQ(Call((Method)m, g, s), ERR_NONE);
    const void* again[] = {g.vertMtn, g.polyNCol, g.dyn.vertCol, g.vertUsrCol[0],
                           g.vertUsrVec[0], g.vertUsrFlt[0]};
    for (int a = 0; a < 6; ++a) EXPECT_EQ(arrays[a], again[a]) << kMethodNames[m];
    EXPECT_EQ(g.header.used, used) << kMethodNames[m];
    EXPECT_EQ(Result((Method)m, g, 0, 0), 0.5f) << kMethodNames[m];
  }
}

TEST(SampleChannels, ColoursReachNodesAndCache) {
  GWKGeometry g;
  Fill(g, kPositions, {{0, 1, 2}, {2, 1, 3, 4}, {4, 5, 6}});
  Grids s;
  ASSERT_EQ(g.SetVertColFromGrids(&s.v[0], &s.v[1], &s.v[2], &s.v[3], &s.w), ERR_NONE);
  ASSERT_NE(g.polyNCol, nullptr);
  for (int64_t j = 0; j < g.NodeCount(); ++j) {
    const GWKVec4& n = g.polyNCol[j];
    const GWKVec4& v = g.dyn.vertCol[g.polyVInd[j]];
    EXPECT_TRUE(n.x == v.x && n.y == v.y && n.z == v.z && n.w == v.w) << j;
  }
  // The cached vertex colours are the sampled, weighted ones, not recomputed.
  const GWKVec4* cached = g.dyn.vertCol;
  const int64_t used = g.header.used;
  EXPECT_EQ(g._DynGetVertCol(), cached);
  EXPECT_EQ(g.header.used, used);
  for (int32_t i = 0; i < g.numVert; ++i) EXPECT_EQ(cached[i].w, (kBase[i] + 3000.0f) * 0.5f);

  // Existing per-node colours are written in place.
  GWKVec4* nodes = g.polyNCol;
  s.useWeight = false;
  ASSERT_EQ(g.SetVertColFromGrids(&s.v[0], &s.v[1], &s.v[2], &s.v[3], nullptr), ERR_NONE);
  EXPECT_EQ(g.polyNCol, nodes);
  EXPECT_EQ(g.polyNCol[0].y, kBase[0] + 1000.0f);
}

// A refused allocation returns 10 and leaves no array attached, also when the
// per-node colours were had and only the vertex colours were refused.
TEST(SampleChannels, RefusedAllocationAttachesNothing) {
  for (int m = 0; m < kMethods; ++m)
    for (int64_t spare : {(int64_t)0, (int64_t)(4 * 16 + 8)}) {
      if (spare != 0 && m != kCol) continue;
      GWKGeometry g;
      Fill(g, kPositions, {{0, 1, 2, 3}});  // 4 nodes, 7 vertices
      Grids s;
      const int64_t used = g.header.used;
      g.header.limitOn = 1;
      g.header.limit = used + spare;
      EXPECT_EQ(Call((Method)m, g, s), ERR_MEMORY) << kMethodNames[m] << " spare " << spare;
      EXPECT_TRUE(NoTargetArrays(g)) << kMethodNames[m];
      EXPECT_EQ(g.header.used, used) << kMethodNames[m];
    }
}
