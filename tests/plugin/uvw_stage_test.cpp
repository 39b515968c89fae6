// The UVW stage on its own: first-frame projection, transfer from the previous
// mesh (plain, along the motions, through the initialization volumes), the
// rebuild of guv, and its failure when guv cannot be prepared.
#include "plugin/uvw_stage.h"

#include <gtest/gtest.h>
#include <qomhost/standin.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/stopwatch.h"
#include "geometry/geometry.h"
#include "plugin/eval_params.h"

namespace {

const char kNoMotions[] = "no motion vectors available, UVWs might not look as expected.";

void Identity(float* m) {
  for (int i = 0; i < 16; ++i) m[i] = i % 5 == 0 ? 1.0f : 0.0f;
}

// Triangles over the given vertices; motions (may be null) per vertex.
void SetTriangles(GWKGeometry& g, const std::vector<float>& pos, const std::vector<int32_t>& tris,
                  const std::vector<float>* mtn = nullptr) {
  const int32_t nv = (int32_t)pos.size() / 3;
  ASSERT_EQ(g.Set(pos.data(), nv, DT_FLOAT3, tris.data(), nullptr, (int32_t)tris.size() / 3, DT_POLY_TRIANGLES,
                  nullptr, nullptr, 0, -1, nullptr, 0, -1, nullptr, nullptr, 0, -1, nullptr, 0, -1, nullptr,
                  nullptr, 0, -1, nullptr, 0, -1, mtn ? mtn->data() : nullptr, mtn ? nv : 0, DT_FLOAT3,
                  nullptr, 0, 0, -1, nullptr, 0, 0, -1, nullptr, 0, 0, -1),
            0);
}

// A grid of (n+1)^2 vertices in the plane z = 0 from (x0, y0) in unit steps,
// two triangles per cell; each vertex shifted by `shift`.
void SetGrid(GWKGeometry& g, int n, float x0, float y0, float shift = 0.0f, const float* motion = nullptr) {
  std::vector<float> pos, mtn;
  std::vector<int32_t> tris;
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) {
      pos.insert(pos.end(), {x0 + i + shift, y0 + j + shift, 0.0f});
      if (motion) mtn.insert(mtn.end(), motion, motion + 3);
    }
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      int32_t a = j * (n + 1) + i, b = a + 1, c = a + n + 1, d = c + 1;
      tris.insert(tris.end(), {a, b, d, a, d, c});
    }
  SetTriangles(g, pos, tris, motion ? &mtn : nullptr);
}

class UvwStage : public ::testing::Test {
 protected:
  void SetUp() override {
    standin::ResetAll();
    Identity(p.m_dtUVWsInitMatrix4f);
    p.m_dtCalcUVWs = true;
    p.m_dtUVWsInitStartFrame = 1;
    p.m_dtUVWsInitMotionScale = 1.0f;
    p.secondsPerFrame = 1.0 / 24.0;
    p.framesPerSecond = 24.0;
    p.threadCount = 1;
    ASSERT_TRUE(p.result);
  }
  void TearDown() override {
    EXPECT_EQ(tracker.used, 0);
    guv.Clear();
  }

  int32_t Run(double frame) {
    p.frame = frame;
    GWKStopwatch sw;
    sw.Start();
    return RunUvwStage(p, *p.result, &guv, &tracker, &sw);
  }
  // The UVW of vertex v of the result (from its first node).
  GWKVec3 VertexUvw(int32_t v) const {
    const GWKGeometry& r = *p.result;
    for (int64_t k = 0; k < r.NodeCount(); ++k)
      if (r.polyVInd[k] == v) return r.polyNUvw[k];
    ADD_FAILURE() << "vertex " << v << " has no node";
    return GWKVec3();
  }
  // guv becomes the grid over [-5, 5]^2 with UVW = position.
  void GridIntoGuv() {
    SetGrid(*p.result, 10, -5, -5);
    ASSERT_EQ(Run(1), 0);
    ASSERT_EQ(guv.numVert, 121);
  }

  EvalParams p;
  GWKGeometry guv;
  GWKMemTracker tracker = GWKMemTrackerOn();
};

