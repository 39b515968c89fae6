// Default bodies of the scene, script and geometry calls. Every definition here is
// weak: host/scene_*, host/script_* and host/fn_* files replace any of them with a
// full one by defining the same function.
#include <maya/MAnimControl.h>
#include <maya/MArgList.h>
#include <maya/MFnDagNode.h>
#include <maya/MFnMesh.h>
#include <maya/MFnNurbsCurve.h>
#include <maya/MFnParticleSystem.h>
#include <maya/MGlobal.h>
#include <maya/MPxCommand.h>
#include <maya/MSelectionList.h>
#include <maya/MThreadUtils.h>
#include <maya/MTime.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "graph_internal.h"

// Lets the linker prefer an ordinary definition of the same function over the one here, without a
// duplicate symbol error. The bodies work on the shared standin state: commands leave their result
// text there, selection calls edit the active selection, and time calls read the scene's unit and
// current time. Convenience overloads go through one basic overload, so replacing that one changes
// them too. Geometry calls mostly answer kNotImplemented with empty output.
#define QOM_WEAK __attribute__((weak))

using standin::As;
using standin::NodeRec;

// ---- MArgList

QOM_WEAK unsigned int MArgList::length(MStatus* st) const {
  if (st) *st = MS::kSuccess;
  return args_.length();
}

QOM_WEAK MString MArgList::asString(unsigned int index, MStatus* st) const {
  char name[16];
  snprintf(name, sizeof(name), "%u", index);
  // The index as text is the key by which a forced failure can be asked for. The range test stands
  // first, so ShouldFail isn't consulted for an index past the end.
  bool ok = index < args_.length() && !standin::ShouldFail("MArgList", "asString", name);
  if (st) *st = ok ? MS::kSuccess : MS::kFailure;
  return ok ? args_[index] : MString();
}

QOM_WEAK int MArgList::asInt(unsigned int index, MStatus* st) const {
  // The whole word must be an int in range: "12abc" gives 0 with kFailure, though MString::asInt
  // alone would read 12.
  bool ok = index < args_.length() && args_[index].isInt();
  if (st) *st = ok ? MS::kSuccess : MS::kFailure;
  return ok ? args_[index].asInt() : 0;
}

QOM_WEAK double MArgList::asDouble(unsigned int index, MStatus* st) const {
  // Whole numbers pass too, since isDouble takes any text strtod reads to its end.
  bool ok = index < args_.length() && args_[index].isDouble();
  if (st) *st = ok ? MS::kSuccess : MS::kFailure;
  return ok ? args_[index].asDouble() : 0.0;
}

QOM_WEAK bool MArgList::asBool(unsigned int index, MStatus* st) const {
  if (index >= args_.length()) {
    if (st) *st = MS::kFailure;
    return false;
  }
  const MString& a = args_[index];
  // The words are matched exactly, in lower case; "True" is in neither list.
  bool t = a == "true" || a == "on" || a == "yes" || a == "1";
  bool f = a == "false" || a == "off" || a == "no" || a == "0";
  // A word from neither list returns false as well, so the status is what separates a real "off"
  // from an unreadable argument.
  if (st) *st = t || f ? MS::kSuccess : MS::kFailure;
  return t;
}

QOM_WEAK unsigned int MArgList::flagIndex(const char* shortFlag, const char* longFlag) const {
  for (unsigned int i = 0; i < args_.length(); ++i) {
    const char* a = args_[i].asChar();
    // Words without a leading dash are values, not flags. An empty word is skipped here too, as
    // its first character is the terminating zero.
    if (a[0] != '-') continue;
    // The names may be given with or without their dash: "-n" and "n" both match the word "-n".
    // The rest must be equal in full, so an abbreviated long flag isn't found. Either name may be
    // null.
    if ((shortFlag && strcmp(a + 1, shortFlag[0] == '-' ? shortFlag + 1 : shortFlag) == 0) ||
        (longFlag && strcmp(a + 1, longFlag[0] == '-' ? longFlag + 1 : longFlag) == 0))
      return i;
  }
  // The largest 32-bit value means "not found"; 0 can't serve, being a valid index.
  return 0xFFFFFFFFu;
}

