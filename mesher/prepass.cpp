// Point pre-passes of BuildGeometry: denoising, PCA shaping and the link choice
// and generation of liquid filaments. PCA shaping gives each point the anisotropic kernel
// of Yu and Turk 2013, "Reconstructing surfaces of particle-based fluids using anisotropic
// kernels".
#include "mesher/prepass.h"

#include <cmath>
#include <cstring>

#include "core/error_text.h"
#include "geometry/octree.h"
#include "mesher/run_log.h"
#include "core/math/mat3.h"
#include "platform/platform.h"

// --- shared -------------------------------------------------------------------

// rad + fof of point p.
static inline float PointSize(const PointInput& in, int32_t p) { return in.Rad(p) + in.Fof(p); }

// Whether an optional per-point array holds an element for every point; shorter
// arrays count as absent and are never read.
template <class T>
static inline bool PerPointGiven(const T* array, int32_t count, int32_t n) {
  return array != nullptr && count >= n;
}

// The neighbours of point p within radius into the thread's list of `capacity`
// entries; the number found (0 on a failed query).
static int32_t QueryNeighbors(const GWKOctree* octree, int32_t p, float radius, bool sorted,
                              int32_t capacity, GWKOctreeNeighbor* list, int32_t* count) {
  *count = capacity;
  if (capacity < 1 || !list || octree->FindNeighbors(p, radius, sorted, capacity, list, count) < 0)
    *count = 0;
  return *count;
}

// --- denoise ----------------------------------------------------------------------

int32_t BuildGeometry_denoise(void* data, int32_t p, MesherThreadData* td) {
  const DenoiseLoop& L = *static_cast<const DenoiseLoop*>(data);
  const GWKMesher& m = *L.mesher;
  const PointInput& in = m.pointInput;
  const MesherSettings& s = m.settings;
  const GWKVec3* P = L.inPos;
  const int32_t n = in.posCount;
  const bool scaled = PerPointGiven(in.scl, in.sclCount, n);

  L.outPos[p] = P[p];
  float f = PointSize(in, p);
  if (scaled) f *= (in.scl[p].x + in.scl[p].y + in.scl[p].z) * kThirdFiveDigits;
  if (!(f > 0.0f)) return ERR_NONE;
  const float R = f * s.dnRelativeCutoffDistance;
  const int32_t found =
      QueryNeighbors(L.octree, p, R, false, L.capacity, td->dnFindNeighbors, &td->dnNeighborCount);
  if (found < 1) return ERR_NONE;

  double sx = P[p].x, sy = P[p].y, sz = P[p].z, W = 1.0;
  for (int32_t k = 0; k < found; ++k) {
    const GWKOctreeNeighbor& nb = td->dnFindNeighbors[k];
    const int32_t q = nb.index;
    float b = PointSize(in, q);
    if (scaled) b *= (in.scl[q].x + in.scl[q].y + in.scl[q].z) * kThirdFiveDigits;
    if (!(b > 0.0f)) continue;
    double w = 1.0 - (double)nb.distance / (double)R;
    if (f > b) w *= (double)b / (double)f;
    if (s.dnWeightGamma != 1.0f) w = std::pow(w, (double)s.dnWeightGamma);
    sx += w * P[q].x;
    sy += w * P[q].y;
    sz += w * P[q].z;
    W += w;
  }
  const double mx = sx / W, my = sy / W, mz = sz / W;
  const double st = s.dnStrength;
  if (st < 1.0) {
    L.outPos[p] = {(float)((1.0 - st) * P[p].x + st * mx), (float)((1.0 - st) * P[p].y + st * my),
                   (float)((1.0 - st) * P[p].z + st * mz)};
  } else {
    L.outPos[p] = {(float)mx, (float)my, (float)mz};
  }
  return ERR_NONE;
}

// --- PCA shaping ----------------------------------------------------------------

static void UnitShape(GWKVec3* scl, float rot[9]) {
  *scl = {1.0f, 1.0f, 1.0f};
  static const float kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::memcpy(rot, kIdentity, sizeof kIdentity);
}

