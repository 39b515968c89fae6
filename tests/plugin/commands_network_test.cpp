// The node networks qoM5Create and qoM5Connect build, their skip and failure
// paths, and the refusal of names that would change the script they run.
#include <maya/MFnNumericAttribute.h>
#include <maya/MFnPlugin.h>
#include <maya/MPxNode.h>
#include <maya/MTypeId.h>

#include "tests/plugin/commands_test_util.h"

namespace {

using cmdtest::CommandsTest;
using cmdtest::Has;
using standin::LogKind;
using Texts = std::vector<std::string>;

// Runs the same command text twice in one scene: the first run must give names ending in 1, the
// second must find the next free number for transform, shape and mesher alike.
TEST_F(CommandsTest, CreateRunsTheSetUpAndNumbersASecondOne) {
  Shape("locator", "locator1", "locatorShape1");
  const std::string text = "qoM5Create -s off -i locator1";
  ASSERT_TRUE(Run(text));
  // The whole list is compared, so an extra, missing or moved command fails the test. The order
  // matters: the mesh shape needs its transform, and the mesher must exist before outMesh or
  // inObject[0] can be connected.
  const Texts expected = {
      "createNode transform -n qoM5_1",
      "createNode mesh -n qoM5_Shape1 -p qoM5_1",
      "sets -add initialShadingGroup qoM5_Shape1",
      "createNode qoM5 -n qoM5_Node1",
      "connectAttr qoM5_Node1.outMesh qoM5_Shape1.inMesh",
      "createNode qoM5Null",
      "connectAttr -force qoM5Null1.outObject qoM5_Node1.inObject[0]",
      "connectAttr -force locatorShape1.worldMatrix[0] qoM5Null1.inWorldMatrix",
      "select qoM5_1",
  };
  EXPECT_EQ(Ran(text), expected);
  EXPECT_TRUE(Lines(LogKind::kWarning).empty());

  // The scene is not reset, so the nodes of the first run still hold their names. The locator gets
  // a new input node, qoM5Null2, yet it feeds element 0 again because the second mesher starts
  // with an empty inObject.
  ASSERT_TRUE(Run(text));
  const Texts ran = Ran(text);
  for (const char* line : {"createNode mesh -n qoM5_Shape2 -p qoM5_2",
                           "createNode qoM5 -n qoM5_Node2",
                           "connectAttr qoM5_Node2.outMesh qoM5_Shape2.inMesh",
                           "connectAttr -force qoM5Null2.outObject qoM5_Node2.inObject[0]",
                           "select qoM5_2"})
    EXPECT_TRUE(Has(ran, line)) << line;
  for (const char* node : {"qoM5_2", "qoM5_Shape2", "qoM5_Node2"})
    EXPECT_FALSE(standin::FindNode(node).isNull()) << node;
}

TEST_F(CommandsTest, EachSupportedKindConnectsThroughItsTransform) {
  Shape("nurbsCurve", "curve1", "curveShape1");
  Shape("mesh", "pMesh1", "pMeshShape1");
  Shape("particle", "particle1", "particleShape1");
  Shape("nParticle", "nParticle1", "nParticleShape1");
  // The first supported child stands for the transform, not the first child.
  Script("createNode transform -n grp1");
  Script("createNode transform -n inner1 -p grp1");
  Script("createNode locator -n grpShape1 -p grp1");
  // Six names fill elements 0 to 5 in the order typed. nParticleShape1 is named itself after its
  // transform nParticle1 was: the two count as different inputs, so the same shape gets a second
  // input node, qoM5Pointcloud3. Both particle types share the qoM5Pointcloud numbering.
  const std::string text =
      "qoM5Create -s off -i curve1 pMesh1 particle1 nParticle1 grp1 nParticleShape1";
  ASSERT_TRUE(Run(text));
  const Texts ran = Ran(text);
  for (const char* line : {
           "connectAttr -force qoM5Curve1.outObject qoM5_Node1.inObject[0]",
           "connectAttr -force curveShape1.worldSpace[0] qoM5Curve1.inWorldSpace",
           "connectAttr -force qoM5Polymesh1.outObject qoM5_Node1.inObject[1]",
           "connectAttr -force pMeshShape1.worldMesh[0] qoM5Polymesh1.inWorldMesh",
           "connectAttr -force qoM5Pointcloud1.outObject qoM5_Node1.inObject[2]",
           "connectAttr -force particleShape1.count qoM5Pointcloud1.inCount",
           "connectAttr -force qoM5Pointcloud2.outObject qoM5_Node1.inObject[3]",
           "connectAttr -force nParticleShape1.count qoM5Pointcloud2.inCount",
           "connectAttr -force qoM5Null1.outObject qoM5_Node1.inObject[4]",
           "connectAttr -force grpShape1.worldMatrix[0] qoM5Null1.inWorldMatrix",
           "connectAttr -force qoM5Pointcloud3.outObject qoM5_Node1.inObject[5]",
           "connectAttr -force nParticleShape1.count qoM5Pointcloud3.inCount",
       })
    EXPECT_TRUE(Has(ran, line)) << line;
  EXPECT_TRUE(Lines(LogKind::kWarning).empty());
}

// Without "-s off" the selection is read as well. Typed names come first, so pMesh1 takes element
// 0, its second mention in the selection is dropped, and locator1 follows at element 1.
TEST_F(CommandsTest, ANameGivenAndSelectedConnectsOnceAtItsFirstPlace) {
  Shape("locator", "locator1", "locatorShape1");
  Shape("mesh", "pMesh1", "pMeshShape1");
  Script("select -r locator1 pMesh1");
  const std::string text = "qoM5Create -i pMesh1";
  ASSERT_TRUE(Run(text));
  const Texts ran = Ran(text);
  EXPECT_TRUE(Has(ran, "connectAttr -force qoM5Polymesh1.outObject qoM5_Node1.inObject[0]"));
  EXPECT_TRUE(Has(ran, "connectAttr -force qoM5Null1.outObject qoM5_Node1.inObject[1]"));
  // Has would also accept two such commands; the count shows that the repeated name made no second
  // input node.
  EXPECT_EQ(std::count(ran.begin(), ran.end(), "createNode qoM5Polymesh"), 1);
  EXPECT_EQ(ran.back(), "select qoM5_1");
}

// A mesher node M whose inObject has the given elements, fed by input nodes.
void MesherWithElements(const std::vector<int>& elements) {
  // A failing ASSERT leaves only this helper, not the test that called it, so the test would run
  // on and report follow-up failures.
  ASSERT_TRUE(MGlobal::executeCommand("createNode qoM5 -n M"));
  for (int e : elements) {
    MString node;
    // The host returns the name it chose, so the connection below is right whatever number the
    // node got. Each pass uses up one qoM5Null number, which the callers count on when they name
    // the next input node.
    ASSERT_TRUE(MGlobal::executeCommand("createNode qoM5Null", node));
    const MString connect = "connectAttr " + node + ".outObject M.inObject[" + e + "]";
    ASSERT_TRUE(MGlobal::executeCommand(connect)) << connect.asChar();
  }
}

TEST_F(CommandsTest, ConnectAppendsAfterTheLargestElement) {
  struct Case {
    std::vector<int> existing;
    const char* element;  // the element locator1 gets, or null when it is refused
  };
  // The new element is the largest existing one plus one, and 0 for an empty plug. Gaps are not
  // filled: with 0, 1 and 5 in use the next is 6, not 2.
  const Case cases[] = {
      {{}, "[0]"},
      {{0, 1, 5}, "[6]"},
      {{3}, "[4]"},
      {{2147483646}, "[2147483647]"},
      // One more would wrap onto element 0.
      {{0, 2147483647}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.element ? c.element : "past int32");
    // Each case needs the name M free and the qoM5Null numbering back at 1, or the node names
    // expected below would be off.
    standin::ResetScene();
    Shape("locator", "locator1", "locatorShape1");
    MesherWithElements(c.existing);
    const std::string text = "qoM5Connect -s off -n M -i locator1";
    ASSERT_TRUE(Run(text));
    const Texts ran = Ran(text);
    if (c.element) {
      // The helper has made one input node per existing element, so with {0, 1, 5} the names
      // qoM5Null1 to qoM5Null3 are taken and the command makes qoM5Null4. The number follows the
      // count of elements, not the largest index.
      const std::string inode = "qoM5Null" + std::to_string(c.existing.size() + 1);
      EXPECT_TRUE(Has(ran, "connectAttr -force " + inode + ".outObject M.inObject" + c.element));
      EXPECT_TRUE(Has(ran, "connectAttr -force locatorShape1.worldMatrix[0] " + inode +
                               ".inWorldMatrix"));
      EXPECT_TRUE(Lines(LogKind::kWarning).empty());
    } else {
      EXPECT_EQ(Lines(LogKind::kWarning), Texts{"[qoM5Connect] failed to connect \"locator1\"."});
      // The refusal must come before the input node is created, otherwise an unconnected qoM5Null
      // would be left in the scene.
      EXPECT_FALSE(Has(ran, "createNode qoM5Null"));
    }
    // The input is selected at the end even when its connection was refused, because it was still
    // found in the scene.
    EXPECT_EQ(ran.back(), "select -r locator1");
  }
}

TEST_F(CommandsTest, AFailedInputNodeKeepsTheIndex) {
  Shape("locator", "locator1", "locatorShape1");
  Shape("locator", "locator2", "locatorShape2");
  MesherWithElements({});
  // The fault hits one matching call only: creating the node for locator1 fails, and the same
  // command for locator2 then works.
  standin::FailNext("executeCommand", "createNode qoM5Null");
  const std::string text = "qoM5Connect -s off -n M -i locator1 locator2";
  // A failure on a single input is a warning, so the command as a whole still succeeds and goes on
  // to the next input.
  ASSERT_TRUE(Run(text));
  EXPECT_EQ(Lines(LogKind::kWarning), Texts{"[qoM5Connect] failed to connect \"locator1\"."});
  const Texts ran = Ran(text);
  // The index moves on only after a successful connection, so locator2 gets element 0 and no gap
  // is left. The name is qoM5Null1 because the failed command created nothing.
  EXPECT_TRUE(Has(ran, "connectAttr -force qoM5Null1.outObject M.inObject[0]"));
  EXPECT_TRUE(Has(ran, "connectAttr -force locatorShape2.worldMatrix[0] qoM5Null1.inWorldMatrix"));

  // A failing connection to the mesher: the node made stays, the index stays.
  standin::FailNext("executeCommand", "connectAttr -force qoM5Null2.outObject M.inObject[1]");
  // Element 0 is now in use, so this run starts at 1. locator1 makes qoM5Null2 and fails to
  // connect it; locator2 makes qoM5Null3 and takes the same element 1.
  ASSERT_TRUE(Run("qoM5Connect -s off -n M -i locator1 locator2"));
  EXPECT_EQ(Lines(LogKind::kWarning), Texts{"[qoM5Connect] failed to connect \"locator1\"."});
  EXPECT_FALSE(standin::FindNode("qoM5Null2").isNull());
  // The empty argument filters nothing out, so the list also holds the command's own text; that
  // does no harm when looking for one exact line.
  EXPECT_TRUE(Has(Ran(""), "connectAttr -force qoM5Null3.outObject M.inObject[1]"));
}

TEST_F(CommandsTest, SkippedInputsWarnAndOnlyResolvedOnesAreSelected) {
  Shape("locator", "locator1", "locatorShape1");
  Shape("locator", "locator2", "locatorShape2");
  Script("createNode transform -n empty1");
  MesherWithElements({});
  // Finding M takes the first getDependNode, locator1 the second.
  standin::FailNth("MSelectionList::getDependNode", 2);
  // Typed text reaches no script command: the mesher and the inputs are named
  // as the host names them.
  const std::string text =
      "qoM5Connect -s off -n M* -i \"x;createNode transform -n evil\" nosuch locator* locator1 "
      "empty1 \"|locator2\"";
  // A pattern is accepted when it names one thing: M* finds only M, while locator* finds several
  // nodes and is skipped. The path "|locator2" resolves and appears as plain locator2 in the
  // commands.
  ASSERT_TRUE(Run(text));
  EXPECT_TRUE(standin::FindNode("evil").isNull());
  // One warning per skipped input, in the order typed, each with its own reason.
  const Texts warnings = {
      "[qoM5Connect] skipping \"x;createNode transform -n evil\" (it could not be found).",
      "[qoM5Connect] skipping \"nosuch\" (it could not be found).",
      "[qoM5Connect] skipping \"locator*\" (found more than one occurency).",
      "[qoM5Connect] skipping \"locator1\" (failed to get MObject).",
      "[qoM5Connect] skipping \"empty1\" (has unknown or unsupported type \"transform\").",
  };
  EXPECT_EQ(Lines(LogKind::kWarning), warnings);
  const Texts ran = Ran(text);
  // Only locator2 is connected, but empty1 is selected too: it was resolved to a node and failed
  // only on its type. locator1, whose node could not be fetched, is left out. The selection is
  // cleared first, then the first name uses -r and later ones -add.
  const Texts expected = {
      "createNode qoM5Null",
      "connectAttr -force qoM5Null1.outObject M.inObject[0]",
      "connectAttr -force locatorShape2.worldMatrix[0] qoM5Null1.inWorldMatrix",
      "select -clear",
      "select -r empty1",
      "select -add locator2",
  };
  EXPECT_EQ(ran, expected);
}

// A node type whose inObject is a single number, not an array.
struct ScalarInObject : public MPxNode {
  static void* creator() { return new ScalarInObject(); }
  static MStatus initialize() {
    MFnNumericAttribute fn;
    return addAttribute(fn.create("inObject", "inObject", MFnNumericData::kInt, 0));
  }
};

void RegisterScalarInObject() {
  // Nothing here removes the type again, so a repeated run in the same process can find it
  // registered and must not register it twice.
  for (const standin::TypeInfo& t : standin::RegisteredTypes())
    if (t.name == "scalarInObject") return;
  MObject owner;
  MFnPlugin plugin(owner, "test", "1", "Any");
  ASSERT_TRUE(plugin.registerNode("scalarInObject", MTypeId(0x7FF01), ScalarInObject::creator,
                                  ScalarInObject::initialize));
}

TEST_F(CommandsTest, MesherNodeProblemsEndTheCommandWithNothingConnected) {
  // The type has to be known before the createNode below can make S.
  RegisterScalarInObject();
  Shape("locator", "locator1", "locatorShape1");
  Script("createNode scalarInObject -n S");
  Script("createNode qoM5 -n M");
  // The cases follow the stages of the lookup: node, plug, array check, list of existing elements.
  // locator1 is a transform without inObject, S has the plug but as a single number, and M is a
  // proper mesher on which a plug call is made to fail.
  const struct {
    const char* mesher;
    const char* fault;  // a failing plug call on inObject, or null
    const char* error;
  } cases[] = {
      {"\"x;select -clear\"", nullptr, "[qoM5Connect] unable to find node \"x;select -clear\"."},
      {"nothing", nullptr, "[qoM5Connect] unable to find node \"nothing\"."},
      {"locator1", nullptr,
       "[qoM5Connect] unable to find the plug \"inObject\" of the node \"locator1\"."},
      {"S", nullptr, "[qoM5Connect] the plug \"inObject\" of the node \"S\" has the wrong format."},
      {"M", "MPlug::isArray",
       "[qoM5Connect] the plug \"inObject\" of the node \"M\" has the wrong format."},
      {"M", "MPlug::getExistingArrayAttributeIndices",
       "[qoM5Connect] call to getExistingArrayAttributeIndices() failed for the plug "
       "\"inObject\" of the node \"M\"."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    if (c.fault) standin::FailNext(c.fault, "inObject");
    const std::string text = std::string("qoM5Connect -s off -i locator1 -n ") + c.mesher;
    EXPECT_FALSE(Run(text));
    // A fault still pending would mean the command never reached the failing call, and it would go
    // off in a later case instead.
    EXPECT_EQ(standin::PendingFaults(), 0);
    EXPECT_EQ(Lines(LogKind::kError), Texts{c.error});
    // No script command runs at all, not even the final select that a run with skipped inputs ends
    // with.
    EXPECT_TRUE(Ran(text).empty());
  }
}

TEST_F(CommandsTest, CreateRefusesABaseNameThatIsNotAnIdentifier) {
  // The names break the identifier rule in different ways: a command separator, a leading digit, a
  // space, a path separator and an attribute separator.
  for (const char* base : {"a;createNode transform -n evil", "9lives", "a b", "a|b", "a.b"}) {
    SCOPED_TRACE(base);
    standin::ResetScene();
    // Comparing the full node list before and after catches a node of whatever name, not just
    // "evil".
    const std::vector<std::string> before = standin::NodeNames();
    const std::string text = std::string("qoM5Create -s off -n \"") + base + "\"";
    EXPECT_FALSE(Run(text));
    EXPECT_EQ(Lines(LogKind::kError),
              Texts{std::string("[qoM5Create] invalid base name \"") + base + "\"."});
    EXPECT_TRUE(Ran(text).empty());
    EXPECT_EQ(standin::NodeNames(), before);
    EXPECT_TRUE(standin::FindNode("evil").isNull());
  }
}

TEST_F(CommandsTest, CreateStopsAtTheFirstFailingCommand) {
  // The base name "my" gives my1 for the transform and myShape1 for the shape, so this is the
  // third command of the set-up.
  standin::FailNext("executeCommand", "sets -add initialShadingGroup myShape1");
  const std::string text = "qoM5Create -s off -n my";
  EXPECT_FALSE(Run(text));
  EXPECT_EQ(Lines(LogKind::kError),
            Texts{"[qoM5Create] failed to execute \"sets -add initialShadingGroup myShape1\"."});
  // The failing command is the last one run: no mesher is created and nothing is selected. The
  // transform and shape made before it stay in the scene, as there is no roll-back.
  EXPECT_EQ(Ran(text), (Texts{"createNode transform -n my1", "createNode mesh -n myShape1 -p my1",
                              "sets -add initialShadingGroup myShape1"}));
  EXPECT_FALSE(standin::FindNode("myShape1").isNull());
}

TEST_F(CommandsTest, SameShortNamesAreToldApartByPartialPaths) {
  Shape("locator", "a", "locatorShape1");
  Script("createNode transform -n b");
  MString shape;
  ASSERT_TRUE(MGlobal::executeCommand("createNode locator -n locatorShape1 -p b", shape));
  // Guards the set-up: names need to differ only among siblings, so the host must keep this one.
  // Had it been renamed, the short name would be unique and the test would prove nothing.
  ASSERT_STREQ(shape.asChar(), "locatorShape1");
  // Plain locatorShape1 would match the shapes under both a and b, so the command has to write
  // b|locatorShape1 for the connection to reach the right one.
  const std::string text = "qoM5Create -s off -i b";
  ASSERT_TRUE(Run(text));
  EXPECT_TRUE(
      Has(Ran(text), "connectAttr -force b|locatorShape1.worldMatrix[0] qoM5Null1.inWorldMatrix"));
  EXPECT_TRUE(Lines(LogKind::kWarning).empty());
}

}  // namespace
