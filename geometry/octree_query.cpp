// Point octree queries: radius neighbours of a stored point, nearest stored point.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <limits>
#include <new>

#include "geometry/octree.h"

namespace {

inline float SquaredDistance(const GWKVec3& a, const GWKVec3& b) {
  const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return dy * dy + dx * dx + dz * dz;
}

// Per axis the larger of p - max and min - p, 0 when not positive.
inline float AxisGap(float p, float mn, float mx) {
  float g = p - mx;
  if (mn - p > g) g = mn - p;
  return g > 0 ? g : 0.0f;
}

inline float SquaredDistanceToCube(const GWKVec3& p, const GWKVec3& mn, const GWKVec3& mx) {
  const float dx = AxisGap(p.x, mn.x, mx.x);
  const float dy = AxisGap(p.y, mn.y, mx.y);
  const float dz = AxisGap(p.z, mn.z, mx.z);
  return dy * dy + dx * dx + dz * dz;
}

// Cube of a cell: a node's box, or a leaf's centre +- leafSize / 2.
inline void CellCube(const GWKOctreeCell* cell, bool isNode, float halfLeaf, GWKVec3* mn,
                     GWKVec3* mx) {
  if (isNode) {
    const GWKOctreeNode* n = static_cast<const GWKOctreeNode*>(cell);
    *mn = n->boxMin;
    *mx = n->boxMax;
  } else {
    const GWKVec3& c = cell->centre;
    *mn = GWKVec3(c.x - halfLeaf, c.y - halfLeaf, c.z - halfLeaf);
    *mx = GWKVec3(c.x + halfLeaf, c.y + halfLeaf, c.z + halfLeaf);
  }
}

// What the neighbour search reads of a candidate cell: its list and its cube.
inline void PrefetchCell(const GWKOctreeCell* cell, bool isNode) {
  if (!cell) return;
  __builtin_prefetch(&cell->points);
  __builtin_prefetch(&cell->numPoints);
  if (isNode) {
    __builtin_prefetch(&static_cast<const GWKOctreeNode*>(cell)->boxMin);
    __builtin_prefetch(&static_cast<const GWKOctreeNode*>(cell)->boxMax);
  } else {
    __builtin_prefetch(&cell->centre);
  }
}

// The first kPrefetchBytes of a block, a cache line at a time.
constexpr size_t kPrefetchBytes = 2048;
inline void PrefetchRange(const void* p, size_t bytes) {
  const char* b = static_cast<const char*>(p);
  if (bytes > kPrefetchBytes) bytes = kPrefetchBytes;
  for (size_t k = 0; k < bytes; k += 64) __builtin_prefetch(b + k);
}

// Ascending distance. Short lists (almost all) by a stable insertion sort, which
// keeps equal distances in the order the runtime's (merge) sort leaves them;
// long ones by the runtime's sort.
void SortByDistance(GWKOctreeNeighbor* out, int32_t n) {
  if (n > 64) {
    std::qsort(out, (size_t)n, sizeof(GWKOctreeNeighbor), CompareNeighborDistance);
    return;
  }
  for (int32_t k = 1; k < n; ++k) {
    const GWKOctreeNeighbor e = out[k];
    int32_t m = k;
    for (; m > 0 && out[m - 1].distance > e.distance; --m) out[m] = out[m - 1];
    out[m] = e;
  }
}

// sqrt is correctly rounded and so monotone: sqrt(d2) < radius exactly when
// d2 < SquaredLimit(radius), the smallest float whose root reaches the radius.
// Only the kept points need their root then.
inline float SquaredLimit(float radius) {
  float t = radius * radius;
  while (std::sqrt(t) < radius) t = std::nextafter(t, std::numeric_limits<float>::infinity());
  for (;;) {
    const float below = std::nextafter(t, 0.0f);
    if (!(below < t) || std::sqrt(below) < radius) return t;
    t = below;
  }
}

// Entries of FindNeighbors: appended until the limit, then a closer point
// replaces the farthest entry (the first of the largest distance).
struct NeighborSink {
  GWKOctreeNeighbor* out;
  int32_t limit;
  int32_t filled;
  int32_t farIndex;
  float farDistance;