QOM_WEAK MStatus MArgList::addArg(const MString& arg) { return args_.append(arg); }

// ---- MPxCommand results

QOM_WEAK void MPxCommand::clearResult() { standin::State().commandResult.clear(); }
QOM_WEAK void MPxCommand::setResult(const MString& result) { standin::State().commandResult = result; }
QOM_WEAK void MPxCommand::setResult(int result) { standin::State().commandResult = MString() + result; }
QOM_WEAK void MPxCommand::setResult(double result) { standin::State().commandResult = MString() + result; }
// Booleans become "1" or "0", which the int overload of executeCommand can read back as a number.
QOM_WEAK void MPxCommand::setResult(bool result) { standin::State().commandResult = result ? "1" : "0"; }
QOM_WEAK void MPxCommand::appendToResult(const MString& result) {
  MString& r = standin::State().commandResult;
  // The blank goes between entries only, so "a" then "b" gives "a b". The string array overload of
  // executeCommand splits at the same blank.
  if (r.length()) r += " ";
  r += result;
}
QOM_WEAK void MPxCommand::displayInfo(const MString& text) { MGlobal::displayInfo(text); }
QOM_WEAK void MPxCommand::displayWarning(const MString& text) { MGlobal::displayWarning(text); }
QOM_WEAK void MPxCommand::displayError(const MString& text) { MGlobal::displayError(text); }

// ---- MGlobal: script and selection (the script interpreter replaces these)

QOM_WEAK MStatus MGlobal::executeCommand(const MString& command, MString& result, bool, bool) {
  // The overloads below all end up in this one, so a full interpreter has to replace just this
  // function to serve them all.
  result.clear();
  MStatus st = MS::kNotImplemented;
  // The command is recorded although nothing runs, together with the status the caller gets.
  standin::RecordCommand(command.str(), st);
  return st;
}

QOM_WEAK MStatus MGlobal::executeCommand(const MString& command, bool displayEnabled, bool undoEnabled) {
  MString r;
  return executeCommand(command, r, displayEnabled, undoEnabled);
}

QOM_WEAK MStatus MGlobal::executeCommand(const MString& command, MStringArray& result, bool displayEnabled,
                                         bool undoEnabled) {
  MString r;
  MStatus st = executeCommand(command, r, displayEnabled, undoEnabled);
  result.clear();
  // Splitting at single blanks drops empty pieces, and an entry that itself holds a blank comes
  // back as several. On failure the array stays empty.
  if (st) r.split(' ', result);
  return st;
}

QOM_WEAK MStatus MGlobal::executeCommand(const MString& command, int& result, bool displayEnabled, bool undoEnabled) {
  MString r;
  MStatus st = executeCommand(command, r, displayEnabled, undoEnabled);
  // A failed command yields 0, and so does a result that doesn't start with a number; the status
  // tells the first case from the second.
  result = st ? r.asInt() : 0;
  return st;
}

QOM_WEAK MStatus MGlobal::executeCommand(const MString& command, double& result, bool displayEnabled,
                                         bool undoEnabled) {
  MString r;
  MStatus st = executeCommand(command, r, displayEnabled, undoEnabled);
  result = st ? r.asDouble() : 0.0;
  return st;
}

QOM_WEAK MStatus MGlobal::getActiveSelectionList(MSelectionList& dest, bool) {
  dest.clear();
  // The list is refilled through add, which skips null objects and repeats.
  for (const MObject& o : standin::ActiveSelection()) dest.add(o);
  return MS::kSuccess;
}

