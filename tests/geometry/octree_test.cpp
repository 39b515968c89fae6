#include "geometry/octree.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <tuple>
#include <vector>

namespace {

struct P3 {
  float x, y, z;
};

void PosOf(const void* data, int32_t i, void*, float out[3]) {
  const P3& p = static_cast<const P3*>(data)[i];
  out[0] = p.x;
  out[1] = p.y;
  out[2] = p.z;
}
// Radii and weights come through the user pointer.
void ValueOf(const void*, int32_t i, void* user, float* out) {
  *out = static_cast<const float*>(user)[i];
}

struct Args {
  explicit Args(const std::vector<P3>* p = nullptr, float leaf = 1) : pts(p), leafSize(leaf) {}
  const std::vector<P3>* pts;
  const std::vector<float>* values = nullptr;  // radii or weights
  float leafSize;
  int32_t depth = 0;
  bool useLeafSize = true;
  bool snapCentre = false;
  bool radiiInBounds = false;
  bool collectLeaves = false;
  bool overlapLists = false;
  float padding = 0;
  int32_t threading = 0;
  bool radius = false;
  bool weight = false;
  bool userAbort = false;
  ProgressFunc progress = nullptr;
  void* progressUser = nullptr;
  bool lists = true;
};

// A tiles octree's settings: radii from values, snapped centre, radii in the
// bounds, the leaf array and overlap lists padded by padding.
void Boxed(Args& a, const std::vector<float>* radii, float padding) {
  a.values = radii;
  a.radius = true;
  a.snapCentre = true;
  a.radiiInBounds = true;
  a.collectLeaves = true;
  a.overlapLists = true;
  a.padding = padding;
}

int32_t BuildWith(GWKOctree& o, const Args& a) {
  void* user = a.values ? const_cast<float*>(a.values->data()) : nullptr;
  const void* data = a.pts ? a.pts->data() : nullptr;
  int32_t n = a.pts ? (int32_t)a.pts->size() : 0;
  return o.Build(data, n, 12, user, a.leafSize, a.depth, a.useLeafSize, a.snapCentre,
                 a.radiiInBounds, a.collectLeaves, a.overlapLists, a.padding, a.threading,
                 PosOf, a.radius ? ValueOf : nullptr, a.weight ? ValueOf : nullptr,
                 a.userAbort, a.progress, a.progressUser, a.lists);
}

// Deterministic points: gaussian-ish blobs plus a uniform sprinkle, so the tree
// has dense and empty regions.
std::vector<P3> Cloud(int n, uint32_t seed) {
  uint32_t s = seed;
  auto next = [&]() {
    s = s * 1664525u + 1013904223u;
    return (float)((s >> 8) & 0xFFFFFF) / 16777216.0f;
  };
  const P3 blobs[3] = {{1, 1, 1}, {-3, 2, 0.5f}, {2, -2, -3}};
  std::vector<P3> v(n);
  for (int i = 0; i < n; ++i) {
    if (i % 5 == 4) {
      v[i] = {next() * 10 - 5, next() * 10 - 5, next() * 10 - 5};
    } else {
      const P3& b = blobs[i % 3];
      float gx = next() + next() + next() - 1.5f, gy = next() + next() + next() - 1.5f,
            gz = next() + next() + next() - 1.5f;
      v[i] = {b.x + gx, b.y + gy, b.z + gz};
    }
  }
  return v;
}

inline int ChildOf(const P3& p, const GWKVec3& c) {
  return (p.x >= c.x ? 1 : 0) | (p.y >= c.y ? 2 : 0) | (p.z >= c.z ? 4 : 0);
}

float Dist2(const P3& a, const P3& b) {
  float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return dy * dy + dx * dx + dz * dz;
}

bool IsNodeCell(const GWKOctree& o, const GWKOctreeCell* c) {
  return !c->parent || c->parent->level + 1 < o.depth;
}

// Integer cell coordinates per level, from the child-index path.
struct Key {
  int level;
  int64_t x, y, z;
  bool operator<(const Key& k) const {
    return std::tie(level, x, y, z) < std::tie(k.level, k.x, k.y, k.z);
  }
};

struct Walk {
  std::map<Key, const GWKOctreeCell*> byKey;
  std::map<const GWKOctreeCell*, Key> keyOf;
  std::vector<const GWKOctreeCell*> dfs;  // depth-first, children in index order
  int nodes = 0, leaves = 0;
  int64_t bytes = 0;  // usable sizes of all cells
  bool skipBare = false;  // leave out nodes without a leaf below
};

// Returns whether a leaf lies at or below c.
bool WalkTree(const GWKOctree& o, const GWKOctreeCell* c, Key k, Walk* w) {
  const size_t at = w->dfs.size();
  w->dfs.push_back(c);
  w->bytes += (int64_t)PlatformUsableSize(const_cast<GWKOctreeCell*>(c));
  bool leafBelow = !IsNodeCell(o, c);
  if (leafBelow) {
    ++w->leaves;
  } else {
    const GWKOctreeNode* n = static_cast<const GWKOctreeNode*>(c);
    for (int i = 0; i < 8; ++i)
      if (n->children[i])
        leafBelow |= WalkTree(o, n->children[i],
                              Key{k.level + 1, 2 * k.x + (i & 1), 2 * k.y + ((i >> 1) & 1),
                                  2 * k.z + ((i >> 2) & 1)},
                              w);
  }
  if (w->skipBare && !leafBelow && c != o.root) {
    w->dfs.erase(w->dfs.begin() + at);
    return false;
  }
  if (IsNodeCell(o, c)) ++w->nodes;
  w->byKey[k] = c;
  w->keyOf[c] = k;
  return leafBelow;
}

// Checks every invariant of a built octree against independent references.
// Links are found geometrically, so a tree of size 0 (all points at one place)
// has none; they are checked only when the leaf size is positive.
void ExpectInvariants(const GWKOctree& o, const std::vector<P3>& pts, bool lists) {
  ASSERT_EQ(o.valid, 1);
  ASSERT_NE(o.root, nullptr);
  Walk w;
  WalkTree(o, o.root, Key{0, 0, 0, 0}, &w);
  EXPECT_EQ(w.nodes, o.nodeCount);
  EXPECT_EQ(w.leaves, o.leafCount);
  EXPECT_EQ(o.levelCount, o.depth + 1);
  EXPECT_EQ(o.cellSize[0], o.rootSize);
  EXPECT_EQ(o.cellSize[o.depth], o.leafSize);

  // Each point's leaf is where the child-index rule leads.
  std::map<const GWKOctreeCell*, std::vector<int32_t>> pointsBelow;
  for (int32_t i = 0; i < (int32_t)pts.size(); ++i) {
    const GWKOctreeCell* c = o.root;
    pointsBelow[c].push_back(i);
    while (IsNodeCell(o, c)) {
      c = static_cast<const GWKOctreeNode*>(c)->children[ChildOf(pts[i], c->centre)];
      ASSERT_NE(c, nullptr);
      pointsBelow[c].push_back(i);
    }
    ASSERT_EQ(c, o.leafOfPoint[i]) << "point " << i;
  }

  for (const GWKOctreeCell* c : w.dfs) {
    const Key k = w.keyOf[c];
    // Links name the same-level cell one step away, or nothing.
    for (int d = 0; d < 26 && o.leafSize > 0; ++d) {
      const uint16_t code = OctreeDirections[d];
      auto step = [](int n) { return n == 0xA ? -1 : (n == 0xB ? 1 : 0); };
      Key t{k.level, k.x + step((code >> 8) & 0xF), k.y + step((code >> 4) & 0xF),
            k.z + step(code & 0xF)};
      auto it = w.byKey.find(t);
      const GWKOctreeCell* want = it == w.byKey.end() ? nullptr : it->second;
      ASSERT_EQ(c->links[d], want) << "level " << k.level << " dir " << d;
    }
    if (IsNodeCell(o, c)) {
      const GWKOctreeNode* n = static_cast<const GWKOctreeNode*>(c);
      EXPECT_EQ(n->level, k.level);
      if (n->level < o.topDepth) {
        for (int i = 0; i < 8; ++i) EXPECT_NE(n->children[i], nullptr);
      }
      for (int i = 0; i < 8; ++i)
        if (n->children[i]) {
          EXPECT_EQ(n->children[i]->parent, n);
          if (IsNodeCell(o, n->children[i]))
            EXPECT_EQ(static_cast<const GWKOctreeNode*>(n->children[i])->childIndex, i);
          else
            EXPECT_EQ(static_cast<const GWKOctreeLeaf*>(n->children[i])->childIndex, i);
        }
    }
    // Point lists: exactly the points below, ascending, children packed in order.
    if (lists || k.level <= o.topDepth) {
      const auto& want = pointsBelow[c];
      ASSERT_EQ(c->numPoints, (int32_t)want.size());
      for (int32_t j = 0; j < c->numPoints; ++j) ASSERT_EQ(c->points[j], want[j]);
      if (IsNodeCell(o, c) && (lists || k.level < o.topDepth)) {
        const GWKOctreeNode* n = static_cast<const GWKOctreeNode*>(c);
        const int32_t* at =
            o.levelPointLists[k.level + 1] + (c->points - o.levelPointLists[k.level]);
        for (int i = 0; i < 8; ++i)
          if (n->children[i]) {
            EXPECT_EQ(n->children[i]->points, at);
            at += n->children[i]->numPoints;
          }
      }
    } else {
      EXPECT_EQ(c->numPoints, 0);
    }
  }

  // With lists, the leaf level's positions copy follows its index list.
  if (lists) {
    ASSERT_NE(o.listPositions, nullptr);
    for (int32_t k = 0; k < o.count; ++k) {
      const int32_t i = o.levelPointLists[o.depth][k];
      ASSERT_EQ(o.listPositions[k].x, pts[i].x);
      ASSERT_EQ(o.listPositions[k].y, pts[i].y);
      ASSERT_EQ(o.listPositions[k].z, pts[i].z);
    }
  } else {
    EXPECT_EQ(o.listPositions, nullptr);
  }

  if (o.leaves) {
    std::vector<const GWKOctreeCell*> want;
    for (const GWKOctreeCell* c : w.dfs)
      if (!IsNodeCell(o, c)) want.push_back(c);
    ASSERT_EQ((int32_t)want.size(), o.leafCount);
    for (int32_t i = 0; i < o.leafCount; ++i) ASSERT_EQ(o.leaves[i], want[i]);
  }
}

// Everything a caller can see, in a form that two builds can be compared by:
// cells by path, links by path, lists, overlap lists, the leaf of each point.
// With skipBare, the nodes that exist only because the top levels are complete
// (their number follows the thread count) are left out.
std::vector<double> Signature(const GWKOctree& o, bool skipBare) {
  std::vector<double> s;
  Walk w;
  w.skipBare = skipBare;
  WalkTree(o, o.root, Key{0, 0, 0, 0}, &w);
  auto key = [&](const GWKOctreeCell* c) {
    auto it = w.keyOf.find(c);
    if (!c || it == w.keyOf.end()) return std::vector<double>{-1};
    Key k = it->second;
    return std::vector<double>{(double)k.level, (double)k.x, (double)k.y, (double)k.z};
  };
  auto put = [&](const std::vector<double>& v) { s.insert(s.end(), v.begin(), v.end()); };
  put({o.leafSize, o.centre.x, o.centre.y, o.centre.z, o.rootSize, (double)o.depth,
       (double)(skipBare ? w.nodes : o.nodeCount), (double)o.leafCount, o.boundsMin.x,
       o.boundsMin.y, o.boundsMin.z, o.boundsMax.x, o.boundsMax.y, o.boundsMax.z});
  // Without point lists the lists of levels 2 to topDepth also follow the thread count.
  const bool allLists = o.levelPointLists[o.depth] != nullptr;
  for (const GWKOctreeCell* c : w.dfs) {
    put(key(c));
    put({c->centre.x, c->centre.y, c->centre.z, (double)c->weightDone,
         (float)c->weightOffset[0], (float)c->weightOffset[1], (float)c->weightOffset[2],
         c->weightSum});
    if (allLists || !skipBare || w.keyOf.at(c).level <= 1) {
      s.push_back(c->numPoints);
      for (int j = 0; j < c->numPoints; ++j) s.push_back(c->points[j]);
    }
    for (int d = 0; d < 26; ++d) put(key(c->links[d]));
    if (!IsNodeCell(o, c)) {
      const GWKOctreeLeaf* l = static_cast<const GWKOctreeLeaf*>(c);
      put({(double)l->overlapStart, (double)l->overlapCount});
      if (l->overlapStart >= 0)
        for (int j = 0; j < l->overlapCount; ++j)
          s.push_back(o.overlapIndices[l->overlapStart + j]);
    }
  }
  for (int32_t i = 0; i < o.count; ++i) put(key(o.leafOfPoint[i]));
  for (int32_t i = 0; o.leaves && i < o.leafCount; ++i) put(key(o.leaves[i]));
  return s;
}

// Usable sizes of every block the octree owns, counted from the blocks themselves.
int64_t OwnedBytes(const GWKOctree& o) {
  auto u = [](const void* p) { return (int64_t)PlatformUsableSize(const_cast<void*>(p)); };
  int64_t b = u(o.positions) + u(o.radii) + u(o.weights) + u(o.leafOfPoint) + u(o.cellSize) +
              u(o.levelPointLists) + u(o.topNodes) + u(o.leaves) + u(o.overlapIndices) +
              u(o.listPositions);
  for (int32_t l = 0; l < o.levelCount; ++l) b += u(o.levelPointLists[l]);
  if (o.root) {
    Walk w;
    WalkTree(o, o.root, Key{0, 0, 0, 0}, &w);
    b += w.bytes;
  }
  return b;
}

struct ProgressLog {
  std::vector<double> values;
  int holdKeysAt = -1;   // report number after which the keys read as held
  int64_t holdAfter = 0;  // polls of the key test before they do
};

void LogProgress(void* user, double v) {
  ProgressLog* log = static_cast<ProgressLog*>(user);
  if ((int)log->values.size() == log->holdKeysAt) PlatformSetCtrlKeysHeldAfter(log->holdAfter);
  log->values.push_back(v);
}

void ExpectEmpty(const GWKOctree& o) {
  EXPECT_EQ(o.valid, 0);
  EXPECT_EQ(o.root, nullptr);
  EXPECT_EQ(o.positions, nullptr);
  EXPECT_EQ(o.leafOfPoint, nullptr);
  EXPECT_EQ(o.levelPointLists, nullptr);
  EXPECT_EQ(o.listPositions, nullptr);
  EXPECT_EQ(o.nodeCount, 0);
  EXPECT_EQ(o.leafCount, 0);
  EXPECT_EQ(o.count, 0);
  EXPECT_EQ(o.header.used, 0);
}

class ThreadCount {
 public:
  explicit ThreadCount(int n) : old_(omp_get_max_threads()) { omp_set_num_threads(n); }
  ~ThreadCount() { omp_set_num_threads(old_); }

