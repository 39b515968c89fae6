// Channel grids sampled onto the vertices of a geometry: motions, colours, the user
// colour, the user vectors and the user floats, each optionally divided by the sample
// of a weight grid (the meshing engine's density grid) at the same place.
#include "geometry/geometry.h"
#include "grid/interp.h"
#include "grid/voxel_grid.h"

namespace {

// Nothing to sample onto: no positions, no vertices or no polygons.
bool NoTarget(const GWKGeometry& g) { return !g.vertPos || g.numVert <= 0 || g.numPoly <= 0; }


// The value grids (count of them, the first one first) and the optional weight grid
// must all hold float data of one resolution and one placement. Each check runs
// over every grid before the next one starts, so the first failing kind decides:
// 6 no data, 161 resolution, 162 bit depth, 55 not float, 163 placement.
int32_t CheckGrids(const GWKVoxelGrid* const* grids, int count, const GWKVoxelGrid* weight) {
  const GWKVoxelGrid* all[5];
  int n = 0;
  for (int i = 0; i < count; ++i) all[n++] = grids[i];
  if (weight) all[n++] = weight;

  for (int i = 0; i < n; ++i)
    if (!all[i] || !all[i]->data) return ERR_INVALID_STATE;
  const GWKVoxelGrid& first = *all[0];
  for (int i = 1; i < n; ++i)
    for (int a = 0; a < 3; ++a)
      if (all[i]->res[a] != first.res[a]) return ERR_GRID_RES_MISMATCH;
  for (int i = 1; i < n; ++i)
    if (all[i]->bitDepth != first.bitDepth) return ERR_GRID_BIT_DEPTH_MISMATCH;
  if (first.bitDepth != BD_FLOAT) return ERR_UNSUPPORTED_BIT_DEPTH;
  for (int i = 1; i < n; ++i)
    if (!SamePlacement(*all[i], first)) return ERR_GRID_PLACEMENT_MISMATCH;
  return ERR_NONE;
}

// Vertex position in voxel-centre coordinates of the first grid, in float.
inline void VoxelCoords(const GWKVoxelGrid& first, const GWKVec3& p, float u[3]) {
  u[0] = (p.x - first.minCorner[0]) * first.invCellSize - 0.5f;
  u[1] = (p.y - first.minCorner[1]) * first.invCellSize - 0.5f;
  u[2] = (p.z - first.minCorner[2]) * first.invCellSize - 0.5f;
}

inline const float* Voxels(const GWKVoxelGrid* g) { return static_cast<const float*>(g->data); }

// Value of one vertex from one, three or four grids, written into out.
inline void Interp(const float* const d[1], const int32_t res[3], const float u[3], float& out) {
  out = InterpLinearEdgeF32(d[0], res, u);
}
inline void Interp(const float* const d[3], const int32_t res[3], const float u[3], GWKVec3& out) {
  InterpLinearEdgeVec3F32(d[0], d[1], d[2], res, u, out);
}
inline void Interp(const float* const d[4], const int32_t res[3], const float u[3], GWKVec4& out) {
  InterpLinearEdgeVec4F32(d[0], d[1], d[2], d[3], res, u, out);
}

// Division by a positive weight: a float is divided, a vector multiplied by 1 / w.
inline void Weigh(float& v, float w) { v /= w; }
inline void Weigh(GWKVec3& v, float w) {
  const float r = 1.0f / w;
  v.x *= r;
  v.y *= r;
  v.z *= r;
}
inline void Weigh(GWKVec4& v, float w) {
  const float r = 1.0f / w;
  v.x *= r;
  v.y *= r;
  v.z *= r;
  v.w *= r;
}

// Every vertex in index order: C grids (already checked) into out[numVert], divided
// by the weight sample where that is above 0 (a NaN weight leaves the raw sample).
template <int C, class T>
void SampleVertices(const GWKGeometry& g, const GWKVoxelGrid* const grids[C],
                    const GWKVoxelGrid* weight, T* out) {
  const GWKVoxelGrid& first = *grids[0];
  const float* d[C];
  for (int c = 0; c < C; ++c) d[c] = Voxels(grids[c]);
  const float* wd = weight ? Voxels(weight) : nullptr;
  for (int32_t i = 0; i < g.numVert; ++i) {
    float u[3];
    VoxelCoords(first, g.vertPos[i], u);
    Interp(d, first.res, u, out[i]);
    if (!wd) continue;
    const float w = InterpLinearEdgeF32(wd, first.res, u);
    if (w > 0) Weigh(out[i], w);
  }
}

// Checks, then the per-vertex target array (allocated when missing, otherwise
// written in place), then the samples.
template <int C, class T>
int32_t SampleInto(GWKGeometry& g, const GWKVoxelGrid* const grids[C], const GWKVoxelGrid* weight,
                   T** target) {
  int32_t err = CheckGrids(grids, C, weight);
  if (err == ERR_NONE && !*target) err = GWKAlloc(&g.header, target, g.numVert);
  if (err != ERR_NONE) return err;
  SampleVertices<C>(g, grids, weight, *target);
  return ERR_NONE;
}

}  // namespace

