// Cache files per frame: every format written and read back, the Softimage
// motion switches, and the failures of reading and writing.
#include <signal.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <fstream>

#include "core/mem_tracker.h"
#include "core/stopwatch.h"
#include "create_mesh_test_util.h"
#include "plugin/cache_files.h"
#include "plugin/create_mesh.h"
#include "plugin/eval_params.h"

namespace {

using meshtest::Lines;
using meshtest::TempDir;
using standin::LogKind;

// True when the file can be opened for reading, so a file that is there but unreadable counts as
// missing.
bool Exists(const std::string& name) {
  std::ifstream f(name);
  return f.good();
}

// Calls the cache functions directly, without a scene. Write and Read share params.result: a save
// takes its geometry from there and a load puts it back there, so a test that must prove a load
// has to clear or change the result in between. The tests compare the whole error log, which is
// why each one starts from reset state.
class CacheFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    standin::ResetAll();
    params.m_mnActive = true;
    params.m_dtCalcNormals = true;
    params.m_dtCalcMotions = true;
    params.m_dtScaleMotionsCache = 1.0f;
    // This pair must stay reciprocal. The factor 1/24 that the Softimage test expects in the file
    // comes from these values.
    params.secondsPerFrame = 1.0 / 24.0;
    params.framesPerSecond = 24.0;
    // snprintf ends the text within the field but cuts a longer one silently, so a test with a
    // long path has to stay inside the field to get the name it expects.
    std::snprintf(params.m_fcPath, sizeof(params.m_fcPath), "%s", dir.path().c_str());
    std::snprintf(params.m_fcFilename, sizeof(params.m_fcFilename), "cache_file");
  }
  void TearDown() override { standin::ClearFaults(); }

  // The cube of the frame: shifted by frame / 8 so that frames differ.
  void FrameGeometry(double frame) {
    // The cube is built anew before the shift, so the shifts of successive calls do not add up:
    // frame 3 lies at +0.375, not at +0.75. Eighths are exact in binary floating point, which lets
    // the lossless formats be compared with a tolerance of zero.
    meshtest::MakeCube(*params.result, true);
    for (int32_t i = 0; i < params.result->numVert; ++i) params.result->vertPos[i].x += (float)frame / 8;
  }
  // Builds the name from the current path, format and frame in params, so these must be set before
  // Write or Read. A refused name is recorded as a test failure but does not stop the test.
  MString Name(int32_t* type) {
    MString name;
    EXPECT_EQ(BuildCacheName(params, &name, type), 0);
    return name;
  }
  // Returns the writer's code, 0 for success. The type found along with the name is handed on to
  // the writer, while Read below passes the name alone.
  int32_t Write() {
    int32_t type = -1;
    MString name = Name(&type);
    return WriteCacheFile(params, name, type, &tracker, &stopwatch);
  }
  int32_t Read() {
    int32_t type = -1;
    MString name = Name(&type);
    return ReadCacheFile(params, name, &stopwatch);
  }

  TempDir dir;
  EvalParams params;
  GWKMemTracker tracker = GWKMemTrackerOn();
  GWKStopwatch stopwatch;
};

// All three frames of a format are written before the first is read. If the names ignored the
// frame, the last save would have replaced the others and the x check of frames 1 and 2 would
// fail.
TEST_F(CacheFiles, EveryFormatReadsBackEachFrame) {
  const struct {
    int32_t format;
    int32_t polygons;  // RealFlow holds triangles
    float tolerance;
  } cases[] = {{0, 6, 0.0f}, {1, 6, 1e-5f}, {2, 6, 1e-5f}, {3, 12, 0.0f}, {4, 6, 0.0f}};
  // Each format must be read back before the next is written, because format 1 writes over the
  // files of format 0.
  for (const auto& c : cases) {
    params.m_fcFileformat = c.format;
    for (double frame = 1; frame <= 3; ++frame) {
      params.frame = frame;
      FrameGeometry(frame);
      ASSERT_EQ(Write(), 0) << c.format << " " << frame;
    }
    for (double frame = 1; frame <= 3; ++frame) {
      params.frame = frame;
      // Without this the geometry just written would still be here, and a read that loaded nothing
      // would pass.
      params.result->Clear();
      ASSERT_EQ(Read(), 0) << c.format << " " << frame;
      const GWKGeometry& g = *params.result;
      // Stops the test here, since the loop below indexes eight vertices.
      ASSERT_EQ(g.numVert, 8) << c.format;
      EXPECT_EQ(g.numPoly, c.polygons) << c.format;
      GWKGeometry want;
      meshtest::MakeCube(want);
      for (int32_t i = 0; i < 8; ++i) {
        EXPECT_NEAR(g.vertPos[i].x, want.vertPos[i].x + frame / 8, c.tolerance) << c.format;
        EXPECT_NEAR(g.vertPos[i].y, want.vertPos[i].y, c.tolerance) << c.format;
        EXPECT_NEAR(g.vertPos[i].z, want.vertPos[i].z, c.tolerance) << c.format;
      }
    }
  }
  // Five formats times three frames make 15 saves. Formats 0 and 1 use the same three names, which
  // leaves 12 files.
  EXPECT_EQ(dir.Files().size(), 12u);  // the two qoMesh2 forms share their names
  EXPECT_TRUE(Lines(LogKind::kError).empty());
}

