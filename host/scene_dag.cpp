// The DAG: paths and partial paths, name matching, local and world matrices,
// creating nodes the way createNode does, reparenting; MFnDagNode.
#include <maya/MFnDagNode.h>

#include "scene_internal.h"
#include "scene_naming.h"
#include "script_lexer.h"

#include <cmath>

namespace standin {

NodeRec* NodeOf(const MObject& object) {
  NodeRec* n = As<NodeRec>(object);
  // A deleted node counts as no node, so an MObject held past the deletion is turned away here.
  return n && n->alive ? n : nullptr;
}

DataObj* DataOf(const MObject& object) { return As<DataObj>(object); }

PlugRef PlugByName(NodeRec* node, const char* attr, int index) {
  PlugRef r;
  r.node = node;
  // The plug may come back with a null attr; callers test attr before use when the type might lack
  // the name.
  r.attr = node && attr ? node->type->Find(attr) : nullptr;
  r.index = index;
  return r;
}

Value* EvalByName(NodeRec* node, const char* attr, int index, MStatus* status) {
  PlugRef r = PlugByName(node, attr, index);
  if (!r.attr) {
    if (status) *status = MS::kInvalidParameter;
    return nullptr;
  }
  return Evaluate(r, status);
}

std::string FullPathOf(NodeRec* node) {
  std::string path;
  // Builds from the leaf upwards: for b under a, path is first "|b", then "|a|b". A non-DAG node
  // would also get a leading bar, so callers check the type first.
  for (NodeRec* n = node; n; n = n->parent) path = "|" + n->name + path;
  return path;
}

namespace {

std::vector<std::string> AllDagPaths() {
  std::vector<std::string> out;
  for (NodeRec* n : SceneNodes())
    if (n->type->dag) out.push_back(FullPathOf(n));
  return out;
}

}  // namespace

std::string PartialPathOf(NodeRec* node) {
  if (!node) return std::string();
  if (!node->type->dag) return node->name;
  // Uniqueness is judged against every DAG path in the scene, gathered anew on each call, so the
  // cost grows with the scene.
  return qomhost::PartialPath(FullPathOf(node), AllDagPaths());
}

std::vector<NodeRec*> MatchNodes(const std::string& text) {
  std::vector<NodeRec*> out;
  bool path = text.find('|') != std::string::npos;
  // Text that is not a valid name pattern matches nothing.
  if (!qomhost::IsNamePattern(text)) return out;
  for (NodeRec* n : SceneNodes()) {
    // A text containing a bar can only mean a DAG path, so other nodes are ruled out. Hits are
    // listed in the order SceneNodes gives, with DAG and other nodes mixed.
    bool hit = n->type->dag ? qomhost::PathMatches(FullPathOf(n), text)
                            : !path && qomhost::MatchPattern(text.c_str(), n->name.c_str());
    if (hit) out.push_back(n);
  }
  return out;
}

bool IsShapeType(const TypeRec& type) {
  for (MFn::Type t : type.fns)
    if (t == MFn::kShape) return true;
  return false;
}

MMatrix LocalMatrixOf(NodeRec* node) {
  MMatrix m;
  if (!node || !node->HasFn(MFn::kTransform)) return m;
  double t[3], r[3], s[3];
  const char* names[3] = {"translate", "rotate", "scale"};
  double* out[3] = {t, r, s};
  for (int k = 0; k < 3; ++k) {
    MStatus st;
    Value* v = EvalByName(node, names[k], -1, &st);
    // If an attribute can't be evaluated, scale falls back to 1 and the others to 0; a zero scale
    // would flatten everything below the node.
    for (int i = 0; i < 3; ++i) out[k][i] = v ? v->f3[i] : (k == 2 ? 1.0 : 0.0);
  }
  // p' = p x S x Rx x Ry x Rz x T (rotation in degrees, order xyz).
  const double kDeg = 3.14159265358979323846 / 180.0;
  // These start as identity matrices, so only the entries that differ are written. With rotate
  // (0,0,90), cz is 0 and sz is 1, so Z takes the row vector (1,0,0) to (0,1,0).
  MMatrix S, X, Y, Z;
  S[0][0] = s[0];
  S[1][1] = s[1];
  S[2][2] = s[2];
  double cx = std::cos(r[0] * kDeg), sx = std::sin(r[0] * kDeg);
  double cy = std::cos(r[1] * kDeg), sy = std::sin(r[1] * kDeg);
  double cz = std::cos(r[2] * kDeg), sz = std::sin(r[2] * kDeg);
  X[1][1] = cx; X[1][2] = sx; X[2][1] = -sx; X[2][2] = cx;
  Y[0][0] = cy; Y[0][2] = -sy; Y[2][0] = sy; Y[2][2] = cy;
  Z[0][0] = cz; Z[0][1] = sz; Z[1][0] = -sz; Z[1][1] = cz;
  m = S * X * Y * Z;
  // The product has no translation of its own, so writing row 3 directly equals multiplying by T
  // last.
  for (int i = 0; i < 3; ++i) m[3][i] = t[i];
  return m;
}

MMatrix WorldMatrixOf(NodeRec* node) {
  if (!node || !node->type->dag) return MMatrix();
  MStatus st;
  Value* v = EvalByName(node, "worldMatrix", 0, &st);
  // A failed evaluation gives the identity, just as a null or non-DAG node does; callers can't
  // tell these cases apart.
  return v && st ? v->mat : MMatrix();
}

MStatus Reparent(NodeRec* child, NodeRec* parent) {
  if (!child || !child->type->dag) return MS::kInvalidParameter;
  // A null parent means the world. Shapes can't have children.
  if (parent && (!parent->type->dag || IsShapeType(*parent->type))) return MS::kInvalidParameter;
  // Walks up from the new parent, itself included. Placing a node under itself or a descendant
  // would make a loop in which FullPathOf never ends.
  for (NodeRec* p = parent; p; p = p->parent)
    if (p == child) return MS::kInvalidParameter;
  SetParent(child, parent);
  // The link changed but no attribute did, so nothing else here would make the old world matrix
  // stale.
  MarkDirty(PlugByName(child, "worldMatrix"));
  return MS::kSuccess;
}

namespace {

// DAG names need only differ among siblings (and from non-DAG nodes); other
// nodes need a name no node has.
bool NameTaken(const std::string& name, bool dag, NodeRec* parent) {
  for (NodeRec* n : SceneNodes()) {
    if (n->name != name) continue;
    // For a DAG node named "a" under |x, another "a" under |y is no clash, but one under |x or a
    // non-DAG "a" is.
    if (!dag || !n->type->dag || n->parent == parent) return true;
  }
  return false;
}

}  // namespace

NodeRec* CreateSceneNode(const std::string& typeName, const std::string& name, NodeRec* parent,
                         MStatus* status) {
  MStatus dummy;
  MStatus& st = status ? *status : dummy;
  std::shared_ptr<TypeRec> type = FindType(typeName);
  // A bad name, a parent given for a non-DAG type or a shape as parent is refused before anything
  // is created, so there is nothing to undo.
  if (!type || (!name.empty() && !qomhost::IsNodeName(name)) || (parent && !type->dag) ||
      (parent && IsShapeType(*parent->type)) || name.find('|') != std::string::npos) {
    st = MS::kInvalidParameter;
    return nullptr;
  }
  bool dag = type->dag;
  // From here on, owner differing from parent means that this call made the transform itself and
  // must remove it on failure.
  NodeRec* owner = parent;
  std::string number;
  if (IsShapeType(*type) && !parent) {
    // A shape needs a transform: named after the type, the shape after it.
    auto atWorld = [](const std::string& s) { return NameTaken(s, true, nullptr); };
    std::string tname = qomhost::LowestFreeName(typeName, atWorld);
    owner = NewNode("transform", tname, &st);
    if (!owner) return nullptr;
    // Keeps the part after the type name, so both nodes carry the same number: a transform
    // locator1 gives "1", and the shape asks for locatorShape1.
    number = tname.substr(typeName.size());
  }
  // Tests against owner and not parent, because the shape will live under the new transform and
  // only its siblings there matter.
  auto taken = [dag, owner](const std::string& s) { return NameTaken(s, dag, owner); };
  std::string nname;
  if (!name.empty())
    nname = qomhost::NextFreeName(name, taken);
  else if (owner != parent)
    nname = qomhost::NextFreeName(typeName + "Shape" + number, taken);
  else
    nname = qomhost::LowestFreeName(typeName, taken);
  NodeRec* n = NewNode(typeName, nname, &st);
  if (!n) {
    if (owner != parent) RemoveNode(owner);
    return nullptr;
  }
  if (owner) {
    MStatus placed = Reparent(n, owner);
    // Reparent makes the final check, including that parent is a DAG node. On refusal both new
    // nodes go, child first, so the scene is as before the call.
    if (!placed) {
      RemoveNode(n);
      if (owner != parent) RemoveNode(owner);
      st = placed;
      return nullptr;
    }
  }
  return n;
}

}  // namespace standin

