// The registry of node types and commands: MFnPlugin, MPxNode::addAttribute and
// attributeAffects, built-in types and the read-back for tests.
#include <maya/MFnPlugin.h>
#include <maya/MPxNode.h>

#include <algorithm>
#include <new>

#include "graph_internal.h"

namespace standin {
namespace {

// Holds the node types and commands known to the host and builds new types. A registration creates
// a TypeRec and passes it to Build, which marks it as under construction and runs its initializer;
// addAttribute and attributeAffects find their target through that mark and fail outside it.
// Built-in types are installed on the first call of Reg(), through functions that Hooks objects
// have put on a list. Types are shared pointers, so a record can outlive its removal from the
// registry. The loader asks ModuleInUse before it closes a module.
struct HookLists {
  std::vector<void (*)()> installers, resets;
};
// Created on first call and never deleted, so static Hooks objects can use it whatever the order
// in which source files are initialized.
HookLists& Hooked() {
  static HookLists* h = new HookLists;
  return *h;
}

// The building pointer is set only while an initializer runs, and types under construction are not
// yet in the list.
struct Registry {
  std::vector<std::shared_ptr<TypeRec>> types;  // registered, in order
  std::vector<CommandRec> commands;
  TypeRec* building = nullptr;                  // type whose initializer runs
  bool installed = false;
};

Registry& RawReg() {
  static Registry* r = new Registry;
  return *r;
}

// The registry with the built-in types installed.
Registry& Reg() {
  Registry& r = RawReg();
  if (!r.installed) {
    // Set before the installers run: they register types through Build, which calls Reg() again,
    // and without the mark that would recurse without end. An installer added after this point is
    // not run, so Hooks must be constructed before the registry is first used.
    r.installed = true;
    for (void (*f)() : Hooked().installers) f();
  }
  return r;
}

int ModuleOf(const MObject& plugin) {
  const PluginObj* p = As<PluginObj>(plugin);
  // -1 stands for no module, and ModuleInUse answers false for it.
  return p ? p->module : -1;
}

// Runs the initializer on t; registers t on success, else drops what it added.
MStatus Build(const std::shared_ptr<TypeRec>& t) {
  Registry& r = Reg();
  // One type is built at a time; an initializer that tries to register another type gets a
  // failure, as a nested build would overwrite the building pointer.
  if (r.building) return MS::kFailure;
  for (const auto& other : r.types)
    if (other->name == t->name || other->id == t->id) return MS::kFailure;
  r.building = t.get();
  MStatus st = t->init ? t->init() : MStatus(MS::kSuccess);
  r.building = nullptr;
  if (!st) {
    // Detaches the attributes from the failed type. They may live on in the plug-in's own
    // variables, where a left-over owner would point to a dropped record and make addAttribute
    // refuse them in a later attempt.
    for (const MObject& o : t->attrs) {
      AttrRec* a = As<AttrRec>(o);
      a->owner = nullptr;
      a->index = -1;
      a->affects.clear();
      a->affected = false;
    }
    t->attrs.clear();
    t->affectsList.clear();
    return st;
  }
  try {
    r.types.push_back(t);
  } catch (...) {
    return MS::kInsufficientMemory;
  }
  t->registered = true;
  return MS::kSuccess;
}

// Find looks at long and short names alike, so a new long name also clashes with an existing short
// one.
bool NameTaken(const TypeRec* t, const std::string& name) { return t->Find(name) != nullptr; }

AttrInfo InfoOf(const AttrRec* a) {
  AttrInfo i;
  i.kind = a->kind;
  i.longName = a->longName;
  i.shortName = a->shortName;
  i.hasNiceName = a->hasNiceName;
  i.niceName = a->niceName;
  i.defaultValue = a->defNum;
  for (int k = 0; k < 3; ++k) i.defaultColor[k] = a->defColor[k];
  const DataObj* d = As<DataObj>(a->defData);
  i.hasDefaultData = d != nullptr;
  // The text is filled for string data only; for other default data hasDefaultData is the only
  // sign.
  if (d && d->kind == MFnData::kString) i.defaultText = d->text.str();
  i.hasSoftMin = a->hasSoftMin;
  i.hasSoftMax = a->hasSoftMax;
  i.softMin = a->softMin;
  i.softMax = a->softMax;
  for (const auto& f : a->fields) i.fields.emplace_back(f.first, (int)f.second);
  i.readable = a->readable;
  i.writable = a->writable;
  i.storable = a->storable;
  i.keyable = a->keyable;
  i.array = a->array;
  i.usesArrayDataBuilder = a->builder;
  i.hidden = a->hidden;
  for (const MObject& c : a->children) i.children.push_back(As<AttrRec>(c)->longName);
  return i;
}

}  // namespace

AttrRec* TypeRec::Find(const std::string& name) const {
  // Children sit in the same flat list as their parents, so they are found by their own names too.
  for (const MObject& o : attrs) {
    AttrRec* a = As<AttrRec>(o);
    if (a->longName == name || a->shortName == name) return a;
  }
  return nullptr;
}

Hooks::Hooks(void (*install)(), void (*reset)()) {
  if (install) Hooked().installers.push_back(install);
  if (reset) Hooked().resets.push_back(reset);
}

void RunResetHooks() {
  // Makes sure the built-ins are installed before the reset functions run, even when nothing has
  // used the registry yet.
  Reg();
  for (void (*f)() : Hooked().resets) f();
}

MStatus RegisterBuiltinType(const char* name, MTypeId id, MFn::Type apiType, std::vector<MFn::Type> fns, bool dag,
                            MCreatorFunction creator, MInitializeFunction init) {
  if (!name || !*name || !creator) return MS::kInvalidParameter;
  std::shared_ptr<TypeRec> t(new (std::nothrow) TypeRec);
  if (!t) return MS::kInsufficientMemory;
  t->name = name;
  t->id = id;
  t->apiType = apiType;
  t->fns = std::move(fns);
  t->dag = dag;
  t->builtin = true;
  t->creator = creator;
  t->init = init;
  return Build(t);
}

std::shared_ptr<TypeRec> FindType(const std::string& name) {
  for (const auto& t : Reg().types)
    if (t->name == name) return t;
  return nullptr;
}

std::shared_ptr<TypeRec> FindTypeById(unsigned int id) {
  for (const auto& t : Reg().types)
    if (t->id.id() == id) return t;
  return nullptr;
}

const CommandRec* FindCommand(const std::string& name) {
  // The result points into the command vector: registering or removing a command can make it
  // invalid, so it should not be kept.
  for (const CommandRec& c : Reg().commands)
    if (c.name == name) return &c;
  return nullptr;
}

bool ModuleInUse(int module) {
  if (module < 0) return false;
  Registry& r = Reg();
  for (const auto& t : r.types)
    if (t->module == module) return true;
  for (const CommandRec& c : r.commands)
    if (c.module == module) return true;
  // Nodes count even when their type is no longer registered, because they still hold the type
  // record and with it function pointers into the module.
  for (NodeRec* n : SceneNodes())
    if (n->type->module == module) return true;
  return false;
}

std::vector<TypeInfo> RegisteredTypes(bool includeBuiltins) {
  std::vector<TypeInfo> out;
  for (const auto& t : Reg().types)
    if (includeBuiltins || !t->builtin) out.push_back(TypeInfo{t->name, t->id.id(), t->builtin});
  return out;
}

std::vector<std::string> RegisteredCommands() {
  std::vector<std::string> out;
  for (const CommandRec& c : Reg().commands) out.push_back(c.name);
  return out;
}

bool TypeAttributes(const char* typeName, std::vector<AttrInfo>& out) {
  out.clear();
  // A null name is looked up as the empty one, which is never found since both ways of registering
  // a type refuse it.
  std::shared_ptr<TypeRec> t = FindType(typeName ? typeName : "");
  if (!t) return false;
  for (const MObject& o : t->attrs) {
    const AttrRec* a = As<AttrRec>(o);
    // Children are left out of the top level; InfoOf lists their long names under the parent.
    if (!a->parent) out.push_back(InfoOf(a));
  }
  return true;
}

bool TypeAffects(const char* typeName, std::vector<std::pair<std::string, std::string>>& out) {
  out.clear();
  std::shared_ptr<TypeRec> t = FindType(typeName ? typeName : "");
  if (!t) return false;
  // Pairs come as (changing attribute, affected attribute) in the order they were declared,
  // without repeats.
  for (const auto& p : t->affectsList) out.emplace_back(p.first->longName, p.second->longName);
  return true;
}

MObject NewPluginObject() {
  PluginObj* p = new (std::nothrow) PluginObj;
  return MObject(p);
}

}  // namespace standin

