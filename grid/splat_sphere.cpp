// SplatSphere: one spherical particle into a set of channel grids. Each voxel of the
// sphere's box gets a coverage from three samples (nearest corner, farthest corner,
// centre); rim voxels are scaled by the overlap of the particle with a sphere of
// one voxel's volume: the standard lens volume of two spheres (radii R, r) whose centres
// lie d apart, pi (R + r - d)^2 (d^2 + 2d (R + r) - 3 (R^2 + r^2) + 6 R r) / (12 d).
// This file holds the set-up, the plane loops (row by row for small boxes, gathered
// batches for large ones) and the four-lane weights.
#include <omp.h>

#include <algorithm>
#include <cmath>

#include "core/cpu_features.h"
#include "grid/splat.h"
#include "grid/splat_rows.h"
#include "grid/splat_sphere_setup.h"

#define QOM_SPLAT_LANES 4
#define QOM_SPLAT_WEIGHTS SplatSphereWeights4
#define QOM_SPLAT_PLANE SplatSpherePlane4
#include "grid/splat_sphere_kernel.h"

using namespace sphere_splat;

namespace {

typedef bool (*WeightsFunc)(const Sphere& s, SphereBatch* b);
typedef bool (*PlaneFunc)(const Sphere& s, int32_t k0, int32_t k1, SpherePlane* p);

// The loops of one lane width.
struct SphereLoops {
  WeightsFunc batch;
  PlaneFunc plane;
};

// Grid index of each gathered voxel, with the batch's pad.
typedef int64_t SphereIndices[kSphereBatch + kSphereBatchPad];

// Weights of the gathered voxels, then each grid's store; empties the batch.
bool FlushBatch(const Sphere& s, SphereBatch* b, const int64_t* at, const SplatTargets& t,
                WeightsFunc weights) {
  if (b->count == 0) return false;
  for (int32_t x = b->count; x < b->count + kSphereBatchPad; ++x)
    b->pn[x] = b->pf[x] = b->pc[x] = b->x[x] = 0.0f;
  const bool any = weights(s, b);
  if (any) t.StoreAt(at, b->w, b->count);
  b->count = 0;
  return any;
}

// The row helpers below work four lanes at a time.
static_assert(kLanes == 4, "this file's row path is four lanes wide");

// Four rows of a plane: their y and z terms summed, whether any voxel of theirs can
// be reached, and the voxels that can.
struct FourRows {
  float pn[4], pf[4], pc[4];
  int32_t live[4], first[4], last[4];
};

inline void RowsInReach(const Sphere& s, float zn, float zf, float zc, int32_t j, FourRows* r) {
  RowsInReach(s, zn, zf, zc, j, r->pn, r->pf, r->pc, r->live, r->first, r->last);
}

// Voxels gathered for one weights call, with their grid indices.
struct Gather {
  SphereBatch b;
  SphereIndices at;
  bool any = false;
};

// One plane k of the box: its voxels within reach of the centre, row by row, are
// gathered in batches whose weights are computed together and then stored. What
// is left in the batch is flushed by the caller.
void SplatPlane(const Sphere& s, int32_t k, const SplatTargets& t, WeightsFunc weights,
                Gather* gather) {
  float zn, zf, zc;
  AxisTerms(s.c[2], k, &zn, &zf, &zc);
  SphereBatch& b = gather->b;
  int64_t* at = gather->at;
  // The count lives in a register while the entries are written.
  int32_t count = b.count;
  FourRows r;
  for (int32_t j = s.lo[1]; j <= s.hi[1]; ++j) {
    const int32_t lane = (j - s.lo[1]) & 3;
    if (lane == 0) RowsInReach(s, zn, zf, zc, j, &r);
    if (!r.live[lane]) continue;
    const F32x4 vn = F32x4{} + r.pn[lane], vf = F32x4{} + r.pf[lane], vc = F32x4{} + r.pc[lane];
    const int32_t iLast = r.last[lane];
    const int64_t row = t.sliceStride * k + (int64_t)t.nx * j;
    for (int32_t i0 = r.first[lane]; i0 <= iLast;) {
      if (count == kSphereBatch) {
        b.count = count;
        gather->any = FlushBatch(s, &b, at, t, weights) || gather->any;
        count = 0;
      }
      const int32_t room = kSphereBatch - count;
      const int32_t n = iLast - i0 + 1 < room ? iLast - i0 + 1 : room;
      // Four entries at a time, the pad taking what runs past the run; short rows
      // (the common case) write eight without a loop.
      const F32x4 step = {0.0f, 1.0f, 2.0f, 3.0f};
      const int32_t end = n <= 8 ? 8 : n;
      for (int32_t x = 0; x < end; x += 4) {
        const F32x4 vx = (float)(i0 + x) + step;
        __builtin_memcpy(b.pn + count + x, &vn, sizeof vn);
        __builtin_memcpy(b.pf + count + x, &vf, sizeof vf);
        __builtin_memcpy(b.pc + count + x, &vc, sizeof vc);
        __builtin_memcpy(b.x + count + x, &vx, sizeof vx);
        for (int32_t e = 0; e < 4; ++e) at[count + x + e] = row + i0 + x + e;
      }
      count += n;
      i0 += n;
    }
  }
  b.count = count;
}

// Planes k0 .. k1 into one gathered batch, flushed at the end.
bool SplatPlanes(const Sphere& s, int32_t k0, int32_t k1, const SplatTargets& t,
                 WeightsFunc weights) {
  Gather gather;
  gather.b.count = 0;
  for (int32_t k = k0; k <= k1; ++k) SplatPlane(s, k, t, weights, &gather);
  return FlushBatch(s, &gather.b, gather.at, t, weights) || gather.any;
}

// Whether the box is small enough for the row path.
bool FitsRows(const Sphere& s) {
  return s.hi[0] - s.lo[0] < kSphereRowWidth && s.hi[1] - s.lo[1] < kSphereRowsMax;
}

// The row path's x terms of the box and of the voxels just past it, which the
// widest vector of a row's last voxels also reads: four at a time, each as
// AxisTerms gives it.
void SetRowTerms(Sphere* s) {
  const int32_t end = s->hi[0] - s->lo[0] + kSphereRowPad;
  for (int32_t x = 0; x < end; x += 4) {
    F32x4 near2, far2, centre2;
    AxisTermsLanes(s->c[0], s->lo[0] + x, &near2, &far2, &centre2);
    __builtin_memcpy(s->xn + x, &near2, sizeof near2);
    __builtin_memcpy(s->xf + x, &far2, sizeof far2);
    __builtin_memcpy(s->xc + x, &centre2, sizeof centre2);
  }
}

// The float grids of the set, for the plane loop to store into; none (the caller
// stores) when a grid that takes values is not float or there are too many.
void FloatStores(const SplatTargets& t, SphereFloatStores* st) {
  st->count = 0;
  st->add = t.drawMode == DrawMode::Add;
  for (int32_t gi = 0; gi < t.count; ++gi) {
    GWKVoxelGrid* g = t.grids[gi];
    if (!g || !g->data || g->res[0] != t.res[0] || g->res[1] != t.res[1] || g->res[2] != t.res[2])
      continue;
    if (g->bitDepth != BD_FLOAT || st->count == kSphereStoreGrids) {
      st->count = 0;
      return;
    }
    st->data[st->count] = static_cast<float*>(g->data);
    st->values[st->count++] = t.values[gi];
  }
}

// Planes k0 .. k1 of a box that fits the row path: their rows within reach, their
// weights together and, for float grids, their stores; else each plane's rows are
// stored here. The same voxels and weights as SplatPlane.
bool SplatPlaneRows(const Sphere& s, int32_t k0, int32_t k1, const SplatTargets& t,
                    PlaneFunc weights) {
  SphereFloatStores stores;
  FloatStores(t, &stores);
  SpherePlane p;
  p.rows = s.hi[1] - s.lo[1] + 1;
  p.stores = &stores;
  p.nx = t.nx;
  p.sliceStride = t.sliceStride;
  if (stores.count > 0) return weights(s, k0, k1, &p);
  bool any = false;
  for (int32_t k = k0; k <= k1; ++k) {
    // No weight at all: nothing to store.
    if (!weights(s, k, k, &p)) continue;
    any = true;
    for (int32_t e = 0; e < p.rows; ++e) {
      if (!p.live[e]) continue;
      const int32_t first = p.first[e];
      t.StoreRow(p.rowZero + (int64_t)t.nx * e + first, 1, p.w[e] + (first - s.lo[0]),
                 p.last[e] - first + 1);
    }
  }
  return any;
}

// Planes k0 .. k1: row by row where the box fits, else in gathered batches.
bool SplatPlaneRange(const Sphere& s, int32_t k0, int32_t k1, const SplatTargets& t,
                     const SphereLoops& loops) {
  return s.rows ? SplatPlaneRows(s, k0, k1, t, loops.plane) : SplatPlanes(s, k0, k1, t, loops.batch);
}

// Serially the whole box shares batches across its planes (a small sphere fills
// one); in parallel each plane has its own.
bool SplatBox(const Sphere& s, const SplatTargets& t, bool parallel, const SphereLoops& loops) {
  bool any = false;
  if (parallel) {
#pragma omp parallel for schedule(static) reduction(|| : any)
    for (int32_t k = s.lo[2]; k <= s.hi[2]; ++k) any = SplatPlaneRange(s, k, k, t, loops) || any;
  } else {
    any = SplatPlaneRange(s, s.lo[2], s.hi[2], t, loops);
  }
  return any;
}

}  // namespace