// ---- MFnDagNode

using namespace standin;

namespace {

NodeRec* DagOf(const MObject& obj) {
  NodeRec* n = NodeOf(obj);
  return n && n->type->dag ? n : nullptr;
}

NodeRec* Checked(const MObject& obj, const char* method, MStatus* st) {
  NodeRec* n = DagOf(obj);
  // ShouldFail is asked only for a live DAG node, as its name is passed along. Every method below
  // starts with this check, so a node deleted after setObject gives a failure status.
  bool ok = n && !ShouldFail("MFnDagNode", method, n->name.c_str());
  if (st) *st = ok ? MS::kSuccess : MS::kFailure;
  return ok ? n : nullptr;
}

}  // namespace

MFnDagNode::MFnDagNode(const MObject& object, MStatus* ReturnStatus) {
  MStatus st = setObject(object);
  if (ReturnStatus) *ReturnStatus = st;
}

MStatus MFnDagNode::setObject(const MObject& object) {
  // Cleared first, so after a failed call the function set holds no node rather than the previous
  // one.
  obj_ = MObject();
  NodeRec* n = DagOf(object);
  if (!n) return MS::kInvalidParameter;
  if (ShouldFail("MFnDagNode", "setObject", n->name.c_str())) return MS::kFailure;
  obj_ = object;
  return MS::kSuccess;
}