QOM_WEAK MStatus MGlobal::setActiveSelectionList(const MSelectionList& src, ListAdjustment adj) {
  std::vector<MObject>& sel = standin::ActiveSelection();
  // Replacing is an emptying followed by the normal adding below. An empty src with kReplaceList
  // therefore clears the selection.
  if (adj == kReplaceList) sel.clear();
  for (unsigned int i = 0; i < src.length(); ++i) {
    MObject o;
    src.getDependNode(i, o);
    bool has = false;
    // Looked up afresh for each source item, because earlier passes may have changed the
    // selection.
    for (const MObject& s : sel) has = has || s == o;
    if (adj == kRemoveFromList) {
      // After an erase the next element moves into slot k, so k steps back and is looked at again.
      // At k = 0 it wraps to the largest size_t, and the loop's ++k brings it back to 0.
      for (size_t k = 0; k < sel.size(); ++k)
        if (sel[k] == o) sel.erase(sel.begin() + (long)k--);
    } else if (!has) {
      sel.push_back(o);
    }
  }
  return MS::kSuccess;
}

QOM_WEAK MStatus MGlobal::getSelectionListByName(const MString& name, MSelectionList& list) {
  // The caller's old entries are gone even when the name isn't found.
  list.clear();
  return list.add(name);
}

QOM_WEAK MStatus MGlobal::selectByName(const MString& name, ListAdjustment adj) {
  MSelectionList l;
  MStatus st = l.add(name);
  // The name is resolved into a temporary list first, so an unknown name leaves the active
  // selection as it was, even with kReplaceList.
  return st ? setActiveSelectionList(l, adj) : st;
}

QOM_WEAK MStatus MGlobal::clearSelectionList() {
  standin::ActiveSelection().clear();
  return MS::kSuccess;
}

// ---- MSelectionList (exact short names; the scene replaces it with paths and patterns)

QOM_WEAK MStatus MSelectionList::add(const MString& matchString, bool) {
  if (standin::ShouldFail("MSelectionList", "add", matchString.asChar())) return MS::kFailure;
  bool any = false;
  // The loop doesn't stop at the first hit: nodes under different parents may share a short name,
  // and all of them are added.
  for (NodeRec* n : standin::SceneNodes())
    if (n->name == matchString.str()) {
      add(standin::ObjectOf(n));
      any = true;
    }
  // Tells whether the name was found, not whether the list grew; adding a node that is already
  // listed still succeeds.
  return any ? MS::kSuccess : MS::kInvalidParameter;
}

QOM_WEAK MStatus MSelectionList::add(const MObject& object, bool) {
  if (object.isNull()) return MS::kInvalidParameter;
  for (const MObject& o : items_)
    if (o == object) return MS::kSuccess;
  items_.push_back(object);
  return MS::kSuccess;
}

QOM_WEAK MStatus MSelectionList::remove(unsigned int index) {
  if (index >= items_.size()) return MS::kFailure;
  // Later items move down by one. To remove several by index, go from the highest to the lowest.
  items_.erase(items_.begin() + index);
  return MS::kSuccess;
}

QOM_WEAK MStatus MSelectionList::clear() {
  items_.clear();
  return MS::kSuccess;
}

QOM_WEAK bool MSelectionList::isEmpty(MStatus* st) const {
  if (st) *st = MS::kSuccess;
  return items_.empty();
}

QOM_WEAK unsigned int MSelectionList::length(MStatus* st) const {
  if (st) *st = MS::kSuccess;
  return (unsigned int)items_.size();
}

QOM_WEAK MStatus MSelectionList::getDependNode(unsigned int index, MObject& depNode) const {
  if (index >= items_.size()) return MS::kFailure;
  NodeRec* n = As<NodeRec>(items_[index]);
  // An item that isn't a node has no name to match, so null is passed. On any failure depNode
  // keeps its old value.
  if (standin::ShouldFail("MSelectionList", "getDependNode", n ? n->name.c_str() : nullptr)) return MS::kFailure;
  depNode = items_[index];
  return MS::kSuccess;
}

