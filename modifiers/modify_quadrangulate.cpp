// Quadrangulation: pairs of triangles around each vertex become quads where
// the quad is nearly rectangular and the two triangles nearly coplanar. The
// best-shaped quads form first (a pass at half the corner limit, then one at
// the full limit).
#include <emmintrin.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "modifiers/modify.h"
#include "geometry/dyn_common.h"
#include "geometry/geometry_edit.h"

namespace {

constexpr float kDegToRad = 0.017453292f;
constexpr float kRightAngle = 1.5707963f;

constexpr uint8_t kInQuad = 1;
constexpr uint8_t kNeverJoined = 2;  // names a vertex out of range; kept as it is

// The triangles of the geometry, numbered in polygon order, and the list of
// triangles around each vertex (ascending). Counts are int32, so a vertex may
// carry any number of triangles.
struct TriangleLists {
  int64_t* firstNode;  // per triangle: index of its first node
  uint8_t* consumed;   // per triangle: 0, kInQuad or kNeverJoined
  int64_t* vertStart;  // numVert + 1 offsets into tris
  int32_t* tris;       // triangle numbers, vertex after vertex
  int32_t numTris;
};

// The cosine of the angle between two vectors, clamped to [-1, 1] (NaN stays
// NaN); 1 when the product of their lengths is below 1e-15, so that acos of it
// is the angle, 0 there.
inline __attribute__((always_inline)) float AngleCos(const GWKVec3& e1, const GWKVec3& e2) {
  float len = Length(e1) * Length(e2);
  if (len < 1e-15f) return 1.0f;
  float c = Dot(e1, e2) / len;
  if (c > 1.0f) c = 1.0f;
  if (c < -1.0f) c = -1.0f;
  return c;
}

// The cosines at the quad's corners c_S, c_U, a and b (of the rays to a and b,
// a and b, c_U and c_S, c_U and c_S), lane by lane as AngleCos forms them: the
// same operations in the same order, four corners at once.
inline __attribute__((always_inline)) void CornerCosines(const GWKVec3& a, const GWKVec3& b,
                                                         const GWKVec3& pS, const GWKVec3& pU,
                                                         float out[4]) {
  const __m128 ax = _mm_setr_ps(pS.x, pU.x, a.x, b.x), ay = _mm_setr_ps(pS.y, pU.y, a.y, b.y),
               az = _mm_setr_ps(pS.z, pU.z, a.z, b.z);
  const __m128 x1 = _mm_sub_ps(_mm_setr_ps(a.x, a.x, pU.x, pU.x), ax),
               y1 = _mm_sub_ps(_mm_setr_ps(a.y, a.y, pU.y, pU.y), ay),
               z1 = _mm_sub_ps(_mm_setr_ps(a.z, a.z, pU.z, pU.z), az);
  const __m128 x2 = _mm_sub_ps(_mm_setr_ps(b.x, b.x, pS.x, pS.x), ax),
               y2 = _mm_sub_ps(_mm_setr_ps(b.y, b.y, pS.y, pS.y), ay),
               z2 = _mm_sub_ps(_mm_setr_ps(b.z, b.z, pS.z, pS.z), az);
  auto dot = [](__m128 px, __m128 py, __m128 pz, __m128 qx, __m128 qy, __m128 qz) {
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(px, qx), _mm_mul_ps(py, qy)), _mm_mul_ps(pz, qz));
  };
  const __m128 len = _mm_mul_ps(_mm_sqrt_ps(dot(x1, y1, z1, x1, y1, z1)),
                                _mm_sqrt_ps(dot(x2, y2, z2, x2, y2, z2)));
  __m128 c = _mm_div_ps(dot(x1, y1, z1, x2, y2, z2), len);
  // min and max give their second operand where either is NaN: NaN stays NaN.
  c = _mm_max_ps(_mm_set1_ps(-1.0f), _mm_min_ps(_mm_set1_ps(1.0f), c));
  const __m128 small = _mm_cmplt_ps(len, _mm_set1_ps(1e-15f));
  c = _mm_or_ps(_mm_and_ps(small, _mm_set1_ps(1.0f)), _mm_andnot_ps(small, c));
  _mm_storeu_ps(out, c);
}

// Cosines that settle how acos(c) compares with an angle t without taking it:
// acos(c) > t where c < over, acos(c) < t where c > under. They lie a margin of
// 1e-5 (1 + |t|) beyond t, far more than acosf's error (an ulp or two) and the
// rounding of the double cosine (about 1e-8 in angle, at the ends); cosines
// nearer t, NaN, and a t within the margin of 0 or pi (or not finite) are left
// to the arc cosine.
struct CosineBounds {
  double over, under;
};

CosineBounds BoundsAround(double t) {
  constexpr double kPi = 3.14159265358979323846;
  const double m = 1e-5 * (1.0 + std::fabs(t));
  CosineBounds b{-std::numeric_limits<double>::infinity(),
                 std::numeric_limits<double>::infinity()};
  if (t + m > 0.0 && t + m < kPi) b.over = std::cos(t + m);
  if (t - m > 0.0 && t - m < kPi) b.under = std::cos(t - m);
  return b;
}

