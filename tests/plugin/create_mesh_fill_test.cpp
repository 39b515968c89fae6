// The mesher fill: attribute values -> meshing settings, with the mappings and
// clamps that keep every value inside its target's range.
#include <gtest/gtest.h>

#include <climits>

#include "mesher/mesher.h"
#include "plugin/eval_params.h"
#include "plugin/host_messages.h"
#include "plugin/mesher_fill.h"

namespace {

// Each Fill writes into the same mesher and returns a reference to its settings, not a copy. A
// reference kept from an earlier call therefore shows the values of the latest one.
struct Filled {
  EvalParams params;
  GWKMesher mesher;
  const MesherSettings& Fill() {
    FillMesher(params, &mesher);
    return mesher.settings;
  }
};

// Of the codes tried, only 15 selects algorithm 2; 10 and the values without a meaning of their
// own, zero and negative ones included, end up as 1.
TEST(MesherFill, AlgorithmCodes) {
  const struct {
    int32_t attr;
    int16_t algorithm;
  } cases[] = {{10, 1}, {15, 2}, {7, 1}, {0, 1}, {-15, 1}};
  for (const auto& c : cases) {
    Filled f;
    f.params.m_mnAlgorithm = c.attr;
    EXPECT_EQ(f.Fill().algorithm, c.algorithm) << c.attr;
  }
}

// The result is the border, at least 1, plus the iterations of the widest blur that is active. The
// blurs overlap rather than add up: border 2 with 2 and 3 iterations gives 2 + 3 = 5, not 7.
// Border -7 with 4 active iterations gives 1 + 4 = 5.
TEST(MesherFill, TileBorderMakesRoomForTheWidestBlur) {
  const struct {
    int32_t border;
    float biStrength;
    int32_t biIterations;
    bool normals;
    float nrmStrength;
    int32_t nrmIterations;
    int32_t expected;
  } cases[] = {
      {2, 0.5f, 2, true, 1.0f, 3, 5},      // the normal blur is the wider one
      {0, 0.0f, 2, false, 1.0f, 3, 1},     // border 0 counts as 1; no blur adds nothing
      {-7, 0.5f, 4, true, 0.0f, 9, 5},     // normal blur of strength 0 adds nothing
      {3, 0.5f, -5, true, 1.0f, -2, 3},    // negative iterations add nothing
      {4, 1.0f, 6, false, 1.0f, 9, 10},    // normals off: their blur adds nothing
      {INT_MAX, 1.0f, INT_MAX, true, 1.0f, INT_MAX, INT_MAX},  // 64-bit sum, clamped
  };
  for (const auto& c : cases) {
    Filled f;
    f.params.m_exTtTileBorder = c.border;
    f.params.m_adBiStrength = c.biStrength;
    f.params.m_adBiIterations = c.biIterations;
    f.params.m_dtCalcNormals = c.normals;
    f.params.m_dtNormalBlurStrength = c.nrmStrength;
    f.params.m_dtNormalBlurIterations = c.nrmIterations;
    EXPECT_EQ(f.Fill().tileBorder, c.expected) << c.border << " " << c.biIterations;
  }
}

// One value goes to 8-bit and 16-bit targets at once. A plain cast would turn 300 into 44 in the
// unsigned 8-bit fields and 40000 into -25536 in the 16-bit ones; clamping gives 255 and 32767.
TEST(MesherFill, NarrowTargetsClampInsteadOfWrapping) {
  const struct {
    int32_t value;
    uint8_t maxVertices;
    int16_t int16Value;
    uint8_t debugGeo;
  } cases[] = {
      {300, 255, 300, 255},
      {-4, 0, -4, 0},
      {40000, 255, 32767, 255},
      {-40000, 0, -32768, 0},
      {7, 7, 7, 7},
  };
  for (const auto& c : cases) {
    Filled f;
    f.params.m_adGfCloseHolesMaxVertices = c.value;
    f.params.m_dtNormalPnBlurWeightIterations = c.value;
    f.params.m_exDgDebugGeo = c.value;
    // With the beep off its length would be 0 for every case, and the clamp would not be seen.
    f.params.m_exDgBeep = true;
    f.params.m_exDgBeepLength = c.value;
    const MesherSettings& s = f.Fill();
    EXPECT_EQ(s.gfCloseHolesMaxVertices, c.maxVertices) << c.value;
    EXPECT_EQ(s.pnBlurWeightIterations, c.int16Value) << c.value;
    EXPECT_EQ(s.beepLength, c.int16Value) << c.value;
    EXPECT_EQ(s.debugGeo, c.debugGeo) << c.value;
  }
}

TEST(MesherFill, SwitchesGateTheirValues) {
  Filled f;
  EvalParams& p = f.params;
  p.m_exDgBeep = false;
  // Out of range on purpose: the same value must give 0 while the beep is off and the clamped
  // 32767 once it is on.
  p.m_exDgBeepLength = 40000;
  p.m_exDgBeepFrequency = 880;
  p.m_dnEnable = false;
  p.m_dnStrength = 0.7f;
  p.m_lsEnable = false;
  p.m_lsWeightGamma = 2.0f;
  p.m_adRoEnable = false;
  p.m_adRoMinX = -1.0f;
  p.m_adRoMaxZ = 4.0f;
  // All checks on "off" must come before the next Fill, since "on" will refer to the same settings
  // object.
  const MesherSettings& off = f.Fill();
  EXPECT_EQ(off.beepLength, 0);
  EXPECT_EQ(off.beepFrequency, 0);
  EXPECT_EQ(off.dnStrength, 0.0f);
  EXPECT_EQ(off.lsWeightGamma, 0.0);
  EXPECT_EQ(off.regionMin.x, 0.0f);
  EXPECT_EQ(off.regionMax.z, 0.0f);

  // Only the switches change; the values set above are still in the params, so what appears now
  // had been held back by the switches alone.
  p.m_exDgBeep = true;
  p.m_dnEnable = true;
  p.m_lsEnable = true;
  p.m_adRoEnable = true;
  const MesherSettings& on = f.Fill();
  EXPECT_EQ(on.beepLength, 32767);
  EXPECT_EQ(on.beepFrequency, 880);
  EXPECT_EQ(on.dnStrength, 0.7f);
  EXPECT_EQ(on.lsWeightGamma, 2.0);
  EXPECT_EQ(on.regionMin.x, -1.0f);
  EXPECT_EQ(on.regionMax.z, 4.0f);
  // Fixed by the node, whatever the attributes say.
  EXPECT_EQ(on.tileOverlapLists, 1);
  EXPECT_EQ(on.allowSinglePoint, 1);
  EXPECT_EQ(on.gfFixEdges, 1);
}

// Ctrl cancels only when the attribute asks for it and the host is interactive; the second and
// third case each lack one of the two.
TEST(MesherFill, AbortAndCallbacksFollowTheHostState) {
  const struct {
    bool ctrlCancels, interactive, verbose, progress;
    int32_t userAbort;
  } cases[] = {
      {true, true, false, false, 1},
      {true, false, true, true, 0},
      {false, true, true, false, 0},
  };
  for (const auto& c : cases) {
    Filled f;
    f.params.m_adPrLRCtrlCancels = c.ctrlCancels;
    f.params.interactive = c.interactive;
    f.params.m_adPrVerbose = c.verbose;
    f.params.m_mnProgressBar = c.progress;
    // One column drives both the progress bar and multithreading, so threading is expected to
    // follow it below.
    f.params.m_exTtMultithreaded = c.progress;
    f.Fill();
    const GWKMesher& m = f.mesher;
    EXPECT_EQ(m.userAbort, c.userAbort);
    EXPECT_EQ(m.threading, c.progress ? 1 : 0);
    // Only the info callback depends on the verbose switch. Warnings and errors are passed on in
    // every case, so a quiet run still reports its problems.
    EXPECT_EQ(m.verboseFunc, c.verbose ? LogInfoCallback : nullptr);
    EXPECT_EQ(m.warningFunc, LogWarningCallback);
    EXPECT_EQ(m.errorFunc, LogErrorCallback);
    EXPECT_EQ(m.stepFunc, nullptr);
    EXPECT_STREQ(m.msgPrefix, "[qoM5] ");
    EXPECT_EQ(m.tileProgressFunc, c.progress ? ProgressTileCallback : nullptr);
    EXPECT_EQ(m.octreeProgressFunc, c.progress ? ProgressOctreeCallback : nullptr);
    EXPECT_EQ(m.denoiseProgressFunc, c.progress ? ProgressDenoiseCallback : nullptr);
    EXPECT_EQ(m.pcaProgressFunc, c.progress ? ProgressLiquidShaperCallback : nullptr);
  }
}

}  // namespace
