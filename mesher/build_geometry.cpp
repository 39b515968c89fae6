// GWKMesher::BuildGeometry: the checked point input becomes one cleaned mesh. A
// fixed sequence of steps, each with its condition; every path ends in Finish,
// which frees what the run made and puts the caller's point input back.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "core/stopwatch.h"
#include "core/text_utils.h"
#include "geometry/geometry.h"
#include "geometry/octree.h"
#include "grid/voxel_grid.h"
#include "mesher/mesher.h"
#include "mesher/postprocess.h"
#include "mesher/prepass.h"
#include "mesher/run_context.h"
#include "mesher/run_log.h"
#include "mesher/tile_budget.h"
#include "mesher/tile_step.h"
#include "modifiers/generate.h"
#include "modifiers/modify.h"

namespace {

// Smallest tile border that loses no cell at the tile faces: the extraction never
// uses the outermost voxel layer of a grid as a cell corner.
constexpr int32_t kMinTileBorder = 2;

// Everything one run keeps besides the mesher.
struct Run {
  GWKMesher& m;
  GWKGeometry& out;
  GWKGeometry lclGeo;
  PointInput saved;           // the caller's input, written back at the end
  PointInput regionInput;     // owned by the run
  PointInput filamentInput;   // owned by the run
  GWKVec3* tmpPos = nullptr;  // owned replacements of the caller's arrays
  GWKVec3* tmpScl = nullptr;
  float (*tmpRot)[9] = nullptr;
  FilamentLink** lfLinks = nullptr;
  uint16_t* lfCounts = nullptr;
  int32_t* tileOrder = nullptr;
  LookupCurve rise, dip;
  MesherContext ctx;
  MesherStatus status{0};
  GWKStopwatch watch;
  int32_t n = 0;  // current number of points

  Run(GWKMesher& mesher, GWKGeometry& output) : m(mesher), out(output) {
    std::memset(static_cast<void*>(&saved), 0, sizeof saved);
    std::memset(static_cast<void*>(&regionInput), 0, sizeof regionInput);
    std::memset(static_cast<void*>(&filamentInput), 0, sizeof filamentInput);
    std::memset(static_cast<void*>(&ctx), 0, sizeof ctx);
  }

