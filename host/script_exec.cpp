// The script interpreter behind MGlobal::executeCommand: createNode, connectAttr,
// disconnectAttr, sets, select, setAttr, getAttr, currentTime, dgdirty, the
// commands tools add and the registered plug-in commands (through MArgList).
// Every executeCommand call is recorded with its status.
#include <maya/MArgList.h>
#include <maya/MGlobal.h>
#include <maya/MPxCommand.h>
#include <qomhost/standin_scene.h>

#include "scene_internal.h"
#include "script_lexer.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

namespace standin {
namespace {

// In the built-in commands word 0 is the command's name, so their arguments start at index 1.
typedef std::vector<std::string> Words;

// A command added by a tool; user is passed back to fn on each call and is not freed here.
struct ToolCommand {
  ScriptCommandFn fn;
  void* user;
};

// Built on first use and never deleted, so it can be used during static initialization and remains
// usable while other statics are destroyed.
std::map<std::string, ToolCommand>& ToolCommands() {
  static auto* m = new std::map<std::string, ToolCommand>;
  return *m;
}

std::string& LastError() {
  static auto* s = new std::string;
  return *s;
}

// Stores the text that LastCommandError() returns and passes the status through, so a command can
// report and return in one statement.
MStatus Fail(MStatus st, const std::string& why) {
  LastError() = why;
  return st;
}

// Exactly one node named by text (a name, a partial path or a pattern).
NodeRec* OneNode(const std::string& text, std::string& why) {
  // Checked before matching, so text with characters no name can have gets its own message. A
  // pattern is fine as long as it matches a single node.
  if (!qomhost::IsNamePattern(text)) {
    why = "invalid object name \"" + text + "\"";
    return nullptr;
  }
  std::vector<NodeRec*> hits = MatchNodes(text);
  if (hits.size() != 1) {
    why = (hits.empty() ? "no object matches name \"" : "more than one object matches name \"") + text + "\"";
    return nullptr;
  }
  return hits[0];
}

// "node.attr", "node.attr[i]" or "node.compound[i].child" as a plug.
bool ResolvePlug(const std::string& text, PlugRef& out, std::string& why) {
  qomhost::PlugPath p;
  // Two names at most, a compound and its child. ParsePlugPath also refuses '*' in the node part,
  // so a plug cannot be addressed by pattern.
  if (!qomhost::ParsePlugPath(text, p) || p.attrs.size() > 2) {
    why = "invalid plug \"" + text + "\"";
    return false;
  }
  NodeRec* n = OneNode(p.node, why);
  if (!n) return false;
  AttrRec* a = n->type->Find(p.attrs.back());
  // With two names the first has to be the direct parent of the second. A child given alone, as in
  // "node.child", is accepted too.
  if (p.attrs.size() == 2) {
    AttrRec* parent = n->type->Find(p.attrs[0]);
    if (!parent || !a || a->parent != parent) a = nullptr;
  }
  long index = p.indices[0];
  // Only the first name may carry an index: "n.c[2].x" gives child x with index 2, while
  // "n.c.x[2]" is refused.
  if (p.attrs.size() == 2 && p.indices[1] >= 0) a = nullptr;
  if (!a) {
    why = "no attribute \"" + text + "\"";
    return false;
  }
  // The index belongs to the top attribute, so a child is indexed only when its parent is an
  // array. An index of -1 means none was given.
  AttrRec* root = a->parent ? a->parent : a;
  if (index >= 0 && !root->array) {
    why = "\"" + text + "\" is not an array element";
    return false;
  }
  // The cast keeps the value, because ParsePlugPath refuses indices above 2147483647.
  out = PlugRef{n, a, (int)index};
  return true;
}

// Shared by getAttr and MPxCommand::setResult(double); asFloat loosens the read-back test to float
// precision, so a float holding 0.1 prints "0.1" and not its longer double expansion.
std::string Number(double v, bool asFloat) {
  char buf[40];
  // The shortest text that reads back to the same value.
  for (int prec = asFloat ? 6 : 15; prec <= 17; ++prec) {
    // 17 significant digits are enough for any finite double, so the last pass is sufficient: 0.1
    // + 0.2 fails at 15 and 16 digits and prints 0.30000000000000004.
    std::snprintf(buf, sizeof buf, "%.*g", prec, v);
    double back = std::strtod(buf, nullptr);
    if (asFloat ? (float)back == (float)v : back == v) break;
  }
  return buf;
}

// Words are case-sensitive; any finite number other than 0 becomes 1. out is left alone when the
// text is neither.
bool ParseBool(const std::string& s, double& out) {
  if (s == "true" || s == "on" || s == "yes") out = 1;
  else if (s == "false" || s == "off" || s == "no") out = 0;
  else if (qomhost::ParseDouble(s, out)) out = out != 0 ? 1 : 0;
  else return false;
  return true;
}

// ---- The commands

MStatus CreateNodeCmd(const Words& w, std::string& result) {
  std::string type, name, parentName;
  for (size_t i = 1; i < w.size(); ++i) {
    const std::string& f = w[i];
    // A flag that is the last word has no value; it falls through to the invalid argument error
    // below. A second bare word ends there too, since type is already set.
    if ((f == "-n" || f == "-name" || f == "-p" || f == "-parent") && i + 1 < w.size()) {
      (f[1] == 'n' ? name : parentName) = w[++i];
    } else if (f == "-ss" || f == "-skipSelect") {
    } else if (type.empty() && !f.empty() && f[0] != '-') {
      type = f;
    } else {
      return Fail(MS::kInvalidParameter, "createNode: invalid argument \"" + f + "\"");
    }
  }
  if (type.empty()) return Fail(MS::kInvalidParameter, "createNode: no type");
  if (!name.empty() && !qomhost::IsNodeName(name))
    return Fail(MS::kInvalidParameter, "createNode: invalid name \"" + name + "\"");
  NodeRec* parent = nullptr;
  std::string why;
  // The parent is resolved before anything is created, so a bad parent name leaves no node behind.
  if (!parentName.empty() && !(parent = OneNode(parentName, why))) return Fail(MS::kInvalidParameter, why);
  MStatus st;
  NodeRec* n = CreateSceneNode(type, name, parent, &st);
  // A null node that comes with a good status is turned into kFailure, so the caller cannot take
  // it for success.
  if (!n) return Fail(st ? MStatus(MS::kFailure) : st, "createNode: cannot create a node of type \"" + type + "\"");
  // Read from the node, as the command may have given no name.
  result = n->name;
  return st;
}

// Serves connectAttr and disconnectAttr; both plugs must resolve before the graph is changed.
MStatus ConnectCmd(const Words& w, std::string& result, bool connect) {
  bool force = false;
  Words plugs;
  for (size_t i = 1; i < w.size(); ++i) {
    // The force flag exists for connectAttr only. In disconnectAttr it counts as a plug, so the
    // check for exactly two plugs refuses it.
    if (connect && (w[i] == "-f" || w[i] == "-force"))
      force = true;
    else
      plugs.push_back(w[i]);
  }
  if (plugs.size() != 2) return Fail(MS::kInvalidParameter, w[0] + ": two plugs expected");
  PlugRef src, dst;
  std::string why;
  if (!ResolvePlug(plugs[0], src, why) || !ResolvePlug(plugs[1], dst, why)) return Fail(MS::kInvalidParameter, why);
  MStatus st = connect ? ConnectPlugs(src, dst, force) : DisconnectPlugs(src, dst);
  if (!st) {
    bool taken = connect && dst.node->inputs.count(PlugKey(dst.attr, dst.index));
    return Fail(st, taken ? "\"" + plugs[1] + "\" is already connected" : w[0] + ": cannot connect \"" + plugs[0] + "\" and \"" + plugs[1] + "\"");
  }
  result = (connect ? "Connected " : "Disconnected ") + PlugName(src) + " to " + PlugName(dst) + ".";
  return MS::kSuccess;
}

MStatus SetsCmd(const Words& w) {
  if (w.size() < 4 || (w[1] != "-add" && w[1] != "-addElement"))
    return Fail(MS::kInvalidParameter, "sets: usage sets -add set member...");
  std::string why;
  NodeRec* set = OneNode(w[2], why);
  // The cast gives null for a node whose extension is not a SetExt, which is how a node that is no
  // set is told apart.
  SetExt* members = set ? dynamic_cast<SetExt*>(set->ext.get()) : nullptr;
  if (!members) return Fail(MS::kInvalidParameter, set ? "sets: \"" + w[2] + "\" is not a set" : why);
  // All members are resolved before the first is added, so one unknown name leaves the set
  // unchanged.
  std::vector<NodeRec*> add;
  for (size_t i = 3; i < w.size(); ++i) {
    NodeRec* n = OneNode(w[i], why);
    if (!n) return Fail(MS::kInvalidParameter, why);
    add.push_back(n);
  }
  for (NodeRec* n : add) {
    MObject o = ObjectOf(n);
    bool present = false;
    // The list is searched as it grows, so a node named twice in one command is also added once.
    for (const MObject& m : members->members) present = present || m == o;
    if (!present) members->members.push_back(o);
  }
  return MS::kSuccess;
}

// Collects the objects and the mode first and touches the active selection only when every word
// was accepted. Flags apply to the whole command wherever they stand, and the last mode flag wins.
// Without arguments it replaces the selection with nothing, which clears it.
MStatus SelectCmd(const Words& w) {
  MGlobal::ListAdjustment mode = MGlobal::kReplaceList;
  bool clear = false;
  MSelectionList list;
  for (size_t i = 1; i < w.size(); ++i) {
    const std::string& f = w[i];
    if (f == "-r" || f == "-replace") mode = MGlobal::kReplaceList;
    else if (f == "-add") mode = MGlobal::kAddToList;
    else if (f == "-d" || f == "-deselect") mode = MGlobal::kRemoveFromList;
    else if (f == "-cl" || f == "-clear") clear = true;
    else if (!f.empty() && f[0] == '-') return Fail(MS::kInvalidParameter, "select: invalid flag \"" + f + "\"");
    else if (!qomhost::IsNamePattern(f) || !list.add(MString(f.c_str())))
      return Fail(MS::kInvalidParameter, "select: no object matches name \"" + f + "\"");
  }
  if (clear) {
    if (list.length() > 0) return Fail(MS::kInvalidParameter, "select: -clear takes no objects");
    return MGlobal::clearSelectionList();
  }
  return MGlobal::setActiveSelectionList(list, mode);
}

MStatus SetAttrCmd(const Words& w) {
  std::string type;
  Words vals;
  for (size_t i = 1; i < w.size(); ++i) {
    // No other word is treated as a flag here, so negative numbers such as -1 arrive as values.
    if (w[i] == "-type" && i + 1 < w.size())
      type = w[++i];
    else
      vals.push_back(w[i]);
  }
  if (vals.size() < 2) return Fail(MS::kInvalidParameter, "setAttr: a plug and a value expected");
  PlugRef ref;
  std::string why;
  if (!ResolvePlug(vals[0], ref, why)) return Fail(MS::kInvalidParameter, why);
  vals.erase(vals.begin());
  AttrRec* a = ref.attr;
  AttrRec* root = a->parent ? a->parent : a;
  // A whole array has no single value to set; an element index is required, also when the plug is
  // a child of an array compound.
  if (root->array && ref.index < 0) return Fail(MS::kInvalidParameter, "setAttr: \"" + PlugName(ref) + "\" is an array");
  Value v;
  InitValue(root, v);
  // v starts from the value stored for the top attribute, if there is a slot. For a child the new
  // number then travels in v.num, next to the parent's stored value.
  if (Slot* s = SlotOf(PlugRef{ref.node, root, ref.index}, false)) v = s->v;
  bool ok = false;
  if (a->kind == AttrKind::kString) {
    ok = type == "string" && vals.size() == 1;
    if (ok) v.str = vals[0].c_str();
  } else if (a->kind == AttrKind::kMatrix) {
    ok = type == "matrix" && vals.size() == 16;
    // Sixteen numbers fill the matrix row by row: number 6 goes to row 1, column 2. The loop stops
    // at the first text that is not a number.
    for (int i = 0; ok && i < 16; ++i) ok = qomhost::ParseDouble(vals[(size_t)i], v.mat.matrix[i / 4][i % 4]);
  } else if (a->kind == AttrKind::kColor) {
    ok = type.empty() && vals.size() == 3;
    for (int i = 0; ok && i < 3; ++i) {
      double d;
      ok = qomhost::ParseDouble(vals[(size_t)i], d);
      v.f3[i] = (float)d;
    }
  } else if (a->IsNumericKind() || a->parent) {
    ok = type.empty() && vals.size() == 1;
    double d = 0;
    if (ok && a->kind == AttrKind::kBool) {
      ok = ParseBool(vals[0], d);
    } else if (ok && a->kind == AttrKind::kEnum) {
      ok = false;
      // Field names are tried first and give the number paired with them; text that is no field
      // name is then read as a number.
      for (const auto& f : a->fields) ok = ok || (f.first == vals[0] && ((d = f.second), true));
      if (!ok) ok = qomhost::ParseDouble(vals[0], d);
    } else if (ok) {
      ok = qomhost::ParseDouble(vals[0], d);
      // Whole-number kinds drop the fraction toward zero: 2.7 gives 2 and -2.7 gives -2.
      if (ok && (a->kind == AttrKind::kShort || a->kind == AttrKind::kInt)) d = std::trunc(d);
    }
    v.num = d;
  }
  // Bad input of every kind ends here, before SetPlugValue, so the plug keeps its value.
  if (!ok) return Fail(MS::kInvalidParameter, "setAttr: invalid value for \"" + PlugName(ref) + "\"");
  MStatus st = SetPlugValue(ref, v);
  if (!st) return Fail(st, "setAttr: \"" + PlugName(ref) + "\" cannot be set");
  return st;
}

MStatus GetAttrCmd(const Words& w, std::string& result) {
  if (w.size() != 2) return Fail(MS::kInvalidParameter, "getAttr: one plug expected");
  PlugRef ref;
  std::string why;
  if (!ResolvePlug(w[1], ref, why)) return Fail(MS::kInvalidParameter, why);
  AttrRec* a = ref.attr;
  AttrRec* root = a->parent ? a->parent : a;
  if (root->array && ref.index < 0) {
    // An array answers with its element count.
    Evaluate(ref, nullptr);
    // Counted after Evaluate, so the answer reflects the elements as that call leaves them.
    result = std::to_string(ref.node->state[root->index].elems.size());
    return MS::kSuccess;
  }
  MStatus st;
  Value* v = Evaluate(ref, &st);
  if (!st) return Fail(st, "getAttr: cannot evaluate \"" + PlugName(ref) + "\"");
  // Tested before the kinds, because a child's number is read out of the parent's three floats by
  // childIndex.
  if (a->parent) {
    result = Number(v->f3[a->childIndex], true);
  } else if (a->kind == AttrKind::kString) {
    result = v->str.str();
  } else if (a->kind == AttrKind::kMatrix) {
    result.clear();
    // Row by row with single blanks, the same order in which SetAttrCmd takes the sixteen numbers.
    for (int i = 0; i < 16; ++i) result += (i ? " " : "") + Number(v->mat.matrix[i / 4][i % 4], false);
  } else if (a->kind == AttrKind::kColor) {
    result = Number(v->f3[0], true) + " " + Number(v->f3[1], true) + " " + Number(v->f3[2], true);
  } else if (a->IsNumericKind()) {
    result = Number(v->num, a->kind == AttrKind::kFloat);
  } else {
    // Remaining kinds keep a data object. Mesh points are flat triples and curve points flat
    // groups of four, so 24 point numbers with 6 face counts answer "8 6", and 16 curve numbers
    // answer "4".
    DataObj* d = DataOf(v->data);
    if (!d) return Fail(MS::kFailure, "getAttr: \"" + PlugName(ref) + "\" holds no data");
    // Geometry answers with its sizes.
    if (d->kind == MFnData::kMesh)
      result = std::to_string(d->mesh.points.size() / 3) + " " + std::to_string(d->mesh.counts.size());
    else if (d->kind == MFnData::kNurbsCurve)
      result = std::to_string(d->curve.cvs.size() / 4);
    else
      result = d->text.str();
  }
  return MS::kSuccess;
}

MStatus CurrentTimeCmd(const Words& w) {
  double t;
  if (w.size() != 2 || !qomhost::ParseDouble(w[1], t)) return Fail(MS::kInvalidParameter, "currentTime: one time expected");
  // The number is taken as a time in the UI unit, as MAnimControl::setCurrentTime passes it.
  SetCurrentTime(t);
  return MS::kSuccess;
}

MStatus DgDirtyCmd(const Words& w) {
  if (w.size() != 2 || (w[1] != "-a" && w[1] != "-allPlugs")) return Fail(MS::kInvalidParameter, "dgdirty: only -a is known");
  DirtyAll();
  return MS::kSuccess;
}

// Runs a plug-in command on a fresh instance that is deleted right after doIt. The result passes
// through the shared commandResult, which the setResult overloads write.
MStatus PluginCmd(const CommandRec& c, const Words& w, std::string& result) {
  MArgList args;
  for (size_t i = 1; i < w.size(); ++i)
    if (!args.addArg(MString(w[i].c_str()))) return Fail(MS::kInsufficientMemory, "out of memory");
  MPxCommand* cmd = static_cast<MPxCommand*>(c.creator());
  if (!cmd) return Fail(MS::kInsufficientMemory, w[0] + ": cannot create the command");
  // The running command owns the result; an outer command's is kept.
  MString outer = State().commandResult;
  // Emptied so that a command which sets no result does not return its caller's.
  State().commandResult.clear();
  MStatus st = cmd->doIt(args);
  delete cmd;
  result = State().commandResult.str();
  // doIt may itself call executeCommand; putting the saved text back lets the outer command go on
  // with the result it had built.
  State().commandResult = outer;
  if (!st) return Fail(st, w[0] + " failed");
  return st;
}

// Looks a name up among the built-in commands, then the tools' commands, then the plug-ins', so a
// later one cannot replace an earlier one of the same name. w must hold at least one word, which
// SplitScript ensures.
MStatus RunOne(const Words& w, std::string& result) {
  result.clear();
  const std::string& name = w[0];
  if (name == "createNode") return CreateNodeCmd(w, result);
  if (name == "connectAttr") return ConnectCmd(w, result, true);
  if (name == "disconnectAttr") return ConnectCmd(w, result, false);
  if (name == "sets") return SetsCmd(w);
  if (name == "select") return SelectCmd(w);
  if (name == "setAttr") return SetAttrCmd(w);
  if (name == "getAttr") return GetAttrCmd(w, result);
  if (name == "currentTime") return CurrentTimeCmd(w);
  if (name == "dgdirty") return DgDirtyCmd(w);
  auto tool = ToolCommands().find(name);
  if (tool != ToolCommands().end()) {
    Words args(w.begin() + 1, w.end());
    MStatus st = tool->second.fn(args, result, tool->second.user);
    return st ? st : Fail(st, name + " failed");
  }
  if (const CommandRec* c = FindCommand(name)) return PluginCmd(*c, w, result);
  return Fail(MS::kFailure, "cannot find procedure \"" + name + "\"");
}

// Runs the commands in order and stops at the first failure; what earlier commands did is not
// undone. RunOne clears result each time, so the text returned is that of the last command run:
// "getAttr a.x; select b" returns nothing.
MStatus Run(const MString& command, std::string& result) {
  result.clear();
  const std::string& text = command.str();
  MStatus st = MS::kSuccess;
  LastError().clear();
  std::vector<qomhost::ScriptCommand> cmds;
  std::string why;
  if (ShouldFail("MGlobal", "executeCommand", text.c_str())) {
    st = Fail(MS::kFailure, "injected failure");
  } else if (!qomhost::SplitScript(text, cmds, &why)) {
    st = Fail(MS::kInvalidParameter, why);
  } else {
    for (const qomhost::ScriptCommand& c : cmds) {
      st = RunOne(c.words, result);
      if (!st) break;
    }
  }
  // A command can succeed although a script it ran inside failed; clearing here keeps that inner
  // message from outliving the success.
  if (st) LastError().clear();
  // Reached on each path, also for empty and failed scripts. A nested call finishes first and is
  // therefore recorded before the one that contains it.
  RecordCommand(text, st);
  return st;
}

}  // namespace

std::string LastCommandError() { return LastError(); }

// A null fn removes the command, and a name already present is replaced. A null or empty name is
// ignored.
void AddScriptCommand(const char* name, ScriptCommandFn fn, void* user) {
  if (!name || !*name) return;
  if (!fn)
    ToolCommands().erase(name);
  else
    ToolCommands()[name] = ToolCommand{fn, user};
}

}  // namespace standin

