#pragma once
// Geometry generators: an axis-aligned box, points scattered over a polygon
// mesh's surface, and one small shape mesh per particle.
#include <cstdint>

#include "core/mem_tracker.h"
#include "geometry/geometry.h"
#include "modifiers/particle_shape.h"

// Corners of the six box quads, face after face: minimum z, maximum z, minimum
// x, maximum x, minimum y, maximum y. Box vertex k sits at the maximum of the
// axes whose bit (0 x, 1 y, 2 z) is set in k.
extern const int32_t kBoxQuadCorners[24];

// Replaces the geometry by a box of 8 vertices and 6 quads: vertex k takes x,
// y, z from cornerB where bit 0, 1, 2 of k is set, else from cornerA. With A
// the minimum corner the quads face outward. No optional arrays. Returns 0 or
// 10 (the geometry is then empty); threading is kept.
int32_t CreateBox(GWKGeometry& geo, const float cornerA[3], const float cornerB[3]);

// Scatters points over the surface of geo at `density` points per unit area,
// row by row across each triangle (other polygons are triangulated on a
// shape-only copy first). New arrays, charged to `tracker`, are handed to the
// caller, who frees them through the same tracker:
//   outPoints   *outCount float3 positions (null on failure or when none)
//   outNormals  may be null (no normals); else *outCount interpolated vertex normals
//   outCount    number of points
// A non-finite or non-positive density, or no polygons, makes nothing (0).
// Returns 0, 6 (no positions), 10 (memory, or more than INT32_MAX points), 122,
// or the code of the copy, triangulation or clean-up on the copy path. geo is
// not changed (its derived-data cache may gain items).
int32_t CreatePointsOnSurface(GWKGeometry& geo, float density, GWKVec3** outPoints,
                              GWKVec3** outNormals, int32_t* outCount, GWKMemTracker* tracker);

// Replaces the geometry by one mesh per taking-part shape, in array order.
//   shapes, count        the particles (count < 1: empty geometry, 0)
//   nodeNormals, motions, nodeColors, nodeUvws   which optional arrays to create
//   detail               segments per unit of the largest scale, times pi; a
//                        negative detail is the segment count itself
//   sizes                count factors on detail, or null (1.0 each)
//   minSegments, maxSegments   segment range, clamped to 5..255
//   enabled              count bytes, or null (all); 0 skips the shape
//   skipSmall, minScale  skip shapes with a scale component <= minScale (when minScale >= 0)
// Returns 0, 10 (memory, or more than INT32_MAX vertices, polygons or nodes),
// 20 (null shapes), 141 (unsupported type), 142 (Reference without geometry),
// 143 (referenced geometry without positions); on failure the geometry is empty.
int32_t CreateParticleShapes(GWKGeometry& geo, const ParticleShape* shapes, int32_t count,
                             bool nodeNormals, bool motions, bool nodeColors, bool nodeUvws,
                             float detail, const float* sizes, int32_t minSegments,
                             int32_t maxSegments, const uint8_t* enabled, bool skipSmall,
                             float minScale);
