// MDataBlock, MDataHandle and MArrayDataHandle over a node's slots.
#include <maya/MArrayDataHandle.h>
#include <maya/MDataBlock.h>
#include <maya/MDataHandle.h>

#include <climits>

#include "graph_internal.h"

using standin::As;
using standin::AttrKind;
using standin::AttrRec;
using standin::DataObj;
using standin::NodeRec;
using standin::PlugRef;
using standin::ToInt;
using standin::Value;

namespace {

// A child attribute has no slot of its own: its value is one component of the parent's f3, so slot
// lookups go through the parent.
AttrRec* Root(AttrRec* a) { return a && a->parent ? a->parent : a; }

// Attributes belong to a node type, so this passes for each live node of that type and can't tell
// whether a plug is on this particular node. Passing also proves both pointers non-null.
bool Owned(NodeRec* n, AttrRec* a) { return n && n->alive && a && a->owner == n->type.get(); }

// A handle on the plug's slot; pull = evaluate it first (inputValue).
MDataHandle Handle(NodeRec* n, const PlugRef& ref, bool pull, const char* method, MStatus* st) {
  // Ownership is tested first, so a call with a foreign or null attribute doesn't use up a pending
  // fault's count.
  if (!Owned(n, ref.attr) || standin::ShouldFail("MDataBlock", method, ref.attr ? ref.attr->longName.c_str() : nullptr)) {
    if (st) *st = MS::kFailure;
    return MDataHandle();
  }
  Value* v = nullptr;
  if (pull) {
    MStatus es;
    v = standin::Evaluate(ref, &es);
    if (!es) {
      if (st) *st = es;
      return MDataHandle();
    }
  } else {
    // Writers get the stored slot without evaluation. The root attribute finds it, while the
    // handle keeps the child attribute so that later reads and writes pick the right component.
    standin::Slot* s = standin::SlotOf(PlugRef{ref.node, Root(ref.attr), ref.index}, true);
    v = s ? &s->v : nullptr;
  }
  if (st) *st = v ? MS::kSuccess : MS::kInsufficientMemory;
  return v ? MDataHandle(v, ref.attr, n) : MDataHandle();
}

// Callers get a writable reference, so the scratch matrix is reset on each call; otherwise one
// caller's edits would show up through the next empty handle.
MMatrix& NoMatrix() {
  static thread_local MMatrix m;
  m = MMatrix();
  return m;
}

MString& NoString() {
  static thread_local MString s;
  s.clear();
  return s;
}

}  // namespace

// ---- MDataBlock

MDataHandle MDataBlock::inputValue(const MPlug& plug, MStatus* st) {
  PlugRef ref = standin::RefOf(plug);
  // Nodes of one type share attributes, so the ownership test alone would accept another node's
  // plug. Swapping in an empty reference makes Handle fail instead.
  return Handle(node_, ref.node == node_ ? ref : PlugRef(), true, "inputValue", st);
}

MDataHandle MDataBlock::inputValue(const MObject& attribute, MStatus* st) {
  return Handle(node_, PlugRef{node_, As<AttrRec>(attribute), -1}, true, "inputValue", st);
}

MDataHandle MDataBlock::outputValue(const MPlug& plug, MStatus* st) {
  PlugRef ref = standin::RefOf(plug);
  return Handle(node_, ref.node == node_ ? ref : PlugRef(), false, "outputValue", st);
}

MDataHandle MDataBlock::outputValue(const MObject& attribute, MStatus* st) {
  return Handle(node_, PlugRef{node_, As<AttrRec>(attribute), -1}, false, "outputValue", st);
}

