// Smoothing: Laplacian passes with a pull-back against shrinking whose weight
// follows a per-vertex convexity measure. The pull-back is the HC correction of Vollmer,
// Mencl and Müller 1999, "Improved Laplacian smoothing of noisy surface meshes".
#include <atomic>
#include <cmath>
#include <cstdint>
#include <initializer_list>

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
// starts from, each at the corner the node flags of the positions at the call
// name: the first pass keeps that corner per polygon, read from the cache's
// node flags when it held them at the call, else formed from the positions (the
// same record without the flags of every node). The polygons' node offsets in
// blocks are fixed for the whole run too.
struct PolyNormals {
  const GWKGeometry* geo;
  const GWKNodeFlags* flags;  // null: not cached at the call
  const int64_t* blockStart;
  uint16_t* corner;
  GWKVec3* nrm;
};

// What the passes share: the start positions o and, with the pull-back, the
// differences d and the weights m; the two position buffers, the geometry's
// own first.
struct Passes {
  GWKVec3* pos[2];
  const GWKVec3* o;
  GWKVec3* d;
  float* m;
  int32_t count;     // passes
  int32_t measured;  // the first passes that renew the polygon normals and m
  bool blendLast;    // the last pass is blended by f
  float f;
  bool userAbort;
  // The heap blocks the call frees after the passes besides the position
  // buffer not kept; null ones are skipped.
  const void* spent[12];
};

// Vertices per chunk of a pass's loops: chunks are handed out as threads come
// free, so a thread held up (a busy machine) delays a chunk, not its whole
// share of the pass.
constexpr int32_t kVertChunk = 2048;

// Calls f(j) for the vertices of chunk c.
template <class F>
inline void ForChunk(int32_t c, int32_t numVert, F f) {
  const int32_t end = c < numVert / kVertChunk ? (c + 1) * kVertChunk : numVert;
  for (int32_t j = c * kVertChunk; j < end; ++j) f(j);
}

// Every pass in one thread team, two loops a pass. The first forms the
// Laplacian (and the differences) from the positions p the pass starts from
// and, when the measure is renewed, the polygon normals of p: both read p
// only, so one loop hands out polygon blocks and vertex chunks alike. The
// second renews the measure (from p and the normals) and pulls back, reading
// the neighbours' differences. Each polygon writes only its own normal and
// each vertex only its own m, q and d, so threads give the same bits. The
// keys are polled once before each pass, by one thread, for the pass after
// the one running (the same polls in the same order). Returns the passes run.
int32_t RunPasses(int32_t numVert, const Adjacency& a, const Weights& wt, const PolyNormals& pn,
                  const Passes& s, bool threaded) {
  if (s.userAbort && PlatformBothCtrlKeysDown()) return 0;
  const int32_t chunks = numVert / kVertChunk + 1;
  const int32_t blocks = s.o ? dyn::PolygonBlocks(pn.geo->numPoly) : 0;
  std::atomic<int32_t> done{s.count};  // lowered to the first cancelled pass
#pragma omp parallel if (threaded)
  {
    // Every block the passes write is zeroed first, each thread its piece: the
    // chunks handed out as threads come free then write pages already mapped.
    ZeroOwnPiece(s.pos[1], (int64_t)sizeof(GWKVec3) * numVert);
    if (s.o) {
      ZeroOwnPiece(s.d, (int64_t)sizeof(GWKVec3) * numVert);
      ZeroOwnPiece(s.m, (int64_t)sizeof(float) * numVert);
      ZeroOwnPiece(pn.nrm, (int64_t)sizeof(GWKVec3) * pn.geo->numPoly);
      ZeroOwnPiece(pn.corner, (int64_t)sizeof(uint16_t) * pn.geo->numPoly);
    }
#pragma omp barrier
    for (int32_t i = 0; i < s.count; ++i) {
      const GWKVec3* p = s.pos[i & 1];
      GWKVec3* q = s.pos[(i + 1) & 1];
      const bool renew = s.o && i < s.measured;
      const bool blend = s.blendLast && i + 1 == s.count;
      // Polygon blocks first (when renewed), then vertex chunks.
      const int32_t first = renew ? 0 : blocks;
#pragma omp for schedule(dynamic, 1) nowait
      for (int32_t b = first; b < blocks + chunks; ++b) {
        if (b < blocks) {
          dyn::ForEachPolygonOfBlock(pn.geo, pn.blockStart, b,
                                     [&](int32_t t, int64_t node, const int32_t* ind, int32_t n) {
                                       if (n < 3 || !dyn::PolyInRange(ind, n, numVert)) {
                                         pn.nrm[t] = GWKVec3();
                                         return;
                                       }
                                       if (i == 0)
                                         pn.corner[t] = pn.flags
                                                            ? dyn::NormalCorner(pn.flags + node, n)
                                                            : dyn::NormalCornerOf(p, ind, n);
                                       pn.nrm[t] = dyn::CornerNormal(p, ind, n, pn.corner[t]);
                                     });
          continue;
        }
        ForChunk(b - blocks, numVert, [&](int32_t j) {
          LaplacianAt(j, a, p, q, s.o, s.d);
          if (!s.o && blend) BlendAt(j, s.f, p, q);
        });
      }
      if (s.o) {
#pragma omp barrier
#pragma omp for schedule(dynamic, 1) nowait
        for (int32_t c = 0; c < chunks; ++c)
          ForChunk(c, numVert, [&](int32_t j) {
            if (renew) s.m[j] = wt.At(MeasureOf(j, a, p, pn.nrm, wt.w));
            PullBackAt(j, a, s.m, s.d, q);
            if (blend) BlendAt(j, s.f, p, q);
          });
      }
#pragma omp master
      if (i + 1 < s.count && s.userAbort && PlatformBothCtrlKeysDown())
        done.store(i + 1, std::memory_order_relaxed);
#pragma omp barrier
      if (done.load(std::memory_order_relaxed) <= i + 1) break;
    }
    // The blocks freed on return drop their pages here, the team side by side,
    // instead of in the free on the calling thread alone while the others wait.
    // On one thread that gains nothing: the free drops them anyway.
    if (threaded) {
      auto release = [](const void* b) {
        void* block = const_cast<void*>(b);
        ReleaseOwnPiece(block, (int64_t)PlatformUsableSize(block));
      };
      release(s.pos[(done.load(std::memory_order_relaxed) + 1) & 1]);
      for (const void* b : s.spent) release(b);
    }
  }
  return done.load(std::memory_order_relaxed);
}