// The limits a pair is measured against, with their cosine bounds: the
// incidence angle, and the right angle less and plus the corner limit.
struct PairLimits {
  float incidence, stopAbove;
  CosineBounds incidenceAt, rightLess, rightMore;
};

PairLimits LimitsOf(float incidence, float stopAbove) {
  return PairLimits{incidence, stopAbove, BoundsAround(incidence),
                    BoundsAround((double)kRightAngle - stopAbove),
                    BoundsAround((double)kRightAngle + stopAbove)};
}

int32_t CornerOf(const int32_t* tri, int32_t v) {
  for (int32_t i = 0; i < 3; ++i)
    if (tri[i] == v) return i;
  return -1;
}

// A pair (S, U) of triangles sharing an edge through a vertex: their numbers,
// the corners of the quad, the deviation sum formed in corner order, and (in
// the pair table) the passes whose test the pair passes.
struct Pair {
  int32_t s, u;
  float deviationSum;
  uint8_t aS : 2, bS : 2, cS : 2, cU : 2;  // 16 bytes a pair: the search reads many
  uint8_t passes;                          // bit p: accepted in pass p
};

constexpr uint8_t kPending = 0x80;  // passes not known yet

// A triangle seen from its corner at (0..2): the vertices after and before it.
struct CornerView {
  int32_t next, prev;
  uint8_t at;
};

CornerView ViewFrom(const int32_t* tri, int32_t at) {
  return CornerView{tri[(at + 1) % 3], tri[(at + 2) % 3], (uint8_t)at};
}

// The quad's corners of the triangles S and U seen from a shared vertex v when
// they share an edge through it: S runs a, b, c_S, U runs b, a, c_U (positions
// 0..2 within each triangle).
bool SharedEdge(const CornerView& S, const CornerView& U, Pair* c) {
  if (S.next == U.prev) {  // shared edge (v, next in S)
    c->aS = S.at;
    c->bS = (uint8_t)((S.at + 1) % 3);
    c->cS = (uint8_t)((S.at + 2) % 3);
    c->cU = (uint8_t)((U.at + 1) % 3);
    return true;
  }
  if (S.prev == U.next) {  // shared edge (previous in S, v)
    c->aS = (uint8_t)((S.at + 2) % 3);
    c->bS = S.at;
    c->cS = (uint8_t)((S.at + 1) % 3);
    c->cU = (uint8_t)((U.at + 2) % 3);
    return true;
  }
  return false;
}

bool SharedEdge(const int32_t* S, const int32_t* U, int32_t v, Pair* c) {
  const int32_t iS = CornerOf(S, v), iU = CornerOf(U, v);
  if (iS < 0 || iU < 0) return false;
  return SharedEdge(ViewFrom(S, iS), ViewFrom(U, iU), c);
}

// What decides a pair's acceptance: the largest corner deviation from a right
// angle (NaN deviations never reject, so they are left out) and whether the
// two normals lie within the incidence limit.
struct PairTest {
  float maxDeviation;
  bool incident;
  bool Accepts(float d) const { return !(maxDeviation > d) && incident; }
};

// Measures the pair whose corners SharedEdge set: S, U are the triangles'
// vertex indices. A corner deviating by more than stopAbove ends the
// measuring: the pair is then rejected under every limit up to stopAbove just
// as when measured in full. A rejected pair's maxDeviation and deviationSum
// are never read (Accepts is false for a test that is not incident), so a
// pair whose cosines alone show it rejected, by its fold or by any corner, is
// rejected before any arc cosine.
PairTest MeasurePair(const GWKGeometry& geo, const int32_t* S, const int32_t* U,
                     const PairLimits& lim, Pair* c) {
  const GWKVec3& a = geo.vertPos[S[c->aS]];
  const GWKVec3& b = geo.vertPos[S[c->bS]];
  const GWKVec3& pS = geo.vertPos[S[c->cS]];
  const GWKVec3& pU = geo.vertPos[U[c->cU]];
  const PairTest rejected{std::numeric_limits<float>::infinity(), false};

  const float fold = AngleCos(Cross(Sub(a, pS), Sub(b, pS)), Cross(Sub(b, pU), Sub(a, pU)));
  if (fold < lim.incidenceAt.over) return rejected;
  // Corners of the quad (b, c_S, a, c_U), at c_S, c_U, a and b.
  float cosine[4];
  CornerCosines(a, b, pS, pU, cosine);
  for (int32_t k = 0; k < 4; ++k)
    if (cosine[k] > lim.rightLess.under || cosine[k] < lim.rightMore.over) return rejected;
  float sum = 0.0f, most = -std::numeric_limits<float>::infinity();
  for (int32_t k = 0; k < 4; ++k) {
    const float dev = std::fabs(kRightAngle - std::acos(cosine[k]));
    if (dev > lim.stopAbove) return rejected;
    if (dev > most) most = dev;
    sum += dev;
  }
  c->deviationSum = sum;
  return PairTest{most, fold > lim.incidenceAt.under || !(std::acos(fold) > lim.incidence)};
}