// Adds w e e^T to the symmetric sum C (upper triangle: xx xy xz yy yz zz).
static inline void AddOuter(double C[6], double w, const double e[3]) {
  C[0] += w * e[0] * e[0];
  C[1] += w * e[0] * e[1];
  C[2] += w * e[0] * e[2];
  C[3] += w * e[1] * e[1];
  C[4] += w * e[1] * e[2];
  C[5] += w * e[2] * e[2];
}

// Weighted covariance of point p's neighbourhood about the mean into td (float
// 3x3); returns the weight sum W (the point itself included).
static double PcaCovariance(const PcaLoop& L, int32_t p, int32_t found, float f, float R,
                            MesherThreadData* td) {
  const PointInput& in = L.mesher->pointInput;
  const MesherSettings& s = L.mesher->settings;
  const GWKVec3* P = in.pos;
  const double gamma = s.lsWeightGamma;
  const bool meanIsPoint = s.lsMeanMode == (int16_t)MeanMode::PointPositionAsMean;

  double m[3] = {P[p].x, P[p].y, P[p].z};
  if (!meanIsPoint) {
    for (int32_t k = 0; k < found; ++k) {
      const GWKVec3& q = P[td->pcaFindNeighbors[k].index];
      m[0] += q.x;
      m[1] += q.y;
      m[2] += q.z;
    }
    for (double& c : m) c /= (double)(found + 1);
  }
  for (int32_t i = 0; i < 3; ++i) td->pcaMean[i] = (float)m[i];

  double C[6] = {0, 0, 0, 0, 0, 0};
  double W = 0.0;
  if (meanIsPoint) {
    W = 1.0;  // the point sits at the mean: weight, no term
  } else {
    const double e[3] = {P[p].x - m[0], P[p].y - m[1], P[p].z - m[2]};
    const double x = std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]) / (double)R;
    if (x < 1.0) {
      const double w = gamma == 1.0 ? 1.0 - x : std::pow(1.0 - x, gamma);
      AddOuter(C, w, e);
      W = w;
    }
  }
  for (int32_t k = 0; k < found; ++k) {
    const int32_t q = td->pcaFindNeighbors[k].index;
    const double e[3] = {P[q].x - m[0], P[q].y - m[1], P[q].z - m[2]};
    const double len = std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
    const double x = len / (double)R;
    if (!(x < 1.0)) continue;
    double w = 1.0 - x;
    const float b = PointSize(in, q);
    if (!(b > 0.0f)) continue;
    if (f > b) w *= (double)b / (double)f;
    if (gamma != 1.0) w = std::pow(w, gamma);
    // Neighbours that overlap the point heavily say little about the shape.
    const double sum = (double)b + (double)f;
    if (sum > len) {
      const double g = (len - 0.25 * sum) / (0.75 * sum);
      if (!(g > 0.0)) continue;
      w *= g;
    }
    W += w;
    AddOuter(C, w, e);
  }
  if (W > 0.0)
    for (double& c : C) c /= W;
  const float full[9] = {(float)C[0], (float)C[1], (float)C[2], (float)C[1], (float)C[3],
                         (float)C[4], (float)C[2], (float)C[4], (float)C[5]};
  std::memcpy(td->pcaCovariance, full, sizeof full);
  return W;
}

// Swaps eigenpairs i and j when value i is the larger.
static inline void SortPair(float values[3], float vectors[9], int32_t i, int32_t j) {
  if (!(values[i] > values[j])) return;
  float t = values[i];
  values[i] = values[j];
  values[j] = t;
  for (int32_t c = 0; c < 3; ++c) {
    t = vectors[3 * i + c];
    vectors[3 * i + c] = vectors[3 * j + c];
    vectors[3 * j + c] = t;
  }
}

