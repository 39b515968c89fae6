// The registry: order, refusals, initializer rollback, attribute records.
#include <gtest/gtest.h>
#include <maya/MFnEnumAttribute.h>
#include <maya/MFnMatrixAttribute.h>
#include <maya/MFnNumericAttribute.h>
#include <maya/MFnPlugin.h>
#include <maya/MFnStringData.h>
#include <maya/MFnTypedAttribute.h>
#include <maya/MPxCommand.h>
#include <maya/MPxNode.h>
#include <qomhost/standin.h>

#include <string>
#include <vector>

namespace {

// Registers small node types and commands through MFnPlugin and compares what the registry then
// reports. registerNode runs the initializer it is given, and the static calls
// MPxNode::addAttribute and attributeAffects inside it apply to the type being registered; the
// standin queries read the result back. Initializers take no arguments, so attributes that several
// of them need pass through the globals gA, gB and gC, which makes the order of the registrations
// in a test matter. Registered types can outlast a test, so the fixture deregisters its own at the
// end.
void* MakeNode() { return new MPxNode; }
void* MakeCommand() { return new MPxCommand; }
MStatus NoAttributes() { return MS::kSuccess; }

// gA is made by AddThenFail, taken over by AddAlpha and then met as a foreign attribute in
// Refusals. Refusals sets gB and gC, and the test uses them again once registration is over.
MObject gA, gB, gC;

MObject MakeFloat(const char* name, MStatus* st) {
  MFnNumericAttribute n;
  return n.create(name, name, MFnNumericData::kFloat, 0.0, st);
}

// Adds gA, then fails: the type must not stay registered nor keep gA.
MStatus AddThenFail() {
  MStatus st;
  gA = MakeFloat("alpha", &st);
  MPxNode::addAttribute(gA);
  return MS::kFailure;
}

MStatus AddAlpha() {
  MStatus st;
  // After AddThenFail has run, gA still holds the attribute of the dropped type; offering that
  // same object shows that the rollback released it. A new one is made only when gA is null.
  if (gA.isNull()) gA = MakeFloat("alpha", &st);
  return MPxNode::addAttribute(gA);
}

// Every refusal inside an initializer, then a valid type.
MStatus Refusals() {
  MStatus st;
  gB = MakeFloat("beta", &st);
  // A second object with the names of gB, so the refusal below is about the name and not about
  // adding one object twice.
  MObject sameLong = MakeFloat("beta", &st);
  MFnNumericAttribute n;
  MObject sameShort = n.create("gamma", "beta", MFnNumericData::kInt, 0, &st);
  // This function returns a value, and googletest allows ASSERT macros only in void functions,
  // hence EXPECT throughout.
  EXPECT_EQ(MPxNode::addAttribute(gB), MS::kSuccess);
  EXPECT_EQ(MPxNode::addAttribute(gB), MS::kFailure);         // added twice
  EXPECT_EQ(MPxNode::addAttribute(sameLong), MS::kFailure);   // taken long name
  EXPECT_EQ(MPxNode::addAttribute(sameShort), MS::kFailure);  // taken short name
  EXPECT_EQ(MPxNode::addAttribute(gA), MS::kFailure);         // belongs to another type
  EXPECT_EQ(MPxNode::attributeAffects(gA, gB), MS::kFailure); // foreign attribute
  EXPECT_EQ(MPxNode::attributeAffects(sameLong, gB), MS::kFailure);  // not added
  EXPECT_EQ(MPxNode::addAttribute(MObject()), MS::kInvalidParameter);
  gC = MakeFloat("delta", &st);
  EXPECT_EQ(MPxNode::addAttribute(gC), MS::kSuccess);
  // The status of the one valid pair becomes the initializer's result, so a refusal here would
  // fail the whole registration.
  return MPxNode::attributeAffects(gB, gC);
}

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { standin::ResetAll(); }
  void TearDown() override {
    MFnPlugin fn(plugin);
    // Covers the ids the tests register with success; statuses are ignored because a single test
    // uses only some of them. A new test that registers another id has to add it here, or the type
    // stays for later tests.
    for (unsigned int id : {0x100u, 0x101u, 0x111u, 0x112u, 0x120u}) fn.deregisterNode(MTypeId(id));
    fn.deregisterCommand("cZ");
    fn.deregisterCommand("cY");
    standin::ResetAll();
  }
  MObject plugin = standin::NewPluginObject();
};

