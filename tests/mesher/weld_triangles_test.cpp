// Welding: joins within the 27-cell neighbourhood, the unwelded paths, collapsed
// triangles, normals and the vertex-normal cache, refusals, and whole extracted
// surfaces that must come out closed and manifold.
#include "mesher/weld_triangles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "mesher/polygonize.h"
#include "tests/mesher/mesher_test_util.h"

namespace {

using mesher_test::Index;
using mesher_test::OpenOrNonManifoldEdges;
using mesher_test::Soup;

// Count grid of the given resolution with the listed counts (x fastest).
void MakeCounts(GWKVoxelGrid& g, int32_t nx, int32_t ny, int32_t nz, std::vector<int> counts) {
  const int32_t res[3] = {nx, ny, nz};
  ASSERT_EQ(g.Create(res, BD_INT8, nullptr, true, false), 0);
  ASSERT_EQ((int64_t)counts.size(), g.voxelCount);
  for (size_t v = 0; v < counts.size(); ++v) static_cast<int8_t*>(g.data)[v] = (int8_t)counts[v];
}

// Two triangles over the unit square sharing the edge (1,0,0)-(0,1,0) bit for bit.
const float kSquare[18] = {0, 0, 0, 1, 0, 0, 0, 1, 0, /**/ 1, 0, 0, 1, 1, 0, 0, 1, 0};
// Corner normals of length 2 along +z.
const float kUp2[18] = {0, 0, 2, 0, 0, 2, 0, 0, 2, 0, 0, 2, 0, 0, 2, 0, 0, 2};

void ExpectCleared(const GWKGeometry& g, const char* what) {
  EXPECT_EQ(g.vertPos, nullptr) << what;
  EXPECT_EQ(g.numVert, 0) << what;
  EXPECT_EQ(g.numPoly, 0) << what;
  EXPECT_EQ(g.polyVInd, nullptr) << what;
  EXPECT_EQ(g.header.used, 0) << what << ": working memory must be released";
}

TEST(WeldTriangles, SharedEdgeWeldsWithinTheNeighbourhood) {
  struct Case {
    const char* name;
    int32_t res[3];
    std::vector<int> counts;
    int32_t wantVerts;
  } cases[] = {
      {"same cell", {1, 1, 1}, {2}, 4},
      {"x neighbours", {2, 1, 1}, {1, 1}, 4},
      {"z neighbours", {1, 1, 2}, {1, 1}, 4},
      {"diagonal neighbours", {2, 2, 2}, {1, 0, 0, 0, 0, 0, 0, 1}, 4},
      {"two cells apart", {3, 1, 1}, {1, 0, 1}, 6},
      {"two slices apart", {1, 1, 3}, {1, 0, 1}, 6},
  };
  for (const Case& c : cases) {
    GWKVoxelGrid counts;
    MakeCounts(counts, c.res[0], c.res[1], c.res[2], c.counts);
    GWKGeometry geo;
    ASSERT_EQ(BuildGeometryFromTriangles(geo, kSquare, nullptr, 2, &counts, 0.01f), 0) << c.name;
    EXPECT_EQ(geo.numVert, c.wantVerts) << c.name;
    ASSERT_EQ(geo.numPoly, 2) << c.name;
    EXPECT_EQ(geo.polyVNum[0], 3);
    EXPECT_EQ(geo.polyVNum[1], 3);
    if (c.wantVerts == 4) {
      const int32_t want[6] = {0, 1, 2, 1, 3, 2};
      for (int k = 0; k < 6; ++k) EXPECT_EQ(geo.polyVInd[k], want[k]) << c.name;
    }
  }
}

TEST(WeldTriangles, UnweldedPathsKeepEveryCorner) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  GWKVoxelGrid counts;
  MakeCounts(counts, 1, 1, 1, {2});
  struct Case {
    const char* name;
    const GWKVoxelGrid* grid;
    int32_t n;
    float dist;
    bool normalised;
  } cases[] = {
      {"distance 0 joins nothing", &counts, 2, 0.0f, true},
      {"no count grid", nullptr, 2, 0.5f, false},
      {"negative distance", &counts, 2, -1.0f, false},
      {"NaN distance", &counts, 2, nan, false},
      {"one triangle", &counts, 1, 10.0f, false},
  };
  for (const Case& c : cases) {
    GWKGeometry geo;
    ASSERT_EQ(BuildGeometryFromTriangles(geo, kSquare, kUp2, c.n, c.grid, c.dist), 0) << c.name;
    ASSERT_EQ(geo.numVert, 3 * c.n) << c.name;
    ASSERT_EQ(geo.numPoly, c.n) << c.name;
    ASSERT_NE(geo.polyNNrm, nullptr) << c.name;
    for (int32_t v = 0; v < 3 * c.n; ++v) {
      EXPECT_EQ(geo.polyVInd[v], v) << c.name;
      EXPECT_EQ(geo.vertPos[v].x, kSquare[3 * v]) << c.name;
      EXPECT_EQ(geo.vertPos[v].y, kSquare[3 * v + 1]) << c.name;
      EXPECT_EQ(geo.polyNNrm[v].z, c.normalised ? 1.0f : 2.0f) << c.name;
    }
  }
}

