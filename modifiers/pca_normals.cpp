// Normals by principal component analysis: where the mesh around a vertex is
// flat, its normal is pulled towards the mean normal of its neighbourhood;
// where it is bumpy, the vertex keeps its own normal. The local frame is the weighted PCA of
// the neighbourhood, as in Hoppe et al. 1992, "Surface reconstruction from unorganized
// points".
#include "modifiers/pca_normals.h"

#include <immintrin.h>
#include <omp.h>

#include <cmath>

#include "core/cpu_features.h"
#include "core/math/fixed_pow.h"
#include "core/math/mat3.h"
#include "modifiers/modify.h"

namespace {

typedef double F64x2 __attribute__((vector_size(16)));

// Whether the eight-lane paths run here, asked once: every vertex asks.
bool Wide() {
  static const bool wide = CpuHasAvx512();
  return wide;
}

// Mean of s and the smoothstep: 0 -> 0, 0.5 -> 0.5, 1 -> 1.
inline float Ramp(float s) { return 0.5f * s * ((3.0f - 2.0f * s) * s + 1.0f); }

inline bool Normalise(GWKVec3* v) {
  float len = Length(*v);
  if (!(len >= 1e-15f)) return false;
  *v = GWKVec3(v->x / len, v->y / len, v->z / len);
  return true;
}

// Settings of one pass, after clamping.
struct PcaPass {
  int32_t minNeighbors;
  float strength;
  double searchDistance, invSearchDistance, weightGamma;
  // 1 or 2 when weightGamma is that integer, 3 when it has a PowFixed table
  // (the engine's default, the float 0.3f, has one), else 0. The base of the
  // power is a float in [0, 1] widened to double, so x and x * x (48 bits) are
  // exact doubles, and a pow within 1 ulp can only return exactly them;
  // PowFixed returns std::pow's bits for every float.
  int32_t gammaCase;
  const PowTable* powTable;
  float bump, lowCut, invRange;
};

void DistanceWeightBases4(const MeshNeighbor* neighbors, int32_t count, double searchDistance,
                          double invSearchDistance, float* base) {
  // The ramp's argument is t up to 1 and 2 - t beyond: 2 - t < t exactly when
  // t > 1 (a NaN t gives its own NaN either way), so the smaller of the two is
  // that value, taken without a branch on a comparison that goes either way
  // from one neighbour to the next. Four at a time, each lane the scalar steps
  // of the tail loop in their order; MINPD picks mirrored < t ? mirrored : t.
  int32_t i = 0;
  const __m128d two = _mm_set1_pd(2.0), inv = _mm_set1_pd(invSearchDistance);
  const __m128d reach = _mm_set1_pd(searchDistance);
  const __m128 half = _mm_set1_ps(0.5f), twoF = _mm_set1_ps(2.0f), threeF = _mm_set1_ps(3.0f);
  const __m128 oneF = _mm_set1_ps(1.0f);
  for (; i + 4 <= count; i += 4) {
    const MeshNeighbor* e = neighbors + i;
    const __m128 d =
        _mm_sqrt_ps(_mm_setr_ps(e[0].distance, e[1].distance, e[2].distance, e[3].distance));
    const __m128d dLo = _mm_cvtps_pd(d), dHi = _mm_cvtps_pd(_mm_movehl_ps(d, d));
    const __m128d tLo = _mm_mul_pd(_mm_mul_pd(dLo, two), inv);
    const __m128d tHi = _mm_mul_pd(_mm_mul_pd(dHi, two), inv);
    const __m128d rLo = _mm_min_pd(_mm_sub_pd(two, tLo), tLo);
    const __m128d rHi = _mm_min_pd(_mm_sub_pd(two, tHi), tHi);
    const __m128 r = _mm_movelh_ps(_mm_cvtpd_ps(rLo), _mm_cvtpd_ps(rHi));
    const __m128 ramp = _mm_mul_ps(
        _mm_mul_ps(half, r),
        _mm_add_ps(_mm_mul_ps(_mm_sub_ps(threeF, _mm_mul_ps(twoF, r)), r), oneF));
    const __m128 inside = _mm_shuffle_ps(_mm_castpd_ps(_mm_cmplt_pd(dLo, reach)),
                                         _mm_castpd_ps(_mm_cmplt_pd(dHi, reach)),
                                         _MM_SHUFFLE(2, 0, 2, 0));
    _mm_storeu_ps(base + i, _mm_and_ps(inside, ramp));
  }
  for (; i < count; ++i) {
    const float d = std::sqrt(neighbors[i].distance);
    const double t = (double)d * 2.0 * invSearchDistance, mirrored = 2.0 - t;
    const float r = (float)(mirrored < t ? mirrored : t);
    base[i] = (double)d < searchDistance ? Ramp(r) : 0.0f;
  }
}

// Eight at a time, each lane the operations of DistanceWeightBases4's (the
// selection is MINPD's), the last (partial) eight in masked lanes, read by a
// masked gather (slower than eight loads, so only there). (The arithmetic in
// vector types: the compiler's intrinsics for it warn of their undefined
// fillers.)
__attribute__((target("avx2,avx512f,avx512vl,avx512dq"))) void DistanceWeightBases8(
    const MeshNeighbor* neighbors, int32_t count, double searchDistance,
    double invSearchDistance, float* base) {
  typedef double D8 __attribute__((vector_size(64)));
  typedef float F8 __attribute__((vector_size(32)));
  static_assert(sizeof(MeshNeighbor) == 5 * sizeof(float), "the gather's stride");
  // The distances of eight entries, five floats apart.
  const __m256i stride = _mm256_setr_epi32(0, 5, 10, 15, 20, 25, 30, 35);
  const __m512d reach = _mm512_set1_pd(searchDistance);
  for (int32_t i = 0; i < count; i += 8) {
    const __mmask8 live = count - i >= 8 ? (__mmask8)0xff : (__mmask8)((1u << (count - i)) - 1u);
    const MeshNeighbor* e = neighbors + i;
    const __m256 d2 = live == 0xff ? _mm256_setr_ps(e[0].distance, e[1].distance, e[2].distance,
                                                    e[3].distance, e[4].distance, e[5].distance,
                                                    e[6].distance, e[7].distance)
                                   : _mm256_mmask_i32gather_ps(_mm256_setzero_ps(), live, stride,
                                                               &e->distance, 4);
    const F8 d = (F8)_mm256_sqrt_ps(d2);
    const D8 dd = __builtin_convertvector(d, D8);
    const D8 t = dd * 2.0 * invSearchDistance, mirrored = 2.0 - t;
    const F8 r = __builtin_convertvector(mirrored < t ? mirrored : t, F8);
    const F8 ramp = 0.5f * r * ((3.0f - 2.0f * r) * r + 1.0f);
    const __mmask8 inside = _mm512_cmp_pd_mask((__m512d)dd, reach, _CMP_LT_OS);
    _mm256_mask_storeu_ps(base + i, live, _mm256_maskz_mov_ps(inside, (__m256)ramp));
  }
}

}  // namespace

