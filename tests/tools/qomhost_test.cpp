// qomhost end to end: the built program runs scene scripts in a scratch
// directory; its output, exit status and written files are checked.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>

#include "geometry/geometry.h"

namespace {

namespace fs = std::filesystem;

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

std::string ReadText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class Qomhost : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qomhost_test_XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    dir_ = pattern;
    fs::create_symlink(fs::path(QOM_SOURCE_DIR) / "examples", fs::path(dir_) / "examples");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  void Write(const std::string& name, const std::string& text) {
    std::ofstream f(dir_ + "/" + name, std::ios::binary);
    f << text;
  }
  // Runs qomhost with args from the scratch directory.
  RunResult Run(const std::string& args) {
    std::string cmd = "cd '" + dir_ + "' && '" QOMHOST_PATH "' " + args + " >out.txt 2>err.txt";
    RunResult r;
    int raw = system(cmd.c_str());
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = ReadText(dir_ + "/out.txt");
    r.err = ReadText(dir_ + "/err.txt");
    return r;
  }
  bool Exists(const std::string& name) const { return fs::exists(dir_ + "/" + name); }

  std::string dir_;
};

// The mesher writes out/m.<frame>.obj.
const std::string kWriteObj =
    "setAttr qoM5_Node1.m_fcMode 1\n"
    "setAttr qoM5_Node1.m_fcPath -type \"string\" \"out\"\n"
    "setAttr qoM5_Node1.m_fcFilename -type \"string\" \"m\"\n"
    "setAttr qoM5_Node1.m_fcFileformat 2\n";

bool HasLine(const std::string& out, const std::string& line) {
  std::istringstream s(out);
  for (std::string l; std::getline(s, l);)
    if (l == line) return true;
  return false;
}

// Every edge shared by exactly two polygons.
bool Closed(const GWKGeometry& g) {
  std::map<std::pair<int32_t, int32_t>, int> edges;
  int64_t at = 0;
  for (int32_t p = 0; p < g.numPoly; ++p) {
    const int32_t n = g.polyVNum[p];
    for (int32_t k = 0; k < n; ++k) {
      int32_t a = g.polyVInd[at + k], b = g.polyVInd[at + (k + 1) % n];
      ++edges[std::make_pair(std::min(a, b), std::max(a, b))];
    }
    at += n;
  }
  for (const auto& e : edges)
    if (e.second != 2) return false;
  return !edges.empty();
}

// The README's main job: the example scene writes three closed meshes with UVWs.
TEST_F(Qomhost, ExampleSceneWritesThreeClosedMeshesWithUvws) {
  RunResult r = Run("examples/splash.scene");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(HasLine(r.out, "[Garnwick] initializing plugin qoMesher5 v.5.25.")) << r.out;
  EXPECT_TRUE(HasLine(r.out, "// Result: splashShape")) << r.out;
  EXPECT_EQ(r.out.find("// Error:"), std::string::npos) << r.out;
  EXPECT_TRUE(r.err.empty()) << r.err;
  for (int frame = 1; frame <= 3; ++frame) {
    SCOPED_TRACE(frame);
    EXPECT_NE(r.out.find("// frame " + std::to_string(frame) + ": "), std::string::npos);
    std::string name = dir_ + "/build/splash/splash." + std::to_string(frame) + ".obj";
    GWKGeometry g;
    ASSERT_EQ(g.ReadObj(name.c_str(), false, true, nullptr, false), 0);
    ASSERT_GT(g.numPoly, 100);
    EXPECT_TRUE(Closed(g));
    EXPECT_TRUE(g.polyNUvw);
    EXPECT_NE(ReadText(name).find("\nvt "), std::string::npos);
  }
}

// The stand-in commands on small inputs: a raw xyz point file, an OBJ mesh,
// a frame sequence, getAttr results, comments.
TEST_F(Qomhost, StandInCommandsFillShapesAndEvaluateFrames) {
  float xyz[6] = {0, 0, 0, 0.6f, 0, 0};
  {
    std::ofstream f(dir_ + "/two.xyz", std::ios::binary);
    f.write(reinterpret_cast<const char*>(xyz), sizeof xyz);  // little-endian host
  }
  Write("cube.obj",
        "v -1 -1 -1\nv 1 -1 -1\nv 1 1 -1\nv -1 1 -1\nv -1 -1 1\nv 1 -1 1\nv 1 1 1\nv -1 1 1\n"
        "f 1 4 3 2\nf 5 6 7 8\nf 1 2 6 5\nf 3 4 8 7\nf 2 3 7 6\nf 1 5 8 4\n");
  for (int frame = 4; frame <= 5; ++frame) {
    float shifted[3] = {10.0f * frame, 0, 0};
    std::ofstream f(dir_ + "/seq.000" + std::to_string(frame) + ".xyz", std::ios::binary);
    f.write(reinterpret_cast<const char*>(shifted), sizeof shifted);
  }
  Write("scene",
        "# points, a mesh and a sequence\n"
        "createNode particle -n pts\n"
        "loadPoints pts two.xyz\n"
        "createNode transform -n box\n"
        "createNode mesh -n boxShape -p box\n"
        "loadMesh boxShape cube.obj\n"
        "createNode particle -n seqPts\n"
        "loadPoints seqPts seq.####.xyz\n"
        "qoM5Create -i pts box seqPts\n" +
        kWriteObj +
        "   # an indented comment\n"
        "getAttr qoM5_Node1.m_fcFileformat\n"
        "frames 4 5\n");
  RunResult r = Run("scene");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(HasLine(r.out, "// Result: 2")) << r.out;
  for (int frame = 4; frame <= 5; ++frame) {
    SCOPED_TRACE(frame);
    EXPECT_NE(r.out.find("// frame " + std::to_string(frame) + ": "), std::string::npos) << r.out;
    std::string name = dir_ + "/out/m." + std::to_string(frame) + ".obj";
    GWKGeometry g;
    ASSERT_EQ(g.ReadObj(name.c_str(), false, false, nullptr, false), 0);
    // The sequence's one point sits at x = 10 * frame, far from the rest.
    float maxX = -1e30f;
    for (int32_t i = 0; i < g.numVert; ++i) maxX = std::max(maxX, g.vertPos[i].x);
    EXPECT_GT(maxX, 10.0f * frame);
    EXPECT_LT(maxX, 10.0f * frame + 5.0f);
  }
}

