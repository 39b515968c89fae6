// BuildGeometry end to end: closed meshes across tile seams, threaded runs bit for
// bit like serial ones, the run's lines and markers, and the caller's input left as
// it was given.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "geometry/geometry.h"
#include "grid/hline_array.h"
#include "mesher/mesher.h"
#include "mesher/postprocess.h"
#include "platform/platform.h"

namespace {

// Runs the mesher as a caller would: fill the point input, let CheckAndFix look it over, call
// BuildGeometry, then inspect the geometry and the lines it reported. The callbacks are plain
// functions, so the lines land in these three lists, which the fixture clears before each test.
// Helpers judge a mesh by its structure alone: OpenEdges is 0 for a closed mesh, Islands counts
// connected parts, InwardPolygons finds flipped faces. Tests that add data beyond the points must
// do so after Fill, which wipes the input, and so call the steps themselves instead of Mesh.
std::vector<std::string> gVerbose, gSteps, gErrors;
void Verbose(const char* l) { gVerbose.emplace_back(l); }
void Step(const char* l) { gSteps.emplace_back(l); }
void Error(const char* l) { gErrors.emplace_back(l); }

// Matches whole lines, including leading blanks and any message prefix.
bool Has(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& l : lines)
    if (l == text) return true;
  return false;
}

// Points of one radius and falloff; the arrays stay with the fixture.
struct Points {
  // Fill hands out pointers into this object, so it must stay alive, and pos and gid must not be
  // resized, until the mesher is done with them.
  std::vector<GWKVec3> pos;
  float rad = 1.0f, fof = 0.5f, iso = 1.0f, opa = 1.0f;
  uint8_t typ = 2, mod = 2;
  std::vector<uint16_t> gid;

  void Fill(PointInput& in) {
    // Clears what an earlier case left, such as velocities or run lists: null pointers with zero
    // counts stand for data that is not given.
    std::memset(static_cast<void*>(&in), 0, sizeof in);
    in.pos = pos.data();
    in.posCount = (int32_t)pos.size();
    // One value for the whole set; the mesher gets the addresses of these members, not an array
    // per point.
    in.SetShared(&rad, &fof, &typ, &mod, &iso, &opa);
    if (!gid.empty()) {
      in.gid = gid.data();
      in.gidCount = (int32_t)gid.size();
    }
  }
};

// A few thousand points in loose clumps, the same for every call.
Points RandomPoints(int32_t count, float offset) {
  Points p;
  // The fixed seed makes the sequence repeat from call to call, and unsigned overflow in the step
  // below wraps by definition.
  uint32_t s = 12345u;
  auto next = [&s]() {
    s = s * 1664525u + 1013904223u;
    // The upper 24 bits divided by 2^24 fit a float exactly and give a value from 0 up to, but not
    // including, 1.
    return (float)(s >> 8) / 16777216.0f;
  };
  for (int32_t i = 0; i < count; ++i)
    p.pos.emplace_back(offset + 12.0f * next(), offset + 8.0f * next(), offset + 6.0f * next());
  p.rad = 0.4f;
  p.fof = 0.4f;
  return p;
}

// googletest makes a new fixture for each test, so mesher, points and output start fresh; only the
// global line lists and the key state have to be reset by hand.
struct MesherFixture : ::testing::Test {
  GWKMesher m;
  Points pts;
  GWKGeometry out;

  void SetUp() override {
    gVerbose.clear();
    gSteps.clear();
    gErrors.clear();
    m.verboseFunc = Verbose;
    m.stepFunc = Step;
    m.errorFunc = Error;
    // Warnings are collected with the errors, so an empty gErrors means that neither was reported.
    m.warningFunc = Error;
    // The simulated key state belongs to the process; without the reset here and in TearDown a
    // cancel test could stop the meshing of a later one.
    PlatformSetCtrlKeysHeldAfter(-1);
  }
  void TearDown() override { PlatformSetCtrlKeysHeldAfter(-1); }

  // Fills the input anew on each call, so a test may change pts between runs. That also drops
  // anything set on m.pointInput by hand.
  int32_t Mesh() {
    pts.Fill(m.pointInput);
    m.CheckAndFix(false, nullptr, nullptr, nullptr, nullptr);
    return m.BuildGeometry(out);
  }

  // Meshes again on four threads; the output must be the serial one bit for bit.
  void ExpectThreadedIsSerial(const GWKGeometry& serial) {
    // The mesh is written to out again, so the serial geometry passed in must be a separate copy.
    // The thread count set here stays in force after the test.
    omp_set_num_threads(4);
    m.threading = 1;
    out.threading = 1;
    ASSERT_EQ(Mesh(), 0);
    // The counts must match before the arrays are compared, because they give the length that
    // memcmp reads from both.
    ASSERT_EQ(out.numVert, serial.numVert);
    ASSERT_EQ(out.numPoly, serial.numPoly);
    EXPECT_EQ(std::memcmp(out.vertPos, serial.vertPos, sizeof(GWKVec3) * out.numVert), 0);
    EXPECT_EQ(std::memcmp(out.polyVNum, serial.polyVNum, out.numPoly), 0);
    EXPECT_EQ(std::memcmp(out.polyVInd, serial.polyVInd, sizeof(int32_t) * out.NodeCount()), 0);
    // Normals are either present in both runs or in neither; only then is it meaningful to compare
    // them.
    ASSERT_EQ(out.polyNNrm != nullptr, serial.polyNNrm != nullptr);
    if (serial.polyNNrm) {
      EXPECT_EQ(std::memcmp(out.polyNNrm, serial.polyNNrm, sizeof(GWKVec3) * out.NodeCount()), 0);
    }
  }
};

