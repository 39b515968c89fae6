// qomhost: loads the plug-in module into the host stand-in and runs a scene
// script line by line, printing the message log as a script editor does.
//
//   qomhost [--interactive] [--module PATH] SCENE
//
// Besides the host's script commands and the plug-in's commands it knows:
//   loadPoints SHAPE FILE     fill a particle shape from PLY or raw float32 xyz
//   loadMesh SHAPE FILE.obj   fill a mesh shape from an OBJ file
//   frames START END [STEP]   set each frame and pull every mesh a qoM5 feeds
//   holdCtrlKeys N            both Control keys read as held after N tests (-1: never)
// A file name holding "####" is a sequence: it is read again on every frame,
// with the frame number in four digits in place of the marks.
#include <maya/MAnimControl.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MGlobal.h>
#include <maya/MPlug.h>
#include <maya/MPlugArray.h>
#include <maya/MString.h>
#include <maya/MTime.h>
#include <qomhost/standin.h>
#include <qomhost/standin_scene.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "geometry/geometry.h"
#include "host/script_lexer.h"
#include "platform/platform.h"
#include "tools/point_readers.h"

namespace {

const char kUsage[] = "usage: qomhost [--interactive] [--module PATH] SCENE\n";

// ---- Output: log lines on stdout, the progress bar on stderr. One lock keeps a
// log line from landing inside the bar.
std::mutex gOutLock;
// Guarded by gOutLock; true while the bar's text stands on the terminal.
bool gBarShown = false;

// The caller must hold gOutLock. The mutex is not recursive, so taking it here as well would
// deadlock.
void ClearBarLocked() {
  if (!gBarShown) return;
  fputs("\r\033[K", stderr);
  fflush(stderr);
  gBarShown = false;
}

// Wipes the bar before writing; the bar's thread draws it again at its next turn, about 100 ms
// later at most.
void PrintLine(const std::string& line) {
  std::lock_guard<std::mutex> lock(gOutLock);
  ClearBarLocked();
  fputs(line.c_str(), stdout);
  fputc('\n', stdout);
  fflush(stdout);
}

void PrintLogEntry(standin::LogKind kind, const char* text, void*) {
  std::string line = kind == standin::LogKind::kWarning ? "// Warning: "
                     : kind == standin::LogKind::kError ? "// Error: "
                                                        : "";
  PrintLine(line + text);
}

void PrintError(const std::string& text) { PrintLine("// Error: " + text); }

// Draws the progress window's state while a frame evaluates: status text and
// percent, redrawn in place. Only with a terminal on stderr.
class ProgressBar {
 public:
  // The thread starts in the body, after all members are built, so Run never sees a half-made
  // object. A disabled bar has no thread, and its destructor returns at once.
  explicit ProgressBar(bool enabled) : enabled_(enabled) {
    if (enabled_) thread_ = std::thread(&ProgressBar::Run, this);
  }
  ~ProgressBar() {
    if (!enabled_) return;
    {
      // Run holds wait_ except while it waits, so stop_ cannot be set between its test and its
      // wait, where the notify would be lost.
      std::lock_guard<std::mutex> lock(wait_);
      stop_ = true;
    }
    wake_.notify_all();
    // Joined before the bar is cleared, since a last Draw could otherwise put it back on the
    // screen.
    thread_.join();
    std::lock_guard<std::mutex> lock(gOutLock);
    ClearBarLocked();
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(wait_);
    while (!stop_) {
      // Runs with wait_ held and takes gOutLock inside it. The destructor lets go of wait_ before
      // it takes gOutLock, so the two cannot block each other.
      Draw();
      wake_.wait_for(lock, std::chrono::milliseconds(100));
    }
  }
  void Draw() {
    standin::ProgressWindowState s = standin::ProgressState();
    if (!s.started) return;
    const int range = s.maxValue - s.minValue;
    // From 0 to 200 with progress at 50 this gives 25 percent, hence 7 of 30 marks. An empty range
    // counts as 0, and the clamps below catch progress outside the range.
    int percent = range > 0 ? (int)((long)(s.progress - s.minValue) * 100 / range) : 0;
    if (percent < 0) percent = 0;
    if (percent > 100) percent = 100;
    const int width = 30, filled = percent * width / 100;
    char bar[width + 1];
    for (int i = 0; i < width; ++i) bar[i] = i < filled ? '#' : '.';
    bar[width] = 0;
    // Keeps the bar on one row, as a carriage return cannot go back over a wrapped line: brackets,
    // percent and 40 characters come to 78 columns.
    std::string status = s.status.substr(0, 40);
    std::lock_guard<std::mutex> out(gOutLock);
    fprintf(stderr, "\r\033[K[%s] %3d%% %s", bar, percent, status.c_str());
    fflush(stderr);
    gBarShown = true;
  }