// Limits the ellipsoid's stretch and keeps the unit sphere's volume.
static void LimitStretch(const PcaLoop& L, float values[3], float vectors[9]) {
  const MesherSettings& s = L.mesher->settings;
  for (int32_t k = 0; k < 3; ++k) {
    if (values[k] < 0.0f) {
      values[k] = -values[k];
      for (int32_t c = 0; c < 3; ++c) vectors[3 * k + c] = -vectors[3 * k + c];
    }
  }
  SortPair(values, vectors, 0, 1);
  SortPair(values, vectors, 1, 2);
  SortPair(values, vectors, 0, 1);
  SortPair(values, vectors, 1, 2);
  if (s.lsSclAdjStretchMax <= 1.0 || values[2] < 1e-24f) {
    values[0] = values[1] = values[2] = 1.0f;
    return;
  }
  double a = values[0], b = values[1], c = values[2];
  const double r = s.lsSclAdjStretchMin;
  if (r > a / c) a = r * c;
  if (r > b / c) b = r * c;
  const double sphere = kFourThirdsPi;
  const double kappa = std::pow(sphere / (a * sphere * b * c), 0.3333333333333);
  a *= kappa;
  b *= kappa;
  c *= kappa;
  const double M = s.lsSclAdjStretchMax;
  if (c > M) {
    const double grow = std::sqrt(c * L.invStretchMax);
    a *= grow;
    b *= grow;
    c = M;
  }
  if (b > M) {
    a *= b * L.invStretchMax;
    b = M;
  }
  values[0] = (float)a;
  values[1] = (float)b;
  values[2] = (float)c;
}

static inline float Dot3(const float* u, const GWKVec3& v) { return u[0] * v.x + u[1] * v.y + u[2] * v.z; }

int32_t BuildGeometry_pca(void* data, int32_t p, MesherThreadData* td) {
  const PcaLoop& L = *static_cast<const PcaLoop*>(data);
  const GWKMesher& m = *L.mesher;
  const PointInput& in = m.pointInput;
  const MesherSettings& s = m.settings;

  const float f = PointSize(in, p);
  if (!(f > 0.0f)) {
    UnitShape(&L.scl[p], L.rot[p]);
    return ERR_NONE;
  }
  const float R = f * s.lsRelativeCutoffDistance;
  const int32_t found = QueryNeighbors(L.octree, p, R, false, L.capacity, td->pcaFindNeighbors,
                                       &td->pcaNeighborCount);
  if (found < 1) {
    UnitShape(&L.scl[p], L.rot[p]);
    return ERR_NONE;
  }

  const double W = PcaCovariance(L, p, found, f, R, td);
  // Blend toward the full shape as the neighbourhood weight grows.
  const double t = W - 1.0;
  double k;
  if (t >= (double)s.lsWeightThreshold) k = 1.0;
  else if (t <= 0.0) k = 0.0;
  else k = t * L.invWeightThreshold;
  td->pcaBlend = (float)k;

  float* values = td->pcaEigenvalues;
  float* axes = td->pcaAxes;  // row i: eigenvector of values[i], ascending
  EigenSymmetric3(td->pcaCovariance, axes, values);
  if (s.lsStretchLimit != 0) LimitStretch(L, values, axes);
  if (s.lsAlignAxes != 0) {
    if (Dot3(axes + 6, s.lsAxisA) < 0.0f)
      for (int32_t c = 6; c < 9; ++c) axes[c] = -axes[c];
    if (Dot3(axes + 3, s.lsAxisB) < 0.0f)
      for (int32_t c = 3; c < 6; ++c) axes[c] = -axes[c];
  }

  const float big = values[2], mid = values[1], small = values[0];
  if (k >= 1.0) {
    L.scl[p] = {big, mid, small};
  } else if (k <= 0.0) {
    L.scl[p] = {1.0f, 1.0f, 1.0f};
  } else {
    const float kf = (float)k;
    L.scl[p] = {kf * big + (1.0f - kf), kf * mid + (1.0f - kf), kf * small + (1.0f - kf)};
  }
  OrientationFromAimUp(L.rot[p], axes + 6, axes + 3, 0.0f, true);
  return ERR_NONE;
}

// --- liquid filaments -------------------------------------------------------------

// Mean scale of point p: (sx + sy + sz) / 3 with scales, else 1.
static inline float MeanScale(const PointInput& in, int32_t p) {
  if (!PerPointGiven(in.scl, in.sclCount, in.posCount)) return 1.0f;
  return (in.scl[p].x + in.scl[p].y + in.scl[p].z) / 3.0f;
}

// Search radius of a point's filaments.
static inline float SearchRadius(const PointInput& in, const FilamentSettings& e, int32_t p) {
  return PointSize(in, p) * 2.0f * e.distance * MeanScale(in, p);
}

