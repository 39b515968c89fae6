// The stand-in's internal model, shared by the host/*.cpp files.
//
// Everything an MObject can hold derives from Object (reference counted):
//   AttrRec  an attribute made by an MFn*Attribute::create call, owned by one type
//            once added; colour children are AttrRecs with a parent.
//   NodeRec  a node instance: its type, name, the MPxNode made by the creator
//            (plug-in and built-in types alike), its data block, connections and,
//            for DAG nodes, parent and children.
//   DataObj  typed data (string, mesh, NURBS curve, matrix, arrays) that travels
//            through plugs and data handles; a DataObj reached through a plug is
//            shared and read-only: copy it (CopyData) before changing it.
//   PluginObj the plug-in object handed to initializePlugin (its module id).
// Types (TypeRec) are registered by MFnPlugin::registerNode or, for built-in types,
// RegisterBuiltinType: both run the type's initializer, which declares attributes
// with MPxNode::addAttribute / attributeAffects. A node computes through its
// MPxNode::compute; Evaluate pulls connected sources and computes dirty plugs.
// The graph is single-threaded (the log, progress record, faults and handle count
// are thread-safe).
#pragma once

#include <maya/MFn.h>
#include <maya/MFnData.h>
#include <maya/MFnNumericData.h>
#include <maya/MFnPlugin.h>
#include <maya/MMatrix.h>
#include <maya/MObject.h>
#include <maya/MPlug.h>
#include <maya/MPxNode.h>
#include <maya/MStatus.h>
#include <maya/MString.h>
#include <maya/MTime.h>
#include <maya/MTypeId.h>
#include <qomhost/array_store.h>
#include <qomhost/standin.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace standin {

struct TypeRec;
struct NodeRec;
struct PlugRef;

// ---- Objects behind MObject.
struct Object {
  std::atomic<int> refs{0};
  virtual ~Object() {}
  virtual MFn::Type ApiType() const = 0;
  virtual bool HasFn(MFn::Type t) const { return t == MFn::kBase || t == ApiType(); }
};
template <class T>
T* As(const MObject& o) {
  return dynamic_cast<T*>(o.standinObject());
}

// ---- Attributes.
struct AttrRec : Object {
  AttrKind kind = AttrKind::kNumeric;
  MFnNumericData::Type numType = MFnNumericData::kInvalid;
  MFnData::Type dataType = MFnData::kInvalid;  // typed attributes
  std::string longName, shortName;
  bool hasNiceName = false;
  std::string niceName;
  double defNum = 0;                 // numeric, enum
  float defColor[3] = {0, 0, 0};     // colour
  MObject defData;                   // typed: the default data object (may be null)
  bool hasSoftMin = false, hasSoftMax = false, hasMin = false, hasMax = false;
  double softMin = 0, softMax = 0, minValue = 0, maxValue = 0;
  std::vector<std::pair<std::string, short>> fields;  // enum, in the order added
  bool readable = true, writable = true, storable = true, keyable = false;
  bool array = false, builder = false, hidden = false, connectable = true;
  AttrRec* parent = nullptr;         // colour child: its compound
  int childIndex = -1;               // 0, 1, 2 for R, G, B
  std::vector<MObject> children;
  TypeRec* owner = nullptr;          // set by addAttribute
  int index = -1;                    // position in owner->attrs
  std::vector<AttrRec*> affects;     // attributes this one affects, in declaration order
  bool affected = false;             // something affects it: computed on demand

  MFn::Type ApiType() const override;
  bool HasFn(MFn::Type t) const override;
  bool IsNumericKind() const;
};

