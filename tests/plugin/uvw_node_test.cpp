// The UVW stage inside the mesher node's evaluation: what guv holds across
// evaluations, the failure path of an unpreparable guv, and the UVs of the
// host mesh.
#include <maya/MFloatArray.h>

#include <cstring>

#include "create_mesh_test_util.h"

namespace {

using meshtest::Lines;

class UvwNode : public meshtest::MesherScene {
 protected:
  GWKGeometry& Guv() {
    MFnDependencyNode fn(mesher_);
    return *static_cast<qoM5*>(fn.userNode())->guv;
  }
};

TEST_F(UvwNode, HostMeshHasOneUvPerCornerFromTheNodeUvws) {
  Set("m_dtCalcUVWs", 1);
  MStatus st;
  MObject mesh = Evaluate(1, &st);
  ASSERT_TRUE(st);
  MFnMesh fn(mesh);
  ASSERT_GT(fn.numPolygons(), 0);
  MFloatArray u, v;
  MIntArray counts, ids;
  ASSERT_TRUE(fn.getUVs(u, v));
  ASSERT_TRUE(fn.getAssignedUVs(counts, ids));
  ASSERT_EQ((int)u.length(), fn.numFaceVertices());
  ASSERT_EQ((int)ids.length(), fn.numFaceVertices());
  // Without a matrix the UV of a corner is its vertex's x and y.
  MFloatPointArray points;
  MIntArray polyCounts, connects;
  ASSERT_TRUE(fn.getPoints(points));
  ASSERT_TRUE(fn.getVertices(polyCounts, connects));
  for (unsigned k = 0; k < connects.length(); ++k) {
    EXPECT_EQ(ids[k], (int)k);
    EXPECT_FLOAT_EQ(u[k], points[connects[k]].x);
    EXPECT_FLOAT_EQ(v[k], points[connects[k]].y);
  }
  EXPECT_EQ(Guv().numVert, fn.numVertices());
}

// guv keeps the last transferred mesh while "Calculate UVWs" is off and when
// a run meshes no vertex, and the cache mode Read empties it.
TEST_F(UvwNode, GuvOutlivesEvaluationsUntilReadMode) {
  Set("m_dtCalcUVWs", 1);
  Evaluate(1);
  const int32_t numVert = Guv().numVert;
  ASSERT_GT(numVert, 0);
  std::vector<GWKVec3> kept(Guv().polyNUvw, Guv().polyNUvw + Guv().NodeCount());
  auto expectKept = [&]() {
    ASSERT_EQ(Guv().numVert, numVert);
    ASSERT_EQ((size_t)Guv().NodeCount(), kept.size());
    EXPECT_EQ(0, memcmp(Guv().polyNUvw, kept.data(), kept.size() * sizeof(GWKVec3)));
  };

  Set("m_dtCalcUVWs", 0);
  Set("m_mnLevelOfDetail", 5);  // a different mesh, not carried into guv
  Evaluate(3);
  expectKept();

  Set("m_dtCalcUVWs", 1);
  Set("m_mnIsolevel", 100);  // nothing reaches the isolevel: no vertex
  MStatus st;
  EXPECT_EQ(meshtest::Counts(Evaluate(3, &st)).vertices, 0);
  EXPECT_TRUE(st);
  expectKept();

  meshtest::TempDir dir;
  SetText("m_fcPath", dir.path());
  Set("m_fcMode", 2);
  Evaluate(4);
  EXPECT_FALSE(Guv().vertPos && Guv().numVert > 0);
}

// A guv that holds a quad cannot be prepared: the preparation's reason, the
// failure path's lines, an empty mesh and guv unchanged.
TEST_F(UvwNode, QuadInGuvFailsTheRunAndLeavesGuv) {
  Set("m_dtCalcUVWs", 1);
  const float quad[12] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  const int32_t idx[4] = {0, 1, 2, 3};
  const uint8_t counts[1] = {4};
  ASSERT_EQ(Guv().Set(quad, 4, DT_FLOAT3, counts, idx, 1, DT_POLY_COUNTS8, nullptr, nullptr, 0, -1, nullptr, 0, -1,
                      nullptr, nullptr, 0, -1, nullptr, 0, -1, nullptr, nullptr, 0, -1, nullptr, 0, -1, nullptr, 0,
                      -1, nullptr, 0, 0, -1, nullptr, 0, 0, -1, nullptr, 0, 0, -1),
            0);
  MStatus st;
  MObject mesh = Evaluate(3, &st);  // after the start frame 2
  EXPECT_FALSE(st);
  std::vector<std::string> errors = Lines(standin::LogKind::kError);
  ASSERT_GE(errors.size(), 3u);
  EXPECT_EQ(errors[0], "guv.GetClosestValueFromPosition_prepare() failed: \"One or more polygons are not triangles.\".");
  EXPECT_EQ(errors[1], "[qoM5] failed to create the polygon mesh.");
  EXPECT_EQ(errors[2], "[qoM5] error 87: a dynamic geometry function failed.");
  meshtest::MeshCounts c = meshtest::Counts(mesh);
  EXPECT_EQ(c.vertices, 0);
  EXPECT_EQ(c.polygons, 0);
  EXPECT_EQ(Guv().numVert, 4);
  ASSERT_EQ(Guv().numPoly, 1);
  EXPECT_EQ(Guv().polyVNum[0], 4);
}

}  // namespace