// Kept here too: every sphere asks.
bool SplatSphereHasWeights8() {
  static const bool has = kSplatSphereBuiltWeights8 && CpuHasAvx2();
  return has;
}

bool SplatSphereHasAvx512() {
  static const bool has = kSplatSphereBuiltAvx512 && CpuHasAvx512();
  return has;
}

namespace {

// The loops of the asked SphereLoop, or of the next narrower one available.
SphereLoops ChooseLoops(int32_t loop) {
  const bool wide = loop != SphereLoop::Lanes4;
  if (wide && loop != SphereLoop::Avx2 && SplatSphereHasAvx512())
    return SphereLoops{SplatSphereWeightsAvx512, SplatSpherePlaneAvx512};
  if (wide && SplatSphereHasWeights8()) return SphereLoops{SplatSphereWeights8, SplatSpherePlane8};
  return SphereLoops{SplatSphereWeights4, SplatSpherePlane4};
}

// What a sphere's set-up derives from its settings and the grid's cell size alone:
// the last settings met on this thread and their results. Keys are compared by their
// bits, so equal keys give equal results.
struct SphereShape {
  uint32_t key[9];
  bool valid;  // zero-initialised: none yet
  bool draws;  // false: the splat draws nothing, whatever its centre
  float weight;
  int32_t drawMode;
  Sphere s;  // every field but the centre, the box and the row terms
};

template <class T>
uint32_t Bits(T v) {
  static_assert(sizeof(T) == sizeof(uint32_t), "keys are 32 bits");
  uint32_t b;
  __builtin_memcpy(&b, &v, sizeof b);
  return b;
}

// The settings' part of the set-up into shape (draws false when the splat draws
// nothing).
void SetUpShape(float invCellSize, float radius, float hollowInner, float hollowOuter,
                float innerFraction, float weight, int32_t drawMode, int32_t hollowFalloff,
                int32_t falloff, SphereShape* shape) {
  Sphere& s = shape->s;
  shape->draws = false;
  if (!(radius > 0.0f)) return;
  // Weight and draw mode.
  if (!SplatResolveWeight(&weight, &drawMode)) return;
  s.R = radius * invCellSize;
  if (!(s.R == s.R)) return;
  // Small particles are drawn at 1.5 voxels with the weight that keeps their volume.
  if (s.R < kMinRadius) {
    const double r = s.R;
    const float volume = (float)(kFourThirdsPi * (r * r * r));
    weight *= volume / kMinRadiusVolume;
    s.R = kMinRadius;
  }
  s.R2 = s.R * s.R;
  s.Rd = s.R;
  s.reach2 = (s.Rd + kVoxelR) * (s.Rd + kVoxelR) * (1.0 + 1e-6);
  s.reach2f = (float)s.reach2;
  if ((double)s.reach2f < s.reach2) s.reach2f = std::nextafter(s.reach2f, HUGE_VALF);
  // Hollow core and outer falloff in voxels; the falloff is always at least one
  // voxel wide.
  SplatProfile p;
  p.Init(s.R, hollowInner, hollowOuter, innerFraction, hollowFalloff, falloff);
  s.a = p.a;
  s.a2 = p.a * p.a;
  s.b2 = p.b * p.b;
  s.invRamp = p.invRamp;
  s.hollow = p.hollow;
  s.falloff = p.falloff;
  s.inner = p.inner < s.R - 1.0f ? p.inner : s.R - 1.0f;
  s.inner2 = s.inner * s.inner;
  s.invFalloff = 1.0f / (s.R - s.inner);
  s.weight = weight;
  s.core = p.DrawsCore(s.a2, s.b2);
  shape->weight = weight;
  shape->drawMode = drawMode;
  shape->draws = true;
}

// The set-up of one sphere on grid g0: weight and draw mode resolved, radius, voxel
// box, reach, hollow core and falloff. False when the splat draws nothing. A tile's
// particles mostly share their settings: that part comes from the thread's last
// set-up when its settings and cell size are the same.
bool SetUpSphere(const GWKVoxelGrid& g0, const float centre[3], float radius, float hollowInner,
                 float hollowOuter, float innerFraction, float* weightInOut, int32_t* drawMode,
                 int32_t hollowFalloff, int32_t falloff, Sphere* out) {
  static thread_local SphereShape shape;
  const uint32_t key[9] = {Bits(g0.invCellSize), Bits(radius),        Bits(hollowInner),
                           Bits(hollowOuter),    Bits(innerFraction), Bits(*weightInOut),
                           Bits(*drawMode),      Bits(hollowFalloff), Bits(falloff)};
  if (!shape.valid || __builtin_memcmp(key, shape.key, sizeof key) != 0) {
    SetUpShape(g0.invCellSize, radius, hollowInner, hollowOuter, innerFraction, *weightInOut,
               *drawMode, hollowFalloff, falloff, &shape);
    __builtin_memcpy(shape.key, key, sizeof key);
    shape.valid = true;
  }
  if (!shape.draws) return false;
  Sphere& s = *out;
  const Sphere& from = shape.s;
  s.R = from.R;
  // Voxel box; a sphere that misses the grid (or a centre that is not a number)
  // returns before any conversion to int and before the per-splat copy of the
  // settings' terms (a tile's list holds many that only reach its neighbours).
  for (int a = 0; a < 3; ++a) {
    s.c[a] = (centre[a] - g0.minCorner[a]) * g0.invCellSize;
    const float n = (float)g0.res[a];
    const float lo = s.c[a] - s.R, hi = s.c[a] + s.R;
    if (!(lo < n) || !(hi > 0.0f)) return false;
    s.lo[a] = lo > 0.0f ? (int32_t)lo : 0;
    s.hi[a] = hi < n - 1.0f ? (int32_t)hi : g0.res[a] - 1;
  }
  s.R2 = from.R2;
  s.Rd = from.Rd;
  s.reach2 = from.reach2;
  s.reach2f = from.reach2f;
  s.a = from.a;
  s.a2 = from.a2;
  s.b2 = from.b2;
  s.invRamp = from.invRamp;
  s.hollow = from.hollow;
  s.falloff = from.falloff;
  s.inner = from.inner;
  s.inner2 = from.inner2;
  s.invFalloff = from.invFalloff;
  s.weight = from.weight;
  s.core = from.core;
  *drawMode = shape.drawMode;
  *weightInOut = shape.weight;
  return true;
}

}  // namespace