QOM_WEAK MStatus MSelectionList::getSelectionStrings(unsigned int index, MStringArray& array) const {
  array.clear();
  if (index >= items_.size()) return MS::kFailure;
  MFnDagNode dag;
  // DAG nodes go in by their path name. An item that setObject refuses falls through to its plain
  // node name.
  if (dag.setObject(items_[index])) return array.append(dag.partialPathName());
  NodeRec* n = As<NodeRec>(items_[index]);
  // An object that is no node adds an empty string, so the array still gets its one entry.
  return array.append(MString(n ? n->name.c_str() : ""));
}

QOM_WEAK MStatus MSelectionList::getSelectionStrings(MStringArray& array) const {
  array.clear();
  for (unsigned int i = 0; i < items_.size(); ++i) {
    MStringArray one;
    // The inner call clears its array, hence the temporary: passing the output itself would lose
    // the earlier names.
    getSelectionStrings(i, one);
    for (unsigned int k = 0; k < one.length(); ++k) array.append(one[k]);
  }
  return MS::kSuccess;
}

QOM_WEAK bool MSelectionList::hasItem(const MObject& object, MStatus* st) const {
  if (st) *st = MS::kSuccess;
  for (const MObject& o : items_)
    if (o == object) return true;
  return false;
}

// ---- MFnDagNode

static NodeRec* DagNode(const MObject& o, MStatus* st) {
  NodeRec* n = As<NodeRec>(o);
  // The node must exist, still be alive and be of a DAG type. The methods below share this test,
  // which also sets their status, so they set it again only for failures of their own, such as a
  // bad index.
  bool ok = n && n->alive && n->type->dag;
  if (st) *st = ok ? MS::kSuccess : MS::kFailure;
  return ok ? n : nullptr;
}

QOM_WEAK MFnDagNode::MFnDagNode(const MObject& object, MStatus* ReturnStatus) {
  MStatus st = setObject(object);
  if (ReturnStatus) *ReturnStatus = st;
}

QOM_WEAK unsigned int MFnDagNode::childCount(MStatus* st) const {
  NodeRec* n = DagNode(obj_, st);
  return n ? (unsigned int)n->children.size() : 0;
}

QOM_WEAK MObject MFnDagNode::child(unsigned int index, MStatus* st) const {
  NodeRec* n = DagNode(obj_, st);
  if (n && index < n->children.size()) return standin::ObjectOf(n->children[index]);
  // Overwrites the success that DagNode reported for the node itself, since the index is what
  // failed.
  if (st) *st = MS::kFailure;
  return MObject();
}

QOM_WEAK unsigned int MFnDagNode::parentCount(MStatus* st) const {
  NodeRec* n = DagNode(obj_, st);
  // A node record has a single parent pointer, so the count is 0 or 1 and parent accepts index 0
  // alone.
  return n && n->parent ? 1 : 0;
}

QOM_WEAK MObject MFnDagNode::parent(unsigned int index, MStatus* st) const {
  NodeRec* n = DagNode(obj_, st);
  if (n && index == 0 && n->parent) return standin::ObjectOf(n->parent);
  if (st) *st = MS::kFailure;
  return MObject();
}

QOM_WEAK MStatus MFnDagNode::addChild(MObject& child, unsigned int, bool) {
  NodeRec* n = DagNode(obj_, nullptr);
  NodeRec* c = DagNode(child, nullptr);
  // A node that was its own parent would make the walk up in fullPathName endless. The requested
  // position among the children is ignored.
  if (!n || !c || c == n) return MS::kFailure;
  standin::SetParent(c, n);
  return MS::kSuccess;
}

QOM_WEAK MString MFnDagNode::fullPathName(MStatus* st) const {
  NodeRec* n = DagNode(obj_, st);
  std::string path;
  // Walks from the node to the root and puts each name in front: shape under arm under body gives
  // "|body|arm|shape". For an invalid node the loop doesn't run and the path is empty.
  for (NodeRec* p = n; p; p = p->parent) path = "|" + p->name + path;
  return MString(path.c_str());
}

