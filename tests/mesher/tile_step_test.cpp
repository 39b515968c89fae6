// The tile step on a hand-made run context: a tile around one point, its lattice
// placement, the debug modes that draw only boxes, a tile that cuts the isolevel
// nowhere, and a smoothing pass that runs out of memory.
#include "mesher/tile_step.h"

#include <gtest/gtest.h>

#include <cmath>

#include "geometry/geometry.h"
#include "geometry/octree.h"
#include "grid/voxel_grid.h"
#include "mesher/mesher.h"
#include "mesher/run_context.h"
#include "platform/platform.h"

namespace {

struct TileStep : ::testing::Test {
  GWKMesher m;
  GWKVec3 pos{100.1f, -37.3f, 12.9f};
  float rad = 1.0f, fof = 0.5f, iso = 1.0f, opa = 1.0f;
  uint8_t typ = 2, mod = 2;
  MesherContext ctx;
  MesherChannelLayout channels{};
  TileLoop loop{};
  float cell = 0;

  void SetUp() override {
    m.pointInput.pos = &pos;
    m.pointInput.posCount = 1;
    m.pointInput.SetShared(&rad, &fof, &typ, &mod, &iso, &opa);
    m.settings.allowSinglePoint = 1;
    m.settings.normalBlurIterations = 0;
    ASSERT_TRUE(m.CheckAndFix(false, nullptr, nullptr, nullptr, nullptr));
    cell = 1.0f / m.settings.levelOfDetail;
    const int32_t border = m.settings.tileBorder, size = m.settings.tileSize;
    ASSERT_EQ(ctx.Start(), 0);
    ASSERT_EQ(ctx.CreateThreadData(&m, 1), 0);
    ASSERT_EQ(ctx.tilesOctree->Build(&pos, 1, 12, &m, (float)size * cell, 0, true, true, true, true,
                                     true, 1.5f * cell + (float)border * cell, 0, GetPointPos,
                                     GetTileRadius, nullptr, false, nullptr, nullptr, false),
              0);
    ctx.gridRes = size + 2 * border;
    for (int a = 0; a < 3; ++a) {
      ctx.minCell[a] = border;
      ctx.maxCell[a] = ctx.gridRes - border - 1;
    }
    ctx.tileCount = ctx.tilesOctree->leafCount;
    ASSERT_EQ(CreateGeometries(&ctx.tileGeos, ctx.tileCount, 0), 0);
    MesherThreadData& td = ctx.threadData[0];
    td.channelGrids[0] = new GWKVoxelGrid();
    const int32_t res[3] = {ctx.gridRes, ctx.gridRes, ctx.gridRes};
    ASSERT_EQ(td.channelGrids[0]->Create(res, BD_FLOAT, nullptr, false, false), 0);
    td.splatRadius = rad;
    td.splatFalloff = fof;
    td.splatFalloffType = typ;
    td.splatDrawMode = mod;
    td.splatValues[0] = iso;
    td.splatOpacity = opa;
    channels = MesherChannelLayout::Of(m);  // density only
    ASSERT_EQ(channels.count, 1);
    loop = TileLoop{ctx.tilesOctree, nullptr, 0, false, &channels, cell, &ctx, &m};
  }
  void TearDown() override { ctx.Clear(&m); }