void SplatSphereLanes(int32_t loop, bool gathered, GWKVoxelGrid* const* grids, int32_t gridCount,
                      const float centre[3], float radius, float hollowInner, float hollowOuter,
                      float innerFraction, const float* values, float weight, int32_t drawMode,
                      int32_t hollowFalloff, int32_t falloff, bool* written) {
  if (written) *written = false;
  if (!grids || !grids[0]) return;
  Sphere s;
  if (!SetUpSphere(*grids[0], centre, radius, hollowInner, hollowOuter, innerFraction, &weight,
                   &drawMode, hollowFalloff, falloff, &s))
    return;
  SplatTargets t;
  t.Init(grids, gridCount, values, weight, drawMode);
  s.rows = !gathered && FitsRows(s);
  if (s.rows) SetRowTerms(&s);
  const SphereLoops loops = ChooseLoops(loop);
  const bool any = SplatBox(s, t, grids[0]->IsParallel(), loops);
  if (written) *written = any;
}

void SplatSphere(GWKVoxelGrid* const* grids, int32_t gridCount, const float centre[3],
                 float radius, float hollowInner, float hollowOuter, float innerFraction,
                 const float* values, float weight, int32_t drawMode, int32_t hollowFalloff,
                 int32_t falloff, bool* written) {
  SplatSphereLanes(SphereLoop::Widest, false, grids, gridCount, centre, radius, hollowInner,
                   hollowOuter, innerFraction, values, weight, drawMode, hollowFalloff, falloff,
                   written);
}