QOM_WEAK MString MFnDagNode::partialPathName(MStatus* st) const {
  NodeRec* n = DagNode(obj_, st);
  // Just the node's own name, without parents, so two nodes of the same name give the same text.
  return MString(n ? n->name.c_str() : "");
}

QOM_WEAK MMatrix MFnDagNode::transformationMatrix(MStatus* st) const {
  // Called for the status alone; the matrix is the identity for every node.
  DagNode(obj_, st);
  return MMatrix();
}

// ---- Geometry function sets (replaced by the scene's)

QOM_WEAK MFnNurbsCurve::MFnNurbsCurve(const MObject& object, MStatus* ReturnStatus) {
  MStatus st = setObject(object);
  if (ReturnStatus) *ReturnStatus = st;
}
QOM_WEAK MObject MFnNurbsCurve::create(const MPointArray&, const MDoubleArray&, unsigned int, Form, bool, bool,
                                       const MObject&, MStatus* st) {
  if (st) *st = MS::kNotImplemented;
  return MObject();
}
QOM_WEAK int MFnNurbsCurve::numCVs(MStatus* st) const { if (st) *st = MS::kNotImplemented; return 0; }
QOM_WEAK int MFnNurbsCurve::numKnots(MStatus* st) const { if (st) *st = MS::kNotImplemented; return 0; }
QOM_WEAK int MFnNurbsCurve::degree(MStatus* st) const { if (st) *st = MS::kNotImplemented; return 0; }
QOM_WEAK MFnNurbsCurve::Form MFnNurbsCurve::form(MStatus* st) const { if (st) *st = MS::kNotImplemented; return kInvalid; }
// The array is emptied so that a caller who ignores the status doesn't work on old points.
QOM_WEAK MStatus MFnNurbsCurve::getCVs(MPointArray& a, MSpace::Space) const { a.clear(); return MS::kNotImplemented; }
QOM_WEAK MStatus MFnNurbsCurve::getKnots(MDoubleArray& a) const { a.clear(); return MS::kNotImplemented; }
// The two outputs are left as they were, so they can be used only after a success.
QOM_WEAK MStatus MFnNurbsCurve::getKnotDomain(double&, double&) const { return MS::kNotImplemented; }
QOM_WEAK MStatus MFnNurbsCurve::getPointAtParam(double, MPoint&, MSpace::Space) const { return MS::kNotImplemented; }
QOM_WEAK double MFnNurbsCurve::length(double, MStatus* st) const { if (st) *st = MS::kNotImplemented; return 0; }
QOM_WEAK double MFnNurbsCurve::findParamFromLength(double, MStatus* st) const { if (st) *st = MS::kNotImplemented; return 0; }

