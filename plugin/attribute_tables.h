#pragma once
// Attribute tables: one per node type, in creation order. initialize creates
// the attributes from them and declares what they affect; the rows are the
// stored interface (long names, kinds, defaults, ranges, enum fields).
#include <maya/MObject.h>
#include <maya/MStatus.h>

#include <cstdint>

enum class AttrKind : uint8_t {
  kBool,       // MakeBoolAttr
  kEnum,       // MakeEnumAttr
  kInt,        // MakeIntAttr
  kFloat,      // MakeFloatAttr
  kColor,      // MakeColorAttr
  kMatrix,     // MakeMatrixAttr (array flag from the row)
  kString,     // MakeStringAttr (array flag from the row)
  kCurve,      // MakeCurveAttr
  kMesh,       // MakeMeshAttr
  kOutMesh,    // typed mesh output, storable, no nice name
  kOutString,  // typed string output, not storable
  kPlainInt,   // 32-bit integer input made directly, not keyable
};

struct EnumField {
  const char* name;
  int16_t value;
};

struct AttrSpec {
  MObject* handle;       // the class-wide handle the attribute is stored in
  const char* longName;  // also the short name
  const char* niceName;  // null: none set
  AttrKind kind;
  double value;          // default of bool, int, float and enum rows
  float color[3];        // default of colour rows
  const char* text;      // default of string rows
  double softMin;        // as given; the makers apply a range only when max > min
  double softMax;
  const EnumField* fields;
  int32_t fieldCount;
  bool array;            // matrix and string rows
};

struct AttrTable {
  const char* typeName;
  const AttrSpec* rows;
  int32_t count;
  MObject* output;  // the one attribute every other row affects
};

// Row builders, so that each table reads one line per attribute.
constexpr AttrSpec BoolRow(MObject* h, const char* ln, const char* nn, bool def) {
  return {h, ln, nn, AttrKind::kBool, def ? 1.0 : 0.0, {0, 0, 0}, nullptr, 0, 0, nullptr, 0, false};
}
constexpr AttrSpec IntRow(MObject* h, const char* ln, const char* nn, int32_t def, int32_t lo,
                          int32_t hi) {
  return {h, ln, nn, AttrKind::kInt, double(def), {0, 0, 0}, nullptr, double(lo), double(hi),
          nullptr, 0, false};
}
constexpr AttrSpec FloatRow(MObject* h, const char* ln, const char* nn, float def, float lo,
                            float hi) {
  return {h, ln, nn, AttrKind::kFloat, double(def), {0, 0, 0}, nullptr, double(lo), double(hi),
          nullptr, 0, false};
}
template <int32_t N>
constexpr AttrSpec EnumRow(MObject* h, const char* ln, const char* nn, int16_t def,
                           const EnumField (&fields)[N]) {
  return {h, ln, nn, AttrKind::kEnum, double(def), {0, 0, 0}, nullptr, 0, 0, fields, N, false};
}
constexpr AttrSpec ColorRow(MObject* h, const char* ln, const char* nn, float r, float g,
                            float b) {
  return {h, ln, nn, AttrKind::kColor, 0, {r, g, b}, nullptr, 0, 0, nullptr, 0, false};
}
constexpr AttrSpec MatrixRow(MObject* h, const char* ln, const char* nn, bool array) {
  return {h, ln, nn, AttrKind::kMatrix, 0, {0, 0, 0}, nullptr, 0, 0, nullptr, 0, array};
}
constexpr AttrSpec StringRow(MObject* h, const char* ln, const char* nn, const char* def,
                             bool array) {
  return {h, ln, nn, AttrKind::kString, 0, {0, 0, 0}, def, 0, 0, nullptr, 0, array};
}
constexpr AttrSpec SpecialRow(MObject* h, const char* ln, const char* nn, AttrKind kind) {
  return {h, ln, nn, kind, 0, {0, 0, 0}, nullptr, 0, 0, nullptr, 0, false};
}

// The five tables (defined with their node classes).
extern const AttrTable kQoM5Attrs;
extern const AttrTable kQoM5CurveAttrs;
extern const AttrTable kQoM5NullAttrs;
extern const AttrTable kQoM5PointcloudAttrs;
extern const AttrTable kQoM5PolymeshAttrs;

// Creates every row of the table in order; at the first failure shows
// "ERROR creating qoM5 <long name> attribute" and returns the failure (rows
// already added stay). Then declares that every row but the output affects the
// output; a failure there shows "ERROR in attributeAffects".
MStatus CreateAttributes(const AttrTable& table);
