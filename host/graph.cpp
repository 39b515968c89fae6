// The dependency graph: nodes, data blocks, connections, dirty propagation and
// pull evaluation; MPxNode and MFnDependencyNode.
#include <maya/MDataBlock.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MPxNode.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <set>
#include <tuple>

#include "graph_internal.h"

namespace standin {
namespace {

// Stores the scene's nodes and evaluates their attributes on demand. A write or a new connection
// marks what lies downstream dirty, along the affects lists and the connections; Evaluate later
// pulls from the connected source or runs the node's compute, and only for a dirty plug. Every
// connection is recorded twice, in the inputs of the destination and the outputs of the source, so
// change it only through ConnectPlugs and DisconnectPlugs. RemoveNode takes a node apart, but
// handles may still refer to its record, which is why lookups test alive.
struct Scene {
  std::vector<MObject> nodes;      // live nodes, creation order
  std::vector<MObject> selection;
};

Scene& TheScene() {
  // Never deleted, so no node is destroyed during static destruction at exit.
  static Scene* s = new Scene;
  return *s;
}

// A child attribute has no state of its own: it shares the slot, the dirty flag and the array
// elements of its parent.
AttrRec* RootOf(AttrRec* a) { return a && a->parent ? a->parent : a; }

typedef std::tuple<NodeRec*, AttrRec*, int> Visit;

void MarkOnly(const PlugRef& ref) {
  AttrRec* root = RootOf(ref.attr);
  // The state vector is emptied when a node is removed, so the bounds test also turns away dead
  // nodes.
  if (!ref.node || !root || root->index < 0 || root->index >= (int)ref.node->state.size()) return;
  AttrState& s = ref.node->state[root->index];
  if (!root->array) {
    s.single.dirty = true;
  } else if (ref.index < 0) {
    // The array flag is needed besides the elements: SlotOf copies it into elements that are
    // created later.
    s.dirty = true;
    for (auto& e : s.elems) e.second.dirty = true;
  } else {
    auto it = s.elems.find((unsigned int)ref.index);
    // An element that does not exist yet is not created just to be marked.
    if (it != s.elems.end()) it->second.dirty = true;
  }
}

// Plugs that a change of ref dirties directly.
void Dependents(const PlugRef& ref, std::vector<PlugRef>& out) {
  NodeRec* n = ref.node;
  AttrRec* root = RootOf(ref.attr);
  // affects names attributes, not elements, so a change of one element dirties the affected
  // attribute as a whole, index -1.
  for (AttrRec* a : root->affects) out.push_back(PlugRef{n, a, -1});
  if (ref.attr != root)
    for (AttrRec* a : ref.attr->affects) out.push_back(PlugRef{n, a, -1});
  for (const auto& c : n->outputs) {
    if (RootOf(c.first.first) != root) continue;
    // An index of -1 on either side matches everything: a change of element 2 follows connections
    // from [2] and from the whole array, but not from [3].
    if (ref.index >= 0 && c.first.second >= 0 && c.first.second != ref.index) continue;
    out.push_back(c.second);
  }
  // A node type may add dependents that its affects lists do not express.
  if (n->type->extraDirty) n->type->extraDirty(ref, out);
}

// Uses a work list rather than recursion, so a long chain of nodes cannot exhaust the stack. start
// itself is not marked; callers do that or set its value.
void Propagate(const PlugRef& start, std::set<Visit>& seen) {
  std::vector<PlugRef> todo;
  Dependents(start, todo);
  while (!todo.empty()) {
    PlugRef r = todo.back();
    todo.pop_back();
    if (!r.node || !r.node->alive || !r.attr) continue;
    // Each plug is expanded once, which ends the walk on connection cycles.
    if (!seen.insert(Visit(r.node, RootOf(r.attr), r.index)).second) continue;
    MarkOnly(r);
    Dependents(r, todo);
  }
}

// A default value for calls that have no slot to return, so that their callers always get a usable
// pointer. It is reset by the next call on the same thread, so nothing may hold on to it.
Value& Scratch() {
  static thread_local Value v;
  v = Value();
  return v;
}

// Copies a source value into a destination slot; a colour child reads one component.
void CopyValue(const PlugRef& src, const Value& from, const PlugRef& dst, Value& to) {
  // With a source colour (0.1, 0.5, 0.9), the child of index 1 yields 0.5.
  double num = src.attr->parent ? (double)from.f3[src.attr->childIndex] : from.num;
  if (dst.attr->parent) {
    // Only this component changes; the other two keep their values.
    to.f3[dst.attr->childIndex] = (float)num;
    return;
  }
  to = from;
  to.num = num;
}

bool Compatible(const AttrRec* s, const AttrRec* d) {
  // A child counts as a number, so a single colour component can be wired to a numeric attribute,
  // while a whole colour connects only to a colour.
  bool sNum = s->IsNumericKind() || s->parent, dNum = d->IsNumericKind() || d->parent;
  if (sNum || dNum) return sNum && dNum;
  if (s->kind == AttrKind::kColor || d->kind == AttrKind::kColor) return s->kind == d->kind;
  if (s->kind == AttrKind::kMatrix || d->kind == AttrKind::kMatrix) return s->kind == d->kind;
  return s->dataType == d->dataType || s->dataType == MFnData::kAny || d->dataType == MFnData::kAny;
}

// The attribute must belong to this node's type, and an element index is allowed only on an array.
bool ValidRef(const PlugRef& r) {
  return r.node && r.node->alive && r.attr && r.attr->owner == r.node->type.get() &&
         (r.index < 0 || RootOf(r.attr)->array);
}

}  // namespace

// ---- Nodes

MFn::Type NodeRec::ApiType() const { return type->apiType; }

bool NodeRec::HasFn(MFn::Type t) const {
  if (t == MFn::kBase || t == MFn::kDependencyNode || t == type->apiType) return true;
  if (type->dag && t == MFn::kDagNode) return true;
  if (!type->builtin && t == MFn::kPluginDependNode) return true;
  return std::find(type->fns.begin(), type->fns.end(), t) != type->fns.end();
}

void InitValue(AttrRec* attr, Value& v) {
  v = Value();
  v.num = attr->defNum;
  for (int i = 0; i < 3; ++i) v.f3[i] = attr->defColor[i];
  const DataObj* d = As<DataObj>(attr->defData);
  if (attr->kind == AttrKind::kString) {
    // Strings are held as text in the value itself, not as a reference to the default data object.
    if (d) v.str = d->text;
  } else if (attr->kind != AttrKind::kMatrix) {
    v.data = attr->defData;
  }
}

NodeRec* NewNode(const std::string& typeName, const std::string& name, MStatus* status) {
  MStatus dummy;
  MStatus& st = status ? *status : dummy;
  std::shared_ptr<TypeRec> type = FindType(typeName);
  if (!type || name.empty()) {
    st = MS::kInvalidParameter;
    return nullptr;
  }
  // Until Attach below, this function owns user, so each failure path has to delete it.
  MPxNode* user = static_cast<MPxNode*>(type->creator());
  if (!user) {
    st = MS::kInsufficientMemory;
    return nullptr;
  }
  NodeRec* n = new (std::nothrow) NodeRec;
  if (!n) {
    delete user;
    st = MS::kInsufficientMemory;
    return nullptr;
  }
  // Takes the reference that keeps n: on failure the record goes when hold does, on success the
  // scene list has its own.
  MObject hold(n);
  try {
    n->type = type;
    n->name = name;
    n->state.resize(type->attrs.size());
    for (const MObject& o : type->attrs) {
      AttrRec* a = As<AttrRec>(o);
      // Children use the slot of their parent and need no initial value.
      if (a->parent) continue;
      // Computed attributes start dirty: the first read computes them.
      AttrState& as = n->state[a->index];
      InitValue(a, as.single.v);
      as.single.dirty = as.dirty = a->affected;
    }
    TheScene().nodes.push_back(hold);
  } catch (...) {
    delete user;
    st = MS::kInsufficientMemory;
    return nullptr;
  }
  // Attached and listed in the scene before postConstructor runs, so that code can already ask for
  // its own node.
  n->Attach(user);
  user->postConstructor();
  st = MS::kSuccess;
  return n;
}

void RemoveNode(NodeRec* node) {
  if (!node || !node->alive) return;
  // The scene list drops its reference below; this one keeps the record valid until the function
  // ends.
  MObject hold(node);
  while (!node->children.empty()) RemoveNode(node->children.back());
  // Also takes the node off its parent's list, which is what lets the loop over children above
  // come to an end.
  SetParent(node, nullptr);
  while (!node->inputs.empty()) {
    // DisconnectPlugs erases the entry, so each round starts again from begin() instead of
    // advancing an iterator.
    auto it = node->inputs.begin();
    DisconnectPlugs(it->second, PlugRef{node, it->first.first, it->first.second});
  }
  while (!node->outputs.empty()) {
    auto it = node->outputs.begin();
    DisconnectPlugs(PlugRef{node, it->first.first, it->first.second}, it->second);
  }
  // Cleared before the user object is deleted, so its destructor already gets a null thisMObject.
  node->alive = false;
  delete node->user;
  node->user = nullptr;
  node->ext.reset();
  node->state.clear();
  Scene& s = TheScene();
  s.nodes.erase(std::remove(s.nodes.begin(), s.nodes.end(), hold), s.nodes.end());
  s.selection.erase(std::remove(s.selection.begin(), s.selection.end(), hold), s.selection.end());
}

std::vector<NodeRec*> SceneNodes() {
  std::vector<NodeRec*> out;
  for (const MObject& o : TheScene().nodes) out.push_back(As<NodeRec>(o));
  return out;
}

NodeRec* NodeByName(const std::string& name) {
  for (const MObject& o : TheScene().nodes) {
    NodeRec* n = As<NodeRec>(o);
    if (n->name == name) return n;
  }
  return nullptr;
}

void SetParent(NodeRec* child, NodeRec* parent) {
  if (!child) return;
  if (child->parent) {
    auto& c = child->parent->children;
    c.erase(std::remove(c.begin(), c.end(), child), c.end());
  }
  child->parent = parent;
  if (parent) parent->children.push_back(child);
}

MObject ObjectOf(NodeRec* node) { return MObject(node); }

std::string FreeName(const std::string& base) {
  // A number is always appended: the base "mesh" gives "mesh1", or "mesh2" if that is taken.
  for (long i = 1;; ++i) {
    std::string name = base + std::to_string(i);
    if (!NodeByName(name)) return name;
  }
}

std::vector<MObject>& ActiveSelection() { return TheScene().selection; }

// ---- Plugs

PlugRef RefOf(const MPlug& plug) {
  return PlugRef{As<NodeRec>(plug.node()), As<AttrRec>(plug.attribute()), plug.standinIndex()};
}

MPlug PlugOf(const PlugRef& ref) { return MPlug(MObject(ref.node), MObject(ref.attr), ref.index); }

std::string PlugName(const PlugRef& ref) {
  std::string s = ref.node ? ref.node->name : std::string();
  s += '.';
  // The element index follows the parent, not the child, as in node.parent[2].child.
  if (ref.attr && ref.attr->parent) {
    s += ref.attr->parent->longName;
    if (ref.index >= 0) s += "[" + std::to_string(ref.index) + "]";
    s += "." + ref.attr->longName;
    return s;
  }
  if (ref.attr) s += ref.attr->longName;
  if (ref.index >= 0) s += "[" + std::to_string(ref.index) + "]";
  return s;
}

Slot* SlotOf(const PlugRef& ref, bool create) {
  AttrRec* root = RootOf(ref.attr);
  if (!ref.node || !ref.node->alive || !root || root->owner != ref.node->type.get()) return nullptr;
  if (root->index < 0 || root->index >= (int)ref.node->state.size()) return nullptr;
  AttrState& s = ref.node->state[root->index];
  // Index -1 gives the single slot, for an array as well; elements live in elems.
  if (ref.index < 0) return &s.single;
  if (!root->array) return nullptr;
  unsigned int key = (unsigned int)ref.index;
  auto it = s.elems.find(key);
  if (it != s.elems.end()) return &it->second;
  if (!create) return nullptr;
  try {
    Slot& e = s.elems[key];
    InitValue(root, e.v);
    // An element first touched after the whole array went dirty must be dirty too, or its default
    // would pass for a current value.
    e.dirty = s.dirty;
    return &e;
  } catch (...) {
    return nullptr;
  }
}

bool PlugDirty(const PlugRef& ref) {
  if (!ValidRef(ref)) return false;  // also a foreign attribute: no state of this node
  AttrRec* root = RootOf(ref.attr);
  Slot* slot = SlotOf(ref, false);
  if (!root->array) return slot && slot->dirty;
  const AttrState& s = ref.node->state[root->index];
  // A missing element reports the array flag, the same state it would be created with.
  if (ref.index >= 0) return slot ? slot->dirty : s.dirty;
  // The array as a whole is dirty as soon as one element is.
  if (s.dirty) return true;
  for (const auto& e : s.elems)
    if (e.second.dirty) return true;
  return false;
}

void SetPlugClean(const PlugRef& ref) {
  AttrRec* root = RootOf(ref.attr);
  Slot* slot = SlotOf(ref, false);
  if (!slot) return;
  // For a child this cleans the whole parent, because they share the slot.
  slot->dirty = false;
  if (root->array && ref.index < 0) {
    AttrState& s = ref.node->state[root->index];
    s.dirty = false;
    for (auto& e : s.elems) e.second.dirty = false;
  }
}

void MarkDirty(const PlugRef& ref) {
  if (!ValidRef(ref)) return;
  MarkOnly(ref);
  std::set<Visit> seen;
  // The start plug counts as visited, so a cycle leading back to it is not expanded again.
  seen.insert(Visit(ref.node, RootOf(ref.attr), ref.index));
  Propagate(ref, seen);
}

// Never returns null: the result is the plug's slot or a scratch value, and the status tells
// whether it is good. For a child it is the value of the whole parent, from which the caller picks
// the component. After a failed compute the slot still holds its last value.
Value* Evaluate(const PlugRef& ref, MStatus* status) {
  if (status) *status = MS::kSuccess;
  if (!ValidRef(ref)) {
    if (status) *status = MS::kInvalidParameter;
    return &Scratch();
  }
  NodeRec* n = ref.node;
  AttrRec* root = RootOf(ref.attr);
  PlugRef r{n, root, ref.index};
  if (root->array && r.index < 0) {
    // The whole array: bring every connected element up to date.
    std::vector<int> connected;
    // The indices are gathered first, because evaluating an element can run a compute, which might
    // change the map being walked.
    for (const auto& c : n->inputs)
      if (c.first.first == root && c.first.second >= 0) connected.push_back(c.first.second);
    // The status of single elements is dropped here.
    for (int i : connected) Evaluate(PlugRef{n, root, i}, nullptr);
  }
  Slot* slot = SlotOf(r, true);
  if (!slot) {
    if (status) *status = MS::kInsufficientMemory;
    return &Scratch();
  }
  auto in = n->inputs.find(PlugKey(root, r.index));
  // A connection to the whole parent takes precedence; one to the child is looked up only when
  // there is none.
  if (in == n->inputs.end() && ref.attr != root) in = n->inputs.find(PlugKey(ref.attr, r.index));
  if (in != n->inputs.end()) {
    if (PlugDirty(r)) {
      PlugRef src = in->second;
      PlugRef dst{n, in->first.first, in->first.second};
      // Clean before the pull: a connection cycle then ends here with the value
      // it has instead of recursing without end.
      slot->dirty = false;
      MStatus st;
      Value* from = Evaluate(src, &st);
      // Looked up again, because the pull may have run node code that changed this node's state.
      slot = SlotOf(r, true);
      if (!slot) return &Scratch();
      CopyValue(src, *from, dst, slot->v);
      if (status) *status = st;
    }
    return &slot->v;
  }
  if (!PlugDirty(r)) return &slot->v;
  PlugKey key(root, r.index);
  // Set while this plug is already being computed further up the call stack. A compute that reads
  // its own output then gets the present value instead of recursing.
  bool busy = std::find(n->computing.begin(), n->computing.end(), key) != n->computing.end();
  if (!root->affected) {
    // Nothing affects it, so nothing computes it: its value is current.
    slot->dirty = false;
    return &slot->v;
  }
  if (busy || !n->user) return &slot->v;
  n->computing.push_back(key);
  MDataBlock block(n);
  // The dirty flag is not cleared here: a plug that compute leaves dirty is computed again at the
  // next read.
  MStatus st = n->user->compute(PlugOf(ref), block);
  n->computing.erase(std::find(n->computing.begin(), n->computing.end(), key));
  RecordCompute(n->name, PlugName(ref), st);
  // kUnknownParameter only says that the node does not handle this plug, so it is not passed on as
  // an error.
  if (status && !st && st != MS::kUnknownParameter) *status = st;
  slot = SlotOf(r, true);
  return slot ? &slot->v : &Scratch();
}

MStatus SetPlugValue(const PlugRef& ref, const Value& value) {
  if (!ValidRef(ref)) return MS::kInvalidParameter;
  AttrRec* root = RootOf(ref.attr);
  // An array can be written only element by element.
  if (!ref.attr->writable || (root->array && ref.index < 0)) return MS::kFailure;
  // A connected plug gets its value from the source, and the next pull would overwrite anything
  // set here.
  if (ref.node->inputs.count(PlugKey(root, ref.index)) || ref.node->inputs.count(PlugKey(ref.attr, ref.index)))
    return MS::kFailure;
  Slot* slot = SlotOf(PlugRef{ref.node, root, ref.index}, true);
  if (!slot) return MS::kInsufficientMemory;
  if (ref.attr->parent) {
    slot->v.f3[ref.attr->childIndex] = (float)value.num;
  } else {
    slot->v = value;
  }
  // A value just written is current, so the plug is clean while everything that depends on it
  // becomes dirty.
  slot->dirty = false;
  std::set<Visit> seen;
  seen.insert(Visit(ref.node, root, ref.index));
  // Starts from ref rather than its root, so that the child's own affects list is followed as
  // well.
  Propagate(ref, seen);
  return MS::kSuccess;
}

MStatus ConnectPlugs(const PlugRef& src, const PlugRef& dst, bool force) {
  if (!ValidRef(src) || !ValidRef(dst)) return MS::kInvalidParameter;
  AttrRec* sr = RootOf(src.attr);
  AttrRec* dr = RootOf(dst.attr);
  // Both ends must name one element if the attribute is an array.
  if ((sr->array && src.index < 0) || (dr->array && dst.index < 0)) return MS::kInvalidParameter;
  if (src == dst || !src.attr->readable || !dst.attr->writable || !src.attr->connectable ||
      !dst.attr->connectable || !Compatible(src.attr, dst.attr))
    return MS::kFailure;
  PlugKey dkey(dst.attr, dst.index);
  auto old = dst.node->inputs.find(dkey);
  if (old != dst.node->inputs.end()) {
    // Repeating an existing connection succeeds without dirtying anything.
    if (old->second == src) return MS::kSuccess;
    if (!force) return MS::kFailure;
    DisconnectPlugs(old->second, dst);
  }
  // Creates both slots up front, so a lack of memory shows before either connection map is
  // changed.
  if (!SlotOf(PlugRef{src.node, sr, src.index}, true) || !SlotOf(PlugRef{dst.node, dr, dst.index}, true))
    return MS::kInsufficientMemory;
  try {
    dst.node->inputs[dkey] = src;
    src.node->outputs.emplace(PlugKey(src.attr, src.index), dst);
  } catch (...) {
    // Takes back the first half, since a connection known to only one side would break
    // DisconnectPlugs.
    dst.node->inputs.erase(dkey);
    return MS::kInsufficientMemory;
  }
  // Makes the next read of the destination pull the new source.
  MarkDirty(dst);
  return MS::kSuccess;
}

MStatus DisconnectPlugs(const PlugRef& srcRef, const PlugRef& dstRef) {
  // Copies: the arguments may live in the maps erased below.
  const PlugRef src = srcRef, dst = dstRef;
  if (!src.node || !dst.node) return MS::kInvalidParameter;
  auto in = dst.node->inputs.find(PlugKey(dst.attr, dst.index));
  if (in == dst.node->inputs.end() || !(in->second == src)) return MS::kFailure;
  dst.node->inputs.erase(in);
  // One source plug can feed many destinations, so only the entry for this destination is removed.
  auto range = src.node->outputs.equal_range(PlugKey(src.attr, src.index));
  for (auto it = range.first; it != range.second; ++it)
    if (it->second == dst) {
      src.node->outputs.erase(it);
      break;
    }
  // The slot keeps the last value it received; if nothing affects the attribute, the next read
  // simply declares that value current.
  if (dst.node->alive) MarkDirty(dst);
  return MS::kSuccess;
}

// ---- The stand-in interface

void ResetScene() {
  Scene& s = TheScene();
  while (!s.nodes.empty()) RemoveNode(As<NodeRec>(s.nodes.back()));
  s.selection.clear();
  // Comes after the nodes are gone, since each of them holds on to its type.
  ReleaseUnusedModules();
  RunResetHooks();
}

MObject CreateNode(const char* typeName, const char* name, MStatus* status) {
  NodeRec* n = nullptr;
  // A taken name is a failure. A null name becomes an empty one, which NewNode refuses as an
  // invalid parameter.
  if (name && NodeByName(name)) {
    if (status) *status = MS::kFailure;
  } else {
    n = NewNode(typeName ? typeName : "", name ? name : "", status);
  }
  return n ? MObject(n) : MObject();
}

MStatus DeleteNode(const MObject& node) {
  NodeRec* n = As<NodeRec>(node);
  if (!n || !n->alive) return MS::kInvalidParameter;
  RemoveNode(n);
  return MS::kSuccess;
}

MObject FindNode(const char* name) {
  NodeRec* n = NodeByName(name ? name : "");
  return n ? MObject(n) : MObject();
}

std::vector<std::string> NodeNames() {
  std::vector<std::string> out;
  for (NodeRec* n : SceneNodes()) out.push_back(n->name);
  return out;
}

MStatus Connect(const MPlug& src, const MPlug& dst, bool force) { return ConnectPlugs(RefOf(src), RefOf(dst), force); }

MStatus Disconnect(const MPlug& src, const MPlug& dst) { return DisconnectPlugs(RefOf(src), RefOf(dst)); }

bool IsDirty(const MPlug& plug) { return PlugDirty(RefOf(plug)); }

// Sets the flags directly, so no propagation is needed. Plugs that nothing computes keep their
// values and turn clean at the next read.
void DirtyAll() {
  for (NodeRec* n : SceneNodes())
    for (AttrState& s : n->state) {
      s.dirty = true;
      s.single.dirty = true;
      for (auto& e : s.elems) e.second.dirty = true;
    }
}

void SetCurrentTime(double value) {
  State().time = value;
  NodeRec* t = NodeByName("time1");
  AttrRec* a = t ? t->type->Find("outTime") : nullptr;
  // Without a time1 node the time is still recorded in State.
  if (!a) return;
  Value v;
  InitValue(a, v);
  v.num = value;
  // Writing through the plug dirties whatever depends on time.
  SetPlugValue(PlugRef{t, a, -1}, v);
}

}  // namespace standin

