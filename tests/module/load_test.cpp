// Loading the module as a host would: its entry points, what it registers, its
// exported symbols and the input nodes it brings.
#include <gtest/gtest.h>
#include <maya/MDataBlock.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnPlugin.h>
#include <maya/MObject.h>
#include <maya/MPlug.h>
#include <maya/MPxNode.h>
#include <maya/MStatus.h>
#include <maya/MString.h>
#include <maya/MTypeId.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "qomhost/standin.h"

namespace {

using standin::LogKind;

class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    standin::ResetAll();
    MStatus status;
    std::string error;
    module_ = standin::LoadModule(QOM_MODULE_PATH, &status, &error);
    ASSERT_GE(module_, 0) << error;
    ASSERT_EQ(status, MS::kSuccess);
  }
  void TearDown() override {
    standin::ResetScene();
    if (module_ >= 0 && standin::ModuleLoaded(module_)) {
      EXPECT_EQ(standin::UnloadModule(module_), MS::kSuccess);
    }
    standin::ResetAll();
  }
  int module_ = -1;
};

MPlug PlugOf(const MObject& node, const char* attr) {
  MStatus status;
  MPlug plug = MFnDependencyNode(node).findPlug(MString(attr), &status);
  EXPECT_EQ(status, MS::kSuccess) << attr;
  return plug;
}

TEST_F(ModuleTest, LoadRegistersInOrderAndUnloadEmptiesTheRegistry) {
  EXPECT_EQ(standin::ModuleApiVersion(module_), "201650");
  EXPECT_EQ(standin::LogLines(LogKind::kInfo).at(0),
            "[Garnwick] initializing plugin qoMesher5 v.5.25.");
  std::vector<std::pair<std::string, unsigned>> types;
  for (const standin::TypeInfo& t : standin::RegisteredTypes()) types.emplace_back(t.name, t.id);
  EXPECT_EQ(types, (std::vector<std::pair<std::string, unsigned>>{{"qoM5", 0x11FF30},
                                                                  {"qoM5Null", 0x11FF31},
                                                                  {"qoM5Curve", 0x11FF32},
                                                                  {"qoM5Polymesh", 0x11FF33},
                                                                  {"qoM5Pointcloud", 0x11FF34}}));
  EXPECT_EQ(standin::RegisteredCommands(), (std::vector<std::string>{"qoM5Connect", "qoM5Create"}));

  EXPECT_EQ(standin::UnloadModule(module_), MS::kSuccess);
  EXPECT_TRUE(standin::RegisteredTypes().empty());
  EXPECT_TRUE(standin::RegisteredCommands().empty());
  EXPECT_FALSE(standin::ModuleMapped(module_));
  EXPECT_TRUE(standin::LogLines(LogKind::kError).empty());
}

TEST(ModuleSymbolsTest, ExportsOnlyTheEntryPointsAndApiVersion) {
  if (std::system("command -v nm > /dev/null 2>&1") != 0) GTEST_SKIP() << "nm not found";
  FILE* p = popen("nm -D --defined-only \"" QOM_MODULE_PATH "\"", "r");
  ASSERT_NE(p, nullptr);
  std::set<std::string> names;
  char line[1024];
  while (fgets(line, sizeof(line), p)) {
    char name[1000];
    // "<address> <type> <name>"
    if (sscanf(line, "%*s %*s %999s", name) == 1) names.insert(name);
  }
  ASSERT_EQ(pclose(p), 0);
  EXPECT_EQ(names, (std::set<std::string>{"MApiVersion", "_Z16initializePlugin7MObject",
                                          "_Z18uninitializePlugin7MObject"}));
}

TEST_F(ModuleTest, InputNodesComputeTheirTagOnlyForOutObject) {
  const char* const types[] = {"qoM5Null", "qoM5Curve", "qoM5Polymesh", "qoM5Pointcloud"};
  for (const char* type : types) {
    SCOPED_TRACE(type);
    MStatus status;
    MObject node = standin::CreateNode(type, (std::string(type) + "1").c_str(), &status);
    ASSERT_EQ(status, MS::kSuccess);
    EXPECT_EQ(PlugOf(node, "outObject").asString(),
              MString(("(" + std::string(type) + ")").c_str()));

    // Any other plug is not the node's to compute.
    MPxNode* user = MFnDependencyNode(node).userNode(&status);
    ASSERT_NE(user, nullptr);
    MDataBlock data(user->standinNode());
    EXPECT_EQ(user->compute(PlugOf(node, "m_mnRadius"), data), MS::kUnknownParameter);
  }
}