QOM_WEAK MFnMesh::MFnMesh(const MObject& object, MStatus* ReturnStatus) {
  MStatus st = setObject(object);
  if (ReturnStatus) *ReturnStatus = st;
}
QOM_WEAK MObject MFnMesh::create(int, int, const MFloatPointArray&, const MIntArray&, const MIntArray&, MObject,
                                 MStatus* st) {
  if (st) *st = MS::kNotImplemented;
  return MObject();
}
QOM_WEAK int MFnMesh::numVertices(MStatus* st) const { if (st) *st = MS::kNotImplemented; return 0; }
QOM_WEAK int MFnMesh::numPolygons(MStatus* st) const { if (st) *st = MS::kNotImplemented; return 0; }
QOM_WEAK int MFnMesh::numFaceVertices(MStatus* st) const { if (st) *st = MS::kNotImplemented; return 0; }
QOM_WEAK int MFnMesh::numNormals(MStatus* st) const { if (st) *st = MS::kNotImplemented; return 0; }
QOM_WEAK int MFnMesh::numUVs(MStatus* st) const { if (st) *st = MS::kNotImplemented; return 0; }
QOM_WEAK int MFnMesh::numColors(MStatus* st) const { if (st) *st = MS::kNotImplemented; return 0; }
QOM_WEAK MStatus MFnMesh::getPoints(MFloatPointArray& a, MSpace::Space) const { a.clear(); return MS::kNotImplemented; }
QOM_WEAK MStatus MFnMesh::getPoints(MPointArray& a, MSpace::Space) const { a.clear(); return MS::kNotImplemented; }
// Counts and vertex indices belong together, so both are emptied.
QOM_WEAK MStatus MFnMesh::getVertices(MIntArray& c, MIntArray& v) const { c.clear(); v.clear(); return MS::kNotImplemented; }
QOM_WEAK MStatus MFnMesh::getTriangles(MIntArray& c, MIntArray& v) const { c.clear(); v.clear(); return MS::kNotImplemented; }
QOM_WEAK MStatus MFnMesh::setVertexNormals(MVectorArray&, MIntArray&, MSpace::Space) { return MS::kNotImplemented; }
QOM_WEAK MStatus MFnMesh::getVertexNormal(int, bool, MVector&, MSpace::Space) const { return MS::kNotImplemented; }
QOM_WEAK MStatus MFnMesh::getVertexNormal(int, MVector&, MSpace::Space) const { return MS::kNotImplemented; }
QOM_WEAK MStatus MFnMesh::setVertexColors(MColorArray&, MIntArray&, MDGModifier*, MColorRepresentation) {
  return MS::kNotImplemented;
}
QOM_WEAK MStatus MFnMesh::getVertexColors(MColorArray& c, const MString*, const MColor*) const {
  c.clear();
  return MS::kNotImplemented;
}
QOM_WEAK MStatus MFnMesh::setUVs(const MFloatArray&, const MFloatArray&, const MString*) { return MS::kNotImplemented; }
QOM_WEAK MStatus MFnMesh::assignUVs(const MIntArray&, const MIntArray&, const MString*) { return MS::kNotImplemented; }
QOM_WEAK MStatus MFnMesh::getUVs(MFloatArray& u, MFloatArray& v, const MString*) const {
  u.clear();
  v.clear();
  return MS::kNotImplemented;
}
QOM_WEAK MStatus MFnMesh::getAssignedUVs(MIntArray& c, MIntArray& i, const MString*) const {
  c.clear();
  i.clear();
  return MS::kNotImplemented;
}

QOM_WEAK MFnParticleSystem::MFnParticleSystem(const MObject& object, MStatus* ReturnStatus) {
  MStatus st = setObject(object);
  if (ReturnStatus) *ReturnStatus = st;
}
QOM_WEAK unsigned int MFnParticleSystem::count(MStatus* st) const { if (st) *st = MS::kNotImplemented; return 0; }
// There is no status to return; an empty array is the one sign that there are no particles.
QOM_WEAK void MFnParticleSystem::position(MVectorArray& a) const { a.clear(); }
QOM_WEAK void MFnParticleSystem::radius(MDoubleArray& a) const { a.clear(); }
QOM_WEAK void MFnParticleSystem::velocity(MVectorArray& a) const { a.clear(); }
// Reports success, unlike count: "no colours per particle" is a valid answer, and callers can go
// on without them.
QOM_WEAK bool MFnParticleSystem::hasRgb(MStatus* st) const { if (st) *st = MS::kSuccess; return false; }
QOM_WEAK bool MFnParticleSystem::hasRadius(MStatus* st) const { if (st) *st = MS::kSuccess; return false; }
QOM_WEAK void MFnParticleSystem::rgb(MVectorArray& a) const { a.clear(); }

// ---- Time and threads

