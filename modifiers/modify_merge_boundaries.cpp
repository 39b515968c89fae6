// Merging boundaries: boundary vertices closer than a distance fuse into one
// vertex at their mean; polygons are redirected and compacted.
#include <omp.h>

#include <algorithm>
#include <cstring>

#include "geometry/dyn_common.h"
#include "geometry/edge_census.h"
#include "geometry/geometry_edit.h"
#include "modifiers/modify.h"

namespace {

constexpr uint8_t kMarkBoundary = 1;
constexpr uint8_t kMarkTwoNeighbours = 2;

// One per boundary vertex, read by the octree's position callback through its
// first word. A consumed record holds the complement of its vertex index.
struct BoundaryRecord {
  int32_t vertex;
  int32_t island;  // only with otherIslandsOnly
  uint8_t twoNeighbours;
  uint8_t pad[3];
};
static_assert(sizeof(BoundaryRecord) == 3 * sizeof(int32_t), "three words per record");

// Running sums of every per-vertex value of the vertices that merge; the
// optional arrays' sums sit in fields of the arrays' names.
struct VertexSum {
  GWKVec3 pos, vertMtn;
  GWKVec4 vertUsrCol[GWK_USR_COL_COUNT];
  GWKVec3 vertUsrVec[GWK_USR_VEC_COUNT];
  float vertUsrFlt[GWK_USR_FLT_COUNT];

  static GWKVec3 Sum(const GWKVec3& s, const GWKVec3& v) {
    return GWKVec3(s.x + v.x, s.y + v.y, s.z + v.z);
  }
  static GWKVec4 Sum(const GWKVec4& s, const GWKVec4& v) {
    return GWKVec4(s.x + v.x, s.y + v.y, s.z + v.z, s.w + v.w);
  }
  static float Sum(float s, float v) { return s + v; }
  static GWKVec3 Div(const GWKVec3& s, float n) { return GWKVec3(s.x / n, s.y / n, s.z / n); }
  static GWKVec4 Div(const GWKVec4& s, float n) {
    return GWKVec4(s.x / n, s.y / n, s.z / n, s.w / n);
  }
  static float Div(float s, float n) { return s / n; }

  void Start(const GWKGeometry& g, int32_t v) {
    pos = g.vertPos[v];
    ForEachVertArray(*this, g, [v](GWKArraySlot, auto& sum, auto* a) {
      if (a) sum = a[v];
    });
  }
  void Add(const GWKGeometry& g, int32_t v) {
    pos = Sum(pos, g.vertPos[v]);
    ForEachVertArray(*this, g, [v](GWKArraySlot, auto& sum, auto* a) {
      if (a) sum = Sum(sum, a[v]);
    });
  }
  // The means over n vertices into vertex v.
  void Write(GWKGeometry& g, int32_t v, float n) const {
    g.vertPos[v] = Div(pos, n);
    ForEachVertArray(*this, g, [v, n](GWKArraySlot, const auto& sum, auto* a) {
      if (a) a[v] = Div(sum, n);
    });
  }
};

constexpr int32_t kRangeParts = 256;  // parts of a vertex range at most

// Parts of the range 0 .. n - 1, walked on all threads when threaded: Count
// gives the number of elements kept, ForEachPart calls f(lo, hi, first) for
// every part [lo, hi), first being the index among the kept ones of the part's
// first kept element (from the counts in part order).
struct RangeParts {
  int32_t n, parts;
  int32_t at[kRangeParts + 1];

