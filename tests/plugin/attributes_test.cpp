// The attributes of the five node types as the host records them, and the
// failures while creating them.
#include <gtest/gtest.h>
#include <maya/MIntArray.h>
#include <maya/MObject.h>
#include <maya/MStatus.h>
#include <maya/MStringArray.h>

#include <cstdio>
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

// The stored interface, written out independently of the tables in the code:
// long name | nice name | kind | default | soft range | enum fields | flags
// (K keyable, S storable, A array, B uses the array data builder).
const char kStoredInterface[] = R"golden(
TYPE qoM5
inObject|inObject|string|""|||SAB
outMesh||mesh||||S
m_mnActive|Active|bool|1|||KS
m_mnProgressBar|Progress Bar|bool|0|||KS
m_mnAlgorithm|Algorithm|enum|10||Mesher (Marching Cubes)=10,Mesher (Marching Tetrahedrons)=15|KS
m_mnUseGroupIDs|Use Group IDs|bool|0|||KS
m_mnIsolevel|Isolevel|float|0.6|0.1..1.1||KS
m_mnLevelOfDetail|Level of Detail|float|3|0.25..10||KS
m_mnMultiplierIsofactor|Isofactor Multiplier|float|1|0..2||KS
m_mnMultiplierRadius|Radius Multiplier|float|1|0..2||KS
m_mnMultiplierFalloff|Falloff Multiplier|float|1|0..2||KS
m_smEnable|Active|bool|1|||KS
m_smIterations|Iterations|float|20|0..50||KS
m_smShrinkConvex|Convex Shrink|float|0.333|0..1||KS
m_smShrinkNeutral|Neutral Shrink|float|1|0..1||KS
m_smShrinkConcave|Concave Shrink|float|1|0..1||KS
m_smAngleConvex|Convex Angle|float|5|-10..10||KS
m_smAngleNeutral|Neutral Angle|float|0|-10..10||KS
m_smAngleConcave|Concave Angle|float|-5|-10..10||KS
m_smNumRecalcAngles|Num recalculate Angles|int|10|1..15||KS
m_dnEnable|Active|bool|0|||KS
m_dnStrength|Strength|float|1|0..1||KS
m_dnWeightGamma|Weight Gamma|float|1|0.1..3||KS
m_dnMaxNeighbors|Max Neighbors|int|256|16..512||KS
m_dnRelativeCutoffDistance|Cutoff Distance|float|2|1..3||KS
m_lsEnable|Active|bool|0|||KS
m_lsWeightGamma|Weight Gamma|float|1|0.1..3||KS
m_lsMaxNeighbors|Max Neighbors|int|256|16..512||KS
m_lsRelativeCutoffDistance|Cutoff Distance|float|2|1..3||KS
m_lsWeightThreshold|Weight Threshold|float|1|0..2.5||KS
m_lsSclAdjStretchMin|Stretch Limit Min|float|0.2|0.05..0.5||KS
m_lsSclAdjStretchMax|Stretch Limit Max|float|1.5|1..2||KS
m_lsMeanMode|Mean Mode|enum|2||Automatic Mean=0,Use Point Position as Mean=2|KS
m_lfEnable|Active|bool|0|||KS
m_lfDetail|Detail Multiplier|float|1|0.001..2||KS
m_lfDistance|Distance Multiplier|float|1|0.001..2||KS
m_mpEnable|Active|bool|0|||KS
m_mpSpeed|Speed|float|2|0..3||KS
m_mpOffset|Offset|float|0|-0.5..0.5||KS
m_mpCompensate|Compensate|float|0.3|0..1||KS
m_mpLevelOfDetail|Level of Detail|float|2|0..2||KS
m_dtDataTransferMode|Transfer Mode|enum|-1||Automatic=-1,Ignore=0,Tolerant=1,Strict=2,Ultra Strict=3|KS
m_dtCalcColors|Calculate Colors|bool|0|||KS
m_dtCalcMotions|Calculate Motions|bool|0|||KS
m_dtScaleMotionsSim|(Sim.) Scale Motions|float|1|0..2||KS
m_dtScaleMotionsCache|(Cache) Scale Motions|float|1|0..2||KS
m_dtStoreMotionsInColorSet|Store Motions in Color Set|bool|0|||KS
m_dtCalcNormals|Calculate Normals|bool|1|||KS
m_dtNormalDelta|Delta|float|1|0..1||KS
m_dtNormalBlurStrength|Strength|float|1|0..1||KS
m_dtNormalBlurIterations|Iterations|int|3|0..10||KS
m_dtNormalPnMode|Mode|enum|1||Disabled=0,One Pass=1,Two Passes=2,Three Passes=3|KS
m_dtNormalPnStrength|Strength|float|1|0..1||KS
m_dtNormalPnWeightGamma|Weight Gamma|float|0.3|0.1..2||KS
m_dtNormalPnMinNeighbors|Min Neighbors|int|4|0..16||KS
m_dtNormalPnMaxNeighbors|Max Neighbors|int|512|0..1024||KS
m_dtNormalPnWeightCutoff|Search Distance (0: AUTO)|float|0|0..0.2||KS
m_dtNormalPnRelativeBumpHeight|Relative Bump Height|float|0.15|0..0.5||KS
m_dtNormalPnRelativeBumpLowCut|Relative Bump Low-Cut|float|0.1|0..0.5||KS
m_dtNormalPnBlurWeightIterations|Blur Weights|int|5|0..5||KS
m_dtNormalPnStoreWeightsInColor|Store Weights in Color for Debugging|bool|0|||KS
m_dtCalcUVWs|Calculate UVWs|bool|0|||KS
m_dtUVWsInitStartFrame|Init. Start Frame|int|2|0..250||KS
m_dtUVWsInitMode|Init. Mode|enum|0||Spatial (Automatic)=0|KS
m_dtUVWsInitMotionScale|Init. Motion Scale|float|1|0..1||KS
m_dtUVWsInitUseVolumes|Use Init. Volumes|bool|0|||KS
m_dtUVWsInitVolStrength|Init. Volume Strength|float|1|0..1||KS
m_dtUVWsInitVolFalloffType|Init. Volume Falloff|enum|3||None=0,Square Root=1,Linear=2,Square=3,Cubic=4|KS
m_dtUVWsInitMatrix4f|UVW Initialization Matrix|matrix||||KS
m_dtUVWsInitVolMatrix4f|UVW Volume Initialization Matrix|matrix||||SAB
m_fcMode|Mode|enum|0||No File Caching=0,Simulate and Write=1,Read=2|KS
m_fcDontSetMayaMesh|Don't set Maya Mesh|bool|0|||KS
m_fcXSIcompatibleMotionsR|Softimage compatible Motions (Read)|bool|0|||KS
m_fcXSIcompatibleMotionsW|Softimage compatible Motions (Write)|bool|0|||KS
m_fcPath|Path|string|"C:/Temp/Cache/"|||S
m_fcFilename|Filename|string|"cache_file"|||S
m_fcFileformat|Fileformat|enum|3||Proprietary, binary   (.gwk)=4,Proprietary, binary   (.qom2)=0,Proprietary, ascii   (.qom2)=1,Wavefront   (.obj)=2,RealFlow   (.bin)=3|KS
m_adRoEnable|Mesh Region only|bool|0|||KS
m_adRoMinX|MinX|float|-6|-10..10||KS
m_adRoMinY|MinY|float|-6|-10..10||KS
m_adRoMinZ|MinZ|float|-6|-10..10||KS
m_adRoMaxX|MaxX|float|6|-10..10||KS
m_adRoMaxY|MaxY|float|6|-10..10||KS
m_adRoMaxZ|MaxZ|float|6|-10..10||KS
m_adBiStrength|Strength|float|1|0..1||KS
m_adBiIterations|Iterations|int|2|0..5||KS
m_adGfFixDoubleEdges|Fix double Edges|bool|1|||KS
m_adGfFixNonManifoldEdges|Fix non-manifold Edges|bool|1|||KS
m_adGfCloseHoles|Close Holes|bool|1|||KS
m_adGfCloseHolesMaxSize|Hole's max Size (-1: OFF)|float|-1|-1..10||KS
m_adGfCloseHolesMaxVertices|Hole's max. Vertices|int|255|0..255||KS
m_adGfTriangulateFivePlus|Triangulate 5+ Polygons|bool|0|||KS
m_adQuEnable|Enable|bool|1|||KS
m_adQuIncidenceAngle|Incidence Angle|float|30|0..90||KS
m_adQuMaxCornerRightAngleDev|Max Corner Right Angle Deviation|float|45|0..90||KS
m_adRiEnable|Enable|bool|0|||KS
m_adRiConsiderPolygonAreas|Consider Polygon Areas|bool|0|||KS
m_adPrLRCtrlCancels|Enable Abortion through L+R Ctrl Keys|bool|1|||KS
m_adPrKeepMeshOnDisable|Keep Mesh when deactivating the Node|bool|1|||KS
m_adPrVerbose|Verbose|bool|0|||KS
m_exTtMultithreaded|Multithreaded|bool|1|||KS
m_exTtTileSize|Tile Size|int|48|24..80||KS
m_exTtTileBorder|Tile Border|int|2|1..3||KS
m_exGcPass1Strength|Pass 1 - Strength|float|0.005|0..0.1||KS
m_exGcPass2OctreeDepth|Pass 2 - Octree Depth|int|11|7..16||KS
m_exDgDebugGeo|Mode|enum|0||Off=0,Leaves only (Replace)=1,Leaves and Borders (Replace)=2,Leaves only (Merge)=3,Leaves and Borders (Merge)=4,Position as Boxes=7|KS
m_exDgBeep|Active|bool|0|||KS
m_exDgBeepFrequency|Frequency|int|500|100..900||KS
m_exDgBeepLength|Length (ms)|int|600|0..2000||KS
m_exPrOnError|On Error|enum|2||do nothing=0,create an empty mesh=1,create an error-message mesh=2|KS
m_exPrVerboseDebug|Verbose (Debug)|bool|0|||KS
m_dbBool|Boolean (Debug)|bool|0|||KS
m_dbLong|Integer (Debug)|int|0|||KS
m_dbFloat|Float (Debug)|float|0|||KS
TYPE qoM5Curve
inWorldSpace|inWorldSpace|curve||||
outObject|outObject|string||||
m_mnActive|Active|bool|1|||KS
m_mnUse|Use|enum|3||Use Object's Center=0,Use Points=1,Use Knots=2,Use Curve and LOD=3|KS
m_mnStepsPerUnit|LOD|float|3|0.5..10||KS
m_mnIsofactor|Isofactor|float|1.5|0..2||KS
m_mnRadius|Radius|float|1|0..2.5||KS
m_mnFalloff|Falloff|float|0.5|0..5||KS
m_mnFalloffType|FalloffType|enum|3||None=0,Square Root=1,Linear=2,Square=3,Cubic=4|KS
m_mnDrawMode|Draw Mode|enum|2||Overlay=1,Add=2|KS
m_mnColor|Base Color|color|(0.5 0.8 0.3)|||KS
m_mnGroupID|Group ID|int|0|0..16||KS
m_mpActive|Active|bool|1|||KS
m_mpSpeed|Speed|float|1|0..2||KS
m_mpOffset|Offset|float|0|-0.5..0.5||KS
m_mpCompRadFof|Size Compensation|float|1|0..1||KS
m_lfActive|Active|bool|1|||KS
m_lfSelf|Self  <--->  Self|bool|0|||KS
m_lfCaster|Self    --->  Neighbors|bool|1|||KS
m_lfReceiver|Self  <---    Neighbors|bool|1|||KS
m_lfDistance|Relative Filament Lengths|float|5|0..10||KS
m_lfDetail|Level of Detail|float|1.5|0.5..4||KS
m_lfThickness|Thickness|float|1|0..1||KS
m_lfMeetingPoint|Meeting at|float|0.4|0.1..1||KS
m_lfNeighMode|Filter|enum|1||by Number of Neighbors=0,by Weight of Neighbors=1|KS
m_lfNeighMax|Max Number/Weight|float|9|1..15||KS
m_lfNeighMaxFade|Fade|float|7|1..15||KS
TYPE qoM5Null
inWorldMatrix|inWorldMatrix|matrix||||KS
outObject|outObject|string||||
m_mnActive|Active|bool|1|||KS
m_mnIsofactor|Isofactor|float|1.5|0..2||KS
m_mnRadius|Radius|float|1|0..5||KS
m_mnFalloff|Falloff|float|0.5|0..5||KS
m_mnFalloffType|FalloffType|enum|3||None=0,Square Root=1,Linear=2,Square=3,Cubic=4|KS
m_mnDrawMode|Draw Mode|enum|2||Overlay=1,Add=2|KS
m_mnColor|Base Color|color|(0.2 0.4 0.8)|||KS
m_mnGroupID|Group ID|int|0|0..16||KS
m_mpActive|Active|bool|1|||KS
m_mpSpeed|Speed|float|1|0..2||KS
m_mpOffset|Offset|float|0|-0.5..0.5||KS
m_mpCompRadFof|Size Compensation|float|1|0..1||KS
m_lfActive|Active|bool|1|||KS
m_lfSelf|Self  <--->  Self|bool|0|||KS
m_lfCaster|Self    --->  Neighbors|bool|1|||KS
m_lfReceiver|Self  <---    Neighbors|bool|1|||KS
m_lfDistance|Relative Filament Lengths|float|5|0..10||KS
m_lfDetail|Level of Detail|float|1.5|0.5..4||KS
m_lfThickness|Thickness|float|1|0..1||KS
m_lfMeetingPoint|Meeting at|float|0.4|0.1..1||KS
m_lfNeighMode|Filter|enum|1||by Number of Neighbors=0,by Weight of Neighbors=1|KS
m_lfNeighMax|Max Number/Weight|float|9|1..15||KS
m_lfNeighMaxFade|Fade|float|7|1..15||KS
TYPE qoM5Polymesh
inWorldMesh|inWorldMesh|mesh||||
outObject|outObject|string||||
m_mnActive|Active|bool|1|||KS
m_mnUse|Use|enum|2||Use Object's Center=0,Use Points=1,Use Polygons (+ LOD)=2,Use Volume and Polygons (+ LOD)=3|KS
m_mnPointsPerSqrUnit|LOD|float|15|0.5..100||KS
m_mnIsofactor|Isofactor|float|1.5|0..2||KS
m_mnRadius|Radius|float|0.5|0..2.5||KS
m_mnFalloff|Falloff|float|0.25|0..5||KS
m_mnFalloffType|FalloffType|enum|3||None=0,Square Root=1,Linear=2,Square=3,Cubic=4|KS
m_mnDrawMode|Draw Mode|enum|2||Overlay=1,Add=2|KS
m_mnColor|Base Color|color|(0.95 0.5 0.2)|||KS
m_mnGroupID|Group ID|int|0|0..16||KS
m_mpActive|Active|bool|1|||KS
m_mpSpeed|Speed|float|1|0..2||KS
m_mpOffset|Offset|float|0|-0.5..0.5||KS
m_mpCompRadFof|Size Compensation|float|1|0..1||KS
m_lfActive|Active|bool|1|||KS
m_lfSelf|Self  <--->  Self|bool|0|||KS
m_lfCaster|Self    --->  Neighbors|bool|1|||KS
m_lfReceiver|Self  <---    Neighbors|bool|1|||KS
m_lfDistance|Relative Filament Lengths|float|5|0..10||KS
m_lfDetail|Level of Detail|float|1.5|0.5..4||KS
m_lfThickness|Thickness|float|1|0..1||KS
m_lfMeetingPoint|Meeting at|float|0.4|0.1..1||KS
m_lfNeighMode|Filter|enum|1||by Number of Neighbors=0,by Weight of Neighbors=1|KS
m_lfNeighMax|Max Number/Weight|float|9|1..15||KS
m_lfNeighMaxFade|Fade|float|7|1..15||KS
m_fsndActive|Active|bool|0|||KS
m_fsndDirectionX|Direction X|float|0|-1..1||KS
m_fsndDirectionY|Direction Y|float|1|-1..1||KS
m_fsndDirectionZ|Direction Z|float|0|-1..1||KS
m_fsndAngleStart|Angle Start|float|20|0..180||KS
m_fsndAngleEnd|Angle End|float|60|0..180||KS
m_fsndSizeMulStart|Size Multiplier Start|float|1|0..1||KS
m_fsndSizeMulEnd|Size Multiplier End|float|0|0..1||KS
m_fsndLocalNormal|Use local Normal|bool|0|||KS
TYPE qoM5Pointcloud
inCount|inCount|int|0|||S
outObject|outObject|string||||
m_mnActive|Active|bool|1|||KS
m_mnUse|Use|enum|1||Use Object's Center=0,Use Points=1|KS
m_mnIsofactor|Isofactor|float|1.5|0..2||KS
m_mnRadius|Radius|float|1|0..2.5||KS
m_mnRadiusMulByPntSize|Multiply Radius by Point Size|bool|1|||KS
m_mnFalloff|Falloff|float|1|0..2.5||KS
m_mnFalloffType|FalloffType|enum|3||None=0,Square Root=1,Linear=2,Square=3,Cubic=4|KS
m_mnFalloffMulByPntSize|Multiply Falloff by Point Size|bool|1|||KS
m_mnDrawMode|Draw Mode|enum|2||Overlay=1,Add=2|KS
m_mnColor|Base Color|color|(0.2 0.7 0.9)|||KS
m_mnColorFade|Fade Base/Point|float|1|0..1||KS
m_mnGroupID|Group ID|int|0|0..16||KS
m_mpActive|Active|bool|1|||KS
m_mpSpeed|Speed|float|0.1|0..1||KS
m_mpOffset|Offset|float|0|-0.5..0.5||KS
m_mpCompRadFof|Size Compensation|float|1|0..1||KS
m_lfActive|Active|bool|1|||KS
m_lfSelf|Self  <--->  Self|bool|1|||KS
m_lfCaster|Self    --->  Neighbors|bool|1|||KS
m_lfReceiver|Self  <---    Neighbors|bool|1|||KS
m_lfDistance|Relative Filament Lengths|float|5|0..10||KS
m_lfDetail|Level of Detail|float|1.5|0.5..4||KS
m_lfThickness|Thickness|float|1|0..1||KS
m_lfMeetingPoint|Meeting at|float|0.4|0.1..1||KS
m_lfNeighMode|Filter|enum|1||by Number of Neighbors=0,by Weight of Neighbors=1|KS
m_lfNeighMax|Max Number/Weight|float|9|1..15||KS
m_lfNeighMaxFade|Fade|float|7|1..15||KS
)golden";

