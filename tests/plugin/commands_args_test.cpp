// Argument parsing and usage of qoM5Create and qoM5Connect.
#include <maya/MArgList.h>

#include "nodes/commands.h"
#include "tests/plugin/commands_test_util.h"

namespace {

using cmdtest::CommandsTest;
using standin::LogKind;

// Each word becomes one string argument with no script parsing in between, so a test can pass an
// empty word or one that looks like a flag.
MArgList Args(const std::vector<std::string>& words) {
  MArgList args;
  for (const std::string& w : words) args.addArg(w.c_str());
  return args;
}

// Copies into a standard vector so that whole lists can be compared in one check and printed when
// they differ.
std::vector<std::string> Names(const MStringArray& a) {
  std::vector<std::string> out;
  for (unsigned int i = 0; i < a.length(); ++i) out.push_back(a[i].asChar());
  return out;
}

// One element per logged line: the first two literals have no comma between them and form a single
// line. The help test picks lines by index, with -v at 2 and -s at 4, so a line added here shifts
// those.
const std::vector<std::string> kConnectUsage = {
    "usage: qoM5Connect [-h] [-v on|off] [-n qoM5NodeName] [-s on|off] [-i inputNode1 inputNode2 "
    "inputNode3 ..]",
    "    -h     log help.",
    "    -v     verbose.                           Default: off.",
    "    -n     the name of an existing qoM5 node.",
    "    -s     connect current selection.         Default: on.",
    "    -i     name(s) of nodes to connect.",
    "example: qoM5Connect -n qoM5_Node1 -i particles1",
};

// The order differs from the list above: -v, -s and -n are at 2, 3 and 4, and all three name a
// default.
const std::vector<std::string> kCreateUsage = {
    "usage: qoM5Create [-h] [-v on|off] [-s on|off] [-n baseName] [-i inputNode1 inputNode2 "
    "inputNode3 ..]",
    "    -h     log help.",
    "    -v     verbose.                          Default: off.",
    "    -s     connect current selection.        Default: on.",
    "    -n     the base name for the qoM5 nodes. Default: \"qoM5_\".",
    "    -i     name(s) of nodes to connect.",
    "example: qoM5Create -v on -n myMesherMesh -i particles1",
};

TEST_F(CommandsTest, HelpLogsTheUsageAndDoesNothingElse) {
  // Flags before the help flag are parsed but have no effect.
  for (const char* flag : {"-h", "-help", "--help"}) {
    for (bool connect : {true, false}) {
      SCOPED_TRACE(std::string(flag) + (connect ? " connect" : " create"));
      // The words around the help flag would matter if they were acted on: no node qoM5_Node1 is
      // made here, and -x is no known flag. Parsing must therefore stop at the help flag, and
      // nothing may be looked up or connected.
      const std::string text = std::string(connect ? "qoM5Connect -n qoM5_Node1" : "qoM5Create -v on") +
                               " -i locator1 " + flag + " -x";
      // Each pass creates the same locator names, so the scene has to be empty again first.
      standin::ResetScene();
      Shape("locator", "locator1", "locatorShape1");
      const std::vector<std::string> before = standin::NodeNames();
      EXPECT_TRUE(Run(text));
      EXPECT_EQ(Lines(LogKind::kInfo), connect ? kConnectUsage : kCreateUsage);
      EXPECT_TRUE(Lines(LogKind::kError).empty());
      EXPECT_TRUE(Ran(text).empty());
      EXPECT_EQ(standin::NodeNames(), before);
    }
  }
  // Guards the layout of the expected texts themselves: the defaults must line up in one column,
  // 46 in the connect usage and 45 in the create usage.
  EXPECT_EQ(kConnectUsage[2].find("Default:"), 46u);
  EXPECT_EQ(kConnectUsage[4].find("Default:"), 46u);
  for (int i : {2, 3, 4}) EXPECT_EQ(kCreateUsage[i].find("Default:"), 45u);
}

// One row of the parse table. The last three fields are compared only when ok is true, so failing
// rows may leave name null. A failing row with a null error means the parser must fail without
// logging.
struct ParseCase {
  bool connect;
  std::vector<std::string> args;
  const char* injectIndex;  // asString fails at this index, or null
  bool ok;
  const char* error;  // the one error line, or null for none
  std::vector<std::string> inputs;
  bool verbose;
  const char* name;
};

TEST_F(CommandsTest, ParseTable) {
  // The rows fix these rules. Connect demands -n, while create falls back to "qoM5_". A flag is
  // not taken as the name after -n. The switch -v takes 1 and 0 as well as on and off. Names from
  // repeated -i flags add up, so "a" and "b" both stay, but the last -n wins, giving "y". An -i
  // with no names after it is accepted.
  const ParseCase cases[] = {
      {true, {}, nullptr, false, "[qoM5Connect] missing \"-n\".", {}, false, ""},
      {false, {}, nullptr, true, nullptr, {}, false, "qoM5_"},
      {false, {"-v", "yes"}, nullptr, false,
       "[qoM5Create] syntax error: \"-v\" (unknown or missing argument?)", {}, false, nullptr},
      {true, {"-n", "m", "-v"}, nullptr, false,
       "[qoM5Connect] syntax error: \"-v\" (unknown or missing argument?)", {}, false, nullptr},
      {false, {"-s", "maybe"}, nullptr, false,
       "[qoM5Create] syntax error: \"-s\" (unknown or missing argument?)", {}, false, nullptr},
      {true, {"-n", "m", "-q", "on"}, nullptr, false,
       "[qoM5Connect] syntax error: \"-q\" (unknown or missing argument?)", {}, false, nullptr},
      {false, {"-n", "-i", "a"}, nullptr, false, "[qoM5Create] missing name after \"-n\".", {},
       false, nullptr},
      {true, {"-n", "-i", "a"}, nullptr, false, "[qoM5Connect] missing name after \"-n\".", {},
       false, nullptr},
      {true, {"-n"}, nullptr, false, "[qoM5Connect] missing name after \"-n\".", {}, false,
       nullptr},
      {false, {"-i", "a", "b", "-v", "on"}, nullptr, true, nullptr, {"a", "b"}, true, "qoM5_"},
      {true, {"-n", "m", "-v", "1", "-i"}, nullptr, true, nullptr, {}, true, "m"},
      {false, {"-i", "a", "-n", "x", "-i", "b", "-n", "y", "-v", "0"}, nullptr, true, nullptr,
       {"a", "b"}, false, "y"},
      // An empty argument ends the name list and is then read as a flag.
      {false, {"-i", "a", "", "b"}, nullptr, false,
       "[qoM5Create] syntax error: \"\" (unknown or missing argument?)", {}, false, nullptr},
      {false, {"-v", "on", "-n", "x"}, "2", false, "[qoM5Create] failed to get argument 2!", {},
       false, nullptr},
      {true, {"-n", "x"}, "1", false, "[qoM5Connect] failed to get argument 1!", {}, false,
       nullptr},
      // A name after -i that cannot be read fails without a text.
      {false, {"-i", "a", "b"}, "2", false, nullptr, {}, false, nullptr},
  };
  for (const ParseCase& c : cases) {
    std::string trace = c.connect ? "connect" : "create";
    for (const std::string& a : c.args) trace += " '" + a + "'";
    // The words are quoted in the trace so that an empty one can still be seen.
    SCOPED_TRACE(trace);
    standin::ClearLog();
    // A fault set for one row may not have been used up, and would then strike the next.
    standin::ClearFaults();
    if (c.injectIndex) standin::FailNext("MArgList::asString", c.injectIndex);
    // New for each row, so the defaults are checked and not the values of the row before.
    CommandOptions opts;
    const MArgList args = Args(c.args);
    const MStatus st = c.connect ? ParseConnectArgs(args, opts) : ParseCreateArgs(args, opts);
    EXPECT_EQ(bool(st), c.ok);
    const std::vector<std::string> errors = Lines(LogKind::kError);
    // The whole log is compared, so a second message for the same mistake fails too.
    if (c.error)
      EXPECT_EQ(errors, std::vector<std::string>{c.error});
    else
      EXPECT_TRUE(errors.empty());
    EXPECT_TRUE(Lines(LogKind::kInfo).empty());
    // After a failure the contents of the options are left open, so only successful rows go on.
    if (!c.ok) continue;
    EXPECT_EQ(Names(opts.inputs), c.inputs);
    EXPECT_EQ(opts.verbose, c.verbose);
    EXPECT_FALSE(opts.help);
    EXPECT_STREQ(opts.name.asChar(), c.name);
  }
}

// Selection is on by default and its names are appended after those from -i. The parser does not
// remove duplicates: pMesh1, both given and selected, appears twice.
TEST_F(CommandsTest, SelectedNamesFollowTheGivenOnesAndSelectionCanBeOff) {
  Shape("locator", "locator1", "locatorShape1");
  Shape("mesh", "pMesh1", "pMeshShape1");
  Script("select -r locator1 pMesh1");
  CommandOptions opts;
  ASSERT_TRUE(ParseCreateArgs(Args({"-i", "pMesh1", "a"}), opts));
  EXPECT_EQ(Names(opts.inputs), (std::vector<std::string>{"pMesh1", "a", "locator1", "pMesh1"}));
  // The same options are parsed into again while the objects are still selected. The result must
  // be "a" alone, so neither the old inputs nor the selection may carry over.
  ASSERT_TRUE(ParseConnectArgs(Args({"-s", "off", "-n", "m", "-i", "a"}), opts));
  EXPECT_EQ(Names(opts.inputs), std::vector<std::string>{"a"});
  EXPECT_FALSE(opts.selection);
}

TEST_F(CommandsTest, VerboseListsTheOptions) {
  Shape("locator", "locator1", "locatorShape1");
  Script("createNode qoM5 -n M");
  // Three names are given but two are reported: the repeated locator1 is dropped after parsing and
  // before the list is logged. The name "nothing" belongs to no node, yet it is listed and gets no
  // connecting line. Maya's createNode leaves its node selected, so -s off keeps M out of its own
  // inputs.
  Run("qoM5Connect -v on -s off -n M -i locator1 nothing locator1");
  const std::vector<std::string> info = Lines(LogKind::kInfo);
  const std::vector<std::string> head = {
      "[qoM5Connect] base node name: M",
      "[qoM5Connect] 2 input object(s):",
      "[qoM5Connect]    locator1",
      "[qoM5Connect]    nothing",
      "[qoM5Connect] connecting \"locator1\" (node \"locatorShape1\" of type \"locator\".",
  };
  EXPECT_EQ(info, head);
  // With no inputs the count line ends in a full stop, as no list follows. The expected lines are
  // those of this run alone, so the log of the connect run must be gone by now.
  Run("qoM5Create -v on -s off -n base");
  const std::vector<std::string> create = {
      "[qoM5Create] base node name: base",
      "[qoM5Create] 0 input object(s).",
      "[qoM5Create] creating the main nodes.",
  };
  EXPECT_EQ(Lines(LogKind::kInfo), create);
}

}  // namespace