// Core size of a point: radius plus half the falloff.
static inline float CoreSize(const PointInput& in, int32_t p) {
  return (in.Rad(p) + 0.5f * in.Fof(p)) * MeanScale(in, p);
}

// Fade weight of the link whose running value is v.
static inline float LinkFade(const FilamentSettings& e, float v) {
  if (v <= e.neighborMax) return 1.0f;
  if (!(e.neighborMaxFade > 0.0f)) return 0.0f;
  float w = 1.0f - (v - e.neighborMax) / e.neighborMaxFade;
  if (!(w > 0.0f)) return 0.0f;
  return w < 1.0f ? w : 1.0f;
}

// Weight a partner at distance F adds with the weight filter.
static inline float LinkRise(const FilamentLoop& L, const FilamentSettings& e, float F, float Rs) {
  float x = 1.0f;
  if (e.meetingPoint > 0.0f) {
    x = 1.0f - F / Rs;
    if (!(x > 0.0f)) x = 0.0f;
    x /= e.meetingPoint;
  }
  return L.rise->Lookup(x);
}

// One filament point of a walk: distance M from p, S = M / F, opacity o and
// thickness g.
struct FilamentStep {
  float M, S, o, g;
};

// Walks the filament from p toward link.partner and hands each point it emits
// to emit (returning false stops the walk). Counting and generation both run
// this one walk, so they agree point for point.
template <class Emit>
static void WalkFilament(const FilamentLoop& L, int32_t p, const FilamentLink& link, Emit&& emit) {
  const PointInput& in = L.mesher->pointInput;
  const FilamentSettings& e = PointFilamentSettings(*L.mesher, p);
  const float F = link.distance;
  if (!(F > 1e-6f)) return;
  const float K = L.minStep;
  const float detail = e.detail > 1e-9f ? e.detail : 1e-9f;
  const float C = L.cell > 1.0f / detail ? L.cell : 1.0f / detail;
  const float Cm = C < 1.0f ? C : 1.0f;
  float b = (1.0f - F / SearchRadius(in, e, p)) * link.weight;
  if (!(b > 0.0f)) b = 0.0f;
  const float D = CoreSize(in, p);
  const float Lq = CoreSize(in, link.partner);
  const float endReach = 0.5f * Lq > K ? 0.5f * Lq : K;
  const float startReach = 0.01f * D > K ? 0.01f * D : K;

  float M = 0.0f;
  do {
    const float S = M / F < 1.0f ? M / F : 1.0f;
    const float r = e.meetingPoint > 0.0f ? L.rise->Lookup(b / e.meetingPoint - S) : 1.0f;
    const float hEnd = (F - M) / endReach < 1.0f ? (F - M) / endReach : 1.0f;
    const float hStart = M / startReach < 1.0f ? M / startReach : 1.0f;
    const float h = hEnd * hStart;
    if (h > 0.0f) {
      const float o = Cm * e.factor * r * h;
      if (!(o > 0.0f)) return;
      const float g = L.dip->Lookup(S) * e.thickness;
      if (!(g > 0.0f)) return;
      if (!emit(FilamentStep{M, S, o, g})) return;
    }
    const float size = (S * Lq + (1.0f - S) * D) * r * C;
    const float next = M + (K > size ? K : size);
    // A step below the float spacing of M would never reach F.
    if (!(next > M)) return;
    M = next;
  } while (M < F);
}

// Whether partner q may take a filament from p.
static bool MayLink(const GWKMesher& m, const FilamentSettings& e, int32_t p, int32_t q) {
  const FilamentSettings& t = PointFilamentSettings(m, q);
  if (t.active == 0) return false;
  if (t.inputIndex == e.inputIndex) {
    if (e.self == 0) return false;
  } else if (e.caster == 0 || t.receiver == 0) {
    return false;
  }
  const PointInput& in = m.pointInput;
  if (PerPointGiven(in.gid, in.gidCount, in.posCount) && in.gid[q] != in.gid[p]) return false;
  return true;
}