// ---- MGlobal::executeCommand

MStatus MGlobal::executeCommand(const MString& command, bool, bool) {
  std::string result;
  return standin::Run(command, result);
}

MStatus MGlobal::executeCommand(const MString& command, MString& result, bool, bool) {
  std::string text;
  MStatus st = standin::Run(command, text);
  result = text.c_str();
  return st;
}

MStatus MGlobal::executeCommand(const MString& command, MStringArray& result, bool, bool) {
  std::string text;
  MStatus st = standin::Run(command, text);
  result.clear();
  // The whole text becomes one element and is not split at blanks; an empty result gives an empty
  // array.
  if (!text.empty()) result.append(MString(text.c_str()));
  return st;
}

MStatus MGlobal::executeCommand(const MString& command, int& result, bool, bool) {
  std::string text;
  MStatus st = standin::Run(command, text);
  long v = 0;
  // Text that is not a whole number gives 0 while the status stays that of the script, so "2.5"
  // yields 0 with success.
  result = st && qomhost::ParseLong(text, v) ? (int)v : 0;
  return st;
}

MStatus MGlobal::executeCommand(const MString& command, double& result, bool, bool) {
  std::string text;
  MStatus st = standin::Run(command, text);
  double v = 0;
  // Needs a single number: the three numbers of a color give 0.0 here, with the script's status
  // unchanged.
  result = st && qomhost::ParseDouble(text, v) ? v : 0.0;
  return st;
}

