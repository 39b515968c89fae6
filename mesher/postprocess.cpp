// Post-processing of the merged mesh of a run.
#include "mesher/postprocess.h"

#include <cmath>
#include <cstdio>

#include "geometry/geometry.h"
#include "mesher/run_context.h"
#include "mesher/run_log.h"
#include "modifiers/modify.h"
#include "platform/platform.h"

double PcaNormalSearchDistance(const GWKMesher& m) {
  const MesherSettings& s = m.settings;
  if (s.pnWeightCutoff > 0) return s.pnWeightCutoff;
  const PointInput& in = m.pointInput;
  const int32_t n = in.posCount;
  const double cell = 1.0 / (double)s.levelOfDetail;
  double sum = 0.0;
  if (in.scl && in.sclCount >= n) {
    for (int32_t i = 0; i < n; ++i) {
      const GWKVec3& sc = in.scl[i];
      const float scale = 0.33333f * (sc.x + sc.y + sc.z);
      if (scale > 0) sum += ((double)in.Fof(i) + (double)in.Rad(i)) * (double)scale;
    }
  } else if (in.fofCount == 1 && in.radCount == 1) {
    sum = (double)n * ((double)in.fof[0] + (double)in.rad[0]);
  } else {
    for (int32_t i = 0; i < n; ++i) sum += (double)in.Fof(i) + (double)in.Rad(i);
  }
  double mean = n > 0 ? sum / (double)n : 0.0;
  if (!(mean > 1e-9)) mean = 1e-9;
  double d = 2.0 * mean;
  const double least = 1.5 * std::sqrt(2.0) * cell;
  if (d < least) d = least;
  const double most = 0.5 * std::sqrt((double)s.pnMaxNeighbors * cell * cell / 3.1415927);
  if (d > most) d = most;
  return d;
}

namespace {

// Whether lclGeo carries data that smoothing would leave at the wrong places.
bool CarriesData(const GWKGeometry& g) {
  if (g.vertMtn || g.polyNNrm || g.polyNCol) return true;
  for (const GWKVec4* c : g.vertUsrCol)
    if (c) return true;
  for (const GWKVec3* v : g.vertUsrVec)
    if (v) return true;
  for (const float* f : g.vertUsrFlt)
    if (f) return true;
  return false;
}

// "(#vrt: %ld, #ply: %ld)" of a geometry.
struct Counts {
  char text[64];
  explicit Counts(const GWKGeometry& g) {
    std::snprintf(text, sizeof text, "(#vrt: %ld, #ply: %ld)", (long)g.numVert, (long)g.numPoly);
  }
};

// The run's state for the sequence.
struct Post {
  GWKMesher& m;
  GWKGeometry& lcl;
  GWKGeometry& out;
  GWKStopwatch& watch;

  // Error line and code of a failing step; 0 passes through.
  int32_t Check(int32_t code, const char* what) {
    if (code != ERR_NONE) MESHER_ERROR(m, "\"PG\": \"%s\" failed.", what);
    return code;
  }
  // A timing line: fmt takes the elapsed time and, where it has one, the tail.
  void Timing(const char* fmt, const char* tail = nullptr) {
    if (tail)
      MESHER_VERBOSE(m, fmt, watch.GetElapsedMs8(), tail);
    else
      MESHER_VERBOSE(m, fmt, watch.GetElapsedMs8());
    watch.Start();
  }
};

}  // namespace