  int32_t Status() const { return status.load(std::memory_order_relaxed); }
  void Fail(int32_t code) { status.store(MesherRunCode(code), std::memory_order_relaxed); }
  // The cancel test between steps: true (status 2) when the run must end.
  bool Cancelled() {
    if (!MesherKeyTest(m)) return false;
    Fail(ERR_CANCELED);
    return true;
  }
  // A timing line: the elapsed time goes in for the first %s; the stopwatch restarts.
  template <class... A>
  void Timing(const char* fmt, A... args) {
    MESHER_VERBOSE(m, fmt, watch.GetElapsedMs8(), args...);
    watch.Start();
  }
  GWKOctree& Octree() { return *ctx.tilesOctree; }
  int32_t LeafCount() { return Octree().valid ? Octree().leafCount : 0; }
};

// Whether p lies in the region box (bounds included; NaN is outside).
bool InRegion(const MesherSettings& s, const GWKVec3& p) {
  return p.x >= s.regionMin.x && p.x <= s.regionMax.x && p.y >= s.regionMin.y &&
         p.y <= s.regionMax.y && p.z >= s.regionMin.z && p.z <= s.regionMax.z;
}

bool RegionIsOff(const MesherSettings& s) {
  return s.regionMin.x == 0 && s.regionMin.y == 0 && s.regionMin.z == 0 && s.regionMax.x == 0 &&
         s.regionMax.y == 0 && s.regionMax.z == 0;
}

// Copies the inside points of src into dst (allocated from t with `inside`
// entries, or 1 for a shared value when shared is set). 10 on memory.
template <class T>
int32_t CopyInside(GWKMemTracker* t, const Run& R, const T* src, int32_t inside, bool shared,
                   T** dst, int32_t* dstCount) {
  if (!src) return ERR_NONE;
  const int32_t count = shared ? 1 : inside;
  int32_t code = GWKAlloc(t, dst, count);
  if (code != ERR_NONE) return code;
  *dstCount = count;
  if (shared) {
    std::memcpy(&(*dst)[0], &src[0], sizeof(T));
    return ERR_NONE;
  }
  const MesherSettings& s = R.m.settings;
  const GWKVec3* pos = R.m.pointInput.pos;
  int32_t k = 0;
  for (int32_t i = 0; i < R.n; ++i)
    if (InRegion(s, pos[i])) std::memcpy(&(*dst)[k++], &src[i], sizeof(T));
  return ERR_NONE;
}

// A shared attribute (count 1 or less) stays one value; otherwise one per inside point.
template <class T>
int32_t CopyShared(GWKMemTracker* t, const Run& R, const T* src, int32_t count, int32_t inside,
                   T** dst, int32_t* dstCount) {
  return CopyInside(t, R, src, inside, count <= 1, dst, dstCount);
}

// An optional array is copied only when it holds one element per point.
template <class T>
int32_t CopyPerPoint(GWKMemTracker* t, const Run& R, const T* src, int32_t count, int32_t inside,
                     T** dst, int32_t* dstCount) {
  if (!src || count < R.n) return ERR_NONE;
  return CopyInside(t, R, src, inside, false, dst, dstCount);
}

// The run lists are not points: a re-run keeps all of them (the list is copied
// into dst, which has none yet; the records stay the caller's). 10 on memory.
int32_t KeepRunLists(GWKMemTracker* t, const PointInput& in, PointInput* dst) {
  if (!in.hline || in.hlineCount < 1 || dst->hline) return ERR_NONE;
  int32_t code = GWKAlloc(t, &dst->hline, in.hlineCount);
  if (code != ERR_NONE) return code;
  std::memcpy(dst->hline, in.hline, sizeof(HlineArray*) * (size_t)in.hlineCount);
  dst->hlineCount = in.hlineCount;
  return ERR_NONE;
}

// The point input of the region-only re-run: the inside points with all their values.
int32_t BuildRegionInput(Run& R, int32_t inside) {
  GWKMesher& m = R.m;
  GWKMemTracker* t = &m.tracker;
  const PointInput& in = m.pointInput;
  PointInput& r = R.regionInput;
  int32_t code = CopyInside(t, R, in.pos, inside, false, &r.pos, &r.posCount);
  if (!code) code = CopyShared(t, R, in.rad, in.radCount, inside, &r.rad, &r.radCount);
  if (!code) code = CopyShared(t, R, in.fof, in.fofCount, inside, &r.fof, &r.fofCount);
  if (!code) code = CopyShared(t, R, in.typ, in.typCount, inside, &r.typ, &r.typCount);
  if (!code) code = CopyShared(t, R, in.mod, in.modCount, inside, &r.mod, &r.modCount);
  if (!code) code = CopyShared(t, R, in.iso, in.isoCount, inside, &r.iso, &r.isoCount);
  if (!code) code = CopyShared(t, R, in.opa, in.opaCount, inside, &r.opa, &r.opaCount);
  if (code) {
    MESHER_ERROR(m, "\"RO\": failed to allocate pos/rad/fof/typ/mod/iso/opa arrays.");
    return code;
  }
  code = CopyPerPoint(t, R, in.vel, in.velCount, inside, &r.vel, &r.velCount);
  if (!code) code = CopyPerPoint(t, R, in.col, in.colCount, inside, &r.col, &r.colCount);
  if (!code) code = CopyPerPoint(t, R, in.scl, in.sclCount, inside, &r.scl, &r.sclCount);
  if (!code) code = CopyPerPoint(t, R, in.rot, in.rotCount, inside, &r.rot, &r.rotCount);
  if (!code) code = CopyPerPoint(t, R, in.lfp, in.lfpCount, inside, &r.lfp, &r.lfpCount);
  if (!code) code = CopyPerPoint(t, R, in.mpp, in.mppCount, inside, &r.mpp, &r.mppCount);
  if (!code) code = CopyPerPoint(t, R, in.gid, in.gidCount, inside, &r.gid, &r.gidCount);
  if (code) {
    MESHER_ERROR(m, "\"RO\": failed to allocate vel/col/scl/rot/lfp/mpp/gid arrays.");
    return code;
  }
  if ((code = CopyPerPoint(t, R, in.usrCol, in.usrColCount, inside, &r.usrCol, &r.usrColCount))) {
    MESHER_ERROR(m, "\"RO\": failed to allocate usrCol[%ld] array.", 0L);
    return code;
  }
  for (int j = 0; j < 2; ++j)
    if ((code = CopyPerPoint(t, R, in.usrVec[j], in.usrVecCount[j], inside, &r.usrVec[j],
                             &r.usrVecCount[j]))) {
      MESHER_ERROR(m, "\"RO\": failed to allocate usrVec[%ld] array.", (long)j);
      return code;
    }
  for (int j = 0; j < 4; ++j)
    if ((code = CopyPerPoint(t, R, in.usrFlt[j], in.usrFltCount[j], inside, &r.usrFlt[j],
                             &r.usrFltCount[j]))) {
      MESHER_ERROR(m, "\"RO\": failed to allocate usrFlt[%ld] array.", (long)j);
      return code;
    }
  return KeepRunLists(t, in, &r);
}

// Meshes `input` with a copy of the mesher into lclGeo; its code becomes the status.
template <class Adjust>
void ReRun(Run& R, const PointInput& input, Adjust adjust) {
  GWKMesher copy;
  copy = R.m;
  copy.pointInput = input;
  copy.checkedOk = 0;
  adjust(copy.settings);
  copy.CheckAndFix(false, nullptr, nullptr, nullptr, nullptr);
  R.Fail(copy.BuildGeometry(R.lclGeo));
}

// Region only: meshes the points inside the box with a copy of the mesher. True
// when the run goes on with all points.
bool RegionOnly(Run& R) {
  const MesherSettings& s = R.m.settings;
  if (RegionIsOff(s)) return true;
  int32_t inside = 0;
  for (int32_t i = 0; i < R.n; ++i)
    if (InRegion(s, R.m.pointInput.pos[i])) ++inside;
  if (inside == 0)
    MESHER_VERBOSE(R.m, ">>>>region only: no particle contained in the region.");
  else if (inside == R.n)
    MESHER_VERBOSE(R.m,
                   ">>>>region only: all particles are inside the region (i.e the region has no "
                   "effect)");
  else
    MESHER_VERBOSE(R.m, ">>>>region only: using %ld of %ld positions (about %.2f%%)", (long)inside,
                   (long)R.n, (double)((float)inside * 100.0f / (float)R.n));
  if (R.Cancelled() || inside == 0) return false;
  if (inside == R.n) return true;
  int32_t code = BuildRegionInput(R, inside);
  if (code != ERR_NONE) {
    R.Fail(code);
    return false;
  }
  ReRun(R, R.regionInput, [](MesherSettings& c) {
    c.regionMin = GWKVec3(0, 0, 0);
    c.regionMax = GWKVec3(0, 0, 0);
  });
  return false;
}

// A neighbour list of `capacity` entries for every thread; false (status 10) with
// the line when one cannot be had.
bool NeighbourLists(Run& R, GWKOctreeNeighbor* MesherThreadData::*list, int32_t capacity,
                    const char* failLine) {
  for (int32_t t = 0; t < R.ctx.threadCount; ++t)
    if (GWKAlloc(&R.m.tracker, &(R.ctx.threadData[t].*list), capacity) != ERR_NONE) {
      MESHER_ERROR(R.m, "%s", failLine);
      R.Fail(ERR_MEMORY);
      return false;
    }
  return true;
}

void FreeNeighbourLists(Run& R, GWKOctreeNeighbor* MesherThreadData::*list) {
  for (int32_t t = 0; t < R.ctx.threadCount; ++t)
    GWKFree(&R.m.tracker, &(R.ctx.threadData[t].*list));
}

// Octree of a pre-pass over `pos`: point lists, no overlap lists. False (the
// build's code) with the line on failure.
bool PrepassOctree(Run& R, const GWKVec3* pos, float leaf, const char* failLine) {
  const GWKMesher& m = R.m;
  int32_t code = R.Octree().Build(pos, R.n, 12, nullptr, leaf, 0, true, false, false, false, false,
                                  0.0f, m.threading, GetPointPos, nullptr, nullptr,
                                  m.userAbort != 0, m.octreeProgressFunc, m.progressUserData, true);
  if (code == ERR_NONE) return true;
  if (code != ERR_CANCELED) MESHER_ERROR(R.m, "%s", failLine);
  R.Fail(code);
  return false;
}

// Mean-size leaf: sum x max(1, relative) / (n + 1), at least 1e-9.
float PrepassLeaf(double sum, float relative, int32_t n) {
  double leaf = sum * std::max(1.0, (double)relative) / ((double)n + 1.0);
  return (float)std::max(leaf, 1e-9);
}

int32_t Capacity(int32_t n, int32_t most) { return n < most ? n : most; }

// Denoise: a temporary replaces the positions. False when the run must end.
bool Denoise(Run& R) {
  GWKMesher& m = R.m;
  const MesherSettings& s = m.settings;
  if (!(s.dnStrength > 0 && s.dnWeightGamma > 0 && s.dnMaxNeighbors > 0 &&
        s.dnRelativeCutoffDistance > 0))
    return true;
  if (!NeighbourLists(R, &MesherThreadData::dnFindNeighbors, s.dnMaxNeighbors,
                      "\"denoise\": failed to allocate memory for dnFindNeighbors[]."))
    return false;
  if (GWKAlloc(&m.tracker, &R.tmpPos, R.n) != ERR_NONE) {
    MESHER_ERROR(m, "\"denoise\": failed to allocate memory for temporary position array.");
    R.Fail(ERR_MEMORY);
    return false;
  }
  m.pointInput.pos = R.tmpPos;

  const PointInput& in = m.pointInput;
  const bool scaled = in.scl && in.sclCount >= R.n;
  double sum = 0.0;
  for (int32_t i = 0; i < R.n; ++i) {
    double size = (double)in.Rad(i) + (double)in.Fof(i);
    if (scaled) {
      const float ms = kThirdFiveDigits * (in.scl[i].x + in.scl[i].y + in.scl[i].z);
      if (!(ms > 0)) continue;
      size *= ms;
    }
    sum += size;
  }
  MesherStep(m, ";Build Octree for Denoise;");
  if (!PrepassOctree(R, R.saved.pos, PrepassLeaf(sum, s.dnRelativeCutoffDistance, R.n),
                     "\"denoise\": failed to create octree."))
    return false;
  R.Timing("    time (denoise octree):              %s   (#leaves = %ld)", (long)R.LeafCount());

  DenoiseLoop loop{&R.Octree(), R.saved.pos, R.tmpPos, &m, Capacity(R.n, s.dnMaxNeighbors)};
  RunPointLoop(m, R.ctx, &R.status, R.n, m.denoiseProgressFunc, BuildGeometry_denoise, &loop);
  FreeNeighbourLists(R, &MesherThreadData::dnFindNeighbors);
  if (R.Status() != ERR_NONE) {
    if (R.Status() != ERR_CANCELED) MESHER_ERROR(m, "\"denoise\": error while pre-processing.");
    return false;
  }
  R.Timing("    time (denoise):                     %s");
  return true;
}

// PCA shaping: temporaries replace scales and rotations. False when the run must end.
bool Pca(Run& R) {
  GWKMesher& m = R.m;
  const MesherSettings& s = m.settings;
  if (!(s.lsWeightGamma > 0)) return true;
  if (!NeighbourLists(R, &MesherThreadData::pcaFindNeighbors, s.lsMaxNeighbors,
                      "\"PCA\": failed to allocate memory for pcaFindNeighbors[]."))
    return false;
  if (GWKAlloc(&m.tracker, &R.tmpScl, R.n) != ERR_NONE) {
    MESHER_ERROR(m, "\"PCA\": failed to allocate memory for temporary scaling array.");
    R.Fail(ERR_MEMORY);
    return false;
  }
  if (GWKAlloc(&m.tracker, &R.tmpRot, R.n) != ERR_NONE) {
    MESHER_ERROR(m, "\"PCA\": failed to allocate memory for temporary rotation array.");
    R.Fail(ERR_MEMORY);
    return false;
  }
  PointInput& in = m.pointInput;
  in.scl = R.tmpScl;
  in.sclCount = R.n;
  in.rot = R.tmpRot;
  in.rotCount = R.n;

  double sum = 0.0;
  for (int32_t i = 0; i < R.n; ++i) sum += (double)in.Rad(i) + (double)in.Fof(i);
  MesherStep(m, ";Build Octree for PCA;");
  if (!PrepassOctree(R, in.pos, PrepassLeaf(sum, s.lsRelativeCutoffDistance, R.n),
                     "\"PCA\": failed to create octree."))
    return false;
  R.Timing("    time (PCA octree):                  %s   (#leaves = %ld)", (long)R.LeafCount());

  PcaLoop loop{&R.Octree(),
               &m,
               R.tmpScl,
               R.tmpRot,
               1.0 / s.lsSclAdjStretchMax,
               1.0 / (double)s.lsWeightThreshold,
               Capacity(R.n, s.lsMaxNeighbors)};
  RunPointLoop(m, R.ctx, &R.status, R.n, m.pcaProgressFunc, BuildGeometry_pca, &loop);
  FreeNeighbourLists(R, &MesherThreadData::pcaFindNeighbors);
  if (R.Status() != ERR_NONE) {
    if (R.Status() != ERR_CANCELED) MESHER_ERROR(m, "\"PCA\": error while pre-processing.");
    return false;
  }
  R.Timing("    time (PCA):                         %s");
  return true;
}

void SetUpTracker(const GWKMesher& m, GWKMemTracker* t) {
  if (m.tracker.track != 0)
    t->Reset();
  else
    *t = GWKMemTracker{0, 0, 0, 0, 0};
}

// Liquid filaments: the enlarged point set is meshed by a copy of the mesher.
// True when the run goes on with the same points.
bool Filaments(Run& R) {
  GWKMesher& m = R.m;
  const MesherSettings& s = m.settings;
  const PointInput& in = m.pointInput;
  if (R.n < 2 || !(in.lfp || s.lfDefault.Starts())) return true;

  const float cell = 1.0f / s.levelOfDetail;
  R.rise.Set(0.0f, 1.0f, 512, kFilamentRiseTable);
  R.dip.Set(0.0f, 1.0f, 512, kFilamentDipTable);
  if (!NeighbourLists(R, &MesherThreadData::lfFindNeighbors, s.lfMaxNeighbors,
                      "\"LF\": failed to allocate memory for lfFindNeighbors[]."))
    return false;
  if (GWKAlloc(&m.tracker, &R.lfLinks, R.n, true) != ERR_NONE ||
      GWKAlloc(&m.tracker, &R.lfCounts, R.n, true) != ERR_NONE) {
    MESHER_ERROR(m, "\"LF\": failed to allocate memory for the filament links.");
    R.Fail(ERR_MEMORY);
    return false;
  }
  for (int32_t t = 0; t < R.ctx.threadCount; ++t) SetUpTracker(m, &R.ctx.threadData[t].lfTracker);

  const bool scaled = in.scl != nullptr;
  double sum = 0.0;
  for (int32_t i = 0; i < R.n; ++i) {
    const double reach = 2.0 * (double)PointFilamentSettings(m, i).distance;
    double size = ((double)in.Rad(i) + (double)in.Fof(i)) * reach;
    if (scaled) size *= kThirdNearest * (in.scl[i].x + in.scl[i].y + in.scl[i].z);
    sum += size;
  }
  const float leaf = (float)std::max(sum / ((double)R.n + 1.0), 1e-9);
  MesherStep(m, ";Build Octree for Liquid Filaments;");
  if (!PrepassOctree(R, in.pos, leaf, "\"LF\": failed to create octree.")) return false;
  R.Timing("    time (liquid filaments octree):     %s   (#leaves: %ld)", (long)R.LeafCount());
  if (R.Cancelled()) return false;

  FilamentLoop loop{&R.Octree(),
                    0.499f * cell,
                    cell,
                    &R.dip,
                    &R.rise,
                    R.lfCounts,
                    R.lfLinks,
                    &m,
                    Capacity(R.n, s.lfMaxNeighbors)};
  RunPointLoop(m, R.ctx, &R.status, R.n, nullptr, BuildGeometry_liquidFilaments, &loop);
  R.Octree().Clear();
  if (m.tracker.track != 0) {
    for (int32_t t = 0; t < R.ctx.threadCount; ++t)
      m.tracker.used += R.ctx.threadData[t].lfTracker.used;
    if (m.tracker.used > m.tracker.peak) m.tracker.peak = m.tracker.used;
  }
  if (R.Status() != ERR_NONE) {
    if (R.Status() != ERR_CANCELED) MESHER_ERROR(m, "\"LF\": error while pre-processing.");
    return false;
  }
  int64_t total = 0;
  for (int32_t t = 0; t < R.ctx.threadCount; ++t) total += R.ctx.threadData[t].lfPointCount;
  if (total + R.n > 2147483647) {
    MESHER_ERROR(m, "\"LF\": too many liquid filament points!");
    R.Fail(ERR_TOO_MANY_POINTS);
    return false;
  }
  if (R.Cancelled()) return false;
  if (total >= 1) {
    int32_t code = BuildFilamentInput(m, loop, total, &R.status, &R.filamentInput);
    if (code == ERR_NONE) code = KeepRunLists(&m.tracker, in, &R.filamentInput);
    if (code != ERR_NONE) {
      if (code != ERR_CANCELED) MESHER_ERROR(m, "\"LF\": failed to create the filament points.");
      R.Fail(code);
      return false;
    }
  }
  FreeNeighbourLists(R, &MesherThreadData::lfFindNeighbors);
  FreeFilamentLinks(m, &R.lfLinks, &R.lfCounts, R.n);
  R.Timing("    time (liquid filaments):            %s   (positions: %ld)", (long)total);
  if (R.Cancelled()) return false;
  if (total < 1) return true;
  ReRun(R, R.filamentInput, [](MesherSettings& c) {
    c.dnStrength = 0;
    c.lsWeightGamma = 0;
    c.lfDefault.active = 0;
  });
  return false;
}

// "Position as Boxes": one box per point in place of a surface.
void PositionAsBoxes(Run& R) {
  const PointInput& in = R.m.pointInput;
  ParticleShape* shapes = new (std::nothrow) ParticleShape[(size_t)R.n];
  if (!shapes) {
    MESHER_ERROR(R.m, "failed to allocate memory for the boxes.");
    R.Fail(ERR_MEMORY);
    return;
  }
  for (int32_t i = 0; i < R.n; ++i) {
    ParticleShape& sh = shapes[i];
    sh.type = (int32_t)ParticleShapeType::Box;
    const float size = in.Fof(i) + in.Rad(i);
    const GWKVec3 sc = in.scl ? GWKVec3(size * in.scl[i].x, size * in.scl[i].y, size * in.scl[i].z)
                              : GWKVec3(size, size, size);
    sh.scale[0] = sc.x;
    sh.scale[1] = sc.y;
    sh.scale[2] = sc.z;
    if (in.rot) std::memcpy(sh.rotation, in.rot[i], sizeof sh.rotation);
    sh.position[0] = in.pos[i].x;
    sh.position[1] = in.pos[i].y;
    sh.position[2] = in.pos[i].z;
    sh.UpdateMatrix();
  }
  R.Fail(CreateParticleShapes(R.lclGeo, shapes, R.n, false, false, false, false, 5.0f, nullptr, 3,
                              16, nullptr, false, 0.0f));
  if (R.Status() != ERR_NONE) MESHER_ERROR(R.m, "creating the boxes failed.");
  delete[] shapes;
}

// Group IDs in use, ascending. False when the run must end.
bool GroupIds(Run& R) {
  GWKMesher& m = R.m;
  const PointInput& in = m.pointInput;
  if (!in.gid || in.gidCount < R.n) return true;
  MesherStep(m, ";Init Group IDs;");
  uint16_t* table = nullptr;
  if (GWKAlloc(&m.tracker, &table, 65536, true) != ERR_NONE) {
    MESHER_ERROR(m, "failed to allocate memory for the group IDs.");
    R.Fail(ERR_MEMORY);
    return false;
  }
  for (int32_t i = 0; i < R.n; ++i) table[in.gid[i]] = 1;
  int32_t count = 0;
  for (int32_t id = 0; id < 65536; ++id)
    if (table[id]) table[count++] = (uint16_t)id;
  R.ctx.groupIds = table;
  if (count >= 2) {
    if (CreateGeometries(&R.ctx.groupGeos, count, m.threading) != ERR_NONE) {
      MESHER_ERROR(m, "failed to allocate memory for the group geometries.");
      R.Fail(ERR_MEMORY);
      return false;
    }
    R.ctx.groupCount = count;
  }
  R.Timing("    time (init group IDs):              %s   (#groups = %ld)", (long)count);
  if (count < 2) {
    GWKFree(&m.tracker, &R.ctx.groupIds);
    R.ctx.groupCount = 0;
  }
  return true;
}

// Tiles in a fixed order of their place in space (z, then y, then x), so that the
// merged mesh does not depend on the octree's depth, which follows the thread count.
int32_t SortTiles(Run& R, float leafSize) {
  const int32_t count = R.ctx.tileCount;
  int32_t code = GWKAlloc(&R.m.tracker, &R.tileOrder, count);
  if (code != ERR_NONE) return code;
  // Whole leaves kept as doubles: far from the origin they need not fit an integer.
  double(*keys)[3] = nullptr;
  if ((code = GWKAlloc(&R.m.tracker, &keys, count)) != ERR_NONE) return code;
  GWKOctreeLeaf** leaves = R.Octree().leaves;
  for (int32_t h = 0; h < count; ++h) {
    R.tileOrder[h] = h;
    const GWKVec3& c = leaves[h]->centre;
    keys[h][0] = std::floor((double)c.z / leafSize);
    keys[h][1] = std::floor((double)c.y / leafSize);
    keys[h][2] = std::floor((double)c.x / leafSize);
  }
  std::sort(R.tileOrder, R.tileOrder + count, [keys](int32_t a, int32_t b) {
    return std::lexicographical_compare(keys[a], keys[a] + 3, keys[b], keys[b] + 3);
  });
  GWKFree(&R.m.tracker, &keys);
  return ERR_NONE;
}

// A float grid of gridRes voxels per axis into *slot; its code.
int32_t NewTileGrid(GWKVoxelGrid** slot, int32_t gridRes) {
  GWKVoxelGrid* g = new (std::nothrow) GWKVoxelGrid();
  if (!g) return ERR_MEMORY;
  *slot = g;
  const int32_t res[3] = {gridRes, gridRes, gridRes};
  return g->Create(res, BD_FLOAT, nullptr, false, false);
}

// Tiles octree, tile geometries and every thread's grids. False when the run must end.
bool Tiles(Run& R, const MesherChannelLayout& channels) {
  GWKMesher& m = R.m;
  MesherSettings& s = m.settings;
  const PointInput& in = m.pointInput;
  const float cell = 1.0f / s.levelOfDetail;
  const int32_t border = std::max(s.tileBorder, kMinTileBorder);

  MesherStep(m, ";Build Octree for Tiles;");
  const int32_t requestedTile = s.tileSize;
  s.tileSize = std::max(s.tileSize, 2 * border);
  const float margin = s.tileOverlapLists != 0 ? 1.5f * cell + (float)border * cell : 0.0f;
  const bool normalGrid =
      s.calcNormals != 0 && s.normalBlurStrength > 0 && s.normalBlurIterations > 0;
  // The run is refused before it grows past what it may use; the octree is
  // bounded by the same budget while it is built.
  const int64_t available = MesherMemoryAvailable(m);
  const int32_t grids = channels.count + (normalGrid ? 1 : 0);
  const TileBudget budget = EstimateTileBudget(
      m, R.n, (float)s.tileSize * cell, s.tileSize + 2 * border, grids, R.ctx.threadCount,
      s.tileOverlapLists != 0 ? margin : -1.0f, requestedTile, border);
  if (!(budget.totalBytes <= (double)available)) {
    char need[FORMAT_THOUSANDS_MAX], have[FORMAT_THOUSANDS_MAX];
    const double bytes = std::min(budget.totalBytes, 9.2e18);
    MESHER_ERROR(m, "\"tiles\": the run would need about %s bytes of memory, %s bytes are available; lower %s.",
                 FormatThousands((int64_t)bytes, need, false), FormatThousands(available, have, false),
                 TileBudgetCauseText(budget.cause));
    R.Fail(ERR_MEMORY);
    return false;
  }
  R.Octree().header.limitOn = 1;
  R.Octree().header.limit = available;
  int32_t code =
      R.Octree().Build(in.pos, R.n, 12, &m, (float)s.tileSize * cell, 0, true, true, true, true,
                       s.tileOverlapLists != 0, margin, m.threading, GetPointPos, GetTileRadius,
                       nullptr, m.userAbort != 0, m.octreeProgressFunc, m.progressUserData, false);
  if (code != ERR_NONE) {
    if (code != ERR_CANCELED) MESHER_ERROR(m, "\"tiles\": failed to create octree.");
    R.Fail(code);
    return false;
  }
  const float leafSize = R.Octree().valid ? R.Octree().leafSize : 0.0f;
  s.tileSize = (int32_t)std::lround((double)(leafSize * s.levelOfDetail));
  MesherContext& ctx = R.ctx;
  ctx.gridRes = s.tileSize + 2 * border;
  for (int a = 0; a < 3; ++a) {
    ctx.minCell[a] = border;
    ctx.maxCell[a] = ctx.gridRes - border - 1;
  }
  if (R.Cancelled()) return false;

  const int32_t tiles = R.LeafCount();
  if (CreateGeometries(&ctx.tileGeos, tiles, 0) != ERR_NONE) {
    MESHER_ERROR(m, "\"tiles\": failed to allocate memory for the tile geometries.");
    R.Fail(ERR_MEMORY);
    return false;
  }
  ctx.tileCount = tiles;
  if ((code = SortTiles(R, leafSize)) != ERR_NONE) {
    MESHER_ERROR(m, "\"tiles\": failed to allocate memory for the tile order.");
    R.Fail(code);
    return false;
  }

  // The tile loop runs at most one thread per tile: with fewer tiles than threads,
  // the threads past the last tile need no grids.
  for (int32_t t = 0; t < ctx.threadCount && R.Status() == ERR_NONE; ++t) {
    MesherThreadData& td = ctx.threadData[t];
    for (int32_t c = 0; c < channels.count && code == ERR_NONE && t < tiles; ++c)
      code = NewTileGrid(&td.channelGrids[c], ctx.gridRes);
    if (code == ERR_NONE && normalGrid && t < tiles) code = NewTileGrid(&td.normalGrid, ctx.gridRes);
    if (code != ERR_NONE) {
      MESHER_ERROR(m, "\"tiles\": failed to allocate memory for the tile grids.");
      R.Fail(code);
      return false;
    }
    td.TakeSplatDefaults(in);
  }
  char memory[FORMAT_THOUSANDS_MAX];
  // The line without a prefix has no comma before the memory figure.
  R.Timing(m.msgPrefix
               ? "    time (init octree/threads):         %s   (#leaves = %ld, memory: %s bytes)"
               : "    time (init octree/threads):         %s   (#leaves = %ld  memory: %s bytes)",
           (long)tiles, FormatThousands(R.Octree().header.used, memory, false));
  return !R.Cancelled();
}

// Polygonize one group: tiles, their merge, the seam weld and the debug boxes.
// False when the run must end.
bool PolygonizeGroup(Run& R, int32_t g, int32_t groups, const TileLoop& proto) {
  GWKMesher& m = R.m;
  const MesherSettings& s = m.settings;
  MesherContext& ctx = R.ctx;
  const bool several = groups > 1;
  if (several) {
    char marker[64];
    std::snprintf(marker, sizeof marker, ";Polygonize Group %ld;", (long)g);
    MesherStep(m, marker);
  } else {
    MesherStep(m, ";Polygonize;");
  }
  if (m.verboseFunc) {
    if (several) {
      MESHER_VERBOSE(m, "    group %ld", (long)g);
      MESHER_VERBOSE(m, "    {");
    }
    R.watch.Start();
  }

  TileLoop loop = proto;
  loop.group = g;
  int32_t done = 0;
  // On several threads the costly tiles go first (same results in any order).
  int32_t* schedule = nullptr;
  if (m.threading == 1 && ctx.threadCount > 1 && ctx.tileCount > 1) {
    if (GWKAlloc(&m.tracker, &schedule, ctx.tileCount) != ERR_NONE) {
      MESHER_ERROR(m, "polygonize failed.");
      R.Fail(ERR_MEMORY);
      return false;
    }
    OrderTilesByCost(loop, ctx.tileCount, schedule);
  }
  RunTileLoop(m, ctx, &R.status, &done, schedule, BuildGeometry_tiles, &loop);
  GWKFree(&m.tracker, &schedule);
  if (!several) R.Octree().Clear();
  if (R.Status() != ERR_NONE) {
    R.Fail(R.Status());
    if (R.Status() != ERR_CANCELED) MESHER_ERROR(m, "polygonize failed.");
    return false;
  }
  R.Timing(several ? "        time (polygonize):              %s"
                   : "    time (polygonize):                  %s");
  if (R.Cancelled()) return false;

  GWKGeometry& target = ctx.groupCount > 0 ? ctx.groupGeos[g] : R.lclGeo;
  int32_t code = target.Merge(ctx.tileGeos, ctx.tileCount, true);
  for (int32_t h = 0; h < ctx.tileCount; ++h) ctx.tileGeos[h].Clear();
  if (code != ERR_NONE) {
    MESHER_ERROR(m, "merging the tile geometries failed.");
    R.Fail(code);
    return false;
  }
  R.Timing(several ? "        time (merge tile geometries):   %s"
                   : "    time (merge tile geometries):       %s");
  if (R.Cancelled()) return false;

  if (s.gcPass2OctreeDepth >= 8) {
    MesherStep(m, ";Merge Boundaries;");
    const float cell = 1.0f / s.levelOfDetail;
    code = Modify_MergeBoundaries(target, s.gcPass2OctreeDepth, cell * s.gcPass1Strength, 24, false,
                                  false);
    if (code != ERR_NONE) {
      MESHER_ERROR(m, "merging the boundaries failed.");
      R.Fail(code);
      return false;
    }
    char memory[FORMAT_THOUSANDS_MAX], tail[160];
    std::snprintf(tail, sizeof tail, "(#vrt: %ld, #ply: %ld, memory: %s bytes)",
                  (long)target.numVert, (long)target.numPoly,
                  FormatThousands(target.header.used, memory, false));
    R.Timing(several ? "        time (merge boundaries):        %s   %s"
                     : "    time (merge boundaries):            %s   %s",
             (const char*)tail);
  }
  if (ctx.debugGeos && s.debugGeo != 0) {
    code = target.Merge(ctx.debugGeos, ctx.debugGeoCount, true);
    for (int32_t t = 0; t < ctx.debugGeoCount; ++t) ctx.debugGeos[t].Clear();
    if (code != ERR_NONE) {
      MESHER_ERROR(m, "merging the debug tiles failed.");
      R.Fail(code);
      return false;
    }
    R.Timing(several ? "        time (merge debug tiles):       %s"
                     : "    time (merge debug tiles):           %s");
  }
  if (several) {
    MESHER_VERBOSE(m, "    }");
    R.watch.Start();
  }
  return true;
}

// Every group, then the merge of the groups. False when the run must end.
bool PolygonizeAndMerge(Run& R, const MesherChannelLayout& channels) {
  GWKMesher& m = R.m;
  const PointInput& in = m.pointInput;
  MesherContext& ctx = R.ctx;
  TileLoop proto{&R.Octree(), R.tileOrder,
                 0,           in.sclCount >= R.n && in.rotCount >= R.n,
                 &channels,   1.0f / m.settings.levelOfDetail,
                 &ctx,        &m};
  const int32_t groups = std::max(1, ctx.groupCount);
  for (int32_t g = 0; g < groups; ++g)
    if (!PolygonizeGroup(R, g, groups, proto)) return false;

  R.Octree().Clear();
  DestroyGeometries(&ctx.tileGeos, ctx.tileCount);
  ctx.tileCount = 0;
  if (R.Cancelled()) return false;
  if (ctx.groupCount > 0) {
    MesherStep(m, ";Merge Group Geometries;");
    int32_t code = R.lclGeo.Merge(ctx.groupGeos, ctx.groupCount, true);
    for (int32_t g = 0; g < ctx.groupCount; ++g) ctx.groupGeos[g].Clear();
    if (code != ERR_NONE) {
      MESHER_ERROR(m, "merging the group geometries failed.");
      R.Fail(code);
      return false;
    }
    char tail[64];
    std::snprintf(tail, sizeof tail, "(#vrt: %ld, #ply: %ld)", (long)R.lclGeo.numVert,
                  (long)R.lclGeo.numPoly);
    R.Timing("    time (merge group geometries):      %s   %s", (const char*)tail);
  }
  return !R.Cancelled();
}

// The end of every path.
int32_t Finish(Run& R) {
  GWKMesher& m = R.m;
  char memory[FORMAT_THOUSANDS_MAX];
  if (R.Status() == ERR_CANCELED) MESHER_VERBOSE(m, "    CANCELED.");
  MESHER_VERBOSE(m, "    memory (before clean-up):    %s bytes",
                 FormatThousands(m.tracker.used, memory, true));
  R.ctx.Clear(&m);
  PointInput::Free(&R.filamentInput, &m.tracker);
  PointInput::Free(&R.regionInput, &m.tracker);
  FreeFilamentLinks(m, &R.lfLinks, &R.lfCounts, R.n);
  GWKFree(&m.tracker, &R.tileOrder);
  GWKFree(&m.tracker, &R.tmpPos);
  GWKFree(&m.tracker, &R.tmpScl);
  GWKFree(&m.tracker, &R.tmpRot);
  if (R.Status() != ERR_NONE) {
    R.lclGeo.Clear();
    R.out.Clear();
  }
  MESHER_VERBOSE(m, "    memory (after clean-up):     %s bytes",
                 FormatThousands(m.tracker.used, memory, true));
  if (R.lclGeo.vertPos && !R.out.vertPos) R.lclGeo.MoveTo(R.out);
  MESHER_VERBOSE(m, "    the final geometry has %ld vertices and %ld polygons", (long)R.out.numVert,
                 (long)R.out.numPoly);
  m.pointInput = R.saved;
  R.lclGeo.Clear();
  return R.Status();
}

// The steps after the entry checks; returns when the run goes to its end.
void Steps(Run& R) {
  GWKMesher& m = R.m;
  // A region meshes its points with a copy of the mesher and ends the run.
  if (!RegionOnly(R)) return;
  MESHER_VERBOSE(m, "    #points: %ld", (long)R.n);
  // One scratch record (and in the tile debug modes one debug geometry) per thread.
  if (R.ctx.CreateThreadData(&m, MesherThreadCount(m.threading)) != ERR_NONE) {
    MESHER_ERROR(m, "failed to allocate memory for the thread data.");
    R.Fail(ERR_MEMORY);
    return;
  }
  const uint8_t debug = m.settings.debugGeo;
  if (debug >= 1 && debug <= 4) {
    if (CreateGeometries(&R.ctx.debugGeos, R.ctx.threadCount, 0) != ERR_NONE) {
      MESHER_ERROR(m, "failed to allocate memory for the debug geometries.");
      R.Fail(ERR_MEMORY);
      return;
    }
    R.ctx.debugGeoCount = R.ctx.threadCount;
  }
  // The pre-passes change the points the tiles see; filaments re-run on a copy.
  if (!Denoise(R) || R.Cancelled()) return;
  if (!Pca(R) || !Filaments(R) || R.Cancelled()) return;
  // "Position as Boxes" shows the points themselves and skips everything after.
  if (debug == (uint8_t)DebugGeo::PositionAsBoxes) {
    PositionAsBoxes(R);
    return;
  }
  // Groups are meshed and welded apart, then joined.
  if (!GroupIds(R) || R.Cancelled()) return;
  const MesherChannelLayout channels = MesherChannelLayout::Of(m);
  if (!Tiles(R, channels) || !PolygonizeAndMerge(R, channels)) return;
  // The fixed finishing sequence, ending with the beep.
  R.Fail(PostProcessGeometry(m, R.lclGeo, R.out, R.watch));
}

}  // namespace