using standin::AttrRec;
using standin::Reg;
using standin::TypeRec;

// ---- MFnPlugin

MFnPlugin::MFnPlugin() : vendor_("Unknown"), version_("Unknown"), apiVersion_("Any") {}

MFnPlugin::MFnPlugin(MObject& object, const char* vendor, const char* version, const char* requiredApiVersion,
                     MStatus* ReturnStatus)
    : vendor_(vendor), version_(version), apiVersion_(requiredApiVersion) {
  // The object is kept even if it is not a plug-in object. Only the status shows that, and later
  // registrations then belong to module -1.
  obj_ = object;
  if (ReturnStatus) *ReturnStatus = object.hasFn(MFn::kPluginObject) ? MS::kSuccess : MS::kInvalidParameter;
}

MFnPlugin::~MFnPlugin() {}

MString MFnPlugin::vendor(MStatus* st) const { if (st) *st = MS::kSuccess; return vendor_; }
MString MFnPlugin::version(MStatus* st) const { if (st) *st = MS::kSuccess; return version_; }
MString MFnPlugin::apiVersion(MStatus* st) const { if (st) *st = MS::kSuccess; return apiVersion_; }
// The name and the load path are fixed values and do not depend on the loaded module.
MString MFnPlugin::name(MStatus* st) const { if (st) *st = MS::kSuccess; return MString("qoMesher5"); }
MString MFnPlugin::loadPath(MStatus* st) const { if (st) *st = MS::kSuccess; return MString(); }

