/*
 * Builds four node types from constant row tables. When a type is registered, its initialize hands
 * the table to CreateAttributes, which fills the static MObject handles. Later, compute passes the
 * same table to ComputeTag, which pulls the inputs and writes the tag. The rows hold the addresses
 * of the handles, not their values, so the tables can exist before any attribute does. A new
 * setting therefore needs a handle declared and defined, plus one row, while compute stays as it
 * is.
 */
#include "nodes/input_nodes.h"

#include <maya/MDataHandle.h>
#include <maya/MFnStringData.h>
#include <maya/MString.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "plugin/attribute_tables.h"
#include "plugin/host_messages.h"

// Maya identifies a node type by this number and writes it into binary scene files. Changing one
// would leave nodes in already saved scenes unrecognised, and two types must not share one.
MTypeId qoM5Null::id(0x11FF31);
MTypeId qoM5Curve::id(0x11FF32);
MTypeId qoM5Polymesh::id(0x11FF33);
MTypeId qoM5Pointcloud::id(0x11FF34);

// Storage for the handles that QOM5_INPUT_COMMON_ATTRS declares in each class. The two lists must
// match: a name only here does not compile, and a name only in the header fails to link once a row
// takes its address.
#define QOM5_DEFINE_COMMON_ATTRS(T) \
  MObject T::outObject;             \
  MObject T::m_mnActive;            \
  MObject T::m_mnIsofactor;         \
  MObject T::m_mnRadius;            \
  MObject T::m_mnFalloff;           \
  MObject T::m_mnFalloffType;       \
  MObject T::m_mnDrawMode;          \
  MObject T::m_mnColor;             \
  MObject T::m_mnGroupID;           \
  MObject T::m_mpActive;            \
  MObject T::m_mpSpeed;             \
  MObject T::m_mpOffset;            \
  MObject T::m_mpCompRadFof;        \
  MObject T::m_lfActive;            \
  MObject T::m_lfSelf;              \
  MObject T::m_lfCaster;            \
  MObject T::m_lfReceiver;          \
  MObject T::m_lfDistance;          \
  MObject T::m_lfDetail;            \
  MObject T::m_lfThickness;         \
  MObject T::m_lfMeetingPoint;      \
  MObject T::m_lfNeighMode;         \
  MObject T::m_lfNeighMax;          \
  MObject T::m_lfNeighMaxFade;

// The expansion already ends with a semicolon, so none follows these lines.
QOM5_DEFINE_COMMON_ATTRS(qoM5Null)
QOM5_DEFINE_COMMON_ATTRS(qoM5Curve)
QOM5_DEFINE_COMMON_ATTRS(qoM5Polymesh)
QOM5_DEFINE_COMMON_ATTRS(qoM5Pointcloud)

MObject qoM5Null::inWorldMatrix;
// Handles outside the common list. m_mnUse is repeated per class because qoM5Null has no such
// setting, and each class owns a separate handle even where the names agree.
MObject qoM5Curve::inWorldSpace;
MObject qoM5Curve::m_mnUse;
MObject qoM5Curve::m_mnStepsPerUnit;
MObject qoM5Polymesh::inWorldMesh;
MObject qoM5Polymesh::m_mnUse;
MObject qoM5Polymesh::m_mnPointsPerSqrUnit;
MObject qoM5Polymesh::m_fsndActive;
MObject qoM5Polymesh::m_fsndDirectionX;
MObject qoM5Polymesh::m_fsndDirectionY;
MObject qoM5Polymesh::m_fsndDirectionZ;
MObject qoM5Polymesh::m_fsndAngleStart;
MObject qoM5Polymesh::m_fsndAngleEnd;
MObject qoM5Polymesh::m_fsndSizeMulStart;
MObject qoM5Polymesh::m_fsndSizeMulEnd;
MObject qoM5Polymesh::m_fsndLocalNormal;
MObject qoM5Pointcloud::inCount;
MObject qoM5Pointcloud::m_mnUse;
MObject qoM5Pointcloud::m_mnRadiusMulByPntSize;
MObject qoM5Pointcloud::m_mnFalloffMulByPntSize;
MObject qoM5Pointcloud::m_mnColorFade;

