// Triangle welding. Every corner starts as its own representative record; the cell
// pass joins close corners by re-pointing them to one representative, looking only
// at the corners of the same cell and of the 26 around it, which the cell-count grid
// locates in the soup. Collapsed triangles are then dropped and the representatives
// still in use become the vertices.
#include "mesher/weld_triangles.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "modifiers/modify.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

typedef float F32x4 __attribute__((vector_size(16)));
typedef int32_t I32x4 __attribute__((vector_size(16)));

// Own corners of a full cell plus those of its 26 neighbours.
constexpr int32_t kMaxCandidates = 27 * WELD_MAX_CELL_TRIANGLES * 3;

// The first cell from v on (at most n) with a count other than 0. Few cells cut the
// surface, so the zeros are passed over eight at a time.
int64_t NextCountedCell(const int8_t* counts, int64_t v, int64_t n) {
  for (; v + 8 <= n; v += 8) {
    uint64_t word;
    std::memcpy(&word, counts + v, sizeof word);
    if (word != 0) break;
  }
  while (v < n && counts[v] == 0) ++v;
  return v;
}

// Every count must lie in 0..12 (the candidate list holds no more) and the cells
// together may not claim more triangles than the soup has.
int32_t CheckCellCounts(const GWKVoxelGrid& grid, int64_t triangleCount) {
  const int8_t* counts = static_cast<const int8_t*>(grid.data);
  int64_t sum = 0;
  for (int64_t v = NextCountedCell(counts, 0, grid.voxelCount); v < grid.voxelCount;
       v = NextCountedCell(counts, v + 1, grid.voxelCount)) {
    if (counts[v] < 0 || counts[v] > WELD_MAX_CELL_TRIANGLES) return ERR_ILLEGAL_PARAM;
    sum += counts[v];
  }
  return sum > triangleCount ? ERR_ILLEGAL_PARAM : ERR_NONE;
}

// Output arrays of numVert vertices and numPoly triangles, owned by the geometry
// at once (so a failure is undone by Clear). Node normals only when asked for.
int32_t AllocOutput(GWKGeometry& geo, int32_t numVert, int32_t numPoly, bool nodeNormals) {
  GWKMemTracker* t = &geo.header;
  int32_t err = GWKAlloc(t, &geo.vertPos, numVert);
  if (err == ERR_NONE) err = GWKAlloc(t, &geo.polyVNum, numPoly);
  if (err == ERR_NONE) err = GWKAlloc(t, &geo.polyVInd, 3 * (int64_t)numPoly);
  if (err == ERR_NONE && nodeNormals) err = GWKAlloc(t, &geo.polyNNrm, 3 * (int64_t)numPoly);
  if (err != ERR_NONE) return err;
  geo.numVert = numVert;
  geo.numPoly = numPoly;
  for (int32_t p = 0; p < numPoly; ++p) geo.polyVNum[p] = 3;
  return ERR_NONE;
}

// Each corner its own vertex, normals as given.
int32_t BuildUnwelded(GWKGeometry& geo, const float* tri, const float* nrm, int32_t n) {
  const int32_t corners = 3 * n;
  int32_t err = AllocOutput(geo, corners, n, nrm != nullptr);
  if (err != ERR_NONE) return err;
  for (int32_t c = 0; c < corners; ++c) {
    geo.vertPos[c] = GWKVec3(tri[3 * c], tri[3 * c + 1], tri[3 * c + 2]);
    geo.polyVInd[c] = c;
    if (nrm) geo.polyNNrm[c] = GWKVec3(nrm[3 * c], nrm[3 * c + 1], nrm[3 * c + 2]);
  }
  return ERR_NONE;
}

// Working records of the weld, all charged to the geometry's header.
struct WeldState {
  int32_t corners;      // 3n
  float* pos;           // 3 per record (one record per corner)
  float* nrm;           // 3 per record, or null without normals
  int32_t* rep;         // per corner: its representative record
  int32_t* tris;        // triangle list, compacted by the degenerate pass
  int32_t* cellStart;   // per cell with triangles: first corner of them in the soup
  int32_t* vertexOf;    // per record: its vertex index, -1 while unnumbered (the cell
                        // pass borrows it, see JoinCells)
  uint8_t* seam;        // per record: 1 on a seam face, or null without a seam box
};

