// Smoothing: Laplacian passes with a pull-back against shrinking whose weight
// follows a per-vertex convexity measure. The pull-back is the HC correction of Vollmer,
// Mencl and Müller 1999, "Improved Laplacian smoothing of noisy surface meshes".
#include <cmath>

#include "core/copy_bytes.h"
#include "modifiers/modify.h"
#include "modifiers/flat_adjacency.h"
#include "geometry/dyn_common.h"
#include "geometry/geometry_edit.h"
#include "platform/platform.h"

namespace {

// 0.5 + 0.5 sin(a degrees), written as the cosine of the shifted angle.
float Threshold(float degrees) {
  return 0.5f - 0.5f * std::cos((degrees + 90.0f) * kPiFloat / 180.0f);
}

float Clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

// Thresholds (convex >= neutral >= concave) and pull-back weights per class.
struct Weights {
  float v, w, c;
  float convex, neutral, concave;

  float At(float k) const {
    if (k >= v) return convex;
    if (k <= c) return concave;
    if (k >= w) {
      float t = (k - w) / (v - w);
      return (1.0f - t) * neutral + t * convex;
    }
    float t = (k - c) / (w - c);
    return (1.0f - t) * concave + t * neutral;
  }
};

// The adjacent vertices (packed, so every pass reads about half the bytes of
// the cache's lists) and polygons of each vertex. Owns the packed lists.
struct Adjacency {
  GWKGeometry* geo;
  FlatAdjacency flat;
  const int32_t* polyNum;
  int32_t* const* polyArr;