int32_t BuildGeometry_liquidFilaments(void* data, int32_t p, MesherThreadData* td) {
  const FilamentLoop& L = *static_cast<const FilamentLoop*>(data);
  const GWKMesher& m = *L.mesher;
  const PointInput& in = m.pointInput;
  const FilamentSettings& e = PointFilamentSettings(m, p);
  const float lim = e.neighborMax + e.neighborMaxFade;
  if (e.active == 0 || (e.self == 0 && e.caster == 0) || !(e.factor > 0.0f) ||
      !(e.thickness > 0.0f) || !(lim > 0.0f))
    return ERR_NONE;

  const float Rs = SearchRadius(in, e, p);
  const int32_t found =
      QueryNeighbors(L.octree, p, Rs, true, L.capacity, td->lfFindNeighbors, &td->lfNeighborCount);
  const bool byWeight = e.neighborFilter == (int32_t)NeighborFilter::ByWeightOfNeighbors;
  const int32_t maxLinks = m.settings.lfMaxNeighbors;

  // Accepted candidates are packed to the front of the list, in distance order.
  GWKOctreeNeighbor* list = td->lfFindNeighbors;
  int32_t j = 0;
  float sum = 0.0f;
  for (int32_t k = 0; k < found; ++k) {
    if (j >= maxLinks) break;
    const GWKOctreeNeighbor nb = list[k];
    if (!MayLink(m, e, p, nb.index)) continue;
    ++j;
    if (byWeight) sum += LinkRise(L, e, nb.distance, Rs);
    if (byWeight ? sum >= lim : (float)j >= lim) {
      --j;
      break;
    }
    list[j - 1] = nb;
  }
  if (j < 1) return ERR_NONE;

  FilamentLink* links = nullptr;
  if (GWKAlloc(&td->lfTracker, &links, j) != ERR_NONE) return ERR_MEMORY;
  float running = 0.0f;
  for (int32_t k = 0; k < j; ++k) {
    float v = (float)k;
    if (byWeight) {
      running += LinkRise(L, e, list[k].distance, Rs);
      v = running;
    }
    links[k] = FilamentLink{list[k].index, LinkFade(e, v), list[k].distance};
  }
  L.links[p] = links;
  L.linkCounts[p] = (uint16_t)j;

  int64_t emitted = 0;
  for (int32_t k = 0; k < j; ++k)
    WalkFilament(L, p, links[k], [&emitted](const FilamentStep&) {
      ++emitted;
      return true;
    });
  td->lfPointCount += emitted;
  return ERR_NONE;
}

// One allocation failure line of the filament input.
static void FilamentError(const GWKMesher& m, const char* what, long index = -1) {
  if (index >= 0) MESHER_ERROR(m, "\"LF\": failed to allocate %s[%ld] array.", what, index);
  else MESHER_ERROR(m, "\"LF\": failed to allocate %s arrays.", what);
}

// Allocates count elements of `dst` from the tracker; false on failure.
template <class T>
static bool Take(GWKMemTracker* t, T** dst, int64_t count) {
  return GWKAlloc(t, dst, count) == ERR_NONE;
}

