// Marching cubes over a box of cells: a counting pass that sizes the soup exactly,
// then an emission pass that writes the triangles (and normals) straight into it.
// Both passes are instantiated per voxel type, so the cell loops never dispatch on
// the storage. Method: Lorensen and Cline 1987, "Marching cubes: a high resolution 3D
// surface construction algorithm".
#include "mesher/polygonize.h"

#include <Imath/half.h>

#include <cmath>
#include <cstddef>
#include <cstring>

#include "grid/interp.h"
#include "mesher/mc_tables.h"

namespace {

// Bits of one column step along x: bit 0 voxel (j, k), bit 1 (j+1, k), bit 2
// (j, k+1), bit 3 (j+1, k+1), each set when below the isolevel. At the cell's low
// x they are corners 0, 3, 4, 7; at its high x corners 1, 2, 5, 6.
struct ColumnMaps {
  uint8_t low[16];
  uint8_t high[16];
  constexpr ColumnMaps() : low{}, high{} {
    for (int m = 0; m < 16; ++m) {
      low[m] = (uint8_t)(((m & 1) ? 0x01 : 0) | ((m & 2) ? 0x08 : 0) | ((m & 4) ? 0x10 : 0) |
                         ((m & 8) ? 0x80 : 0));
      high[m] = (uint8_t)(((m & 1) ? 0x02 : 0) | ((m & 2) ? 0x04 : 0) | ((m & 4) ? 0x20 : 0) |
                          ((m & 8) ? 0x40 : 0));
    }
  }
};
constexpr ColumnMaps kColumn{};


// Zero-outside trilinear samples at p -+ delta along each axis, differenced.
inline void ZeroDifferences(const float* d, const int32_t res[3], const float p[3], float delta,
                            float out[3]) {
  InterpLinearZeroDifferencesF32(d, res, p, delta, out);
}
inline void ZeroDifferences(const half* d, const int32_t res[3], const float p[3], float delta,
                            float out[3]) {
  InterpLinearZeroDifferencesF16(d, res, p, delta, out);
}
inline void ZeroDifferences(const int8_t* d, const int32_t res[3], const float p[3], float delta,
                            float out[3]) {
  InterpLinearZeroDifferencesI8(d, res, p, delta, out);
}

// Inclusive cell range per axis, and its size.
struct CellBox {
  int32_t lo[3];
  int32_t hi[3];
  int32_t size[3];
};

// Clamps the requested cells to 1..n-3 per axis; false when an axis is left empty.
bool ClampCellBox(const int32_t res[3], const int32_t* minCell, const int32_t* maxCell,
                  CellBox* box) {
  for (int a = 0; a < 3; ++a) {
    int64_t lo = minCell ? minCell[a] : 0;
    int64_t hi = maxCell ? maxCell[a] : res[a];
    if (lo < 1) lo = 1;
    if (hi > (int64_t)res[a] - 3) hi = (int64_t)res[a] - 3;
    if (hi < lo) return false;
    box->lo[a] = (int32_t)lo;
    box->hi[a] = (int32_t)hi;
    box->size[a] = (int32_t)(hi - lo + 1);
  }
  return true;
}

// Voxels of v[0 .. n-1] below the isolevel, by the cell loops' strict test.
template <class T>
int32_t BelowCount(const T* v, int32_t n, float iso) {
  int32_t below = 0;
  for (int32_t o = 0; o < n; ++o) below += (int32_t)(iso > VoxelRead(v[o]));
  return below;
}
// Float rows four at a time: the same comparisons, counted in lanes.
template <>
int32_t BelowCount<float>(const float* v, int32_t n, float iso) {
  typedef float F32x4 __attribute__((vector_size(16)));
  typedef int32_t I32x4 __attribute__((vector_size(16)));
  const F32x4 level = {iso, iso, iso, iso};
  I32x4 lanes = {0, 0, 0, 0};
  int32_t o = 0;
  for (; o + 4 <= n; o += 4) {
    F32x4 x;
    std::memcpy(&x, v + o, sizeof x);
    lanes -= (I32x4)(level > x);
  }
  int32_t below = lanes[0] + lanes[1] + lanes[2] + lanes[3];
  for (; o < n; ++o) below += (int32_t)(iso > v[o]);
  return below;
}

// The four voxel rows that bound one row of cells, starting at the box's first x.
template <class T>
struct Rows {
  const T* r00;  // (j, k)
  const T* r10;  // (j + 1, k)
  const T* r01;  // (j, k + 1)
  const T* r11;  // (j + 1, k + 1)