  ~Adjacency() { FreeFlatAdjacency(flat, *geo); }
  int32_t NumVerts(int32_t j) const { return flat.Count(j); }
  const int32_t* Verts(int32_t j) const { return flat.List(j); }
};

// Component sums of v over the n listed indices, added in list order from 0.
inline GWKVec3 SumOver(const int32_t* list, int32_t n, const GWKVec3* v) {
  GWKVec3 s;
  for (int32_t i = 0; i < n; ++i) {
    const GWKVec3& r = v[list[i]];
    s.x += r.x;
    s.y += r.y;
    s.z += r.z;
  }
  return s;
}

// Convexity measure of vertex j from positions p and polygon normals nrm: the
// mean of 0.5 - 0.5 cos over its edges against the summed normal around it.
float MeasureOf(int32_t j, const Adjacency& a, const GWKVec3* p, const GWKVec3* nrm,
                float neutral) {
  const int32_t nv = a.NumVerts(j);
  if (nv < 2 || a.polyNum[j] < 2) return neutral;
  const GWKVec3 s = SumOver(a.polyArr[j], a.polyNum[j], nrm);
  const float len = Length(s);
  if (len < 1e-15f) return neutral;
  const GWKVec3 n(s.x / len, s.y / len, s.z / len);
  float sum = 0;
  for (int32_t i = 0; i < nv; ++i) {
    const GWKVec3 e = Sub(p[a.Verts(j)[i]], p[j]);
    const float el = Length(e);
    sum += el < 1e-15f ? neutral : 0.5f - 0.5f * (Dot(e, n) / el);
  }
  return sum / (float)nv;
}

// q[j] = mean of p over the adjacent vertices of j (p[j] where there are none).
// With o (the pull-back runs), also the HC difference of every vertex that
// has adjacent vertices, d = q - (o + p) / 2, while q[j] is at hand.
inline void LaplacianAt(int32_t j, const Adjacency& a, const GWKVec3* p, GWKVec3* q,
                        const GWKVec3* o, GWKVec3* d) {
  const int32_t nv = a.NumVerts(j);
  if (nv == 0) {
    q[j] = p[j];
    return;
  }
  const GWKVec3 s = SumOver(a.Verts(j), nv, p);
  const float inv = 1.0f / (float)nv;
  const GWKVec3 qj(s.x * inv, s.y * inv, s.z * inv);
  q[j] = qj;
  if (o)
    d[j] = GWKVec3(qj.x - (0.5f * o[j].x + 0.5f * p[j].x), qj.y - (0.5f * o[j].y + 0.5f * p[j].y),
                   qj.z - (0.5f * o[j].z + 0.5f * p[j].z));
}

// The HC correction, d being the differences the Laplacian left: q -= m (d / 2
// + mean of the neighbours' d / 2), m the pull-back weight of the vertex.
inline void PullBackAt(int32_t j, const Adjacency& a, const float* m, const GWKVec3* d,
                       GWKVec3* q) {
  const int32_t nv = a.NumVerts(j);
  if (nv == 0) return;
  const GWKVec3 s = SumOver(a.Verts(j), nv, d);
  const float mj = m[j];
  const float f = 0.5f / (float)nv;
  q[j] = GWKVec3(q[j].x - mj * (0.5f * d[j].x + f * s.x), q[j].y - mj * (0.5f * d[j].y + f * s.y),
                 q[j].z - mj * (0.5f * d[j].z + f * s.z));
}

// q[j] blended from p[j] by f (the fractional part of the iterations).
inline void BlendAt(int32_t j, float f, const GWKVec3* p, GWKVec3* q) {
  q[j] = GWKVec3((1.0f - f) * p[j].x + f * q[j].x, (1.0f - f) * p[j].y + f * q[j].y,
                 (1.0f - f) * p[j].z + f * q[j].z);
}

// The polygon normals the measure reads, renewed from the positions a pass
// starts from: the cache's node flags (as they were at the call) and the
// polygons' node offsets in blocks, both fixed for the whole run.
struct PolyNormals {
  const GWKGeometry* geo;
  const GWKNodeFlags* flags;
  const int64_t* blockStart;
  GWKVec3* nrm;
};

// What one pass reads and writes: positions p to q; with o (the pull-back
// runs) the differences d and the weights m, renewed (with the polygon
// normals) when renew is set; on the last pass of fractional iterations,
// blended by f.
struct Pass {
  const GWKVec3* p;
  GWKVec3* q;
  const GWKVec3* o;
  GWKVec3* d;
  float* m;
  bool renew;
  bool blend;
  float f;
};

// Vertices per chunk of a pass's loops: chunks are handed out as threads come
// free, so a thread held up (a busy machine) delays a chunk, not its whole
// share of the pass.
constexpr int32_t kVertChunk = 2048;

// One pass in one thread team: the polygon normals when the measure is
// renewed, then the measure and the Laplacian in one loop (both read p only),
// then the pull-back, which reads the neighbours' d. Each polygon writes only
// its own normal and each vertex only its own m, q and d, so threads give the
// same bits.
void RunPass(int32_t numVert, const Adjacency& a, const Weights& wt, const PolyNormals& pn,
             const Pass& s, bool threaded) {
  const bool blend = s.blend;
  const GWKVec3* nrm = s.renew ? pn.nrm : nullptr;
#pragma omp parallel if (threaded)
  {
    if (nrm) {
      const int32_t blocks = dyn::PolygonBlocks(pn.geo->numPoly);
#pragma omp for schedule(dynamic, 1)
      for (int32_t b = 0; b < blocks; ++b)
        dyn::ForEachPolygonOfBlock(
            pn.geo, pn.blockStart, b, [&](int32_t p, int64_t node, const int32_t* ind, int32_t n) {
              pn.nrm[p] = dyn::PolygonNormal(s.p, numVert, ind, n, pn.flags + node);
            });
    }
#pragma omp for schedule(dynamic, kVertChunk)
    for (int32_t j = 0; j < numVert; ++j) {
      if (nrm) s.m[j] = wt.At(MeasureOf(j, a, s.p, nrm, wt.w));
      LaplacianAt(j, a, s.p, s.q, s.o, s.d);
      if (!s.o && blend) BlendAt(j, s.f, s.p, s.q);
    }
    if (s.o) {
#pragma omp for schedule(dynamic, kVertChunk)
      for (int32_t j = 0; j < numVert; ++j) {
        PullBackAt(j, a, s.m, s.d, s.q);
        if (blend) BlendAt(j, s.f, s.p, s.q);
      }
    }
  }
}

// The second position buffer. Passes swap it with the geometry's own, so that
// the geometry always holds the positions a pass starts from; whichever block
// is not the geometry's own at the end is freed.
struct SpareBuffer {
  GWKMemTracker* t;
  GWKVec3* block = nullptr;
  ~SpareBuffer() { GWKFree(t, &block); }
};

}  // namespace

int32_t Modify_Smooth(GWKGeometry& geo, double iterations, float shrinkConvex, float shrinkNeutral,
                      float shrinkConcave, float angleConvex, float angleNeutral,
                      float angleConcave, int32_t numRecalcAngles) {
  return Modify_Smooth(geo, iterations, shrinkConvex, shrinkNeutral, shrinkConcave, angleConvex,
                       angleNeutral, angleConcave, numRecalcAngles, false);
}