// 1 when p lies within tol of one of the box's six faces.
uint8_t OnSeam(const float* p, const float* box, float tol) {
  for (int a = 0; a < 3; ++a)
    if (std::fabs(p[a] - box[a]) <= tol || std::fabs(p[a] - box[3 + a]) <= tol) return 1;
  return 0;
}

// Squared distance under which two seam corners are one vertex: a few float steps
// of the coordinates, so that cells rounding a shared edge differently still meet.
float SeamJoin2(const float* p, float d2) {
  const float m = std::fmax(std::fabs(p[0]), std::fmax(std::fabs(p[1]), std::fabs(p[2])));
  const float e = 16.0f * FLT_EPSILON * m;
  return std::fmin(e * e, d2);
}

int32_t SetUp(GWKScratch<8>& scratch, const float* tri, const float* nrm, int32_t n,
              const GWKVoxelGrid& grid, const float* seamBox, float weldDistance,
              WeldState* s) {
  s->corners = 3 * n;
  s->nrm = nullptr;
  s->seam = nullptr;
  // One float past the last record: the reach test reads each position as four lanes.
  int32_t err = scratch.Alloc(&s->pos, 3 * (int64_t)s->corners + 1);
  if (err == ERR_NONE && nrm) err = scratch.Alloc(&s->nrm, 3 * (int64_t)s->corners);
  if (err == ERR_NONE) err = scratch.Alloc(&s->rep, s->corners);
  if (err == ERR_NONE) err = scratch.Alloc(&s->tris, n);
  if (err == ERR_NONE) err = scratch.Alloc(&s->cellStart, grid.voxelCount);
  if (err == ERR_NONE) err = scratch.Alloc(&s->vertexOf, s->corners);
  if (err == ERR_NONE && seamBox) err = scratch.Alloc(&s->seam, s->corners);
  if (err != ERR_NONE) return err;
  for (int64_t f = 0; f < 3 * (int64_t)s->corners; ++f) s->pos[f] = tri[f];
  s->pos[3 * (int64_t)s->corners] = 0.0f;
  if (nrm)
    for (int64_t f = 0; f < 3 * (int64_t)s->corners; ++f) s->nrm[f] = nrm[f];
  for (int32_t c = 0; c < s->corners; ++c) {
    s->rep[c] = c;
    s->vertexOf[c] = -1;
    if (s->seam) s->seam[c] = OnSeam(tri + 3 * (int64_t)c, seamBox, weldDistance);
  }
  for (int32_t t = 0; t < n; ++t) s->tris[t] = t;
  // Only cells with triangles are looked up.
  const int8_t* counts = static_cast<const int8_t*>(grid.data);
  int32_t start = 0;
  for (int64_t v = NextCountedCell(counts, 0, grid.voxelCount); v < grid.voxelCount;
       v = NextCountedCell(counts, v + 1, grid.voxelCount)) {
    s->cellStart[v] = start;
    start += 3 * counts[v];
  }
  return ERR_NONE;
}

// One cell's candidates and their distinct representatives ("entries"), with local
// mirrors of each entry's position and seam side. Whether a candidate joins depends
// on its representative alone, so the distance test runs once per entry.
struct CellCandidates {
  int32_t cand[kMaxCandidates];     // corner records, own corners first
  int32_t entryOf[kMaxCandidates];  // per candidate: its entry
  int32_t rep[kMaxCandidates];      // per entry: the representative
  int32_t side[kMaxCandidates];     // per entry: seam side, kRetired once joined
  float px[kMaxCandidates], py[kMaxCandidates], pz[kMaxCandidates];
  int32_t hit[kMaxCandidates];
  int32_t nc;
  int32_t ne;
  static constexpr int32_t kRetired = 2;  // a side no record has

