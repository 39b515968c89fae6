// Point octree: construction, the build steps and Clear.
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>

#include "core/assert.h"
#include "core/copy_bytes.h"
#include "geometry/octree.h"

const uint16_t OctreeDirections[26] = {
    0xAAA, 0x0AA, 0xBAA, 0xA0A, 0x00A, 0xB0A, 0xABA, 0x0BA, 0xBBA,  // z - 1
    0xAA0, 0x0A0, 0xBA0, 0xA00,        0xB00, 0xAB0, 0x0B0, 0xBB0,  // z
    0xAAB, 0x0AB, 0xBAB, 0xA0B, 0x00B, 0xB0B, 0xABB, 0x0BB, 0xBBB,  // z + 1
};

void QueryNumThreads(int32_t* numThreads) {
  int32_t n = omp_get_num_threads();
#pragma omp atomic write
  *numThreads = n;
}

int32_t DefaultTeamSize() {
  int32_t n = 0;
  // An empty team costs a wake-up of every thread (and on a busy machine the wait
  // for the last one to be scheduled).
  if (!omp_in_parallel() && !omp_get_dynamic() && omp_get_max_active_levels() > 0 &&
      omp_get_thread_limit() == INT_MAX) {
    n = omp_get_max_threads();
  } else {
#pragma omp parallel
    QueryNumThreads(&n);
  }
  return n > 1 ? n : 1;
}

namespace {

constexpr int32_t kAbortStride = 8192;    // points between two cancel tests

// Offset -1, 0 or +1 of one axis nibble of a direction code.
inline float DirectionStep(uint16_t code, int shift) {
  uint16_t n = (code >> shift) & 0xF;
  return n == 0xA ? -1.0f : (n == 0xB ? 1.0f : 0.0f);
}

// Children reached by a box, from per axis bit 0 (lower half reached) and bit 1
// (upper half reached): bit k of the result stands for child k.
inline unsigned ChildMask(unsigned x, unsigned y, unsigned z) {
  static const uint8_t mx[4] = {0x00, 0x55, 0xAA, 0xFF};
  static const uint8_t my[4] = {0x00, 0x33, 0xCC, 0xFF};
  static const uint8_t mz[4] = {0x00, 0x0F, 0xF0, 0xFF};
  return mx[x] & my[y] & mz[z];
}

inline bool IsFinite(float v) { return std::fabs(v) <= FLT_MAX; }

// The box p +- r.
inline void CubeAround(const GWKVec3& p, float r, float bmin[3], float bmax[3]) {
  bmin[0] = p.x - r;
  bmin[1] = p.y - r;
  bmin[2] = p.z - r;
  bmax[0] = p.x + r;
  bmax[1] = p.y + r;
  bmax[2] = p.z + r;
}

// Percent added per progress report: 100 / 36 written to four decimals (the
// reported values are bit-exact as written, so keep the literal).
constexpr float kPercentPerReport = 2.7777f;

struct TopLists;

// Progress reports and cancel tests of one build.
struct BuildRun {
  ProgressFunc progress;
  void* progressUser;
  bool userAbort;
  int32_t reports;
  int32_t threads;
  bool lists;
  OctreeThreadCounts* records;
  OctreeTeamBudget budget{0, {0}};
  // The top levels' point lists when the boxed passes fill them (BuildSteps' own,
  // for the steps' duration), else null.
  TopLists* top = nullptr;

