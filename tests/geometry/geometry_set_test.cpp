#include <Imath/half.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "geometry/geometry.h"
#include "tests/geometry/mesh_fixtures.h"

namespace {

// Every argument of the array form of Set, left out by default.
struct NodeGroup {
  const void* data = nullptr;
  const int32_t* index = nullptr;
  int32_t count = 0;
  int32_t type = -1;
  const void* vertData = nullptr;
  int32_t vertCount = 0;
  int32_t vertType = -1;
};
struct UserList {
  const void* const* arrays = nullptr;
  int32_t count = 0;
  int32_t type = -1;
};
struct SetArgs {
  const void* pos = nullptr;
  int32_t numVert = 0;
  int32_t posType = DT_FLOAT3;
  const void* polyA = nullptr;
  const void* polyB = nullptr;
  int32_t numPoly = 0;
  int32_t polyDesc = DT_POLY_COUNTS8;
  NodeGroup nrm, uvw, col;
  const void* mtn = nullptr;
  int32_t mtnCount = 0;
  int32_t mtnType = -1;
  UserList usrCol, usrVec, usrFlt;
};

int32_t CallSet(GWKGeometry& g, const SetArgs& a) {
  return g.Set(a.pos, a.numVert, a.posType, a.polyA, a.polyB, a.numPoly, a.polyDesc,  //
               a.nrm.data, a.nrm.index, a.nrm.count, a.nrm.type, a.nrm.vertData, a.nrm.vertCount,
               a.nrm.vertType,  //
               a.uvw.data, a.uvw.index, a.uvw.count, a.uvw.type, a.uvw.vertData, a.uvw.vertCount,
               a.uvw.vertType,  //
               a.col.data, a.col.index, a.col.count, a.col.type, a.col.vertData, a.col.vertCount,
               a.col.vertType,                //
               a.mtn, a.mtnCount, a.mtnType,  //
               a.usrCol.arrays, 1, a.usrCol.count, a.usrCol.type, a.usrVec.arrays, 2,
               a.usrVec.count, a.usrVec.type, a.usrFlt.arrays, 4, a.usrFlt.count, a.usrFlt.type);
}

// Five vertices, a triangle 0-1-2 and a quad 1-2-3-4 (seven nodes).
const float kPos[15] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 2, 1, 0};
const uint8_t kCounts8[2] = {3, 4};
const int32_t kCounts32[2] = {3, 4};
const int32_t kIndices[7] = {0, 1, 2, 1, 2, 3, 4};
const int32_t kStream[9] = {3, 0, 1, 2, 4, 1, 2, 3, 4};

SetArgs TriQuad() {
  SetArgs a;
  a.pos = kPos;
  a.numVert = 5;
  a.polyA = kCounts8;
  a.polyB = kIndices;
  a.numPoly = 2;
  return a;
}

std::vector<float> Floats(const void* p, size_t n) {
  const float* f = static_cast<const float*>(p);
  return std::vector<float>(f, f + n);
}

// Empty after a failure: no arrays, nothing charged, threading kept.
void ExpectCleared(const GWKGeometry& g, int32_t threading) {
  for (const void* p : OwnArrays(g)) EXPECT_EQ(p, nullptr);
  EXPECT_EQ(g.numVert, 0);
  EXPECT_EQ(g.numPoly, 0);
  EXPECT_EQ(g.header.used, 0);
  EXPECT_EQ(g.threading, threading);
}

}  // namespace

