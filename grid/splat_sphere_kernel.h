// The voxel loop of SplatSphere, included once per instruction set: with
// QOM_SPLAT_LANES 4 (SSE2 or plain C++) or 8 (AVX2; with QOM_SPLAT_AVX512 also the
// double work of all eight lanes in one vector and masks in mask registers),
// defining the batch and plane functions named by QOM_SPLAT_WEIGHTS and
// QOM_SPLAT_PLANE. Only the including files use it.
#include "grid/splat_lanes.h"
#include "grid/splat_sphere_setup.h"

namespace {

using namespace sphere_splat;

// kLanes voxels of a row at a time (4 with SSE2, 8 with AVX2 or AVX-512); every lane
// computes exactly what one voxel would, in the same order, so all builds agree bit
// for bit.
#if QOM_SPLAT_LANES == 8
constexpr int kLanes = 8;
typedef F32x8 Floats;   // the lanes of this width
typedef I32x8 Ints;     // their masks and indices
#ifdef QOM_SPLAT_AVX512
typedef F64x8 Doubles;  // all of the lanes in double: the low part is the whole

// Zero-masked with every lane set, as LaneSqrt: one conversion each way.
inline Doubles Widen(Floats x, int) { return (Doubles)_mm512_maskz_cvtps_pd(0xff, (__m256)x); }
inline Floats Narrow(Doubles lo, Doubles) {
  return (Floats)_mm512_maskz_cvtpd_ps(0xff, (__m512d)lo);
}
#else
typedef F64x4 Doubles;  // half of the lanes in double

inline Doubles Widen(Floats x, int half) {
  return (Doubles)_mm256_cvtps_pd(half ? _mm256_extractf128_ps((__m256)x, 1)
                                       : _mm256_castps256_ps128((__m256)x));
}
inline Floats Narrow(Doubles lo, Doubles hi) {
  return (Floats)_mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps((__m256d)lo)),
                                      _mm256_cvtpd_ps((__m256d)hi), 1);
}
#endif
inline Ints LaneIndex() { return Ints{0, 1, 2, 3, 4, 5, 6, 7}; }
#else
constexpr int kLanes = 4;
typedef F32x4 Floats;
typedef I32x4 Ints;
typedef F64x2 Doubles;

inline Doubles Widen(Floats x, int half) {
#ifdef __SSE2__
  return (Doubles)_mm_cvtps_pd(half ? _mm_movehl_ps((__m128)x, (__m128)x) : (__m128)x);
#else
  return Doubles{(double)x[2 * half], (double)x[2 * half + 1]};
#endif
}
inline Floats Narrow(Doubles lo, Doubles hi) {
#ifdef __SSE2__
  return (Floats)_mm_movelh_ps(_mm_cvtpd_ps((__m128d)lo), _mm_cvtpd_ps((__m128d)hi));
#else
  return Floats{(float)lo[0], (float)lo[1], (float)hi[0], (float)hi[1]};
#endif
}
inline Ints LaneIndex() { return Ints{0, 1, 2, 3}; }
#endif
// Lanes per double vector: half of kLanes, or all of them (the high part unused).
constexpr int kDoubleLanes = sizeof(Doubles) / sizeof(double);

inline Floats Broadcast(float v) { return Floats{} + v; }

// Face coordinate terms of one axis for voxel index i: squared distances of the
// nearest face, the farthest face and the centre from c.
inline void AxisTerms(float c, int32_t i, float* near2, float* far2, float* centre2) {
  const float l = (float)i - c, h = (float)(i + 1) - c, m = ((float)i + 0.5f) - c;
  const bool lowNear = c < (float)i + 0.5f;
  *near2 = lowNear ? l * l : h * h;
  *far2 = lowNear ? h * h : l * l;
  *centre2 = m * m;
}

// AxisTerms of voxel indices i .. i + kLanes - 1 at once, lane by lane the same steps.
inline void AxisTermsLanes(float c, int32_t i, Floats* near2, Floats* far2, Floats* centre2) {
  const Floats fi = (float)i + __builtin_convertvector(LaneIndex(), Floats);
  const Floats l = fi - c, h = (fi + 1.0f) - c, m = (fi + 0.5f) - c;
  const Ints lowNear = c < fi + 0.5f;
  *near2 = lowNear ? l * l : h * h;
  *far2 = lowNear ? h * h : l * l;
  *centre2 = m * m;
}

