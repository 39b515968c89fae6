// Shared building blocks of the mesh operations: selection marks and the new
// arrays that replace a geometry's own all at once.
#include "geometry/geometry_edit.h"

#include <cstring>

void ModifyMarkSelection(uint8_t* marks, int32_t numPoly, const int32_t* polygons, int32_t count,
                         bool invert) {
  std::memset(marks, invert ? 1 : 0, (size_t)(numPoly > 0 ? numPoly : 0));
  if (!polygons) return;
  for (int32_t i = 0; i < count; ++i) {
    int32_t p = polygons[i];
    if (p >= 0 && p < numPoly) marks[p] = invert ? 0 : 1;
  }
}

int32_t ModifyEdgeStartCorner(const int32_t* ind, int32_t n, int32_t a, int32_t b) {
  for (int32_t k = 0; k < n; ++k) {
    int32_t v = ind[k];
    if (v != a && v != b) continue;
    int32_t next = k + 1 == n ? 0 : k + 1;
    return ind[next] == (v == a ? b : a) ? k : (k == 0 ? n - 1 : k - 1);
  }
  return -1;
}

// --- vertices ------------------------------------------------------------------

ModifyNewVerts::ModifyNewVerts(GWKGeometry* geo)
    : count(0),
      vertPos(nullptr),
      vertMtn(nullptr),
      vertUsrCol(),
      vertUsrVec(),
      vertUsrFlt(),
      geo_(geo) {}

ModifyNewVerts::~ModifyNewVerts() { Free(); }

void ModifyNewVerts::Free() {
  GWKMemTracker* t = &geo_->header;
  GWKFree(t, &vertMtn);
  for (auto& a : vertUsrCol) GWKFree(t, &a);
  for (auto& a : vertUsrVec) GWKFree(t, &a);
  for (auto& a : vertUsrFlt) GWKFree(t, &a);
  GWKFree(t, &vertPos);
  count = 0;
}

int32_t ModifyNewVerts::Alloc(int32_t n) {
  Free();
  GWKMemTracker* t = &geo_->header;
  bool ok = true;
  if (geo_->vertMtn) ok = ok && GWKAlloc(t, &vertMtn, n) == ERR_NONE;
  for (int32_t i = 0; i < GWK_USR_COL_COUNT; ++i)
    if (geo_->vertUsrCol[i]) ok = ok && GWKAlloc(t, &vertUsrCol[i], n) == ERR_NONE;
  for (int32_t i = 0; i < GWK_USR_VEC_COUNT; ++i)
    if (geo_->vertUsrVec[i]) ok = ok && GWKAlloc(t, &vertUsrVec[i], n) == ERR_NONE;
  for (int32_t i = 0; i < GWK_USR_FLT_COUNT; ++i)
    if (geo_->vertUsrFlt[i]) ok = ok && GWKAlloc(t, &vertUsrFlt[i], n) == ERR_NONE;
  ok = ok && GWKAlloc(t, &vertPos, n) == ERR_NONE;
  if (!ok) {
    Free();
    return ERR_MEMORY;
  }
  count = n;
  return ERR_NONE;
}

void ModifyNewVerts::Copy(int32_t to, int32_t from) {
  const GWKGeometry* g = geo_;
  vertPos[to] = g->vertPos[from];
  if (vertMtn) vertMtn[to] = g->vertMtn[from];
  for (int32_t i = 0; i < GWK_USR_COL_COUNT; ++i)
    if (vertUsrCol[i]) vertUsrCol[i][to] = g->vertUsrCol[i][from];
  for (int32_t i = 0; i < GWK_USR_VEC_COUNT; ++i)
    if (vertUsrVec[i]) vertUsrVec[i][to] = g->vertUsrVec[i][from];
  for (int32_t i = 0; i < GWK_USR_FLT_COUNT; ++i)
    if (vertUsrFlt[i]) vertUsrFlt[i][to] = g->vertUsrFlt[i][from];
}

template <class T>
static void CopyElems(T* dst, const T* src, int32_t n) {
  if (dst && src && n > 0) std::memcpy(dst, src, sizeof(T) * (size_t)n);
}