  void Add(int32_t j, float dist) {
    if (filled < limit) {
      out[filled].index = j;
      out[filled].distance = dist;
      if (filled == 0 || dist > farDistance) {
        farIndex = filled;
        farDistance = dist;
      }
      ++filled;
    } else if (dist < farDistance) {
      out[farIndex].index = j;
      out[farIndex].distance = dist;
      farIndex = 0;
      farDistance = out[0].distance;
      for (int32_t e = 1; e < limit; ++e)
        if (out[e].distance > farDistance) {
          farIndex = e;
          farDistance = out[e].distance;
        }
    }
  }
};

// A cell's list in list order, positions looked up by index.
void ScanList(const int32_t* list, int32_t np, const GWKVec3* positions, int32_t self,
              const GWKVec3& p, float limit2, NeighborSink* sink) {
  for (int32_t k = 0; k < np; ++k) {
    const int32_t j = list[k];
    const float d2 = SquaredDistance(positions[j], p);
    if (d2 < limit2 && j != self) sink->Add(j, std::sqrt(d2));
  }
}

// A range of the leaf level: indices and their positions side by side.
void ScanRange(const int32_t* list, const GWKVec3* pos, int32_t np, int32_t self,
               const GWKVec3& p, float limit2, NeighborSink* sink) {
  for (int32_t k = 0; k < np; ++k) {
    const float d2 = SquaredDistance(pos[k], p);
    if (d2 < limit2 && list[k] != self) sink->Add(list[k], std::sqrt(d2));
  }
}

constexpr int32_t kNodeScratch = 512;  // kept points of one node gathered on the stack

// A node's range of the leaf level; its kept points go in by ascending index, as
// in the node's own list. False (nothing added) when more than kNodeScratch qualify.
bool ScanNodeRange(const int32_t* list, const GWKVec3* pos, int32_t np, int32_t self,
                   const GWKVec3& p, float limit2, NeighborSink* sink) {
  GWKOctreeNeighbor kept[kNodeScratch];
  int32_t n = 0;
  for (int32_t k = 0; k < np; ++k) {
    const float d2 = SquaredDistance(pos[k], p);
    if (!(d2 < limit2) || list[k] == self) continue;
    if (n == kNodeScratch) return false;
    kept[n].index = list[k];
    kept[n].distance = std::sqrt(d2);
    ++n;
  }
  auto byIndex = [](const GWKOctreeNeighbor& a, const GWKOctreeNeighbor& b) {
    return a.index < b.index;
  };
  if (n > 16) {
    std::sort(kept, kept + n, byIndex);
  } else {
    for (int32_t k = 1; k < n; ++k) {
      const GWKOctreeNeighbor e = kept[k];
      int32_t m = k;
      for (; m > 0 && byIndex(e, kept[m - 1]); --m) kept[m] = kept[m - 1];
      kept[m] = e;
    }
  }
  for (int32_t k = 0; k < n; ++k) sink->Add(kept[k].index, kept[k].distance);
  return true;
}

inline bool OutsideBox(const GWKVec3& p, const GWKVec3& mn, const GWKVec3& mx) {
  return p.x < mn.x || p.y < mn.y || p.z < mn.z || p.x > mx.x || p.y > mx.y || p.z > mx.z;
}

// A leaf's points against the best so far, in list order.
void NearestInLeaf(const GWKOctree& o, const GWKOctreeCell* leaf, OctreeNearestQuery* q) {
  const int32_t* list = leaf->points;
  if (!list) return;
  const int32_t np = leaf->numPoints;
  const GWKVec3& p = q->pos;
  const GWKVec3* pos = o.listPositions ? o.listPositions + (list - o.levelPointLists[o.depth])
                                       : nullptr;
  for (int32_t k = 0; k < np; ++k) {
    const float d = SquaredDistance(pos ? pos[k] : o.positions[list[k]], p);
    if (d < q->bestSquaredDistance) {
      q->best = list[k];
      q->bestSquaredDistance = d;
    }
  }
}

// Cube of child c of a node of the given level, derived from the node exactly as
// the build derived the child: a child node's box is the node's octant between
// its box and its centre; a leaf's centre is the node's centre +- half the leaf
// edge. So the child need not be read for it.
inline void ChildCubeOf(const GWKOctree& o, const GWKVec3& centre, const GWKVec3& boxMin,
                        const GWKVec3& boxMax, int32_t level, int c, GWKVec3* mn, GWKVec3* mx) {
  const bool bx = (c & 1) != 0, by = (c & 2) != 0, bz = (c & 4) != 0;
  if (level + 1 < o.depth) {
    *mn = GWKVec3(bx ? centre.x : boxMin.x, by ? centre.y : boxMin.y, bz ? centre.z : boxMin.z);
    *mx = GWKVec3(bx ? boxMax.x : centre.x, by ? boxMax.y : centre.y, bz ? boxMax.z : centre.z);
    return;
  }
  const float h = o.cellSize[level + 1] * 0.5f;
  const GWKVec3 lc(bx ? centre.x + h : centre.x - h, by ? centre.y + h : centre.y - h,
                   bz ? centre.z + h : centre.z - h);
  const float halfLeaf = o.leafSize * 0.5f;
  *mn = GWKVec3(lc.x - halfLeaf, lc.y - halfLeaf, lc.z - halfLeaf);
  *mx = GWKVec3(lc.x + halfLeaf, lc.y + halfLeaf, lc.z + halfLeaf);
}

inline void ChildCube(const GWKOctree& o, const GWKOctreeNode* n, int c, GWKVec3* mn,
                      GWKVec3* mx) {
  ChildCubeOf(o, n->centre, n->boxMin, n->boxMax, n->level, c, mn, mx);
}

// The children of a node in index order, each as GWKOctree::NearestInSubtree
// would take it, but with the cube test first: the tests have no effects, so
// their order changes nothing, and a child is read only when its cube lets it
// through.
void NearestInChildren(const GWKOctree& o, const GWKOctreeNode* n, OctreeNearestQuery* q) {
  const bool childNodes = n->level + 1 < o.depth;
  const GWKVec3& p = q->pos;
  for (int c = 0; c < 8; ++c) {
    const GWKOctreeCell* ch = n->children[c];
    if (!ch) continue;
    if (q->bestSquaredDistance == 0) return;
    GWKVec3 mn, mx;
    ChildCube(o, n, c, &mn, &mx);
    if (childNodes) {
      if (OutsideBox(p, mn, mx) && !(q->bestSquaredDistance > SquaredDistanceToCube(p, mn, mx)))
        continue;
      if (ch->numPoints == 0) continue;
      NearestInChildren(o, static_cast<const GWKOctreeNode*>(ch), q);
    } else {
      if (!(SquaredDistanceToCube(p, mn, mx) < q->bestSquaredDistance)) continue;
      if (ch->numPoints == 0) continue;
      NearestInLeaf(o, ch, q);
    }
  }
}

// --- nearest-only tree: the same search over GWKNearestNode / GWKNearestLeaf ---

// Set bits of an 8-bit mask, inline: without a popcount instruction in the
// target, __builtin_popcount is a library call on every child step.
inline int32_t BitsInByte(unsigned x) {
  x = x - ((x >> 1) & 0x55u);
  x = (x & 0x33u) + ((x >> 2) & 0x33u);
  return (int32_t)((x + (x >> 4)) & 0x0Fu);
}

// Node of child c: children lie in index order from firstChild on.
inline int32_t ChildAt(const GWKNearestNode& n, int c) {
  return n.firstChild + BitsInByte((unsigned)n.childMask & ((1u << c) - 1u));
}

void NearestInCompactLeaf(const GWKOctree& o, const GWKNearestLeaf& leaf, OctreeNearestQuery* q) {
  const GWKVec3* pos = o.listPositions + leaf.start;
  const int32_t* order = o.nearestOrder + leaf.start;
  for (int32_t k = 0; k < leaf.count; ++k) {
    const float d = SquaredDistance(pos[k], q->pos);
    if (d < q->bestSquaredDistance) {
      q->best = order[k];
      q->bestSquaredDistance = d;
    }
  }
}

// The cube tests of a node's children, per axis and half (0: the lower half):
// the squared gap and whether the position lies outside. A child's cube is its
// halves' intervals, the ones ChildCubeOf forms, so its squared distance is the
// sum SquaredDistanceToCube forms and its outside test the one OutsideBox makes,
// each from values computed once per node instead of once per child.
struct ChildTests {
  float gx[2], gy[2], gz[2];
  bool ox[2], oy[2], oz[2];

