#include "modifiers/pca_normals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/math/mat3.h"
#include "core/math/vec_math.h"
#include "modifiers/generate.h"
#include "modifiers/modify.h"
#include "tests/geometry/mesh_fixtures.h"

namespace {

// n x n quads of unit size in the xy plane; vertex x + (n + 1) y; the vertex
// at the centre (n even) raised by `spike`, every vertex by a wave of height
// `wave`.
void FillGrid(GWKGeometry& g, int32_t n, float spike = 0.0f, float wave = 0.0f) {
  std::vector<GWKVec3> pos;
  for (int32_t y = 0; y <= n; ++y)
    for (int32_t x = 0; x <= n; ++x) {
      float z = wave * std::sin(0.9f * (float)x) * std::cos(0.7f * (float)y);
      if (x == n / 2 && y == n / 2) z += spike;
      pos.push_back(GWKVec3((float)x, (float)y, z));
    }
  PolyList polys;
  for (int32_t y = 0; y < n; ++y)
    for (int32_t x = 0; x < n; ++x) {
      int32_t v = x + (n + 1) * y;
      polys.push_back({v, v + 1, v + n + 2, v + n + 1});
    }
  FillMesh(g, pos, polys);
}

// The meshing engine's defaults, with the search distance and a few overrides.
struct PcaArgs {
  int32_t passes = 1;
  float strength = 1.0f;
  double distance = 1.5;
  double gamma = 0.3;
  int32_t minN = 4, maxN = 512;
  float bump = 0.15f, lowCut = 0.1f;
  int32_t blur = 5;
  bool colours = false;
};

int32_t RunPca(GWKGeometry& g, const PcaArgs& a, char* log = nullptr) {
  return Modify_CreateNormalsViaPCA(g, a.passes, a.strength, a.distance, a.gamma, a.minN, a.maxN,
                                    a.bump, a.lowCut, a.blur, a.colours, log);
}

std::vector<float> NodeNormals(const GWKGeometry& g) {
  const float* f = reinterpret_cast<const float*>(g.polyNNrm);
  return std::vector<float>(f, f + 3 * g.NodeCount());
}

// The walk as a recursion, for comparison with the explicit stack.
void RecursiveGather(GWKGeometry& g, std::vector<uint8_t>& seen, std::vector<int32_t>& out,
                     GWKVec3 c, float r2, int32_t maxN, int32_t u) {
  if (seen[u] || (int32_t)out.size() >= maxN) return;
  seen[u] = 1;
  const GWKVec3& p = g.vertPos[u];
  float ox = p.x - c.x, oy = p.y - c.y, oz = p.z - c.z;
  if (!(oy * oy + ox * ox + oz * oz < r2)) return;
  out.push_back(u);
  for (int32_t k = 0; k < g._DynGetVertAdjVertNum()[u]; ++k)
    RecursiveGather(g, seen, out, c, r2, maxN, g._DynGetVertAdjVertArr()[u][k]);
}


float RefRamp(float s) { return 0.5f * s * ((3.0f - 2.0f * s) * s + 1.0f); }

bool RefNormalise(GWKVec3* v) {
  const float len = std::sqrt(v->x * v->x + v->y * v->y + v->z * v->z);
  if (!(len >= 1e-15f)) return false;
  *v = GWKVec3(v->x / len, v->y / len, v->z / len);
  return true;
}

// One vertex's weight and blended normal by the formulas as first written: the
// neighbours of the recursion, std::pow, the ramp's two halves by a branch, all
// sixteen terms of the height's mapping. vn: the vertex normals before the call.
void ReferencePca(GWKGeometry& g, const GWKVec3* vn, const PcaArgs& a, int32_t v, float* weight,
                  GWKVec3* normal) {
  const GWKVec3 c = g.vertPos[v], own = vn[v];
  std::vector<uint8_t> seen(g.numVert, 0);
  std::vector<int32_t> ids;
  const float r2 = (float)(a.distance * a.distance);
  RecursiveGather(g, seen, ids, c, r2, a.maxN, v);
  *weight = 0.0f;
  *normal = own;
  if ((int32_t)ids.size() < a.minN) {
    RefNormalise(normal);  // the blend with weight 0
    return;
  }
  std::vector<GWKVec3> off;
  std::vector<double> w;
  for (int32_t id : ids) {
    const GWKVec3& p = g.vertPos[id];
    const GWKVec3 o(p.x - c.x, p.y - c.y, p.z - c.z);
    const float d = std::sqrt(o.y * o.y + o.x * o.x + o.z * o.z);
    float base = 0.0f;
    if ((double)d < a.distance) {
      const double t = (double)d * 2.0 * (1.0 / a.distance);
      base = RefRamp(t <= 1.0 ? (float)t : (float)(2.0 - t));
    }
    off.push_back(o);
    w.push_back(std::pow((double)base, a.gamma));
  }
  double W = 0, xx = 0, yy = 0, zz = 0, xy = 0, xz = 0, yz = 0, nx = 0, ny = 0, nz = 0, fs = 0;
  for (size_t i = 0; i < ids.size(); ++i) {
    const double ox = off[i].x, oy = off[i].y, oz = off[i].z;
    W += w[i];
    xx += w[i] * ox * ox, yy += w[i] * oy * oy, zz += w[i] * oz * oz;
    xy += w[i] * ox * oy, xz += w[i] * ox * oz, yz += w[i] * oy * oz;
    const GWKVec3& n = vn[ids[i]];
    const float cosine = own.x * n.x + own.y * n.y + own.z * n.z;
    if (!(cosine <= 0.0f)) {
      const double f = cosine >= 0.5f ? w[i] : (double)RefRamp(2.0f * cosine) * w[i];
      nx += f * n.x, ny += f * n.y, nz += f * n.z, fs += f;
    }
  }
  double invW = 1.0;
  if (W > 0) {
    invW = 1.0 / W;
    xx *= invW, yy *= invW, zz *= invW, xy *= invW, xz *= invW, yz *= invW;
  }
  const float C[9] = {(float)xx, (float)xy, (float)xz, (float)xy, (float)yy,
                      (float)yz, (float)xz, (float)yz, (float)zz};
  float vectors[9], values[3], F[9];
  EigenSymmetric3(C, vectors, values);
  OrientationFromAimUp(F, vectors + 6, vectors + 3, 0.0f, true);
  if (fs > 0) nx /= fs, ny /= fs, nz /= fs;
  GWKVec3 nbr((float)nx, (float)ny, (float)nz);
  if (!RefNormalise(&nbr)) nbr = own;
  GWKMatrix4 M;
  for (int32_t r = 0; r < 3; ++r)
    for (int32_t k = 0; k < 3; ++k) M.m[4 * r + k] = F[3 * r + k];
  M.m[15] = 1.0f;
  double h = 0.0;
  if (InvertMatrix4(&M)) {
    const float* q = M.m;
    for (size_t i = 0; i < ids.size(); ++i) {
      const GWKVec3& o = off[i];
      const float z = o.x * q[2] + o.y * q[6] + o.z * q[10] + q[14];
      const float ww = o.x * q[3] + o.y * q[7] + o.z * q[11] + q[15];
      h += std::fabs(z / ww) * w[i];
    }
    h *= invW;
  }
  const float bump = (float)(a.bump * a.distance), lowCut = bump * a.lowCut;
  const float invRange = bump - lowCut > 0.0f ? 1.0f / (bump - lowCut) : 1.0f;
  float wv = 0.0f;
  if (h >= bump)
    wv = 0.0f;
  else if (h <= lowCut)
    wv = a.strength;
  else
    wv = RefRamp(1.0f - ((float)h - lowCut) * invRange) * a.strength;
  *weight = wv;
  GWKVec3 b(wv * nbr.x + (1.0f - wv) * own.x, wv * nbr.y + (1.0f - wv) * own.y,
            wv * nbr.z + (1.0f - wv) * own.z);
  RefNormalise(&b);
  *normal = b;
}

}  // namespace