TEST(WeldTriangles, CloseCornersMeetAtTheirMean) {
  // The second triangle's shared corners are 0.001 off the first's.
  float tri[18];
  for (int f = 0; f < 18; ++f) tri[f] = kSquare[f];
  tri[9] += 0.001f;   // (1, 0, 0)
  tri[16] += 0.001f;  // (0, 1, 0)
  GWKVoxelGrid counts;
  MakeCounts(counts, 2, 1, 1, {1, 1});
  GWKGeometry geo;
  ASSERT_EQ(BuildGeometryFromTriangles(geo, tri, nullptr, 2, &counts, 0.01f), 0);
  ASSERT_EQ(geo.numVert, 4);
  EXPECT_FLOAT_EQ(geo.vertPos[1].x, 1.0005f);
  EXPECT_FLOAT_EQ(geo.vertPos[2].y, 1.0005f);
  // Just beyond the distance nothing joins.
  GWKGeometry far;
  ASSERT_EQ(BuildGeometryFromTriangles(far, tri, nullptr, 2, &counts, 0.0009f), 0);
  EXPECT_EQ(far.numVert, 6);
}

TEST(WeldTriangles, SeamCornersJoinOnlyTheirTwinsAndStayPut) {
  // Only x = 1 is a seam face. The second triangle's (1, 0, 0) is moved by dx; its
  // (0, 1, 0) always 0.001 off, an inner pair that meets at its mean.
  const float box[6] = {-5, -5, -5, 1, 5, 5};
  struct Case {
    const char* name;
    float x;  // second triangle's copy of (1, 0, 0)
    int32_t wantVerts;
  } cases[] = {
      {"bit for bit", 1.0f, 4},
      {"one float step", std::nextafter(1.0f, 2.0f), 4},
      {"within the weld distance", 1.001f, 5},
  };
  for (const Case& c : cases) {
    float tri[18];
    for (int f = 0; f < 18; ++f) tri[f] = kSquare[f];
    tri[9] = c.x;
    tri[16] += 0.001f;
    GWKVoxelGrid counts;
    MakeCounts(counts, 2, 1, 1, {1, 1});
    GWKGeometry geo;
    ASSERT_EQ(BuildGeometryFromTriangles(geo, tri, nullptr, 2, &counts, 0.01f, box), 0) << c.name;
    ASSERT_EQ(geo.numVert, c.wantVerts) << c.name;
    EXPECT_EQ(geo.vertPos[1].x, 1.0f) << c.name << ": a seam vertex never moves";
    EXPECT_FLOAT_EQ(geo.vertPos[2].y, 1.0005f) << c.name;
  }
}