int32_t GWKGeometry::SetVertMtnFromGrids(const GWKVoxelGrid* x, const GWKVoxelGrid* y,
                                         const GWKVoxelGrid* z, const GWKVoxelGrid* weight) {
  if (NoTarget(*this)) return ERR_NONE;
  const GWKVoxelGrid* grids[3] = {x, y, z};
  return SampleInto<3>(*this, grids, weight, &vertMtn);
}

int32_t GWKGeometry::SetVertColFromGrids(const GWKVoxelGrid* r, const GWKVoxelGrid* g,
                                         const GWKVoxelGrid* b, const GWKVoxelGrid* a,
                                         const GWKVoxelGrid* weight) {
  if (NoTarget(*this)) return ERR_NONE;
  const GWKVoxelGrid* grids[4] = {r, g, b, a};
  int32_t err = CheckGrids(grids, 4, weight);
  if (err != ERR_NONE) return err;

  // Both arrays are had before either is attached, so a refused allocation leaves
  // the geometry as it was.
  const int64_t nodes = NodeCount();
  GWKVec4* nodeCol = polyNCol;
  GWKVec4* vertCol = dyn.vertCol;
  if (!nodeCol && (err = GWKAlloc(&header, &nodeCol, nodes)) != ERR_NONE) return err;
  if (!vertCol && (err = GWKAlloc(&header, &vertCol, numVert)) != ERR_NONE) {
    if (nodeCol != polyNCol) GWKFree(&header, &nodeCol);
    return err;
  }
  polyNCol = nodeCol;
  dyn.vertCol = vertCol;

  SampleVertices<4>(*this, grids, weight, vertCol);
  // Every corner of a vertex gets that vertex's colour.
  for (int64_t j = 0; j < nodes; ++j) polyNCol[j] = vertCol[polyVInd[j]];
  return ERR_NONE;
}

int32_t GWKGeometry::SetVertUsrColFromGrids(int32_t index, const GWKVoxelGrid* r,
                                            const GWKVoxelGrid* g, const GWKVoxelGrid* b,
                                            const GWKVoxelGrid* a, const GWKVoxelGrid* weight) {
  if (NoTarget(*this)) return ERR_NONE;
  if (index != 0) return ERR_ILLEGAL_PARAM;
  const GWKVoxelGrid* grids[4] = {r, g, b, a};
  return SampleInto<4>(*this, grids, weight, &vertUsrCol[index]);
}

int32_t GWKGeometry::SetVertUsrVecFromGrids(int32_t index, const GWKVoxelGrid* x,
                                            const GWKVoxelGrid* y, const GWKVoxelGrid* z,
                                            const GWKVoxelGrid* weight) {
  if (NoTarget(*this)) return ERR_NONE;
  if (index < 0 || index > 1) return ERR_ILLEGAL_PARAM;
  const GWKVoxelGrid* grids[3] = {x, y, z};
  return SampleInto<3>(*this, grids, weight, &vertUsrVec[index]);
}

int32_t GWKGeometry::SetVertUsrFltFromGrid(int32_t index, const GWKVoxelGrid* grid,
                                           const GWKVoxelGrid* weight) {
  if (NoTarget(*this)) return ERR_NONE;
  if (index < 0 || index > 3) return ERR_ILLEGAL_PARAM;
  return SampleInto<1>(*this, &grid, weight, &vertUsrFlt[index]);
}