TEST(PcaNormals, FlatGridGivesPlaneNormals) {
  GWKGeometry g;
  FillGrid(g, 2);
  char log[8] = "junk";
  ASSERT_EQ(RunPca(g, PcaArgs(), log), 0);
  EXPECT_EQ(log[0], 0);
  ASSERT_NE(g.polyNNrm, nullptr);
  for (int64_t i = 0; i < g.NodeCount(); ++i) {
    EXPECT_EQ(g.polyNNrm[i].x, 0.0f);
    EXPECT_EQ(g.polyNNrm[i].y, 0.0f);
    EXPECT_EQ(std::fabs(g.polyNNrm[i].z), 1.0f);
  }
}

TEST(PcaNormals, WeightsInTheColours) {
  struct Case {
    float spike, bump;
    int32_t minN;
    float flatWeight;
  } cases[] = {
      {0.0f, 0.15f, 4, 0.7f},    // flat: h = 0 is below the low cut, weight = strength
      {0.0f, 0.0f, 4, 0.0f},     // no bump height: every weight 0
      {0.0f, 0.15f, 100, 0.0f},  // too few neighbours in reach
      {3.0f, 0.15f, 4, 0.7f},    // the spike alone is not flat
  };
  for (const Case& c : cases) {
    GWKGeometry g;
    FillGrid(g, 6, c.spike);
    PcaArgs a;
    a.strength = 0.7f;
    a.bump = c.bump;
    a.minN = c.minN;
    a.blur = 0;
    a.colours = true;
    a.distance = 4.0;
    ASSERT_EQ(RunPca(g, a), 0);
    ASSERT_NE(g.polyNCol, nullptr);
    for (int64_t i = 0; i < g.NodeCount(); ++i) {
      const int32_t v = g.polyVInd[i];
      const GWKVec4& col = g.polyNCol[i];
      if (c.spike == 0) {
        EXPECT_FLOAT_EQ(col.y, c.flatWeight) << v;
      } else if (v == 3 + 7 * 3) {  // the spike's tip
        EXPECT_LT(col.y, c.flatWeight);
      }
      EXPECT_FLOAT_EQ(col.x, 1.0f - col.y);
      EXPECT_EQ(col.z, 0.0f);
      EXPECT_EQ(col.w, 1.0f);
    }
  }
}