// ---- MArgList

unsigned int MArgList::length(MStatus* ReturnStatus) const {
  if (ReturnStatus) *ReturnStatus = MS::kSuccess;
  return args_.length();
}

MString MArgList::asString(unsigned int index, MStatus* ReturnStatus) const {
  char name[16];
  // The index is passed as text so that ShouldFail can tell one argument from another.
  std::snprintf(name, sizeof name, "%u", index);
  bool ok = index < args_.length() && !standin::ShouldFail("MArgList", "asString", name);
  if (ReturnStatus) *ReturnStatus = ok ? MS::kSuccess : MS::kFailure;
  return ok ? args_[index] : MString();
}

int MArgList::asInt(unsigned int index, MStatus* ReturnStatus) const {
  long v = 0;
  // long may be wider than int, hence the explicit range. The lower bound is written as a
  // subtraction because 2147483648 need not fit in a long.
  bool ok = index < args_.length() && qomhost::ParseLong(args_[index].str(), v) && v >= -2147483647L - 1 &&
            v <= 2147483647L;
  if (ReturnStatus) *ReturnStatus = ok ? MS::kSuccess : MS::kInvalidParameter;
  return ok ? (int)v : 0;
}

double MArgList::asDouble(unsigned int index, MStatus* ReturnStatus) const {
  double v = 0;
  bool ok = index < args_.length() && qomhost::ParseDouble(args_[index].str(), v);
  if (ReturnStatus) *ReturnStatus = ok ? MS::kSuccess : MS::kInvalidParameter;
  return ok ? v : 0.0;
}

