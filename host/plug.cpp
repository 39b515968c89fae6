// MPlug: names, elements, connections, reads (pulling) and writes.
#include <maya/MDataHandle.h>
#include <maya/MFnMatrixData.h>
#include <maya/MIntArray.h>
#include <maya/MPlug.h>
#include <maya/MPlugArray.h>

#include <climits>
#include <cmath>
#include <new>

#include "graph_internal.h"

using standin::As;
using standin::AttrKind;
using standin::AttrRec;
using standin::NodeRec;
using standin::PlugRef;
using standin::ToInt;
using standin::ToShort;
using standin::Value;

// Implements MPlug as a light reference made of a node, an attribute and an element index, with no
// value of its own. Methods first resolve the two objects through Parts, which rejects dead nodes
// and attributes of another type. Reads go through Read to Evaluate, which supplies the current
// value; writes go through Write, which changes a copy of the stored value and hands it to
// SetPlugValue. Connections are looked up in the node's input and output tables.
MDGContext MDGContext::fsNormal;

namespace {

// A colour child has no value of its own: it is a component of its parent's, so kind checks and
// default values must use the parent.
AttrRec* Root(AttrRec* a) { return a && a->parent ? a->parent : a; }

// The plug's parts when it is valid; null otherwise (status written).
NodeRec* Parts(const MObject& node, const MObject& attr, AttrRec** a, MStatus* st) {
  NodeRec* n = As<NodeRec>(node);
  *a = As<AttrRec>(attr);
  // The owner test stops an attribute of one node type from being used on a node of another, where
  // its index would pick the wrong state entry. Callers may use *a only when the result is not
  // null.
  bool ok = n && n->alive && *a && (*a)->owner == n->type.get();
  if (st) *st = ok ? MS::kSuccess : MS::kFailure;
  return ok ? n : nullptr;
}

// The number a plug holds (a colour child: its component).
double Number(const AttrRec* a, const Value& v) { return a->parent ? (double)v.f3[a->childIndex] : v.num; }

// The stored form of a number written to an attribute of this kind.
double Stored(const AttrRec* a, double v) {
  switch (a->kind) {
    case AttrKind::kBool: return v != 0 ? 1.0 : 0.0;
    case AttrKind::kShort:
    case AttrKind::kEnum: return ToShort(v);
    case AttrKind::kInt: return ToInt(v);
    case AttrKind::kFloat: return (float)v;
    default: return v;
  }
}

}  // namespace

MPlug::MPlug(const MObject& node, const MObject& attribute) : node_(node), attr_(attribute), index_(-1) {}

MPlug::MPlug(const MObject& node, const MObject& attribute, int logicalIndex)
    : node_(node), attr_(attribute), index_(logicalIndex < 0 ? -1 : logicalIndex) {}

bool MPlug::isNull(MStatus* st) const {
  if (st) *st = MS::kSuccess;
  // Tests just for empty objects; a plug on a deleted node is not null, yet its reads and writes
  // fail in Parts.
  return node_.isNull() || attr_.isNull();
}

MObject MPlug::node(MStatus* st) const {
  if (st) *st = node_.isNull() ? MS::kFailure : MS::kSuccess;
  return node_;
}

MObject MPlug::attribute(MStatus* st) const {
  if (st) *st = attr_.isNull() ? MS::kFailure : MS::kSuccess;
  return attr_;
}

MString MPlug::name(MStatus* st) const {
  AttrRec* a;
  NodeRec* n = Parts(node_, attr_, &a, st);
  return n ? MString(standin::PlugName(PlugRef{n, a, index_}).c_str()) : MString();
}

MString MPlug::partialName(bool includeNodeName, bool, bool, bool, bool, bool, MStatus* st) const {
  MString full = name(st);
  if (includeNodeName) return full;
  // Cuts after the first dot of the full name. The unnamed flags have no effect on the result.
  int dot = full.index('.');
  return dot < 0 ? full : full.substring(dot + 1, -1);
}

