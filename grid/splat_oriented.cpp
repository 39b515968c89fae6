// SplatOrientedShape: one oriented ellipsoid or box into a set of channel grids. One
// ray per voxel column along a grid axis is clipped against the slightly grown
// shape; each voxel between entry and exit is covered by the mean of a lattice of
// sub-samples laid on the shape's own axes.
#include <omp.h>

#include <cfloat>
#include <cmath>

#include "grid/splat.h"
#include "grid/splat_lanes.h"
#include "grid/splat_rows.h"

namespace {

constexpr int32_t kMaxSubsamples = 5;
constexpr float kSqrt3 = 1.7320508f;

// Everything derived once per call. Local coordinates are those of the unit box.
struct Oriented {
  const OrientedShape* shape;
  OrientedShape clip;        // the shape grown by a voxel diagonal: clips the rays only
  int32_t lo[3], hi[3];      // voxel box
  int32_t n[3];              // sub-samples per local axis
  float offset[3][kMaxSubsamples];  // their offsets from the voxel centre, local units
  double count;              // n[0] n[1] n[2]
  double invCount;
  float step[3][3];          // local displacement of one cell along grid axis g: step[g]
  float inner, a;            // falloff start and hollow core start
  float innerD, aD, bD;      // the same and the core's end in the measure (squared for
                             // the ellipsoid)
  float invFalloff, invRamp;
  int32_t falloff, hollow;
  float minCorner[3];
  float cellSize, invCellSize;
};

// Sub-samples go four along local x at a time (F32x4); each lane computes what one
// sample would, and the sum takes them one by one in lattice order.
inline F32x4 Splat(float v) { return F32x4{} + v; }

// F x H of samples at distance measure d (d^2 for the ellipsoid, d for the box), 0
// outside the shape; the thresholds come in the same measure, the radii for the
// ramps as they are.
template <bool kEllipsoid, bool kCore, int kFalloff>
inline F32x4 SampleWeight(const Oriented& s, F32x4 d) {
  const F32x4 r = kEllipsoid ? LaneSqrt(d) : d;
  const F32x4 ramp = ShapeLanes<kFalloff>(1.0f - (r - s.inner) * s.invFalloff);
  F32x4 f = d > s.innerD ? ramp : Splat(1.0f);
  if (kCore) {
    if (s.hollow != FalloffType::None)
      f = d < s.bD ? f * ShapeLanesAny((r - s.a) * s.invRamp, s.hollow) : f;
    f = d < s.aD ? Splat(0.0f) : f;
  }
  return d > 1.0f ? Splat(0.0f) : f;
}

// Distance measure of samples from their per-axis squares (ellipsoid) or absolute
// values (box).
template <bool kEllipsoid>
inline F32x4 Measure(F32x4 x, float y, float z) {
  if (kEllipsoid) return 4.0f * ((x + y) + z);
  const F32x4 m = x > y ? x : Splat(y);
  return 2.0f * (m > z ? m : Splat(z));
}

template <bool kEllipsoid>
inline float Measure1(float x, float y, float z) {
  if (kEllipsoid) return 4.0f * ((x + y) + z);
  const float m = x > y ? x : y;
  return 2.0f * (m > z ? m : z);
}

// Mean of F x H over the sub-sample lattice of per-axis terms t (z outermost, x
// innermost; t[0] padded past n[0]); samples outside the shape add 0.
template <bool kEllipsoid, bool kCore, int kFalloff>
double LatticeSum(const Oriented& s, const float t[3][2 * 4]) {
  double sum = 0.0;
  for (int32_t z = 0; z < s.n[2]; ++z)
    for (int32_t y = 0; y < s.n[1]; ++y)
      for (int32_t x0 = 0; x0 < s.n[0]; x0 += 4) {
        F32x4 tx;
        __builtin_memcpy(&tx, t[0] + x0, sizeof tx);
        const F32x4 w = SampleWeight<kEllipsoid, kCore, kFalloff>(
            s, Measure<kEllipsoid>(tx, t[1][y], t[2][z]));
        const int32_t end = s.n[0] - x0 < 4 ? s.n[0] - x0 : 4;
        for (int32_t x = 0; x < end; ++x) sum += (double)w[x];
      }
  return sum * s.invCount;
}

// Coverage of the voxel whose centre has local coordinates q: the mean of F x H
// over the sub-sample lattice (z outermost, x innermost).
template <bool kEllipsoid, bool kCore>
double Coverage(const Oriented& s, const float q[3]) {
  float t[3][2 * 4];
  float lo[3], hi[3];
  for (int a = 0; a < 3; ++a) {
    for (int32_t m = 0; m < s.n[a]; ++m) {
      const float v = q[a] + s.offset[a][m];
      t[a][m] = kEllipsoid ? v * v : std::fabs(v);
      if (m == 0 || t[a][m] < lo[a]) lo[a] = t[a][m];
      if (m == 0 || t[a][m] > hi[a]) hi[a] = t[a][m];
    }
  }
  for (int32_t m = s.n[0]; m < 8; ++m) t[0][m] = 1e30f;
  // Rounding is monotonic, so the bounds hold for every sample exactly.
  if (Measure1<kEllipsoid>(lo[0], lo[1], lo[2]) > 1.0f) return 0.0;
  if (!kCore && Measure1<kEllipsoid>(hi[0], hi[1], hi[2]) <= s.innerD) return s.count * s.invCount;
  switch (s.falloff) {
    case FalloffType::SquareRoot: return LatticeSum<kEllipsoid, kCore, FalloffType::SquareRoot>(s, t);
    case FalloffType::Square: return LatticeSum<kEllipsoid, kCore, FalloffType::Square>(s, t);
    case FalloffType::Cubic: return LatticeSum<kEllipsoid, kCore, FalloffType::Cubic>(s, t);
    default: return LatticeSum<kEllipsoid, kCore, FalloffType::Linear>(s, t);
  }
}

// Index of voxel p in the grids.
inline int64_t VoxelIndex(const SplatTargets& t, const int32_t p[3]) {
  return p[0] + (int64_t)t.nx * p[1] + t.sliceStride * p[2];
}

// The rays of one outer-loop line along grid axis A (2: +z, 0: +x, 1: +y); O is the
// outer axis and I the inner one.
template <bool kEllipsoid, bool kCore, int A, int O, int I>
bool SplatLine(const Oriented& s, int32_t outer, const SplatTargets& t) {
  const int64_t voxelStep = A == 0 ? 1 : (A == 1 ? (int64_t)t.nx : t.sliceStride);
  bool any = false;
  float w[kSplatRowChunk];
  for (int32_t inner = s.lo[I]; inner <= s.hi[I]; ++inner) {
    float origin[3];
    origin[O] = s.minCorner[O] + ((float)outer + 0.5f) * s.cellSize;
    origin[I] = s.minCorner[I] + ((float)inner + 0.5f) * s.cellSize;
    origin[A] = s.minCorner[A] - 1.0f;
    float direction[3] = {0.0f, 0.0f, 0.0f};
    direction[A] = 1.0f;
    Ray ray;
    ray.Set(origin, direction);
    float tNear, tFar;
    if (!s.clip.ClipRay(ray, &tNear, &tFar, 0.0f, FLT_MAX)) continue;
    // The voxels whose centres lie between entry and exit; the float positions are
    // limited to the box before they become indices.
    const float enter = ((origin[A] + tNear) - s.minCorner[A]) * s.invCellSize + 0.5f;
    const float exit = ((origin[A] + tFar) - s.minCorner[A]) * s.invCellSize - 0.5f;
    int32_t first, last;
    if (enter <= (float)s.lo[A]) first = s.lo[A];
    else if (enter < (float)s.hi[A] + 1.0f) first = (int32_t)enter;
    else continue;
    if (exit >= (float)s.hi[A]) last = s.hi[A];
    else if (exit > -1.0f) last = (int32_t)exit;
    else continue;
    if (first > last) continue;
    float centre[3] = {origin[0], origin[1], origin[2]};
    centre[A] = s.minCorner[A] + ((float)first + 0.5f) * s.cellSize;
    float q[3];
    s.shape->ToLocal(centre, q);
    int32_t p[3];
    p[O] = outer;
    p[I] = inner;
    for (int32_t k0 = first; k0 <= last; k0 += kSplatRowChunk) {
      const int32_t n = last - k0 + 1 < kSplatRowChunk ? last - k0 + 1 : kSplatRowChunk;
      bool runAny = false;
      for (int32_t x = 0; x < n; ++x) {
        const double cov = Coverage<kEllipsoid, kCore>(s, q);
        w[x] = cov > 0.0 ? (float)((double)t.weight * cov) : kSplatUntouched;
        runAny |= cov > 0.0;
        for (int c = 0; c < 3; ++c) q[c] += s.step[A][c];
      }
      if (!runAny) continue;
      any = true;
      p[A] = k0;
      t.StoreRow(VoxelIndex(t, p), voxelStep, w, n);
    }
  }
  return any;
}

template <bool kEllipsoid, bool kCore, int A, int O, int I>
bool SplatRays(const Oriented& s, const SplatTargets& t, bool parallel) {
  bool any = false;
  if (parallel) {
#pragma omp parallel for schedule(static) reduction(|| : any)
    for (int32_t o = s.lo[O]; o <= s.hi[O]; ++o)
      any = SplatLine<kEllipsoid, kCore, A, O, I>(s, o, t) || any;
  } else {
    for (int32_t o = s.lo[O]; o <= s.hi[O]; ++o)
      any = SplatLine<kEllipsoid, kCore, A, O, I>(s, o, t) || any;
  }
  return any;
}

// The body of ray axis code rayAxis (0: +z, 1: +x, 2: +y).
template <bool kEllipsoid, bool kCore>
bool SplatAxis(const Oriented& s, const SplatTargets& t, int32_t rayAxis, bool parallel) {
  switch (rayAxis) {
    case 0: return SplatRays<kEllipsoid, kCore, 2, 1, 0>(s, t, parallel);
    case 1: return SplatRays<kEllipsoid, kCore, 0, 1, 2>(s, t, parallel);
    default: return SplatRays<kEllipsoid, kCore, 1, 2, 0>(s, t, parallel);
  }
}

// Ray axis code of -1 (smallest face of the world box) or -2 (largest); ties go to
// z, then x.
int32_t ChooseRayAxis(const OrientedShape& shape, int32_t rayAxis) {
  const float dx = shape.boxMax[0] - shape.boxMin[0], dy = shape.boxMax[1] - shape.boxMin[1],
              dz = shape.boxMax[2] - shape.boxMin[2];
  const float area[3] = {dx * dy, dy * dz, dx * dz};
  int32_t best = 0;
  for (int32_t a = 1; a < 3; ++a)
    if (rayAxis == -1 ? area[a] < area[best] : area[a] > area[best]) best = a;
  return best;
}

// Sub-samples along one local axis: the most up to half-extents of fine voxels, the
// fewest from coarse voxels on, rounded linearly in between.
int32_t SubsampleCount(float extent, float invCellSize, int32_t fewest, int32_t most, int32_t fine,
                       int32_t coarse) {
  const float h = extent * 0.5f * invCellSize;
  const float ratio = (h - (float)fine) / (float)(coarse - fine);
  const double t = (double)ratio * (double)(fewest - most) + (double)most;
  if (!(t > (double)fewest)) return fewest;
  if (t >= (double)most) return most;
  return (int32_t)std::round(t);
}

int32_t Clamp15(int32_t v) { return v < 1 ? 1 : (v > kMaxSubsamples ? kMaxSubsamples : v); }

}  // namespace

