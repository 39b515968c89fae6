// Quadrangulation: pairs of triangles around each vertex become quads where
// the quad is nearly rectangular and the two triangles nearly coplanar. The
// best-shaped quads form first (a pass at half the corner limit, then one at
// the full limit).
#include <omp.h>

#include <cmath>
#include <limits>

#include "modifiers/modify.h"
#include "geometry/geometry_edit.h"

namespace {

constexpr float kDegToRad = 0.017453292f;
constexpr float kRightAngle = 1.5707963f;

constexpr uint8_t kInQuad = 1;
constexpr uint8_t kNeverJoined = 2;  // names a vertex out of range; kept as it is

// The triangles of the geometry, numbered in polygon order, and the list of
// triangles around each vertex (ascending). Counts are int32, so a vertex may
// carry any number of triangles.
struct TriangleLists {
  int64_t* firstNode;  // per triangle: index of its first node
  uint8_t* consumed;   // per triangle: 0, kInQuad or kNeverJoined
  int64_t* vertStart;  // numVert + 1 offsets into tris
  int32_t* tris;       // triangle numbers, vertex after vertex
  int32_t numTris;
};

// Angle between two vectors; 0 when the product of their lengths is below 1e-15.
float Angle(const GWKVec3& e1, const GWKVec3& e2) {
  float len = Length(e1) * Length(e2);
  if (len < 1e-15f) return 0.0f;
  float c = Dot(e1, e2) / len;
  if (c > 1.0f) c = 1.0f;
  if (c < -1.0f) c = -1.0f;
  return std::acos(c);
}

int32_t CornerOf(const int32_t* tri, int32_t v) {
  for (int32_t i = 0; i < 3; ++i)
    if (tri[i] == v) return i;
  return -1;
}

// A pair (S, U) of triangles sharing an edge through a vertex, and its shape,
// which does not change as triangles are consumed: the corners of the quad, the
// largest corner deviation from a right angle (NaN deviations never reject, so
// they are left out), the deviation sum formed in corner order, and whether the
// two normals lie within the incidence limit.
struct PairShape {
  int32_t k, l;  // positions of S and U in the list of v
  float maxDeviation;
  float deviationSum;
  uint8_t aS, bS, cS, cU;
  bool incident;
};

// The quad's corners of the triangles S and U when they share an edge through
// v: S runs a, b, c_S, U runs b, a, c_U (positions 0..2 within each triangle).
bool SharedEdge(const int32_t* S, const int32_t* U, int32_t v, PairShape* c) {
  const int32_t iS = CornerOf(S, v), iU = CornerOf(U, v);
  if (iS < 0 || iU < 0) return false;
  if (S[(iS + 1) % 3] == U[(iU + 2) % 3]) {  // shared edge (v, next in S)
    c->aS = (uint8_t)iS;
    c->bS = (uint8_t)((iS + 1) % 3);
    c->cS = (uint8_t)((iS + 2) % 3);
    c->cU = (uint8_t)((iU + 1) % 3);
    return true;
  }
  if (S[(iS + 2) % 3] == U[(iU + 1) % 3]) {  // shared edge (previous in S, v)
    c->aS = (uint8_t)((iS + 2) % 3);
    c->bS = (uint8_t)iS;
    c->cS = (uint8_t)((iS + 1) % 3);
    c->cU = (uint8_t)((iU + 2) % 3);
    return true;
  }
  return false;
}

// Measures the pair whose corners SharedEdge set: S, U are the triangles'
// vertex indices. A corner deviating by more than stopAbove ends the
// measuring: maxDeviation is then that deviation and the rest is not found.
void MeasurePair(const GWKGeometry& geo, const int32_t* S, const int32_t* U, float incidence,
                 float stopAbove, PairShape* c) {
  const GWKVec3& a = geo.vertPos[S[c->aS]];
  const GWKVec3& b = geo.vertPos[S[c->bS]];
  const GWKVec3& pS = geo.vertPos[S[c->cS]];
  const GWKVec3& pU = geo.vertPos[U[c->cU]];

  // Corners of the quad (b, c_S, a, c_U), at c_S, c_U, a and b.
  const GWKVec3* rays[4][2] = {{&a, &b}, {&a, &b}, {&pU, &pS}, {&pU, &pS}};
  const GWKVec3* apex[4] = {&pS, &pU, &a, &b};
  float sum = 0.0f, most = -std::numeric_limits<float>::infinity();
  for (int32_t k = 0; k < 4; ++k) {
    const float angle = Angle(Sub(*rays[k][0], *apex[k]), Sub(*rays[k][1], *apex[k]));
    const float dev = std::fabs(kRightAngle - angle);
    if (dev > stopAbove) {
      c->maxDeviation = dev;
      c->incident = false;
      return;
    }
    if (dev > most) most = dev;
    sum += dev;
  }
  GWKVec3 nS = Cross(Sub(a, pS), Sub(b, pS));
  GWKVec3 nU = Cross(Sub(b, pU), Sub(a, pU));
  c->incident = !(Angle(nS, nU) > incidence);
  c->maxDeviation = most;
  c->deviationSum = sum;
}

// The pairs of every vertex's list that share an edge through it, vertex after
// vertex and within a vertex in the order (k, l) of the search, measured up
// front on all threads. One thread goes without it: the search measures only
// the pairs it reaches, far fewer than all.
struct PairTable {
  int64_t* start;  // numVert + 1 offsets into shapes
  PairShape* shapes;
};

// Visits the pairs (k, l), k < l, of distinct triangles in the list of v.
template <class F>
void ForEachPairOf(const TriangleLists& tl, int32_t v, F f) {
  const int32_t* list = tl.tris + tl.vertStart[v];
  const int64_t n = tl.vertStart[v + 1] - tl.vertStart[v];
  for (int64_t k = 0; k < n; ++k)
    for (int64_t l = k + 1; l < n; ++l)
      // A triangle on one vertex twice (repeated corners) is listed twice there;
      // it never pairs with itself.
      if (list[l] != list[k]) f((int32_t)k, (int32_t)l, list[k], list[l]);
}

int32_t BuildPairTable(const GWKGeometry& geo, const TriangleLists& tl, float incidence,
                       GWKScratch<10>& scratch, PairTable* pt) {
  const int32_t nv = geo.numVert;
  if (scratch.Alloc(&pt->start, (int64_t)nv + 1) != ERR_NONE) return ERR_MEMORY;
  int64_t* count = pt->start + 1;
#pragma omp parallel for schedule(dynamic, 1024)
  for (int32_t v = 0; v < nv; ++v) {
    int64_t c = 0;
    PairShape corners;
    ForEachPairOf(tl, v, [&](int32_t, int32_t, int32_t s, int32_t u) {
      c += SharedEdge(geo.polyVInd + tl.firstNode[s], geo.polyVInd + tl.firstNode[u], v, &corners);
    });
    count[v] = c;
  }
  pt->start[0] = 0;
  for (int32_t v = 0; v < nv; ++v) pt->start[v + 1] += pt->start[v];
  if (scratch.Alloc(&pt->shapes, pt->start[nv] > 0 ? pt->start[nv] : 1) != ERR_NONE)
    return ERR_MEMORY;
#pragma omp parallel for schedule(dynamic, 1024)
  for (int32_t v = 0; v < nv; ++v) {
    PairShape* at = pt->shapes + pt->start[v];
    ForEachPairOf(tl, v, [&](int32_t k, int32_t l, int32_t s, int32_t u) {
      const int32_t* S = geo.polyVInd + tl.firstNode[s];
      const int32_t* U = geo.polyVInd + tl.firstNode[u];
      if (!SharedEdge(S, U, v, at)) return;
      at->k = k;
      at->l = l;
      MeasurePair(geo, S, U, incidence, std::numeric_limits<float>::infinity(), at);
      ++at;
    });
  }
  return ERR_NONE;
}

// Looks for the best of the first two acceptable pairs around v under the
// corner limit d, from the table when there is one, else measuring the pairs
// in the same order as it goes; appends the quad's four source nodes (b, c_S,
// a, c_U) to quadNodes and consumes both triangles. True when a quad was formed.
bool SearchVertex(const GWKGeometry& geo, const TriangleLists& tl, const PairTable& pt, int32_t v,
                  float d, float incidence, int64_t* quadNodes) {
  const int32_t* list = tl.tris + tl.vertStart[v];
  PairShape found[2];
  int32_t numFound = 0;
  auto consider = [&](const PairShape& c) {
    if (!(c.maxDeviation > d) && c.incident) found[numFound++] = c;
  };
  if (pt.shapes) {
    for (int64_t i = pt.start[v]; i < pt.start[v + 1] && numFound < 2; ++i) {
      const PairShape& c = pt.shapes[i];
      if (!tl.consumed[list[c.k]] && !tl.consumed[list[c.l]]) consider(c);
    }
  } else {
    const int64_t n = tl.vertStart[v + 1] - tl.vertStart[v];
    for (int64_t k = 0; k < n && numFound < 2; ++k) {
      if (tl.consumed[list[k]]) continue;
      for (int64_t l = k + 1; l < n && numFound < 2; ++l) {
        // A triangle on one vertex twice (repeated corners) is listed twice there;
        // it never pairs with itself.
        if (tl.consumed[list[l]] || list[l] == list[k]) continue;
        const int32_t* S = geo.polyVInd + tl.firstNode[list[k]];
        const int32_t* U = geo.polyVInd + tl.firstNode[list[l]];
        PairShape c;
        if (!SharedEdge(S, U, v, &c)) continue;
        c.k = (int32_t)k;
        c.l = (int32_t)l;
        MeasurePair(geo, S, U, incidence, d, &c);
        consider(c);
      }
    }
  }
  if (numFound == 0) return false;
  const PairShape& c =
      (numFound == 2 && found[1].deviationSum * 0.25f < found[0].deviationSum * 0.25f) ? found[1]
                                                                                       : found[0];
  const int32_t s = list[c.k], u = list[c.l];
  const int64_t s0 = tl.firstNode[s], u0 = tl.firstNode[u];
  quadNodes[0] = s0 + c.bS;
  quadNodes[1] = s0 + c.cS;
  quadNodes[2] = s0 + c.aS;
  quadNodes[3] = u0 + c.cU;
  tl.consumed[s] = tl.consumed[u] = kInQuad;
  return true;
}

}  // namespace

