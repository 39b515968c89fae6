// Post-processing of the merged mesh of a run.
#include "mesher/postprocess.h"

#include <cmath>
#include <cstdio>

#include "geometry/geometry.h"
#include "geometry/geometry_arrays.h"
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
      const float scale = kThirdFiveDigits * (sc.x + sc.y + sc.z);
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
  bool any = false;
  ForEachUserArray(g, [&](GWKArraySlot, const void* a) { any = any || a; });
  return any;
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

// Size of the tail a step may write for its timing line.
constexpr size_t kStepTailSize = 96;

// The Modify_X call of each step on geometry g. A step that writes a tail for its
// timing line writes it into tail (kStepTailSize bytes).
int32_t FixEdges(Post& P, GWKGeometry& g, char*) {
  const MesherSettings& s = P.m.settings;
  return Modify_FixEdges(g, s.gfFixNonManifoldEdges != 0, s.gfFixDoubleEdges != 0);
}

int32_t CloseHoles(Post& P, GWKGeometry& g, char*) {
  const MesherSettings& s = P.m.settings;
  return Modify_CloseHoles(g, s.gfCloseHolesMaxSize, s.gfCloseHolesMaxVertices);
}

int32_t Smooth(Post& P, GWKGeometry& g, char*) {
  const MesherSettings& s = P.m.settings;
  return Modify_Smooth(g, s.smIterations, s.smShrinkConvex, s.smShrinkNeutral, s.smShrinkConcave,
                       s.smAngleConvex, s.smAngleNeutral, s.smAngleConcave, s.smNumRecalcAngles,
                       P.m.userAbort != 0);
}

int32_t Quadrangulate(Post& P, GWKGeometry& g, char*) {
  const MesherSettings& s = P.m.settings;
  return Modify_Quadrangulate(g, s.quIncidenceAngle, s.quMaxCornerRightAngleDev);
}

int32_t RemoveInteriors(Post& P, GWKGeometry& g, char*) {
  return Modify_RemoveInteriors(g, P.m.settings.riConsiderPolygonAreas != 0);
}

// One pass per call (a pass starts from the normals the last one wrote, so this is
// the same as one call with every pass), with the key test between passes.
int32_t PcaNormals(Post& P, GWKGeometry& g, char* tail) {
  const GWKMesher& m = P.m;
  const MesherSettings& s = m.settings;
  const double d = PcaNormalSearchDistance(m);
  char debugText[512];
  int32_t code = ERR_NONE;
  for (int32_t pass = 0; pass < s.pnMode && code == ERR_NONE; ++pass) {
    if (pass > 0 && MesherKeyTest(m)) return ERR_CANCELED;
    code = Modify_CreateNormalsViaPCA(g, 1, s.pnStrength, d, (double)s.pnWeightGamma,
                                      s.pnMinNeighbors, s.pnMaxNeighbors, s.pnRelativeBumpHeight,
                                      s.pnRelativeBumpLowCut, s.pnBlurWeightIterations,
                                      s.pnStoreWeightsInColor != 0, debugText);
  }
  std::snprintf(tail, kStepTailSize, "(weightCutoff = %f = search distance)", d);
  return code;
}

bool FixEdgesOn(const MesherSettings& s) { return s.gfFixEdges != 0; }
bool CloseHolesOn(const MesherSettings& s) { return s.gfCloseHoles != 0; }
bool SmoothOn(const MesherSettings& s) { return s.smEnable != 0; }
bool QuadrangulateOn(const MesherSettings& s) { return s.quEnable != 0; }
bool RemoveInteriorsOn(const MesherSettings& s) { return s.riEnable != 0; }
bool PcaNormalsOn(const MesherSettings& s) { return s.pnMode != 0 && s.pnStrength != 0; }

// Where in the sequence a step runs.
enum class Stage {
  Repair,  // on the merged mesh, before it is triangulated
  Shape,   // on the target, before the data is carried over
  Finish,  // on the target, after that
};

// The tail of a step's timing line.
enum class Tail {
  None,
  Counts,  // "(#vrt: ..., #ply: ...)" of the geometry after the step
  Step,    // what the step wrote
};

// One post-processing step. When on, it writes its marker, runs; a cancel (2)
// ends the sequence without an error line, another failure after one naming the
// step; then the keys are tested and the timing line (if any) follows.
struct PostStep {
  Stage stage;
  bool (*on)(const MesherSettings&);
  const char* marker;
  int32_t (*run)(Post&, GWKGeometry&, char* tail);
  const char* what;    // in the error line
  const char* timing;  // format of the timing line, or null
  Tail tail;
};