bool MPlug::isArray(MStatus* st) const {
  AttrRec* a;
  NodeRec* n = Parts(node_, attr_, &a, st);
  if (n && standin::ShouldFail("MPlug", "isArray", a->longName.c_str())) {
    if (st) *st = MS::kFailure;
    return false;
  }
  // An element of an array attribute has index_ >= 0 and is therefore not an array itself.
  return n && a->array && index_ < 0;
}

bool MPlug::isElement(MStatus* st) const {
  AttrRec* a;
  NodeRec* n = Parts(node_, attr_, &a, st);
  // A child below an element carries the element's index too, so the parent test is needed to tell
  // the two apart.
  return n && index_ >= 0 && !a->parent;
}

bool MPlug::isCompound(MStatus* st) const {
  AttrRec* a;
  NodeRec* n = Parts(node_, attr_, &a, st);
  return n && !a->children.empty();
}

bool MPlug::isChild(MStatus* st) const {
  AttrRec* a;
  NodeRec* n = Parts(node_, attr_, &a, st);
  return n && a->parent;
}

unsigned int MPlug::logicalIndex(MStatus* st) const {
  AttrRec* a;
  NodeRec* n = Parts(node_, attr_, &a, st);
  if (!n || index_ < 0) {
    if (st) *st = MS::kFailure;
    return 0;
  }
  // For a child of an element this is the index of that element.
  return (unsigned int)index_;
}

unsigned int MPlug::numElements(MStatus* st) const {
  AttrRec* a;
  NodeRec* n = Parts(node_, attr_, &a, st);
  if (!n || !a->array || index_ >= 0 || a->parent) {
    if (st) *st = MS::kFailure;
    return 0;
  }
  // Counts the stored elements, not the highest index plus one: with elements 0 and 7 the result
  // is 2.
  return (unsigned int)n->state[a->index].elems.size();
}

unsigned int MPlug::numChildren(MStatus* st) const {
  AttrRec* a;
  NodeRec* n = Parts(node_, attr_, &a, st);
  return n ? (unsigned int)a->children.size() : 0;
}

MPlug MPlug::elementByLogicalIndex(unsigned int logicalIndex, MStatus* st) const {
  AttrRec* a;
  NodeRec* n = Parts(node_, attr_, &a, st);
  // Larger indices are refused because index_ is an int: they would turn negative in the cast and
  // the result would stand for the whole array.
  if (!n || !a->array || index_ >= 0 || a->parent || logicalIndex > (unsigned int)INT_MAX) {
    if (st) *st = MS::kFailure;
    return MPlug();
  }
  // The element need not exist yet; nothing is added to the node's state here.
  return MPlug(node_, attr_, (int)logicalIndex);
}

MPlug MPlug::elementByPhysicalIndex(unsigned int physicalIndex, MStatus* st) const {
  AttrRec* a;
  NodeRec* n = Parts(node_, attr_, &a, st);
  if (!n || !a->array || index_ >= 0 || a->parent) {
    if (st) *st = MS::kFailure;
    return MPlug();
  }
  const auto& elems = n->state[a->index].elems;
  if (physicalIndex >= elems.size()) {
    if (st) *st = MS::kFailure;
    return MPlug();
  }
  auto it = elems.begin();
  // Walks the stored elements in their container order and returns the logical index found there.
  // With elements 0 and 7, in that order, physical index 1 gives the plug with logical index 7.
  std::advance(it, physicalIndex);
  return MPlug(node_, attr_, (int)it->first);
}

MPlug MPlug::array(MStatus* st) const {
  AttrRec* a;
  NodeRec* n = Parts(node_, attr_, &a, st);
  if (!n || index_ < 0 || a->parent) {
    if (st) *st = MS::kFailure;
    return MPlug();
  }
  return MPlug(node_, attr_);
}

MPlug MPlug::parent(MStatus* st) const {
  AttrRec* a;
  NodeRec* n = Parts(node_, attr_, &a, st);
  if (!n || !a->parent) {
    if (st) *st = MS::kFailure;
    return MPlug();
  }
  // The index is kept, so the parent of a child of element 3 is element 3 and not the array.
  return MPlug(node_, MObject(a->parent), index_);
}