void ModifyNewVerts::CopyRange(int32_t to, int32_t from, int32_t n) {
  const GWKGeometry* g = geo_;
  CopyElems(vertPos + to, g->vertPos + from, n);
  if (vertMtn) CopyElems(vertMtn + to, g->vertMtn + from, n);
  for (int32_t i = 0; i < GWK_USR_COL_COUNT; ++i)
    if (vertUsrCol[i]) CopyElems(vertUsrCol[i] + to, g->vertUsrCol[i] + from, n);
  for (int32_t i = 0; i < GWK_USR_VEC_COUNT; ++i)
    if (vertUsrVec[i]) CopyElems(vertUsrVec[i] + to, g->vertUsrVec[i] + from, n);
  for (int32_t i = 0; i < GWK_USR_FLT_COUNT; ++i)
    if (vertUsrFlt[i]) CopyElems(vertUsrFlt[i] + to, g->vertUsrFlt[i] + from, n);
}

template <class T>
static void Swap(GWKMemTracker* t, T** own, T** fresh) {
  GWKFree(t, own);
  *own = *fresh;
  *fresh = nullptr;
}

void ModifyNewVerts::Install() {
  GWKGeometry* g = geo_;
  GWKMemTracker* t = &g->header;
  Swap(t, &g->vertPos, &vertPos);
  Swap(t, &g->vertMtn, &vertMtn);
  for (int32_t i = 0; i < GWK_USR_COL_COUNT; ++i) Swap(t, &g->vertUsrCol[i], &vertUsrCol[i]);
  for (int32_t i = 0; i < GWK_USR_VEC_COUNT; ++i) Swap(t, &g->vertUsrVec[i], &vertUsrVec[i]);
  for (int32_t i = 0; i < GWK_USR_FLT_COUNT; ++i) Swap(t, &g->vertUsrFlt[i], &vertUsrFlt[i]);
  g->numVert = count;
  count = 0;
}

// --- polygons ------------------------------------------------------------------

ModifyNewPolys::ModifyNewPolys(GWKGeometry* geo)
    : numPoly(0),
      numNodes(0),
      polyVNum(nullptr),
      polyVInd(nullptr),
      polyNNrm(nullptr),
      polyNUvw(nullptr),
      polyNCol(nullptr),
      geo_(geo) {}

ModifyNewPolys::~ModifyNewPolys() { Free(); }

void ModifyNewPolys::Free() {
  GWKMemTracker* t = &geo_->header;
  GWKFree(t, &polyNNrm);
  GWKFree(t, &polyNUvw);
  GWKFree(t, &polyNCol);
  GWKFree(t, &polyVNum);
  GWKFree(t, &polyVInd);
  numPoly = 0;
  numNodes = 0;
}

int32_t ModifyNewPolys::Alloc(int32_t polys, int64_t nodes) {
  Free();
  if (polys <= 0) return ERR_NONE;
  GWKMemTracker* t = &geo_->header;
  bool ok = true;
  if (geo_->polyNNrm) ok = ok && GWKAlloc(t, &polyNNrm, nodes) == ERR_NONE;
  if (geo_->polyNUvw) ok = ok && GWKAlloc(t, &polyNUvw, nodes) == ERR_NONE;
  if (geo_->polyNCol) ok = ok && GWKAlloc(t, &polyNCol, nodes) == ERR_NONE;
  ok = ok && GWKAlloc(t, &polyVNum, polys) == ERR_NONE;
  ok = ok && GWKAlloc(t, &polyVInd, nodes) == ERR_NONE;
  if (!ok) {
    Free();
    return ERR_MEMORY;
  }
  numPoly = polys;
  numNodes = nodes;
  return ERR_NONE;
}

void ModifyNewPolys::CopyNodes(int64_t to, int64_t from, int64_t n) {
  const GWKGeometry* g = geo_;
  std::memcpy(polyVInd + to, g->polyVInd + from, sizeof(int32_t) * (size_t)n);
  if (polyNNrm) std::memcpy(polyNNrm + to, g->polyNNrm + from, sizeof(GWKVec3) * (size_t)n);
  if (polyNUvw) std::memcpy(polyNUvw + to, g->polyNUvw + from, sizeof(GWKVec3) * (size_t)n);
  if (polyNCol) std::memcpy(polyNCol + to, g->polyNCol + from, sizeof(GWKVec4) * (size_t)n);
}

void ModifyNewPolys::Install() {
  GWKGeometry* g = geo_;
  GWKMemTracker* t = &g->header;
  Swap(t, &g->polyVNum, &polyVNum);
  Swap(t, &g->polyVInd, &polyVInd);
  Swap(t, &g->polyNNrm, &polyNNrm);
  Swap(t, &g->polyNUvw, &polyNUvw);
  Swap(t, &g->polyNCol, &polyNCol);
  g->numPoly = numPoly;
  numPoly = 0;
  numNodes = 0;
}