int32_t Modify_Smooth(GWKGeometry& geo, double iterations, float shrinkConvex, float shrinkNeutral,
                      float shrinkConcave, float angleConvex, float angleNeutral,
                      float angleConcave, int32_t numRecalcAngles, bool userAbort) {
  if (!geo.vertPos || geo.numVert < 1 || geo.numPoly < 1) return ERR_NONE;
  if (!(iterations > (double)1e-12f)) return ERR_NONE;
  if (geo._DynGetNumPolyTwoMinus() != 0) return ERR_ILLEGAL_POLYS;

  ModifyCacheDrop dropCache(&geo);
  Weights wt;
  wt.v = Threshold(angleConvex);
  wt.w = std::fmin(Threshold(angleNeutral), wt.v);
  wt.c = std::fmin(Threshold(angleConcave), wt.w);
  wt.convex = 1.0f - Clamp01(shrinkConvex);
  wt.neutral = 1.0f - Clamp01(shrinkNeutral);
  wt.concave = 1.0f - Clamp01(shrinkConcave);
  const bool pullBack = wt.convex > 0 || wt.neutral > 0 || wt.concave > 0;

  Adjacency a{&geo, {nullptr, nullptr}, nullptr, nullptr};
  // Both adjacencies from one walk over the polygons when neither is cached.
  const int32_t bothAdj = DYN_VERT_ADJ_VERT | DYN_VERT_ADJ_POLY;
  if (pullBack && !geo.dyn.vertAdjVertArr && !geo.dyn.vertAdjPolyArr && !geo._DynCompute(bothAdj))
    return ERR_DYN_VERT_ADJ_VERT_NUM;  // the cache drop frees what was built
  const int32_t* vertNum = geo._DynGetVertAdjVertNum();
  if (!vertNum) return ERR_DYN_VERT_ADJ_VERT_NUM;
  int32_t* const* vertArr = geo._DynGetVertAdjVertArr();
  if (!vertArr) return ERR_DYN_VERT_ADJ_VERT_ARR;
  if (pullBack) {
    if (!(a.polyNum = geo._DynGetVertAdjPolyNum())) return ERR_DYN_VERT_ADJ_POLY_NUM;
    if (!(a.polyArr = geo._DynGetVertAdjPolyArr())) return ERR_DYN_VERT_ADJ_POLY_ARR;
  }

  const int32_t nv = geo.numVert;
  const bool threaded = geo.threading == 1;
  SpareBuffer spare{&geo.header};
  GWKScratch<5> scratch(&geo.header);
  GWKVec3* orig = nullptr;  // positions at the call
  GWKVec3* diff = nullptr;
  float* pullWeight = nullptr;  // m(K) of every vertex
  if (GWKAlloc(&geo.header, &spare.block, nv) != ERR_NONE ||
      BuildFlatAdjacency(a.flat, geo, vertNum, vertArr) != ERR_NONE)
    return ERR_MEMORY;
  geo._DynFree(DYN_VERT_ADJ_VERT);  // the packed copy serves from here on
  if (pullBack) {
    if (scratch.Alloc(&orig, nv) != ERR_NONE || scratch.Alloc(&diff, nv, true) != ERR_NONE ||
        scratch.Alloc(&pullWeight, nv) != ERR_NONE)
      return ERR_MEMORY;
    // Copied on the threads, which also first touch the fresh block.
    CopyBytes(orig, geo.vertPos, (int64_t)sizeof(GWKVec3) * nv, threaded);
  }
  PolyNormals pn{&geo, nullptr, nullptr, nullptr};
  if (pullBack) {
    int64_t* blockStart = nullptr;
    if (!(pn.flags = geo._DynGetPolyNodeFlags()) ||
        scratch.Alloc(&pn.nrm, geo.numPoly) != ERR_NONE ||
        scratch.Alloc(&blockStart, (int64_t)dyn::PolygonBlocks(geo.numPoly) + 1) != ERR_NONE)
      return ERR_DYN_POLY_NRM;
    dyn::PolygonBlockStarts(&geo, blockStart, threaded);
    pn.blockStart = blockStart;
  }

  // More passes than an int32 counts are never meant; the conversion would overflow.
  const double whole = std::ceil(iterations);
  const int32_t passes = whole < (double)INT32_MAX ? (int32_t)whole : INT32_MAX;
  const int32_t measured = numRecalcAngles > 1 ? numRecalcAngles : 1;
  for (int32_t i = 0; i < passes; ++i) {
    if (userAbort && PlatformBothCtrlKeysDown()) return ERR_CANCELED;
    Pass s{geo.vertPos, spare.block, nullptr, diff, pullWeight, false, false, 0.0f};
    if (pullBack) {
      s.o = orig;
      s.renew = i < measured;
    }
    // The last pass is blended in by the fractional part of the iterations.
    if (i + 1 == passes && (double)passes != iterations) {
      s.blend = true;
      s.f = (float)std::fmod(iterations, 1.0);
    }
    RunPass(nv, a, wt, pn, s, threaded);
    GWKVec3* q = spare.block;
    spare.block = geo.vertPos;
    geo.vertPos = q;
  }
  return ERR_NONE;
}