MPlug MPlug::child(unsigned int index, MStatus* st) const {
  AttrRec* a;
  NodeRec* n = Parts(node_, attr_, &a, st);
  if (!n || index >= a->children.size()) {
    if (st) *st = MS::kFailure;
    return MPlug();
  }
  return MPlug(node_, a->children[index], index_);
}

MPlug MPlug::child(const MObject& attr, MStatus* st) const {
  AttrRec* a;
  NodeRec* n = Parts(node_, attr_, &a, st);
  if (n)
    for (unsigned int i = 0; i < a->children.size(); ++i)
      if (a->children[i] == attr) return child(i, st);
  if (st) *st = MS::kFailure;
  return MPlug();
}

unsigned int MPlug::getExistingArrayAttributeIndices(MIntArray& indices, MStatus* st) const {
  indices.clear();
  AttrRec* a;
  NodeRec* n = Parts(node_, attr_, &a, st);
  if (!n || !a->array || index_ >= 0 || a->parent ||
      standin::ShouldFail("MPlug", "getExistingArrayAttributeIndices", a->longName.c_str())) {
    if (st) *st = MS::kFailure;
    return 0;
  }
  for (const auto& e : n->state[a->index].elems) {
    MStatus as = indices.append((int)e.first);
    // A failed append ends the walk: the status tells of the error and the returned count covers
    // the indices gathered so far.
    if (!as) {
      if (st) *st = as;
      return indices.length();
    }
  }
  return indices.length();
}

// Connections of this plug: as destination (its source) and as source.
static void Connections(NodeRec* n, AttrRec* a, int index, bool asDst, bool asSrc, MPlugArray& out) {
  if (asDst) {
    auto it = n->inputs.find(standin::PlugKey(a, index));
    // A destination has at most one source, hence a single lookup here and a range for the
    // outputs.
    if (it != n->inputs.end()) out.append(standin::PlugOf(it->second));
  }
  if (asSrc) {
    auto range = n->outputs.equal_range(standin::PlugKey(a, index));
    for (auto it = range.first; it != range.second; ++it) out.append(standin::PlugOf(it->second));
  }
}

bool MPlug::connectedTo(MPlugArray& array, bool asDst, bool asSrc, MStatus* st) const {
  array.clear();
  AttrRec* a;
  NodeRec* n = Parts(node_, attr_, &a, st);
  if (!n) return false;
  // Finding no connection is no error: the result is false while the status stays success. Only an
  // invalid plug gives a failure.
  Connections(n, a, index_, asDst, asSrc, array);
  return array.length() > 0;
}

bool MPlug::isConnected(MStatus* st) const {
  MPlugArray all;
  return connectedTo(all, true, true, st);
}

bool MPlug::isDestination(MStatus* st) const {
  MPlugArray all;
  return connectedTo(all, true, false, st);
}

bool MPlug::isSource(MStatus* st) const {
  MPlugArray all;
  return connectedTo(all, false, true, st);
}

MPlug MPlug::source(MStatus* st) const {
  MPlugArray all;
  connectedTo(all, true, false, st);
  // An unconnected plug returns a null MPlug with a success status, so callers should test the
  // result and not the status alone.
  return all.length() ? all[0] : MPlug();
}

bool MPlug::destinations(MPlugArray& array, MStatus* st) const { return connectedTo(array, false, true, st); }

// ---- Reads

// The evaluated value, or null (status written) for an invalid plug or a fault.
static Value* Read(const MObject& node, const MObject& attr, int index, const char* method, AttrRec** a,
                   MStatus* st) {
  NodeRec* n = Parts(node, attr, a, st);
  if (!n) return nullptr;
  // Fault injection comes before evaluation, so a forced failure does not start a compute. It is
  // keyed by method and attribute long name, which lets a test make asInt fail and leave asFloat
  // working.
  if (standin::ShouldFail("MPlug", method, (*a)->longName.c_str())) {
    if (st) *st = MS::kFailure;
    return nullptr;
  }
  MStatus es;
  // Evaluate may bring the value up to date first. The pointer refers to a value the graph owns,
  // so the readers below copy out what they need at once.
  Value* v = standin::Evaluate(PlugRef{n, *a, index}, &es);
  if (st) *st = es;
  return v;
}