MStatus MFnPlugin::registerNode(const MString& typeName, const MTypeId& typeId, MCreatorFunction creatorFunction,
                                MInitializeFunction initFunction, MPxNode::Type type, const MString*) {
  // The forced failure is tested before the arguments, so a test can trigger it without a type
  // being created.
  if (standin::ShouldFail("MFnPlugin", "registerNode", typeName.asChar())) return MS::kFailure;
  if (typeName.length() == 0 || !creatorFunction) return MS::kInvalidParameter;
  std::shared_ptr<TypeRec> t(new (std::nothrow) TypeRec);
  if (!t) return MS::kInsufficientMemory;
  t->name = typeName.str();
  t->id = typeId;
  t->nodeKind = type;
  t->creator = creatorFunction;
  t->init = initFunction;
  // Ties the type to its module, which keeps that module mapped while the type is registered or a
  // node of it exists.
  t->module = standin::ModuleOf(obj_);
  return standin::Build(t);
}

MStatus MFnPlugin::deregisterNode(const MTypeId& typeId) {
  std::shared_ptr<TypeRec> t = standin::FindTypeById(typeId.id());
  // The type is looked up first because faults are keyed by name while the caller gives just an
  // id; an unknown id passes null.
  if (standin::ShouldFail("MFnPlugin", "deregisterNode", t ? t->name.c_str() : nullptr)) return MS::kFailure;
  if (!t || t->builtin) return MS::kFailure;
  auto& types = Reg().types;
  // The search cannot miss, as t came from this same list. The local shared pointer keeps the
  // record alive for the line after the erase, and existing nodes keep their type.
  types.erase(std::find(types.begin(), types.end(), t));
  t->registered = false;
  return MS::kSuccess;
}

