// GWKMesher::CheckAndFix: the gate between whoever fills a mesher and BuildGeometry.
// Errors clear checkedOk; warnings only report (some come with a repair). Every
// rule runs even after an error, so one call reports all problems at once.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "core/error_text.h"
#include "mesher/mesher.h"

namespace {

// Longest denoise and PCA neighbour list of a thread.
constexpr int32_t kMaxNeighbourList = 16384;

// A caller's code buffer: the count is read as the capacity and written as the
// number of codes stored. Codes that do not fit are dropped.
struct CodeBuffer {
  int32_t* codes;
  int32_t* count;
  int32_t capacity;

  CodeBuffer(int32_t* c, int32_t* n) : codes(c), count(n), capacity(0) {
    if (codes && count && *count >= 1) capacity = *count;
    if (count) *count = 0;
  }
  void Add(int32_t code) {
    if (capacity < 1 || *count >= capacity) return;
    codes[(*count)++] = code;
  }
};

// Collects the codes and shows their lines ("<prefix>error <code>: <text>") when
// verbose is on and the matching callback exists.
struct Reporter {
  GWKMesher* mesher;
  bool verbose;
  CodeBuffer warnings;
  CodeBuffer errors;

  void Show(LogFunc func, int32_t code) const {
    if (!verbose || !func) return;
    char line[ERROR_TEXT_MAX];
    ErrorTextN(code, line, sizeof line, true, mesher->msgPrefix);
    func(line);
  }
  // The error line that names a non-finite value's array and index.
  void NonFinite(const char* array, long index) const {
    if (!verbose || !mesher->errorFunc) return;
    char line[ERROR_TEXT_MAX];
    std::snprintf(line, sizeof line,
                  "%sGWKMesher: the %s array holds a value that is not finite at index %ld.",
                  mesher->msgPrefix ? mesher->msgPrefix : "", array, index);
    mesher->errorFunc(line);
  }
  void Warning(int32_t code) {
    warnings.Add(code);
    Show(mesher->warningFunc, code);
  }
  void Error(int32_t code) {
    mesher->checkedOk = 0;
    errors.Add(code);
    Show(mesher->errorFunc, code);
  }
};

// Required per-point attribute: one element for every point, or one per point.
bool RequiredBad(const void* array, int32_t count, int32_t n) {
  return (!array && count > 0) || (count != 1 && count < n);
}

// Optional per-point array: absent with count 0, or one element per point.
bool OptionalBad(const void* array, int32_t count, int32_t n) {
  return (array && count < n) || (!array && count > 0);
}

template <class T>
void Drop(T** array, int32_t* count) {
  *array = nullptr;
  *count = 0;
}

// NaN-failing repairs: a NaN setting is taken to the lower bound.
template <class T>
void RaiseTo(T* v, T lo) {
  if (!(*v >= lo)) *v = lo;
}
template <class T>
void ClampTo(T* v, T lo, T hi) {
  if (!(*v >= lo)) *v = lo;
  if (*v > hi) *v = hi;
}

// The values a starting filament point needs; NaN fails.
bool FilamentValuesLegal(const FilamentSettings& f) {
  return f.distance >= 0 && f.detail >= 0 && f.meetingPoint >= 0 && f.neighborMax >= 0 &&
         f.neighborMaxFade >= 0;
}

enum class FilamentScan { NoneActive, Legal, Illegal };

FilamentScan ScanFilamentProperties(const FilamentSettings* const* lfp, int32_t count) {
  bool anyActive = false;
  for (int32_t i = 0; i < count; ++i) {
    const FilamentSettings* f = lfp[i];
    if (!f || !f->Starts()) continue;
    if (!FilamentValuesLegal(*f)) return FilamentScan::Illegal;
    anyActive = true;
  }
  return anyActive ? FilamentScan::Legal : FilamentScan::NoneActive;
}

void DropFilaments(PointInput& in, MesherSettings& s) {
  s.lfDefault.Reset();
  Drop(&in.lfp, &in.lfpCount);
}

// Rules 1 to 22 of the point arrays.
void CheckArrays(Reporter& r, PointInput& in, MesherSettings& s) {
  const int32_t n = in.posCount;
  if (!in.pos && n > 0) r.Error(ERR_MESHER_BAD_POS);

  struct Attr {
    const void* array;
    int32_t count;
    int32_t missing;
    int32_t larger;
  };
  const Attr attrs[] = {{in.rad, in.radCount, ERR_MESHER_BAD_RAD, ERR_MESHER_LONG_RAD},
                        {in.fof, in.fofCount, ERR_MESHER_BAD_FOF, ERR_MESHER_LONG_FOF},
                        {in.typ, in.typCount, ERR_MESHER_BAD_TYP, ERR_MESHER_LONG_TYP},
                        {in.mod, in.modCount, ERR_MESHER_BAD_MOD, ERR_MESHER_LONG_MOD},
                        {in.iso, in.isoCount, ERR_MESHER_BAD_ISO, ERR_MESHER_LONG_ISO},
                        {in.opa, in.opaCount, ERR_MESHER_BAD_OPA, ERR_MESHER_LONG_OPA}};
  for (const Attr& a : attrs)
    if (RequiredBad(a.array, a.count, n)) r.Error(a.missing);
  for (const Attr& a : attrs)
    if (a.count > n) r.Warning(a.larger);

  if (OptionalBad(in.scl, in.sclCount, n)) r.Error(ERR_MESHER_BAD_SCL);
  if (OptionalBad(in.rot, in.rotCount, n)) r.Error(ERR_MESHER_BAD_ROT);
  if (in.sclCount != in.rotCount) {
    r.Warning(ERR_MESHER_SCL_ROT_SIZES);
    Drop(&in.scl, &in.sclCount);
    Drop(&in.rot, &in.rotCount);
  }
  if (in.sclCount > n) r.Warning(ERR_MESHER_LONG_SCL);
  if (in.rotCount > n) r.Warning(ERR_MESHER_LONG_ROT);

  if (OptionalBad(in.lfp, in.lfpCount, n)) r.Error(ERR_MESHER_BAD_LFP);
  if (in.lfpCount > n) r.Warning(ERR_MESHER_LONG_LFP);
  if (in.lfp && in.lfpCount > 0) {
    FilamentScan scan = ScanFilamentProperties(in.lfp, in.lfpCount);
    if (scan == FilamentScan::Illegal) {
      DropFilaments(in, s);
      r.Warning(ERR_MESHER_BAD_LFP_VALUES);
    } else if (scan == FilamentScan::NoneActive && !s.lfDefault.Starts()) {
      DropFilaments(in, s);
    }
  }

  if (OptionalBad(in.mpp, in.mppCount, n)) r.Error(ERR_MESHER_BAD_MPP);
  if (in.mppCount > n) r.Warning(ERR_MESHER_LONG_MPP);
  if (OptionalBad(in.gid, in.gidCount, n)) r.Error(ERR_MESHER_BAD_GID);
  if (in.gidCount > n) r.Warning(ERR_MESHER_LONG_GID);

  constexpr int32_t bad = ERR_MESHER_BAD_USR, larger = ERR_MESHER_LONG_USR;
  const Attr user[] = {{in.usrCol, in.usrColCount, bad, larger},
                       {in.usrVec[0], in.usrVecCount[0], bad, larger},
                       {in.usrVec[1], in.usrVecCount[1], bad, larger},
                       {in.usrFlt[0], in.usrFltCount[0], bad, larger},
                       {in.usrFlt[1], in.usrFltCount[1], bad, larger},
                       {in.usrFlt[2], in.usrFltCount[2], bad, larger},
                       {in.usrFlt[3], in.usrFltCount[3], bad, larger}};
  for (const Attr& a : user)
    if (OptionalBad(a.array, a.count, n)) r.Error(a.missing);
  for (const Attr& a : user)
    if (a.count > n) r.Warning(a.larger);

  if (!in.hline && in.hlineCount > 0) r.Error(ERR_MESHER_BAD_HLINE);
}

// Tile edge and border, sized for one tile grid of gridRes^3 voxels and its soup.
void RepairTiles(Reporter& r, MesherSettings& s) {
  if (s.tileSize < 8) s.tileSize = 8;
  if (s.tileBorder < 1) s.tileBorder = 1;
  // The pipeline raises the tile edge to twice the border, so both are bounded.
  const int32_t maxSize = MesherMaxTileSize(s.algorithm);
  if (s.tileSize > maxSize || s.tileBorder > maxSize / 2) {
    if (s.tileSize > maxSize) s.tileSize = maxSize;
    if (s.tileBorder > maxSize / 2) s.tileBorder = maxSize / 2;
    r.Warning(ERR_ILLEGAL_PARAM);
  }

  int32_t b = (s.biStrength > 0 && s.biIterations > 0) ? s.biIterations : 0;
  int32_t m = (s.calcNormals != 0 && s.normalBlurStrength > 0 && s.normalBlurIterations > 0)
                  ? s.normalBlurIterations
                  : 0;
  if ((int64_t)s.tileBorder < (int64_t)(b > m ? b : m) + 1) r.Warning(ERR_MESHER_TILE_BORDER_SMALL);
  if (s.tileSize > 0 && (float)s.tileBorder / (float)s.tileSize >= 0.25f)
    r.Warning(ERR_MESHER_TILE_BORDER_LARGE);
}

// Normalises v in place; false when its length is below 1e-15 (or NaN).
bool NormaliseAxis(GWKVec3* v) {
  double len = std::sqrt((double)v->x * v->x + (double)v->y * v->y + (double)v->z * v->z);
  if (!(len >= 1e-15)) return false;
  v->x = (float)(v->x / len);
  v->y = (float)(v->y / len);
  v->z = (float)(v->z / len);
  return true;
}

// PCA settings, checked only while the PCA step is still on.
void RepairPca(Reporter& r, const PointInput& in, MesherSettings& s) {
  if (s.lsWeightGamma > 0 && (in.scl || in.rot)) {
    r.Warning(ERR_MESHER_PCA_DISABLED);
    s.lsWeightGamma = 0;
  }
  if (!(s.lsWeightGamma > 0)) return;
  if (!(s.lsSclAdjStretchMin > 0) || !(s.lsSclAdjStretchMax > 0)) s.lsStretchLimit = 0;
  if (s.lsStretchLimit != 0) {
    if (s.lsSclAdjStretchMin > s.lsSclAdjStretchMax) {
      double t = s.lsSclAdjStretchMin;
      s.lsSclAdjStretchMin = s.lsSclAdjStretchMax;
      s.lsSclAdjStretchMax = t;
    }
    if (s.lsSclAdjStretchMin > 0.5) s.lsSclAdjStretchMin = 0.5;
    if (s.lsSclAdjStretchMax < 1.0) s.lsSclAdjStretchMax = 1.0;
  }
  // The same cap as the denoise list; a list this long is never meant.
  if (s.lsMaxNeighbors > kMaxNeighbourList) {
    s.lsMaxNeighbors = kMaxNeighbourList;
    r.Warning(ERR_ILLEGAL_PARAM);
  }
  if (s.lsMaxNeighbors <= 0 || !(s.lsRelativeCutoffDistance > 0) || !(s.lsWeightThreshold > 0)) {
    s.lsWeightGamma = 0;
    return;
  }
  if (s.lsMeanMode != (int16_t)MeanMode::AutomaticMean &&
      s.lsMeanMode != (int16_t)MeanMode::PointPositionAsMean) {
    s.lsWeightGamma = 0;
    return;
  }
  if (s.lsAlignAxes != 0 && (!NormaliseAxis(&s.lsAxisA) || !NormaliseAxis(&s.lsAxisB)))
    s.lsWeightGamma = 0;
}

// Setting repairs, in the order of the rules.
void RepairSettings(Reporter& r, PointInput& in, MesherSettings& s) {
  if (s.algorithm != (int16_t)MesherAlgorithm::MarchingCubes &&
      s.algorithm != (int16_t)MesherAlgorithm::MarchingTetrahedrons)
    s.algorithm = (int16_t)MesherAlgorithm::MarchingCubes;
  RaiseTo(&s.biStrength, 0.0f);
  RaiseTo(&s.biIterations, 0);
  RaiseTo(&s.normalDelta, 0.001f);
  RaiseTo(&s.normalBlurStrength, 0.0f);
  RaiseTo(&s.normalBlurIterations, 0);
  if (s.calcNormals == 0) {
    s.normalBlurStrength = 0;
    s.normalBlurIterations = 0;
  }
  float* lo = &s.regionMin.x;
  float* hi = &s.regionMax.x;
  for (int a = 0; a < 3; ++a)
    if (hi[a] < lo[a]) {
      float t = lo[a];
      lo[a] = hi[a];
      hi[a] = t;
    }

  RepairTiles(r, s);

  ClampTo(&s.dnStrength, 0.0f, 1.0f);
  RaiseTo(&s.dnWeightGamma, 0.0f);
  RaiseTo(&s.dnRelativeCutoffDistance, 0.0f);
  ClampTo(&s.dnMaxNeighbors, 0, kMaxNeighbourList);

  RepairPca(r, in, s);

  ClampTo(&s.lfMaxNeighbors, 0, 65535);
  if (s.lfMaxNeighbors == 0) DropFilaments(in, s);
  if (s.lfDefault.Starts() && !FilamentValuesLegal(s.lfDefault)) {
    s.lfDefault.Reset();
    r.Warning(ERR_MESHER_BAD_LF_DEFAULT);
  }

  MotionPlotSettings& mp = s.mpDefault;
  if (!(mp.levelOfDetail > 0) || mp.speed == 0) mp.active = 0;  // a NaN speed counts as non-zero
  RaiseTo(&mp.levelOfDetail, 0.0f);
  ClampTo(&mp.offset, -0.5f, 0.5f);
  ClampTo(&mp.compensation, 0.0f, 1.0f);

  ClampTo(&s.gcPass1Strength, 0.0f, 1.0f);
  if (s.gcPass2OctreeDepth > 32) s.gcPass2OctreeDepth = 32;
  if (s.dataTransferMode == -1) s.dataTransferMode = in.gidCount != 0 ? 2 : 0;  // Strict : Ignore

  if (s.gfFixNonManifoldEdges == 0 && s.gfFixDoubleEdges == 0) s.gfFixEdges = 0;
  if (s.gfCloseHolesMaxSize == 0 || s.gfCloseHolesMaxVertices < 3) s.gfCloseHoles = 0;
  if (!(s.smIterations > 0) ||
      !(s.smShrinkConvex > 0 || s.smShrinkNeutral > 0 || s.smShrinkConcave > 0))
    s.smEnable = 0;
  if (!(s.quIncidenceAngle >= 0)) s.quEnable = 0;

  RaiseTo(&s.pnMode, 0);
  ClampTo(&s.pnStrength, 0.0f, 1.0f);
  RaiseTo(&s.pnWeightGamma, 1e-6f);
  RaiseTo(&s.pnMinNeighbors, 3);
  RaiseTo(&s.pnMaxNeighbors, s.pnMinNeighbors > 16 ? s.pnMinNeighbors : 16);
  RaiseTo(&s.pnBlurWeightIterations, (int16_t)0);
  if (s.calcNormals == 0) {
    s.pnMode = 0;
    s.pnStrength = 0;
  }
}

bool AnyMotionPlot(const PointInput& in, const MesherSettings& s) {
  if (s.mpDefault.active != 0) return true;
  if (!in.mpp) return false;
  for (int32_t i = 0; i < in.mppCount; ++i) {
    const MotionPlotSettings* mp = in.mpp[i];
    if (mp && mp->active != 0 && mp->levelOfDetail > 0) return true;
  }
  return false;
}

// Velocities and colours that the run will read.
void CheckMotionsAndColors(Reporter& r, PointInput& in, const MesherSettings& s) {
  const int32_t n = in.posCount;
  const bool velShort = !in.vel || in.velCount < n;
  const bool colShort = !in.col || in.colCount < n;
  if (s.calcMotions != 0 && velShort) r.Error(ERR_MESHER_BAD_VEL);
  if (s.calcColors != 0 && colShort) r.Error(ERR_MESHER_BAD_COL);
  if (s.motionPlotting != 0 && velShort) r.Error(ERR_MESHER_BAD_VEL);
  if (s.calcMotions != 0 && in.velCount > n) r.Warning(ERR_MESHER_LONG_VEL);
  if (s.calcColors != 0 && in.colCount > n) r.Warning(ERR_MESHER_LONG_COL);
  if (s.motionPlotting != 0 && in.velCount > n) r.Warning(ERR_MESHER_LONG_VEL);
  // Arrays that nothing needs but that the region and filament copies would read
  // point by point: a short one is dropped, so no copy reads past its end.
  if (velShort && s.calcMotions == 0 && s.motionPlotting == 0) Drop(&in.vel, &in.velCount);
  if (colShort && s.calcColors == 0) Drop(&in.col, &in.colCount);
}

// Records of one part of the threaded search.
constexpr int64_t kFinitePart = 65536;

// Index of the first record in [from, to) of `width` floats that holds a value that
// is not finite; -1 when all are.
int64_t FirstNonFiniteIn(const float* values, int64_t from, int64_t to, int width) {
  for (int64_t i = from; i < to; ++i)
    for (int k = 0; k < width; ++k)
      if (!std::isfinite(values[i * width + k])) return i;
  return -1;
}

// With threading 1 the records are searched in parts on all threads; the
// first part holding a bad record gives its first one, as one loop would.
int64_t FirstNonFinite(const float* values, int64_t count, int width, int32_t threading) {
  if (!values) return -1;
  const int64_t parts = (count + kFinitePart - 1) / kFinitePart;
  if (threading != 1 || parts < 2) return FirstNonFiniteIn(values, 0, count, width);
  int64_t first = INT64_MAX;
#pragma omp parallel for schedule(static) reduction(min : first)
  for (int64_t k = 0; k < parts; ++k) {
    const int64_t bad =
        FirstNonFiniteIn(values, k * kFinitePart, std::min(count, (k + 1) * kFinitePart), width);
    if (bad >= 0) first = std::min(first, bad);
  }
  return first == INT64_MAX ? -1 : first;
}

// Every float the run reads from the points must be finite: one NaN or infinity
// would otherwise fail the run late and without a word, or spoil its output.
void CheckFinite(Reporter& r, const PointInput& in, const MesherSettings& s, int32_t threading) {
  const int32_t n = in.posCount;
  auto elements = [n](int32_t count) { return (int64_t)(count < n ? count : n); };
  struct Array {
    const float* values;
    int64_t count;
    int width;
    const char* name;
    int32_t code;
  };
  const bool motions = s.calcMotions != 0 || s.motionPlotting != 0;
  const Array arrays[] = {
      {in.pos ? &in.pos[0].x : nullptr, elements(in.posCount), 3, "position", ERR_MESHER_BAD_POS},
      {in.rad, elements(in.radCount), 1, "radius", ERR_MESHER_BAD_RAD},
      {in.fof, elements(in.fofCount), 1, "falloff", ERR_MESHER_BAD_FOF},
      {in.iso, elements(in.isoCount), 1, "iso value", ERR_MESHER_BAD_ISO},
      {in.opa, elements(in.opaCount), 1, "opacity", ERR_MESHER_BAD_OPA},
      {motions && in.vel ? &in.vel[0].x : nullptr, elements(in.velCount), 3, "velocity",
       ERR_MESHER_BAD_VEL},
      {s.calcColors != 0 && in.col ? &in.col[0].x : nullptr, elements(in.colCount), 4, "color",
       ERR_MESHER_BAD_COL},
      {in.scl ? &in.scl[0].x : nullptr, elements(in.sclCount), 3, "scale", ERR_MESHER_BAD_SCL},
      {in.rot ? &in.rot[0][0] : nullptr, elements(in.rotCount), 9, "rotation", ERR_MESHER_BAD_ROT},
      {in.usrCol ? &in.usrCol[0].x : nullptr, elements(in.usrColCount), 4, "user color",
       ERR_MESHER_BAD_USR},
      {in.usrVec[0] ? &in.usrVec[0][0].x : nullptr, elements(in.usrVecCount[0]), 3, "user vector 0",
       ERR_MESHER_BAD_USR},
      {in.usrVec[1] ? &in.usrVec[1][0].x : nullptr, elements(in.usrVecCount[1]), 3, "user vector 1",
       ERR_MESHER_BAD_USR},
      {in.usrFlt[0], elements(in.usrFltCount[0]), 1, "user value 0", ERR_MESHER_BAD_USR},
      {in.usrFlt[1], elements(in.usrFltCount[1]), 1, "user value 1", ERR_MESHER_BAD_USR},
      {in.usrFlt[2], elements(in.usrFltCount[2]), 1, "user value 2", ERR_MESHER_BAD_USR},
      {in.usrFlt[3], elements(in.usrFltCount[3]), 1, "user value 3", ERR_MESHER_BAD_USR}};
  for (const Array& a : arrays) {
    const int64_t bad = FirstNonFinite(a.values, a.count, a.width, threading);
    if (bad < 0) continue;
    r.Error(a.code);
    r.NonFinite(a.name, (long)bad);
  }
}

}  // namespace

bool GWKMesher::CheckAndFix(bool verbose, int32_t* warningCodes, int32_t* warningCount,
                            int32_t* errorCodes, int32_t* errorCount) {
  checkedOk = 1;
  Reporter r{this, verbose, CodeBuffer(warningCodes, warningCount), CodeBuffer(errorCodes, errorCount)};
  PointInput& in = pointInput;
  MesherSettings& s = settings;

  // Nothing to mesh: BuildGeometry gives an empty result.
  if ((!in.pos && in.posCount <= 0) || (in.pos && in.posCount == 1 && s.allowSinglePoint == 0))
    return true;

  if (verbose && (!warningFunc || !errorFunc)) r.Warning(ERR_MESHER_NO_LOG_FUNC);

  CheckArrays(r, in, s);

  // No cell size: drop the positions, so the run yields an empty mesh.
  if (!(s.levelOfDetail > 0)) {
    Drop(&in.pos, &in.posCount);
    return checkedOk != 0;
  }

  RepairSettings(r, in, s);
  s.motionPlotting = AnyMotionPlot(in, s) ? 1 : 0;
  CheckMotionsAndColors(r, in, s);
  CheckFinite(r, in, s, threading);
  return checkedOk != 0;
}