TEST(GeometrySet, PolygonDescriptions) {
  struct Case {
    const char* name;
    int32_t desc;
    const void* a;
    const void* b;
    int32_t numPoly;
    std::vector<uint8_t> counts;
    std::vector<int32_t> indices;
  };
  const int32_t tris[6] = {0, 1, 2, 2, 3, 4};
  const Case cases[] = {
      {"uint8 counts", DT_POLY_COUNTS8, kCounts8, kIndices, 2, {3, 4}, {0, 1, 2, 1, 2, 3, 4}},
      {"int32 counts", DT_POLY_COUNTS32, kCounts32, kIndices, 2, {3, 4}, {0, 1, 2, 1, 2, 3, 4}},
      {"stream", DT_POLY_STREAM, kStream, nullptr, 2, {3, 4}, {0, 1, 2, 1, 2, 3, 4}},
      {"triangles, second array not read",
       DT_POLY_TRIANGLES,
       tris,
       nullptr,
       2,
       {3, 3},
       {0, 1, 2, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GWKGeometry g;
    SetArgs a = TriQuad();
    a.polyDesc = c.desc;
    a.polyA = c.a;
    a.polyB = c.b;
    ASSERT_EQ(CallSet(g, a), ERR_NONE);
    ASSERT_EQ(g.numPoly, c.numPoly);
    EXPECT_EQ(std::vector<uint8_t>(g.polyVNum, g.polyVNum + g.numPoly), c.counts);
    EXPECT_EQ(std::vector<int32_t>(g.polyVInd, g.polyVInd + g.NodeCount()), c.indices);
    EXPECT_EQ(Floats(g.vertPos, 15), Floats(kPos, 15));
  }
}

// Each layout reads the same values; three-component colours get alpha 1 and
// the scalar layouts take four components for colours.
TEST(GeometrySet, ElementLayouts) {
  const float f3[15] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 2, 1, 0};
  std::vector<half> h3(f3, f3 + 15);
  std::vector<double> d3(f3, f3 + 15);
  struct PosCase {
    int32_t type;
    const void* data;
  };
  for (PosCase c : {PosCase{DT_FLOAT3, f3}, PosCase{DT_FLOAT, f3}, PosCase{DT_HALF3, h3.data()},
                    PosCase{DT_HALF, h3.data()}, PosCase{DT_DOUBLE, d3.data()}}) {
    SCOPED_TRACE(c.type);
    GWKGeometry g;
    SetArgs a = TriQuad();
    a.pos = c.data;
    a.posType = c.type;
    a.mtn = c.data;
    a.mtnCount = 5;
    a.mtnType = c.type;
    ASSERT_EQ(CallSet(g, a), ERR_NONE);
    EXPECT_EQ(Floats(g.vertPos, 15), Floats(f3, 15));
    EXPECT_EQ(Floats(g.vertMtn, 15), Floats(f3, 15));
  }
  // Colours per vertex (five elements).
  const float f4[20] = {0.5f, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
  std::vector<half> h4(f4, f4 + 20);
  std::vector<double> d4(f4, f4 + 20);
  struct ColCase {
    int32_t type;
    const void* data;
    GWKVec4 vertex1;
  };
  const ColCase colours[] = {
      {DT_FLOAT3, f4, {3, 4, 5, 1}},        {DT_HALF3, h4.data(), {3, 4, 5, 1}},
      {DT_FLOAT4, f4, {4, 5, 6, 7}},        {DT_HALF4, h4.data(), {4, 5, 6, 7}},
      {DT_FLOAT, f4, {4, 5, 6, 7}},         {DT_HALF, h4.data(), {4, 5, 6, 7}},
      {DT_DOUBLE, d4.data(), {4, 5, 6, 7}},
  };
  for (const ColCase& c : colours) {
    SCOPED_TRACE(c.type);
    GWKGeometry g;
    SetArgs a = TriQuad();
    a.col.vertData = c.data;
    a.col.vertCount = 5;
    a.col.vertType = c.type;
    ASSERT_EQ(CallSet(g, a), ERR_NONE);
    const GWKVec4& n1 = g.polyNCol[1];  // node 1 is vertex 1
    EXPECT_EQ(n1.x, c.vertex1.x);
    EXPECT_EQ(n1.y, c.vertex1.y);
    EXPECT_EQ(n1.z, c.vertex1.z);
    EXPECT_EQ(n1.w, c.vertex1.w);
  }
  // Doubles round to the nearest float.
  const double fine[3] = {0.1, 1.0 + 1e-12, -3.3};
  GWKGeometry g;
  SetArgs a = TriQuad();
  a.mtnType = DT_DOUBLE;
  std::vector<double> m(15, 0.0);
  std::memcpy(m.data() + 3, fine, sizeof(fine));
  a.mtn = m.data();
  a.mtnCount = 5;
  ASSERT_EQ(CallSet(g, a), ERR_NONE);
  EXPECT_EQ(g.vertMtn[1].x, 0.1f);
  EXPECT_EQ(g.vertMtn[1].y, 1.0f);
  EXPECT_EQ(g.vertMtn[1].z, -3.3f);
}

TEST(GeometrySet, PerNodeGroups) {
  // Normals per node through an index list, UVWs per vertex, colours per node
  // given both ways (only the per-node form is read).
  const float elems[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const int32_t index[7] = {2, 2, 2, 0, 1, 0, 1};
  const float perVertex[15] = {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4};
  std::vector<float> perNode(28);
  for (int32_t i = 0; i < 28; ++i) perNode[i] = (float)i;
  GWKGeometry g;
  SetArgs a = TriQuad();
  a.nrm = {elems, index, 7, DT_FLOAT3};
  a.uvw.vertData = perVertex;
  a.uvw.vertCount = 5;
  a.uvw.vertType = DT_FLOAT3;
  a.col = {perNode.data(), nullptr, 7, DT_FLOAT4, perVertex, 5, DT_FLOAT3};
  ASSERT_EQ(CallSet(g, a), ERR_NONE);
  for (int32_t k = 0; k < 7; ++k) {
    EXPECT_EQ(g.polyNNrm[k].x, elems[3 * index[k]]);
    EXPECT_EQ(g.polyNNrm[k].z, elems[3 * index[k] + 2]);
    EXPECT_EQ(g.polyNUvw[k].y, (float)kIndices[k]);
    EXPECT_EQ(g.polyNCol[k].w, (float)(4 * k + 3));
  }
}

TEST(GeometrySet, UserData) {
  const float col[20] = {0.1f, 0.2f, 0.3f, 0.4f};
  const float vec[15] = {7, 8, 9};
  const float flt[5] = {5, 4, 3, 2, 1};
  const void* cols[1] = {col};
  const void* vecs[2] = {nullptr, vec};
  const void* flts[4] = {nullptr, nullptr, flt, nullptr};
  GWKGeometry g;
  SetArgs a = TriQuad();
  a.usrCol = {cols, 5, DT_FLOAT4};
  a.usrVec = {vecs, 5, DT_FLOAT3};
  a.usrFlt = {flts, 5, DT_FLOAT};
  ASSERT_EQ(CallSet(g, a), ERR_NONE);
  EXPECT_EQ(Floats(g.vertUsrCol[0], 4), Floats(col, 4));
  EXPECT_EQ(g.vertUsrVec[0], nullptr);
  EXPECT_EQ(Floats(g.vertUsrVec[1], 3), Floats(vec, 3));
  EXPECT_EQ(g.vertUsrFlt[0], nullptr);
  EXPECT_EQ(Floats(g.vertUsrFlt[2], 5), Floats(flt, 5));
  EXPECT_EQ(g.vertUsrFlt[3], nullptr);
}

// Every failure leaves an empty geometry with nothing charged.
TEST(GeometrySet, FailuresClear) {
  const int32_t big[2] = {3, 256};
  const int32_t badStream[9] = {3, 0, 1, 2, 256, 1, 2, 3, 4};
  const int32_t outOfRange[7] = {0, 1, 5, 1, 2, 3, 4};
  const int32_t negative[7] = {0, 1, -1, 1, 2, 3, 4};
  const int32_t negIndex[7] = {0, 0, 0, -1, 0, 0, 0};
  const float three[21] = {};
  const void* flts[4] = {three, nullptr, nullptr, nullptr};
  // Enough polygons of 255 corners that the node count passes int32.
  static std::vector<uint8_t> wide(INT32_MAX / 255 + 1, 255);
  struct Case {
    const char* name;
    int32_t code;
    std::function<void(SetArgs&)> change;
  };
  const std::vector<Case> cases = {
      {"int32 corner count 256", ERR_CORRUPT_POLY_DESC,
       [&](SetArgs& a) { a.polyA = big, a.polyDesc = DT_POLY_COUNTS32; }},
      {"stream corner count 256", ERR_CORRUPT_POLY_DESC,
       [&](SetArgs& a) { a.polyA = badStream, a.polyDesc = DT_POLY_STREAM; }},
      {"index equal to the vertex count", ERR_CORRUPT_POLY_DESC,
       [&](SetArgs& a) { a.polyB = outOfRange; }},
      {"negative index", ERR_CORRUPT_POLY_DESC, [&](SetArgs& a) { a.polyB = negative; }},
      {"negative node index", ERR_CORRUPT_POLY_DESC,
       [&](SetArgs& a) {
         a.uvw = {three, negIndex, 7, DT_FLOAT3};
       }},
      {"node count beyond int32", ERR_MEMORY,
       [&](SetArgs& a) { a.polyA = wide.data(), a.numPoly = (int32_t)wide.size(); }},
      {"per-node UVWs one short", ERR_NODE_COUNT_MISMATCH,
       [&](SetArgs& a) {
         a.uvw = {three, nullptr, 6, DT_FLOAT3};
       }},
      {"per-vertex normals one short", ERR_COUNT_MISMATCH,
       [&](SetArgs& a) { a.nrm.vertData = three, a.nrm.vertCount = 4, a.nrm.vertType = 0; }},
      {"motions one too many", ERR_COUNT_MISMATCH,
       [&](SetArgs& a) { a.mtn = three, a.mtnCount = 6, a.mtnType = DT_FLOAT3; }},
      {"user list count", ERR_COUNT_MISMATCH,
       [&](SetArgs& a) {
         a.usrFlt = {flts, 4, DT_FLOAT};
       }},
      {"user floats as halves", ERR_UNKNOWN_DATA_TYPE,
       [&](SetArgs& a) {
         a.usrFlt = {flts, 5, DT_HALF};
       }},
      {"user vectors as floats", ERR_UNKNOWN_DATA_TYPE,
       [&](SetArgs& a) {
         a.usrVec = {flts, 5, DT_FLOAT};
       }},
      {"positions as float4", ERR_UNKNOWN_DATA_TYPE, [&](SetArgs& a) { a.posType = DT_FLOAT4; }},
      {"normals of no type", ERR_UNKNOWN_DATA_TYPE,
       [&](SetArgs& a) {
         a.nrm = {three, nullptr, 7, -1};
       }},
      {"unknown description", ERR_UNKNOWN_DATA_TYPE, [&](SetArgs& a) { a.polyDesc = 20; }},
      {"negative vertex count", ERR_ILLEGAL_PARAM, [&](SetArgs& a) { a.numVert = -1; }},
      {"positions null", ERR_ILLEGAL_PARAM, [&](SetArgs& a) { a.pos = nullptr; }},
      {"index list missing", ERR_ILLEGAL_PARAM, [&](SetArgs& a) { a.polyB = nullptr; }},
      {"counts missing", ERR_ILLEGAL_PARAM, [&](SetArgs& a) { a.polyA = nullptr; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GWKGeometry g;
    FillCube(g);
    g.threading = 1;
    SetArgs a = TriQuad();
    c.change(a);
    EXPECT_EQ(CallSet(g, a), c.code);
    ExpectCleared(g, 1);
  }
}

// Vertex count 0, or points without polygons: an empty but present geometry.
TEST(GeometrySet, EmptyButPresent) {
  struct Case {
    const char* name;
    std::function<void(SetArgs&)> change;
  };
  const std::vector<Case> cases = {
      {"no vertices, everything else ignored",
       [](SetArgs& a) { a.numVert = 0, a.pos = nullptr, a.posType = 99, a.polyDesc = 99; }},
      {"points only", [](SetArgs& a) { a.numPoly = 0; }},
      {"negative polygon count", [](SetArgs& a) { a.numPoly = -5; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GWKGeometry g;
    SetArgs a = TriQuad();
    c.change(a);
    ASSERT_EQ(CallSet(g, a), ERR_NONE);
    EXPECT_NE(g.vertPos, nullptr);
    EXPECT_EQ(g.numVert, 0);
    EXPECT_EQ(g.numPoly, 0);
    EXPECT_EQ(g.polyVNum, nullptr);
  }
}

TEST(GeometrySet, FillingEndsWithCleaning) {
  // Vertex 5 is unused and the second polygon repeats a corner.
  const float pos[18] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 2, 1, 0, 9, 9, 9};
  const int32_t ind[7] = {0, 1, 2, 1, 2, 2, 4};
  GWKGeometry g;
  SetArgs a = TriQuad();
  a.pos = pos;
  a.numVert = 6;
  a.polyB = ind;
  ASSERT_EQ(CallSet(g, a), ERR_NONE);
  EXPECT_EQ(g.numPoly, 1);
  EXPECT_EQ(g.numVert, 3);
}

TEST(GeometrySet, Copy) {
  GWKGeometry src;
  FillCube(src);
  const int64_t nv = src.numVert, nn = src.NodeCount();
  auto v3 = [](int64_t i) { return GWKVec3((float)i, 0.5f, -1); };
  AddArray(src, &src.vertMtn, nv, v3);
  AddArray(src, &src.vertUsrCol[0], nv,
           [](int64_t i) { return GWKVec4(0.1f, 0.2f, 0.3f, (float)i); });
  AddArray(src, &src.vertUsrVec[1], nv, v3);
  AddArray(src, &src.vertUsrFlt[3], nv, [](int64_t i) { return (float)i; });
  AddArray(src, &src.polyNNrm, nn, v3);
  AddArray(src, &src.polyNUvw, nn, v3);
  AddArray(src, &src.polyNCol, nn, [](int64_t i) { return GWKVec4((float)i, 1, 1, 0.25f); });
  auto same = [&](const void* a, const void* b, size_t bytes) {
    return a && b && std::memcmp(a, b, bytes) == 0;
  };

  GWKGeometry whole;
  ASSERT_EQ(whole.Set(src, nullptr, false), ERR_NONE);
  EXPECT_TRUE(same(whole.vertPos, src.vertPos, 12 * nv));
  EXPECT_TRUE(same(whole.polyVInd, src.polyVInd, 4 * nn));
  EXPECT_TRUE(same(whole.vertMtn, src.vertMtn, 12 * nv));
  EXPECT_TRUE(same(whole.vertUsrCol[0], src.vertUsrCol[0], 16 * nv));
  EXPECT_TRUE(same(whole.vertUsrVec[1], src.vertUsrVec[1], 12 * nv));
  EXPECT_TRUE(same(whole.vertUsrFlt[3], src.vertUsrFlt[3], 4 * nv));
  EXPECT_EQ(whole.vertUsrVec[0], nullptr);
  EXPECT_TRUE(same(whole.polyNNrm, src.polyNNrm, 12 * nn));
  EXPECT_TRUE(same(whole.polyNUvw, src.polyNUvw, 12 * nn));
  EXPECT_TRUE(same(whole.polyNCol, src.polyNCol, 16 * nn));

  GWKGeometry shape;
  const GWKVec3 offset(1, 2, 3);
  ASSERT_EQ(shape.Set(src, &offset, true), ERR_NONE);
  for (const void* p :
       {(const void*)shape.vertMtn, (const void*)shape.vertUsrCol[0], (const void*)shape.polyNNrm,
        (const void*)shape.polyNUvw, (const void*)shape.polyNCol})
    EXPECT_EQ(p, nullptr);
  for (int32_t v = 0; v < nv; ++v) {
    EXPECT_EQ(shape.vertPos[v].x, src.vertPos[v].x + 1);
    EXPECT_EQ(shape.vertPos[v].z, src.vertPos[v].z + 3);
  }
  EXPECT_EQ(shape.dyn.polyNrm, nullptr);

  // Onto itself: goes through a copy, nothing is lost.
  ASSERT_EQ(whole.Set(whole, &offset, false), ERR_NONE);
  EXPECT_EQ(whole.numVert, nv);
  EXPECT_TRUE(same(whole.polyNCol, src.polyNCol, 16 * nn));
  EXPECT_EQ(whole.vertPos[7].y, src.vertPos[7].y + 2);

  GWKGeometry none, target;
  FillCube(target);
  target.threading = 1;
  EXPECT_EQ(target.Set(none, nullptr, false), ERR_INVALID_STATE);
  ExpectCleared(target, 1);
  EXPECT_EQ(none.Set(none, nullptr, false), ERR_INVALID_STATE);
}

// Arrays of a megabyte and more are copied and checked on the threads: the
// same bytes, and a vertex index out of range anywhere in the list is found.
TEST(GeometrySet, LargeArraysOnThreads) {
  const int32_t n = 300;  // 2 * 299 * 299 triangles: over 500k indices
  std::vector<GWKVec3> pos((size_t)n * n);
  for (int32_t j = 0; j < n; ++j)
    for (int32_t i = 0; i < n; ++i) pos[(size_t)j * n + i] = GWKVec3((float)i, (float)j, 0.0f);
  std::vector<int32_t> ind;
  for (int32_t j = 0; j + 1 < n; ++j)
    for (int32_t i = 0; i + 1 < n; ++i) {
      const int32_t a = j * n + i;
      ind.insert(ind.end(), {a, a + 1, a + n + 1, a, a + n + 1, a + n});
    }
  const int32_t polys = (int32_t)(ind.size() / 3);
  std::vector<uint8_t> counts((size_t)polys, 3);
  SetArgs a;
  a.pos = pos.data();
  a.numVert = n * n;
  a.polyA = counts.data();
  a.polyB = ind.data();
  a.numPoly = polys;
  for (int32_t threading : {0, 1}) {
    SCOPED_TRACE(threading);
    GWKGeometry g;
    g.threading = threading;
    a.polyB = ind.data();
    ASSERT_EQ(CallSet(g, a), ERR_NONE);
    EXPECT_EQ(std::memcmp(g.vertPos, pos.data(), pos.size() * sizeof(GWKVec3)), 0);
    EXPECT_EQ(std::memcmp(g.polyVInd, ind.data(), ind.size() * sizeof(int32_t)), 0);
    GWKGeometry copy;
    copy.threading = threading;
    ASSERT_EQ(copy.Set(g, nullptr, true), ERR_NONE);
    EXPECT_EQ(std::memcmp(copy.polyVInd, ind.data(), ind.size() * sizeof(int32_t)), 0);
    for (size_t at : {(size_t)0, ind.size() / 2, ind.size() - 1})
      for (int32_t badIndex : {-1, n * n}) {
        std::vector<int32_t> bad = ind;
        bad[at] = badIndex;
        a.polyB = bad.data();
        EXPECT_EQ(CallSet(g, a), ERR_CORRUPT_POLY_DESC);
        ExpectCleared(g, threading);
      }
  }
}
