// The script subset of MGlobal::executeCommand: words and quotes, naming of new
// nodes, connections, sets, selection, setAttr / getAttr, registered commands,
// the command record and injected failures.
#include <gtest/gtest.h>
#include <maya/MArgList.h>
#include <maya/MFnPlugin.h>
#include <maya/MGlobal.h>
#include <maya/MPxCommand.h>
#include <maya/MSelectionList.h>
#include <qomhost/standin.h>
#include <qomhost/standin_scene.h>

#include <string>
#include <vector>

namespace {

// Feeds command texts to MGlobal::executeCommand and checks the result text, the status, the scene
// and the record of calls. Run returns the result and, on request, the status; Ok reduces a
// command to success or failure; Selected lists the active selection by name. Many tests are
// scripts in which a later line relies on the nodes, values or connections left by earlier ones,
// so their order matters. Two tests hook in commands of their own, one as a plain function and one
// as an MPxCommand.
class Script : public ::testing::Test {
 protected:
  void SetUp() override { standin::ResetAll(); }
  void TearDown() override { standin::ResetAll(); }
  static std::string Run(const std::string& text, MStatus* status = nullptr) {
    MString result;
    MStatus st = MGlobal::executeCommand(text.c_str(), result);
    if (status) *status = st;
    return result.asChar();
  }
  static bool Ok(const std::string& text) {
    MStatus st;
    Run(text, &st);
    return st == MS::kSuccess;
  }
  // The names come in selection order and in their partial form, so the tests can compare both
  // content and order.
  static std::vector<std::string> Selected() {
    MSelectionList list;
    MGlobal::getActiveSelectionList(list);
    MStringArray names;
    list.getSelectionStrings(names);
    std::vector<std::string> out;
    for (unsigned int i = 0; i < names.length(); ++i) out.push_back(names[i].asChar());
    return out;
  }
};

// Filled by Echo, one entry per call. It is global because Echo is passed as a plain function; the
// test clears it before use.
std::vector<std::vector<std::string>> echoed;

MStatus Echo(const std::vector<std::string>& args, std::string& result, void*) {
  echoed.push_back(args);
  // The argument count as result shows which of several commands gave the final answer.
  result = std::to_string(args.size());
  return MS::kSuccess;
}

TEST_F(Script, WordsQuotesAndSemicolons) {
  standin::AddScriptCommand("echo", &Echo);
  echoed.clear();
  // Splits into two commands: the first has four arguments, among them one with an escaped quote
  // and a quoted semicolon, and an empty one. The second has the single argument g. Empty commands
  // between semicolons are skipped, and the result is that of the last command, "1".
  EXPECT_EQ(Run("echo a \"b c\" \"d\\\"e;f\" \"\"  ; echo  g;;"), "1");
  ASSERT_EQ(echoed.size(), 2u);
  EXPECT_EQ(echoed[0], (std::vector<std::string>{"a", "b c", "d\"e;f", ""}));
  EXPECT_EQ(echoed[1], (std::vector<std::string>{"g"}));
  MStatus st;
  Run("echo \"open", &st);
  EXPECT_FALSE(st);
  EXPECT_EQ(echoed.size(), 2u);  // an open quote runs nothing
  standin::AddScriptCommand("echo", nullptr);
}

TEST_F(Script, NewNodeNames) {
  // The rows run in one scene and build on each other. A taken name has its trailing number
  // counted up, so qoM5_1 gives qoM5_2 and then qoM5_3; foo has no number and becomes foo1.
  struct Case {
    const char* command;
    const char* result;
  } cases[] = {
      {"createNode transform", "transform1"},
      {"createNode transform", "transform2"},
      {"createNode transform -n qoM5_1", "qoM5_1"},
      {"createNode transform -n qoM5_1", "qoM5_2"},
      {"createNode transform -n qoM5_1", "qoM5_3"},
      {"createNode transform -n foo", "foo"},
      {"createNode transform -n foo", "foo1"},
      {"createNode locator", "locatorShape1"},
      {"createNode locator", "locatorShape2"},
      {"createNode mesh -n qoM5_Shape1 -p qoM5_1", "qoM5_Shape1"},
      {"createNode mesh -n qoM5_Shape1 -p qoM5_2", "qoM5_Shape1"},  // unique among siblings
      {"createNode mesh -n qoM5_Shape1 -p qoM5_2", "qoM5_Shape2"},
      {"createNode time", "time2"},  // time1 is a default node
  };
  for (const Case& c : cases) {
    MStatus st;
    EXPECT_EQ(Run(c.command, &st), c.result) << c.command;
    EXPECT_TRUE(st) << c.command;
  }
  // A shape without -p got a transform named after its type.
  EXPECT_FALSE(standin::FindNode("locator1").isNull());
  // The two unparented locator shapes each brought a transform, numbered on their own: locator1
  // and locator2.
  EXPECT_FALSE(standin::FindNode("locator2").isNull());
}

TEST_F(Script, FailingCommandsChangeNothing) {
  // One error per row. The rows with a semicolon inside quotes check that a quoted name is refused
  // as a name and that its second half is not run as a command of its own.
  const char* cases[] = {
      "createNode",
      "createNode noSuchType",
      "createNode transform -n \"a;createNode transform -n evil\"",
      "createNode transform -n \"a b\"",
      "createNode transform -n a.b",
      "createNode locator -p noSuchParent",
      "createNode transform -q",
      "connectAttr time1.outTime",
      "connectAttr time1.outTime noSuch.attr",
      "connectAttr time1.noSuch time1.outTime",
      "sets -add initialShadingGroup noSuchNode",
      "sets -add time1 time1",
      "select -r noSuchNode",
      "select -r \"x;select -clear\"",
      "setAttr time1.outTime",
      "getAttr time1",
      "currentTime abc",
      "dgdirty -x",
      "noSuchCommand 1 2",
  };
  // Compared after the loop, so a row that fails only after creating a node, such as a transform
  // for a locator whose parent is unknown, is caught.
  std::vector<std::string> before = standin::NodeNames();
  for (const char* c : cases) {
    MStatus st;
    Run(c, &st);
    EXPECT_FALSE(st) << c;
    EXPECT_NE(standin::LastCommandError(), "") << c;
  }
  EXPECT_EQ(standin::NodeNames(), before);
  EXPECT_TRUE(standin::FindNode("evil").isNull());
}

TEST_F(Script, RecordsEveryCommandAndInjectsOnItsText) {
  // The second argument ties the failure to one command text: the command for a passes while the
  // failure is pending, the first one for b uses it up, and the same text then succeeds.
  standin::FailNext("executeCommand", "createNode transform -n b");
  EXPECT_TRUE(Ok("createNode transform -n a"));
  EXPECT_FALSE(Ok("createNode transform -n b"));
  EXPECT_TRUE(Ok("createNode transform -n b"));
  EXPECT_FALSE(Ok("bogus"));
  std::vector<standin::CommandCall> calls = standin::CommandCalls();
  // Failed commands are recorded as well, both the injected failure and the unknown command.
  ASSERT_EQ(calls.size(), 4u);
  const char* texts[] = {"createNode transform -n a", "createNode transform -n b", "createNode transform -n b", "bogus"};
  const bool ok[] = {true, false, true, false};
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].text, texts[i]);
    EXPECT_EQ(calls[i].status == MS::kSuccess, ok[i]) << i;
  }
  EXPECT_EQ(standin::NodeNames().size(), 4u);  // time1, initialShadingGroup, a, b
}