bool DistanceWeightBasesOnPath(int32_t path, const MeshNeighbor* neighbors, int32_t count,
                               double searchDistance, double invSearchDistance, float* base) {
  if (path == 0) {
    DistanceWeightBases4(neighbors, count, searchDistance, invSearchDistance, base);
    return true;
  }
  if (path == 1 && Wide()) {
    DistanceWeightBases8(neighbors, count, searchDistance, invSearchDistance, base);
    return true;
  }
  return false;
}

void DistanceWeightBases(const MeshNeighbor* neighbors, int32_t count, double searchDistance,
                         double invSearchDistance, float* base) {
  DistanceWeightBasesOnPath(Wide() ? 1 : 0, neighbors, count, searchDistance, invSearchDistance,
                            base);
}

namespace {

// The sums two to a vector, each lane doing the scalar operations, e.g.
// xx += (w * ox) * ox.
void PcaSumsPairs(const MeshNeighbor* neighbors, const double* weights, int32_t count,
                  const GWKVec3* vertNrm, const GWKVec3& own, PcaSums* out) {
  double W = 0, fsum = 0, nz = 0;
  F64x2 sumXxYy = {0.0, 0.0}, sumZzXy = {0.0, 0.0}, sumXzYz = {0.0, 0.0}, sumNxNy = {0.0, 0.0};
  for (int32_t i = 0; i < count; ++i) {
    const MeshNeighbor& e = neighbors[i];
    const double w = weights[i], ox = e.offset.x, oy = e.offset.y, oz = e.offset.z;
    W += w;
    const F64x2 o = {ox, oy};
    const F64x2 wo = F64x2{w, w} * o;  // w * ox, w * oy
    sumXxYy += wo * o;
    sumZzXy += F64x2{w * oz, wo[0]} * F64x2{oz, oy};
    sumXzYz += wo * F64x2{oz, oz};
    const GWKVec3& vj = vertNrm[e.vertex];
    const float c = Dot(own, vj);
    if (!(c <= 0.0f)) {  // only a cosine <= 0 is skipped: a NaN one is summed
      const double f = c >= 0.5f ? w : (double)Ramp(2.0f * c) * w;
      sumNxNy += F64x2{f, f} * F64x2{vj.x, vj.y};
      nz += f * vj.z;
      fsum += f;
    }
  }
  *out = PcaSums{W,          sumXxYy[0], sumXxYy[1], sumZzXy[0], sumZzXy[1], sumXzYz[0],
                 sumXzYz[1], sumNxNy[0], sumNxNy[1], nz,         fsum};
}

// The seven moment sums in the lanes of one vector of eight (W, xx, yy, zz, xy,
// xz, yz), the normal's four in one of four (nx, ny, nz, fsum): each lane adds
// its neighbour's term, (w * a) * b with a and b the offset's coordinates or 1
// (W's term is (w * 1) * 1 = w, fsum's f * 1 = f), so each sum does the scalar
// operations in their order.
__attribute__((target("avx2,avx512f,avx512vl,avx512dq"))) void PcaSumsLanes(
    const MeshNeighbor* neighbors, const double* weights, int32_t count, const GWKVec3* vertNrm,
    const GWKVec3& own, PcaSums* out) {
  typedef double D8 __attribute__((vector_size(64)));
  typedef double D4 __attribute__((vector_size(32)));
  typedef float F8 __attribute__((vector_size(32)));
  typedef float F4 __attribute__((vector_size(16)));
  // Lanes 0 .. 3 of the offset (x, y, z, the distance), 8 and 9 the constants 1 and 0.
  const __m512i pickA = _mm512_setr_epi64(8, 0, 1, 2, 0, 0, 1, 9);
  const __m512i pickB = _mm512_setr_epi64(8, 0, 1, 2, 1, 2, 2, 9);
  const __m512d constants = _mm512_setr_pd(1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0);
  const __m128 lastOne = _mm_setr_ps(0.0f, 0.0f, 0.0f, 1.0f);
  D8 moments = {};
  D4 normal = {};
  for (int32_t i = 0; i < count; ++i) {
    const MeshNeighbor& e = neighbors[i];
    const double w = weights[i];
    // The offset and the distance after it: four floats inside the entry.
    const __m512d o = (__m512d) __builtin_convertvector(
        (F8)_mm256_zextps128_ps256(_mm_loadu_ps(&e.offset.x)), D8);
    const D8 a = (D8)_mm512_permutex2var_pd(o, pickA, constants);
    const D8 b = (D8)_mm512_permutex2var_pd(o, pickB, constants);
    moments += (w * a) * b;
    const GWKVec3& vj = vertNrm[e.vertex];
    const float c = Dot(own, vj);
    if (!(c <= 0.0f)) {  // only a cosine <= 0 is skipped: a NaN one is summed
      const double f = c >= 0.5f ? w : (double)Ramp(2.0f * c) * w;
      // The normal's three floats (no read past them) and 1.
      const F4 n = (F4)_mm_mask_loadu_ps(lastOne, 0x7, &vj.x);
      normal += f * (D4)_mm256_cvtps_pd((__m128)n);
    }
  }
  *out = PcaSums{moments[0], moments[1], moments[2], moments[3], moments[4], moments[5],
                 moments[6], normal[0],  normal[1],  normal[2],  normal[3]};
}

}  // namespace

