// MObject handles, attribute records and their function sets, data objects.
#include <maya/MFnAttribute.h>
#include <maya/MFnEnumAttribute.h>
#include <maya/MFnMatrixAttribute.h>
#include <maya/MFnMatrixData.h>
#include <maya/MFnNumericAttribute.h>
#include <maya/MFnStringData.h>
#include <maya/MFnTypedAttribute.h>

#include <new>

#include "graph_internal.h"

using standin::AttrKind;
using standin::AttrRec;
using standin::DataObj;

// ---- MObject

static void Retain(standin::Object* o) {
  // A null handle has nothing to count, so copying an empty MObject costs no atomic operation.
  if (o) o->refs.fetch_add(1);
}

// fetch_sub returns the count from before the subtraction, so a result of 1 means the last handle
// has just gone and the object is deleted here. Raw pointers taken from a handle are therefore
// valid only while some MObject still holds the object.
static void Release(standin::Object* o) {
  if (o && o->refs.fetch_sub(1) == 1) delete o;
}

const MObject MObject::kNullObj;

MObject::MObject(standin::Object* obj) : obj_(obj) { Retain(obj_); }

MObject::MObject(const MObject& other) : obj_(other.obj_) { Retain(obj_); }

// The new object is retained before the old one is released. On self-assignment with a single
// handle the count goes 1, 2, 1; in the reverse order it would reach 0 and the object would be
// deleted while still being assigned.
MObject& MObject::operator=(const MObject& other) {
  Retain(other.obj_);
  Release(obj_);
  obj_ = other.obj_;
  return *this;
}

MObject::~MObject() { Release(obj_); }

MFn::Type MObject::apiType() const { return obj_ ? obj_->ApiType() : MFn::kInvalid; }

bool MObject::hasFn(MFn::Type type) const { return obj_ && obj_->HasFn(type); }

// The names come from fixed literals, so the returned pointer needs no freeing. A null handle
// gives "kInvalid", because apiType maps it to MFn::kInvalid, and types without a case of their
// own share the last name.
const char* MObject::apiTypeStr() const {
  switch (apiType()) {
    case MFn::kInvalid: return "kInvalid";
    case MFn::kTransform: return "kTransform";
    case MFn::kNurbsCurve: return "kNurbsCurve";
    case MFn::kLocator: return "kLocator";
    case MFn::kMesh: return "kMesh";
    case MFn::kParticle: return "kParticle";
    case MFn::kNParticle: return "kNParticle";
    case MFn::kPluginDependNode: return "kPluginDependNode";
    default: return "kDependencyNode";
  }
}

// ---- Records