TEST(WeldTriangles, CollapsedTrianglesAreDropped) {
  // A sliver whose corners lie within the distance of each other, beside the square.
  float tri[27];
  for (int f = 0; f < 18; ++f) tri[f] = kSquare[f];
  const float sliver[9] = {5, 5, 5, 5.001f, 5, 5, 5, 5.001f, 5};
  for (int f = 0; f < 9; ++f) tri[18 + f] = sliver[f];
  GWKVoxelGrid counts;
  MakeCounts(counts, 3, 1, 1, {2, 0, 1});
  GWKGeometry geo;
  ASSERT_EQ(BuildGeometryFromTriangles(geo, tri, nullptr, 3, &counts, 0.01f), 0);
  EXPECT_EQ(geo.numPoly, 2);
  EXPECT_EQ(geo.numVert, 4);
  // Only slivers: nothing is left, and that is a success.
  float two[18];
  for (int f = 0; f < 9; ++f) two[f] = two[9 + f] = sliver[f];
  GWKVoxelGrid one;
  MakeCounts(one, 1, 1, 1, {2});
  GWKGeometry none;
  ASSERT_EQ(BuildGeometryFromTriangles(none, two, kUp2, 2, &one, 0.01f), 0);
  EXPECT_EQ(none.numPoly, 0);
  EXPECT_EQ(none.numVert, 0);
}

TEST(WeldTriangles, WeldedNormalsAreUnitMeansAndFillTheVertexCache) {
  GWKVoxelGrid counts;
  MakeCounts(counts, 1, 1, 1, {2});
  GWKGeometry geo;
  ASSERT_EQ(BuildGeometryFromTriangles(geo, kSquare, kUp2, 2, &counts, 0.01f), 0);
  ASSERT_EQ(geo.numVert, 4);
  ASSERT_NE(geo.dyn.vertNrm, nullptr);
  GWKVec3* cached = geo.dyn.vertNrm;
  EXPECT_EQ(geo._DynGetVertNrm(), cached) << "the weld's normals are returned, not recomputed";
  for (int32_t v = 0; v < 4; ++v) EXPECT_EQ(cached[v].z, 1.0f);
  for (int32_t n = 0; n < 6; ++n) {
    const GWKVec3& a = geo.polyNNrm[n];
    const GWKVec3& b = cached[geo.polyVInd[n]];
    EXPECT_TRUE(a.x == b.x && a.y == b.y && a.z == b.z) << "node " << n;
  }
  // Opposite normals on the shared corners cancel: kept as the zero vector.
  float flip[18];
  for (int f = 0; f < 18; ++f) flip[f] = f >= 9 ? -kUp2[f] : kUp2[f];
  GWKGeometry cancel;
  ASSERT_EQ(BuildGeometryFromTriangles(cancel, kSquare, flip, 2, &counts, 0.01f), 0);
  ASSERT_EQ(cancel.numVert, 4);
  EXPECT_EQ(cancel.dyn.vertNrm[1].z, 0.0f);
  EXPECT_EQ(cancel.dyn.vertNrm[2].z, 0.0f);
  EXPECT_EQ(cancel.dyn.vertNrm[0].z, 1.0f);
  EXPECT_EQ(cancel.dyn.vertNrm[3].z, -1.0f);
}

TEST(WeldTriangles, NoTrianglesGiveAnEmptyGeometryWithAPositionBlock) {
  GWKGeometry geo;
  ASSERT_EQ(BuildGeometryFromTriangles(geo, nullptr, nullptr, 0, nullptr, 0.01f), 0);
  EXPECT_NE(geo.vertPos, nullptr);
  EXPECT_EQ(geo.numVert, 0);
  EXPECT_EQ(geo.numPoly, 0);
}

TEST(WeldTriangles, RefusalsLeaveTheGeometryCleared) {
  GWKVoxelGrid floatGrid;
  MakeGrid(floatGrid, 1, 1, 1, BD_FLOAT, 2.0f);
  GWKVoxelGrid noData;
  GWKVoxelGrid thirteen, negative, tooMany;
  MakeCounts(thirteen, 2, 1, 1, {13, 0});
  MakeCounts(negative, 2, 1, 1, {-1, 3});
  MakeCounts(tooMany, 2, 1, 1, {2, 1});
  struct Case {
    const char* name;
    const float* tri;
    int32_t n;
    const GWKVoxelGrid* grid;
    int32_t want;
  } cases[] = {
      {"no positions", nullptr, 2, nullptr, 7},
      {"negative count", kSquare, -1, nullptr, 7},
      {"float count grid", kSquare, 2, &floatGrid, 162},
      {"count grid without data", kSquare, 2, &noData, 6},
      {"a cell above 12", kSquare, 2, &thirteen, 7},
      {"a negative cell", kSquare, 2, &negative, 7},
      {"cells claim more than the soup", kSquare, 2, &tooMany, 7},
      {"corners beyond int32", kSquare, INT32_MAX / 3 + 1, &tooMany, 10},
  };
  for (const Case& c : cases) {
    GWKGeometry geo;
    // Start from a filled geometry: a failure must leave nothing of it.
    ASSERT_EQ(BuildGeometryFromTriangles(geo, kSquare, nullptr, 2, nullptr, 0.0f), 0);
    EXPECT_EQ(BuildGeometryFromTriangles(geo, c.tri, kUp2, c.n, c.grid, 0.01f), c.want) << c.name;
    ExpectCleared(geo, c.name);
  }
}