bool PcaNeighbourhoodSumsOnPath(int32_t path, const MeshNeighbor* neighbors,
                                const double* weights, int32_t count, const GWKVec3* vertNrm,
                                const GWKVec3& own, PcaSums* out) {
  if (path == 0) {
    PcaSumsPairs(neighbors, weights, count, vertNrm, own, out);
    return true;
  }
  if (path == 1 && Wide()) {
    PcaSumsLanes(neighbors, weights, count, vertNrm, own, out);
    return true;
  }
  return false;
}

void PcaNeighbourhoodSums(const MeshNeighbor* neighbors, const double* weights, int32_t count,
                          const GWKVec3* vertNrm, const GWKVec3& own, PcaSums* out) {
  PcaNeighbourhoodSumsOnPath(Wide() ? 1 : 0, neighbors, weights, count, vertNrm, own, out);
}

namespace {

// out[i] = base[i]^weightGamma for i < n.
void Powers(const float* base, double* out, int32_t n, const PcaPass& pp) {
  switch (pp.gammaCase) {
    case 1:
      for (int32_t i = 0; i < n; ++i) out[i] = base[i];
      break;
    case 2:
      for (int32_t i = 0; i < n; ++i) out[i] = (double)base[i] * (double)base[i];
      break;
    case 3:
      PowFixedBatch(*pp.powTable, base, out, n);
      break;
    default:
      for (int32_t i = 0; i < n; ++i) out[i] = std::pow((double)base[i], pp.weightGamma);
  }
}

// N(v) and w(v) of one vertex from its gathered neighbourhood.
void PcaVertex(const GWKGeometry& geo, const GWKVec3* vertNrm, const PcaPass& pp,
               MeshNeighborSearch& s, int32_t v, GWKVec3* nbrNrm, float* weight) {
  GatherMeshNeighbors(geo, s, v);
  const GWKVec3& own = vertNrm[v];
  if (s.numNeighbors < pp.minNeighbors) {
    nbrNrm[v] = own;
    weight[v] = 0.0f;
    return;
  }

  // Distance weights, all of them first, so the powers run back to back. A
  // neighbour beyond the search distance gets the base 0, whose power is +0.
  const int32_t count = s.numNeighbors;
  float* const base = s.weightBase;
  double* const weights = s.weight;
  DistanceWeightBases(s.neighbors, count, pp.searchDistance, pp.invSearchDistance, base);
  Powers(base, weights, count, pp);
  // The weighted second moments about the vertex and, in the same loop, the
  // neighbourhood normal.
  PcaSums sums;
  PcaNeighbourhoodSums(s.neighbors, weights, count, vertNrm, own, &sums);
  double xx = sums.xx, yy = sums.yy, zz = sums.zz, xy = sums.xy, xz = sums.xz, yz = sums.yz;
  double nx = sums.nx, ny = sums.ny, nz = sums.nz;
  const double W = sums.W, fsum = sums.fsum;
  double invW = 1.0;
  if (W > 0) {
    invW = 1.0 / W;
    xx *= invW, yy *= invW, zz *= invW, xy *= invW, xz *= invW, yz *= invW;
  }
  float* C = s.covariance;
  C[0] = (float)xx, C[1] = (float)xy, C[2] = (float)xz;
  C[3] = (float)xy, C[4] = (float)yy, C[5] = (float)yz;
  C[6] = (float)xz, C[7] = (float)yz, C[8] = (float)zz;
  EigenSymmetric3(C, s.eigenvectors, s.eigenvalues);
  float* F = s.covariance;  // the local frame: main direction, second, plane normal
  OrientationFromAimUp(F, s.eigenvectors + 6, s.eigenvectors + 3, 0.0f, true);

  if (fsum > 0) nx /= fsum, ny /= fsum, nz /= fsum;
  GWKVec3 n((float)nx, (float)ny, (float)nz);
  nbrNrm[v] = Normalise(&n) ? n : own;

  // Height: weighted mean distance of the neighbours from the plane of the two
  // main directions through the vertex.
  GWKMatrix4 M;
  float* m = M.m;
  for (int32_t r = 0; r < 3; ++r) {
    for (int32_t c = 0; c < 3; ++c) m[4 * r + c] = F[3 * r + c];
    m[4 * r + 3] = 0.0f;
  }
  m[15] = 1.0f;
  double h = 0.0;
  if (InvertMatrix4(&M)) {
    for (int32_t i = 0; i < 16; ++i) s.frame[i] = M.m[i];
    // Only the third coordinate of each mapped offset is needed: it is formed
    // as TransformPoint forms it, and the offsets are not read again.
    const float* q = M.m;
    if (q[3] == 0.0f && q[7] == 0.0f && q[11] == 0.0f && q[14] == 0.0f) {
      // The inverse of a matrix whose last row and column are those of the
      // identity has them too (each of these cofactors has a zero in every
      // term), and every offset is finite (its squared length passed the radius
      // test). So each product with q[3], q[7], q[11] is a zero, their sum a zero,
      // and w is q[15] exactly (a zero sum of zeros at most differs in sign,
      // which fabs takes off the quotient); adding the zero q[14] to z changes it
      // at most by the sign of a zero, taken off the same way.
      // w is 1 for nearly every frame (the inverse of a rotation), and z / 1 is z.
      const float w = q[15];
      if (w == 1.0f) {
        for (int32_t i = 0; i < count; ++i) {
          const GWKVec3& o = s.neighbors[i].offset;
          const float z = o.x * q[2] + o.y * q[6] + o.z * q[10];
          h += std::fabs(z) * weights[i];
        }
      } else {
        for (int32_t i = 0; i < count; ++i) {
          const GWKVec3& o = s.neighbors[i].offset;
          const float z = o.x * q[2] + o.y * q[6] + o.z * q[10];
          h += std::fabs(z / w) * weights[i];
        }
      }
    } else {
      for (int32_t i = 0; i < count; ++i) {
        const GWKVec3& o = s.neighbors[i].offset;
        const float z = o.x * q[2] + o.y * q[6] + o.z * q[10] + q[14];
        const float w = o.x * q[3] + o.y * q[7] + o.z * q[11] + q[15];
        h += std::fabs(z / w) * weights[i];
      }
    }
    h *= invW;
  }
  float w = 0.0f;
  if (h >= pp.bump)
    w = 0.0f;
  else if (h <= pp.lowCut)
    w = pp.strength;
  else
    w = Ramp(1.0f - ((float)h - pp.lowCut) * pp.invRange) * pp.strength;
  weight[v] = w;
}

}  // namespace

