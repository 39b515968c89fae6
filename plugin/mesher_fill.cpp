// EvalParams -> GWKMesher: callbacks, switches and every attribute-driven setting.
#include "plugin/mesher_fill.h"

#include <cstdint>

#include "plugin/host_messages.h"

namespace {

// Clamps and translates the evaluation parameters into the mesher's own fields. FillMesher first
// has FillCallbacks write the function pointers and run switches on the mesher itself, then
// FillSettings write the nested settings; neither half reads what the other wrote. Narrow integer
// targets go through ToInt16 and ToUInt8, which rest on Clamp64, and TileBorder works out the one
// setting that depends on several parameters. Nothing is allocated and no error is reported, so
// the parameters must be complete before the call.
int64_t Clamp64(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// 40000 becomes 32767 here, where a bare cast would wrap it to -25536.
int16_t ToInt16(int32_t v) { return (int16_t)Clamp64(v, INT16_MIN, INT16_MAX); }
// 300 becomes 255 and -5 becomes 0; bare casts would give 44 and 251.
uint8_t ToUInt8(int32_t v) { return (uint8_t)Clamp64(v, 0, UINT8_MAX); }

// The user's border plus room for the widest blur: grid and normal smoothing
// read that many cells beyond the tile. Summed in 64 bits, clamped to int32.
int32_t TileBorder(const EvalParams& p) {
  // Iterations count only while their strength is above zero, so a blur that is switched off adds
  // no cells.
  int64_t a = p.m_adBiStrength > 0 ? p.m_adBiIterations : 0;
  int64_t b = (p.m_dtCalcNormals && p.m_dtNormalBlurStrength > 0) ? p.m_dtNormalBlurIterations : 0;
  int64_t blur = a > b ? a : b;
  // The user's part is at least 1 and a negative iteration count adds nothing. A border of 2 with
  // 3 and 5 active iterations gives 2 + 5 = 7, as the larger count covers both.
  int64_t border = (p.m_exTtTileBorder > 1 ? p.m_exTtTileBorder : 1) + (blur > 0 ? blur : 0);
  return (int32_t)Clamp64(border, INT32_MIN, INT32_MAX);
}

void FillCallbacks(const EvalParams& p, GWKMesher* m) {
  // Static storage, so that a pointer kept by the mesher stays valid after this function returns.
  static const char kPrefix[] = "[qoM5] ";
  m->threading = p.m_exTtMultithreaded ? 1 : 0;
  // Needs an interactive session as well as the attribute, so a batch run gets 0 whatever the user
  // chose.
  m->userAbort = (p.m_adPrLRCtrlCancels && p.interactive) ? 1 : 0;
  m->verboseFunc = p.m_adPrVerbose ? LogInfoCallback : nullptr;
  // Warnings and errors are hooked up whatever the verbose switch says; only the info lines depend
  // on it.
  m->warningFunc = LogWarningCallback;
  m->errorFunc = LogErrorCallback;
  m->msgPrefix = kPrefix;
  // OpenProgressWindow clears this switch when it cannot reserve a window, and then all four
  // progress pointers are stored as null.
  bool progress = p.m_mnProgressBar;
  m->octreeProgressFunc = progress ? ProgressOctreeCallback : nullptr;
  m->tileProgressFunc = progress ? ProgressTileCallback : nullptr;
  m->denoiseProgressFunc = progress ? ProgressDenoiseCallback : nullptr;
  m->pcaProgressFunc = progress ? ProgressLiquidShaperCallback : nullptr;
  m->progressUserData = nullptr;
  m->checkedOk = 0;
}

void FillSettings(const EvalParams& p, MesherSettings* s) {
  // The value 15 selects tetrahedrons; every other value, an unexpected one included, falls back
  // to cubes.
  s->algorithm = (int16_t)(p.m_mnAlgorithm == 15 ? MesherAlgorithm::MarchingTetrahedrons
                                                 : MesherAlgorithm::MarchingCubes);
  s->tileOverlapLists = 1;
  s->isolevel = p.m_mnIsolevel;
  s->levelOfDetail = p.m_mnLevelOfDetail;
  s->tileSize = p.m_exTtTileSize;
  s->tileBorder = TileBorder(p);
  s->calcMotions = p.m_dtCalcMotions ? 1 : 0;
  s->calcColors = p.m_dtCalcColors ? 1 : 0;
  s->calcNormals = p.m_dtCalcNormals ? 1 : 0;
  s->normalDelta = p.m_dtNormalDelta;
  s->normalBlurStrength = p.m_dtNormalBlurStrength;
  s->normalBlurIterations = p.m_dtNormalBlurIterations;

  // Switching this off is expressed as strength 0; the other dn values are copied all the same.
  s->dnStrength = p.m_dnEnable ? p.m_dnStrength : 0.0f;
  s->dnWeightGamma = p.m_dnWeightGamma;
  s->dnMaxNeighbors = p.m_dnMaxNeighbors;
  s->dnRelativeCutoffDistance = p.m_dnRelativeCutoffDistance;
  // Off is expressed as 0.0 here too, since no separate enable flag is written for the ls group.
  s->lsWeightGamma = p.m_lsEnable ? (double)p.m_lsWeightGamma : 0.0;
  s->lsMaxNeighbors = p.m_lsMaxNeighbors;
  s->lsRelativeCutoffDistance = p.m_lsRelativeCutoffDistance;
  s->lsWeightThreshold = p.m_lsWeightThreshold;
  s->lsMeanMode = ToInt16(p.m_lsMeanMode);
  s->lsSclAdjStretchMin = (double)p.m_lsSclAdjStretchMin;
  s->lsSclAdjStretchMax = (double)p.m_lsSclAdjStretchMax;

  // The corners are copied as typed, without sorting min and max. With the switch off both are
  // zero, so that no typed corner reaches the mesher.
  if (p.m_adRoEnable) {
    s->regionMin = GWKVec3{p.m_adRoMinX, p.m_adRoMinY, p.m_adRoMinZ};
    s->regionMax = GWKVec3{p.m_adRoMaxX, p.m_adRoMaxY, p.m_adRoMaxZ};
  } else {
    s->regionMin = GWKVec3{0.0f, 0.0f, 0.0f};
    s->regionMax = GWKVec3{0.0f, 0.0f, 0.0f};
  }
  s->biStrength = p.m_adBiStrength;
  s->biIterations = p.m_adBiIterations;
  s->gcPass1Strength = p.m_exGcPass1Strength;
  s->gcPass2OctreeDepth = p.m_exGcPass2OctreeDepth;
  s->allowSinglePoint = 1;
  s->debugGeo = ToUInt8(p.m_exDgDebugGeo);
  // Without the beep both length and frequency are zero; with it only the length is clamped, to
  // the int16 range.
  s->beepLength = p.m_exDgBeep ? ToInt16(p.m_exDgBeepLength) : (int16_t)0;
  s->beepFrequency = p.m_exDgBeep ? p.m_exDgBeepFrequency : 0;
  s->dataTransferMode = p.m_dtDataTransferMode;

  s->gfFixEdges = 1;
  s->gfFixNonManifoldEdges = p.m_adGfFixNonManifoldEdges ? 1 : 0;
  s->gfFixDoubleEdges = p.m_adGfFixDoubleEdges ? 1 : 0;
  s->gfCloseHoles = p.m_adGfCloseHoles ? 1 : 0;
  s->gfCloseHolesMaxSize = p.m_adGfCloseHolesMaxSize;
  s->gfCloseHolesMaxVertices = ToUInt8(p.m_adGfCloseHolesMaxVertices);

  s->smEnable = p.m_smEnable ? 1 : 0;
  s->smIterations = (double)p.m_smIterations;
  s->smShrinkConvex = p.m_smShrinkConvex;
  s->smShrinkNeutral = p.m_smShrinkNeutral;
  s->smShrinkConcave = p.m_smShrinkConcave;
  s->smAngleConvex = p.m_smAngleConvex;
  s->smAngleNeutral = p.m_smAngleNeutral;
  s->smAngleConcave = p.m_smAngleConcave;
  s->smNumRecalcAngles = p.m_smNumRecalcAngles;

  s->quEnable = p.m_adQuEnable ? 1 : 0;
  s->quIncidenceAngle = p.m_adQuIncidenceAngle;
  s->quMaxCornerRightAngleDev = p.m_adQuMaxCornerRightAngleDev;
  s->riEnable = p.m_adRiEnable ? 1 : 0;
  s->riConsiderPolygonAreas = p.m_adRiConsiderPolygonAreas ? 1 : 0;

  s->pnMode = p.m_dtNormalPnMode;
  s->pnStrength = p.m_dtNormalPnStrength;
  s->pnWeightCutoff = p.m_dtNormalPnWeightCutoff;
  s->pnWeightGamma = p.m_dtNormalPnWeightGamma;
  s->pnMinNeighbors = p.m_dtNormalPnMinNeighbors;
  s->pnMaxNeighbors = p.m_dtNormalPnMaxNeighbors;
  s->pnRelativeBumpHeight = p.m_dtNormalPnRelativeBumpHeight;
  s->pnRelativeBumpLowCut = p.m_dtNormalPnRelativeBumpLowCut;
  s->pnBlurWeightIterations = ToInt16(p.m_dtNormalPnBlurWeightIterations);
  s->pnStoreWeightsInColor = p.m_dtNormalPnStoreWeightsInColor ? 1 : 0;
}

}  // namespace

void FillMesher(const EvalParams& params, GWKMesher* mesher) {
  FillCallbacks(params, mesher);
  FillSettings(params, &mesher->settings);
}
