#pragma once
// Welding of one tile's triangle soup into an indexed geometry, with the cell-count
// grid of the extraction standing in for a spatial index.
#include <cstdint>

#include "geometry/geometry.h"
#include "grid/voxel_grid.h"

// Most triangles one cell of the extraction emits (six tetrahedra of two each).
constexpr int32_t WELD_MAX_CELL_TRIANGLES = 12;

// Clears geometry, then builds it from the soup: one triangle per soup triangle,
// corners closer than weldDistance joined, collapsed triangles dropped, vertices
// numbered by first use, and Modify_Clean(1, 1, 0) run last.
//   triangles     9 floats per triangle (corners 0, 1, 2, x y z each); null only
//                 with triangleCount 0.
//   normals       9 floats per triangle (one per corner) or null.
//   cellCounts    BD_INT8 grid of the extraction's cells (x fastest) holding each
//                 cell's triangle count (0..WELD_MAX_CELL_TRIANGLES); the soup lists
//                 the cells' triangles in voxel index order. Null: no weld.
//   weldDistance  world units; corners strictly closer are joined. Below 0 or NaN:
//                 no weld; 0 joins nothing.
//   seamBox       6 floats (low x y z, high x y z): the outer faces of the extracted
//                 cells, shared with the neighbouring tiles; or null. A corner within
//                 the weld distance of a face is a seam corner: it joins only seam
//                 corners at (nearly, a few float steps) the same place and never
//                 moves, so the neighbour, which sees the same seam corners, keeps
//                 the same seam vertices for the seam weld.
// Without a grid, with one triangle or no weld distance, every corner stays a vertex
// and the normals are copied as given. Welded, each vertex gets the mean normal of
// its corners, normalised unless shorter than 1e-15, as per-node normals and as the
// cached vertex normals (DYN_VERT_NRM). Triangle count 0 leaves an empty geometry
// with a position block of one vertex. All working memory is charged to the
// geometry's header. Returns 0; 7 triangles null or a negative count, or a count
// grid that does not fit the soup (a cell outside 0..12, or more triangles in the
// cells than in the soup); 6 grid without data; 162 grid not BD_INT8; 10 memory
// (also more than INT32_MAX / 3 triangles, whose corners cannot be numbered); a
// code of Modify_Clean. On failure the geometry is cleared.
int32_t BuildGeometryFromTriangles(GWKGeometry& geometry, const float* triangles,
                                   const float* normals, int32_t triangleCount,
                                   const GWKVoxelGrid* cellCounts, float weldDistance,
                                   const float* seamBox = nullptr);
