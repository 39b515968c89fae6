#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <utility>

#include "geometry/dyn_common.h"
#include "geometry/geometry.h"
#include "tests/geometry/mesh_fixtures.h"

namespace {

std::vector<int32_t> List(const int32_t* a, int32_t n) { return std::vector<int32_t>(a, a + n); }

std::vector<int32_t> AdjVert(GWKGeometry& g, int32_t v) {
  return List(g._DynGetVertAdjVertArr()[v], g._DynGetVertAdjVertNum()[v]);
}

std::vector<std::pair<int32_t, int32_t>> Edges(GWKGeometry& g) {
  std::vector<std::pair<int32_t, int32_t>> e;
  GWKEdge* edges = g._DynGetEdges();
  for (int32_t i = 0; i < g._DynGetNumEdges(); ++i) e.push_back({edges[i].a, edges[i].b});
  return e;
}

void ExpectVec(const GWKVec3& v, float x, float y, float z, float tol = 1e-6f) {
  EXPECT_NEAR(v.x, x, tol);
  EXPECT_NEAR(v.y, y, tol);
  EXPECT_NEAR(v.z, z, tol);
}

// One accessor: its name (as in the error text), its code, and a call that
// tells whether it delivered (non-null array; for a count, the computed member).
struct Accessor {
  const char* name;
  int32_t code;
  std::function<bool(GWKGeometry&)> get;
};

// The accessors of the items built from topology.
std::vector<Accessor> TopologyAccessors() {
  auto cnt = [](int32_t (GWKGeometry::*f)(), int32_t GWKGeometryDyn::*m) {
    return [f, m](GWKGeometry& g) {
      (g.*f)();
      return g.dyn.*m >= 0;
    };
  };
  return {
      {"_DynGetNumVertUsed", ERR_DYN_NUM_VERT_USED,
       cnt(&GWKGeometry::_DynGetNumVertUsed, &GWKGeometryDyn::numVertUsed)},
      {"_DynGetNumVertUnused", ERR_DYN_NUM_VERT_UNUSED,
       cnt(&GWKGeometry::_DynGetNumVertUnused, &GWKGeometryDyn::numVertUnused)},
      {"_DynGetNumPolyIllegal", ERR_DYN_NUM_POLY_ILLEGAL,
       cnt(&GWKGeometry::_DynGetNumPolyIllegal, &GWKGeometryDyn::numPolyIllegal)},
      {"_DynGetNumPolyTris", ERR_DYN_NUM_POLY_TRIS,
       cnt(&GWKGeometry::_DynGetNumPolyTris, &GWKGeometryDyn::numPolyTris)},
      {"_DynGetNumPolyQuads", ERR_DYN_NUM_POLY_QUADS,
       cnt(&GWKGeometry::_DynGetNumPolyQuads, &GWKGeometryDyn::numPolyQuads)},
      {"_DynGetNumPolyFivePlus", ERR_DYN_NUM_POLY_FIVE_PLUS,
       cnt(&GWKGeometry::_DynGetNumPolyFivePlus, &GWKGeometryDyn::numPolyFivePlus)},
      {"_DynGetNumPolyTwoMinus", ERR_DYN_NUM_POLY_TWO_MINUS,
       cnt(&GWKGeometry::_DynGetNumPolyTwoMinus, &GWKGeometryDyn::numPolyTwoMinus)},
      {"_DynGetNumEdges", ERR_DYN_NUM_EDGES,
       cnt(&GWKGeometry::_DynGetNumEdges, &GWKGeometryDyn::numEdges)},
      {"_DynGetEdges", ERR_DYN_EDGES, [](GWKGeometry& g) { return g._DynGetEdges() != nullptr; }},
      {"_DynGetVertAdjEdgeNum", ERR_DYN_VERT_ADJ_EDGE_NUM,
       [](GWKGeometry& g) { return g._DynGetVertAdjEdgeNum() != nullptr; }},
      {"_DynGetVertAdjEdgeArr", ERR_DYN_VERT_ADJ_EDGE_ARR,
       [](GWKGeometry& g) { return g._DynGetVertAdjEdgeArr() != nullptr; }},
      {"_DynGetEdgeAdjPolyNum", ERR_DYN_EDGE_ADJ_POLY_NUM,
       [](GWKGeometry& g) { return g._DynGetEdgeAdjPolyNum() != nullptr; }},
      {"_DynGetEdgeAdjPolyArr", ERR_DYN_EDGE_ADJ_POLY_ARR,
       [](GWKGeometry& g) { return g._DynGetEdgeAdjPolyArr() != nullptr; }},
      {"_DynGetVertAdjVertNum", ERR_DYN_VERT_ADJ_VERT_NUM,
       [](GWKGeometry& g) { return g._DynGetVertAdjVertNum() != nullptr; }},
      {"_DynGetVertAdjVertArr", ERR_DYN_VERT_ADJ_VERT_ARR,
       [](GWKGeometry& g) { return g._DynGetVertAdjVertArr() != nullptr; }},
      {"_DynGetVertAdjPolyNum", ERR_DYN_VERT_ADJ_POLY_NUM,
       [](GWKGeometry& g) { return g._DynGetVertAdjPolyNum() != nullptr; }},
      {"_DynGetVertAdjPolyArr", ERR_DYN_VERT_ADJ_POLY_ARR,
       [](GWKGeometry& g) { return g._DynGetVertAdjPolyArr() != nullptr; }},
      {"_DynGetPolyNodeFlags", ERR_DYN_POLY_NODE_FLAGS,
       [](GWKGeometry& g) { return g._DynGetPolyNodeFlags() != nullptr; }},
      {"_DynGetPolyVIndOffset", ERR_DYN_POLY_VIND_OFFSET,
       [](GWKGeometry& g) { return g._DynGetPolyVIndOffset() != nullptr; }},
      {"_DynGetPolyEInd", ERR_DYN_POLY_EIND,
       [](GWKGeometry& g) { return g._DynGetPolyEInd() != nullptr; }},
      {"_DynGetPolyFlags", ERR_DYN_POLY_FLAGS,
       [](GWKGeometry& g) { return g._DynGetPolyFlags() != nullptr; }},
      {"_DynGetPolyAreas", ERR_DYN_POLY_AREAS,
       [](GWKGeometry& g) { return g._DynGetPolyAreas() != nullptr; }},
      {"_DynGetPolyCenters", ERR_DYN_POLY_CENTERS,
       [](GWKGeometry& g) { return g._DynGetPolyCenters() != nullptr; }},
      {"_DynGetPolyNrm", ERR_DYN_POLY_NRM,
       [](GWKGeometry& g) { return g._DynGetPolyNrm() != nullptr; }},
  };
}

// The accessors of the vertex-related items.
std::vector<Accessor> VertexAccessors() {
  return {
      {"_DynGetOctree", ERR_DYN_OCTREE,
       [](GWKGeometry& g) { return g._DynGetOctree() != nullptr; }},
      {"_DynGetVertAvrgDistToAdjVert", ERR_DYN_VERT_AVRG_DIST,
       [](GWKGeometry& g) { return g._DynGetVertAvrgDistToAdjVert() != nullptr; }},
      {"_DynGetNumVertBL", ERR_DYN_NUM_VERT_BL,
       [](GWKGeometry& g) { return g._DynGetNumVertBL() > 0; }},
      {"_DynGetVertBLIntIdx", ERR_DYN_VERT_BL_INT_IDX,
       [](GWKGeometry& g) { return g._DynGetVertBLIntIdx() != nullptr; }},
      {"_DynGetVertBLVertIdx", ERR_DYN_VERT_BL_VERT_IDX,
       [](GWKGeometry& g) { return g._DynGetVertBLVertIdx() != nullptr; }},
      {"_DynGetNumVertI", ERR_DYN_NUM_VERT_I,
       [](GWKGeometry& g) { return g._DynGetNumVertI() > 0; }},
      {"_DynGetVertIID", ERR_DYN_VERT_IID,
       [](GWKGeometry& g) {
         int32_t dummy = 0;
         int32_t* num = &dummy;
         int32_t** heads = &num;
         bool ok = g._DynGetVertIID(&num, &heads) != nullptr;
         EXPECT_TRUE(ok || (num == nullptr && heads == nullptr));
         return ok;
       }},
      {"_DynGetVertICtr", ERR_DYN_VERT_I_CTR,
       [](GWKGeometry& g) { return g._DynGetVertICtr() != nullptr; }},
      {"_DynGetVertIArea", ERR_DYN_VERT_I_AREA,
       [](GWKGeometry& g) { return g._DynGetVertIArea() != nullptr; }},
      {"_DynGetVertIOctree", ERR_DYN_VERT_I_OCTREE,
       [](GWKGeometry& g) { return g._DynGetVertIOctree() != nullptr; }},
      {"_DynGetVertNrm", ERR_DYN_VERT_NRM,
       [](GWKGeometry& g) { return g._DynGetVertNrm() != nullptr; }},
      {"_DynGetVertUvw", ERR_DYN_VERT_UVW,
       [](GWKGeometry& g) { return g._DynGetVertUvw() != nullptr; }},
      {"_DynGetVertCol", ERR_DYN_VERT_COL,
       [](GWKGeometry& g) { return g._DynGetVertCol() != nullptr; }},
  };
}

std::vector<Accessor> AllAccessors() {
  auto a = TopologyAccessors();
  for (auto& v : VertexAccessors()) a.push_back(v);
  return a;
}

// Checks the items against each other and against the polygon list.
void ExpectConsistentTopology(GWKGeometry& g) {
  const int32_t nv = g.numVert;
  int32_t* adjNum = g._DynGetVertAdjVertNum();
  int32_t** adj = g._DynGetVertAdjVertArr();
  int32_t* eNum = g._DynGetVertAdjEdgeNum();
  int32_t** eArr = g._DynGetVertAdjEdgeArr();
  GWKEdge* edges = g._DynGetEdges();
  int32_t ne = g._DynGetNumEdges();
  int32_t* eind = g._DynGetPolyEInd();
  int32_t* epNum = g._DynGetEdgeAdjPolyNum();
  int32_t** epArr = g._DynGetEdgeAdjPolyArr();
  int32_t* vpNum = g._DynGetVertAdjPolyNum();
  int32_t** vpArr = g._DynGetVertAdjPolyArr();
  int32_t* offset = g._DynGetPolyVIndOffset();
  ASSERT_TRUE(adjNum && adj && eNum && eArr && edges && eind && epNum && epArr && vpNum && vpArr &&
              offset);
  // The k-th edge of a vertex joins it with its k-th neighbour.
  for (int32_t v = 0; v < nv; ++v) {
    ASSERT_EQ(eNum[v], adjNum[v]);
    for (int32_t k = 0; k < adjNum[v]; ++k) {
      const GWKEdge& e = edges[eArr[v][k]];
      std::set<int32_t> ends{e.a, e.b}, want{v, adj[v][k]};
      EXPECT_EQ(ends, want);
    }
  }
  for (int32_t e = 0; e < ne; ++e) EXPECT_LE(edges[e].a, edges[e].b);
  // Per node: the side's edge, its polygon on that edge, the polygon at the vertex.
  int64_t node = 0, sides = 0;
  for (int32_t p = 0; p < g.numPoly; ++p) {
    int32_t n = g.polyVNum[p];
    EXPECT_EQ(offset[p], node);
    for (int32_t k = 0; k < n; ++k) {
      int32_t v = g.polyVInd[node + k], w = g.polyVInd[node + (k + 1) % n];
      int32_t e = eind[node + k];
      ASSERT_GE(e, 0);
      ASSERT_LT(e, ne);
      std::set<int32_t> ends{edges[e].a, edges[e].b}, want{v, w};
      EXPECT_EQ(ends, want);
      std::vector<int32_t> onEdge = List(epArr[e], epNum[e]);
      EXPECT_NE(std::find(onEdge.begin(), onEdge.end(), p), onEdge.end());
      std::vector<int32_t> atVert = List(vpArr[v], vpNum[v]);
      EXPECT_NE(std::find(atVert.begin(), atVert.end(), p), atVert.end());
    }
    node += n;
  }
  for (int32_t e = 0; e < ne; ++e) sides += epNum[e];
  EXPECT_EQ(sides, g.NodeCount());
  int64_t atVerts = 0;
  for (int32_t v = 0; v < nv; ++v) atVerts += vpNum[v];
  EXPECT_EQ(atVerts, g.NodeCount());
}

}  // namespace

