// The attributes of the five node types as the host records them, and the
// failures while creating them.
#include <gtest/gtest.h>
#include <maya/MIntArray.h>
#include <maya/MObject.h>
#include <maya/MStatus.h>
#include <maya/MStringArray.h>

#include <string>
#include <utility>
#include <vector>

#include "plugin/attr_makers.h"
#include "plugin/attribute_tables.h"
#include "plugin/plugin_main.h"
#include "qomhost/standin.h"
#include "tests/plugin/registry_fixture.h"

namespace {

using standin::AttrInfo;
using standin::LogKind;
using AttributesTest = CleanRegistryTest;

standin::AttrKind HostKind(AttrKind kind) {
  switch (kind) {
    case AttrKind::kBool:
      return standin::AttrKind::kBool;
    case AttrKind::kEnum:
      return standin::AttrKind::kEnum;
    case AttrKind::kInt:
    case AttrKind::kPlainInt:
      return standin::AttrKind::kInt;
    case AttrKind::kFloat:
      return standin::AttrKind::kFloat;
    case AttrKind::kColor:
      return standin::AttrKind::kColor;
    case AttrKind::kMatrix:
      return standin::AttrKind::kMatrix;
    case AttrKind::kString:
    case AttrKind::kOutString:
      return standin::AttrKind::kString;
    case AttrKind::kCurve:
      return standin::AttrKind::kNurbsCurve;
    case AttrKind::kMesh:
    case AttrKind::kOutMesh:
      return standin::AttrKind::kMesh;
  }
  return standin::AttrKind::kTyped;
}

bool IsSetting(AttrKind kind) {
  return kind == AttrKind::kBool || kind == AttrKind::kEnum || kind == AttrKind::kInt ||
         kind == AttrKind::kFloat || kind == AttrKind::kColor;
}

// Settings and single matrices are keyable; geometry inputs and the input
// nodes' output are not saved.
bool Keyable(const AttrSpec& row) {
  return IsSetting(row.kind) || (row.kind == AttrKind::kMatrix && !row.array);
}
bool Storable(const AttrSpec& row) {
  return row.kind != AttrKind::kCurve && row.kind != AttrKind::kMesh &&
         row.kind != AttrKind::kOutString;
}

// Compares one host record with its table row.
void ExpectMatchesRow(const AttrInfo& a, const AttrSpec& row) {
  SCOPED_TRACE(row.longName);
  EXPECT_EQ(a.kind, HostKind(row.kind));
  EXPECT_EQ(a.longName, row.longName);
  EXPECT_EQ(a.shortName, row.longName);
  EXPECT_EQ(a.hasNiceName, row.niceName != nullptr);
  if (row.niceName) {
    EXPECT_EQ(a.niceName, row.niceName);
  }

  if (row.kind == AttrKind::kColor) {
    for (int i = 0; i < 3; ++i) EXPECT_EQ(a.defaultColor[i], row.color[i]);
    EXPECT_EQ(a.children, (std::vector<std::string>{std::string(row.longName) + "R",
                                                    std::string(row.longName) + "G",
                                                    std::string(row.longName) + "B"}));
  } else if (row.kind == AttrKind::kString) {
    EXPECT_EQ(a.defaultText, row.text);
  } else if (IsSetting(row.kind)) {
    EXPECT_EQ(a.defaultValue, static_cast<double>(static_cast<float>(row.value)));
  }

  const bool ranged =
      (row.kind == AttrKind::kInt || row.kind == AttrKind::kFloat) && row.softMax > row.softMin;
  EXPECT_EQ(a.hasSoftMin, ranged);
  EXPECT_EQ(a.hasSoftMax, ranged);
  if (ranged) {
    EXPECT_EQ(a.softMin, row.softMin);
    EXPECT_EQ(a.softMax, row.softMax);
  }

  std::vector<std::pair<std::string, int>> fields;
  for (int32_t i = 0; i < row.fieldCount; ++i)
    fields.emplace_back(row.fields[i].name, row.fields[i].value);
  EXPECT_EQ(a.fields, fields);

  EXPECT_EQ(a.keyable, Keyable(row));
  EXPECT_EQ(a.storable, Storable(row));
  EXPECT_EQ(a.array, row.array);
  EXPECT_EQ(a.usesArrayDataBuilder, row.array);
  EXPECT_TRUE(a.readable && a.writable);
}

const AttrSpec* FindRow(const AttrTable& t, const char* longName) {
  for (int32_t i = 0; i < t.count; ++i)
    if (std::string(t.rows[i].longName) == longName) return &t.rows[i];
  return nullptr;
}

TEST_F(AttributesTest, EveryAttributeOfTheFiveTypesIsAsTabled) {
  ASSERT_EQ(initializePlugin(MObject()), MS::kSuccess);
  struct TypeCase {
    const AttrTable* table;
    size_t count;
    const char* output;
  };
  const TypeCase types[] = {{&kQoM5Attrs, 114, "outMesh"},
                            {&kQoM5CurveAttrs, 27, "outObject"},
                            {&kQoM5NullAttrs, 25, "outObject"},
                            {&kQoM5PolymeshAttrs, 36, "outObject"},
                            {&kQoM5PointcloudAttrs, 29, "outObject"}};
  for (const TypeCase& tc : types) {
    const AttrTable& t = *tc.table;
    SCOPED_TRACE(t.typeName);
    std::vector<AttrInfo> attrs;
    ASSERT_TRUE(standin::TypeAttributes(t.typeName, attrs));
    ASSERT_EQ(static_cast<size_t>(t.count), tc.count);
    ASSERT_EQ(attrs.size(), tc.count);
    std::vector<std::pair<std::string, std::string>> affects, wantAffects;
    for (int32_t i = 0; i < t.count; ++i) {
      ExpectMatchesRow(attrs[i], t.rows[i]);
      if (t.rows[i].handle != t.output) wantAffects.emplace_back(t.rows[i].longName, tc.output);
    }
    ASSERT_TRUE(standin::TypeAffects(t.typeName, affects));
    EXPECT_EQ(affects, wantAffects);
    EXPECT_EQ(affects.size(), tc.count - 1);
  }

  // Rows whose values are easy to get wrong, stated here once more.
  struct Row {
    const AttrTable* table;
    const char* longName;
    const char* niceName;
    double value;
    double softMin, softMax;  // equal: no soft range
  };
  const Row rows[] = {
      {&kQoM5Attrs, "m_dtDataTransferMode", "Transfer Mode", -1, 0, 0},
      {&kQoM5Attrs, "m_fcFileformat", "Fileformat", 3, 0, 0},
      {&kQoM5Attrs, "m_mnAlgorithm", "Algorithm", 10, 0, 0},
      {&kQoM5Attrs, "m_dbLong", "Integer (Debug)", 0, 0, 0},
      {&kQoM5Attrs, "m_dbFloat", "Float (Debug)", 0, 0, 0},
      {&kQoM5Attrs, "m_mnIsolevel", "Isolevel", 0.6f, 0.1f, 1.1f},
      {&kQoM5Attrs, "m_adGfCloseHolesMaxSize", "Hole's max Size (-1: OFF)", -1, -1, 10},
      {&kQoM5Attrs, "m_exGcPass1Strength", "Pass 1 - Strength", 0.005f, 0, 0.1f},
      {&kQoM5PointcloudAttrs, "m_lfSelf", "Self  <--->  Self", 1, 0, 0},
      {&kQoM5PointcloudAttrs, "m_mpSpeed", "Speed", 0.1f, 0, 1},
      {&kQoM5CurveAttrs, "m_lfSelf", "Self  <--->  Self", 0, 0, 0},
      {&kQoM5CurveAttrs, "m_lfCaster", "Self    --->  Neighbors", 1, 0, 0},
      {&kQoM5NullAttrs, "m_lfReceiver", "Self  <---    Neighbors", 1, 0, 0},
      {&kQoM5NullAttrs, "m_mnRadius", "Radius", 1, 0, 5},
      {&kQoM5PolymeshAttrs, "m_mnRadius", "Radius", 0.5f, 0, 2.5f},
      {&kQoM5PolymeshAttrs, "m_mnDrawMode", "Draw Mode", 2, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.table->typeName) + "." + r.longName);
    std::vector<AttrInfo> attrs;
    ASSERT_TRUE(standin::TypeAttributes(r.table->typeName, attrs));
    const AttrInfo* a = nullptr;
    for (const AttrInfo& x : attrs)
      if (x.longName == r.longName) a = &x;
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->niceName, r.niceName);
    EXPECT_EQ(a->defaultValue, r.value);
    EXPECT_EQ(a->hasSoftMin, r.softMax > r.softMin);
    if (a->hasSoftMin) {
      EXPECT_EQ(a->softMin, r.softMin);
      EXPECT_EQ(a->softMax, r.softMax);
    }
  }

  const AttrSpec* format = FindRow(kQoM5Attrs, "m_fcFileformat");
  ASSERT_NE(format, nullptr);
  std::vector<int> formatValues;
  for (int32_t i = 0; i < format->fieldCount; ++i) formatValues.push_back(format->fields[i].value);
  EXPECT_EQ(formatValues, (std::vector<int>{4, 0, 1, 2, 3}));

  struct Flags {
    const AttrTable* table;
    const char* longName;
    bool keyable, array, storable;
  };
  const Flags flags[] = {
      {&kQoM5Attrs, "inObject", false, true, true},
      {&kQoM5Attrs, "outMesh", false, false, true},
      {&kQoM5Attrs, "m_dtUVWsInitMatrix4f", true, false, true},
      {&kQoM5Attrs, "m_dtUVWsInitVolMatrix4f", false, true, true},
      {&kQoM5Attrs, "m_fcPath", false, false, true},
      {&kQoM5PointcloudAttrs, "inCount", false, false, true},
      {&kQoM5NullAttrs, "inWorldMatrix", true, false, true},
      {&kQoM5CurveAttrs, "inWorldSpace", false, false, false},
      {&kQoM5PolymeshAttrs, "inWorldMesh", false, false, false},
      {&kQoM5PolymeshAttrs, "outObject", false, false, false},
  };
  for (const Flags& f : flags) {
    const AttrSpec* row = FindRow(*f.table, f.longName);
    ASSERT_NE(row, nullptr) << f.longName;
    EXPECT_EQ(Keyable(*row), f.keyable) << f.longName;
    EXPECT_EQ(row->array, f.array) << f.longName;
    EXPECT_EQ(Storable(*row), f.storable) << f.longName;
  }
}