  bool enabled_;
  bool stop_ = false;
  std::mutex wait_;
  std::condition_variable wake_;
  std::thread thread_;
};

// ---- Files and shapes.
struct Sequence {
  std::string shape;
  std::string pattern;  // holds "####"
  bool points;          // loadPoints, else loadMesh
};

// "p.####.ply" at frame 7 gives "p.0007.ply". Fractions are cut, so 7.5 reads the same file, and
// frame 12345 writes five digits. Only the first marks are replaced, and a name without marks
// comes back unchanged, so LoadFile can serve plain files too.
std::string FrameFileName(const std::string& pattern, double frame) {
  size_t at = pattern.find("####");
  if (at == std::string::npos) return pattern;
  char digits[32];
  snprintf(digits, sizeof digits, "%04ld", (long)frame);
  return pattern.substr(0, at) + digits + pattern.substr(at + 4);
}

// The type must match one of the names exactly. node is set even when the type is refused, so use
// it only after true.
bool FindShape(const std::string& name, const char* const* types, int typeCount, MObject& node,
               std::string& error) {
  node = standin::FindNode(name.c_str());
  if (node.isNull()) {
    error = "no node named \"" + name + "\"";
    return false;
  }
  std::string type = MFnDependencyNode(node).typeName().asChar();
  for (int i = 0; i < typeCount; ++i)
    if (type == types[i]) return true;
  error = "\"" + name + "\" is a " + type + " node";
  return false;
}

bool LoadPoints(const std::string& shape, const std::string& file, std::string& error) {
  static const char* const kTypes[] = {"particle", "nParticle"};
  MObject node;
  if (!FindShape(shape, kTypes, 2, node, error)) return false;
  PointSet ps;
  if (!ReadPointFile(file.c_str(), ps, error)) {
    error = file + ": " + error;
    return false;
  }
  // Widens to the doubles passed to FillParticles. An empty array stays empty, so a radius,
  // velocity or colour the file lacks is passed on as empty.
  auto wide = [](const std::vector<float>& v) { return std::vector<double>(v.begin(), v.end()); };
  MStatus st = standin::FillParticles(node, wide(ps.pos), wide(ps.radius), wide(ps.vel), wide(ps.color));
  if (st != MS::kSuccess) {
    error = "cannot fill \"" + shape + "\"";
    return false;
  }
  return true;
}

bool LoadMesh(const std::string& shape, const std::string& file, std::string& error) {
  static const char* const kTypes[] = {"mesh"};
  MObject node;
  if (!FindShape(shape, kTypes, 1, node, error)) return false;
  GWKGeometry geo;
  int32_t code = geo.ReadObj(file.c_str(), false, false, nullptr, false);
  // A read that reports no error but leaves no vertices is a failure too, and gets the text of
  // ERR_INVALID_STATE.
  if (code != ERR_NONE || !geo.vertPos) {
    char text[ERROR_TEXT_MAX];
    error = file + ": " + ErrorText(code != ERR_NONE ? code : ERR_INVALID_STATE, text, true, nullptr);
    return false;
  }
  std::vector<float> points;
  for (int32_t i = 0; i < geo.numVert; ++i) points.insert(points.end(), {geo.vertPos[i].x, geo.vertPos[i].y, geo.vertPos[i].z});
  // counts holds the number of corners of each polygon, and connects the vertex indices of all
  // polygons one after another.
  std::vector<int> counts(geo.polyVNum, geo.polyVNum + geo.numPoly);
  std::vector<int> connects(geo.polyVInd, geo.polyVInd + geo.NodeCount());
  MStatus st = standin::FillMesh(node, points, counts, connects);
  if (st != MS::kSuccess) {
    error = "cannot fill \"" + shape + "\"";
    return false;
  }
  return true;
}

bool LoadFile(const Sequence& s, double frame, std::string& error) {
  std::string file = FrameFileName(s.pattern, frame);
  return s.points ? LoadPoints(s.shape, file, error) : LoadMesh(s.shape, file, error);
}

// The mesh shapes that a qoM5's outMesh feeds, as the plugs to pull.
std::vector<MPlug> MeshesToPull() {
  std::vector<MPlug> pulls;
  for (const std::string& name : standin::NodeNames()) {
    MObject node = standin::FindNode(name.c_str());
    MFnDependencyNode fn(node);
    if (std::string(fn.typeName().asChar()) != "qoM5") continue;
    MPlugArray dests;
    // The flags ask for the plugs that outMesh feeds, not for one that feeds it. A qoM5 whose
    // outMesh is connected to nothing adds no plug and is not pulled from here.
    fn.findPlug("outMesh", true).connectedTo(dests, false, true);
    for (unsigned i = 0; i < dests.length(); ++i) {
      MStatus st;
      // Pulling the far node's own outMesh makes the evaluation run through that node as well. If
      // it has no such attribute, the connected plug itself is pulled.
      MPlug out = MFnDependencyNode(dests[i].node()).findPlug("outMesh", true, &st);
      pulls.push_back(st == MS::kSuccess ? out : dests[i]);
    }
  }
  return pulls;
}

// ---- The script.
class Runner {
 public:
  explicit Runner(bool interactive) : interactive_(interactive) {}
  bool failed() const { return failed_; }