// Polygon sides that are not matched by exactly one side running the other way.
int64_t OpenEdges(const GWKGeometry& g) {
  // Counts directed sides. Two well-oriented neighbours along the edge 3-7 give (3, 7) once and
  // (7, 3) once.
  std::map<std::pair<int32_t, int32_t>, int32_t> sides;
  int64_t node = 0;
  for (int32_t p = 0; p < g.numPoly; ++p) {
    const int32_t c = g.polyVNum[p];
    // The modulo joins the last corner back to the first.
    for (int32_t k = 0; k < c; ++k) ++sides[{g.polyVInd[node + k], g.polyVInd[node + (k + 1) % c]}];
    node += c;
  }
  int64_t bad = 0;
  for (const auto& s : sides) {
    auto rev = sides.find({s.first.second, s.first.first});
    // Catches holes (no reverse side), edges shared by more than two polygons (a count above 1)
    // and neighbours with opposite winding (the same direction twice).
    if (s.second != 1 || rev == sides.end() || rev->second != 1) ++bad;
  }
  return bad;
}

// Counts connected parts by union-find over vertex indices. Parts that merely touch stay separate
// unless they share a vertex, and a vertex used by no polygon counts as an island.
int32_t Islands(const GWKGeometry& g) {
  std::vector<int32_t> up(g.numVert);
  for (int32_t v = 0; v < g.numVert; ++v) up[v] = v;
  // Finds the representative of a set and shortens the path on the way, which keeps later lookups
  // short.
  auto root = [&up](int32_t v) {
    while (up[v] != v) v = up[v] = up[up[v]];
    return v;
  };
  int64_t node = 0;
  for (int32_t p = 0; p < g.numPoly; ++p) {
    for (int32_t k = 1; k < g.polyVNum[p]; ++k)
      up[root(g.polyVInd[node + k])] = root(g.polyVInd[node]);
    node += g.polyVNum[p];
  }
  int32_t count = 0;
  for (int32_t v = 0; v < g.numVert; ++v) count += root(v) == v;
  return count;
}

// Polygons whose corner-0 fan normal points away from c, and vertex distances from c.
int32_t InwardPolygons(const GWKGeometry& g, const GWKVec3& c) {
  int32_t inward = 0;
  int64_t node = 0;
  for (int32_t p = 0; p < g.numPoly; ++p) {
    const int32_t n = g.polyVNum[p];
    const GWKVec3& a = g.vertPos[g.polyVInd[node]];
    double nx = 0, ny = 0, nz = 0, mx = 0, my = 0, mz = 0;
    // A polygon with n corners is split into n - 2 triangles around corner 0; the sum of their
    // cross products is its area-weighted normal, which also works for quads that are not flat.
    for (int32_t k = 1; k + 1 < n; ++k) {
      const GWKVec3& b = g.vertPos[g.polyVInd[node + k]];
      const GWKVec3& d = g.vertPos[g.polyVInd[node + k + 1]];
      double u[3] = {b.x - a.x, b.y - a.y, b.z - a.z}, w[3] = {d.x - a.x, d.y - a.y, d.z - a.z};
      nx += u[1] * w[2] - u[2] * w[1];
      ny += u[2] * w[0] - u[0] * w[2];
      nz += u[0] * w[1] - u[1] * w[0];
    }
    for (int32_t k = 0; k < n; ++k) {
      const GWKVec3& v = g.vertPos[g.polyVInd[node + k]];
      mx += v.x / n;
      my += v.y / n;
      mz += v.z / n;
    }
    // The normal is tested against the direction from c to the mean of the corners. Zero counts as
    // inward too, so a polygon without area is reported. The test makes sense for shapes that
    // surround c, like the ball around one point.
    if (nx * (mx - c.x) + ny * (my - c.y) + nz * (mz - c.z) <= 0) ++inward;
    node += n;
  }
  return inward;
}

TEST_F(MesherFixture, OnePointIsOneClosedMeshAlsoWhereEightTilesMeet) {
  // Default tiles are 48 cells of 1/3: (8, 8, 8) is a tile centre, the origin a
  // corner shared by eight tiles.
  struct Case {
    GWKVec3 c;
    const char* tiles;
  } cases[] = {{GWKVec3(8, 8, 8), "(#leaves = 1  memory"},
               {GWKVec3(0, 0, 0), "(#leaves = 8  memory"},
               {GWKVec3(-16, 32, 16), "(#leaves = 8  memory"}};
  // A default tile is 48 x 1/3 = 16 wide, so (-16, 32, 16) is a tile corner just like the origin,
  // only with other signs and tile numbers.
  for (const Case& k : cases) {
    const GWKVec3& c = k.c;
    SCOPED_TRACE(c.x);
    gVerbose.clear();
    m.settings.Reset();
    // A single point is otherwise not meshed at all; see EarlyReturnsWriteNothing.
    m.settings.allowSinglePoint = 1;
    m.settings.smEnable = 0;
    pts.pos = {c};
    ASSERT_EQ(Mesh(), 0);
    ASSERT_GT(out.numPoly, 0);
    EXPECT_EQ(OpenEdges(out), 0);
    EXPECT_EQ(Islands(out), 1);
    EXPECT_EQ(InwardPolygons(out, c), 0);
    bool tiles = false;
    for (const std::string& l : gVerbose) tiles = tiles || l.find(k.tiles) != std::string::npos;
    EXPECT_TRUE(tiles) << k.tiles;
    const float cell = 1.0f / m.settings.levelOfDetail;
    for (int32_t v = 0; v < out.numVert; ++v) {
      const GWKVec3& p = out.vertPos[v];
      const float d = std::sqrt((p.x - c.x) * (p.x - c.x) + (p.y - c.y) * (p.y - c.y) +
                                (p.z - c.z) * (p.z - c.z));
      // The surface lies somewhere between radius and radius plus falloff, give or take one cell:
      // here between 1 - 1/3 and 1.5 + 1/3.
      EXPECT_GT(d, pts.rad - cell);
      EXPECT_LT(d, pts.rad + pts.fof + cell);
    }
  }
}

