// The point gathering over scenes of each input kind.
#include <cmath>
#include <string>
#include <vector>

#include "eval_scene.h"

namespace evaltest {
namespace {

using standin::LogKind;

// Radius and falloff are the input's value times the mean scale times the mesher's multiplier: 1 *
// 2 * 1.5 = 3 and 0.5 * 2 * 1 = 1. The mean uses magnitudes; with signs, -2 2 2 would average 2/3
// and give a radius of 1. Negative multipliers end at 0 and not below.
TEST_F(EvalTest, LocatorRadiusScalesWithTheMeanScale) {
  struct Case {
    const char* scale;
    float multRadius, multFalloff;
    float radius, falloff;
  };
  // Default radius 1 and falloff 0.5 of the locator input.
  const Case cases[] = {
      {"2 2 2", 1.5f, 1.0f, 3.0f, 1.0f},
      {"-2 2 2", 1.5f, 1.0f, 3.0f, 1.0f},  // a mirror does not shrink the point
      {"1 1 1", -1.0f, -2.0f, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    standin::ResetScene();
    Script("createNode qoM5 -n m");
    Locator("loc", "in0", 0);
    Script(std::string("setAttr loc.scale ") + c.scale);
    Script("setAttr loc.translate 1 2 3");
    Plug("m", "m_mnMultiplierRadius").setFloat(c.multRadius);
    Plug("m", "m_mnMultiplierFalloff").setFloat(c.multFalloff);
    ASSERT_EQ(GatherAll(), 0);
    ASSERT_EQ(points.posCount, 1) << c.scale;
    EXPECT_EQ(points.rad[0], c.radius) << c.scale;
    EXPECT_EQ(points.fof[0], c.falloff) << c.scale;
    EXPECT_EQ(points.pos[0].x, 1.0f);
    EXPECT_EQ(points.pos[0].y, 2.0f);
    EXPECT_EQ(points.pos[0].z, 3.0f);
    EXPECT_EQ(points.opaCount, 1);
  }
}

// A straight degree-1 curve of length 10 along x.
MPointArray Line10() {
  MPointArray cvs;
  cvs.append(MPoint(0, 0, 0));
  cvs.append(MPoint(10, 0, 0));
  return cvs;
}

// Use 0 gives one center point, 1 the CVs, 2 the knots and 3 steps along the length, here 10 * 3 =
// 30. A level of detail of zero, NaN or infinity, and an unknown use, give no points but still
// return 0. The other uses ignore the level of detail, which is why it is 0 in their cases.
TEST_F(EvalTest, CurvePointsFollowUseAndLevelOfDetail) {
  MPointArray cubic;
  // Four CVs at degree 3 make a single span, so the host's knot vector has 4 + 3 - 1 = 6 entries.
  for (int i = 0; i < 4; ++i) cubic.append(MPoint(i, (i % 2), 0));
  struct Case {
    const char* name;
    bool cubicCurve;
    int use;
    float lod;
    int points;
  };
  const Case cases[] = {
      {"lod 3", false, 3, 3.0f, 30}, {"lod 0", false, 3, 0.0f, 0},
      {"lod nan", false, 3, NAN, 0}, {"lod inf", false, 3, INFINITY, 0},
      {"center", false, 0, 0.0f, 1}, {"cvs", true, 1, 0.0f, 4},
      {"knots", true, 2, 0.0f, 6},  // 0 0 0 1 1 1: repeats included
      {"use 4", false, 4, 3.0f, 0},
  };
  for (const Case& c : cases) {
    standin::ResetScene();
    Script("createNode qoM5 -n m");
    Curve("crv", "in0", 0, c.cubicCurve ? cubic : Line10(), c.cubicCurve ? 3 : 1);
    Plug("in0", "m_mnUse").setShort((short)c.use);
    Plug("in0", "m_mnStepsPerUnit").setFloat(c.lod);
    ASSERT_EQ(GatherAll(), 0) << c.name;
    EXPECT_EQ(points.posCount, c.points) << c.name;
    if (c.use == 3 && c.points == 30) {
      // Step 1/3 from the start; the end gets no point.
      EXPECT_NEAR(points.pos[1].x, 1.0f / 3.0f, 1e-4);
      // The last point has index 29 and lies at 29/3, about 9.67, one step short of the end at 10.
      EXPECT_NEAR(points.pos[29].x, 29.0f / 3.0f, 1e-3);
    }
    if (c.use == 2) {
      // Equal knots fall on the same curve point, so the first three points coincide at the start
      // and the last three at the end.
      EXPECT_EQ(points.pos[0].x, points.pos[2].x);
      EXPECT_EQ(points.pos[3].x, points.pos[5].x);
    }
  }
}

// A length of 10 at 1e9 steps per unit asks for 1e10 points, more than a 32-bit count can hold.
// Unlike an infinite level of detail, which quietly yields no points, this stops the gathering
// with a code before positions are allocated.
TEST_F(EvalTest, TooManyCurvePointsAreRefused) {
  Curve("crv", "in0", 0, Line10(), 1);
  Plug("in0", "m_mnStepsPerUnit").setFloat(1e9f);
  EXPECT_EQ(GatherAll(), 146);
  EXPECT_EQ(points.pos, nullptr);
}

TEST_F(EvalTest, MeshScatteringDensityIsInObjectSpace) {
  Square("sq", "in0", 0);
  ASSERT_EQ(GatherAll(), 0);
  // The values are copied because the next GatherAll frees and refills points.
  int32_t plain = points.posCount;
  float plainRadius = points.rad[0];
  ASSERT_GT(plain, 0);

  // The world area grows fourfold, yet the number of points must stay the same, as it follows from
  // the unscaled mesh. Only the radius takes the scale and doubles.
  Script("setAttr sq.scale 2 2 2");
  ASSERT_EQ(GatherAll(), 0);
  EXPECT_EQ(points.posCount, plain);
  EXPECT_EQ(points.rad[0], plainRadius * 2.0f);
  for (int32_t i = 0; i < points.posCount; ++i) {
    EXPECT_LE(points.pos[i].x, 2.0f);
    EXPECT_EQ(points.pos[i].y, 0.0f);
  }

  Plug("in0", "m_mnUse").setShort(1);
  ASSERT_EQ(GatherAll(), 0);
  EXPECT_EQ(points.posCount, 4);
  // Use 1 puts a point on each vertex. Corner 2 of the square, (1, 0, 1), arrives in world space
  // as (2, 0, 2).
  EXPECT_EQ(points.pos[2].x, 2.0f);
  EXPECT_EQ(points.pos[2].z, 2.0f);
}

// Faces whose normals point up, 40 degrees off up and sideways.
void TiltedFaces(MFloatPointArray& pts, MIntArray& counts, MIntArray& connects) {
  const float t = 0.76604444f, s = 0.64278761f;  // cos, sin of 40 degrees
  // The corners go along z first and then along x, so the first normal is z cross x, which is +y.
  // Listing them the other way round would turn the faces downwards and change every angle to the
  // filter direction.
  const float quads[3][4][3] = {
      {{0, 0, 0}, {0, 0, 1}, {1, 0, 1}, {1, 0, 0}},
      {{2, 0, 0}, {2, 0, 1}, {2 + t, s, 1}, {2 + t, s, 0}},
      {{4, 0, 0}, {4, 0, 1}, {4, 1, 1}, {4, 1, 0}},
  };
  for (const auto& q : quads) {
    counts.append(4);
    for (const auto& v : q) {
      // The index is taken before the point is appended, so it names the point added next. Faces
      // share no vertices.
      connects.append((int)pts.length());
      pts.append(MFloatPoint(v[0], v[1], v[2]));
    }
  }
}

TEST_F(EvalTest, DirectionFilterAnglesMayComeInEitherOrder) {
  MFloatPointArray pts;
  MIntArray counts, connects;
  TiltedFaces(pts, counts, connects);
  Mesh("tilt", "in0", 0, pts, counts, connects);
  Plug("in0", "m_fsndActive").setBool(true);
  struct Setting {
    float a0, a1, m0, m1;
  };
  // Both settings describe the same ramp, multiplier 1 at 20 degrees and 0 at 60, typed from
  // opposite ends. At 40 degrees it gives (60 - 40) / (60 - 20) = 0.5, hence a radius of 0.5 * 0.5
  // = 0.25.
  const Setting settings[] = {{20, 60, 1, 0}, {60, 20, 0, 1}};
  std::vector<float> radii[2];
  for (int k = 0; k < 2; ++k) {
    Plug("in0", "m_fsndAngleStart").setFloat(settings[k].a0);
    Plug("in0", "m_fsndAngleEnd").setFloat(settings[k].a1);
    Plug("in0", "m_fsndSizeMulStart").setFloat(settings[k].m0);
    Plug("in0", "m_fsndSizeMulEnd").setFloat(settings[k].m1);
    ASSERT_EQ(GatherAll(), 0);
    radii[k].assign(points.rad, points.rad + points.posCount);
  }
  // An exact comparison needs the scattering to give the same points in the same order for an
  // unchanged mesh.
  EXPECT_EQ(radii[0], radii[1]);
  // Flat: full radius 0.5; vertical: none; tilted by 40: halfway.
  bool full = false, none = false, half = false;
  for (float r : radii[0]) {
    full |= r == 0.5f;
    none |= r == 0.0f;
    // The 40 degree angle is recovered from rounded coordinates, so this radius gets a tolerance
    // while the two clamped ends are compared exactly.
    half |= std::fabs(r - 0.25f) < 1e-3f;
  }
  // All three must occur, which also shows that every face received points.
  EXPECT_TRUE(full && none && half);

  // A zero direction points up; a NaN one gives every point the start multiplier.
  Plug("in0", "m_fsndDirectionY").setFloat(0.0f);
  ASSERT_EQ(GatherAll(), 0);
  EXPECT_EQ(std::vector<float>(points.rad, points.rad + points.posCount), radii[0]);
  // The filter still holds the second setting, typed from 60 to 20 degrees. The expected 0.5 is
  // the full radius, so the start multiplier is the one at the smaller angle, 1, and not the 0
  // typed into m_fsndSizeMulStart.
  Plug("in0", "m_fsndDirectionY").setFloat(NAN);
  ASSERT_EQ(GatherAll(), 0);
  EXPECT_EQ(std::vector<float>(points.rad, points.rad + points.posCount),
            std::vector<float>(radii[0].size(), 0.5f));
}

// Four particles along x with radius 0.5, velocity (1, 0, 0) and colour white.
void FourParticles(std::vector<double>* pos, std::vector<double>* radius, std::vector<double>* vel,
                   std::vector<double>* rgb) {
  for (int i = 0; i < 4; ++i) {
    // Positions, velocities and colours are flat lists with three numbers per particle; the radius
    // list has one.
    pos->insert(pos->end(), {(double)i, 0.0, 0.0});
    radius->push_back(0.5);
    vel->insert(vel->end(), {1.0, 0.0, 0.0});
    rgb->insert(rgb->end(), {1.0, 1.0, 1.0});
  }
}

TEST_F(EvalTest, ParticlesCarryTheirSizeMotionAndColour) {
  std::vector<double> pos, radius, vel, rgb;
  FourParticles(&pos, &radius, &vel, &rgb);
  struct Case {
    const char* name;
    bool withRgb;
    const char* cutShort;  // an array the host gives with half the particles
    int count;
    float rad, velX, red;
  };
  // Pointcloud defaults: radius 1, falloff 1, both times the particle radius;
  // base colour (0.2, 0.7, 0.9).
  const Case cases[] = {
      {"all", true, nullptr, 4, 0.5f, 2.0f, 0.6f},
      {"no rgb", false, nullptr, 4, 0.5f, 2.0f, 0.2f},
      {"short positions", true, "position", 2, 0.5f, 2.0f, 0.6f},
      {"short radius", true, "radius", 4, 1.0f, 2.0f, 0.6f},
      {"short velocity", true, "velocity", 4, 0.5f, 0.0f, 0.6f},
      {"short rgb", true, "rgb", 4, 0.5f, 2.0f, 0.2f},
  };
  for (const Case& c : cases) {
    standin::ResetScene();
    Script("createNode qoM5 -n m");
    Particles("prt", "in0", 0, pos, radius, vel, c.withRgb ? rgb : std::vector<double>());
    Plug("in0", "m_mnColorFade").setFloat(0.5f);
    Plug("m", "m_dtCalcColors").setBool(true);
    Plug("m", "m_dtCalcMotions").setBool(true);
    Plug("m", "m_dtScaleMotionsSim").setFloat(2.0f);
    // The positions are read in both passes, the other arrays in the filling one.
    standin::ClearFaults();
    if (c.cutShort) {
      std::string fn = std::string("MFnParticleSystem::") + c.cutShort;
      standin::FailNext(fn.c_str());
      // FailNext covers the counting pass and this the filling one. Cutting only one of them would
      // make the two passes disagree on the number of points.
      if (std::string(c.cutShort) == "position") standin::FailNth(fn.c_str(), 2);
    }
    ASSERT_EQ(GatherAll(), 0) << c.name;
    // No fault may be left over, otherwise the array was never cut and the case proved nothing.
    EXPECT_EQ(standin::PendingFaults(), 0) << c.name;
    ASSERT_EQ(points.posCount, c.count) << c.name;
    for (int i = 0; i < c.count; ++i) {
      EXPECT_EQ(points.pos[i].x, (float)i) << c.name;
      EXPECT_EQ(points.rad[i], c.rad) << c.name;
      // Radius and falloff both default to 1 and take the same particle factor, so one expected
      // value serves for both.
      EXPECT_EQ(points.fof[i], c.rad) << c.name;
      EXPECT_EQ(points.vel[i].x, c.velX) << c.name;
      EXPECT_FLOAT_EQ(points.col[i].x, c.red) << c.name;
      EXPECT_EQ(points.col[i].w, 1.0f) << c.name;
    }
  }
}

// GatherAll is not used here because its EvalParams is gone when it returns. lfp and mpp point
// into the settings records of p, so p must outlive the points and be at hand for comparing the
// addresses.
TEST_F(EvalTest, PerInputValuesReachEveryPoint) {
  Locator("loc", "in0", 0);
  Plug("in0", "m_mnGroupID").setInt(65537);
  Plug("in0", "m_mnIsofactor").setFloat(2.0f);
  Plug("m", "m_mnMultiplierIsofactor").setFloat(0.25f);
  Plug("m", "m_mnUseGroupIDs").setBool(true);
  Plug("m", "m_dtCalcColors").setBool(true);
  Plug("m", "m_lfEnable").setBool(true);
  Plug("m", "m_mpEnable").setBool(true);
  Script("setAttr in0.m_mnColor 0.2 0.4 0.8");
  EvalParams p;
  ASSERT_TRUE(Read(p));
  ASSERT_EQ(Gather(p, &tracker, &points), 0);
  ASSERT_EQ(points.posCount, 1);
  EXPECT_EQ(points.gid[0], 1);  // wraps to 16 bits
  // The input's isofactor is multiplied by the mesher's: 2 * 0.25 = 0.5.
  EXPECT_EQ(points.iso[0], 0.5f);
  EXPECT_EQ(points.typ[0], 3);
  EXPECT_EQ(points.mod[0], 2);
  EXPECT_EQ(points.col[0].x, 0.2f);
  EXPECT_EQ(points.col[0].w, 1.0f);
  EXPECT_EQ(points.vel[0].x, 0.0f);
  EXPECT_EQ(points.lfp[0], &p.inputSettings[0].filament);
  EXPECT_EQ(points.mpp[0], &p.inputSettings[0].motionPlot);
  // The velocities are present although m_dtCalcMotions is not set here; the locator's velocity is
  // simply 0.
  EXPECT_EQ(points.velCount, 1);
  EXPECT_EQ(points.gidCount, 1);
  PointInput::Free(&points, &tracker);  // before p goes
}

// With the default switches these arrays stay null even though there is a point, so code using
// them must test the pointer and not just posCount.
TEST_F(EvalTest, OptionalArraysOnlyOnRequest) {
  Locator("loc", "in0", 0);
  ASSERT_EQ(GatherAll(), 0);
  EXPECT_EQ(points.vel, nullptr);
  EXPECT_EQ(points.col, nullptr);
  EXPECT_EQ(points.lfp, nullptr);
  EXPECT_EQ(points.mpp, nullptr);
  EXPECT_EQ(points.gid, nullptr);
  EXPECT_EQ(points.scl, nullptr);
}

// Having nothing to gather is a success: the code is 0 and no position array is allocated.
TEST_F(EvalTest, InactiveInputsGiveNoPointsAndNoError) {
  Locator("loc", "in0", 0);
  Square("sq", "in1", 1);
  Plug("in0", "m_mnActive").setBool(false);
  Plug("in1", "m_mnActive").setBool(false);
  EXPECT_EQ(GatherAll(), 0);
  EXPECT_EQ(points.posCount, 0);
  EXPECT_EQ(points.pos, nullptr);
  EXPECT_TRUE(standin::LogLines(LogKind::kError).empty());
}

TEST_F(EvalTest, GatheringFailuresStopWithTheirCodes) {
  struct Case {
    const char* name;
    int32_t code;
  };
  // Each case gets a locator on element 0 and the failing input on element 1.
  const Case cases[] = {{"mesher as input", 14}, {"use 3", 17}, {"triangulation", 233}};
  for (const Case& c : cases) {
    standin::ResetScene();
    Script("createNode qoM5 -n m");
    // A valid input comes first, so the failure strikes when a point has already been counted. The
    // positions must still be unallocated afterwards.
    Locator("loc", "in0", 0);
    std::string name = c.name;
    if (name == "mesher as input") {
      Script("createNode qoM5 -n other");
      // Any attribute of the other mesher will do as a source, because what matters is the type of
      // the connected node.
      Script("connectAttr other.m_fcPath m.inObject[1]");
    } else {
      Square("sq", "in1", 1);
      // Use 3 is valid for a curve but not for a mesh, where it ends the gathering instead of
      // giving zero points.
      if (name == "use 3") Plug("in1", "m_mnUse").setShort(3);
      if (name == "triangulation") standin::FailNext("getTriangles");
    }
    standin::ClearLog();
    EXPECT_EQ(GatherAll(), c.code) << c.name;
    EXPECT_EQ(points.pos, nullptr) << c.name;
    std::vector<std::string> errors = standin::LogLines(LogKind::kError);
    // Only the unknown node logs an error line; the other two failures are reported by their code
    // alone.
    if (c.code == 14)
      EXPECT_EQ(errors, std::vector<std::string>{"[qoM5] an unknown node is connected."});
    else
      EXPECT_TRUE(errors.empty()) << c.name;
  }
}

// An unreadable curve does not stop the gathering as the failures above do: the code is 0 and the
// next input is still read.
TEST_F(EvalTest, UnreadableCurveIsSkippedWithOneError) {
  Curve("crv", "in0", 0, Line10(), 1);
  Locator("loc", "in1", 1);
  Script("setAttr loc.translate 1 2 3");
  // Unreadable in both passes: one error line, from the counting pass.
  standin::FailNext("MFnNurbsCurve::setObject");
  // If the curve could be read in the second pass, it would fill in 30 points that the first pass
  // had not counted.
  standin::FailNth("MFnNurbsCurve::setObject", 2);
  ASSERT_EQ(GatherAll(), 0);
  EXPECT_EQ(standin::PendingFaults(), 0);
  ASSERT_EQ(points.posCount, 1);
  // The locator's point moves up to index 0, as the skipped curve leaves no gap.
  EXPECT_EQ(points.pos[0].x, 1.0f);
  EXPECT_EQ(standin::LogLines(LogKind::kError),
            std::vector<std::string>{"[qoM5] failed to create MFnNurbsCurve from input."});
  EXPECT_EQ(standin::OpenDataHandles(), 0);
}

TEST_F(EvalTest, FailedAllocationLeavesNothingAfterFree) {
  Curve("crv", "in0", 0, Line10(), 1);  // 30 points
  tracker.limitOn = 1;
  // The positions take 30 * 12 = 360 bytes, which leaves at most 40, while 30 radii of 4 bytes
  // need 120.
  tracker.limit = 400;  // room for opa and the 360 bytes of pos, not for rad
  EXPECT_EQ(GatherAll(), 10);
  // A failed gathering keeps what it had already allocated. Releasing it is left to the caller,
  // and Free has to cope with a half-filled PointInput whose later arrays are null.
  EXPECT_NE(points.pos, nullptr);
  EXPECT_EQ(points.rad, nullptr);
  EXPECT_GT(tracker.used, 0);
  PointInput::Free(&points, &tracker);
  EXPECT_EQ(tracker.used, 0);
}

// One locator, one curve and one mesh input cover three ways of reading connected data when
// nothing fails; the skipped curve above covers a failing one.
TEST_F(EvalTest, GatheringReleasesEveryDataHandle) {
  Locator("loc", "in0", 0);
  Curve("crv", "in1", 1, Line10(), 1);
  Square("sq", "in2", 2);
  ASSERT_EQ(GatherAll(), 0);
  EXPECT_EQ(standin::OpenDataHandles(), 0);
}

}  // namespace
}  // namespace evaltest