  // False stops the script: a command failed.
  bool RunLine(const std::string& line) {
    std::vector<qomhost::ScriptCommand> commands;
    std::string why;
    // An own command is recognised only when it is the sole command on its line. Anything else,
    // such as "frames 1 5; ls", goes whole to executeCommand.
    if (qomhost::SplitScript(line, commands, &why) && commands.size() == 1 && IsOwn(commands[0].words[0]))
      return RunOwn(commands[0].words);
    MString result;
    MStatus st = MGlobal::executeCommand(MString(line.c_str()), result);
    if (result.length() > 0) PrintLine(std::string("// Result: ") + result.asChar());
    if (st != MS::kSuccess) {
      std::string why = standin::LastCommandError();
      // With no reason text a null is passed, so no bare "// Error: " line is printed, but the run
      // still counts as failed.
      return Fail(why.empty() ? nullptr : &why);
    }
    return true;
  }

 private:
  static bool IsOwn(const std::string& w) {
    return w == "loadPoints" || w == "loadMesh" || w == "frames" || w == "holdCtrlKeys";
  }

  bool Fail(const std::string* error) {
    if (error) PrintError(*error);
    failed_ = true;
    return false;
  }

  bool RunOwn(const std::vector<std::string>& w) {
    std::string error;
    if (w[0] == "loadPoints" || w[0] == "loadMesh") {
      if (w.size() != 3) {
        error = w[0] + ": usage: " + w[0] + " SHAPE FILE";
        return Fail(&error);
      }
      Sequence s{w[1], w[2], w[0] == "loadPoints"};
      if (s.pattern.find("####") != std::string::npos) {
        // Neither the shape nor the file is looked at yet, so a wrong name shows only when
        // "frames" runs.
        sequences_.push_back(s);  // read on every frame
        return true;
      }
      // The frame number has no effect here, as the name holds no marks.
      if (!LoadFile(s, 0, error)) {
        error = w[0] + ": " + error;
        return Fail(&error);
      }
      return true;
    }
    if (w[0] == "holdCtrlKeys") {
      long polls = 0;
      if (w.size() != 2 || !qomhost::ParseLong(w[1], polls)) {
        error = "holdCtrlKeys: usage: holdCtrlKeys N";
        return Fail(&error);
      }
      PlatformSetCtrlKeysHeldAfter(polls);
      return true;
    }
    double start = 0, end = 0, step = 1;
    // The negated comparisons also refuse NaN. The 1e9 bound shuts out infinities and keeps the
    // cast to long in FrameFileName in range.
    if (w.size() < 3 || w.size() > 4 || !qomhost::ParseDouble(w[1], start) || !qomhost::ParseDouble(w[2], end) ||
        (w.size() == 4 && !qomhost::ParseDouble(w[3], step)) || !(step > 0) || end < start ||
        !(std::fabs(start) < 1e9) || !(std::fabs(end) < 1e9)) {
      error = "frames: usage: frames START END [STEP] (STEP > 0, END >= START)";
      return Fail(&error);
    }
    for (long k = 0;; ++k) {
      // Computed from k instead of adding step each time, so rounding errors do not pile up.
      // "frames 1 2 0.25" runs 1, 1.25, 1.5, 1.75 and 2, then stops at 2.25.
      const double frame = start + (double)k * step;
      if (frame > end) break;
      if (!Evaluate(frame)) return false;
    }
    return true;
  }