// ---- MPxNode

using standin::As;
using standin::AttrRec;
using standin::NodeRec;

MPxNode::MPxNode() : node_(nullptr) {}

MPxNode::~MPxNode() {}

void MPxNode::postConstructor() {}

// Evaluate does not count this result as an error, so a node without a compute of its own still
// reads cleanly.
MStatus MPxNode::compute(const MPlug&, MDataBlock&) { return MS::kUnknownParameter; }

MTypeId MPxNode::typeId() const { return node_ ? node_->type->id : MTypeId(); }

MString MPxNode::typeName() const { return MString(node_ ? node_->type->name.c_str() : ""); }

MString MPxNode::name() const { return MString(node_ ? node_->name.c_str() : ""); }

MObject MPxNode::thisMObject() const { return node_ && node_->alive ? MObject(node_) : MObject(); }

// ---- MFnDependencyNode

static NodeRec* LiveNode(const MObject& o) {
  NodeRec* n = As<NodeRec>(o);
  return n && n->alive ? n : nullptr;
}

// The node for a call, or null (status written) when there is none or a fault fires.
static NodeRec* Call(const MObject& o, const char* method, MStatus* st) {
  NodeRec* n = LiveNode(o);
  // The fault check runs only for a live node, and a fault looks to the caller just like a missing
  // node.
  if (n && standin::ShouldFail("MFnDependencyNode", method, n->name.c_str())) n = nullptr;
  if (st) *st = n ? MS::kSuccess : MS::kFailure;
  return n;
}

