// The host output mesh from a result geometry: points and polygons, vertex
// normals, colours or motions as colours, per-corner UVs, and what a failed
// host call leaves out.
#include <maya/MColorArray.h>
#include <maya/MFloatArray.h>
#include <maya/MFloatPointArray.h>
#include <maya/MVector.h>

#include "create_mesh_test_util.h"
#include "plugin/create_mesh.h"
#include "plugin/eval_params.h"
#include "plugin/output_mesh.h"

namespace {

using meshtest::Has;
using meshtest::Lines;
using standin::LogKind;

// Turns a known cube into host mesh data and compares what the host functions read back with the
// source geometry. The direct tests call Build, which runs only BuildOutputMesh on geo, while the
// derived fixture saves geo as a cache file and goes through createMesh, so that reading the file
// and falling back to an empty mesh are covered too. The helpers and the tests share params, mesh
// and status: a test sets params, runs, then inspects mesh, status and the host log. Failures are
// provoked by arming a named host call just before the run.
class OutputMesh : public ::testing::Test {
 protected:
  void SetUp() override {
    standin::ResetAll();
    meshtest::MakeCube(geo, true);
  }
  // Runs even when a failed ASSERT leaves a test before its own ClearFaults, so an armed fault
  // does not outlive the test.
  void TearDown() override { standin::ClearFaults(); }

  // Builds the mesh of geo into fresh mesh data; returns BuildOutputMesh's answer.
  bool Build() {
    // Fresh data for each call keeps one case's colours or UVs from showing up in the next. params
    // is not reset, so its switches carry over between calls.
    MFnMeshData data;
    mesh = data.create();
    MFnMesh fn;
    status = MS::kSuccess;
    return BuildOutputMesh(geo, params, mesh, fn, status);
  }
  std::vector<MColor> Colors() {
    MFnMesh fn(mesh);
    MColorArray c;
    fn.getVertexColors(c);
    return c.items();
  }