void ExpectNear(const GWKVec3& a, float x, float y, float z, float eps = 1e-5f) {
  EXPECT_NEAR(a.x, x, eps);
  EXPECT_NEAR(a.y, y, eps);
  EXPECT_NEAR(a.z, z, eps);
}

// Without a matrix each node takes its own vertex's position, also when the
// vertex count equals the node count; guv then holds the same mesh and UVWs.
TEST_F(UvwStage, FirstFrameGivesEveryNodeItsVertexPosition) {
  const std::vector<float> sixPos = {0, 0, 0, 1, 0, 0, 0, 1, 0, 5, 5, 5, 6, 5, 5, 5, 6, 5};
  for (int fixture = 0; fixture < 2; ++fixture) {
    SCOPED_TRACE(fixture);
    if (fixture == 0)
      SetTriangles(*p.result, sixPos, {0, 2, 1, 3, 5, 4});
    else
      SetGrid(*p.result, 3, 0, 0);
    p.m_adPrVerbose = true;
    p.m_mnProgressBar = true;
    standin::ClearLog();
    standin::ClearProgress();
    ASSERT_EQ(Run(1), 0);
    const GWKGeometry& r = *p.result;
    ASSERT_TRUE(r.polyNUvw);
    for (int64_t k = 0; k < r.NodeCount(); ++k) {
      const GWKVec3& want = r.vertPos[r.polyVInd[k]];
      EXPECT_EQ(0, memcmp(&r.polyNUvw[k], &want, sizeof want)) << "node " << k;
    }
    ASSERT_EQ(guv.numVert, r.numVert);
    ASSERT_EQ(guv.NodeCount(), r.NodeCount());
    EXPECT_EQ(0, memcmp(guv.polyNUvw, r.polyNUvw, sizeof(GWKVec3) * (size_t)r.NodeCount()));

    std::vector<std::string> info = standin::LogLines(standin::LogKind::kInfo);
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0].rfind("[qoM5] time (process UVWs):        ", 0), 0u) << info[0];
    std::vector<standin::ProgressCall> calls = standin::ProgressCalls();
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[0].call, "setProgressStatus");
    EXPECT_EQ(calls[0].text, "processing UVWs.");
    EXPECT_EQ(calls[1].call, "setProgress");
    EXPECT_EQ(calls[2].call, "advanceProgress");
  }
}

// Frames up to the start frame project; the next transfers from the previous
// mesh; going back projects again. The matrix changes before frame 3, so a
// projection and a transfer give different UVWs there.
TEST_F(UvwStage, StartFrameDecidesBetweenProjectionAndTransfer) {
  p.m_dtUVWsInitStartFrame = 2;
  auto scale = [this](float s) {
    Identity(p.m_dtUVWsInitMatrix4f);
    p.m_dtUVWsInitMatrix4f[0] = p.m_dtUVWsInitMatrix4f[5] = p.m_dtUVWsInitMatrix4f[10] = s;
  };
  struct Step {
    double frame;
    float matrixScale;
    float uvwScale;  // the UVW of vertex (x, y, 0) is uvwScale * (x, y, 0)
  } steps[] = {{1, 2, 2}, {2, 4, 4}, {3, 3, 4}, {1, 3, 3}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.frame);
    SetGrid(*p.result, 4, 0, 0);
    scale(s.matrixScale);
    ASSERT_EQ(Run(s.frame), 0);
    for (int32_t v = 0; v < p.result->numVert; ++v) {
      const GWKVec3& q = p.result->vertPos[v];
      ExpectNear(VertexUvw(v), s.uvwScale * q.x, s.uvwScale * q.y, 0);
    }
  }
}

