// qoM5Create through the loaded module: the network it builds for each kind of
// input, and a moved locator reaching the mesher node's output.
#include <gtest/gtest.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MGlobal.h>
#include <maya/MPlug.h>
#include <qomhost/standin.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

class CommandsModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    standin::ResetAll();
    const std::vector<std::string> commands = standin::RegisteredCommands();
    if (std::find(commands.begin(), commands.end(), "qoM5Create") == commands.end()) {
      MStatus init;
      std::string error;
      ASSERT_GE(standin::LoadModule(QOM_MODULE_PATH, &init, &error), 0) << error;
      ASSERT_TRUE(init);
    }
  }
  static void Script(const std::string& text) {
    ASSERT_TRUE(MGlobal::executeCommand(text.c_str(), false, false)) << text;
  }
  static void Shape(const char* type, const std::string& transform, const std::string& shape) {
    Script("createNode transform -n " + transform);
    Script("createNode " + std::string(type) + " -n " + shape + " -p " + transform);
  }
};

TEST_F(CommandsModuleTest, CreateConnectsEachKindAndTheLocatorDrivesTheMesh) {
  Shape("locator", "loc1", "locShape1");
  Shape("mesh", "pm1", "pmShape1");
  Shape("nurbsCurve", "cv1", "cvShape1");
  Shape("particle", "pt1", "ptShape1");
  standin::ClearCommandCalls();
  const std::string text = "qoM5Create -s off -i loc1 pm1 cv1 ptShape1";
  ASSERT_TRUE(MGlobal::executeCommand(text.c_str(), false, false));

  std::vector<std::string> ran;
  for (const standin::CommandCall& c : standin::CommandCalls()) {
    EXPECT_TRUE(c.status) << c.text;
    if (c.text != text) ran.push_back(c.text);
  }
  const char* const expected[] = {
      "createNode qoM5Null",
      "connectAttr -force qoM5Null1.outObject qoM5_Node1.inObject[0]",
      "connectAttr -force locShape1.worldMatrix[0] qoM5Null1.inWorldMatrix",
      "createNode qoM5Polymesh",
      "connectAttr -force qoM5Polymesh1.outObject qoM5_Node1.inObject[1]",
      "connectAttr -force pmShape1.worldMesh[0] qoM5Polymesh1.inWorldMesh",
      "createNode qoM5Curve",
      "connectAttr -force qoM5Curve1.outObject qoM5_Node1.inObject[2]",
      "connectAttr -force cvShape1.worldSpace[0] qoM5Curve1.inWorldSpace",
      "createNode qoM5Pointcloud",
      "connectAttr -force qoM5Pointcloud1.outObject qoM5_Node1.inObject[3]",
      "connectAttr -force ptShape1.count qoM5Pointcloud1.inCount",
      "select qoM5_1",
  };
  auto at = std::find(ran.begin(), ran.end(), "connectAttr qoM5_Node1.outMesh qoM5_Shape1.inMesh");
  ASSERT_NE(at, ran.end());
  EXPECT_EQ(std::vector<std::string>(at + 1, ran.end()),
            std::vector<std::string>(std::begin(expected), std::end(expected)));
  EXPECT_TRUE(standin::LogLines(standin::LogKind::kWarning).empty());

  MPlug outMesh = MFnDependencyNode(standin::FindNode("qoM5_Node1")).findPlug("outMesh");
  ASSERT_FALSE(outMesh.isNull());
  MString pulled;
  MGlobal::executeCommand("getAttr qoM5_Node1.outMesh", pulled);
  EXPECT_FALSE(standin::IsDirty(outMesh));
  Script("setAttr loc1.translate 1 2 3");
  EXPECT_TRUE(standin::IsDirty(outMesh));
}

}  // namespace
