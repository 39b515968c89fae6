#pragma once
// Point octree: a cube tree over points fetched through callbacks, with every
// leaf at one depth and of one edge length. Optional per-cell point lists (for
// the radius and nearest queries), a depth-first leaf array and per-leaf overlap
// lists of the points whose padded radius reaches into each leaf.
#include <Imath/half.h>

#include <atomic>
#include <cstdint>

#include "core/callbacks.h"
#include "core/mem_tracker.h"
#include "core/math/vec_math.h"

// Writes the position of point `index`. `data` and `user` are the two pointers
// handed to GWKOctree::Build.
typedef void (*OctreePosFunc)(const void* data, int32_t index, void* user, float out[3]);
// Writes one float of point `index` (a radius or a weight).
typedef void (*OctreeValueFunc)(const void* data, int32_t index, void* user, float* out);

// Body of a parallel region: stores the region's thread count into *numThreads.
void QueryNumThreads(int32_t* numThreads);

// Threads a `#pragma omp parallel` without clauses would run here, at least 1.
// Outside any region with a fixed team size and no thread limit that is the
// nthreads setting, read without starting a team; elsewhere a region tells.
int32_t DefaultTeamSize();

// The 26 same-level neighbour directions, x fastest, then y, then z, each in the
// order -1, 0, +1, (0,0,0) left out. Entry 25 - d is the opposite of entry d.
// One nibble per axis (x bits 8-11, y 4-7, z 0-3): 0xA = -1, 0xB = +1, 0 = none.
extern const uint16_t OctreeDirections[26];

// Child of a cell with centre c that takes position p: index x + 2y + 4z, bit
// set where p is not below c.
inline int ChildIndexOf(const GWKVec3& p, const GWKVec3& c) {
  return (p.x >= c.x ? 1 : 0) | (p.y >= c.y ? 2 : 0) | (p.z >= c.z ? 4 : 0);
}

struct GWKOctreeNode;

// Leading fields shared by nodes and leaves, so that a link or child pointer can
// name either. A cell is a leaf exactly when its level is the tree's depth.
struct GWKOctreeCell {
  GWKVec3 centre;
  GWKOctreeNode* parent;     // null for the root
  GWKOctreeCell* links[26];  // same-level neighbours by OctreeDirections; null where none
  int32_t* points;           // this cell's range in its level's point list array, or null
  int32_t numPoints;
  uint8_t weightDone;        // 1 once the weighted centre is computed
  uint8_t linked;            // 1 once LinkCell has stored every link of the cell
  half weightOffset[3];      // weighted mean offset of the points from centre
  float weightSum;           // signed sum of the weights
};

// Inner node (the root is one).
struct GWKOctreeNode : GWKOctreeCell {
  GWKOctreeCell* children[8];  // index x + 2y + 4z, bit set = upper half; null where missing
  GWKVec3 boxMin, boxMax;      // the node's cube
  uint8_t childIndex;          // index in the parent's children; 255 for the root
  uint8_t level;               // 0 for the root
};

// Leaf: cube centre +- leafSize / 2, level = depth.
struct GWKOctreeLeaf : GWKOctreeCell {
  int32_t overlapStart;  // offset of the overlap list in overlapIndices; -1 without a list
  int32_t overlapCount;  // list length; without a list, the number of points reaching in
  uint8_t childIndex;    // index in the parent's children
};

// Result element of FindNeighbors.
struct GWKOctreeNeighbor {
  int32_t index;   // point index
  float distance;  // Euclidean distance to the query point
};

// Running state of FindNearest.
struct OctreeNearestQuery {
  GWKVec3 pos;
  int32_t best;
  float bestSquaredDistance;
};

// Inner node of a nearest-only tree (GWKOctree::BuildNearest): children stored
// one after the other in index order. The cube is not stored (the searches'
// reads stay small): GWKOctree::NearestChildCube derives it from the parent's.
struct GWKNearestNode {
  int32_t firstChild;  // next level's first child: a node index, or a leaf index
                       // below the last inner level
  int32_t start;       // the node's points: a range of the leaf-ordered arrays
  int32_t count;
  uint8_t childMask;   // bit c set: child c exists (and holds points)
};

// Cube of a nearest-only tree's cell, as the pointer tree's node holds it.
struct GWKNearestCube {
  GWKVec3 centre, boxMin, boxMax;
};

// Leaf of a nearest-only tree: its range of the leaf-ordered point arrays.
struct GWKNearestLeaf {
  int32_t start;
  int32_t count;
};