bool MPlug::asBool(const MDGContext&, MStatus* st) const {
  AttrRec* a;
  Value* v = Read(node_, attr_, index_, "asBool", &a, st);
  return v && Number(a, *v) != 0;
}

char MPlug::asChar(const MDGContext&, MStatus* st) const {
  AttrRec* a;
  Value* v = Read(node_, attr_, index_, "asChar", &a, st);
  int i = v ? ToInt(Number(a, *v)) : 0;
  // Clamps instead of wrapping: 300 gives CHAR_MAX, where a plain cast would keep just the low
  // bits.
  return (char)(i > CHAR_MAX ? CHAR_MAX : (i < CHAR_MIN ? CHAR_MIN : i));
}

short MPlug::asShort(const MDGContext&, MStatus* st) const {
  AttrRec* a;
  Value* v = Read(node_, attr_, index_, "asShort", &a, st);
  return v ? ToShort(Number(a, *v)) : 0;
}

int MPlug::asInt(const MDGContext&, MStatus* st) const {
  AttrRec* a;
  Value* v = Read(node_, attr_, index_, "asInt", &a, st);
  return v ? ToInt(Number(a, *v)) : 0;
}

float MPlug::asFloat(const MDGContext&, MStatus* st) const {
  AttrRec* a;
  Value* v = Read(node_, attr_, index_, "asFloat", &a, st);
  return v ? (float)Number(a, *v) : 0.0f;
}

double MPlug::asDouble(const MDGContext&, MStatus* st) const {
  AttrRec* a;
  Value* v = Read(node_, attr_, index_, "asDouble", &a, st);
  return v ? Number(a, *v) : 0.0;
}

MString MPlug::asString(const MDGContext&, MStatus* st) const {
  AttrRec* a;
  Value* v = Read(node_, attr_, index_, "asString", &a, st);
  return v ? v->str : MString();
}

MObject MPlug::asMObject(const MDGContext&, MStatus* st) const {
  AttrRec* a;
  Value* v = Read(node_, attr_, index_, "asMObject", &a, st);
  if (!v) return MObject();
  // Matrices and strings are stored directly in the Value, so a new data object is made for each
  // call and changing it does not touch the plug. Other kinds return the stored data object
  // itself.
  if (Root(a)->kind == AttrKind::kMatrix) {
    standin::DataObj* d = nullptr;
    MObject o = standin::NewData(MFnData::kMatrix, &d);
    if (d) d->matrix = v->mat;
    return o;
  }
  if (Root(a)->kind == AttrKind::kString) {
    standin::DataObj* d = nullptr;
    MObject o = standin::NewData(MFnData::kString, &d);
    if (d) d->text = v->str;
    return o;
  }
  return v->data;
}

MDataHandle MPlug::asMDataHandle(const MDGContext&, MStatus* st) const {
  AttrRec* a;
  Value* v = Read(node_, attr_, index_, "asMDataHandle", &a, st);
  if (!v) return MDataHandle();
  // The handle gets its own copy of the value, so later changes to the plug do not show in it. The
  // caller has to give it back through destructHandle; until then it counts in OpenDataHandles.
  Value* copy = new (std::nothrow) Value;
  if (!copy) {
    if (st) *st = MS::kInsufficientMemory;
    return MDataHandle();
  }
  *copy = *v;
  standin::State().openHandles.fetch_add(1);
  return MDataHandle(copy, a, As<NodeRec>(node_), true);
}

void MPlug::destructHandle(MDataHandle& handle) const {
  // Frees only handles that own their value, as those from asMDataHandle do. The reset below makes
  // a second call on the same handle do nothing.
  if (handle.owned_ && handle.value_) {
    delete handle.value_;
    standin::State().openHandles.fetch_sub(1);
  }
  handle = MDataHandle();
}

// ---- Writes

