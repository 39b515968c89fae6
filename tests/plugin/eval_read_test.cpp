// compute's reading of the mesher node into EvalParams, its progress window and
// its keep-mesh rule.
#include <maya/MFnMesh.h>
#include <maya/MFnMeshData.h>

#include <cstring>
#include <string>

#include "eval_scene.h"
#include "geometry/geometry.h"
#include "modifiers/generate.h"

namespace evaltest {
namespace {

using standin::LogKind;

TEST_F(EvalTest, PathLosesTrailingSeparatorsButNeverItsFirstCharacter) {
  struct Case {
    const char* typed;
    const char* read;
  };
  const Case cases[] = {
      {"C:/Temp/Cache/", "C:/Temp/Cache"},
      {"///", "/"},
      {"", ""},
      {"a/b\\/\\", "a/b"},
      {"\\", "\\"},
      {"x", "x"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(Plug("m", "m_fcPath").setString(c.typed));
    EvalParams p;
    ASSERT_TRUE(Read(p));
    EXPECT_STREQ(p.m_fcPath, c.read) << c.typed;
    EXPECT_FALSE(p.cacheSettingsInvalid);
  }
}

// The longest accepted path has 1023 characters and the longest file name 256. One more sets
// cacheSettingsInvalid and leaves the field empty, while the reading itself still succeeds, so a
// caller has to look at the flag and not only at the status.
TEST_F(EvalTest, TooLongCacheTextsAreFlaggedNotCut) {
  struct Case {
    const char* attr;
    size_t length;
    bool invalid;
  };
  const Case cases[] = {
      {"m_fcPath", 1023, false},
      {"m_fcPath", 1024, true},
      {"m_fcFilename", 256, false},
      {"m_fcFilename", 257, true},
  };
  for (const Case& c : cases) {
    // Both attributes feed the same flag. Without a new node the path of 1024 characters from the
    // second case would still be set in the third, and its valid file name would be reported as
    // invalid.
    standin::ResetScene();
    Script("createNode qoM5 -n m");
    std::string text(c.length, 'p');
    ASSERT_TRUE(Plug("m", c.attr).setString(text.c_str()));
    EvalParams p;
    ASSERT_TRUE(Read(p));
    const char* field = std::strcmp(c.attr, "m_fcPath") == 0 ? p.m_fcPath : p.m_fcFilename;
    EXPECT_EQ(p.cacheSettingsInvalid, c.invalid) << c.attr << " " << c.length;
    EXPECT_EQ(std::strlen(field), c.invalid ? 0u : c.length);
  }
}

// The plugs for calculating UVWs and for not setting the mesh are on in every case, so the
// differences come from the mode alone. Mode 0 drops the wish not to set the mesh, mode 1 keeps
// both switches, and mode 2 replaces calculating by reading.
TEST_F(EvalTest, CacheModeDecidesUvwReadingAndMeshSetting) {
  struct Case {
    int mode;
    bool calcUVWs, readUVWs, dontSet, guvEmpty;
  };
  const Case cases[] = {
      {0, true, false, false, false},
      {1, true, false, true, false},
      {2, false, true, false, true},
  };
  for (const Case& c : cases) {
    float lo[3] = {0, 0, 0}, hi[3] = {1, 1, 1};
    // The box is built again for each case so that guv has vertices before the reading. Otherwise
    // the expected emptiness in mode 2 would hold without the reading having done anything.
    ASSERT_EQ(CreateBox(*Mesher()->guv, lo, hi), 0);
    Plug("m", "m_fcMode").setShort((short)c.mode);
    Plug("m", "m_dtCalcUVWs").setBool(true);
    Plug("m", "m_fcDontSetMayaMesh").setBool(true);
    EvalParams p;
    ASSERT_TRUE(Read(p));
    EXPECT_EQ(p.m_dtCalcUVWs, c.calcUVWs) << c.mode;
    EXPECT_EQ(p.readUVWs, c.readUVWs) << c.mode;
    EXPECT_EQ(p.m_fcDontSetMayaMesh, c.dontSet) << c.mode;
    EXPECT_EQ(Mesher()->guv->numVert == 0, c.guvEmpty) << c.mode;
  }
}

// Elements 0, 3 and 5 are connected, and the inputs read from them must get the indices 0, 1 and
// 2.
TEST_F(EvalTest, ConnectedInputsAreNumberedWithoutGaps) {
  Input("qoM5Null", "a", 0);
  // Setting a value makes element 1 exist without a source node. A reading that counted existing
  // elements instead of connections would find four inputs.
  Plug("m", "inObject").elementByLogicalIndex(1).setString("not connected");
  Input("qoM5Curve", "b", 3);
  Input("qoM5Polymesh", "c", 5);
  Plug("a", "m_mpSpeed").setFloat(1.0f);
  Plug("a", "m_mpOffset").setFloat(0.25f);
  Plug("m", "m_mpSpeed").setFloat(2.0f);
  Plug("m", "m_mpOffset").setFloat(-0.5f);
  Plug("m", "m_exPrVerboseDebug").setBool(true);

  EvalParams p;
  ASSERT_TRUE(Read(p));
  ASSERT_EQ(p.inputCount, 3);
  EXPECT_LE(p.inputCount, p.inputCapacity);
  const char* names[] = {"a", "b", "c"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(MFnDependencyNode(p.inputs[i]).name(), names[i]);
    // inputIndex is the position in the packed arrays, not the element number: b sits on element 3
    // but gets index 1.
    EXPECT_EQ(p.inputSettings[i].filament.inputIndex, i);
  }
  const InputSettings& a = p.inputSettings[0];
  // Speeds are multiplied, 1 * 2 = 2, whereas offsets are added, 0.25 + -0.5 = -0.25.
  EXPECT_EQ(a.motionPlot.speed, 2.0f);
  EXPECT_EQ(a.motionPlot.offset, -0.25f);
  // Both input switches default on, both mesher switches off.
  EXPECT_EQ(a.motionPlot.active, 0);
  EXPECT_EQ(a.filament.active, 0);
  // This count has to be taken before the second reading below, which runs with the verbose switch
  // still on.
  EXPECT_EQ(standin::LogCount("[qoM5] amount of input objects: 3"), 1);

  // An effect is active for an input only if the mesher's switch and the input's own are both on.
  // The input switches are left at their defaults here, so turning on the mesher's pair is enough
  // to change both results from 0 to 1.
  Plug("m", "m_lfEnable").setBool(true);
  Plug("m", "m_mpEnable").setBool(true);
  EvalParams q;
  ASSERT_TRUE(Read(q));
  EXPECT_EQ(q.inputSettings[0].filament.active, 1);
  EXPECT_EQ(q.inputSettings[0].motionPlot.active, 1);
}

// Without inputs the two arrays stay null, so inputCount must be respected before either is
// indexed.
TEST_F(EvalTest, NoInputAllocatesNothingAndStillCountsVerbosely) {
  Plug("m", "m_exPrVerboseDebug").setBool(true);
  EvalParams p;
  ASSERT_TRUE(Read(p));
  EXPECT_EQ(p.inputCount, 0);
  EXPECT_EQ(p.inputs, nullptr);
  EXPECT_EQ(p.inputSettings, nullptr);
  EXPECT_EQ(standin::LogCount("[qoM5] amount of input objects: 0"), 1);
}

TEST_F(EvalTest, CreatedSceneGivesOneSettingsRecordPerInputInElementOrder) {
  const char* shapes[][2] = {
      {"locator", "l"}, {"nurbsCurve", "c"}, {"mesh", "s"}, {"particle", "p"}};
  for (const auto& shape : shapes) {
    Script(std::string("createNode transform -n ") + shape[1]);
    Script(std::string("createNode ") + shape[0] + " -n " + shape[1] + "Shape -p " + shape[1]);
  }
  Script("qoM5Create -s off -i lShape cShape sShape pShape");
  Script("setAttr qoM5Curve1.m_lfThickness 0.25");
  // The command makes a mesher of its own, next to the fixture's m. Read and Mesher look up m by
  // name, so the node, its data block and its output plug are fetched by hand here.
  MFnDependencyNode fn(standin::FindNode("qoM5_Node1"));
  qoM5* node = static_cast<qoM5*>(fn.userNode());
  MDataBlock data(node->standinNode());
  EvalParams p;
  ASSERT_TRUE(ReadEvalParams(*node, fn.findPlug("outMesh", true), data, p));
  ASSERT_EQ(p.inputCount, 4);
  // The order is that of the shapes given after -i: locator, curve, mesh, particle.
  const unsigned ids[] = {0x11FF31, 0x11FF32, 0x11FF33, 0x11FF34};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(MFnDependencyNode(p.inputs[i]).typeId().id(), ids[i]);
    EXPECT_EQ(p.inputSettings[i].filament.inputIndex, i);
    // Only the curve input's thickness was changed, so a different value at any index but 1 would
    // mean that records are mixed up or shared.
    EXPECT_EQ(p.inputSettings[i].filament.thickness, i == 1 ? 0.25f : 1.0f);
  }
  // The pointcloud node's own defaults: self on, speed 0.1 (times the mesher's 2).
  EXPECT_EQ(p.inputSettings[3].filament.self, 1);
  EXPECT_EQ(p.inputSettings[0].filament.self, 0);
  EXPECT_EQ(p.inputSettings[3].motionPlot.speed, 0.1f * 2.0f);
}

TEST_F(EvalTest, UvwMatrixCountsOnlyWhenConnected) {
  // Typed and unconnected: identity.
  Script("setAttr m.m_dtUVWsInitMatrix4f -type matrix 2 0 0 0 0 2 0 0 0 0 2 0 1 2 3 1");
  EvalParams p;
  ASSERT_TRUE(Read(p));
  // In a flat 4x4 matrix the diagonal lies at 0, 5, 10 and 15, the indices divisible by 5.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(p.m_dtUVWsInitMatrix4f[i], i % 5 == 0 ? 1.0f : 0.0f);

  // Connected and invertible: inverted; connected and singular: as read.
  struct Case {
    const char* scale;
    float diagonal;
  };
  // A scale of 2 is inverted to 0.5 on the diagonal. A scale of 0 has no inverse, so the matrix is
  // passed on with its zeros instead of failing the reading.
  const Case cases[] = {{"2 2 2", 0.5f}, {"0 0 0", 0.0f}};
  for (const Case& c : cases) {
    standin::ResetScene();
    Script("createNode qoM5 -n m");
    Script("createNode transform -n t");
    Script("createNode locator -n tShape -p t");
    Script(std::string("setAttr t.scale ") + c.scale);
    // The shape's world matrix includes the scale of its parent t, which is how the value set
    // above reaches the mesher.
    Script("connectAttr tShape.worldMatrix[0] m.m_dtUVWsInitMatrix4f");
    EvalParams q;
    ASSERT_TRUE(Read(q));
    EXPECT_EQ(q.m_dtUVWsInitMatrix4f[0], c.diagonal) << c.scale;
    EXPECT_EQ(q.m_dtUVWsInitMatrix4f[10], c.diagonal) << c.scale;
    EXPECT_EQ(q.m_dtUVWsInitMatrix4f[15], 1.0f) << c.scale;
  }
}

TEST_F(EvalTest, VolumesNeedStrengthAndAReadableConnection) {
  Script("createNode transform -n v");
  Script("createNode locator -n vShape -p v");
  Script("setAttr v.scale 4 4 4");
  Script("connectAttr vShape.worldMatrix[0] m.m_dtUVWsInitVolMatrix4f[0]");
  Plug("m", "m_dtUVWsInitUseVolumes").setBool(true);

  EvalParams on;
  ASSERT_TRUE(Read(on));
  EXPECT_TRUE(on.m_dtUVWsInitUseVolumes);
  ASSERT_EQ(on.volumeCount, 1);
  // Volume matrices are stored inverted, like the UVW matrix: a scale of 4 becomes 0.25.
  EXPECT_EQ(on.volumeMatrices[0].m[0], 0.25f);

  // The injected failure must not fail the whole reading. It switches the volumes off for this
  // evaluation, logs one line and leaves no data handle open.
  standin::FailNext("MPlug::asMDataHandle");
  EvalParams failing;
  ASSERT_TRUE(Read(failing));
  EXPECT_FALSE(failing.m_dtUVWsInitUseVolumes);
  EXPECT_EQ(failing.volumeCount, 0);
  EXPECT_EQ(standin::LogCount("[qoM5] failed to get data handle at UVW init. Volume."), 1);
  EXPECT_EQ(standin::OpenDataHandles(), 0);

  // The connection is readable again, so now it is the zero strength alone that turns the volumes
  // off, although their switch is still on.
  Plug("m", "m_dtUVWsInitVolStrength").setFloat(0.0f);
  EvalParams weak;
  ASSERT_TRUE(Read(weak));
  EXPECT_FALSE(weak.m_dtUVWsInitUseVolumes);
  EXPECT_EQ(weak.volumeCount, 0);
}

// With the switch off the count is 1 whatever the host offers. With it on the host's number is
// taken, but 0 and -2 are raised to 1, so later code can divide work by threadCount.
TEST_F(EvalTest, ThreadCountFollowsTheSwitchAndIsAtLeastOne) {
  struct Case {
    bool multithreaded;
    int hostThreads;
    int threadCount;
  };
  const Case cases[] = {{false, 4, 1}, {true, 3, 3}, {true, 0, 1}, {true, -2, 1}};
  for (const Case& c : cases) {
    standin::SetNumThreads(c.hostThreads);
    Plug("m", "m_exTtMultithreaded").setBool(c.multithreaded);
    EvalParams p;
    ASSERT_TRUE(Read(p));
    EXPECT_EQ(p.multithreaded, c.multithreaded ? 1 : 0);
    EXPECT_EQ(p.threadCount, c.threadCount) << c.hostThreads;
    // The reading also writes the threading flag into the node's own UVW geometry, so it changes
    // the node and not just p.
    EXPECT_EQ(Mesher()->guv->threading, p.multithreaded);
  }
}

TEST_F(EvalTest, TimeGivesFrameAndSecondsPerFrame) {
  standin::SetTimeUnit(MTime::kFilm);
  standin::SetCurrentTime(12.0);
  EvalParams p;
  ASSERT_TRUE(Read(p));
  EXPECT_EQ(p.frame, 12.0);
  // Film time runs at 24 frames per second, so one frame lasts 1/24 of a second.
  EXPECT_DOUBLE_EQ(p.secondsPerFrame, 1.0 / 24.0);
  EXPECT_DOUBLE_EQ(p.framesPerSecond, 24.0);
  EXPECT_TRUE(p.interactive);
}

TEST_F(EvalTest, NodeWithoutUvwGeometryFailsAndLeavesTheOutput) {
  qoM5* node = Mesher();
  GWKGeometry* guv = node->guv;
  node->guv = nullptr;
  MStatus st = Compute();
  // The geometry is put back before anything is checked, so the node has its pointer again even
  // when an expectation below fails.
  node->guv = guv;
  EXPECT_FALSE(st);
  EXPECT_EQ(standin::LogLines(LogKind::kError),
            std::vector<std::string>{"[qoM5] failed to allocate the UVW geometry."});
}

// The progress window is shown only interactively and when it can be reserved.
TEST_F(EvalTest, ProgressWindowOnlyWhenInteractiveAndReserved) {
  struct Case {
    bool interactive;
    bool reserveFails;
    bool window;
  };
  const Case cases[] = {{true, false, true}, {false, false, false}, {true, true, false}};
  for (const Case& c : cases) {
    standin::SetInteractive(c.interactive);
    // The recorded calls pile up otherwise, and the window of the first case would be seen in the
    // two cases that must not show one.
    standin::ClearProgress();
    Plug("m", "m_mnProgressBar").setBool(true);
    // A refused reservation costs only the window; compute still has to succeed.
    if (c.reserveFails) standin::FailNext("reserve");
    ASSERT_TRUE(Compute());
    std::vector<standin::ProgressCall> calls = standin::ProgressCalls();
    std::string title = "none", last = calls.empty() ? "" : calls.back().call;
    // The start value -1 means that no call was seen. It keeps a missing call apart from one that
    // passes 0, the value expected when the window is shown.
    int interruptable = -1;
    bool started = false, ended = false;
    for (const standin::ProgressCall& call : calls) {
      if (call.call == "setTitle") title = call.text;
      if (call.call == "setInterruptable") interruptable = call.value;
      started |= call.call == "startProgress";  // createMesh saw the switch on
      ended |= call.call == "endProgress";
    }
    EXPECT_EQ(title, c.window ? "qoMesher4 (frame 1)" : "none");
    EXPECT_EQ(interruptable, c.window ? 0 : -1);
    EXPECT_EQ(started, c.window);
    EXPECT_EQ(ended, c.window);
    // Ending the progress must be the very last call, since anything after it would touch a window
    // that is no longer reserved.
    EXPECT_EQ(last == "endProgress", c.window);
  }
}

// An output mesh with one triangle, stored as if a previous evaluation made it.
void StoreTriangle(MDataBlock& data) {
  MFnMeshData dataFn;
  // The data object serves as the owner of the new mesh. Without it MFnMesh::create would put a
  // transform and a shape into the scene instead.
  MObject mesh = dataFn.create();
  MFloatPointArray pts;
  pts.append(MFloatPoint(0, 0, 0));
  pts.append(MFloatPoint(1, 0, 0));
  pts.append(MFloatPoint(0, 1, 0));
  MIntArray counts, connects;
  counts.append(3);
  for (int i : {0, 1, 2}) connects.append(i);
  MFnMesh meshFn;
  meshFn.create(3, 1, pts, counts, connects, mesh);
  data.outputValue(qoM5::outMesh).set(mesh);
}

TEST_F(EvalTest, InactiveNodeKeepsItsMeshOnlyWhenAsked) {
  struct Case {
    bool keep;
    int vertices;
  };
  const Case cases[] = {{true, 3}, {false, 0}};
  for (const Case& c : cases) {
    qoM5* node = Mesher();
    MDataBlock data(node->standinNode());
    // The triangle is stored anew for each case, so the 0 vertices of the second case can only
    // come from compute emptying the output.
    StoreTriangle(data);
    Plug("m", "m_mnActive").setBool(false);
    Plug("m", "m_adPrKeepMeshOnDisable").setBool(c.keep);
    MPlug out = Plug("m", "outMesh");
    ASSERT_TRUE(node->compute(out, data));
    // The plug has to be clean although nothing was meshed, or the host would go on asking for it.
    EXPECT_TRUE(data.isClean(out));
    MFnMesh mesh(data.outputValue(qoM5::outMesh).asMesh());
    EXPECT_EQ(mesh.numVertices(), c.vertices) << c.keep;
  }
}

// kUnknownParameter tells the host that this node does not compute the plug; it is not reported as
// a failure of the evaluation.
TEST_F(EvalTest, OtherPlugsAreUnknownAfterTheReading) {
  qoM5* node = Mesher();
  MDataBlock data(node->standinNode());
  EXPECT_EQ(node->compute(Plug("m", "m_mnIsolevel"), data), MS::kUnknownParameter);
}

}  // namespace
}  // namespace evaltest