// Allocates the filament input's arrays for `total` points in the fixed order,
// each group with its line. 0 or 10.
static int32_t AllocateFilamentInput(GWKMesher& m, int64_t total, PointInput* out) {
  const PointInput& in = m.pointInput;
  const int32_t n = in.posCount;
  GWKMemTracker* t = &m.tracker;
  if (!Take(t, &out->pos, total) || !Take(t, &out->rad, total) || !Take(t, &out->fof, total) ||
      !Take(t, &out->iso, total) || !Take(t, &out->opa, total)) {
    FilamentError(m, "pos/rad/fof/iso/opa");
    return ERR_MEMORY;
  }
  const int64_t typCount = in.typCount > 1 ? total : 1;
  const int64_t modCount = in.modCount > 1 ? total : 1;
  if (!Take(t, &out->typ, typCount) || !Take(t, &out->mod, modCount)) {
    FilamentError(m, "typ/mod");
    return ERR_MEMORY;
  }
  out->posCount = out->radCount = out->fofCount = out->isoCount = out->opaCount = (int32_t)total;
  out->typCount = (int32_t)typCount;
  out->modCount = (int32_t)modCount;
  const bool ok =
      (!PerPointGiven(in.vel, in.velCount, n) || Take(t, &out->vel, total)) &&
      (!PerPointGiven(in.col, in.colCount, n) || Take(t, &out->col, total)) &&
      (!PerPointGiven(in.scl, in.sclCount, n) || Take(t, &out->scl, total)) &&
      (!PerPointGiven(in.rot, in.rotCount, n) || Take(t, &out->rot, total)) &&
      (!PerPointGiven(in.mpp, in.mppCount, n) || Take(t, &out->mpp, total)) &&
      (!PerPointGiven(in.gid, in.gidCount, n) || Take(t, &out->gid, total));
  if (!ok) {
    FilamentError(m, "vel/col/scl/rot/mpp/gid");
    return ERR_MEMORY;
  }
  if (out->vel) out->velCount = (int32_t)total;
  if (out->col) out->colCount = (int32_t)total;
  if (out->scl) out->sclCount = (int32_t)total;
  if (out->rot) out->rotCount = (int32_t)total;
  if (out->mpp) out->mppCount = (int32_t)total;
  if (out->gid) out->gidCount = (int32_t)total;
  if (PerPointGiven(in.usrCol, in.usrColCount, n)) {
    if (!Take(t, &out->usrCol, total)) {
      FilamentError(m, "usrCol", 0);
      return ERR_MEMORY;
    }
    out->usrColCount = (int32_t)total;
  }
  for (int32_t i = 0; i < 2; ++i) {
    if (!PerPointGiven(in.usrVec[i], in.usrVecCount[i], n)) continue;
    if (!Take(t, &out->usrVec[i], total)) {
      FilamentError(m, "usrVec", i);
      return ERR_MEMORY;
    }
    out->usrVecCount[i] = (int32_t)total;
  }
  for (int32_t i = 0; i < 4; ++i) {
    if (!PerPointGiven(in.usrFlt[i], in.usrFltCount[i], n)) continue;
    if (!Take(t, &out->usrFlt[i], total)) {
      FilamentError(m, "usrFlt", i);
      return ERR_MEMORY;
    }
    out->usrFltCount[i] = (int32_t)total;
  }
  return ERR_NONE;
}

// Element dst of `out` takes every value of input point src.
static void CopyPoint(const PointInput& in, PointInput* out, int32_t dst, int32_t src) {
  out->pos[dst] = in.pos[src];
  out->rad[dst] = in.Rad(src);
  out->fof[dst] = in.Fof(src);
  out->iso[dst] = in.Iso(src);
  out->opa[dst] = in.Opa(src);
  if (out->typCount > 1) out->typ[dst] = in.typ[src];
  if (out->modCount > 1) out->mod[dst] = in.mod[src];
  if (out->vel) out->vel[dst] = in.vel[src];
  if (out->col) out->col[dst] = in.col[src];
  if (out->scl) out->scl[dst] = in.scl[src];
  if (out->rot) std::memcpy(out->rot[dst], in.rot[src], sizeof(float[9]));
  if (out->mpp) out->mpp[dst] = in.mpp[src];
  if (out->gid) out->gid[dst] = in.gid[src];
  if (out->usrCol) out->usrCol[dst] = in.usrCol[src];
  for (int32_t i = 0; i < 2; ++i)
    if (out->usrVec[i]) out->usrVec[i][dst] = in.usrVec[i][src];
  for (int32_t i = 0; i < 4; ++i)
    if (out->usrFlt[i]) out->usrFlt[i][dst] = in.usrFlt[i][src];
}

static inline float Mix(float S, float a, float b) { return S * b + (1.0f - S) * a; }
static inline GWKVec3 Mix(float S, const GWKVec3& a, const GWKVec3& b) {
  return {Mix(S, a.x, b.x), Mix(S, a.y, b.y), Mix(S, a.z, b.z)};
}
static inline GWKVec4 Mix(float S, const GWKVec4& a, const GWKVec4& b) {
  return {Mix(S, a.x, b.x), Mix(S, a.y, b.y), Mix(S, a.z, b.z), Mix(S, a.w, b.w)};
}