static MStatus Write(const MObject& node, const MObject& attr, int index, const char* method,
                     void (*fill)(const AttrRec*, Value&, const void*), const void* arg) {
  AttrRec* a;
  NodeRec* n = Parts(node, attr, &a, nullptr);
  if (!n) return MS::kFailure;
  if (standin::ShouldFail("MPlug", method, a->longName.c_str())) return MS::kFailure;
  PlugRef ref{n, a, index};
  // Starts from the stored value, or from the attribute's default when there is no slot, because
  // fill changes one field and the others must survive. The slot belongs to the root attribute, so
  // the default is taken from there as well.
  standin::Slot* slot = standin::SlotOf(ref, false);
  Value v;
  if (slot) {
    v = slot->v;
  } else {
    standin::InitValue(Root(a), v);
  }
  fill(a, v, arg);
  // The edited copy goes through SetPlugValue instead of straight into the slot, which leaves
  // storing and its effects on the graph in one place.
  return standin::SetPlugValue(ref, v);
}

// The number travels in v.num for a colour child too, although Number reads a child from f3.
static void FillNumber(const AttrRec* a, Value& v, const void* arg) { v.num = Stored(a, *(const double*)arg); }

static MStatus WriteNumber(const MObject& node, const MObject& attr, int index, const char* method, double x) {
  AttrRec* a = As<AttrRec>(attr);
  // Refuses strings, matrices and data before Write runs, so FillNumber never touches them. Colour
  // children pass through the parent test.
  if (!a || !(a->IsNumericKind() || a->parent)) return MS::kFailure;
  return Write(node, attr, index, method, FillNumber, &x);
}

MStatus MPlug::setBool(bool value) { return WriteNumber(node_, attr_, index_, "setBool", value ? 1.0 : 0.0); }
MStatus MPlug::setShort(short value) { return WriteNumber(node_, attr_, index_, "setShort", value); }
MStatus MPlug::setInt(int value) { return WriteNumber(node_, attr_, index_, "setInt", value); }
MStatus MPlug::setFloat(float value) { return WriteNumber(node_, attr_, index_, "setFloat", value); }
MStatus MPlug::setDouble(double value) { return WriteNumber(node_, attr_, index_, "setDouble", value); }

MStatus MPlug::setString(const MString& value) {
  AttrRec* a = As<AttrRec>(attr_);
  if (!a || a->kind != AttrKind::kString) return MS::kFailure;
  return Write(
      node_, attr_, index_, "setString", [](const AttrRec*, Value& v, const void* arg) { v.str = *(const MString*)arg; },
      &value);
}

MStatus MPlug::setMObject(const MObject& value) {
  AttrRec* a = As<AttrRec>(attr_);
  const standin::DataObj* d = As<standin::DataObj>(value);
  // A null object is let through here and ends up accepted for typed attributes alone, where it
  // clears the data. An object that is not null must be a data object.
  if (!a || (!value.isNull() && !d)) return MS::kFailure;
  if (a->kind == AttrKind::kMatrix) {
    if (!d || d->kind != MFnData::kMatrix) return MS::kFailure;
  } else if (a->kind == AttrKind::kString) {
    if (!d || d->kind != MFnData::kString) return MS::kFailure;
  } else if (a->ApiType() != MFn::kTypedAttribute || (d && d->kind != a->dataType && a->dataType != MFnData::kAny)) {
    return MS::kFailure;
  }
  return Write(
      node_, attr_, index_, "setMObject",
      [](const AttrRec* at, Value& v, const void* arg) {
        const MObject& o = *(const MObject*)arg;
        const standin::DataObj* dd = As<standin::DataObj>(o);
        if (at->kind == AttrKind::kMatrix) {
          // dd cannot be null in the matrix and string branches, since the checks above have
          // refused a missing or different data object.
          v.mat = dd->matrix;
        } else if (at->kind == AttrKind::kString) {
          v.str = dd->text;
        } else {
          v.data = o;
        }
      },
      &value);
}

bool MPlug::operator==(const MPlug& other) const {
  return node_ == other.node_ && attr_ == other.attr_ && index_ == other.index_;
}

// Compares the attribute alone: node and element index play no part, which suits tests in a
// compute such as plug == someAttribute. A null plug attribute matches nothing, not even a null
// object.
bool MPlug::operator==(const MObject& attr) const { return !attr_.isNull() && attr_ == attr; }