TEST_F(MesherFixture, RandomPointsMeshClosedAcrossManySeams) {
  // Border 1 without smoothing loses no cell layer; far from the origin the tiles'
  // voxels still coincide (a cell of 1/4 keeps the test free of rounding).
  struct Case {
    int32_t tileSize, tileBorder, smoothing;
    float levelOfDetail, offset;
  } cases[] = {{48, 4, 2, 3, 0}, {8, 4, 2, 3, 0}, {8, 1, 0, 4, 0}, {8, 4, 2, 4, 3000}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.tileSize << " " << k.tileBorder << " " << k.offset);
    // The mesher can change the settings in place, the tile size for one, so each case starts from
    // the defaults.
    m.settings.Reset();
    m.settings.tileSize = k.tileSize;
    m.settings.tileBorder = k.tileBorder;
    // One number drives both smoothing counts, so 0 switches the two off together.
    m.settings.biIterations = k.smoothing;
    m.settings.normalBlurIterations = k.smoothing;
    // At 3000 neighbouring floats are 2^-12 apart, so multiples of a cell of 1/4 are exact there,
    // while multiples of 1/3 would be rounded.
    m.settings.levelOfDetail = k.levelOfDetail;
    pts = RandomPoints(3000, k.offset);
    ASSERT_EQ(Mesh(), 0);
    ASSERT_GT(out.numPoly, 0);
    // A vertex that failed to match its partner across a seam would leave sides without a reverse.
    EXPECT_EQ(OpenEdges(out), 0);
  }
}

TEST_F(MesherFixture, CloseVerticesAtAVoxelCornerOnALineOfFourTilesStayClosed) {
  // Near one voxel corner on the line where four tiles meet, each tile's weld sees a
  // different subset of several close vertices; the seam vertices must still match
  // one to one in the seam weld, serial and threaded alike.
  pts.pos = {{-0.367673606f, -0.222121015f, 0.227766812f},
             {-0.356444359f, -0.22399272f, 0.233649954f},
             {-0.351168156f, -0.246732801f, 0.226809353f},
             {-0.347971559f, -0.228470355f, 0.233292192f},
             {-0.348513007f, -0.218650252f, 0.227264851f},
             {-0.349840164f, -0.223652512f, 0.233721122f},
             {-0.345219284f, -0.217953578f, 0.24746348f},
             {-0.342745453f, -0.246240526f, 0.230632171f},
             {-0.33493343f, -0.233177945f, 0.225767627f},
             {-0.33919397f, -0.228969216f, 0.234097913f},
             {-0.339232266f, -0.228371099f, 0.249493048f},
             {-0.342569113f, -0.227130219f, 0.238383368f},
             {-0.343345731f, -0.218334079f, 0.24720636f},
             {-0.331783026f, -0.218136311f, 0.245303273f},
             {-0.330831319f, -0.22297515f, 0.257451683f}};
  pts.rad = 0.015f;
  pts.fof = 0.0f;
  pts.typ = 3;
  pts.mod = 2;
  pts.iso = 1.5f;
  MesherSettings& s = m.settings;
  // The cell is 1/200 = 0.005, so the radius of 0.015 spans three cells and several points share a
  // voxel neighbourhood.
  s.levelOfDetail = 200;
  s.tileSize = 48;
  // The later steps are switched off, so the check sees the mesh as the seam weld left it, with no
  // hole closing or edge fixing to cover a mismatch.
  s.smEnable = 0;
  s.quEnable = 0;
  s.pnMode = 0;
  s.gfFixEdges = 0;
  s.gfCloseHoles = 0;
  s.biIterations = 0;
  s.calcNormals = 0;
  m.threading = 0;
  ASSERT_EQ(Mesh(), 0);
  ASSERT_GT(out.numPoly, 1000);
  EXPECT_EQ(OpenEdges(out), 0);
  GWKGeometry serial;
  // The copy has to be taken now, because the threaded run writes its mesh into out.
  serial.Set(out, nullptr, false);
  ExpectThreadedIsSerial(serial);
}

TEST_F(MesherFixture, ThreadedRunIsBitForBitTheSerialOne) {
  pts = RandomPoints(3000, 0.0f);
  // Small tiles give the threads many pieces to work on, whose results must still be joined in the
  // serial order.
  m.settings.tileSize = 8;
  m.threading = 0;
  ASSERT_EQ(Mesh(), 0);
  GWKGeometry serial;
  serial.Set(out, nullptr, false);
  // Without normals the helper would skip their comparison and the test would check less than it
  // seems to.
  ASSERT_TRUE(serial.polyNNrm);
  ExpectThreadedIsSerial(serial);
}

