// The node network commands: qoM5Create builds a mesher set-up and connects
// inputs to it, qoM5Connect connects further inputs to an existing mesher node.
// Both change the scene only through host script commands.
#pragma once

#include <maya/MArgList.h>
#include <maya/MPxCommand.h>
#include <maya/MStatus.h>
#include <maya/MString.h>
#include <maya/MStringArray.h>

// Options of one invocation, filled by ParseCreateArgs / ParseConnectArgs.
struct CommandOptions {
  bool verbose = false;
  bool selection = true;
  bool help = false;    // a help flag was seen: the usage is logged, nothing else runs
  MString name;         // qoM5Create: base name ("qoM5_"); qoM5Connect: mesher node name
  MStringArray inputs;  // input names: the -i names in order, then the selected ones
};

// Parse the arguments of qoM5Create into opts (reset first). Logs the errors
// and the usage; on a help request returns success with opts.help set.
MStatus ParseCreateArgs(const MArgList& args, CommandOptions& opts);
// Same for qoM5Connect; -n is required.
MStatus ParseConnectArgs(const MArgList& args, CommandOptions& opts);

class qoM5CreateCmd : public MPxCommand {
 public:
  static void* creator();
  MStatus doIt(const MArgList& args) override;
};

class qoM5ConnectCmd : public MPxCommand {
 public:
  static void* creator();
  MStatus doIt(const MArgList& args) override;
};