MFnDependencyNode::MFnDependencyNode(const MObject& object, MStatus* ReturnStatus) {
  MStatus st = setObject(object);
  if (ReturnStatus) *ReturnStatus = st;
}

MStatus MFnDependencyNode::setObject(const MObject& object) {
  // Kept even if it is not a live node; the other calls test it again through Call.
  obj_ = object;
  return LiveNode(object) ? MS::kSuccess : MS::kInvalidParameter;
}

MObject MFnDependencyNode::create(const MString& type, MStatus* st) {
  return create(type, MString(standin::FreeName(type.str()).c_str()), st);
}

MObject MFnDependencyNode::create(const MString& type, const MString& name, MStatus* st) {
  MObject o = standin::CreateNode(type.asChar(), name.asChar(), st);
  // A failed create leaves the function set on its previous node.
  if (!o.isNull()) obj_ = o;
  return o;
}

MString MFnDependencyNode::name(MStatus* st) const {
  NodeRec* n = Call(obj_, "name", st);
  return MString(n ? n->name.c_str() : "");
}

MString MFnDependencyNode::setName(const MString& name, bool, MStatus* st) {
  NodeRec* n = Call(obj_, "setName", st);
  // An empty name changes nothing, and the current name is returned.
  if (n && name.length() > 0) n->name = name.str();
  return MString(n ? n->name.c_str() : "");
}