  GWKGeometry geo;
  EvalParams params;
  MObject mesh;
  MStatus status;
};

TEST_F(OutputMesh, CarriesPointsNormalsColoursAndOneUvPerCorner) {
  ASSERT_TRUE(Build());
  ASSERT_TRUE(status);
  MFnMesh fn(mesh);
  ASSERT_EQ(fn.numVertices(), 8);
  ASSERT_EQ(fn.numPolygons(), 6);
  MFloatPointArray pts;
  fn.getPoints(pts);
  const GWKVec3* nrm = geo._DynGetVertNrm();
  std::vector<MColor> colors = Colors();
  ASSERT_EQ(colors.size(), 8u);
  for (unsigned int i = 0; i < 8; ++i) {
    EXPECT_EQ(pts[i].x, geo.vertPos[i].x);
    EXPECT_EQ(pts[i].y, geo.vertPos[i].y);
    EXPECT_EQ(pts[i].z, geo.vertPos[i].z);
    MVector n;
    ASSERT_TRUE(fn.getVertexNormal((int)i, false, n));
    // MVector holds doubles, so each component is narrowed before it is compared with the
    // geometry's float.
    EXPECT_FLOAT_EQ((float)n.x, nrm[i].x);
    EXPECT_FLOAT_EQ((float)n.y, nrm[i].y);
    EXPECT_FLOAT_EQ((float)n.z, nrm[i].z);
    EXPECT_EQ(colors[i], MColor(i / 8.0f, 0.25f, 0.5f, 0.75f)) << i;
  }
  // Six quads have 6 x 4 = 24 corners, and each corner gets a UV of its own although the cube has
  // only 8 vertices. Corner k of the whole mesh uses UV k, so polygon 2 uses UVs 8 to 11.
  MFloatArray u, v;
  ASSERT_TRUE(fn.getUVs(u, v));
  ASSERT_EQ(u.length(), 24u);
  ASSERT_EQ(v.length(), 24u);
  MIntArray uvCounts, uvIds;
  ASSERT_TRUE(fn.getAssignedUVs(uvCounts, uvIds));
  ASSERT_EQ(uvCounts.length(), 6u);
  ASSERT_EQ(uvIds.length(), 24u);
  for (unsigned int k = 0; k < 24; ++k) {
    EXPECT_EQ(u[k], geo.polyNUvw[k].x);  // W dropped
    EXPECT_EQ(v[k], geo.polyNUvw[k].y);
    EXPECT_EQ(uvIds[k], (int)k);  // no sharing
  }
  for (unsigned int j = 0; j < 6; ++j) EXPECT_EQ(uvCounts[j], 4);
  EXPECT_TRUE(Lines(LogKind::kError).empty());
  EXPECT_TRUE(Lines(LogKind::kWarning).empty());
}

// Calculating and storing motions must both be on for motions to land in the colours. Whether
// colours are calculated too decides only about the warning: the first two rows give the same
// motion colours, but only the first loses vertex colours by it and warns.
TEST_F(OutputMesh, MotionsReplaceColoursOnlyWhenBothSwitchesAreOn) {
  const struct {
    bool calcColors, calcMotions, store;
    bool motionColors;
    int warnings;
  } cases[] = {
      {true, true, true, true, 3},
      {false, true, true, true, 0},
      {true, false, true, false, 0},
      {true, true, false, false, 0},
  };
  for (const auto& c : cases) {
    standin::ClearLog();
    params.m_dtCalcColors = c.calcColors;
    params.m_dtCalcMotions = c.calcMotions;
    params.m_dtStoreMotionsInColorSet = c.store;
    ASSERT_TRUE(Build());
    std::vector<MColor> colors = Colors();
    ASSERT_EQ(colors.size(), 8u);
    for (unsigned int i = 0; i < 8; ++i) {
      // A motion fills RGB unscaled and unclamped with alpha 1, so vertex 3 expects (3, -3, 6, 1).
      MColor want = c.motionColors ? MColor((float)i, -(float)i, 2.0f * i, 1.0f)
                                   : MColor(i / 8.0f, 0.25f, 0.5f, 0.75f);
      EXPECT_EQ(colors[i], want) << i;
    }
    std::vector<std::string> warnings = Lines(LogKind::kWarning);
    // Has to stop the test on a mismatch, as the lines below index three warnings.
    ASSERT_EQ((int)warnings.size(), c.warnings);
    if (c.warnings == 3) {
      EXPECT_EQ(warnings[0], "KNOWN LIMITATION of the current qoMesher5 version:");
      EXPECT_EQ(warnings[1], "Using \"Store Motions in Color Set\" overwrites the vertex colors.");
      EXPECT_EQ(warnings[2], "Disable either \"Calculate Colors\" or \"Store Motions in Color Set\".");
    }
  }
}

// Normals, colours and UVs are optional extras: when one cannot be added, the build still returns
// true with a good status, logs exactly one error and goes on with the rest.
TEST_F(OutputMesh, FailedSubStepLeavesOnlyItsDataOut) {
  const struct {
    const char* fault;
    const char* error;
    bool colorsKept, uvsKept;
  } cases[] = {
      {"MVectorArray::setLength", "[qoM5] failed to resize arrays for the vertex normals.", true, true},
      {"setVertexNormals", "[qoM5] failed to assign the vertex normals.", true, true},
      {"MColorArray::setLength", "[qoM5] failed to resize arrays for the vertex colors.", false, true},
      {"setVertexColors", "[qoM5] failed to set vertex colors.", false, true},
      {"MFloatArray::setLength", "[qoM5] failed to resize arrays for the UVs.", true, false},
      {"setUVs", "[qoM5] failed to set the UVs.", true, false},
      {"assignUVs", "[qoM5] failed to assign the UVs.", true, true},
  };
  for (const auto& c : cases) {
    standin::ClearLog();
    standin::FailNext(c.fault);
    ASSERT_TRUE(Build()) << c.fault;
    EXPECT_TRUE(status) << c.fault;
    EXPECT_EQ(Lines(LogKind::kError), std::vector<std::string>{c.error}) << c.fault;
    MFnMesh fn(mesh);
    EXPECT_EQ(fn.numVertices(), 8) << c.fault;
    EXPECT_EQ(fn.numPolygons(), 6) << c.fault;
    // The host answers with eight colours even when setting them failed, so the size tells
    // nothing; the value of vertex 1, red 1/8 = 0.125, shows whether they arrived.
    std::vector<MColor> colors = Colors();
    ASSERT_EQ(colors.size(), 8u);
    EXPECT_EQ(colors[1] == MColor(1 / 8.0f, 0.25f, 0.5f, 0.75f), c.colorsKept) << c.fault;
    MFloatArray u, v;
    fn.getUVs(u, v);
    // UVs are stored first and assigned to corners second. A failed setUVs therefore leaves 0 UVs,
    // while a failed assignUVs leaves all 24 stored.
    EXPECT_EQ(u.length(), c.uvsKept ? 24u : 0u) << c.fault;
    standin::ClearFaults();
  }
}

// Through createMesh: the frame's cache file read back and handed to the host.
class OutputMeshRun : public OutputMesh {
 protected:
  // The base SetUp must come first, since it builds the cube that is saved here. Folder, file name
  // and frame in params have to match the saved cube.1.gwk, or the read in createMesh finds no
  // file.
  void SetUp() override {
    OutputMesh::SetUp();
    params.m_mnActive = true;
    params.m_fcMode = 2;
    params.m_fcFileformat = 4;
    params.m_dtCalcNormals = true;
    params.readUVWs = true;
    params.frame = 1.0;
    std::snprintf(params.m_fcPath, sizeof(params.m_fcPath), "%s", dir.path().c_str());
    std::snprintf(params.m_fcFilename, sizeof(params.m_fcFilename), "cube");
    ASSERT_EQ(geo.Save((dir / "cube.1.gwk").c_str(), true, false, FT_GWK, 2, 0, 0, 2, nullptr,
                       nullptr, nullptr),
              0);
    standin::ClearLog();
  }
  // Each call gets a new node and new mesh data, so nothing but params, status and the cache file
  // passes from one run to the next.
  meshtest::MeshCounts Run() {
    MFnMeshData data;
    mesh = data.create();
    qoM5 node;
    createMesh(node, params, mesh, status);
    return meshtest::Counts(mesh);
  }
  // Built with the fixture and therefore ready before SetUp writes into it; each test has its own.
  meshtest::TempDir dir;
};

// Without the point or index arrays there is no mesh to build, so unlike a failed extra this ends
// the run with an error status and an empty mesh.
TEST_F(OutputMeshRun, UnsizableMainArraysLeaveTheEmptyMesh) {
  for (const char* fault : {"MFloatPointArray::setLength", "MIntArray::setLength"}) {
    standin::ClearLog();
    // With verbose output on, the missing "#vertices" line checked below shows that the run
    // stopped before reporting its counts.
    params.m_adPrVerbose = true;
    standin::FailNext(fault);
    meshtest::MeshCounts c = Run();
    EXPECT_EQ(status, MS::kInsufficientMemory) << fault;
    EXPECT_EQ(c.vertices, 0) << fault;
    EXPECT_EQ(c.polygons, 0) << fault;
    EXPECT_EQ(Lines(LogKind::kError), std::vector<std::string>{"[qoM5] failed to resize an array."});
    EXPECT_TRUE(meshtest::Starting(Lines(LogKind::kInfo), "[qoM5] #vertices").empty()) << fault;
    standin::ClearFaults();
  }
}

TEST_F(OutputMeshRun, FailedCreateIsAFailureAndAddsNoData) {
  const struct {
    int nth;  // 1: the empty mesh, 2: the final mesh
    std::vector<std::string> errors;
  } cases[] = {
      {1, {"[qoM5] failed to create the polygon mesh."}},
      {2, {}},  // the host's status tells; no normals or UVs are added to no mesh
  };
  for (const auto& c : cases) {
    standin::ClearLog();
    // createMesh creates twice in a run, so nth picks which of the two creates fails.
    standin::FailNth("MFnMesh::create", c.nth);
    meshtest::MeshCounts counts = Run();
    EXPECT_EQ(status, MS::kFailure) << c.nth;
    EXPECT_EQ(Lines(LogKind::kError), c.errors) << c.nth;
    // Accepts a negative count as well as 0, because after a failed create there may be no mesh to
    // count.
    EXPECT_LE(counts.vertices, 0) << c.nth;
    standin::ClearFaults();
  }
}

TEST_F(OutputMeshRun, ProgressRunsFromInitializingToDone) {
  params.m_mnProgressBar = true;
  meshtest::MeshCounts c = Run();
  ASSERT_TRUE(status);
  EXPECT_EQ(c.vertices, 8);
  std::vector<std::string> statuses;
  // Keeps only the status texts; the bar's other calls are left out, and its final value is
  // checked on its own below.
  for (const standin::ProgressCall& call : standin::ProgressCalls())
    if (call.call == "setProgressStatus") statuses.push_back(call.text);
  EXPECT_EQ(statuses, (std::vector<std::string>{
                          "initializing__________________________________________",
                          "create final Maya mesh.", "Done."}));
  EXPECT_EQ(standin::ProgressState().progress, 100);
}

}  // namespace