 private:
  int old_;
};

}  // namespace

TEST(Octree, DirectionTableEnumeratesTheNeighbourOffsets) {
  auto step = [](int n) { return n == 0xA ? -1 : (n == 0xB ? 1 : (n == 0 ? 0 : 99)); };
  int d = 0;
  for (int z = -1; z <= 1; ++z)
    for (int y = -1; y <= 1; ++y)
      for (int x = -1; x <= 1; ++x) {
        if (x == 0 && y == 0 && z == 0) continue;
        const uint16_t c = OctreeDirections[d], o = OctreeDirections[25 - d];
        EXPECT_EQ(step((c >> 8) & 0xF), x) << d;
        EXPECT_EQ(step((c >> 4) & 0xF), y) << d;
        EXPECT_EQ(step(c & 0xF), z) << d;
        EXPECT_EQ(step((o >> 8) & 0xF), -x) << d;
        EXPECT_EQ(step(o & 0xF), -z) << d;
        ++d;
      }
  EXPECT_EQ(OctreeDirections[0], 0xAAA);
  EXPECT_EQ(OctreeDirections[13], 0xB00);
}

TEST(Octree, ConstructedEmptyWithTrackingOn) {
  GWKOctree o;
  EXPECT_EQ(o.header.track, 1);
  ExpectEmpty(o);
  o.Clear();  // nothing to do
  ExpectEmpty(o);
  float d = -5;
  const float p[3] = {0, 0, 0};
  EXPECT_EQ(o.FindNearest(p, &d), -1);
  EXPECT_EQ(d, -5);
  GWKOctreeNeighbor nb[4];
  int32_t n = 4;
  EXPECT_EQ(o.FindNeighbors(0, 1, false, -1, nb, &n), -1);
  EXPECT_EQ(n, 4);
}

TEST(Octree, BadArgumentsAndNonFiniteInputAreRefusedWith7) {
  const std::vector<P3> good = Cloud(50, 1);
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<P3> withNan = good, withInf = good, wide = good, faraway = good;
  withNan[7].y = nan;
  withInf[3].z = -inf;
  wide[0].x = -3e38f;  // extent overflows
  wide[1].x = 3e38f;
  faraway[0].x = 1e30f;  // leaf ratio not finite for a tiny leaf
  std::vector<float> radii(good.size(), 0.1f), infRadius = radii;
  infRadius[5] = inf;
  std::vector<P3> empty;

  struct Case {
    const char* name;
    Args a;
  };
  std::vector<Case> cases;
  auto add = [&](const char* name, auto edit) {
    Args a(&good);
    edit(a);
    cases.push_back({name, a});
  };
  add("no points", [&](Args& a) { a.pts = &empty; });
  add("null data", [&](Args& a) { a.pts = nullptr; });
  add("leaf size 1e-12", [&](Args& a) { a.leafSize = 1e-12f; });
  add("leaf size NaN", [&](Args& a) { a.leafSize = nan; });
  add("leaf size inf", [&](Args& a) { a.leafSize = inf; });
  add("depth 1", [&](Args& a) { a.useLeafSize = false, a.depth = 1; });
  add("NaN coordinate", [&](Args& a) { a.pts = &withNan; });
  add("infinite coordinate", [&](Args& a) { a.pts = &withInf; });
  add("extent overflows", [&](Args& a) { a.pts = &wide; });
  add("infinite leaf ratio", [&](Args& a) { a.pts = &faraway, a.leafSize = 1e-11f; });
  add("depth 200", [&](Args& a) { a.useLeafSize = false, a.depth = 200; });
  add("infinite radius in bounds", [&](Args& a) {
    a.values = &infRadius, a.radius = true, a.radiiInBounds = true;
  });

  for (int threading : {0, 1}) {
    for (Case& c : cases) {
      SCOPED_TRACE(c.name);
      GWKOctree o;
      ProgressLog log;
      c.a.threading = threading;
      c.a.progress = LogProgress;
      c.a.progressUser = &log;
      EXPECT_EQ(BuildWith(o, c.a), ERR_ILLEGAL_PARAM);
      ExpectEmpty(o);
      ASSERT_GE(log.values.size(), 2u);
      EXPECT_EQ(log.values.front(), 0.0);
      EXPECT_EQ(log.values.back(), 100.0);
    }
  }

  // A null position callback.
  GWKOctree o;
  EXPECT_EQ(o.Build(good.data(), 50, 12, nullptr, 1, 0, true, false, false, false, false, 0, 0,
                    nullptr, nullptr, nullptr, false, nullptr, nullptr, true),
            ERR_ILLEGAL_PARAM);
  EXPECT_EQ(o.Build(good.data(), 50, 0, nullptr, 1, 0, true, false, false, false, false, 0, 0,
                    PosOf, nullptr, nullptr, false, nullptr, nullptr, true),
            ERR_ILLEGAL_PARAM);
  ExpectEmpty(o);
}

TEST(Octree, PointsAtOnePositionGoToChild7AtEveryLevel) {
  const std::vector<P3> one = {{1.5f, -2, 3}};
  const std::vector<P3> same(40, P3{1.5f, -2, 3});
  for (const auto* pts : {&one, &same}) {
    for (int threading : {0, 1}) {
      for (bool snap : {false, true}) {
        GWKOctree o;
        Args a(pts);
        a.useLeafSize = false;
        a.depth = 11;
        a.threading = threading;
        a.snapCentre = snap;
        a.collectLeaves = true;
        ASSERT_EQ(BuildWith(o, a), 0);
        EXPECT_EQ(o.leafSize, 0.0f);
        EXPECT_EQ(o.rootSize, 0.0f);
        EXPECT_EQ(o.depth, o.topDepth + 1);
        EXPECT_EQ(o.leafCount, 1);
        for (int32_t i = 0; i < (int32_t)pts->size(); ++i) {
          const GWKOctreeCell* c = o.leafOfPoint[i];
          EXPECT_EQ(static_cast<const GWKOctreeLeaf*>(c)->childIndex, 7);
          for (const GWKOctreeNode* n = c->parent; n != o.root; n = n->parent)
            EXPECT_EQ(n->childIndex, 7);
        }
        ExpectInvariants(o, *pts, true);
        float d2 = -1;
        const float q[3] = {0, 0, 0};
        EXPECT_EQ(o.FindNearest(q, &d2), 0);
        EXPECT_EQ(d2, Dist2(P3{0, 0, 0}, (*pts)[0]));
      }
    }
  }
}

