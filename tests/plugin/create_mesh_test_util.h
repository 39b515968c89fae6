// Shared set-up of the mesh-creation tests: the plug-in registered once, a
// mesher node fed by one null input, attribute setters, evaluation of outMesh,
// read-back of the host mesh, and a temporary directory removed afterwards.
#pragma once

#include <gtest/gtest.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnMesh.h>
#include <maya/MFnMeshData.h>
#include <maya/MGlobal.h>
#include <maya/MObject.h>
#include <maya/MPlug.h>
#include <maya/MStatus.h>
#include <maya/MString.h>
#include <qomhost/standin.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "geometry/geometry.h"
#include "formats/geometry_file.h"
#include "platform/platform.h"
#include "plugin/qom5_node.h"

MStatus initializePlugin(MObject obj);

namespace meshtest {

// A fresh directory under /tmp, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/qom5_mesh_XXXXXX";
    const char* made = mkdtemp(pattern);
    path_ = made ? made : "";
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  // Regular files below the directory, sorted by path.
  std::vector<std::string> Files() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
      if (it->is_regular_file()) out.push_back(it->path().string());
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  std::string path_;
};

inline std::vector<std::string> Lines(standin::LogKind kind) { return standin::LogLines(kind); }

// Every line of the log, of any kind, in order.
inline std::vector<std::string> AllLines() {
  std::vector<std::string> out;
  for (const standin::LogEntry& e : standin::LogEntries()) out.push_back(e.text);
  return out;
}

inline bool Has(const std::vector<std::string>& lines, const std::string& text) {
  return std::find(lines.begin(), lines.end(), text) != lines.end();
}

// Lines starting with prefix.
inline std::vector<std::string> Starting(const std::vector<std::string>& lines,
                                         const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& l : lines)
    if (l.compare(0, prefix.size(), prefix) == 0) out.push_back(l);
  return out;
}

struct MeshCounts {
  int vertices = -1;
  int polygons = -1;
};

inline MeshCounts Counts(const MObject& meshData) {
  MeshCounts c;
  MStatus st;
  MFnMesh fn(meshData, &st);
  if (st != MS::kSuccess) return c;
  c.vertices = fn.numVertices();
  c.polygons = fn.numPolygons();
  return c;
}

// A unit cube of six quads, outward winding, with per-node normals. With
// extras also per-vertex colours (r = vertex index / 8) and motions (i, -i, 2i),
// and per-node UVWs (k, k + 0.5, 9).
inline void MakeCube(GWKGeometry& g, bool extras = false) {
  const float pos[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                           {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
  const int32_t quads[24] = {0, 3, 2, 1, 4, 5, 6, 7, 0, 1, 5, 4,
                             2, 3, 7, 6, 1, 2, 6, 5, 0, 4, 7, 3};
  const uint8_t counts[6] = {4, 4, 4, 4, 4, 4};
  float col[8][4], mtn[8][3], uvw[24][3];
  for (int i = 0; i < 8; ++i) {
    col[i][0] = i / 8.0f;
    col[i][1] = 0.25f;
    col[i][2] = 0.5f;
    col[i][3] = 0.75f;
    mtn[i][0] = (float)i;
    mtn[i][1] = -(float)i;
    mtn[i][2] = 2.0f * i;
  }
  for (int k = 0; k < 24; ++k) {
    uvw[k][0] = (float)k;
    uvw[k][1] = k + 0.5f;
    uvw[k][2] = 9.0f;
  }
  ASSERT_EQ(g.Set(pos, 8, DT_FLOAT3, counts, quads, 6, DT_POLY_COUNTS8,  //
                  nullptr, nullptr, 0, -1, nullptr, 0, -1,               // normals
                  extras ? uvw : nullptr, nullptr, extras ? 24 : 0, DT_FLOAT3, nullptr, 0, -1,
                  nullptr, nullptr, 0, -1, extras ? col : nullptr, extras ? 8 : 0, DT_FLOAT4,
                  extras ? mtn : nullptr, extras ? 8 : 0, DT_FLOAT3,  //
                  nullptr, 0, 0, -1, nullptr, 0, 0, -1, nullptr, 0, 0, -1),
            0);
  ASSERT_EQ(g.SetPolyNNrmFromVertNrm(), 0);
}

// The plug-in registered once per process, a clean host per test, and a mesher
// node "mesher" whose inObject[0] is fed by the null input "null1".
class MesherScene : public ::testing::Test {
 protected:
  void SetUp() override {
    standin::ResetAll();
    if (standin::RegisteredTypes().empty()) {
      MObject plugin;
      ASSERT_TRUE(initializePlugin(plugin));
    }
    MStatus st;
    mesher_ = standin::CreateNode("qoM5", "mesher", &st);
    ASSERT_TRUE(st);
    null_ = standin::CreateNode("qoM5Null", "null1", &st);
    ASSERT_TRUE(st);
    MFnDependencyNode fnNull(null_);
    MFnDependencyNode fnMesher(mesher_);
    MPlug in = fnMesher.findPlug("inObject", true).elementByLogicalIndex(0);
    ASSERT_TRUE(standin::Connect(fnNull.findPlug("outObject", true), in));
    Set("m_mnProgressBar", 0);
    standin::ClearLog();
    standin::ClearProgress();
  }
  void TearDown() override {
    standin::ClearFaults();
    PlatformSetCtrlKeysHeldAfter(-1);
  }

  // setAttr on the mesher node.
  static void Set(const char* attr, double value) {
    std::string cmd = "setAttr mesher." + std::string(attr) + " " + std::to_string(value);
    ASSERT_TRUE(MGlobal::executeCommand(cmd.c_str(), false, false)) << cmd;
  }
  void SetText(const char* attr, const std::string& text) {
    MFnDependencyNode fn(mesher_);
    ASSERT_TRUE(fn.findPlug(attr, true).setValue(MString(text.c_str()))) << attr;
  }
  // Pulls outMesh at the given frame; *status (may be null) gets compute's status.
  MObject Evaluate(double frame = 1.0, MStatus* status = nullptr) {
    standin::SetCurrentTime(frame);
    standin::DirtyAll();
    standin::ClearComputeCalls();
    MObject mesh = MPlug(mesher_, qoM5::outMesh).asMObject();
    if (status) {
      *status = MS::kFailure;
      for (const standin::ComputeCall& c : standin::ComputeCalls())
        if (c.node == "mesher") *status = c.status;
    }
    return mesh;
  }

  MObject mesher_;
  MObject null_;
};

}  // namespace meshtest
