// Merging boundaries: boundary vertices closer than a distance fuse into one
// vertex at their mean; polygons are redirected and compacted.
#include <omp.h>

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

  // One visit of record r: absorbs the qualifying neighbours nearest first.
  void Visit(int32_t r, Pass pass) {
    BoundaryRecord& R = records[r];
    int32_t n = maxNeighbours;
    const GWKOctreeNeighbor* found = this->found;
    if (slots) {
      n = (int32_t)at[r + 1];
      found = slots + (int64_t)r * maxNeighbours;
      if (n <= 0) return;
    } else if (listed) {
      n = (int32_t)(at[r + 1] - at[r]);
      found = listed + at[r];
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
      N.vertex = ~N.vertex;
      ++m;
    }
    if (m > 0) sum.Write(geo, R.vertex, (float)(m + 1));
    if (m > 0 || pass != Pass::kTwoNeighboursOnly) R.vertex = ~R.vertex;
  }

  void Run(Pass pass) {
    const bool twoOnly = pass != Pass::kAll;
    for (int32_t r = 0; r < numRecords; ++r)
      if (records[r].vertex >= 0 && (!twoOnly || records[r].twoNeighbours)) Visit(r, pass);
  }
};

// The neighbours a visit of each record finds: they depend only on the
// octree, which the weld does not change, so they are searched for on all
// threads before the (serial) visits, with the same arguments as a visit. Each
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

// Marks every end of an edge that exactly one node of the in-range polygons
// runs along (either way): kMarkTwoNeighbours where adjVerts (may be null)
// gives the vertex two adjacent vertices, else kMarkBoundary. Reads only the
// polygons: each vertex lists the vertices its nodes run to, and an edge (v, w)
// is counted from those lists of v and w. Only how often a vertex appears in a
// list counts, not where, so the lists are filled on all threads (atomic slots)
// when the geometry threads, and the vertices are checked likewise. Returns
// false on memory.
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
      if (lists.Count(v, w) + (w != v ? lists.Count(w, v) : 0) != 1) continue;
      mark(v);
      mark(w);
    }
  return true;
}

// Moves n nodes (index and per-node data) from node `from` down to node `to`.
void MoveNodes(GWKGeometry& g, int64_t to, int64_t from, int64_t n) {
  if (to == from || n <= 0) return;
  std::memmove(g.polyVInd + to, g.polyVInd + from, sizeof(int32_t) * (size_t)n);
  ForEachNodeArray(g, [&](GWKArraySlot, auto* a) {
    if (a) std::memmove(a + to, a + from, sizeof(*a) * (size_t)n);
  });
}

// Sends every node to the new index of its vertex's representative (map; on
// all threads when the geometry threads), then drops every node whose vertex
// equals the next node's (as the polygon stood before), moving the kept nodes
// and their data down; polygons left with fewer than 3 nodes go. Runs of
// untouched polygons move as one block, so a weld that collapses little costs
// one pass over the indices. Returns the node count; *polys gets the polygon
// count.
int64_t RemapAndCompact(GWKGeometry& g, const int32_t* map, int32_t numVert, int64_t nodes,
                        int32_t* polys) {
  int32_t* ind = g.polyVInd;
#pragma omp parallel for if (g.threading == 1) schedule(static)
  for (int64_t i = 0; i < nodes; ++i) {
    const int32_t v = ind[i];
    if ((uint32_t)v < (uint32_t)numVert) ind[i] = map[v];
  }
  int64_t from = 0, to = 0, block = 0;  // nodes [block, from) are still to move down to `to`
  int32_t kept = 0;
  for (int32_t p = 0; p < g.numPoly; ++p) {
    const int32_t n = g.polyVNum[p];
    int32_t* c = ind + from;
    bool repeats = false;
    if (n > 0) {
      int32_t prev = c[n - 1];  // cyclic: the last corner precedes corner 0
      for (int32_t k = 0; k < n; ++k) {
        repeats |= c[k] == prev;
        prev = c[k];
      }
    }
    if (!repeats && n >= 3) {
      g.polyVNum[kept++] = (uint8_t)n;
      from += n;
      continue;
    }
    MoveNodes(g, to, block, from - block);
    to += from - block;
    const int64_t start = to;
    const int32_t first = n > 0 ? c[0] : 0;  // node 0 may be overwritten before the last compares
    for (int32_t k = 0; k < n; ++k) {
      if (c[k] == (k + 1 < n ? c[k + 1] : first)) continue;
      MoveNodes(g, to, from + k, 1);
      ++to;
    }
    if (to - start < 3)
      to = start;
    else
      g.polyVNum[kept++] = (uint8_t)(to - start);
    from += n;
    block = from;
  }
  MoveNodes(g, to, block, from - block);
  to += from - block;
  *polys = kept;
  return to;
}