  void Axis(float p, const float mn[2], const float mx[2], float* g, bool* out) {
    for (int b = 0; b < 2; ++b) {
      const float a = AxisGap(p, mn[b], mx[b]);
      g[b] = a * a;
      out[b] = p < mn[b] || p > mx[b];
    }
  }
  ChildTests(const GWKOctree& o, const GWKNearestCube& n, int32_t level, const GWKVec3& p) {
    const GWKVec3& c = n.centre;
    if (level + 1 < o.depth) {
      const float mnx[2] = {n.boxMin.x, c.x}, mxx[2] = {c.x, n.boxMax.x};
      const float mny[2] = {n.boxMin.y, c.y}, mxy[2] = {c.y, n.boxMax.y};
      const float mnz[2] = {n.boxMin.z, c.z}, mxz[2] = {c.z, n.boxMax.z};
      Axis(p.x, mnx, mxx, gx, ox);
      Axis(p.y, mny, mxy, gy, oy);
      Axis(p.z, mnz, mxz, gz, oz);
      return;
    }
    const float h = o.cellSize[level + 1] * 0.5f;
    const float halfLeaf = o.leafSize * 0.5f;
    const float lx[2] = {c.x - h, c.x + h}, ly[2] = {c.y - h, c.y + h}, lz[2] = {c.z - h, c.z + h};
    const float mnx[2] = {lx[0] - halfLeaf, lx[1] - halfLeaf};
    const float mxx[2] = {lx[0] + halfLeaf, lx[1] + halfLeaf};
    const float mny[2] = {ly[0] - halfLeaf, ly[1] - halfLeaf};
    const float mxy[2] = {ly[0] + halfLeaf, ly[1] + halfLeaf};
    const float mnz[2] = {lz[0] - halfLeaf, lz[1] - halfLeaf};
    const float mxz[2] = {lz[0] + halfLeaf, lz[1] + halfLeaf};
    Axis(p.x, mnx, mxx, gx, ox);
    Axis(p.y, mny, mxy, gy, oy);
    Axis(p.z, mnz, mxz, gz, oz);
  }
  float Distance(int c) const { return gy[(c >> 1) & 1] + gx[c & 1] + gz[(c >> 2) & 1]; }
  bool Outside(int c) const { return ox[c & 1] || oy[(c >> 1) & 1] || oz[(c >> 2) & 1]; }
};

// NearestInChildren on the compact tree (every cell there holds points); cube
// is the node's.
void NearestInCompactChildren(const GWKOctree& o, const GWKNearestNode& n,
                              const GWKNearestCube& cube, int32_t level, OctreeNearestQuery* q) {
  const bool childNodes = level + 1 < o.depth;
  const ChildTests t(o, cube, level, q->pos);
  for (unsigned m = n.childMask; m != 0; m &= m - 1) {
    const int c = __builtin_ctz(m);
    if (q->bestSquaredDistance == 0) return;
    if (childNodes) {
      if (t.Outside(c) && !(q->bestSquaredDistance > t.Distance(c))) continue;
      NearestInCompactChildren(o, o.nearestNodes[ChildAt(n, c)], o.NearestChildCube(cube, level, c),
                               level + 1, q);
    } else {
      if (!(t.Distance(c) < q->bestSquaredDistance)) continue;
      NearestInCompactLeaf(o, o.nearestLeaves[ChildAt(n, c)], q);
    }
  }
}

// Child of n taken by the descent of FindNearest: the first whose cube holds
// pos, else the nearest one (the first of the smallest distance); -1 for none.
int PickChild(const GWKOctree& o, const GWKNearestNode& n, const GWKNearestCube& cube,
              int32_t level, const GWKVec3& pos) {
  const ChildTests t(o, cube, level, pos);
  int pick = -1;
  for (unsigned m = n.childMask; m != 0 && pick < 0; m &= m - 1)
    if (t.Distance(__builtin_ctz(m)) == 0) pick = __builtin_ctz(m);
  if (pick >= 0) return pick;
  float pickDistance = 0;
  for (unsigned m = n.childMask; m != 0; m &= m - 1) {
    const int c = __builtin_ctz(m);
    const float d = t.Distance(c);
    if (pick < 0 || d < pickDistance) {
      pick = c;
      pickDistance = d;
    }
  }
  return pick;
}

// Descent of FindNearest on the compact tree from the root to a leaf: the leaf's
// index, or -1.
int32_t DescendCompact(const GWKOctree& o, const GWKVec3& pos) {
  int32_t cell = 0;
  GWKNearestCube cube = o.NearestRootCube();
  for (int32_t level = 0; level < o.depth; ++level) {
    const GWKNearestNode& n = o.nearestNodes[cell];
    const int pick = PickChild(o, n, cube, level, pos);
    if (pick < 0) return -1;
    cell = ChildAt(n, pick);
    cube = o.NearestChildCube(cube, level, pick);
  }
  return cell;
}

// FindNearest on the compact tree: the same descent, start and search.
int32_t FindNearestCompact(const GWKOctree& o, const GWKVec3& pos, float* outSquaredDistance) {
  OctreeNearestQuery q;
  q.pos = pos;
  const int32_t cell = DescendCompact(o, pos);
  if (cell < 0) return -1;
  q.best = o.nearestOrder[o.nearestLeaves[cell].start];
  q.bestSquaredDistance = SquaredDistance(o.positions[q.best], q.pos);
  const GWKNearestCube root = o.NearestRootCube();
  if (q.bestSquaredDistance != 0 &&
      !(OutsideBox(q.pos, root.boxMin, root.boxMax) &&
        !(q.bestSquaredDistance > SquaredDistanceToCube(q.pos, root.boxMin, root.boxMax))))
    NearestInCompactChildren(o, o.nearestNodes[0], root, 0, &q);
  if (outSquaredDistance) *outSquaredDistance = q.bestSquaredDistance;
  return q.best;
}

// --- the same answers by a shorter search ---
//
// FindNearestCompact takes the first point of the smallest distance in its visit
// order, and it skips a leaf by the leaf's own cube, which a point may lie an ulp
// outside. MinimumSearch finds the smallest distance itself and how many points
// reach it, over cubes that hold their points exactly: the nodes' halves (the
// build splits at the very centres ChildIndexOf compares with, and with
// nearestBoxed the root holds every point). For a point x of a cube the gap is
// at most |x - p| axis by axis, float rounding is monotone, and both sum the
// same squares in the same order, so a cube's distance never exceeds its points'
// ones; a cell is skipped only when its cube lies farther than the best, so no
// point of the smallest distance is missed. When one point reaches it and lies in
// its leaf's own cube, FindNearestCompact finds it too: every cube on its way
// lies at most that distance away, strictly below any other point's, so no test
// skips it, and no other point can replace it. Else FindNearestCompact answers.

// The squared gaps of a node's halves (which hold their points exactly), as
// ChildTests forms them for inner nodes, for leaves too and without the outside
// tests: all that MinimumSearch reads of a node's children.
struct HalfGaps {
  float gx[2], gy[2], gz[2];