// The second position buffer. Each pass writes one of it and the geometry's
// own from the other; the geometry then takes the one the last pass run wrote,
// and whichever block is not the geometry's own at the end is freed.
struct SpareBuffer {
  GWKMemTracker* t;
  GWKVec3* block = nullptr;
  ~SpareBuffer() { GWKFree(t, &block); }
};

// The cache's roomy adjacent-vertex lists, packed and so no longer read, taken
// over with their pages mapped (every requested slot was written; the heap's
// slack past them may not be): the pass scratch is laid out in them, 64-byte
// aligned, instead of in fresh blocks that would fault in page by page. Kept
// only when all of the scratch fits, so that the call never holds more than
// when the lists were freed first. Freed on return.
struct LentBlock {
  GWKMemTracker* t;
  char* block;
  char* at;
  char* end;
  LentBlock(GWKMemTracker* tracker, void* b)
      : t(tracker),
        block(static_cast<char*>(b)),
        at(block),
        end(block ? block + PlatformUsableSize(b) : nullptr) {}
  ~LentBlock() { GWKFreeBytes(t, reinterpret_cast<void**>(&block)); }
  LentBlock(const LentBlock&) = delete;
  LentBlock& operator=(const LentBlock&) = delete;

  void Drop() {
    GWKFreeBytes(t, reinterpret_cast<void**>(&block));
    at = end = nullptr;
  }
  // Frees the block unless arrays of all these byte sizes fit in it, one after
  // another, each 64-byte aligned.
  void KeepIfAllFit(std::initializer_list<uint64_t> sizes) {
    uintptr_t u = (uintptr_t)at;
    for (uint64_t bytes : sizes) {
      u = Aligned(u);
      if (!block || u > (uintptr_t)end || bytes > (uintptr_t)end - u) return Drop();
      u += bytes;
    }
  }
  // count T's laid out in the kept block (taken in KeepIfAllFit's order), else
  // from s.
  template <class T, class S>
  int32_t Take(S& s, T** out, int64_t count) {
    if (!block) return s.Alloc(out, count);
    const uintptr_t first = Aligned((uintptr_t)at);
    *out = reinterpret_cast<T*>(first);
    at = reinterpret_cast<char*>(first + sizeof(T) * (uint64_t)count);
    return ERR_NONE;
  }
  // p when the arrays are blocks of their own (the block dropped), else null.
  const void* Own(const void* p) const { return block ? nullptr : p; }

