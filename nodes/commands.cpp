// qoM5Create and qoM5Connect: argument parsing, usage, and the script
// commands that build the node network. Every script command names objects
// only by names the host returned for them, never by text the user typed.
#include "nodes/commands.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include <maya/MFn.h>
#include <maya/MFnDagNode.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MGlobal.h>
#include <maya/MIntArray.h>
#include <maya/MObject.h>
#include <maya/MPlug.h>
#include <maya/MSelectionList.h>

#include "plugin/host_messages.h"

namespace {

const char* const kConnectUsage[] = {
    "usage: qoM5Connect [-h] [-v on|off] [-n qoM5NodeName] [-s on|off] [-i inputNode1 inputNode2 "
    "inputNode3 ..]",
    "    -h     log help.",
    "    -v     verbose.                           Default: off.",
    "    -n     the name of an existing qoM5 node.",
    "    -s     connect current selection.         Default: on.",
    "    -i     name(s) of nodes to connect.",
    "example: qoM5Connect -n qoM5_Node1 -i particles1",
};

const char* const kCreateUsage[] = {
    "usage: qoM5Create [-h] [-v on|off] [-s on|off] [-n baseName] [-i inputNode1 inputNode2 "
    "inputNode3 ..]",
    "    -h     log help.",
    "    -v     verbose.                          Default: off.",
    "    -s     connect current selection.        Default: on.",
    "    -n     the base name for the qoM5 nodes. Default: \"qoM5_\".",
    "    -i     name(s) of nodes to connect.",
    "example: qoM5Create -v on -n myMesherMesh -i particles1",
};

// What differs between the two commands while parsing.
struct CommandKind {
  const char* prefix;  // "[qoM5Create]" or "[qoM5Connect]"
  const char* const* usage;
  const char* defaultName;
  bool nameRequired;
};

const CommandKind kCreate = {"[qoM5Create]", kCreateUsage, "qoM5_", false};
const CommandKind kConnect = {"[qoM5Connect]", kConnectUsage, "", true};

bool StartsWithDash(const MString& s) { return s.length() > 0 && s.asChar()[0] == '-'; }

MString Quoted(const MString& s) { return MString("\"") + s + "\""; }

// "0", "1", "off", "on" -> true with *on set; anything else -> false.
bool ParseSwitch(const MString& value, bool* on) {
  if (value == "1" || value == "on") {
    *on = true;
    return true;
  }
  if (value == "0" || value == "off") {
    *on = false;
    return true;
  }
  return false;
}

void ArgumentError(const CommandKind& kind, unsigned int index) {
  char line[128];
  snprintf(line, sizeof(line), "%s failed to get argument %ld!", kind.prefix, (long)index);
  DisplayError(line);
}

// The value after the flag at index i: empty when the flag is last.
MStatus ReadValue(const MArgList& args, unsigned int i, const CommandKind& kind, MString* value) {
  *value = MString();
  if (i + 1 >= args.length()) return MStatus(MS::kSuccess);
  MStatus st;
  *value = args.asString(i + 1, &st);
  if (!st) ArgumentError(kind, i + 1);
  return st;
}

MStatus ParseArgs(const MArgList& args, const CommandKind& kind, CommandOptions& opts) {
  opts = CommandOptions();
  opts.name = kind.defaultName;
  bool haveName = false;
  const unsigned int count = args.length();
  unsigned int i = 0;
  while (i < count) {
    MStatus st;
    const MString flag = args.asString(i, &st);
    if (!st) {
      ArgumentError(kind, i);
      return st;
    }
    if (flag == "-h" || flag == "-help" || flag == "--help") {
      for (int k = 0; k < 7; ++k) DisplayInfo(kind.usage[k]);
      opts.help = true;
      return MStatus(MS::kSuccess);
    }
    if (flag == "-i") {
      unsigned int j = i + 1;
      for (; j < count; ++j) {
        const MString name = args.asString(j, &st);
        if (!st) return st;
        if (name.length() == 0 || StartsWithDash(name)) break;
        opts.inputs.append(name);
      }
      i = j;  // the argument that stopped the list is read again as a flag
      continue;
    }
    if (flag == "-v" || flag == "-s" || flag == "-n") {
      MString value;
      st = ReadValue(args, i, kind, &value);
      if (!st) return st;
      if (flag == "-n") {
        if (value.length() == 0 || StartsWithDash(value)) {
          DisplayErrorStr(MString(kind.prefix) + " missing name after \"-n\".");
          return MStatus(MS::kFailure);
        }
        opts.name = value;
        haveName = true;
        i += 2;
        continue;
      }
      if (ParseSwitch(value, flag == "-v" ? &opts.verbose : &opts.selection)) {
        i += 2;
        continue;
      }
    }
    DisplayErrorStr(MString(kind.prefix) + " syntax error: " + Quoted(flag) +
                    " (unknown or missing argument?)");
    return MStatus(MS::kFailure);
  }
  if (kind.nameRequired && !haveName) {
    DisplayErrorStr(MString(kind.prefix) + " missing \"-n\".");
    return MStatus(MS::kFailure);
  }
  if (opts.selection) {
    MSelectionList selected;
    MGlobal::getActiveSelectionList(selected, false);
    for (unsigned int k = 0; k < selected.length(); ++k) {
      MStringArray strings;
      if (selected.getSelectionStrings(k, strings) && strings.length() == 1)
        opts.inputs.append(strings[0]);
    }
  }
  return MStatus(MS::kSuccess);
}

// Removes every later copy of a name; the first occurrence keeps its place.
MStringArray RemoveDuplicates(const MStringArray& names) {
  MStringArray unique;
  for (unsigned int i = 0; i < names.length(); ++i) {
    bool seen = false;
    for (unsigned int k = 0; k < unique.length() && !seen; ++k) seen = unique[k] == names[i];
    if (!seen) unique.append(names[i]);
  }
  return unique;
}

void LogOptions(const CommandKind& kind, const CommandOptions& opts) {
  DisplayInfoStr(MString(kind.prefix) + " base node name: " + opts.name);
  if (opts.inputs.length() == 0) {
    DisplayInfoStr(MString(kind.prefix) + " 0 input object(s).");
    return;
  }
  char line[64];
  snprintf(line, sizeof(line), "%s %ld input object(s):", kind.prefix, (long)opts.inputs.length());
  DisplayInfo(line);
  for (unsigned int i = 0; i < opts.inputs.length(); ++i)
    DisplayInfoStr(MString(kind.prefix) + "    " + opts.inputs[i]);
}

// Runs one script command without echo and without undo recording.
MStatus Run(const MString& command, MString* result) {
  MString ignored;
  return MGlobal::executeCommand(command, result ? *result : ignored, false, false);
}

// The name the host uses for a node: the partial path for DAG nodes (a short
// name may match several of them), the node name otherwise.
MString HostName(const MObject& node) {
  MStatus st;
  MFnDagNode dag(node, &st);
  if (st) return dag.partialPathName();
  MFnDependencyNode dep(node, &st);
  return st ? dep.name() : MString();
}

// One row of the supported input kinds.
struct InputKind {
  MFn::Type type;
  const char* nodeType;
  const char* plug;
  const char* inPlug;
};

const InputKind kInputKinds[] = {
    {MFn::kNurbsCurve, "qoM5Curve", "worldSpace[0]", "inWorldSpace"},
    {MFn::kLocator, "qoM5Null", "worldMatrix[0]", "inWorldMatrix"},
    {MFn::kMesh, "qoM5Polymesh", "worldMesh[0]", "inWorldMesh"},
    {MFn::kParticle, "qoM5Pointcloud", "count", "inCount"},
    {MFn::kNParticle, "qoM5Pointcloud", "count", "inCount"},
};

const InputKind* FindInputKind(MFn::Type type) {
  for (const InputKind& k : kInputKinds)
    if (k.type == type) return &k;
  return nullptr;
}

bool IsInputCompatible(const MObject& object) {
  for (const InputKind& k : kInputKinds)
    if (object.hasFn(k.type)) return true;
  return false;
}

// A transform stands for its first child of a supported kind; otherwise it stays.
MObject InputShape(const MObject& object) {
  if (!object.hasFn(MFn::kTransform)) return object;
  MStatus st;
  MFnDagNode dag(object, &st);
  if (!st) return object;
  const unsigned int children = dag.childCount();
  for (unsigned int c = 0; c < children; ++c) {
    MObject child = dag.child(c, &st);
    if (st && IsInputCompatible(child)) return child;
  }
  return object;
}

// Connects each input to mesher.inObject starting at element index. The host
// names of the inputs that resolved to exactly one object go to *resolved.
void ConnectInputs(const CommandKind& kind, const CommandOptions& opts, const MString& mesher,
                   int64_t index, MStringArray* resolved) {
  const MString prefix(kind.prefix);
  for (unsigned int i = 0; i < opts.inputs.length(); ++i) {
    const MString& input = opts.inputs[i];
    const MString skipping = prefix + " skipping " + Quoted(input);
    MSelectionList list;
    if (!list.add(input)) {
      DisplayWarningStr(skipping + " (it could not be found).");
      continue;
    }
    if (list.length() != 1) {
      DisplayWarningStr(skipping + " (found more than one occurency).");
      continue;
    }
    MObject object;
    if (!list.getDependNode(0, object)) {
      DisplayWarningStr(skipping + " (failed to get MObject).");
      continue;
    }
    if (resolved) resolved->append(HostName(object));

    object = InputShape(object);
    MStatus st;
    MString node, type;
    MFnDagNode dag(object, &st);
    if (st) {
      node = dag.partialPathName();
      type = dag.typeName();
    } else {
      MFnDependencyNode dep(object, &st);
      if (st) type = dep.typeName();
    }
    const InputKind* row = FindInputKind(object.apiType());
    if (!row) {
      DisplayWarningStr(skipping + " (has unknown or unsupported type " + Quoted(type) + ").");
      continue;
    }
    if (opts.verbose)
      DisplayInfoStr(prefix + " connecting " + Quoted(input) + " (node " + Quoted(node) +
                     " of type " + Quoted(type) + ".");

    const MString failed = prefix + " failed to connect " + Quoted(input) + ".";
    // An element index past the int32 range would wrap onto an existing element.
    if (index > INT32_MAX) {
      DisplayWarningStr(failed);
      continue;
    }
    MString inode;
    if (!Run(MString("createNode ") + row->nodeType, &inode)) {
      DisplayWarningStr(failed);
      continue;
    }
    char element[32];
    snprintf(element, sizeof(element), ".inObject[%ld]", (long)index);
    if (!Run(MString("connectAttr -force ") + inode + ".outObject " + mesher + element, nullptr)) {
      DisplayWarningStr(failed);
      continue;
    }
    ++index;
    if (!Run(MString("connectAttr -force ") + node + "." + row->plug + " " + inode + "." +
                 row->inPlug,
             nullptr))
      DisplayWarningStr(failed);
  }
}

bool IsIdentifier(const MString& s) {
  const char* p = s.asChar();
  const unsigned int n = s.length();
  if (n == 0) return false;
  for (unsigned int i = 0; i < n; ++i) {
    const char c = p[i];
    const bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    const bool digit = c >= '0' && c <= '9';
    if (!alpha && !(digit && i > 0)) return false;
  }
  return true;
}

// Runs a command of the main set-up; a failure is reported with the full text.
MStatus RunMain(const MString& command, MString* result) {
  MStatus st = Run(command, result);
  if (!st) DisplayErrorStr(MString("[qoM5Create] failed to execute ") + Quoted(command) + ".");
  return st;
}

// Finds the mesher node and the first free element of its inObject array.
// On success *mesher holds the node's host name.
MStatus FindMesher(const MString& typed, MString* mesher, int64_t* next) {
  const MString prefix("[qoM5Connect] ");
  const MString ofNode = MString(" of the node ") + Quoted(typed) + ".";
  MSelectionList list;
  MObject node;
  MStatus st = list.add(typed);
  if (st) st = list.getDependNode(0, node);
  if (!st) {
    DisplayErrorStr(prefix + "unable to find node " + Quoted(typed) + ".");
    return st;
  }
  MFnDependencyNode fn(node, &st);
  if (!st) {
    DisplayErrorStr(prefix + "unable to get dependency node " + Quoted(typed) + ".");
    return st;
  }
  MPlug plug = fn.findPlug("inObject", &st);
  if (!st) {
    DisplayErrorStr(prefix + "unable to find the plug \"inObject\"" + ofNode);
    return st;
  }
  if (!plug.isArray()) {
    DisplayErrorStr(prefix + "the plug \"inObject\" of the node " + Quoted(typed) +
                    " has the wrong format.");
    return MStatus(MS::kFailure);
  }
  MIntArray indices;
  plug.getExistingArrayAttributeIndices(indices, &st);
  if (!st) {
    DisplayErrorStr(prefix +
                    "call to getExistingArrayAttributeIndices() failed for the plug \"inObject\"" +
                    ofNode);
    return st;
  }
  int64_t largest = -1;
  for (unsigned int k = 0; k < indices.length(); ++k)
    if (indices[k] > largest) largest = indices[k];
  *next = largest + 1;
  *mesher = HostName(node);
  return MStatus(MS::kSuccess);
}

// Parse, drop duplicates, log the options when verbose.
MStatus Prepare(const MArgList& args, const CommandKind& kind, CommandOptions& opts) {
  MStatus st = ParseArgs(args, kind, opts);
  if (!st || opts.help) return st;
  opts.inputs = RemoveDuplicates(opts.inputs);
  if (opts.verbose) LogOptions(kind, opts);
  return st;
}

}  // namespace