// What a parallel build's threads may use together under the octree's limit:
// what was left of it when the build began.
struct OctreeTeamBudget {
  int64_t limit;
  std::atomic<int64_t> used;
};

// Per-thread record of a parallel build: the thread's result code, the cells it
// created and the tracker charged for them (created with new, zeroed, then Reset),
// and the team's budget (null without a limit).
struct OctreeThreadCounts {
  int32_t result;
  int32_t nodes;
  int32_t leaves;
  GWKMemTracker* tracker;
  OctreeTeamBudget* budget;
};

// Sort comparator on distances: -1 smaller, 1 larger, 0 otherwise.
int CompareNeighborDistance(const void* a, const void* b);

class GWKOctree {
 public:
  GWKMemTracker header;  // every array, node and leaf the octree owns
  int32_t valid;         // 1 from the start of a build until the next Clear
  float leafSize;        // edge length of a leaf
  GWKVec3 centre;        // root cube centre
  float rootSize;        // leafSize * 2^depth
  int32_t depth;         // levels below the root; all leaves at level depth
  int32_t topDepth;      // level of the top nodes (the parallel work units)
  int32_t buildThreads;  // threads of the last build; Clear frees the top nodes' subtrees on as many
  float* cellSize;       // depth + 1 entries: edge length per level
  int32_t** levelPointLists;  // depth + 1 entries, each null or `count` point indices
  int32_t levelCount;         // depth + 1
  int32_t* overlapIndices;    // overlap lists of all leaves, one after the other
  int32_t nodeCount;          // inner nodes, root included
  int32_t leafCount;
  GWKOctreeNode** topNodes;   // 8^topDepth nodes of level topDepth, in creation order
  GWKOctreeLeaf** leaves;     // leafCount entries in tree order; only with collectLeaves
  const void* data;           // the caller's data pointer
  int32_t count;              // number of points
  int32_t stride;             // the caller's element size (kept, never read)
  GWKVec3* positions;         // count positions
  float* radii;               // count radii, or null
  float* weights;             // count weights, or null
  GWKVec3 boundsMin, boundsMax;  // of the points (grown by |radius| with radiiInBounds)
  GWKOctreeLeaf** leafOfPoint;   // count entries: the leaf of each point
  GWKOctreeNode* root;
  // With point lists: count positions in the order of the leaf level's list array,
  // so that the points of any cell lie together (the queries read them from here).
  GWKVec3* listPositions;
  // Nearest-only tree (BuildNearest), else null: inner nodes level by level (the
  // root first), leaves, and the point indices in leaf order (listPositions holds
  // their positions). nodeCount and leafCount count its cells.
  GWKNearestNode* nearestNodes;
  GWKNearestLeaf* nearestLeaves;
  int32_t* nearestOrder;
  int32_t nearestBoxed;  // nearest-only tree: 1 when every point lies in the root's cube
  int32_t nearestScan;   // nearest-only tree: the level whose nodes the search reads point by point

  GWKOctree();
  ~GWKOctree();
  GWKOctree(const GWKOctree&) = delete;
  GWKOctree& operator=(const GWKOctree&) = delete;

  // Frees everything and resets the tracker; does nothing unless valid.
  void Clear();

  // Builds the tree over `count` points fetched through posFunc (and radiusFunc,
  // weightFunc when given). Returns 0, 2 (cancelled), 7 (bad argument or
  // non-finite bounds), 10 (memory, or the header's limit reached when one was set
  // before the build; the limit stays set), 12 (thread tracker) or 191 (could not
  // clear). On failure the octree is left empty.
  //   data       handed to the callbacks; not null
  //   count      points, >= 1; stride >= 1 (only stored)
  //   leafSize   world units, > 1e-12 when useLeafSize
  //   depth      >= 2 when !useLeafSize: leaf size = 2 * largest extent / 2^depth
  //   snapCentre root centre on a multiple of the leaf size, root padded by 1.01 leaves
  //   radiiInBounds  bounds grown by |radius|; leaves created wherever a point's box reaches
  //   collectLeaves  fill `leaves`
  //   overlapLists   per-leaf overlap lists (needs collectLeaves and radiusFunc);
  //                  each point reaches position +- (overlapPadding + radius)
  //   threading  1: OpenMP threads, the callbacks then called on all of them (they
  //              must allow that); else one thread (same result)
  //   userAbort  test both Control keys at the step boundaries and every 8192 points
  //   progressFunc   optional, called with progressUser and a percentage
  //   fillPointLists point lists in every cell of every level and listPositions
  //                  (needed by the queries); a weight callback implies it
  int32_t Build(const void* data, int32_t count, int32_t stride, void* user, float leafSize,
                int32_t depth, bool useLeafSize, bool snapCentre, bool radiiInBounds,
                bool collectLeaves, bool overlapLists, float overlapPadding, int32_t threading,
                OctreePosFunc posFunc, OctreeValueFunc radiusFunc, OctreeValueFunc weightFunc,
                bool userAbort, ProgressFunc progressFunc, void* progressUser,
                bool fillPointLists);