  Rows(const GWKVoxelGrid& g, int32_t i, int32_t j, int32_t k) {
    const T* v = static_cast<const T*>(g.data);
    const ptrdiff_t sy = g.res[0];
    const ptrdiff_t sz = (ptrdiff_t)g.sliceStride;
    r00 = v + (ptrdiff_t)i + sy * j + sz * k;
    r10 = r00 + sy;
    r01 = r00 + sz;
    r11 = r01 + sy;
  }
  // Column bits at x offset o (strict test: equal and NaN are not below).
  uint32_t Column(ptrdiff_t o, float iso) const {
    return (iso > VoxelRead(r00[o]) ? 1u : 0u) | (iso > VoxelRead(r10[o]) ? 2u : 0u) |
           (iso > VoxelRead(r01[o]) ? 4u : 0u) | (iso > VoxelRead(r11[o]) ? 8u : 0u);
  }
};

// True when every column of the row's cells has the same bits, all 0 or all 15: the
// row's cells are then cases 0 or 255, which cut nothing in either table. The bits are
// the cell loops' own comparisons; only the integer masks are reduced.
template <class T>
bool RowCutsNothing(const Rows<T>& rows, int32_t cells, float iso) {
  const int32_t n = cells + 1;
  const int32_t below = BelowCount(rows.r00, n, iso) + BelowCount(rows.r10, n, iso) +
                        BelowCount(rows.r01, n, iso) + BelowCount(rows.r11, n, iso);
  return below == 0 || below == 4 * n;
}

// Counting pass: triangles per cell (into counts, when given, in loop order) and in all.
template <class T>
int64_t CountCells(const GWKVoxelGrid& g, const CellBox& b, float iso, const uint8_t* cellTris,
                   int8_t* counts) {
  int64_t total = 0;
  for (int32_t k = b.lo[2]; k <= b.hi[2]; ++k)
    for (int32_t j = b.lo[1]; j <= b.hi[1]; ++j) {
      Rows<T> rows(g, b.lo[0], j, k);
      if (RowCutsNothing(rows, b.size[0], iso)) {
        if (counts)
          for (int32_t x = 0; x < b.size[0]; ++x) *counts++ = 0;
        continue;
      }
      uint32_t prev = rows.Column(0, iso);
      for (int32_t x = 0; x < b.size[0]; ++x) {
        uint32_t next = rows.Column(x + 1, iso);
        uint8_t n = cellTris[kColumn.low[prev] | kColumn.high[next]];
        prev = next;
        if (counts) *counts++ = (int8_t)n;
        total += n;
      }
    }
  return total;
}

// Normals: negated central differences of the zero-outside trilinear samples of N.
template <class T>
struct NormalSampler {
  const T* data;
  const int32_t* res;
  const float* minCorner;
  float invCellSize;
  float delta;

  void At(const float p[3], float out[3]) const {
    const float u[3] = {(p[0] - minCorner[0]) * invCellSize - 0.5f,
                        (p[1] - minCorner[1]) * invCellSize - 0.5f,
                        (p[2] - minCorner[2]) * invCellSize - 0.5f};
    float n[3];
    ZeroDifferences(data, res, u, delta, n);
    float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (!(len < 1e-15f)) {
      n[0] /= len;
      n[1] /= len;
      n[2] /= len;
    }
    out[0] = n[0];
    out[1] = n[1];
    out[2] = n[2];
  }
};

inline void Copy3(const float* s, float* d) {
  d[0] = s[0];
  d[1] = s[1];
  d[2] = s[2];
}

// Normals of the vertices already emitted, by position. A cut edge serves up to four
// cells and a normal depends on its position alone, so a vertex met again at the
// same position (bit for bit) takes the normal first computed for it. Direct-mapped:
// a slot holds the last position hashed to it.
struct NormalCache {
  static constexpr int32_t kBits = 10;
  static constexpr int32_t kSlots = 1 << kBits;
  uint32_t key[kSlots][3];
  float n[kSlots][3];
  uint8_t used[kSlots];

  NormalCache() { std::memset(used, 0, sizeof used); }