int32_t GWKMesher::BuildGeometry(GWKGeometry& out) {
  out.Clear();
  if (checkedOk == 0) {
    char line[ERROR_TEXT_MAX];
    if (errorFunc) errorFunc(ErrorTextN(ERR_MESHER_NOT_CHECKED, line, sizeof line, true, msgPrefix));
    return ERR_MESHER_NOT_CHECKED;
  }
  const int32_t n = pointInput.pos ? pointInput.posCount : 0;
  if (n < 1 || (n == 1 && settings.allowSinglePoint == 0)) return ERR_NONE;

  Run R(*this, out);
  R.n = n;
  R.lclGeo.threading = out.threading;
  // A limit the caller set stays on (and needs the counting), so a host can bound a run.
  const int16_t limitOn = tracker.limitOn;
  const int64_t limit = tracker.limit;
  if (verboseFunc || limitOn != 0)
    tracker.Reset();
  else
    tracker = GWKMemTracker{0, 0, 0, 0, 0};
  tracker.limitOn = limitOn;
  tracker.limit = limit;
  R.saved = pointInput;
  R.watch.Start();
  if (R.ctx.Start() != ERR_NONE) {
    MESHER_ERROR(*this, "failed to allocate memory for the run.");
    R.Fail(ERR_MEMORY);
    return Finish(R);
  }
  if (!R.Cancelled()) Steps(R);
  return Finish(R);
}