  // Candidate c with representative r; s.vertexOf maps r to its entry meanwhile.
  void Add(WeldState& s, int32_t c, int32_t r) {
    int32_t& e = s.vertexOf[r];
    if (e < 0) NewEntry(s, r);
    cand[nc] = c;
    entryOf[nc++] = e;
  }
  void NewEntry(WeldState& s, int32_t r) {
    s.vertexOf[r] = ne;
    SetEntry(ne++, r, s.pos + 3 * (int64_t)r, s.seam);
  }
  // Entry e mirrors representative r at position q.
  void SetEntry(int32_t e, int32_t r, const float* q, const uint8_t* seam) {
    rep[e] = r;
    px[e] = q[0];
    py[e] = q[1];
    pz[e] = q[2];
    side[e] = seam ? seam[r] : 0;
  }
  // Gives vertexOf back its -1s.
  void Release(WeldState& s) const {
    for (int32_t e = 0; e < ne; ++e) s.vertexOf[rep[e]] = -1;
  }
};

// Box of the own entries' positions and how far beyond it a representative must lie
// to be out of reach of every join of the cell. A join moves a representative to the
// mean of points within `reach` (a bound on the true distance of a hit), so by at
// most reach plus the rounding of the mean; each own corner moves one representative
// once, so no representative drifts further than own times that, and a hit lies
// within reach of a drifted one. The rounding is bounded against the largest
// coordinate, so the box is used only when the margin is small against it, and
// never with a coordinate that is not finite. Its faces, worked out in double, are
// kept as the floats nearest inside them (the least at or above the low face, the
// greatest at or below the high one), so that a float coordinate compares with them
// exactly as with the faces; a box not used has infinite faces.
struct ReachBox {
  float lo[3], hi[3];
  // The faces as lanes; the fourth never refuses (see Outside4).
  F32x4 lo4, hi4;

  ReachBox(const CellCandidates& C, int32_t own, int32_t maxCand, double reach) {
    double big = 0.0, l[3], h[3];
    for (int a = 0; a < 3; ++a) {
      lo[a] = -HUGE_VALF;
      hi[a] = HUGE_VALF;
      l[a] = HUGE_VAL;
      h[a] = -HUGE_VAL;
    }
    SetLanes();
    for (int32_t e = 0; e < C.ne; ++e) {
      const double p[3] = {C.px[e], C.py[e], C.pz[e]};
      for (int a = 0; a < 3; ++a) {
        if (!(std::fabs(p[a]) <= DBL_MAX)) return;
        l[a] = p[a] < l[a] ? p[a] : l[a];
        h[a] = p[a] > h[a] ? p[a] : h[a];
        big = std::fabs(p[a]) > big ? std::fabs(p[a]) : big;
      }
    }
    // Mean of at most maxCand + 1 values no larger than 2 * big in magnitude.
    const double rounding = 2.0 * ((double)maxCand + 3.0) * FLT_EPSILON * (2.0 * big);
    const double margin = 1.01 * ((double)own + 1.0) * (reach + rounding) + 1e-30;
    if (!(margin <= big)) return;
    for (int a = 0; a < 3; ++a) {
      lo[a] = FloatAtOrAbove(l[a] - margin);
      hi[a] = -FloatAtOrAbove(-(h[a] + margin));
    }
    SetLanes();
  }
  void SetLanes() {
    lo4 = F32x4{lo[0], lo[1], lo[2], -HUGE_VALF};
    hi4 = F32x4{hi[0], hi[1], hi[2], HUGE_VALF};
  }
  // For a float x (also infinite or NaN) x < v exactly when x < FloatAtOrAbove(v).
  static float FloatAtOrAbove(double v) {
    if (v > FLT_MAX) return HUGE_VALF;
    if (v < -FLT_MAX) return -FLT_MAX;
    const float f = (float)v;
    return (double)f < v ? std::nextafter(f, HUGE_VALF) : f;
  }
  // Whether p[0 .. 2] lies outside the faces (a NaN never does); p[3] is read too,
  // any float: the fourth faces are infinite, so it never lies outside them.
  bool Outside4(const float* p) const {
    F32x4 v;
    std::memcpy(&v, p, sizeof v);
    const I32x4 out = (v < lo4) | (v > hi4);
#ifdef __SSE2__
    return _mm_movemask_ps((__m128)out) != 0;
#else
    return (out[0] | out[1] | out[2] | out[3]) != 0;
#endif
  }
};

