// createMesh through the mesher node's evaluation: the verbose lines, the
// failure path, the cancel, and the progress statuses of a meshing run.
#include "create_mesh_test_util.h"

namespace {

using meshtest::AllLines;
using meshtest::Has;
using meshtest::Lines;
using meshtest::Starting;
using meshtest::TempDir;
using standin::LogKind;

class CreateMesh : public meshtest::MesherScene {
 protected:
  // Mode "Simulate and Write" into dir, the host interactive.
  void WriteInto(const TempDir& dir) {
    SetText("m_fcPath", dir.path());
    SetText("m_fcFilename", "cache_file");
    Set("m_fcMode", 1);
    // This format gives the .gwk ending that the file name in the cancel test relies on.
    Set("m_fcFileformat", 4);
    // The Ctrl cancel is honoured only in an interactive host, so without this the cancel test
    // would mesh to the end.
    standin::SetInteractive(true);
  }
};

TEST_F(CreateMesh, VerboseRunShowsFrameTimesCountsAndMemory) {
  Set("m_adPrVerbose", 1);
  MStatus status;
  MObject mesh = Evaluate(1, &status);
  ASSERT_TRUE(status);
  meshtest::MeshCounts counts = meshtest::Counts(mesh);
  ASSERT_GT(counts.vertices, 0);
  std::vector<std::string> info = Lines(LogKind::kInfo);
  ASSERT_FALSE(info.empty());
  EXPECT_EQ(info.front(), "[qoM5] createMesh() invoked for frame 1");
  std::vector<std::string> mine = Starting(info, "[qoM5] ");
  // The last five lines of the run, in this order.
  ASSERT_GE(mine.size(), 6u);
  // Points into the vector, which must not be changed while tail is in use.
  const std::string* tail = &mine[mine.size() - 5];
  EXPECT_EQ(tail[0].compare(0, 35, "[qoM5] time (create Maya mesh):    "), 0) << tail[0];
  EXPECT_EQ(tail[0].substr(tail[0].size() - 3), " ms");
  EXPECT_EQ(tail[1], "[qoM5] #vertices:      " + std::to_string(counts.vertices));
  EXPECT_EQ(tail[2], "[qoM5] #polygons:      " + std::to_string(counts.polygons));
  EXPECT_EQ(tail[3].compare(0, 23, "[qoM5] #polygon nodes: "), 0) << tail[3];
  // The count starts after the 23 characters of the label. A polygon has at least three corners,
  // so this lower bound holds for whatever mix of polygons the mesher makes.
  EXPECT_GE(std::stol(tail[3].substr(23)), 3L * counts.polygons);
  // The point arrays are still held when the memory line is shown.
  EXPECT_EQ(tail[4].compare(0, 15, "[qoM5] memory: "), 0) << tail[4];
  EXPECT_EQ(tail[4].substr(tail[4].size() - 8), " byte(s)");
  // A total of zero would mean the arrays had been released before the line was written.
  EXPECT_NE(tail[4], "[qoM5] memory: 0 byte(s)");
  EXPECT_TRUE(Lines(LogKind::kError).empty());
}

// Switched off and told not to keep its mesh, the node still succeeds and prints its counts as
// zeros instead of leaving the lines out.
TEST_F(CreateMesh, EmptyResultShowsZeroCounts) {
  Set("m_adPrVerbose", 1);
  Set("m_adPrKeepMeshOnDisable", 0);
  Set("m_mnActive", 0);
  MStatus status;
  MObject mesh = Evaluate(1, &status);
  ASSERT_TRUE(status);
  std::vector<std::string> info = Lines(LogKind::kInfo);
  EXPECT_TRUE(Has(info, "[qoM5] #vertices:      0"));
  EXPECT_TRUE(Has(info, "[qoM5] #polygons:      0"));
  EXPECT_TRUE(Has(info, "[qoM5] #polygon nodes: 0"));
  // Counts gives -1 when the object is no mesh, so 0 also shows that a valid, empty mesh came out.
  EXPECT_EQ(meshtest::Counts(mesh).vertices, 0);
}

TEST_F(CreateMesh, GatheringFailureTakesTheFailurePath) {
  // A node that is no input node on inObject: the gathering reports code 14.
  MStatus st;
  MObject other = standin::CreateNode("qoM5", "other", &st);
  ASSERT_TRUE(st);
  // Element 0 already holds the null input from the set-up, so the wrong node goes to element 1.
  MPlug in = MFnDependencyNode(mesher_).findPlug("inObject", true).elementByLogicalIndex(1);
  ASSERT_TRUE(standin::Connect(MFnDependencyNode(other).findPlug("m_fcFilename", true), in));
  Set("m_adPrVerbose", 1);
  standin::ClearLog();
  MStatus status;
  MObject mesh = Evaluate(1, &status);
  EXPECT_EQ(status, MS::kFailure);
  // The exact list also fixes the order, from the cause outwards: the bad connection, the failed
  // mesh creation with its code, and last the node's own line.
  EXPECT_EQ(Lines(LogKind::kError), (std::vector<std::string>{
                                        "[qoM5] an unknown node is connected.",
                                        "[qoM5] failed to create the polygon mesh.",
                                        "[qoM5] error 14: unknown data type.",
                                        "[qoM5] ERROR creating mesh."}));
  // Verbose is on, so the missing counts show that the failure path leaves before the statistics.
  EXPECT_TRUE(Starting(Lines(LogKind::kInfo), "[qoM5] #vertices").empty());
  meshtest::MeshCounts counts = meshtest::Counts(mesh);
  EXPECT_EQ(counts.vertices, 0);
  EXPECT_EQ(counts.polygons, 0);
}

TEST_F(CreateMesh, CancelIsOneWarningAnEmptyMeshAndNoFile) {
  TempDir dir;
  WriteInto(dir);
  Set("m_adPrLRCtrlCancels", 1);
  // With 0 the keys count as held from the first time they are asked for; -1 below turns this off
  // again.
  PlatformSetCtrlKeysHeldAfter(0);
  standin::ClearLog();
  MStatus status;
  MObject mesh = Evaluate(1, &status);
  // Unlike a failure, a cancel leaves the status at success, and the log holds a single warning
  // and no error line.
  EXPECT_TRUE(status);
  EXPECT_EQ(AllLines(), std::vector<std::string>{"[qoM5] meshing canceled by user."});
  EXPECT_EQ(Lines(LogKind::kWarning), std::vector<std::string>{"[qoM5] meshing canceled by user."});
  EXPECT_EQ(meshtest::Counts(mesh).vertices, 0);
  // The mode asks for a file, yet a cancelled frame must leave none, not even an empty one, in the
  // cache directory.
  EXPECT_TRUE(dir.Files().empty());

  // Keys up again: the same set-up meshes and writes the frame.
  PlatformSetCtrlKeysHeldAfter(-1);
  mesh = Evaluate(1, &status);
  EXPECT_TRUE(status);
  EXPECT_GT(meshtest::Counts(mesh).vertices, 0);
  // The frame number evaluated, 1, stands between the base name and the ending.
  EXPECT_EQ(dir.Files(), std::vector<std::string>{dir / "cache_file.1.gwk"});
}

TEST_F(CreateMesh, ProgressStatusesOfAWritingRun) {
  TempDir dir;
  WriteInto(dir);
  // The set-up of the fixture switches the progress bar off, so it has to be turned on for this
  // test.
  Set("m_mnProgressBar", 1);
  standin::ClearProgress();
  MStatus status;
  Evaluate(1, &status);
  ASSERT_TRUE(status);
  std::vector<std::string> statuses;
  for (const standin::ProgressCall& call : standin::ProgressCalls())
    if (call.call == "setProgressStatus") statuses.push_back(call.text);
  // createMesh's own statuses, in order, with the engine's in between.
  const char* mine[] = {"initializing__________________________________________",
                        "gathering inputs.", "write geo to disk.", "create final Maya mesh.",
                        "Done."};
  // Moves on only when the next expected text turns up, passing over the engine's statuses. It
  // reaches 5 only if all five appear in this order; the check on 5 stops reading past the array.
  size_t at = 0;
  for (const std::string& s : statuses)
    if (at < 5 && s == mine[at]) ++at;
  EXPECT_EQ(at, 5u);
  ASSERT_FALSE(statuses.empty());
  // The search above would accept other statuses before the first or after the last match, so both
  // ends are checked separately.
  EXPECT_EQ(statuses.front(), mine[0]);
  EXPECT_EQ(statuses.back(), "Done.");
}

}  // namespace