  void Report() {
    if (progress) progress(progressUser, (double)((float)reports * kPercentPerReport));
    ++reports;
  }
  bool Aborted() const { return userAbort && PlatformBothCtrlKeysDown(); }
};

#define OCT_TRY(expr)            \
  do {                           \
    int32_t err_ = (expr);       \
    if (err_ != 0) return err_;  \
  } while (0)
#define OCT_ABORT(run)                              \
  do {                                              \
    if ((run).Aborted()) return ERR_CANCELED;       \
  } while (0)

// Calls f(leaf) for every leaf below node that the box reaches into (strictly),
// in tree order. A child node's cube lies between the node's box and its centre;
// a leaf's is the node's octant of edge leafSize. Per axis: does the box reach
// into the lower and the upper one? A box that reaches one child only (most
// do) goes down to it without a call.
template <class F>
void ForEachOverlappedLeaf(const GWKOctree& o, GWKOctreeNode* node, const float boxMin[3],
                           const float boxMax[3], F&& f) {
  for (;;) {
    const bool nodes = node->level + 1 < o.depth;
    const float c[3] = {node->centre.x, node->centre.y, node->centre.z};
    const float mn[3] = {node->boxMin.x, node->boxMin.y, node->boxMin.z};
    const float mx[3] = {node->boxMax.x, node->boxMax.y, node->boxMax.z};
    unsigned ax[3];
    for (int a = 0; a < 3; ++a) {
      const float lower = nodes ? mn[a] : c[a] - o.leafSize;
      const float upper = nodes ? mx[a] : c[a] + o.leafSize;
      ax[a] = (unsigned)(boxMin[a] < c[a] && lower < boxMax[a]) |
              ((unsigned)(boxMin[a] < upper && c[a] < boxMax[a]) << 1);
    }
    unsigned m = ChildMask(ax[0], ax[1], ax[2]);
    if (m != 0 && (m & (m - 1)) == 0) {
      GWKOctreeCell* ch = node->children[__builtin_ctz(m)];
      if (!ch) return;
      if (!nodes) {
        f(static_cast<GWKOctreeLeaf*>(ch));
        return;
      }
      node = static_cast<GWKOctreeNode*>(ch);
      continue;
    }
    for (; m != 0; m &= m - 1) {
      GWKOctreeCell* ch = node->children[__builtin_ctz(m)];
      if (!ch) continue;
      if (nodes)
        ForEachOverlappedLeaf(o, static_cast<GWKOctreeNode*>(ch), boxMin, boxMax, f);
      else
        f(static_cast<GWKOctreeLeaf*>(ch));
    }
    return;
  }
}

void FreeSubtree(const GWKOctree& o, GWKOctreeNode* node, GWKMemTracker* t, int32_t* nodes,
                 int32_t* leaves) {
  const bool leavesBelow = node->level + 1 >= o.depth;
  for (int c = 0; c < 8; ++c) {
    GWKOctreeCell* ch = node->children[c];
    if (!ch) continue;
    if (leavesBelow) {
      GWKFree(t, &ch);
      --*leaves;
    } else {
      FreeSubtree(o, static_cast<GWKOctreeNode*>(ch), t, nodes, leaves);
      GWKFree(t, &ch);
      --*nodes;
    }
    node->children[c] = nullptr;
  }
}

void FreeSubtree(GWKOctree& o, GWKOctreeNode* node) {
  FreeSubtree(o, node, &o.header, &o.nodeCount, &o.leafCount);
}

// Cells of a tree worth freeing or linking on several threads.
constexpr int64_t kParallelCells = 8192;

// Points on a surface crowd a few top nodes, so the threaded passes over the
// subtrees below them take finer parts: each top node's cells down to
// kPartLevels levels below it, then the subtree below each node there.
constexpr int32_t kPartLevels = 2;

// Parts of the passes: the top nodes, then the nodes kPartLevels below them.
int32_t SubtreeParts(const GWKOctree& o) {
  return (1 + (1 << (3 * kPartLevels))) << (3 * o.topDepth);
}

// The node of part k past the top nodes (see SubtreeParts), or null where none.
GWKOctreeNode* PartNode(const GWKOctree& o, int32_t k) {
  const int32_t last = o.topDepth + kPartLevels;
  if (last >= o.depth) return nullptr;
  GWKOctreeNode* node = o.topNodes[k >> (3 * kPartLevels)];
  for (int32_t l = kPartLevels - 1; l >= 0 && node; --l)
    node = static_cast<GWKOctreeNode*>(node->children[(k >> (3 * l)) & 7]);
  return node;
}

// The subtrees below the top nodes, in parts (SubtreeParts: the subtrees a
// few levels down first, then what is left below each top node), each on one
// thread with a tracker and counts of its own, summed afterwards; the top
// nodes and the cells above them are left to FreeSubtree.
void FreeTopSubtrees(GWKOctree& o) {
  const int32_t n = 1 << (3 * o.topDepth), parts = SubtreeParts(o);
  int64_t released = 0, nodes = 0, leaves = 0;
#pragma omp parallel num_threads(o.buildThreads) reduction(+ : released, nodes, leaves)
  {
    GWKMemTracker mine = GWKMemTrackerOn();
    int32_t myNodes = 0, myLeaves = 0;
    auto drop = [&](GWKOctreeNode* node) {
      if (node) FreeSubtree(o, node, &mine, &myNodes, &myLeaves);
    };
#pragma omp for schedule(dynamic, 1)
    for (int32_t k = n; k < parts; ++k) drop(PartNode(o, k - n));
#pragma omp for schedule(dynamic, 1)
    for (int32_t t = 0; t < n; ++t) drop(o.topNodes[t]);
    released += mine.used;
    nodes += myNodes;
    leaves += myLeaves;
  }
  o.header.used += released;
  o.nodeCount += (int32_t)nodes;
  o.leafCount += (int32_t)leaves;
}

// GWKAlloc for the per-point arrays, which ask for large pages.
template <class T>
int32_t AllocLarge(GWKMemTracker* t, T** out, int64_t count, bool zero = false) {
  OCT_TRY(GWKAlloc(t, out, count, zero));
  GWKAdviseTeamBlock(*out, (int64_t)sizeof(T) * count);
  return 0;
}

// A block of `bytes` bytes at p for ZeroOnThreads.
struct ZeroBlock {
  void* p;
  int64_t bytes;
};

// Zeroes the blocks (a null one is skipped) on the threads, each thread its own
// contiguous, page-aligned stretch of every block: a fresh block written at random
// by every thread at once faults its pages in from all of them, queued on the few
// page-table locks that cover it; stretch by stretch they fault in side by side.
void ZeroOnThreads(const ZeroBlock* blocks, int32_t count, int32_t threads) {
#pragma omp parallel num_threads(threads)
  for (int32_t b = 0; b < count; ++b) ZeroOwnPiece(blocks[b].p, blocks[b].bytes);
}

// Item of iteration j of a dynamic loop over count items cut into `stretches`
// stretches of `length` items (length x stretches >= count), handed out in waves
// (wave w: item w of every stretch), or -1 past the last item. A team filling
// fresh blocks in that order first touches them stretch by stretch, as a static
// split does, while a thread held up (a slow first touch, a busy core) holds up
// one item, not its whole stretch.
inline int64_t WaveItem(int64_t j, int64_t stretches, int64_t length, int64_t count) {
  const int64_t k = (j % stretches) * length + j / stretches;
  return k < count ? k : -1;
}

// Points per chunk of the bounds.
constexpr int32_t kBoundsChunk = 65536;
// Points per chunk of the fetch, which bounds its chunks as it goes.
constexpr int32_t kFetchChunk = 16384;

// Bounds of points [from, to) (grown by |radius| when grow) into part: min xyz,
// max xyz. *bad becomes 1 for a coordinate that is not finite.
void BoundChunk(const GWKOctree& o, bool grow, int32_t from, int32_t to, float part[6],
                std::atomic<int32_t>* bad) {
  float mn[3] = {FLT_MAX, FLT_MAX, FLT_MAX}, mx[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
  for (int32_t i = from; i < to; ++i) {
    const GWKVec3& p = o.positions[i];
    const float r = grow ? std::fabs(o.radii[i]) : 0.0f;
    const float v[3] = {p.x, p.y, p.z};
    for (int a = 0; a < 3; ++a) {
      float lo = grow ? v[a] - r : v[a];
      float hi = grow ? v[a] + r : v[a];
      if (!IsFinite(lo) || !IsFinite(hi)) bad->store(1, std::memory_order_relaxed);
      if (lo < mn[a]) mn[a] = lo;
      if (hi > mx[a]) mx[a] = hi;
    }
  }
  for (int a = 0; a < 3; ++a) {
    part[a] = mn[a];
    part[3 + a] = mx[a];
  }
}

// The chunks' bounds joined in chunk order with the same strict tests, so that
// the first point reaching a bound sets it (a -0 stays a -0) as in one loop over
// all points; the largest extent into *extent. 7 when one is not finite.
int32_t JoinBounds(GWKOctree& o, const float (*part)[6], int32_t chunks, float* extent) {
  float mn[3] = {FLT_MAX, FLT_MAX, FLT_MAX}, mx[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
  for (int32_t k = 0; k < chunks; ++k)
    for (int a = 0; a < 3; ++a) {
      if (part[k][a] < mn[a]) mn[a] = part[k][a];
      if (part[k][3 + a] > mx[a]) mx[a] = part[k][3 + a];
    }
  o.boundsMin = GWKVec3(mn[0], mn[1], mn[2]);
  o.boundsMax = GWKVec3(mx[0], mx[1], mx[2]);
  float e = mx[0] - mn[0];
  if (mx[1] - mn[1] > e) e = mx[1] - mn[1];
  if (mx[2] - mn[2] > e) e = mx[2] - mn[2];
  if (!IsFinite(e)) return ERR_ILLEGAL_PARAM;
  *extent = e;
  return 0;
}

// The build's own copies of positions, radii and weights, the leaf of each point
// (null) and the bounds (grown by |radius| on request), in one pass over chunks of
// points, on all threads with threading 1: each chunk is bounded while it is in
// the cache, and the chunks go out in waves over one stretch per thread
// (WaveItem), so that the fresh arrays fault in stretch by stretch and a thread
// held up leaves the chunks after its own to the others.
// A coordinate that is not finite, or an extent that overflows, is refused (7):
// nothing downstream can place such a point.
int32_t FetchPoints(GWKOctree& o, BuildRun& run, void* user, OctreePosFunc posFunc,
                    OctreeValueFunc radiusFunc, OctreeValueFunc weightFunc, bool radiiInBounds,
                    float* extent, int32_t threading) {
  const int32_t n = o.count;
  const bool shared = threading == 1 && run.threads > 1;
  OCT_TRY(AllocLarge(&o.header, &o.positions, n));
  if (radiusFunc) OCT_TRY(AllocLarge(&o.header, &o.radii, n));
  if (weightFunc) OCT_TRY(AllocLarge(&o.header, &o.weights, n));
  // On threads the pass writes the nulls (fresh zero pages would be first written
  // at random, by the point insertion).
  OCT_TRY(AllocLarge(&o.header, &o.leafOfPoint, n, !shared));
  const int32_t chunks = (int32_t)(((int64_t)n + kFetchChunk - 1) / kFetchChunk);
  GWKMemTracker scratchTracker = GWKMemTrackerOn();
  GWKScratch<1> scratch(&scratchTracker);
  float(*part)[6] = nullptr;  // per chunk: min xyz, max xyz
  OCT_TRY(scratch.Alloc(&part, chunks));
  const bool grow = radiiInBounds && o.radii;
  std::atomic<int32_t> bad{0};
  const int32_t stretches = shared ? run.threads : 1;
  const int32_t length = (chunks + stretches - 1) / stretches;
#pragma omp parallel for if (shared) num_threads(run.threads) schedule(dynamic, 1)
  for (int32_t j = 0; j < stretches * length; ++j) {
    const int32_t k = (int32_t)WaveItem(j, stretches, length, chunks);
    if (k < 0) continue;
    const int32_t from = k * kFetchChunk;
    const int32_t to = (int32_t)std::min<int64_t>(n, (int64_t)from + kFetchChunk);
    for (int32_t i = from; i < to; ++i) {
      float p[3] = {0, 0, 0};
      posFunc(o.data, i, user, p);
      o.positions[i] = GWKVec3(p[0], p[1], p[2]);
      if (radiusFunc) {
        o.radii[i] = 0;
        radiusFunc(o.data, i, user, &o.radii[i]);
      }
      if (weightFunc) {
        o.weights[i] = 0;
        weightFunc(o.data, i, user, &o.weights[i]);
      }
      if (shared) o.leafOfPoint[i] = nullptr;
    }
    BoundChunk(o, grow, from, to, part[k], &bad);
  }
  for (int r = 0; r < 4; ++r) run.Report();
  OCT_ABORT(run);
  if (bad.load() != 0) return ERR_ILLEGAL_PARAM;
  return JoinBounds(o, part, chunks, extent);
}

// Bounds of the points as FetchPoints finds them (not grown by the radii), for
// points already fetched: chunks on all threads with threading 1. 7 as there.
int32_t ComputeBounds(GWKOctree& o, float* extent, int32_t threading, int32_t threads) {
  const int32_t chunks = (int32_t)(((int64_t)o.count + kBoundsChunk - 1) / kBoundsChunk);
  GWKMemTracker scratchTracker = GWKMemTrackerOn();
  GWKScratch<1> scratch(&scratchTracker);
  float(*part)[6] = nullptr;  // per chunk: min xyz, max xyz
  OCT_TRY(scratch.Alloc(&part, chunks));
  std::atomic<int32_t> bad{0};
#pragma omp parallel for if (threading == 1) num_threads(threads) schedule(static)
  for (int32_t k = 0; k < chunks; ++k)
    BoundChunk(o, false, k * kBoundsChunk,
               (int32_t)std::min<int64_t>(o.count, (int64_t)(k + 1) * kBoundsChunk), part[k], &bad);
  if (bad.load() != 0) return ERR_ILLEGAL_PARAM;
  return JoinBounds(o, part, chunks, extent);
}

// Centre: middle of the bounds, optionally snapped to a multiple of the leaf
// size (halves away from zero). The rounding stays in floating point; a quotient
// that is not finite (leaf size 0) leaves the coordinate as it is.
float SnappedCoordinate(float c, float leafSize, bool snap) {
  if (!snap) return c;
  float q = c / leafSize;
  if (!IsFinite(q)) return c;
  float n = std::trunc(q > 0 ? q + 0.5f : q - 0.5f);
  return n * leafSize;
}

// Depth of the top levels, whose nodes are the parallel build's work units: the
// smallest t >= 1 with 8^t >= threads, one more when 8^t < 4 x threads.
int32_t TopDepthFor(int32_t threads) {
  int32_t t = 1;
  int64_t p = 8;
  while (p < threads) {
    ++t;
    p *= 8;
  }
  if (p < 4 * (int64_t)threads) ++t;
  return t;
}

// Size and placement of the tree: leaf size, centre, top depth, depth, root size and
// cell sizes.
int32_t ComputeGeometry(GWKOctree& o, BuildRun& run, float extent, float leafSizeArg,
                        int32_t depthArg, bool useLeafSize, bool snapCentre) {
  float leaf = useLeafSize ? leafSizeArg : 2.0f * extent / std::pow(2.0f, (float)depthArg);
  if (!IsFinite(leaf)) return ERR_ILLEGAL_PARAM;
  o.leafSize = leaf;
  OCT_ABORT(run);

  o.centre.x = SnappedCoordinate(0.5f * o.boundsMin.x + 0.5f * o.boundsMax.x, leaf, snapCentre);
  o.centre.y = SnappedCoordinate(0.5f * o.boundsMin.y + 0.5f * o.boundsMax.y, leaf, snapCentre);
  o.centre.z = SnappedCoordinate(0.5f * o.boundsMin.z + 0.5f * o.boundsMax.z, leaf, snapCentre);

  o.topDepth = TopDepthFor(run.threads);

  // A leaf size of 0 (all points at one place, leaf size from the depth) makes the
  // ratio 0/0: the depth is then the smallest allowed. Any other ratio that is not
  // finite (leaf size far below the extent) is refused before any conversion.
  const float r0 = leaf * (snapCentre ? 1.01f : 0.01f) + extent;
  float d = (float)(o.topDepth + 1);
  if (!(leaf == 0.0f && r0 == 0.0f)) {
    const float ratio = r0 / leaf;
    if (!(ratio > 0.0f) || !IsFinite(ratio)) return ERR_ILLEGAL_PARAM;
    const float lg = std::ceil(std::log2(ratio));
    if (lg > d) d = lg;
  }
  o.depth = (int32_t)d;  // in [topDepth + 1, 129]
  const double root = (double)leaf * std::ldexp(1.0, o.depth);
  if (!(root <= (double)FLT_MAX)) return ERR_ILLEGAL_PARAM;
  o.rootSize = (float)root;
  run.Report();

  OCT_TRY(GWKAlloc(&o.header, &o.cellSize, (int64_t)o.depth + 1));
  for (int32_t l = 0; l <= o.depth; ++l)
    o.cellSize[l] = (float)(std::ldexp(1.0, o.depth - l) * (double)leaf);
  run.Report();
  return 0;
}

constexpr int32_t kMaxLevels = 130;  // of a tree: depth 129 at most

// Per-level point list arrays and the top node list.
int32_t AllocateLevels(GWKOctree& o, BuildRun& run, int32_t threading) {
  OCT_TRY(GWKAlloc(&o.header, &o.levelPointLists, (int64_t)o.depth + 1, true));
  o.levelCount = o.depth + 1;
  for (int32_t l = 0; l <= o.depth; ++l)
    if (run.lists || l <= o.topDepth)
      OCT_TRY(AllocLarge(&o.header, &o.levelPointLists[l], o.count));
  if (run.lists) OCT_TRY(AllocLarge(&o.header, &o.listPositions, o.count));
  // The distribution writes each level's list at the children's ranges, from every
  // thread: the pages go in stretch by stretch first (those of the top levels in
  // the top distribution's first loop, or in the box pass's count when it writes
  // the top lists).
  if (threading == 1 && run.threads > 1 && run.lists) {
    ZeroBlock blocks[kMaxLevels + 1];
    int32_t b = 0;
    QOM_ASSERT(o.depth < kMaxLevels);
    for (int32_t l = o.topDepth + 1; l <= o.depth; ++l)
      blocks[b++] = ZeroBlock{o.levelPointLists[l], (int64_t)sizeof(int32_t) * o.count};
    blocks[b++] = ZeroBlock{o.listPositions, (int64_t)sizeof(GWKVec3) * o.count};
    ZeroOnThreads(blocks, b, run.threads);
  }
  run.Report();
  OCT_ABORT(run);
  OCT_TRY(GWKAlloc(&o.header, &o.topNodes, (int64_t)1 << (3 * o.topDepth), true));
  run.Report();
  return 0;
}

// The top levels: every node of levels 1 to topDepth, depth first, children in index order;
// the nodes of level topDepth are listed in topNodes as they are created.
int32_t BuildTopLevels(GWKOctree& o, GWKOctreeNode* node, int32_t* listed) {
  for (int c = 0; c < 8; ++c) {
    OCT_TRY(o.CreateCell(node, c, nullptr));
    GWKOctreeNode* ch = static_cast<GWKOctreeNode*>(node->children[c]);
    if (ch->level == o.topDepth)
      o.topNodes[(*listed)++] = ch;
    else
      OCT_TRY(BuildTopLevels(o, ch, listed));
  }
  return 0;
}

// The node's points per child.
void CountByChild(const GWKOctree& o, const GWKOctreeNode* node, int32_t n[8]) {
  for (int c = 0; c < 8; ++c) n[c] = 0;
  for (int32_t k = 0; k < node->numPoints; ++k)
    ++n[ChildIndexOf(o.positions[node->points[k]], node->centre)];
}

// Counting sort of the node's list (n per child) into its children's ranges of the
// next level's array, which start at the node's own offset; points of a missing
// child are dropped. Into leaves the positions go along, in the same order.
// placed(i, child) for each point placed.
template <class F>
void SortIntoChildren(GWKOctree& o, GWKOctreeNode* node, const int32_t n[8], F placed) {
  const int32_t level = node->level, np = node->numPoints;
  const int32_t* list = node->points;
  int32_t* next = o.levelPointLists[level + 1];
  int32_t* dst[8] = {};
  int32_t* start = next + (list - o.levelPointLists[level]);
  for (int c = 0; c < 8; ++c) {
    GWKOctreeCell* ch = node->children[c];
    if (!ch) continue;
    ch->points = start;
    ch->numPoints = n[c];
    dst[c] = start;
    start += n[c];
  }
  GWKVec3* copy = level + 1 >= o.depth ? o.listPositions : nullptr;
  for (int32_t k = 0; k < np; ++k) {
    const int32_t i = list[k];
    const GWKVec3 p = o.positions[i];
    const int c = ChildIndexOf(p, node->centre);
    if (!dst[c]) continue;
    if (copy) copy[dst[c] - next] = p;
    *dst[c]++ = i;
    placed(i, node->children[c]);
  }
}

// One level of Distribute: the node's list sorted into its children's ranges of the
// next level's array. True when the children have lists to pass on.
bool DistributeOne(GWKOctree& o, GWKOctreeNode* node) {
  const int32_t level = node->level;
  if (node == o.root) {
    int32_t* all = o.levelPointLists[0];
    for (int32_t i = 0; i < o.count; ++i) all[i] = i;
    node->points = all;
    node->numPoints = o.count;
  }
  int32_t* next = o.levelPointLists[level + 1];
  const int32_t* list = node->points;
  if (!next || !list) return false;
  bool any = false;
  for (int c = 0; c < 8; ++c) any = any || node->children[c] != nullptr;
  if (!any) return false;

  int32_t n[8];
  CountByChild(o, node, n);
  SortIntoChildren(o, node, n, [](int32_t, GWKOctreeCell*) {});
  return level + 1 < o.depth;
}

constexpr int32_t kDistributePart = 16384;  // points per part of the top distribution at least
constexpr int32_t kDistributeParts = 256;   // its parts at most

// Path of child indices from the root to the top node that takes p (level 1's in
// the highest bits), each child chosen as DistributeOne chooses it.
inline int32_t TopPath(const GWKOctree& o, const GWKVec3& p) {
  const GWKOctreeNode* node = o.root;
  int32_t path = 0;
  for (int32_t l = 0; l < o.topDepth; ++l) {
    const int c = ChildIndexOf(p, node->centre);
    path = path << 3 | c;
    node = static_cast<const GWKOctreeNode*>(node->children[c]);
  }
  return path;
}

// Points and ranges of the nodes below node (level l, path q) down to the top
// level: a node's range starts where the points of the top nodes before it end.
void SetTopRanges(GWKOctree& o, GWKOctreeNode* node, int32_t l, int32_t q, const int32_t* start) {
  const int32_t shift = 3 * (o.topDepth - l - 1);
  for (int c = 0; c < 8; ++c) {
    GWKOctreeCell* ch = node->children[c];
    const int32_t cq = q << 3 | c;
    ch->points = o.levelPointLists[l + 1] + start[cq << shift];
    ch->numPoints = start[(cq + 1) << shift] - start[cq << shift];
    if (l + 1 < o.topDepth) SetTopRanges(o, static_cast<GWKOctreeNode*>(ch), l + 1, cq, start);
  }
}

// The point lists of levels 0 to topDepth (a full tree there) as DistributeOne
// leaves them level by level: each node's points in index order, children's ranges
// packed in index order from the node's own offset, so that a level's array is the
// points ordered by their path down to that level. The points are cut into parts
// in index order; Count writes the root's list and counts a part's points per top
// node, Place gives each node's range its parts in order, and Put writes a point
// into all top levels at once, at its part's cursors.
struct TopLists {
  int32_t parts = 1, cells = 0, width = 0;
  int32_t at[kMaxLevels + 1];  // level l's 8^l nodes from at[l] on in a part's cursors
  int32_t* counts = nullptr;   // parts x cells
  int32_t* cursor = nullptr;   // parts x width: each part's next slot per node of levels 1 to T
  int32_t* start = nullptr;    // cells + 1: points of the top nodes before each
  GWKMemTracker tracker = GWKMemTrackerOn();
  GWKScratch<3> scratch{&tracker};

  int32_t Make(const GWKOctree& o, int32_t P) {
    const int32_t T = o.topDepth;
    parts = P;
    cells = 1 << (3 * T);
    at[1] = 0;
    for (int32_t l = 1; l <= T; ++l) at[l + 1] = at[l] + (1 << (3 * l));
    width = at[T + 1];
    OCT_TRY(scratch.Alloc(&counts, (int64_t)P * cells, true));
    OCT_TRY(scratch.Alloc(&cursor, (int64_t)P * width));
    OCT_TRY(scratch.Alloc(&start, (int64_t)cells + 1));
    return 0;
  }

  // Part k, points [from, end). With several parts each first zeroes its piece of
  // the top levels' lists, which Put writes at scattered places.
  void Count(GWKOctree& o, int32_t k, int32_t from, int32_t end) {
    int32_t* const* lists = o.levelPointLists;
    if (parts > 1)
      for (int32_t l = 1; l <= o.topDepth; ++l)
        ZeroPiece(lists[l], (int64_t)sizeof(int32_t) * o.count, k, parts);
    int32_t* m = counts + (int64_t)k * cells;
    for (int32_t j = from; j < end; ++j) {
      lists[0][j] = j;
      ++m[TopPath(o, o.positions[j])];
    }
  }

  // The nodes' ranges and the parts' cursors from the counts.
  void Place(GWKOctree& o) {
    const int32_t T = o.topDepth;
    start[0] = 0;
    for (int32_t c = 0; c < cells; ++c) {
      int32_t total = 0;
      for (int32_t k = 0; k < parts; ++k) total += counts[(int64_t)k * cells + c];
      start[c + 1] = start[c] + total;
    }
    for (int32_t l = 1; l <= T; ++l) {
      const int32_t shift = 3 * (T - l);
      for (int32_t q = 0; q < (1 << (3 * l)); ++q) {
        int32_t next = start[q << shift];
        for (int32_t k = 0; k < parts; ++k) {
          cursor[(int64_t)k * width + at[l] + q] = next;
          const int32_t* m = counts + (int64_t)k * cells;
          for (int32_t c = q << shift; c < (q + 1) << shift; ++c) next += m[c];
        }
      }
    }
    o.root->points = o.levelPointLists[0];
    o.root->numPoints = o.count;
    SetTopRanges(o, o.root, 0, 0, start);
  }

  // Point j of part k, with its TopPath, into every top level.
  void Put(GWKOctree& o, int32_t k, int32_t j, int32_t path) {
    int32_t* d = cursor + (int64_t)k * width;
    const int32_t T = o.topDepth;
    for (int32_t l = 1; l <= T; ++l)
      o.levelPointLists[l][d[at[l] + (path >> (3 * (T - l)))]++] = j;
  }
  void Scatter(GWKOctree& o, int32_t k, int32_t from, int32_t end) {
    for (int32_t j = from; j < end; ++j) Put(o, k, j, TopPath(o, o.positions[j]));
  }
};

// The top levels' lists (TopLists) in parts on all threads with threading 1. 0 or 10.
int32_t DistributeTop(GWKOctree& o, BuildRun& run, int32_t threading) {
  const int32_t n = o.count;
  const bool shared = threading == 1 && run.threads > 1;
  const int32_t P = shared ? std::max(1, std::min(n / kDistributePart, kDistributeParts)) : 1;
  TopLists top;
  OCT_TRY(top.Make(o, P));
  auto from = [n, P](int32_t k) { return (int32_t)((int64_t)n * k / P); };
#pragma omp parallel for if (shared && P > 1) num_threads(run.threads) schedule(dynamic, 1)
  for (int32_t k = 0; k < P; ++k) top.Count(o, k, from(k), from(k + 1));
  top.Place(o);
#pragma omp parallel for if (shared && P > 1) num_threads(run.threads) schedule(dynamic, 1)
  for (int32_t k = 0; k < P; ++k) top.Scatter(o, k, from(k), from(k + 1));
  return 0;
}

// The part of the tree that exists before any point goes in: root, top levels, their
// links and point lists.
int32_t BuildTop(GWKOctree& o, BuildRun& run, int32_t threading) {
  OCT_TRY(o.CreateCell(nullptr, 0, nullptr));
  run.Report();
  OCT_ABORT(run);
  int32_t listed = 0;
  OCT_TRY(BuildTopLevels(o, o.root, &listed));
  QOM_ASSERT(listed == (1 << (3 * o.topDepth)));  // a full tree down to topDepth
  run.Report();
  o.LinkTree(o.root);
  OCT_ABORT(run);
  run.Report();
  // Otherwise the boxed passes fill the lists (see BuildSteps).
  if (!run.top) OCT_TRY(DistributeTop(o, run, threading));
  run.Report();
  OCT_ABORT(run);
  run.Report();
  return 0;
}

// --- box tests axis by axis ------------------------------------------------------
//
// The tests that find which children of a node a box reaches (InsertBox, ReachBox,
// ForEachOverlappedLeaf) each read one axis of the node, and a node's coordinates
// along an axis follow from its ancestors' along the same axis only. So a node's
// place along an axis (the bits of that axis in its path, level 1's highest) fixes
// its tests there, and a box reaches a cell exactly when it passes the tests of every
// ancestor on all three axes: the cells of a level reached are the product of the
// three rows of places the box reaches along the axes. Along one axis the outcomes
// follow from where boxMin and boxMax fall among the axis's test values, so a row
// is a table entry found from two ranks. Only the set of cells is the same: they
// come in another order.

// Deepest tree tested axis by axis (a place fits 5 bits, a row 32).
constexpr int32_t kAxisMaxDepth = 5;
constexpr int32_t kAxisPlaces = (1 << kAxisMaxDepth) - 1;  // of levels 0 to depth - 1
// Distinct test values along one axis at most: three per place.
constexpr int32_t kAxisMaxValues = 3 * kAxisPlaces;
// Buckets along an axis that find a coordinate's place among the values.
constexpr int32_t kAxisBuckets = 1024;

// A node's test along one axis: the box reaches the lower children when
// boxMin < centre && lower < boxMax, the upper ones when boxMin < upper &&
// centre < boxMax; the values first, then their ranks among the axis's values.
struct AxisCut {
  float value[3];  // centre, lower, upper
  int32_t rank[3];
  uint8_t present;  // a place of the tree (places of no node test nothing)
};

// Place of a node of level l with place p along an axis, in a level-by-level array.
inline int32_t AxisSlot(int32_t l, uint32_t p) { return (1 << l) - 1 + (int32_t)p; }

// One axis: its test values ascending, each once, and the rows by rank.
struct AxisTable {
  float values[kAxisMaxValues];
  int32_t count = 0;
  float bucketScale = 0;  // buckets per unit from the lowest value
  int16_t bucketStart[kAxisBuckets];  // values in the lower buckets
  uint32_t* rows = nullptr;  // per level from `first` on: (count + 1)^2 rows by rank

  // Bucket of x: a non-decreasing function of x, so that a value in a lower bucket
  // is below x and one in a higher bucket above it.
  int32_t Bucket(float x) const {
    float f = (x - values[0]) * bucketScale;
    if (!(f >= 0.0f)) f = 0.0f;
    if (f > (float)(kAxisBuckets - 1)) f = (float)(kAxisBuckets - 1);
    return (int32_t)f;
  }

  // Values at most x (atMost) or below x: those of the lower buckets, then the few
  // of x's own bucket. x is not NaN.
  int32_t Rank(float x, bool atMost) const {
    int32_t r = bucketStart[Bucket(x)];
    while (r < count && (atMost ? values[r] <= x : values[r] < x)) ++r;
    return r;
  }

  // Whether Rank(x, atMost) is r: the values below rank r pass the test, the one
  // at r fails it. False for a NaN x and for an r out of range.
  bool RankIs(float x, bool atMost, int32_t r) const {
    if (r < 0 || r > count) return false;
    const bool below = r == 0 || (atMost ? values[r - 1] <= x : values[r - 1] < x);
    const bool above = r == count || (atMost ? x < values[r] : x <= values[r]);
    return below && above;
  }

  // Row of level `first + level` for the box's ranks.
  uint32_t Row(int32_t level, int32_t below, int32_t above) const {
    const int32_t side = count + 1;
    return rows[(int64_t)level * side * side + below * side + above];
  }

  // From the present cuts of levels 0 to depth - 1: the values, the cuts' ranks,
  // the buckets and the rows of levels first to depth (on the scratch). 0, 10, or 7
  // when a value is not a number (the tests then cannot be ranked).
  template <int N>
  int32_t Make(AxisCut* cuts, int32_t depth, int32_t first, GWKScratch<N>& scratch) {
    const int32_t places = (1 << depth) - 1;
    int32_t m = 0;
    for (int32_t k = 0; k < places; ++k)
      if (cuts[k].present)
        for (int j = 0; j < 3; ++j) {
          if (std::isnan(cuts[k].value[j])) return ERR_ILLEGAL_PARAM;
          values[m++] = cuts[k].value[j];
        }
    std::sort(values, values + m);
    m = (int32_t)(std::unique(values, values + m) - values);
    count = m;
    for (int32_t k = 0; k < places; ++k)
      if (cuts[k].present)
        for (int j = 0; j < 3; ++j)
          cuts[k].rank[j] =
              (int32_t)(std::lower_bound(values, values + m, cuts[k].value[j]) - values);
    const float scale = (float)kAxisBuckets / (values[m - 1] - values[0]);
    bucketScale = std::isfinite(scale) ? scale : 0.0f;
    for (int32_t k = 0; k < kAxisBuckets; ++k) bucketStart[k] = 0;
    for (int32_t j = 0; j < m; ++j)
      for (int32_t k = Bucket(values[j]) + 1; k < kAxisBuckets; ++k) ++bucketStart[k];
    const int64_t side = m + 1;
    OCT_TRY(scratch.Alloc(&rows, (depth - first + 1) * side * side));
    // A box whose boxMin passes the values from rank `below` on (boxMin < value)
    // and whose boxMax passes those below rank `above` (value < boxMax).
    for (int32_t below = 0; below <= m; ++below)
      for (int32_t above = 0; above <= m; ++above) {
        uint32_t r = 1;
        for (int32_t l = 0; l < depth; ++l) {
          uint32_t next = 0;
          for (; r != 0; r &= r - 1) {
            const int p = __builtin_ctz(r);
            const AxisCut& k = cuts[AxisSlot(l, (uint32_t)p)];
            if (!k.present) continue;
            const uint32_t two = (uint32_t)(below <= k.rank[0] && k.rank[1] < above) |
                                 ((uint32_t)(below <= k.rank[2] && k.rank[0] < above) << 1);
            next |= two << (2 * p);
          }
          r = next;
          if (l + 1 >= first) rows[(l + 1 - first) * side * side + below * side + above] = r;
        }
      }
    return 0;
  }
};

// The three axes' tables of one kind of test.
struct AxisTests {
  AxisTable axis[3];
  int32_t depth = 0;

  static bool Suits(const GWKOctree& o) { return o.depth >= 1 && o.depth <= kAxisMaxDepth; }

  // cuts[a]: kAxisPlaces per axis. 0, 10, or 7 (use the descent).
  template <int N>
  int32_t Make(AxisCut (*cuts)[kAxisPlaces], int32_t treeDepth, int32_t first,
               GWKScratch<N>& scratch) {
    depth = treeDepth;
    for (int a = 0; a < 3; ++a) OCT_TRY(axis[a].Make(cuts[a], treeDepth, first, scratch));
    return 0;
  }

  // The box's six ranks (boxMin's and boxMax's per axis); false when a coordinate
  // is not a number (every test fails: the box reaches nothing).
  bool Ranks(const float boxMin[3], const float boxMax[3], int32_t out[6]) const {
    for (int a = 0; a < 3; ++a) {
      if (std::isnan(boxMin[a]) || std::isnan(boxMax[a])) return false;
      out[2 * a] = axis[a].Rank(boxMin[a], true);
      out[2 * a + 1] = axis[a].Rank(boxMax[a], false);
    }
    return true;
  }

  // Whether the box's ranks are k (as Ranks would write them); false when a
  // coordinate is not a number. Neighbouring points mostly share their ranks.
  bool RanksAre(const float boxMin[3], const float boxMax[3], const int32_t k[6]) const {
    for (int a = 0; a < 3; ++a)
      if (!axis[a].RankIs(boxMin[a], true, k[2 * a]) ||
          !axis[a].RankIs(boxMax[a], false, k[2 * a + 1]))
        return false;
    return true;
  }
};

// Tables of one kind of test (AxisReach, AxisOverlap) for o into *axes when its
// tree suits them; *byAxis says whether they serve (else the descent does). 0 or 10.
template <class Axes, int N>
int32_t MakeAxisTests(const GWKOctree& o, Axes* axes, GWKScratch<N>& scratch, bool* byAxis) {
  *byAxis = AxisTests::Suits(o);
  if (!*byAxis) return 0;
  const int32_t code = axes->Make(o, scratch);
  if (code != ERR_ILLEGAL_PARAM) return code;
  *byAxis = false;  // values that cannot be ranked
  return 0;
}

// Bit j of x (below 2^21) at bit 3j: per-axis places to a path, axis keys to a leaf key.
inline uint64_t SpreadBits3(uint64_t x) {
  x &= 0x1fffffULL;
  x = (x | x << 32) & 0x1f00000000ffffULL;
  x = (x | x << 16) & 0x1f0000ff0000ffULL;
  x = (x | x << 8) & 0x100f00f00f00f00fULL;
  x = (x | x << 4) & 0x10c30c30c30c30c3ULL;
  x = (x | x << 2) & 0x1249249249249249ULL;
  return x;
}

// Deepest tree whose cells below the top fit a CellKey.
constexpr int32_t kBoxKeyMaxDepth = 19;

// A cell as a 64-bit key: its path of child indices (level 1's in the highest bits)
// padded to the leaf level, then its level in the low 5 bits. Keys in ascending
// order are the cells in depth-first order, a node before its children.
inline uint64_t CellKey(uint64_t path, int32_t level, int32_t depth) {
  return (path << (3 * (depth - level)) << 5) | (uint64_t)level;
}

// A cell below the top levels and the first point whose box reaches it.
struct FirstReach {
  uint64_t key;
  int32_t point;
};

// Per-thread set of the cells reached so far, with the smallest point index that
// reached each (open addressing, key 0 = empty: every level below the top is >= 2).
struct ReachTable {
  GWKMemTracker tracker = GWKMemTrackerOn();
  FirstReach* slots = nullptr;
  int64_t capacity = 0, used = 0;

  ~ReachTable() { GWKFree(&tracker, &slots); }
  int32_t Grow() {
    FirstReach* old = slots;
    const int64_t oldCapacity = capacity;
    FirstReach* grown = nullptr;
    OCT_TRY(GWKAlloc(&tracker, &grown, oldCapacity ? 2 * oldCapacity : 4096, true));
    slots = grown;
    capacity = oldCapacity ? 2 * oldCapacity : 4096;
    used = 0;
    for (int64_t k = 0; k < oldCapacity; ++k)
      if (old[k].key != 0) Add(old[k].key, old[k].point);
    GWKFree(&tracker, &old);
    return 0;
  }
  void Add(uint64_t key, int32_t point) {
    int64_t k = (int64_t)((key * 0x9E3779B97F4A7C15ull) >> 20) & (capacity - 1);
    while (slots[k].key != 0 && slots[k].key != key) k = (k + 1) & (capacity - 1);
    if (slots[k].key == 0) {
      slots[k] = FirstReach{key, point};
      ++used;
    } else if (point < slots[k].point) {
      slots[k].point = point;
    }
  }
  int32_t Reach(uint64_t key, int32_t point) {
    if (2 * (used + 1) > capacity) OCT_TRY(Grow());
    Add(key, point);
    return 0;
  }
};

// The cells below the top levels that InsertBox would reach from node with the
// box, into the table; node centres derived from their parent as CreateCell
// derives them, the children chosen as InsertBox chooses them.
int32_t ReachBox(const GWKOctree& o, const GWKVec3& centre, int32_t level, uint64_t path,
                 const float boxMin[3], const float boxMax[3], int32_t point, ReachTable& t) {
  const float s = o.cellSize[level + 1];
  const bool nodes = level + 1 < o.depth;
  const float c[3] = {centre.x, centre.y, centre.z};
  unsigned ax[3];
  for (int a = 0; a < 3; ++a)
    ax[a] = (unsigned)(boxMin[a] < c[a] && c[a] - s < boxMax[a]) |
            ((unsigned)(boxMin[a] < c[a] + s && c[a] < boxMax[a]) << 1);
  const float h = o.cellSize[level + 1] * 0.5f;
  for (unsigned m = ChildMask(ax[0], ax[1], ax[2]); m != 0; m &= m - 1) {
    const int i = __builtin_ctz(m);
    const uint64_t childPath = path << 3 | (uint64_t)i;
    if (level + 1 > o.topDepth) OCT_TRY(t.Reach(CellKey(childPath, level + 1, o.depth), point));
    if (!nodes) continue;
    const GWKVec3 cc((i & 1) ? centre.x + h : centre.x - h, (i & 2) ? centre.y + h : centre.y - h,
                     (i & 4) ? centre.z + h : centre.z - h);
    OCT_TRY(ReachBox(o, cc, level + 1, childPath, boxMin, boxMax, point, t));
  }
  return 0;
}

// ReachBox's tests axis by axis (see above): the cells of every level below the top
// that a box reaches, from the rows of each level.
struct AxisReach {
  AxisTests tests;
  int32_t first = 0;  // the first level below the top

  // The tables of o's tree (AxisTests::Suits) on the scratch, the centres derived
  // level by level as ReachBox derives them; 0, 10, or 7 (use the descent).
  template <int N>
  int32_t Make(const GWKOctree& o, GWKScratch<N>& scratch) {
    const int32_t depth = o.depth;
    first = o.topDepth + 1;
    AxisCut cuts[3][kAxisPlaces] = {};
    float centres[3][kAxisPlaces];
    const float rootCentre[3] = {o.centre.x, o.centre.y, o.centre.z};
    for (int a = 0; a < 3; ++a) {
      centres[a][0] = rootCentre[a];
      for (int32_t l = 0; l < depth; ++l) {
        const float s = o.cellSize[l + 1];
        const float h = o.cellSize[l + 1] * 0.5f;
        for (uint32_t p = 0; p < (1u << l); ++p) {
          const float c = centres[a][AxisSlot(l, p)];
          AxisCut& k = cuts[a][AxisSlot(l, p)];
          k.value[0] = c;
          k.value[1] = c - s;
          k.value[2] = c + s;
          k.present = 1;
          if (l + 1 < depth) {
            centres[a][AxisSlot(l + 1, 2 * p)] = c - h;
            centres[a][AxisSlot(l + 1, 2 * p + 1)] = c + h;
          }
        }
      }
    }
    return tests.Make(cuts, depth, first, scratch);
  }

  // Reach(key) for every cell below the top levels that the box with ranks k reaches.
  int32_t ForEach(const int32_t k[6], ReachTable& t, int32_t point) const {
    for (int32_t level = first; level <= tests.depth; ++level) {
      uint32_t r[3];
      for (int a = 0; a < 3; ++a) r[a] = tests.axis[a].Row(level - first, k[2 * a], k[2 * a + 1]);
      for (uint32_t mz = r[2]; mz != 0; mz &= mz - 1) {
        const uint64_t z = SpreadBits3((uint32_t)__builtin_ctz(mz)) << 2;
        for (uint32_t my = r[1]; my != 0; my &= my - 1) {
          const uint64_t zy = z | SpreadBits3((uint32_t)__builtin_ctz(my)) << 1;
          for (uint32_t mx = r[0]; mx != 0; mx &= mx - 1) {
            const uint64_t path = zy | SpreadBits3((uint32_t)__builtin_ctz(mx));
            OCT_TRY(t.Reach(CellKey(path, level, tests.depth), point));
          }
        }
      }
    }
    return 0;
  }
};

// f(from, end) for the blocks of kAbortStride points, on all threads with threading 1,
// a cancel test (status 2) a block; once *status is set (f may set it) the blocks
// left are skipped.
template <class F>
void ForEachPointBlock(const GWKOctree& o, BuildRun& run, int32_t threading,
                       std::atomic<int32_t>* status, F&& f) {
  const int32_t blocks = (int32_t)(((int64_t)o.count + kAbortStride - 1) / kAbortStride);
#pragma omp parallel for if (threading == 1) num_threads(run.threads) schedule(dynamic, 1)
  for (int32_t b = 0; b < blocks; ++b) {
    if (status->load(std::memory_order_relaxed) != 0) continue;
    if (run.Aborted()) {
      status->store(ERR_CANCELED, std::memory_order_relaxed);
      continue;
    }
    f(b * kAbortStride, (int32_t)std::min<int64_t>(o.count, (int64_t)(b + 1) * kAbortStride));
  }
}

// InsertBoxes on several threads: the threads find, block by block of points, the
// cells the boxes reach and the first point reaching each; the missing cells are
// then created on this thread in the order of the serial loop (by first point, and
// depth first within one point), so that cells, accounting and refusals match it.
int32_t InsertBoxesParallel(GWKOctree& o, BuildRun& run, int32_t threading) {
  ReachTable* tables = new (std::nothrow) ReachTable[run.threads];
  if (!tables) return ERR_NEW_FAILED;
  struct Owner {
    ReachTable* t;
    ~Owner() { delete[] t; }
  } owner{tables};
  // Shallow trees take the tests axis by axis, deeper ones the descent.
  GWKMemTracker axisTracker = GWKMemTrackerOn();
  GWKScratch<3> axisScratch(&axisTracker);
  AxisReach axes;
  bool byAxis = false;
  OCT_TRY(MakeAxisTests(o, &axes, axisScratch, &byAxis));
  std::atomic<int32_t> status{0};
  ForEachPointBlock(o, run, threading, &status, [&](int32_t from, int32_t end) {
    if (run.top) run.top->Count(o, from / kAbortStride, from, end);
    ReachTable& t = tables[omp_get_thread_num()];
    // The ranks of the block's last box: a box with the same ranks reaches the same
    // cells, all of them already in the table with an earlier point.
    int32_t last[6] = {-1, -1, -1, -1, -1, -1};
    for (int32_t i = from; i < end; ++i) {
      float bmin[3], bmax[3];
      CubeAround(o.positions[i], std::fabs(o.radii[i]), bmin, bmax);
      int32_t err = 0;
      if (byAxis) {
        if (axes.tests.RanksAre(bmin, bmax, last)) continue;
        int32_t k[6];
        if (!axes.tests.Ranks(bmin, bmax, k)) continue;  // reaches nothing
        std::copy(k, k + 6, last);
        err = axes.ForEach(k, t, i);
      } else {
        err = ReachBox(o, o.centre, 0, 0, bmin, bmax, i, t);
      }
      if (err != 0) {
        status.store(err, std::memory_order_relaxed);
        break;
      }
    }
  });
  if (status.load() != 0) return status.load();
  if (run.top) run.top->Place(o);

  // All threads' cells, each once with its first point, in serial creation order.
  int64_t total = 0;
  for (int32_t t = 0; t < run.threads; ++t) total += tables[t].used;
  GWKMemTracker scratchTracker = GWKMemTrackerOn();
  GWKScratch<1> scratch(&scratchTracker);
  FirstReach* all = nullptr;
  OCT_TRY(scratch.Alloc(&all, total));
  int64_t n = 0;
  for (int32_t t = 0; t < run.threads; ++t)
    for (int64_t k = 0; k < tables[t].capacity; ++k)
      if (tables[t].slots[k].key != 0) all[n++] = tables[t].slots[k];
  std::sort(all, all + n, [](const FirstReach& a, const FirstReach& b) {
    return a.key < b.key || (a.key == b.key && a.point < b.point);
  });
  int64_t u = 0;
  for (int64_t k = 0; k < n; ++k)
    if (u == 0 || all[k].key != all[u - 1].key) all[u++] = all[k];
  std::sort(all, all + u, [](const FirstReach& a, const FirstReach& b) {
    return a.point < b.point || (a.point == b.point && a.key < b.key);
  });
  for (int64_t k = 0; k < u; ++k) {
    const int32_t level = (int32_t)(all[k].key & 31);
    const uint64_t path = all[k].key >> 5 >> (3 * (o.depth - level));
    GWKOctreeNode* node = o.root;
    for (int32_t l = 1; l <= level; ++l) {
      const int ci = (int)((path >> (3 * (level - l))) & 7);
      if (!node->children[ci]) OCT_TRY(o.CreateCell(node, ci, nullptr));
      if (l < level) node = static_cast<GWKOctreeNode*>(node->children[ci]);
    }
  }
  return 0;
}

// Whether InsertBoxes finds the boxes' cells on the threads (InsertBoxesParallel).
// The tables serve one thread too (fewer tests a box than the descent); without
// threading the descent runs, the reference of the threaded builds.
bool BoxesOnThreads(const GWKOctree& o, bool radiiInBounds, int32_t threading) {
  return radiiInBounds && o.radii && threading == 1 && o.depth <= kBoxKeyMaxDepth;
}

// Points with radii in the bounds: every leaf that a point's box (position +- |radius|)
// reaches into.
int32_t InsertBoxes(GWKOctree& o, BuildRun& run, bool radiiInBounds, int32_t threading) {
  if (radiiInBounds && o.radii) {
    if (BoxesOnThreads(o, radiiInBounds, threading)) {
      OCT_TRY(InsertBoxesParallel(o, run, threading));
    } else {
      for (int32_t i = 0; i < o.count; ++i) {
        if (i % kAbortStride == 0) OCT_ABORT(run);
        float bmin[3], bmax[3];
        CubeAround(o.positions[i], std::fabs(o.radii[i]), bmin, bmax);
        OCT_TRY(o.InsertBox(o.root, bmin, bmax, nullptr));
      }
    }
  }
  run.Report();
  return 0;
}

// Point insertion on one thread: links, point lists and weighted centres.
// Points go in top node by top node, as in the parallel build: the same tree as
// in index order, but each subtree is built while it is in the cache (about
// twice as fast on large clouds). The cancel test comes every 8192 points.
int32_t BuildSerial(GWKOctree& o, BuildRun& run) {
  int32_t done = 0;
  for (int32_t t = 0, n = 1 << (3 * o.topDepth); t < n; ++t) {
    GWKOctreeNode* top = o.topNodes[t];
    for (int32_t k = 0; k < top->numPoints; ++k, ++done) {
      if (done % kAbortStride == 0) OCT_ABORT(run);
      OCT_TRY(o.InsertPoint(top, top->points[k], nullptr));
    }
  }
  run.Report();
  o.LinkTree(o.root);
  run.Report();
  OCT_ABORT(run);
  if (run.lists)
    for (int32_t t = 0, n = 1 << (3 * o.topDepth); t < n; ++t) o.Distribute(o.topNodes[t]);
  run.Report();
  OCT_ABORT(run);
  if (o.weights) o.ComputeWeightedCentre(o.root);
  run.Report();
  return 0;
}

// Thread records of the parallel build, each with a zeroed tracker of its own.
int32_t CreateThreadRecords(GWKOctree& o, BuildRun& run) {
  OCT_TRY(GWKAlloc(&o.header, &run.records, run.threads, true));
  run.budget.limit = o.header.limit > o.header.used ? o.header.limit - o.header.used : 0;
  run.budget.used.store(0, std::memory_order_relaxed);
  for (int32_t t = 0; t < run.threads; ++t) {
    GWKMemTracker* tr = new (std::nothrow) GWKMemTracker();
    if (!tr) return ERR_NEW_FAILED;
    tr->Reset();
    run.records[t].tracker = tr;
    // The threads draw on one budget, so that together they stop where one would
    // (within a cell: the heap's rounding is counted after each claim).
    if (o.header.limitOn != 0) run.records[t].budget = &run.budget;
  }
  return 0;
}

void FreeThreadRecords(GWKOctree& o, BuildRun& run) {
  if (!run.records) return;
  for (int32_t t = 0; t < run.threads; ++t) delete run.records[t].tracker;
  GWKFree(&o.header, &run.records);
}

// Points of each top node inserted below it, top nodes handed out dynamically.
void Build_insertPoints(GWKOctree& o, BuildRun& run, int32_t threading) {
  const int32_t n = 1 << (3 * o.topDepth);
  int32_t chunk = n / (4 * run.threads);
  if (chunk < 1) chunk = 1;
#pragma omp parallel for if(threading == 1) num_threads(run.threads) schedule(dynamic, chunk)
  for (int32_t t = 0; t < n; ++t) {
    OctreeThreadCounts* rec = &run.records[omp_get_thread_num()];
    if (rec->result != 0) continue;
    if (run.Aborted()) {
      rec->result = ERR_CANCELED;
      continue;
    }
    GWKOctreeNode* top = o.topNodes[t];
    for (int32_t k = 0; k < top->numPoints; ++k) {
      if (k % kAbortStride == 0 && run.Aborted()) {
        rec->result = ERR_CANCELED;
        break;
      }
      int32_t err = o.InsertPoint(top, top->points[k], rec);
      if (err != 0) {
        rec->result = err;
        break;
      }
    }
  }
}

// A point whose path meets a missing cell (the boxes did not make it).
constexpr int32_t kCellMissing = -1;

// The leaves of points [from, end), a block (of kAbortStride points) when run.top
// is set, as InsertPoint finds them from the root, nothing created; with run.top
// each point also goes into the top levels' lists, from the path's first levels
// (the top levels are full). False when a cell is missing.
bool WalkBlock(GWKOctree& o, BuildRun& run, int32_t from, int32_t end) {
  const int32_t T = o.topDepth, part = from / kAbortStride;
  for (int32_t i = from; i < end; ++i) {
    const GWKVec3& p = o.positions[i];
    const GWKOctreeNode* node = o.root;
    int32_t path = 0;
    GWKOctreeCell* ch;
    for (;;) {
      const int c = ChildIndexOf(p, node->centre);
      if (node->level < T) path = path << 3 | c;
      ch = node->children[c];
      if (!ch || node->level + 1 >= o.depth) break;
      node = static_cast<const GWKOctreeNode*>(ch);
    }
    if (!ch) return false;
    o.leafOfPoint[i] = static_cast<GWKOctreeLeaf*>(ch);
    if (run.top) run.top->Put(o, part, i, path);
  }
  return true;
}

// The leaf of each point when boxes in the bounds made every cell on the points'
// paths: blocks of points on the threads (a cancel test a block), each path from
// the root (WalkBlock). False when a cell is missing (the insertion then runs) or
// on a cancel, which the first record then holds.
bool LeavesOfBoxedPoints(GWKOctree& o, BuildRun& run, int32_t threading) {
  std::atomic<int32_t> status{0};
  ForEachPointBlock(o, run, threading, &status, [&](int32_t from, int32_t end) {
    if (!WalkBlock(o, run, from, end)) status.store(kCellMissing, std::memory_order_relaxed);
  });
  if (status.load() == ERR_CANCELED) run.records[0].result = ERR_CANCELED;
  return status.load() == 0;
}

// Adds the threads' cells and memory to the octree. Done before the results are
// looked at, so that a failed build frees exactly what the header was charged.
int32_t MergeThreadRecords(GWKOctree& o, BuildRun& run) {
  int32_t result = 0;
  for (int32_t t = 0; t < run.threads; ++t) {
    OctreeThreadCounts& r = run.records[t];
    o.header.used += r.tracker->used;
    if (o.header.used > o.header.peak) o.header.peak = o.header.used;
    r.tracker->used = 0;
    o.nodeCount += r.nodes;
    o.leafCount += r.leaves;
    r.nodes = r.leaves = 0;
    if (result == 0) result = r.result;
  }
  return result;
}

// f(node, last) for part k: the top node k down to kPartLevels below it, or
// the whole subtree below a node there.
template <class F>
void ForPart(const GWKOctree& o, int32_t k, F f) {
  const int32_t tops = 1 << (3 * o.topDepth);
  if (k < tops) {
    f(o.topNodes[k], o.topDepth + kPartLevels);
  } else if (GWKOctreeNode* node = PartNode(o, k - tops)) {
    f(node, INT32_MAX);
  }
}

// Inside a team: part(k) for every part of SubtreeParts, the top nodes' ones
// first and behind a barrier, so that the cells a later part hangs from are done.
// The finer parts go one at a time: a surface crosses few of them, and runs of
// neighbouring ones hold most of its cells.
template <class F>
void PartsInTeam(const GWKOctree& o, F part) {
  const int32_t tops = 1 << (3 * o.topDepth), parts = SubtreeParts(o);
#pragma omp for schedule(dynamic, 1)
  for (int32_t k = 0; k < tops; ++k) part(k);
#pragma omp for schedule(dynamic, 1)
  for (int32_t k = tops; k < parts; ++k) part(k);
}

// LinkCell for every cell below node down to level last, each before the
// cells below it.
void LinkBelow(GWKOctree& o, GWKOctreeNode* node, int32_t last) {
  const bool down = node->level + 1 < std::min(o.depth, last);
  for (int c = 0; c < 8; ++c) {
    GWKOctreeCell* ch = node->children[c];
    if (!ch) continue;
    o.LinkCell(ch);
    if (down) LinkBelow(o, static_cast<GWKOctreeNode*>(ch), last);
  }
}

// Links of every cell below the top nodes. A link is the same-level cell found
// from the tree alone, so any order of LinkCell calls stores the same pointers:
// the parts of SubtreeParts go on the threads, the top nodes' ones first, each
// linked from its top down, so that a cell's parent is linked before it (its
// links then follow from the parent's).
void Build_linkSubtrees(GWKOctree& o, BuildRun& run, int32_t threading) {
  // A small tree is linked on this thread: a thread team would cost more.
  if ((int64_t)o.nodeCount + o.leafCount < kParallelCells) threading = 0;
  auto link = [&o](int32_t k) {
    ForPart(o, k, [&o](GWKOctreeNode* node, int32_t last) { LinkBelow(o, node, last); });
  };
#pragma omp parallel if (threading == 1) num_threads(run.threads)
  PartsInTeam(o, link);
}

// DistributeOne with the cells made on the way, node on down to level last:
// the children a point goes to are made as InsertPoint makes them, each point
// into a leaf gets its leafOfPoint. Without boxes (no cell before the points)
// this is the tree, lists and leaves of inserting every point and then
// Distribute. 0, or the failed CreateCell's code (the lists then incomplete).
int32_t DistributeMaking(GWKOctree& o, GWKOctreeNode* node, int32_t last,
                         OctreeThreadCounts* rec) {
  const int32_t level = node->level;
  if (node->numPoints == 0) return 0;
  int32_t n[8];
  CountByChild(o, node, n);
  for (int c = 0; c < 8; ++c)
    if (n[c] > 0) OCT_TRY(o.CreateCell(node, c, rec));
  const bool leaves = level + 1 >= o.depth;
  if (leaves)
    SortIntoChildren(o, node, n, [&o](int32_t i, GWKOctreeCell* leaf) {
      o.leafOfPoint[i] = static_cast<GWKOctreeLeaf*>(leaf);
    });
  else
    SortIntoChildren(o, node, n, [](int32_t, GWKOctreeCell*) {});
  if (leaves || level + 1 >= last) return 0;
  for (int c = 0; c < 8; ++c)
    if (n[c] > 0)
      OCT_TRY(DistributeMaking(o, static_cast<GWKOctreeNode*>(node->children[c]), last, rec));
  return 0;
}

// Build_insertPoints and Build_distributeSubtrees at once, for a build with
// point lists, no boxes and no cancel tests: DistributeMaking on the threads
// over the parts of SubtreeParts (those below a top node after its own). After
// a failure the parts left wait for nothing: the build fails.
void Build_distributeMaking(GWKOctree& o, BuildRun& run) {
  std::atomic<bool> failed{false};
#pragma omp parallel num_threads(run.threads)
  {
    OctreeThreadCounts* rec = &run.records[omp_get_thread_num()];
    auto part = [&](int32_t k) {
      if (rec->result != 0 || failed.load(std::memory_order_relaxed)) return;
      ForPart(o, k, [&](GWKOctreeNode* node, int32_t last) {
        rec->result = DistributeMaking(o, node, last, rec);
      });
      if (rec->result != 0) failed.store(true, std::memory_order_relaxed);
    };
    PartsInTeam(o, part);
  }
}

void Build_distributeSubtrees(GWKOctree& o, BuildRun& run, int32_t threading) {
  const int32_t n = 1 << (3 * o.topDepth);
#pragma omp parallel for if(threading == 1) num_threads(run.threads) schedule(static)
  for (int32_t t = 0; t < n; ++t) o.Distribute(o.topNodes[t]);
}

void Build_weightedCentres(GWKOctree& o, BuildRun& run, int32_t threading) {
  const int32_t n = 1 << (3 * o.topDepth);
#pragma omp parallel for if(threading == 1) num_threads(run.threads) schedule(static)
  for (int32_t t = 0; t < n; ++t) o.ComputeWeightedCentre(o.topNodes[t]);
}

// The top levels' lists of run.top written anew from its counts, for all points.
void ScatterTop(GWKOctree& o, BuildRun& run, int32_t threading) {
  TopLists& top = *run.top;
  top.Place(o);
#pragma omp parallel for if (threading == 1) num_threads(run.threads) schedule(dynamic, 1)
  for (int32_t k = 0; k < top.parts; ++k)
    top.Scatter(o, k, k * kAbortStride,
                (int32_t)std::min<int64_t>(o.count, (int64_t)(k + 1) * kAbortStride));
}

// Point insertion on several threads: the same as BuildSerial with the top nodes (or,
// with the boxes in, blocks of points) as work units.
// `walked`: the overlap count found every point's leaf already; `reported`: this
// stage's first report was made before that count.
int32_t BuildParallel(GWKOctree& o, BuildRun& run, bool boxed, bool walked, bool reported,
                      int32_t threading) {
  OCT_TRY(CreateThreadRecords(o, run));
  if (!reported) run.Report();
  // With the boxes in, the points seldom need a cell: blocks of points then spread
  // better than top nodes, a few of which hold most points of a surface.
  // Without radii (so without boxes) and cancel tests, the lists are made with
  // the cells, on the finer parts of SubtreeParts.
  const bool making = !boxed && run.lists && !o.radii && !run.userAbort && threading == 1;
  if (making) {
    Build_distributeMaking(o, run);
  } else if (!(boxed && (walked || LeavesOfBoxedPoints(o, run, threading))) &&
             run.records[0].result == 0) {
    if (run.top) ScatterTop(o, run, threading);  // the insertion reads the top lists
    Build_insertPoints(o, run, threading);
  }
  run.Report();
  OCT_TRY(MergeThreadRecords(o, run));
  run.Report();
  OCT_ABORT(run);
  Build_linkSubtrees(o, run, threading);
  run.Report();
  OCT_ABORT(run);
  if (run.lists && !making) Build_distributeSubtrees(o, run, threading);
  run.Report();
  OCT_ABORT(run);
  if (o.weights) {
    Build_weightedCentres(o, run, threading);
    run.Report();
    OCT_ABORT(run);
    o.ComputeWeightedCentre(o.root);  // only the cells above the top nodes are left
    run.Report();
    OCT_ABORT(run);
  }
  return 0;
}

// The leaf array (on request), in depth-first order.
// `quiet`: without its reports and cancel test (the caller makes them).
int32_t CollectAllLeaves(GWKOctree& o, BuildRun& run, bool quiet = false) {
  OCT_TRY(GWKAlloc(&o.header, &o.leaves, o.leafCount, true));
  if (!quiet) {
    run.Report();
    OCT_ABORT(run);
  }
  int32_t n = 0;
  o.CollectLeaves(o.root, &n);
  if (!quiet) run.Report();
  return 0;
}

// Points per chunk of the overlap passes: at most this many counters per chunk
// (chunks x leaves), so that small trees use every thread and huge ones stay lean.
constexpr int64_t kOverlapCounters = (int64_t)1 << 22;
constexpr int32_t kOverlapChunksPerThread = 8;

// ForEachOverlappedLeaf's tests axis by axis (see above), with the leaves by place.
struct AxisOverlap {
  AxisTests tests;
  int32_t* leafAt = nullptr;  // 8^depth: index in `leaves` at (z, y, x) places, or -1

  // The tables of o's tree (AxisTests::Suits) on the scratch; 0, 10, or 7 (use the
  // descent).
  template <int N>
  int32_t Make(const GWKOctree& o, GWKScratch<N>& scratch) {
    const int32_t depth = o.depth;
    AxisCut cuts[3][kAxisPlaces] = {};
    Note(o, o.root, 0, 0, 0, cuts);
    OCT_TRY(tests.Make(cuts, depth, depth, scratch));
    OCT_TRY(scratch.Alloc(&leafAt, (int64_t)1 << (3 * depth)));
    for (int64_t k = 0, n = (int64_t)1 << (3 * depth); k < n; ++k) leafAt[k] = -1;
    for (int32_t k = 0; k < o.leafCount; ++k) {
      const GWKOctreeLeaf* leaf = o.leaves[k];
      uint32_t at[3] = {0, 0, 0};
      int32_t bit = 0;  // the leaf's own child index is the lowest bit
      unsigned ci = leaf->childIndex;
      for (const GWKOctreeNode* n = leaf->parent; n; ci = n->childIndex, n = n->parent, ++bit)
        for (int a = 0; a < 3; ++a) at[a] |= ((ci >> a) & 1u) << bit;
      leafAt[((int64_t)at[2] << (2 * depth)) | ((int64_t)at[1] << depth) | at[0]] = k;
    }
    return 0;
  }

  // Records node's tests (place x, y, z along the axes) and those below it.
  static void Note(const GWKOctree& o, const GWKOctreeNode* node, uint32_t x, uint32_t y,
                   uint32_t z, AxisCut (*cuts)[kAxisPlaces]) {
    const int32_t l = node->level;
    const bool nodes = l + 1 < o.depth;
    const float c[3] = {node->centre.x, node->centre.y, node->centre.z};
    const float mn[3] = {node->boxMin.x, node->boxMin.y, node->boxMin.z};
    const float mx[3] = {node->boxMax.x, node->boxMax.y, node->boxMax.z};
    const uint32_t at[3] = {x, y, z};
    for (int a = 0; a < 3; ++a) {
      AxisCut& k = cuts[a][AxisSlot(l, at[a])];
      k.value[0] = c[a];
      k.value[1] = nodes ? mn[a] : c[a] - o.leafSize;
      k.value[2] = nodes ? mx[a] : c[a] + o.leafSize;
      k.present = 1;
    }
    if (!nodes) return;
    for (int i = 0; i < 8; ++i)
      if (node->children[i])
        Note(o, static_cast<const GWKOctreeNode*>(node->children[i]), 2 * x + (i & 1),
             2 * y + ((i >> 1) & 1), 2 * z + ((i >> 2) & 1), cuts);
  }

  // The leaf rows of a box along the three axes (all 0 for a box that reaches
  // nothing), its ranks into k (all -1 for such a box).
  void Rows(const float boxMin[3], const float boxMax[3], uint32_t r[3], int32_t k[6]) const {
    if (!tests.Ranks(boxMin, boxMax, k)) {
      r[0] = r[1] = r[2] = 0;
      std::fill(k, k + 6, -1);
      return;
    }
    for (int a = 0; a < 3; ++a) r[a] = tests.axis[a].Row(0, k[2 * a], k[2 * a + 1]);
  }

  // The three rows, each a run of at most 4 places, as one code >= 0; -1 for any
  // other rows (none reached included).
  static int32_t Code(const uint32_t r[3]) {
    int32_t code = 0;
    for (int a = 0; a < 3; ++a) {
      if (r[a] == 0) return -1;
      const int first = __builtin_ctz(r[a]);
      const uint32_t run = r[a] >> first;
      if ((run & (run + 1)) != 0 || run > 15) return -1;  // not one run of 1 to 4
      const int widthLess1 = __builtin_ctz(run + 1) - 1;
      code |= (first | widthLess1 << 5) << (7 * a);
    }
    return code;
  }

  // f(index in leaves) for every existing leaf of the product of the rows.
  template <class F>
  void Product(const uint32_t r[3], F&& f) const {
    const int32_t depth = tests.depth;
    for (uint32_t mz = r[2]; mz != 0; mz &= mz - 1) {
      const int64_t z = (int64_t)__builtin_ctz(mz) << (2 * depth);
      for (uint32_t my = r[1]; my != 0; my &= my - 1) {
        const int64_t zy = z | ((int64_t)__builtin_ctz(my) << depth);
        for (uint32_t mx = r[0]; mx != 0; mx &= mx - 1) {
          const int32_t k = leafAt[zy | __builtin_ctz(mx)];
          if (k >= 0) f(k);
        }
      }
    }
  }

  // Product of the rows of a Code.
  template <class F>
  void ProductOfCode(int32_t code, F&& f) const {
    uint32_t r[3];
    for (int a = 0; a < 3; ++a) {
      const uint32_t part = ((uint32_t)code >> (7 * a)) & 127u;
      r[a] = ((2u << (part >> 5)) - 1u) << (part & 31u);
    }
    Product(r, f);
  }
};

// Overlap lists of the leaves (on request). The points are cut into contiguous
// chunks, one per iteration: a first pass counts per chunk and leaf, the crowded
// leaves are cut, one block is allocated, the chunks' offsets in each leaf's list
// follow from the counts, and a second pass fills them, so that every list holds
// its points in index order whatever the thread count. While the passes run, a
// leaf's overlapStart holds its index in `leaves`. With `walk` the chunks are the
// blocks of run.top, and the count first finds each block's leaves (WalkBlock, a
// cancel test a block; kCellMissing when a cell is missing), without the reports.
int32_t BuildOverlapLists(GWKOctree& o, BuildRun& run, float padding, int32_t threading,
                          bool walk = false) {
  GWKFree(&o.header, &o.overlapIndices);
  const int32_t L = o.leafCount, n = o.count;
  for (int32_t k = 0; k < L; ++k) {
    o.leaves[k]->overlapStart = k;
    o.leaves[k]->overlapCount = 0;
  }
  // Several chunks a thread, handed out as threads come free: a stalled thread
  // (a busy machine) then holds up little.
  int64_t chunks = std::max<int64_t>(
      1, std::min<int64_t>(kOverlapCounters / std::max(L, 1),
                           (int64_t)(run.threads > 1 ? kOverlapChunksPerThread : 1) * run.threads));
  if (chunks > n) chunks = n;
  if (walk) chunks = run.top->parts;
  auto bound = [&](int64_t c) {
    return walk ? (int32_t)std::min<int64_t>(n, c * kAbortStride) : (int32_t)(c * n / chunks);
  };
  auto report = [&] {
    if (!walk) run.Report();
  };
  // Scratch on a tracker of its own: the octree's accounting is that of its arrays.
  GWKMemTracker scratchTracker = GWKMemTrackerOn();
  GWKScratch<7> scratch(&scratchTracker);
  int32_t* counts = nullptr;  // chunks x L: counts, then each chunk's next slot
  int32_t* total = nullptr;   // per leaf, then its list start or -1
  int32_t* only = nullptr;    // per point: the one leaf its box reaches, its rows' code, or -1
  OCT_TRY(scratch.Alloc(&counts, chunks * (int64_t)L));
  // Zeroed by writing: fresh zero pages first read by the threads' counting would
  // fault again at the first write, each time flushing the TLB of every core.
  std::memset(counts, 0, sizeof(int32_t) * (size_t)(chunks * L));
  OCT_TRY(scratch.Alloc(&total, L, true));
  // The counting writes `only` chunk by chunk in order: its pages fault in on the
  // threads without a clear first.
  OCT_TRY(scratch.Alloc(&only, n));
  GWKAdviseTeamBlock(only, (int64_t)sizeof(int32_t) * n);
  const bool shared = threading == 1 && run.threads > 1;
  // Shallow trees take the tests axis by axis, deeper ones the descent.
  AxisOverlap axes;
  bool byAxis = false;
  OCT_TRY(MakeAxisTests(o, &axes, scratch, &byAxis));
  report();
  // The first pass notes, per point, the one leaf its box reaches or (axis by
  // axis) its rows, so that the second fills most points without their tests.
  // Neighbouring points mostly reach the same leaves: axis by axis, the count keeps
  // the last box's ranks and rows and adds the run of points that share them at
  // once; the fill keeps the leaves of the last code.
  constexpr int32_t kCodeLeaves = 64;  // leaves of a code at most (4 places per axis)
  // One chunk of points of the count (fill false) or the fill.
  auto chunk = [&](int64_t c, bool fill) {
    int32_t* slot = counts + c * L;
    const int32_t lo = bound(c), hi = bound(c + 1);
    int32_t runRanks[6] = {-1, -1, -1, -1, -1, -1}, runCode = -1, runLength = 0;
    uint32_t runRows[3] = {0, 0, 0};
    auto addRun = [&] {
      axes.Product(runRows, [&](int32_t k) { slot[k] += runLength; });
      runLength = 0;
    };
    int32_t codeLeaves[kCodeLeaves], codeCount = 0, leavesCode = -1;
    for (int32_t i = lo; i < hi; ++i) {
      auto put = [&](int32_t k) {
        int32_t& s = slot[k];
        if (s >= 0) o.overlapIndices[s++] = i;
      };
      if (fill && only[i] >= 0) {
        if (!byAxis) {
          put(only[i]);
          continue;
        }
        if (only[i] != leavesCode) {
          leavesCode = only[i];
          codeCount = 0;
          axes.ProductOfCode(leavesCode, [&](int32_t k) { codeLeaves[codeCount++] = k; });
        }
        for (int32_t j = 0; j < codeCount; ++j) put(codeLeaves[j]);
        continue;
      }
      float bmin[3], bmax[3];
      CubeAround(o.positions[i], padding + o.radii[i], bmin, bmax);
      if (byAxis && !fill) {
        if (!axes.tests.RanksAre(bmin, bmax, runRanks)) {
          addRun();
          axes.Rows(bmin, bmax, runRows, runRanks);
          runCode = AxisOverlap::Code(runRows);
        }
        ++runLength;
        only[i] = runCode;
        continue;
      }
      int32_t reached = 0, last = -1;
      auto reach = [&](int32_t k) {
        if (fill) return put(k);
        ++slot[k];
        ++reached;
        last = k;
      };
      if (byAxis) {
        uint32_t r[3];
        int32_t k[6];
        axes.Rows(bmin, bmax, r, k);
        axes.Product(r, reach);
      } else {
        ForEachOverlappedLeaf(o, o.root, bmin, bmax,
                              [&](GWKOctreeLeaf* leaf) { reach(leaf->overlapStart); });
        if (!fill) only[i] = reached == 1 ? last : -1;
      }
    }
    if (byAxis && !fill) addRun();
  };
  auto pass = [&](bool fill) {
#pragma omp parallel for if (threading == 1) num_threads(run.threads) schedule(dynamic, 1)
    for (int64_t c = 0; c < chunks; ++c) chunk(c, fill);
  };
  if (walk) {
    std::atomic<int32_t> status{0};
    ForEachPointBlock(o, run, threading, &status, [&](int32_t from, int32_t end) {
      if (WalkBlock(o, run, from, end))
        chunk(from / kAbortStride, false);
      else
        status.store(kCellMissing, std::memory_order_relaxed);
    });
    if (status.load() != 0) return status.load();
  } else {
    pass(false);
  }
  report();
  for (int64_t c = 0; c < chunks; ++c)
    for (int32_t k = 0; k < L; ++k) total[k] += counts[c * L + k];
  int32_t limit = (int32_t)((float)n * kThirdBelow);
  if (limit < 1) limit = 1;
  int64_t sum = 0;
  for (int32_t k = 0; k < L; ++k) {
    GWKOctreeLeaf* leaf = o.leaves[k];
    leaf->overlapCount = total[k];
    if (total[k] > limit) {
      total[k] = -1;
    } else {
      if (sum > INT32_MAX) return ERR_MEMORY;  // offsets are int32
      int32_t at = (int32_t)sum;
      sum += total[k];
      total[k] = at;
      for (int64_t c = 0; c < chunks; ++c) {
        const int32_t m = counts[c * L + k];
        counts[c * L + k] = at;
        at += m;
      }
    }
    if (total[k] < 0)
      for (int64_t c = 0; c < chunks; ++c) counts[c * L + k] = -1;
  }
  if (sum > INT32_MAX) return ERR_MEMORY;
  OCT_TRY(AllocLarge(&o.header, &o.overlapIndices, sum));
  report();
  if (shared) {
    // Every list is written from many chunks: the pages go in stretch by stretch
    // first, by the team that then fills them.
    const int64_t bytes = (int64_t)sizeof(int32_t) * sum;
#pragma omp parallel num_threads(run.threads)
    {
      ZeroOwnPiece(o.overlapIndices, bytes);
#pragma omp barrier
#pragma omp for schedule(dynamic, 1)
      for (int64_t c = 0; c < chunks; ++c) chunk(c, true);
    }
  } else {
    pass(true);
  }
  for (int32_t k = 0; k < L; ++k) o.leaves[k]->overlapStart = total[k];
  report();
  return 0;
}

// Everything of a build after the octree is marked valid: the argument test, then the
// stages above in order.
int32_t BuildSteps(GWKOctree& o, BuildRun& run, const void* data, int32_t count, int32_t stride,
                   void* user, float leafSize, int32_t depth, bool useLeafSize, bool snapCentre,
                   bool radiiInBounds, bool collectLeaves, bool overlapLists,
                   float overlapPadding, int32_t threading, OctreePosFunc posFunc,
                   OctreeValueFunc radiusFunc, OctreeValueFunc weightFunc) {
  // Arguments (a NaN leaf size fails the test).
  if (!data || count < 1 || stride < 1 || (useLeafSize && !(leafSize > 1e-12f)) ||
      (!useLeafSize && depth < 2) || !posFunc)
    return ERR_ILLEGAL_PARAM;
  OCT_ABORT(run);
  run.Report();
  o.data = data;
  o.count = count;
  o.stride = stride;
  float extent = 0;
  OCT_TRY(FetchPoints(o, run, user, posFunc, radiusFunc, weightFunc, radiiInBounds, &extent,
                      threading));
  run.Report();
  OCT_TRY(ComputeGeometry(o, run, extent, leafSize, depth, useLeafSize, snapCentre));
  OCT_TRY(AllocateLevels(o, run, threading));
  // With the boxes found on the threads, the box pass counts the top levels' points
  // by blocks and the leaf pass places them: two passes over the points fewer.
  TopLists top;
  // run outlives this call: its pointer to top goes with top, on every return.
  struct TopRelease {
    BuildRun& run;
    ~TopRelease() { run.top = nullptr; }
  } topRelease{run};
  if (run.threads > 1 && BoxesOnThreads(o, radiiInBounds, threading)) {
    OCT_TRY(top.Make(o, (int32_t)(((int64_t)count + kAbortStride - 1) / kAbortStride)));
    run.top = &top;
  }
  OCT_TRY(BuildTop(o, run, threading));
  OCT_TRY(InsertBoxes(o, run, radiiInBounds, threading));
  const bool lists = collectLeaves && overlapLists && o.positions && o.radii;
  // Once the boxes are in, the leaves and their overlap lists can come before the
  // points' leaves, whose walk then rides on the overlap count: one pass over the
  // points fewer. A missing cell undoes both; they are made again after the
  // insertion. Their reports come in their usual places.
  bool walked = false, missing = false, reported = false;
  if (run.top && lists && o.leafCount > 0 &&
      (int64_t)top.parts * o.leafCount <= kOverlapCounters) {
    // The insertion's first report, which came before the leaf walk's cancel tests.
    run.Report();
    reported = true;
    OCT_TRY(CollectAllLeaves(o, run, true));
    const int32_t err = BuildOverlapLists(o, run, overlapPadding, threading, true);
    // A cancel in the walk leaves with the insertion's second report, as a cancel
    // in the insertion's own walk does.
    if (err == ERR_CANCELED) run.Report();
    if (err != kCellMissing) OCT_TRY(err);
    walked = err == 0;
    missing = !walked;
    if (missing) GWKFree(&o.header, &o.leaves);
  }
  // A missing cell found already sends the points to the insertion.
  if (run.threads == 1)
    OCT_TRY(BuildSerial(o, run));
  else
    OCT_TRY(BuildParallel(o, run, radiiInBounds && o.radii && !missing, walked, reported,
                          threading));
  if (walked) {
    run.Report();  // those of the leaves
    OCT_ABORT(run);
    run.Report();
    for (int r = 0; r < 4; ++r) run.Report();  // and of the overlap lists
    return 0;
  }
  if (collectLeaves) OCT_TRY(CollectAllLeaves(o, run));
  if (overlapLists && o.leaves && o.positions && o.radii)
    OCT_TRY(BuildOverlapLists(o, run, overlapPadding, threading));
  return 0;
}


// --- nearest-only build -------------------------------------------------------

// Deepest tree whose leaf paths (3 bits a level) fit a 64-bit key.
constexpr int32_t kNearestMaxDepth = 21;
constexpr int32_t kUsePointerTree = 1;  // BuildNearestSteps: too deep for keys
// Points a node of the level the search scans holds on average, at least: below
// that, walking the cells costs less than reading the points one by one.
constexpr int32_t kScanPoints = 5;

// h when up, else -h: the sign bit flipped, so that c + Toward(h, up) is
// exactly c + h or c - h (a subtraction is the addition of the negated value)
// without a branch on the child's side.
inline float Toward(float h, uint32_t up) {
  uint32_t bits;
  std::memcpy(&bits, &h, sizeof bits);
  bits ^= (up ^ 1u) << 31;
  std::memcpy(&h, &bits, sizeof bits);
  return h;
}

// A point's leaf path, level 1's child index in the highest bits. Each level's
// centre is derived from its parent's exactly as CreateCell derives it, and the
// child chosen as InsertPoint chooses it, so equal keys mean one leaf.
uint64_t LeafKey(const GWKOctree& o, const GWKVec3& p) {
  float cx = o.centre.x, cy = o.centre.y, cz = o.centre.z;
  uint64_t key = 0;
  for (int32_t level = 1; level <= o.depth; ++level) {
    const uint32_t bx = p.x >= cx, by = p.y >= cy, bz = p.z >= cz;
    key = key << 3 | (uint64_t)(bx | by << 1 | bz << 2);
    const float h = o.cellSize[level] * 0.5f;
    cx += Toward(h, bx);
    cy += Toward(h, by);
    cz += Toward(h, bz);
  }
  return key;
}

struct KeyedPoint {
  uint64_t key;
  int32_t index;
};

typedef float KeyLanes __attribute__((vector_size(16)));
typedef int32_t KeyMask __attribute__((vector_size(16)));


// LeafKey of points p[0..3], its comparisons and additions on four lanes at
// once (each lane the scalar operation), the path bits gathered per axis and
// interleaved at the end.
void LeafKeys4(const GWKOctree& o, const GWKVec3* p, KeyedPoint* out, int32_t index) {
  const KeyLanes x = {p[0].x, p[1].x, p[2].x, p[3].x};
  const KeyLanes y = {p[0].y, p[1].y, p[2].y, p[3].y};
  const KeyLanes z = {p[0].z, p[1].z, p[2].z, p[3].z};
  KeyLanes cx = {o.centre.x, o.centre.x, o.centre.x, o.centre.x};
  KeyLanes cy = {o.centre.y, o.centre.y, o.centre.y, o.centre.y};
  KeyLanes cz = {o.centre.z, o.centre.z, o.centre.z, o.centre.z};
  const KeyMask sign = {INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN};
  KeyMask ix = {0, 0, 0, 0}, iy = ix, iz = ix;
  for (int32_t level = 1; level <= o.depth; ++level) {
    const float h = o.cellSize[level] * 0.5f;
    const KeyMask hv = (KeyMask)(KeyLanes){h, h, h, h};
    const KeyMask ux = x >= cx, uy = y >= cy, uz = z >= cz;  // -1: the upper half
    ix = ix << 1 | (ux & 1);
    iy = iy << 1 | (uy & 1);
    iz = iz << 1 | (uz & 1);
    cx += (KeyLanes)(hv ^ (~ux & sign));
    cy += (KeyLanes)(hv ^ (~uy & sign));
    cz += (KeyLanes)(hv ^ (~uz & sign));
  }
  for (int l = 0; l < 4; ++l)
    out[l] = KeyedPoint{SpreadBits3((uint32_t)ix[l]) | SpreadBits3((uint32_t)iy[l]) << 1 |
                            SpreadBits3((uint32_t)iz[l]) << 2,
                        index + l};
}

// Keys of the points first .. end - 1 into out[first .. end), four at a time.
void LeafKeys(const GWKOctree& o, KeyedPoint* out, int32_t first, int32_t end) {
  int32_t i = first;
  for (; i + 4 <= end; i += 4) LeafKeys4(o, o.positions + i, out + i, i);
  for (; i < end; ++i) out[i] = KeyedPoint{LeafKey(o, o.positions[i]), i};
}

// Scratch of the nearest-only build, freed on every return path.
struct NearestScratch {
  GWKScratch<6> blocks;
  KeyedPoint* sorted = nullptr;
  int32_t* runFirst = nullptr;  // per cell of every level: its first point
  int32_t* runChild = nullptr;  // per inner cell: its first child's run in the next level
  explicit NearestScratch(GWKMemTracker* t) : blocks(t) {}
  // Frees a block before the build ends.
  void Release(GWKMemTracker* t, void* block) {
    blocks.Keep(block);
    GWKFreeBytes(t, &block);
  }
};

// Parts of an ordered pass over count items shared among threads: one per
// thread of the build, none below kPartItems items, at most kOrderedParts
// (their counters sit on the stack).
constexpr int32_t kOrderedParts = 32;
constexpr int32_t kPartItems = 16384;
int32_t PartsOf(int32_t count, int32_t threading, int32_t threads) {
  if (threading != 1) return 1;
  return std::max<int32_t>(1, std::min<int32_t>({kOrderedParts, threads, count / kPartItems}));
}

// First item of part k of P over count items.
inline int32_t PartStart(int32_t count, int32_t P, int32_t k) {
  return (int32_t)((int64_t)count * k / P);
}

// Digits of the sorting passes, and the fewest points they sort (fewer take
// one comparison sort).
constexpr int32_t kDigitBits = 11;
constexpr int32_t kDigits = 1 << kDigitBits;
constexpr int32_t kRadixPoints = 4096;

inline bool KeyLess(const KeyedPoint& a, const KeyedPoint& b) {
  return a.key < b.key || (a.key == b.key && a.index < b.index);
}

// Digit of key bits shift .. shift + kDigitBits - 1.
inline int32_t DigitOf(const KeyedPoint& e, int32_t shift) {
  return (int32_t)(e.key >> shift) & (kDigits - 1);
}

// Sorts a[0..n) by (key, index) where every key's bits from `bits` up are one
// value and the points are in index order: stable passes over the lower
// digits, the lowest first, through the scratch b[0..n) (a pass whose digit is
// one value for all points is skipped). Fewer than kRadixPoints points take
// one comparison sort.
void SortBucket(KeyedPoint* a, KeyedPoint* b, int32_t n, int32_t bits) {
  if (n < kRadixPoints) {
    std::sort(a, a + n, KeyLess);
    return;
  }
  int32_t slot[kDigits];
  KeyedPoint *from = a, *to = b;
  for (int32_t shift = 0; shift < bits; shift += kDigitBits) {
    std::fill(slot, slot + kDigits, 0);
    for (int32_t i = 0; i < n; ++i) ++slot[DigitOf(from[i], shift)];
    int32_t next = 0;
    bool oneDigit = false;
    for (int32_t d = 0; d < kDigits; ++d) {
      const int32_t m = slot[d];
      oneDigit = oneDigit || m == n;
      slot[d] = next;
      next += m;
    }
    if (oneDigit) continue;
    for (int32_t i = 0; i < n; ++i) to[slot[DigitOf(from[i], shift)]++] = from[i];
    std::swap(from, to);
  }
  if (from != a) std::copy(from, from + n, a);
}

// Keys, then the points sorted by (key, index): the leaf level's list order of
// the pointer tree. That order is unique, so any sort gives it (and the keys
// are the same however they are grouped in fours). One stable pass over the
// keys' top digit, starting from the index order, splits the points into
// buckets: each part computes and counts its keys' digits, the slots are
// handed out digit by digit and part by part, and each part then places its
// points in order. The buckets, each in index order, are then sorted on their
// own by the lower digits as threads come free.
int32_t SortByLeaf(GWKOctree& o, NearestScratch& s, int32_t threading, int32_t threads) {
  const int32_t n = o.count;
  KeyedPoint* from = nullptr;
  OCT_TRY(s.blocks.Alloc(&from, n));
  s.sorted = from;
  if (n < kRadixPoints) {
    LeafKeys(o, from, 0, n);
    std::sort(from, from + n, KeyLess);
    return 0;
  }
  KeyedPoint* to = nullptr;
  OCT_TRY(s.blocks.Alloc(&to, n));
  const int32_t P = PartsOf(n, threading, threads);
  int32_t* slot = nullptr;  // per part and digit: its next slot
  OCT_TRY(s.blocks.Alloc(&slot, (int64_t)P * kDigits));
  const int32_t bits = 3 * o.depth;
  const int32_t top = std::max<int32_t>(0, bits - kDigitBits);
  // Each part its keys, then their top digits.
#pragma omp parallel for if (P > 1) schedule(static, 1)
  for (int32_t k = 0; k < P; ++k) {
    int32_t* c = slot + (int64_t)k * kDigits;
    std::fill(c, c + kDigits, 0);
    LeafKeys(o, from, PartStart(n, P, k), PartStart(n, P, k + 1));
    for (int32_t i = PartStart(n, P, k); i < PartStart(n, P, k + 1); ++i)
      ++c[DigitOf(from[i], top)];
  }
  int32_t next = 0;
  for (int32_t d = 0; d < kDigits; ++d)
    for (int32_t k = 0; k < P; ++k) {
      int32_t& c = slot[(int64_t)k * kDigits + d];
      const int32_t m = c;
      c = next;
      next += m;
    }
#pragma omp parallel for if (P > 1) schedule(static, 1)
  for (int32_t k = 0; k < P; ++k) {
    int32_t* c = slot + (int64_t)k * kDigits;
    for (int32_t i = PartStart(n, P, k); i < PartStart(n, P, k + 1); ++i)
      to[c[DigitOf(from[i], top)]++] = from[i];
  }
  // The last part's slots now end the buckets.
  const int32_t* end = slot + (int64_t)(P - 1) * kDigits;
#pragma omp parallel for if (threading == 1) schedule(dynamic, 1)
  for (int32_t d = 0; d < kDigits; ++d) {
    const int32_t first = d > 0 ? end[d - 1] : 0;
    if (end[d] - first > 1) SortBucket(to + first, from + first, end[d] - first, top);
  }
  s.sorted = to;
  s.Release(&o.header, slot);
  s.Release(&o.header, from);
  return 0;
}

// Level from which sorted[i] lies in other cells than sorted[i - 1]: 0 for
// the first point, depth + 1 when both lie in one leaf. A point starts a cell
// on every level from there down.
inline int32_t SplitLevel(const KeyedPoint* sorted, int32_t i, int32_t depth) {
  if (i == 0) return 0;
  const uint64_t x = sorted[i].key ^ sorted[i - 1].key;
  return x == 0 ? depth + 1 : depth - (63 - __builtin_clzll(x)) / 3;
}

// The cells of every level as runs of equal key prefixes: cells[l] receives
// the count of level l and levelAt[l] the offset of level l in s.runFirst (per
// cell its first point); s.runChild has the same offsets (per inner cell its
// first child in the next level). Parts of the sorted points count the cells
// they start on each level, then write them from their offsets.
int32_t FindRuns(GWKOctree& o, NearestScratch& s, int32_t threading, int32_t threads,
                 int32_t* cells, int64_t* levelAt) {
  const int32_t n = o.count, depth = o.depth;
  const KeyedPoint* sorted = s.sorted;
  const int32_t P = PartsOf(n, threading, threads);
  // Per part and level: the cells the part starts there; then the part's
  // first cell of each level.
  int32_t at[kOrderedParts][kNearestMaxDepth + 2] = {};
#pragma omp parallel for if (P > 1) schedule(static, 1)
  for (int32_t k = 0; k < P; ++k) {
    int32_t c[kNearestMaxDepth + 2] = {};
    for (int32_t i = PartStart(n, P, k); i < PartStart(n, P, k + 1); ++i)
      ++c[SplitLevel(sorted, i, depth)];
    for (int32_t l = 0; l <= depth; ++l) at[k][l] = c[l];
  }
  int32_t total[kNearestMaxDepth + 1] = {};  // cells started so far, per level
  for (int32_t k = 0; k < P; ++k) {
    int32_t started = 0;  // by part k, on this level and above
    for (int32_t l = 0; l <= depth; ++l) {
      started += at[k][l];
      at[k][l] = total[l];
      total[l] += started;
    }
  }
  int64_t sum = 0;
  for (int32_t l = 0; l <= depth; ++l) {
    cells[l] = total[l];
    levelAt[l] = sum;
    sum += cells[l];
  }
  OCT_TRY(s.blocks.Alloc(&s.runFirst, sum));
  OCT_TRY(s.blocks.Alloc(&s.runChild, levelAt[depth]));
  int32_t* const first = s.runFirst;
  int32_t* const child = s.runChild;
#pragma omp parallel for if (P > 1) schedule(static, 1)
  for (int32_t k = 0; k < P; ++k) {
    int32_t next[kNearestMaxDepth + 2];
    for (int32_t l = 0; l <= depth; ++l) next[l] = at[k][l];
    for (int32_t i = PartStart(n, P, k); i < PartStart(n, P, k + 1); ++i)
      for (int32_t l = SplitLevel(sorted, i, depth); l <= depth; ++l) {
        first[levelAt[l] + next[l]] = i;
        if (l < depth) child[levelAt[l] + next[l]] = next[l + 1];
        ++next[l];
      }
  }
  return 0;
}

// Nodes (their child masks, first children and point ranges), leaves and the
// leaf-ordered points. Every cell is written from the runs alone, so all levels
// and the leaves share one region without a wait between them; each block is
// first written by the threads that fill it.
int32_t FillNearestTree(GWKOctree& o, NearestScratch& s, const int32_t* cells,
                        const int64_t* levelAt, int32_t threading) {
  const int32_t n = o.count, depth = o.depth;
  const int64_t inner = levelAt[depth];
  if (inner > INT32_MAX) return ERR_MEMORY;
  OCT_TRY(GWKAlloc(&o.header, &o.nearestNodes, inner));
  OCT_TRY(GWKAlloc(&o.header, &o.nearestLeaves, cells[depth]));
  OCT_TRY(GWKAlloc(&o.header, &o.nearestOrder, n));
  OCT_TRY(GWKAlloc(&o.header, &o.listPositions, n));
  const int32_t* leafFirst = s.runFirst + levelAt[depth];
  const int32_t leaves = cells[depth];
#pragma omp parallel if (threading == 1)
  {
    for (int32_t l = 0; l < depth; ++l) {
      const int32_t* first = s.runFirst + levelAt[l + 1];
      const int32_t* child = s.runChild + levelAt[l];
      const int32_t* own = s.runFirst + levelAt[l];
      const int32_t sh = 3 * (depth - l - 1);
      const int64_t base = l + 1 < depth ? levelAt[l + 1] : 0;
      const int32_t count = cells[l];
      const int32_t next = cells[l + 1];
      GWKNearestNode* nodes = o.nearestNodes + levelAt[l];
#pragma omp for schedule(static) nowait
      for (int32_t j = 0; j < count; ++j) {
        const int32_t end = j + 1 < count ? child[j + 1] : next;
        unsigned mask = 0;
        for (int32_t r = child[j]; r < end; ++r) mask |= 1u << ((s.sorted[first[r]].key >> sh) & 7);
        const int32_t last = j + 1 < count ? own[j + 1] : n;
        nodes[j] = GWKNearestNode{(int32_t)(base + child[j]), own[j], last - own[j], (uint8_t)mask};
      }
    }
#pragma omp for schedule(static) nowait
    for (int32_t j = 0; j < leaves; ++j) {
      const int32_t end = j + 1 < leaves ? leafFirst[j + 1] : n;
      o.nearestLeaves[j] = GWKNearestLeaf{leafFirst[j], end - leafFirst[j]};
    }
#pragma omp for schedule(static) nowait
    for (int32_t i = 0; i < n; ++i) {
      o.nearestOrder[i] = s.sorted[i].index;
      o.listPositions[i] = o.positions[s.sorted[i].index];
    }
  }
  o.nodeCount = (int32_t)inner;
  o.leafCount = leaves;
  // The deepest level of inner nodes holding kScanPoints points or more on
  // average (the root when none does).
  o.nearestScan = depth - 1;
  while (o.nearestScan > 0 && (int64_t)cells[o.nearestScan] * kScanPoints > n) --o.nearestScan;
  // The bounds are the points' own extremes.
  const GWKNearestCube root = o.NearestRootCube();
  o.nearestBoxed = root.boxMin.x <= o.boundsMin.x && root.boxMin.y <= o.boundsMin.y &&
                   root.boxMin.z <= o.boundsMin.z && o.boundsMax.x <= root.boxMax.x &&
                   o.boundsMax.y <= root.boxMax.y && o.boundsMax.z <= root.boxMax.z;
  return 0;
}

// Steps of BuildNearest on an octree already marked valid.
int32_t BuildNearestSteps(GWKOctree& o, BuildRun& run, const void* data, int32_t count,
                          void* user, int32_t depth, int32_t threading, OctreePosFunc posFunc) {
  if (!data || count < 1 || depth < 2 || !posFunc) return ERR_ILLEGAL_PARAM;
  o.data = data;
  o.count = count;
  o.stride = 1;
  OCT_TRY(GWKAlloc(&o.header, &o.positions, count));
#pragma omp parallel for if (threading == 1) schedule(static)
  for (int32_t i = 0; i < count; ++i) {
    float p[3] = {0, 0, 0};
    posFunc(data, i, user, p);
    o.positions[i] = GWKVec3(p[0], p[1], p[2]);
  }
  float extent = 0;
  OCT_TRY(ComputeBounds(o, &extent, threading, run.threads));
  OCT_TRY(ComputeGeometry(o, run, extent, 0, depth, false, false));
  if (o.depth > kNearestMaxDepth) return kUsePointerTree;
  NearestScratch s(&o.header);
  OCT_TRY(SortByLeaf(o, s, threading, run.threads));
  int32_t cells[kNearestMaxDepth + 1];
  int64_t levelAt[kNearestMaxDepth + 1];
  OCT_TRY(FindRuns(o, s, threading, run.threads, cells, levelAt));
  return FillNearestTree(o, s, cells, levelAt, threading);
}

// A limit set on the header before a build bounds it (10 at the budget) and
// stays set.
struct BuildLimit {
  int16_t on;
  int64_t limit;
};

// Clears the octree and marks it valid, the header's limit kept; false (nothing
// done) for a valid octree that cannot be cleared.
bool BeginBuild(GWKOctree& o, BuildLimit* kept) {
  *kept = BuildLimit{o.header.limitOn, o.header.limit};
  o.Clear();
  if (o.valid) return false;
  o.valid = 1;
  o.header.limitOn = kept->on;
  o.header.limit = kept->limit;
  return true;
}

// A failed build leaves nothing behind but the limit.
void FailBuild(GWKOctree& o, const BuildLimit& kept) {
  o.Clear();
  o.header.limitOn = kept.on;
  o.header.limit = kept.limit;
}

// Thread count of the region the parallel steps will use.
int32_t RegionThreads(int32_t threading) { return threading == 1 ? DefaultTeamSize() : 1; }

// Whether every same-level neighbour can be read off the parent's links: the
// test points of FindSameLevelCell lie half a cell or more from every cube
// face and centre plane they are compared with, and each centre, face and test
// point is within (depth + 1) / 2 ulps of the value it has with exact sums
// (one rounding per level). When those errors stay far below half a leaf, each
// comparison goes as with exact sums, where the neighbour of a cell lies in its
// parent's cube or in the parent's neighbour towards it. Otherwise (a tree
// near the float resolution) FindSameLevelCell answers.
bool LinksFollowParents(const GWKOctree& o) {
  const float m = std::max({std::fabs(o.centre.x), std::fabs(o.centre.y),
                            std::fabs(o.centre.z)}) + o.rootSize;
  if (!IsFinite(m) || !(o.leafSize > 0)) return false;
  const float ulp = std::nextafter(m, FLT_MAX) - m;
  return 8.0f * (float)(o.depth + 2) * ulp <= o.leafSize;
}

// FindSameLevelCell's answer from the parent's links (LinksFollowParents): the
// same test point, then the parent's child holding it, or the child of the
// parent's neighbour towards it.
GWKOctreeCell* SameLevelCellViaParent(const GWKOctree& o, const GWKOctreeCell* cell,
                                      uint16_t direction) {
  const GWKOctreeNode* p = cell->parent;
  const float e = o.cellSize[p->level + 1];
  const GWKVec3 t(cell->centre.x + e * DirectionStep(direction, 8),
                  cell->centre.y + e * DirectionStep(direction, 4),
                  cell->centre.z + e * DirectionStep(direction, 0));
  // Per axis -1, 0 or +1: below, inside or above the parent's cube.
  auto side = [](float v, float lo, float hi) { return v <= lo ? -1 : (v >= hi ? 1 : 0); };
  const int sx = side(t.x, p->boxMin.x, p->boxMax.x);
  const int sy = side(t.y, p->boxMin.y, p->boxMax.y);
  const int sz = side(t.z, p->boxMin.z, p->boxMax.z);
  const GWKOctreeCell* holder = p;
  if (sx != 0 || sy != 0 || sz != 0) {
    const int k = (sx + 1) + 3 * (sy + 1) + 9 * (sz + 1);  // OctreeDirections order
    holder = __atomic_load_n(&p->links[k > 13 ? k - 1 : k], __ATOMIC_RELAXED);
    if (!holder) return nullptr;
  }
  const GWKOctreeNode* h = static_cast<const GWKOctreeNode*>(holder);
  return h->children[ChildIndexOf(t, h->centre)];
}

}  // namespace

GWKOctree::GWKOctree()
    : header(GWKMemTrackerOn()), valid(0), leafSize(0), centre(), rootSize(0), depth(0),
      topDepth(0), buildThreads(1), cellSize(nullptr), levelPointLists(nullptr), levelCount(0),
      overlapIndices(nullptr), nodeCount(0), leafCount(0), topNodes(nullptr), leaves(nullptr),
      data(nullptr), count(0), stride(0), positions(nullptr), radii(nullptr), weights(nullptr),
      boundsMin(), boundsMax(), leafOfPoint(nullptr), root(nullptr), listPositions(nullptr),
      nearestNodes(nullptr), nearestLeaves(nullptr), nearestOrder(nullptr), nearestBoxed(0),
      nearestScan(0) {}

GWKOctree::~GWKOctree() { Clear(); }

void GWKOctree::Clear() {
  if (!valid) return;
  if (root) {
    if (buildThreads > 1 && topNodes && topDepth >= 1 && depth > topDepth &&
        (int64_t)nodeCount + leafCount >= kParallelCells)
      FreeTopSubtrees(*this);
    FreeSubtree(*this, root);
    GWKFree(&header, &root);
    --nodeCount;
  }
  GWKFree(&header, &positions);
  GWKFree(&header, &radii);
  GWKFree(&header, &weights);
  GWKFree(&header, &leafOfPoint);
  GWKFree(&header, &cellSize);
  if (levelPointLists) {
    for (int32_t l = 0; l < levelCount; ++l) GWKFree(&header, &levelPointLists[l]);
    GWKFree(&header, &levelPointLists);
  }
  GWKFree(&header, &topNodes);
  GWKFree(&header, &leaves);
  GWKFree(&header, &overlapIndices);
  GWKFree(&header, &listPositions);
  GWKFree(&header, &nearestNodes);
  GWKFree(&header, &nearestLeaves);
  GWKFree(&header, &nearestOrder);
  nearestBoxed = 0;
  nearestScan = 0;
  header.Reset();
  valid = 0;
  leafSize = 0;
  centre = GWKVec3();
  rootSize = 0;
  depth = 0;
  topDepth = 0;
  buildThreads = 1;
  levelCount = 0;
  nodeCount = 0;
  leafCount = 0;
  data = nullptr;
  count = 0;
  stride = 0;
  boundsMin = GWKVec3();
  boundsMax = GWKVec3();
}

// One zeroed cell charged to tr. Under a team budget the cell's bytes are
// claimed from it first, and the claim is then made the block's usable size, as
// the tracker counts it; a refused claim is given back.
template <class T>
int32_t AllocCell(GWKMemTracker* tr, OctreeTeamBudget* budget, T** out) {
  if (!budget) return GWKAlloc(tr, out, 1, true);
  const int64_t n = (int64_t)sizeof(T);
  if (budget->used.fetch_add(n, std::memory_order_relaxed) + n > budget->limit) {
    budget->used.fetch_sub(n, std::memory_order_relaxed);
    return ERR_MEMORY;
  }
  const int64_t before = tr->used;
  const int32_t err = GWKAlloc(tr, out, 1, true);
  budget->used.fetch_add(err == 0 ? tr->used - before - n : -n, std::memory_order_relaxed);
  return err;
}

int32_t GWKOctree::CreateCell(GWKOctreeNode* parent, int32_t childIndex,
                              OctreeThreadCounts* counts) {
  if (!valid) return ERR_OCTREE_INVALID;
  GWKMemTracker* tr = counts ? counts->tracker : &header;
  OctreeTeamBudget* budget = counts ? counts->budget : nullptr;
  if (!parent) {
    if (root) return 0;
    GWKOctreeNode* n = nullptr;
    OCT_TRY(AllocCell(tr, budget, &n));
    const float h = cellSize[0] * 0.5f;
    n->centre = centre;
    n->boxMin = GWKVec3(centre.x - h, centre.y - h, centre.z - h);
    n->boxMax = GWKVec3(centre.x + h, centre.y + h, centre.z + h);
    n->childIndex = 255;
    n->level = 0;
    root = n;
    if (counts) ++counts->nodes; else ++nodeCount;
    return 0;
  }
  if (parent->children[childIndex]) return 0;
  const int32_t level = parent->level + 1;
  const float h = cellSize[level] * 0.5f;
  const bool bx = (childIndex & 1) != 0, by = (childIndex & 2) != 0, bz = (childIndex & 4) != 0;
  const GWKVec3 c(bx ? parent->centre.x + h : parent->centre.x - h,
                  by ? parent->centre.y + h : parent->centre.y - h,
                  bz ? parent->centre.z + h : parent->centre.z - h);
  if (level >= depth) {
    GWKOctreeLeaf* leaf = nullptr;
    OCT_TRY(AllocCell(tr, budget, &leaf));
    leaf->centre = c;
    leaf->parent = parent;
    leaf->overlapStart = -1;
    leaf->overlapCount = 0;
    leaf->childIndex = (uint8_t)childIndex;
    parent->children[childIndex] = leaf;
    if (counts) ++counts->leaves; else ++leafCount;
    return 0;
  }
  GWKOctreeNode* n = nullptr;
  OCT_TRY(AllocCell(tr, budget, &n));
  n->centre = c;
  n->parent = parent;
  n->boxMin = GWKVec3(bx ? parent->centre.x : parent->boxMin.x,
                      by ? parent->centre.y : parent->boxMin.y,
                      bz ? parent->centre.z : parent->boxMin.z);
  n->boxMax = GWKVec3(bx ? parent->boxMax.x : parent->centre.x,
                      by ? parent->boxMax.y : parent->centre.y,
                      bz ? parent->boxMax.z : parent->centre.z);
  n->childIndex = (uint8_t)childIndex;
  n->level = (uint8_t)level;
  parent->children[childIndex] = n;
  if (counts) ++counts->nodes; else ++nodeCount;
  return 0;
}

int32_t GWKOctree::InsertPoint(GWKOctreeNode* node, int32_t i, OctreeThreadCounts* counts) {
  const GWKVec3& p = positions[i];
  for (;;) {
    const int c = ChildIndexOf(p, node->centre);
    if (!node->children[c]) OCT_TRY(CreateCell(node, c, counts));
    if (node->level + 1 >= depth) {
      leafOfPoint[i] = static_cast<GWKOctreeLeaf*>(node->children[c]);
      return 0;
    }
    node = static_cast<GWKOctreeNode*>(node->children[c]);
  }
}

int32_t GWKOctree::InsertBox(GWKOctreeNode* node, const float boxMin[3], const float boxMax[3],
                             OctreeThreadCounts* counts) {
  // Per axis whether the box overlaps the lower half [c - s, c] and the upper
  // half [c, c + s] strictly; a child overlaps when its halves do on all axes.
  const float s = cellSize[node->level + 1];
  const bool nodes = node->level + 1 < depth;
  const float c[3] = {node->centre.x, node->centre.y, node->centre.z};
  unsigned ax[3];
  for (int a = 0; a < 3; ++a)
    ax[a] = (unsigned)(boxMin[a] < c[a] && c[a] - s < boxMax[a]) |
            ((unsigned)(boxMin[a] < c[a] + s && c[a] < boxMax[a]) << 1);
  // Children in index order, only those the box reaches.
  for (unsigned m = ChildMask(ax[0], ax[1], ax[2]); m != 0; m &= m - 1) {
    const int i = __builtin_ctz(m);
    if (!node->children[i]) OCT_TRY(CreateCell(node, i, counts));
    if (nodes)
      OCT_TRY(InsertBox(static_cast<GWKOctreeNode*>(node->children[i]), boxMin, boxMax, counts));
  }
  return 0;
}

void GWKOctree::Distribute(GWKOctreeNode* node) {
  if (!DistributeOne(*this, node)) return;
  for (int c = 0; c < 8; ++c)
    if (node->children[c]) Distribute(static_cast<GWKOctreeNode*>(node->children[c]));
}

void GWKOctree::LinkTree(GWKOctreeNode* node) {
  LinkCell(node);
  const bool leavesBelow = node->level + 1 >= depth;
  for (int c = 0; c < 8; ++c) {
    GWKOctreeCell* ch = node->children[c];
    if (!ch) continue;
    if (leavesBelow)
      LinkCell(ch);
    else
      LinkTree(static_cast<GWKOctreeNode*>(ch));
  }
}

void GWKOctree::LinkCell(GWKOctreeCell* cell) {
  const GWKOctreeNode* parent = cell->parent;
  const int32_t level = parent ? parent->level + 1 : 0;
  // The parent's links are read only once it is marked linked (acquire: they
  // were stored by whichever thread linked it).
  const bool viaParent = parent && __atomic_load_n(&parent->linked, __ATOMIC_ACQUIRE) &&
                         LinksFollowParents(*this);
  for (int d = 0; d < 26; ++d) {
    // Links may be written by the thread of a neighbouring subtree as well (both
    // store the same pointer), hence the relaxed atomic accesses.
    if (__atomic_load_n(&cell->links[d], __ATOMIC_RELAXED)) continue;
    GWKOctreeCell* found = viaParent ? SameLevelCellViaParent(*this, cell, OctreeDirections[d])
                                     : FindSameLevelCell(cell, OctreeDirections[d]);
    if (!found) continue;
    __atomic_store_n(&cell->links[d], found, __ATOMIC_RELAXED);
    if (level >= topDepth + 2) __atomic_store_n(&found->links[25 - d], cell, __ATOMIC_RELAXED);
  }
  __atomic_store_n(&cell->linked, (uint8_t)1, __ATOMIC_RELEASE);
}

GWKOctreeCell* GWKOctree::FindSameLevelCell(const GWKOctreeCell* cell, uint16_t direction) const {
  if (!cell->parent) return nullptr;
  const int32_t level = cell->parent->level + 1;
  const float e = cellSize[level];
  const GWKVec3 t(cell->centre.x + e * DirectionStep(direction, 8),
                  cell->centre.y + e * DirectionStep(direction, 4),
                  cell->centre.z + e * DirectionStep(direction, 0));
  const GWKOctreeNode* a = cell->parent;
  while (a && !(a->boxMin.x < t.x && t.x < a->boxMax.x && a->boxMin.y < t.y &&
                t.y < a->boxMax.y && a->boxMin.z < t.z && t.z < a->boxMax.z))
    a = a->parent;
  if (!a) return nullptr;
  for (;;) {
    GWKOctreeCell* ch = a->children[ChildIndexOf(t, a->centre)];
    if (!ch || a->level + 1 == level) return ch;
    a = static_cast<const GWKOctreeNode*>(ch);
  }
}

void GWKOctree::ComputeWeightedCentre(GWKOctreeCell* cell) {
  if (cell->weightDone) return;
  const bool isNode = !cell->parent || cell->parent->level + 1 < depth;
  double s = 0, a = 0, d[3] = {0, 0, 0};
  const double c[3] = {cell->centre.x, cell->centre.y, cell->centre.z};
  auto add = [&](float w, double x, double y, double z) {
    if (w == 0) return;
    const double aw = std::fabs((double)w);
    s += w;
    a += aw;
    d[0] += (x - c[0]) * aw;
    d[1] += (y - c[1]) * aw;
    d[2] += (z - c[2]) * aw;
  };
  if (isNode) {
    GWKOctreeNode* node = static_cast<GWKOctreeNode*>(cell);
    for (int k = 0; k < 8; ++k) {
      GWKOctreeCell* ch = node->children[k];
      if (!ch) continue;
      if (!ch->weightDone) ComputeWeightedCentre(ch);
      add(ch->weightSum, (double)ch->centre.x + (double)(float)ch->weightOffset[0],
          (double)ch->centre.y + (double)(float)ch->weightOffset[1],
          (double)ch->centre.z + (double)(float)ch->weightOffset[2]);
    }
  } else if (cell->points && weights) {
    for (int32_t k = 0; k < cell->numPoints; ++k) {
      const int32_t i = cell->points[k];
      add(weights[i], positions[i].x, positions[i].y, positions[i].z);
    }
  }
  if (a > 0) {
    cell->weightSum = (float)s;
    for (int k = 0; k < 3; ++k) cell->weightOffset[k] = half((float)(d[k] / a));
  }
  cell->weightDone = 1;
}

void GWKOctree::CollectLeaves(GWKOctreeNode* node, int32_t* next) {
  const bool leavesBelow = node->level + 1 >= depth;
  for (int c = 0; c < 8; ++c) {
    GWKOctreeCell* ch = node->children[c];
    if (!ch) continue;
    if (leavesBelow)
      leaves[(*next)++] = static_cast<GWKOctreeLeaf*>(ch);
    else
      CollectLeaves(static_cast<GWKOctreeNode*>(ch), next);
  }
}

void GWKOctree::AddToOverlapLists(GWKOctreeNode* node, int32_t i, const float boxMin[3],
                                  const float boxMax[3]) {
  ForEachOverlappedLeaf(*this, node, boxMin, boxMax, [&](GWKOctreeLeaf* leaf) {
    if (leaf->overlapStart >= 0) overlapIndices[leaf->overlapStart + leaf->overlapCount] = i;
    ++leaf->overlapCount;
  });
}

int32_t GWKOctree::Build(const void* data_, int32_t count_, int32_t stride_, void* user,
                         float leafSize_, int32_t depth_, bool useLeafSize, bool snapCentre,
                         bool radiiInBounds, bool collectLeaves, bool overlapLists,
                         float overlapPadding, int32_t threading, OctreePosFunc posFunc,
                         OctreeValueFunc radiusFunc, OctreeValueFunc weightFunc, bool userAbort,
                         ProgressFunc progressFunc, void* progressUser, bool fillPointLists) {
  BuildLimit kept;
  if (!BeginBuild(*this, &kept)) return ERR_CLEAR_FAILED;
  BuildRun run{progressFunc, progressUser, userAbort, 0, 1,
               fillPointLists || weightFunc != nullptr, nullptr};
  run.Report();
  run.threads = RegionThreads(threading);
  buildThreads = run.threads;

  int32_t err = BuildSteps(*this, run, data_, count_, stride_, user, leafSize_, depth_,
                           useLeafSize, snapCentre, radiiInBounds, collectLeaves, overlapLists,
                           overlapPadding, threading, posFunc, radiusFunc, weightFunc);

  // A failed build leaves nothing behind; the records go in either case.
  FreeThreadRecords(*this, run);
  if (err != 0) FailBuild(*this, kept);
  if (progressFunc) progressFunc(progressUser, 100.0);
  return err;
}

int32_t GWKOctree::BuildNearest(const void* data_, int32_t count_, void* user, int32_t depth_,
                                int32_t threading, OctreePosFunc posFunc) {
  BuildLimit kept;
  if (!BeginBuild(*this, &kept)) return ERR_CLEAR_FAILED;
  BuildRun run{nullptr, nullptr, false, 0, 1, true, nullptr};
  run.threads = RegionThreads(threading);
  int32_t err = BuildNearestSteps(*this, run, data_, count_, user, depth_, threading, posFunc);
  if (err == kUsePointerTree)  // keys too long: the pointer tree serves the queries
    return Build(data_, count_, 1, user, 0, depth_, false, false, false, false, false, 0,
                 threading, posFunc, nullptr, nullptr, false, nullptr, nullptr, true);
  if (err != 0) FailBuild(*this, kept);
  return err;
}