MArrayDataHandle MDataBlock::inputArrayValue(const MObject& attribute, MStatus* st) {
  AttrRec* a = As<AttrRec>(attribute);
  if (!Owned(node_, a) || !a->array || standin::ShouldFail("MDataBlock", "inputArrayValue", a->longName.c_str())) {
    if (st) *st = MS::kFailure;
    return MArrayDataHandle();
  }
  MStatus es;
  // Evaluation is run for its effect on the node's state, where the array handle finds the
  // elements. A handle comes back even when this fails, so the status is the only sign of it.
  standin::Evaluate(PlugRef{node_, a, -1}, &es);
  if (st) *st = es;
  return MArrayDataHandle(a, node_);
}

MArrayDataHandle MDataBlock::outputArrayValue(const MObject& attribute, MStatus* st) {
  AttrRec* a = As<AttrRec>(attribute);
  bool ok = Owned(node_, a) && a->array && !standin::ShouldFail("MDataBlock", "outputArrayValue", a->longName.c_str());
  if (st) *st = ok ? MS::kSuccess : MS::kFailure;
  return ok ? MArrayDataHandle(a, node_) : MArrayDataHandle();
}

MStatus MDataBlock::setClean(const MPlug& plug) {
  PlugRef ref = standin::RefOf(plug);
  if (ref.node != node_ || !Owned(node_, ref.attr)) return MS::kFailure;
  standin::SetPlugClean(ref);
  return MS::kSuccess;
}

MStatus MDataBlock::setClean(const MObject& attribute) {
  AttrRec* a = As<AttrRec>(attribute);
  if (!Owned(node_, a)) return MS::kFailure;
  standin::SetPlugClean(PlugRef{node_, a, -1});
  return MS::kSuccess;
}

bool MDataBlock::isClean(const MPlug& plug) {
  PlugRef ref = standin::RefOf(plug);
  return ref.node == node_ && !standin::PlugDirty(ref);
}

bool MDataBlock::isClean(const MObject& attribute) {
  return !standin::PlugDirty(PlugRef{node_, As<AttrRec>(attribute), -1});
}

// ---- MDataHandle

bool MDataHandle::isNumeric() const { return attr_ && (attr_->IsNumericKind() || attr_->parent); }

MObject MDataHandle::attribute() { return attr_ ? MObject(attr_) : MObject(); }

MObject MDataHandle::data() { return value_ ? value_->data : MObject(); }

// A child reads its component of the parent's f3, e.g. childIndex 1 gives f3[1]; other attributes
// use num. Without a value the scalar getters see 0.
static double Num(const AttrRec* a, const Value* v) {
  if (!v) return 0;
  return a && a->parent ? (double)v->f3[a->childIndex] : v->num;
}

bool MDataHandle::asBool() const { return Num(attr_, value_) != 0; }

char MDataHandle::asChar() const {
  int i = ToInt(Num(attr_, value_));
  // Clamps instead of wrapping: with an 8-bit signed char, 300 becomes 127 and not 44. The limits
  // come from the macros because the signedness of char depends on the platform.
  return (char)(i > CHAR_MAX ? CHAR_MAX : (i < CHAR_MIN ? CHAR_MIN : i));
}

short MDataHandle::asShort() const { return standin::ToShort(Num(attr_, value_)); }

int MDataHandle::asInt() const { return ToInt(Num(attr_, value_)); }

float MDataHandle::asFloat() const { return (float)Num(attr_, value_); }

double MDataHandle::asDouble() const { return Num(attr_, value_); }

// With a value, the reference is the slot's own storage, so writing through it changes the node's
// data. Without one, the scratch array is zeroed again on each call.
float3& MDataHandle::asFloat3() {
  static thread_local float3 none;
  if (!value_) {
    none[0] = none[1] = none[2] = 0;
    return none;
  }
  return value_->f3;
}

// Storage is float, so this hands out a converted copy: writes to it don't reach the slot, and the
// next asDouble3 on the same thread, from any handle, overwrites it.
double3& MDataHandle::asDouble3() {
  static thread_local double3 tmp;
  for (int i = 0; i < 3; ++i) tmp[i] = value_ ? (double)value_->f3[i] : 0.0;
  return tmp;
}