  static void Axis(float p, float mn, float c, float mx, float* g) {
    const float lo = AxisGap(p, mn, c), hi = AxisGap(p, c, mx);
    g[0] = lo * lo;
    g[1] = hi * hi;
  }
  HalfGaps(const GWKNearestCube& n, const GWKVec3& p) {
    Axis(p.x, n.boxMin.x, n.centre.x, n.boxMax.x, gx);
    Axis(p.y, n.boxMin.y, n.centre.y, n.boxMax.y, gy);
    Axis(p.z, n.boxMin.z, n.centre.z, n.boxMax.z, gz);
  }
  float Distance(int c) const { return gy[(c >> 1) & 1] + gx[c & 1] + gz[(c >> 2) & 1]; }
};

// Nodes of level `scan` are searched by their points, which lie together in
// the leaf-ordered arrays: in a deep tree the few points below such a node cost
// less to read one after the other than to reach cell by cell.
// A node of that level holding more points than kScanMaxPoints (a dense
// cluster in an otherwise sparse tree) ends the search unsettled: the walk
// skips most of them.
constexpr int32_t kScanMaxPoints = 64;

struct MinimumSearch {
  const GWKOctree& o;
  GWKVec3 p;
  int32_t scan;
  float best;
  int32_t at;             // leaf-order position of the point at best
  int32_t ties;           // points seen at best
  GWKNearestCube atCube;  // cube of the scanned node holding that point
  bool dense;             // a node too full to scan was met