// Follows one motion through file and scene. Vertex 3 has x motion 3 per second in the scene; with
// the write switch on, format 4 stores 3 / 24 = 0.125. Reading with the read switch off returns
// 0.125 as stored, and with it on multiplies by 24 again and returns 3.
TEST_F(CacheFiles, SoftimageMotionsArePerFrameInTheFileOnly) {
  const struct {
    int32_t format;
    float fileScale;  // motion in the file per motion in the scene
  } cases[] = {{4, 1.0f / 24.0f}, {0, 1.0f / 24.0f}, {3, 1.0f}};  // RealFlow ignores both switches
  for (const auto& c : cases) {
    params.m_fcFileformat = c.format;
    params.frame = 1;
    FrameGeometry(1);
    // Stays on for the remaining cases, whereas the read switch is turned off again at the end of
    // each pass so that every save starts from the same settings.
    params.m_fcXSIcompatibleMotionsW = true;
    ASSERT_EQ(Write(), 0);
    for (int32_t i = 0; i < 8; ++i)  // the scene keeps per-second motions
      EXPECT_EQ(params.result->vertMtn[i].x, (float)i) << c.format;
    EXPECT_EQ(tracker.used, 0);  // the copy is gone

    // The same file is read twice, so the difference between the two results comes from the read
    // switch alone.
    for (bool xsiRead : {false, true}) {
      params.m_fcXSIcompatibleMotionsR = xsiRead;
      ASSERT_EQ(Read(), 0);
      ASSERT_NE(params.result->vertMtn, nullptr);
      // For format 3 both factors are 1, so its motions come back unscaled whichever way the
      // switch is set.
      float scale = xsiRead && c.format != 3 ? 1.0f : c.fileScale;
      // A reader may reorder the vertices: vertex j of the cube has motion (j, -j, 2j).
      GWKGeometry cube;
      meshtest::MakeCube(cube);
      ASSERT_EQ(params.result->numVert, 8);
      for (int32_t i = 0; i < 8; ++i) {
        const GWKVec3& p = params.result->vertPos[i];
        int32_t j = 0;
        // Finds the cube corner at this position, taking off the 0.125 shift of frame 1. The bound
        // on j is tested first, so the cube is not indexed past its end; a vertex that matches no
        // corner leaves j at 8 and fails the assertion below.
        while (j < 8 && !(std::fabs(p.x - 0.125f - cube.vertPos[j].x) < 1e-4f &&
                          p.y == cube.vertPos[j].y && p.z == cube.vertPos[j].z))
          ++j;
        ASSERT_LT(j, 8);
        const GWKVec3& m = params.result->vertMtn[i];
        // The allowance grows with the largest component, 2 * j * scale, as the rounding of a half
        // does. For j = 7 it is 0.03 at scale 1 and about 0.0032 at scale 1/24.
        float tol = 2e-3f * (1.0f + 2 * j * scale);  // GWK keeps motions as halves
        EXPECT_NEAR(m.x, j * scale, tol) << c.format << " " << xsiRead;
        EXPECT_NEAR(m.y, -j * scale, tol) << c.format << " " << xsiRead;
        EXPECT_NEAR(m.z, 2 * j * scale, tol) << c.format << " " << xsiRead;
      }
    }
    params.m_fcXSIcompatibleMotionsR = false;
  }
}

