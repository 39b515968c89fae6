// Fault injection: the next or n-th matching call fails, optionally by name.
#include <gtest/gtest.h>
#include <maya/MFloatArray.h>
#include <maya/MFnNumericAttribute.h>
#include <maya/MFnPlugin.h>
#include <maya/MIntArray.h>
#include <maya/MPxNode.h>
#include <qomhost/standin.h>

#include <string>
#include <vector>

namespace {

// Node callbacks for registerNode. The cases check its status alone and create no node, so a bare
// MPxNode and an empty initializer are enough.
void* MakeNode() { return new MPxNode; }
MStatus NoAttributes() { return MS::kSuccess; }

struct Case {
  const char* function;
  // Counts matching calls from 1: with 3 and no name, t0 and t1 pass and t2 fails.
  int n;
  // Null matches on the function alone; otherwise the registered type name has to match too.
  const char* name;
  std::vector<bool> expected;  // registerNode results for t0, t1, t2, t3
};

TEST(FaultsTest, FailNextAndNthByFunctionAndName) {
  const Case cases[] = {
      {"registerNode", 1, nullptr, {false, true, true, true}},
      {"MFnPlugin::registerNode", 3, nullptr, {true, true, false, true}},
      {"registerNode", 1, "t2", {true, true, false, true}},
      {"registerNode", 2, "t2", {true, true, true, true}},  // t2 is called once only
      {"OtherClass::registerNode", 1, nullptr, {true, true, true, true}},
      {"registerCommand", 1, nullptr, {true, true, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.function) + " " + std::to_string(c.n) + " " + (c.name ? c.name : "-"));
    standin::ResetAll();
    MObject plugin = standin::NewPluginObject();
    MFnPlugin fn(plugin);
    standin::FailNth(c.function, c.n, c.name);
    std::vector<bool> got;
    for (int i = 0; i < 4; ++i) {
      std::string name = "t" + std::to_string(i);
      got.push_back(fn.registerNode(name.c_str(), MTypeId(0x300 + i), MakeNode, NoAttributes) == MS::kSuccess);
    }
    EXPECT_EQ(got, c.expected);
    // Each case reuses the same four names and ids, so they are given back here. The one whose
    // registration failed is included, and its status is ignored.
    for (int i = 0; i < 4; ++i) fn.deregisterNode(MTypeId(0x300 + i));
    // The last three cases never set off their fault, so it is still pending at this point and has
    // to be dropped.
    standin::ClearFaults();
  }
}

TEST(FaultsTest, BareMethodNamesMatchEveryClassAndFaultsFireOnce) {
  standin::ResetAll();
  MIntArray ints;
  MFloatArray floats;
  // The class prefix limits the fault to MIntArray. The float call succeeds and does not use the
  // fault up, so one stays pending.
  standin::FailNext("MIntArray::setLength");
  EXPECT_EQ(floats.setLength(3), MS::kSuccess);
  EXPECT_EQ(standin::PendingFaults(), 1);
  EXPECT_EQ(ints.setLength(3), MS::kFailure);
  // The failed call left the array at its old length instead of resizing it.
  EXPECT_EQ(ints.length(), 0u);
  EXPECT_EQ(ints.setLength(3), MS::kSuccess);
  EXPECT_EQ(standin::PendingFaults(), 0);

  // Two equal faults queue up and each matching call uses one: the float call, then the first int
  // call. The third call finds none left.
  standin::FailNext("setLength");
  standin::FailNext("setLength");
  EXPECT_EQ(floats.setLength(1), MS::kFailure);
  EXPECT_EQ(ints.setLength(1), MS::kFailure);
  EXPECT_EQ(ints.setLength(1), MS::kSuccess);

  // Attribute creation by long name: a null object and a failure status.
  standin::FailNext("MFnNumericAttribute::create", "m_dbFloat");
  MFnNumericAttribute n;
  MStatus st;
  // The name differs from the one in the fault, so this creation succeeds and the fault waits for
  // m_dbFloat.
  EXPECT_FALSE(n.create("m_dbLong", "m_dbLong", MFnNumericData::kInt, 0, &st).isNull());
  EXPECT_EQ(st, MS::kSuccess);
  EXPECT_TRUE(n.create("m_dbFloat", "m_dbFloat", MFnNumericData::kFloat, 0, &st).isNull());
  EXPECT_EQ(st, MS::kFailure);
  // No call follows that could use this fault up, so the zero below is the work of ClearFaults.
  standin::FailNext("x");
  standin::ClearFaults();
  EXPECT_EQ(standin::PendingFaults(), 0);
}

}  // namespace
