#pragma once
// Isosurface extraction of one density grid into a triangle soup: marching cubes,
// or marching tetrahedrons (six tetrahedra per cell around the diagonal 1-7). The
// cell and corner numbering is drawn in mesher/mc_tables.h.
#include <cstdint>

#include "core/mem_tracker.h"
#include "grid/voxel_grid.h"

// Most triangles one call may return.
constexpr int64_t POLYGONIZE_MAX_TRIANGLES = 1073741824;

// Extracts the surface where the density crosses isolevel over the cells
// minCell..maxCell (inclusive; null: 0 and the resolution), clamped on each axis to
// 1..n-3, so voxels 0 and n-1 never serve as corners.
//   grid          density, float, half or int8 (int8 values are used unscaled and
//                 isolevel is in the same units); must have data.
//   normalDelta   half-width of the central differences of the normals, in voxels.
//   normalGrid    grid whose gradient gives the normals (same bit depth, resolution
//                 and placement as grid); null: grid itself.
//   triangles     out: 9 floats per triangle (x y z of corners 0, 1, 2), charged to
//                 tracker and owned by the caller on success; null: count only.
//   normals       out: 9 floats per triangle, the unit normal of each corner pointing
//                 toward lower values; null: no normals. Ignored without triangles.
//   triangleCount out, required: triangles emitted (at most POLYGONIZE_MAX_TRIANGLES).
//   cellCounts    out or null: (re)created as a BD_INT8 grid of one voxel per cell of
//                 the clamped box (x fastest) holding that cell's triangle count
//                 (cubes 0..5, tetrahedrons 0..12); left untouched for an empty box.
//   tracker       required with triangles.
// Triangles follow the cells in loop order (k, j, i ascending, i fastest), each cell's
// in table order, and each faces the side below the isolevel. A total of 0 still
// returns (minimal) buffers. Returns 0; 7 triangleCount null (nothing touched) or
// triangles without tracker; 6 grid (or, with normals, normalGrid) without data; 148
// more than POLYGONIZE_MAX_TRIANGLES; 10 memory; 161, 162, 163 normalGrid differs in
// resolution, bit depth or placement; a code of cellCounts' Create. On failure the
// count is 0 and both out-pointers are null.
int32_t Polygonize(const GWKVoxelGrid& grid, const int32_t* minCell, const int32_t* maxCell,
                   float isolevel, float normalDelta, const GWKVoxelGrid* normalGrid,
                   float** triangles, float** normals, int32_t* triangleCount,
                   GWKVoxelGrid* cellCounts, GWKMemTracker* tracker, bool useTetrahedrons);

// True when Polygonize of the same grid, cells and isolevel emits no triangle (by
// either method) because every corner voxel of the clamped cell box lies on the same
// side of the isolevel by the extraction's test (below it, or not: equal and NaN are
// not below); also for a box clamped to nothing. False otherwise, and for a grid
// without data or of an unknown bit depth. Reads the grid only.
bool PolygonizeCutsNothing(const GWKVoxelGrid& grid, const int32_t* minCell,
                           const int32_t* maxCell, float isolevel);

// True when no corner voxel of the clamped cell box of a float grid lies below the
// isolevel by the extraction's test (so PolygonizeCutsNothing is true as well);
// false for a box clamped to nothing, a grid without data or of another depth.
bool PolygonizeNoneBelow(const GWKVoxelGrid& grid, const int32_t* minCell, const int32_t* maxCell,
                         float isolevel);

// The voxels lo .. hi (inclusive, per axis) that Polygonize and PolygonizeCutsNothing
// read for the cells minCell .. maxCell of a grid of resolution res (the corners of
// the clamped cell box); false when it is clamped to nothing.
bool PolygonizeVoxelBox(const int32_t res[3], const int32_t* minCell, const int32_t* maxCell,
                        int32_t lo[3], int32_t hi[3]);

// Vertex on the edge from pA (value vA) to pB (value vB) where the values cross
// isolevel, in single precision: pA or pB when the isolevel lies within 1e-5 of vA
// or vB (tested in that order), pA when vA and vB lie within 1e-5 of each other,
// otherwise the linear interpolation.
void InterpolateEdgeVertex(float isolevel, const float pA[3], const float pB[3], float vA, float vB,
                           float out[3]);

// Triangles of the tetrahedron with cell corners a, b, c, d (0..7) of one cell.
//   cornerPositions, cornerValues  the cell's eight corners.
//   outTriangles  room for 18 floats (two triangles, soup layout).
// Returns the triangles written: 0, 1 or 2.
uint8_t PolygonizeTetrahedron(const float cornerPositions[8][3], const float cornerValues[8],
                              int8_t a, int8_t b, int8_t c, int8_t d, float isolevel,
                              float* outTriangles);
