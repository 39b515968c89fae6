// The graph: data blocks at defaults, dirty propagation, pull compute through
// connections, array elements and plug handles.
#include <gtest/gtest.h>
#include <maya/MDataBlock.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnNumericAttribute.h>
#include <maya/MFnPlugin.h>
#include <maya/MFnTypedAttribute.h>
#include <maya/MIntArray.h>
#include <maya/MPlug.h>
#include <maya/MPlugArray.h>
#include <maya/MPxNode.h>
#include <qomhost/standin.h>

#include <string>
#include <vector>

namespace {

// out = a + b + the sum of the connected elements of arr; other is affected
// by a but compute does not know it.
class Adder : public MPxNode {
 public:
  // InitAdder fills these once at registration. All Adder nodes share them, and compute uses them
  // to find its values in the data block.
  static MObject a, b, arr, color, out, other;
  // Runs on across tests, because ResetAll does not touch it; compare it with an earlier reading.
  static int constructed;
  void postConstructor() override { ++constructed; }
  MStatus compute(const MPlug& plug, MDataBlock& block) override {
    // Plugs other than out are turned away before anything is read, which is how a read of other
    // ends up in the log with kUnknownParameter.
    if (plug != out) return MS::kUnknownParameter;
    // With the defaults this is 1.5 + 2 = 3.5, the base of most sums expected below.
    double sum = block.inputValue(a).asFloat() + block.inputValue(b).asInt();
    MArrayDataHandle h = block.inputArrayValue(arr);
    // The handle moves over existing elements, not logical indices: with elements 0 and 5 the loop
    // runs twice.
    for (unsigned int i = 0; i < h.elementCount(); ++i, h.next()) sum += h.inputValue().asFloat();
    block.outputValue(out).set((float)sum);
    // Marked clean after the value is written, so that the next read takes the stored value
    // instead of computing again.
    return block.setClean(plug);
  }
};
MObject Adder::a, Adder::b, Adder::arr, Adder::color, Adder::out, Adder::other;
int Adder::constructed = 0;

void* MakeAdder() { return new Adder; }

// The function set n works on the attribute it created last, so setDefault and setArray have to
// follow their own create before the next one.
MStatus InitAdder() {
  MFnNumericAttribute n;
  MStatus st;
  Adder::a = n.create("a", "a", MFnNumericData::kFloat, 1.5, &st);
  MPxNode::addAttribute(Adder::a);
  Adder::b = n.create("b", "b", MFnNumericData::kInt, 0, &st);
  // Replaces the 0 passed to create, so a new node starts with b = 2.
  n.setDefault(2);
  MPxNode::addAttribute(Adder::b);
  Adder::arr = n.create("arr", "arr", MFnNumericData::kFloat, 0, &st);
  n.setArray(true);
  MPxNode::addAttribute(Adder::arr);
  Adder::color = n.createColor("tint", "tint", &st);
  n.setDefault(0.25f, 0.5f, 0.75f);
  MPxNode::addAttribute(Adder::color);
  Adder::out = n.create("out", "out", MFnNumericData::kFloat, 0, &st);
  MPxNode::addAttribute(Adder::out);
  Adder::other = n.create("other", "other", MFnNumericData::kFloat, 0, &st);
  MPxNode::addAttribute(Adder::other);
  MPxNode::attributeAffects(Adder::a, Adder::out);
  MPxNode::attributeAffects(Adder::b, Adder::out);
  MPxNode::attributeAffects(Adder::arr, Adder::out);
  // compute never reads the colour. This link is there so that setting one of its children, such
  // as tintB, makes out dirty.
  MPxNode::attributeAffects(Adder::color, Adder::out);
  // other becomes dirty with a but has no branch in compute. The status returned is that of this
  // last call alone.
  return MPxNode::attributeAffects(Adder::a, Adder::other);
}

class GraphTest : public ::testing::Test {
 protected:
  // The type is registered once for the whole suite and outlasts the ResetAll in SetUp, which
  // clears the nodes but not the registration. Without the check a second run in the same process
  // would register it again.
  static void SetUpTestSuite() {
    std::vector<standin::AttrInfo> known;
    if (standin::TypeAttributes("tAdder", known)) return;  // a repeated run
    MObject plugin = standin::NewPluginObject();
    MFnPlugin fn(plugin);
    ASSERT_EQ(fn.registerNode("tAdder", MTypeId(0x200), MakeAdder, InitAdder), MS::kSuccess);
  }
  void SetUp() override { standin::ResetAll(); }
  MObject Node(const char* name) {
    MStatus st;
    MObject o = standin::CreateNode("tAdder", name, &st);
    EXPECT_EQ(st, MS::kSuccess);
    return o;
  }
  static MPlug Plug(const MObject& node, const char* attr) { return MFnDependencyNode(node).findPlug(attr); }
  // Plug names in the order their computes were logged, so tests can check both the order and that
  // a plug was not computed twice.
  static std::vector<std::string> Computed() {
    std::vector<std::string> out;
    for (const standin::ComputeCall& c : standin::ComputeCalls()) out.push_back(c.plug);
    return out;
  }
};

TEST_F(GraphTest, NewNodesStartAtDefaultsAfterPostConstructor) {
  // Taken as a baseline, since other tests in the same process also construct Adder nodes.
  int before = Adder::constructed;
  MObject n = Node("n1");
  EXPECT_EQ(Adder::constructed, before + 1);
  EXPECT_TRUE(n.hasFn(MFn::kPluginDependNode));
  MFnDependencyNode fn(n);
  EXPECT_EQ(fn.name(), "n1");
  EXPECT_EQ(fn.typeName(), "tAdder");
  EXPECT_EQ(fn.typeId().id(), 0x200u);
  EXPECT_EQ(fn.userNode()->thisMObject(), n);
  EXPECT_FLOAT_EQ(Plug(n, "a").asFloat(), 1.5f);
  EXPECT_EQ(Plug(n, "b").asInt(), 2);
  // Child plugs are named after the colour with R, G or B added; G holds the second default, 0.5.
  EXPECT_FLOAT_EQ(Plug(n, "tintG").asFloat(), 0.5f);
  EXPECT_EQ(Plug(n, "arr").numElements(), 0u);
  MStatus st;
  EXPECT_TRUE(fn.findPlug("missing", &st).isNull());
  EXPECT_EQ(st, MS::kInvalidParameter);
  EXPECT_TRUE(standin::CreateNode("tAdder", "n1", &st).isNull());  // name taken
  EXPECT_TRUE(standin::CreateNode("noSuchType", "x", &st).isNull());
}

TEST_F(GraphTest, SettingAnInputDirtiesItsOutputsAndAReadComputesOnce) {
  MObject n = Node("n1");
  MPlug out = Plug(n, "out");
  EXPECT_FLOAT_EQ(out.asFloat(), 3.5f);  // never computed: computes on first read
  EXPECT_FALSE(standin::IsDirty(out));
  EXPECT_FLOAT_EQ(out.asFloat(), 3.5f);
  // Two reads but one entry: the second read found the plug clean.
  EXPECT_EQ(Computed(), (std::vector<std::string>{"n1.out"}));

  const char* inputs[] = {"a", "b", "tintB"};
  for (const char* in : inputs) {
    SCOPED_TRACE(in);
    // b is an integer attribute and takes the float 4 as 4. tintB dirties out without changing the
    // sum.
    EXPECT_EQ(Plug(n, in).setFloat(4.0f), MS::kSuccess);
    EXPECT_TRUE(standin::IsDirty(out));
    out.asFloat();
    EXPECT_FALSE(standin::IsDirty(out));
  }
  // a and b are both 4 now, and the colour adds nothing.
  EXPECT_FLOAT_EQ(out.asFloat(), 8.0f);
  // One compute for the first read and one for each of the three inputs. The read just above found
  // out clean and added none.
  EXPECT_EQ(Computed().size(), 4u);
  // A plug compute does not know: kUnknownParameter in the log, value untouched.
  standin::ClearComputeCalls();
  EXPECT_EQ(Plug(n, "other").asFloat(), 0.0f);
  ASSERT_EQ(standin::ComputeCalls().size(), 1u);
  EXPECT_EQ(standin::ComputeCalls()[0].node, "n1");
  EXPECT_EQ(standin::ComputeCalls()[0].plug, "n1.other");
  EXPECT_EQ(standin::ComputeCalls()[0].status, MS::kUnknownParameter);
}

TEST_F(GraphTest, ReadsPullThroughConnectionsAndChangesPropagateDownstream) {
  MObject up = Node("up"), down = Node("down");
  ASSERT_EQ(standin::Connect(Plug(up, "out"), Plug(down, "a")), MS::kSuccess);
  MPlug result = Plug(down, "out");
  // down.a takes the 3.5 of up.out in place of its default 1.5, and down adds its own b of 2.
  EXPECT_FLOAT_EQ(result.asFloat(), 3.5f + 2.0f);
  // The upstream node is logged first, because down needs its input before it can finish.
  EXPECT_EQ(Computed(), (std::vector<std::string>{"up.out", "down.out"}));
  EXPECT_EQ(Plug(down, "a").setFloat(9.0f), MS::kFailure);  // a connected destination

  // up.out becomes 1.5 + 10 = 11.5. Nothing is computed yet: the dirty mark runs through up.out
  // and down.a to down.out, and the next read does the work.
  Plug(up, "b").setInt(10);
  EXPECT_TRUE(standin::IsDirty(Plug(up, "out")));
  EXPECT_TRUE(standin::IsDirty(Plug(down, "a")));
  EXPECT_TRUE(standin::IsDirty(result));
  EXPECT_FLOAT_EQ(result.asFloat(), 11.5f + 2.0f);

  MPlugArray from;
  // The flags ask for the sources feeding this plug, not for the plugs it feeds.
  EXPECT_TRUE(Plug(down, "a").connectedTo(from, true, false));
  ASSERT_EQ(from.length(), 1u);
  EXPECT_EQ(from[0].name(), "up.out");
  EXPECT_EQ(from[0].node(), up);

  // Without force a connected destination refuses; force replaces.
  MObject other = Node("other");
  EXPECT_EQ(standin::Connect(Plug(other, "out"), Plug(down, "a")), MS::kFailure);
  // Force drops the old link from up.out and makes down.a dirty, so the read below gives 3.5 + 2
  // from the new source.
  EXPECT_EQ(standin::Connect(Plug(other, "out"), Plug(down, "a"), true), MS::kSuccess);
  EXPECT_FALSE(Plug(up, "out").isConnected());
  EXPECT_FLOAT_EQ(result.asFloat(), 3.5f + 2.0f);
  // Deleting the source leaves the destination unconnected.
  EXPECT_EQ(standin::DeleteNode(other), MS::kSuccess);
  EXPECT_FALSE(Plug(down, "a").isConnected());
  EXPECT_TRUE(standin::FindNode("other").isNull());
}

TEST_F(GraphTest, ArrayElementsHaveLogicalAndPhysicalIndices) {
  MObject n = Node("n1"), s0 = Node("s0"), s5 = Node("s5");
  MPlug arr = Plug(n, "arr");
  EXPECT_TRUE(arr.isArray());
  // Element 5 is connected before element 0, yet the indices come back in ascending order, so
  // physical order follows the logical index and not the order of creation.
  ASSERT_EQ(standin::Connect(Plug(s5, "out"), arr.elementByLogicalIndex(5)), MS::kSuccess);
  ASSERT_EQ(standin::Connect(Plug(s0, "out"), arr.elementByLogicalIndex(0)), MS::kSuccess);
  EXPECT_EQ(arr.numElements(), 2u);
  MIntArray idx;
  EXPECT_EQ(arr.getExistingArrayAttributeIndices(idx), 2u);
  ASSERT_EQ(idx.length(), 2u);
  EXPECT_EQ(idx[0], 0);
  EXPECT_EQ(idx[1], 5);
  MStatus st;
  // Physical position 1 is the second existing element, which has logical index 5.
  MPlug e = arr.elementByPhysicalIndex(1, &st);
  EXPECT_EQ(st, MS::kSuccess);
  EXPECT_TRUE(e.isElement());
  EXPECT_EQ(e.logicalIndex(), 5u);
  EXPECT_EQ(e.name(), "n1.arr[5]");
  // Comparing a plug with an attribute object ignores the element index.
  EXPECT_TRUE(e == Adder::arr);
  // Two elements exist, so physical positions end at 1.
  arr.elementByPhysicalIndex(2, &st);
  EXPECT_EQ(st, MS::kFailure);
  // One above the largest signed 32-bit integer: an index in this range is refused, and no element
  // is made for it.
  arr.elementByLogicalIndex(0x80000000u, &st);
  EXPECT_EQ(st, MS::kFailure);
  // Both sources feed the sum; a change at one element dirties the output.
  EXPECT_FLOAT_EQ(Plug(n, "out").asFloat(), 3.5f + 3.5f + 3.5f);
  // s5.out drops from 3.5 to 2, so the total falls from 10.5 to 9. Only the element fed by s5
  // becomes dirty.
  Plug(s5, "a").setFloat(0.0f);
  EXPECT_TRUE(standin::IsDirty(arr.elementByLogicalIndex(5)));
  EXPECT_FALSE(standin::IsDirty(arr.elementByLogicalIndex(0)));
  EXPECT_FLOAT_EQ(Plug(n, "out").asFloat(), 3.5f + 3.5f + 2.0f);
}

TEST_F(GraphTest, ConnectionCyclesEndAndForeignPlugsHaveNoState) {
  MObject n1 = Node("n1"), n2 = Node("n2");
  ASSERT_EQ(standin::Connect(Plug(n1, "a"), Plug(n2, "a")), MS::kSuccess);
  // Closes a loop between the two a plugs. Both the dirty walk and the pull must stop at a plug
  // they have already reached, or the reads below would not return.
  ASSERT_EQ(standin::Connect(Plug(n2, "a"), Plug(n1, "a")), MS::kSuccess);
  // With no source outside the loop, the value stays at the default 1.5.
  EXPECT_FLOAT_EQ(Plug(n1, "a").asFloat(), 1.5f);
  EXPECT_FLOAT_EQ(Plug(n2, "out").asFloat(), 3.5f);
  EXPECT_FALSE(standin::IsDirty(Plug(n2, "a")));

  // A plug of a node with an attribute of another type (fewer attributes).
  MStatus st;
  MObject t = standin::CreateNode("time", "t9", &st);
  ASSERT_EQ(st, MS::kSuccess);
  // Adder's attributes do not belong to a time node, so there is no state to look up. The answer
  // must be a plain false for the array, for an element and for a single value.
  EXPECT_FALSE(standin::IsDirty(MPlug(t, Adder::arr)));
  EXPECT_FALSE(standin::IsDirty(MPlug(t, Adder::arr, 3)));
  EXPECT_FALSE(standin::IsDirty(MPlug(t, Adder::out)));
}

TEST_F(GraphTest, PlugHandlesAreCountedUntilDestructed) {
  MObject n = Node("n1");
  MPlug p = Plug(n, "b");
  // Each handle obtained this way has to go back through destructHandle; OpenDataHandles counts
  // those still out.
  MDataHandle h = p.asMDataHandle();
  EXPECT_EQ(h.asInt(), 2);
  EXPECT_EQ(standin::OpenDataHandles(), 1);
  p.setInt(7);
  EXPECT_EQ(h.asInt(), 2);  // a copy, not the live value
  p.destructHandle(h);
  EXPECT_EQ(standin::OpenDataHandles(), 0);
  p.destructHandle(h);  // a released handle is empty
  // The second release is not counted, so the number stays at zero instead of going below it.
  EXPECT_EQ(standin::OpenDataHandles(), 0);
}

}  // namespace
