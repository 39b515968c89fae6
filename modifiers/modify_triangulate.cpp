// Triangulation: quads along one diagonal, convex polygons as fans, other
// polygons clipped corner by corner.
#include <cstring>

#include "modifiers/modify.h"
#include "geometry/geometry_edit.h"

namespace {

// Appends triangles (or copied polygons) to the new arrays, node by node.
struct TriangleWriter {
  const GWKGeometry& geo;
  ModifyNewPolys& out;
  int32_t poly = 0;
  int64_t node = 0;

  // Corners c0, c1, c2 of the old polygon whose first node is `first`.
  void Triangle(int64_t first, int32_t c0, int32_t c1, int32_t c2) {
    out.polyVNum[poly++] = 3;
    out.CopyNodes(node++, first + c0, 1);
    out.CopyNodes(node++, first + c1, 1);
    out.CopyNodes(node++, first + c2, 1);
  }
  void Copy(int64_t first, int32_t n) {
    out.polyVNum[poly++] = (uint8_t)n;
    out.CopyNodes(node, first, n);
    node += n;
  }
};

// Grows with the inner angle: 0 at 0 degrees, 2 at 180, 4 at 360.
inline float CornerValue(const GWKNodeFlags& f) {
  float c = (float)f.cosine;
  return (f.flags & NODE_FLAG_CONVEX) ? 1.0f - c : 3.0f + c;
}

void SplitQuad(TriangleWriter& w, int64_t first, uint8_t polyFlags, const GWKNodeFlags* nf) {
  bool diagonal02 = true;
  if (!(polyFlags & POLY_FLAG_CONVEX))
    diagonal02 = CornerValue(nf[0]) + CornerValue(nf[2]) >= CornerValue(nf[1]) + CornerValue(nf[3]);
  if (diagonal02) {
    w.Triangle(first, 0, 1, 2);
    w.Triangle(first, 0, 2, 3);
  } else {
    w.Triangle(first, 1, 2, 3);
    w.Triangle(first, 1, 3, 0);
  }
}

// ((P[next] - P[c]) x (P[prev] - P[c])) . N >= 0; NaN counts as concave.
bool CornerIsConvex(const GWKVec3& pc, const GWKVec3& pn, const GWKVec3& pp, const GWKVec3& nrm) {
  return Dot(Cross(Sub(pn, pc), Sub(pp, pc)), nrm) >= 0;
}

// Non-convex polygon of n >= 5 corners: clips one corner at a time, chosen by
// the three searches (a convex corner between two concave ones, a convex corner
// beside a concave one, the last corner), each from the end of the list.
void ClipPolygon(TriangleWriter& w, int64_t first, int32_t n, const GWKNodeFlags* nf,
                 const GWKVec3& nrm) {
  uint8_t corner[GWK_MAX_POLY_CORNERS];
  bool convex[GWK_MAX_POLY_CORNERS];
  for (int32_t k = 0; k < n; ++k) {
    corner[k] = (uint8_t)k;
    convex[k] = (nf[k].flags & NODE_FLAG_CONVEX) != 0;
  }
  const int32_t* ind = w.geo.polyVInd + first;
  const GWKVec3* pos = w.geo.vertPos;
  const uint32_t nv = (uint32_t)w.geo.numVert;
  int32_t r = n;
  while (r > 3) {
    auto prev = [r](int32_t i) { return i == 0 ? r - 1 : i - 1; };
    auto next = [r](int32_t i) { return i + 1 == r ? 0 : i + 1; };
    int32_t b = -1;
    for (int32_t i = r - 1; i >= 0 && b < 0; --i)
      if (convex[i] && !convex[prev(i)] && !convex[next(i)]) b = i;
    for (int32_t i = r - 1; i >= 0 && b < 0; --i)
      if (convex[i] && (!convex[prev(i)] || !convex[next(i)])) b = i;
    if (b < 0) b = r - 1;

    w.Triangle(first, corner[b], corner[next(b)], corner[prev(b)]);
    std::memmove(corner + b, corner + b + 1, (size_t)(r - 1 - b));
    std::memmove(convex + b, convex + b + 1, sizeof(bool) * (size_t)(r - 1 - b));
    --r;
    if (r > 3) {
      for (int32_t c : {(b + r - 1) % r, b % r}) {
        int32_t cp = c == 0 ? r - 1 : c - 1, cn = c + 1 == r ? 0 : c + 1;
        const int32_t vc = ind[corner[c]], vn = ind[corner[cn]], vp = ind[corner[cp]];
        // A corner naming a vertex out of range (an illegal polygon) counts as concave.
        convex[c] = (uint32_t)vc < nv && (uint32_t)vn < nv && (uint32_t)vp < nv &&
                    CornerIsConvex(pos[vc], pos[vn], pos[vp], nrm);
      }
    }
  }
  w.Triangle(first, corner[0], corner[1], corner[2]);
}

}  // namespace

int32_t Modify_Triangulate(GWKGeometry& geo, const int32_t* polygons, int32_t count, bool invert) {
  if (!geo.vertPos || geo.numVert <= 0 || geo.numPoly <= 0) return ERR_NONE;
  if (geo._DynGetNumPolyTwoMinus() > 0) return ERR_ILLEGAL_POLYS;
  if (geo._DynGetNumPolyQuads() == 0 && geo._DynGetNumPolyFivePlus() == 0) return ERR_NONE;
  if (polygons && count <= 0 && !invert) return ERR_NONE;

  ModifyCacheDrop dropCache(&geo);
  GWKScratch<1> scratch(&geo.header);
  uint8_t* selected = nullptr;
  if (polygons && count > 0) {
    if (scratch.Alloc(&selected, geo.numPoly) != ERR_NONE) return ERR_MEMORY;
    ModifyMarkSelection(selected, geo.numPoly, polygons, count, invert);
  }

  // Exact sizes first: n - 2 triangles per triangulated polygon.
  int64_t newPolys = 0, newNodes = 0;
  for (int32_t p = 0; p < geo.numPoly; ++p) {
    int32_t n = geo.polyVNum[p];
    if (n > 3 && (!selected || selected[p])) {
      newPolys += n - 2;
      newNodes += 3 * (n - 2);
    } else {
      newPolys += 1;
      newNodes += n;
    }
  }
  if (newPolys > INT32_MAX) return ERR_MEMORY;
  ModifyNewPolys out(&geo);
  if (out.Alloc((int32_t)newPolys, newNodes) != ERR_NONE) return ERR_MEMORY;

  GWKNodeFlags* nodeFlags = geo._DynGetPolyNodeFlags();
  if (!nodeFlags) return ERR_DYN_POLY_NODE_FLAGS;
  uint8_t* polyFlags = geo._DynGetPolyFlags();
  if (!polyFlags) return ERR_DYN_POLY_FLAGS;
  GWKVec3* polyNrm = geo._DynGetPolyNrm();
  if (!polyNrm) return ERR_DYN_POLY_NRM;

  TriangleWriter w{geo, out};
  int64_t first = 0;
  for (int32_t p = 0; p < geo.numPoly; ++p) {
    int32_t n = geo.polyVNum[p];
    if (n == 3 || (selected && !selected[p]))
      w.Copy(first, n);
    else if (n == 4)
      SplitQuad(w, first, polyFlags[p], nodeFlags + first);
    else if (polyFlags[p] & POLY_FLAG_CONVEX)
      for (int32_t k = 1; k <= n - 2; ++k) w.Triangle(first, 0, k, k + 1);
    else
      ClipPolygon(w, first, n, nodeFlags + first, polyNrm[p]);
    first += n;
  }
  out.Install();
  return ERR_NONE;
}