TEST(WeldTriangles, WorkingMemoryIsReleasedOnSuccess) {
  GWKVoxelGrid counts;
  MakeCounts(counts, 1, 1, 1, {2});
  GWKGeometry geo;
  ASSERT_EQ(BuildGeometryFromTriangles(geo, kSquare, kUp2, 2, &counts, 0.01f), 0);
  EXPECT_GT(geo.header.peak, geo.header.used);
  geo.Clear();
  EXPECT_EQ(geo.header.used, 0);
}

// The weld written out step by step, without mirrors or batching: every own
// corner against every candidate, in order.
struct Reference {
  std::vector<float> pos, nrm;        // the welded vertices
  std::vector<int32_t> ind;           // 3 per kept triangle
};

Reference ReferenceWeld(const float* tri, const float* nrm, int32_t n, const GWKVoxelGrid& counts,
                        float dist) {
  const int8_t* c = static_cast<const int8_t*>(counts.data);
  const int32_t nx = counts.res[0], ny = counts.res[1], nz = counts.res[2];
  std::vector<float> p(tri, tri + 9 * n), q;
  if (nrm) q.assign(nrm, nrm + 9 * n);
  std::vector<int32_t> rep(3 * n), start(counts.voxelCount), list(n);
  for (int32_t i = 0; i < 3 * n; ++i) rep[i] = i;
  for (int32_t t = 0; t < n; ++t) list[t] = t;
  for (int64_t v = 0, at = 0; v < counts.voxelCount; at += 3 * c[v], ++v) start[v] = (int32_t)at;
  const float d2 = dist * dist;
  for (int32_t k = 0; k < nz; ++k)
    for (int32_t j = 0; j < ny; ++j)
      for (int32_t i = 0; i < nx; ++i) {
        const int64_t cell = i + (int64_t)nx * (j + (int64_t)ny * k);
        if (c[cell] <= 0) continue;
        std::vector<int32_t> cand;
        for (int32_t e = 0; e < 3 * c[cell]; ++e) cand.push_back(start[cell] + e);
        for (int dk = -1; dk <= 1; ++dk)
          for (int dj = -1; dj <= 1; ++dj)
            for (int di = -1; di <= 1; ++di) {
              const int32_t a = i + di, b = j + dj, g = k + dk;
              if ((di == 0 && dj == 0 && dk == 0) || a < 0 || b < 0 || g < 0 || a >= nx || b >= ny || g >= nz)
                continue;
              const int64_t nb = a + (int64_t)nx * (b + (int64_t)ny * g);
              for (int32_t t = 0; t < c[nb]; ++t) {
                const int32_t c0 = start[nb] + 3 * t;
                if (rep[c0] == rep[c0 + 1] && rep[c0 + 1] == rep[c0 + 2]) continue;
                for (int32_t e = 0; e < 3; ++e) cand.push_back(c0 + e);
              }
            }
        for (int32_t o = 0; o < 3 * c[cell]; ++o) {
          const int32_t r = rep[cand[o]];
          float sum[3] = {p[3 * r], p[3 * r + 1], p[3 * r + 2]};
          float ns[3] = {0, 0, 0};
          if (nrm)
            for (int a = 0; a < 3; ++a) ns[a] = q[3 * r + a];
          int32_t w = 1;
          for (int32_t e : cand) {
            const int32_t re = rep[e];
            if (re == r) continue;
            const float dx = p[3 * re] - p[3 * r], dy = p[3 * re + 1] - p[3 * r + 1], dz = p[3 * re + 2] - p[3 * r + 2];
            if (!(dx * dx + dy * dy + dz * dz < d2)) continue;
            for (int a = 0; a < 3; ++a) sum[a] += p[3 * re + a];
            if (nrm)
              for (int a = 0; a < 3; ++a) ns[a] += q[3 * re + a];
            ++w;
            rep[e] = r;
          }
          if (w > 1) {
            const float inv = 1.0f / (float)w;
            for (int a = 0; a < 3; ++a) p[3 * r + a] = sum[a] * inv;
            if (nrm)
              for (int a = 0; a < 3; ++a) q[3 * r + a] = ns[a] * inv;
          }
        }
      }
  int32_t kept = n;
  for (int32_t t = 0; t < kept;) {
    const int32_t* r = &rep[3 * list[t]];
    if (r[0] == r[1] || r[1] == r[2] || r[0] == r[2])
      list[t] = list[--kept];
    else
      ++t;
  }
  Reference out;
  std::vector<int32_t> vertexOf(3 * n, -1);
  for (int32_t t = 0; t < kept; ++t)
    for (int32_t m = 0; m < 3; ++m) {
      const int32_t r = rep[3 * list[t] + m];
      if (vertexOf[r] < 0) {
        vertexOf[r] = (int32_t)(out.pos.size() / 3);
        for (int a = 0; a < 3; ++a) out.pos.push_back(p[3 * r + a]);
        if (nrm) {
          float v[3] = {q[3 * r], q[3 * r + 1], q[3 * r + 2]};
          const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
          for (int a = 0; a < 3; ++a) out.nrm.push_back(len >= 1e-15f ? v[a] / len : v[a]);
        }
      }
      out.ind.push_back(vertexOf[r]);
    }
  return out;
}

