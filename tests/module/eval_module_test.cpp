// The evaluation through the loaded module: a locator, a curve, a mesh and a
// particle system wired by qoM5Create, gathered and shown as point boxes.
#include <gtest/gtest.h>
#include <maya/MDoubleArray.h>
#include <maya/MFloatPointArray.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnMesh.h>
#include <maya/MFnMeshData.h>
#include <maya/MFnNurbsCurve.h>
#include <maya/MFnNurbsCurveData.h>
#include <maya/MGlobal.h>
#include <maya/MIntArray.h>
#include <maya/MPlug.h>
#include <maya/MPointArray.h>
#include <qomhost/standin.h>
#include <qomhost/standin_scene.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char* const kInputs[] = {"qoM5Null1", "qoM5Curve1", "qoM5Polymesh1", "qoM5Pointcloud1"};

class EvalModuleTest : public ::testing::Test {
 protected:
  // Loads the module unless another suite left it loaded; unloads only what it loaded.
  static void SetUpTestSuite() {
    standin::ResetAll();
    for (const standin::TypeInfo& t : standin::RegisteredTypes())
      if (t.name == "qoM5") return;
    MStatus init;
    module_ = standin::LoadModule(QOM_MODULE_PATH, &init);
    if (!init) module_ = -1;
  }
  static void TearDownTestSuite() {
    standin::ResetAll();
    if (module_ >= 0) standin::UnloadModule(module_);
    module_ = -1;
  }
  void SetUp() override {
    standin::ResetAll();
    bool loaded = false;
    for (const standin::TypeInfo& t : standin::RegisteredTypes()) loaded |= t.name == "qoM5";
    ASSERT_TRUE(loaded);
    BuildScene();
    standin::ClearLog();
  }

  static void Script(const std::string& text) {
    ASSERT_TRUE(MGlobal::executeCommand(text.c_str(), false, false)) << text;
  }
  static MPlug Plug(const char* node, const char* attr) {
    return MFnDependencyNode(standin::FindNode(node)).findPlug(attr, true);
  }

  static void BuildScene() {
    Script("createNode transform -n loc");
    Script("createNode locator -n locShape -p loc");
    Script("setAttr loc.translate 1 2 3");

    Script("createNode transform -n crv");
    Script("createNode nurbsCurve -n crvShape -p crv");
    MPointArray cvs;
    cvs.append(MPoint(0, 0, 0));
    cvs.append(MPoint(10, 0, 0));
    MDoubleArray knots;
    knots.append(0.0);
    knots.append(1.0);
    MFnNurbsCurveData curveData;
    MObject curve = curveData.create();
    MFnNurbsCurve().create(cvs, knots, 1, MFnNurbsCurve::kOpen, false, false, curve);
    ASSERT_TRUE(Plug("crvShape", "create").setMObject(curve));

    Script("createNode transform -n msh");
    Script("createNode mesh -n mshShape -p msh");
    MFloatPointArray pts;
    for (float x : {0.0f, 1.0f})
      for (float z : {0.0f, 1.0f}) pts.append(MFloatPoint(x, 0, z));
    MIntArray counts, connects;
    counts.append(4);
    for (int i : {0, 2, 3, 1}) connects.append(i);
    MFnMeshData meshData;
    MObject mesh = meshData.create();
    MFnMesh().create(4, 1, pts, counts, connects, mesh);
    ASSERT_TRUE(Plug("mshShape", "inMesh").setMObject(mesh));

    Script("createNode transform -n prt");
    Script("createNode particle -n prtShape -p prt");
    std::vector<double> positions;
    for (int i = 0; i < 5; ++i) positions.insert(positions.end(), {5.0 + i, 0.0, 0.0});
    ASSERT_TRUE(
        standin::FillParticles(standin::FindNode("prt"), positions, std::vector<double>(5, 0.5)));

    Script("qoM5Create -s off -i locShape crvShape mshShape prtShape");
    // Point boxes show the gathered points themselves; the verbose lines count them.
    Script("setAttr qoM5_Node1.m_exDgDebugGeo 7");
    Script("setAttr qoM5_Node1.m_adPrVerbose 1");
    Script("setAttr qoM5_Node1.m_exPrVerboseDebug 1");
  }

  // Evaluates the mesher's outMesh; returns the gathered point count of the
  // "#points" line (-1 when none) and the output vertices.
  static int Evaluate(MFloatPointArray* vertices) {
    standin::ClearLog();
    MObject mesh = Plug("qoM5_Node1", "outMesh").asMObject();
    MFnMesh(mesh).getPoints(*vertices);
    int count = -1;
    for (const std::string& line : standin::LogLines(standin::LogKind::kInfo)) {
      size_t at = line.find("#points: ");
      if (at != std::string::npos) count = std::atoi(line.c_str() + at + 9);
    }
    return count;
  }

  static int module_;
};

int EvalModuleTest::module_ = -1;

TEST_F(EvalModuleTest, EachBranchGathersItsPoints) {
  // Locator 1, curve of length 10 at 3 per unit 30, particles 5; the mesh
  // scatters at 15 per unit area over its unit square.
  const int alone[] = {1, 30, -1, 5};
  int sum = 0;
  for (int k = 0; k < 4; ++k) {
    for (int j = 0; j < 4; ++j) ASSERT_TRUE(Plug(kInputs[j], "m_mnActive").setBool(j == k));
    MFloatPointArray vertices;
    int count = Evaluate(&vertices);
    if (alone[k] >= 0)
      EXPECT_EQ(count, alone[k]) << kInputs[k];
    else
      EXPECT_GT(count, 0) << kInputs[k];
    sum += count;
    EXPECT_EQ(standin::OpenDataHandles(), 0) << kInputs[k];
  }
  for (const char* input : kInputs) ASSERT_TRUE(Plug(input, "m_mnActive").setBool(true));
  MFloatPointArray vertices;
  EXPECT_EQ(Evaluate(&vertices), sum);
  EXPECT_EQ(standin::LogCount("[qoM5] amount of input objects: 4"), 1);
  EXPECT_EQ((int)vertices.length(), 8 * sum);
  EXPECT_EQ(standin::OpenDataHandles(), 0);
}

TEST_F(EvalModuleTest, ThreadingGivesBitIdenticalPoints) {
  MFloatPointArray runs[2];
  for (int threaded = 0; threaded < 2; ++threaded) {
    ASSERT_TRUE(Plug("qoM5_Node1", "m_exTtMultithreaded").setBool(threaded == 1));
    Evaluate(&runs[threaded]);
  }
  ASSERT_GT(runs[0].length(), 0u);
  ASSERT_EQ(runs[0].length(), runs[1].length());
  for (unsigned i = 0; i < runs[0].length(); ++i) {
    const MFloatPoint &a = runs[0][i], &b = runs[1][i];
    ASSERT_EQ(std::memcmp(&a, &b, sizeof(float) * 3), 0) << i;
  }
}

}  // namespace