// The step back along the motion: s = scale x seconds per frame; motions of 24
// units per second at 24 fps step back one unit in x.
TEST_F(UvwStage, TransferStepsBackAlongTheMotion) {
  const float moving[3] = {24, 0, 0}, still[3] = {0, 0, 0};
  struct Case {
    const char* name;
    const float* motion;  // null: no motions in the result
    float scale;
    float dx;  // expected UVW = position - (dx, 0, 0)
  } cases[] = {
      {"moving", moving, 1.0f, 1.0f},
      {"half scale", moving, 0.5f, 0.5f},
      {"scale 0 takes the plain loop", moving, 0.0f, 0.0f},
      {"static with motions", still, 1.0f, 0.0f},
      {"no motions", nullptr, 1.0f, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GridIntoGuv();
    p.m_dtUVWsInitMotionScale = c.scale;
    SetGrid(*p.result, 2, -1, -1, 0.25f, c.motion);
    standin::ClearLog();
    ASSERT_EQ(Run(2), 0);
    for (int32_t v = 0; v < p.result->numVert; ++v) {
      const GWKVec3& q = p.result->vertPos[v];
      ExpectNear(VertexUvw(v), q.x - c.dx, q.y, 0);
    }
    EXPECT_EQ(standin::LogCount(kNoMotions), c.motion ? 0 : 1);
  }
}

// A static set keeps its UVWs over frames: each frame transfers the previous
// frame's UVWs onto the same vertices.
TEST_F(UvwStage, StaticMeshKeepsItsUvwsOverFrames) {
  const float still[3] = {0, 0, 0};
  Identity(p.m_dtUVWsInitMatrix4f);
  p.m_dtUVWsInitMatrix4f[12] = 0.5f;  // first-frame UVW = position + (0.5, 0, 0)
  for (double frame : {1.0, 2.0, 3.0, 4.0}) {
    SCOPED_TRACE(frame);
    SetGrid(*p.result, 3, 0, 0, 0.0f, still);
    p.m_dtUVWsInitMatrix4f[12] = frame == 1.0 ? 0.5f : 7.0f;  // later projections would differ
    ASSERT_EQ(Run(frame), 0);
    for (int32_t v = 0; v < p.result->numVert; ++v) {
      const GWKVec3& q = p.result->vertPos[v];
      ExpectNear(VertexUvw(v), q.x + 0.5f, q.y, 0);
    }
  }
}

// One volume, the box of half size 2 about the origin (V scales by 1/2); I
// moves fresh UVWs by 10 in x. The result's vertices (0,0,0), (1,0,0) and
// (0,2,0) lie at the centre, halfway out (e = 0.5) and on the boundary.
TEST_F(UvwStage, VolumesBlendFreshProjectionsByFalloff) {
  struct Case {
    int32_t falloff;
    float strength;
    float centre, halfway;  // x offset of the UVW from the position
  } cases[] = {
      {2, 1.0f, 10.0f, 5.0f},                       // Linear
      {1, 1.0f, 10.0f, 10.0f * (float)M_SQRT1_2},   // Square Root
      {3, 1.0f, 10.0f, 2.5f},                       // Square
      {4, 1.0f, 10.0f, 1.25f},                      // Cubic
      {0, 1.0f, 10.0f, 10.0f},                      // None
      {2, 0.5f, 5.0f, 2.5f},                        // Linear at half strength
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.falloff);
    SCOPED_TRACE(c.strength);
    GridIntoGuv();
    ASSERT_TRUE(p.AllocVolumes(1));
    Identity(p.volumeMatrices[0].m);
    p.volumeMatrices[0].m[0] = p.volumeMatrices[0].m[5] = p.volumeMatrices[0].m[10] = 0.5f;
    p.volumeCount = 1;
    p.m_dtUVWsInitUseVolumes = true;
    p.m_dtUVWsInitVolStrength = c.strength;
    p.m_dtUVWsInitVolFalloffType = c.falloff;
    p.m_dtUVWsInitMatrix4f[12] = 10.0f;
    SetTriangles(*p.result, {0, 0, 0, 1, 0, 0, 0, 2, 0}, {0, 1, 2});
    ASSERT_EQ(Run(2), 0);
    ExpectNear(VertexUvw(0), c.centre, 0, 0, 1e-4f);
    ExpectNear(VertexUvw(1), 1.0f + c.halfway, 0, 0, 1e-4f);
    ExpectNear(VertexUvw(2), 0, 2, 0);  // on the boundary: the transferred UVW
    p.m_dtUVWsInitMatrix4f[12] = 0.0f;
  }
}