  template <class T>
  void At(const NormalSampler<T>& s, const float p[3], float out[3]) {
    uint32_t b[3];
    std::memcpy(b, p, sizeof b);
    uint32_t h = (b[0] * 0x9E3779B1u) ^ (b[1] * 0x85EBCA77u) ^ (b[2] * 0xC2B2AE3Du);
    h = (h ^ (h >> 16)) * 0x7FEB352Du;
    const uint32_t slot = h >> (32 - kBits);
    uint32_t* k = key[slot];
    if (used[slot] && k[0] == b[0] && k[1] == b[1] && k[2] == b[2]) {
      Copy3(n[slot], out);
      return;
    }
    s.At(p, out);
    k[0] = b[0];
    k[1] = b[1];
    k[2] = b[2];
    Copy3(out, n[slot]);
    used[slot] = 1;
  }
};

// Whether the n counts from v on are all 0, eight at a time.
bool CountsZero(const int8_t* v, int32_t n) {
  int32_t x = 0;
  for (; x + 8 <= n; x += 8) {
    uint64_t word;
    std::memcpy(&word, v + x, sizeof word);
    if (word != 0) return false;
  }
  for (; x < n; ++x)
    if (v[x] != 0) return false;
  return true;
}

// Emission pass: the same cells, classified by the same comparisons, written at the
// next free place of the buffers. nrm null: no normals. With the counting pass's
// counts (loop order), only the cells it counted triangles in are classified again:
// a cell without triangles writes nothing (its normals would only fill the cache,
// which gives the same normal for a position either way).
template <class T>
void EmitCells(const GWKVoxelGrid& g, const CellBox& b, float iso, bool tets,
               const NormalSampler<T>* normal, NormalCache* cache, const int8_t* counts,
               float* tri, float* nrm) {
  const float cs = g.cellSize;
  for (int32_t k = b.lo[2]; k <= b.hi[2]; ++k) {
    const float z0 = ((float)k + 0.5f) * cs + g.minCorner[2];
    const float z1 = z0 + cs;
    for (int32_t j = b.lo[1]; j <= b.hi[1]; ++j, counts = counts ? counts + b.size[0] : nullptr) {
      const float y0 = ((float)j + 0.5f) * cs + g.minCorner[1];
      const float y1 = y0 + cs;
      Rows<T> rows(g, b.lo[0], j, k);
      if (counts ? CountsZero(counts, b.size[0]) : RowCutsNothing(rows, b.size[0], iso)) continue;
      // The column bits at x offset `at` (a column serves the cells on both sides).
      int32_t at = 0;
      uint32_t prev = rows.Column(0, iso);
      for (int32_t x = 0; x < b.size[0]; ++x) {
        if (counts && counts[x] == 0) continue;
        if (at != x) prev = rows.Column(x, iso);
        const uint32_t next = rows.Column(x + 1, iso);
        const uint32_t c = kColumn.low[prev] | kColumn.high[next];
        prev = next;
        at = x + 1;
        if (tets ? tetCellTriangleCount[c] == 0 : edgeTable[c] == 0) continue;

        const float val[8] = {VoxelRead(rows.r00[x]),     VoxelRead(rows.r00[x + 1]),
                              VoxelRead(rows.r10[x + 1]), VoxelRead(rows.r10[x]),
                              VoxelRead(rows.r01[x]),     VoxelRead(rows.r01[x + 1]),
                              VoxelRead(rows.r11[x + 1]), VoxelRead(rows.r11[x])};
        const float x0 = ((float)(b.lo[0] + x) + 0.5f) * cs + g.minCorner[0];
        const float x1 = x0 + cs;
        const float pos[8][3] = {{x0, y0, z0}, {x1, y0, z0}, {x1, y1, z0}, {x0, y1, z0},
                                 {x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}};

        if (!tets) {
          // One vertex (and normal) per cut edge, copied into every triangle using it.
          const uint16_t mask = edgeTable[c];
          float ev[12][3];
          float en[12][3];
          for (int e = 0; e < 12; ++e) {
            if (!(mask & (1u << e))) continue;
            const int from = mcEdgeCorners[e][0], to = mcEdgeCorners[e][1];
            InterpolateEdgeVertex(iso, pos[from], pos[to], val[from], val[to], ev[e]);
            if (nrm) cache->At(*normal, ev[e], en[e]);
          }
          const int8_t* row = triTable[c];
          for (int t = 0, n = mcTriangleCount[c]; t < n; ++t)
            for (int q = 0; q < 3; ++q) {
              const int e = row[3 * t + q];
              Copy3(ev[e], tri);
              tri += 3;
              if (nrm) {
                Copy3(en[e], nrm);
                nrm += 3;
              }
            }
        } else {
          const float* first = tri;
          for (int q = 0; q < 6; ++q) {
            const int8_t* tc = tetCorners[q];
            tri += 9 * PolygonizeTetrahedron(pos, val, tc[0], tc[1], tc[2], tc[3], iso, tri);
          }
          // Tetrahedra sharing an edge repeat its vertex; the normal depends on the
          // position alone, so an equal position reuses the first one's normal.
          if (nrm) {
            float* firstNrm = nrm;
            for (const float* v = first; v < tri; v += 3, nrm += 3) {
              const float* seen = first;
              while (seen < v && !(seen[0] == v[0] && seen[1] == v[1] && seen[2] == v[2])) seen += 3;
              if (seen < v)
                Copy3(firstNrm + (seen - first), nrm);
              else
                cache->At(*normal, v, nrm);
            }
          }
        }
      }
    }
  }
}

int64_t CountByDepth(const GWKVoxelGrid& g, const CellBox& b, float iso, bool tets, int8_t* counts) {
  const uint8_t* cellTris = tets ? tetCellTriangleCount : mcTriangleCount;
  switch (g.bitDepth) {
    case BD_FLOAT:
      return CountCells<float>(g, b, iso, cellTris, counts);
    case BD_HALF:
      return CountCells<half>(g, b, iso, cellTris, counts);
    default:
      return CountCells<int8_t>(g, b, iso, cellTris, counts);
  }
}

template <class T>
void EmitTyped(const GWKVoxelGrid& g, const CellBox& b, float iso, bool tets,
               const GWKVoxelGrid* n, float delta, const int8_t* counts, float* tri, float* nrm) {
  if (!nrm) {
    EmitCells<T>(g, b, iso, tets, nullptr, nullptr, counts, tri, nullptr);
    return;
  }
  const NormalSampler<T> s{static_cast<const T*>(n->data), n->res, n->minCorner, n->invCellSize,
                           delta};
  NormalCache cache;
  EmitCells<T>(g, b, iso, tets, &s, &cache, counts, tri, nrm);
}

void EmitByDepth(const GWKVoxelGrid& g, const CellBox& b, float iso, bool tets,
                 const GWKVoxelGrid* n, float delta, const int8_t* counts, float* tri,
                 float* nrm) {
  switch (g.bitDepth) {
    case BD_FLOAT:
      EmitTyped<float>(g, b, iso, tets, n, delta, counts, tri, nrm);
      break;
    case BD_HALF:
      EmitTyped<half>(g, b, iso, tets, n, delta, counts, tri, nrm);
      break;
    default:
      EmitTyped<int8_t>(g, b, iso, tets, n, delta, counts, tri, nrm);
      break;
  }
}

// Every corner voxel of the box on one side of the isolevel, by the cell loops'
// test; with noneBelow, every one not below it.
template <class T>
bool BoxCutsNothing(const GWKVoxelGrid& g, const CellBox& b, float iso, bool noneBelow = false) {
  const T* v = static_cast<const T*>(g.data);
  const ptrdiff_t sy = g.res[0];
  const ptrdiff_t sz = (ptrdiff_t)g.sliceStride;
  uint32_t any = 0, all = noneBelow ? 0 : 1;
  for (int32_t k = b.lo[2]; k <= b.hi[2] + 1; ++k)
    for (int32_t j = b.lo[1]; j <= b.hi[1] + 1; ++j) {
      const T* row = v + (ptrdiff_t)b.lo[0] + sy * j + sz * k;
      const int32_t below = BelowCount(row, b.size[0] + 1, iso);
      any |= below != 0;
      all &= below == b.size[0] + 1;
      if (any != all) return false;
    }
  return true;
}

// The normal grid must coincide with the density grid: data, bit depth,
// resolution, then cell size and corners compared as floats (NaN differs).
int32_t CheckNormalGrid(const GWKVoxelGrid& g, const GWKVoxelGrid& n) {
  if (!n.data) return ERR_INVALID_STATE;
  if (n.bitDepth != g.bitDepth) return ERR_GRID_BIT_DEPTH_MISMATCH;
  for (int a = 0; a < 3; ++a)
    if (n.res[a] != g.res[a]) return ERR_GRID_RES_MISMATCH;
  if (!SamePlacement(n, g)) return ERR_GRID_PLACEMENT_MISMATCH;
  return ERR_NONE;
}

}  // namespace

