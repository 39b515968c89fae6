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
  ForEachVertArray(*this, [t](GWKArraySlot, auto*& a) { GWKFree(t, &a); });
  GWKFree(t, &vertPos);
  count = 0;
}

int32_t ModifyNewVerts::Alloc(int32_t n) {
  Free();
  GWKMemTracker* t = &geo_->header;
  int32_t err = ForEachVertArray(*this, *geo_, [&](GWKArraySlot, auto*& mine, auto* own) {
    return own ? GWKAlloc(t, &mine, n) : ERR_NONE;
  });
  if (err == ERR_NONE) err = GWKAlloc(t, &vertPos, n);
  if (err != ERR_NONE) {
    Free();
    return ERR_MEMORY;
  }
  count = n;
  return ERR_NONE;
}

void ModifyNewVerts::Copy(int32_t to, int32_t from) {
  const GWKGeometry* g = geo_;
  vertPos[to] = g->vertPos[from];
  ForEachVertArray(*this, *g, [&](GWKArraySlot, auto* mine, auto* own) {
    if (mine) mine[to] = own[from];
  });
}

template <class T>
static void CopyElems(T* dst, const T* src, int32_t n) {
  if (dst && src && n > 0) std::memcpy(dst, src, sizeof(T) * (size_t)n);
}

void ModifyNewVerts::CopyRange(int32_t to, int32_t from, int32_t n) {
  const GWKGeometry* g = geo_;
  CopyElems(vertPos + to, g->vertPos + from, n);
  ForEachVertArray(*this, *g, [&](GWKArraySlot, auto* mine, auto* own) {
    if (mine) CopyElems(mine + to, own + from, n);
  });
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
  ForEachVertArray(*g, *this,
                   [t](GWKArraySlot, auto*& own, auto*& fresh) { Swap(t, &own, &fresh); });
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
  ForEachNodeArray(*this, [t](GWKArraySlot, auto*& a) { GWKFree(t, &a); });
  GWKFree(t, &polyVNum);
  GWKFree(t, &polyVInd);
  numPoly = 0;
  numNodes = 0;
}

int32_t ModifyNewPolys::Alloc(int32_t polys, int64_t nodes) {
  Free();
  if (polys <= 0) return ERR_NONE;
  GWKMemTracker* t = &geo_->header;
  int32_t err = ForEachNodeArray(*this, *geo_, [&](GWKArraySlot, auto*& mine, auto* own) {
    return own ? GWKAlloc(t, &mine, nodes) : ERR_NONE;
  });
  if (err == ERR_NONE) err = GWKAlloc(t, &polyVNum, polys);
  if (err == ERR_NONE) err = GWKAlloc(t, &polyVInd, nodes);
  if (err != ERR_NONE) {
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
  ForEachNodeArray(*this, *g, [&](GWKArraySlot, auto* mine, auto* own) {
    if (mine) std::memcpy(mine + to, own + from, sizeof(*mine) * (size_t)n);
  });
}

void ModifyNewPolys::Install() {
  GWKGeometry* g = geo_;
  GWKMemTracker* t = &g->header;
  Swap(t, &g->polyVNum, &polyVNum);
  Swap(t, &g->polyVInd, &polyVInd);
  ForEachNodeArray(*g, *this,
                   [t](GWKArraySlot, auto*& own, auto*& fresh) { Swap(t, &own, &fresh); });
  g->numPoly = numPoly;
  numPoly = 0;
  numNodes = 0;
}
