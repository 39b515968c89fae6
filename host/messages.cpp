// The message log, the compute and command records and the host state.
#include <maya/MGlobal.h>

#include <mutex>
#include <thread>

#include "graph_internal.h"

namespace standin {
namespace {

// Keeps the message log, the compute and command records and the host state for the whole process.
// Log and record functions go through the one Records object and hold its mutex; the getters
// return copies, so a caller can walk the result while other threads add entries. MGlobal's
// display calls end in AddLog, which stores the message and then passes it to the sink. ResetAll
// puts the host state back to its defaults and empties the records.
struct Records {
  std::mutex lock;
  std::vector<LogEntry> log;
  LogSink sink = nullptr;
  void* sinkUser = nullptr;
  std::vector<ComputeCall> computes;
  std::vector<CommandCall> commands;
};

Records& Rec() {
  static Records* r = new Records;
  return *r;
}

}  // namespace

void AddLog(LogKind kind, const std::string& text) {
  Records& r = Rec();
  std::lock_guard<std::mutex> g(r.lock);
  r.log.push_back(LogEntry{kind, text});
  // The sink runs with the lock held, so it must not call AddLog or another function that takes
  // this lock: std::mutex is not recursive and the call would deadlock. The text pointer is only
  // good during the call.
  if (r.sink) r.sink(kind, text.c_str(), r.sinkUser);
}

std::vector<LogEntry> LogEntries() {
  Records& r = Rec();
  std::lock_guard<std::mutex> g(r.lock);
  return r.log;
}

std::vector<std::string> LogLines(LogKind kind) {
  Records& r = Rec();
  std::lock_guard<std::mutex> g(r.lock);
  std::vector<std::string> out;
  for (const LogEntry& e : r.log)
    if (e.kind == kind) out.push_back(e.text);
  return out;
}

// Counts entries whose whole text equals the argument, whatever their kind; a null text counts as
// 0.
int LogCount(const char* text) {
  Records& r = Rec();
  std::lock_guard<std::mutex> g(r.lock);
  int n = 0;
  for (const LogEntry& e : r.log)
    if (text && e.text == text) ++n;
  return n;
}

void ClearLog() {
  Records& r = Rec();
  std::lock_guard<std::mutex> g(r.lock);
  r.log.clear();
}

void SetLogSink(LogSink sink, void* user) {
  Records& r = Rec();
  std::lock_guard<std::mutex> g(r.lock);
  r.sink = sink;
  r.sinkUser = user;
}

void RecordCompute(const std::string& node, const std::string& plug, MStatus status) {
  Records& r = Rec();
  std::lock_guard<std::mutex> g(r.lock);
  r.computes.push_back(ComputeCall{node, plug, status});
}

std::vector<ComputeCall> ComputeCalls() {
  Records& r = Rec();
  std::lock_guard<std::mutex> g(r.lock);
  return r.computes;
}

void ClearComputeCalls() {
  Records& r = Rec();
  std::lock_guard<std::mutex> g(r.lock);
  r.computes.clear();
}

void RecordCommand(const std::string& text, MStatus status) {
  Records& r = Rec();
  std::lock_guard<std::mutex> g(r.lock);
  r.commands.push_back(CommandCall{text, status});
}

std::vector<CommandCall> CommandCalls() {
  Records& r = Rec();
  std::lock_guard<std::mutex> g(r.lock);
  return r.commands;
}

void ClearCommandCalls() {
  Records& r = Rec();
  std::lock_guard<std::mutex> g(r.lock);
  r.commands.clear();
}

// The host reports as many threads as the machine has processors.
int MachineThreads() {
  unsigned n = std::thread::hardware_concurrency();
  // hardware_concurrency may return 0 when the number is not known; one thread is reported then.
  return n > 0 ? static_cast<int>(n) : 1;
}

HostState& State() {
  static HostState* s = new HostState;
  return *s;
}

void SetInteractive(bool interactive) { State().interactive.store(interactive); }

void SetNumThreads(int count) { State().threads.store(count); }

void SetTimeUnit(MTime::Unit unit) {
  // Both bounds are exclusive; a unit outside them is ignored and the old one stays.
  if (unit > MTime::kInvalid && unit < MTime::kLast) State().unit = unit;
}

int OpenDataHandles() { return State().openHandles.load(); }

void ResetAll() {
  ClearFaults();
  HostState& s = State();
  s.interactive.store(true);
  s.threads.store(MachineThreads());
  s.unit = MTime::kFilm;
  s.time = 1.0;
  s.openHandles.store(0);
  s.commandResult.clear();
  ResetScene();
  // The log is cleared after the scene reset, so messages added by that reset go too. ClearLog
  // leaves the sink in place.
  ClearLog();
  ClearProgress();
  ClearComputeCalls();
  ClearCommandCalls();
}

}  // namespace standin

MGlobal::MMayaState MGlobal::mayaState(MStatus* ReturnStatus) {
  if (ReturnStatus) *ReturnStatus = MS::kSuccess;
  return standin::State().interactive.load() ? kInteractive : kBatch;
}

void MGlobal::displayInfo(const MString& theMessage) { standin::AddLog(standin::LogKind::kInfo, theMessage.str()); }

void MGlobal::displayWarning(const MString& theWarning) {
  standin::AddLog(standin::LogKind::kWarning, theWarning.str());
}

void MGlobal::displayError(const MString& theError) { standin::AddLog(standin::LogKind::kError, theError.str()); }