void InterpolateEdgeVertex(float isolevel, const float pA[3], const float pB[3], float vA, float vB,
                           float out[3]) {
  const float eps = 1e-5f;
  if (std::fabs(isolevel - vA) < eps) {
    Copy3(pA, out);
    return;
  }
  if (std::fabs(isolevel - vB) < eps) {
    Copy3(pB, out);
    return;
  }
  if (std::fabs(vA - vB) < eps) {
    Copy3(pA, out);
    return;
  }
  const float mu = (isolevel - vA) / (vB - vA);
  out[0] = pA[0] + mu * (pB[0] - pA[0]);
  out[1] = pA[1] + mu * (pB[1] - pA[1]);
  out[2] = pA[2] + mu * (pB[2] - pA[2]);
}

int32_t Polygonize(const GWKVoxelGrid& grid, const int32_t* minCell, const int32_t* maxCell,
                   float isolevel, float normalDelta, const GWKVoxelGrid* normalGrid,
                   float** triangles, float** normals, int32_t* triangleCount,
                   GWKVoxelGrid* cellCounts, GWKMemTracker* tracker, bool useTetrahedrons) {
  if (!triangleCount) return ERR_ILLEGAL_PARAM;
  *triangleCount = 0;
  if (triangles) *triangles = nullptr;
  if (normals) *normals = nullptr;
  if (!grid.data) return ERR_INVALID_STATE;
  if (grid.bitDepth != BD_FLOAT && grid.bitDepth != BD_HALF && grid.bitDepth != BD_INT8)
    return ERR_INVALID_STATE;
  // The buffers are charged to the tracker; without one there is nowhere to put them.
  if (triangles && !tracker) return ERR_ILLEGAL_PARAM;

  // Cells whose corners avoid the outermost voxel layer.
  CellBox box;
  if (!ClampCellBox(grid.res, minCell, maxCell, &box)) return ERR_NONE;

  // One count voxel per cell, filled by the counting pass in loop order.
  int8_t* counts = nullptr;
  if (cellCounts) {
    int32_t err = cellCounts->Create(box.size, BD_INT8, nullptr, false, false);
    if (err != ERR_NONE) return err;
    counts = static_cast<int8_t*>(cellCounts->data);
  }

  // Exact size of the soup before anything is allocated.
  const int64_t total = CountByDepth(grid, box, isolevel, useTetrahedrons, counts);
  if (total > POLYGONIZE_MAX_TRIANGLES) return ERR_TOO_MANY_TRIANGLES;
  *triangleCount = (int32_t)total;
  if (!triangles) return ERR_NONE;

  // Buffers of exactly that size; freed again on any failure below.
  GWKScratch<2> owned(tracker);
  float* tri = nullptr;
  float* nrm = nullptr;
  const GWKVoxelGrid* source = nullptr;
  int32_t err = owned.Alloc(&tri, total * 9);
  if (err == ERR_NONE && normals) {
    source = normalGrid ? normalGrid : &grid;
    if (normalGrid) err = CheckNormalGrid(grid, *normalGrid);
    if (err == ERR_NONE) err = owned.Alloc(&nrm, total * 9);
  }
  if (err != ERR_NONE) {
    *triangleCount = 0;
    return err;
  }

  // Same cells, same comparisons: exactly total triangles land in the buffers.
  EmitByDepth(grid, box, isolevel, useTetrahedrons, source, normalDelta, counts, tri, nrm);

  owned.Keep(tri);
  *triangles = tri;
  if (nrm) {
    owned.Keep(nrm);
    *normals = nrm;
  }
  return ERR_NONE;
}