TEST(Octree, DepthFromLeafSizeAndFromDepth) {
  // Given leaf size, one thread: never below 2 levels, the root's 8 children complete.
  const std::vector<P3> small = {{0, 0, 0}, {0.1f, 0.2f, 0.3f}};
  GWKOctree o;
  Args a(&small, 10);
  ASSERT_EQ(BuildWith(o, a), 0);
  EXPECT_EQ(o.topDepth, 1);
  EXPECT_EQ(o.depth, 2);
  for (int c = 0; c < 8; ++c) EXPECT_NE(o.root->children[c], nullptr);
  ExpectInvariants(o, small, true);

  // Leaf size from depth D: the tree has depth D and the root is twice the extent.
  const std::vector<P3> cloud = Cloud(300, 2);
  for (int d : {2, 3, 5, 8, 11}) {
    SCOPED_TRACE(d);
    Args b(&cloud);
    b.useLeafSize = false;
    b.depth = d;
    ASSERT_EQ(BuildWith(o, b), 0);
    EXPECT_EQ(o.depth, d);
    const float e = std::max({o.boundsMax.x - o.boundsMin.x, o.boundsMax.y - o.boundsMin.y,
                              o.boundsMax.z - o.boundsMin.z});
    EXPECT_FLOAT_EQ(o.rootSize, 2 * e);
    ExpectInvariants(o, cloud, true);
  }
}

TEST(Octree, SnapCentreRoundsHalvesAwayFromZero) {
  // Bounds middle (2.5, -2.5, 0) leaf sizes.
  const std::vector<P3> pts = {{2, -3, -1}, {3, -2, 1}};
  GWKOctree o;
  Args a(&pts);
  a.snapCentre = true;
  ASSERT_EQ(BuildWith(o, a), 0);
  EXPECT_EQ(o.centre.x, 3.0f);
  EXPECT_EQ(o.centre.y, -3.0f);
  EXPECT_EQ(o.centre.z, 0.0f);
  a.snapCentre = false;
  ASSERT_EQ(BuildWith(o, a), 0);
  EXPECT_EQ(o.centre.x, 2.5f);
  EXPECT_EQ(o.centre.y, -2.5f);
}

TEST(Octree, PointOnACentrePlaneBelongsToTheUpperChild) {
  const std::vector<P3> pts = {{-1, -1, -1}, {1, 1, 1}, {0, 0, 0}, {0, -0.5f, 0.5f}};
  GWKOctree o;
  Args a(&pts, 0.25f);
  ASSERT_EQ(BuildWith(o, a), 0);
  ASSERT_EQ(o.centre.x, 0.0f);
  const GWKOctreeCell* c = o.leafOfPoint[2];
  while (c->parent != o.root) c = c->parent;
  EXPECT_EQ(static_cast<const GWKOctreeNode*>(c)->childIndex, 7);
  c = o.leafOfPoint[3];
  while (c->parent != o.root) c = c->parent;
  EXPECT_EQ(static_cast<const GWKOctreeNode*>(c)->childIndex, 1 | 4);
  ExpectInvariants(o, pts, true);
}

TEST(Octree, InvariantsHoldForEveryOptionSet) {
  const std::vector<P3> cloud = Cloud(3000, 3);
  std::vector<float> radii(cloud.size());
  for (size_t i = 0; i < radii.size(); ++i) radii[i] = 0.05f + 0.3f * (float)((i * 7) % 11) / 11;
  struct Case {
    const char* name;
    float leaf;
    bool snap, inBounds, lists;
  };
  const Case cases[] = {
      {"query octree", 0.2f, false, false, true},
      {"tiles octree", 0.8f, true, true, false},
      {"tiles octree with lists", 0.8f, true, true, true},
      {"coarse", 3.0f, false, false, true},
  };
  for (const Case& c : cases) {
    for (int threads : {1, 4}) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(threads);
      ThreadCount tc(threads);
      GWKOctree o;
      Args a(&cloud);
      a.values = &radii;
      a.radius = true;
      a.leafSize = c.leaf;
      a.snapCentre = c.snap;
      a.radiiInBounds = c.inBounds;
      a.lists = c.lists;
      a.collectLeaves = true;
      a.threading = 1;
      ASSERT_EQ(BuildWith(o, a), 0);
      ExpectInvariants(o, cloud, c.lists);
      if (c.inBounds) {
        // Every leaf a point's box reaches into exists, and the bounds hold the boxes.
        for (size_t i = 0; i < cloud.size(); i += 37) {
          EXPECT_LE(o.boundsMin.x, cloud[i].x - radii[i]);
          EXPECT_GE(o.boundsMax.z, cloud[i].z + radii[i]);
        }
      }
    }
  }
}

// Links come from the parents' links where the tree lies well inside the float
// resolution and from the search otherwise; either way every link is the cell
// FindSameLevelCell finds, on one thread and on several, or (only where the
// rounding of the centres makes the search one-sided) the cell whose search
// finds this one and stored the link back.
TEST(Octree, EveryLinkIsTheCellTheSearchFinds) {
  struct Case {
    const char* name;
    float scale, offset, leaf;
  };
  const Case cases[] = {
      {"around the origin", 1.0f, 0.0f, 0.05f},
      {"far off, leaves 160 ulps wide", 1.0f, 1000.0f, 0.01f},
      {"leaves about one ulp wide", 1e-3f, 1000.0f, 1e-4f},
  };
  const std::vector<P3> base = Cloud(4000, 9);
  for (const Case& c : cases) {
    std::vector<P3> cloud(base);
    for (P3& p : cloud) p = {c.offset + c.scale * p.x, c.scale * p.y, c.offset + c.scale * p.z};
    for (int threads : {1, 4}) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(threads);
      ThreadCount tc(threads);
      GWKOctree o;
      Args a(&cloud, c.leaf);
      a.threading = 1;
      ASSERT_EQ(BuildWith(o, a), 0);
      Walk w;
      WalkTree(o, o.root, Key{0, 0, 0, 0}, &w);
      int64_t found = 0;
      for (const GWKOctreeCell* cell : w.dfs)
        for (int d = 0; d < 26; ++d) {
          const GWKOctreeCell* want = o.FindSameLevelCell(cell, OctreeDirections[d]);
          const GWKOctreeCell* link = cell->links[d];
          if (link != want) {
            ASSERT_TRUE(c.scale < 1 && link) << "dir " << d;
            ASSERT_EQ(o.FindSameLevelCell(link, OctreeDirections[25 - d]), cell) << "dir " << d;
          }
          found += link != nullptr;
        }
      EXPECT_GT(found, (int64_t)w.dfs.size());  // most cells have neighbours
    }
  }
}

