/*
 * Turns attribute tables into Maya attributes. CreateAttributes first runs over the rows, and
 * MakeRow sends each to the maker for its kind, which creates the attribute, sets its properties
 * and adds it to the node type. A second run then declares which attributes affect the output.
 * Makers report through the status pointer and stop at the first failure, which ends the whole
 * build. This works only inside a node type's initialize, because addAttribute applies to the type
 * being registered.
 */
#include "plugin/attr_makers.h"

#include <maya/MFnAttribute.h>
#include <maya/MFnData.h>
#include <maya/MFnEnumAttribute.h>
#include <maya/MFnMatrixAttribute.h>
#include <maya/MFnNumericAttribute.h>
#include <maya/MFnNumericData.h>
#include <maya/MFnStringData.h>
#include <maya/MFnTypedAttribute.h>
#include <maya/MPxNode.h>
#include <maya/MString.h>

#include <cstdio>

#include "plugin/attribute_tables.h"
#include "plugin/host_messages.h"

// Each step's status goes to the caller; the first failure ends the maker.
#define QOM5_STEP(call)                  \
  do {                                   \
    *status = (call);                    \
    if (*status != MS::kSuccess) return; \
  } while (0)

void MakeBoolAttr(MObject& attr, const char* niceName, const char* longName, bool def,
                  MStatus* status) {
  MFnNumericAttribute fn;
  // The long name is passed as the short name too, so scripts and scene files know the attribute
  // by one name only. The other makers do the same.
  attr = fn.create(MString(longName), MString(longName), MFnNumericData::kBoolean, 0, status);
  if (*status != MS::kSuccess) return;
  QOM5_STEP(fn.setNiceNameOverride(MString(niceName)));
  QOM5_STEP(fn.setDefault(def));
  QOM5_STEP(fn.setKeyable(true));
  // Added last, once its properties are set. If an earlier step fails, the node type never
  // receives the half-configured attribute.
  QOM5_STEP(MPxNode::addAttribute(attr));
}

void MakeEnumAttr(MObject& attr, const char* niceName, const char* longName, int16_t def,
                  MStatus* status, const MStringArray& fieldNames, const MIntArray& fieldValues) {
  // Names and values are paired by index, so the lengths must agree. An empty list is refused as
  // well, since an enum without fields offers nothing to choose.
  if (fieldNames.length() == 0 || fieldNames.length() != fieldValues.length()) {
    *status = MS::kFailure;
    return;
  }
  MFnEnumAttribute fn;
  attr = fn.create(MString(longName), MString(longName), 0, status);
  if (*status != MS::kSuccess) return;
  // Values may start anywhere: the draw mode adds "Overlay" as 1 and "Add" as 2.
  for (unsigned i = 0; i < fieldNames.length(); ++i)
    fn.addField(fieldNames[i], static_cast<short>(fieldValues[i]));
  QOM5_STEP(fn.setNiceNameOverride(MString(niceName)));
  // Set after the fields because create was given 0, which need not be a field value; the draw
  // mode has no field 0.
  QOM5_STEP(fn.setDefault(static_cast<short>(def)));
  QOM5_STEP(fn.setKeyable(true));
  QOM5_STEP(MPxNode::addAttribute(attr));
}

namespace {

// Int and float settings: keyable, with a soft range only when max > min.
template <typename T>
void MakeRangedAttr(MObject& attr, const char* niceName, const char* longName,
                    MFnNumericData::Type type, T def, MStatus* status, T softMin, T softMax) {
  // T selects the setDefault overload and type the stored format, so callers have to pass a
  // matching pair such as int with kInt.
  MFnNumericAttribute fn;
  attr = fn.create(MString(longName), MString(longName), type, 0, status);
  if (*status != MS::kSuccess) return;
  QOM5_STEP(fn.setNiceNameOverride(MString(niceName)));
  QOM5_STEP(fn.setDefault(def));
  QOM5_STEP(fn.setKeyable(true));
  // Limits of 0 and 16, as for the group ID, give a slider range; equal limits such as 0 and 0
  // leave the attribute without one.
  if (softMax > softMin) {
    QOM5_STEP(fn.setSoftMin(static_cast<double>(softMin)));
    QOM5_STEP(fn.setSoftMax(static_cast<double>(softMax)));
  }
  QOM5_STEP(MPxNode::addAttribute(attr));
}

}  // namespace

void MakeIntAttr(MObject& attr, const char* niceName, const char* longName, int32_t def,
                 MStatus* status, int32_t softMin, int32_t softMax) {
  MakeRangedAttr<int>(attr, niceName, longName, MFnNumericData::kInt, def, status, softMin,
                      softMax);
}