int32_t AllocMeshNeighborSearch(MeshNeighborSearch& s, GWKGeometry& geo, int32_t maxNeighbors,
                                float radius2, const FlatAdjacency& adjacency) {
  GWKMemTracker* t = &geo.header;
  s.radius2 = radius2;
  s.maxNeighbors = maxNeighbors;
  s.numNeighbors = 0;
  s.mark = 0xFF;  // the first gathering wraps the counter and clears the marks
  s.adjStart = adjacency.start;
  s.adjList = adjacency.list;
  // Every gathered vertex but the last writes at most its whole list above the
  // top and then, when it pushed any, takes one off again.
  const int64_t pushes = ((int64_t)maxNeighbors - 1) * (adjacency.maxCount - 1) + 1;
  const bool pending = pushes <= kMaxPending;
  if (GWKAlloc(t, &s.neighbors, maxNeighbors) != ERR_NONE ||
      GWKAlloc(t, &s.weightBase, maxNeighbors) != ERR_NONE ||
      GWKAlloc(t, &s.weight, maxNeighbors) != ERR_NONE ||
      (pending ? GWKAlloc(t, &s.pending, pushes > 1 ? pushes : 1)
               : GWKAlloc(t, &s.stack, maxNeighbors)) != ERR_NONE ||
      GWKAlloc(t, &s.visitMark, geo.numVert) != ERR_NONE)
    return ERR_MEMORY;
  return ERR_NONE;
}