namespace {

// Largest squared distance, over centres at fractions f in [a, b] of the centre's
// voxel, of one axis' nearest face, farthest face and centre of the voxel d away.
struct WorstAxis {
  double near2, far2, centre2;
  WorstAxis(int32_t d, double a, double b) {
    auto nearest = [d](double f) {
      const double l = std::fabs((double)d - f), h = std::fabs((double)(d + 1) - f);
      return l < h ? l : h;
    };
    double n = std::fmax(nearest(a), nearest(b));
    // Between the ends the nearest face is farthest where both faces are as far.
    if (a <= (double)d + 0.5 && (double)d + 0.5 <= b) n = std::fmax(n, 0.5);
    const double f = std::fmax(std::fmax(std::fabs((double)d - a), std::fabs((double)d - b)),
                               std::fmax(std::fabs((double)(d + 1) - a),
                                         std::fabs((double)(d + 1) - b)));
    const double c = std::fmax(std::fabs((double)d + 0.5 - a), std::fabs((double)d + 0.5 - b));
    near2 = n * n;
    far2 = f * f;
    centre2 = c * c;
  }
};

}  // namespace

void SphereFloorStencil::Build(const Sphere& s, const GWKVoxelGrid& g) {
  R2 = s.R2;
  inner2 = s.inner2;
  falloff = s.falloff;
  nx = g.res[0];
  slice = g.sliceStride;
  valid = false;
  start[0] = 0;
  runStart[0] = 0;
  reach = (int32_t)std::ceil(s.R + (float)kVoxelR) + 1;
  if (!(s.R <= (float)(kMaxReach - 2)) || !(s.inner >= 0.0f) || (double)slice * reach >= 2.0e9)
    return;
  // The float distances of the voxel loop exceed the exact ones by a few units in
  // the last place at most; the margins lie far above that.
  const double shrink = 1.0 - 1e-5;
  const double inside2 = (double)R2 * shrink;
  // Sample levels: 1 within the inner radius, then the falloff at kLevels - 1 radii
  // between it and the outer one, each lowered by a margin above its rounding.
  double radius2[kLevels];
  float level[kLevels];
  radius2[0] = (double)inner2 * shrink;
  level[0] = 1.0f;
  for (int32_t k = 1; k < kLevels; ++k) {
    const double t = (double)k / kLevels;
    const double r = (double)s.inner + ((double)s.R - (double)s.inner) * t;
    const double u = 1.0 - t;
    double shape = u;
    if (falloff == FalloffType::SquareRoot) shape = std::sqrt(u);
    if (falloff == FalloffType::Square) shape = u * u;
    if (falloff == FalloffType::Cubic) shape = u * u * u;
    radius2[k] = r * r * shrink;
    level[k] = (float)(shape * (1.0 - 1e-3));
  }
  auto sample = [&](double d2) {
    for (int32_t k = 0; k < kLevels; ++k)
      if (d2 <= radius2[k]) return level[k];
    return 0.0f;
  };
  // Every axis alike: the worst distances of each offset and part, once.
  constexpr int32_t kSpan = 2 * kMaxReach + 1;
  // Offsets outside the sphere's voxel box (c - R .. c + R, each end rounded in
  // float and cut to a whole voxel) for some centre of the part are left out.
  double n2[kSpan][kSub], f2[kSpan][kSub], c2[kSpan][kSub];
  bool inBox[kSpan][kSub];
  for (int32_t d = -reach; d <= reach; ++d)
    for (int32_t p = 0; p < kSub; ++p) {
      const double a = (double)p / kSub, b = (double)(p + 1) / kSub;
      const WorstAxis w(d, a, b);
      n2[d + reach][p] = w.near2;
      f2[d + reach][p] = w.far2;
      c2[d + reach][p] = w.centre2;
      inBox[d + reach][p] = (double)d >= b - (double)s.R + 1e-4 && (double)d <= a + (double)s.R - 1e-4;
    }
  const float third = kThirdFiveDigits;
  int32_t count = 0, runCount = 0;
  for (int32_t part = 0; part < kParts; ++part) {
    const int32_t px = part % kSub, py = part / kSub % kSub, pz = part / (kSub * kSub);
    for (int32_t dz = -reach; dz <= reach; ++dz)
      for (int32_t dy = -reach; dy <= reach; ++dy)
        for (int32_t dx = -reach; dx <= reach; ++dx) {
          const int32_t x = dx + reach, y = dy + reach, z = dz + reach;
          if (!(inBox[x][px] && inBox[y][py] && inBox[z][pz])) continue;
          const double far2 = (f2[x][px] + f2[y][py]) + f2[z][pz];
          const double near2 = (n2[x][px] + n2[y][py]) + n2[z][pz];
          const double centre2 = (c2[x][px] + c2[y][py]) + c2[z][pz];
          float c;
          if (far2 <= inside2) {
            // Wholly inside the sphere: the interior coverage of the samples' lower
            // levels, as the loop computes it.
            c = ((sample(near2) + sample(far2)) + sample(centre2)) * third;
          } else {
            // The rim (or the interior, which gives more): the samples within the
            // radius scaled by the overlap volume at the farthest centre distance
            // (the volume falls with the distance), lowered by a margin.
            const double d = std::sqrt(centre2) * (1.0 + 1e-5);
            if (!(d < s.Rd + kVoxelR)) continue;
            const double v = RimVolume(s.Rd, Doubles{} + d)[0] * (1.0 - 1e-4);
            if (!(v > 0.0)) continue;
            const float rim = (near2 <= (double)R2 * shrink ? sample(near2) : 0.0f) +
                              (centre2 <= (double)R2 * shrink ? sample(centre2) : 0.0f);
            c = (float)((double)rim * (v * (double)third));
          }
          // Slight coverages cost more to add than they are worth to the bound.
          if (!(c >= kLeast)) continue;
          if (count == kMaxEntries) return;
          delta[count] = (int32_t)(dx + (int64_t)nx * dy + slice * dz);
          // The next voxel of the part's last run, else a run of its own.
          Run* last = runCount > runStart[part] ? &runs[runCount - 1] : nullptr;
          if (last && last->y == dy && last->z == dz && last->x0 + last->len == dx) {
            ++last->len;
          } else {
            Run& r = runs[runCount++];
            r.delta = delta[count];
            r.first = count;
            r.x0 = (int8_t)dx;
            r.y = (int8_t)dy;
            r.z = (int8_t)dz;
            r.len = 1;
          }
          cover[count++] = c;
        }
    start[part + 1] = count;
    runStart[part + 1] = runCount;
  }
  valid = true;
}