namespace standin {

// Several storage kinds fold into one API type: the four data-carrying kinds are all typed
// attributes, and the colour or point triple falls into the default as a numeric one. The
// constructors of the numeric and typed function sets compare against this result, so a new
// AttrKind needs a case here unless it is numeric.
MFn::Type AttrRec::ApiType() const {
  switch (kind) {
    case AttrKind::kEnum: return MFn::kEnumAttribute;
    case AttrKind::kString:
    case AttrKind::kMesh:
    case AttrKind::kNurbsCurve:
    case AttrKind::kTyped: return MFn::kTypedAttribute;
    case AttrKind::kMatrix: return MFn::kMatrixAttribute;
    default: return MFn::kNumericAttribute;
  }
}

bool AttrRec::HasFn(MFn::Type t) const { return t == MFn::kBase || t == MFn::kAttribute || t == ApiType(); }

// Decides which attributes hold a single number and may carry limits. Enums count as numeric here
// although ApiType reports them as enum attributes, while the three-float kind does not count.
// SetNumericDefault excludes enums again by itself.
bool AttrRec::IsNumericKind() const {
  switch (kind) {
    case AttrKind::kBool:
    case AttrKind::kShort:
    case AttrKind::kInt:
    case AttrKind::kFloat:
    case AttrKind::kDouble:
    case AttrKind::kNumeric:
    case AttrKind::kEnum: return true;
    default: return false;
  }
}

MFn::Type DataObj::ApiType() const {
  switch (kind) {
    case MFnData::kString: return MFn::kStringData;
    case MFnData::kMesh: return MFn::kMeshData;
    case MFnData::kNurbsCurve: return MFn::kNurbsCurveData;
    case MFnData::kMatrix: return MFn::kMatrixData;
    default: return MFn::kData;
  }
}

bool DataObj::HasFn(MFn::Type t) const { return t == MFn::kBase || t == MFn::kData || t == ApiType(); }

// The returned handle owns the new object; *out is only a borrowed pointer for filling it in, and
// must not outlive the handles. When allocation fails both are null, so callers may test either
// one.
MObject NewData(MFnData::Type kind, DataObj** out) {
  DataObj* d = new (std::nothrow) DataObj;
  if (out) *out = d;
  if (!d) return MObject();
  d->kind = kind;
  return MObject(d);
}

// Gives the caller an object whose fields can be changed without writing into the source object's
// own fields. A handle that holds no DataObj, a null one included, is returned as it is and still
// refers to the same object.
MObject CopyData(const MObject& data) {
  DataObj* src = As<DataObj>(data);
  if (!src) return data;
  DataObj* d = nullptr;
  MObject copy = NewData(src->kind, &d);
  if (!d) return MObject();
  // The string and container assignments may throw when memory runs out. The exception stops here
  // and becomes a null handle, and the half-filled object is freed when copy goes out of scope.
  try {
    d->text = src->text;
    d->mesh = src->mesh;
    d->curve = src->curve;
    d->numbers = src->numbers;
  } catch (...) {
    return MObject();
  }
  d->matrix = src->matrix;
  d->hasMatrix = src->hasMatrix;
  return copy;
}

}  // namespace standin

// ---- Creation helpers

namespace {

// Creates a record in fn's object; null on an injected fault or no memory.
AttrRec* NewAttr(MFnBase& fn, MObject& objRef, const char* cls, const char* method, const MString& full,
                 const MString& brief, MStatus* st) {
  // Cleared first, so every failure below leaves the caller with a null handle. The function set
  // keeps the object it had before, since setObject is reached only on success.
  objRef = MObject();
  // An empty long name is refused in the same way as an injected fault. The long name is also
  // passed to ShouldFail, so a fault can be tied to one attribute.
  if (full.length() == 0 || standin::ShouldFail(cls, method, full.asChar())) {
    if (st) *st = MS::kFailure;
    return nullptr;
  }
  AttrRec* a = new (std::nothrow) AttrRec;
  if (!a) {
    if (st) *st = MS::kInsufficientMemory;
    return nullptr;
  }
  a->longName = full.str();
  // Without a brief name the long name serves as both, so shortName never starts out empty.
  a->shortName = brief.length() ? brief.str() : full.str();
  // From here the handle owns the record. The raw pointer returned below stays valid because both
  // objRef and fn refer to it.
  objRef = MObject(a);
  fn.setObject(objRef);
  if (st) *st = MS::kSuccess;
  return a;
}

// Null for a null handle or an object that is not an attribute record; the callers rely on this as
// their only type check.
AttrRec* Rec(const MObject& o) { return standin::As<AttrRec>(o); }

// Common start of a setter: the record, or null when absent or faulted.
AttrRec* Setter(const MObject& o, const char* cls, const char* method) {
  AttrRec* a = Rec(o);
  // The null test has to come first, because the fault query reads the record's long name. Callers
  // get the same null for both cases and report kFailure, leaving the record unchanged.
  if (!a || standin::ShouldFail(cls, method, a->longName.c_str())) return nullptr;
  return a;
}

template <class T>
T Answer(MStatus* st, const AttrRec* a, T value, T none) {
  // The value argument has already been evaluated when this runs, so callers must guard their own
  // access to the record, as in a ? a->field : false. The test here only selects the result and
  // the status.
  if (st) *st = a ? MS::kSuccess : MS::kFailure;
  return a ? value : none;
}

}  // namespace

// ---- MFnAttribute