void FreeMeshNeighborSearch(MeshNeighborSearch& s, GWKGeometry& geo) {
  GWKMemTracker* t = &geo.header;
  GWKFree(t, &s.neighbors);
  GWKFree(t, &s.weightBase);
  GWKFree(t, &s.weight);
  GWKFree(t, &s.pending);
  GWKFree(t, &s.stack);
  GWKFree(t, &s.visitMark);
}

namespace {

// Both walks below hold the record's fields in a local copy (the stores into
// its arrays would otherwise force them to be re-read), and end as soon as the
// neighbour array is full: from then on nothing can be gathered, so the rest
// of the walk would change nothing.
struct Walk {
  uint8_t* const visitMark;
  const int64_t* const adjStart;
  const int32_t* const adjList;
  const uint8_t mark;
  const float radius2;
  const GWKVec3 c;
  // The next entry to write and the end of the array (pointers rather than
  // counts keep the loop's state in registers).
  MeshNeighbor* out;
  MeshNeighbor* const outEnd;

  explicit Walk(MeshNeighborSearch& s)
      : visitMark(s.visitMark),
        adjStart(s.adjStart),
        adjList(s.adjList),
        mark(s.mark),
        radius2(s.radius2),
        c(s.center),
        out(s.neighbors),
        outEnd(s.neighbors + s.maxNeighbors) {}

