// The tile step on a hand-made run context: a tile around one point, its lattice
// placement, the debug modes that draw only boxes, a tile that cuts the isolevel
// nowhere, a smoothing pass that runs out of memory, and tiles proven wholly inside
// before their splat.
#include "mesher/tile_step.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "geometry/geometry.h"
#include "geometry/octree.h"
#include "grid/voxel_grid.h"
#include "mesher/mesher.h"
#include "mesher/polygonize.h"
#include "mesher/run_context.h"
#include "platform/platform.h"

namespace {

// A run context of one thread for the mesher's points (already checked): the tiles
// octree with overlap lists, the tile box, the tile geometries, a density grid of
// bit depth bd and the thread's splat settings; cell gets the voxel edge.
void StartTiles(GWKMesher& m, MesherContext& ctx, const GWKVec3* pos, int32_t n, int32_t bd,
                float* cell) {
  const PointInput& in = m.pointInput;
  *cell = 1.0f / m.settings.levelOfDetail;
  const int32_t border = m.settings.tileBorder, size = m.settings.tileSize;
  ASSERT_EQ(ctx.Start(), 0);
  ASSERT_EQ(ctx.CreateThreadData(&m, 1), 0);
  ASSERT_EQ(ctx.tilesOctree->Build(pos, n, 12, &m, (float)size * *cell, 0, true, true, true, true,
                                   true, 1.5f * *cell + (float)border * *cell, 0, GetPointPos,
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
  ASSERT_EQ(td.channelGrids[0]->Create(res, bd, nullptr, false, false), 0);
  td.TakeSplatDefaults(in);
}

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
    StartTiles(m, ctx, &pos, 1, BD_FLOAT, &cell);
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

// A block of points, a few tiles across, whose inner tiles lie wholly inside the
// surface: the proof of such a tile before its splat must leave every tile's result,
// code and key tests as the splat gives them.
struct TileProof : ::testing::Test {
  GWKMesher m;
  std::vector<GWKVec3> pos;
  float rad = 1.0f, fof = 0.0f, iso = 1.5f, opa = 1.0f;
  uint8_t typ = 3, mod = 2;
  MesherContext ctx;
  MesherChannelLayout channels{};
  TileLoop loop{};
  int32_t proven = 0;

  // Points 0.6 apart, jittered, filling a cube of side 10 less a ball of radius hole
  // at the hole centre; then the run's tiles and one thread's grids of bit depth bd.
  void Build(float hole, int32_t bd, int32_t border) {
    uint32_t seed = 12345;
    auto jitter = [&seed] {
      seed = seed * 1664525u + 1013904223u;
      return ((float)(seed >> 8) / 16777216.0f - 0.5f) * 0.3f;
    };
    for (int z = 0; z < 17; ++z)
      for (int y = 0; y < 17; ++y)
        for (int x = 0; x < 17; ++x) {
          const GWKVec3 p(0.6f * x + jitter(), 0.6f * y + jitter(), 0.6f * z + jitter());
          const GWKVec3 d(p.x - kHole, p.y - kHole, p.z - kHole);
          if (d.x * d.x + d.y * d.y + d.z * d.z >= hole * hole) pos.push_back(p);
        }
    m.pointInput.pos = pos.data();
    m.pointInput.posCount = (int32_t)pos.size();
    m.pointInput.SetShared(&rad, &fof, &typ, &mod, &iso, &opa);
    m.settings.tileSize = 8;
    m.settings.tileBorder = border;
    ASSERT_TRUE(m.CheckAndFix(false, nullptr, nullptr, nullptr, nullptr));
    float cell;
    StartTiles(m, ctx, pos.data(), (int32_t)pos.size(), bd, &cell);
    MesherThreadData& td = ctx.threadData[0];
    const int32_t res[3] = {ctx.gridRes, ctx.gridRes, ctx.gridRes};
    td.normalGrid = new GWKVoxelGrid();
    ASSERT_EQ(td.normalGrid->Create(res, bd, nullptr, false, false), 0);
    channels = MesherChannelLayout::Of(m);
    loop = TileLoop{ctx.tilesOctree, nullptr, 0, false, &channels, cell, &ctx, &m};
    loop.provenInside = &proven;
  }
  void TearDown() override { ctx.Clear(&m); }

  // One tile's outcome: code, key tests and the geometry's bytes.
  struct Outcome {
    int32_t code;
    int64_t polls;
    std::vector<float> pos;
    std::vector<int32_t> ind;
    bool operator==(const Outcome& o) const {
      return code == o.code && polls == o.polls && pos == o.pos && ind == o.ind;
    }
  };
  Outcome Run(int32_t h, bool prove) {
    loop.proveInside = prove;
    GWKGeometry& g = ctx.tileGeos[h];
    g.Clear();
    PlatformSetCtrlKeysHeldAfter(-1);
    Outcome o{BuildGeometry_tiles(&loop, h, &ctx.threadData[0]), PlatformCtrlKeyPolls(), {}, {}};
    for (int32_t v = 0; v < g.numVert; ++v) o.pos.insert(o.pos.end(), {g.vertPos[v].x, g.vertPos[v].y, g.vertPos[v].z});
    for (int32_t i = 0; g.polyVInd && i < 3 * g.numPoly; ++i) o.ind.push_back(g.polyVInd[i]);
    return o;
  }
  // Every tile both ways; the tiles proven inside.
  std::vector<int32_t> Compare() {
    std::vector<int32_t> inside;
    for (int32_t h = 0; h < ctx.tileCount; ++h) {
      const Outcome slow = Run(h, false);
      const int32_t before = proven;
      const Outcome fast = Run(h, true);
      EXPECT_TRUE(slow == fast) << h;
      if (m.userAbort && slow.polls > 0) {
        // Keys held at the last test: both ways cancel there.
        loop.proveInside = false;
        PlatformSetCtrlKeysHeldAfter(slow.polls - 1);
        EXPECT_EQ(BuildGeometry_tiles(&loop, h, &ctx.threadData[0]), ERR_CANCELED) << h;
        loop.proveInside = true;
        PlatformSetCtrlKeysHeldAfter(slow.polls - 1);
        EXPECT_EQ(BuildGeometry_tiles(&loop, h, &ctx.threadData[0]), ERR_CANCELED) << h;
        PlatformSetCtrlKeysHeldAfter(-1);
      }
      if (proven > before) {
        inside.push_back(h);
        EXPECT_EQ(fast.pos.size(), 0u) << h;
      }
    }
    return inside;
  }
  static constexpr float kHole = 4.8f;
};

TEST_F(TileProof, ProvenTilesMatchTheSplat) {
  struct Case {
    const char* name;
    float hole;
    int32_t iterations, bd, border, userAbort;
    bool proves;
  };
  const Case cases[] = {
      {"inside", 0.0f, 2, BD_FLOAT, 4, 0, true},
      {"no smoothing", 0.0f, 0, BD_FLOAT, 4, 0, true},
      {"several passes", 0.0f, 5, BD_FLOAT, 4, 0, true},
      {"keys tested", 0.0f, 2, BD_FLOAT, 4, 1, true},
      {"thin border", 0.0f, 2, BD_FLOAT, 1, 0, true},
      {"half grids", 0.0f, 2, BD_HALF, 4, 0, false},
      {"a hole", 1.5f, 2, BD_FLOAT, 4, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (&c != &cases[0]) TearDown();  // the previous case's run
    pos.clear();
    proven = 0;
    m.settings.Reset();
    m.settings.biIterations = c.iterations;
    m.userAbort = c.userAbort;
    Build(c.hole, c.bd, c.border);
    const std::vector<int32_t> inside = Compare();
    EXPECT_EQ(!inside.empty(), c.proves);
    if (c.hole > 0.0f)
      // The tile around the hole meshes it, and is not among the proven.
      for (int32_t h = 0; h < ctx.tileCount; ++h) {
        const GWKOctreeLeaf& leaf = *ctx.tilesOctree->leaves[h];
        const float half = 0.5f * ctx.tilesOctree->leafSize;
        if (std::fabs(leaf.centre.x - kHole) < half && std::fabs(leaf.centre.y - kHole) < half &&
            std::fabs(leaf.centre.z - kHole) < half) {
          EXPECT_GT(ctx.tileGeos[h].numPoly, 0);
          EXPECT_EQ(std::count(inside.begin(), inside.end(), h), 0);
        }
      }
  }
}

// The isolevel at the least density a proven tile's extraction reads still leaves it
// inside; one step above, one voxel lies below and the tile must be meshed.
TEST_F(TileProof, IsolevelAtTheLeastDensity) {
  Build(0.0f, BD_FLOAT, 4);
  const std::vector<int32_t> inside = Compare();
  ASSERT_FALSE(inside.empty());
  const int32_t h = inside[0];
  Run(h, false);
  const GWKVoxelGrid& g = *ctx.threadData[0].channelGrids[0];
  int32_t lo[3], hi[3];
  ASSERT_TRUE(PolygonizeVoxelBox(g.res, ctx.minCell, ctx.maxCell, lo, hi));
  float least = HUGE_VALF;
  for (int32_t k = lo[2]; k <= hi[2]; ++k)
    for (int32_t j = lo[1]; j <= hi[1]; ++j)
      for (int32_t i = lo[0]; i <= hi[0]; ++i)
        least = std::min(least, static_cast<const float*>(g.data)[g.sliceStride * k + g.res[0] * j + i]);
  for (const float level : {least, std::nextafter(least, HUGE_VALF)}) {
    m.settings.isolevel = level;
    const Outcome slow = Run(h, false);
    const Outcome fast = Run(h, true);
    EXPECT_TRUE(slow == fast) << level;
    EXPECT_EQ(slow.pos.empty(), level == least);
  }
}

// Each allocation of a proven tile failing in turn, the thread's stencil first,
// ends the tile with 10; then the tile ends as its splat leaves it. The stencil
// belongs to the thread data, made once and freed with it.
TEST_F(TileProof, EveryAllocationFailureEndsTheProvenTile) {
  Build(0.0f, BD_FLOAT, 4);
  const std::vector<int32_t> inside = Compare();
  ASSERT_FALSE(inside.empty());
  const int32_t h = inside[0];
  const Outcome slow = Run(h, false);
  TearDown();
  pos.clear();
  Build(0.0f, BD_FLOAT, 4);
  MesherThreadData& td = ctx.threadData[0];
  ASSERT_EQ(td.floorStencil, nullptr);
  for (int64_t k = 0;; ++k) {
    SCOPED_TRACE(k);
    PlatformSetAllocFailAfter(k);
    const Outcome fast = Run(h, true);
    const bool fired = PlatformAllocFailAfter() < 0;
    PlatformSetAllocFailAfter(-1);
    if (!fired) {
      EXPECT_TRUE(slow == fast);
      break;
    }
    EXPECT_EQ(fast.code, ERR_MEMORY);
    EXPECT_EQ(td.floorStencil != nullptr, k > 0);
  }
  EXPECT_NE(td.floorStencil, nullptr);
  ctx.Clear(&m);
  EXPECT_EQ(ctx.threadData, nullptr);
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