void MakeFloatAttr(MObject& attr, const char* niceName, const char* longName, float def,
                   MStatus* status, float softMin, float softMax) {
  MakeRangedAttr<float>(attr, niceName, longName, MFnNumericData::kFloat, def, status, softMin,
                        softMax);
}

void MakeColorAttr(MObject& attr, const char* niceName, const char* longName, float r, float g,
                   float b, MStatus* status) {
  MFnNumericAttribute fn;
  // createColor builds a compound with three float children, named after the parent with R, G and
  // B appended.
  attr = fn.createColor(MString(longName), MString(longName), status);
  if (*status != MS::kSuccess) return;
  QOM5_STEP(fn.setNiceNameOverride(MString(niceName)));
  QOM5_STEP(fn.setDefault(r, g, b));
  QOM5_STEP(fn.setKeyable(true));
  QOM5_STEP(MPxNode::addAttribute(attr));
}

void MakeMatrixAttr(MObject& attr, const char* niceName, const char* longName, MStatus* status,
                    bool array) {
  MFnMatrixAttribute fn;
  attr = fn.create(MString(longName), MString(longName), MFnMatrixAttribute::kDouble, status);
  if (*status != MS::kSuccess) return;
  QOM5_STEP(fn.setNiceNameOverride(MString(niceName)));
  // A single matrix is keyable, an array is not. The same flag also turns on the array data
  // builder, which Maya requires before a compute may add elements to an array output.
  QOM5_STEP(fn.setKeyable(!array));
  QOM5_STEP(fn.setArray(array));
  QOM5_STEP(fn.setUsesArrayDataBuilder(array));
  QOM5_STEP(MPxNode::addAttribute(attr));
}

void MakeStringAttr(MObject& attr, const char* niceName, const char* longName, const char* def,
                    MStatus* status, bool array) {
  MFnStringData data;
  // A typed attribute takes its default as a data object, so the text is wrapped first and the
  // attribute is not created if that fails.
  MObject defObj = data.create(MString(def), status);
  if (*status != MS::kSuccess) return;
  MFnTypedAttribute fn;
  attr = fn.create(MString(longName), MString(longName), MFnData::kString, defObj, status);
  if (*status != MS::kSuccess) return;
  QOM5_STEP(fn.setNiceNameOverride(MString(niceName)));
  QOM5_STEP(fn.setArray(array));
  QOM5_STEP(fn.setUsesArrayDataBuilder(array));
  QOM5_STEP(MPxNode::addAttribute(attr));
}