MVector MDataHandle::asVector() const {
  return value_ ? MVector(value_->f3[0], value_->f3[1], value_->f3[2]) : MVector();
}

MString& MDataHandle::asString() { return value_ ? value_->str : NoString(); }

MMatrix& MDataHandle::asMatrix() { return value_ ? value_->mat : NoMatrix(); }

MObject MDataHandle::asMesh() const {
  const DataObj* d = value_ ? As<DataObj>(value_->data) : nullptr;
  return d && d->kind == MFnData::kMesh ? value_->data : MObject();
}

MObject MDataHandle::asNurbsCurve() const {
  const DataObj* d = value_ ? As<DataObj>(value_->data) : nullptr;
  return d && d->kind == MFnData::kNurbsCurve ? value_->data : MObject();
}

const MMatrix& MDataHandle::geometryTransformMatrix() const {
  static const MMatrix identity;
  const DataObj* d = value_ ? As<DataObj>(value_->data) : nullptr;
  return d && d->hasMatrix ? d->matrix : identity;
}

// Must pick the same field as Num, or a value set through a child would not be read back. Child
// components are narrowed to float, while num keeps the full double.
static void SetNum(const AttrRec* a, Value* v, double x) {
  if (!v) return;
  if (a && a->parent) {
    v->f3[a->childIndex] = (float)x;
  } else {
    v->num = x;
  }
}

// The setters change only the value; the dirty flag stays as it was until setClean.
void MDataHandle::set(bool value) { SetNum(attr_, value_, value ? 1.0 : 0.0); }
void MDataHandle::set(char value) { SetNum(attr_, value_, value); }
void MDataHandle::set(short value) { SetNum(attr_, value_, value); }
void MDataHandle::set(int value) { SetNum(attr_, value_, value); }
void MDataHandle::set(float value) { SetNum(attr_, value_, value); }
void MDataHandle::set(double value) { SetNum(attr_, value_, value); }

void MDataHandle::set(const MMatrix& value) {
  if (value_) value_->mat = value;
}

void MDataHandle::set(const MString& value) {
  if (value_) value_->str = value;
}

void MDataHandle::set(const MObject& data) {
  if (!value_) return;
  const DataObj* d = As<DataObj>(data);
  // String and matrix data are unpacked into str and mat, where asString and asMatrix look.
  // Anything else, including data whose kind doesn't match the attribute, is kept as an object and
  // leaves str and mat unchanged.
  if (attr_ && attr_->kind == AttrKind::kString && d && d->kind == MFnData::kString) {
    value_->str = d->text;
  } else if (attr_ && attr_->kind == AttrKind::kMatrix && d && d->kind == MFnData::kMatrix) {
    value_->mat = d->matrix;
  } else {
    value_->data = data;
  }
}

void MDataHandle::set3Float(float a, float b, float c) {
  if (!value_) return;
  value_->f3[0] = a;
  value_->f3[1] = b;
  value_->f3[2] = c;
}

void MDataHandle::set3Double(double a, double b, double c) { set3Float((float)a, (float)b, (float)c); }

void MDataHandle::setClean() {
  if (!node_ || !node_->alive || !value_ || owned_) return;
  // The handle knows only the value's address, so the node's slots, array elements included, are
  // searched for it. A child handle shares its parent's value and so clears the dirty flag for the
  // whole parent.
  for (standin::AttrState& s : node_->state) {
    if (&s.single.v == value_) {
      s.single.dirty = false;
      return;
    }
    for (auto& e : s.elems)
      if (&e.second.v == value_) {
        e.second.dirty = false;
        return;
      }
  }
}

MDataHandle MDataHandle::child(const MObject& attribute) {
  AttrRec* c = As<AttrRec>(attribute);
  // Only a direct child of this handle's attribute is accepted. The result points at the same
  // value, so setting the child with childIndex 2 changes the parent's f3[2].
  if (!c || !attr_ || c->parent != attr_) return MDataHandle();
  return MDataHandle(value_, c, node_, false);
}