MFnAttribute::MFnAttribute(const MObject& object, MStatus* ReturnStatus) {
  // The object is stored even when it is of the wrong type; only the status tells. Later calls
  // look the record up again and fail by themselves.
  obj_ = object;
  if (ReturnStatus) *ReturnStatus = Rec(object) ? MS::kSuccess : MS::kInvalidParameter;
}

MString MFnAttribute::name(MStatus* st) const {
  const AttrRec* a = Rec(obj_);
  return Answer(st, a, MString(a ? a->longName.c_str() : ""), MString());
}

MString MFnAttribute::shortName(MStatus* st) const {
  const AttrRec* a = Rec(obj_);
  return Answer(st, a, MString(a ? a->shortName.c_str() : ""), MString());
}

MString MFnAttribute::getNiceNameOverride(MStatus* st) const {
  const AttrRec* a = Rec(obj_);
  return Answer(st, a, MString(a ? a->niceName.c_str() : ""), MString());
}

// Generates one getter per boolean field of the record. Without a record the answer is false with
// kFailure, so a caller that passes no status cannot tell that from a flag that is off.
#define QOM_FLAG_GETTER(fn, field) \
  bool MFnAttribute::fn(MStatus* st) const { \
    const AttrRec* a = Rec(obj_); \
    return Answer(st, a, a ? a->field : false, false); \
  }
QOM_FLAG_GETTER(isReadable, readable)
QOM_FLAG_GETTER(isWritable, writable)
QOM_FLAG_GETTER(isStorable, storable)
QOM_FLAG_GETTER(isKeyable, keyable)
QOM_FLAG_GETTER(isArray, array)
QOM_FLAG_GETTER(isHidden, hidden)
QOM_FLAG_GETTER(isConnectable, connectable)
QOM_FLAG_GETTER(usesArrayDataBuilder, builder)
#undef QOM_FLAG_GETTER

MObject MFnAttribute::parent(MStatus* st) const {
  const AttrRec* a = Rec(obj_);
  // A top-level attribute has no parent, which is reported as kFailure with a null object, the
  // same as for a missing record.
  if (st) *st = a && a->parent ? MS::kSuccess : MS::kFailure;
  return a && a->parent ? MObject(a->parent) : MObject();
}

MStatus MFnAttribute::setNiceNameOverride(const MString& localizedName) {
  AttrRec* a = Setter(obj_, "MFnAttribute", "setNiceNameOverride");
  if (!a) return MS::kFailure;
  // The flag is kept apart from the text, so an override set to an empty string still differs from
  // no override at all.
  a->hasNiceName = true;
  a->niceName = localizedName.str();
  return MS::kSuccess;
}