std::string Num(double v) {
  char buf[32];
  snprintf(buf, sizeof(buf), "%g", v);
  return buf;
}

// One line of the listing above, made from the host's record.
std::string Describe(const AttrInfo& a) {
  static const char* const kKinds[] = {"bool",   "short",  "int",  "float", "double",
                                       "numeric", "enum",  "color", "string", "mesh",
                                       "curve",  "typed",  "matrix"};
  std::string s = a.longName + "|" + (a.hasNiceName ? a.niceName : "") + "|" +
                  kKinds[static_cast<int>(a.kind)] + "|";
  switch (a.kind) {
    case standin::AttrKind::kBool:
    case standin::AttrKind::kInt:
    case standin::AttrKind::kFloat:
    case standin::AttrKind::kEnum: s += Num(a.defaultValue); break;
    case standin::AttrKind::kColor:
      s += "(" + Num(a.defaultColor[0]) + " " + Num(a.defaultColor[1]) + " " +
           Num(a.defaultColor[2]) + ")";
      break;
    case standin::AttrKind::kString:
      if (a.hasDefaultData) s += "\"" + a.defaultText + "\"";
      break;
    default: break;
  }
  s += "|";
  if (a.hasSoftMin || a.hasSoftMax) s += Num(a.softMin) + ".." + Num(a.softMax);
  s += "|";
  for (size_t i = 0; i < a.fields.size(); ++i)
    s += (i ? "," : "") + a.fields[i].first + "=" + std::to_string(a.fields[i].second);
  s += "|";
  if (a.keyable) s += "K";
  if (a.storable) s += "S";
  if (a.array) s += "A";
  if (a.usesArrayDataBuilder) s += "B";
  return s;
}

TEST_F(AttributesTest, RegisteredAttributesAreTheStoredInterface) {
  ASSERT_EQ(initializePlugin(MObject()), MS::kSuccess);
  // "TYPE <name>" lines split the listing by node type.
  std::vector<std::pair<std::string, std::vector<std::string>>> want;
  std::string text(kStoredInterface);
  for (size_t at = 0, end; at < text.size(); at = end + 1) {
    end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (line.empty()) continue;
    if (line.compare(0, 5, "TYPE ") == 0)
      want.emplace_back(line.substr(5), std::vector<std::string>());
    else
      want.back().second.push_back(line);
  }
  ASSERT_EQ(want.size(), 5u);
  for (const auto& type : want) {
    SCOPED_TRACE(type.first);
    std::vector<AttrInfo> attrs;
    ASSERT_TRUE(standin::TypeAttributes(type.first.c_str(), attrs));
    std::vector<std::string> got;
    for (const AttrInfo& a : attrs) {
      got.push_back(Describe(a));
      EXPECT_TRUE(a.readable && a.writable && !a.hidden) << a.longName;
      EXPECT_EQ(a.shortName, a.longName);
    }
    EXPECT_EQ(got, type.second);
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
