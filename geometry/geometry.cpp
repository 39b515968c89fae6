// GWKGeometry life cycle, motion scaling and the plain position callback.
#include "geometry/geometry.h"

#include <cstring>

#include "geometry/geometry_arrays.h"

void GetPointPos(const void* data, int32_t index, void* /*user*/, float out[3]) {
  const GWKVec3& p = static_cast<const GWKVec3*>(data)[index];
  out[0] = p.x;
  out[1] = p.y;
  out[2] = p.z;
}

// Counts 0, pointers null, cache zeroed and marked as not computed, name empty.
// Frees nothing: the caller has released every block before.
void GWKGeometry::ResetFields() {
  numVert = 0;
  vertPos = nullptr;
  auto none = [](GWKArraySlot, auto*& a) { a = nullptr; };
  ForEachVertArray(*this, none);
  numPoly = 0;
  polyVNum = nullptr;
  polyVInd = nullptr;
  ForEachNodeArray(*this, none);
  dyn = GWKGeometryDyn{};
  _DynFree(DYN_ALL);
  std::memset(fileName, 0, sizeof(fileName));
}

GWKGeometry::GWKGeometry() : header(GWKMemTrackerOn()), threading(0) { ResetFields(); }

GWKGeometry::~GWKGeometry() { Clear(); }

void GWKGeometry::Clear() {
  int32_t keepThreading = threading;
  auto release = [this](GWKArraySlot, auto*& a) { GWKFree(&header, &a); };
  GWKFree(&header, &vertPos);
  ForEachVertArray(*this, release);
  GWKFree(&header, &polyVNum);
  GWKFree(&header, &polyVInd);
  ForEachNodeArray(*this, release);
  _DynFree(DYN_ALL);
  header.Reset();
  ResetFields();
  threading = keepThreading;
}

void GWKGeometry::MoveTo(GWKGeometry& to) {
  if (&to == this) return;
  to.Clear();
  to.header = header;
  to.numVert = numVert;
  to.vertPos = vertPos;
  auto take = [](GWKArraySlot, auto*& mine, auto*& theirs) { theirs = mine; };
  ForEachVertArray(*this, to, take);
  to.numPoly = numPoly;
  to.polyVNum = polyVNum;
  to.polyVInd = polyVInd;
  ForEachNodeArray(*this, to, take);
  to.dyn = dyn;  // plain counts and pointers
  std::memcpy(to.fileName, fileName, sizeof fileName);
  // The blocks are the target's now: this geometry forgets them with its accounting.
  header = GWKMemTrackerOn();
  ResetFields();
}

void GWKGeometry::ScaleVertMtn(float factor) {
  if (!vertPos || !vertMtn) return;
  for (int32_t i = 0; i < numVert; ++i) {
    vertMtn[i].x *= factor;
    vertMtn[i].y *= factor;
    vertMtn[i].z *= factor;
  }
}

int64_t GWKGeometry::NodeCount() const {
  int64_t n = 0;
  if (!polyVNum) return 0;
  for (int32_t p = 0; p < numPoly; ++p) n += polyVNum[p];
  return n;
}
