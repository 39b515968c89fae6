// The UVW stage: the first frames project each vertex through the
// initialization matrix; later frames look the UVWs up on the previous frame's
// mesh (guv) where the surface was one frame earlier, blending in fresh
// projections inside the initialization volumes; guv then becomes this frame's
// triangulated mesh.
#include "plugin/uvw_stage.h"

#include <maya/MProgressWindow.h>
#include <maya/MString.h>

#include <cmath>

#include "core/error_text.h"
#include "geometry/geometry.h"
#include "modifiers/modify.h"
#include "plugin/create_mesh.h"
#include "plugin/host_messages.h"

namespace {

// p as a row vector through m, divided by w. A point whose w is 0 or not finite,
// or whose division is not finite, has no projection and is kept as it is.
void ProjectPoint(const float* m, const GWKVec3& p, GWKVec3* out) {
  const float w = p.x * m[3] + p.y * m[7] + p.z * m[11] + m[15];
  *out = p;
  if (w == 0.0f || !std::isfinite(w)) return;
  GWKVec3 q((p.x * m[0] + p.y * m[4] + p.z * m[8] + m[12]) / w,
            (p.x * m[1] + p.y * m[5] + p.z * m[9] + m[13]) / w,
            (p.x * m[2] + p.y * m[6] + p.z * m[10] + m[14]) / w);
  if (std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z)) *out = q;
}

bool IsIdentity(const float* m) {
  for (int32_t i = 0; i < 16; ++i)
    if (!(m[i] == (i % 5 == 0 ? 1.0f : 0.0f))) return false;
  return true;
}

// Read-only data shared by the loop bodies.
struct TransferContext {
  const EvalParams* params;
  const GWKGeometry* guv;
  const GWKVec3* pos;
  const GWKVec3* mtn;  // null: no step back
  float s;             // motion scale over one frame
  GWKVec3* out;        // scratch, one per vertex
};

GWKVec3 ClosestUvw(const GWKGeometry& guv, const GWKVec3& at) {
  const float q[3] = {at.x, at.y, at.z};
  GWKVec3 uvw;
  guv.GetClosestValueFromPosition(q, -1, nullptr, nullptr, nullptr, &uvw, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr);
  return uvw;
}

GWKVec3 SteppedBack(const TransferContext& c, int32_t i) {
  const GWKVec3& p = c.pos[i];
  if (!c.mtn) return p;
  const GWKVec3& m = c.mtn[i];
  return GWKVec3(p.x - c.s * m.x, p.y - c.s * m.y, p.z - c.s * m.z);
}

void TransferUVWsPlain(const TransferContext& c, int32_t i) { c.out[i] = ClosestUvw(*c.guv, c.pos[i]); }

void TransferUVWsMotion(const TransferContext& c, int32_t i) { c.out[i] = ClosestUvw(*c.guv, SteppedBack(c, i)); }

float ShapeFalloff(int32_t type, float u) {
  switch (type) {
    case 1: return std::sqrt(u);
    case 2: return u;
    case 3: return u * u;
    case 4: return u * u * u;
    default: return 1.0f;
  }
}

void TransferUVWsVolumes(const TransferContext& c, int32_t i) {
  const EvalParams& p = *c.params;
  const GWKVec3& pos = c.pos[i];
  float h = 1.0f;
  for (int32_t v = 0; v < p.volumeCount; ++v) {
    GWKVec3 q;
    // A point without a projection is tested as it is.
    ProjectPoint(p.volumeMatrices[v].m, pos, &q);
    const float e = std::fmax(std::fabs(q.x), std::fmax(std::fabs(q.y), std::fabs(q.z)));
    if (!(e < 1.0f)) continue;
    float shaped = 1.0f - ShapeFalloff(p.m_dtUVWsInitVolFalloffType, 1.0f - e);
    if (!(shaped > 0.0f)) shaped = 0.0f;
    if (shaped > 1.0f) shaped = 1.0f;
    if (shaped < h) h = shaped;
  }
  float l = (1.0f - h) * p.m_dtUVWsInitVolStrength;
  if (!(l > 0.0f)) l = 0.0f;
  if (l > 1.0f) l = 1.0f;
  const float k = 1.0f - l;
  GWKVec3 fresh;
  ProjectPoint(p.m_dtUVWsInitMatrix4f, pos, &fresh);
  if (k <= 0.0f) {
    c.out[i] = fresh;
    return;
  }
  GWKVec3 uvw = ClosestUvw(*c.guv, SteppedBack(c, i));
  if (k < 1.0f)
    uvw = GWKVec3(k * uvw.x + (1.0f - k) * fresh.x, k * uvw.y + (1.0f - k) * fresh.y,
                  k * uvw.z + (1.0f - k) * fresh.z);
  c.out[i] = uvw;
}

// Runs one loop body over every vertex, in parallel when the node is multithreaded.
void RunTransferLoop(const TransferContext& c, int32_t numVert, void (*body)(const TransferContext&, int32_t)) {
  const EvalParams& p = *c.params;
  const int32_t threads = p.threadCount > 0 ? p.threadCount : 1;
#pragma omp parallel for schedule(static) if (p.m_exTtMultithreaded) num_threads(threads)
  for (int32_t i = 0; i < numVert; ++i) body(c, i);
}