// Weights and normals bit for bit as the formulas give them, on bumpy grids
// where the neighbours lie on both halves of the distance ramp and the heights
// on both sides of the bump's low cut. With 10 neighbours required at distance
// 2.2, the vertices at the grid's border have too few and keep their own normal.
TEST(PcaNormals, WeightsAndNormalsFollowTheFormulas) {
  struct Case {
    float spike, wave;
    double distance;
    int32_t minN;
  } cases[] = {{2.0f, 0.1f, 3.0, 4}, {0.5f, 0.2f, 2.2, 4}, {0.0f, 0.08f, 4.0, 4},
               {0.5f, 0.2f, 2.2, 10}};
  for (const Case& c : cases) {
    GWKGeometry g;
    FillGrid(g, 14, c.spike, c.wave);
    ASSERT_EQ(g.SetPolyNNrmFromVertNrm(), 0);
    const GWKVec3* cached = g._DynGetVertNrm();
    ASSERT_NE(cached, nullptr);
    const std::vector<GWKVec3> vn(cached, cached + g.numVert);
    PcaArgs a;
    a.distance = c.distance;
    a.minN = c.minN;
    a.gamma = (double)0.3f;
    a.blur = 0;
    a.colours = true;
    a.strength = 0.9f;
    ASSERT_EQ(RunPca(g, a), 0);
    std::vector<float> weight(g.numVert);
    std::vector<GWKVec3> normal(g.numVert);
    int32_t ramped = 0, full = 0, alone = 0;
    for (int32_t v = 0; v < g.numVert; ++v) {
      ReferencePca(g, vn.data(), a, v, &weight[v], &normal[v]);
      ramped += weight[v] > 0.0f && weight[v] < a.strength;
      full += weight[v] == a.strength;
      alone += weight[v] == 0.0f;
    }
    EXPECT_GT(ramped, 0);
    EXPECT_GT(full, 0);
    if (c.minN > 4) {
      EXPECT_GT(alone, 0);
    }
    for (int64_t i = 0; i < g.NodeCount(); ++i) {
      const int32_t v = g.polyVInd[i];
      EXPECT_EQ(std::memcmp(&g.polyNCol[i].y, &weight[v], sizeof(float)), 0) << v;
      EXPECT_EQ(std::memcmp(&g.polyNNrm[i], &normal[v], sizeof(GWKVec3)), 0) << v;
    }
  }
}