MStatus ParseCreateArgs(const MArgList& args, CommandOptions& opts) {
  return ParseArgs(args, kCreate, opts);
}

MStatus ParseConnectArgs(const MArgList& args, CommandOptions& opts) {
  return ParseArgs(args, kConnect, opts);
}

void* qoM5CreateCmd::creator() { return new (std::nothrow) qoM5CreateCmd(); }

void* qoM5ConnectCmd::creator() { return new (std::nothrow) qoM5ConnectCmd(); }

MStatus qoM5ConnectCmd::doIt(const MArgList& args) {
  CommandOptions opts;
  MStatus st = Prepare(args, kConnect, opts);
  if (!st || opts.help) return st;

  MString mesher;
  int64_t next = 0;
  st = FindMesher(opts.name, &mesher, &next);
  if (!st) return st;

  MStringArray resolved;
  ConnectInputs(kConnect, opts, mesher, next, &resolved);

  // Select what was named, by the host's names; the statuses do not matter.
  Run("select -clear", nullptr);
  for (unsigned int i = 0; i < resolved.length(); ++i)
    Run(MString(i == 0 ? "select -r " : "select -add ") + resolved[i], nullptr);
  return MStatus(MS::kSuccess);
}

MStatus qoM5CreateCmd::doIt(const MArgList& args) {
  CommandOptions opts;
  MStatus st = Prepare(args, kCreate, opts);
  if (!st || opts.help) return st;

  // The base name becomes part of script commands: only a plain identifier is taken.
  if (!IsIdentifier(opts.name)) {
    DisplayErrorStr(MString("[qoM5Create] invalid base name ") + Quoted(opts.name) + ".");
    return MStatus(MS::kFailure);
  }
  const MString& base = opts.name;
  if (opts.verbose) DisplayInfo("[qoM5Create] creating the main nodes.");

  MString transform, shape, mesher;
  st = RunMain(MString("createNode transform -n ") + base + "1", &transform);
  if (!st) return st;
  // The host may number the transform differently; the other nodes follow it.
  const MString suffix = transform.length() > base.length()
                             ? transform.substring(base.length(), transform.length() - 1)
                             : MString();
  st = RunMain(MString("createNode mesh -n ") + base + "Shape" + suffix + " -p " + transform,
               &shape);
  if (!st) return st;
  st = RunMain(MString("sets -add initialShadingGroup ") + shape, nullptr);
  if (!st) return st;
  st = RunMain(MString("createNode qoM5 -n ") + base + "Node" + suffix, &mesher);
  if (!st) return st;
  st = RunMain(MString("connectAttr ") + mesher + ".outMesh " + shape + ".inMesh", nullptr);
  if (!st) return st;

  ConnectInputs(kCreate, opts, mesher, 0, nullptr);
  return Run(MString("select ") + transform, nullptr);
}