TEST_F(MesherFixture, RegionLines) {
  // The region runs from (-1, -1, -1) to (hi, hi, hi): 2 leaves out the point at 9, which makes 3
  // of 4 or 75%, 20 takes in all four, and -2 lies below the minimum, so the region is empty.
  struct Case {
    float hi;
    const char* line;
    int32_t points;  // of the run that meshes; 0: none
  } cases[] = {{2, ">>>>region only: using 3 of 4 positions (about 75.00%)", 3},
               {-2, ">>>>region only: no particle contained in the region.", 0},
               {20,
                ">>>>region only: all particles are inside the region (i.e the region has no "
                "effect)",
                4}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.line);
    gVerbose.clear();
    pts.pos = {GWKVec3(0, 0, 0), GWKVec3(1, 0, 0), GWKVec3(0, 1, 0), GWKVec3(9, 9, 9)};
    m.settings.regionMin = GWKVec3(-1, -1, -1);
    m.settings.regionMax = GWKVec3(k.hi, k.hi, k.hi);
    // A region without points is not an error: the run returns 0 with an empty mesh.
    ASSERT_EQ(Mesh(), 0);
    EXPECT_EQ(out.numPoly > 0, k.points > 0);
    EXPECT_TRUE(gErrors.empty());
    ASSERT_GE(gVerbose.size(), 2u);
    EXPECT_EQ(gVerbose[0], k.line);
    // A re-run's lines, from its point count on, come before the parent's end.
    if (k.points > 0) {
      EXPECT_EQ(gVerbose[1], "    #points: " + std::to_string(k.points));
    }
    char last[128];
    std::snprintf(last, sizeof last, "    the final geometry has %ld vertices and %ld polygons",
                  (long)out.numVert, (long)out.numPoly);
    // The summary is the last line in all three cases, even when nothing was meshed.
    EXPECT_EQ(gVerbose.back(), last);
  }
}

TEST_F(MesherFixture, TileLineDiffersWithoutPrefixAndSuccessBeeps) {
  pts.pos = {GWKVec3(0, 0, 0), GWKVec3(1, 0, 0)};
  // The memory part is set off by two blanks when there is no prefix and by a comma when there is
  // one; each row also checks that the other form is absent. A beep length alone makes no sound:
  // frequency 0 leaves the count unchanged.
  struct Case {
    const char* prefix;
    const char *memory, *not_;
    int32_t frequency;
    int64_t beeps;
  } cases[] = {{nullptr, "  memory: ", ", memory: ", 0, 0},
               {"> ", ", memory: ", "  memory: ", 440, 1}};
  for (const Case& k : cases) {
    gVerbose.clear();
    m.msgPrefix = k.prefix;
    m.settings.beepLength = 600;
    m.settings.beepFrequency = k.frequency;
    // The counter runs for the whole process, so only the difference counts.
    const int64_t before = PlatformBeepCount();
    ASSERT_EQ(Mesh(), 0);
    EXPECT_EQ(PlatformBeepCount() - before, k.beeps);
    bool found = false;
    for (const std::string& l : gVerbose)
      if (l.find("time (init octree/threads):") != std::string::npos)
        found = l.find(k.memory) != std::string::npos && l.find(k.not_) == std::string::npos;
    EXPECT_TRUE(found) << k.memory;
  }
}

TEST_F(MesherFixture, CancelEndsWithCanceledAndEmptyOutput) {
  // The keys read as held from the second test on (inside the denoise octree
  // build) or from the fourth (between the steps); neither writes an error line.
  for (int64_t polls : {1, 3}) {
    SCOPED_TRACE(polls);
    gVerbose.clear();
    pts = RandomPoints(300, 0.0f);
    m.userAbort = 1;
    m.msgPrefix = "[qoM5] ";
    m.settings.dnStrength = 0.5f;
    // Fill and CheckAndFix are called here rather than through Mesh, so that the key state can be
    // set between the check and the build.
    pts.Fill(m.pointInput);
    ASSERT_TRUE(m.CheckAndFix(false, nullptr, nullptr, nullptr, nullptr));
    // Set right before the build, so that the key tests are counted from its start: with 1 the
    // first test still reads as not held and the second as held.
    PlatformSetCtrlKeysHeldAfter(polls);
    EXPECT_EQ(m.BuildGeometry(out), 2);
    EXPECT_EQ(out.numVert, 0);
    EXPECT_TRUE(gErrors.empty());
    ASSERT_GE(gVerbose.size(), 4u);
    const size_t n = gVerbose.size();
    // The last four lines are fixed in order: the cancel notice, memory before and after the
    // clean-up, and the summary with zeros.
    EXPECT_EQ(gVerbose[n - 4], "[qoM5]     CANCELED.");
    // rfind with position 0 tests for a beginning; the memory figures behind it vary from run to
    // run.
    EXPECT_EQ(gVerbose[n - 3].rfind("[qoM5]     memory (before clean-up):    ", 0), 0u);
    EXPECT_EQ(gVerbose[n - 2].rfind("[qoM5]     memory (after clean-up):     ", 0), 0u);
    EXPECT_EQ(gVerbose[n - 1], "[qoM5]     the final geometry has 0 vertices and 0 polygons");
    // The tracker back at 0 shows that the cancelled run gave back the memory it had counted.
    EXPECT_EQ(m.tracker.used, 0);
  }
}

TEST_F(MesherFixture, FailingTileEndsTheRunWithItsLineAndAnEmptyOutput) {
  // A run list along an axis that does not exist makes every tile fail with 7.
  int32_t start[3] = {0, 0, 0}, length = 3;
  HlineArray bad{};
  bad.cellSize = 1.0f / 3.0f;
  bad.runAxis = 5;
  bad.runCount = 1;
  bad.runStart = &start;
  bad.runLength = &length;
  bad.value = bad.weight = 1.0f;
  HlineArray* lists[1] = {&bad};
  pts.pos = {GWKVec3(0, 0, 0), GWKVec3(1, 0, 0)};
  m.msgPrefix = "[qoM5] ";
  pts.Fill(m.pointInput);
  // Set after Fill, which would have cleared it; Mesh cannot be used here for the same reason.
  m.pointInput.hline = lists;
  m.pointInput.hlineCount = 1;
  ASSERT_TRUE(m.CheckAndFix(false, nullptr, nullptr, nullptr, nullptr));
  // The code of the failing tile comes out unchanged as the result of the run.
  EXPECT_EQ(m.BuildGeometry(out), 7);
  EXPECT_EQ(out.vertPos, nullptr);
  // One line for the run, although more than one tile fails.
  ASSERT_EQ(gErrors.size(), 1u);
  EXPECT_EQ(gErrors[0], "[qoM5] polygonize failed.");
  EXPECT_EQ(gVerbose.back(), "[qoM5]     the final geometry has 0 vertices and 0 polygons");
  EXPECT_EQ(m.tracker.used, 0);
}