// Both Control keys held from the first test: the frame is cancelled and writes
// nothing; with the keys up again the next frame writes its file. Without a
// terminal no progress bar is drawn.
TEST_F(Qomhost, HeldControlKeysCancelTheFrame) {
  Write("scene",
        "createNode particle -n pts\n"
        "loadPoints pts examples/data/splash.0001.ply\n"
        "qoM5Create -i pts\n"
        "setAttr qoM5_Node1.m_mnProgressBar 1\n" +
        kWriteObj +
        "holdCtrlKeys 0\n"
        "frames 1 1\n"
        "holdCtrlKeys -1\n"
        "frames 2 2\n");
  RunResult r = Run("--interactive scene");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(HasLine(r.out, "// Warning: [qoM5] meshing canceled by user.")) << r.out;
  EXPECT_FALSE(Exists("out/m.1.obj"));
  EXPECT_TRUE(Exists("out/m.2.obj"));
  EXPECT_TRUE(r.err.empty()) << r.err;
}

// Failures: a truncated PLY file, an unknown command and bad arguments give an
// error line and a non-zero status; the script stops at the failing line.
TEST_F(Qomhost, FailuresGiveAnErrorAndNonZeroStatus) {
  std::string ply = ReadText(std::string(QOM_SOURCE_DIR) + "/examples/data/splash.0001.ply");
  ASSERT_GT(ply.size(), 1000u);
  Write("cut.ply", ply.substr(0, ply.size() - 7));
  struct Case {
    std::string script;
    std::string error;
  } cases[] = {
      {"createNode particle -n pts\nloadPoints pts cut.ply\n",
       "// Error: loadPoints: cut.ply: PLY element count exceeds the file size"},
      {"createNode particle -n pts\nloadPoints pts missing.####.ply\nframes 1 2\n",
       "// Error: loadPoints: missing.0001.ply: cannot open file"},
      {"createNode transform -n t\nloadPoints t cut.ply\n", "// Error: loadPoints: \"t\" is a transform node"},
      {"frames 3 1\n", "// Error: frames: usage: frames START END [STEP] (STEP > 0, END >= START)"},
      {"holdCtrlKeys x\n", "// Error: holdCtrlKeys: usage: holdCtrlKeys N"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    Write("scene", c.script + "createNode transform -n after\n");
    RunResult r = Run("scene");
    EXPECT_NE(r.status, 0);
    EXPECT_TRUE(HasLine(r.out, c.error)) << r.out;
    EXPECT_EQ(r.out.find("// Result: after"), std::string::npos) << r.out;
  }
  // A frame whose cache file cannot be written fails the run but not the script.
  Write("scene",
        "createNode particle -n pts\nloadPoints pts examples/data/splash.0001.ply\nqoM5Create -i pts\n"
        "setAttr qoM5_Node1.m_fcMode 1\nsetAttr qoM5_Node1.m_fcPath -type \"string\" \"cut.ply/sub\"\n"
        "frames 1 1\ncreateNode transform -n after\n");
  RunResult r = Run("scene");
  EXPECT_NE(r.status, 0);
  EXPECT_TRUE(HasLine(r.out, "// Error: [qoM5] ERROR creating mesh.")) << r.out;
  EXPECT_TRUE(HasLine(r.out, "// Result: after")) << r.out;

  Write("scene", "connectAttr nowhere.a nowhere.b\n");
  r = Run("scene");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find("// Error: "), std::string::npos) << r.out;

  EXPECT_EQ(Run("").status, 2);
  EXPECT_EQ(Run("--bogus scene").status, 2);
  r = Run("--module nothere.so scene");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.rfind("// Error: cannot load \"nothere.so\": ", 0), 0u) << r.out;
}

}  // namespace
