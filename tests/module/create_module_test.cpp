// End to end through the loaded module: a particle set meshed in write mode
// over three frames by the network qoM5Create builds.
#include <gtest/gtest.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnMesh.h>
#include <maya/MGlobal.h>
#include <maya/MIntArray.h>
#include <maya/MPointArray.h>
#include <maya/MVector.h>
#include <qomhost/standin.h>
#include <qomhost/standin_scene.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

// A 5 x 5 x 5 block of particles, moved along x by frame / 4.
std::vector<double> Particles(double frame) {
  std::vector<double> pos;
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j)
      for (int k = 0; k < 5; ++k) {
        pos.push_back(0.4 * i + frame / 4);
        pos.push_back(0.4 * j);
        pos.push_back(0.4 * k);
      }
  return pos;
}

// Polygons per undirected edge.
std::map<std::pair<int, int>, int> EdgeUses(const MIntArray& counts, const MIntArray& corners) {
  std::map<std::pair<int, int>, int> uses;
  unsigned int at = 0;
  for (unsigned int p = 0; p < counts.length(); ++p) {
    int n = counts[p];
    for (int c = 0; c < n; ++c) {
      int a = corners[at + c], b = corners[at + (c + 1) % n];
      ++uses[{std::min(a, b), std::max(a, b)}];
    }
    at += (unsigned int)n;
  }
  return uses;
}

// Per-vertex normals the faces alone would give (Newell normals summed at the
// corners): what the host shows when no vertex normals were set.
std::vector<MVector> FaceNormals(const MFnMesh& mesh, const MIntArray& counts,
                                 const MIntArray& corners) {
  MPointArray pts;
  mesh.getPoints(pts);
  std::vector<MVector> sum(pts.length());
  unsigned int at = 0;
  for (unsigned int p = 0; p < counts.length(); ++p) {
    int n = counts[p];
    MVector face;
    for (int c = 0; c < n; ++c) {
      const MPoint& a = pts[(unsigned int)corners[at + c]];
      const MPoint& b = pts[(unsigned int)corners[at + (c + 1) % n]];
      face += MVector((a.y - b.y) * (a.z + b.z), (a.z - b.z) * (a.x + b.x), (a.x - b.x) * (a.y + b.y));
    }
    for (int c = 0; c < n; ++c) sum[(unsigned int)corners[at + c]] += face;
    at += (unsigned int)n;
  }
  for (MVector& v : sum) v.normalize();
  return sum;
}

class CreateModule : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    standin::ResetAll();
    std::string error;
    module_ = standin::LoadModule(QOM_MODULE_PATH, nullptr, &error);
    ASSERT_GE(module_, 0) << error;
  }
  static void TearDownTestSuite() {
    standin::ResetAll();
    if (module_ >= 0) standin::UnloadModule(module_);
  }
  void SetUp() override {
    char pattern[] = "/tmp/qom5_module_XXXXXX";
    const char* made = mkdtemp(pattern);
    ASSERT_NE(made, nullptr);
    dir_ = made;
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  static void Run(const std::string& text) {
    ASSERT_TRUE(MGlobal::executeCommand(text.c_str(), false, false))
        << text << ": " << standin::LastCommandError();
  }

  static int module_;
  std::string dir_;
};
int CreateModule::module_ = -1;

TEST_F(CreateModule, ParticlesBecomeClosedMeshesAndObjFiles) {
  std::vector<int> polygons[2];
  for (int threading = 0; threading <= 1; ++threading) {
    standin::ResetScene();
    standin::ClearLog();
    Run("createNode transform -n parts");
    Run("createNode particle -n partsShape -p parts");
    Run("select -r parts");
    Run("qoM5Create");
    MObject shape = standin::FindNode("qoM5_Shape1");
    MObject mesher = standin::FindNode("qoM5_Node1");
    ASSERT_FALSE(shape.isNull());
    ASSERT_FALSE(mesher.isNull());
    std::string out = dir_ + "/t" + std::to_string(threading);
    MFnDependencyNode fn(mesher);
    ASSERT_TRUE(fn.findPlug("m_fcPath", true).setValue(MString(out.c_str())));
    ASSERT_TRUE(fn.findPlug("m_fcFilename", true).setValue(MString("cache_file")));
    Run("setAttr qoM5_Node1.m_fcMode 1");
    Run("setAttr qoM5_Node1.m_fcFileformat 2");
    Run("setAttr qoM5_Node1.m_mnProgressBar 0");
    Run("setAttr qoM5_Node1.m_exTtMultithreaded " + std::to_string(threading));

    for (int frame = 1; frame <= 3; ++frame) {
      ASSERT_TRUE(standin::FillParticles(standin::FindNode("partsShape"), Particles(frame)));
      standin::SetCurrentTime(frame);
      MStatus st;
      MFnMesh mesh(shape, &st);
      ASSERT_TRUE(st);
      MIntArray counts, corners;
      ASSERT_TRUE(mesh.getVertices(counts, corners));
      int numVert = mesh.numVertices();
      ASSERT_GT(numVert, 0) << frame;
      polygons[threading].push_back((int)counts.length());
      for (const auto& e : EdgeUses(counts, corners))
        ASSERT_EQ(e.second, 2) << "edge " << e.first.first << "-" << e.first.second;
      // The meshed normals come from the density field, not from the faces.
      std::vector<MVector> faceNormals = FaceNormals(mesh, counts, corners);
      double widest = 0.0;
      for (int v = 0; v < numVert; ++v) {
        MVector n;
        ASSERT_TRUE(mesh.getVertexNormal(v, false, n));
        EXPECT_NEAR(n.length(), 1.0, 1e-3) << v;
        widest = std::max(widest, (n - faceNormals[(size_t)v]).length());
      }
      EXPECT_GT(widest, 1e-3) << frame;
    }
    EXPECT_TRUE(standin::LogLines(standin::LogKind::kError).empty());
    for (int frame = 1; frame <= 3; ++frame) {
      std::string name = out + "/cache_file." + std::to_string(frame) + ".obj";
      std::error_code ec;
      EXPECT_GT(std::filesystem::file_size(name, ec), 0u) << name;
    }
  }
  EXPECT_EQ(polygons[0], polygons[1]);
}

}  // namespace