using Scratch = GWKScratch<20>;

// Polygons in blocks of kBlock for the parallel walks; per block the first
// node and the number of triangles before it (count + 1 entries each).
constexpr int32_t kBlock = 4096;

struct PolyBlocks {
  int64_t* node;
  int32_t* tri;
  int32_t count;
};

// Visits the polygons of block b in order: f(p, n, node, t) with p's corner
// count n, its first node and the number of triangles before it.
template <class F>
void ForEachPolyOf(const GWKGeometry& geo, const PolyBlocks& pb, int32_t b, F f) {
  const int32_t first = (int32_t)((int64_t)b * kBlock);
  const int32_t end = (int32_t)std::min<int64_t>(geo.numPoly, (int64_t)first + kBlock);
  int64_t node = pb.node[b];
  int32_t t = pb.tri[b];
  for (int32_t p = first; p < end; ++p) {
    const int32_t n = geo.polyVNum[p];
    f(p, n, node, t);
    node += n;
    t += n == 3;
  }
}

int32_t BuildPolyBlocks(const GWKGeometry& geo, bool threaded, Scratch& scratch, PolyBlocks* pb) {
  pb->count = (int32_t)(((int64_t)geo.numPoly + kBlock - 1) / kBlock);
  if (scratch.Alloc(&pb->node, (int64_t)pb->count + 1) != ERR_NONE ||
      scratch.Alloc(&pb->tri, (int64_t)pb->count + 1) != ERR_NONE)
    return ERR_MEMORY;
#pragma omp parallel for if (threaded) schedule(static)
  for (int32_t b = 0; b < pb->count; ++b) {
    const int32_t first = (int32_t)((int64_t)b * kBlock);
    const int32_t end = (int32_t)std::min<int64_t>(geo.numPoly, (int64_t)first + kBlock);
    int64_t nodes = 0;
    int32_t tris = 0;
    for (int32_t p = first; p < end; ++p) {
      nodes += geo.polyVNum[p];
      tris += geo.polyVNum[p] == 3;
    }
    pb->node[b + 1] = nodes;
    pb->tri[b + 1] = tris;
  }
  pb->node[0] = 0;
  pb->tri[0] = 0;
  for (int32_t b = 0; b < pb->count; ++b) {
    pb->node[b + 1] += pb->node[b];
    pb->tri[b + 1] += pb->tri[b];
  }
  return ERR_NONE;
}

bool InRange(const int32_t* tri, int32_t numVert) {
  return (uint32_t)tri[0] < (uint32_t)numVert && (uint32_t)tri[1] < (uint32_t)numVert &&
         (uint32_t)tri[2] < (uint32_t)numVert;
}

// Triangles per vertex; triangles naming a vertex out of range join no list.
// True when some vertex carries two or more.
bool CountPerVertex(const GWKGeometry& geo, const PolyBlocks& pb, bool threaded, int32_t* perVert) {
#pragma omp parallel for if (threaded) schedule(static)
  for (int32_t b = 0; b < pb.count; ++b)
    ForEachPolyOf(geo, pb, b, [&](int32_t, int32_t n, int64_t node, int32_t) {
      const int32_t* tri = geo.polyVInd + node;
      if (n != 3 || !InRange(tri, geo.numVert)) return;
      for (int32_t i = 0; i < 3; ++i) dyn::TakeSlot(perVert + tri[i], threaded);
    });
  // A mesh that is worth the work has such a vertex among its first.
  for (int32_t v = 0; v < geo.numVert; ++v)
    if (perVert[v] >= 2) return true;
  return false;
}

// Fills the lists at vertStart, perVert serving as the cursors: on one thread
// from the list's start in polygon order, so each vertex's triangles ascend;
// threads count the vertex's triangles back down, filling its list from the
// end in any order, and SortList puts it right.
void FillLists(const GWKGeometry& geo, const PolyBlocks& pb, bool threaded, int32_t* perVert,
               TriangleLists* tl) {
  if (!threaded)
    for (int32_t v = 0; v < geo.numVert; ++v) perVert[v] = 0;
#pragma omp parallel for if (threaded) schedule(static)
  for (int32_t b = 0; b < pb.count; ++b)
    ForEachPolyOf(geo, pb, b, [&](int32_t, int32_t n, int64_t node, int32_t t) {
      if (n != 3 || t >= tl->numTris) return;
      tl->firstNode[t] = node;
      const int32_t* tri = geo.polyVInd + node;
      if (!InRange(tri, geo.numVert)) {
        tl->consumed[t] = kNeverJoined;
        return;
      }
      for (int32_t i = 0; i < 3; ++i) {
        int32_t* at = perVert + tri[i];
        tl->tris[tl->vertStart[tri[i]] + (threaded ? dyn::TakeSlot(at, true, -1) - 1 : (*at)++)] = t;
      }
    });
}

// v's list ascending (insertion sort: lists are short).
void SortList(const TriangleLists& tl, int32_t v) {
  int32_t* list = tl.tris + tl.vertStart[v];
  const int64_t n = tl.vertStart[v + 1] - tl.vertStart[v];
  for (int64_t i = 1; i < n; ++i) {
    const int32_t x = list[i];
    int64_t j = i;
    for (; j > 0 && list[j - 1] > x; --j) list[j] = list[j - 1];
    list[j] = x;
  }
}

