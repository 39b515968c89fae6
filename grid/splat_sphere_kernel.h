// The voxel loop of SplatSphere, included once per instruction set: with
// QOM_SPLAT_LANES 4 (SSE2 or plain C++) or 8 (AVX2), defining the row function named
// by QOM_SPLAT_WEIGHTS. Only the including files use it.
#include "grid/splat_lanes.h"
#include "grid/splat_sphere_setup.h"

namespace {

using namespace sphere_splat;

// kLanes voxels of a row at a time (4 with SSE2, 8 with AVX2); every lane computes
// exactly what one voxel would, in the same order, so both widths agree bit for bit.
#if QOM_SPLAT_LANES == 8
constexpr int kLanes = 8;
typedef F32x8 Floats;   // the lanes of this width
typedef I32x8 Ints;     // their masks and indices
typedef F64x4 Doubles;  // half of the lanes in double

inline Doubles Widen(Floats x, int half) {
  return (Doubles)_mm256_cvtps_pd(half ? _mm256_extractf128_ps((__m256)x, 1)
                                       : _mm256_castps256_ps128((__m256)x));
}
inline Floats Narrow(Doubles lo, Doubles hi) {
  return (Floats)_mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps((__m256d)lo)),
                                      _mm256_cvtpd_ps((__m256d)hi), 1);
}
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

inline Floats Broadcast(float v) { return Floats{} + v; }

// Any and all lanes of a mask.
inline int LaneBits(Ints m) {
#if QOM_SPLAT_LANES == 8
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

// Weights (coverage x weight, or kSplatUntouched) of kLanes voxels: x indices i,
// their rows' y and z terms summed in pn, pf, pc. The lanes that got coverage.
template <int kFalloff, bool kCore>
inline Ints CoverageLanes(const Sphere& s, Floats pn, Floats pf, Floats pc, Floats i, float weight,
                          float* w) {
  const Floats l = i - s.c[0], h = (i + 1.0f) - s.c[0], m = (i + 0.5f) - s.c[0];
  const Ints lowNear = s.c[0] < i + 0.5f;
  const Floats dn2 = pn + (lowNear ? l * l : h * h);
  const Floats df2 = pf + (lowNear ? h * h : l * l);
  const Floats dc2 = pc + m * m;
  const Floats sn = SampleWeight<kFalloff, kCore>(s, dn2);
  const Ints interior = df2 <= s.R2;
  const bool allInterior = AllLanes(interior);
  // The rim needs the centre distance in double; rounded to float it is the float
  // square root to the bit (a double square root has more than twice the bits).
  Doubles dLo = {}, dHi = {};
  Floats dc;
  if (allInterior) {
    dc = LaneSqrt(dc2);
  } else {
    dLo = LaneSqrt(Widen(dc2, 0));
    dHi = LaneSqrt(Widen(dc2, 1));
    dc = Narrow(dLo, dHi);
  }
  const Floats sc = SampleWeight<kFalloff, kCore>(s, dc2, dc);
  Floats cov = {};
  // Interior voxels (the whole voxel inside the sphere): the mean of the samples.
  if (AnyLane(interior)) {
    const Floats sf = SampleWeight<kFalloff, kCore>(s, df2);
    cov = ((sn + sf) + sc) * kThirdFiveDigits;
  }
  // Rim voxels: the samples inside the sphere scaled by the overlap volume, in
  // double; the farthest corner lies outside.
  if (!allInterior) {
    const Floats rimSum =
        (dn2 < s.R2 ? sn : Broadcast(0.0f)) + (dc2 < s.R2 ? sc : Broadcast(0.0f));
    const Doubles vLo = RimVolume(s.Rd, dLo), vHi = RimVolume(s.Rd, dHi);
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
  return hit;
}

// The weights of the batch's voxels.
template <int kFalloff, bool kCore>
bool BatchLanes(const Sphere& s, SphereBatch* b) {
  Ints hit = {};
  for (int32_t x = 0; x < b->count; x += kLanes)
    hit |= CoverageLanes<kFalloff, kCore>(s, Load(b->pn + x), Load(b->pf + x), Load(b->pc + x),
                                          Load(b->x + x), s.weight, b->w + x) &
           (LaneIndex() < b->count - x);
  return AnyLane(hit);
}

template <bool kCore>
bool BatchOf(const Sphere& s, SphereBatch* b) {
  switch (s.falloff) {
    case FalloffType::SquareRoot: return BatchLanes<FalloffType::SquareRoot, kCore>(s, b);
    case FalloffType::Square: return BatchLanes<FalloffType::Square, kCore>(s, b);
    case FalloffType::Cubic: return BatchLanes<FalloffType::Cubic, kCore>(s, b);
    default: return BatchLanes<FalloffType::Linear, kCore>(s, b);
  }
}

}  // namespace

bool QOM_SPLAT_WEIGHTS(const sphere_splat::Sphere& s, SphereBatch* b) {
  return s.core ? BatchOf<true>(s, b) : BatchOf<false>(s, b);
}
