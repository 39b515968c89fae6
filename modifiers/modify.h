#pragma once
// Mesh operations on a GWKGeometry, changed in place. Shared rules:
//  - options are plain scalars; the result is an error code, 0 for success;
//  - a geometry without positions or vertices is left alone (result 0);
//  - every block, scratch included, is charged to the geometry's tracker;
//  - all or nothing: on failure the vertices, polygons and all their data are
//    exactly as before;
//  - derived data is read through the _DynGet... accessors; a failing accessor
//    ends the operation with its ERR_DYN_... code; once an operation has started
//    to change things, the whole cache is dropped on every exit;
//  - per-node data travels with its node, per-vertex data with its vertex;
//  - selection lists are polygon indices with a count and an invert flag
//    (out-of-range indices ignored, duplicates count once);
//  - the caller's thread only, unless the geometry's threading is 1 where stated.
#include <cstdint>

#include "geometry/geometry.h"
#include "geometry/geometry_clean.h"  // Modify_Clean, Modify_DeletePolygons, Modify_RemoveUnusedVertices

// Joins pairs of triangles that share an edge (run in opposite directions) into
// quads (b, c_S, a, c_U) where every quad corner is within
// maxCornerRightAngleDeviation of 90 degrees and the two triangle normals are
// within incidenceAngle (both in degrees). Two passes: the first with half the
// corner limit, the second with the full one. Surviving polygons keep their
// order, followed by the new quads in the order found; per-node data of the
// quad corners comes from the triangles' nodes. Vertices are never touched.
// Returns 0 or 10; the cache stays when there is nothing to join.
int32_t Modify_Quadrangulate(GWKGeometry& geo, float incidenceAngle,
                             float maxCornerRightAngleDeviation);

// Deletes the polygons of every vertex island whose surface curves towards its
// own vertex normals (an inner shell). considerPolygonAreas: area-weighted
// test over the adjacent polygons' centres; otherwise a vote of the adjacent
// vertices in front of and behind each vertex's tangent plane. Islands are
// judged in parallel when geo.threading is 1. Deleting every polygon clears
// the geometry; otherwise the vertices of deleted polygons stay, unused.
// Returns 0, 10, the ERR_DYN_... code of a failing accessor (122, 102, 103,
// 104, 105, 119, 120, 110, 111), or the result of Modify_DeletePolygons.
int32_t Modify_RemoveInteriors(GWKGeometry& geo, bool considerPolygonAreas);

// Replaces the per-node normals by a blend of each vertex's normal with the
// weighted mean normal of the vertices connected to it within searchDistance,
// weighted by how flat that neighbourhood is (its height above the plane of
// its two main directions, relative to relativeBumpHeight x searchDistance).
// Positions and polygons never change; the cached vertex normals receive the
// blended normals and stay valid.
//   passes                the whole operation runs this many times (< 1: nothing)
//   strength              largest blend weight (<= 0: nothing; > 1 counts as 1)
//   searchDistance        neighbourhood radius, > 0 (else 7)
//   weightGamma           exponent of the distance weight, > 0 (else 7)
//   minNeighbors          fewer gathered vertices keep the vertex normal
//   maxNeighbors          neighbourhood capacity, >= 1 (else 7) and >= minNeighbors (else 8)
//   relativeBumpHeight    fraction of searchDistance (< 0 counts as 0)
//   relativeBumpLowCut    fraction of the bump height counting as flat (clamped to 0..1)
//   blurWeightIterations  smoothing rounds of the weights over the mesh (< 0 counts as 0)
//   storeWeightsInColor   per-node colours become (1 - w, w, 0, 1)
//   debugLog              optional; receives an empty string
// Parallel over the vertices when geo.threading is 1. Returns 0, 7, 8, 10, 102,
// 103, 122 or the code of SetPolyNNrmFromVertNrm; after a failure the node
// normals, node colours and cached vertex normals are as they were.
int32_t Modify_CreateNormalsViaPCA(GWKGeometry& geo, int32_t passes, float strength,
                                   double searchDistance, double weightGamma, int32_t minNeighbors,
                                   int32_t maxNeighbors, float relativeBumpHeight,
                                   float relativeBumpLowCut, int32_t blurWeightIterations,
                                   bool storeWeightsInColor, char* debugLog);

// Replaces every selected polygon of four or more corners by triangles, with
// each node's normal, UVW and colour carried into the triangles that use it.
// Convex quads split along 0-2, other quads through the pair of opposite
// corners with the larger inner angles; convex polygons become a fan from
// corner 0, others are clipped corner by corner. Triangles and unselected
// polygons are copied unchanged; vertices are never touched.
//   polygons  null: every polygon (count ignored); otherwise count indices
//             (read only), with invert all but the listed ones; a non-null
//             list with count <= 0 selects nothing, or with invert everything
// Returns 0, 10, ERR_DYN_POLY_NODE_FLAGS (115), ERR_DYN_POLY_FLAGS (118),
// ERR_DYN_POLY_NRM (121) or ERR_ILLEGAL_POLYS (137: a polygon of fewer than 3
// corners; nothing changes, the cache included). All triangles: 0, cache kept.
int32_t Modify_Triangulate(GWKGeometry& geo, const int32_t* polygons = nullptr, int32_t count = 0,
                           bool invert = false);

