// Closest-value query: the point-triangle distance, the preparation that fills
// the cache for the query, and the read-only query itself.
#include <cmath>
#include <cstdio>

#include "geometry/geometry.h"

namespace {

// Below this squared distance the query point counts as on the nearest vertex.
constexpr float kExactHit = 1e-9f;
// Start of the nearest-triangle search; only a strictly smaller distance wins.
constexpr float kNoTriangle = 1e13f;

// Squared distance of the interior formula for parameters (s, t).
inline float InteriorDistance(float s, float t, float a00, float a01, float a11, float b0, float b1,
                              float c0) {
  return s * (a00 * s + a01 * t + 2.0f * b0) + t * (a01 * s + a11 * t + 2.0f * b1) + c0;
}

// Minimum along an edge from a, parameter u in 0..1 (aUU = |E|^2, bU = D . E):
// u = 0 when the edge leads away from p, u = 1 past its end (-bU >= aUU, the
// same test as aUU + bU <= 0), else the foot point.
inline void EdgeMin(float aUU, float bU, float c0, float* u, float* d) {
  if (bU >= 0) {
    *u = 0;
    *d = c0;
  } else if (-bU >= aUU) {
    *u = 1;
    *d = aUU + 2.0f * bU + c0;
  } else {
    *u = -bU / aUU;
    *d = bU * *u + c0;
  }
}

// Regions 2 and 6, past a corner of the edge s + t = 1: n is the negative
// parameter (s in region 2, t in region 6), o the other. Either the point lies
// on that edge (true: the caller takes the interior formula), on its n = 1 end,
// or on the edge n = 0.
inline bool PastCorner(float aNN, float aOO, float a01, float bN, float bO, float c0, float denom,
                       float* n, float* o, float* d) {
  if (aOO + bO > a01 + bN) {
    const float numer = (aOO + bO) - (a01 + bN);
    if (numer >= denom) {
      *n = 1;
      *o = 0;
      *d = aNN + 2.0f * bN + c0;
      return false;
    }
    *n = numer / denom;
    *o = 1 - *n;
    return true;
  }
  *n = 0;
  EdgeMin(aOO, bO, c0, o, d);
  return false;
}

// Weighted sum over three corners, w0 a + w1 b + w2 c, left to right.
inline float Blend(const float* v, const int32_t i[3], const float w[3]) {
  return w[0] * v[i[0]] + w[1] * v[i[1]] + w[2] * v[i[2]];
}
inline GWKVec3 Blend(const GWKVec3* v, const int32_t i[3], const float w[3]) {
  const GWKVec3 &a = v[i[0]], &b = v[i[1]], &c = v[i[2]];
  return GWKVec3(w[0] * a.x + w[1] * b.x + w[2] * c.x, w[0] * a.y + w[1] * b.y + w[2] * c.y,
                 w[0] * a.z + w[1] * b.z + w[2] * c.z);
}
inline GWKVec4 Blend(const GWKVec4* v, const int32_t i[3], const float w[3]) {
  const GWKVec4 &a = v[i[0]], &b = v[i[1]], &c = v[i[2]];
  return GWKVec4(w[0] * a.x + w[1] * b.x + w[2] * c.x, w[0] * a.y + w[1] * b.y + w[2] * c.y,
                 w[0] * a.z + w[1] * b.z + w[2] * c.z, w[0] * a.w + w[1] * b.w + w[2] * c.w);
}

// Divides by the length when it is at least 1e-15.
inline void Renormalise(GWKVec3* n) {
  const float len = std::sqrt(n->x * n->x + n->y * n->y + n->z * n->z);
  if (!(len >= 1e-15f)) return;
  n->x /= len;
  n->y /= len;
  n->z /= len;
}

// One output from its source array (absent: the output keeps its initial value).
// `at` names the corner indices into the array and their weights; with
// weights null the single index at[0] is copied.
template <class T>
inline void Take(T* out, const T* src, const int32_t at[3], const float* w) {
  if (!out || !src) return;
  *out = w ? Blend(src, at, w) : src[at[0]];
}

// The query's outputs, bundled so that the exact hit and the interpolation
// share one writer.
struct ClosestOutputs {
  GWKVec3 *pos, *nrm, *mtn, *uvw;
  GWKVec4* col;
  GWKVec3 *nodeNrm, *nodeUvw;
  GWKVec4* nodeCol;
  GWKVec4* const* userCol;
  GWKVec3* const* userVec;
  float* const* userFlt;
};

void InitOutputs(const ClosestOutputs& o, const float p[3]) {
  if (o.pos) *o.pos = GWKVec3(p[0], p[1], p[2]);
  for (GWKVec3* v : {o.nrm, o.mtn, o.uvw, o.nodeNrm, o.nodeUvw})
    if (v) *v = GWKVec3();
  for (GWKVec4* v : {o.col, o.nodeCol})
    if (v) *v = GWKVec4();
  for (int32_t i = 0; o.userCol && i < GWK_USR_COL_COUNT; ++i)
    if (o.userCol[i]) *o.userCol[i] = GWKVec4();
  for (int32_t i = 0; o.userVec && i < GWK_USR_VEC_COUNT; ++i)
    if (o.userVec[i]) *o.userVec[i] = GWKVec3();
  for (int32_t i = 0; o.userFlt && i < GWK_USR_FLT_COUNT; ++i)
    if (o.userFlt[i]) *o.userFlt[i] = 0.0f;
}

// Vertex values at the vertices `vert` and node values at the nodes `node`,
// weighted by w (null: the single vertex vert[0] and node node[0], node[0] < 0
// when there is none).
void WriteOutputs(const GWKGeometry& g, const ClosestOutputs& o, const int32_t vert[3],
                  const int32_t node[3], const float* w) {
  Take(o.pos, g.vertPos, vert, w);
  Take(o.nrm, g.dyn.vertNrm, vert, w);
  Take(o.mtn, g.vertMtn, vert, w);
  Take(o.uvw, g.dyn.vertUvw, vert, w);
  Take(o.col, g.dyn.vertCol, vert, w);
  if (node[0] >= 0) {
    Take(o.nodeNrm, g.polyNNrm, node, w);
    Take(o.nodeUvw, g.polyNUvw, node, w);
    Take(o.nodeCol, g.polyNCol, node, w);
  }
  for (int32_t i = 0; o.userCol && i < GWK_USR_COL_COUNT; ++i)
    Take(o.userCol[i], g.vertUsrCol[i], vert, w);
  for (int32_t i = 0; o.userVec && i < GWK_USR_VEC_COUNT; ++i)
    Take(o.userVec[i], g.vertUsrVec[i], vert, w);
  for (int32_t i = 0; o.userFlt && i < GWK_USR_FLT_COUNT; ++i)
    Take(o.userFlt[i], g.vertUsrFlt[i], vert, w);
  if (w) {
    if (o.nrm) Renormalise(o.nrm);
    if (o.nodeNrm && node[0] >= 0) Renormalise(o.nodeNrm);
  }
}

// Nearest vertex of the island (when it is a valid id with an octree) or else
// of the whole geometry; -1 when none is found. d2 receives its squared distance.
int32_t NearestVertex(const GWKGeometry& g, const float p[3], int32_t island, float* d2) {
  const GWKGeometryDyn& d = g.dyn;
  if (island >= 0 && island < d.numVertI && d.vertIOctree && d.vertINum && d.vertIArr) {
    const int32_t i = d.vertIOctree[island].FindNearest(p, d2);
    if (i >= 0 && i < d.vertINum[island]) return d.vertIArr[island][i];
  }
  const int32_t v = d.octree->FindNearest(p, d2);
  return (v >= 0 && v < g.numVert) ? v : -1;
}

// True when the items every query reads are cached.
bool Prepared(const GWKGeometry& g) {
  const GWKGeometryDyn& d = g.dyn;
  return g.vertPos && g.numVert > 0 && d.octree && d.octree->valid && d.vertAdjPolyNum &&
         d.vertAdjPolyArr && d.polyVIndOffset;
}

// The first failing check's text into failText (when given); returns false.
bool Fail(char* failText, const char* text, int32_t index = -1) {
  if (!failText) return false;
  if (index < 0)
    std::snprintf(failText, GWK_CLOSEST_FAIL_TEXT_SIZE, "%s", text);
  else
    std::snprintf(failText, GWK_CLOSEST_FAIL_TEXT_SIZE, text, (long)index);
  return false;
}

}  // namespace