  void Scan(const GWKNearestNode& n, const GWKNearestCube& cube) {
    if (n.count > kScanMaxPoints) {
      dense = true;
      return;
    }
    const GWKVec3* pos = o.listPositions + n.start;
    const int32_t before = at;
    for (int32_t k = 0; k < n.count; ++k) {
      const float d = SquaredDistance(pos[k], p);
      if (d < best) {
        best = d;
        at = n.start + k;
        ties = 1;
      } else if (d == best) {
        ++ties;
      }
    }
    if (at != before) atCube = cube;
  }
  // Children of the node with that cube, but for child `skip` (-1: none).
  void Children(int32_t node, const GWKNearestCube& cube, int32_t level, int skip) {
    const GWKNearestNode& n = o.nearestNodes[node];
    const HalfGaps t(cube, p);
    for (unsigned m = n.childMask; m != 0; m &= m - 1) {
      const int c = __builtin_ctz(m);
      if (c == skip || t.Distance(c) > best) continue;
      const GWKNearestCube k = o.NearestChildCube(cube, level, c);
      if (level + 1 == scan)
        Scan(o.nearestNodes[ChildAt(n, c)], k);
      else
        Children(ChildAt(n, c), k, level + 1, -1);
      if (dense) return;
    }
  }
};

// Whether every point outside child c of n lies farther than best from p: a
// point outside the child does not lie strictly inside its half (the descent to
// it would be taken), so on some axis it is at least as far as a face of the half.
bool HalfEnclosesBall(const GWKNearestCube& n, int c, const GWKVec3& p, float best) {
  const float lo[3] = {(c & 1) ? n.centre.x : n.boxMin.x, (c & 2) ? n.centre.y : n.boxMin.y,
                       (c & 4) ? n.centre.z : n.boxMin.z};
  const float hi[3] = {(c & 1) ? n.boxMax.x : n.centre.x, (c & 2) ? n.boxMax.y : n.centre.y,
                       (c & 4) ? n.boxMax.z : n.centre.z};
  const float q[3] = {p.x, p.y, p.z};
  for (int a = 0; a < 3; ++a) {
    const float below = q[a] - lo[a], above = hi[a] - q[a];
    if (!(below >= 0 && above >= 0 && below * below > best && above * above > best)) return false;
  }
  return true;
}

// ChildTests(o, n, depth - 1, x).Outside(c) for one leaf child c of the node
// with centre nc: the same cube of the same operations, without the other
// children's.
bool OutsideLeafCube(const GWKOctree& o, const GWKVec3& nc, int c, const GWKVec3& x) {
  const float h = o.cellSize[o.depth] * 0.5f;
  const float halfLeaf = o.leafSize * 0.5f;
  const float lx = (c & 1) ? nc.x + h : nc.x - h;
  const float ly = (c & 2) ? nc.y + h : nc.y - h;
  const float lz = (c & 4) ? nc.z + h : nc.z - h;
  return x.x < lx - halfLeaf || x.x > lx + halfLeaf || x.y < ly - halfLeaf ||
         x.y > ly + halfLeaf || x.z < lz - halfLeaf || x.z > lz + halfLeaf;
}

constexpr int32_t kUnsettled = -2;
constexpr int32_t kPathLimit = 32;

// FindNearestCompact's answer when the shorter search settles it, else kUnsettled.
// From the descent's node of the scanned level upwards: each level's other
// children, until the ball of the best distance lies inside the part searched.
int32_t FindNearestSettled(const GWKOctree& o, const GWKVec3& pos, float* outSquaredDistance) {
  if (o.depth > kPathLimit) return kUnsettled;
  const int32_t scan = o.nearestScan;
  // Any path serves; the half that holds pos is the likely one.
  int32_t path[kPathLimit];
  int pick[kPathLimit];
  // Each level's cube, made on the descent before it is read (the slots are
  // not zeroed first: most of them are never used).
  union Slot {
    GWKNearestCube c;
    Slot() {}
  } cube[kPathLimit];
  int32_t cell = 0;
  new (&cube[0].c) GWKNearestCube(o.NearestRootCube());
  for (int32_t level = 0; level < scan; ++level) {
    const GWKNearestNode& n = o.nearestNodes[cell];
    int c = ChildIndexOf(pos, cube[level].c.centre);
    if (!(n.childMask & (1u << c)) && (c = PickChild(o, n, cube[level].c, level, pos)) < 0)
      return kUnsettled;
    path[level] = cell;
    pick[level] = c;
    cell = ChildAt(n, c);
    new (&cube[level + 1].c) GWKNearestCube(o.NearestChildCube(cube[level].c, level, c));
  }
  MinimumSearch s{o, pos, scan, std::numeric_limits<float>::infinity(), -1, 0, {}, false};
  s.Scan(o.nearestNodes[cell], cube[scan].c);
  if (s.dense) return kUnsettled;
  // No finite distance to start from (a query far outside): no cell could be
  // skipped.
  if (!(s.best < std::numeric_limits<float>::infinity())) return kUnsettled;
  for (int32_t level = scan - 1; level >= 0; --level) {
    if (HalfEnclosesBall(cube[level].c, pick[level], pos, s.best)) break;
    s.Children(path[level], cube[level].c, level, pick[level]);
    if (s.dense) return kUnsettled;
  }
  if (s.ties != 1) return kUnsettled;
  // The point's own leaf, below the scanned node that holds it, as the build
  // chose it.
  const GWKVec3& x = o.listPositions[s.at];
  GWKNearestCube leafParent = s.atCube;
  for (int32_t level = scan; level + 1 < o.depth; ++level)
    leafParent = o.NearestChildCube(leafParent, level, ChildIndexOf(x, leafParent.centre));
  if (OutsideLeafCube(o, leafParent.centre, ChildIndexOf(x, leafParent.centre), x))
    return kUnsettled;
  if (outSquaredDistance) *outSquaredDistance = s.best;
  return o.nearestOrder[s.at];
}

}  // namespace