static double SecondsPer(MTime::Unit u) {
  // Length of one unit in seconds. An unknown unit gives 0, which the functions below use as their
  // test for a valid unit and which keeps it from being divided by.
  switch (u) {
    case MTime::kHours: return 3600.0;
    case MTime::kMinutes: return 60.0;
    case MTime::kSeconds: return 1.0;
    case MTime::kMilliseconds: return 0.001;
    case MTime::kGames: return 1.0 / 15.0;
    case MTime::kFilm: return 1.0 / 24.0;
    case MTime::kPALFrame: return 1.0 / 25.0;
    case MTime::kNTSCFrame: return 1.0 / 30.0;
    case MTime::kShowScan: return 1.0 / 48.0;
    case MTime::kPALField: return 1.0 / 50.0;
    case MTime::kNTSCField: return 1.0 / 60.0;
    default: return 0.0;
  }
}

QOM_WEAK MTime::MTime() : value_(0), unit_(kFilm) {}

// An unknown unit is replaced by kFilm while the number stays the same, so unit_ is valid in every
// time built here.
QOM_WEAK MTime::MTime(double value, Unit unit) : value_(value), unit_(SecondsPer(unit) > 0 ? unit : kFilm) {}

QOM_WEAK MStatus MTime::setUnit(Unit unit) {
  if (!(SecondsPer(unit) > 0)) return MS::kInvalidParameter;
  // Must come before unit_ changes, because as() reads the old unit: 48 in kFilm becomes 2 in
  // kSeconds. In the other order as() would see equal units and return 48.
  value_ = as(unit);
  unit_ = unit;
  return MS::kSuccess;
}

QOM_WEAK double MTime::as(Unit unit) const {
  double to = SecondsPer(unit);
  if (!(to > 0)) return 0.0;
  // Returns the stored number untouched, so asking in the same unit brings no rounding error.
  if (unit == unit_) return value_;
  // Goes through seconds: 24 in kFilm is 24 / 24 = 1 second, and 1 / (1 / 30) = 30 in kNTSCFrame.
  return value_ * SecondsPer(unit_) / to;
}

// Compares moments, not number and unit, so 1 in kMinutes equals 60 in kSeconds. The comparison is
// exact; conversions that round differently can make close times unequal.
QOM_WEAK bool MTime::operator==(const MTime& o) const { return as(kSeconds) == o.as(kSeconds); }

QOM_WEAK MTime::Unit MTime::uiUnit() { return standin::State().unit; }

QOM_WEAK MStatus MTime::setUIUnit(Unit unit) {
  // Refused here so that the shared unit stays one that SecondsPer knows; as() would return 0 for
  // any other.
  if (!(SecondsPer(unit) > 0)) return MS::kInvalidParameter;
  standin::SetTimeUnit(unit);
  return MS::kSuccess;
}

// The state holds the time as a bare number, which has a meaning only together with the scene's
// unit.
QOM_WEAK MTime MAnimControl::currentTime() { return MTime(standin::State().time, standin::State().unit); }

QOM_WEAK MStatus MAnimControl::setCurrentTime(const MTime& time) {
  // Converted to the scene's unit first: 2 seconds with a kFilm scene is passed on as 48.
  standin::SetCurrentTime(time.as(standin::State().unit));
  return MS::kSuccess;
}

QOM_WEAK MTime MAnimControl::minTime() { return standin::State().minTime; }

QOM_WEAK MTime MAnimControl::maxTime() { return standin::State().maxTime; }

QOM_WEAK MStatus MAnimControl::setMinMaxTime(const MTime& minTime, const MTime& maxTime) {
  // Kept as full times with their own units, so a later change of the scene's unit doesn't alter
  // their meaning. The order of the two isn't tested.
  standin::State().minTime = minTime;
  standin::State().maxTime = maxTime;
  return MS::kSuccess;
}

// Read with an atomic load, so the count can be asked for while another thread changes it.
QOM_WEAK int MThreadUtils::getNumThreads() { return standin::State().threads.load(); }