// Goes through createMesh in mode 2, which loads instead of saving. Error 45 is expected twice:
// once below the line naming the file, and again below the line about the mesh.
TEST_F(CacheFiles, MissingFrameFailsWithTheFullName) {
  // This directory is never created, so opening the file must fail. The path with its 900 letters
  // still has to fit m_fcPath, or the name in the log would differ from the one expected.
  std::string longDir = dir / std::string(900, 'd');  // the line is not cut
  std::snprintf(params.m_fcPath, sizeof(params.m_fcPath), "%s", longDir.c_str());
  params.m_fcMode = 2;
  params.m_fcFileformat = 4;
  params.frame = 5;
  MFnMeshData data;
  MObject mesh = data.create();
  qoM5 node;
  MStatus status;
  createMesh(node, params, mesh, status);
  EXPECT_EQ(status, MS::kFailure);
  std::string name = longDir + "/cache_file.5.gwk";
  EXPECT_EQ(Lines(LogKind::kError), (std::vector<std::string>{
                                        "[qoM5] failed to read \"" + name + "\"",
                                        "[qoM5] error 45: unable to find or open file.",
                                        "[qoM5] failed to create the polygon mesh.",
                                        "[qoM5] error 45: unable to find or open file."}));
  // Even after the failure the output object must be a readable mesh with nothing in it.
  meshtest::MeshCounts c = meshtest::Counts(mesh);
  EXPECT_EQ(c.vertices, 0);
  EXPECT_EQ(c.polygons, 0);
}

TEST_F(CacheFiles, FailedWriteLeavesNoPartialFile) {
  params.m_fcFileformat = 4;
  params.frame = 1;
  FrameGeometry(1);
  params.m_fcXSIcompatibleMotionsW = true;
  int32_t type = -1;
  MString name = Name(&type);
  // Files may not grow beyond 64 bytes: the writer fails part way.
  signal(SIGXFSZ, SIG_IGN);
  rlimit old;
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  // Only the soft limit is lowered. The hard limit stays as it was, so an unprivileged process can
  // raise the soft one again.
  small.rlim_cur = 64;
  setrlimit(RLIMIT_FSIZE, &small);
  int32_t code = WriteCacheFile(params, name, type, &tracker, &stopwatch);
  // Restored before the first check, because the limit holds for the whole process and would also
  // hit a test report written to a file.
  setrlimit(RLIMIT_FSIZE, &old);
  EXPECT_EQ(code, 135);
  EXPECT_FALSE(Exists(name.asChar()));
  std::vector<std::string> errors = Lines(LogKind::kError);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0], "[qoM5] failed to write \"" + std::string(name.asChar()) + "\"");
  // Compares just the 17 characters up to the colon; the message after them is left open and
  // printed on a mismatch.
  EXPECT_EQ(errors[1].compare(0, 17, "[qoM5] error 135:"), 0) << errors[1];
  // If the file's scaling had leaked into the scene, this would be 3 / 24 = 0.125.
  EXPECT_EQ(params.result->vertMtn[3].x, 3.0f);  // per second again after the failed write
  EXPECT_EQ(tracker.used, 0);

  // Over an earlier file of the frame, the failed save keeps that file as it was.
  {
    FILE* f = fopen(name.asChar(), "wb");
    ASSERT_TRUE(f);
    fputs("earlier frame", f);
    fclose(f);
  }
  setrlimit(RLIMIT_FSIZE, &small);
  code = WriteCacheFile(params, name, type, &tracker, &stopwatch);
  setrlimit(RLIMIT_FSIZE, &old);
  EXPECT_EQ(code, 135);
  // Reads at most 31 bytes, more than the 13 of the earlier text, so appended or replaced content
  // would show in the comparison.
  char kept[32] = {};
  FILE* f = fopen(name.asChar(), "rb");
  ASSERT_TRUE(f);
  size_t got = fread(kept, 1, sizeof kept - 1, f);
  fclose(f);
  EXPECT_EQ(std::string(kept, got), "earlier frame");
}

TEST_F(CacheFiles, FailedMotionCopyIsAFailureAndWritesNothing) {
  params.m_fcFileformat = 4;
  params.frame = 1;
  FrameGeometry(1);
  params.m_fcXSIcompatibleMotionsW = true;
  // With a limit of zero bytes the first tracked allocation fails. That is the copy of the
  // motions, which has to exist before they can be scaled for the file.
  tracker.limitOn = 1;  // no room for the copy
  tracker.limit = 0;
  EXPECT_EQ(Write(), 10);
  EXPECT_TRUE(dir.Files().empty());
  // The failed copy is the one error logged: no line about a failed write follows, as the save is
  // given up before that.
  EXPECT_EQ(Lines(LogKind::kError),
            std::vector<std::string>{
                "[qoM5] failed to make the motions Softimage compatible (memory error)."});
  EXPECT_EQ(params.result->vertMtn[3].x, 3.0f);
}