unsigned int MFnDagNode::childCount(MStatus* ReturnStatus) const {
  NodeRec* n = Checked(obj_, "childCount", ReturnStatus);
  return n ? (unsigned int)n->children.size() : 0;
}

MObject MFnDagNode::child(unsigned int index, MStatus* ReturnStatus) const {
  NodeRec* n = Checked(obj_, "child", ReturnStatus);
  if (!n) return MObject();
  if (index >= n->children.size()) {
    // Checked has already stored success, so the status must be overwritten here.
    if (ReturnStatus) *ReturnStatus = MS::kInvalidParameter;
    return MObject();
  }
  return ObjectOf(n->children[index]);
}

unsigned int MFnDagNode::parentCount(MStatus* ReturnStatus) const {
  NodeRec* n = Checked(obj_, "parentCount", ReturnStatus);
  // A node has at most one parent, so the count is 0 directly under the world and 1 otherwise.
  return n && n->parent ? 1 : 0;
}

MObject MFnDagNode::parent(unsigned int index, MStatus* ReturnStatus) const {
  NodeRec* n = Checked(obj_, "parent", ReturnStatus);
  if (!n) return MObject();
  if (index != 0 || !n->parent) {
    if (ReturnStatus) *ReturnStatus = MS::kInvalidParameter;
    return MObject();
  }
  return ObjectOf(n->parent);
}

MStatus MFnDagNode::addChild(MObject& child, unsigned int, bool) {
  MStatus st;
  NodeRec* n = Checked(obj_, "addChild", &st);
  if (!n) return st;
  // DagOf gives null for an object that is no live DAG node, which Reparent turns into
  // kInvalidParameter. The child is moved from its old parent, not added a second time.
  return Reparent(DagOf(child), n);
}

MString MFnDagNode::partialPathName(MStatus* ReturnStatus) const {
  NodeRec* n = Checked(obj_, "partialPathName", ReturnStatus);
  return MString(n ? PartialPathOf(n).c_str() : "");
}

MString MFnDagNode::fullPathName(MStatus* ReturnStatus) const {
  NodeRec* n = Checked(obj_, "fullPathName", ReturnStatus);
  return MString(n ? FullPathOf(n).c_str() : "");
}

MMatrix MFnDagNode::transformationMatrix(MStatus* ReturnStatus) const {
  NodeRec* n = Checked(obj_, "transformationMatrix", ReturnStatus);
  return n ? LocalMatrixOf(n) : MMatrix();
}