// Shrinks a block to count elements; a failed shrink keeps the larger block.
template <class T>
void Shrink(GWKMemTracker* t, T** block, int64_t count) {
  if (*block) GWKRealloc(t, block, count);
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

  // Boundary vertices: the ends of edges with exactly one polygon.
  const int32_t* adjVerts = nullptr;
  if (useAdjacency && !(adjVerts = geo._DynGetVertAdjVertNum())) return ERR_DYN_VERT_ADJ_VERT_NUM;
  uint8_t* marks = nullptr;
  if (scratch.Alloc(&marks, nv, true) != ERR_NONE) return ERR_MEMORY;
  if (!MarkBoundaryVertices(geo, adjVerts, marks)) return ERR_MEMORY;  // its scratch was refused
  int32_t numRecords = 0;
  for (int32_t v = 0; v < nv; ++v) numRecords += marks[v] != 0;
  if (numRecords < 2) return ERR_NONE;

  const int32_t* islands = nullptr;
  if (otherIslandsOnly && !(islands = geo._DynGetVertIID())) return ERR_DYN_VERT_IID;
  BoundaryRecord* records = nullptr;
  if (scratch.Alloc(&records, numRecords, true) != ERR_NONE) return ERR_MEMORY;
  for (int32_t v = 0, r = 0; v < nv; ++v) {
    if (!marks[v]) continue;
    records[r].vertex = v;
    records[r].island = islands ? islands[v] : 0;
    records[r].twoNeighbours = marks[v] == kMarkTwoNeighbours;
    ++r;
  }

  const int32_t built =
      octree.Build(records, numRecords, (int32_t)sizeof(BoundaryRecord), geo.vertPos, 0.0f,
                   octreeDepth, false, false, false, false, false, 0.0f, geo.threading,
                   GetPosByTriIndex, nullptr, nullptr, false, nullptr, nullptr, true);
  if (built != ERR_NONE) return built;

  // The positions change from here on.
  geo._DynFree(DYN_ALL);
  int32_t* rep = nullptr;
  GWKOctreeNeighbor* found = nullptr;
  if (scratch.Alloc(&rep, nv) != ERR_NONE) return ERR_MEMORY;
  if (scratch.Alloc(&found, maxNeighbours) != ERR_NONE) return ERR_MEMORY;
  for (int32_t v = 0; v < nv; ++v) rep[v] = v;
  Welder w{geo,           octree,   records,          numRecords, rep,    found,
           maxNeighbours, distance, otherIslandsOnly, nullptr,    nullptr, nullptr};
  GWKScratch<3> lists(&geo.header);
  if (dyn::WalkShared(&geo) && !FindAllNeighbours(w, geo, lists))
    return ERR_MEMORY;
  if (useAdjacency) {
    w.Run(Pass::kTwoNeighboursOnly);
    w.Run(Pass::kFromTwoNeighbours);
  }
  w.Run(Pass::kAll);
  octree.Clear();
  lists.FreeAll();

  int32_t kept = 0;
  for (int32_t v = 0; v < nv; ++v) kept += rep[v] == v;
  if (kept == nv) return ERR_NONE;

  // Surviving vertices keep their order; every node goes to its representative.
  ModifyNewVerts verts(&geo);
  int32_t* newIndex = nullptr;
  if (GWKAlloc(&geo.header, &newIndex, nv) != ERR_NONE) return ERR_MEMORY;
  if (verts.Alloc(kept) != ERR_NONE) {
    GWKFree(&geo.header, &newIndex);
    return ERR_MEMORY;
  }
  for (int32_t v = 0, to = 0; v < nv;) {
    if (rep[v] != v) {
      ++v;
      continue;
    }
    int32_t run = 1;
    while (v + run < nv && rep[v + run] == v + run) ++run;
    verts.CopyRange(to, v, run);
    for (int32_t i = 0; i < run; ++i) newIndex[v + i] = to + i;
    to += run;
    v += run;
  }
  for (int32_t v = 0; v < nv; ++v) rep[v] = newIndex[rep[v]];
  GWKFree(&geo.header, &newIndex);
  const int64_t nodes = geo.NodeCount();
  int32_t polys = 0;
  const int64_t keptNodes = RemapAndCompact(geo, rep, nv, nodes, &polys);
  if (polys == 0 || keptNodes == 0) {
    geo.Clear();
    return ERR_NONE;
  }
  GWKMemTracker* t = &geo.header;
  if (polys != geo.numPoly) Shrink(t, &geo.polyVNum, polys);
  if (keptNodes != nodes) {
    Shrink(t, &geo.polyVInd, keptNodes);
    ForEachNodeArray(geo, [&](GWKArraySlot, auto*& a) { Shrink(t, &a, keptNodes); });
  }
  geo.numPoly = polys;
  verts.Install();
  return ERR_NONE;
}
