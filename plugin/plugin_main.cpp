// The module's entry points: registration of the node types and commands.
// Nothing runs at load beyond the constants (type ids, tables).
#include <maya/MFnPlugin.h>
#include <maya/MObject.h>
#include <maya/MPxNode.h>
#include <maya/MStatus.h>
#include <maya/MString.h>
#include <maya/MTypeId.h>

#include <cstdio>

#include "nodes/commands.h"
#include "nodes/input_nodes.h"
#include "plugin/host_messages.h"
#include "plugin/plugin_main.h"
#include "plugin/qom5_node.h"

// The host API version the module was built against.
extern "C" {
// The host looks this symbol up by name, so it has to stay exported even when the build hides
// symbols by default.
__attribute__((visibility("default"))) char MApiVersion[] = "201650";
}

namespace {

// The id is held by address, so its value is read only when the entry points run, after the static
// ids have been constructed, whatever the order of static initialisation.
struct NodeType {
  const char* name;
  const MTypeId* id;
  void* (*creator)();
  MStatus (*initialize)();
};

// Commands have no type id: the name registers them and the same name removes them again.
struct Command {
  const char* name;
  void* (*creator)();
};

// Registration order; deregistration follows the same order.
const NodeType kNodeTypes[] = {
    {"qoM5", &qoM5::id, qoM5::creator, qoM5::initialize},
    {"qoM5Null", &qoM5Null::id, qoM5Null::creator, qoM5Null::initialize},
    {"qoM5Curve", &qoM5Curve::id, qoM5Curve::creator, qoM5Curve::initialize},
    {"qoM5Polymesh", &qoM5Polymesh::id, qoM5Polymesh::creator, qoM5Polymesh::initialize},
    {"qoM5Pointcloud", &qoM5Pointcloud::id, qoM5Pointcloud::creator, qoM5Pointcloud::initialize},
};

const Command kCommands[] = {
    {"qoM5Connect", qoM5ConnectCmd::creator},
    {"qoM5Create", qoM5CreateCmd::creator},
};

// perror with "<what> <name>" and hand the status back.
MStatus Refused(MStatus status, const char* what, const char* name) {
  // Returns the status it was given, so that a caller can report and leave in one statement.
  MString text(what);
  text += name;
  status.perror(text);
  return status;
}

}  // namespace

// Prints its banner before registering anything, so the line appears even when a registration is
// refused. The first refusal ends the loading with that call's status.
MStatus initializePlugin(MObject obj) {
  char version[32];
  // %g drops trailing zeros, so 5.25 prints as "5.25".
  snprintf(version, sizeof(version), "%g", 5.25);
  MFnPlugin plugin(obj, "Garnwick", version, "Any");

  MString line("[Garnwick] initializing plugin ");
  line += "qoMesher5 ";
  line += "v.";
  line += version;
  line += ".";
  line += MString();
  DisplayInfoStr(line);

  for (const NodeType& t : kNodeTypes) {
    MStatus status = plugin.registerNode(MString(t.name), *t.id, t.creator, t.initialize,
                                         MPxNode::kDependNode, nullptr);
    if (status != MS::kSuccess) return Refused(status, "registerNode ", t.name);
  }
  for (const Command& c : kCommands) {
    // The null is the syntax creator: no syntax object is registered with the command.
    MStatus status = plugin.registerCommand(MString(c.name), c.creator, nullptr);
    if (status != MS::kSuccess) return Refused(status, "registerCommand ", c.name);
  }
  return MS::kSuccess;
}

// Nodes are removed by type id and commands by name, from the same tables that registered them, so
// a new table entry is covered here too.
MStatus uninitializePlugin(MObject obj) {
  MFnPlugin plugin(obj);
  for (const NodeType& t : kNodeTypes) {
    MStatus status = plugin.deregisterNode(*t.id);
    if (status != MS::kSuccess) return Refused(status, "deregisterNode ", t.name);
  }
  for (const Command& c : kCommands) {
    MStatus status = plugin.deregisterCommand(MString(c.name));
    if (status != MS::kSuccess) return Refused(status, "deregisterCommand ", c.name);
  }
  return MS::kSuccess;
}