namespace {

// The number beside each label is the value the attribute stores, and a row's default is such a
// value, not a position in the list. Renumbering would change the meaning of saved scenes.
constexpr EnumField kFalloffTypeFields[] = {
    {"None", 0}, {"Square Root", 1}, {"Linear", 2}, {"Square", 3}, {"Cubic", 4}};
// Values start at 1, so the default 2 in QOM5_DRAW_MODE_ROW selects "Add", although that is the
// entry at index 1.
constexpr EnumField kDrawModeFields[] = {{"Overlay", 1}, {"Add", 2}};
constexpr EnumField kNeighModeFields[] = {{"by Number of Neighbors", 0},
                                          {"by Weight of Neighbors", 1}};
// The three Use lists agree on 0 and 1 only. Value 2 means knots on a curve but polygons on a
// mesh, so a reader has to know the node type before it interprets the number.
constexpr EnumField kCurveUseFields[] = {{"Use Object's Center", 0},
                                         {"Use Points", 1},
                                         {"Use Knots", 2},
                                         {"Use Curve and LOD", 3}};
constexpr EnumField kPointcloudUseFields[] = {{"Use Object's Center", 0}, {"Use Points", 1}};
constexpr EnumField kPolymeshUseFields[] = {{"Use Object's Center", 0},
                                            {"Use Points", 1},
                                            {"Use Polygons (+ LOD)", 2},
                                            {"Use Volume and Polygons (+ LOD)", 3}};

// The tail every input node type shares: motion plotting and filaments.
#define QOM5_MP_LF_ROWS(T, speed, speedMax, self)                                               \
  BoolRow(&T::m_mpActive, "m_mpActive", "Active", true),                                       \
      FloatRow(&T::m_mpSpeed, "m_mpSpeed", "Speed", speed, 0.0f, speedMax),                    \
      FloatRow(&T::m_mpOffset, "m_mpOffset", "Offset", 0.0f, -0.5f, 0.5f),                     \
      FloatRow(&T::m_mpCompRadFof, "m_mpCompRadFof", "Size Compensation", 1.0f, 0.0f, 1.0f),   \
      BoolRow(&T::m_lfActive, "m_lfActive", "Active", true),                                   \
      BoolRow(&T::m_lfSelf, "m_lfSelf", "Self  <--->  Self", self),                            \
      BoolRow(&T::m_lfCaster, "m_lfCaster", "Self    --->  Neighbors", true),                  \
      BoolRow(&T::m_lfReceiver, "m_lfReceiver", "Self  <---    Neighbors", true),              \
      FloatRow(&T::m_lfDistance, "m_lfDistance", "Relative Filament Lengths", 5.0f, 0.0f,      \
               10.0f),                                                                         \
      FloatRow(&T::m_lfDetail, "m_lfDetail", "Level of Detail", 1.5f, 0.5f, 4.0f),             \
      FloatRow(&T::m_lfThickness, "m_lfThickness", "Thickness", 1.0f, 0.0f, 1.0f),             \
      FloatRow(&T::m_lfMeetingPoint, "m_lfMeetingPoint", "Meeting at", 0.4f, 0.1f, 1.0f),      \
      EnumRow(&T::m_lfNeighMode, "m_lfNeighMode", "Filter", 1, kNeighModeFields),              \
      FloatRow(&T::m_lfNeighMax, "m_lfNeighMax", "Max Number/Weight", 9.0f, 1.0f, 15.0f),      \
      FloatRow(&T::m_lfNeighMaxFade, "m_lfNeighMaxFade", "Fade", 7.0f, 1.0f, 15.0f)

// Expands to two rows without a trailing comma; the table that uses it supplies the comma. The
// output has a row so that it gets created like the rest, and later loops recognise it by its
// handle address.
#define QOM5_OUT_ACTIVE_ROWS(T)                                              \
  SpecialRow(&T::outObject, "outObject", "outObject", AttrKind::kOutString), \
      BoolRow(&T::m_mnActive, "m_mnActive", "Active", true)

// The three closing numbers are default, soft minimum and soft maximum. Soft limits shape the
// slider only: a user can still type a value outside them, so code that reads the setting cannot
// count on the range.
#define QOM5_ISOFACTOR_ROW(T) \
  FloatRow(&T::m_mnIsofactor, "m_mnIsofactor", "Isofactor", 1.5f, 0.0f, 2.0f)
#define QOM5_FALLOFF_TYPE_ROW(T) \
  EnumRow(&T::m_mnFalloffType, "m_mnFalloffType", "FalloffType", 3, kFalloffTypeFields)
#define QOM5_DRAW_MODE_ROW(T) \
  EnumRow(&T::m_mnDrawMode, "m_mnDrawMode", "Draw Mode", 2, kDrawModeFields)
#define QOM5_GROUP_ID_ROW(T) IntRow(&T::m_mnGroupID, "m_mnGroupID", "Group ID", 0, 0, 16)

// Row order is the order in which the attributes are created. The table can be constexpr because
// the address of a static member is a constant, even though the MObject behind it is filled in at
// run time.
constexpr AttrSpec kCurveRows[] = {
    SpecialRow(&qoM5Curve::inWorldSpace, "inWorldSpace", "inWorldSpace", AttrKind::kCurve),
    QOM5_OUT_ACTIVE_ROWS(qoM5Curve),
    EnumRow(&qoM5Curve::m_mnUse, "m_mnUse", "Use", 3, kCurveUseFields),
    FloatRow(&qoM5Curve::m_mnStepsPerUnit, "m_mnStepsPerUnit", "LOD", 3.0f, 0.5f, 10.0f),
    QOM5_ISOFACTOR_ROW(qoM5Curve),
    FloatRow(&qoM5Curve::m_mnRadius, "m_mnRadius", "Radius", 1.0f, 0.0f, 2.5f),
    FloatRow(&qoM5Curve::m_mnFalloff, "m_mnFalloff", "Falloff", 0.5f, 0.0f, 5.0f),
    QOM5_FALLOFF_TYPE_ROW(qoM5Curve),
    QOM5_DRAW_MODE_ROW(qoM5Curve),
    ColorRow(&qoM5Curve::m_mnColor, "m_mnColor", "Base Color", 0.5f, 0.8f, 0.3f),
    QOM5_GROUP_ID_ROW(qoM5Curve),
    QOM5_MP_LF_ROWS(qoM5Curve, 1.0f, 2.0f, false),
};

// This table has neither a Use nor an LOD row, so PulledByCompute accepts each of its rows. Its
// radius slider runs to 5.0, where the other three tables stop at 2.5.
constexpr AttrSpec kNullRows[] = {
    MatrixRow(&qoM5Null::inWorldMatrix, "inWorldMatrix", "inWorldMatrix", false),
    QOM5_OUT_ACTIVE_ROWS(qoM5Null),
    QOM5_ISOFACTOR_ROW(qoM5Null),
    FloatRow(&qoM5Null::m_mnRadius, "m_mnRadius", "Radius", 1.0f, 0.0f, 5.0f),
    FloatRow(&qoM5Null::m_mnFalloff, "m_mnFalloff", "Falloff", 0.5f, 0.0f, 5.0f),
    QOM5_FALLOFF_TYPE_ROW(qoM5Null),
    QOM5_DRAW_MODE_ROW(qoM5Null),
    ColorRow(&qoM5Null::m_mnColor, "m_mnColor", "Base Color", 0.2f, 0.4f, 0.8f),
    QOM5_GROUP_ID_ROW(qoM5Null),
    QOM5_MP_LF_ROWS(qoM5Null, 1.0f, 2.0f, false),
};

// The shared tail gets other arguments here: speed 0.1 with a soft maximum of 1.0, and m_lfSelf
// on. The other three tables pass 1.0, 2.0 and off.
constexpr AttrSpec kPointcloudRows[] = {
    SpecialRow(&qoM5Pointcloud::inCount, "inCount", "inCount", AttrKind::kPlainInt),
    QOM5_OUT_ACTIVE_ROWS(qoM5Pointcloud),
    EnumRow(&qoM5Pointcloud::m_mnUse, "m_mnUse", "Use", 1, kPointcloudUseFields),
    QOM5_ISOFACTOR_ROW(qoM5Pointcloud),
    FloatRow(&qoM5Pointcloud::m_mnRadius, "m_mnRadius", "Radius", 1.0f, 0.0f, 2.5f),
    BoolRow(&qoM5Pointcloud::m_mnRadiusMulByPntSize, "m_mnRadiusMulByPntSize",
            "Multiply Radius by Point Size", true),
    FloatRow(&qoM5Pointcloud::m_mnFalloff, "m_mnFalloff", "Falloff", 1.0f, 0.0f, 2.5f),
    QOM5_FALLOFF_TYPE_ROW(qoM5Pointcloud),
    BoolRow(&qoM5Pointcloud::m_mnFalloffMulByPntSize, "m_mnFalloffMulByPntSize",
            "Multiply Falloff by Point Size", true),
    QOM5_DRAW_MODE_ROW(qoM5Pointcloud),
    ColorRow(&qoM5Pointcloud::m_mnColor, "m_mnColor", "Base Color", 0.2f, 0.7f, 0.9f),
    FloatRow(&qoM5Pointcloud::m_mnColorFade, "m_mnColorFade", "Fade Base/Point", 1.0f, 0.0f,
             1.0f),
    QOM5_GROUP_ID_ROW(qoM5Pointcloud),
    QOM5_MP_LF_ROWS(qoM5Pointcloud, 0.1f, 1.0f, true),
};

// The m_fsnd rows come after the shared tail and start switched off. The default direction is (0,
// 1, 0), split into three float attributes instead of one compound, so each component is keyed and
// connected by itself.
constexpr AttrSpec kPolymeshRows[] = {
    SpecialRow(&qoM5Polymesh::inWorldMesh, "inWorldMesh", "inWorldMesh", AttrKind::kMesh),
    QOM5_OUT_ACTIVE_ROWS(qoM5Polymesh),
    EnumRow(&qoM5Polymesh::m_mnUse, "m_mnUse", "Use", 2, kPolymeshUseFields),
    FloatRow(&qoM5Polymesh::m_mnPointsPerSqrUnit, "m_mnPointsPerSqrUnit", "LOD", 15.0f, 0.5f,
             100.0f),
    QOM5_ISOFACTOR_ROW(qoM5Polymesh),
    FloatRow(&qoM5Polymesh::m_mnRadius, "m_mnRadius", "Radius", 0.5f, 0.0f, 2.5f),
    FloatRow(&qoM5Polymesh::m_mnFalloff, "m_mnFalloff", "Falloff", 0.25f, 0.0f, 5.0f),
    QOM5_FALLOFF_TYPE_ROW(qoM5Polymesh),
    QOM5_DRAW_MODE_ROW(qoM5Polymesh),
    ColorRow(&qoM5Polymesh::m_mnColor, "m_mnColor", "Base Color", 0.95f, 0.5f, 0.2f),
    QOM5_GROUP_ID_ROW(qoM5Polymesh),
    QOM5_MP_LF_ROWS(qoM5Polymesh, 1.0f, 2.0f, false),
    BoolRow(&qoM5Polymesh::m_fsndActive, "m_fsndActive", "Active", false),
    FloatRow(&qoM5Polymesh::m_fsndDirectionX, "m_fsndDirectionX", "Direction X", 0.0f, -1.0f,
             1.0f),
    FloatRow(&qoM5Polymesh::m_fsndDirectionY, "m_fsndDirectionY", "Direction Y", 1.0f, -1.0f,
             1.0f),
    FloatRow(&qoM5Polymesh::m_fsndDirectionZ, "m_fsndDirectionZ", "Direction Z", 0.0f, -1.0f,
             1.0f),
    FloatRow(&qoM5Polymesh::m_fsndAngleStart, "m_fsndAngleStart", "Angle Start", 20.0f, 0.0f,
             180.0f),
    FloatRow(&qoM5Polymesh::m_fsndAngleEnd, "m_fsndAngleEnd", "Angle End", 60.0f, 0.0f, 180.0f),
    FloatRow(&qoM5Polymesh::m_fsndSizeMulStart, "m_fsndSizeMulStart", "Size Multiplier Start",
             1.0f, 0.0f, 1.0f),
    FloatRow(&qoM5Polymesh::m_fsndSizeMulEnd, "m_fsndSizeMulEnd", "Size Multiplier End", 0.0f,
             0.0f, 1.0f),
    BoolRow(&qoM5Polymesh::m_fsndLocalNormal, "m_fsndLocalNormal", "Use local Normal", false),
};

// The count comes from sizeof, so rows must be the array itself; a pointer would give a wrong
// number. For kNullRows it yields 25: the 24 common handles plus inWorldMatrix. #T turns the class
// name into the text that ends up in the tag and in error messages.
#define QOM5_TABLE(rows, T) \
  {#T, rows, int32_t(sizeof(rows) / sizeof(rows[0])), &T::outObject}

// The Use and LOD settings only steer how the mesher node reads the input, so
// compute does not pull them.
bool PulledByCompute(const AttrSpec& row) {
  // Rows are matched by the text of their long name, so one test serves all four tables. Renaming
  // one of these attributes means changing the name here too, or compute starts pulling it. A
  // change to them still marks outObject dirty, since CreateAttributes links them like any other
  // input.
  return strcmp(row.longName, "m_mnUse") != 0 && strcmp(row.longName, "m_mnStepsPerUnit") != 0 &&
         strcmp(row.longName, "m_mnPointsPerSqrUnit") != 0;
}

// Pulls the inputs (so that whatever feeds them is evaluated), then writes the
// constant tag "(<type name>)" to outObject.
MStatus ComputeTag(const AttrTable& table, const MPlug& plug, MDataBlock& data) {
  // The pulls come before the plug test, so a request for a different plug evaluates the inputs as
  // well. The returned handles are dropped, because only the evaluation they trigger is wanted.
  for (int32_t i = 0; i < table.count; ++i) {
    const AttrSpec& row = table.rows[i];
    // Comparing handle addresses is enough to spot the output row, since table.output points to
    // the same static member as that row. Pulling the output as an input would ask the node for
    // the value it is just computing.
    if (row.handle != table.output && PulledByCompute(row)) data.inputValue(*row.handle);
  }
  // This return value tells Maya that the node does not compute the plug itself, so the default
  // handling applies.
  if (!(plug == *table.output)) return MS::kUnknownParameter;

  char text[128];
  MStatus status;
  MDataHandle out = data.outputValue(*table.output, &status);
  // Both error exits leave before setClean, so a plug without a value is not marked as up to date.
  if (status != MS::kSuccess) {
    snprintf(text, sizeof(text), "[%s] ERROR getting string data handle.", table.typeName);
    DisplayError(text);
    return status;
  }
  MFnStringData stringData;
  stringData.create(&status);
  if (status != MS::kSuccess) {
    snprintf(text, sizeof(text), "[%s] ERROR creating outputData.", table.typeName);
    DisplayError(text);
    return status;
  }
  snprintf(text, sizeof(text), "(%s)", table.typeName);
  // For qoM5Curve the text is "(qoM5Curve)", whatever the settings are. What reaches a connected
  // node is thus the dirty mark and not a changed value.
  out.set(MString(text));
  // Without this, Maya would regard the plug as still dirty and call compute again on the next
  // request.
  data.setClean(plug);
  return MS::kSuccess;
}

}  // namespace

// Each table points into the row array above, which has static storage, so nothing is copied and
// nothing has to be freed.
const AttrTable kQoM5CurveAttrs = QOM5_TABLE(kCurveRows, qoM5Curve);
const AttrTable kQoM5NullAttrs = QOM5_TABLE(kNullRows, qoM5Null);
const AttrTable kQoM5PointcloudAttrs = QOM5_TABLE(kPointcloudRows, qoM5Pointcloud);
const AttrTable kQoM5PolymeshAttrs = QOM5_TABLE(kPolymeshRows, qoM5Polymesh);

// The classes differ only in their table. The nothrow new makes creator return null when memory
// runs out, so no exception passes through the host; a created node belongs to Maya.
#define QOM5_INPUT_NODE_FUNCTIONS(T, table)                                            \
  void* T::creator() { return new (std::nothrow) T(); }                                \
  MStatus T::initialize() { return CreateAttributes(table); }                          \
  MStatus T::compute(const MPlug& plug, MDataBlock& data) {                            \
    return ComputeTag(table, plug, data);                                              \
  }

// Class and table must be paired correctly: with another type's table, initialize would fill that
// type's handles and leave its own empty.
QOM5_INPUT_NODE_FUNCTIONS(qoM5Null, kQoM5NullAttrs)
QOM5_INPUT_NODE_FUNCTIONS(qoM5Curve, kQoM5CurveAttrs)
QOM5_INPUT_NODE_FUNCTIONS(qoM5Polymesh, kQoM5PolymeshAttrs)
QOM5_INPUT_NODE_FUNCTIONS(qoM5Pointcloud, kQoM5PointcloudAttrs)