// The stringized method name becomes the fault key passed to ShouldFail, so renaming a setter also
// changes the name by which its fault is selected.
#define QOM_FLAG_SETTER(fn, field) \
  MStatus MFnAttribute::fn(bool state) { \
    AttrRec* a = Setter(obj_, "MFnAttribute", #fn); \
    if (!a) return MS::kFailure; \
    a->field = state; \
    return MS::kSuccess; \
  }
QOM_FLAG_SETTER(setReadable, readable)
QOM_FLAG_SETTER(setWritable, writable)
QOM_FLAG_SETTER(setStorable, storable)
QOM_FLAG_SETTER(setKeyable, keyable)
QOM_FLAG_SETTER(setArray, array)
QOM_FLAG_SETTER(setHidden, hidden)
QOM_FLAG_SETTER(setConnectable, connectable)
QOM_FLAG_SETTER(setUsesArrayDataBuilder, builder)
#undef QOM_FLAG_SETTER

// ---- MFnNumericAttribute

MFnNumericAttribute::MFnNumericAttribute(const MObject& object, MStatus* ReturnStatus) {
  obj_ = object;
  const AttrRec* a = Rec(object);
  // Tests the API type rather than the kind, so the triples made by createColor and createPoint
  // are accepted along with the single numbers.
  bool ok = a && a->ApiType() == MFn::kNumericAttribute;
  if (ReturnStatus) *ReturnStatus = ok ? MS::kSuccess : MS::kInvalidParameter;
}

MObject MFnNumericAttribute::create(const MString& fullName, const MString& briefName,
                                    MFnNumericData::Type unitType, double defaultValue, MStatus* st) {
  MObject o;
  AttrRec* a = NewAttr(*this, o, "MFnNumericAttribute", "create", fullName, briefName, st);
  if (!a) return o;
  // The exact unit type is kept beside the kind, because types without a kind of their own all
  // become kNumeric below and only numType still tells them apart.
  a->numType = unitType;
  switch (unitType) {
    case MFnNumericData::kBoolean: a->kind = AttrKind::kBool; break;
    case MFnNumericData::kShort: a->kind = AttrKind::kShort; break;
    case MFnNumericData::kInt: a->kind = AttrKind::kInt; break;
    case MFnNumericData::kFloat: a->kind = AttrKind::kFloat; break;
    case MFnNumericData::kDouble: a->kind = AttrKind::kDouble; break;
    default: a->kind = AttrKind::kNumeric; break;
  }
  // A boolean default is normalised to 0 or 1, so 0.5 is stored as 1.0. Other kinds keep the
  // double unchanged, with no rounding for integer types.
  a->defNum = a->kind == AttrKind::kBool ? (defaultValue != 0 ? 1.0 : 0.0) : defaultValue;
  return o;
}

// A float compound with three float children "<name>R/G/B" (or X/Y/Z).
static MObject CreateTriple(MFnNumericAttribute& fn, const char* method, const MString& full, const MString& brief,
                            const char* suffixes, MStatus* st) {
  // Builds the parent first, then its children. With the names "tint" and "t" and the suffixes
  // "RGB", the children are "tintR"/"tR", "tintG"/"tG" and "tintB"/"tB".
  MObject o;
  AttrRec* a = NewAttr(fn, o, "MFnNumericAttribute", method, full, brief, st);
  if (!a) return o;
  // Points use this kind too, which is why the three-value setDefault and getDefault work for both
  // and need to test only kColor.
  a->kind = AttrKind::kColor;
  a->numType = MFnNumericData::k3Float;
  for (int i = 0; i < 3; ++i) {
    AttrRec* c = new (std::nothrow) AttrRec;
    if (!c) {
      if (st) *st = MS::kInsufficientMemory;
      // NewAttr has already attached the parent to the function set, so it must be detached here.
      // Once o goes out of scope as well, the incomplete parent and the children made so far are
      // freed.
      fn.setObject(MObject());
      return MObject();
    }
    // The handle takes the child at once, so an exception in the string or vector work below frees
    // it. After push_back the parent's list keeps it alive.
    MObject co(c);
    c->kind = AttrKind::kFloat;
    c->numType = MFnNumericData::kFloat;
    c->longName = a->longName + suffixes[i];
    c->shortName = a->shortName + suffixes[i];
    c->parent = a;
    c->childIndex = i;
    a->children.push_back(co);
  }
  return o;
}

MObject MFnNumericAttribute::createColor(const MString& fullName, const MString& briefName, MStatus* st) {
  return CreateTriple(*this, "createColor", fullName, briefName, "RGB", st);
}

MObject MFnNumericAttribute::createPoint(const MString& fullName, const MString& briefName, MStatus* st) {
  return CreateTriple(*this, "createPoint", fullName, briefName, "XYZ", st);
}

MObject MFnNumericAttribute::child(unsigned int index, MStatus* st) const {
  const AttrRec* a = Rec(obj_);
  // Only compound attributes have children, so on a single number every index fails. The index is
  // unsigned, which makes one upper bound enough.
  bool ok = a && index < a->children.size();
  if (st) *st = ok ? MS::kSuccess : MS::kFailure;
  return ok ? a->children[index] : MObject();
}

MFnNumericData::Type MFnNumericAttribute::unitType(MStatus* st) const {
  const AttrRec* a = Rec(obj_);
  return Answer(st, a, a ? a->numType : MFnNumericData::kInvalid, MFnNumericData::kInvalid);
}

// One number as the default of a numeric (not colour) attribute.
static MStatus SetNumericDefault(const MObject& o, double value) {
  // All single-value overloads end here, which gives them one shared fault key, "setDefault".
  // Triples need the three-value overload, and enums are refused because their default is set
  // through MFnEnumAttribute.
  AttrRec* a = Setter(o, "MFnNumericAttribute", "setDefault");
  if (!a || !a->IsNumericKind() || a->kind == AttrKind::kEnum) return MS::kFailure;
  a->defNum = a->kind == AttrKind::kBool ? (value != 0 ? 1.0 : 0.0) : value;
  return MS::kSuccess;
}

// Each overload widens its argument to double without loss. The value is not converted to the
// attribute's own type: 2.7 set on an integer attribute is stored as 2.7.
MStatus MFnNumericAttribute::setDefault(bool value) { return SetNumericDefault(obj_, value ? 1.0 : 0.0); }
MStatus MFnNumericAttribute::setDefault(char value) { return SetNumericDefault(obj_, value); }
MStatus MFnNumericAttribute::setDefault(short value) { return SetNumericDefault(obj_, value); }
MStatus MFnNumericAttribute::setDefault(int value) { return SetNumericDefault(obj_, value); }
MStatus MFnNumericAttribute::setDefault(float value) { return SetNumericDefault(obj_, value); }
MStatus MFnNumericAttribute::setDefault(double value) { return SetNumericDefault(obj_, value); }

MStatus MFnNumericAttribute::setDefault(float r, float g, float b) {
  AttrRec* a = Setter(obj_, "MFnNumericAttribute", "setDefault");
  if (!a || a->kind != AttrKind::kColor) return MS::kFailure;
  a->defColor[0] = r;
  a->defColor[1] = g;
  a->defColor[2] = b;
  return MS::kSuccess;
}

MStatus MFnNumericAttribute::setDefault(double r, double g, double b) {
  // Defaults of triples are stored as floats, so double input is rounded to float precision. The
  // kind and fault checks happen once, in the overload called here.
  return setDefault((float)r, (float)g, (float)b);
}

MStatus MFnNumericAttribute::getDefault(double& value) const {
  const AttrRec* a = Rec(obj_);
  if (!a) return MS::kFailure;
  value = a->defNum;
  return MS::kSuccess;
}

MStatus MFnNumericAttribute::getDefault(float& r, float& g, float& b) const {
  const AttrRec* a = Rec(obj_);
  if (!a || a->kind != AttrKind::kColor) return MS::kFailure;
  r = a->defColor[0];
  g = a->defColor[1];
  b = a->defColor[2];
  return MS::kSuccess;
}

// The has flag records that a limit was given, so a limit of 0 differs from no limit. The setters
// neither compare minimum with maximum nor clamp the stored default. Enums pass the test as well,
// since IsNumericKind includes them.
#define QOM_LIMIT_SETTER(fn, has, field) \
  MStatus MFnNumericAttribute::fn(double value) { \
    AttrRec* a = Setter(obj_, "MFnNumericAttribute", #fn); \
    if (!a || !a->IsNumericKind()) return MS::kFailure; \
    a->has = true; \
    a->field = value; \
    return MS::kSuccess; \
  }
QOM_LIMIT_SETTER(setMin, hasMin, minValue)
QOM_LIMIT_SETTER(setMax, hasMax, maxValue)
QOM_LIMIT_SETTER(setSoftMin, hasSoftMin, softMin)
QOM_LIMIT_SETTER(setSoftMax, hasSoftMax, softMax)
#undef QOM_LIMIT_SETTER

bool MFnNumericAttribute::hasSoftMin() const { const AttrRec* a = Rec(obj_); return a && a->hasSoftMin; }
bool MFnNumericAttribute::hasSoftMax() const { const AttrRec* a = Rec(obj_); return a && a->hasSoftMax; }

MStatus MFnNumericAttribute::getSoftMin(double& value) const {
  const AttrRec* a = Rec(obj_);
  // On failure value is left untouched, so a caller may preload it with a fallback. Having no soft
  // limit is reported the same way as having no record.
  if (!a || !a->hasSoftMin) return MS::kFailure;
  value = a->softMin;
  return MS::kSuccess;
}

MStatus MFnNumericAttribute::getSoftMax(double& value) const {
  const AttrRec* a = Rec(obj_);
  if (!a || !a->hasSoftMax) return MS::kFailure;
  value = a->softMax;
  return MS::kSuccess;
}

// ---- MFnEnumAttribute

MFnEnumAttribute::MFnEnumAttribute(const MObject& object, MStatus* ReturnStatus) {
  obj_ = object;
  const AttrRec* a = Rec(object);
  if (ReturnStatus) *ReturnStatus = a && a->kind == AttrKind::kEnum ? MS::kSuccess : MS::kInvalidParameter;
}

MObject MFnEnumAttribute::create(const MString& fullName, const MString& briefName, short defaultValue,
                                 MStatus* st) {
  MObject o;
  AttrRec* a = NewAttr(*this, o, "MFnEnumAttribute", "create", fullName, briefName, st);
  if (!a) return o;
  a->kind = AttrKind::kEnum;
  a->numType = MFnNumericData::kShort;
  // The default cannot be checked against the fields, because the list is still empty here;
  // addField fills it afterwards.
  a->defNum = defaultValue;
  return o;
}

MStatus MFnEnumAttribute::addField(const MString& fieldName, short index) {
  AttrRec* a = Setter(obj_, "MFnEnumAttribute", "addField");
  if (!a || a->kind != AttrKind::kEnum || fieldName.length() == 0) return MS::kFailure;
  // Names and indices must both be unique, which makes the lookups in either direction
  // unambiguous. After ("Off", 0), both ("On", 0) and ("Off", 1) fail and leave the list as it
  // was.
  for (const auto& f : a->fields)
    if (f.first == fieldName.str() || f.second == index) return MS::kFailure;
  a->fields.emplace_back(fieldName.str(), index);
  return MS::kSuccess;
}

MStatus MFnEnumAttribute::setDefault(short index) {
  AttrRec* a = Setter(obj_, "MFnEnumAttribute", "setDefault");
  if (!a || a->kind != AttrKind::kEnum) return MS::kFailure;
  // The index is stored without checking that a field has it, so the default may be set before the
  // fields are added. The overload by name needs the field to exist already.
  a->defNum = index;
  return MS::kSuccess;
}

MStatus MFnEnumAttribute::setDefault(const MString& fieldName) {
  MStatus st;
  short v = fieldIndex(fieldName, &st);
  // A failed lookup returns its own status and leaves the default alone. v is a short, which
  // selects the index overload and not this one again.
  return st ? setDefault(v) : st;
}

MStatus MFnEnumAttribute::getDefault(short& index) const {
  const AttrRec* a = Rec(obj_);
  if (!a || a->kind != AttrKind::kEnum) return MS::kFailure;
  // The enum create and setDefault store only shorts in defNum, so the cast back from double loses
  // nothing.
  index = (short)a->defNum;
  return MS::kSuccess;
}

MString MFnEnumAttribute::fieldName(short index, MStatus* st) const {
  const AttrRec* a = Rec(obj_);
  if (a)
    for (const auto& f : a->fields)
      if (f.second == index) {
        if (st) *st = MS::kSuccess;
        return MString(f.first.c_str());
      }
  // An empty result always means a miss, because addField refuses empty names.
  if (st) *st = MS::kFailure;
  return MString();
}

short MFnEnumAttribute::fieldIndex(const MString& name, MStatus* st) const {
  const AttrRec* a = Rec(obj_);
  if (a)
    for (const auto& f : a->fields)
      if (f.first == name.str()) {
        if (st) *st = MS::kSuccess;
        return f.second;
      }
  if (st) *st = MS::kFailure;
  // 0 is also a valid field index, so callers must check the status to tell a miss from a match.
  return 0;
}

MStatus MFnEnumAttribute::getMin(short& minValue) const {
  const AttrRec* a = Rec(obj_);
  if (!a || a->fields.empty()) return MS::kFailure;
  // The range is computed from the fields, not from a limit set through setMin. Fields may have
  // been added in any order, so the whole list is scanned: indices 3, -1 and 7 give -1 here and 7
  // in getMax. An enum without fields has no range and fails.
  minValue = a->fields[0].second;
  for (const auto& f : a->fields)
    if (f.second < minValue) minValue = f.second;
  return MS::kSuccess;
}

MStatus MFnEnumAttribute::getMax(short& maxValue) const {
  const AttrRec* a = Rec(obj_);
  if (!a || a->fields.empty()) return MS::kFailure;
  maxValue = a->fields[0].second;
  for (const auto& f : a->fields)
    if (f.second > maxValue) maxValue = f.second;
  return MS::kSuccess;
}

// ---- MFnTypedAttribute and MFnMatrixAttribute

MFnTypedAttribute::MFnTypedAttribute(const MObject& object, MStatus* ReturnStatus) {
  obj_ = object;
  const AttrRec* a = Rec(object);
  bool ok = a && a->ApiType() == MFn::kTypedAttribute;
  if (ReturnStatus) *ReturnStatus = ok ? MS::kSuccess : MS::kInvalidParameter;
}

MObject MFnTypedAttribute::create(const MString& fullName, const MString& briefName, MFnData::Type type,
                                  const MObject& defaultData, MStatus* st) {
  const DataObj* d = standin::As<DataObj>(defaultData);
  // The default is checked before a record is made. A null default is allowed, kAny accepts data
  // of any kind, and otherwise the kinds must match. On a mismatch the function set is detached
  // too, unlike a failure inside NewAttr, which leaves its object alone.
  if (!defaultData.isNull() && (!d || (d->kind != type && type != MFnData::kAny))) {
    if (st) *st = MS::kInvalidParameter;
    setObject(MObject());
    return MObject();
  }
  MObject o;
  AttrRec* a = NewAttr(*this, o, "MFnTypedAttribute", "create", fullName, briefName, st);
  if (!a) return o;
  a->dataType = type;
  // Only three data types have a kind of their own; the rest share kTyped, and dataType above
  // keeps the exact one for attrType.
  a->kind = type == MFnData::kString ? AttrKind::kString
            : type == MFnData::kMesh ? AttrKind::kMesh
            : type == MFnData::kNurbsCurve ? AttrKind::kNurbsCurve
                                           : AttrKind::kTyped;
  // Stored as a handle, not as a copy: a later MFnStringData::set on the same object also changes
  // this default. CopyData gives an independent object where that is not wanted.
  a->defData = defaultData;
  return o;
}

MFnData::Type MFnTypedAttribute::attrType(MStatus* st) const {
  const AttrRec* a = Rec(obj_);
  return Answer(st, a, a ? a->dataType : MFnData::kInvalid, MFnData::kInvalid);
}

MStatus MFnTypedAttribute::setDefault(const MObject& defaultData) {
  AttrRec* a = Setter(obj_, "MFnTypedAttribute", "setDefault");
  const DataObj* d = standin::As<DataObj>(defaultData);
  // A null object is accepted and removes the default. The fault check in Setter runs before the
  // data is looked at.
  if (!a || (!defaultData.isNull() && (!d || d->kind != a->dataType))) return MS::kFailure;
  a->defData = defaultData;
  return MS::kSuccess;
}

MStatus MFnTypedAttribute::getDefault(MObject& defaultData) const {
  const AttrRec* a = Rec(obj_);
  if (!a) return MS::kFailure;
  defaultData = a->defData;
  return MS::kSuccess;
}

MFnMatrixAttribute::MFnMatrixAttribute(const MObject& object, MStatus* ReturnStatus) {
  obj_ = object;
  const AttrRec* a = Rec(object);
  if (ReturnStatus) *ReturnStatus = a && a->kind == AttrKind::kMatrix ? MS::kSuccess : MS::kInvalidParameter;
}

MObject MFnMatrixAttribute::create(const MString& fullName, const MString& briefName, Type, MStatus* st) {
  MObject o;
  AttrRec* a = NewAttr(*this, o, "MFnMatrixAttribute", "create", fullName, briefName, st);
  // NewAttr has already set the status and the handle, so a failure needs no branch of its own.
  // The unnamed Type argument has no effect on the record.
  if (a) a->kind = AttrKind::kMatrix;
  return o;
}

// ---- Data function sets

static DataObj* DataOf(const MObject& o, MFnData::Type kind) {
  // Stricter than the cast alone: data of another kind also gives null, so a string function set
  // cannot read a matrix object.
  DataObj* d = standin::As<DataObj>(o);
  return d && d->kind == kind ? d : nullptr;
}

static MObject CreateData(MFnBase& fn, const char* cls, MFnData::Type kind, DataObj** out, MStatus* st) {
  *out = nullptr;
  MObject o;
  // An injected fault skips the allocation and leaves *out null, so both kinds of failure share
  // the status line below. The function set is then given the null object and drops what it held
  // before.
  if (!standin::ShouldFail(cls, "create")) o = standin::NewData(kind, out);
  if (st) *st = *out ? MS::kSuccess : MS::kFailure;
  fn.setObject(o);
  return o;
}

MFnStringData::MFnStringData(const MObject& object, MStatus* ReturnStatus) {
  obj_ = object;
  if (ReturnStatus) *ReturnStatus = DataOf(object, MFnData::kString) ? MS::kSuccess : MS::kInvalidParameter;
}

MObject MFnStringData::create(const MString& text, MStatus* st) {
  DataObj* d;
  MObject o = CreateData(*this, "MFnStringData", MFnData::kString, &d, st);
  // d is a borrowed pointer, kept alive by o and by the function set. It is null after a failed
  // create, when o is null too.
  if (d) d->text = text;
  return o;
}

MObject MFnStringData::create(MStatus* st) { return create(MString(), st); }

MString MFnStringData::string(MStatus* st) const {
  const DataObj* d = DataOf(obj_, MFnData::kString);
  // Stored text may be empty as well, so only the status separates an empty string from an object
  // that holds no string.
  if (st) *st = d ? MS::kSuccess : MS::kFailure;
  return d ? d->text : MString();
}

MStatus MFnStringData::set(const MString& text) {
  DataObj* d = DataOf(obj_, MFnData::kString);
  if (!d) return MS::kFailure;
  // Writes into the shared object, so every MObject that refers to it sees the new text, including
  // one stored as an attribute's default.
  d->text = text;
  return MS::kSuccess;
}


MFnMatrixData::MFnMatrixData(const MObject& object, MStatus* ReturnStatus) {
  obj_ = object;
  if (ReturnStatus) *ReturnStatus = DataOf(object, MFnData::kMatrix) ? MS::kSuccess : MS::kInvalidParameter;
}

MObject MFnMatrixData::create(const MMatrix& matrix, MStatus* st) {
  DataObj* d;
  MObject o = CreateData(*this, "MFnMatrixData", MFnData::kMatrix, &d, st);
  if (d) d->matrix = matrix;
  return o;
}

MMatrix MFnMatrixData::matrix(MStatus* st) const {
  const DataObj* d = DataOf(obj_, MFnData::kMatrix);
  if (st) *st = d ? MS::kSuccess : MS::kFailure;
  // On a wrong or null object the result is a default-constructed MMatrix, which a caller can tell
  // from stored data only by the status.
  return d ? d->matrix : MMatrix();
}

MStatus MFnMatrixData::set(const MMatrix& matrix) {
  DataObj* d = DataOf(obj_, MFnData::kMatrix);
  if (!d) return MS::kFailure;
  // Changes the object in place, as the string version does, so other handles to the same data see
  // the new matrix.
  d->matrix = matrix;
  return MS::kSuccess;
}