// A polygon naming a vertex out of range (illegal, as before a clean) takes no
// part: its node gets a zero normal and weight 0, the rest are as on a clean grid.
TEST(PcaNormals, NodesOfVerticesOutOfRangeReadNothingOutside) {
  GWKGeometry g;
  FillGrid(g, 2);
  const int32_t v = g.numPoly;
  PolyList polys;
  for (int32_t p = 0, at = 0; p < v; at += g.polyVNum[p++])
    polys.push_back(std::vector<int32_t>(g.polyVInd + at, g.polyVInd + at + g.polyVNum[p]));
  polys.push_back({0, 1, 99});
  std::vector<GWKVec3> pos(g.vertPos, g.vertPos + g.numVert);
  FillMesh(g, pos, polys);
  PcaArgs a;
  a.colours = true;
  ASSERT_EQ(RunPca(g, a), 0);
  const int64_t last = g.NodeCount() - 1;
  EXPECT_EQ(g.polyNNrm[last].x, 0.0f);
  EXPECT_EQ(g.polyNNrm[last].z, 0.0f);
  EXPECT_EQ(g.polyNCol[last].y, 0.0f);
  for (int64_t i = 0; i < last; ++i) EXPECT_EQ(std::fabs(g.polyNNrm[i].z), 1.0f) << i;
}

TEST(PcaNormals, ThreadsPassesAndTheCache) {
  GWKGeometry serial, threaded, twice;
  for (GWKGeometry* g : {&serial, &threaded, &twice}) {
    FillGrid(*g, 24, 2.5f, 0.6f);
    g->threading = g == &threaded ? 1 : 0;
  }
  PcaArgs a;
  a.distance = 3.0;
  a.passes = 2;
  ASSERT_EQ(RunPca(serial, a), 0);
  ASSERT_EQ(RunPca(threaded, a), 0);
  EXPECT_EQ(NodeNormals(serial), NodeNormals(threaded));
  // Two passes read the normals the first one wrote, as two calls do.
  a.passes = 1;
  ASSERT_EQ(RunPca(twice, a), 0);
  ASSERT_EQ(RunPca(twice, a), 0);
  EXPECT_EQ(NodeNormals(serial), NodeNormals(twice));

  // The cached vertex normals are the new node normals, and unit length.
  const GWKVec3* vn = serial.dyn.vertNrm;
  ASSERT_NE(vn, nullptr);
  bool bent = false;
  for (int64_t i = 0; i < serial.NodeCount(); ++i) {
    const GWKVec3 &n = serial.polyNNrm[i], &v = vn[serial.polyVInd[i]];
    EXPECT_TRUE(n.x == v.x && n.y == v.y && n.z == v.z);
    EXPECT_NEAR(n.x * n.x + n.y * n.y + n.z * n.z, 1.0f, 1e-5f);
    bent = bent || n.z < 0.99f;
  }
  EXPECT_TRUE(bent);  // the waves keep tilted normals
}