  // The leaf whose box holds the point.
  int32_t HomeTile() const {
    for (int32_t h = 0; h < ctx.tileCount; ++h) {
      const GWKVec3& c = ctx.tilesOctree->leaves[h]->centre;
      const float half = 0.5f * ctx.tilesOctree->leafSize;
      if (std::fabs(pos.x - c.x) < half && std::fabs(pos.y - c.y) < half &&
          std::fabs(pos.z - c.z) < half)
        return h;
    }
    return -1;
  }
};

TEST_F(TileStep, TileSitsOnTheLatticeAndMeshesItsPoint) {
  const int32_t h = HomeTile();
  ASSERT_GE(h, 0);
  ASSERT_EQ(BuildGeometry_tiles(&loop, h, &ctx.threadData[0]), 0);
  EXPECT_GT(ctx.tileGeos[h].numPoly, 0);
  const GWKVoxelGrid& g = *ctx.threadData[0].channelGrids[0];
  EXPECT_EQ(g.cellSize, cell);
  for (int a = 0; a < 3; ++a) {
    const double k = (double)g.minCorner[a] / (double)cell;
    EXPECT_NEAR(k, std::round(k), 1e-3) << a;
  }
}

TEST_F(TileStep, ReplaceModesDrawOnlyTheBoxAndReportNoPhaseOne) {
  ASSERT_EQ(CreateGeometries(&ctx.debugGeos, 1, 0), 0);
  ctx.debugGeoCount = 1;
  m.settings.debugGeo = (uint8_t)DebugGeo::LeavesAndBordersReplace;
  const int32_t h = HomeTile();
  EXPECT_EQ(BuildGeometry_tiles(&loop, h, &ctx.threadData[0]), MESHER_TILE_UNREPORTED);
  EXPECT_EQ(ctx.tileGeos[h].numPoly, 0);
  EXPECT_EQ(ctx.debugGeos[0].numVert, 8);
  EXPECT_EQ(ctx.debugGeos[0].numPoly, 6);
}

// An isolevel below every density: the grid cuts it nowhere, so the tile is left
// empty without its normal grid, whose first key test alone remains.
TEST_F(TileStep, TileThatCutsNothingStaysEmptyAndStillTestsTheKeys) {
  MesherThreadData& td = ctx.threadData[0];
  td.normalGrid = new GWKVoxelGrid();
  const int32_t res[3] = {ctx.gridRes, ctx.gridRes, ctx.gridRes};
  ASSERT_EQ(td.normalGrid->Create(res, BD_FLOAT, nullptr, false, false), 0);
  m.settings.normalBlurIterations = 3;
  const float level = m.settings.isolevel;
  m.settings.isolevel = -1.0f;
  m.userAbort = 1;
  const int32_t h = HomeTile();
  PlatformSetCtrlKeysHeldAfter(-1);
  ASSERT_EQ(BuildGeometry_tiles(&loop, h, &td), 0);
  EXPECT_EQ(ctx.tileGeos[h].numVert, 0);
  EXPECT_EQ(ctx.tileGeos[h].numPoly, 0);
  const int64_t polls = PlatformCtrlKeyPolls();
  ASSERT_GT(polls, 0);
  PlatformSetCtrlKeysHeldAfter(polls - 1);
  EXPECT_EQ(BuildGeometry_tiles(&loop, h, &td), ERR_CANCELED);
  PlatformSetCtrlKeysHeldAfter(-1);
  // The same tile at the usual level meshes its point with normals.
  m.settings.isolevel = level;
  ASSERT_EQ(BuildGeometry_tiles(&loop, h, &td), 0);
  EXPECT_GT(ctx.tileGeos[h].numPoly, 0);
}

TEST_F(TileStep, SmoothingOutOfMemoryFailsTheTile) {
  GWKVoxelGrid& g = *ctx.threadData[0].channelGrids[0];
  g.tracker.limitOn = 1;
  g.tracker.limit = g.tracker.used;
  EXPECT_EQ(BuildGeometry_tiles(&loop, HomeTile(), &ctx.threadData[0]), ERR_MEMORY);
}

}  // namespace

// The cost order: most splatted points first, ties in tile order, a leaf without a
// list costing every point, and tiles named through the leaf order.
TEST(TileSchedule, CostliestTilesFirst) {
  GWKMesher m;
  m.pointInput.posCount = 50;
  GWKOctreeLeaf leaf[5]{};
  const int32_t counts[5] = {5, 9, 5, 1, 9};
  GWKOctreeLeaf* leaves[5];
  for (int32_t l = 0; l < 5; ++l) {
    leaf[l].overlapStart = l == 3 ? -1 : 10 * l;
    leaf[l].overlapCount = counts[l];
    leaves[l] = &leaf[l];
  }
  GWKOctree octree;
  octree.leaves = leaves;
  const int32_t leafOrder[5] = {4, 3, 2, 1, 0};  // tile h meshes leaf 4 - h
  TileLoop loop{&octree, leafOrder, 0, false, nullptr, 1.0f, nullptr, &m};
  int32_t schedule[5];
  OrderTilesByCost(loop, 5, schedule);
  octree.leaves = nullptr;
  const int32_t expected[5] = {1, 0, 3, 2, 4};  // 50 (no list), 9, 9, 5, 5
  for (int32_t h = 0; h < 5; ++h) EXPECT_EQ(schedule[h], expected[h]) << h;
}