// Rows j .. j + kLanes - 1 of the plane whose z terms are zn, zf, zc (rows past the
// box are not live): their y and z terms summed, whether any voxel of theirs can be
// reached, and the voxels that can. Voxels beyond |i + 0.5 - c| >= reach are
// untouched; the bound is computed in float with margins above its rounding, and
// limited to the box before it becomes an index.
inline void RowsInReach(const Sphere& s, float zn, float zf, float zc, int32_t j, float* pnOut,
                        float* pfOut, float* pcOut, int32_t* liveOut, int32_t* firstOut,
                        int32_t* lastOut) {
  Floats yn, yf, yc;
  AxisTermsLanes(s.c[1], j, &yn, &yf, &yc);
  const Floats pn = zn + yn, pf = zf + yf, pc = zc + yc;
  const Ints live = (pc < s.reach2f) & (LaneIndex() <= s.hi[1] - j);
  const Floats left = live ? s.reach2f - pc : Floats{};
  const Floats q = LaneSqrt(left) * 1.000001f + 0.01f;
  const float lo = (float)s.lo[0], hi = (float)s.hi[0];
  Floats from = (s.c[0] - 0.5f) - q, to = (s.c[0] - 0.5f) + q;
  from = from > lo ? from : Broadcast(lo);
  from = from < hi ? from : Broadcast(hi);
  to = to < hi ? to : Broadcast(hi);
  to = to > lo ? to : Broadcast(lo);
  const Ints first = __builtin_convertvector(from, Ints);
  const Ints last = __builtin_convertvector(to, Ints);
  __builtin_memcpy(pnOut, &pn, sizeof pn);
  __builtin_memcpy(pfOut, &pf, sizeof pf);
  __builtin_memcpy(pcOut, &pc, sizeof pc);
  __builtin_memcpy(liveOut, &live, sizeof live);
  __builtin_memcpy(firstOut, &first, sizeof first);
  __builtin_memcpy(lastOut, &last, sizeof last);
}

// Any and all lanes of a mask.
inline int LaneBits(Ints m) {
#ifdef QOM_SPLAT_AVX512
  return _mm256_movepi32_mask((__m256i)m);
#elif QOM_SPLAT_LANES == 8
  return _mm256_movemask_ps((__m256)m);
#elif defined(__SSE2__)
  return _mm_movemask_ps((__m128)m);
#else
  int r = 0;
  for (int l = 0; l < kLanes; ++l) r |= (m[l] != 0) << l;
  return r;
#endif
}
inline bool AnyLane(Ints m) { return LaneBits(m) != 0; }
inline bool AllLanes(Ints m) { return LaneBits(m) == (1 << kLanes) - 1; }

// Falloff times hollow-core factor of samples at squared distances d2.
// d is sqrt(d2).
template <int kFalloff, bool kCore>
inline Floats SampleWeight(const Sphere& s, Floats d2, Floats d) {
  const Floats f =
      d2 > s.inner2 ? ShapeLanes<kFalloff>(1.0f - (d - s.inner) * s.invFalloff) : Broadcast(1.0f);
  if (!kCore) return f;
  Floats h = Broadcast(1.0f);
  if (s.hollow != FalloffType::None)
    h = d2 < s.b2 ? ShapeLanesAny((d - s.a) * s.invRamp, s.hollow) : h;
  h = d2 < s.a2 ? Broadcast(0.0f) : h;
  return f * h;
}

template <int kFalloff, bool kCore>
inline Floats SampleWeight(const Sphere& s, Floats d2) {
  return SampleWeight<kFalloff, kCore>(s, d2, LaneSqrt(d2));
}

// Overlap volume of the voxel sphere (centre distance d) with the particle; the
// particle never lies inside the voxel sphere once R >= 1.5.
inline Doubles RimVolume(double R, Doubles d) {
  const double r = kVoxelR;
  const Doubles g = (R + r) - d;
  const Doubles lens =
      M_PI * (g * g) * (d * d + 2.0 * d * (R + r) - 3.0 * (R * R + kVoxelR2) + kVoxelR6 * R) /
      (12.0 * d);
  return R >= d + r ? Doubles{} + kVoxelVolume : lens;
}

inline Floats Load(const float* p) {
  Floats v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}