  RangeParts(int32_t count, bool threaded)
      : n(count), parts(threaded ? std::min(kRangeParts, count / 4096 + 1) : 1) {}
  int32_t Lo(int32_t k) const { return (int32_t)((int64_t)n * k / parts); }
  template <class Keep>
  int32_t Count(Keep keep) {
#pragma omp parallel for if (parts > 1) schedule(static)
    for (int32_t k = 0; k < parts; ++k) {
      int32_t m = 0;
      for (int32_t i = Lo(k); i < Lo(k + 1); ++i) m += keep(i) ? 1 : 0;
      at[k + 1] = m;
    }
    at[0] = 0;
    for (int32_t k = 0; k < parts; ++k) at[k + 1] += at[k];
    return at[parts];
  }
  // The kept count from each part's number of dropped elements.
  int32_t CountDropped(const int32_t* dropped) {
    at[0] = 0;
    for (int32_t k = 0; k < parts; ++k) at[k + 1] = at[k] + (Lo(k + 1) - Lo(k)) - dropped[k];
    return at[parts];
  }
  template <class F>
  void ForEachPart(F f) const {
#pragma omp parallel for if (parts > 1) schedule(static)
    for (int32_t k = 0; k < parts; ++k) f(Lo(k), Lo(k + 1), at[k]);
  }
};

// The part holding element i.
int32_t PartOf(const RangeParts& r, int32_t i) {
  int32_t k = (int32_t)((int64_t)i * r.parts / r.n);
  while (k + 1 < r.parts && r.Lo(k + 1) <= i) ++k;
  while (k > 0 && r.Lo(k) > i) --k;
  return k;
}

enum class Pass { kTwoNeighboursOnly, kFromTwoNeighbours, kAll };

struct Welder {
  GWKGeometry& geo;
  GWKOctree& octree;
  BoundaryRecord* records;
  int32_t numRecords;
  int32_t* rep;  // per vertex, the vertex that stands for it
  GWKOctreeNeighbor* found;
  int32_t maxNeighbours;
  float distance;
  bool otherIslandsOnly;
  // Neighbours of every record found beforehand (see FindAllNeighbours), or null:
  // record r's are listed[at[r]] to listed[at[r + 1] - 1], or with slots the
  // first at[r + 1] of slots[r * maxNeighbours ...].
  const int64_t* at;
  const GWKOctreeNeighbor* listed;
  const GWKOctreeNeighbor* slots;
  // Absorbed vertices per part of the vertex range (survivors' parts).
  const RangeParts* parts;
  int32_t* dropped;

  // Record r's neighbours found beforehand (at set): *n of them.
  const GWKOctreeNeighbor* Listed(int32_t r, int32_t* n) const {
    if (slots) {
      *n = (int32_t)at[r + 1];
      return slots + (int64_t)r * maxNeighbours;
    }
    *n = (int32_t)(at[r + 1] - at[r]);
    return listed + at[r];
  }

  // One visit of record r: absorbs the qualifying neighbours nearest first.
  void Visit(int32_t r, Pass pass) {
    BoundaryRecord& R = records[r];
    int32_t n = maxNeighbours;
    const GWKOctreeNeighbor* found = this->found;
    if (at) {
      found = Listed(r, &n);
      if (n <= 0) return;
    } else if (octree.FindNeighbors(r, distance, true, maxNeighbours, this->found, &n) <= 0) {
      return;
    }
    VertexSum sum;
    sum.Start(geo, R.vertex);
    int32_t m = 0;
    for (int32_t i = 0; i < n; ++i) {
      BoundaryRecord& N = records[found[i].index];
      if (N.vertex < 0) continue;
      if (otherIslandsOnly && N.island == R.island) continue;
      if (pass == Pass::kTwoNeighboursOnly && !N.twoNeighbours) continue;
      sum.Add(geo, N.vertex);
      rep[N.vertex] = R.vertex;
      __atomic_fetch_add(&dropped[PartOf(*parts, N.vertex)], 1, __ATOMIC_RELAXED);
      N.vertex = ~N.vertex;
      ++m;
    }
    if (m > 0) sum.Write(geo, R.vertex, (float)(m + 1));
    if (m > 0 || pass != Pass::kTwoNeighboursOnly) R.vertex = ~R.vertex;
  }

