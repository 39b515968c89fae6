#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "geometry/geometry.h"
#include "tests/geometry/mesh_fixtures.h"

namespace {

// A triangle at x offset `at` with motions and per-node normals, UVWs and
// colours whose values tell the part (at) and the element apart.
void AddData(GWKGeometry& g, float at, bool motions = true) {
  const int64_t nv = g.numVert, nn = g.NodeCount();
  if (motions) AddArray(g, &g.vertMtn, nv, [at](int64_t i) { return GWKVec3(at, (float)i, 0); });
  AddArray(g, &g.polyNNrm, nn, [](int64_t) { return GWKVec3(0, 0, 1); });
  AddArray(g, &g.polyNUvw, nn, [at](int64_t i) { return GWKVec3(at, (float)i, 0); });
  AddArray(g, &g.polyNCol, nn, [at](int64_t i) { return GWKVec4(at, (float)i, 0, 1); });
}

void FillTile(GWKGeometry& g, float at, bool motions = true) {
  FillMesh(g, {{at, 0, 0}, {at + 1, 0, 0}, {at, 1, 0}}, {{0, 1, 2}});
  AddData(g, at, motions);
}

std::vector<int32_t> Indices(const GWKGeometry& g) {
  return std::vector<int32_t>(g.polyVInd, g.polyVInd + g.NodeCount());
}

void ExpectVec(const GWKVec3& v, float x, float y, float z) {
  EXPECT_FLOAT_EQ(v.x, x);
  EXPECT_FLOAT_EQ(v.y, y);
  EXPECT_FLOAT_EQ(v.z, z);
}

// The same counts and, bit for bit, positions, motions, polygons and node data.
void ExpectSameContents(const GWKGeometry& a, const GWKGeometry& b) {
  ASSERT_EQ(a.numVert, b.numVert);
  ASSERT_EQ(a.numPoly, b.numPoly);
  ASSERT_EQ(a.NodeCount(), b.NodeCount());
  const int64_t nv = a.numVert, nn = a.NodeCount();
  EXPECT_EQ(0, std::memcmp(a.vertPos, b.vertPos, 12 * nv));
  EXPECT_EQ(0, std::memcmp(a.vertMtn, b.vertMtn, 12 * nv));
  EXPECT_EQ(0, std::memcmp(a.polyVNum, b.polyVNum, a.numPoly));
  EXPECT_EQ(0, std::memcmp(a.polyVInd, b.polyVInd, 4 * nn));
  EXPECT_EQ(0, std::memcmp(a.polyNNrm, b.polyNNrm, 12 * nn));
  EXPECT_EQ(0, std::memcmp(a.polyNUvw, b.polyNUvw, 12 * nn));
  EXPECT_EQ(0, std::memcmp(a.polyNCol, b.polyNCol, 16 * nn));
}

}  // namespace

// Parts that do not take part (no positions, no polygons with the skip switch)
// shift nothing; one part without motions drops them from the result.
TEST(GeometryMerge, KeepsWhatEveryPartHasAndShiftsIndices) {
  GWKGeometry parts[5];
  FillTile(parts[0], 0);
  FillTile(parts[2], 10, false);
  FillMesh(parts[3], UnitSquare(), {});  // vertices only
  FillTile(parts[4], 20);
  GWKGeometry g;
  FillTile(g, -10);
  g.threading = 1;
  ASSERT_EQ(g.Merge(parts, 5, true), ERR_NONE);
  EXPECT_EQ(g.numVert, 12);
  EXPECT_EQ(g.numPoly, 4);
  EXPECT_EQ(g.threading, 1);
  EXPECT_EQ(g.vertMtn, nullptr);
  ASSERT_TRUE(g.polyNNrm && g.polyNUvw && g.polyNCol);
  EXPECT_EQ(Indices(g), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
  EXPECT_EQ(g.vertPos[9].x, 20.0f);
  EXPECT_EQ(g.polyNUvw[10].x, 20.0f);
  EXPECT_EQ(g.polyNCol[7].y, 1.0f);

  // Without the skip switch the vertex-only part takes part: its four vertices
  // shift the last part, and as it has no per-node data none is kept.
  GWKGeometry h;
  ASSERT_EQ(h.Merge(parts, 5, false), ERR_NONE);
  EXPECT_EQ(h.numVert, 13);
  EXPECT_EQ(Indices(h), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 10, 11, 12}));
  ExpectVec(h.vertPos[7], 1, 0, 0);  // the square's second vertex
  EXPECT_EQ(h.polyNNrm, nullptr);
  EXPECT_EQ(h.vertMtn, nullptr);
}