bool PolygonizeVoxelBox(const int32_t res[3], const int32_t* minCell, const int32_t* maxCell,
                        int32_t lo[3], int32_t hi[3]) {
  CellBox box;
  if (!ClampCellBox(res, minCell, maxCell, &box)) return false;
  for (int a = 0; a < 3; ++a) {
    lo[a] = box.lo[a];
    hi[a] = box.hi[a] + 1;
  }
  return true;
}

bool PolygonizeNoneBelow(const GWKVoxelGrid& grid, const int32_t* minCell, const int32_t* maxCell,
                         float isolevel) {
  CellBox box;
  if (!grid.data || grid.bitDepth != BD_FLOAT || !ClampCellBox(grid.res, minCell, maxCell, &box))
    return false;
  return BoxCutsNothing<float>(grid, box, isolevel, true);
}

bool PolygonizeCutsNothing(const GWKVoxelGrid& grid, const int32_t* minCell,
                           const int32_t* maxCell, float isolevel) {
  if (!grid.data) return false;
  CellBox box;
  if (!ClampCellBox(grid.res, minCell, maxCell, &box)) return true;
  switch (grid.bitDepth) {
    case BD_FLOAT:
      return BoxCutsNothing<float>(grid, box, isolevel);
    case BD_HALF:
      return BoxCutsNothing<half>(grid, box, isolevel);
    case BD_INT8:
      return BoxCutsNothing<int8_t>(grid, box, isolevel);
    default:
      return false;
  }
}