TEST_F(MesherFixture, GroupsAreMeshedInAscendingIdOrder) {
  pts.pos = {GWKVec3(0, 0, 0), GWKVec3(5, 0, 0), GWKVec3(0.5f, 0, 0), GWKVec3(5.5f, 0, 0)};
  // Points 1 and 3 share id 1, points 0 and 2 share id 5. The step lines number the groups 0 and 1
  // and do not show the ids.
  pts.gid = {5, 1, 5, 1};
  ASSERT_EQ(Mesh(), 0);
  EXPECT_TRUE(Has(gSteps, ";Init Group IDs;"));
  EXPECT_TRUE(Has(gSteps, ";Polygonize Group 0;"));
  EXPECT_TRUE(Has(gSteps, ";Polygonize Group 1;"));
  EXPECT_FALSE(Has(gSteps, ";Polygonize;"));
  EXPECT_TRUE(Has(gSteps, ";Merge Group Geometries;"));
  EXPECT_TRUE(Has(gVerbose, "    group 1"));
  // The points of a group are 0.5 apart and merge; the two groups, 4 or more apart, do not.
  EXPECT_EQ(Islands(out), 2);
  EXPECT_EQ(OpenEdges(out), 0);
}

TEST_F(MesherFixture, CallersPointInputIsGivenBack) {
  pts = RandomPoints(200, 0.0f);
  m.settings.dnStrength = 0.5f;
  m.settings.lsWeightGamma = 1.0;
  pts.Fill(m.pointInput);
  ASSERT_TRUE(m.CheckAndFix(false, nullptr, nullptr, nullptr, nullptr));
  // Copies the pointers and counts, not the arrays behind them; positions below keeps the
  // contents, so both kinds of change are noticed.
  const PointInput before = m.pointInput;
  const std::vector<GWKVec3> positions = pts.pos;
  ASSERT_EQ(m.BuildGeometry(out), 0);
  EXPECT_GT(out.numPoly, 0);
  EXPECT_EQ(OpenEdges(out), 0);  // denoised points splatted as oriented ellipsoids
  EXPECT_EQ(std::memcmp(&before, &m.pointInput, sizeof before), 0);
  EXPECT_EQ(std::memcmp(positions.data(), pts.pos.data(), sizeof(GWKVec3) * positions.size()), 0);
  // A region re-run hands the input back as well.
  m.settings.regionMin = GWKVec3(0, 0, 0);
  m.settings.regionMax = GWKVec3(6, 6, 6);
  // The settings changed after the check, and the flag is set by hand to let the next run start
  // without another CheckAndFix.
  m.checkedOk = 1;
  ASSERT_EQ(m.BuildGeometry(out), 0);
  // before was taken ahead of the first run, so this covers both runs together.
  EXPECT_EQ(std::memcmp(&before, &m.pointInput, sizeof before), 0);
  EXPECT_EQ(m.tracker.used, 0);
}

TEST_F(MesherFixture, EarlyReturnsWriteNothing) {
  pts.pos = {GWKVec3(0, 0, 0)};
  pts.Fill(m.pointInput);
  m.checkedOk = 0;
  // Without a passed check the build stops at once with its own code, before any line is written.
  EXPECT_EQ(m.BuildGeometry(out), 234);
  m.checkedOk = 1;
  EXPECT_EQ(m.BuildGeometry(out), 0);  // one point without allowSinglePoint
  // out was never filled, so a null pointer shows that the early returns leave it alone.
  EXPECT_EQ(out.vertPos, nullptr);
  EXPECT_TRUE(gVerbose.empty());
  EXPECT_TRUE(gSteps.empty());
}