void SplatOrientedShape(GWKVoxelGrid* const* grids, int32_t gridCount, const OrientedShape& shape,
                        float hollowInner, float hollowOuter, float innerFraction,
                        const float* values, float weight, int32_t drawMode,
                        int32_t hollowFalloff, int32_t falloff, bool ellipsoid, int32_t rayAxis,
                        int32_t subsamplesMin, int32_t subsamplesMax, int32_t coarseSize,
                        int32_t fineSize, bool enlargeThin, bool* written) {
  if (written) *written = false;
  if (!grids || !grids[0]) return;
  const GWKVoxelGrid& g0 = *grids[0];
  float minExtent = shape.extents[0];
  for (int a = 1; a < 3; ++a)
    if (shape.extents[a] < minExtent) minExtent = shape.extents[a];
  if (!(minExtent > 0.0f)) return;
  // Weight and draw mode.
  if (!SplatResolveWeight(&weight, &drawMode)) return;
  // Thin shapes are drawn 1.5 cells thick with the weight that keeps their volume.
  const float thin = 1.5f * g0.cellSize;
  if (enlargeThin && minExtent < thin) {
    OrientedShape thick = shape;
    for (int a = 0; a < 3; ++a)
      if (thick.extents[a] < thin) thick.extents[a] = thin;
    thick.UpdateDerived();
    const double ratio =
        ((double)shape.extents[0] * (double)shape.extents[1] * (double)shape.extents[2]) /
        ((double)thick.extents[0] * (double)thick.extents[1] * (double)thick.extents[2]);
    SplatOrientedShape(grids, gridCount, thick, hollowInner, hollowOuter, innerFraction, values,
                       (float)((double)weight * ratio), drawMode, hollowFalloff, falloff,
                       ellipsoid, rayAxis, subsamplesMin, subsamplesMax, coarseSize, fineSize,
                       false, written);
    return;
  }
  Oriented s;
  s.shape = &shape;
  s.cellSize = g0.cellSize;
  s.invCellSize = g0.invCellSize;
  // Sub-sample bounds.
  int32_t fewest = Clamp15(subsamplesMin), most = Clamp15(subsamplesMax);
  if (fewest > most) {
    const int32_t m = fewest;
    fewest = most;
    most = m;
  }
  // fine stays below INT32_MAX so that fine + 1 cannot overflow.
  const int32_t fine = fineSize > 1 ? (fineSize < INT32_MAX ? fineSize : INT32_MAX - 1) : 1;
  const int32_t coarse = coarseSize > fine + 1 ? coarseSize : fine + 1;
  // Voxel box of the shape's world box; a box that misses the grid (or is not a
  // number) returns before any conversion to int.
  for (int a = 0; a < 3; ++a) {
    s.minCorner[a] = g0.minCorner[a];
    const float lo = (shape.boxMin[a] - g0.minCorner[a]) * g0.invCellSize;
    const float hi = (shape.boxMax[a] - g0.minCorner[a]) * g0.invCellSize;
    const float last = (float)(g0.res[a] - 1);
    if (!(lo < last) || !(hi > 0.0f)) return;
    s.lo[a] = lo > 0.0f ? (int32_t)lo : 0;
    s.hi[a] = hi < last ? (int32_t)hi : g0.res[a] - 1;
  }
  // Hollow core and outer falloff, in the measure of the shape (squared for the
  // ellipsoid). Falloff None leaves a hard edge.
  SplatProfile p;
  p.Init(1.0f, hollowInner, hollowOuter, innerFraction, hollowFalloff, falloff);
  s.invRamp = p.invRamp;
  s.hollow = p.hollow;
  s.falloff = p.falloff;
  s.invFalloff = p.inner < 1.0f ? 1.0f / (1.0f - p.inner) : 1.0f;
  s.inner = p.inner;
  s.a = p.a;
  s.innerD = ellipsoid ? p.inner * p.inner : p.inner;
  s.aD = ellipsoid ? p.a * p.a : p.a;
  s.bD = ellipsoid ? p.b * p.b : p.b;
  // Ray axis.
  if (rayAxis < -2 || rayAxis > 2) return;
  if (rayAxis < 0) rayAxis = ChooseRayAxis(shape, rayAxis);
  // Sub-sample lattice per local axis and the local step of one cell per grid axis.
  s.count = 1.0;
  for (int l = 0; l < 3; ++l) {
    s.n[l] = SubsampleCount(shape.extents[l], g0.invCellSize, fewest, most, fine, coarse);
    const float spacing = g0.cellSize / ((float)s.n[l] * shape.extents[l]);
    for (int32_t m = 0; m < s.n[l]; ++m)
      s.offset[l][m] = ((float)m - (float)(s.n[l] - 1) * 0.5f) * spacing;
    s.count *= (double)s.n[l];
  }
  s.invCount = 1.0 / s.count;
  for (int g = 0; g < 3; ++g)
    for (int l = 0; l < 3; ++l) s.step[g][l] = shape.rotation[3 * l + g] * g0.cellSize * shape.invExtents[l];
  // Rays are clipped by the shape grown by a voxel diagonal, so that voxels whose
  // sub-samples reach into the shape are visited.
  s.clip = shape;
  for (int l = 0; l < 3; ++l) s.clip.extents[l] = shape.extents[l] + kSqrt3 * g0.cellSize;
  s.clip.UpdateDerived();
  SplatTargets t;
  t.Init(grids, gridCount, values, weight, drawMode);
  const bool parallel = g0.IsParallel();
  const bool core = p.DrawsCore(s.aD, s.bD);
  bool any;
  if (ellipsoid)
    any = core ? SplatAxis<true, true>(s, t, rayAxis, parallel) : SplatAxis<true, false>(s, t, rayAxis, parallel);
  else
    any = core ? SplatAxis<false, true>(s, t, rayAxis, parallel) : SplatAxis<false, false>(s, t, rayAxis, parallel);
  if (written) *written = any;
}