namespace {

// Adds the store's amount of each coverage, (coverage x weight) x value, to the n
// voxels from `to` on.
inline void AddFloorRun(float* to, const float* cover, int32_t n, float w, float value) {
  for (int32_t x = 0; x < n; ++x) to[x] += (cover[x] * w) * value;
}

}  // namespace

bool SplatSphereFloor(const GWKVoxelGrid& g, const float centre[3], float radius,
                      float innerFraction, float value, float weight, int32_t drawMode,
                      int32_t falloff, SphereFloorStencil* stencil, float* floor, bool* raised) {
  Sphere s;
  if (!SetUpSphere(g, centre, radius, 0.0f, 0.0f, innerFraction, &weight, &drawMode, 0, falloff,
                   &s))
    return true;
  // Only additions of finite non-negative amounts keep every voxel above each of them.
  if (drawMode != DrawMode::Add || !(value >= 0.0f) || !(value <= 3.0e38f) || s.core) return false;
  SphereFloorStencil& st = *stencil;
  if (!(st.R2 == s.R2 && st.inner2 == s.inner2 && st.falloff == s.falloff &&
        st.nx == g.res[0] && st.slice == g.sliceStride))
    st.Build(s, g);
  if (!st.valid) return true;
  // The centre's voxel and the part of it the centre lies in. The centre lies
  // within the sphere's reach of the grid (the set-up refuses boxes that miss it),
  // so the index fits; near or past a face it may lie outside the grid, and such
  // centres take the edge path.
  int32_t at[3], part = 0;
  bool edge = false;
  for (int a = 2; a >= 0; --a) {
    const float fl = std::floor(s.c[a]);
    at[a] = (int32_t)fl;
    edge = edge || at[a] < st.reach || at[a] > g.res[a] - 1 - st.reach;
    const int32_t sub = (int32_t)((s.c[a] - fl) * (float)SphereFloorStencil::kSub);
    part = part * SphereFloorStencil::kSub +
           (sub < SphereFloorStencil::kSub - 1 ? sub : SphereFloorStencil::kSub - 1);
  }
  const int64_t centreVoxel = at[0] + (int64_t)g.res[0] * at[1] + g.sliceStride * at[2];
  const int32_t end = st.start[part + 1];
  // The store's amount of a voxel's coverage: (coverage x weight) x value.
  const float w = s.weight;
  if (!edge) {
    float* base = floor + centreVoxel;
    for (int32_t e = st.start[part]; e < end; ++e)
      base[st.delta[e]] += (st.cover[e] * w) * value;
    *raised = *raised || end > st.start[part];
    return true;
  }
  // Near the grid's edge each run is cut to the grid.
  bool any = false;
  for (int32_t r = st.runStart[part]; r < st.runStart[part + 1]; ++r) {
    const SphereFloorStencil::Run& run = st.runs[r];
    if ((uint32_t)(at[1] + run.y) >= (uint32_t)g.res[1] ||
        (uint32_t)(at[2] + run.z) >= (uint32_t)g.res[2])
      continue;
    const int32_t x = at[0] + run.x0;
    const int32_t from = x < 0 ? -x : 0;
    const int32_t to = std::min((int32_t)run.len, g.res[0] - x);
    if (to <= from) continue;
    AddFloorRun(floor + (centreVoxel + run.delta + from), st.cover + run.first + from, to - from,
                w, value);
    any = true;
  }
  *raised = *raised || any;
  return true;
}