TEST(DynCache, EveryAccessorCodeNamesItsAccessor) {
  for (const Accessor& a : AllAccessors()) {
    std::string want = std::string("the dynamic geometry function ") + a.name + "() failed.";
    EXPECT_EQ(ErrorMessage(a.code), want) << a.name;
  }
}

TEST(DynCache, NoPositionsOrNoVerticesAnswerNothing) {
  GWKGeometry none;
  GWKGeometry zero;
  FillMesh(zero, {}, {});  // a one-element position block, numVert 0
  ASSERT_NE(zero.vertPos, nullptr);
  for (GWKGeometry* g : {&none, &zero}) {
    int64_t used = g->header.used;
    for (const Accessor& a : AllAccessors()) EXPECT_FALSE(a.get(*g)) << a.name;
    EXPECT_EQ(g->_DynGetNumVertUnused(), 0);
    EXPECT_EQ(g->_DynGetNumEdges(), 0);
    EXPECT_EQ(g->header.used, used);
  }
  EXPECT_FALSE(none._DynCompute(DYN_EDGES));
  EXPECT_TRUE(zero._DynCompute(DYN_EDGES));
}

TEST(DynCache, VerticesWithoutPolygons) {
  GWKGeometry g;
  FillMesh(g, UnitSquare(), {});
  EXPECT_EQ(g._DynGetNumVertUnused(), 4);
  EXPECT_EQ(g._DynGetNumVertUsed(), 0);
  EXPECT_EQ(g._DynGetNumEdges(), 0);
  ASSERT_NE(g._DynGetEdges(), nullptr);
  for (int32_t v = 0; v < 4; ++v) {
    EXPECT_EQ(g._DynGetVertAdjVertNum()[v], 0);
    EXPECT_EQ(g._DynGetVertAdjEdgeNum()[v], 0);
    EXPECT_EQ(g._DynGetVertAdjPolyNum()[v], 0);
  }
  EXPECT_NE(g._DynGetEdgeAdjPolyNum(), nullptr);
  EXPECT_NE(g._DynGetPolyFlags(), nullptr);
}

