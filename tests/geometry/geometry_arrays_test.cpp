// The optional-array visitors: which arrays, in which order, with which slots;
// pairing of two objects; the stop at the first code.
#include "geometry/geometry_arrays.h"

#include <gtest/gtest.h>

#include <vector>

#include "geometry/geometry_edit.h"
#include "tests/geometry/mesh_fixtures.h"

namespace {

struct Seen {
  GWKArrayKind kind;
  int32_t index, at;
  const void* array;
  size_t elemSize;
};

template <class Visit, class G>
std::vector<Seen> Record(Visit visit, G& g) {
  std::vector<Seen> seen;
  visit(g, [&](GWKArraySlot s, auto* a) {
    seen.push_back({s.kind, s.index, s.at, a, sizeof(GWKArrayElem<decltype(a)>)});
  });
  return seen;
}

TEST(GeometryArrays, VisitEveryOptionalArrayInFieldOrder) {
  GWKGeometry g;
  FillCube(g);
  AddArray(g, &g.vertMtn, 8, [](int64_t) { return GWKVec3(); });
  AddArray(g, &g.vertUsrVec[1], 8, [](int64_t) { return GWKVec3(); });
  AddArray(g, &g.polyNCol, 24, [](int64_t) { return GWKVec4(); });
  using K = GWKArrayKind;
  const std::vector<Seen> vert{
      {K::kMotion, 0, 0, g.vertMtn, 12}, {K::kUsrCol, 0, 1, nullptr, 16},
      {K::kUsrVec, 0, 2, nullptr, 12},   {K::kUsrVec, 1, 3, g.vertUsrVec[1], 12},
      {K::kUsrFlt, 0, 4, nullptr, 4},    {K::kUsrFlt, 1, 5, nullptr, 4},
      {K::kUsrFlt, 2, 6, nullptr, 4},    {K::kUsrFlt, 3, 7, nullptr, 4}};
  const std::vector<Seen> node{{K::kNodeNrm, 0, 0, nullptr, 12},
                               {K::kNodeUvw, 0, 1, nullptr, 12},
                               {K::kNodeCol, 0, 2, g.polyNCol, 16}};
  auto expectSame = [](const std::vector<Seen>& got, const std::vector<Seen>& want, int32_t shift) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].kind, want[i].kind) << i;
      EXPECT_EQ(got[i].index, want[i].index) << i;
      EXPECT_EQ(got[i].at, want[i].at - shift) << i;
      EXPECT_EQ(got[i].array, want[i].array) << i;
      EXPECT_EQ(got[i].elemSize, want[i].elemSize) << i;
    }
  };
  expectSame(Record(ForEachVertArray, g), vert, 0);
  expectSame(Record(ForEachUserArray, g), std::vector<Seen>(vert.begin() + 1, vert.end()), 1);
  expectSame(Record(ForEachNodeArray, g), node, 0);
  EXPECT_EQ((int32_t)vert.size(), GWK_VERT_ARRAYS);
  EXPECT_EQ((int32_t)node.size(), GWK_NODE_ARRAYS);
}

// Two objects are visited field by field together, and the first code that is
// not 0 ends the visit and is returned.
TEST(GeometryArrays, PairsFieldsAndStopsAtTheFirstCode) {
  GWKGeometry g;
  FillCube(g);
  AddArray(g, &g.vertUsrFlt[2], 8, [](int64_t i) { return (float)i; });
  ModifyNewVerts mirror(&g);
  int32_t calls = 0;
  const int32_t code = ForEachVertArray(mirror, g, [&](GWKArraySlot s, auto*& mine, auto* own) {
    ++calls;
    EXPECT_EQ(mine, nullptr);
    if (!own) return ERR_NONE;
    EXPECT_EQ(s.kind, GWKArrayKind::kUsrFlt);
    EXPECT_EQ(s.index, 2);
    return ERR_MEMORY;
  });
  EXPECT_EQ(code, ERR_MEMORY);
  EXPECT_EQ(calls, 7);  // motions, 1 colour, 2 vectors, floats 0 to 2
  int32_t all = 0;
  EXPECT_EQ(ForEachNodeArray(g, [&](GWKArraySlot, auto*) { ++all; }), ERR_NONE);
  EXPECT_EQ(all, GWK_NODE_ARRAYS);
}

TEST(GeometryArrays, PickPerKind) {
  const char col[1] = {'c'}, vec[2] = {'v', 'w'}, flt[4] = {'0', '1', '2', '3'};
  const GWKArraySlot v1{GWKArrayKind::kUsrVec, 1, 3}, f3{GWKArrayKind::kUsrFlt, 3, 7};
  const GWKArraySlot mtn{GWKArrayKind::kMotion, 0, 0}, uvw{GWKArrayKind::kNodeUvw, 0, 1};
  EXPECT_EQ(*GWKUserEntry(v1, col, vec, flt), 'w');
  EXPECT_EQ(*GWKUserEntry(f3, col, vec, flt), '3');
  EXPECT_EQ(GWKUserEntry(v1, col, (const char*)nullptr, flt), nullptr);  // list left out
  EXPECT_EQ(GWKUserEntry(mtn, col, vec, flt), nullptr);
  EXPECT_EQ(GWKUserEntry(uvw, col, vec, flt), nullptr);
  EXPECT_EQ(GWKByKind(uvw, 10, 20, 30), 20);
  EXPECT_EQ(GWKByKind(f3, 10, 20, 30), 30);
  EXPECT_EQ(GWKByKind(mtn, 10, 20, 30), 0);
}

}  // namespace