int CompareNeighborDistance(const void* a, const void* b) {
  const float da = static_cast<const GWKOctreeNeighbor*>(a)->distance;
  const float db = static_cast<const GWKOctreeNeighbor*>(b)->distance;
  if (da < db) return -1;
  if (da > db) return 1;
  return 0;
}

int32_t GWKOctree::FindNeighbors(int32_t point, float radius, bool sortByDistance,
                                 int32_t maxCount, GWKOctreeNeighbor* out,
                                 int32_t* inOutCount) const {
  if (!valid || !leafOfPoint || point < 0 || point >= count || !out || !inOutCount) return -1;
  const int32_t capacity = *inOutCount;
  const int32_t limit = (maxCount >= 0 && maxCount < capacity) ? maxCount : capacity;
  *inOutCount = 0;
  if (!(radius > 0) || limit < 1) return 0;

  // Start cell: the point's leaf, or the first ancestor whose edge exceeds the
  // radius (at most up to level 1), so the 27 cells around it hold every candidate.
  const GWKOctreeCell* start = leafOfPoint[point];
  bool isNode = false;
  if (radius >= leafSize) {
    const GWKOctreeNode* n = start->parent;
    while (cellSize[n->level] <= radius && n->parent != root) n = n->parent;
    start = n;
    isNode = true;
  }

  const GWKVec3 p = positions[point];
  const float bmin[3] = {p.x - radius, p.y - radius, p.z - radius};
  const float bmax[3] = {p.x + radius, p.y + radius, p.z + radius};
  const float halfLeaf = leafSize * 0.5f;

  // The candidate cells in their order, then their points cell by cell.
  const GWKOctreeCell* cells[27];
  int ncells = 0;
  cells[ncells++] = start;
  for (int d = 0; d < 26; ++d) PrefetchCell(start->links[d], isNode);
  for (int d = 0; d < 26; ++d) {
    const GWKOctreeCell* cell = start->links[d];
    if (!cell) continue;
    GWKVec3 mn, mx;
    CellCube(cell, isNode, halfLeaf, &mn, &mx);
    if (bmin[0] < mx.x && mn.x < bmax[0] && bmin[1] < mx.y && mn.y < bmax[1] &&
        bmin[2] < mx.z && mn.z < bmax[2])
      cells[ncells++] = cell;
  }

  NeighborSink sink{out, limit, 0, 0, 0};
  const float limit2 = SquaredLimit(radius);
  const int32_t* leafList = levelPointLists[depth];
  if (listPositions)
    for (int c = 0; c < ncells; ++c) {
      const GWKOctreeCell* cell = cells[c];
      if (!cell->points) continue;
      const int32_t level = isNode ? static_cast<const GWKOctreeNode*>(cell)->level : depth;
      const ptrdiff_t offset = cell->points - levelPointLists[level];
      PrefetchRange(listPositions + offset, cell->numPoints * sizeof(GWKVec3));
      PrefetchRange(leafList + offset, cell->numPoints * sizeof(int32_t));
    }
  for (int c = 0; c < ncells; ++c) {
    const GWKOctreeCell* cell = cells[c];
    const int32_t* list = cell->points;
    const int32_t np = list ? cell->numPoints : 0;
    if (np == 0) continue;
    if (!listPositions) {
      ScanList(list, np, positions, point, p, limit2, &sink);
      continue;
    }
    // A cell's points lie at the same offset in every level's list array, so
    // the leaf level's positions serve nodes too.
    const int32_t level = isNode ? static_cast<const GWKOctreeNode*>(cell)->level : depth;
    const ptrdiff_t offset = list - levelPointLists[level];
    if (!isNode) {
      ScanRange(leafList + offset, listPositions + offset, np, point, p, limit2, &sink);
      continue;
    }
    // A node's own list is in ascending index order, its leaf-level range is not:
    // the kept points are sorted by index before they go in. When they do not fit
    // the scratch, the node's own list is read instead.
    if (!ScanNodeRange(leafList + offset, listPositions + offset, np, point, p, limit2, &sink))
      ScanList(list, np, positions, point, p, limit2, &sink);
  }
  *inOutCount = sink.filled;
  if (sortByDistance && sink.filled > 1) SortByDistance(out, sink.filled);
  return sink.filled;
}