namespace {

// Curve and mesh inputs: typed, no default, not saved with the scene.
void MakeGeometryInputAttr(MObject& attr, const char* niceName, const char* longName,
                           MFnData::Type type, MStatus* status) {
  MFnTypedAttribute fn;
  attr = fn.create(MString(longName), MString(longName), type, MObject::kNullObj, status);
  if (*status != MS::kSuccess) return;
  QOM5_STEP(fn.setNiceNameOverride(MString(niceName)));
  // The geometry comes in through a connection, and the scene saves the connection itself; storing
  // the shape as well would only repeat it.
  QOM5_STEP(fn.setStorable(false));
  QOM5_STEP(MPxNode::addAttribute(attr));
}

// Takes no nice name, so Maya derives the label from the long name.
void MakeOutMeshAttr(MObject& attr, const char* longName, MStatus* status) {
  MFnTypedAttribute fn;
  attr = fn.create(MString(longName), MString(longName), MFnData::kMesh, MObject::kNullObj,
                   status);
  if (*status != MS::kSuccess) return;
  // Unlike the string output and the geometry inputs, the result mesh may be written into the
  // scene file.
  QOM5_STEP(fn.setStorable(true));
  QOM5_STEP(MPxNode::addAttribute(attr));
}

void MakeOutStringAttr(MObject& attr, const char* niceName, const char* longName,
                       MStatus* status) {
  MFnTypedAttribute fn;
  attr = fn.create(MString(longName), MString(longName), MFnData::kString, MObject::kNullObj,
                   status);
  if (*status != MS::kSuccess) return;
  // The text can be computed again after loading, so it is kept out of the file.
  QOM5_STEP(fn.setStorable(false));
  QOM5_STEP(fn.setNiceNameOverride(MString(niceName)));
  QOM5_STEP(MPxNode::addAttribute(attr));
}

// Sets neither keyable nor a soft range, which separates this kind from the integer settings made
// by MakeIntAttr.
void MakePlainIntAttr(MObject& attr, const char* niceName, const char* longName,
                      MStatus* status) {
  MFnNumericAttribute fn;
  attr = fn.create(MString(longName), MString(longName), MFnNumericData::kInt, 0, status);
  if (*status != MS::kSuccess) return;
  QOM5_STEP(fn.setNiceNameOverride(MString(niceName)));
  QOM5_STEP(fn.setDefault(0));
  QOM5_STEP(MPxNode::addAttribute(attr));
}

// names and values are scratch arrays owned by CreateAttributes and are used by enum rows only.
// The caller has to set status to success beforehand, because this function writes it only through
// the makers.
void MakeRow(const AttrSpec& row, MStringArray& names, MIntArray& values, MStatus* status) {
  MObject& h = *row.handle;
  const char* nn = row.niceName;
  const char* ln = row.longName;
  switch (row.kind) {
    // One numeric field carries the default for several kinds and is converted per case; for a
    // bool, anything but 0 means on.
    case AttrKind::kBool: MakeBoolAttr(h, nn, ln, row.value != 0.0, status); break;
    case AttrKind::kEnum:
      // Still filled from the previous enum row. Without clearing, the two draw modes would be
      // appended to the five falloff types and the attribute would show seven fields.
      names.clear();
      values.clear();
      for (int32_t i = 0; i < row.fieldCount; ++i) {
        names.append(MString(row.fields[i].name));
        values.append(row.fields[i].value);
      }
      MakeEnumAttr(h, nn, ln, static_cast<int16_t>(row.value), status, names, values);
      break;
    case AttrKind::kInt:
      // These casts drop fractions, so an integer row needs whole numbers for its default and
      // limits.
      MakeIntAttr(h, nn, ln, static_cast<int32_t>(row.value), status,
                  static_cast<int32_t>(row.softMin), static_cast<int32_t>(row.softMax));
      break;
    case AttrKind::kFloat:
      MakeFloatAttr(h, nn, ln, static_cast<float>(row.value), status,
                    static_cast<float>(row.softMin), static_cast<float>(row.softMax));
      break;
    case AttrKind::kColor:
      MakeColorAttr(h, nn, ln, row.color[0], row.color[1], row.color[2], status);
      break;
    case AttrKind::kMatrix: MakeMatrixAttr(h, nn, ln, status, row.array); break;
    case AttrKind::kString: MakeStringAttr(h, nn, ln, row.text, status, row.array); break;
    case AttrKind::kCurve: MakeCurveAttr(h, nn, ln, status); break;
    case AttrKind::kMesh: MakeMeshAttr(h, nn, ln, status); break;
    case AttrKind::kOutMesh: MakeOutMeshAttr(h, ln, status); break;
    case AttrKind::kOutString: MakeOutStringAttr(h, nn, ln, status); break;
    case AttrKind::kPlainInt: MakePlainIntAttr(h, nn, ln, status); break;
  }
}

}  // namespace

void MakeCurveAttr(MObject& attr, const char* niceName, const char* longName, MStatus* status) {
  MakeGeometryInputAttr(attr, niceName, longName, MFnData::kNurbsCurve, status);
}

void MakeMeshAttr(MObject& attr, const char* niceName, const char* longName, MStatus* status) {
  MakeGeometryInputAttr(attr, niceName, longName, MFnData::kMesh, status);
}

MStatus CreateAttributes(const AttrTable& table) {
  MStringArray names;
  MIntArray values;
  for (int32_t i = 0; i < table.count; ++i) {
    const AttrSpec& row = table.rows[i];
    // Prepared before the row is made, and used only on failure. snprintf cuts off an overlong
    // name instead of writing past the buffer.
    char text[256];
    snprintf(text, sizeof(text), "ERROR creating qoM5 %s attribute", row.longName);
    MStatus status(MS::kSuccess);
    MakeRow(row, names, values, &status);
    if (status != MS::kSuccess) {
      DisplayError(text);
      return MS::kFailure;
    }
  }
  // Needs its own pass because attributeAffects requires both attributes to have been added
  // already. In kCurveRows, inWorldSpace is row 0 and outObject row 1, so linking within the first
  // loop would meet an output that does not exist yet.
  for (int32_t i = 0; i < table.count; ++i) {
    const AttrSpec& row = table.rows[i];
    // The output must not be declared as affecting itself.
    if (row.handle == table.output) continue;
    // This link makes Maya mark the output dirty when the input changes. Without it, a changed
    // setting would not lead to a new compute.
    if (MPxNode::attributeAffects(*row.handle, *table.output) != MS::kSuccess) {
      DisplayError("ERROR in attributeAffects");
      return MS::kFailure;
    }
  }
  return MS::kSuccess;
}