// The pairs of every vertex's list that share an edge through it, vertex after
// vertex and within a vertex in the order (k, l) of the search, measured up
// front on all threads. One thread goes without it: the search measures only
// the pairs it reaches, far fewer than all. The pairs of v run from start[v]
// to end[v], or to start[v + 1] without end.
struct PairTable {
  int64_t* start;  // numVert + 1 offsets into pairs
  Pair* pairs;
  int64_t* end;
  int64_t Begin(int32_t v) const { return start[v]; }
  int64_t End(int32_t v) const { return end ? end[v] : start[v + 1]; }
};

// Visits the pairs (k, l), k < l, of distinct triangles in the list of v that
// share an edge through v: f(s, u, corners). Each triangle of a short list is
// seen from v once, not once a pair.
template <class F>
void ForEachEdgePairOf(const GWKGeometry& geo, const TriangleLists& tl, int32_t v, F f) {
  const int32_t* list = tl.tris + tl.vertStart[v];
  const int64_t n = tl.vertStart[v + 1] - tl.vertStart[v];
  auto view = [&](int64_t k) {
    const int32_t* tri = geo.polyVInd + tl.firstNode[list[k]];
    return ViewFrom(tri, CornerOf(tri, v));
  };
  constexpr int64_t kShort = 48;
  CornerView seen[kShort];
  const bool isShort = n <= kShort;
  if (isShort)
    for (int64_t k = 0; k < n; ++k) seen[k] = view(k);
  Pair c;
  for (int64_t k = 0; k < n; ++k) {
    const CornerView S = isShort ? seen[k] : view(k);
    for (int64_t l = k + 1; l < n; ++l)
      // A triangle on one vertex twice (repeated corners) is listed twice there;
      // it never pairs with itself.
      if (list[l] != list[k] && SharedEdge(S, isShort ? seen[l] : view(l), &c))
        f(list[k], list[l], c);
  }
}

// Measures a pair of the table against both passes' corner limits d[p]
// (measured up to the larger one); passes gets bit p where pass p accepts it.
struct PairMeasure {
  const GWKGeometry& geo;
  const TriangleLists& tl;
  PairLimits lim;
  float d[2];
  void operator()(Pair* at) const {
    const int32_t* S = geo.polyVInd + tl.firstNode[at->s];
    const int32_t* U = geo.polyVInd + tl.firstNode[at->u];
    at->deviationSum = 0.0f;  // left as it is by an early stop
    const PairTest test = MeasurePair(geo, S, U, lim, at);
    at->passes = (uint8_t)(test.Accepts(d[0]) | test.Accepts(d[1]) << 1);
  }
};

// Writes v's pairs from at on, the first `room` of them, each listed at both
// ends a, b of its shared edge with the same corners: measured where v is a,
// left pending at b for ResolvePending. Returns how many v has.
int64_t WritePairsOf(const PairMeasure& measure, int32_t v, Pair* at, int64_t room) {
  const GWKGeometry& geo = measure.geo;
  int64_t n = 0;
  ForEachEdgePairOf(geo, measure.tl, v, [&](int32_t s, int32_t u, const Pair& corners) {
    if (n < room) {
      Pair* c = at + n;
      *c = corners;
      c->s = s;
      c->u = u;
      if (geo.polyVInd[measure.tl.firstNode[s] + c->aS] == v)
        measure(c);
      else
        c->passes = kPending;
    }
    ++n;
  });
  return n;
}

// The table, each vertex's list sorted on the way. Each vertex has room for
// as many pairs as it has triangles: all it has unless an edge through it
// joins three or more. Should some vertex have more, the table is made anew
// with the room each needs, counted.
int32_t BuildPairTable(const PairMeasure& measure, Scratch& scratch, PairTable* pt) {
  const TriangleLists& tl = measure.tl;
  const int32_t nv = measure.geo.numVert;
  if (scratch.Alloc(&pt->start, (int64_t)nv + 1) != ERR_NONE ||
      scratch.Alloc(&pt->end, nv > 0 ? nv : 1) != ERR_NONE ||
      scratch.Alloc(&pt->pairs, tl.vertStart[nv] > 0 ? tl.vertStart[nv] : 1) != ERR_NONE)
    return ERR_MEMORY;
  bool more = false;
#pragma omp parallel for schedule(dynamic, 1024) reduction(|| : more)
  for (int32_t v = 0; v < nv; ++v) {
    SortList(tl, v);
    const int64_t room = tl.vertStart[v + 1] - tl.vertStart[v];
    pt->start[v] = tl.vertStart[v];
    const int64_t n = WritePairsOf(measure, v, pt->pairs + pt->start[v], room);
    pt->end[v] = pt->start[v] + std::min(n, room);
    more = more || n > room;
  }
  if (!more) return ERR_NONE;
  scratch.Free(&pt->pairs);
  int64_t* count = pt->start + 1;
#pragma omp parallel for schedule(dynamic, 1024)
  for (int32_t v = 0; v < nv; ++v) count[v] = WritePairsOf(measure, v, nullptr, 0);
  pt->start[0] = 0;
  for (int32_t v = 0; v < nv; ++v) pt->start[v + 1] += pt->start[v];
  if (scratch.Alloc(&pt->pairs, pt->start[nv] > 0 ? pt->start[nv] : 1) != ERR_NONE)
    return ERR_MEMORY;
#pragma omp parallel for schedule(dynamic, 1024)
  for (int32_t v = 0; v < nv; ++v) {
    const int64_t room = pt->start[v + 1] - pt->start[v];
    pt->end[v] = pt->start[v] + WritePairsOf(measure, v, pt->pairs + pt->start[v], room);
  }
  return ERR_NONE;
}