TEST_F(MesherFixture, ReRunsKeepTheRunLists) {
  // A solid block of runs along x, cells -15..-10 on every axis, away from the points
  // (and outside the region): run lists are not points, a re-run meshes them too.
  std::vector<int32_t> starts, lengths;
  // 6 x 6 runs of 6 cells each make a cube of 216 cells. starts holds three numbers per run, the
  // first cell of each.
  for (int32_t z = -15; z <= -10; ++z)
    for (int32_t y = -15; y <= -10; ++y) {
      starts.insert(starts.end(), {-15, y, z});
      lengths.push_back(6);
    }
  struct Case {
    bool region;  // else two points bridged by a filament
    float levelOfDetail;
    const char* firstLine;
  } cases[] = {{true, 3.0f, ">>>>region only: using 3 of 4 positions (about 75.00%)"},
               {false, 10.0f, "    #points: 2"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.region);
    gVerbose.clear();
    const float cell = 1.0f / k.levelOfDetail;
    HlineArray block{};
    block.cellSize = cell;
    block.runAxis = 1;
    block.runCount = (int32_t)lengths.size();
    // Reads the flat list as triples. The vectors are complete by now; growing them later would
    // leave these pointers dangling.
    block.runStart = reinterpret_cast<int32_t(*)[3]>(starts.data());
    block.runLength = lengths.data();
    for (int a = 0; a < 3; ++a) {
      block.minCorner[a] = -15.0f * cell;
      // The last cell, -10, ends where cell -9 begins, so the upper corner is -9 cells: with a
      // cell of 1/3 the block runs from -5 to -3.
      block.maxCorner[a] = -9.0f * cell;
    }
    block.drawMode = 2;
    block.value = 1.0f;
    block.weight = 1.0f;
    HlineArray* lists[1] = {&block};

    m.settings.Reset();
    m.settings.levelOfDetail = k.levelOfDetail;
    if (k.region) {
      pts.pos = {GWKVec3(0, 0, 0), GWKVec3(1, 0, 0), GWKVec3(0, 1, 0), GWKVec3(9, 9, 9)};
      m.settings.regionMin = GWKVec3(-1, -1, -1);
      m.settings.regionMax = GWKVec3(2, 2, 2);
    } else {
      // Each point reaches 0.3 + 0.2 = 0.5, so at a distance of 1.5 a gap of 0.5 is left for the
      // filament to bridge.
      pts.pos = {GWKVec3(0, 0, 0), GWKVec3(1.5f, 0, 0)};
      pts.rad = 0.3f;
      pts.fof = 0.2f;
      m.settings.lfDefault.active = 1;
    }
    pts.Fill(m.pointInput);
    m.pointInput.hline = lists;
    m.pointInput.hlineCount = 1;
    ASSERT_TRUE(m.CheckAndFix(false, nullptr, nullptr, nullptr, nullptr));
    ASSERT_EQ(m.BuildGeometry(out), 0);
    EXPECT_EQ(gVerbose[0], k.firstLine);
    int32_t runs = 0;
    for (const std::string& l : gVerbose) runs += l.rfind("    #points: ", 0) == 0;
    // Each meshing pass writes one "#points" line, so counting them counts the passes: one in the
    // region case, two when filaments start a second pass.
    EXPECT_EQ(runs, k.region ? 1 : 2);  // the parent of a region run meshes nothing itself
    // One island for the points and one for the block; a re-run that dropped the run lists would
    // leave just one.
    EXPECT_EQ(Islands(out), 2);
    EXPECT_EQ(OpenEdges(out), 0);
    EXPECT_EQ(m.pointInput.hline, lists);
    EXPECT_EQ(m.tracker.used, 0);
  }
}

TEST_F(MesherFixture, FilamentsBridgeTwoPointsThroughARerun) {
  pts.pos = {GWKVec3(0, 0, 0), GWKVec3(1.5f, 0, 0)};
  pts.rad = 0.3f;
  pts.fof = 0.2f;
  m.settings.levelOfDetail = 10.0f;
  // The same points are meshed without and with filaments, so the change from two islands to one
  // is due to the switch alone.
  for (uint8_t active : {0, 1}) {
    SCOPED_TRACE((int)active);
    gVerbose.clear();
    m.settings.lfDefault.active = active;
    ASSERT_EQ(Mesh(), 0);
    EXPECT_EQ(Islands(out), active ? 1 : 2);
    EXPECT_EQ(OpenEdges(out), 0);
    // The copy meshes the input points and the filament points.
    int32_t runs = 0;
    for (const std::string& l : gVerbose) runs += l.rfind("    #points: ", 0) == 0;
    EXPECT_EQ(runs, active ? 2 : 1);
    // gSteps is not cleared between the two passes; this works because the inactive case comes
    // first.
    EXPECT_EQ(Has(gSteps, ";Build Octree for Liquid Filaments;"), active != 0);
    EXPECT_EQ(m.tracker.used, 0);
  }
}

TEST_F(MesherFixture, PositionAsBoxesGivesOneBoxPerPoint) {
  for (int32_t i = 0; i < 10; ++i) pts.pos.emplace_back(3.0f * i, 0.5f * i, -1.0f * i);
  m.settings.debugGeo = (uint8_t)DebugGeo::PositionAsBoxes;
  ASSERT_EQ(Mesh(), 0);
  // Ten points with 8 corners and 6 sides each.
  EXPECT_EQ(out.numVert, 80);
  EXPECT_EQ(out.numPoly, 60);
  // Half-size radius + falloff around each point; no surface, no post-processing.
  const float h = pts.rad + pts.fof;
  for (int32_t v = 0; v < out.numVert; ++v) {
    // The boxes follow the order of the points, eight vertices each: vertex 17 belongs to point 2.
    const GWKVec3& c = pts.pos[v / 8];
    EXPECT_FLOAT_EQ(std::fabs(out.vertPos[v].x - c.x), h);
    EXPECT_FLOAT_EQ(std::fabs(out.vertPos[v].y - c.y), h);
    EXPECT_FLOAT_EQ(std::fabs(out.vertPos[v].z - c.z), h);
  }
  EXPECT_FALSE(Has(gSteps, ";Polygonize;"));
  EXPECT_FALSE(Has(gSteps, ";Fix Edges;"));
}

TEST_F(MesherFixture, DebugTilesShowTheTileBoxes) {
  // A point at the origin lies where eight tiles meet: eight boxes, alone in the
  // "replace" modes, beside the surface in the "merge" modes.
  struct Case {
    // The merge mode expects one island more than the replace modes, the surface itself. The boxes
    // touch but share no vertices, so each counts as its own.
    DebugGeo mode;
    int32_t islands;
  } cases[] = {{DebugGeo::LeavesOnlyReplace, 8},
               {DebugGeo::LeavesAndBordersReplace, 8},
               {DebugGeo::LeavesAndBordersMerge, 9}};
  for (const Case& k : cases) {
    SCOPED_TRACE((int)k.mode);
    gVerbose.clear();
    m.settings.Reset();
    m.settings.allowSinglePoint = 1;
    m.settings.debugGeo = (uint8_t)k.mode;
    pts.pos = {GWKVec3(0, 0, 0)};
    ASSERT_EQ(Mesh(), 0);
    EXPECT_EQ(Islands(out), k.islands);
    bool merged = false;
    for (const std::string& l : gVerbose)
      merged = merged || l.find("time (merge debug tiles):") != std::string::npos;
    EXPECT_TRUE(merged);
  }
}