// Weights (coverage x weight, or kSplatUntouched) of kLanes voxels whose squared
// distances of the nearest corner, farthest corner and centre are dn2, df2, dc2.
// Only the lanes in `used` count (the others may hold anything); the used lanes that
// got coverage.
template <int kFalloff, bool kCore>
__attribute__((always_inline)) inline Ints CoverageOfDistances(const Sphere& s, Floats dn2,
                                                               Floats df2, Floats dc2, Ints used,
                                                               float weight, float* w) {
  const Floats sn = SampleWeight<kFalloff, kCore>(s, dn2);
  const Ints interior = df2 <= s.R2;
  const bool allInterior = AllLanes(interior | ~used);
  // The rim needs the centre distance in double; rounded to float it is the float
  // square root to the bit (a double square root has more than twice the bits).
  // A short row uses only the low half: the high one's double work is skipped
  // (none where one vector holds every lane).
  const bool high = kDoubleLanes < kLanes && AnyLane(used & (LaneIndex() >= kLanes / 2));
  Doubles dLo = {}, dHi = {};
  Floats dc;
  if (allInterior) {
    dc = LaneSqrt(dc2);
  } else {
    dLo = LaneSqrt(Widen(dc2, 0));
    if (high) dHi = LaneSqrt(Widen(dc2, 1));
    dc = Narrow(dLo, dHi);
  }
  const Floats sc = SampleWeight<kFalloff, kCore>(s, dc2, dc);
  Floats cov = {};
  // Interior voxels (the whole voxel inside the sphere): the mean of the samples.
  if (AnyLane(interior & used)) {
    const Floats sf = SampleWeight<kFalloff, kCore>(s, df2);
    cov = ((sn + sf) + sc) * kThirdFiveDigits;
  }
  // Rim voxels: the samples inside the sphere scaled by the overlap volume, in
  // double; the farthest corner lies outside.
  if (!allInterior) {
    const Floats rimSum =
        (dn2 < s.R2 ? sn : Broadcast(0.0f)) + (dc2 < s.R2 ? sc : Broadcast(0.0f));
    const Doubles vLo = RimVolume(s.Rd, dLo), vHi = high ? RimVolume(s.Rd, dHi) : Doubles{};
    const Doubles cLo = Widen(rimSum, 0) * (vLo * (double)kThirdFiveDigits);
    const Doubles cHi = Widen(rimSum, 1) * (vHi * (double)kThirdFiveDigits);
    const Doubles zero = {};
    const Floats covRim = Narrow((dLo < s.Rd + kVoxelR) & (vLo > 0.0) ? cLo : zero,
                                 (dHi < s.Rd + kVoxelR) & (vHi > 0.0) ? cHi : zero);
    cov = interior ? cov : covRim;
  }
  const Ints hit = cov > 0.0f;
  const Floats out = hit ? cov * weight : Broadcast(kSplatUntouched);
  __builtin_memcpy(w, &out, sizeof out);
  return hit & used;
}

// As above for kLanes voxels: x indices i, their rows' y and z terms summed in pn,
// pf, pc.
template <int kFalloff, bool kCore>
inline Ints CoverageLanes(const Sphere& s, Floats pn, Floats pf, Floats pc, Floats i, Ints used,
                          float weight, float* w) {
  const Floats l = i - s.c[0], h = (i + 1.0f) - s.c[0], m = (i + 0.5f) - s.c[0];
  const Ints lowNear = s.c[0] < i + 0.5f;
  const Floats dn2 = pn + (lowNear ? l * l : h * h);
  const Floats df2 = pf + (lowNear ? h * h : l * l);
  const Floats dc2 = pc + m * m;
  return CoverageOfDistances<kFalloff, kCore>(s, dn2, df2, dc2, used, weight, w);
}

// The weights of the batch's voxels.
template <int kFalloff, bool kCore>
bool BatchLanes(const Sphere& s, SphereBatch* b) {
  Ints hit = {};
  for (int32_t x = 0; x < b->count; x += kLanes)
    hit |= CoverageLanes<kFalloff, kCore>(s, Load(b->pn + x), Load(b->pf + x), Load(b->pc + x),
                                          Load(b->x + x), LaneIndex() < b->count - x, s.weight,
                                          b->w + x);
  return AnyLane(hit);
}

