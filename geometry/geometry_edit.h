#pragma once
// Building blocks of the operations that change a geometry (the cleaning here
// and the mesh operations in modifiers/):
//  - selection marks from a list of polygon indices with an invert flag;
//  - a guard that drops a geometry's whole derived-data cache on every exit;
//  - new per-vertex and per-polygon arrays built beside a geometry's own and
//    swapped in only once all of them are filled, so that a failure leaves the
//    geometry exactly as it was. They mirror which optional arrays the geometry
//    has, so per-vertex and per-node data travels through every change.
// All blocks are allocated through, and charged to, the geometry's tracker.
#include <cstdint>

#include "geometry/geometry.h"
#include "geometry/geometry_arrays.h"

// marks[p] = 1 for every polygon acted on, 0 otherwise (numPoly entries):
// without invert the listed polygons, with invert all but the listed ones.
// Indices outside 0..numPoly-1 are ignored; duplicates count once. `polygons`
// may be null only when count <= 0.
void ModifyMarkSelection(uint8_t* marks, int32_t numPoly, const int32_t* polygons, int32_t count,
                         bool invert);

// Corner from which a polygon's side along the edge a-b leaves, in the stored
// corner order (ind: the polygon's n vertex indices). The first corner holding
// a or b is that corner when the next one (cyclically) holds the other end;
// otherwise the previous one is. -1 when no corner holds a or b.
int32_t ModifyEdgeStartCorner(const int32_t* ind, int32_t n, int32_t a, int32_t b);

// Frees the whole derived-data cache (DYN_ALL) of the geometry when it goes out
// of scope. An operation declares it at the point from which every exit, failed
// or not, must leave no derived data of the old geometry.
class ModifyCacheDrop {
 public:
  explicit ModifyCacheDrop(GWKGeometry* geo) : geo_(geo) {}
  ~ModifyCacheDrop() { geo_->_DynFree(DYN_ALL); }
  ModifyCacheDrop(const ModifyCacheDrop&) = delete;
  ModifyCacheDrop& operator=(const ModifyCacheDrop&) = delete;

 private:
  GWKGeometry* geo_;
};

// New per-vertex arrays: positions, plus one array for each optional
// per-vertex array (motions, user colours, vectors, floats) the geometry has.
// Freed on destruction unless installed.
class ModifyNewVerts {
 public:
  explicit ModifyNewVerts(GWKGeometry* geo);
  ~ModifyNewVerts();
  ModifyNewVerts(const ModifyNewVerts&) = delete;
  ModifyNewVerts& operator=(const ModifyNewVerts&) = delete;

  // Allocates count entries per array, in the order motions, user colours,
  // user vectors, user floats, positions (count 0 gives minimal blocks). 10 on
  // failure, with every array allocated so far freed.
  int32_t Alloc(int32_t count);
  // Copies old vertex `from` (position, motion, user values) to new vertex `to`.
  void Copy(int32_t to, int32_t from);
  // Copies n old vertices from `from` on to the new vertices from `to` on.
  void CopyRange(int32_t to, int32_t from, int32_t n);
  // Frees the geometry's per-vertex arrays, installs these and sets numVert.
  // Leaves the derived-data cache to the caller.
  void Install();
  void Free();

  int32_t count;
  GWKVec3* vertPos;
  GWKVec3* vertMtn;
  GWKVec4* vertUsrCol[GWK_USR_COL_COUNT];
  GWKVec3* vertUsrVec[GWK_USR_VEC_COUNT];
  float* vertUsrFlt[GWK_USR_FLT_COUNT];

 private:
  GWKGeometry* geo_;
};

// New polygon arrays: corner counts and vertex indices, plus one array for
// each optional per-node array (normals, UVWs, colours) the geometry has.
// Freed on destruction unless installed.
class ModifyNewPolys {
 public:
  explicit ModifyNewPolys(GWKGeometry* geo);
  ~ModifyNewPolys();
  ModifyNewPolys(const ModifyNewPolys&) = delete;
  ModifyNewPolys& operator=(const ModifyNewPolys&) = delete;

  // Allocates numPoly corner counts and numNodes entries per node array, in the
  // order normals, UVWs, colours, corner counts, indices. numPoly 0 allocates
  // nothing: after Install the polygon and per-node arrays are absent. 10 on
  // failure, with every array allocated so far freed.
  int32_t Alloc(int32_t numPoly, int64_t numNodes);
  // Copies n old nodes from node `from` on (index and per-node data) to new
  // node `to` on.
  void CopyNodes(int64_t to, int64_t from, int64_t n);
  // Frees the geometry's polygon and per-node arrays, installs these and sets
  // numPoly. Leaves the derived-data cache to the caller.
  void Install();
  void Free();

  int32_t numPoly;
  int64_t numNodes;
  uint8_t* polyVNum;
  int32_t* polyVInd;
  GWKVec3* polyNNrm;
  GWKVec3* polyNUvw;
  GWKVec4* polyNCol;

 private:
  GWKGeometry* geo_;
};