TEST(PcaNormals, ArgumentChecks) {
  struct Case {
    double distance, gamma;
    int32_t minN, maxN, passes;
    float strength;
    int32_t code;
  } cases[] = {
      {0.0, 0.3, 4, 512, 1, 1.0f, 7}, {1.5, 0.0, 4, 512, 1, 1.0f, 7},
      {NAN, 0.3, 4, 512, 1, 1.0f, 7}, {1.5, 0.3, 8, 4, 1, 1.0f, 8},
      {1.5, 0.3, 0, 0, 1, 1.0f, 7},   {1.5, 0.3, -3, -1, 1, 1.0f, 7},
      {0.0, 0.3, 8, 4, 0, 1.0f, 0},   {0.0, 0.3, 8, 4, 1, 0.0f, 0},
  };
  for (const Case& c : cases) {
    GWKGeometry g;
    FillGrid(g, 2);
    PcaArgs a;
    a.distance = c.distance;
    a.gamma = c.gamma;
    a.minN = c.minN;
    a.maxN = c.maxN;
    a.passes = c.passes;
    a.strength = c.strength;
    EXPECT_EQ(RunPca(g, a), c.code) << c.distance << " " << c.maxN;
    EXPECT_EQ(g.polyNNrm, nullptr);
  }
  GWKGeometry one;
  FillMesh(one, {{0, 0, 0}}, {});
  EXPECT_EQ(RunPca(one, PcaArgs()), 0);
}