TEST_F(AttributesTest, FailedCreationNamesTheAttributeAndLeavesTheTypeUnregistered) {
  struct Case {
    const char* function;
    const char* attr;
    const char* error;
    const char* refused;                  // perror line of the registration
    std::vector<std::string> registered;  // what stays registered
  };
  const Case cases[] = {
      {"MFnTypedAttribute::create",
       "inObject",
       "ERROR creating qoM5 inObject attribute",
       "registerNode qoM5: Failure",
       {}},
      {"MFnTypedAttribute::create",
       "outMesh",
       "ERROR creating qoM5 outMesh attribute",
       "registerNode qoM5: Failure",
       {}},
      {"MFnNumericAttribute::create",
       "m_dbFloat",
       "ERROR creating qoM5 m_dbFloat attribute",
       "registerNode qoM5: Failure",
       {}},
      {"MFnNumericAttribute::setSoftMax",
       "m_mnIsolevel",
       "ERROR creating qoM5 m_mnIsolevel attribute",
       "registerNode qoM5: Failure",
       {}},
      {"addAttribute",
       "m_fcFileformat",
       "ERROR creating qoM5 m_fcFileformat attribute",
       "registerNode qoM5: Failure",
       {}},
      {"attributeAffects", nullptr, "ERROR in attributeAffects", "registerNode qoM5: Failure", {}},
      {"MFnNumericAttribute::create",
       "inCount",
       "ERROR creating qoM5 inCount attribute",
       "registerNode qoM5Pointcloud: Failure",
       {"qoM5", "qoM5Null", "qoM5Curve", "qoM5Polymesh"}},
      {"MFnAttribute::setStorable",
       "outObject",
       "ERROR creating qoM5 outObject attribute",
       "registerNode qoM5Null: Failure",
       {"qoM5"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    DeregisterAll();
    standin::FailNext(c.function, c.attr);
    EXPECT_EQ(initializePlugin(MObject()), MS::kFailure);
    EXPECT_EQ(standin::PendingFaults(), 0);
    EXPECT_EQ(standin::LogLines(LogKind::kError), (std::vector<std::string>{c.error, c.refused}));
    EXPECT_EQ(RegisteredTypeNames(), c.registered);
  }
}

TEST(AttrMakersTest, EnumWithoutMatchingFieldListsCreatesNothing) {
  MStringArray names;
  MIntArray values;
  MObject attr;
  MStatus status;
  MakeEnumAttr(attr, "Mode", "m_xMode", 0, &status, names, values);
  EXPECT_EQ(status, MS::kFailure);
  names.append(MString("A"));
  status = MS::kSuccess;
  MakeEnumAttr(attr, "Mode", "m_xMode", 0, &status, names, values);
  EXPECT_EQ(status, MS::kFailure);
  EXPECT_TRUE(attr.isNull());
}

}  // namespace