// v's pending pairs take the results of their twins at a, measured there
// (never pending), or are measured when a lists none. Reads of a's pairs
// while a's own pending ones are resolved touch none of the fields written.
void ResolvePending(const PairMeasure& measure, const PairTable& pt, int32_t v) {
  for (int64_t i = pt.Begin(v); i < pt.End(v); ++i) {
    Pair* at = pt.pairs + i;
    if (at->passes != kPending) continue;
    const int32_t a = measure.geo.polyVInd[measure.tl.firstNode[at->s] + at->aS];
    const Pair* twin = nullptr;
    for (int64_t j = pt.Begin(a); j < pt.End(a) && !twin; ++j) {
      const Pair& e = pt.pairs[j];
      if (e.s == at->s && e.u == at->u && e.aS == at->aS && e.bS == at->bS && e.cS == at->cS &&
          e.cU == at->cU)
        twin = &e;
    }
    if (twin) {
      at->deviationSum = twin->deviationSum;
      at->passes = twin->passes;
    } else {
      measure(at);
    }
  }
}

// Vertices in blocks of kVertBlock for moving pairs down within a block.
constexpr int32_t kVertBlock = 1024;

// The pairs of the table that pass the test of each pass, in table order: the
// search of a pass reads only its own. Pass 0's few are copied out (one read of
// the table counts them, one fills); pass 1's stay in the table, moved down
// within blocks of vertices, so that no block as large is filled anew. Each
// vertex is first made ready by prepare(v), in the count's loop.
template <class Prepare>
int32_t SplitByPass(PairTable& all, int32_t numVert, Scratch& scratch, PairTable out[2],
                    Prepare prepare) {
  PairTable& first = out[0];
  if (scratch.Alloc(&first.start, (int64_t)numVert + 1) != ERR_NONE) return ERR_MEMORY;
#pragma omp parallel for schedule(dynamic, 1024)
  for (int32_t v = 0; v < numVert; ++v) {
    prepare(v);
    int64_t c = 0;
    for (int64_t i = all.Begin(v); i < all.End(v); ++i) c += all.pairs[i].passes & 1;
    first.start[v + 1] = c;
  }
  first.start[0] = 0;
  for (int32_t v = 0; v < numVert; ++v) first.start[v + 1] += first.start[v];
  if (scratch.Alloc(&first.pairs, first.start[numVert] > 0 ? first.start[numVert] : 1) !=
      ERR_NONE)
    return ERR_MEMORY;
  const int32_t blocks = (int32_t)(((int64_t)numVert + kVertBlock - 1) / kVertBlock);
#pragma omp parallel for schedule(static)
  for (int32_t b = 0; b < blocks; ++b) {
    const int32_t v0 = b * kVertBlock;
    const int32_t v1 = (int32_t)std::min<int64_t>(numVert, (int64_t)v0 + kVertBlock);
    int64_t to = all.Begin(v0);
    for (int32_t v = v0; v < v1; ++v) {
      Pair* zero = first.pairs + first.start[v];
      const int64_t from = all.Begin(v), till = all.End(v);
      all.start[v] = to;
      for (int64_t i = from; i < till; ++i) {
        const Pair c = all.pairs[i];
        if (c.passes & 1) *zero++ = c;
        if (c.passes & 2) all.pairs[to++] = c;
      }
      all.end[v] = to;
    }
  }
  first.end = nullptr;
  out[1] = all;
  return ERR_NONE;
}

// A later pass's view of the earlier one, which runs ahead of it: its count of
// steps done (published as it goes) and the last count read.
struct Ahead {
  const int32_t* done;
  int32_t seen;
  // Waits until the earlier pass is past triangle t's step.
  void WaitPast(int32_t t) {
    while (seen <= t) {
      __builtin_ia32_pause();
      seen = __atomic_load_n(done, __ATOMIC_ACQUIRE);
    }
  }
};

// A triangle's state. The earlier pass may write a triangle's state while a
// later one reads it (see WalkPass).
inline uint8_t StateOf(const TriangleLists& tl, int32_t t) {
  return __atomic_load_n(tl.consumed + t, __ATOMIC_RELAXED);
}