TEST_F(Script, ConnectAttrNeedsForceForATakenDestination) {
  for (const char* c : {"createNode mesh -n m1", "createNode mesh -n m2", "createNode mesh -n m3"}) ASSERT_TRUE(Ok(c));
  EXPECT_TRUE(Ok("connectAttr m1.outMesh m2.inMesh"));
  EXPECT_TRUE(Ok("connectAttr m1.outMesh m2.inMesh"));  // the same connection again
  // m2.inMesh already has m1 as its source, and a different source is refused without force.
  // Repeating the existing connection above is no error.
  EXPECT_FALSE(Ok("connectAttr m3.worldMesh[0] m2.inMesh"));
  EXPECT_EQ(standin::LastCommandError(), "\"m2.inMesh\" is already connected");
  EXPECT_TRUE(Ok("connectAttr -f m3.worldMesh[0] m2.inMesh"));
  // Puts m1 back as the source, which the disconnectAttr below needs.
  EXPECT_TRUE(Ok("connectAttr -force m1.outMesh m2.inMesh"));
  EXPECT_FALSE(Ok("connectAttr m1.outMesh m2.inMesh[0]"));  // not an array
  EXPECT_FALSE(Ok("connectAttr m3.worldMesh m2.inMesh"));   // a whole array
  EXPECT_TRUE(Ok("disconnectAttr m1.outMesh m2.inMesh"));
  // Works without force because the destination is free again.
  EXPECT_TRUE(Ok("connectAttr m3.outMesh m2.inMesh"));
}