  // The tree FindNearest needs and nothing else: the same cells, cubes and leaf
  // point order as Build with depth, no radii, no snapping, point lists and the
  // same threading, so FindNearest gives the same answers; no links, no per-level
  // lists, no cell objects. Positions (the `positions` copy, in index order) are
  // fetched on all threads when threading is 1: posFunc must allow that.
  // FindNeighbors refuses such a tree (-1). Trees deeper than 21 levels are built
  // by Build instead. Returns 0, 7, 10 or 191 as Build.
  int32_t BuildNearest(const void* data, int32_t count, void* user, int32_t depth,
                       int32_t threading, OctreePosFunc posFunc);

  // Cubes of the nearest-only tree, formed as the pointer tree's CreateCell forms
  // them: the root's, and that of child c of a cell of `level` with cube p.
  GWKNearestCube NearestRootCube() const {
    const float h = cellSize[0] * 0.5f;
    return GWKNearestCube{centre, GWKVec3(centre.x - h, centre.y - h, centre.z - h),
                          GWKVec3(centre.x + h, centre.y + h, centre.z + h)};
  }
  GWKNearestCube NearestChildCube(const GWKNearestCube& p, int32_t level, int c) const {
    const float h = cellSize[level + 1] * 0.5f;
    const bool bx = (c & 1) != 0, by = (c & 2) != 0, bz = (c & 4) != 0;
    return GWKNearestCube{
        GWKVec3(bx ? p.centre.x + h : p.centre.x - h, by ? p.centre.y + h : p.centre.y - h,
                bz ? p.centre.z + h : p.centre.z - h),
        GWKVec3(bx ? p.centre.x : p.boxMin.x, by ? p.centre.y : p.boxMin.y,
                bz ? p.centre.z : p.boxMin.z),
        GWKVec3(bx ? p.boxMax.x : p.centre.x, by ? p.boxMax.y : p.centre.y,
                bz ? p.boxMax.z : p.centre.z)};
  }

  // Stored points other than `point` closer than `radius` (strictly), at most
  // min(maxCount, *inOutCount) of them, keeping the nearest; maxCount < 0 means the
  // capacity. `out` needs *inOutCount entries; on return *inOutCount is the number
  // written. Returns that number, or -1 (nothing written) when the octree is not
  // valid, the index is out of range or out / inOutCount is null. Needs point lists.
  int32_t FindNeighbors(int32_t point, float radius, bool sortByDistance, int32_t maxCount,
                        GWKOctreeNeighbor* out, int32_t* inOutCount) const;

  // Index of the stored point nearest to pos, its squared distance written to
  // *outSquaredDistance; -1 (nothing written) when not valid or when no child on
  // the descent holds points. Needs point lists.
  int32_t FindNearest(const float pos[3], float* outSquaredDistance) const;

  // Build steps, each on the calling thread; `counts` (may be null) is the
  // thread record charged for created cells.
  int32_t CreateCell(GWKOctreeNode* parent, int32_t childIndex, OctreeThreadCounts* counts);
  int32_t InsertPoint(GWKOctreeNode* node, int32_t i, OctreeThreadCounts* counts);
  int32_t InsertBox(GWKOctreeNode* node, const float boxMin[3], const float boxMax[3],
                    OctreeThreadCounts* counts);
  void Distribute(GWKOctreeNode* node);
  void LinkTree(GWKOctreeNode* node);
  void LinkCell(GWKOctreeCell* cell);
  GWKOctreeCell* FindSameLevelCell(const GWKOctreeCell* cell, uint16_t direction) const;
  void ComputeWeightedCentre(GWKOctreeCell* cell);
  // Appends the leaves below node to `leaves` from *next on.
  void CollectLeaves(GWKOctreeNode* node, int32_t* next);
  void AddToOverlapLists(GWKOctreeNode* node, int32_t i, const float boxMin[3],
                         const float boxMax[3]);
  // Exact step of FindNearest: improves q from the cell's subtree.
  void NearestInSubtree(const GWKOctreeCell* cell, OctreeNearestQuery* q, bool isNode) const;
};