// A vertex where a volume's w is 0 is tested undivided, as the first-frame
// projection keeps it: (0, 0.5, 0) lies halfway in, so Linear blends half.
TEST_F(UvwStage, VolumePointWithoutProjectionIsTestedAsItIs) {
  GridIntoGuv();
  ASSERT_TRUE(p.AllocVolumes(1));
  Identity(p.volumeMatrices[0].m);
  p.volumeMatrices[0].m[3] = 1.0f;  // w = x
  p.volumeMatrices[0].m[15] = 0.0f;
  p.volumeCount = 1;
  p.m_dtUVWsInitUseVolumes = true;
  p.m_dtUVWsInitVolStrength = 1.0f;
  p.m_dtUVWsInitVolFalloffType = 2;
  p.m_dtUVWsInitMatrix4f[12] = 10.0f;
  SetTriangles(*p.result, {0, 0.5f, 0, 3, 0, 0, 0, 3, 0}, {0, 1, 2});
  ASSERT_EQ(Run(2), 0);
  ExpectNear(VertexUvw(0), 5.0f, 0.5f, 0, 1e-4f);
}

// With the volumes switch on but no volume, the stage transfers as with it off.
TEST_F(UvwStage, VolumesWithoutAnyVolumeActAsOff) {
  std::vector<GWKVec3> uvws[2];
  for (int on = 0; on < 2; ++on) {
    GridIntoGuv();
    p.m_dtUVWsInitUseVolumes = on == 1;
    p.m_dtUVWsInitVolStrength = 1.0f;
    p.m_dtUVWsInitMatrix4f[12] = 10.0f;
    const float motion[3] = {12, 0, 0};
    SetGrid(*p.result, 2, -1, -1, 0.25f, motion);
    ASSERT_EQ(Run(2), 0);
    uvws[on].assign(p.result->polyNUvw, p.result->polyNUvw + p.result->NodeCount());
    p.m_dtUVWsInitMatrix4f[12] = 0.0f;
  }
  ASSERT_EQ(uvws[0].size(), uvws[1].size());
  EXPECT_EQ(0, memcmp(uvws[0].data(), uvws[1].data(), uvws[0].size() * sizeof(GWKVec3)));
}

// Matrices whose w is 0, tiny or not a number at some vertex give finite UVWs,
// on the first frame and through the volumes.
TEST_F(UvwStage, DegenerateMatricesGiveFiniteUvws) {
  struct Case {
    const char* name;
    int element;
    float value;
    int element2;
    float value2;
  } cases[] = {
      {"w = x, 0 at x = 0", 3, 1.0f, 15, 0.0f},
      {"w denormal", 15, 1e-40f, 0, 1.0f},
      {"w not a number", 15, NAN, 0, 1.0f},
  };
  auto finite = [this]() {
    const GWKGeometry& r = *p.result;
    for (int64_t k = 0; k < r.NodeCount(); ++k) {
      const GWKVec3& u = r.polyNUvw[k];
      if (!std::isfinite(u.x) || !std::isfinite(u.y) || !std::isfinite(u.z)) return false;
    }
    return true;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Identity(p.m_dtUVWsInitMatrix4f);
    p.m_dtUVWsInitMatrix4f[c.element] = c.value;
    p.m_dtUVWsInitMatrix4f[c.element2] = c.value2;
    SetGrid(*p.result, 4, -2, -2);
    ASSERT_EQ(Run(1), 0);
    EXPECT_TRUE(finite());

    ASSERT_TRUE(p.AllocVolumes(1));
    memcpy(p.volumeMatrices[0].m, p.m_dtUVWsInitMatrix4f, sizeof p.m_dtUVWsInitMatrix4f);
    p.volumeCount = 1;
    p.m_dtUVWsInitUseVolumes = true;
    p.m_dtUVWsInitVolStrength = 1.0f;
    p.m_dtUVWsInitVolFalloffType = 2;
    SetGrid(*p.result, 4, -2, -2, 0.1f);
    ASSERT_EQ(Run(2), 0);
    EXPECT_TRUE(finite());
    p.m_dtUVWsInitUseVolumes = false;
  }
}