// Looks for the best of the first two acceptable pairs around v in the given
// pass (corner limit lim.stopAbove), from that pass's pairs when there is a
// table, else measuring the pairs in the same order as it goes; sets *quad to
// the pair and consumes both triangles. True when a quad was formed. With
// ahead, a pair whose triangles both look free is taken only once the earlier
// pass is past both, so that their states are final.
bool SearchVertex(const GWKGeometry& geo, const TriangleLists& tl, const PairTable& pt, int32_t v,
                  const PairLimits& lim, Ahead* ahead, Pair* quad) {
  Pair found[2];
  int32_t numFound = 0;
  if (pt.pairs) {
    // Each pair is written, and kept only when both its triangles are free: no
    // branch on the states, which the walk cannot foresee (but for the later
    // pass's wait on a free pair ahead of the earlier pass).
    for (int64_t i = pt.Begin(v), e = pt.End(v); i < e && numFound < 2; ++i) {
      const Pair& c = pt.pairs[i];
      found[numFound] = c;
      bool free = (StateOf(tl, c.s) | StateOf(tl, c.u)) == 0;
      if (ahead && free && std::max(c.s, c.u) >= ahead->seen) {
        ahead->WaitPast(std::max(c.s, c.u));
        free = (StateOf(tl, c.s) | StateOf(tl, c.u)) == 0;
      }
      numFound += free;
    }
  } else {
    const int32_t* list = tl.tris + tl.vertStart[v];
    const int64_t n = tl.vertStart[v + 1] - tl.vertStart[v];
    for (int64_t k = 0; k < n && numFound < 2; ++k) {
      if (tl.consumed[list[k]]) continue;
      for (int64_t l = k + 1; l < n && numFound < 2; ++l) {
        // A triangle on one vertex twice (repeated corners) is listed twice there;
        // it never pairs with itself.
        if (tl.consumed[list[l]] || list[l] == list[k]) continue;
        const int32_t* S = geo.polyVInd + tl.firstNode[list[k]];
        const int32_t* U = geo.polyVInd + tl.firstNode[list[l]];
        Pair& c = found[numFound];
        if (!SharedEdge(S, U, v, &c)) continue;
        c.s = list[k];
        c.u = list[l];
        numFound += MeasurePair(geo, S, U, lim, &c).Accepts(lim.stopAbove);
      }
    }
  }
  if (numFound == 0) return false;
  const Pair& c =
      (numFound == 2 && found[1].deviationSum * 0.25f < found[0].deviationSum * 0.25f) ? found[1]
                                                                                       : found[0];
  *quad = c;
  __atomic_store_n(tl.consumed + c.s, kInQuad, __ATOMIC_RELAXED);
  __atomic_store_n(tl.consumed + c.u, kInQuad, __ATOMIC_RELAXED);
  return true;
}

// How many triangles ahead the walk asks for its corners' data.
constexpr int32_t kAhead = 16;

// For the corners of triangle far: their flags and list offsets; for those of
// triangle near: their pairs and the states of the first pair's triangles.
void Prefetch(const GWKGeometry& geo, const TriangleLists& tl, const PairTable& pt,
              const uint8_t* visited, int32_t far, int32_t near) {
  if (far < tl.numTris)
    for (int32_t i = 0; i < 3; ++i) {
      const uint32_t v = (uint32_t)geo.polyVInd[tl.firstNode[far] + i];
      if (v >= (uint32_t)geo.numVert) continue;
      __builtin_prefetch(visited + v);
      __builtin_prefetch(pt.start + v);
      if (pt.end) __builtin_prefetch(pt.end + v);
    }
  if (near < tl.numTris)
    for (int32_t i = 0; i < 3; ++i) {
      const uint32_t v = (uint32_t)geo.polyVInd[tl.firstNode[near] + i];
      if (v >= (uint32_t)geo.numVert) continue;
      const Pair* first = pt.pairs + pt.Begin(v);
      __builtin_prefetch(first);
      if (pt.Begin(v) < pt.End(v)) {
        __builtin_prefetch(tl.consumed + first->s);
        __builtin_prefetch(tl.consumed + first->u);
      }
    }
}