// Writes the filament point `step` of the strand p -> q at element dst.
static void WriteFilamentPoint(const PointInput& in, PointInput* out, int32_t dst, int32_t p,
                               const FilamentLink& link, const FilamentStep& step) {
  CopyPoint(in, out, dst, p);  // the values that stay those of p
  const int32_t q = link.partner;
  const GWKVec3& a = in.pos[p];
  const GWKVec3& b = in.pos[q];
  const float F = link.distance;
  const GWKVec3 u = {(b.x - a.x) / F, (b.y - a.y) / F, (b.z - a.z) / F};
  const float S = step.S;
  out->pos[dst] = {a.x + u.x * step.M, a.y + u.y * step.M, a.z + u.z * step.M};
  out->rad[dst] = Mix(S, in.Rad(p), in.Rad(q)) * step.g;
  out->fof[dst] = Mix(S, in.Fof(p), in.Fof(q)) * step.g;
  out->iso[dst] = Mix(S, in.Iso(p), in.Iso(q));
  out->opa[dst] = step.o * in.Opa(p);
  if (out->vel) out->vel[dst] = Mix(S, in.vel[p], in.vel[q]);
  if (out->col) out->col[dst] = Mix(S, in.col[p], in.col[q]);
  if (out->scl) out->scl[dst] = Mix(S, in.scl[p], in.scl[q]);
}

// Sets every per-point count of `out` to count.
static void SetPointCounts(PointInput* out, int32_t count) {
  out->posCount = out->radCount = out->fofCount = out->isoCount = out->opaCount = count;
  if (out->typCount > 1) out->typCount = count;
  if (out->modCount > 1) out->modCount = count;
  int32_t* optional[] = {&out->velCount, &out->colCount, &out->sclCount, &out->rotCount,
                         &out->mppCount, &out->gidCount, &out->usrColCount, &out->usrVecCount[0],
                         &out->usrVecCount[1], &out->usrFltCount[0], &out->usrFltCount[1],
                         &out->usrFltCount[2], &out->usrFltCount[3]};
  for (int32_t* c : optional)
    if (*c > 0) *c = count;
}

int32_t BuildFilamentInput(GWKMesher& mesher, const FilamentLoop& loop, int64_t total,
                           MesherStatus* status, PointInput* out) {
  std::memset(static_cast<void*>(out), 0, sizeof(*out));
  const PointInput& in = mesher.pointInput;
  const int32_t n = in.posCount;
  if (total < 0 || (int64_t)n + total > 2147483647) return ERR_ILLEGAL_PARAM;
  const int64_t size = (int64_t)n + total;
  int32_t err = AllocateFilamentInput(mesher, size, out);
  if (err != ERR_NONE) return err;
  if (out->typCount == 1) out->typ[0] = in.Typ(0);
  if (out->modCount == 1) out->mod[0] = in.Mod(0);

  for (int32_t p = 0; p < n; ++p) CopyPoint(in, out, p, p);
  int64_t written = n;
  int32_t result = ERR_NONE;
  for (int32_t p = 0; p < n; ++p) {
    if (p % MESHER_KEY_TEST_STRIDE == 0 && MesherKeyTest(mesher)) {
      SetRunStatus(status, ERR_CANCELED);
      result = ERR_CANCELED;
      break;
    }
    const int32_t count = loop.links[p] ? loop.linkCounts[p] : 0;
    for (int32_t k = 0; k < count; ++k) {
      const FilamentLink& link = loop.links[p][k];
      WalkFilament(loop, p, link, [&](const FilamentStep& step) {
        if (written >= size) return false;  // never past what was counted
        WriteFilamentPoint(in, out, (int32_t)written, p, link, step);
        ++written;
        return true;
      });
    }
  }
  // Counts follow what was written, never an uninitialised tail.
  if (written < size) SetPointCounts(out, (int32_t)written);
  return result;
}

void FreeFilamentLinks(GWKMesher& mesher, FilamentLink*** links, uint16_t** linkCounts, int32_t n) {
  if (*links) {
    for (int32_t p = 0; p < n; ++p) GWKFree(&mesher.tracker, &(*links)[p]);
    GWKFree(&mesher.tracker, links);
  }
  GWKFree(&mesher.tracker, linkCounts);
}