// ---- Typed data.
struct MeshGeom {
  std::vector<float> points;        // x, y, z per vertex
  std::vector<int> counts;          // corners per polygon
  std::vector<int> connects;        // vertex per corner
  std::vector<double> normals;      // x, y, z per vertex (empty: none)
  std::vector<float> colors;        // r, g, b, a per vertex (empty: none)
  std::vector<unsigned char> hasColor;  // per vertex, when colors is not empty
  std::vector<float> u, v;          // the UV set
  std::vector<int> uvCounts, uvIds; // UV id per corner
};
struct CurveGeom {
  int degree = 1;
  int form = 1;                      // MFnNurbsCurve::Form
  std::vector<double> cvs;           // x, y, z, w per CV
  std::vector<double> knots;         // numCVs + degree - 1
};
struct DataObj : Object {
  MFnData::Type kind = MFnData::kInvalid;
  MString text;                      // kString
  MeshGeom mesh;                     // kMesh
  CurveGeom curve;                   // kNurbsCurve
  MMatrix matrix;                    // kMatrix: the value; geometry: world matrix
  bool hasMatrix = false;            // geometry carries a world matrix
  std::vector<double> numbers;       // numeric arrays
  MFn::Type ApiType() const override;
  bool HasFn(MFn::Type t) const override;
};
MObject NewData(MFnData::Type kind, DataObj** out = nullptr);
// A fresh copy of a data object (null stays null).
MObject CopyData(const MObject& data);

// ---- Plug-in object.
struct PluginObj : Object {
  int module = -1;
  MFn::Type ApiType() const override { return MFn::kPluginObject; }
};

// ---- Node types and commands.
struct TypeRec {
  std::string name;
  MTypeId id;
  MPxNode::Type nodeKind = MPxNode::kDependNode;
  MFn::Type apiType = MFn::kPluginDependNode;
  std::vector<MFn::Type> fns;        // further hasFn answers (kDagNode, kShape, ...)
  bool dag = false;
  bool builtin = false;
  MCreatorFunction creator = nullptr;
  MInitializeFunction init = nullptr;
  int module = -1;                   // registering module, -1 for built-in types
  bool registered = false;
  std::vector<MObject> attrs;        // every attribute incl. colour children, in order
  std::vector<std::pair<AttrRec*, AttrRec*>> affectsList;  // declaration order
  // Optional: plugs of other nodes that a change of `changed` dirties besides
  // affects and connections (a transform: its descendants' world outputs).
  void (*extraDirty)(const PlugRef& changed, std::vector<PlugRef>& out) = nullptr;
  AttrRec* Find(const std::string& name) const;            // long or short name
};
struct CommandRec {
  std::string name;
  MCreatorFunction creator = nullptr;
  int module = -1;
};
// Registers a built-in node type through its initializer; called by installers.
MStatus RegisterBuiltinType(const char* name, MTypeId id, MFn::Type apiType, std::vector<MFn::Type> fns,
                            bool dag, MCreatorFunction creator, MInitializeFunction init);
// Installer functions run once, on first use of the registry (built-in types), and
// reset hooks after every ResetScene (default nodes). Register them from static
// objects: static standin::Hooks h(&Install, &Reset);
struct Hooks {
  Hooks(void (*install)(), void (*reset)());
};
void RunResetHooks();
std::shared_ptr<TypeRec> FindType(const std::string& name);
std::shared_ptr<TypeRec> FindTypeById(unsigned int id);
const CommandRec* FindCommand(const std::string& name);
// True when the module still has registered types or commands, or live nodes.
bool ModuleInUse(int module);
// Unmaps unloaded modules that nothing uses any more (after nodes went away).
void ReleaseUnusedModules();

// ---- Values and the data block.
struct Value {
  double num = 0;                    // numeric, enum
  float f3[3] = {0, 0, 0};           // colour
  MString str;                       // string attributes
  MMatrix mat;                       // matrix attributes
  MObject data;                      // other typed attributes
};
struct Slot {
  Value v;
  bool dirty = false;
};
struct AttrState {
  Slot single;                       // non-array attributes
  std::map<unsigned int, Slot> elems;  // array attributes, by logical index
  bool dirty = false;                // whole attribute dirty (arrays: new elements too)
};
// One plug: node, attribute, logical index (-1: not an element).
struct PlugRef {
  NodeRec* node = nullptr;
  AttrRec* attr = nullptr;
  int index = -1;
  bool operator==(const PlugRef& o) const { return node == o.node && attr == o.attr && index == o.index; }
};
typedef std::pair<AttrRec*, int> PlugKey;