TEST_F(ModuleTest, InputSettingsAndMesherAttributesDirtyOutMesh) {
  MObject mesher = standin::CreateNode("qoM5", "qoM5_Node1");
  MObject input = standin::CreateNode("qoM5Null", "qoM5Null1");
  ASSERT_FALSE(mesher.isNull());
  ASSERT_FALSE(input.isNull());
  ASSERT_EQ(standin::Connect(PlugOf(input, "outObject"),
                             PlugOf(mesher, "inObject").elementByLogicalIndex(0)),
            MS::kSuccess);
  ASSERT_EQ(PlugOf(mesher, "m_mnActive").setBool(false), MS::kSuccess);
  MPlug outMesh = PlugOf(mesher, "outMesh");

  struct Change {
    const char* what;
    MStatus (*apply)(const MObject& mesher, const MObject& input);
  };
  const Change changes[] = {
      {"input m_mnRadius",
       [](const MObject&, const MObject& in) { return PlugOf(in, "m_mnRadius").setFloat(2.0f); }},
      {"input m_lfSelf",
       [](const MObject&, const MObject& in) { return PlugOf(in, "m_lfSelf").setBool(true); }},
      {"m_mnIsolevel",
       [](const MObject& m, const MObject&) { return PlugOf(m, "m_mnIsolevel").setFloat(0.5f); }},
      {"m_dbLong",
       [](const MObject& m, const MObject&) { return PlugOf(m, "m_dbLong").setInt(3); }},
      {"m_fcFileformat",
       [](const MObject& m, const MObject&) { return PlugOf(m, "m_fcFileformat").setShort(2); }},
      {"m_fcPath",
       [](const MObject& m, const MObject&) {
         return PlugOf(m, "m_fcPath").setString(MString("/tmp/"));
       }},
      {"m_dbBool",
       [](const MObject& m, const MObject&) { return PlugOf(m, "m_dbBool").setBool(true); }},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    outMesh.asMObject();  // evaluates and cleans it
    ASSERT_FALSE(standin::IsDirty(outMesh));
    ASSERT_EQ(c.apply(mesher, input), MS::kSuccess);
    EXPECT_TRUE(standin::IsDirty(outMesh));
  }
}

}  // namespace

// A partly registered module must stay mapped: the host still holds its creators.
TEST(ModulePartialTest, StaysMappedWhileAnythingItRegisteredRemains) {
  standin::ResetAll();
  standin::FailNext("registerNode", "qoM5Curve");
  MStatus status;
  std::string error;
  int module = standin::LoadModule(QOM_MODULE_PATH, &status, &error);
  ASSERT_GE(module, 0) << error;
  EXPECT_EQ(status, MS::kFailure);
  EXPECT_EQ(standin::LogLines(LogKind::kError),
            std::vector<std::string>{"registerNode qoM5Curve: Failure"});
  std::vector<std::string> names;
  for (const standin::TypeInfo& t : standin::RegisteredTypes()) names.push_back(t.name);
  EXPECT_EQ(names, (std::vector<std::string>{"qoM5", "qoM5Null"}));
  EXPECT_TRUE(standin::ModuleMapped(module));

  // A node made by the partly loaded module still computes after a failed unload.
  standin::FailNext("deregisterNode", "qoM5Null");
  EXPECT_EQ(standin::UnloadModule(module), MS::kFailure);
  EXPECT_TRUE(standin::ModuleMapped(module));
  MObject node = standin::CreateNode("qoM5Null", "kept1", &status);
  ASSERT_EQ(status, MS::kSuccess);
  EXPECT_EQ(PlugOf(node, "outObject").asString(), MString("(qoM5Null)"));

  // Once nothing of it remains, unloading releases it (its own refusal aside).
  MObject obj;
  MFnPlugin plugin(obj);
  EXPECT_EQ(plugin.deregisterNode(MTypeId(0x11FF31)), MS::kSuccess);
  standin::ResetScene();
  EXPECT_TRUE(standin::ModuleMapped(module));
  EXPECT_EQ(standin::UnloadModule(module), MS::kFailure);
  EXPECT_FALSE(standin::ModuleMapped(module));
  standin::ResetAll();
}