  bool Visits(int32_t r, Pass pass) const {
    return records[r].vertex >= 0 && (pass == Pass::kAll || records[r].twoNeighbours);
  }
  void Run(Pass pass) {
    for (int32_t r = 0; r < numRecords; ++r)
      if (Visits(r, pass)) Visit(r, pass);
  }
};

// Root of x's set: the smallest record of it. Links only ever point to a
// smaller record, so halving the path on the way is safe on any thread.
int32_t FindRoot(int32_t* up, int32_t x) {
  for (;;) {
    int32_t p = __atomic_load_n(&up[x], __ATOMIC_RELAXED);
    if (p == x) return x;
    const int32_t g = __atomic_load_n(&up[p], __ATOMIC_RELAXED);
    if (g != p) __atomic_compare_exchange_n(&up[x], &p, g, false, __ATOMIC_RELAXED,
                                            __ATOMIC_RELAXED);
    x = g;
  }
}

// Joins the sets of a and b: the larger root goes under the smaller.
void Unite(int32_t* up, int32_t a, int32_t b) {
  for (;;) {
    a = FindRoot(up, a);
    b = FindRoot(up, b);
    if (a == b) return;
    if (a < b) std::swap(a, b);
    int32_t expected = a;
    if (__atomic_compare_exchange_n(&up[a], &expected, b, false, __ATOMIC_RELAXED,
                                    __ATOMIC_RELAXED))
      return;
  }
}

// The passes with neighbours found beforehand, on all threads: a visit reads
// and writes only its record, the records it lists and their vertices (besides
// the absorbed counts, integer adds in any order), so the records joined
// through the lists (a cluster) never meet another cluster's, and each cluster
// visited on its own in record order, pass after pass, gives the serial bits.
// False when the scratch is refused (nothing visited).
bool RunClusters(Welder& w, bool useAdjacency, GWKMemTracker* t) {
  const int32_t n = w.numRecords;
  GWKScratch<2> scratch(t);
  int32_t* up = nullptr;    // the sets, then each record's root
  int32_t* next = nullptr;  // the cluster's next record, or -1
  if (scratch.Alloc(&up, n) != ERR_NONE || scratch.Alloc(&next, n) != ERR_NONE) return false;
  for (int32_t r = 0; r < n; ++r) up[r] = r;
#pragma omp parallel
  {
#pragma omp for schedule(dynamic, 512)
    for (int32_t r = 0; r < n; ++r) {
      int32_t m = 0;
      const GWKOctreeNeighbor* found = w.Listed(r, &m);
      for (int32_t i = 0; i < m; ++i) Unite(up, r, found[i].index);
    }
#pragma omp for schedule(static)
    for (int32_t r = 0; r < n; ++r) __atomic_store_n(&up[r], FindRoot(up, r), __ATOMIC_RELAXED);
    // Each cluster's chain from its root in record order, built backwards; a
    // root's entry of up holds its chain's head meanwhile (a later record, or
    // the root itself for none), other records' entries their root.
#pragma omp single
    for (int32_t r = n - 1; r >= 0; --r) {
      const int32_t u = up[r];
      if (u < r) {
        next[r] = up[u] == u ? -1 : up[u];
        up[u] = r;
      } else {
        next[r] = u == r ? -1 : u;
        up[r] = r;
      }
    }
#pragma omp for schedule(dynamic, 256)
    for (int32_t c = 0; c < n; ++c) {
      if (up[c] != c) continue;
      auto run = [&](Pass pass) {
        for (int32_t r = c; r >= 0; r = next[r])
          if (w.Visits(r, pass)) w.Visit(r, pass);
      };
      if (useAdjacency) {
        run(Pass::kTwoNeighboursOnly);
        run(Pass::kFromTwoNeighbours);
      }
      run(Pass::kAll);
    }
  }
  return true;
}

// The neighbours a visit of each record finds: they depend only on the
// octree, which the weld does not change, so they are searched for on all
// threads before the visits, with the same arguments as a visit. Each
// record's search writes straight into a slot of maxNeighbours entries when
// all slots together stay small; otherwise each record is searched twice,
// first for the count, then for the packed list. Only when the geometry
// threads. False on memory.
constexpr int64_t kNeighbourSlotEntries = (int64_t)1 << 22;

bool FindAllNeighbours(Welder& w, GWKGeometry& geo, GWKScratch<3>& scratch) {
  const int32_t threads = omp_get_max_threads();
  const int32_t n = w.numRecords;
  const bool threaded = geo.threading == 1;
  int64_t* at = nullptr;
  GWKOctreeNeighbor* buffers = nullptr;  // maxNeighbours per thread
  GWKOctreeNeighbor* listed = nullptr;
  if (scratch.Alloc(&at, (int64_t)n + 1) != ERR_NONE) return false;
  auto search = [&](int32_t r, GWKOctreeNeighbor* found) {
    int32_t count = w.maxNeighbours;
    const int32_t got = w.octree.FindNeighbors(r, w.distance, true, w.maxNeighbours, found, &count);
    return got > 0 ? got : 0;
  };
  at[0] = 0;
  if ((int64_t)n * w.maxNeighbours <= kNeighbourSlotEntries) {
    GWKOctreeNeighbor* slots = nullptr;
    if (scratch.Alloc(&slots, (int64_t)n * w.maxNeighbours) != ERR_NONE) return false;
#pragma omp parallel for if (threaded) schedule(dynamic, 256)
    for (int32_t r = 0; r < n; ++r) at[r + 1] = search(r, slots + (int64_t)r * w.maxNeighbours);
    w.slots = slots;
    w.at = at;
    return true;
  }
  if (scratch.Alloc(&buffers, (int64_t)threads * w.maxNeighbours) != ERR_NONE) return false;
  auto buffer = [&]() { return buffers + (int64_t)omp_get_thread_num() * w.maxNeighbours; };
#pragma omp parallel for if (threaded) schedule(dynamic, 256)
  for (int32_t r = 0; r < n; ++r) at[r + 1] = search(r, buffer());
  for (int32_t r = 0; r < n; ++r) at[r + 1] += at[r];
  if (scratch.Alloc(&listed, at[n] > 0 ? at[n] : 1) != ERR_NONE) return false;
#pragma omp parallel for if (threaded) schedule(dynamic, 256)
  for (int32_t r = 0; r < n; ++r) {
    GWKOctreeNeighbor* found = buffer();
    const int32_t got = search(r, found);
    std::memcpy(listed + at[r], found, sizeof(GWKOctreeNeighbor) * (size_t)got);
  }
  w.at = at;
  w.listed = listed;
  return true;
}

// Whether entry i of v's list (naming w) is the only node along the edge
// either way: w's list names v nowhere (looked at first: it does for almost
// every edge), and no other entry of v's names w.
bool LoneEdge(const GWKNextCorners& lists, int32_t v, int64_t i, int32_t w) {
  if (w != v)
    for (int64_t j = lists.Begin(w); j < lists.End(w); ++j)
      if (lists.At(j) == v) return false;
  for (int64_t j = lists.Begin(v); j < lists.End(v); ++j)
    if (j != i && lists.At(j) == w) return false;
  return true;
}

// Marks every end of an edge that exactly one node of the in-range polygons
// runs along (either way): kMarkTwoNeighbours where adjVerts (may be null)
// gives the vertex two adjacent vertices, else kMarkBoundary. Reads only the
// polygons: each vertex lists the vertices its nodes run to, and an edge (v, w)
// is counted from those lists of v and w. Only how often a vertex appears in a
// list counts, not where, so the lists are filled on all threads when the
// geometry threads (GWKNextCorners), and the vertices are checked likewise.
// Returns false on memory.
bool MarkBoundaryVertices(GWKGeometry& geo, const int32_t* adjVerts, uint8_t* marks) {
  const int32_t nv = geo.numVert;
  GWKNextCorners lists(geo);
  if (!lists.Build()) return false;
  auto mark = [&](int32_t v) {
    // Both ends of an edge may be marked from two threads; they store the same value.
    const uint8_t m = (adjVerts && adjVerts[v] == 2) ? kMarkTwoNeighbours : kMarkBoundary;
    __atomic_store_n(&marks[v], m, __ATOMIC_RELAXED);
  };
  const bool threaded = geo.threading == 1;
#pragma omp parallel for if (threaded) schedule(dynamic, 4096)
  for (int32_t v = 0; v < nv; ++v)
    for (int64_t i = lists.Begin(v); i < lists.End(v); ++i) {
      const int32_t w = lists.At(i);
      if (!LoneEdge(lists, v, i, w)) continue;
      mark(v);
      mark(w);
    }
  return true;
}

// Shrinks a block to count elements; a failed shrink keeps the larger block.
template <class T>
void Shrink(GWKMemTracker* t, T** block, int64_t count) {
  if (*block) GWKRealloc(t, block, count);
}

// The vertices that stand for themselves (rep[v] == v, counted by survivors)
// go to verts in order, runs at a time; newIndex gets their new indices. In
// the same team, with blockNodes, the node count of each block of `block`
// polygons goes to blockNodes[b + 1] for the compaction.
void CopySurvivors(const RangeParts& survivors, const int32_t* rep, ModifyNewVerts& verts,
                   int32_t* newIndex, const GWKGeometry& g, int32_t block, int64_t* blockNodes) {
  const int32_t np = g.numPoly;
  const int32_t blocks = blockNodes ? np / block + 1 : 0;
#pragma omp parallel if (survivors.parts > 1)
  {
#pragma omp for schedule(static) nowait
    for (int32_t k = 0; k < survivors.parts; ++k) {
      int32_t to = survivors.at[k];
      for (int32_t v = survivors.Lo(k), hi = survivors.Lo(k + 1); v < hi;) {
        if (rep[v] != v) {
          ++v;
          continue;
        }
        int32_t run = 1;
        while (v + run < hi && rep[v + run] == v + run) ++run;
        verts.CopyRange(to, v, run);
        for (int32_t i = 0; i < run; ++i) newIndex[v + i] = to + i;
        to += run;
        v += run;
      }
    }
#pragma omp for schedule(static)
    for (int32_t b = 0; b < blocks; ++b) {
      const int32_t end = b + 1 < blocks ? (b + 1) * block : np;
      int64_t sum = 0;
      for (int32_t i = b * block; i < end; ++i) sum += g.polyVNum[i];
      blockNodes[b + 1] = sum;
    }
  }
}

// Moves n nodes (index and per-node data) from node `from` down to node `to`.
void MoveNodes(GWKGeometry& g, int64_t to, int64_t from, int64_t n) {
  if (to == from || n <= 0) return;
  std::memmove(g.polyVInd + to, g.polyVInd + from, sizeof(int32_t) * (size_t)n);
  ForEachNodeArray(g, [&](GWKArraySlot, auto* a) {
    if (a) std::memmove(a + to, a + from, sizeof(*a) * (size_t)n);
  });
}

// Where a vertex goes: the new index of its representative.
struct VertexMap {
  const int32_t* rep;
  const int32_t* newIndex;
};

// Sends each of n nodes to the new index of its vertex's representative (map);
// indices out of range stay.
void Remap(int32_t* ind, int64_t n, const VertexMap& map, int32_t numVert) {
  for (int64_t i = 0; i < n; ++i) {
    const int32_t v = ind[i];
    if ((uint32_t)v < (uint32_t)numVert) ind[i] = map.newIndex[map.rep[v]];
  }
}

constexpr int64_t kRemapPart = 1 << 16;  // nodes per part of a threaded remap

// Where the kept nodes and polygons of a run of polygons go.
struct CompactPlace {
  int64_t node;
  int32_t poly;
};

// The compaction of polygons p0 .. p1 - 1 (the first at node `from`; num and
// ind as they stood after the remap): every node whose vertex equals the next
// node's (cyclically) goes, and polygons left with fewer than 3 nodes go. The
// kept nodes go to to.node on through move(to, from, n), whole polygons that
// keep all nodes in runs, and each kept polygon's corner count m through
// poly(at, m), from to.poly on. Returns where the next run of polygons goes.
// Moving down in place (to <= from, num and ind the outputs too) is safe: a
// polygon's corners are read before anything is written over them.
template <class Move, class Poly>
CompactPlace CompactPolygons(const uint8_t* num, const int32_t* ind, int32_t p0, int32_t p1,
                             int64_t from, CompactPlace to, Move move, Poly poly) {
  int64_t block = from;  // nodes [block, from) are whole polygons still to move to to.node
  for (int32_t p = p0; p < p1; ++p) {
    const int32_t n = num[p];
    const int32_t* c = ind + from;
    int32_t m = 0;
    for (int32_t k = 0; k < n; ++k) m += c[k] != c[k + 1 < n ? k + 1 : 0];
    if (m == n && n >= 3) {
      poly(to.poly++, n);
      from += n;
      continue;
    }
    move(to.node, block, from - block);
    to.node += from - block;
    if (m >= 3) {
      int32_t corners[256];  // the moves below may write over the polygon's own nodes
      for (int32_t k = 0; k < n; ++k) corners[k] = c[k];
      for (int32_t k = 0; k < n; ++k) {
        if (corners[k] == corners[k + 1 < n ? k + 1 : 0]) continue;
        move(to.node, from + k, 1);
        ++to.node;
      }
      poly(to.poly++, m);
    }
    from += n;
    block = from;
  }
  move(to.node, block, from - block);
  to.node += from - block;
  return to;
}

// Polygons per block of the threaded compaction.
constexpr int32_t kCompactBlock = 1 << 14;

// Copies n nodes (index and per-node data) of `from` from node f on to node t on of `to`.
template <class A, class B>
void CopyNodes(A& to, int64_t t, const B& from, int64_t f, int64_t n) {
  if (n <= 0) return;
  std::memcpy(to.polyVInd + t, from.polyVInd + f, sizeof(int32_t) * (size_t)n);
  ForEachNodeArray(to, from, [&](GWKArraySlot, auto* mine, auto* theirs) {
    if (mine && theirs) std::memcpy(mine + t, theirs + f, sizeof(*mine) * (size_t)n);
  });
}

// A block of the threaded compaction: its first polygon and node, then where
// its kept ones go, and its part of the side buffer.
struct CompactBlock {
  CompactPlace from, to, side;
};

// Dropped nodes (and polygons) the side buffer of the threaded compaction
// takes at most, per node (polygon) of the mesh: 1 / kCompactSideShare.
constexpr int64_t kCompactSideShare = 8;

// The compaction in place on all threads, blocks of polygons at once. Each
// block's kept nodes go below its own first node only by as many nodes as the
// blocks before it drop, so it writes them from its own first node on in place
// (as on one thread) and the ones before that into a side buffer, copied down
// once every block has read its nodes; polygon counts alike. The same nodes in
// the same order as the compaction on one thread. False when scratch is
// refused or the blocks drop too much for the side buffer: the compaction is
// then left to the caller, the nodes already remapped where *remapped says so.
// first[b + 1] holds the node count of block b (kCompactBlock polygons) and
// becomes its first node.
bool CompactThreaded(GWKGeometry& g, const VertexMap& map, int32_t numVert, int64_t* first,
                     CompactPlace* kept, bool* remapped) {
  const int32_t np = g.numPoly;
  const int32_t blocks = np / kCompactBlock + 1;
  GWKScratch<1> scratch(&g.header);
  CompactBlock* at = nullptr;  // blocks + 1
  if (scratch.Alloc(&at, (int64_t)blocks + 1) != ERR_NONE) return false;
  first[0] = 0;
  for (int32_t b = 0; b < blocks; ++b) first[b + 1] += first[b];
  auto last = [&](int32_t b) { return b + 1 < blocks ? (b + 1) * kCompactBlock : np; };
  for (int32_t b = 0; b <= blocks; ++b)
    at[b].from = CompactPlace{first[b], b < blocks ? b * kCompactBlock : np};
  auto noMove = [](int64_t, int64_t, int64_t) {};
  auto noPoly = [](int64_t, int32_t) {};
  // Each block's kept nodes and polygons.
#pragma omp parallel for schedule(dynamic, 1)
  for (int32_t b = 0; b < blocks; ++b) {
    Remap(g.polyVInd + at[b].from.node, at[b + 1].from.node - at[b].from.node, map, numVert);
    at[b + 1].to = CompactPolygons(
        g.polyVNum, g.polyVInd, b * kCompactBlock, last(b), at[b].from.node, CompactPlace{0, 0},
        noMove, noPoly);
  }
  *remapped = true;
  at[0].to = at[0].side = CompactPlace{0, 0};
  for (int32_t b = 0; b < blocks; ++b) {
    CompactBlock& k = at[b];
    const CompactPlace n = at[b + 1].to;  // this block's own counts
    at[b + 1].to = CompactPlace{k.to.node + n.node, k.to.poly + n.poly};
    at[b + 1].side = CompactPlace{k.side.node + std::min(n.node, k.from.node - k.to.node),
                                  k.side.poly + std::min(n.poly, k.from.poly - k.to.poly)};
  }
  *kept = at[blocks].to;
  const CompactPlace side = at[blocks].side;
  if (kept->node == at[blocks].from.node && kept->poly == np) return true;  // nothing moves
  if (side.node > at[blocks].from.node / kCompactSideShare ||
      side.poly > np / kCompactSideShare)
    return false;
  ModifyNewPolys buffer(&g);
  if (buffer.Alloc(std::max(side.poly, 1), std::max<int64_t>(side.node, 1)) != ERR_NONE)
    return false;
#pragma omp parallel for schedule(dynamic, 1)
  for (int32_t b = 0; b < blocks; ++b) {
    const CompactBlock& k = at[b];
    CompactPolygons(
        g.polyVNum, g.polyVInd, b * kCompactBlock, last(b), k.from.node, k.to,
        [&](int64_t to, int64_t src, int64_t n) {
          const int64_t below = std::min(n, std::max<int64_t>(0, k.from.node - to));
          CopyNodes(buffer, k.side.node + (to - k.to.node), g, src, below);
          MoveNodes(g, to + below, src + below, n - below);
        },
        [&](int64_t p, int32_t m) {
          if (p < k.from.poly)
            buffer.polyVNum[k.side.poly + (p - k.to.poly)] = (uint8_t)m;
          else
            g.polyVNum[p] = (uint8_t)m;
        });
  }
#pragma omp parallel for schedule(static)
  for (int32_t b = 0; b < blocks; ++b) {
    const CompactBlock& k = at[b];
    const CompactBlock& e = at[b + 1];
    CopyNodes(g, k.to.node, buffer, k.side.node, e.side.node - k.side.node);
    std::memcpy(g.polyVNum + k.to.poly, buffer.polyVNum + k.side.poly,
                (size_t)(e.side.poly - k.side.poly));
  }
  return true;
}

// Sends every node to the new index of its vertex's representative (map), then
// compacts the polygons (CompactPolygons) in place, moving the kept nodes and
// their data down, and shrinks the arrays: on all threads when the geometry
// threads (CompactThreaded with the block node counts in blockNodes, else
// the remap alone). Runs of untouched polygons move as one block, so a weld
// that collapses little costs one pass over the indices. False when no polygon
// is left.
bool RemapAndCompact(GWKGeometry& g, const VertexMap& map, int32_t numVert, int64_t* blockNodes) {
  CompactPlace kept{0, 0};
  bool remapped = false;
  int64_t nodes;  // the block starts' last entry after a threaded compaction
  if (blockNodes && CompactThreaded(g, map, numVert, blockNodes, &kept, &remapped)) {
    nodes = blockNodes[g.numPoly / kCompactBlock + 1];
  } else {
    nodes = g.NodeCount();
    if (!remapped) {
      const int64_t parts = (nodes + kRemapPart - 1) / kRemapPart;
#pragma omp parallel for if (g.threading == 1) schedule(static)
      for (int64_t k = 0; k < parts; ++k)
        Remap(g.polyVInd + k * kRemapPart, std::min(kRemapPart, nodes - k * kRemapPart), map,
              numVert);
    }
    kept = CompactPolygons(
        g.polyVNum, g.polyVInd, 0, g.numPoly, 0, CompactPlace{0, 0},
        [&](int64_t to, int64_t src, int64_t n) { MoveNodes(g, to, src, n); },
        [&](int64_t p, int32_t m) { g.polyVNum[p] = (uint8_t)m; });
  }
  if (kept.node == 0 || kept.poly == 0) return false;
  GWKMemTracker* t = &g.header;
  if (kept.poly != g.numPoly) Shrink(t, &g.polyVNum, kept.poly);
  if (kept.node != nodes) {
    Shrink(t, &g.polyVInd, kept.node);
    ForEachNodeArray(g, [&](GWKArraySlot, auto*& a) { Shrink(t, &a, kept.node); });
  }
  g.numPoly = kept.poly;
  return true;
}

}  // namespace