  // Writes the entry of the vertex at p at out, all but its vertex; true when p
  // lies inside the radius.
  bool Entry(const GWKVec3& p) const {
    MeshNeighbor& e = *out;
    e.offset = GWKVec3(p.x - c.x, p.y - c.y, p.z - c.z);
    e.distance = e.offset.y * e.offset.y + e.offset.x * e.offset.x + e.offset.z * e.offset.z;
    return e.distance < radius2;
  }
};

// The walk from a stack of vertices. Once a vertex is gathered, its adjacent
// vertices that lie inside the radius and are not gathered yet are pushed,
// last first, and the walk goes on with the first of them; when there is none,
// with the newest pushed vertex not gathered since. That is the vertex the
// recursion visits next: what is left of each list lies on the stack in list
// order, above what is left of the lists of the vertices it was reached
// through; a vertex pushed twice is reached first at its newer entry, as the
// recursion reaches it first there, and its older entry is then skipped. The
// tests of a list are selects, not branches: whether an entry is gathered
// already or lies inside follows no pattern the machine could predict.
void GatherPending(const GWKVec3* pos, MeshNeighborSearch& s, int32_t u) {
  Walk k(s);
  const GWKVec3 c = k.c;
  int32_t* const bottom = s.pending;
  int32_t* top = bottom;
  int32_t v = u;
  for (;;) {
    if (!k.Entry(pos[v]) && v == u) break;  // the others passed this test
    k.out->vertex = v;
    k.visitMark[v] = k.mark;
    if (++k.out == k.outEnd) break;
    const int32_t* const first = k.adjList + k.adjStart[v];
    const int32_t* w = k.adjList + k.adjStart[v + 1];
    int32_t* const before = top;
    int32_t next = v;
    while (w != first) {
      const int32_t x = *--w;
      const GWKVec3& q = pos[x];
      const float ox = q.x - c.x, oy = q.y - c.y, oz = q.z - c.z;
      const bool take = (oy * oy + ox * ox + oz * oz < k.radius2) & (k.visitMark[x] != k.mark);
      *top = x;
      top += take;
      next = take ? x : next;
    }
    if (top != before) {  // the first pushed one, taken off again
      v = next;
      --top;
      continue;
    }
    do {
      if (top == bottom) goto done;
      v = *--top;
    } while (k.visitMark[v] == k.mark);
  }
done:
  s.numNeighbors = (int32_t)(k.out - s.neighbors);
}

// The walk from a stack of frames, each the rest of a list (for lists too long
// for the pending stack's room): a vertex's adjacent vertices are visited in
// list order, each one's own subtree before the next.
void GatherByFrames(const GWKVec3* pos, MeshNeighborSearch& s, int32_t u) {
  Walk k(s);
  MeshNeighborFrame* const stack = s.stack;
  MeshNeighborFrame* top = stack;  // the next free frame

  // When w is not gathered yet and lies inside the radius, gathers and marks
  // it (the walk then goes on through w). Called only while the array has room.
  auto visit = [&](int32_t w) -> bool {
    if (k.visitMark[w] == k.mark || !k.Entry(pos[w])) return false;
    k.visitMark[w] = k.mark;
    k.out->vertex = w;
    ++k.out;
    return true;
  };

  const int32_t* const adjList = k.adjList;
  const int64_t* const adjStart = k.adjStart;
  if (visit(u)) {
    // The top frame lives in cur / end; the frames below it on the stack.
    const int32_t* cur = adjList + adjStart[u];
    const int32_t* end = adjList + adjStart[u + 1];
    while (k.out < k.outEnd) {
      if (cur == end) {
        if (top == stack) break;
        --top;
        cur = top->next;
        end = top->end;
        continue;
      }
      const int32_t w = *cur++;
      // Each accepted vertex is one neighbour, so the stack never passes maxNeighbors.
      if (visit(w)) {
        *top++ = MeshNeighborFrame{cur, end};
        cur = adjList + adjStart[w];
        end = adjList + adjStart[w + 1];
      }
    }
  }
  s.numNeighbors = (int32_t)(k.out - s.neighbors);
}

}  // namespace

void GatherMeshNeighbors(const GWKGeometry& geo, MeshNeighborSearch& s, int32_t u) {
  if (++s.mark == 0) {
    std::memset(s.visitMark, 0, sizeof *s.visitMark * (size_t)geo.numVert);
    s.mark = 1;
  }
  s.startVertex = u;
  s.center = geo.vertPos[u];
  if (s.maxNeighbors < 1)
    s.numNeighbors = 0;
  else if (s.pending)
    GatherPending(geo.vertPos, s, u);
  else
    GatherByFrames(geo.vertPos, s, u);
}

namespace {

// Owner of one call's scratch: the per-vertex arrays and the thread records.
class PcaScratch {
 public:
  explicit PcaScratch(GWKGeometry* geo)
      : geo_(geo),
        nbrNrm(nullptr),
        weight(nullptr),
        weight2(nullptr),
        records(nullptr),
        numRecords(0),
        adjacency{nullptr, nullptr, 0} {}
  ~PcaScratch() {
    GWKMemTracker* t = &geo_->header;
    for (int32_t i = 0; i < numRecords; ++i) FreeMeshNeighborSearch(records[i], *geo_);
    GWKFree(t, &records);
    FreeFlatAdjacency(adjacency, *geo_);
    GWKFree(t, &nbrNrm);
    GWKFree(t, &weight);
    GWKFree(t, &weight2);
  }
  PcaScratch(const PcaScratch&) = delete;
  PcaScratch& operator=(const PcaScratch&) = delete;