TEST_F(MesherFixture, TileSizeInEffectAndSeamWeldSwitch) {
  // In these rows the tile size is raised to at least twice the border: 6 with border 4 becomes 8,
  // 8 with border 7 becomes 14, and 40 stays. The first two rows differ only in depth, and the
  // seam weld is missing at 7 and present at 8.
  struct Case {
    int32_t tileSize, tileBorder, depth, sizeAfter;
    bool weld;
  } cases[] = {{6, 4, 7, 8, false}, {6, 4, 8, 8, true}, {40, 4, 11, 40, true}, {8, 7, 11, 14, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.tileSize);
    gSteps.clear();
    m.settings.Reset();
    m.settings.tileSize = k.tileSize;
    m.settings.tileBorder = k.tileBorder;
    m.settings.gcPass2OctreeDepth = k.depth;
    pts.pos = {GWKVec3(0, 0, 0), GWKVec3(1, 1, 1)};
    ASSERT_EQ(Mesh(), 0);
    // The size in effect is written back to the settings, which is why each case resets them
    // first.
    EXPECT_EQ(m.settings.tileSize, k.sizeAfter);
    EXPECT_EQ(Has(gSteps, ";Merge Boundaries;"), k.weld);
    EXPECT_TRUE(Has(gSteps, ";Polygonize;"));
    // The mesh has to be closed in the first row as well, where the weld step does not run.
    EXPECT_EQ(OpenEdges(out), 0);
  }
}

TEST_F(MesherFixture, MotionPlottingStretchesAlongTheVelocity) {
  // Velocity 6 along x, speed 1: copies along a path of length 6 centred on
  // pos + offset x path, the opacity shared out among them.
  struct Case {
    int32_t active;
    // The shift is offset x 6, so 0.5 gives 3. For -0.8 the product would be -4.8, but -3 is
    // expected: the offset is limited to half the path.
    float offset, shift;
  } cases[] = {{0, 0.0f, 0.0f}, {1, 0.0f, 0.0f}, {1, 0.5f, 3.0f}, {1, -0.8f, -3.0f}};
  GWKVec3 vel(6, 0, 0);
  pts.iso = 1.5f;
  // Width of the ball without motion, set by the first case; the later ones are measured against
  // it, so that case must stay first.
  float plain = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.offset);
    m.settings.Reset();
    m.settings.allowSinglePoint = 1;
    m.settings.smEnable = 0;
    m.settings.mpDefault.active = k.active;
    m.settings.mpDefault.speed = 1.0f;
    m.settings.mpDefault.offset = k.offset;
    m.settings.mpDefault.compensation = 0.0f;
    pts.pos = {GWKVec3(0, 0, 0)};
    pts.Fill(m.pointInput);
    // Velocities are set after Fill, which clears them; vel is declared outside the loop and so
    // outlives each build.
    m.pointInput.vel = &vel;
    m.pointInput.velCount = 1;
    ASSERT_TRUE(m.CheckAndFix(false, nullptr, nullptr, nullptr, nullptr));
    ASSERT_EQ(m.BuildGeometry(out), 0);
    EXPECT_EQ(OpenEdges(out), 0);
    // Index 0 collects the extent along x, the direction of motion, and index 1 the extent along
    // y.
    float lo[2] = {1e30f, 1e30f}, hi[2] = {-1e30f, -1e30f};
    for (int32_t v = 0; v < out.numVert; ++v) {
      lo[0] = std::min(lo[0], out.vertPos[v].x);
      hi[0] = std::max(hi[0], out.vertPos[v].x);
      lo[1] = std::min(lo[1], out.vertPos[v].y);
      hi[1] = std::max(hi[1], out.vertPos[v].y);
    }
    const float along = hi[0] - lo[0], across = hi[1] - lo[1];
    if (k.active == 0) {
      plain = along;
      EXPECT_FLOAT_EQ(along, across);
    } else {
      EXPECT_GT(along, plain + 3.0f);
      // Sharing the opacity among the copies weakens the field beside the path, so the shape gets
      // thinner as it gets longer.
      EXPECT_LT(across, plain);
    }
    // The middle of the extent is compared with the expected shift to within one cell.
    EXPECT_NEAR(0.5f * (lo[0] + hi[0]), k.shift, 1.0f / m.settings.levelOfDetail);
  }
}

// The text of a line before its first ':' (the step a timing line names).
std::vector<std::string> Heads(const std::vector<std::string>& lines) {
  std::vector<std::string> heads;
  // Cuts off times and sizes, which differ from run to run. A line without a colon is kept whole.
  for (const std::string& l : lines) heads.push_back(l.substr(0, l.find(':')));
  return heads;
}