TEST_F(Script, SetAttrGetAttrRoundTrip) {
  ASSERT_TRUE(Ok("createNode transform -n t"));
  ASSERT_TRUE(Ok("createNode locator -n s -p t"));
  ASSERT_TRUE(Ok("createNode particle -n p"));
  // The rows run in order on the same nodes. The world matrix near the end is the sum of the
  // earlier ones: scale 0.5, 4 and 0.75 on the diagonal, the translation 1 -2 3.25 in the last
  // row, and the rotation set back to 0 so that the other entries print as plain zeros.
  struct Case {
    const char* set;
    const char* get;
    const char* text;
  } cases[] = {
      {"setAttr t.translateX 1.5", "getAttr t.translateX", "1.5"},
      {"setAttr t.translate 1 -2 3.25", "getAttr t.translate", "1 -2 3.25"},
      {"setAttr t.scale 0.5 0.2 0.75", "getAttr t.scale", "0.5 0.2 0.75"},
      {"setAttr t.scale.scaleY 4", "getAttr t.scaleY", "4"},
      {"setAttr t.rotateZ 12.25", "getAttr t.rotateZ", "12.25"},
      {"setAttr t.rotateZ 0", "getAttr t.rotateZ", "0"},
      {"", "getAttr p.currentTime", "1"},
      {"", "getAttr s.worldMatrix[0]", "0.5 0 0 0 0 4 0 0 0 0 0.75 0 1 -2 3.25 1"},
      {"", "getAttr s.worldMatrix", "1"},  // an array answers with its size
      {"", "getAttr p.count", "0"},
  };
  for (const Case& c : cases) {
    // An empty set text means that the value is only read.
    if (*c.set) {
      EXPECT_TRUE(Ok(c.set)) << c.set;
    }
    EXPECT_EQ(Run(c.get), c.text) << c.get;
  }
  const char* refused[] = {
      "setAttr t.translate 1 2",          // three values needed
      "setAttr t.translateX abc",
      "setAttr t.translateX nan",
      "setAttr s.worldMatrix[0] -type matrix 1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1",  // an output
      "setAttr p.count 3",
      "setAttr p.currentTime 5",  // fed by time1
      "setAttr t.translateX 1 -type string",
  };
  for (const char* c : refused) EXPECT_FALSE(Ok(c)) << c;
  // The refused setAttr lines left no partial result: "1 2" did not change x and y.
  EXPECT_EQ(Run("getAttr t.translate"), "1 -2 3.25");
}

TEST_F(Script, SetsSelectAndTime) {
  ASSERT_TRUE(Ok("createNode locator"));
  ASSERT_TRUE(Ok("createNode transform -n b"));
  EXPECT_TRUE(Ok("sets -add initialShadingGroup locatorShape1 b"));
  // Without a flag, select replaces the selection; -add appends in the order of its arguments.
  EXPECT_TRUE(Ok("select locator1"));
  EXPECT_EQ(Selected(), (std::vector<std::string>{"locator1"}));
  EXPECT_TRUE(Ok("select -add b locatorShape1"));
  EXPECT_EQ(Selected(), (std::vector<std::string>{"locator1", "b", "locatorShape1"}));
  // The pattern matches transform and shape alike, but not b, which therefore drops out of the
  // selection.
  EXPECT_TRUE(Ok("select -r loc*"));
  EXPECT_EQ(Selected(), (std::vector<std::string>{"locator1", "locatorShape1"}));
  EXPECT_TRUE(Ok("select -clear"));
  EXPECT_TRUE(Selected().empty());
  EXPECT_TRUE(Ok("currentTime 7.5"));
  EXPECT_EQ(Run("getAttr time1.outTime"), "7.5");
  EXPECT_TRUE(Ok("dgdirty -a"));
}

// A plug-in command that reports its arguments through its result.
class JoinCmd : public MPxCommand {
 public:
  static void* creator() { return new JoinCmd; }
  MStatus doIt(const MArgList& args) override {
    for (unsigned int i = 0; i < args.length(); ++i) {
      MStatus st;
      MString a = args.asString(i, &st);
      // An argument that cannot be read ends the command with that status, before the node below
      // is created.
      if (!st) return st;
      appendToResult(a);
    }
    MString nested;
    // Runs a command while this one is still being executed, so executeCommand has to allow nested
    // calls and keep the two results apart.
    MGlobal::executeCommand("createNode transform -n fromCommand", nested);
    appendToResult(nested);
    return MS::kSuccess;
  }
};

TEST_F(Script, RegisteredCommandsGetTheirArguments) {
  MObject plugin = standin::NewPluginObject();
  MFnPlugin fn(plugin, "test", "1.0", "Any");
  ASSERT_TRUE(fn.registerCommand("joinArgs", JoinCmd::creator));
  // The quotes are gone by the time doIt sees "a b" as one argument, and the appended parts are
  // joined by spaces.
  EXPECT_EQ(Run("joinArgs -n \"a b\" -i x"), "-n a b -i x fromCommand");
  standin::FailNext("MArgList::asString", "1");
  MStatus st;
  Run("joinArgs -n x", &st);
  // doIt passes the status of the failed asString on, and the script call reports that same
  // status.
  EXPECT_EQ(st, MS::kFailure);
  MArgList args;
  args.addArg("-v");
  args.addArg("on");
  EXPECT_EQ(args.flagIndex("-v"), 0u);
  // 0xFFFFFFFF is the answer for a flag that is not present under either its short or its long
  // name.
  EXPECT_EQ(args.flagIndex("-x", "-verbose"), 0xFFFFFFFFu);
  EXPECT_TRUE(args.asBool(1));
  // The list has two arguments, so index 2 gives an empty string and a failing status.
  EXPECT_FALSE(args.asString(2, &st).length());
  EXPECT_FALSE(st);
  ASSERT_TRUE(fn.deregisterCommand("joinArgs"));
}

}  // namespace