// In the order they run.
constexpr PostStep kSteps[] = {
    {Stage::Repair, FixEdgesOn, ";Fix Edges;", FixEdges, "fix edges", nullptr, Tail::None},
    {Stage::Repair, CloseHolesOn, ";Close Holes;", CloseHoles, "close holes", nullptr, Tail::None},
    {Stage::Shape, SmoothOn, ";Smooth;", Smooth, "smooth",
     "    time (smooth):                      %s", Tail::None},
    {Stage::Finish, QuadrangulateOn, ";Quadrangulate;", Quadrangulate, "quadrangulate",
     "    time (quadrangulate):               %s   %s", Tail::Counts},
    {Stage::Finish, RemoveInteriorsOn, ";Remove Interiors;", RemoveInteriors, "remove interiors",
     "    time (remove interiors):            %s   %s", Tail::Counts},
    {Stage::Finish, PcaNormalsOn, ";PCA Normals;", PcaNormals, "PCA normals",
     "    time (pca normals):                 %s   %s", Tail::Step},
};

// Runs the steps of stage that are on, on g, in table order. 0, 2 or the failing
// step's code.
int32_t RunSteps(Post& P, Stage stage, GWKGeometry& g) {
  GWKMesher& m = P.m;
  for (const PostStep& step : kSteps) {
    if (step.stage != stage || !step.on(m.settings)) continue;
    MesherStep(m, step.marker);
    char tail[kStepTailSize] = "";
    int32_t code = step.run(P, g, tail);
    if (code == ERR_CANCELED) return code;
    if ((code = P.Check(code, step.what))) return code;
    if (MesherKeyTest(m)) return ERR_CANCELED;
    if (!step.timing) continue;
    if (step.tail == Tail::None)
      P.Timing(step.timing);
    else
      P.Timing(step.timing, step.tail == Tail::Counts ? Counts(g).text : tail);
  }
  return ERR_NONE;
}

}  // namespace

int32_t PostProcessGeometry(GWKMesher& m, GWKGeometry& lcl, GWKGeometry& out, GWKStopwatch& watch) {
  const MesherSettings& s = m.settings;
  Post P{m, lcl, out, watch};
  const bool copy = s.smEnable != 0 && CarriesData(lcl);
  GWKGeometry& target = copy ? out : lcl;
  int32_t code;

  if ((code = P.Check(Modify_Clean(lcl, true, true, false), "clean"))) return code;
  if ((code = RunSteps(P, Stage::Repair, lcl))) return code;
  if ((code = P.Check(Modify_Triangulate(lcl, nullptr, 0, false), "triangulate"))) return code;
  P.Timing("    time (geometry cleanup):            %s   %s", Counts(lcl).text);

  // With data to carry over, the shape steps run on a copy (out) and the data
  // follows by closest-point transfer.
  if (copy) {
    if ((code = out.Set(lcl, nullptr, true)) != ERR_NONE) {
      MESHER_ERROR(m, "\"PG\": \"out_geo.Set(lclGeo, NULL, true)\" failed!");
      return code;
    }
    // From here lclGeo is only the transfer's source, which reads no edge
    // tables: the repair steps' ones go now instead of with lclGeo. Its vertex
    // adjacency stays when the transfer matches islands (they are found from it).
    lcl._DynFree(DYN_EDGES | DYN_EDGE_ADJ_POLY | DYN_POLY_EIND |
                 (s.dataTransferMode == DTM_IGNORE ? DYN_VERT_ADJ_VERT : 0));
    if (MesherKeyTest(m)) return ERR_CANCELED;
  }
  if ((code = RunSteps(P, Stage::Shape, target))) return code;
  if (copy) {
    MesherStep(m, ";Transfer Data;");
    bool usrCol[GWK_USR_COL_COUNT], usrVec[GWK_USR_VEC_COUNT], usrFlt[GWK_USR_FLT_COUNT];
    ForEachUserArray(lcl, [&](GWKArraySlot at, const void* a) {
      *GWKUserEntry(at, usrCol, usrVec, usrFlt) = a != nullptr;
    });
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
  if ((code = RunSteps(P, Stage::Finish, target))) return code;
  if (s.beepLength > 0 && s.beepFrequency > 0)
    PlatformBeep((uint32_t)s.beepFrequency, (uint32_t)s.beepLength);
  return ERR_NONE;
}