int32_t Modify_Quadrangulate(GWKGeometry& geo, float incidenceAngle,
                             float maxCornerRightAngleDeviation) {
  if (!geo.vertPos || geo.numVert < 1 || geo.numPoly < 2 || incidenceAngle < 0.0f) return ERR_NONE;
  const int32_t numTris = geo._DynGetNumPolyTris();
  if (numTris < 2) return ERR_NONE;

  GWKScratch<10> scratch(&geo.header);
  TriangleLists tl;
  tl.numTris = numTris;
  int32_t* perVert = nullptr;
  if (scratch.Alloc(&perVert, geo.numVert, true) != ERR_NONE) {
    geo._DynFree(DYN_ALL);
    return ERR_MEMORY;
  }
  // Triangles per vertex; triangles naming a vertex out of range join no list.
  bool shared = false;
  int64_t node = 0;
  for (int32_t p = 0; p < geo.numPoly; node += geo.polyVNum[p], ++p) {
    if (geo.polyVNum[p] != 3) continue;
    const int32_t* tri = geo.polyVInd + node;
    if ((uint32_t)tri[0] >= (uint32_t)geo.numVert || (uint32_t)tri[1] >= (uint32_t)geo.numVert ||
        (uint32_t)tri[2] >= (uint32_t)geo.numVert)
      continue;
    for (int32_t i = 0; i < 3; ++i) shared = ++perVert[tri[i]] >= 2 || shared;
  }
  if (!shared) return ERR_NONE;

  ModifyCacheDrop dropCache(&geo);
  const int64_t maxQuads = numTris / 2;
  uint8_t* visited = nullptr;
  int64_t* quadNodes = nullptr;
  if (scratch.Alloc(&tl.firstNode, numTris) != ERR_NONE ||
      scratch.Alloc(&tl.consumed, numTris, true) != ERR_NONE ||
      scratch.Alloc(&tl.vertStart, (int64_t)geo.numVert + 1) != ERR_NONE ||
      scratch.Alloc(&visited, geo.numVert) != ERR_NONE ||
      scratch.Alloc(&quadNodes, 4 * maxQuads) != ERR_NONE)
    return ERR_MEMORY;
  tl.vertStart[0] = 0;
  for (int32_t v = 0; v < geo.numVert; ++v) tl.vertStart[v + 1] = tl.vertStart[v] + perVert[v];
  if (scratch.Alloc(&tl.tris, tl.vertStart[geo.numVert]) != ERR_NONE) return ERR_MEMORY;

  // Fill the lists in polygon order (perVert counts up again as the fill cursor).
  for (int32_t v = 0; v < geo.numVert; ++v) perVert[v] = 0;
  int32_t t = 0;
  node = 0;
  for (int32_t p = 0; p < geo.numPoly; node += geo.polyVNum[p], ++p) {
    if (geo.polyVNum[p] != 3 || t >= numTris) continue;
    tl.firstNode[t] = node;
    const int32_t* tri = geo.polyVInd + node;
    if ((uint32_t)tri[0] < (uint32_t)geo.numVert && (uint32_t)tri[1] < (uint32_t)geo.numVert &&
        (uint32_t)tri[2] < (uint32_t)geo.numVert)
      for (int32_t i = 0; i < 3; ++i) tl.tris[tl.vertStart[tri[i]] + perVert[tri[i]]++] = t;
    else
      tl.consumed[t] = kNeverJoined;
    ++t;
  }

  const float incidence = incidenceAngle * kDegToRad;
  PairTable pt{nullptr, nullptr};
  if (geo.threading == 1 && omp_get_max_threads() > 1 &&
      BuildPairTable(geo, tl, incidence, scratch, &pt) != ERR_NONE)
    return ERR_MEMORY;

  // Two passes: half the corner limit first, then the full limit.
  int64_t quads = 0;
  for (int32_t pass = 0; pass < 2; ++pass) {
    const float d =
        (pass == 0 ? maxCornerRightAngleDeviation * 0.5f : maxCornerRightAngleDeviation) *
        kDegToRad;
    for (int32_t v = 0; v < geo.numVert; ++v) visited[v] = 0;
    t = 0;
    for (int32_t p = 0; p < geo.numPoly; ++p) {
      if (geo.polyVNum[p] != 3 || t >= numTris) continue;
      const int32_t tri = t++;
      if (tl.consumed[tri]) continue;
      for (int32_t i = 0; i < 3; ++i) {
        int32_t v = geo.polyVInd[tl.firstNode[tri] + i];
        if ((uint32_t)v >= (uint32_t)geo.numVert || visited[v]) continue;
        visited[v] = 1;
        if (quads < maxQuads && SearchVertex(geo, tl, pt, v, d, incidence, quadNodes + 4 * quads))
          ++quads;
      }
    }
  }

  // Survivors in their old order, then the quads in the order found.
  ModifyNewPolys out(&geo);
  const int64_t oldNodes = geo.NodeCount();
  if (out.Alloc(geo.numPoly - (int32_t)quads, oldNodes - 2 * quads) != ERR_NONE) return ERR_MEMORY;
  int32_t to = 0;
  int64_t toNode = 0;
  t = 0;
  node = 0;
  for (int32_t p = 0; p < geo.numPoly; node += geo.polyVNum[p], ++p) {
    const int32_t n = geo.polyVNum[p];
    if (n == 3 && t < numTris && tl.consumed[t++] == kInQuad) continue;
    out.polyVNum[to++] = (uint8_t)n;
    out.CopyNodes(toNode, node, n);
    toNode += n;
  }
  for (int64_t q = 0; q < quads; ++q) {
    out.polyVNum[to++] = 4;
    for (int32_t i = 0; i < 4; ++i) out.CopyNodes(toNode++, quadNodes[4 * q + i], 1);
  }
  out.Install();
  return ERR_NONE;
}