// Candidates of one cell: its own corners first, then the corners of the
// neighbours' triangles that have not already collapsed onto one representative,
// less those whose representative is out of reach of every join of the cell (they
// would never be hit, so the joins and their order are the same without them).
void GatherCandidates(WeldState& s, const GWKVoxelGrid& grid, int32_t i, int32_t j, int32_t k,
                      int64_t cell, double reach, CellCandidates& C) {
  const int8_t* counts = static_cast<const int8_t*>(grid.data);
  const int32_t nx = grid.res[0], ny = grid.res[1], nz = grid.res[2];
  int64_t nbs[26];
  int32_t nn = 0, nbCorners = 0;
  for (int32_t dk = -1; dk <= 1; ++dk) {
    if (k + dk < 0 || k + dk >= nz) continue;
    for (int32_t dj = -1; dj <= 1; ++dj) {
      if (j + dj < 0 || j + dj >= ny) continue;
      for (int32_t di = -1; di <= 1; ++di) {
        if (i + di < 0 || i + di >= nx) continue;
        if (di == 0 && dj == 0 && dk == 0) continue;
        const int64_t nb = cell + di + (int64_t)nx * dj + grid.sliceStride * dk;
        if (counts[nb] == 0) continue;
        nbs[nn++] = nb;
        nbCorners += 3 * counts[nb];
      }
    }
  }
  C.nc = 0;
  C.ne = 0;
  const int32_t own = 3 * counts[cell];
  for (int32_t c = s.cellStart[cell]; c < s.cellStart[cell] + own; ++c) C.Add(s, c, s.rep[c]);
  const ReachBox box(C, own, own + nbCorners, reach);
  // Counts and arrays in locals: the stores into vertexOf could otherwise alias them.
  int32_t nc = C.nc, ne = C.ne;
  int32_t* __restrict vertexOf = s.vertexOf;
  const int32_t* __restrict recRep = s.rep;
  const float* __restrict pos = s.pos;
  const uint8_t* __restrict seam = s.seam;
  for (int32_t b = 0; b < nn; ++b) {
    const int32_t first = s.cellStart[nbs[b]];
    const int32_t end = first + 3 * counts[nbs[b]];
    for (int32_t c0 = first; c0 < end; c0 += 3) {
      const int32_t r[3] = {recRep[c0], recRep[c0 + 1], recRep[c0 + 2]};
      if (r[0] == r[1] && r[1] == r[2]) continue;
      // Every entry lies in the box (the own ones span it, the others passed its
      // test), so a corner is a candidate exactly when its representative does:
      // the three are tested before any entry is looked up.
      const float* pr[3] = {pos + 3 * (int64_t)r[0], pos + 3 * (int64_t)r[1],
                            pos + 3 * (int64_t)r[2]};
      const uint32_t in = (box.Outside4(pr[0]) ? 0u : 1u) | (box.Outside4(pr[1]) ? 0u : 2u) |
                          (box.Outside4(pr[2]) ? 0u : 4u);
      if (in == 0) continue;
      for (int32_t q = 0; q < 3; ++q) {
        if (!(in >> q & 1u)) continue;
        int32_t e = vertexOf[r[q]];
        if (e < 0) {
          e = ne++;
          vertexOf[r[q]] = e;
          C.SetEntry(e, r[q], pr[q], seam);
        }
        C.cand[nc] = c0 + q;
        C.entryOf[nc++] = e;
      }
    }
  }
  C.nc = nc;
  C.ne = ne;
}