// Coarse random fields and weld distances up to a third of a cell, so that corners
// join in chains across cells: the weld must match the reference bit for bit. The
// far grid puts the rounding of the joined means above the weld distance.
TEST(WeldTriangles, MatchesTheStepByStepReference) {
  std::mt19937 rng(31337);
  for (float origin : {-3.0f, 3000.0f})
    for (int tets = 0; tets < 2; ++tets)
      for (float frac : {0.0f, 0.005f, 0.1f, 0.34f}) {
        GWKVoxelGrid g;
        MakeGrid(g, 12, 11, 10, BD_FLOAT, 0.5f, origin, 0.0f);
        for (int64_t v = 0; v < g.voxelCount; ++v)
          g.WriteVoxel(v, (float)std::uniform_int_distribution<int>(-3, 3)(rng) * 0.25f + 0.01f);
        Soup s;
        GWKVoxelGrid counts;
        ASSERT_EQ(Polygonize(g, nullptr, nullptr, 0.0f, 0.5f, nullptr, &s.tri, &s.nrm, &s.count, &counts,
                             &s.tracker, tets != 0),
                  0);
        ASSERT_GT(s.count, 100);
        const float dist = frac * g.cellSize;
        GWKGeometry geo;
        ASSERT_EQ(BuildGeometryFromTriangles(geo, s.tri, s.nrm, s.count, &counts, dist), 0);
        const Reference ref = ReferenceWeld(s.tri, s.nrm, s.count, counts, dist);
        ASSERT_EQ((size_t)geo.numVert * 3, ref.pos.size()) << "distance " << frac << " origin " << origin;
        ASSERT_EQ((size_t)geo.numPoly * 3, ref.ind.size()) << "distance " << frac << " origin " << origin;
        for (int32_t v = 0; v < geo.numVert; ++v) {
          const GWKVec3& a = geo.vertPos[v];
          const GWKVec3& b = geo.dyn.vertNrm[v];
          ASSERT_TRUE(a.x == ref.pos[3 * v] && a.y == ref.pos[3 * v + 1] && a.z == ref.pos[3 * v + 2])
              << "vertex " << v << " distance " << frac;
          ASSERT_TRUE(b.x == ref.nrm[3 * v] && b.y == ref.nrm[3 * v + 1] && b.z == ref.nrm[3 * v + 2])
              << "normal " << v << " distance " << frac;
        }
        for (size_t k = 0; k < ref.ind.size(); ++k) ASSERT_EQ(geo.polyVInd[k], ref.ind[k]) << k;
        if (frac > 0.05f) {
          EXPECT_LT(geo.numPoly, s.count) << "the fixture must make triangles collapse";
        }
      }
}