bool MArgList::asBool(unsigned int index, MStatus* ReturnStatus) const {
  double v = 0;
  bool ok = index < args_.length() && standin::ParseBool(args_[index].str(), v);
  if (ReturnStatus) *ReturnStatus = ok ? MS::kSuccess : MS::kInvalidParameter;
  // Takes the same words and numbers as setAttr does for a bool. A missing or unreadable argument
  // gives false, and only the status tells it from a real false.
  return ok && v != 0;
}

// Gives the position of the first argument equal to either spelling, or 0xFFFFFFFF for none.
// Either flag may be null, and the dash is part of the text compared.
unsigned int MArgList::flagIndex(const char* shortFlag, const char* longFlag) const {
  for (unsigned int i = 0; i < args_.length(); ++i) {
    const std::string& a = args_[i].str();
    if ((shortFlag && a == shortFlag) || (longFlag && a == longFlag)) return i;
  }
  return 0xFFFFFFFFu;
}

MStatus MArgList::addArg(const MString& arg) { return args_.append(arg); }

// ---- MPxCommand results

void MPxCommand::clearResult() { standin::State().commandResult.clear(); }

void MPxCommand::setResult(const MString& result) { standin::State().commandResult = result; }

void MPxCommand::setResult(int result) { standin::State().commandResult = std::to_string(result).c_str(); }

void MPxCommand::setResult(double result) {
  standin::State().commandResult = standin::Number(result, false).c_str();
}

void MPxCommand::setResult(bool result) { standin::State().commandResult = result ? "1" : "0"; }

void MPxCommand::appendToResult(const MString& result) {
  MString& r = standin::State().commandResult;
  // The blank goes only between parts: "1" then "2" gives "1 2", and the first part gets none in
  // front.
  if (r.length() > 0) r += " ";
  r += result;
}

void MPxCommand::displayInfo(const MString& text) { MGlobal::displayInfo(text); }

void MPxCommand::displayWarning(const MString& text) { MGlobal::displayWarning(text); }

void MPxCommand::displayError(const MString& text) { MGlobal::displayError(text); }