MString MFnDependencyNode::typeName(MStatus* st) const {
  NodeRec* n = Call(obj_, "typeName", st);
  return MString(n ? n->type->name.c_str() : "");
}

MTypeId MFnDependencyNode::typeId(MStatus* st) const {
  NodeRec* n = Call(obj_, "typeId", st);
  return n ? n->type->id : MTypeId();
}

MPxNode* MFnDependencyNode::userNode(MStatus* st) const {
  NodeRec* n = Call(obj_, "userNode", st);
  return n ? n->user : nullptr;
}

unsigned int MFnDependencyNode::attributeCount(MStatus* st) const {
  NodeRec* n = Call(obj_, "attributeCount", st);
  return n ? (unsigned int)n->type->attrs.size() : 0;
}

MObject MFnDependencyNode::attribute(unsigned int index, MStatus* st) const {
  NodeRec* n = Call(obj_, "attribute", st);
  if (n && index < n->type->attrs.size()) return n->type->attrs[index];
  // Replaces the success that Call reported when only the index is out of range.
  if (st) *st = MS::kFailure;
  return MObject();
}

MObject MFnDependencyNode::attribute(const MString& attrName, MStatus* st) const {
  NodeRec* n = Call(obj_, "attribute", st);
  AttrRec* a = n ? n->type->Find(attrName.str()) : nullptr;
  if (!a && st) *st = MS::kInvalidParameter;
  return a ? MObject(a) : MObject();
}