// Float grid voxels d[0 .. kLanes - 1] take value v with the weights w where `hit`
// is set: o + w v or (1 - w) o + w v, as the scalar store. whole: all kLanes voxels
// lie in the row, so the others are read and written back unchanged; else they are
// not touched.
inline void StoreLanes(float* d, Ints hit, Floats w, float v, bool add, bool whole) {
  if (whole) {
    const Floats o = Load(d);
    const Floats n = add ? o + w * v : (1.0f - w) * o + w * v;
    const Floats out = hit ? n : o;
    __builtin_memcpy(d, &out, sizeof out);
    return;
  }
#ifdef QOM_SPLAT_AVX512
  const __mmask8 k = _mm256_movepi32_mask((__m256i)hit);
  const Floats o = (Floats)_mm256_maskz_loadu_ps(k, d);
  const Floats n = add ? o + w * v : (1.0f - w) * o + w * v;
  _mm256_mask_storeu_ps(d, k, (__m256)n);
#elif QOM_SPLAT_LANES == 8
  const Floats o = (Floats)_mm256_maskload_ps(d, (__m256i)hit);
  const Floats n = add ? o + w * v : (1.0f - w) * o + w * v;
  _mm256_maskstore_ps(d, (__m256i)hit, (__m256)n);
#else
  const int bits = LaneBits(hit);
  for (int l = 0; l < kLanes; ++l)
    if (bits >> l & 1) d[l] = add ? d[l] + w[l] * v : (1.0f - w[l]) * d[l] + w[l] * v;
#endif
}

// The weights of plane k's rows within reach, each a few vectors starting at its
// first voxel; the x terms come from the box's table, so each lane adds what
// CoverageLanes does. With float targets the covered voxels are stored here as well.
template <int kFalloff, bool kCore>
bool PlaneLanes(const Sphere& s, int32_t k, SpherePlane* p) {
  float zn, zf, zc;
  AxisTerms(s.c[2], k, &zn, &zf, &zc);
  p->rowZero = p->sliceStride * k + (int64_t)p->nx * s.lo[1];
  for (int32_t e = 0; e < p->rows; e += kLanes)
    RowsInReach(s, zn, zf, zc, s.lo[1] + e, p->pn + e, p->pf + e, p->pc + e, p->live + e,
                p->first + e, p->last + e);
  Ints any = {};
  const SphereFloatStores& st = *p->stores;
  for (int32_t e = 0; e < p->rows; ++e) {
    if (!p->live[e]) continue;
    const int32_t first = p->first[e] - s.lo[0], last = p->last[e] - s.lo[0];
    const Floats pn = Broadcast(p->pn[e]), pf = Broadcast(p->pf[e]), pc = Broadcast(p->pc[e]);
    for (int32_t x = first; x <= last; x += kLanes) {
      float* w = p->w[e] + x;
      const Ints hit = CoverageOfDistances<kFalloff, kCore>(
          s, pn + Load(s.xn + x), pf + Load(s.xf + x), pc + Load(s.xc + x),
          LaneIndex() <= last - x, s.weight, w);
      any |= hit;
      if (!AnyLane(hit) || st.count == 0) continue;
      // Grid index and x index of the vector's first voxel.
      const int32_t i = s.lo[0] + x;
      const int64_t at = p->rowZero + (int64_t)p->nx * e + i;
      const bool whole = i + kLanes <= p->nx;
      const Floats wv = Load(w);
      for (int32_t g = 0; g < st.count; ++g)
        StoreLanes(st.data[g] + at, hit, wv, st.values[g], st.add, whole);
    }
  }
  return AnyLane(any);
}

// The falloff shape as a template argument, then Run's loop.
template <bool kCore, class Run>
bool WithFalloff(const Sphere& s, Run run) {
  switch (s.falloff) {
    case FalloffType::SquareRoot: return run.template go<FalloffType::SquareRoot, kCore>();
    case FalloffType::Square: return run.template go<FalloffType::Square, kCore>();
    case FalloffType::Cubic: return run.template go<FalloffType::Cubic, kCore>();
    default: return run.template go<FalloffType::Linear, kCore>();
  }
}

template <class Run>
bool WithShape(const Sphere& s, Run run) {
  return s.core ? WithFalloff<true>(s, run) : WithFalloff<false>(s, run);
}

struct BatchRun {
  const Sphere& s;
  SphereBatch* b;
  template <int kFalloff, bool kCore>
  bool go() const { return BatchLanes<kFalloff, kCore>(s, b); }
};

struct PlaneRun {
  const Sphere& s;
  int32_t k0, k1;
  SpherePlane* p;
  template <int kFalloff, bool kCore>
  bool go() const {
    bool any = false;
    for (int32_t k = k0; k <= k1; ++k) any = PlaneLanes<kFalloff, kCore>(s, k, p) || any;
    return any;
  }
};

}  // namespace

bool QOM_SPLAT_WEIGHTS(const sphere_splat::Sphere& s, SphereBatch* b) {
  return WithShape(s, BatchRun{s, b});
}

bool QOM_SPLAT_PLANE(const sphere_splat::Sphere& s, int32_t k0, int32_t k1, SpherePlane* p) {
  return WithShape(s, PlaneRun{s, k0, k1, p});
}