// Joins to each own corner's representative every candidate whose representative
// lies strictly within the weld distance, then moves the representative to the
// mean of the round (each candidate counted, in candidate order). The test runs
// over the entries and the hits are then joined in candidate order. Within a round
// no tested position moves; a record moves at the end of its round, and its entry's
// mirror follows. Joined entries are retired, never tested again. Seam and inner
// records never join; seam records join only nearly equal ones and stay where they
// are.
void JoinCell(WeldState& s, CellCandidates& C, int32_t own, float d2) {
  int32_t* const hit = C.hit;
  const int32_t* const side = C.side;
  const float* const px = C.px;
  const float* const py = C.py;
  const float* const pz = C.pz;
  const int32_t ne = C.ne;
  for (int32_t o = 0; o < own; ++o) {
    const int32_t eo = C.entryOf[o];
    const int32_t r = C.rep[eo];
    float* p = s.pos + 3 * (int64_t)r;
    const float x = p[0], y = p[1], z = p[2];
    const int32_t onSeam = side[eo];
    const float r2 = onSeam ? SeamJoin2(p, d2) : d2;
    // Lanes do the same float steps as a scalar loop; only the integer flag is reduced.
    int32_t any = 0;
#pragma omp simd reduction(| : any)
    for (int32_t e = 0; e < ne; ++e) {
      const float dx = px[e] - x, dy = py[e] - y, dz = pz[e] - z;
      const float q2 = dx * dx + dy * dy + dz * dz;
      const int32_t h = ((q2 < r2) | (onSeam & (q2 == 0.0f) & (d2 > 0.0f))) & (e != eo) &
                        (side[e] == onSeam);
      hit[e] = h;
      any |= h;
    }
    if (any == 0) continue;
    float sum[3] = {x, y, z};
    float nsum[3] = {0, 0, 0};
    if (s.nrm) {
      const float* q = s.nrm + 3 * (int64_t)r;
      nsum[0] = q[0];
      nsum[1] = q[1];
      nsum[2] = q[2];
    }
    int32_t hits = 0;
    for (int32_t m = 0; m < C.nc; ++m) {
      const int32_t e = C.entryOf[m];
      if (!hit[e]) continue;
      ++hits;
      sum[0] += px[e];
      sum[1] += py[e];
      sum[2] += pz[e];
      if (s.nrm) {
        const float* qn = s.nrm + 3 * (int64_t)C.rep[e];
        nsum[0] += qn[0];
        nsum[1] += qn[1];
        nsum[2] += qn[2];
      }
      C.entryOf[m] = eo;
      s.rep[C.cand[m]] = r;
    }
    for (int32_t e = 0; e < ne; ++e)
      if (hit[e]) C.side[e] = CellCandidates::kRetired;
    const float inv = 1.0f / (float)(hits + 1);
    if (!onSeam) {
      p[0] = sum[0] * inv;
      p[1] = sum[1] * inv;
      p[2] = sum[2] * inv;
    }
    if (s.nrm) {
      float* pn = s.nrm + 3 * (int64_t)r;
      pn[0] = nsum[0] * inv;
      pn[1] = nsum[1] * inv;
      pn[2] = nsum[2] * inv;
    }
    C.px[eo] = p[0];
    C.py[eo] = p[1];
    C.pz[eo] = p[2];
  }
}

// The cells in index order (x fastest), each with a count above 0 (the counts are
// checked to lie in 0..12). vertexOf, all -1 until the numbering, serves each cell
// as its map from representatives to entries.
void JoinCells(WeldState& s, const GWKVoxelGrid& grid, float d2) {
  const int8_t* counts = static_cast<const int8_t*>(grid.data);
  const int64_t n = grid.voxelCount;
  const int64_t nx = grid.res[0];
  const int64_t slice = grid.sliceStride;
  // A hit's true distance: the float test, its rounding and underflow allowed for.
  const double reach = std::sqrt((double)d2) * (1.0 + 1e-5) + 1e-20;
  CellCandidates C;
  for (int64_t cell = NextCountedCell(counts, 0, n); cell < n;
       cell = NextCountedCell(counts, cell + 1, n)) {
    const int32_t k = (int32_t)(cell / slice);
    const int64_t inPlane = cell - (int64_t)k * slice;
    const int32_t j = (int32_t)(inPlane / nx);
    const int32_t i = (int32_t)(inPlane - (int64_t)j * nx);
    GatherCandidates(s, grid, i, j, k, cell, reach, C);
    JoinCell(s, C, 3 * counts[cell], d2);
    C.Release(s);
  }
}

// Drops every triangle with two corners on one representative, moving the last
// triangle into its place. Returns the triangles kept.
int32_t RemoveDegenerates(WeldState& s, int32_t n) {
  int32_t t = 0;
  while (t < n) {
    const int32_t c = 3 * s.tris[t];
    const int32_t a = s.rep[c], b = s.rep[c + 1], d = s.rep[c + 2];
    if (a == b || b == d || a == d)
      s.tris[t] = s.tris[--n];
    else
      ++t;
  }
  return n;
}