TEST(DynCache, SingleQuad) {
  GWKGeometry g;
  FillMesh(g, UnitSquare(), {{0, 1, 2, 3}});
  EXPECT_EQ(AdjVert(g, 0), (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(AdjVert(g, 1), (std::vector<int32_t>{2, 0}));
  EXPECT_EQ(Edges(g), (std::vector<std::pair<int32_t, int32_t>>{{0, 1}, {0, 3}, {1, 2}, {2, 3}}));
  EXPECT_EQ(List(g._DynGetVertAdjEdgeArr()[0], 2), (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(List(g._DynGetPolyEInd(), 4), (std::vector<int32_t>{0, 2, 3, 1}));
  for (int32_t e = 0; e < 4; ++e) EXPECT_EQ(g._DynGetEdgeAdjPolyNum()[e], 1);
  EXPECT_EQ(g._DynGetNumPolyQuads(), 1);
  EXPECT_EQ(g._DynGetNumPolyTris(), 0);
  EXPECT_EQ(g._DynGetNumPolyIllegal(), 0);
  EXPECT_EQ(g._DynGetNumVertUnused(), 0);
  EXPECT_EQ(g._DynGetPolyFlags()[0], POLY_FLAG_CONVEX);
  ExpectVec(g._DynGetPolyNrm()[0], 0, 0, 1);
  EXPECT_FLOAT_EQ(g._DynGetPolyAreas()[0], 1.0f);
  ExpectVec(g._DynGetPolyCenters()[0], 0.5f, 0.5f, 0);
  // Right angles: cosine stored as a positive zero.
  for (int32_t k = 0; k < 4; ++k) {
    GWKNodeFlags f = g._DynGetPolyNodeFlags()[k];
    EXPECT_EQ(f.unused, 0);
    EXPECT_EQ(f.flags, NODE_FLAG_CONVEX);
    EXPECT_EQ(f.cosine.bits(), 0);
  }
  ExpectConsistentTopology(g);
}

TEST(DynCache, TwoTrianglesShareOneEdge) {
  GWKGeometry g;
  FillMesh(g, UnitSquare(), {{0, 1, 2}, {0, 2, 3}});
  ASSERT_EQ(g._DynGetNumEdges(), 5);
  int32_t shared = 0;
  for (int32_t e = 0; e < 5; ++e) {
    GWKEdge ed = g._DynGetEdges()[e];
    int32_t want = (ed.a == 0 && ed.b == 2) ? 2 : 1;
    shared += want == 2;
    EXPECT_EQ(g._DynGetEdgeAdjPolyNum()[e], want) << ed.a << "-" << ed.b;
  }
  EXPECT_EQ(shared, 1);
  EXPECT_EQ(g._DynGetNumPolyTris(), 2);
  ExpectConsistentTopology(g);
}

// Closed manifold fixtures: every edge has two sides, Euler characteristic 2,
// outward unit normals, positive areas, centres on the faces.
TEST(DynCache, ClosedFixtures) {
  struct Case {
    const char* name;
    void (*fill)(GWKGeometry&);
    int32_t edges;
    float area;  // of each face
  };
  for (const Case& c :
       {Case{"cube", FillCube, 12, 1.0f}, Case{"octahedron", FillOctahedron, 12, 0.8660254f}}) {
    SCOPED_TRACE(c.name);
    GWKGeometry g;
    c.fill(g);
    ASSERT_EQ(g._DynGetNumEdges(), c.edges);
    EXPECT_EQ(g.numVert - c.edges + g.numPoly, 2);
    for (int32_t e = 0; e < c.edges; ++e) EXPECT_EQ(g._DynGetEdgeAdjPolyNum()[e], 2);
    GWKVec3* nrm = g._DynGetPolyNrm();
    GWKVec3* ctr = g._DynGetPolyCenters();
    for (int32_t p = 0; p < g.numPoly; ++p) {
      EXPECT_NEAR(std::sqrt(nrm[p].x * nrm[p].x + nrm[p].y * nrm[p].y + nrm[p].z * nrm[p].z), 1.0f,
                  1e-6f);
      // Outward: the normal points away from the solid's centre.
      float mid = c.fill == FillCube ? 0.5f : 0.0f;
      EXPECT_GT(
          nrm[p].x * (ctr[p].x - mid) + nrm[p].y * (ctr[p].y - mid) + nrm[p].z * (ctr[p].z - mid),
          0.0f);
      EXPECT_NEAR(g._DynGetPolyAreas()[p], c.area, 1e-5f);
      EXPECT_EQ(g._DynGetPolyFlags()[p], POLY_FLAG_CONVEX);
    }
    ExpectConsistentTopology(g);
  }
}

// A planar L-shaped hexagon: only the corner at (1, 1) is concave; normal and
// area do not depend on which corner comes first, in any plane and winding.
TEST(DynCache, LShapedHexagon) {
  const float l[6][2] = {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}};
  struct Plane {
    const char* name;
    GWKVec3 (*place)(float u, float v);
    GWKVec3 normal;  // of the counter-clockwise (u, v) order
  };
  const Plane planes[] = {
      {"xy", [](float u, float v) { return GWKVec3(u, v, 3); }, GWKVec3(0, 0, 1)},
      {"zx", [](float u, float v) { return GWKVec3(v, -2, u); }, GWKVec3(0, 1, 0)},
      {"yz", [](float u, float v) { return GWKVec3(5, u, v); }, GWKVec3(1, 0, 0)},
  };
  for (const Plane& pl : planes)
    for (bool reversed : {false, true})
      for (int32_t first = 0; first < 6; ++first) {
        SCOPED_TRACE(std::string(pl.name) + (reversed ? " reversed" : "") + " first " +
                     std::to_string(first));
        std::vector<GWKVec3> pos;
        for (auto& c : l) pos.push_back(pl.place(c[0], c[1]));
        std::vector<int32_t> poly;
        for (int32_t k = 0; k < 6; ++k) {
          int32_t step = reversed ? -k : k;
          poly.push_back(((first + step) % 6 + 6) % 6);
        }
        GWKGeometry g;
        FillMesh(g, pos, {poly});
        GWKNodeFlags* f = g._DynGetPolyNodeFlags();
        for (int32_t k = 0; k < 6; ++k)
          EXPECT_EQ(f[k].flags, poly[k] == 3 ? 0 : NODE_FLAG_CONVEX) << "corner " << poly[k];
        float s = reversed ? -1.0f : 1.0f;
        ExpectVec(g._DynGetPolyNrm()[0], s * pl.normal.x, s * pl.normal.y, s * pl.normal.z);
        EXPECT_NEAR(g._DynGetPolyAreas()[0], 3.0f, 1e-5f);
        EXPECT_EQ(g._DynGetPolyFlags()[0], 0);
      }
}

TEST(DynCache, StraightFirstCornerTakesTheNormalAtTheNext) {
  GWKGeometry g;
  // Corner 0 lies on the line from corner 3 to corner 1.
  FillMesh(g, {{1, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 0, 0}}, {{0, 1, 2, 3}});
  EXPECT_FLOAT_EQ((float)g._DynGetPolyNodeFlags()[0].cosine, -1.0f);
  ExpectVec(g._DynGetPolyNrm()[0], 0, 0, 1);
  EXPECT_NEAR(g._DynGetPolyAreas()[0], 1.0f, 1e-6f);
}

// The normal's corner record formed from the positions alone is the one read
// from the node flags, for polygons whose first corners are sharp, straight,
// degenerate or reflex, in both turning senses, flat and bent, up to six
// corners; and the normal at it is the cache's.
TEST(DynCache, NormalCornerFromPositionsIsTheNodeFlagsOne) {
  GWKGeometry g;
  FillMesh(g,
           {{0, 0, 0},
            {1, 0, 0},
            {1, 1e-4f, 0},
            {1e-7f, 0, 0},
            {1, 1, 0},
            {2, 0, 0},
            {2, 1, 0},
            {3, 0, 0},
            {3, 1, 0},
            {0, 1, 0},
            {0.5f, 1, 0},
            {0, 2, 0},
            {2, 1, 0.7f},
            {1, 2, -0.4f},
            {4, 0, 0},
            {6, 0, 0},
            {6, 1, 0}},
           {
               {0, 1, 2},           // sliver, sharp first corner
               {2, 1, 0},           // the same turned the other way
               {0, 4, 3},           // a side shorter than 1e-6
               {0, 1, 7},           // every corner straight
               {1, 5, 6, 0},        // straight first corner
               {10, 0, 6, 11},      // reflex first corner
               {0, 10, 11, 6},      // reflex second corner, turned
               {1, 5, 12, 13},      // bent out of the plane
               {1, 5, 7, 8, 9, 0},  // two straight corners first
               {7, 14, 15, 16, 8},  // a straight corner between others
           });
  const GWKNodeFlags* f = g._DynGetPolyNodeFlags();
  const GWKVec3* nrm = g._DynGetPolyNrm();
  ASSERT_TRUE(f && nrm);
  int64_t node = 0;
  for (int32_t p = 0; p < g.numPoly; ++p) {
    SCOPED_TRACE(p);
    const int32_t n = g.polyVNum[p];
    const int32_t* ind = g.polyVInd + node;
    const uint16_t corner = dyn::NormalCornerOf(g.vertPos, ind, n);
    EXPECT_EQ(corner, dyn::NormalCorner(f + node, n));
    const GWKVec3 at = dyn::CornerNormal(g.vertPos, ind, n, corner);
    EXPECT_EQ(std::memcmp(&at, &nrm[p], sizeof at), 0);
    node += n;
  }
}

// The corner a polygon normal is taken at is the first whose cosine has a
// magnitude below 1, for every half value at corner 0 (infinities, NaNs,
// subnormals, both zeros, 1 and the values either side): corner 0 is convex
// and corner 1 not, so the two choices give opposite normals.
TEST(DynCache, PolygonNormalCornerForEveryHalfCosine) {
  const GWKVec3 pos[3] = {GWKVec3(0, 0, 0), GWKVec3(1, 0, 0), GWKVec3(0, 1, 0)};
  const int32_t ind[3] = {0, 1, 2};
  GWKNodeFlags f[3] = {};
  f[0].flags = NODE_FLAG_CONVEX;
  f[1].cosine = half(0.5f);
  f[2].cosine = half(0.5f);
  int32_t wrong = 0;
  for (uint32_t bits = 0; bits <= 0xffff; ++bits) {
    f[0].cosine.setBits((uint16_t)bits);
    const bool first = std::fabs((float)f[0].cosine) < 1.0f;
    const GWKVec3 n = dyn::PolygonNormal(pos, 3, ind, 3, f);
    wrong += n.z != (first ? 1.0f : -1.0f);
  }
  EXPECT_EQ(wrong, 0);
}

TEST(DynCache, EveryTriangleCornerIsConvex) {
  const std::vector<std::vector<GWKVec3>> tris = {
      {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},      // counter-clockwise
      {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}},      // clockwise
      {{0, 0, 0}, {10, 0, 0}, {5, 0.1f, 0}},  // obtuse
      {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}},      // degenerate
  };
  for (const auto& t : tris) {
    GWKGeometry g;
    FillMesh(g, t, {{0, 1, 2}});
    for (int32_t k = 0; k < 3; ++k) EXPECT_EQ(g._DynGetPolyNodeFlags()[k].flags, NODE_FLAG_CONVEX);
    EXPECT_EQ(g._DynGetPolyFlags()[0], POLY_FLAG_CONVEX);
  }
  // Equilateral corners: cosine 0.5 as a half.
  GWKGeometry g;
  FillMesh(g, {{0, 0, 0}, {1, 0, 0}, {0.5f, 0.8660254f, 0}}, {{0, 1, 2}});
  for (int32_t k = 0; k < 3; ++k)
    EXPECT_NEAR((float)g._DynGetPolyNodeFlags()[k].cosine, 0.5f, 1e-3f);
}

// Illegal polygons: fewer than three corners, a repeated index (neighbouring
// or not), an index out of range. Each is counted once, flagged 0x80 only,
// and no item reads or writes outside the arrays.
TEST(DynCache, IllegalPolygons) {
  struct Case {
    const char* name;
    std::vector<int32_t> poly;
  };
  const Case cases[] = {
      {"no corners", {}},
      {"one corner", {2}},
      {"two corners", {0, 1}},
      {"repeat apart", {0, 1, 0, 2}},
      {"repeat next", {0, 0, 1, 2}},
      {"negative", {0, -1, 2}},
      {"too high", {0, 1, 4}},
      {"far too high", {0, 1, 2, 2000000000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GWKGeometry g;
    FillMesh(g, UnitSquare(), {{0, 1, 2, 3}, c.poly, {0, 2, 3}});
    for (const Accessor& a : TopologyAccessors()) EXPECT_TRUE(a.get(g)) << a.name;
    EXPECT_EQ(g._DynGetNumPolyIllegal(), 1);
    EXPECT_EQ(g._DynGetPolyFlags()[0], POLY_FLAG_CONVEX);
    EXPECT_EQ(g._DynGetPolyFlags()[1], POLY_FLAG_ILLEGAL);
    EXPECT_EQ(g._DynGetPolyFlags()[2], POLY_FLAG_CONVEX);
    EXPECT_EQ(g._DynGetNumPolyTwoMinus(), c.poly.size() < 3 ? 1 : 0);
    // The legal neighbours keep their own data.
    ExpectVec(g._DynGetPolyNrm()[2], 0, 0, 1);
    EXPECT_NEAR(g._DynGetPolyAreas()[2], 0.5f, 1e-6f);
  }
}

TEST(DynCache, OutOfRangePolygonContributesNothing) {
  GWKGeometry g;
  FillMesh(g, UnitSquare(), {{0, 1, 7}, {0, 1, 2}});
  EXPECT_EQ(g._DynGetNumVertUsed(), 3);  // vertex 3 unused; 7 is no vertex
  EXPECT_EQ(g._DynGetNumEdges(), 3);
  EXPECT_EQ(List(g._DynGetPolyEInd(), 3), (std::vector<int32_t>{-1, -1, -1}));
  EXPECT_EQ(List(g._DynGetVertAdjPolyArr()[0], g._DynGetVertAdjPolyNum()[0]),
            (std::vector<int32_t>{1}));
  ExpectVec(g._DynGetPolyNrm()[0], 0, 0, 0);
  EXPECT_EQ(g._DynGetPolyAreas()[0], 0.0f);
  ExpectVec(g._DynGetPolyCenters()[0], 0, 0, 0);
  for (int32_t k = 0; k < 3; ++k) EXPECT_EQ(g._DynGetPolyNodeFlags()[k].flags, 0);
}

// A vertex adjacent to itself (a one-corner polygon, a corner repeated next to
// itself) gets its own edge; the edge table holds every edge the adjacency makes.
TEST(DynCache, SelfAdjacentVerticesGetTheirOwnEdge) {
  const PolyList cases[] = {
      {{1}},
      {{0, 0, 1, 2}},
      {{0, 0, 0}},
      {{1}, {2}, {3}, {0, 0, 1, 1, 2, 2, 3, 3}},
  };
  for (const PolyList& polys : cases) {
    GWKGeometry g;
    FillMesh(g, UnitSquare(), polys);
    using EdgeSet = std::set<std::pair<int32_t, int32_t>>;
    EdgeSet want;
    for (const auto& p : polys)
      for (size_t k = 0; k < p.size(); ++k) {
        int32_t v = p[k], w = p[(k + 1) % p.size()];
        want.insert({std::min(v, w), std::max(v, w)});
      }
    auto e = Edges(g);
    EXPECT_EQ(EdgeSet(e.begin(), e.end()), want);
    EXPECT_EQ(e.size(), want.size());
    ExpectConsistentTopology(g);
  }
}

// More than 255 polygons, neighbours and edges at one vertex must neither wrap
// nor overflow a list.
TEST(DynCache, FanOf300Triangles) {
  GWKGeometry g;
  FillFan(g, 300);
  for (const Accessor& a : TopologyAccessors()) EXPECT_TRUE(a.get(g)) << a.name;
  EXPECT_EQ(g._DynGetVertAdjPolyNum()[0], 300);
  EXPECT_EQ(g._DynGetVertAdjVertNum()[0], 300);
  EXPECT_EQ(g._DynGetVertAdjEdgeNum()[0], 300);
  std::vector<int32_t> polys = List(g._DynGetVertAdjPolyArr()[0], 300);
  for (int32_t i = 0; i < 300; ++i) EXPECT_EQ(polys[i], i);
  std::vector<int32_t> rim = AdjVert(g, 0);
  for (int32_t i = 0; i < 300; ++i) EXPECT_EQ(rim[i], i + 1);
  EXPECT_EQ(g._DynGetNumEdges(), 600);
  for (int32_t e = 0; e < 600; ++e) {
    GWKEdge ed = g._DynGetEdges()[e];
    EXPECT_EQ(g._DynGetEdgeAdjPolyNum()[e], ed.a == 0 ? 2 : 1);
  }
  EXPECT_EQ(g._DynGetNumPolyIllegal(), 0);
  for (int32_t p = 0; p < 300; ++p) {
    ExpectVec(g._DynGetPolyNrm()[p], 0, 0, 1);
    EXPECT_GT(g._DynGetPolyAreas()[p], 0.0f);
  }
  ExpectConsistentTopology(g);

  // The same fan 256 times over one edge: 256 sides on the edge (0, 1).
  GWKGeometry h;
  PolyList many(256, std::vector<int32_t>{0, 1, 2});
  FillMesh(h, UnitSquare(), many);
  EXPECT_EQ(h._DynGetVertAdjPolyNum()[0], 256);
  EXPECT_EQ(h._DynGetEdgeAdjPolyNum()[0], 256);
  ExpectConsistentTopology(h);
}

TEST(DynCache, PrerequisitesAreComputedAndKept) {
  GWKGeometry g;
  FillCube(g);
  ASSERT_NE(g._DynGetEdgeAdjPolyArr(), nullptr);
  EXPECT_NE(g.dyn.polyEInd, nullptr);
  EXPECT_NE(g.dyn.edges, nullptr);
  EXPECT_NE(g.dyn.vertAdjVertArr, nullptr);
  EXPECT_EQ(g.dyn.vertAdjPolyArr, nullptr);  // not needed, not computed
  ASSERT_NE(g._DynGetPolyAreas(), nullptr);
  EXPECT_NE(g.dyn.polyNrm, nullptr);
  EXPECT_NE(g.dyn.polyNodeFlags, nullptr);
  // A second call hands out the same block.
  GWKEdge* edges = g.dyn.edges;
  EXPECT_EQ(g._DynGetEdges(), edges);
}

TEST(DynCache, FreeAllMarksEverythingNotComputedAndRecomputes) {
  GWKGeometry g;
  FillCube(g);
  for (const Accessor& a : TopologyAccessors()) ASSERT_TRUE(a.get(g)) << a.name;
  g._DynFree(DYN_ALL);
  const GWKGeometryDyn& d = g.dyn;
  for (int32_t c : {d.numVertUsed, d.numVertUnused, d.numPolyIllegal, d.numPolyTris, d.numPolyQuads,
                    d.numPolyFivePlus, d.numPolyTwoMinus, d.numEdges, d.numVertBL, d.numVertI})
    EXPECT_EQ(c, -1);
  EXPECT_EQ(d.edges, nullptr);
  EXPECT_EQ(d.polyNrm, nullptr);
  EXPECT_EQ(g._DynGetNumEdges(), 12);
  EXPECT_EQ(g._DynGetNumPolyQuads(), 6);
}

// Under every memory limit an item either comes out whole or fails without
// leaving a block behind that no member holds; lifting the limit recomputes it.
TEST(DynCache, RefusedAllocationsFailTheItemCleanly) {
  for (const Accessor& a : AllAccessors()) {
    SCOPED_TRACE(a.name);
    GWKGeometry g;
    FillFan(g, 5);
    // Per-node UVWs and colours, so that their vertex means exist.
    AddArray(g, &g.polyNUvw, g.NodeCount(), [](int64_t i) { return GWKVec3((float)i, 0, 0); });
    AddArray(g, &g.polyNCol, g.NodeCount(), [](int64_t) { return GWKVec4(1, 1, 1, 1); });
    const int64_t base = g.header.used;
    bool done = false;
    for (int64_t extra = 0; !done && extra < 20000; extra += 8) {
      g._DynFree(DYN_ALL);
      g.header.limitOn = 1;
      g.header.limit = base + extra;
      done = a.get(g);
      g.header.limitOn = 0;
      g._DynFree(DYN_ALL);
      ASSERT_EQ(g.header.used, base);
    }
    EXPECT_TRUE(done);
    EXPECT_TRUE(a.get(g));
  }
}

// Asked for together, the adjacent vertices and the polygons at every vertex
// come from one walk over the polygons: the lists are those each item builds
// on its own, serial and on threads (a grid large enough for the threaded
// walks), with repeated corners, an index out of range, five corners and a
// vertex no polygon uses. Refused allocations leave nothing behind.
TEST(DynCache, VertexAdjacenciesTogetherMatchEachAlone) {
  const int32_t bothAdj = DYN_VERT_ADJ_VERT | DYN_VERT_ADJ_POLY;
  std::vector<GWKVec3> pos;
  PolyList polys;
  const int32_t side = 91;
  for (int32_t y = 0; y < side; ++y)
    for (int32_t x = 0; x < side; ++x) pos.push_back(GWKVec3((float)x, (float)y, 0.01f * (x % 3)));
  for (int32_t y = 0; y + 1 < side; ++y)
    for (int32_t x = 0; x + 1 < side; ++x) {
      const int32_t v = y * side + x;
      polys.push_back({v, v + 1, v + side + 1});
      polys.push_back({v, v + side + 1, v + side});
    }
  polys.push_back({0, 1, 0, 2});
  polys.push_back({5, 5, 6});
  polys.push_back({3, 4, (int32_t)pos.size() + 3});
  polys.push_back({7, 8, 9, 10, 11});
  pos.push_back(GWKVec3(9, 9, 9));
  for (int32_t threading : {0, 1}) {
    SCOPED_TRACE(threading);
    GWKGeometry alone, both;
    FillMesh(alone, pos, polys);
    FillMesh(both, pos, polys);
    alone.threading = both.threading = threading;
    ASSERT_TRUE(both._DynCompute(bothAdj));
    ASSERT_TRUE(alone._DynGetVertAdjVertArr() && alone._DynGetVertAdjPolyArr());
    for (int32_t v = 0; v < alone.numVert; ++v) {
      ASSERT_EQ(AdjVert(both, v), AdjVert(alone, v)) << v;
      ASSERT_EQ(List(both._DynGetVertAdjPolyArr()[v], both._DynGetVertAdjPolyNum()[v]),
                List(alone._DynGetVertAdjPolyArr()[v], alone._DynGetVertAdjPolyNum()[v]))
          << v;
    }
  }
  GWKGeometry small;
  FillMesh(small, {pos.begin(), pos.begin() + 12}, {{0, 1, 0, 2}, {5, 5, 6}, {7, 8, 9, 10, 11}});
  const int64_t base = small.header.used;
  for (int64_t extra = 0;; extra += 8) {
    small.header.limitOn = 1;
    small.header.limit = base + extra;
    const bool done = small._DynCompute(bothAdj);
    small.header.limitOn = 0;
    if (done) break;
    small._DynFree(bothAdj);
    ASSERT_EQ(small.header.used, base) << extra;
  }
  EXPECT_EQ(AdjVert(small, 0), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(List(small._DynGetVertAdjPolyArr()[0], small._DynGetVertAdjPolyNum()[0]),
            (std::vector<int32_t>{0, 0}));
}

// Octrees placed in the cache are handed out while valid and destroyed when
// their items are freed (the sanitizer build reports any leak).
TEST(DynCache, OctreesAreFreedWithTheirItems) {
  GWKGeometry g;
  FillCube(g);
  auto build = [&g](GWKOctree* t) {
    return t->Build(g.vertPos, g.numVert, 12, nullptr, 0, 11, false, false, false, false, false, 0,
                    0, GetPointPos, nullptr, nullptr, false, nullptr, nullptr, true);
  };
  g.dyn.octree = new GWKOctree;
  ASSERT_EQ(build(g.dyn.octree), ERR_NONE);
  for (int32_t i = 0; i < g.numVert; ++i) {
    EXPECT_EQ(g.dyn.octree->positions[i].x, g.vertPos[i].x);
    EXPECT_EQ(g.dyn.octree->positions[i].z, g.vertPos[i].z);
  }
  EXPECT_EQ(g._DynGetOctree(), g.dyn.octree);
  g.dyn.vertIOctree = new GWKOctree[2];
  ASSERT_EQ(build(&g.dyn.vertIOctree[1]), ERR_NONE);
  const int64_t used = g.header.used;
  g._DynFree(DYN_OCTREE | DYN_VERT_I_OCTREE);
  EXPECT_EQ(g.dyn.octree, nullptr);
  EXPECT_EQ(g.dyn.vertIOctree, nullptr);
  EXPECT_EQ(g.header.used, used);  // octrees account their own memory

  // An octree that is no longer valid is built again.
  g.dyn.octree = new GWKOctree;
  ASSERT_EQ(build(g.dyn.octree), ERR_NONE);
  g.dyn.octree->Clear();
  GWKOctree* again = g._DynGetOctree();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->valid, 1);
  EXPECT_EQ(again->count, g.numVert);
  g._DynFree(DYN_OCTREE);

  g.dyn.octree = new GWKOctree;
  ASSERT_EQ(build(g.dyn.octree), ERR_NONE);
  g.Clear();  // frees it as well
  EXPECT_EQ(g.dyn.octree, nullptr);
}
