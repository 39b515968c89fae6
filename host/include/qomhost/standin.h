// The host stand-in's own interface, for tests and tools: what a real host would
// show on screen (message log, progress window, registry), switches it would take
// from its user (interactive or batch, threads, time) and fault injection.
#pragma once

#include <maya/MObject.h>
#include <maya/MPlug.h>
#include <maya/MStatus.h>
#include <maya/MString.h>
#include <maya/MTime.h>

#include <string>
#include <utility>
#include <vector>

// Scene filling and script extension, for the same users.
#include "qomhost/standin_scene.h"

namespace standin {

// ---- Message log (MGlobal::displayInfo/Warning/Error, MStatus::perror); thread-safe.
enum class LogKind { kInfo, kWarning, kError };
struct LogEntry {
  LogKind kind;
  std::string text;
};
std::vector<LogEntry> LogEntries();
// The texts of one kind, in order.
std::vector<std::string> LogLines(LogKind kind);
// Number of entries whose text equals text (any kind).
int LogCount(const char* text);
void ClearLog();
// Also hands every new entry to sink (null: none), e.g. to print it as it comes.
typedef void (*LogSink)(LogKind kind, const char* text, void* user);
void SetLogSink(LogSink sink, void* user);

// ---- Progress window (MProgressWindow): every call in order; thread-safe.
// call is the method name ("reserve", "setTitle", "setProgressStatus", "setProgress",
// "advanceProgress", "setProgressRange", "setInterruptable", "startProgress",
// "endProgress", ...); text holds a text argument, value / value2 the numbers
// (setInterruptable: 0 or 1), ok what the call returned.
struct ProgressCall {
  std::string call;
  std::string text;
  int value = 0;
  int value2 = 0;
  bool ok = true;
};
std::vector<ProgressCall> ProgressCalls();
struct ProgressWindowState {
  bool reserved = false;
  bool started = false;
  bool interruptable = false;
  int minValue = 0;
  int maxValue = 100;
  int progress = 0;
  std::string title;
  std::string status;
};
ProgressWindowState ProgressState();
// Clears the record and closes the window.
void ClearProgress();
// What MProgressWindow::isCancelled answers.
void SetProgressCancelled(bool cancelled);

// ---- Compute calls: node name, plug name ("node.attr[i]") and the returned status.
struct ComputeCall {
  std::string node;
  std::string plug;
  MStatus status;
};
std::vector<ComputeCall> ComputeCalls();
void ClearComputeCalls();

// ---- Script commands run through MGlobal::executeCommand: text and status.
struct CommandCall {
  std::string text;
  MStatus status;
};
std::vector<CommandCall> CommandCalls();
void ClearCommandCalls();

// ---- Fault injection. A fault makes one call of a host function fail (it returns
// kFailure, a null object or false, as that call reports failure).
// function: "Class::method" matches that method of that class only
// ("MFnNumericAttribute::create", "MFnPlugin::registerNode"); a bare method name
// matches it in every class ("registerNode", "addAttribute", "attributeAffects",
// "setLength", "asString", "executeCommand").
// nameArg, when given, must equal the call's name argument: the type or command
// name (registerNode, deregisterNode, registerCommand, deregisterCommand), the
// attribute's long name (attribute create calls, MFnAttribute setters, addAttribute,
// attributeAffects: the changing attribute's; MPlug reads, isArray and
// getExistingArrayAttributeIndices: the plug's attribute), the node name (MFnDependencyNode,
// MFnDagNode, MFnMesh, MFnNurbsCurve, MFnParticleSystem calls), the command text
// (executeCommand), the index in decimal (MArgList::asString), the item's text
// (MSelectionList::add). Array calls have no name argument.
// FailNext fails the next matching call; FailNth the n-th from now (1 = next).
// Each fault fires once; several may be pending.
void FailNext(const char* function, const char* nameArg = nullptr);
void FailNth(const char* function, int n, const char* nameArg = nullptr);
void ClearFaults();
// Faults set but not fired yet.
int PendingFaults();

// ---- Registry read-back.
struct TypeInfo {
  std::string name;
  unsigned int id = 0;
  bool builtin = false;
};
// Node types in registration order (plug-in types only unless includeBuiltins).
std::vector<TypeInfo> RegisteredTypes(bool includeBuiltins = false);
std::vector<std::string> RegisteredCommands();

enum class AttrKind { kBool, kShort, kInt, kFloat, kDouble, kNumeric, kEnum, kColor, kString, kMesh, kNurbsCurve, kTyped, kMatrix };
struct AttrInfo {
  AttrKind kind = AttrKind::kNumeric;
  std::string longName;
  std::string shortName;
  bool hasNiceName = false;
  std::string niceName;
  double defaultValue = 0;       // numeric and enum
  float defaultColor[3] = {0, 0, 0};
  std::string defaultText;       // string attributes
  bool hasDefaultData = false;   // typed attributes: a default object was given
  bool hasSoftMin = false, hasSoftMax = false;
  double softMin = 0, softMax = 0;
  std::vector<std::pair<std::string, int>> fields;  // enum fields in the order added
  bool readable = true, writable = true, storable = true, keyable = false;
  bool array = false, usesArrayDataBuilder = false, hidden = false;
  std::vector<std::string> children;  // colour: "<long>R", "<long>G", "<long>B"
};
// Top-level attributes of a type in the order added; false for an unknown type.
bool TypeAttributes(const char* typeName, std::vector<AttrInfo>& out);
// (whenChanges, isAffected) long-name pairs in declaration order.
bool TypeAffects(const char* typeName, std::vector<std::pair<std::string, std::string>>& out);

// ---- Module loader. LoadModule maps the module (dlopen), reads its MApiVersion
// and calls initializePlugin; it returns the module's id (>= 0) and writes that
// call's status, or -1 when the module cannot be opened or lacks an entry point
// (reason in error). UnloadModule calls uninitializePlugin; the module stays mapped
// while any type or command it registered is still registered or any node of its
// types still exists.
int LoadModule(const char* path, MStatus* initStatus = nullptr, std::string* error = nullptr);
MStatus UnloadModule(int module);
// "" for an unknown module.
std::string ModuleApiVersion(int module);
bool ModuleMapped(int module);
bool ModuleLoaded(int module);  // initialized and not unloaded
// A plug-in object for calling initializePlugin / uninitializePlugin of code linked
// into the caller (no module: what it registers belongs to no module).
MObject NewPluginObject();

// ---- Scene.
// Deletes every node and the selection and rebuilds the default nodes (time1,
// initialShadingGroup, ...). Keeps the registry, log and faults.
void ResetScene();
// Creates a node of a registered or built-in type with exactly that name (the
// script's createNode picks free names); null object on failure.
MObject CreateNode(const char* typeName, const char* name, MStatus* status = nullptr);
MStatus DeleteNode(const MObject& node);
// First node of that name (short name), null object when none.
MObject FindNode(const char* name);
std::vector<std::string> NodeNames();
// Connects src to dst; a connected dst fails unless force replaces its connection.
MStatus Connect(const MPlug& src, const MPlug& dst, bool force = false);
MStatus Disconnect(const MPlug& src, const MPlug& dst);
bool IsDirty(const MPlug& plug);
// Marks every plug dirty (dgdirty -a).
void DirtyAll();

// ---- Host state.
void SetInteractive(bool interactive);  // MGlobal::mayaState: kInteractive or kBatch
void SetNumThreads(int count);          // MThreadUtils::getNumThreads
void SetTimeUnit(MTime::Unit unit);     // MTime::uiUnit
// Sets the current time (in the current unit) and dirties time1.outTime.
void SetCurrentTime(double value);
// Handles from MPlug::asMDataHandle not yet given to destructHandle.
int OpenDataHandles();
// Back to the start: scene reset, empty log, progress, compute and command
// records, no faults, batch mode off (interactive), one thread per processor, frame 1 in film.
void ResetAll();

}  // namespace standin
