// The built-in node types: transform, mesh, nurbsCurve, locator, particle,
// nParticle, time and shadingEngine, and the default nodes time1 and
// initialShadingGroup that every fresh scene holds.
#include <maya/MFnMatrixAttribute.h>
#include <maya/MFnNumericAttribute.h>
#include <maya/MFnTypedAttribute.h>
#include <maya/MPxNode.h>

#include "scene_internal.h"

#include <new>

namespace standin {
namespace {

// The particle and nParticle types share kParticle; postConstructor reads the kind to decide which
// per-node data to attach.
enum class Kind { kTransform, kMesh, kCurve, kLocator, kParticle, kTime, kSet };

// One class serves every built-in type; compute dispatches on the attribute.
class BuiltinNode : public MPxNode {
 public:
  explicit BuiltinNode(Kind kind) : kind_(kind) {}
  void postConstructor() override;
  MStatus compute(const MPlug& plug, MDataBlock& block) override;

 private:
  Kind kind_;
};

// Gives each kind a plain function without parameters, as MCreatorFunction requires. When memory
// runs out it returns null instead of throwing.
template <Kind K>
void* Create() {
  return new (std::nothrow) BuiltinNode(K);
}

// ---- Attributes

MObject AddTriple(const char* longName, const char* shortName, double def) {
  // Returns a null object on failure, like the other Add helpers, so an Init function can add all
  // its attributes first and test them together.
  MFnNumericAttribute fn;
  MStatus st;
  MObject a = fn.createPoint(longName, shortName, &st);
  if (!st) return MObject();
  fn.setDefault(def, def, def);
  fn.setKeyable(true);
  return MPxNode::addAttribute(a) ? a : MObject();
}

MObject AddTyped(const char* longName, const char* shortName, MFnData::Type type, bool output, bool array) {
  MFnTypedAttribute fn;
  MStatus st;
  MObject a = fn.create(longName, shortName, type, MObject::kNullObj, &st);
  if (!st) return MObject();
  if (output) {
    // An output is computed, so it is neither set from outside nor saved with the scene.
    fn.setWritable(false);
    fn.setStorable(false);
  }
  if (array) fn.setArray(true);
  return MPxNode::addAttribute(a) ? a : MObject();
}

MObject AddNumber(const char* longName, const char* shortName, MFnNumericData::Type type, double def,
                  bool output) {
  MFnNumericAttribute fn;
  MStatus st;
  MObject a = fn.create(longName, shortName, type, def, &st);
  if (!st) return MObject();
  if (output) {
    fn.setWritable(false);
    fn.setStorable(false);
  }
  return MPxNode::addAttribute(a) ? a : MObject();
}

// worldMatrix[0]: computed from the DAG chain, dirtied by the parent's changes.
MObject AddWorldMatrix() {
  MFnMatrixAttribute fn;
  MStatus st;
  MObject a = fn.create("worldMatrix", "wm", MFnMatrixAttribute::kDouble, &st);
  if (!st) return MObject();
  fn.setArray(true);
  fn.setWritable(false);
  fn.setStorable(false);
  if (!MPxNode::addAttribute(a)) return MObject();
  // In the shape types no attributeAffects call names worldMatrix as a target, since it depends on
  // the parent node and not on the shape's own attributes. The flag is therefore set directly
  // here.
  As<AttrRec>(a)->affected = true;
  return a;
}

bool Affects(const MObject& from, const MObject& to) { return MPxNode::attributeAffects(from, to) == MS::kSuccess; }

MStatus InitTransform() {
  MObject t = AddTriple("translate", "t", 0.0);
  MObject r = AddTriple("rotate", "r", 0.0);
  MObject s = AddTriple("scale", "s", 1.0);
  MObject wm = AddWorldMatrix();
  if (t.isNull() || r.isNull() || s.isNull() || wm.isNull()) return MS::kFailure;
  // The attributes must already be added before attributeAffects can relate them, so the null test
  // comes first.
  return Affects(t, wm) && Affects(r, wm) && Affects(s, wm) ? MS::kSuccess : MS::kFailure;
}

MStatus InitMesh() {
  MObject in = AddTyped("inMesh", "i", MFnData::kMesh, false, false);
  MObject out = AddTyped("outMesh", "o", MFnData::kMesh, true, false);
  MObject world = AddTyped("worldMesh", "w", MFnData::kMesh, true, true);
  MObject wm = AddWorldMatrix();
  if (in.isNull() || out.isNull() || world.isNull() || wm.isNull()) return MS::kFailure;
  // worldMesh depends on both the local mesh and the world matrix: editing inMesh or moving a
  // transform above the shape makes it stale. compute reads outMesh for it, which in turn reads
  // inMesh.
  return Affects(in, out) && Affects(in, world) && Affects(wm, world) ? MS::kSuccess : MS::kFailure;
}

MStatus InitCurve() {
  MObject create = AddTyped("create", "cr", MFnData::kNurbsCurve, false, false);
  MObject world = AddTyped("worldSpace", "ws", MFnData::kNurbsCurve, true, true);
  MObject wm = AddWorldMatrix();
  if (create.isNull() || world.isNull() || wm.isNull()) return MS::kFailure;
  return Affects(create, world) && Affects(wm, world) ? MS::kSuccess : MS::kFailure;
}

MStatus InitLocator() { return AddWorldMatrix().isNull() ? MS::kFailure : MS::kSuccess; }

MStatus InitParticle() {
  MObject time = AddNumber("currentTime", "cti", MFnNumericData::kDouble, 1.0, false);
  MObject count = AddNumber("count", "cnt", MFnNumericData::kInt, 0.0, true);
  MObject wm = AddWorldMatrix();
  if (time.isNull() || count.isNull() || wm.isNull()) return MS::kFailure;
  // A new currentTime makes count stale, so a frame change reaches whatever reads the particle
  // count. FillParticles dirties the same plug by hand.
  return Affects(time, count) ? MS::kSuccess : MS::kFailure;
}

// Not marked as an output although other nodes read from it: Reset writes the scene time into it,
// and compute has no branch for it.
MStatus InitTime() { return AddNumber("outTime", "o", MFnNumericData::kDouble, 1.0, false).isNull() ? MS::kFailure : MS::kSuccess; }

MStatus InitSet() { return MS::kSuccess; }

// ---- Dirtying and evaluation

// A change of a DAG node's world matrix dirties the world matrices below it.
void DescendantsDirty(const PlugRef& changed, std::vector<PlugRef>& out) {
  if (!changed.attr || changed.attr->longName != "worldMatrix") return;
  // Appends the direct children only; deeper levels are reached when this runs again for the plugs
  // appended here.
  for (NodeRec* c : changed.node->children) out.push_back(PlugByName(c, "worldMatrix"));
}

void WriteSlot(NodeRec* n, AttrRec* attr, int index, const Value& v) {
  // Value and dirty flag are written together, so the slot counts as current once compute returns.
  // If no slot can be had, the value is dropped silently.
  Slot* s = SlotOf(PlugRef{n, attr, index}, true);
  if (!s) return;
  s->v = v;
  s->dirty = false;
}

// World geometry: a copy of the local data carrying the world matrix.
MStatus WriteWorldData(NodeRec* n, AttrRec* attr, int index, const char* localAttr, MFnData::Type kind) {
  MStatus st;
  Value* local = EvalByName(n, localAttr, -1, &st);
  Value v;
  // A copy is needed because the matrix is written into the data below; writing into the local
  // object would change what readers of the local attribute see. With no local data, empty data of
  // the right kind takes its place.
  v.data = local && DataOf(local->data) ? CopyData(local->data) : NewData(kind);
  DataObj* d = DataOf(v.data);
  if (!d) return MS::kInsufficientMemory;
  d->kind = kind;
  d->matrix = WorldMatrixOf(n);
  d->hasMatrix = true;
  WriteSlot(n, attr, index, v);
  return MS::kSuccess;
}

void BuiltinNode::postConstructor() {
  NodeRec* n = standinNode();
  if (kind_ == Kind::kParticle) {
    // The allocation may yield null. The readers go through dynamic_cast, which gives null for a
    // null pointer, and they handle that case.
    n->ext.reset(new (std::nothrow) ParticleExt);
    // Particles follow the scene time, as the host wires them.
    NodeRec* time = NodeByName("time1");
    PlugRef in = PlugByName(n, "currentTime");
    // Without a time1 node the plug stays unconnected and currentTime keeps its default of 1.0.
    if (time) ConnectPlugs(PlugByName(time, "outTime"), in, true);
  }
  if (kind_ == Kind::kSet) n->ext.reset(new (std::nothrow) SetExt);
  // Marks the outputs dirty so that the first read runs compute instead of returning an unset
  // slot. The list covers all kinds; names this node's type lacks give a null attr and are
  // skipped.
  for (const char* out : {"worldMatrix", "outMesh", "worldMesh", "worldSpace", "count"}) {
    PlugRef r = PlugByName(n, out);
    if (r.attr) MarkDirty(r);
  }
}

MStatus BuiltinNode::compute(const MPlug& plug, MDataBlock&) {
  PlugRef r = RefOf(plug);
  NodeRec* n = r.node;
  // For a child of a compound attribute the parent's name decides the branch, so the whole
  // compound is computed at once.
  const std::string& name = r.attr->parent ? r.attr->parent->longName : r.attr->longName;
  // A plug without an element index is treated as element 0.
  int index = r.index < 0 ? 0 : r.index;
  Value v;
  if (name == "worldMatrix") {
    // Vectors are rows, so the local matrix comes first. WorldMatrixOf evaluates the parent's
    // plug, which leads back here one level up until a null parent gives the identity. A child
    // translated by (1,0,0) under a parent translated by (0,2,0) ends at (1,2,0). For a shape
    // LocalMatrixOf is the identity, so it takes over its parent's matrix.
    v.mat = LocalMatrixOf(n) * WorldMatrixOf(n->parent);
    WriteSlot(n, r.attr, index, v);
    return MS::kSuccess;
  }
  if (name == "outMesh") {
    MStatus st;
    Value* in = EvalByName(n, "inMesh", -1, &st);
    // Hands on the object held by inMesh without CopyData, as nothing is changed in it here.
    v.data = in && DataOf(in->data) ? in->data : NewData(MFnData::kMesh);
    WriteSlot(n, r.attr, -1, v);
    return MS::kSuccess;
  }
  if (name == "worldMesh") return WriteWorldData(n, r.attr, index, "outMesh", MFnData::kMesh);
  if (name == "worldSpace") return WriteWorldData(n, r.attr, index, "create", MFnData::kNurbsCurve);
  if (name == "count") {
    ParticleExt* p = dynamic_cast<ParticleExt*>(n->ext.get());
    // A node without particle data reports zero particles instead of failing.
    v.num = p ? p->count : 0;
    WriteSlot(n, r.attr, -1, v);
    return MS::kSuccess;
  }
  // Tells the caller that this class doesn't compute the plug.
  return MS::kUnknownParameter;
}

// ---- Registration

struct Builtin {
  const char* name;
  unsigned int id;
  MFn::Type api;
  // Further function types the node answers to besides api. IsShapeType looks for kShape here, and
  // nParticle lists kParticle so that FillParticles can find it as well.
  std::vector<MFn::Type> fns;
  MCreatorFunction creator;
  MInitializeFunction init;
};

void Install() {
  const std::vector<MFn::Type> shape = {MFn::kShape};
  const Builtin types[] = {
      {"transform", 0x00081001, MFn::kTransform, {}, &Create<Kind::kTransform>, &InitTransform},
      {"mesh", 0x00081002, MFn::kMesh, shape, &Create<Kind::kMesh>, &InitMesh},
      {"nurbsCurve", 0x00081003, MFn::kNurbsCurve, shape, &Create<Kind::kCurve>, &InitCurve},
      {"locator", 0x00081004, MFn::kLocator, shape, &Create<Kind::kLocator>, &InitLocator},
      {"particle", 0x00081005, MFn::kParticle, shape, &Create<Kind::kParticle>, &InitParticle},
      {"nParticle", 0x00081006, MFn::kNParticle, {MFn::kShape, MFn::kParticle}, &Create<Kind::kParticle>,
       &InitParticle},
  };
  for (const Builtin& b : types) {
    RegisterBuiltinType(b.name, MTypeId(b.id), b.api, b.fns, true, b.creator, b.init);
    // Only the DAG types in the table get this hook; time and shadingEngine have no worldMatrix to
    // pass down.
    if (std::shared_ptr<TypeRec> t = FindType(b.name)) t->extraDirty = &DescendantsDirty;
  }
  RegisterBuiltinType("time", MTypeId(0x00081007), MFn::kTime, {}, false, &Create<Kind::kTime>, &InitTime);
  RegisterBuiltinType("shadingEngine", MTypeId(0x00081008), MFn::kShadingEngine, {MFn::kSet}, false,
                      &Create<Kind::kSet>, &InitSet);
}

void Reset() {
  MStatus st;
  if (NodeRec* t = NewNode("time", "time1", &st)) {
    Value v;
    // Starts time1 at the current scene time, so particle nodes connected to it later read the
    // right frame.
    v.num = State().time;
    SetPlugValue(PlugByName(t, "outTime"), v);
  }
  NewNode("shadingEngine", "initialShadingGroup", &st);
}

// Its constructor receives both functions during static initialization, so no other code has to
// name them.
Hooks hooks(&Install, &Reset);

}  // namespace
}  // namespace standin