bool MFnDependencyNode::hasAttribute(const MString& name, MStatus* st) const {
  NodeRec* n = Call(obj_, "hasAttribute", st);
  return n && n->type->Find(name.str());
}

MPlug MFnDependencyNode::findPlug(const MString& attrName, MStatus* st) const {
  return findPlug(attrName, true, st);
}

MPlug MFnDependencyNode::findPlug(const MString& attrName, bool, MStatus* st) const {
  NodeRec* n = Call(obj_, "findPlug", st);
  AttrRec* a = n ? n->type->Find(attrName.str()) : nullptr;
  if (!a) {
    // A missing node keeps the kFailure from Call, so callers can tell it from an unknown
    // attribute.
    if (st && n) *st = MS::kInvalidParameter;
    return MPlug();
  }
  return MPlug(obj_, MObject(a));
}

MPlug MFnDependencyNode::findPlug(const MObject& attr, bool, MStatus* st) const {
  NodeRec* n = Call(obj_, "findPlug", st);
  AttrRec* a = As<AttrRec>(attr);
  // The attribute must come from this node's own type; one of the same name from another type is
  // refused.
  if (!n || !a || a->owner != n->type.get()) {
    if (st) *st = n ? MS::kInvalidParameter : MS::kFailure;
    return MPlug();
  }
  return MPlug(obj_, attr);
}

MPlug MFnDependencyNode::findPlug(const MObject& attr, MStatus* st) const { return findPlug(attr, true, st); }
