// MProgressWindow: one window, every call recorded; thread-safe.
#include <maya/MProgressWindow.h>

#include <mutex>

#include "graph_internal.h"

namespace standin {
namespace {

// State behind the static MProgressWindow methods: calls is the log, state is what the getters
// report. Code that touches the other three fields holds lock for its whole body, so a state
// change and its log entry can't be split by another thread.
struct Progress {
  std::mutex lock;
  std::vector<ProgressCall> calls;
  ProgressWindowState state;
  // Kept outside state, so a copy from ProgressState doesn't carry it; isCancelled combines it
  // with the interruptable flag.
  bool cancelled = false;
};

// Allocated once and not deleted, so the mutex and the log stay usable while other static objects
// are being destroyed.
Progress& Prog() {
  static Progress* p = new Progress;
  return *p;
}

// Records one call under the lock; returns ok.
bool Note(Progress& p, const char* call, const std::string& text, int value, int value2, bool ok) {
  // Takes no lock itself: the caller must already hold p.lock, and std::mutex can't be locked
  // twice by one thread. Passing ok through lets a method log its result and return it in one
  // statement.
  ProgressCall c;
  c.call = call;
  c.text = text;
  c.value = value;
  c.value2 = value2;
  c.ok = ok;
  p.calls.push_back(c);
  return ok;
}

int Clamp(const ProgressWindowState& s, int v) {
  if (v < s.minValue) return s.minValue;
  if (v > s.maxValue) return s.maxValue;
  return v;
}

}  // namespace

// Appends a ready-made entry to the same log without touching state, so it takes its place in
// order among the window's own calls.
void RecordProgress(const ProgressCall& call) {
  Progress& p = Prog();
  std::lock_guard<std::mutex> g(p.lock);
  p.calls.push_back(call);
}

// Returns a copy, which stays valid after the lock is released and later calls grow the log.
std::vector<ProgressCall> ProgressCalls() {
  Progress& p = Prog();
  std::lock_guard<std::mutex> g(p.lock);
  return p.calls;
}

ProgressWindowState ProgressState() {
  Progress& p = Prog();
  std::lock_guard<std::mutex> g(p.lock);
  return p.state;
}

void ClearProgress() {
  Progress& p = Prog();
  std::lock_guard<std::mutex> g(p.lock);
  p.calls.clear();
  p.state = ProgressWindowState();
  p.cancelled = false;
}

void SetProgressCancelled(bool cancelled) {
  Progress& p = Prog();
  std::lock_guard<std::mutex> g(p.lock);
  p.cancelled = cancelled;
}

}  // namespace standin

using standin::Prog;

bool MProgressWindow::reserve() {
  // Asked before p.lock is taken, so ShouldFail doesn't run under this lock.
  bool fail = standin::ShouldFail("MProgressWindow", "reserve");
  standin::Progress& p = Prog();
  std::lock_guard<std::mutex> g(p.lock);
  // The window has one owner at a time: a second reserve fails until endProgress or ClearProgress
  // resets the flag.
  bool ok = !fail && !p.state.reserved;
  if (ok) p.state.reserved = true;
  return standin::Note(p, "reserve", "", 0, 0, ok);
}

bool MProgressWindow::setProgressRange(int minValue, int maxValue) {
  standin::Progress& p = Prog();
  std::lock_guard<std::mutex> g(p.lock);
  // Equal bounds are accepted. A reversed pair such as 10, 5 leaves the old range in place but is
  // still logged, with ok false.
  bool ok = minValue <= maxValue;
  if (ok) {
    p.state.minValue = minValue;
    p.state.maxValue = maxValue;
  }
  return standin::Note(p, "setProgressRange", "", minValue, maxValue, ok);
}

bool MProgressWindow::setProgressMin(int minValue) {
  standin::Progress& p = Prog();
  std::lock_guard<std::mutex> g(p.lock);
  p.state.minValue = minValue;
  return standin::Note(p, "setProgressMin", "", minValue, 0, true);
}

bool MProgressWindow::setProgressMax(int maxValue) {
  standin::Progress& p = Prog();
  std::lock_guard<std::mutex> g(p.lock);
  p.state.maxValue = maxValue;
  return standin::Note(p, "setProgressMax", "", maxValue, 0, true);
}

int MProgressWindow::progressMin() { return standin::ProgressState().minValue; }

int MProgressWindow::progressMax() { return standin::ProgressState().maxValue; }

bool MProgressWindow::setProgress(int progress) {
  standin::Progress& p = Prog();
  std::lock_guard<std::mutex> g(p.lock);
  // The state gets the clamped value while the log keeps the requested one: with a range of 0 to
  // 100, setProgress(150) stores 100 and logs 150.
  p.state.progress = standin::Clamp(p.state, progress);
  return standin::Note(p, "setProgress", "", progress, 0, true);
}

bool MProgressWindow::advanceProgress(int amount) {
  standin::Progress& p = Prog();
  std::lock_guard<std::mutex> g(p.lock);
  long v = (long)p.state.progress + (long)amount;
  if (v > 2147483647L) v = 2147483647L;
  if (v < -2147483647L) v = -2147483647L;
  p.state.progress = standin::Clamp(p.state, (int)v);
  return standin::Note(p, "advanceProgress", "", amount, 0, true);
}

int MProgressWindow::progress() { return standin::ProgressState().progress; }

bool MProgressWindow::setTitle(const MString& title) {
  standin::Progress& p = Prog();
  std::lock_guard<std::mutex> g(p.lock);
  p.state.title = title.str();
  return standin::Note(p, "setTitle", title.str(), 0, 0, true);
}

MString MProgressWindow::title() { return MString(standin::ProgressState().title.c_str()); }

bool MProgressWindow::setProgressStatus(const MString& progressStatus) {
  standin::Progress& p = Prog();
  std::lock_guard<std::mutex> g(p.lock);
  p.state.status = progressStatus.str();
  return standin::Note(p, "setProgressStatus", progressStatus.str(), 0, 0, true);
}

MString MProgressWindow::progressStatus() { return MString(standin::ProgressState().status.c_str()); }

bool MProgressWindow::setInterruptable(bool value) {
  standin::Progress& p = Prog();
  std::lock_guard<std::mutex> g(p.lock);
  p.state.interruptable = value;
  return standin::Note(p, "setInterruptable", "", value ? 1 : 0, 0, true);
}

bool MProgressWindow::isInterruptable() { return standin::ProgressState().interruptable; }

bool MProgressWindow::isCancelled() {
  standin::Progress& p = Prog();
  std::lock_guard<std::mutex> g(p.lock);
  // A cancel request shows only while the window is interruptable. The query itself isn't logged.
  return p.state.interruptable && p.cancelled;
}

bool MProgressWindow::startProgress() {
  standin::Progress& p = Prog();
  std::lock_guard<std::mutex> g(p.lock);
  bool ok = p.state.reserved;
  if (ok) p.state.started = true;
  return standin::Note(p, "startProgress", "", 0, 0, ok);
}

bool MProgressWindow::endProgress() {
  standin::Progress& p = Prog();
  std::lock_guard<std::mutex> g(p.lock);
  // The result tells whether the window was reserved, read before the flags are cleared. A second
  // endProgress therefore returns false; title, status and range keep their values.
  bool ok = p.state.reserved;
  p.state.reserved = false;
  p.state.started = false;
  return standin::Note(p, "endProgress", "", 0, 0, ok);
}