void GWKOctree::NearestInSubtree(const GWKOctreeCell* cell, OctreeNearestQuery* q,
                                 bool isNode) const {
  if (!cell || q->bestSquaredDistance == 0 || (cell->numPoints == 0 && cell != root)) return;
  if (isNode) {
    const GWKOctreeNode* n = static_cast<const GWKOctreeNode*>(cell);
    if (OutsideBox(q->pos, n->boxMin, n->boxMax) &&
        !(q->bestSquaredDistance > SquaredDistanceToCube(q->pos, n->boxMin, n->boxMax)))
      return;
    NearestInChildren(*this, n, q);
    return;
  }
  GWKVec3 mn, mx;
  CellCube(cell, false, leafSize * 0.5f, &mn, &mx);
  if (!(SquaredDistanceToCube(q->pos, mn, mx) < q->bestSquaredDistance)) return;
  NearestInLeaf(*this, cell, q);
}

int32_t GWKOctree::FindNearest(const float pos[3], float* outSquaredDistance) const {
  if (valid && nearestNodes && pos) {
    const GWKVec3 p(pos[0], pos[1], pos[2]);
    if (nearestBoxed) {
      const int32_t settled = FindNearestSettled(*this, p, outSquaredDistance);
      if (settled != kUnsettled) return settled;
    }
    return FindNearestCompact(*this, p, outSquaredDistance);
  }
  if (!valid || !root || !pos) return -1;
  OctreeNearestQuery q;
  q.pos = GWKVec3(pos[0], pos[1], pos[2]);

  // Descent to a leaf with points: the first child that contains the position,
  // else the nearest one (the first of the smallest distance). The first candidate
  // is taken whatever its distance, so a position however far outside still
  // reaches a leaf. The children's cubes come from the node itself.
  const GWKOctreeCell* cell = root;
  for (int32_t level = 0; level < depth; ++level) {
    const GWKOctreeNode* n = static_cast<const GWKOctreeNode*>(cell);
    float d[8];
    for (int c = 0; c < 8; ++c) {
      if (!n->children[c]) continue;
      __builtin_prefetch(&n->children[c]->numPoints);
      GWKVec3 mn, mx;
      ChildCube(*this, n, c, &mn, &mx);
      d[c] = SquaredDistanceToCube(q.pos, mn, mx);
    }
    const GWKOctreeCell* pick = nullptr;
    for (int c = 0; c < 8 && !pick; ++c) {
      const GWKOctreeCell* ch = n->children[c];
      if (ch && d[c] == 0 && ch->numPoints > 0) pick = ch;
    }
    if (!pick) {
      float pickDistance = 0;
      for (int c = 0; c < 8; ++c) {
        const GWKOctreeCell* ch = n->children[c];
        if (!ch || ch->numPoints <= 0) continue;
        if (!pick || d[c] < pickDistance) {
          pick = ch;
          pickDistance = d[c];
        }
      }
    }
    if (!pick) return -1;
    cell = pick;
  }

  q.best = cell->points[0];
  q.bestSquaredDistance = SquaredDistance(positions[q.best], q.pos);
  NearestInSubtree(root, &q, true);
  if (outSquaredDistance) *outSquaredDistance = q.bestSquaredDistance;
  return q.best;
}