TEST(PcaNormals, ExplicitStackWalksLikeTheRecursion) {
  GWKGeometry g;
  ParticleShape s;
  s.type = (int32_t)ParticleShapeType::Sphere;
  ASSERT_EQ(CreateParticleShapes(g, &s, 1, false, false, false, false, -24.0f, nullptr, 3, 255,
                                 nullptr, false, 0),
            0);
  const float r2 = 0.8f * 0.8f;
  FlatAdjacency flat{};
  // The flat copy holds every list in vertex order, back to back: the sphere's
  // on one thread, and a grid's of many blocks of vertices on threads.
  GWKGeometry grid;
  FillTriGrid(grid, 150, 140, 0, 0, 0.1f, 0);
  grid.threading = 1;
  for (GWKGeometry* m : {&g, &grid}) {
    SCOPED_TRACE(m->numVert);
    FlatAdjacency copy{};
    ASSERT_EQ(BuildFlatAdjacency(copy, *m, m->_DynGetVertAdjVertNum(), m->_DynGetVertAdjVertArr()),
              0);
    EXPECT_EQ(copy.start[0], 0);
    int32_t wrong = 0, longest = 0;
    for (int32_t v = 0; v < m->numVert; ++v) {
      const int32_t n = m->_DynGetVertAdjVertNum()[v];
      const int32_t* a = m->_DynGetVertAdjVertArr()[v];
      wrong += copy.start[v + 1] - copy.start[v] != n ||
               !std::equal(a, a + n, copy.list + copy.start[v]);
      longest = std::max(longest, n);
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(copy.maxCount, longest);
    FreeFlatAdjacency(copy, *m);
  }
  // A fan of 600 triangles, rim vertices in turn inside and outside the
  // radius: its centre's list is too long for the pending stack of a full
  // gathering of 512, so that one walks by frames.
  GWKGeometry fan;
  {
    std::vector<GWKVec3> pos{{0, 0, 0}};
    PolyList polys;
    for (int32_t k = 0; k < 600; ++k) {
      const float a = 0.0104719755f * (float)k, r = k % 3 == 2 ? 1.5f : 0.5f;
      pos.push_back({r * std::cos(a), r * std::sin(a), 0.01f * (float)(k % 7)});
      polys.push_back({0, 1 + k, 1 + (k + 1) % 600});
    }
    FillMesh(fan, pos, polys);
  }
  struct Walk {
    GWKGeometry* mesh;
    int32_t maxN;
    bool pending;  // the walk that must run
  } walks[] = {{&g, 1, true},     {&g, 5, true},      {&g, 40, true}, {&g, 512, true},
               {&fan, 40, true},  {&fan, 512, false}, {&fan, 1, true}};
  for (const Walk& k : walks) {
    GWKGeometry& m = *k.mesh;
    const int32_t maxN = k.maxN;
    ASSERT_EQ(BuildFlatAdjacency(flat, m, m._DynGetVertAdjVertNum(), m._DynGetVertAdjVertArr()),
              0);
    MeshNeighborSearch rec{};
    ASSERT_EQ(AllocMeshNeighborSearch(rec, m, maxN, r2, flat), 0);
    EXPECT_EQ(rec.pending != nullptr, k.pending) << m.numVert << " " << maxN;
    EXPECT_EQ(rec.stack != nullptr, !k.pending);
    // Fresh marks hold anything: the first gathering must clear them.
    std::memset(rec.visitMark, 1, (size_t)m.numVert);
    // The last two starts follow a mark counter about to wrap: the marks of the
    // earlier gatherings must not count as visited then.
    int32_t n = 0;
    for (int32_t start : {0, 7, 150, m.numVert - 1, 7, 0}) {
      if (n++ == 4) rec.mark = 0xFF;
      GatherMeshNeighbors(m, rec, start);
      EXPECT_EQ(rec.startVertex, start);
      std::vector<uint8_t> seen(m.numVert, 0);
      std::vector<int32_t> expect;
      RecursiveGather(m, seen, expect, m.vertPos[start], r2, maxN, start);
      std::vector<int32_t> got;
      for (int32_t i = 0; i < rec.numNeighbors; ++i) got.push_back(rec.neighbors[i].vertex);
      EXPECT_EQ(got, expect) << m.numVert << " " << maxN << " " << start;
      // The record's marks name exactly the gathered vertices.
      std::vector<uint8_t> marked(m.numVert, 0), gathered(m.numVert, 0);
      for (int32_t v = 0; v < m.numVert; ++v) marked[v] = rec.visitMark[v] == rec.mark;
      for (int32_t v : expect) gathered[v] = 1;
      EXPECT_EQ(marked, gathered) << m.numVert << " " << maxN << " " << start;
    }
    FreeMeshNeighborSearch(rec, m);
    EXPECT_EQ(rec.neighbors, nullptr);
    EXPECT_EQ(rec.visitMark, nullptr);
    EXPECT_EQ(rec.pending, nullptr);
    EXPECT_EQ(rec.stack, nullptr);
    FreeFlatAdjacency(flat, m);
  }
  EXPECT_EQ(flat.start, nullptr);
  EXPECT_EQ(flat.list, nullptr);
}

// Weight gamma 1 and 2 take no power: the base is a float in [0, 1] widened to
// double, whose first and second powers are exact doubles, so pow must give
// them bit for bit. Checked here on every 4093rd float of [0, 1] and the ends
// (the volatile exponents keep the compiler from folding the calls).
TEST(PcaNormals, FirstAndSecondPowersOfFloatsAreExact) {
  volatile double one = 1.0, two = 2.0;
  const double g1 = one, g2 = two;
  auto same = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  int64_t bad = 0;
  auto check = [&](uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    const double x = f;
    bad += !same(std::pow(x, g1), x) + !same(std::pow(x, g2), x * x);
  };
  for (uint32_t bits = 0; bits < 0x3F800000u; bits += 4093u) check(bits);
  for (uint32_t bits : {0u, 1u, 0x007FFFFFu, 0x00800000u, 0x3F7FFFFFu, 0x3F800000u}) check(bits);
  EXPECT_EQ(bad, 0);
}

// The weight bases in lanes (four and, where the machine has it, eight at a
// time) against the formula one by one, on squared distances at the ramp's
// ends and middle, around the search distance and beyond it (base 0), zero,
// subnormal, infinite and NaN, each at every lane and in every tail length.
TEST(PcaNormals, WeightBasesInLanesFollowTheFormula) {
  for (int32_t path = 0; path < 2; ++path) {
    for (double distance : {0.015, 1.5, 2.2}) {
      const float r2 = (float)(distance * distance), half = (float)(distance / 2);
      std::vector<float> d2 = {0.0f, 1e-45f, half * half, std::nextafter(half * half, 0.0f),
                               std::nextafter(half * half, 1e30f), r2, std::nextafter(r2, 0.0f),
                               std::nextafter(r2, 1e30f), 0.3f * r2, 0.9f * r2, 4.0f * r2,
                               INFINITY, NAN};
      for (float f = 0.01f; f < 1.0f; f += 0.07f) d2.push_back(f * r2);
      const size_t m = d2.size();
      for (size_t shift = 0; shift < 8; ++shift)
        for (int32_t count = 0; count <= (int32_t)m; ++count) {
          std::vector<MeshNeighbor> n(count);
          for (int32_t i = 0; i < count; ++i) n[i].distance = d2[(i + shift) % m];
          std::vector<float> got(count + 1, -7.0f);
          if (!DistanceWeightBasesOnPath(path, n.data(), count, distance, 1.0 / distance,
                                         got.data()))
            break;
          for (int32_t i = 0; i < count; ++i) {
            const float d = std::sqrt(n[i].distance);
            float want = 0.0f;
            if ((double)d < distance) {
              const double t = (double)d * 2.0 * (1.0 / distance);
              want = RefRamp(t <= 1.0 ? (float)t : (float)(2.0 - t));
            }
            ASSERT_EQ(std::memcmp(&got[i], &want, sizeof want), 0)
                << path << " " << distance << " " << n[i].distance << " " << got[i] << " "
                << want;
          }
          EXPECT_EQ(got[count], -7.0f);
        }
    }
  }
}

// The neighbourhood sums on each path against the formulas one by one, on
// neighbours whose normals face the vertex's, are turned by less and more than
// 60 degrees, by exactly 60 and 90, face away, or are NaN, with weights of 0,
// in every count up to two blocks of eight and more. (The vertex normal is the
// z axis, so each cosine is the neighbour normal's z exactly.)
TEST(PcaNormals, NeighbourhoodSumsFollowTheFormulas) {
  const GWKVec3 own(0.0f, 0.0f, 1.0f);
  const GWKVec3 normals[] = {own,
                             GWKVec3(0.6f, 0.0f, 0.8f),
                             GWKVec3(0.0f, 0.866f, 0.5f),  // 60 degrees: counts fully
                             GWKVec3(0.0f, 0.8f, 0.6f),
                             GWKVec3(0.96f, 0.0f, 0.28f),  // fades out
                             GWKVec3(1.0f, 0.0f, 0.0f),    // 90 degrees: skipped
                             GWKVec3(0.0f, 1.0f, -0.0f),   // skipped
                             GWKVec3(0.0f, -0.6f, -0.8f),  // faces away
                             GWKVec3(0.0f, 0.99f, 0.1f),
                             GWKVec3(NAN, 0.0f, 1.0f)};  // summed: only the last neighbour's
  const int32_t kinds = (int32_t)(sizeof normals / sizeof normals[0]) - 1;
  std::vector<MeshNeighbor> nb;
  std::vector<double> w;
  for (int32_t i = 0; i < 19; ++i) {
    MeshNeighbor e;
    e.vertex = i == 18 ? kinds : (i * 4) % kinds;
    e.offset = GWKVec3(0.013f * (float)(i % 7) - 0.04f, 0.3f / (float)(i + 1), -0.011f * (float)i);
    e.distance = Dot(e.offset, e.offset);
    nb.push_back(e);
    w.push_back(i % 6 == 4 ? 0.0 : std::pow(0.05 + 0.05 * i, 0.3));
  }
  for (int32_t path = 0; path < 2; ++path)
    for (int32_t count = 0; count <= (int32_t)nb.size(); ++count) {
      PcaSums got;
      if (!PcaNeighbourhoodSumsOnPath(path, nb.data(), w.data(), count, normals, own, &got))
        break;
      PcaSums want{};
      for (int32_t i = 0; i < count; ++i) {
        const double ox = nb[i].offset.x, oy = nb[i].offset.y, oz = nb[i].offset.z;
        want.W += w[i];
        want.xx += w[i] * ox * ox, want.yy += w[i] * oy * oy, want.zz += w[i] * oz * oz;
        want.xy += w[i] * ox * oy, want.xz += w[i] * ox * oz, want.yz += w[i] * oy * oz;
        const GWKVec3& n = normals[nb[i].vertex];
        const float c = own.x * n.x + own.y * n.y + own.z * n.z;
        if (!(c <= 0.0f)) {
          const double f = c >= 0.5f ? w[i] : (double)RefRamp(2.0f * c) * w[i];
          want.nx += f * n.x, want.ny += f * n.y, want.nz += f * n.z, want.fsum += f;
        }
      }
      EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << path << " " << count;
    }
}
