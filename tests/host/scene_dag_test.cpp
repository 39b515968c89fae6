// The DAG of the stand-in: world matrices through the parent chain, dirtying of
// descendants and of particles by the time, partial paths and name matching,
// and the decomposition of transformation matrices.
#include <gtest/gtest.h>
#include <maya/MFnDagNode.h>
#include <maya/MGlobal.h>
#include <maya/MPlug.h>
#include <maya/MPxTransformationMatrix.h>
#include <maya/MSelectionList.h>
#include <qomhost/standin.h>
#include <qomhost/standin_scene.h>

#include <sstream>
#include <string>

namespace {

// Builds small scenes with script commands and reads them back through the API, to check that
// world matrices, dirty flags, paths and matrix decomposition agree with the hierarchy. The
// fixture's helpers turn a node name into a plug, a world matrix or a partial path. Dirty checks
// depend on the order of calls: an output must be read first, which makes it clean, before a
// change can be seen to dirty it. The scene is shared by the process, so it is reset before and
// after each test.
class Dag : public ::testing::Test {
 protected:
  void SetUp() override { standin::ResetAll(); }
  void TearDown() override { standin::ResetAll(); }
  // A failed ASSERT leaves only this helper, so the calling test goes on after a failing command;
  // the command text in the message tells which one it was.
  static void Run(const std::string& text) { ASSERT_TRUE(MGlobal::executeCommand(text.c_str())) << text; }
  static MPlug Plug(const char* node, const char* attr, int index = -1) {
    MFnDependencyNode fn(standin::FindNode(node));
    MPlug p = fn.findPlug(attr, true);
    // A negative index means the plug itself; from 0 on it picks that element of an array plug.
    return index < 0 ? p : p.elementByLogicalIndex((unsigned)index);
  }
  // Reads the matrix as the sixteen numbers getAttr prints, row by row: number 13 goes to row 3,
  // column 1, the y translation. The read also evaluates the output and so leaves it clean.
  static MMatrix World(const char* node) {
    MString text;
    EXPECT_TRUE(MGlobal::executeCommand(MString("getAttr ") + node + ".worldMatrix[0]", text));
    std::istringstream in(text.asChar());
    MMatrix m;
    for (int i = 0; i < 16; ++i) in >> m.matrix[i / 4][i % 4];
    return m;
  }
  static MString PartialPath(const MObject& o) { return MFnDagNode(o).partialPathName(); }
};

TEST_F(Dag, WorldMatrixFollowsTheChain) {
  Run("createNode transform -n a");
  Run("createNode transform -n b -p a");
  Run("createNode locator -n s -p b");
  Run("createNode mesh -n m -p b");
  Run("createNode locator");  // locator1 beside a
  Run("setAttr a.translate 1 0 0");
  Run("setAttr b.rotateZ 90");
  Run("setAttr b.scale 2 2 2");
  // Points are row vectors, so the matrix of b applies before that of a: (1, 0, 0) is scaled to
  // (2, 0, 0), turned by 90 degrees to (0, 2, 0) and moved to (1, 2, 0).
  MPoint p = MPoint(1, 0, 0) * World("s");
  EXPECT_NEAR(p.x, 1.0, 1e-12);
  EXPECT_NEAR(p.y, 2.0, 1e-12);
  EXPECT_NEAR(p.z, 0.0, 1e-12);
  // A shape has no transform of its own: its world matrix is that of its parent, its local one the
  // identity.
  EXPECT_TRUE(World("b").isEquivalent(World("s")));
  EXPECT_TRUE(MFnDagNode(standin::FindNode("s")).transformationMatrix().isEquivalent(MMatrix::identity));

  // A change high in the chain dirties the world outputs below it, not beside it.
  World("locatorShape1");
  // Evaluates the mesh output so that it is clean before a changes; worldMatrix of s was already
  // read above.
  MGlobal::executeCommand("getAttr m.worldMesh[0]");
  MPlug shapeWorld = Plug("s", "worldMatrix", 0), meshWorld = Plug("m", "worldMesh", 0);
  MPlug aside = Plug("locatorShape1", "worldMatrix", 0);
  EXPECT_FALSE(standin::IsDirty(shapeWorld));
  EXPECT_FALSE(standin::IsDirty(meshWorld));
  Run("setAttr a.translateY 3");
  EXPECT_TRUE(standin::IsDirty(shapeWorld));
  EXPECT_TRUE(standin::IsDirty(meshWorld));
  EXPECT_FALSE(standin::IsDirty(aside));
  EXPECT_NEAR((MPoint(0, 0, 0) * World("s")).y, 3.0, 1e-12);

  // Reparenting moves the world matrix with the new chain.
  MObject s = standin::FindNode("s");
  MObject top = standin::FindNode("locator1");
  MFnDagNode(top).addChild(s);
  EXPECT_TRUE(World("s").isEquivalent(MMatrix::identity));
  // b had s and m as children; only m is left, so s was moved and not instanced.
  EXPECT_EQ(MFnDagNode(standin::FindNode("b")).childCount(), 1u);
}

TEST_F(Dag, TimeDirtiesParticleCounts) {
  Run("createNode particle -n p");
  // Nine coordinates make three particles. The shape p was created without a parent, so the node
  // passed here is its transform, particle1.
  ASSERT_TRUE(standin::FillParticles(standin::FindNode("particle1"), {0, 0, 0, 1, 0, 0, 2, 0, 0}));
  MPlug count = Plug("p", "count");
  EXPECT_EQ(count.asInt(), 3);
  EXPECT_FALSE(standin::IsDirty(count));
  Run("currentTime 2");
  EXPECT_TRUE(standin::IsDirty(count));
  EXPECT_EQ(Plug("p", "currentTime").asDouble(), 2.0);
  // The new time only forces a fresh evaluation; the particles themselves are unchanged.
  EXPECT_EQ(count.asInt(), 3);
}

TEST_F(Dag, PartialPathsAndMatching) {
  // Two locators share a name under a and b, and two chains both end in y|z. The last parent has
  // to be given as w|y, because y alone would match two nodes.
  for (const char* c : {"createNode transform -n a", "createNode transform -n b", "createNode locator -n locatorShape1 -p a",
                        "createNode locator -n locatorShape1 -p b", "createNode transform -n x", "createNode transform -n y -p x",
                        "createNode locator -n z -p y", "createNode transform -n w", "createNode transform -n y -p w",
                        "createNode locator -n z -p w|y"})
    Run(c);
  // firstPath is the shortest path that names one node: z needs "x|y|z", since "y|z" is still
  // shared with the chain under w.
  struct Case {
    const char* text;
    unsigned int count;     // items added
    const char* firstPath;  // partial path of the first
  } cases[] = {
      {"locatorShape1", 2, "a|locatorShape1"},
      {"b|locatorShape1", 1, "b|locatorShape1"},
      {"|a|locatorShape1", 1, "a|locatorShape1"},
      {"loc*Shape1", 2, "a|locatorShape1"},
      {"z", 2, "x|y|z"},
      {"w|y|z", 1, "w|y|z"},
      {"y|z", 2, "x|y|z"},
      {"x", 1, "x"},
      {"initialShadingGroup", 1, "initialShadingGroup"},
      {"*Group", 1, "initialShadingGroup"},
      {"nothing", 0, ""},
      {"a|nothing", 0, ""},
      {"x;select", 0, ""},
  };
  for (const Case& c : cases) {
    MSelectionList list;
    MStatus st = list.add(c.text);
    // add succeeds exactly when it matched something; a miss leaves the list empty.
    EXPECT_EQ(st == MS::kSuccess, c.count > 0) << c.text;
    ASSERT_EQ(list.length(), c.count) << c.text;
    if (!c.count) continue;
    MStringArray names;
    EXPECT_TRUE(list.getSelectionStrings(0, names));
    ASSERT_EQ(names.length(), 1u);
    EXPECT_EQ(names[0], c.firstPath) << c.text;
  }
  MSelectionList list;
  list.add("b");
  MObject b;
  // The injected failure is used up by one call, so the same request succeeds right after.
  standin::FailNext("MSelectionList::getDependNode");
  EXPECT_FALSE(list.getDependNode(0, b));
  ASSERT_TRUE(list.getDependNode(0, b));
  MFnDagNode fn(b);
  ASSERT_EQ(fn.childCount(), 1u);
  EXPECT_EQ(PartialPath(fn.child(0)), "b|locatorShape1");
  EXPECT_EQ(fn.fullPathName(), "|b");
  MStatus st;
  // Index 1 is past the single child; the error comes back through the status argument.
  fn.child(1, &st);
  EXPECT_FALSE(st);
}

TEST_F(Dag, TransformationMatrixDecomposition) {
  struct Case {
    double t[3], r[3], s[3];
    double scale[3];  // as decomposed
  } cases[] = {
      {{1, 2, 3}, {0, 0, 0}, {2, 2, 2}, {2, 2, 2}},
      {{-1, 0, 5}, {30, 45, 60}, {1, 2, 3}, {1, 2, 3}},
      {{0, 0, 0}, {10, 0, 0}, {-2, 1, 1}, {-2, 1, 1}},
      {{0, 0, 0}, {0, 0, 0}, {1, -3, 1}, {-1, 3, 1}},  // a mirror shows on x
  };
  Run("createNode transform -n t");
  MObject t = standin::FindNode("t");
  for (const Case& c : cases) {
    ASSERT_TRUE(standin::SetTransform(t, c.t, c.r, c.s));
    MPxTransformationMatrix m(MFnDagNode(t).transformationMatrix());
    MVector tr = m.translation(MSpace::kTransform), sc = m.scale(MSpace::kTransform);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(tr[i], c.t[i], 1e-6) << i;
      // In the last case the scale (1, -3, 1) comes back as (-1, 3, 1): a mirror in y equals a
      // mirror in x plus a half turn about z, and a matrix cannot tell the two apart.
      EXPECT_NEAR(sc[i], c.scale[i], 1e-6) << i;
    }
  }
  // Shear leaves the scale alone.
  MMatrix shear;
  // Row 1 is now (0.5, 1, 0) with length about 1.118; the expected 1.0 shows that the shear is
  // taken out before the scale is measured.
  shear[1][0] = 0.5;
  MVector sc = MPxTransformationMatrix(shear).scale(MSpace::kTransform);
  EXPECT_NEAR(sc.y, 1.0, 1e-12);
}

}  // namespace