int32_t PostProcessGeometry(GWKMesher& m, GWKGeometry& lcl, GWKGeometry& out, GWKStopwatch& watch) {
  const MesherSettings& s = m.settings;
  Post P{m, lcl, out, watch};
  const bool copy = s.smEnable != 0 && CarriesData(lcl);
  GWKGeometry& target = copy ? out : lcl;
  int32_t code;

  if ((code = P.Check(Modify_Clean(lcl, true, true, false), "clean"))) return code;
  if (s.gfFixEdges != 0) {
    MesherStep(m, ";Fix Edges;");
    code = Modify_FixEdges(lcl, s.gfFixNonManifoldEdges != 0, s.gfFixDoubleEdges != 0);
    if ((code = P.Check(code, "fix edges"))) return code;
    if (MesherKeyTest(m)) return ERR_CANCELED;
  }
  if (s.gfCloseHoles != 0) {
    MesherStep(m, ";Close Holes;");
    code = Modify_CloseHoles(lcl, s.gfCloseHolesMaxSize, s.gfCloseHolesMaxVertices);
    if ((code = P.Check(code, "close holes"))) return code;
    if (MesherKeyTest(m)) return ERR_CANCELED;
  }
  if ((code = P.Check(Modify_Triangulate(lcl, nullptr, 0, false), "triangulate"))) return code;
  P.Timing("    time (geometry cleanup):            %s   %s", Counts(lcl).text);

  if (copy) {
    if ((code = out.Set(lcl, nullptr, true)) != ERR_NONE) {
      MESHER_ERROR(m, "\"PG\": \"out_geo.Set(lclGeo, NULL, true)\" failed!");
      return code;
    }
    if (MesherKeyTest(m)) return ERR_CANCELED;
  }
  if (s.smEnable != 0) {
    MesherStep(m, ";Smooth;");
    code = Modify_Smooth(target, s.smIterations, s.smShrinkConvex, s.smShrinkNeutral,
                         s.smShrinkConcave, s.smAngleConvex, s.smAngleNeutral, s.smAngleConcave,
                         s.smNumRecalcAngles, m.userAbort != 0);
    if (code == ERR_CANCELED) return code;
    if ((code = P.Check(code, "smooth"))) return code;
    if (MesherKeyTest(m)) return ERR_CANCELED;
    P.Timing("    time (smooth):                      %s");
  }
  if (copy) {
    MesherStep(m, ";Transfer Data;");
    bool usrCol[GWK_USR_COL_COUNT], usrVec[GWK_USR_VEC_COUNT], usrFlt[GWK_USR_FLT_COUNT];
    for (int i = 0; i < GWK_USR_COL_COUNT; ++i) usrCol[i] = lcl.vertUsrCol[i] != nullptr;
    for (int i = 0; i < GWK_USR_VEC_COUNT; ++i) usrVec[i] = lcl.vertUsrVec[i] != nullptr;
    for (int i = 0; i < GWK_USR_FLT_COUNT; ++i) usrFlt[i] = lcl.vertUsrFlt[i] != nullptr;
    code =
        out.TransferData(lcl, s.dataTransferMode, lcl.vertMtn != nullptr, lcl.polyNNrm != nullptr,
                         false, lcl.polyNCol != nullptr, usrCol, usrVec, usrFlt, m.userAbort != 0);
    if (code == ERR_CANCELED) return code;
    if (code != ERR_NONE) {
      MESHER_ERROR(m, "\"PG\": \"TransferData()\" failed.");
      return code;
    }
    lcl.Clear();
    P.Timing("    time (data transfer):               %s");
  }
  if (s.quEnable != 0) {
    MesherStep(m, ";Quadrangulate;");
    code = Modify_Quadrangulate(target, s.quIncidenceAngle, s.quMaxCornerRightAngleDev);
    if ((code = P.Check(code, "quadrangulate"))) return code;
    if (MesherKeyTest(m)) return ERR_CANCELED;
    P.Timing("    time (quadrangulate):               %s   %s", Counts(target).text);
  }
  if (s.riEnable != 0) {
    MesherStep(m, ";Remove Interiors;");
    code = Modify_RemoveInteriors(target, s.riConsiderPolygonAreas != 0);
    if ((code = P.Check(code, "remove interiors"))) return code;
    if (MesherKeyTest(m)) return ERR_CANCELED;
    P.Timing("    time (remove interiors):            %s   %s", Counts(target).text);
  }
  if (s.pnMode != 0 && s.pnStrength != 0) {
    MesherStep(m, ";PCA Normals;");
    const double d = PcaNormalSearchDistance(m);
    char debugText[512];
    // One pass per call (a pass starts from the normals the last one wrote, so this
    // is the same as one call with every pass), with the key test between passes.
    code = ERR_NONE;
    for (int32_t pass = 0; pass < s.pnMode && code == ERR_NONE; ++pass) {
      if (pass > 0 && MesherKeyTest(m)) return ERR_CANCELED;
      code = Modify_CreateNormalsViaPCA(target, 1, s.pnStrength, d, (double)s.pnWeightGamma,
                                        s.pnMinNeighbors, s.pnMaxNeighbors, s.pnRelativeBumpHeight,
                                        s.pnRelativeBumpLowCut, s.pnBlurWeightIterations,
                                        s.pnStoreWeightsInColor != 0, debugText);
    }
    if ((code = P.Check(code, "PCA normals"))) return code;
    if (MesherKeyTest(m)) return ERR_CANCELED;
    char tail[96];
    std::snprintf(tail, sizeof tail, "(weightCutoff = %f = search distance)", d);
    P.Timing("    time (pca normals):                 %s   %s", tail);
  }
  if (s.beepLength > 0 && s.beepFrequency > 0)
    PlatformBeep((uint32_t)s.beepFrequency, (uint32_t)s.beepLength);
  return ERR_NONE;
}