// Numbers the representatives by first use, then writes positions, indices and,
// with normals, the normalised vertex normals into the node normals and the cache.
int32_t WriteWelded(GWKGeometry& geo, WeldState& s, int32_t kept) {
  int32_t numVert = 0;
  for (int32_t t = 0; t < kept; ++t)
    for (int32_t q = 0; q < 3; ++q) {
      const int32_t r = s.rep[3 * s.tris[t] + q];
      if (s.vertexOf[r] < 0) s.vertexOf[r] = numVert++;
    }
  int32_t err = AllocOutput(geo, numVert, kept, s.nrm != nullptr);
  if (err == ERR_NONE && s.nrm) err = GWKAlloc(&geo.header, &geo.dyn.vertNrm, numVert);
  if (err != ERR_NONE) return err;
  for (int32_t t = 0; t < kept; ++t)
    for (int32_t q = 0; q < 3; ++q) {
      const int32_t r = s.rep[3 * s.tris[t] + q];
      const int32_t v = s.vertexOf[r];
      geo.polyVInd[3 * t + q] = v;
      const float* p = s.pos + 3 * (int64_t)r;
      geo.vertPos[v] = GWKVec3(p[0], p[1], p[2]);
      if (!s.nrm) continue;
      const float* m = s.nrm + 3 * (int64_t)r;
      GWKVec3 nv(m[0], m[1], m[2]);
      const float len = std::sqrt(nv.x * nv.x + nv.y * nv.y + nv.z * nv.z);
      if (len >= 1e-15f) nv = GWKVec3(nv.x / len, nv.y / len, nv.z / len);
      geo.dyn.vertNrm[v] = nv;
      geo.polyNNrm[3 * t + q] = nv;
    }
  return ERR_NONE;
}

int32_t BuildWelded(GWKGeometry& geo, const float* tri, const float* nrm, int32_t n,
                    const GWKVoxelGrid& grid, float weldDistance, const float* seamBox) {
  // Records, representatives and lists; freed on every return.
  GWKScratch<8> scratch(&geo.header);
  WeldState s;
  int32_t err = SetUp(scratch, tri, nrm, n, grid, seamBox, weldDistance, &s);
  if (err != ERR_NONE) return err;
  // Close corners of neighbouring cells onto one representative.
  JoinCells(s, grid, weldDistance * weldDistance);
  // Triangles that lost a side.
  const int32_t kept = RemoveDegenerates(s, n);
  if (kept == 0) return ERR_NONE;
  // The representatives still in use become the vertices.
  return WriteWelded(geo, s, kept);
}

}  // namespace

int32_t BuildGeometryFromTriangles(GWKGeometry& geometry, const float* triangles,
                                   const float* normals, int32_t triangleCount,
                                   const GWKVoxelGrid* cellCounts, float weldDistance,
                                   const float* seamBox) {
  geometry.Clear();

  // An empty tile: a position block without vertices.
  if (triangleCount == 0) {
    int32_t err = GWKAlloc(&geometry.header, &geometry.vertPos, 1);
    if (err == ERR_NONE) err = Modify_Clean(geometry, true, true, false);
    if (err != ERR_NONE) geometry.Clear();
    return err;
  }
  if (!triangles || triangleCount < 0) return ERR_ILLEGAL_PARAM;
  // Corner indices and the vertex count are int32.
  if (triangleCount > INT32_MAX / 3) return ERR_MEMORY;

  int32_t err;
  if (!cellCounts || triangleCount == 1 || !(weldDistance >= 0)) {
    err = BuildUnwelded(geometry, triangles, normals, triangleCount);
  } else if (!cellCounts->data) {
    err = ERR_INVALID_STATE;
  } else if (cellCounts->bitDepth != BD_INT8) {
    err = ERR_GRID_BIT_DEPTH_MISMATCH;
  } else {
    // The counts steer every read of the soup; they must fit it.
    err = CheckCellCounts(*cellCounts, triangleCount);
    if (err == ERR_NONE)
      err = BuildWelded(geometry, triangles, normals, triangleCount, *cellCounts, weldDistance,
                        seamBox);
  }
  if (err == ERR_NONE) err = Modify_Clean(geometry, true, true, false);
  if (err != ERR_NONE) geometry.Clear();
  return err;
}