  int32_t Alloc(int32_t threads, bool blur, int32_t maxNeighbors, float radius2,
                const int32_t* adjNum, int32_t* const* adj) {
    GWKMemTracker* t = &geo_->header;
    const int32_t n = geo_->numVert;
    if (GWKAlloc(t, &nbrNrm, n) != ERR_NONE || GWKAlloc(t, &weight, n) != ERR_NONE ||
        (blur && GWKAlloc(t, &weight2, n) != ERR_NONE))
      return ERR_MEMORY;
    if (BuildFlatAdjacency(adjacency, *geo_, adjNum, adj) != ERR_NONE) return ERR_MEMORY;
    if (GWKAlloc(t, &records, threads, true) != ERR_NONE) return ERR_MEMORY;
    numRecords = threads;
    for (int32_t i = 0; i < threads; ++i)
      if (AllocMeshNeighborSearch(records[i], *geo_, maxNeighbors, radius2, adjacency) !=
          ERR_NONE)
        return ERR_MEMORY;
    return ERR_NONE;
  }

 private:
  GWKGeometry* geo_;

 public:
  GWKVec3* nbrNrm;
  float* weight;
  float* weight2;
  MeshNeighborSearch* records;
  int32_t numRecords;
  FlatAdjacency adjacency;
};

// dst(v) = (mean of src over v's adjacent vertices + src(v)) / 2; a vertex
// without adjacent vertices copies its value. Reads src, writes dst only; then
// after(v). A work-sharing loop of the enclosing team.
template <class After>
void BlurStep(int32_t numVert, const FlatAdjacency& adj, const float* src, float* dst,
              const After& after) {
#pragma omp for schedule(static)
  for (int32_t v = 0; v < numVert; ++v) {
    const int32_t* a = adj.List(v);
    const int32_t n = adj.Count(v);
    if (n <= 0) {
      dst[v] = src[v];
    } else {
      float sum = 0.0f;
      for (int32_t k = 0; k < n; ++k) sum += src[a[k]];
      dst[v] = (sum / (float)n + src[v]) * 0.5f;
    }
    after(v);
  }
}

int32_t PcaOnePass(GWKGeometry& geo, const PcaPass& pp, int32_t maxNeighbors,
                   int32_t blurIterations, bool storeWeightsInColor) {
  const int64_t nodes = geo.NodeCount();
  const int32_t threads = geo.threading == 1 ? DefaultTeamSize() : 1;
  if (!geo.polyNNrm) {
    int32_t err = geo.SetPolyNNrmFromVertNrm();
    if (err != ERR_NONE) return err;
  }
  int32_t* adjNum = geo._DynGetVertAdjVertNum();
  if (!adjNum) return ERR_DYN_VERT_ADJ_VERT_NUM;
  int32_t** adj = geo._DynGetVertAdjVertArr();
  if (!adj) return ERR_DYN_VERT_ADJ_VERT_ARR;
  GWKVec3* vertNrm = geo._DynGetVertNrm();
  if (!vertNrm) return ERR_DYN_VERT_NRM;

  const bool threaded = geo.threading == 1;
  PcaScratch sc(&geo);
  const float radius2 = (float)(pp.searchDistance * pp.searchDistance);
  if (sc.Alloc(threads, blurIterations >= 1, maxNeighbors, radius2, adjNum, adj) !=
      ERR_NONE)
    return ERR_MEMORY;
  if (storeWeightsInColor) {
    if (!geo.polyNCol && GWKAlloc(&geo.header, &geo.polyNCol, nodes) != ERR_NONE) return ERR_MEMORY;
    geo._DynFree(DYN_VERT_COL);
  }

  const int32_t numVert = geo.numVert;
  MeshNeighborSearch* records = sc.records;
  GWKVec3* nbrNrm = sc.nbrNrm;
  float* weight = sc.weight;
  // Every vertex starts its record afresh, so any schedule gives the same bits;
  // neighbourhoods differ in size, hence dynamic.
#pragma omp parallel for schedule(dynamic, 256) if (threaded) num_threads(threads)
  for (int32_t v = 0; v < numVert; ++v) {
    int32_t tid = omp_get_thread_num();
    if (tid >= threads) tid = threads - 1;  // never outside the records
    PcaVertex(geo, vertNrm, pp, records[tid], v, nbrNrm, weight);
  }

  // The vertex normal pulled towards the neighbourhood's by the final weight.
  auto blend = [&](int32_t v) {
    const float w = weight[v];
    GWKVec3& V = vertNrm[v];
    GWKVec3 b(w * nbrNrm[v].x + (1.0f - w) * V.x, w * nbrNrm[v].y + (1.0f - w) * V.y,
              w * nbrNrm[v].z + (1.0f - w) * V.z);
    Normalise(&b);
    V = b;
  };
  auto none = [](int32_t) {};
  float* weight2 = sc.weight2;
  const FlatAdjacency& flat = sc.adjacency;
  // One team for the rest: each loop reads only what the loops before it wrote
  // (behind the barrier ending each one), so the bits do not depend on the
  // threads. The last blur step blends each vertex as soon as its weight is final.
#pragma omp parallel if (threaded) num_threads(threads)
  {
    for (int32_t r = 0; r < blurIterations; ++r) {
      BlurStep(numVert, flat, weight, weight2, none);
      if (r + 1 < blurIterations)
        BlurStep(numVert, flat, weight2, weight, none);
      else
        BlurStep(numVert, flat, weight2, weight, blend);
    }
    if (blurIterations < 1) {
#pragma omp for schedule(static)
      for (int32_t v = 0; v < numVert; ++v) blend(v);
    }
#pragma omp for schedule(static)
    for (int64_t i = 0; i < nodes; ++i) {
      // A node naming a vertex out of range (an illegal polygon) counts as weight 0.
      const int32_t v = geo.polyVInd[i];
      const bool in = (uint32_t)v < (uint32_t)numVert;
      if (storeWeightsInColor) {
        const float w = in ? weight[v] : 0.0f;
        geo.polyNCol[i] = GWKVec4(1.0f - w, w, 0.0f, 1.0f);
      }
      geo.polyNNrm[i] = in ? vertNrm[v] : GWKVec3();
    }
  }
  return ERR_NONE;
}

}  // namespace