// Per-vertex values spread to the nodes through the index list, so that a
// result whose vertex count equals its node count still takes them by vertex.
int32_t SetNodeUvwsFromVertices(GWKGeometry& result, const GWKVec3* perVertex, GWKScratch<4>& scratch) {
  const int64_t nodes = result.NodeCount();
  if (nodes <= 0) return ERR_NONE;
  if (nodes > INT32_MAX) return ERR_MEMORY;
  GWKVec3* perNode = nullptr;
  int32_t code = scratch.Alloc(&perNode, nodes);
  if (code != ERR_NONE) return code;
  for (int64_t k = 0; k < nodes; ++k) {
    const int32_t v = result.polyVInd[k];
    perNode[k] = (v >= 0 && v < result.numVert) ? perVertex[v] : GWKVec3();
  }
  return result.SetPolyNUvw(perNode, (int32_t)nodes, nullptr);
}

// Every node gets its vertex's position through the initialization matrix.
int32_t ProjectFirstFrame(const EvalParams& p, GWKGeometry& result, GWKScratch<4>& scratch) {
  GWKVec3* uvws = nullptr;
  int32_t code = scratch.Alloc(&uvws, result.numVert);
  if (code != ERR_NONE) return code;
  const bool identity = IsIdentity(p.m_dtUVWsInitMatrix4f);
  for (int32_t i = 0; i < result.numVert; ++i) {
    if (identity)
      uvws[i] = result.vertPos[i];
    else
      ProjectPoint(p.m_dtUVWsInitMatrix4f, result.vertPos[i], &uvws[i]);
  }
  return SetNodeUvwsFromVertices(result, uvws, scratch);
}

// Looks every vertex's UVW up on guv (prepared here) and assigns them.
int32_t TransferFromPrevious(const EvalParams& p, GWKGeometry& result, GWKGeometry& guv,
                             GWKScratch<4>& scratch) {
  GWKVec3* uvws = nullptr;
  if (scratch.Alloc(&uvws, result.numVert) != ERR_NONE) return ERR_MEMORY;

  guv.threading = result.threading;
  char failText[GWK_CLOSEST_FAIL_TEXT_SIZE];
  if (!guv.GetClosestValueFromPosition_prepare(false, false, true, false, false, false, false, nullptr,
                                               nullptr, nullptr, failText)) {
    DisplayErrorStr(MString("guv.GetClosestValueFromPosition_prepare() failed: \"") + failText + "\".");
    return ERR_DYN_GEO;
  }
  if (!result.vertMtn) DisplayWarning("no motion vectors available, UVWs might not look as expected.");

  TransferContext c;
  c.params = &p;
  c.guv = &guv;
  c.pos = result.vertPos;
  c.mtn = result.vertMtn;
  c.s = (float)((double)p.m_dtUVWsInitMotionScale * p.secondsPerFrame);
  c.out = uvws;
  if (p.m_dtUVWsInitUseVolumes)
    RunTransferLoop(c, result.numVert, TransferUVWsVolumes);
  else if (result.vertMtn && c.s != 0.0f)
    RunTransferLoop(c, result.numVert, TransferUVWsMotion);
  else
    RunTransferLoop(c, result.numVert, TransferUVWsPlain);

  return SetNodeUvwsFromVertices(result, uvws, scratch);
}

// guv becomes the result's shape with its per-node UVWs, triangulated. A failed
// triangulation leaves guv empty, so that the next frame starts afresh.
int32_t RebuildGuv(const GWKGeometry& result, GWKGeometry& guv) {
  const int32_t nodes = (int32_t)result.NodeCount();
  int32_t code = guv.Set(result.vertPos, result.numVert, DT_FLOAT3, result.polyVNum, result.polyVInd,
                         result.numPoly, DT_POLY_COUNTS8, nullptr, nullptr, 0, -1, nullptr, 0, -1,
                         result.polyNUvw, nullptr, nodes, DT_FLOAT3, nullptr, 0, -1, nullptr, nullptr,
                         0, -1, nullptr, 0, -1, nullptr, 0, -1, nullptr, 0, 0, -1, nullptr, 0, 0, -1,
                         nullptr, 0, 0, -1);
  if (code == ERR_NONE) code = Modify_Triangulate(guv);
  if (code != ERR_NONE) {
    guv.Clear();
    DisplayError("guv.Set() failed.");
  }
  return code;
}

}  // namespace

int32_t RunUvwStage(EvalParams& params, GWKGeometry& result, GWKGeometry* guv, GWKMemTracker* tracker,
                    GWKStopwatch* stopwatch) {
  if (!guv) return ERR_MEMORY;
  if (params.m_mnProgressBar) ProgressStage("processing UVWs.");
  GWKScratch<4> scratch(tracker);

  // An empty guv is no previous mesh, just as a missing one.
  const bool firstFrame = params.frame <= (double)params.m_dtUVWsInitStartFrame || !guv->vertPos ||
                          guv->numVert <= 0;
  int32_t code = firstFrame ? ProjectFirstFrame(params, result, scratch)
                            : TransferFromPrevious(params, result, *guv, scratch);
  if (code != ERR_NONE) return code;
  scratch.FreeAll();

  code = RebuildGuv(result, *guv);
  if (code != ERR_NONE) return code;

  if (params.m_adPrVerbose) {
    DisplayInfoStr(MString("[qoM5] time (process UVWs):        ") + stopwatch->GetElapsedMs6());
    stopwatch->Start();
  }
  return ERR_NONE;
}