// Vertices, edges and triangles of a closed, oriented indexed mesh.
int64_t EulerCharacteristic(const GWKGeometry& g) {
  std::set<std::pair<int32_t, int32_t>> edges;
  for (int32_t t = 0; t < g.numPoly; ++t)
    for (int q = 0; q < 3; ++q) {
      int32_t a = g.polyVInd[3 * t + q], b = g.polyVInd[3 * t + (q + 1) % 3];
      edges.insert(a < b ? std::make_pair(a, b) : std::make_pair(b, a));
    }
  return (int64_t)g.numVert - (int64_t)edges.size() + g.numPoly;
}

// Extracted and welded at the tile step's default distance (0.005 cells).
void ExtractAndWeld(const GWKVoxelGrid& g, float iso, bool tets, GWKGeometry& geo, bool normals) {
  Soup s;
  GWKVoxelGrid counts;
  ASSERT_EQ(Polygonize(g, nullptr, nullptr, iso, 0.5f, nullptr, &s.tri, normals ? &s.nrm : nullptr,
                       &s.count, &counts, &s.tracker, tets),
            0);
  ASSERT_EQ(BuildGeometryFromTriangles(geo, s.tri, s.nrm, s.count, &counts, 0.005f * g.cellSize), 0);
}

TEST(WeldTriangles, SphereComesOutClosedWithGenusZeroAndOutwardNormals) {
  for (int tets = 0; tets < 2; ++tets)
    for (int32_t depth : {BD_FLOAT, BD_HALF}) {
      GWKVoxelGrid g;
      MakeGrid(g, 24, 24, 24, depth, 0.1f, -1.2f, 0.0f);
      const float c[3] = {0.013f, 0.021f, -0.034f};
      mesher_test::FillSphere(g, c, 0.71f);
      GWKGeometry geo;
      ExtractAndWeld(g, 0.0f, tets != 0, geo, true);
      ASSERT_GT(geo.numPoly, 500);
      EXPECT_EQ(OpenOrNonManifoldEdges(geo.polyVInd, geo.numPoly), 0);
      EXPECT_EQ(EulerCharacteristic(geo), 2);
      for (int32_t v = 0; v < geo.numVert; ++v) {
        const GWKVec3& p = geo.vertPos[v];
        const GWKVec3& n = geo.dyn.vertNrm[v];
        EXPECT_GT((p.x - c[0]) * n.x + (p.y - c[1]) * n.y + (p.z - c[2]) * n.z, 0) << "vertex " << v;
      }
    }
}

// Random fields whose outer two voxel layers lie below the isolevel, so every
// component closes inside the box. No voxel comes within 0.05 of the isolevel, so
// distinct edge vertices stay far apart and only the copies of one vertex may join.
// (Values closer to the isolevel crowd many vertices around one corner, where a
// distance weld can pinch the surface; the mesher's edge repair handles that.)
TEST(WeldTriangles, RandomClosedSurfacesWeldToManifolds) {
  std::mt19937 rng(4711);
  for (int tets = 0; tets < 2; ++tets)
    for (int trial = 0; trial < 24; ++trial) {
      const int32_t n = 14;
      GWKVoxelGrid g;
      MakeGrid(g, n, n, n, BD_FLOAT, 0.2f, 0.0f, -1.0f);
      const float bias = (float)(trial % 4) * 0.2f - 0.3f;
      for (int32_t k = 2; k < n - 2; ++k)
        for (int32_t j = 2; j < n - 2; ++j)
          for (int32_t i = 2; i < n - 2; ++i)
          {
            float v = std::uniform_real_distribution<float>(-1, 1)(rng) + bias;
            if (std::fabs(v) < 0.05f) v = v < 0 ? -0.05f : 0.05f;
            g.WriteVoxel(Index(g, i, j, k), v);
          }
      GWKGeometry geo;
      ExtractAndWeld(g, 0.0f, tets != 0, geo, false);
      ASSERT_GT(geo.numPoly, 0);
      EXPECT_EQ(OpenOrNonManifoldEdges(geo.polyVInd, geo.numPoly), 0)
          << (tets ? "tetrahedrons" : "cubes") << " trial " << trial;
    }
}

}  // namespace