// Splits non-manifold edges (more than two polygons) and double edges (two
// polygons running the same way) at new midpoint vertices: polygons that pair
// up opposite ways around an edge share one new vertex, every other polygon
// gets its own. New vertices take the means of the edge ends' motions and user
// values; new corners the means of the split side's node data (normals
// renormalised). Returns 0, 10, ERR_DYN_EDGES (97), ERR_DYN_EDGE_ADJ_POLY_NUM
// (100), ERR_DYN_EDGE_ADJ_POLY_ARR (101), ERR_DYN_POLY_VIND_OFFSET (116) or
// ERR_POLY_TOO_MANY_CORNERS (149: a polygon would pass 255 corners; nothing
// changes). Without a bad edge: 0, cache kept.
int32_t Modify_FixEdges(GWKGeometry& geo, bool fixNonManifoldEdges, bool fixDoubleEdges);

// Closes each loop of boundary edges with one new polygon running opposite to
// the polygons around it; its nodes take the vertex normals, UVWs and colours
// where the geometry has per-node arrays. New polygons follow the old ones.
//   maxSize      largest bounding-box extent of a hole on any axis (world
//                units); 0 switches the operation off; negative or NaN: no limit
//   maxVertices  most corners of a closed hole; below 3 switches it off
// Returns 0, 10, ERR_DYN_EDGES (97), ERR_DYN_VERT_ADJ_EDGE_NUM (98),
// ERR_DYN_VERT_ADJ_EDGE_ARR (99), ERR_DYN_EDGE_ADJ_POLY_NUM (100),
// ERR_DYN_EDGE_ADJ_POLY_ARR (101), ERR_DYN_POLY_VIND_OFFSET (116),
// ERR_DYN_VERT_NRM (122), ERR_DYN_VERT_UVW (123) or ERR_DYN_VERT_COL (124).
// Fewer than 3 boundary edges: 0, cache kept.
int32_t Modify_CloseHoles(GWKGeometry& geo, float maxSize, uint8_t maxVertices);

// Welds open boundaries: boundary vertices strictly closer than `distance`
// fuse into one vertex at their mean (position, motion, user values), the
// polygons are redirected, repeated corners dropped and collapsed polygons
// deleted; a geometry left without polygons is cleared.
//   octreeDepth    depth of the octree over the boundary vertices, >= 4
//   distance       world units, >= 0
//   maxNeighbours  most vertices one search absorbs, >= 1
//   otherIslandsOnly  a vertex only absorbs vertices of other vertex islands
//   useAdjacency   first weld the corners that belong to one polygon only
// Returns 0, 10, ERR_DYN_VERT_ADJ_VERT_NUM (102), ERR_DYN_VERT_IID (111) or the octree build's
// code. Past the argument tests the cache is dropped on every exit. A failed
// allocation after the welding passes (10) leaves the means written into the
// surviving vertices, with no vertex removed and the polygons unchanged. The
// octree build may use threads when the geometry's threading is 1.
int32_t Modify_MergeBoundaries(GWKGeometry& geo, int32_t octreeDepth, float distance,
                               int32_t maxNeighbours, bool otherIslandsOnly, bool useAdjacency);

// Laplacian smoothing of the vertex positions with a pull-back against
// shrinking whose strength depends on how convex, flat or concave the mesh is
// around each vertex. Only positions change.
//   iterations   passes; a fractional part blends the last pass in; <= 1e-12: nothing
//   shrink*      shrink allowed in convex / flat / concave regions, clamped to
//                0..1 (1 everywhere: plain Laplacian smoothing)
//   angle*       degrees of the convex, neutral and concave thresholds
//   numRecalcAngles  passes that recompute the convexity measure (at least 1)
// Returns 0, 10, ERR_DYN_VERT_ADJ_VERT_NUM (102), ERR_DYN_VERT_ADJ_VERT_ARR
// (103), ERR_DYN_VERT_ADJ_POLY_NUM (104), ERR_DYN_VERT_ADJ_POLY_ARR (105),
// ERR_DYN_POLY_NRM (121) or ERR_ILLEGAL_POLYS (137: nothing changes, the cache
// included). On any failure the positions are those from before the call.
int32_t Modify_Smooth(GWKGeometry& geo, double iterations, float shrinkConvex, float shrinkNeutral,
                      float shrinkConcave, float angleConvex, float angleNeutral,
                      float angleConcave, int32_t numRecalcAngles);
// As above; with userAbort, both Control keys held end the passes with 2 (the
// positions are then those of the last full pass), tested before every pass.
int32_t Modify_Smooth(GWKGeometry& geo, double iterations, float shrinkConvex, float shrinkNeutral,
                      float shrinkConcave, float angleConvex, float angleNeutral,
                      float angleConcave, int32_t numRecalcAngles, bool userAbort);