TEST(GeometryMerge, TargetRules) {
  GWKGeometry parts[2];
  FillTile(parts[0], 0);
  FillTile(parts[1], 5);

  // A target with positions but without UVWs: the result has none.
  GWKGeometry g;
  FillTile(g, -5);
  GWKFree(&g.header, &g.polyNUvw);
  ASSERT_EQ(g.Merge(parts, 2, false), ERR_NONE);
  EXPECT_EQ(g.polyNUvw, nullptr);
  EXPECT_NE(g.polyNCol, nullptr);
  EXPECT_EQ(g.numVert, 9);

  // An empty target, or one with positions but no vertices, restricts nothing.
  GWKGeometry empty, zero;
  FillMesh(zero, {}, {});
  for (GWKGeometry* t : {&empty, &zero}) {
    ASSERT_EQ(t->Merge(parts, 2, false), ERR_NONE);
    EXPECT_EQ(t->numVert, 6);
    EXPECT_TRUE(t->vertMtn && t->polyNNrm && t->polyNUvw && t->polyNCol);
    EXPECT_EQ(Indices(*t), (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
  }

  // Nothing to add: unchanged, derived data included.
  GWKGeometry points[1];
  FillMesh(points[0], UnitSquare(), {});
  ASSERT_NE(g._DynGetPolyNrm(), nullptr);
  EXPECT_EQ(g.Merge(points, 1, true), ERR_NONE);
  EXPECT_EQ(g.Merge(nullptr, 3, false), ERR_NONE);
  EXPECT_EQ(g.Merge(parts, 0, false), ERR_NONE);
  EXPECT_NE(g.dyn.polyNrm, nullptr);
  EXPECT_EQ(g.numVert, 9);

  // The target among the parts is refused and left alone.
  GWKGeometry three[3];
  for (int i = 0; i < 3; ++i) FillTile(three[i], (float)i);
  EXPECT_EQ(three[1].Merge(three, 3, false), ERR_ILLEGAL_PARAM);
  EXPECT_EQ(three[1].numVert, 3);

  // Memory refused: cleared.
  g.header.limitOn = 1;
  g.header.limit = g.header.used;
  EXPECT_EQ(g.Merge(parts, 2, false), ERR_MEMORY);
  EXPECT_EQ(g.vertPos, nullptr);
  EXPECT_EQ(g.header.used, 0);
}

// Merging all parts at once equals appending them one after the other when
// every part has the same arrays.
TEST(GeometryMerge, EqualsAppendingInTurn) {
  std::vector<GWKGeometry> parts(7);
  for (int i = 0; i < 7; ++i) {
    if (i % 2) {
      FillTile(parts[i], (float)i);
    } else {
      FillCube(parts[i]);
      AddData(parts[i], (float)i);
    }
  }
  GWKGeometry merged, appended;
  FillTile(merged, -1);
  FillTile(appended, -1);
  ASSERT_EQ(merged.Merge(parts.data(), 7, false), ERR_NONE);
  for (auto& p : parts) ASSERT_EQ(appended.Append(p, nullptr, 1.0f, false), ERR_NONE);
  ExpectSameContents(merged, appended);
}

// Parts are copied on all threads in batches: more parts than one batch holds,
// some left out, give the serial result bit for bit.
TEST(GeometryMerge, ThreadedMergeOfManyPartsEqualsTheSerialOne) {
  constexpr int kParts = 1300;
  std::vector<GWKGeometry> parts(kParts);
  for (int i = 0; i < kParts; ++i) {
    if (i % 7 == 3) continue;  // no positions
    if (i % 5 == 1) {
      FillMesh(parts[i], UnitSquare(), {});  // vertices only: skipped
      continue;
    }
    if (i % 2) {
      FillTile(parts[i], (float)i);
    } else {
      FillCube(parts[i]);
      AddData(parts[i], (float)i);
    }
  }
  GWKGeometry merged[2];
  for (int threading : {0, 1}) {
    GWKGeometry& g = merged[threading];
    FillTile(g, -1);
    g.threading = threading;
    ASSERT_EQ(g.Merge(parts.data(), kParts, true), ERR_NONE);
  }
  const GWKGeometry &a = merged[0], &b = merged[1];
  EXPECT_GT(a.numPoly, 1000);
  ExpectSameContents(a, b);
  const int64_t nn = a.NodeCount();
  // The last part's triangle ends the lists, shifted by every vertex before it.
  EXPECT_EQ(a.polyVInd[nn - 1], a.numVert - 1);
}

TEST(GeometryAppend, MoveAndScale) {
  struct Case {
    const char* name;
    bool withOffset;
    float scale;
    GWKVec3 want;
  };
  const Case cases[] = {
      {"offset and scale 2", true, 2.0f, {3, 4, 5}},
      {"offset and scale 1", true, 1.0f, {2, 3, 4}},
      {"scale 3 only", false, 3.0f, {3, 3, 3}},
      {"plain copy", false, 1.0f, {1, 1, 1}},
  };
  const GWKVec3 offset(1, 2, 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GWKGeometry src;
    FillMesh(src, {{1, 1, 1}, {0, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
    for (bool emptyTarget : {false, true}) {
      GWKGeometry g;
      if (!emptyTarget) FillTile(g, 0);
      ASSERT_EQ(g.Append(src, c.withOffset ? &offset : nullptr, c.scale, false), ERR_NONE);
      ExpectVec(g.vertPos[emptyTarget ? 0 : 3], c.want.x, c.want.y, c.want.z);
    }
  }
  GWKGeometry src, g;
  FillMesh(src, {{1, 1, 1}, {0, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
  FillTile(g, 0);
  ASSERT_EQ(g.Append(src, &offset, NAN, false), ERR_NONE);
  EXPECT_TRUE(std::isnan(g.vertPos[3].x));
}

// Each side's missing arrays get the defaults; the other side's values stay.
TEST(GeometryAppend, DefaultsForTheSideWithout) {
  GWKGeometry g, src;
  FillCube(g);  // no optional arrays
  AddArray(g, &g.vertUsrFlt[1], 8, [](int64_t i) { return (float)i + 1; });
  FillTile(src, 5);
  AddArray(src, &src.vertUsrCol[0], 3, [](int64_t) { return GWKVec4(1, 2, 3, 4); });
  const int64_t oldNodes = g.NodeCount();
  ASSERT_EQ(g.Append(src, nullptr, 1.0f, false), ERR_NONE);
  ASSERT_EQ(g.numVert, 11);
  ASSERT_TRUE(g.vertMtn && g.vertUsrCol[0] && g.vertUsrFlt[1] && g.polyNNrm && g.polyNUvw &&
              g.polyNCol);
  for (int32_t v = 0; v < 8; ++v) {
    ExpectVec(g.vertMtn[v], 0, 0, 0);
    EXPECT_EQ(g.vertUsrCol[0][v].w, 0.0f);
  }
  ExpectVec(g.vertMtn[9], 5, 1, 0);
  EXPECT_EQ(g.vertUsrCol[0][10].w, 4.0f);
  EXPECT_EQ(g.vertUsrFlt[1][7], 8.0f);
  EXPECT_EQ(g.vertUsrFlt[1][8], 0.0f);
  // Old nodes: the cube's vertex normals, zero UVWs, white.
  const float r = 1.0f / std::sqrt(3.0f);
  ExpectVec(g.polyNNrm[0], -r, -r, -r);
  for (int64_t i = 0; i < oldNodes; ++i) {
    ExpectVec(g.polyNUvw[i], 0, 0, 0);
    EXPECT_EQ(g.polyNCol[i].x, 1.0f);
    EXPECT_EQ(g.polyNCol[i].w, 1.0f);
  }
  EXPECT_EQ(g.polyNCol[oldNodes + 2].y, 2.0f);
  ExpectVec(g.polyNUvw[oldNodes + 1], 5, 1, 0);
  EXPECT_EQ(g.polyVInd[oldNodes], 8);

  // The other way round: the source's nodes take its vertex normals.
  GWKGeometry cube;
  FillCube(cube);
  GWKGeometry t;
  FillTile(t, 0);
  ASSERT_EQ(t.Append(cube, nullptr, 1.0f, false), ERR_NONE);
  ExpectVec(t.polyNNrm[3], -r, -r, -r);  // the cube's vertex 0
  EXPECT_EQ(t.polyNCol[3 + 5].y, 1.0f);
  EXPECT_EQ(t.polyNCol[3 + 5].w, 1.0f);
  EXPECT_EQ(t.vertMtn[3 + 7].x, 0.0f);
}

TEST(GeometryAppend, NothingToAddOrRefused) {
  GWKGeometry g, points, none;
  FillTile(g, 0);
  FillMesh(points, UnitSquare(), {});
  ASSERT_NE(g._DynGetPolyNrm(), nullptr);
  EXPECT_EQ(g.Append(points, nullptr, 2, true), ERR_NONE);
  EXPECT_EQ(g.Append(none, nullptr, 2, false), ERR_NONE);
  EXPECT_NE(g.dyn.polyNrm, nullptr);
  EXPECT_EQ(g.Append(g, nullptr, 1, false), ERR_ILLEGAL_PARAM);
  EXPECT_EQ(g.numVert, 3);

  // Points without polygons are added when not skipped; the per-node arrays
  // are untouched and the derived data is dropped.
  ASSERT_EQ(g.Append(points, nullptr, 1, false), ERR_NONE);
  EXPECT_EQ(g.numVert, 7);
  EXPECT_EQ(g.numPoly, 1);
  EXPECT_EQ(g.dyn.polyNrm, nullptr);

  // Memory refused: cleared.
  GWKGeometry src;
  FillTile(src, 1);
  g.header.limitOn = 1;
  g.header.limit = g.header.used;
  EXPECT_EQ(g.Append(src, nullptr, 1, false), ERR_MEMORY);
  EXPECT_EQ(g.vertPos, nullptr);
}

// A polygon naming a vertex out of range stays illegal when its part is joined
// (its index is not shifted onto another part's vertex), and Append gives its
// node a zero normal instead of reading outside the vertex normals.
TEST(GeometryJoin, IndicesOutOfRangeStayOutOfRange) {
  GWKGeometry parts[2];
  FillMesh(parts[0], UnitSquare(), {{0, 1, 2}, {0, 3, 9}, {-3, 1, 2}});
  FillTile(parts[1], 5);
  GWKGeometry merged;
  FillTile(merged, 0);
  ASSERT_EQ(merged.Merge(parts, 2, false), ERR_NONE);
  EXPECT_EQ(Indices(merged), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 3, 6, -1, -1, 4, 5, 7, 8, 9}));

  GWKGeometry appended;
  FillTile(appended, 0);
  GWKGeometry bad;
  FillMesh(bad, UnitSquare(), {{0, 1, 2}, {0, 3, 9}});
  ASSERT_EQ(appended.Append(bad, nullptr, 1.0f, false), ERR_NONE);
  EXPECT_EQ(Indices(appended), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 3, 6, -1}));
  ExpectVec(appended.polyNNrm[3], 0, 0, 1);
  ExpectVec(appended.polyNNrm[8], 0, 0, 0);
}