std::vector<std::string> TypeNames() {
  std::vector<std::string> out;
  for (const standin::TypeInfo& t : standin::RegisteredTypes()) out.push_back(t.name);
  return out;
}

TEST_F(RegistryTest, KeepsCallOrderAndRefusesTakenNamesAndIds) {
  MFnPlugin fn(plugin, "v", "1", "Any");
  const std::vector<std::string> before = TypeNames();  // types other suites left
  // Puts the expected new names behind the types that were there before, so the comparison holds
  // whatever ran earlier in the process.
  auto with = [&before](std::vector<std::string> more) {
    std::vector<std::string> all = before;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  EXPECT_EQ(fn.registerNode("tB", MTypeId(0x100), MakeNode, NoAttributes), MS::kSuccess);
  EXPECT_EQ(fn.registerNode("tA", MTypeId(0x101), MakeNode, NoAttributes), MS::kSuccess);
  // A new id with a taken name, then a new name with a taken id: each refusal has a single cause.
  EXPECT_EQ(fn.registerNode("tA", MTypeId(0x102), MakeNode, NoAttributes), MS::kFailure);
  EXPECT_EQ(fn.registerNode("tC", MTypeId(0x100), MakeNode, NoAttributes), MS::kFailure);
  EXPECT_EQ(fn.registerNode("", MTypeId(0x103), MakeNode, NoAttributes), MS::kInvalidParameter);
  // tB was registered before tA, so a list sorted by name would fail here.
  EXPECT_EQ(TypeNames(), with({"tB", "tA"}));
  EXPECT_EQ(standin::RegisteredTypes()[before.size()].id, 0x100u);

  EXPECT_EQ(fn.registerCommand("cZ", MakeCommand), MS::kSuccess);
  EXPECT_EQ(fn.registerCommand("cY", MakeCommand), MS::kSuccess);
  EXPECT_EQ(fn.registerCommand("cZ", MakeCommand), MS::kFailure);
  // Compared without an earlier snapshot, unlike the types: this needs every other suite to
  // deregister its commands.
  EXPECT_EQ(standin::RegisteredCommands(), (std::vector<std::string>{"cZ", "cY"}));

  EXPECT_EQ(fn.deregisterNode(MTypeId(0x999)), MS::kFailure);
  EXPECT_EQ(fn.deregisterCommand("nothing"), MS::kFailure);
  EXPECT_EQ(fn.deregisterNode(MTypeId(0x100)), MS::kSuccess);
  EXPECT_EQ(fn.deregisterNode(MTypeId(0x100)), MS::kFailure);
  EXPECT_EQ(TypeNames(), with({"tA"}));
  // A deregistered name and id are free again.
  EXPECT_EQ(fn.registerNode("tB", MTypeId(0x100), MakeNode, NoAttributes), MS::kSuccess);
}

// The registrations build on each other: tFail leaves gA without an owner, tAlpha takes it, and
// tRef then finds it belonging to another type. Reordering them changes what Refusals sees.
TEST_F(RegistryTest, FailedInitializerLeavesNothingAndDeclarationsNeedOneUnderWay) {
  MFnPlugin fn(plugin);
  const size_t before = TypeNames().size();
  EXPECT_EQ(fn.registerNode("tFail", MTypeId(0x110), MakeNode, AddThenFail), MS::kFailure);
  EXPECT_EQ(TypeNames().size(), before);
  std::vector<standin::AttrInfo> attrs;
  EXPECT_FALSE(standin::TypeAttributes("tFail", attrs));
  // The dropped attribute is free to join the next type.
  ASSERT_EQ(fn.registerNode("tAlpha", MTypeId(0x111), MakeNode, AddAlpha), MS::kSuccess);
  ASSERT_TRUE(standin::TypeAttributes("tAlpha", attrs));
  ASSERT_EQ(attrs.size(), 1u);
  EXPECT_EQ(attrs[0].longName, "alpha");

  ASSERT_EQ(fn.registerNode("tRef", MTypeId(0x112), MakeNode, Refusals), MS::kSuccess);
  ASSERT_TRUE(standin::TypeAttributes("tRef", attrs));
  // Just beta and delta; the refused attributes left no record.
  ASSERT_EQ(attrs.size(), 2u);
  std::vector<std::pair<std::string, std::string>> affects;
  ASSERT_TRUE(standin::TypeAffects("tRef", affects));
  EXPECT_EQ(affects, (std::vector<std::pair<std::string, std::string>>{{"beta", "delta"}}));

  // Outside an initializer both calls are refused.
  MStatus st;
  MObject late = MakeFloat("late", &st);
  EXPECT_EQ(MPxNode::addAttribute(late), MS::kFailure);
  // gB to gC was accepted inside the initializer of tRef, so the refusal here comes from the call
  // being made outside one.
  EXPECT_EQ(MPxNode::attributeAffects(gB, gC), MS::kFailure);
}

// ---- Attribute records

MStatus RecordsInit() {
  // The setters of a function set act on the attribute it created last, so they must stand before
  // the next create on the same object.
  MStatus st;
  MFnNumericAttribute n;
  MFnEnumAttribute e;
  MFnTypedAttribute t;
  MFnMatrixAttribute m;
  MFnStringData sd;
  MObject a;

  a = n.create("aBool", "aBool", MFnNumericData::kBoolean, 0, &st);
  n.setDefault(true);
  n.setKeyable(true);
  // The runs of spaces have to come back unchanged; the test compares the text character for
  // character.
  n.setNiceNameOverride("Self  <--->  Self");
  MPxNode::addAttribute(a);

  a = n.create("aInt", "aInt", MFnNumericData::kInt, 0, &st);
  n.setDefault(256);
  n.setSoftMin(16);
  n.setSoftMax(512);
  MPxNode::addAttribute(a);

  a = n.create("aFloat", "aFloat", MFnNumericData::kFloat, 0, &st);
  // The record holds a double, so the table expects (double)0.6f; a plain 0.6 would differ in the
  // last digits and fail the exact comparison.
  n.setDefault(0.6f);
  MPxNode::addAttribute(a);

  a = e.create("aEnum", "aEnum", 0, &st);
  e.addField("four", 4);
  e.addField("zero", 0);
  e.addField("taken", 4);  // refused: value taken
  // No field has the value -1; the record keeps the default as it was set.
  e.setDefault(-1);
  MPxNode::addAttribute(a);

  a = n.createColor("aColor", "aColor", &st);
  n.setDefault(0.5f, 0.25f, 1.0f);
  MPxNode::addAttribute(a);

  MObject text = sd.create("C:/Temp/Cache/", &st);
  a = t.create("aPath", "aPath", MFnData::kString, text, &st);
  MPxNode::addAttribute(a);

  // An empty string object still counts as default data, whereas kNullObj for aMesh below does
  // not; the test checks both.
  a = t.create("aStrings", "aStrings", MFnData::kString, sd.create(&st), &st);
  t.setArray(true);
  t.setUsesArrayDataBuilder(true);
  MPxNode::addAttribute(a);

  a = t.create("aMesh", "aMesh", MFnData::kMesh, MObject::kNullObj, &st);
  t.setStorable(false);
  MPxNode::addAttribute(a);

  a = m.create("aMatrices", "aMatrices", MFnMatrixAttribute::kDouble, &st);
  m.setArray(true);
  MPxNode::addAttribute(a);
  return MS::kSuccess;
}

// One expected record. lo and hi are compared only when soft is true, and def stays 0 for kinds
// whose default is held elsewhere, such as defaultColor or defaultText.
struct Expected {
  const char* name;
  standin::AttrKind kind;
  double def;
  bool soft;
  double lo, hi;
  bool keyable, storable, array, builder;
};

TEST_F(RegistryTest, AttributeRecordsKeepWhatWasSetAndHostDefaultsElsewhere) {
  MFnPlugin fn(plugin);
  ASSERT_EQ(fn.registerNode("tRecords", MTypeId(0x120), MakeNode, RecordsInit), MS::kSuccess);
  std::vector<standin::AttrInfo> attrs;
  ASSERT_TRUE(standin::TypeAttributes("tRecords", attrs));
  using K = standin::AttrKind;
  // Rows are matched by index, so they must follow the order of the addAttribute calls in
  // RecordsInit.
  const Expected table[] = {
      {"aBool", K::kBool, 1, false, 0, 0, true, true, false, false},
      {"aInt", K::kInt, 256, true, 16, 512, false, true, false, false},
      {"aFloat", K::kFloat, (double)0.6f, false, 0, 0, false, true, false, false},
      {"aEnum", K::kEnum, -1, false, 0, 0, false, true, false, false},
      {"aColor", K::kColor, 0, false, 0, 0, false, true, false, false},
      {"aPath", K::kString, 0, false, 0, 0, false, true, false, false},
      {"aStrings", K::kString, 0, false, 0, 0, false, true, true, true},
      {"aMesh", K::kMesh, 0, false, 0, 0, false, false, false, false},
      {"aMatrices", K::kMatrix, 0, false, 0, 0, false, true, true, false},
  };
  // Stops the test on a mismatch, since the loop indexes the table with the size of attrs.
  ASSERT_EQ(attrs.size(), sizeof(table) / sizeof(table[0]));
  for (size_t i = 0; i < attrs.size(); ++i) {
    const standin::AttrInfo& a = attrs[i];
    const Expected& x = table[i];
    SCOPED_TRACE(x.name);
    EXPECT_EQ(a.longName, x.name);
    EXPECT_EQ(a.kind, x.kind);
    EXPECT_EQ(a.defaultValue, x.def);
    EXPECT_EQ(a.hasSoftMin, x.soft);
    // The initializer sets both soft limits or neither, so one flag serves both checks.
    EXPECT_EQ(a.hasSoftMax, x.soft);
    if (x.soft) {
      EXPECT_EQ(a.softMin, x.lo);
      EXPECT_EQ(a.softMax, x.hi);
    }
    EXPECT_TRUE(a.readable);
    EXPECT_TRUE(a.writable);
    EXPECT_EQ(a.keyable, x.keyable);
    EXPECT_EQ(a.storable, x.storable);
    EXPECT_EQ(a.array, x.array);
    EXPECT_EQ(a.usesArrayDataBuilder, x.builder);
    // Index 0 is aBool, the one attribute given a nice name.
    EXPECT_EQ(a.hasNiceName, i == 0);
  }
  EXPECT_EQ(attrs[0].niceName, "Self  <--->  Self");
  // Fields stay in the order they were added, not by value, and the refused "taken" is missing.
  EXPECT_EQ(attrs[3].fields, (std::vector<std::pair<std::string, int>>{{"four", 4}, {"zero", 0}}));
  EXPECT_EQ(attrs[4].children, (std::vector<std::string>{"aColorR", "aColorG", "aColorB"}));
  EXPECT_EQ(attrs[4].defaultColor[1], 0.25f);
  EXPECT_EQ(attrs[5].defaultText, "C:/Temp/Cache/");
  EXPECT_TRUE(attrs[6].hasDefaultData);
  EXPECT_FALSE(attrs[7].hasDefaultData);
}

}  // namespace