 private:
  static uintptr_t Aligned(uintptr_t u) { return (u + 63) & ~(uintptr_t)63; }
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

  Adjacency a{&geo, {nullptr, nullptr, 0}, nullptr, nullptr};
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
  GWKScratch<6> scratch(&geo.header);
  GWKVec3* orig = nullptr;  // positions at the call
  GWKVec3* diff = nullptr;
  float* pullWeight = nullptr;  // m(K) of every vertex
  if (GWKAlloc(&geo.header, &spare.block, nv) != ERR_NONE ||
      BuildFlatAdjacency(a.flat, geo, vertNum, vertArr) != ERR_NONE)
    return ERR_MEMORY;
  // The packed copy serves from here on.
  LentBlock lent(&geo.header, geo.dyn.vertAdjVertList);
  geo.dyn.vertAdjVertList = nullptr;
  geo._DynFree(DYN_VERT_ADJ_VERT);
  PolyNormals pn{&geo, nullptr, nullptr, nullptr, nullptr};
  if (pullBack) {
    const uint64_t v3 = sizeof(GWKVec3) * (uint64_t)nv, np = (uint64_t)geo.numPoly;
    lent.KeepIfAllFit({v3, v3, sizeof(float) * (uint64_t)nv, sizeof(GWKVec3) * np,
                       sizeof(uint16_t) * np});
    if (lent.Take(scratch, &orig, nv) != ERR_NONE || lent.Take(scratch, &diff, nv) != ERR_NONE ||
        lent.Take(scratch, &pullWeight, nv) != ERR_NONE)
      return ERR_MEMORY;
    // Copied on the threads, which first touch it when it is a fresh block.
    CopyBytes(orig, geo.vertPos, (int64_t)sizeof(GWKVec3) * nv, threaded);
    if (lent.Take(scratch, &pn.nrm, geo.numPoly) != ERR_NONE ||
        lent.Take(scratch, &pn.corner, geo.numPoly) != ERR_NONE)
      return ERR_DYN_POLY_NRM;
  } else {
    lent.Drop();  // no scratch to lay out
  }
  if (pullBack) {
    int64_t* blockStart = nullptr;
    pn.flags = geo.dyn.polyNodeFlags;
    if (scratch.Alloc(&blockStart, (int64_t)dyn::PolygonBlocks(geo.numPoly) + 1) != ERR_NONE)
      return ERR_DYN_POLY_NRM;
    dyn::PolygonBlockStarts(&geo, blockStart, threaded);
    pn.blockStart = blockStart;
  }

  // More passes than an int32 counts are never meant; the conversion would overflow.
  const double whole = std::ceil(iterations);
  const int32_t passes = whole < (double)INT32_MAX ? (int32_t)whole : INT32_MAX;
  // Freed on return: the lent block, the large scratch arrays of their own, the
  // packed lists and, of what the cache drop frees, the adjacent polygons and
  // the node flags held at the call.
  Passes ps{{geo.vertPos, spare.block},
            nullptr,
            diff,
            pullWeight,
            passes,
            0,
            false,
            0.0f,
            userAbort,
            {lent.block, lent.Own(orig), lent.Own(diff), lent.Own(pullWeight), lent.Own(pn.nrm),
             lent.Own(pn.corner), a.flat.start, a.flat.list, a.polyNum, a.polyArr,
             a.polyNum ? geo.dyn.vertAdjPolyList : nullptr, pn.flags}};
  if (pullBack) {
    ps.o = orig;
    ps.measured = numRecalcAngles > 1 ? numRecalcAngles : 1;
  }
  // The last pass is blended in by the fractional part of the iterations.
  if ((double)passes != iterations) {
    ps.blendLast = true;
    ps.f = (float)std::fmod(iterations, 1.0);
  }
  const int32_t done = RunPasses(nv, a, wt, pn, ps, threaded);
  // The geometry holds the positions the last pass run wrote.
  geo.vertPos = ps.pos[done & 1];
  spare.block = ps.pos[(done + 1) & 1];
  if (done < passes) return ERR_CANCELED;
  return ERR_NONE;
}