  // Sets the frame, reads the sequences and pulls every mesher output. An
  // evaluation that failed marks the run failed; a file that cannot be read stops it.
  bool Evaluate(double frame) {
    // The time is set and the files are loaded before any plug is pulled, so the meshers work on
    // this frame's data.
    standin::SetCurrentTime(frame);
    for (const Sequence& s : sequences_) {
      std::string error;
      if (!LoadFile(s, frame, error)) {
        error = (s.points ? "loadPoints: " : "loadMesh: ") + error;
        return Fail(&error);
      }
    }
    // Leaves only this frame's calls in the list checked below. The clock starts after the files
    // are read, so the printed time does not include them.
    standin::ClearComputeCalls();
    auto t0 = std::chrono::steady_clock::now();
    bool ok = true;
    {
      // The inner scope ends the bar, and joins its thread, before the frame's line is printed.
      ProgressBar bar(interactive_ && isatty(2));
      for (const MPlug& plug : MeshesToPull()) {
        MStatus st;
        // The value is not used; asking for it is what makes the graph evaluate.
        plug.asMObject(MDGContext::fsNormal, &st);
        if (st != MS::kSuccess) ok = false;
      }
    }
    // Looks at the status of each recorded compute as well as that of the pulls, so that either
    // one can mark the frame as failed.
    for (const standin::ComputeCall& c : standin::ComputeCalls())
      if (c.status != MS::kSuccess) ok = false;
    long ms = (long)std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
                  .count();
    char line[96];
    snprintf(line, sizeof line, "// frame %g: %ld ms%s", frame, ms, ok ? "" : " (failed)");
    PrintLine(line);
    // Still returns true: the remaining frames and script lines run, and the failure shows in the
    // exit code.
    if (!ok) failed_ = true;
    return true;
  }

  bool interactive_;
  bool failed_ = false;
  std::vector<Sequence> sequences_;
};

// For "/opt/bin/qomhost" this gives "/opt/bin/qoMesher5.so". If the link cannot be read, the bare
// file name is used.
std::string ModuleNextToExecutable() {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "qoMesher5.so";
  // readlink writes no terminator, which is why one byte of the buffer was held back.
  self[n] = 0;
  std::string path(self);
  size_t slash = path.rfind('/');
  return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + "qoMesher5.so";
}

// Drops carriage returns wherever they stand, keeps blank lines, and takes a last line that has no
// newline.
bool ReadLines(const char* path, std::vector<std::string>& lines) {
  std::vector<unsigned char> bytes;
  std::string error;
  if (!ReadWholeFile(path, bytes, error)) return false;
  std::string line;
  for (unsigned char c : bytes) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else if (c != '\r') {
      line += (char)c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return true;
}

std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

}  // namespace

// Returns 2 for a bad command line, 1 when a file, the module or the script failed, and 0
// otherwise.
int main(int argc, char** argv) {
  bool interactive = false;
  std::string module, scene;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--interactive") {
      interactive = true;
    } else if (a == "--module" && i + 1 < argc) {
      // "--module" as the last argument does not get here; it falls to the next test and prints
      // the usage.
      module = argv[++i];
    } else if (a.size() > 1 && a[0] == '-') {
      fputs(kUsage, stderr);
      return 2;
    } else if (scene.empty()) {
      scene = a;
    } else {
      fputs(kUsage, stderr);
      return 2;
    }
  }
  if (scene.empty()) {
    fputs(kUsage, stderr);
    return 2;
  }
  if (module.empty()) module = ModuleNextToExecutable();

  std::vector<std::string> lines;
  if (!ReadLines(scene.c_str(), lines)) {
    fprintf(stderr, "qomhost: cannot read scene \"%s\"\n", scene.c_str());
    return 1;
  }

  standin::ResetAll();
  standin::SetInteractive(interactive);
  // Set before the module is loaded, so that messages logged while it starts up are printed.
  standin::SetLogSink(&PrintLogEntry, nullptr);
  MStatus initStatus;
  std::string loadError;
  int id = standin::LoadModule(module.c_str(), &initStatus, &loadError);
  if (id < 0) {
    PrintError("cannot load \"" + module + "\": " + loadError);
    standin::SetLogSink(nullptr, nullptr);
    return 1;
  }
  // The module is loaded even if its initialisation failed, so the script is skipped but the
  // cleanup below still runs.
  bool failed = initStatus != MS::kSuccess;

  Runner runner(interactive);
  for (size_t i = 0; !failed && i < lines.size(); ++i) {
    std::string line = Trim(lines[i]);
    if (line.empty() || line[0] == '#') continue;
    if (!runner.RunLine(line)) break;
  }
  // A failed evaluation does not end the loop, so the runner's flag has to be asked as well.
  failed = failed || runner.failed();

  // The plug-in's nodes go first, so that the module can be unmapped.
  standin::ResetScene();
  if (standin::UnloadModule(id) != MS::kSuccess) failed = true;
  // Removed last, so messages from resetting the scene and unloading still reach the log.
  standin::SetLogSink(nullptr, nullptr);
  return failed ? 1 : 0;
}