int32_t Modify_MergeBoundaries(GWKGeometry& geo, int32_t octreeDepth, float distance,
                               int32_t maxNeighbours, bool otherIslandsOnly, bool useAdjacency) {
  if (!geo.vertPos || geo.numVert < 2 || geo.numPoly < 1) return ERR_NONE;
  if (octreeDepth < 4 || !(distance >= 0) || maxNeighbours < 1) return ERR_NONE;

  ModifyCacheDrop dropCache(&geo);
  GWKOctree octree;  // cleared by its destructor on every exit
  GWKScratch<4> scratch(&geo.header);
  const int32_t nv = geo.numVert;
  const bool threaded = geo.threading == 1;

  // Boundary vertices: the ends of edges with exactly one polygon.
  const int32_t* adjVerts = nullptr;
  if (useAdjacency && !(adjVerts = geo._DynGetVertAdjVertNum())) return ERR_DYN_VERT_ADJ_VERT_NUM;
  uint8_t* marks = nullptr;
  if (scratch.Alloc(&marks, nv, true) != ERR_NONE) return ERR_MEMORY;
  if (!MarkBoundaryVertices(geo, adjVerts, marks)) return ERR_MEMORY;  // its scratch was refused
  RangeParts boundary(nv, threaded);
  const int32_t numRecords = boundary.Count([marks](int32_t v) { return marks[v] != 0; });
  if (numRecords < 2) return ERR_NONE;

  const int32_t* islands = nullptr;
  if (otherIslandsOnly && !(islands = geo._DynGetVertIID())) return ERR_DYN_VERT_IID;
  BoundaryRecord* records = nullptr;
  int32_t* rep = nullptr;  // set up with the records, changed only after the tree's build
  if (scratch.Alloc(&rep, nv) != ERR_NONE) return ERR_MEMORY;
  if (scratch.Alloc(&records, numRecords, true) != ERR_NONE) return ERR_MEMORY;
  boundary.ForEachPart([&](int32_t lo, int32_t hi, int32_t r) {
    for (int32_t v = lo; v < hi; ++v) rep[v] = v;
    for (int32_t v = lo; v < hi; ++v) {
      if (!marks[v]) continue;
      records[r].vertex = v;
      records[r].island = islands ? islands[v] : 0;
      records[r].twoNeighbours = marks[v] == kMarkTwoNeighbours;
      ++r;
    }
  });

  const int32_t built =
      octree.Build(records, numRecords, (int32_t)sizeof(BoundaryRecord), geo.vertPos, 0.0f,
                   octreeDepth, false, false, false, false, false, 0.0f, geo.threading,
                   GetPosByTriIndex, nullptr, nullptr, false, nullptr, nullptr, true);
  if (built != ERR_NONE) return built;

  // The positions change from here on.
  geo._DynFree(DYN_ALL);
  GWKOctreeNeighbor* found = nullptr;
  if (scratch.Alloc(&found, maxNeighbours) != ERR_NONE) return ERR_MEMORY;
  // The visits count the vertices they absorb by the parts the survivors are
  // copied in.
  RangeParts survivors(nv, threaded);
  int32_t dropped[kRangeParts] = {};
  Welder w{geo,      octree,           records, numRecords, rep,     found,      maxNeighbours,
           distance, otherIslandsOnly, nullptr, nullptr,    nullptr, &survivors, dropped};
  GWKScratch<3> lists(&geo.header);
  if (dyn::WalkShared(&geo) && !FindAllNeighbours(w, geo, lists))
    return ERR_MEMORY;
  if (!(w.at && RunClusters(w, useAdjacency, &geo.header))) {
    if (useAdjacency) {
      w.Run(Pass::kTwoNeighboursOnly);
      w.Run(Pass::kFromTwoNeighbours);
    }
    w.Run(Pass::kAll);
  }
  octree.Clear();
  lists.FreeAll();

  const int32_t kept = survivors.CountDropped(dropped);
  if (kept == nv) return ERR_NONE;

  // Surviving vertices keep their order; every node goes to its representative.
  ModifyNewVerts verts(&geo);
  int32_t* newIndex = nullptr;
  if (GWKAlloc(&geo.header, &newIndex, nv) != ERR_NONE) return ERR_MEMORY;
  if (verts.Alloc(kept) != ERR_NONE) {
    GWKFree(&geo.header, &newIndex);
    return ERR_MEMORY;
  }
  // The threaded compaction's block node counts are summed with the copy.
  int64_t* blockNodes = nullptr;
  GWKScratch<1> blocks(&geo.header);
  if (dyn::WalkShared(&geo) && geo.numPoly >= 4 * kCompactBlock &&
      blocks.Alloc(&blockNodes, (int64_t)geo.numPoly / kCompactBlock + 2) != ERR_NONE)
    blockNodes = nullptr;
  CopySurvivors(survivors, rep, verts, newIndex, geo, kCompactBlock, blockNodes);
  const bool any = RemapAndCompact(geo, VertexMap{rep, newIndex}, nv, blockNodes);
  GWKFree(&geo.header, &newIndex);
  if (!any) {
    geo.Clear();
    return ERR_NONE;
  }
  verts.Install();
  return ERR_NONE;
}