float ClosestPointOnTriangle(const float p[3], const float a[3], const float b[3], const float c[3],
                             float closest[3], float weights[3]) {
  const float e0[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  const float e1[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
  const float dv[3] = {a[0] - p[0], a[1] - p[1], a[2] - p[2]};
  const float a00 = Dot(e0, e0), a01 = Dot(e0, e1), a11 = Dot(e1, e1);
  const float b0 = Dot(dv, e0), b1 = Dot(dv, e1), c0 = Dot(dv, dv);

  if (a00 <= 0 || a11 <= 0) {
    for (int i = 0; i < 3; ++i) {
      if (closest) closest[i] = 0;
      if (weights) weights[i] = 0;
    }
    return -1.0f;
  }

  const float det = std::fabs(a00 * a11 - a01 * a01);
  float s = a01 * b1 - a11 * b0;
  float t = a01 * b0 - a00 * b1;
  float d;
  if (s + t <= det) {
    if (t < 0 && (!(s < 0) || b0 < 0)) {
      // Region 5, and region 4 where the edge t = 0 leads towards p.
      t = 0;
      EdgeMin(a00, b0, c0, &s, &d);
    } else if (s < 0) {
      // Regions 3 and 4, along s = 0.
      s = 0;
      EdgeMin(a11, b1, c0, &t, &d);
    } else {
      // Region 0, inside.
      s /= det;
      t /= det;
      d = InteriorDistance(s, t, a00, a01, a11, b0, b1, c0);
    }
  } else {
    const float denom = a00 - 2.0f * a01 + a11;
    if (s < 0) {
      // Region 2.
      if (PastCorner(a00, a11, a01, b0, b1, c0, denom, &s, &t, &d))
        d = InteriorDistance(s, t, a00, a01, a11, b0, b1, c0);
    } else if (t < 0) {
      // Region 6: region 2 with the roles of s and t swapped.
      if (PastCorner(a11, a00, a01, b1, b0, c0, denom, &t, &s, &d))
        d = InteriorDistance(s, t, a00, a01, a11, b0, b1, c0);
    } else {
      // Region 1, along the edge s + t = 1.
      const float numer = a11 + b1 - a01 - b0;
      if (numer <= 0) {
        s = 0;
        t = 1;
        d = a11 + 2.0f * b1 + c0;
      } else if (numer >= denom) {
        s = 1;
        t = 0;
        d = a00 + 2.0f * b0 + c0;
      } else {
        s = numer / denom;
        t = 1 - s;
        d = InteriorDistance(s, t, a00, a01, a11, b0, b1, c0);
      }
    }
  }

  if (d < 0) d = 0;
  if (std::isnan(s) || std::isnan(t) || std::isnan(d)) {
    d = -1.0f;
    s = t = 0;
  }
  if (closest)
    for (int i = 0; i < 3; ++i) closest[i] = a[i] + s * e0[i] + t * e1[i];
  if (weights) {
    weights[0] = 1 - s - t;
    weights[1] = s;
    weights[2] = t;
  }
  return d;
}

bool GWKGeometry::GetClosestValueFromPosition_prepare(bool islands, bool motions, bool uvws,
                                                      bool colours, bool nodeNormals, bool nodeUvws,
                                                      bool nodeColours, const bool* userCol,
                                                      const bool* userVec, const bool* userFlt,
                                                      char* failText) {
  if (failText) failText[0] = 0;
  if (_DynGetNumPolyTris() != numPoly)
    return Fail(failText, "One or more polygons are not triangles.");
  if (islands && !_DynGetVertIOctree()) return Fail(failText, "_DynGetVertIOctree() failed");
  if (motions && !vertMtn) return Fail(failText, "GetVertMtn() == NULL");
  if (uvws && !_DynGetVertUvw()) return Fail(failText, "_DynGetVertUvw() failed");
  if (colours && !_DynGetVertCol()) return Fail(failText, "_DynGetVertCol() failed");
  for (int32_t i = 0; userCol && i < GWK_USR_COL_COUNT; ++i)
    if (userCol[i] && !vertUsrCol[i]) return Fail(failText, "GetVertUsrCol(%ld) == NULL", i);
  for (int32_t i = 0; userVec && i < GWK_USR_VEC_COUNT; ++i)
    if (userVec[i] && !vertUsrVec[i]) return Fail(failText, "GetVertUsrVec(%ld) == NULL", i);
  for (int32_t i = 0; userFlt && i < GWK_USR_FLT_COUNT; ++i)
    if (userFlt[i] && !vertUsrFlt[i]) return Fail(failText, "GetVertUsrFlt(%ld) == NULL", i);
  if (nodeNormals && !polyNNrm) return Fail(failText, "GetPolyNNrm() == NULL");
  if (nodeUvws && !polyNUvw) return Fail(failText, "GetPolyNUvw() == NULL");
  if (nodeColours && !polyNCol) return Fail(failText, "GetPolyNCol() == NULL");
  if (!_DynGetVertAdjPolyNum()) return Fail(failText, "_DynGetVertAdjPolyNum() failed");
  if (!_DynGetVertAdjPolyArr()) return Fail(failText, "_DynGetVertAdjPolyArr() failed");
  if (!_DynGetPolyVIndOffset()) return Fail(failText, "_DynGetPolyVIndOffset() failed");
  // The vertex normals read the polygon normals only without per-node normals.
  if (!polyNNrm && !_DynGetPolyNrm()) return Fail(failText, "_DynGetPolyNrm() failed");
  if (!_DynGetVertNrm()) return Fail(failText, "_DynGetVertNrm() failed");
  if (!_DynGetOctree()) return Fail(failText, "_DynGetOctree() failed");
  return true;
}

void GWKGeometry::GetClosestValueFromPosition(const float position[3], int32_t island, GWKVec3* pos,
                                              GWKVec3* nrm, GWKVec3* mtn, GWKVec3* uvw,
                                              GWKVec4* col, GWKVec3* nodeNrm, GWKVec3* nodeUvw,
                                              GWKVec4* nodeCol, GWKVec4* const* userCol,
                                              GWKVec3* const* userVec,
                                              float* const* userFlt) const {
  const ClosestOutputs out{pos,     nrm,     mtn,     uvw,     col,    nodeNrm,
                           nodeUvw, nodeCol, userCol, userVec, userFlt};
  InitOutputs(out, position);
  // Without the cached items there is nothing to search: the initial values stand.
  if (!Prepared(*this)) return;

  float d2 = 0;
  const int32_t v = NearestVertex(*this, position, island, &d2);
  if (v < 0) return;
  const int32_t numAdj = dyn.vertAdjPolyNum[v];
  const int32_t* adj = dyn.vertAdjPolyArr[v];

  // Nearest triangle around v; the first of equal distances wins.
  int32_t bestNode = -1;
  float bestW[3] = {0, 0, 0};
  if (!(d2 < kExactHit)) {
    float best = kNoTriangle;
    for (int32_t k = 0; k < numAdj; ++k) {
      const int32_t o = dyn.polyVIndOffset[adj[k]];
      float w[3];
      const float d =
          ClosestPointOnTriangle(&position[0], &vertPos[polyVInd[o]].x, &vertPos[polyVInd[o + 1]].x,
                                 &vertPos[polyVInd[o + 2]].x, nullptr, w);
      if (d >= 0 && d < best) {
        best = d;
        bestNode = o;
        bestW[0] = w[0];
        bestW[1] = w[1];
        bestW[2] = w[2];
      }
    }
  }

  if (bestNode >= 0) {
    const int32_t node[3] = {bestNode, bestNode + 1, bestNode + 2};
    const int32_t vert[3] = {polyVInd[node[0]], polyVInd[node[1]], polyVInd[node[2]]};
    WriteOutputs(*this, out, vert, node, bestW);
    return;
  }

  // Exact hit, or no usable triangle: v's own values; its node is the corner of
  // its first polygon that names it.
  int32_t node[3] = {-1, -1, -1};
  if (numAdj > 0) {
    const int32_t o = dyn.polyVIndOffset[adj[0]];
    node[0] = o;
    for (int32_t k = 0; k < 3; ++k)
      if (polyVInd[o + k] == v) {
        node[0] = o + k;
        break;
      }
  }
  const int32_t vert[3] = {v, v, v};
  WriteOutputs(*this, out, vert, node, nullptr);
}
