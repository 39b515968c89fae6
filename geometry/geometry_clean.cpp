// Cleaning: deleting polygons, removing unused vertices, and the standard
// clean-up that combines both.
#include <cmath>

#include "geometry/geometry_clean.h"
#include "geometry/geometry_edit.h"

namespace {

// NaN, or finite with a magnitude below 1e-23 (compared in double); an
// infinite area is not degenerate.
bool AreaIsDegenerate(float a) {
  if (std::isnan(a)) return true;
  return std::isfinite(a) && std::fabs((double)a) < 1e-23;
}

}  // namespace

int32_t Modify_DeletePolygons(GWKGeometry& geo, const int32_t* polygons, int32_t count,
                              bool invert) {
  if (!polygons && count > 0) return ERR_ILLEGAL_COMBINATION;
  if (!geo.vertPos || geo.numVert <= 0 || geo.numPoly <= 0) return ERR_NONE;
  if (count <= 0 && !invert) return ERR_NONE;

  ModifyCacheDrop dropCache(&geo);
  ModifyNewPolys kept(&geo);
  if (count > 0) {
    GWKScratch<1> scratch(&geo.header);
    uint8_t* del = nullptr;
    if (scratch.Alloc(&del, geo.numPoly) != ERR_NONE) return ERR_MEMORY;
    ModifyMarkSelection(del, geo.numPoly, polygons, count, invert);

    // Size the kept polygons exactly, then copy them in their old order.
    int32_t keptPolys = 0;
    int64_t keptNodes = 0;
    for (int32_t p = 0; p < geo.numPoly; ++p)
      if (!del[p]) {
        ++keptPolys;
        keptNodes += geo.polyVNum[p];
      }
    if (kept.Alloc(keptPolys, keptNodes) != ERR_NONE) return ERR_MEMORY;
    int32_t to = 0;
    int64_t toNode = 0, node = 0;
    for (int32_t p = 0; p < geo.numPoly; ++p) {
      int32_t n = geo.polyVNum[p];
      if (!del[p]) {
        kept.polyVNum[to++] = (uint8_t)n;
        kept.CopyNodes(toNode, node, n);
        toNode += n;
      }
      node += n;
    }
  }
  // With nothing kept, kept holds no arrays and the polygon arrays go absent.
  kept.Install();
  return ERR_NONE;
}

int32_t Modify_RemoveUnusedVertices(GWKGeometry& geo) {
  if (!geo.vertPos || geo.numVert <= 0) return ERR_NONE;

  GWKScratch<1> scratch(&geo.header);
  int32_t* map = nullptr;
  if (scratch.Alloc(&map, geo.numVert, true) != ERR_NONE) return ERR_MEMORY;
  int64_t nodes = geo.NodeCount();
  for (int64_t i = 0; i < nodes; ++i) {
    int32_t v = geo.polyVInd[i];
    if (v >= 0 && v < geo.numVert) map[v] = 1;
  }
  // Used mark -> new index (old index minus the unused ones before it), -1 = goes.
  int32_t unused = 0;
  for (int32_t v = 0; v < geo.numVert; ++v) {
    if (map[v]) {
      map[v] = v - unused;
    } else {
      map[v] = -1;
      ++unused;
    }
  }
  if (unused == 0) return ERR_NONE;

  ModifyCacheDrop dropCache(&geo);
  ModifyNewVerts verts(&geo);
  if (verts.Alloc(geo.numVert - unused) != ERR_NONE) return ERR_MEMORY;
  for (int32_t v = 0; v < geo.numVert; ++v)
    if (map[v] >= 0) verts.Copy(map[v], v);
  for (int64_t i = 0; i < nodes; ++i) {
    int32_t v = geo.polyVInd[i];
    if (v >= 0 && v < geo.numVert) geo.polyVInd[i] = map[v];
  }
  verts.Install();
  return ERR_NONE;
}

int32_t Modify_Clean(GWKGeometry& geo, bool removeUnusedVertices, bool removeIllegalPolygons,
                     bool removeZeroAreaPolygons) {
  if (!geo.vertPos || geo.numVert <= 0) return ERR_NONE;
  // Both counts from one walk when neither is cached.
  if (removeUnusedVertices && removeIllegalPolygons && geo.dyn.numVertUnused < 0 &&
      geo.dyn.numPolyIllegal < 0 && !geo._DynCompute(DYN_VERT_USED | DYN_POLY_ILLEGAL)) {
    geo._DynFree(DYN_VERT_USED | DYN_POLY_ILLEGAL);
    return ERR_MEMORY;
  }
  int32_t unused = removeUnusedVertices ? geo._DynGetNumVertUnused() : 0;
  int32_t illegal = removeIllegalPolygons ? geo._DynGetNumPolyIllegal() : 0;
  // A count that could not be computed reads 0; its item is then left unset.
  if ((removeUnusedVertices && geo.dyn.numVertUnused < 0) ||
      (removeIllegalPolygons && geo.dyn.numPolyIllegal < 0))
    return ERR_MEMORY;
  if (unused == 0 && illegal == 0 && !removeZeroAreaPolygons) return ERR_NONE;

  ModifyCacheDrop dropCache(&geo);
  int64_t total = illegal;
  float* areas = nullptr;
  if (removeZeroAreaPolygons) {
    areas = geo._DynGetPolyAreas();
    if (!areas) return ERR_DYN_POLY_AREAS;
    for (int32_t p = 0; p < geo.numPoly; ++p)
      if (AreaIsDegenerate(areas[p])) ++total;
  }

  int32_t result;
  {
    GWKScratch<1> scratch(&geo.header);
    int32_t* list = nullptr;
    if (scratch.Alloc(&list, total) != ERR_NONE) return ERR_MEMORY;
    // Never past the list as sized, whatever the flags say.
    int64_t len = 0;
    if (removeIllegalPolygons) {
      uint8_t* flags = geo._DynGetPolyFlags();
      if (!flags) return ERR_DYN_POLY_FLAGS;
      for (int32_t p = 0; p < geo.numPoly && len < illegal; ++p)
        if (flags[p] & POLY_FLAG_ILLEGAL) list[len++] = p;
    }
    if (areas)
      for (int32_t p = 0; p < geo.numPoly && len < total; ++p)
        if (AreaIsDegenerate(areas[p])) list[len++] = p;
    result = Modify_DeletePolygons(geo, list, (int32_t)len, false);
  }

  if (result == ERR_NONE && removeUnusedVertices && geo._DynGetNumVertUnused() > 0)
    result = Modify_RemoveUnusedVertices(geo);
  return result;
}