// One pass of the walk: triangles in polygon order; a vertex's first visit, at
// a triangle not yet in a quad, searches its pairs. Quad k goes to out[k * step].
// A step touches only triangles around its corners. Once a pass is past a
// triangle's step, that triangle's state is final: the step visited all its
// corners, or the triangle was in a quad already, and a later pass, which
// takes only free triangles, never writes it. A triangle in a quad stays in it.
// So a later pass may run behind an earlier one (doneBefore: the earlier pass's
// count of steps done): its step at a triangle waits until the earlier pass is
// past that triangle, and its search until it is past a pair's triangles when
// both look free. The later pass writes only triangles that stay free through
// the earlier pass, whose steps then have visited all their corners, so its
// writes meet none of the earlier pass's reads. With done, the pass publishes
// its own count.
void WalkPass(const GWKGeometry& geo, const TriangleLists& tl, const PairTable& pairs,
              const PairLimits& lim, uint8_t* visited, Pair* out, int64_t step, int64_t maxQuads,
              const int32_t* doneBefore, int32_t* done, int64_t* quads) {
  const int32_t nv = geo.numVert;
  // A vertex without pairs in the pass (with a table) searches none: its visit
  // changes nothing and is made up front, so the walk skips its search.
  if (pairs.pairs)
    for (int32_t v = 0; v < nv; ++v) visited[v] = pairs.End(v) == pairs.Begin(v);
  else
    for (int32_t v = 0; v < nv; ++v) visited[v] = 0;
  int64_t q = 0;
  Ahead ahead{doneBefore, doneBefore ? __atomic_load_n(doneBefore, __ATOMIC_ACQUIRE) : 0};
  // Triangles in polygon order. The walk waits on memory: the lists of the
  // corners a few triangles ahead are fetched early.
  for (int32_t tri = 0; tri < tl.numTris; ++tri) {
    if (pairs.pairs) Prefetch(geo, tl, pairs, visited, tri + kAhead, tri + kAhead / 2);
    if (doneBefore) ahead.WaitPast(tri);
    if (done && (tri & 63) == 0) __atomic_store_n(done, tri, __ATOMIC_RELEASE);
    if (tl.consumed[tri]) continue;
    const int32_t* corner = geo.polyVInd + tl.firstNode[tri];
    for (int32_t i = 0; i < 3; ++i) {
      const int32_t v = corner[i];
      if ((uint32_t)v >= (uint32_t)nv || visited[v]) continue;
      visited[v] = 1;
      if (q < maxQuads &&
          SearchVertex(geo, tl, pairs, v, lim, doneBefore ? &ahead : nullptr, out + q * step))
        ++q;
    }
  }
  if (done) __atomic_store_n(done, tl.numTris, __ATOMIC_RELEASE);
  *quads = q;
}

// The quads of both passes in the order found: pass 0's from the front of at,
// pass 1's from the back downwards.
struct QuadList {
  const Pair* at;
  int64_t first, second, size;
  int64_t Count() const { return first + second; }
  const Pair& At(int64_t q) const { return q < first ? at[q] : at[size - 1 - (q - first)]; }
};

// Survivors in their old order, then the quads in the order found, each of the
// source nodes (b, c_S, a, c_U) of its pair. Blocks of
// polygons land at offsets known from the triangles each block lost; runs of
// survivors are copied at once.
int32_t Rebuild(GWKGeometry& geo, const PolyBlocks& pb, const TriangleLists& tl, bool threaded,
                const QuadList& found, Scratch& scratch) {
  const int64_t quads = found.Count();
  int32_t* lost = nullptr;  // per block: triangles before it that joined a quad
  if (scratch.Alloc(&lost, (int64_t)pb.count + 1) != ERR_NONE) return ERR_MEMORY;
#pragma omp parallel for if (threaded) schedule(static)
  for (int32_t b = 0; b < pb.count; ++b) {
    int32_t c = 0;
    for (int32_t t = pb.tri[b]; t < pb.tri[b + 1] && t < tl.numTris; ++t)
      c += tl.consumed[t] == kInQuad;
    lost[b + 1] = c;
  }
  lost[0] = 0;
  for (int32_t b = 0; b < pb.count; ++b) lost[b + 1] += lost[b];

  ModifyNewPolys out(&geo);
  if (out.Alloc(geo.numPoly - (int32_t)quads, geo.NodeCount() - 2 * quads) != ERR_NONE)
    return ERR_MEMORY;
  const int32_t firstQuad = geo.numPoly - (int32_t)(2 * quads);
  const int64_t firstQuadNode = geo.NodeCount() - 6 * quads;
  // The survivors and the quads land in separate parts: one team, no wait between.
#pragma omp parallel if (threaded)
  {
#pragma omp for schedule(static) nowait
    for (int32_t b = 0; b < pb.count; ++b) {
      int32_t to = (int32_t)((int64_t)b * kBlock) - lost[b];
      int64_t toNode = pb.node[b] - 3 * (int64_t)lost[b];
      int64_t runFrom = 0, runNodes = 0;
      ForEachPolyOf(geo, pb, b, [&](int32_t, int32_t n, int64_t node, int32_t t) {
        if (n == 3 && t < tl.numTris && tl.consumed[t] == kInQuad) return;
        out.polyVNum[to++] = (uint8_t)n;
        if (runNodes > 0 && runFrom + runNodes != node) {
          out.CopyNodes(toNode, runFrom, runNodes);
          toNode += runNodes;
          runNodes = 0;
        }
        if (runNodes == 0) runFrom = node;
        runNodes += n;
      });
      if (runNodes > 0) out.CopyNodes(toNode, runFrom, runNodes);
    }
#pragma omp for schedule(static)
    for (int64_t q = 0; q < quads; ++q) {
      const Pair& c = found.At(q);
      const int64_t s0 = tl.firstNode[c.s], u0 = tl.firstNode[c.u];
      const int64_t from[4] = {s0 + c.bS, s0 + c.cS, s0 + c.aS, u0 + c.cU};
      const int64_t to = firstQuadNode + 4 * q;
      out.polyVNum[firstQuad + q] = 4;
      for (int32_t i = 0; i < 4; ++i) out.polyVInd[to + i] = geo.polyVInd[from[i]];
      ForEachNodeArray(out, geo, [&](GWKArraySlot, auto* mine, auto* own) {
        if (mine)
          for (int32_t i = 0; i < 4; ++i) mine[to + i] = own[from[i]];
      });
    }
  }
  out.Install();
  return ERR_NONE;
}

}  // namespace