MStatus MFnPlugin::registerCommand(const MString& commandName, MCreatorFunction creatorFunction,
                                   MCreateSyntaxFunction) {
  if (standin::ShouldFail("MFnPlugin", "registerCommand", commandName.asChar())) return MS::kFailure;
  if (commandName.length() == 0 || !creatorFunction) return MS::kInvalidParameter;
  // A command name can be registered once; a second attempt fails and leaves the first command as
  // it was. The syntax function is not used.
  if (standin::FindCommand(commandName.str())) return MS::kFailure;
  standin::CommandRec c;
  c.name = commandName.str();
  c.creator = creatorFunction;
  c.module = standin::ModuleOf(obj_);
  try {
    Reg().commands.push_back(c);
  } catch (...) {
    return MS::kInsufficientMemory;
  }
  return MS::kSuccess;
}

MStatus MFnPlugin::deregisterCommand(const MString& commandName) {
  if (standin::ShouldFail("MFnPlugin", "deregisterCommand", commandName.asChar())) return MS::kFailure;
  auto& cmds = Reg().commands;
  for (size_t i = 0; i < cmds.size(); ++i)
    if (cmds[i].name == commandName.str()) {
      // Erasing keeps the order of the remaining commands, which RegisteredCommands reports.
      cmds.erase(cmds.begin() + (long)i);
      return MS::kSuccess;
    }
  return MS::kFailure;
}

// ---- Attribute declarations of the type under construction

MStatus MPxNode::addAttribute(const MObject& attr) {
  AttrRec* a = standin::As<AttrRec>(attr);
  if (standin::ShouldFail("MPxNode", "addAttribute", a ? a->longName.c_str() : nullptr)) return MS::kFailure;
  TypeRec* t = Reg().building;
  if (!a) return MS::kInvalidParameter;
  // Works only inside an initializer. An attribute can belong to one type, and a child cannot be
  // added by itself: it comes in with its parent, so children must be attached to the parent
  // before this call.
  if (!t || a->owner || a->parent) return MS::kFailure;
  if (standin::NameTaken(t, a->longName) || standin::NameTaken(t, a->shortName)) return MS::kFailure;
  // The children are checked before anything changes, so a clash in the last one leaves the type
  // and the attributes untouched.
  for (const MObject& c : a->children) {
    const AttrRec* ca = standin::As<AttrRec>(c);
    if (ca->owner || standin::NameTaken(t, ca->longName) || standin::NameTaken(t, ca->shortName))
      return MS::kFailure;
  }
  try {
    // Space is reserved up front so that the appends below need no allocation and cannot stop
    // halfway with a parent added but not its children.
    t->attrs.reserve(t->attrs.size() + 1 + a->children.size());
  } catch (...) {
    return MS::kInsufficientMemory;
  }
  a->owner = t;
  // The index is the position in attrs and also selects the node's state entry. With 2 attributes
  // present, a colour with 3 children gets index 2 and its children 3, 4 and 5.
  a->index = (int)t->attrs.size();
  t->attrs.push_back(attr);
  for (const MObject& c : a->children) {
    AttrRec* ca = standin::As<AttrRec>(c);
    ca->owner = t;
    ca->index = (int)t->attrs.size();
    t->attrs.push_back(c);
  }
  return MS::kSuccess;
}

MStatus MPxNode::attributeAffects(const MObject& whenChanges, const MObject& isAffected) {
  AttrRec* w = standin::As<AttrRec>(whenChanges);
  AttrRec* a = standin::As<AttrRec>(isAffected);
  if (standin::ShouldFail("MPxNode", "attributeAffects", w ? w->longName.c_str() : nullptr)) return MS::kFailure;
  TypeRec* t = Reg().building;
  // Both attributes must already have been added to the type being built, so addAttribute has to
  // come first for each.
  if (!t || !w || !a || w->owner != t || a->owner != t) return MS::kFailure;
  // Declaring the same pair again succeeds without a second entry, which keeps affectsList free of
  // repeats.
  if (std::find(w->affects.begin(), w->affects.end(), a) == w->affects.end()) {
    try {
      w->affects.push_back(a);
      t->affectsList.emplace_back(w, a);
    } catch (...) {
      return MS::kInsufficientMemory;
    }
  }
  a->affected = true;
  return MS::kSuccess;
}