// guv must be triangles: a quad fails the preparation with its reason, code 87,
// and guv is left as it was.
TEST_F(UvwStage, GuvThatCannotBePreparedFailsAndStaysUnchanged) {
  const float quad[12] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  const int32_t idx[4] = {0, 1, 2, 3};
  const uint8_t counts[1] = {4};
  ASSERT_EQ(guv.Set(quad, 4, DT_FLOAT3, counts, idx, 1, DT_POLY_COUNTS8, nullptr, nullptr, 0, -1, nullptr, 0, -1,
                    nullptr, nullptr, 0, -1, nullptr, 0, -1, nullptr, nullptr, 0, -1, nullptr, 0, -1, nullptr, 0, -1,
                    nullptr, 0, 0, -1, nullptr, 0, 0, -1, nullptr, 0, 0, -1),
            0);
  SetGrid(*p.result, 2, 0, 0);
  standin::ClearLog();
  EXPECT_EQ(Run(2), 87);
  std::vector<std::string> errors = standin::LogLines(standin::LogKind::kError);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "guv.GetClosestValueFromPosition_prepare() failed: \"One or more polygons are not triangles.\".");
  EXPECT_EQ(guv.numVert, 4);
  ASSERT_EQ(guv.numPoly, 1);
  EXPECT_EQ(guv.polyVNum[0], 4);
  EXPECT_EQ(0, memcmp(guv.vertPos, quad, sizeof quad));
}

// An empty but present guv is no previous mesh: the frame projects.
TEST_F(UvwStage, EmptyGuvProjects) {
  const float none[1] = {0};
  ASSERT_EQ(guv.Set(none, 0, DT_FLOAT3, nullptr, nullptr, 0, DT_POLY_TRIANGLES, nullptr, nullptr, 0, -1, nullptr, 0,
                    -1, nullptr, nullptr, 0, -1, nullptr, 0, -1, nullptr, nullptr, 0, -1, nullptr, 0, -1, nullptr, 0,
                    -1, nullptr, 0, 0, -1, nullptr, 0, 0, -1, nullptr, 0, 0, -1),
            0);
  ASSERT_TRUE(guv.vertPos);
  p.m_dtUVWsInitMatrix4f[12] = 3.0f;
  SetGrid(*p.result, 2, 0, 0);
  ASSERT_EQ(Run(5), 0);
  ExpectNear(VertexUvw(0), 3, 0, 0);
  EXPECT_EQ(guv.numVert, 9);
}

// The threaded loops give bit-identical UVWs.
TEST_F(UvwStage, ThreadingGivesBitIdenticalUvws) {
  const float motion[3] = {7, -3, 1};
  for (int loop = 0; loop < 3; ++loop) {
    SCOPED_TRACE(loop);
    std::vector<GWKVec3> uvws[2];
    for (int threaded = 0; threaded < 2; ++threaded) {
      p.m_exTtMultithreaded = false;
      p.threadCount = 1;
      GridIntoGuv();
      p.m_exTtMultithreaded = threaded == 1;
      p.multithreaded = threaded;
      p.threadCount = threaded ? 4 : 1;
      p.result->threading = threaded;
      p.m_dtUVWsInitUseVolumes = loop == 2;
      if (loop == 2) {
        ASSERT_TRUE(p.AllocVolumes(1));
        Identity(p.volumeMatrices[0].m);
        p.volumeMatrices[0].m[0] = p.volumeMatrices[0].m[5] = p.volumeMatrices[0].m[10] = 0.3f;
        p.volumeCount = 1;
        p.m_dtUVWsInitVolStrength = 0.8f;
        p.m_dtUVWsInitVolFalloffType = 1;
      }
      SetGrid(*p.result, 30, -4, -4, 0.137f, loop == 0 ? nullptr : motion);
      ASSERT_EQ(Run(2), 0);
      uvws[threaded].assign(p.result->polyNUvw, p.result->polyNUvw + p.result->NodeCount());
    }
    ASSERT_EQ(uvws[0].size(), uvws[1].size());
    EXPECT_EQ(0, memcmp(uvws[0].data(), uvws[1].data(), uvws[0].size() * sizeof(GWKVec3)));
  }
}

}  // namespace