TEST(Octree, ThreadedBuildsMatchTheSerialOneExactly) {
  struct Case {
    const char* name;
    float leaf;
    bool snap, inBounds, overlap, lists, weight;
    int points;  // enough of them cut the top levels' lists into parts per thread
    bool radii = true;  // without them (nor boxes) the threads make the cells as they sort
  };
  const Case cases[] = {
      {"neighbour queries", 0.15f, false, false, false, true, false, 20000},
      {"point lists alone", 0.15f, false, false, false, true, false, 100000, false},
      {"tiles with overlap lists", 0.5f, true, true, true, false, false, 20000},
      {"weighted centres", 0.3f, false, false, false, false, true, 20000},
      {"neighbour queries, long lists", 0.15f, false, false, false, true, false, 100000},
      {"tiles, long lists", 0.5f, true, true, true, false, false, 100000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<P3> cloud = Cloud(c.points, 4);
    std::vector<float> radii(cloud.size()), weights(cloud.size());
    for (size_t i = 0; i < radii.size(); ++i) {
      radii[i] = 0.02f + 0.2f * (float)((i * 13) % 17) / 17;
      weights[i] = (float)((int)(i % 7) - 2);
    }
    Args a(&cloud, c.leaf);
    a.snapCentre = c.snap;
    a.radiiInBounds = c.inBounds;
    a.overlapLists = c.overlap;
    a.lists = c.lists;
    a.collectLeaves = true;
    a.values = c.weight ? &weights : &radii;
    a.radius = !c.weight && c.radii;
    a.weight = c.weight;
    a.padding = 0.1f;
    GWKOctree serial;
    ASSERT_EQ(BuildWith(serial, a), 0);
    ASSERT_GE(serial.depth, 5);
    ExpectInvariants(serial, cloud, c.lists || c.weight);
    EXPECT_EQ(serial.header.used, OwnedBytes(serial));
    const std::vector<double> wantFull = Signature(serial, false);
    const std::vector<double> want = Signature(serial, true);
    // One thread with threading on takes the threaded box insertion's tables.
    for (int threads : {1, 2, 3, 15, 17}) {
      if (c.points > 20000 && (threads == 2 || threads == 17)) continue;  // two suffice
      SCOPED_TRACE(threads);
      ThreadCount tc(threads);
      GWKOctree par;
      a.threading = 1;
      ASSERT_EQ(BuildWith(par, a), 0);
      EXPECT_GT(par.topDepth, threads > 2 ? 1 : 0);
      ExpectInvariants(par, cloud, c.lists || c.weight);
      // The same top depth gives the very same tree; a deeper one adds only
      // empty nodes to the complete top levels.
      if (par.topDepth == serial.topDepth) {
        EXPECT_EQ(Signature(par, false), wantFull);
      }
      EXPECT_EQ(Signature(par, true), want);
      if (c.lists) {
        EXPECT_EQ(
            std::memcmp(par.listPositions, serial.listPositions, sizeof(GWKVec3) * cloud.size()),
            0);
      }
      // The threads' cells are charged to the octree like the serial ones.
      EXPECT_EQ(par.header.used, OwnedBytes(par));
      EXPECT_GE(par.header.peak, par.header.used);
      // Large trees free their subtrees on the threads: every byte and cell counted off.
      if (c.points > 20000) {
        EXPECT_GE((int64_t)par.nodeCount + par.leafCount, 8192);
      }
      par.Clear();
      ExpectEmpty(par);
      a.threading = 0;
    }
  }
}

// All or nothing on the threads: under a memory limit, or with one allocation
// refused, a threaded build either gives the serial tree or fails with nothing
// left charged. Without radii the threads make the cells as they sort the lists;
// with boxes and overlap lists the leaf walk rides on the overlap count.
TEST(Octree, ThreadedBuildsFailWholeUnderRefusedMemory) {
  const std::vector<P3> cloud = Cloud(60000, 5);
  const std::vector<float> radii(cloud.size(), 0.05f);
  for (bool boxed : {false, true}) {
    SCOPED_TRACE(boxed);
    Args a(&cloud, boxed ? 0.5f : 0.15f);
    if (boxed) Boxed(a, &radii, 0.1f);
    GWKOctree serial;
    ASSERT_EQ(BuildWith(serial, a), 0);
    const std::vector<double> want = Signature(serial, true);
    const int64_t full = serial.header.used;
    ThreadCount tc(4);
    a.threading = 1;
    auto check = [&](GWKOctree& o, int32_t err) {
      ASSERT_TRUE(err == 0 || err == ERR_MEMORY) << err;
      if (err == 0) {
        EXPECT_EQ(Signature(o, true), want);
        EXPECT_EQ(o.header.used, OwnedBytes(o));
      } else {
        ExpectEmpty(o);
      }
    };
    // The team shares the limit: it fails where one thread fails (the limits are
    // far from a cell's bytes of the total), never ending above what one thread
    // may use.
    for (double f : {0.02, 0.2, 0.5, 0.8, 0.95, 0.99, 1.5}) {
      SCOPED_TRACE(f);
      const int64_t limit = (int64_t)(f * (double)full);
      GWKOctree one, o;
      one.header.limitOn = o.header.limitOn = 1;
      one.header.limit = o.header.limit = limit;
      a.threading = 0;
      const int32_t oneErr = BuildWith(one, a);
      a.threading = 1;
      const int32_t err = BuildWith(o, a);
      check(o, err);
      EXPECT_EQ(err, oneErr);
      // Past the limit by at most the heap's rounding of a cell per thread.
      EXPECT_LE(o.header.peak, std::max(limit, one.header.peak) + 4 * 64);
    }
    // The k-th allocation refused: early ones and, k growing by half, cells late
    // in the threads' passes.
    for (int64_t k = 0; k < 1000000; k = k < 16 ? k + 1 : k + k / 2) {
      SCOPED_TRACE(k);
      GWKOctree o;
      PlatformSetAllocFailAfter(k);
      const int32_t err = BuildWith(o, a);
      const bool fired = PlatformAllocFailAfter() < 0;
      PlatformSetAllocFailAfter(-1);
      check(o, err);
      if (!fired) {
        EXPECT_EQ(err, 0);
        break;
      }
    }
  }
}

// With the boxes in, the threads find each point's leaf among the boxes' cells; a
// point of radius 0 on leaf planes reaches none with its box, far from the others
// no box makes its cells, and the insertion then makes them as on one thread.
TEST(Octree, ThreadedBoxedPointsGetTheLeavesOfTheSerialBuild) {
  struct Case {
    const char* name;
    std::vector<P3> bare;  // radius 0, outside every other box
  };
  const Case cases[] = {{"every point in its box", {}},
                        {"points on leaf planes", {{7, 7, 7}, {-7, 6.5f, 7}}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<P3> cloud = Cloud(40000, 11);
    std::vector<float> radii(cloud.size());
    for (size_t i = 0; i < radii.size(); ++i) radii[i] = 0.05f + 0.1f * (float)(i % 7) / 7;
    for (const P3& p : c.bare) {
      cloud.push_back(p);
      radii.push_back(0);
    }
    Args a(&cloud, 0.5f);
    Boxed(a, &radii, 0.1f);
    a.lists = false;
    GWKOctree serial;
    ASSERT_EQ(BuildWith(serial, a), 0);
    const std::vector<double> want = Signature(serial, true);
    for (int threads : {1, 4}) {
      SCOPED_TRACE(threads);
      ThreadCount tc(threads);
      GWKOctree par;
      a.threading = 1;
      ASSERT_EQ(BuildWith(par, a), 0);
      ExpectInvariants(par, cloud, false);
      EXPECT_EQ(Signature(par, true), want);
      EXPECT_EQ(par.header.used, OwnedBytes(par));
    }
  }
}

TEST(Octree, ThreadedBoxesDifferingAtOneFaceStillAddTheirCells) {
  // A box right after one that it matches on five of its six faces, its sixth
  // crossing a leaf plane into cells no other box reaches.
  for (int axis = 0; axis < 3; ++axis)
    for (float shift : {-0.4f, 0.4f}) {
      SCOPED_TRACE(axis);
      SCOPED_TRACE(shift);
      std::vector<P3> pts = {{0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, {5.5f, 5.5f, 5.5f}};
      float* moved[3] = {&pts[1].x, &pts[1].y, &pts[1].z};
      *moved[axis] += shift;
      const std::vector<float> radii(pts.size(), 0.25f);
      Args a(&pts);
      a.values = &radii;
      a.radius = true;
      a.snapCentre = true;
      a.radiiInBounds = true;
      a.collectLeaves = true;
      GWKOctree serial;
      ASSERT_EQ(BuildWith(serial, a), 0);
      ThreadCount tc(4);
      GWKOctree par;
      a.threading = 1;
      ASSERT_EQ(BuildWith(par, a), 0);
      EXPECT_EQ(par.leafCount, serial.leafCount);
      EXPECT_EQ(Signature(par, true), Signature(serial, true));
    }
}

TEST(Octree, OverlapListsMatchABruteForceCount) {
  // Every third point reaches far, so some leaves pass the limit and others do not.
  std::vector<P3> cloud = Cloud(2000, 5);
  for (P3& p : cloud) p = {(p.x + 5) * 0.4f, (p.y + 5) * 0.4f, (p.z + 5) * 0.4f};
  std::vector<float> radii(cloud.size());
  for (size_t i = 0; i < radii.size(); ++i)
    radii[i] = i % 3 == 0 ? 2.0f : 0.05f + 0.3f * (float)(i % 7) / 7;
  radii[10] = -0.3f;  // a negative radius reaches no leaf
  const float pad = 0.25f;
  GWKOctree o;
  Args a(&cloud);
  Boxed(a, &radii, pad);
  a.lists = false;
  ASSERT_EQ(BuildWith(o, a), 0);
  ExpectInvariants(o, cloud, false);
  const int32_t limit = 666;  // 2000 x 0.3333333
  int withList = 0, without = 0;
  for (int32_t k = 0; k < o.leafCount; ++k) {
    const GWKOctreeLeaf* l = o.leaves[k];
    float mn[3], mx[3];
    const GWKVec3& pc = l->parent->centre;
    const float pcv[3] = {pc.x, pc.y, pc.z};
    for (int ax = 0; ax < 3; ++ax) {
      bool up = (l->childIndex >> ax) & 1;
      mn[ax] = up ? pcv[ax] : pcv[ax] - o.leafSize;
      mx[ax] = up ? pcv[ax] + o.leafSize : pcv[ax];
    }
    std::vector<int32_t> want;
    for (int32_t i = 0; i < (int32_t)cloud.size(); ++i) {
      const float r = pad + radii[i];
      const float p[3] = {cloud[i].x, cloud[i].y, cloud[i].z};
      bool hit = true;
      for (int ax = 0; ax < 3; ++ax) hit = hit && p[ax] - r < mx[ax] && mn[ax] < p[ax] + r;
      if (hit) want.push_back(i);
    }
    ASSERT_EQ(l->overlapCount, (int32_t)want.size());
    if ((int32_t)want.size() > limit) {
      EXPECT_EQ(l->overlapStart, -1);
      ++without;
    } else {
      ASSERT_GE(l->overlapStart, 0);
      std::vector<int32_t> got(o.overlapIndices + l->overlapStart,
                               o.overlapIndices + l->overlapStart + l->overlapCount);
      EXPECT_EQ(got, want);
      ++withList;
    }
  }
  EXPECT_GT(withList, 0);
  EXPECT_GT(without, 0);
}

// Per leaf (in `leaves` order), the points whose box reaches it as the descent
// from the root finds them (AddToOverlapLists), in index order. Leaves the
// leaves' list fields as they were.
std::vector<std::vector<int32_t>> DescentLists(GWKOctree& o, const std::vector<P3>& pts,
                                               const std::vector<float>& radii, float pad) {
  const int32_t L = o.leafCount;
  std::vector<int32_t> start(L), count(L);
  for (int32_t k = 0; k < L; ++k) {
    start[k] = o.leaves[k]->overlapStart;
    count[k] = o.leaves[k]->overlapCount;
    o.leaves[k]->overlapStart = -1;  // counted only
    o.leaves[k]->overlapCount = 0;
  }
  std::vector<std::vector<int32_t>> lists(L);
  std::vector<int32_t> before(L);
  for (int32_t i = 0; i < (int32_t)pts.size(); ++i) {
    for (int32_t k = 0; k < L; ++k) before[k] = o.leaves[k]->overlapCount;
    const float r = pad + radii[i];
    const float mn[3] = {pts[i].x - r, pts[i].y - r, pts[i].z - r};
    const float mx[3] = {pts[i].x + r, pts[i].y + r, pts[i].z + r};
    o.AddToOverlapLists(o.root, i, mn, mx);
    for (int32_t k = 0; k < L; ++k)
      if (o.leaves[k]->overlapCount != before[k]) lists[k].push_back(i);
  }
  for (int32_t k = 0; k < L; ++k) {
    o.leaves[k]->overlapStart = start[k];
    o.leaves[k]->overlapCount = count[k];
  }
  return lists;
}

// A tiles build (leaves, overlap lists padded by 0.25, centre snapped) whose every
// leaf's overlap count, and list where it has one, are the descent's.
void ExpectDescentLists(const std::vector<P3>& pts, const std::vector<float>& radii,
                        bool inBounds, int32_t threading) {
  GWKOctree o;
  Args a(&pts);
  Boxed(a, &radii, 0.25f);
  a.radiiInBounds = inBounds;
  a.threading = threading;
  a.lists = false;
  ASSERT_EQ(BuildWith(o, a), 0);
  const std::vector<std::vector<int32_t>> want = DescentLists(o, pts, radii, a.padding);
  for (int32_t k = 0; k < o.leafCount; ++k) {
    const GWKOctreeLeaf* l = o.leaves[k];
    ASSERT_EQ(l->overlapCount, (int32_t)want[k].size()) << "leaf " << k;
    if (l->overlapStart < 0) continue;
    const std::vector<int32_t> got(o.overlapIndices + l->overlapStart,
                                   o.overlapIndices + l->overlapStart + l->overlapCount);
    EXPECT_EQ(got, want[k]) << "leaf " << k;
  }
}

TEST(Octree, OverlapListsAreThoseOfTheDescentFromTheRoot) {
  // Points on the leaf planes and boxes whose faces fall on them (leaves of edge 1,
  // centre snapped), far-reaching and hostile radii, at depths that take the
  // axis-by-axis tests and at depths that take the descent.
  struct Case {
    const char* name;
    float spread;  // of the points; the depth follows
    bool inBounds;
  };
  const Case cases[] = {{"shallow", 6.0f, true},     {"shallow, radii out of bounds", 6.0f, false},
                        {"depth 5", 24.0f, true},    {"deep", 40.0f, true},
                        {"deep, radii out of bounds", 40.0f, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<P3> pts = Cloud(3000, 11);
    std::vector<float> radii(pts.size());
    for (size_t i = 0; i < pts.size(); ++i) {
      P3& p = pts[i];
      p = {p.x * c.spread / 10, p.y * c.spread / 10, p.z * c.spread / 10};
      if (i % 4 == 0) p = {std::round(p.x * 4) / 4, std::round(p.y * 4) / 4, std::round(p.z)};
      const float r[6] = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f, 0.1f * (float)(i % 13)};
      radii[i] = r[i % 6] - 0.25f;  // with the padding: box faces on the planes
      if (i % 50 == 0) radii[i] = 1.5f + 0.1f * (float)(i % 7);  // 4 to 6 leaves wide
    }
    radii[7] = 3.0f;
    radii[8] = -2.0f;  // reaches nothing
    if (!c.inBounds) {
      radii[9] = std::numeric_limits<float>::infinity();  // reaches every leaf
      radii[10] = std::numeric_limits<float>::quiet_NaN();  // reaches nothing
    }
    for (int threading : {0, 1}) {
      SCOPED_TRACE(threading);
      ExpectDescentLists(pts, radii, c.inBounds, threading);
    }
  }
}

TEST(Octree, OverlapListsOfBoxesSlidingAcrossTheLeafPlanes) {
  // Each box a small step from the last, along one axis up or down, so that most
  // share the last one's leaves and some have a face exactly on a leaf plane
  // (leaves of edge 1, centre snapped, box half-width 0.5).
  for (int axis = 0; axis < 3; ++axis)
    for (float step : {0.125f, -0.125f}) {
      SCOPED_TRACE(testing::Message() << axis << " " << step);
      std::vector<P3> pts;
      for (int i = 0; i < 64; ++i) {
        float p[3] = {0.5f, 1.25f, 2.0f};
        p[axis] = step > 0 ? -4.0f + step * (float)i : 4.0f + step * (float)i;
        pts.push_back({p[0], p[1], p[2]});
      }
      pts.push_back({3.75f, 3.75f, 3.75f});  // spans the leaves on all sides
      const std::vector<float> radii(pts.size(), 0.25f);
      ThreadCount tc(4);
      for (int threading : {0, 1}) {
        SCOPED_TRACE(threading);
        ExpectDescentLists(pts, radii, true, threading);
      }
    }
}

TEST(Octree, OverlapListLimitFollowsThePointCount) {
  // Leaf A is reached by exactly `limit` points, leaf B by limit + 1, the others by one.
  struct Case {
    int n, limit;
  };
  const Case cases[] = {{1, 1}, {3, 1}, {6, 1}, {7, 2}, {9, 2}, {10, 3}, {12, 3}, {30, 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    std::vector<P3> pts;
    for (int i = 0; i < c.limit; ++i) pts.push_back({0.5f + 0.01f * i, 0.5f, 0.5f});
    const int inB = c.n - c.limit > c.limit ? c.limit + 1 : 0;
    for (int i = 0; i < inB; ++i) pts.push_back({2.5f + 0.01f * i, 0.5f, 0.5f});
    for (int i = (int)pts.size(), k = 0; i < c.n; ++i, ++k)
      pts.push_back({0.5f + 2 * (k % 4), 4.5f + 2 * (k / 4), 0.5f});
    ASSERT_EQ((int)pts.size(), c.n);
    std::vector<float> radii(pts.size(), 0.0f);
    for (int threading : {0, 1}) {
      GWKOctree o;
      Args a(&pts);
      Boxed(a, &radii, 0.05f);
      a.radiiInBounds = false;
      a.threading = threading;
      ASSERT_EQ(BuildWith(o, a), 0);
      const GWKOctreeLeaf* A = o.leafOfPoint[0];
      EXPECT_EQ(A->overlapCount, c.limit);
      EXPECT_GE(A->overlapStart, 0);
      if (inB) {
        const GWKOctreeLeaf* B = o.leafOfPoint[c.limit];
        ASSERT_NE(A, B);
        EXPECT_EQ(B->overlapStart, -1);
        EXPECT_EQ(B->overlapCount, c.limit + 1);
      }
    }
  }
}

TEST(Octree, CancelLeavesTheOctreeEmptyAndTheAccountingAtZero) {
  const std::vector<P3> cloud = Cloud(60000, 6);
  // Keys held from a given progress report on (after some further key tests):
  // covers every step boundary, serial and parallel, and the parallel insertion
  // after part of it has run.
  // With radii in the bounds the threads find the leaves among the boxes' cells,
  // with overlap lists as well during the overlap count.
  const std::vector<float> radii(cloud.size(), 0.02f);
  for (int threads : {1, 8})
    for (int mode : {0, 1, 2}) {
      const bool boxed = mode > 0;
      ThreadCount tc(threads);
      int cancelled = 0;
      for (int at = 0; at < 24; ++at) {
        for (int64_t after : {0, 3}) {
          SCOPED_TRACE(threads);
          SCOPED_TRACE(mode);
          SCOPED_TRACE(at);
          GWKOctree o;
          ProgressLog log;
          log.holdKeysAt = at;
          log.holdAfter = after;
          Args a(&cloud, 0.05f);
          if (boxed) {
            a.values = &radii;
            a.radius = true;
            a.radiiInBounds = true;
            a.overlapLists = mode == 2;
          }
          a.threading = 1;
          a.userAbort = true;
          a.collectLeaves = true;
          a.progress = LogProgress;
          a.progressUser = &log;
          const int32_t err = BuildWith(o, a);
          PlatformSetCtrlKeysHeldAfter(-1);
          ASSERT_TRUE(err == 0 || err == ERR_CANCELED) << err;
          EXPECT_EQ(log.values.back(), 100.0);
          if (err == ERR_CANCELED) {
            ++cancelled;
            ExpectEmpty(o);
          }
        }
      }
      EXPECT_GE(cancelled, 30);
    }
  // Without the switch the keys are never looked at.
  PlatformSetCtrlKeysHeldAfter(0);
  GWKOctree o;
  Args a(&cloud);
  a.threading = 1;
  EXPECT_EQ(BuildWith(o, a), 0);
  EXPECT_EQ(PlatformCtrlKeyPolls(), 0);
  PlatformSetCtrlKeysHeldAfter(-1);
}

TEST(Octree, CancelInsideTheParallelInsertion) {
  // Report 17 is the last one before the insertion loop of a parallel build with
  // neither radii in the bounds nor a weight callback.
  const std::vector<P3> cloud = Cloud(200000, 7);
  ThreadCount tc(8);
  for (int64_t after : {0, 1, 5, 20}) {
    SCOPED_TRACE(after);
    GWKOctree o;
    ProgressLog log;
    log.holdKeysAt = 17;
    log.holdAfter = after;
    Args a(&cloud, 0.02f);
    a.threading = 1;
    a.userAbort = true;
    a.progress = LogProgress;
    a.progressUser = &log;
    EXPECT_EQ(BuildWith(o, a), ERR_CANCELED);
    PlatformSetCtrlKeysHeldAfter(-1);
    ExpectEmpty(o);
    ASSERT_EQ(log.values.size(), 20u);  // 0 .. report 18, then 100
  }
}

TEST(Octree, ProgressCountsReportsInStepsOf2_7777) {
  const std::vector<P3> cloud = Cloud(100, 8);
  GWKOctree o;
  ProgressLog log;
  Args a(&cloud);
  a.progress = LogProgress;
  a.progressUser = &log;
  ASSERT_EQ(BuildWith(o, a), 0);
  ASSERT_EQ(log.values.size(), 22u);
  for (size_t k = 0; k + 1 < log.values.size(); ++k)
    EXPECT_EQ(log.values[k], (double)((float)k * 2.7777f));
  EXPECT_EQ(log.values.back(), 100.0);
}

TEST(Octree, ClearAndRebuildReleaseEverything) {
  const std::vector<P3> cloud = Cloud(500, 9);
  GWKOctree o;
  Args a(&cloud, 0.3f);
  a.collectLeaves = true;
  ASSERT_EQ(BuildWith(o, a), 0);
  EXPECT_EQ(o.header.used, OwnedBytes(o));
  EXPECT_EQ(o.header.peak, o.header.used);
  ASSERT_EQ(BuildWith(o, a), 0);  // clears first
  EXPECT_EQ(o.header.used, OwnedBytes(o));
  const int64_t peak = o.header.peak;
  EXPECT_GE(peak, o.header.used);
  o.Clear();
  ExpectEmpty(o);
  EXPECT_EQ(o.header.peak, peak);
  EXPECT_EQ(o.header.track, 1);
}

TEST(Octree, WeightedCentres) {
  // Two points in one leaf, weights 1 and -3; a third alone elsewhere with weight 0.
  const std::vector<P3> pts = {{0.25f, 0.5f, 0.5f}, {0.75f, 0.5f, 0.5f}, {3.5f, 3.5f, 3.5f}};
  const std::vector<float> w = {1, -3, 0};
  GWKOctree o;
  Args a(&pts);
  a.values = &w;
  a.weight = true;
  a.lists = false;  // the weights bring their own point lists
  a.snapCentre = true;
  ASSERT_EQ(BuildWith(o, a), 0);
  const GWKOctreeLeaf* l = o.leafOfPoint[0];
  ASSERT_EQ(l, o.leafOfPoint[1]);
  EXPECT_EQ(l->weightDone, 1);
  EXPECT_EQ(l->weightSum, -2.0f);
  // (1 x (0.25 - cx) + 3 x (0.75 - cx)) / 4
  const float want = (0.25f - l->centre.x) * 0.25f + (0.75f - l->centre.x) * 0.75f;
  EXPECT_NEAR((float)l->weightOffset[0], want, 1e-3);
  EXPECT_EQ((float)l->weightOffset[1], 0.0f);
  const GWKOctreeLeaf* z = o.leafOfPoint[2];
  EXPECT_EQ(z->weightDone, 1);
  EXPECT_EQ(z->weightSum, 0.0f);
  EXPECT_EQ(o.root->weightDone, 1);
  EXPECT_EQ(o.root->weightSum, -2.0f);
  EXPECT_NEAR((float)o.root->weightOffset[0],
              (0.25f - o.root->centre.x) * 0.25f + (0.75f - o.root->centre.x) * 0.75f, 2e-3);
}

TEST(Octree, QueryNumThreadsReportsTheRegionSize) {
  int32_t n = 0;
#pragma omp parallel num_threads(3)
  QueryNumThreads(&n);
  EXPECT_EQ(n, 3);
}

// The size read without a team is the one a plain region gets: at the top level
// and inside a one-thread or a full team, with nesting on and off.
TEST(Octree, DefaultTeamSizeIsThatOfAPlainRegion) {
  auto region = [] {
    int32_t n = 0;
#pragma omp parallel
    QueryNumThreads(&n);
    return n;
  };
  const int keptThreads = omp_get_max_threads();
  const int keptLevels = omp_get_max_active_levels();
  struct Case {
    int threads, levels, outer;  // outer: 0 none, else the enclosing team's size
  } cases[] = {{3, 1, 0}, {1, 1, 0}, {4, 1, 1}, {4, 1, 2}, {3, 2, 2}, {3, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.threads << " " << c.levels << " " << c.outer);
    omp_set_num_threads(c.threads);
    omp_set_max_active_levels(c.levels);
    if (c.outer == 0) {
      EXPECT_EQ(DefaultTeamSize(), std::max(region(), 1));
      continue;
    }
    int32_t got[2] = {-1, -1}, want[2] = {-1, -1};
#pragma omp parallel num_threads(c.outer)
    {
      const int t = omp_get_thread_num();
      if (t < 2) {
        got[t] = DefaultTeamSize();
        want[t] = std::max(region(), 1);
      }
    }
    for (int t = 0; t < c.outer && t < 2; ++t) EXPECT_EQ(got[t], want[t]);
  }
  omp_set_max_active_levels(keptLevels);
  omp_set_num_threads(keptThreads);
}

// ---- queries

namespace {

std::vector<GWKOctreeNeighbor> BruteNeighbors(const std::vector<P3>& pts, int32_t q, float r) {
  std::vector<GWKOctreeNeighbor> v;
  for (int32_t j = 0; j < (int32_t)pts.size(); ++j) {
    if (j == q) continue;
    float d = std::sqrt(Dist2(pts[j], pts[q]));
    if (d < r) v.push_back({j, d});
  }
  return v;
}

bool ByIndex(const GWKOctreeNeighbor& a, const GWKOctreeNeighbor& b) { return a.index < b.index; }

// The unsorted result as the search defines it: the start cell, then its links
// whose cubes the query box overlaps, each cell's own list in list order, and
// past the limit a closer point replaces the first entry of the largest distance.
std::vector<GWKOctreeNeighbor> ListedNeighbors(const GWKOctree& o, const std::vector<P3>& pts,
                                               int32_t q, float r, int32_t limit) {
  const GWKOctreeCell* start = o.leafOfPoint[q];
  const bool node = r >= o.leafSize;
  if (node) {
    const GWKOctreeNode* n = start->parent;
    while (o.cellSize[n->level] <= r && n->parent != o.root) n = n->parent;
    start = n;
  }
  const P3& p = pts[q];
  std::vector<const GWKOctreeCell*> cells{start};
  for (const GWKOctreeCell* c : start->links) {
    if (!c) continue;
    const float h = o.leafSize * 0.5f;
    const GWKVec3 mn = node ? static_cast<const GWKOctreeNode*>(c)->boxMin
                            : GWKVec3(c->centre.x - h, c->centre.y - h, c->centre.z - h);
    const GWKVec3 mx = node ? static_cast<const GWKOctreeNode*>(c)->boxMax
                            : GWKVec3(c->centre.x + h, c->centre.y + h, c->centre.z + h);
    if (p.x - r < mx.x && mn.x < p.x + r && p.y - r < mx.y && mn.y < p.y + r &&
        p.z - r < mx.z && mn.z < p.z + r)
      cells.push_back(c);
  }
  std::vector<GWKOctreeNeighbor> v;
  for (const GWKOctreeCell* c : cells)
    for (int32_t k = 0; k < c->numPoints; ++k) {
      const int32_t j = c->points[k];
      const float d = std::sqrt(Dist2(pts[j], p));
      if (j == q || !(d < r)) continue;
      if ((int32_t)v.size() < limit) {
        v.push_back({j, d});
        continue;
      }
      size_t far = 0;
      for (size_t e = 1; e < v.size(); ++e)
        if (v[e].distance > v[far].distance) far = e;
      if (d < v[far].distance) v[far] = {j, d};
    }
  return v;
}

}  // namespace

TEST(OctreeQuery, UnsortedNeighboursKeepTheListOrderAndTheReplacementRule) {
  // A lattice with repeated points (many equal distances) and a blob cloud; radii
  // below and above the leaf size and past the root, where the level-1 cells hold
  // more than any scratch.
  std::vector<P3> lattice;
  for (int i = 0; i < 12 * 12 * 12; ++i)
    lattice.push_back({0.1f * (float)(i % 12), 0.1f * (float)(i / 12 % 12), 0.1f * (float)(i / 144)});
  for (int i = 0; i < 300; ++i) lattice.push_back(lattice[(size_t)(i * 37) % lattice.size()]);
  const std::vector<P3> cloud = Cloud(5000, 14);
  struct Case {
    const char* name;
    const std::vector<P3>* pts;
    float leaf;
    std::vector<float> radii;
  };
  const Case cases[] = {
      {"lattice, leaf = spacing", &lattice, 0.1f, {0.07f, 0.1f, 0.1000001f, 0.141f, 0.25f}},
      {"lattice, leaf 1.5 spacings", &lattice, 0.15f, {0.1f, 0.15f, 0.2f, 0.45f}},
      {"cloud", &cloud, 0.25f, {0.2f, 0.25f, 0.3f, 0.6f, 1000.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GWKOctree o;
    ASSERT_EQ(BuildWith(o, Args(c.pts, c.leaf)), 0);
    const int32_t n = (int32_t)c.pts->size();
    std::vector<GWKOctreeNeighbor> out(n);
    for (float r : c.radii)
      for (int32_t limit : {1, 4, 30, n}) {
        SCOPED_TRACE(testing::Message() << "radius " << r << " limit " << limit);
        for (int32_t q = 0; q < n; q += 53) {
          const std::vector<GWKOctreeNeighbor> want = ListedNeighbors(o, *c.pts, q, r, limit);
          int32_t m = n;
          ASSERT_EQ(o.FindNeighbors(q, r, false, limit, out.data(), &m), (int32_t)want.size());
          for (int32_t k = 0; k < m; ++k) {
            ASSERT_EQ(out[k].index, want[k].index) << "point " << q << " entry " << k;
            ASSERT_EQ(out[k].distance, want[k].distance);
          }
        }
      }
  }
}

TEST(OctreeQuery, FindNeighborsMatchesBruteForce) {
  const std::vector<P3> cloud = Cloud(5000, 10);
  for (int threading : {0, 1}) {
    GWKOctree o;
    Args a(&cloud, 0.25f);
    a.threading = threading;
    ASSERT_EQ(BuildWith(o, a), 0);
    std::vector<GWKOctreeNeighbor> out(cloud.size());
    // Below a leaf, a few leaves, beyond the root (climbs to level 1).
    for (float r : {0.1f, 0.25f, 0.7f, 2.5f, 1000.0f}) {
      SCOPED_TRACE(r);
      for (int32_t q = 0; q < (int32_t)cloud.size(); q += 97) {
        std::vector<GWKOctreeNeighbor> want = BruteNeighbors(cloud, q, r);
        int32_t n = (int32_t)out.size();
        ASSERT_EQ(o.FindNeighbors(q, r, true, -1, out.data(), &n), (int32_t)want.size());
        ASSERT_EQ(n, (int32_t)want.size());
        for (int32_t k = 1; k < n; ++k) ASSERT_LE(out[k - 1].distance, out[k].distance);
        std::vector<GWKOctreeNeighbor> got(out.begin(), out.begin() + n);
        std::sort(got.begin(), got.end(), ByIndex);
        for (int32_t k = 0; k < n; ++k) {
          ASSERT_EQ(got[k].index, want[k].index);
          ASSERT_EQ(got[k].distance, want[k].distance);
        }
        // A cap keeps the nearest ones.
        if (n > 5) {
          std::vector<float> all;
          for (auto& e : want) all.push_back(e.distance);
          std::sort(all.begin(), all.end());
          int32_t m = 5;
          ASSERT_EQ(o.FindNeighbors(q, r, false, -1, out.data(), &m), 5);
          std::vector<float> kept;
          for (int32_t k = 0; k < 5; ++k) kept.push_back(out[k].distance);
          std::sort(kept.begin(), kept.end());
          for (int32_t k = 0; k < 5; ++k) EXPECT_EQ(kept[k], all[k]);
        }
      }
    }
  }
}

TEST(OctreeQuery, FindNeighborsStrictRadiusSelfAndDuplicates) {
  const std::vector<P3> pts = {{0, 0, 0}, {1, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 3, 0}};
  GWKOctree o;
  Args a(&pts, 0.5f);
  ASSERT_EQ(BuildWith(o, a), 0);
  GWKOctreeNeighbor out[8];
  int32_t n = 8;
  ASSERT_EQ(o.FindNeighbors(0, 1.0f, true, -1, out, &n), 2);  // exactly 1 away: left out
  EXPECT_EQ(out[0].distance, 0.0f);
  EXPECT_EQ(out[1].distance, 0.0f);
  EXPECT_TRUE((out[0].index == 2 && out[1].index == 3) || (out[0].index == 3 && out[1].index == 2));
  n = 8;
  ASSERT_EQ(o.FindNeighbors(0, 1.0001f, true, -1, out, &n), 3);
  EXPECT_EQ(out[2].index, 1);
  EXPECT_EQ(out[2].distance, 1.0f);
}

TEST(OctreeQuery, FindNeighborsLimitsAndRefusals) {
  const std::vector<P3> pts = Cloud(200, 11);
  GWKOctree o;
  Args a(&pts, 1);
  ASSERT_EQ(BuildWith(o, a), 0);
  const int32_t all = (int32_t)BruteNeighbors(pts, 0, 50).size();
  ASSERT_GT(all, 10);
  std::vector<GWKOctreeNeighbor> out(pts.size());
  struct Case {
    const char* name;
    int32_t point;
    float radius;
    int32_t maxCount, capacity;
    bool nullOut, nullCount;
    int32_t result, count;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {"maxCount 0", 0, 50, 0, 100, false, false, 0, 0},
      {"maxCount -1 uses the capacity", 0, 50, -1, 7, false, false, 7, 7},
      {"maxCount above the capacity", 0, 50, 20, 7, false, false, 7, 7},
      {"maxCount below the capacity", 0, 50, 4, 7, false, false, 4, 4},
      {"no capacity", 0, 50, -1, 0, false, false, 0, 0},
      {"negative capacity", 0, 50, -1, -3, false, false, 0, 0},
      {"radius 0", 0, 0, -1, 100, false, false, 0, 0},
      {"negative radius", 0, -1, -1, 100, false, false, 0, 0},
      {"NaN radius", 0, nan, -1, 100, false, false, 0, 0},
      {"all", 0, 50, -1, 200, false, false, all, all},
      {"point -1", -1, 50, -1, 100, false, false, -1, 100},
      {"point past the end", 200, 50, -1, 100, false, false, -1, 100},
      {"null out", 0, 50, -1, 100, true, false, -1, 100},
      {"null count", 0, 50, -1, 100, false, true, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t n = c.capacity;
    EXPECT_EQ(o.FindNeighbors(c.point, c.radius, false, c.maxCount, c.nullOut ? nullptr : out.data(),
                              c.nullCount ? nullptr : &n),
              c.result);
    if (!c.nullCount) {
      EXPECT_EQ(n, c.result == -1 ? c.capacity : c.count);
    }
  }
}

TEST(OctreeQuery, CapOf3KeepsTheNearestByTheReplacementRule) {
  // All in one leaf [0,1]^3 (snapped centre, leaf size 1), so the list order is
  // the index order; point j lies dist[j] away from point 0.
  const float dist[11] = {0, 0.30f, 0.10f, 0.25f, 0.05f, 0.20f, 0.35f, 0.15f, 0.02f, 0.33f, 0.12f};
  std::vector<P3> pts;
  for (float d : dist) pts.push_back({0.5f + d, 0.5f, 0.5f});
  GWKOctree o;
  Args a(&pts);
  a.snapCentre = true;
  ASSERT_EQ(BuildWith(o, a), 0);
  ASSERT_EQ(o.leafOfPoint[0], o.leafOfPoint[10]);
  GWKOctreeNeighbor out[3];
  int32_t n = 3;
  ASSERT_EQ(o.FindNeighbors(0, 0.5f, false, -1, out, &n), 3);
  const int32_t unsorted[3] = {4, 2, 8};
  for (int k = 0; k < 3; ++k) EXPECT_EQ(out[k].index, unsorted[k]);
  n = 3;
  ASSERT_EQ(o.FindNeighbors(0, 0.5f, true, -1, out, &n), 3);
  const int32_t sorted[3] = {8, 4, 2};
  for (int k = 0; k < 3; ++k) EXPECT_EQ(out[k].index, sorted[k]);
}

TEST(OctreeQuery, FindNearestMatchesBruteForce) {
  const std::vector<P3> cloud = Cloud(4000, 12);
  uint32_t s = 99;
  auto next = [&]() {
    s = s * 1664525u + 1013904223u;
    return (float)((s >> 8) & 0xFFFFFF) / 16777216.0f;
  };
  for (int threading : {0, 1}) {
    GWKOctree o;
    Args a(&cloud);
    a.useLeafSize = false;
    a.depth = 9;
    a.threading = threading;
    ASSERT_EQ(BuildWith(o, a), 0);
    std::vector<P3> queries;
    for (int i = 0; i < 300; ++i) queries.push_back({next() * 14 - 7, next() * 14 - 7, next() * 14 - 7});
    // Far outside: beyond 1e10 the squared distances pass 1e20.
    queries.push_back({1e12f, 0, 0});
    queries.push_back({-3e15f, 2e15f, 1e14f});
    queries.push_back({0, 0, 1e18f});
    for (const P3& q : queries) {
      float best = std::numeric_limits<float>::infinity();
      for (const P3& p : cloud) best = std::min(best, Dist2(p, q));
      float d2 = -1;
      const float qp[3] = {q.x, q.y, q.z};
      const int32_t i = o.FindNearest(qp, &d2);
      ASSERT_GE(i, 0) << q.x << " " << q.y << " " << q.z;
      EXPECT_EQ(d2, best);
      EXPECT_EQ(Dist2(cloud[i], q), best);
    }
    // On a stored point: that point (or one at the same place) at distance 0.
    for (int32_t j = 0; j < (int32_t)cloud.size(); j += 101) {
      float d2 = -1;
      const float qp[3] = {cloud[j].x, cloud[j].y, cloud[j].z};
      const int32_t i = o.FindNearest(qp, &d2);
      EXPECT_EQ(d2, 0.0f);
      EXPECT_EQ(Dist2(cloud[i], cloud[j]), 0.0f);
    }
  }
}

// Points on the leaf faces of a depth-11 tree over the box (lo, hi), each
// nudged by a rounding step or not, with the box's corners: a leaf's own cube
// (its centre +- half a leaf, rounded) may leave out a point it holds.
std::vector<P3> OnLeafFaces(P3 lo, P3 hi, int count = 2000) {
  std::vector<P3> pts = {lo, hi};
  GWKOctree o;
  if (o.BuildNearest(pts.data(), 2, nullptr, 11, 0, PosOf) != 0) return pts;
  const float step = o.leafSize;
  uint32_t s = 17;
  for (int i = 0; i < count; ++i) {
    s = s * 1664525u + 1013904223u;
    float v[3];
    for (int a = 0; a < 3; ++a) {
      const int cell = (int)((s >> (8 * a)) & 15) - 8;
      const float c = a == 0 ? o.centre.x : (a == 1 ? o.centre.y : o.centre.z);
      v[a] = c + step * (float)cell;
      const int nudge = (int)((s >> (24 + 2 * a)) & 3);
      if (nudge == 1) v[a] = std::nextafter(v[a], -INFINITY);
      if (nudge == 2) v[a] = std::nextafter(v[a], INFINITY);
    }
    pts.push_back({v[0], v[1], v[2]});
  }
  return pts;
}

// The pointer tree of pts (from the depth, with point lists) and the
// nearest-only tree with the same depth and threading; 0 when both are built.
int32_t BuildBoth(const std::vector<P3>& pts, int32_t depth, int threading, GWKOctree& full,
                  GWKOctree& nearest) {
  Args a(&pts);
  a.useLeafSize = false;
  a.depth = depth;
  a.threading = threading;
  const int32_t err = BuildWith(full, a);
  if (err != 0) return err;
  return nearest.BuildNearest(pts.data(), (int32_t)pts.size(), nullptr, depth, threading, PosOf);
}

// The nearest-only tree answers every query exactly as the pointer tree built
// with the same depth and threading: index and distance, ties included (the grid
// and the coincident points have many equidistant candidates; points on leaf
// faces may lie outside their leaves' cubes), and its blocks are what the header
// was charged.
TEST(OctreeQuery, NearestOnlyTreeAnswersAsThePointerTree) {
  std::vector<P3> grid;  // 9^3 lattice: exact ties between neighbours
  for (int i = 0; i < 729; ++i) grid.push_back({(float)(i % 9), (float)(i / 9 % 9), (float)(i / 81)});
  std::vector<P3> far = Cloud(3000, 21);  // far from the origin: centres round
  for (P3& p : far) p = {p.x * 0.01f + 4000.0f, p.y * 0.01f - 700.0f, p.z * 0.01f + 0.5f};
  std::vector<P3> dense = Cloud(3000, 9);  // one node of the scanned level too full to scan
  for (const P3& p : Cloud(600, 13)) dense.push_back({p.x * 1e-4f, p.y * 1e-4f, p.z * 1e-4f});
  const std::vector<P3> sets[] = {Cloud(5000, 7),
                                  dense,
                                  grid,
                                  far,
                                  std::vector<P3>(40, P3{1, 2, 3}),
                                  {P3{-1, 0, 5}},
                                  OnLeafFaces({3999.3f, -700.9f, 0.1f}, {4000.7f, -699.2f, 1.3f}),
                                  OnLeafFaces({-0.37f, 0.2f, -0.9f}, {0.41f, 0.9f, 0.15f})};
  uint32_t s = 5;
  auto next = [&]() {
    s = s * 1664525u + 1013904223u;
    return (float)((s >> 8) & 0xFFFFFF) / 16777216.0f;
  };
  for (const std::vector<P3>& pts : sets) {
    for (int threading : {0, 1}) {
      for (int32_t depth : {2, 11, 22}) {  // 22 asks for the deepest keyed tree, 21 levels
        GWKOctree full, nearest;
        ASSERT_EQ(BuildBoth(pts, depth, threading, full, nearest), 0);
        ASSERT_NE(nearest.nearestNodes, nullptr);
        EXPECT_EQ(nearest.depth, full.depth);
        EXPECT_EQ(nearest.leafSize, full.leafSize);
        EXPECT_EQ(nearest.root, nullptr);
        // Queries around the set's bounds, on and half-way between stored points,
        // and far outside.
        const GWKVec3 lo = full.boundsMin, hi = full.boundsMax;
        std::vector<P3> queries;
        for (int i = 0; i < 400; ++i)
          queries.push_back({lo.x + (hi.x - lo.x) * (next() * 1.4f - 0.2f),
                             lo.y + (hi.y - lo.y) * (next() * 1.4f - 0.2f),
                             lo.z + (hi.z - lo.z) * (next() * 1.4f - 0.2f)});
        const float nudge = full.leafSize * 0.25f;
        for (size_t j = 0; j + 1 < pts.size(); j += 7) {
          queries.push_back(pts[j]);
          queries.push_back({pts[j].x + nudge, pts[j].y - nudge, pts[j].z + nudge});
          queries.push_back({0.5f * (pts[j].x + pts[j + 1].x), 0.5f * (pts[j].y + pts[j + 1].y),
                             0.5f * (pts[j].z + pts[j + 1].z)});
        }
        queries.push_back({1e12f, 0, 0});
        queries.push_back({-3e15f, 2e15f, 1e14f});
        // On the planes of cell centres and leaf faces around the root centre,
        // where a child's cube test turns on a single comparison.
        const GWKVec3 rc = full.root->centre;
        const float half = full.leafSize * 0.5f;
        for (int i = -3; i <= 3; ++i)
          for (int j = -3; j <= 3; j += 2)
            queries.push_back({rc.x + half * (float)i, rc.y + half * (float)j, rc.z - half * (float)i});
        for (const P3& q : queries) {
          const float qp[3] = {q.x, q.y, q.z};
          float d1 = -1, d2 = -2;
          ASSERT_EQ(nearest.FindNearest(qp, &d1), full.FindNearest(qp, &d2))
              << q.x << " " << q.y << " " << q.z << " depth " << depth;
          ASSERT_EQ(d1, d2);
        }
        auto u = [](const void* p) { return (int64_t)PlatformUsableSize(const_cast<void*>(p)); };
        EXPECT_EQ(nearest.header.used, u(nearest.positions) + u(nearest.cellSize) +
                                           u(nearest.listPositions) + u(nearest.nearestNodes) +
                                           u(nearest.nearestLeaves) + u(nearest.nearestOrder));
      }
    }
  }
  // Refusals as Build's; a failed build leaves nothing charged.
  GWKOctree o;
  const std::vector<P3> one(1, P3{0, 0, 0});
  EXPECT_EQ(o.BuildNearest(nullptr, 1, nullptr, 5, 0, PosOf), 7);
  EXPECT_EQ(o.BuildNearest(one.data(), 0, nullptr, 5, 0, PosOf), 7);
  EXPECT_EQ(o.BuildNearest(one.data(), 1, nullptr, 1, 0, PosOf), 7);
  const std::vector<P3> bad = {{0, 0, 0}, {std::numeric_limits<float>::quiet_NaN(), 0, 0}};
  EXPECT_EQ(o.BuildNearest(bad.data(), 2, nullptr, 5, 0, PosOf), 7);
  EXPECT_EQ(o.header.used, 0);
  EXPECT_EQ(o.valid, 0);
}

// Large sets cut the sorts and run searches of the nearest-only build into parts
// on all threads; the arrays are those of one thread. Repeated positions make
// runs of one leaf that cross the parts' borders.
TEST(OctreeQuery, NearestOnlyTreeOnAllThreadsIsTheOneThreadTree) {
  std::vector<P3> repeated;
  for (const P3& p : Cloud(20000, 3))
    for (int r = 0; r < 9; ++r) repeated.push_back(p);
  const std::vector<P3> sets[] = {Cloud(200000, 9), repeated};
  for (const std::vector<P3>& pts : sets) {
    for (int32_t depth : {4, 11}) {
      SCOPED_TRACE(depth);
      GWKOctree one, all;
      const int32_t n = (int32_t)pts.size();
      ASSERT_EQ(one.BuildNearest(pts.data(), n, nullptr, depth, 0, PosOf), 0);
      ASSERT_EQ(all.BuildNearest(pts.data(), n, nullptr, depth, 1, PosOf), 0);
      ASSERT_EQ(one.nodeCount, all.nodeCount);
      ASSERT_EQ(one.leafCount, all.leafCount);
      EXPECT_GT(one.leafCount, depth > 4 ? 1000 : 10);
      // Field by field: the nodes have padding.
      int32_t differ = 0;
      for (int32_t k = 0; k < one.nodeCount; ++k) {
        const GWKNearestNode &a = one.nearestNodes[k], &b = all.nearestNodes[k];
        differ += a.firstChild != b.firstChild || a.childMask != b.childMask ||
                  a.start != b.start || a.count != b.count;
      }
      EXPECT_EQ(differ, 0);
      EXPECT_EQ(0, std::memcmp(one.nearestLeaves, all.nearestLeaves,
                               sizeof(GWKNearestLeaf) * one.leafCount));
      EXPECT_EQ(0, std::memcmp(one.nearestOrder, all.nearestOrder, sizeof(int32_t) * n));
      EXPECT_EQ(0, std::memcmp(one.listPositions, all.listPositions, sizeof(GWKVec3) * n));
    }
  }
}

// Sets large enough for the nearest-only build's digit sorts and its run
// search in parts: its tree is the pointer tree's, level by level in child
// order (the cubes the searches derive bit for bit, child masks, first
// children, the nodes' and leaves' ranges and the leaf-ordered points), on one
// thread and on all. An odd count leaves keys after the last group of four;
// identical points give every sorting pass a single digit; a dense cluster with a few far points puts most points in
// one bucket of the top digit, sorted there by the lower digits.
TEST(OctreeQuery, NearestOnlyTreeIsThePointerTreeLevelByLevel) {
  // Spread over about 23 leaves a side at depth 11, or 6 (one digit pass fewer).
  auto cluster = [](float scale, P3 at) {
    std::vector<P3> v = Cloud(30000, 8);
    for (P3& p : v) p = {p.x * scale + at.x, p.y * scale + at.y, p.z * scale + at.z};
    for (int c = 0; c < 8; ++c)
      v.push_back({c & 1 ? 9.0f : -9.0f, c & 2 ? 9.0f : -9.0f, c & 4 ? 9.0f : -9.0f});
    return v;
  };
  const std::vector<P3> sets[] = {
      Cloud(70001, 4), OnLeafFaces({-0.37f, 0.2f, -0.9f}, {0.41f, 0.9f, 0.15f}, 40000),
      std::vector<P3>(5001, P3{1, 2, 3}), cluster(0.04f, {0.55f, 0.55f, 0.55f}),
      cluster(0.01f, {0.14f, 0.14f, 0.07f})};
  auto same = [](const GWKVec3& a, const GWKVec3& b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  for (const std::vector<P3>& pts : sets) {
    for (int threading : {0, 1}) {
      for (int32_t depth : {4, 11}) {
        SCOPED_TRACE(::testing::Message() << pts.size() << " points, threading " << threading
                                          << ", depth " << depth);
        const int32_t n = (int32_t)pts.size();
        GWKOctree full, nearest;
        ASSERT_EQ(BuildBoth(pts, depth, threading, full, nearest), 0);
        ASSERT_NE(nearest.nearestNodes, nullptr);
        ASSERT_EQ(nearest.depth, full.depth);  // not the one asked for when all points coincide
        const int32_t levels = full.depth;
        std::vector<const GWKOctreeCell*> level = {full.root};
        // The nearest tree's cubes, derived from the root down as its searches do.
        std::vector<GWKNearestCube> cubes = {nearest.NearestRootCube()};
        int32_t at = 0, differ = 0;
        for (int32_t l = 0; l < levels; ++l) {
          std::vector<const GWKOctreeCell*> below;
          std::vector<GWKNearestCube> cubesBelow;
          // The next level's cells follow this level's nodes; leaves count from 0.
          int32_t child = l + 1 < levels ? at + (int32_t)level.size() : 0;
          for (size_t k = 0; k < level.size(); ++k) {
            const GWKOctreeNode* p = static_cast<const GWKOctreeNode*>(level[k]);
            const GWKNearestNode& m = nearest.nearestNodes[at++];
            const GWKNearestCube& cube = cubes[k];
            unsigned mask = 0;
            for (int c = 0; c < 8; ++c)
              if (p->children[c] && p->children[c]->numPoints > 0) {
                mask |= 1u << c;
                below.push_back(p->children[c]);
                cubesBelow.push_back(nearest.NearestChildCube(cube, l, c));
                // A leaf's cube is its centre and the leaf size.
                differ += !same(p->children[c]->centre, cubesBelow.back().centre);
              }
            // A cell's points lie at one offset in every level's list array.
            differ += !same(p->centre, cube.centre) || !same(p->boxMin, cube.boxMin) ||
                      !same(p->boxMax, cube.boxMax) || m.childMask != mask ||
                      m.firstChild != child || p->points - full.levelPointLists[l] != m.start ||
                      p->numPoints != m.count;
            child += __builtin_popcount(mask);
          }
          level.swap(below);
          cubes.swap(cubesBelow);
        }
        EXPECT_EQ(differ, 0);
        ASSERT_EQ(at, nearest.nodeCount);
        ASSERT_EQ((int32_t)level.size(), nearest.leafCount);
        const int32_t* order = full.levelPointLists[levels];
        for (size_t k = 0; k < level.size(); ++k)
          differ += level[k]->points - order != nearest.nearestLeaves[k].start ||
                    level[k]->numPoints != nearest.nearestLeaves[k].count;
        EXPECT_EQ(differ, 0);
        EXPECT_EQ(0, std::memcmp(order, nearest.nearestOrder, sizeof(int32_t) * n));
      }
    }
  }
}

TEST(OctreeQuery, WithoutPointListsTheQueriesFindNothingBelowTheTop) {
  const std::vector<P3> cloud = Cloud(1000, 13);
  GWKOctree o;
  Args a(&cloud, 0.1f);
  a.lists = false;
  ASSERT_EQ(BuildWith(o, a), 0);
  float d2 = -1;
  const float q[3] = {0, 0, 0};
  EXPECT_EQ(o.FindNearest(q, &d2), -1);
  EXPECT_EQ(d2, -1.0f);
  GWKOctreeNeighbor out[16];
  int32_t n = 16;
  EXPECT_EQ(o.FindNeighbors(0, 0.3f, false, -1, out, &n), 0);
  EXPECT_EQ(n, 0);
}