int32_t Modify_CreateNormalsViaPCA(GWKGeometry& geo, int32_t passes, float strength,
                                   double searchDistance, double weightGamma, int32_t minNeighbors,
                                   int32_t maxNeighbors, float relativeBumpHeight,
                                   float relativeBumpLowCut, int32_t blurWeightIterations,
                                   bool storeWeightsInColor, char* debugLog) {
  if (!geo.vertPos || geo.numVert < 2 || geo.numPoly < 1 || passes < 1 || !(strength > 0.0f))
    return ERR_NONE;
  if (!(searchDistance > 0.0) || !(weightGamma > 0.0)) return ERR_ILLEGAL_PARAM;
  if (minNeighbors > maxNeighbors) return ERR_ILLEGAL_COMBINATION;
  if (maxNeighbors < 1) return ERR_ILLEGAL_PARAM;  // it sizes the neighbour arrays

  if (strength > 1.0f) strength = 1.0f;
  if (blurWeightIterations < 0) blurWeightIterations = 0;
  if (!(relativeBumpHeight >= 0.0f)) relativeBumpHeight = 0.0f;
  if (!(relativeBumpLowCut >= 0.0f)) relativeBumpLowCut = 0.0f;
  if (relativeBumpLowCut > 1.0f) relativeBumpLowCut = 1.0f;
  if (debugLog) debugLog[0] = 0;

  PcaPass pp;
  pp.minNeighbors = minNeighbors;
  pp.strength = strength;
  pp.searchDistance = searchDistance;
  pp.invSearchDistance = 1.0 / searchDistance;
  pp.weightGamma = weightGamma;
  pp.powTable = FindPowTable(weightGamma);
  pp.gammaCase = weightGamma == 1.0 ? 1 : weightGamma == 2.0 ? 2 : pp.powTable ? 3 : 0;
  pp.bump = (float)(relativeBumpHeight * searchDistance);
  pp.lowCut = pp.bump * relativeBumpLowCut;
  const float range = pp.bump - pp.lowCut;
  pp.invRange = range > 0.0f ? 1.0f / range : 1.0f;

  // Each pass starts from the normals the previous one wrote.
  for (int32_t pass = 0; pass < passes; ++pass) {
    int32_t err = PcaOnePass(geo, pp, maxNeighbors, blurWeightIterations, storeWeightsInColor);
    if (err != ERR_NONE) return err;
  }
  return ERR_NONE;
}