// Writing inside a full run: the mesher meshes the null's point, then writes.
class CacheRun : public meshtest::MesherScene {
 protected:
  // The base class has to set up first, since the settings go to the node it makes. Mode 1 saves
  // the meshed frame. The path is left to the tests, each of which must set it before Evaluate.
  void SetUp() override {
    MesherScene::SetUp();
    Set("m_fcMode", 1);
    Set("m_fcFileformat", 4);
    SetText("m_fcFilename", "cache_file");
  }
  TempDir dir;
};

TEST_F(CacheRun, UncreatableDirectoryFailsAndLeavesNoFile) {
  // The temporary stream closes at the end of this statement, so the file is in place before the
  // run. A regular file in the middle of the path makes it impossible to create "sub" below it.
  std::ofstream(dir / "blocker") << "a file where a directory should be";
  SetText("m_fcPath", dir / "blocker/sub");
  MStatus status;
  MObject mesh = Evaluate(1, &status);
  EXPECT_EQ(status, MS::kFailure);
  std::string name = dir / "blocker/sub/cache_file.1.gwk";
  // The same pattern as for a failed read, with code 133 logged twice, plus a last line from the
  // full run that createMesh alone does not log.
  EXPECT_EQ(Lines(LogKind::kError),
            (std::vector<std::string>{
                "[qoM5] failed to write \"" + name + "\"",
                "[qoM5] error 133: error while saving geometry: cannot open file.",
                "[qoM5] failed to create the polygon mesh.",
                "[qoM5] error 133: error while saving geometry: cannot open file.",
                "[qoM5] ERROR creating mesh."}));
  EXPECT_EQ(dir.Files(), std::vector<std::string>{dir / "blocker"});
  EXPECT_EQ(meshtest::Counts(mesh).vertices, 0);
}

TEST_F(CacheRun, DontSetMayaMeshWritesTheFileOnly) {
  SetText("m_fcPath", dir.path());
  for (bool dontSet : {false, true}) {
    Set("m_fcDontSetMayaMesh", dontSet ? 1 : 0);
    MStatus status;
    MObject mesh = Evaluate(2, &status);
    EXPECT_TRUE(status);
    EXPECT_TRUE(Lines(LogKind::kError).empty());
    std::string name = dir / "cache_file.2.gwk";
    ASSERT_TRUE(Exists(name));
    GWKGeometry g;
    ASSERT_EQ(g.Load(name.c_str(), true, true, true, true, nullptr, nullptr, nullptr, nullptr, false), 0);
    // Rules out an empty file, with which the comparison below would hold as 0 == 0 when the mesh
    // is set.
    EXPECT_GT(g.numVert, 0);
    EXPECT_EQ(meshtest::Counts(mesh).vertices, dontSet ? 0 : g.numVert) << dontSet;
    // The second pass uses the same frame and name, so its existence check proves a new save only
    // if this file is gone.
    std::remove(name.c_str());
  }
}

TEST_F(CacheRun, NoPointMeansNoMeshingAndNoFile) {
  SetText("m_fcPath", dir.path());
  MPlug in = MFnDependencyNode(mesher_).findPlug("inObject", true).elementByLogicalIndex(0);
  // Without its one input the mesher has nothing to mesh. That counts as success with an empty
  // mesh, not as an error. The disconnection is asserted because a point left connected would be
  // meshed and saved.
  ASSERT_TRUE(standin::Disconnect(MFnDependencyNode(null_).findPlug("outObject", true), in));
  MStatus status;
  MObject mesh = Evaluate(1, &status);
  EXPECT_TRUE(status);
  EXPECT_TRUE(Lines(LogKind::kError).empty());
  EXPECT_EQ(meshtest::Counts(mesh).vertices, 0);
  EXPECT_TRUE(dir.Files().empty());
}

// The path goes in through the node's attribute, so it is the plugin and not the test that meets
// the 2100 letters. It must refuse them with error 7; cutting the path to the field would save
// under a different directory.
TEST_F(CacheRun, TooLongPathIsRefusedThroughTheFailurePath) {
  SetText("m_fcPath", dir / std::string(2100, 'p'));
  MStatus status;
  MObject mesh = Evaluate(1, &status);
  EXPECT_EQ(status, MS::kFailure);
  EXPECT_TRUE(meshtest::Has(Lines(LogKind::kError), "[qoM5] error 7: illegal parameter value."));
  EXPECT_TRUE(dir.Files().empty());
  EXPECT_EQ(meshtest::Counts(mesh).vertices, 0);
}

}  // namespace