TEST_F(MesherFixture, PostProcessingRunsInItsFixedOrder) {
  // Per-corner normals make the smoothed mesh a copy that takes the data over.
  pts.pos = {GWKVec3(0, 0, 0), GWKVec3(1, 0, 0)};
  m.settings.riEnable = 1;
  ASSERT_EQ(Mesh(), 0);
  EXPECT_TRUE(gErrors.empty());
  // The full list is compared, so a step that is added, left out or moved fails the test.
  const std::vector<std::string> steps = {
      ";Build Octree for Tiles;", ";Polygonize;",     ";Merge Boundaries;",
      ";Fix Edges;",              ";Close Holes;",    ";Smooth;",
      ";Transfer Data;",          ";Quadrangulate;",  ";Remove Interiors;",
      ";PCA Normals;"};
  EXPECT_EQ(gSteps, steps);
  const std::vector<std::string> heads = {"    #points",
                                          "    time (init octree/threads)",
                                          "    time (polygonize)",
                                          "    time (merge tile geometries)",
                                          "    time (merge boundaries)",
                                          "    time (geometry cleanup)",
                                          "    time (smooth)",
                                          "    time (data transfer)",
                                          "    time (quadrangulate)",
                                          "    time (remove interiors)",
                                          "    time (pca normals)",
                                          "    memory (before clean-up)",
                                          "    memory (after clean-up)",
                                          "    the final geometry has"};
  std::vector<std::string> got = Heads(gVerbose);
  // The summary line has no colon, so its counts are cut off here by the length of the expected
  // text.
  got.back() = got.back().substr(0, heads.back().size());
  EXPECT_EQ(got, heads);
  char pca[96];
  std::snprintf(pca, sizeof pca, "   (weightCutoff = %f = search distance)",
                PcaNormalSearchDistance(m));
  ASSERT_GE(gVerbose.size(), 4u);
  // Two memory lines and the summary follow the normals' timing line, which makes it the fourth
  // from the end.
  const std::string& line = gVerbose[gVerbose.size() - 4];
  // Only the end of the line is compared; the time before it varies.
  EXPECT_EQ(line.substr(line.size() - std::strlen(pca)), pca);
  EXPECT_GT(out.numPoly, 0);
  EXPECT_NE(out.polyNNrm, nullptr);
}

TEST_F(MesherFixture, VertexDataAreIsoWeightedMeansAlsoThroughTheTransfer) {
  // One value for every point: whatever the iso factor, the weighted mean is that
  // value, on the unsmoothed mesh as on the smoothed copy that takes it over.
  pts.pos = {GWKVec3(0, 0, 0), GWKVec3(0.8f, 0, 0), GWKVec3(0, 0.8f, 0)};
  pts.iso = 2.5f;
  const GWKVec3 vel[3] = {GWKVec3(1, -2, 3), GWKVec3(1, -2, 3), GWKVec3(1, -2, 3)};
  const GWKVec4 col[3] = {GWKVec4(0.2f, 0.4f, 0.6f, 0.8f), GWKVec4(0.2f, 0.4f, 0.6f, 0.8f),
                          GWKVec4(0.2f, 0.4f, 0.6f, 0.8f)};
  const float usr[3] = {0.7f, 0.7f, 0.7f};
  for (int32_t smooth : {0, 1}) {
    SCOPED_TRACE(smooth);
    m.settings.smEnable = smooth;
    m.settings.calcMotions = 1;
    m.settings.calcColors = 1;
    pts.Fill(m.pointInput);
    m.pointInput.vel = const_cast<GWKVec3*>(vel);
    m.pointInput.velCount = 3;
    m.pointInput.col = const_cast<GWKVec4*>(col);
    m.pointInput.colCount = 3;
    // Uses slot 1 and leaves slot 0 empty, so the output must keep a channel at its index and not
    // move it up.
    m.pointInput.usrFlt[1] = const_cast<float*>(usr);
    m.pointInput.usrFltCount[1] = 3;
    ASSERT_TRUE(m.CheckAndFix(false, nullptr, nullptr, nullptr, nullptr));
    ASSERT_EQ(m.BuildGeometry(out), 0);
    ASSERT_GT(out.numVert, 0);
    // gSteps keeps the lines of both passes; the check holds because the pass without smoothing
    // comes first.
    EXPECT_EQ(Has(gSteps, ";Transfer Data;"), smooth != 0);
    ASSERT_TRUE(out.vertMtn && out.polyNCol && out.vertUsrFlt[1]);
    EXPECT_EQ(out.vertUsrFlt[0], nullptr);
    for (int32_t v = 0; v < out.numVert; ++v) {
      EXPECT_NEAR(out.vertMtn[v].x, 1.0f, 1e-4f);
      EXPECT_NEAR(out.vertMtn[v].y, -2.0f, 1e-4f);
      EXPECT_NEAR(out.vertMtn[v].z, 3.0f, 1e-4f);
      EXPECT_NEAR(out.vertUsrFlt[1][v], 0.7f, 1e-5f);
    }
    // Colours are stored per polygon corner, unlike motion and user values, which are per vertex,
    // hence the other loop bound.
    for (int64_t k = 0; k < out.NodeCount(); ++k) {
      EXPECT_NEAR(out.polyNCol[k].x, 0.2f, 1e-5f);
      EXPECT_NEAR(out.polyNCol[k].w, 0.8f, 1e-5f);
    }
  }
}

TEST(MesherPostProcess, PcaSearchDistance) {
  GWKMesher m;
  float rad = 0.5f, fof = 0.5f;
  GWKVec3 pos[3];
  m.pointInput.pos = pos;
  m.pointInput.posCount = 3;
  m.pointInput.rad = &rad;
  m.pointInput.radCount = 1;
  m.pointInput.fof = &fof;
  m.pointInput.fofCount = 1;
  m.settings.levelOfDetail = 4.0f;
  m.settings.pnWeightCutoff = 0.25f;
  // A cutoff above 0 is returned as it is. The cast matters little for 0.25, which is exact in
  // both types, but keeps the comparison among doubles.
  EXPECT_EQ(PcaNormalSearchDistance(m), (double)0.25f);
  m.settings.pnWeightCutoff = 0.0f;
  // Without a cutoff the distance comes from the cell size 1/4, squared 0.0625: 512 x 0.0625 / pi
  // is about 10.19, and half its root about 1.60.
  EXPECT_NEAR(PcaNormalSearchDistance(m), 0.5 * std::sqrt(512 * 0.0625 / 3.1415927), 1e-6);
  m.settings.pnMaxNeighbors = 100000;
  // With 100000 in place of 512 the same formula would give about 22.3; the expected 2.0 shows
  // that the distance has an upper limit, here twice the sum of radius and falloff.
  EXPECT_NEAR(PcaNormalSearchDistance(m), 2.0, 1e-9);
}

}  // namespace