// ---- MArrayDataHandle

static const std::map<unsigned int, standin::Slot>* Elems(NodeRec* n, AttrRec* a) {
  // The map is sorted by logical index, which gives the elements their physical order.
  return Owned(n, a) ? &n->state[a->index].elems : nullptr;
}

unsigned int MArrayDataHandle::elementCount(MStatus* st) const {
  const auto* e = Elems(node_, attr_);
  if (st) *st = e ? MS::kSuccess : MS::kFailure;
  return e ? (unsigned int)e->size() : 0;
}

static bool KeyAt(NodeRec* n, AttrRec* a, unsigned int pos, unsigned int* key) {
  const auto* e = Elems(n, a);
  // For keys 2, 5 and 9, position 1 yields key 5. On failure key is left untouched.
  if (!e || pos >= e->size()) return false;
  auto it = e->begin();
  std::advance(it, pos);
  *key = it->first;
  return true;
}

// 0 is also a real index, so only the status tells a failure from element 0.
unsigned int MArrayDataHandle::elementIndex(MStatus* st) const {
  unsigned int key = 0;
  bool ok = KeyAt(node_, attr_, pos_, &key);
  if (st) *st = ok ? MS::kSuccess : MS::kFailure;
  return key;
}

// Takes the sparse index: with keys 2, 5 and 9, asking for 5 moves to position 1, while 3 is
// refused and leaves the position alone.
MStatus MArrayDataHandle::jumpToElement(unsigned int logicalIndex) {
  const auto* e = Elems(node_, attr_);
  if (!e) return MS::kFailure;
  unsigned int pos = 0;
  for (const auto& kv : *e) {
    if (kv.first == logicalIndex) {
      pos_ = pos;
      return MS::kSuccess;
    }
    ++pos;
  }
  return MS::kInvalidParameter;
}

MStatus MArrayDataHandle::jumpToArrayElement(unsigned int physicalIndex) {
  const auto* e = Elems(node_, attr_);
  if (!e || physicalIndex >= e->size()) return MS::kFailure;
  pos_ = physicalIndex;
  return MS::kSuccess;
}

MStatus MArrayDataHandle::next() {
  const auto* e = Elems(node_, attr_);
  if (!e || pos_ + 1 >= e->size()) {
    // Stepping past the last element parks the position at the end, so later reads fail instead of
    // returning the last element again.
    if (e) pos_ = (unsigned int)e->size();
    return MS::kFailure;
  }
  ++pos_;
  return MS::kSuccess;
}

MDataHandle MArrayDataHandle::inputValue(MStatus* st) {
  unsigned int key;
  // PlugRef takes the index as an int and -1 means the whole array, so a key above INT_MAX, which
  // would turn negative, is refused.
  if (!KeyAt(node_, attr_, pos_, &key) || key > (unsigned int)INT_MAX) {
    if (st) *st = MS::kFailure;
    return MDataHandle();
  }
  return Handle(node_, PlugRef{node_, attr_, (int)key}, true, "inputValue", st);
}

MDataHandle MArrayDataHandle::outputValue(MStatus* st) {
  unsigned int key;
  if (!KeyAt(node_, attr_, pos_, &key) || key > (unsigned int)INT_MAX) {
    if (st) *st = MS::kFailure;
    return MDataHandle();
  }
  return Handle(node_, PlugRef{node_, attr_, (int)key}, false, "outputValue", st);
}

MStatus MArrayDataHandle::setAllClean() {
  if (!Owned(node_, attr_)) return MS::kFailure;
  // Marks through the array plug, so the handle's current position plays no part.
  standin::SetPlugClean(PlugRef{node_, attr_, -1});
  return MS::kSuccess;
}