int32_t Modify_Quadrangulate(GWKGeometry& geo, float incidenceAngle,
                             float maxCornerRightAngleDeviation) {
  if (!geo.vertPos || geo.numVert < 1 || geo.numPoly < 2 || incidenceAngle < 0.0f) return ERR_NONE;
  const int32_t numTris = geo._DynGetNumPolyTris();
  if (numTris < 2) return ERR_NONE;

  // The pair table and the parallel walks need threads.
  const bool threaded = geo.threading == 1 && omp_get_max_threads() > 1;
  Scratch scratch(&geo.header);
  TriangleLists tl;
  tl.numTris = numTris;
  PolyBlocks pb;
  int32_t* perVert = nullptr;
  if (BuildPolyBlocks(geo, threaded, scratch, &pb) != ERR_NONE ||
      scratch.Alloc(&perVert, geo.numVert, true) != ERR_NONE) {
    geo._DynFree(DYN_ALL);
    return ERR_MEMORY;
  }
  if (!CountPerVertex(geo, pb, threaded, perVert)) return ERR_NONE;

  ModifyCacheDrop dropCache(&geo);
  const int64_t maxQuads = numTris / 2;
  uint8_t* visited = nullptr;
  Pair* found = nullptr;  // the quads' pairs: pass 0's from the front, pass 1's from the back
  if (scratch.Alloc(&tl.firstNode, numTris) != ERR_NONE ||
      scratch.Alloc(&tl.consumed, numTris, true) != ERR_NONE ||
      scratch.Alloc(&tl.vertStart, (int64_t)geo.numVert + 1) != ERR_NONE ||
      scratch.Alloc(&visited, (threaded ? 2 : 1) * (int64_t)geo.numVert) != ERR_NONE ||
      scratch.Alloc(&found, maxQuads) != ERR_NONE)
    return ERR_MEMORY;
  tl.vertStart[0] = 0;
  for (int32_t v = 0; v < geo.numVert; ++v) tl.vertStart[v + 1] = tl.vertStart[v] + perVert[v];
  if (scratch.Alloc(&tl.tris, tl.vertStart[geo.numVert]) != ERR_NONE) return ERR_MEMORY;
  FillLists(geo, pb, threaded, perVert, &tl);

  // Two passes: half the corner limit first, then the full limit.
  const float incidence = incidenceAngle * kDegToRad;
  const float d[2] = {maxCornerRightAngleDeviation * 0.5f * kDegToRad,
                      maxCornerRightAngleDeviation * kDegToRad};
  PairTable pt{nullptr, nullptr, nullptr}, ofPass[2] = {pt, pt};
  int32_t progress = 0;
  const PairMeasure measure{geo, tl, LimitsOf(incidence, d[0] > d[1] ? d[0] : d[1]), {d[0], d[1]}};
  if (threaded && BuildPairTable(measure, scratch, &pt) != ERR_NONE)
    return ERR_MEMORY;
  auto prepare = [&](int32_t v) { ResolvePending(measure, pt, v); };
  if (threaded && SplitByPass(pt, geo.numVert, scratch, ofPass, prepare) != ERR_NONE)
    return ERR_MEMORY;

  // Pass 0's quads fill found upwards, pass 1's downwards from the end: the
  // two never meet, as every quad takes two triangles of their own.
  int64_t quads[2] = {0, 0};
  auto walk = [&](int32_t pass, uint8_t* seen, const int32_t* doneBefore) {
    const int64_t step = pass == 0 ? 1 : -1;
    Pair* out = pass == 0 ? found : found + maxQuads - 1;
    WalkPass(geo, tl, ofPass[pass], LimitsOf(incidence, d[pass]), seen, out, step, maxQuads,
             doneBefore, pass == 0 ? &progress : nullptr, &quads[pass]);
  };
  if (!threaded) {
    walk(0, visited, nullptr);
    walk(1, visited, nullptr);
  } else {
    // Pass 1 runs behind pass 0 on a second thread.
#pragma omp parallel num_threads(2)
    {
      if (omp_get_num_threads() < 2) {
        walk(0, visited, nullptr);
        walk(1, visited + geo.numVert, nullptr);
      } else if (omp_get_thread_num() == 0) {
        walk(0, visited, nullptr);
      } else {
        walk(1, visited + geo.numVert, &progress);
      }
    }
  }
  // The tables go before the new polygons are made.
  for (void* block : {static_cast<void*>(ofPass[0].pairs), static_cast<void*>(ofPass[0].start),
                      static_cast<void*>(ofPass[1].pairs), static_cast<void*>(ofPass[1].start),
                      static_cast<void*>(ofPass[1].end)})
    if (block) scratch.Free(&block);

  return Rebuild(geo, pb, tl, threaded, QuadList{found, quads[0], quads[1], maxQuads}, scratch);
}