struct NodeExt {  // per-node data of built-in types (subclass it)
  virtual ~NodeExt() {}
};

struct NodeRec : Object {
  std::shared_ptr<TypeRec> type;
  std::string name;
  MPxNode* user = nullptr;           // owned
  bool alive = true;
  std::vector<AttrState> state;      // by AttrRec::index
  std::map<PlugKey, PlugRef> inputs;        // destination plug here -> source
  std::multimap<PlugKey, PlugRef> outputs;  // source plug here -> destinations
  std::vector<PlugKey> computing;    // plugs in compute (re-entry guard)
  NodeRec* parent = nullptr;         // DAG
  std::vector<NodeRec*> children;    // DAG, in order
  std::unique_ptr<NodeExt> ext;
  MFn::Type ApiType() const override;
  bool HasFn(MFn::Type t) const override;
  void Attach(MPxNode* node) { user = node; node->node_ = this; }
};

// ---- Scene.
// Creates a node with exactly that name (fails on an unknown type); the creator,
// then the data block at defaults, then postConstructor.
NodeRec* NewNode(const std::string& typeName, const std::string& name, MStatus* status);
void RemoveNode(NodeRec* node);     // disconnects, unparents, destroys the MPxNode
std::vector<NodeRec*> SceneNodes(); // live nodes in creation order
NodeRec* NodeByName(const std::string& name);
void SetParent(NodeRec* child, NodeRec* parent);  // null: to the world
MObject ObjectOf(NodeRec* node);
// base followed by the lowest number >= 1 that gives a free node name.
std::string FreeName(const std::string& base);
std::vector<MObject>& ActiveSelection();

// ---- Plugs.
PlugRef RefOf(const MPlug& plug);
MPlug PlugOf(const PlugRef& ref);
std::string PlugName(const PlugRef& ref);
// The slot of a plug (a colour child gives its compound's slot); create makes a
// missing array element. Null when there is none.
Slot* SlotOf(const PlugRef& ref, bool create);
void InitValue(AttrRec* attr, Value& v);   // the attribute's default
// Pulls the plug's value: a connected destination copies its source, a dirty
// computed plug runs compute. Never null for a valid plug (status reports failure).
Value* Evaluate(const PlugRef& ref, MStatus* status);
// Writes a value (not to a connected destination) and dirties what depends on it.
MStatus SetPlugValue(const PlugRef& ref, const Value& value);
// Marks ref dirty and everything depending on it through affects and connections.
void MarkDirty(const PlugRef& ref);
bool PlugDirty(const PlugRef& ref);
void SetPlugClean(const PlugRef& ref);
MStatus ConnectPlugs(const PlugRef& src, const PlugRef& dst, bool force);
MStatus DisconnectPlugs(const PlugRef& src, const PlugRef& dst);

// ---- Records and state.
void RecordCompute(const std::string& node, const std::string& plug, MStatus status);
void RecordCommand(const std::string& text, MStatus status);
void AddLog(LogKind kind, const std::string& text);
void RecordProgress(const ProgressCall& call);
// Processors of the machine (at least 1): the host's default thread count.
int MachineThreads();

struct HostState {
  std::atomic<bool> interactive{true};
  std::atomic<int> threads{MachineThreads()};
  std::atomic<int> openHandles{0};
  double time = 1.0;
  MTime::Unit unit = MTime::kFilm;
  MTime minTime, maxTime;
  MString commandResult;             // MPxCommand::setResult
};
HostState& State();

// Number conversions that never reach an out-of-range cast (NaN gives 0).
inline int ToInt(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return (int)v;
}
inline short ToShort(double v) {
  int i = ToInt(v);
  return (short)(i > 32767 ? 32767 : (i < -32768 ? -32768 : i));
}

}  // namespace standin
