#pragma once
// The cleaning operations the container itself needs (every reader and fill
// ends with a clean). They keep the shared rules of the mesh operations
// (modifiers/modify.h): all or nothing, the tracker charged for every block.
#include <cstdint>

#include "geometry/geometry.h"

// Removes illegal polygons (removeIllegalPolygons), polygons whose area is NaN
// or of magnitude below 1e-23 (removeZeroAreaPolygons), then the vertices left
// unused (removeUnusedVertices). Returns 0, 10, ERR_DYN_POLY_FLAGS (118),
// ERR_DYN_POLY_AREAS (119), or the result of Modify_DeletePolygons /
// Modify_RemoveUnusedVertices (after a failure of the latter the polygons are
// already deleted and unused vertices remain). With nothing to do the cache
// stays as it was.
int32_t Modify_Clean(GWKGeometry& geo, bool removeUnusedVertices, bool removeIllegalPolygons,
                     bool removeZeroAreaPolygons);

// Deletes the selected polygons with their per-node data; vertices stay.
//   polygons  count polygon indices (read only); may be null when count <= 0
//   invert    delete every polygon except the listed ones (an empty list with
//             invert deletes all; then the polygon and per-node arrays are absent)
// Returns 0, 8 (null list with count > 0, tested first) or 10.
int32_t Modify_DeletePolygons(GWKGeometry& geo, const int32_t* polygons, int32_t count,
                              bool invert);

// Removes the vertices no node references and renumbers the rest, keeping their
// order; motions and user arrays stay aligned. Node indices out of range are
// left as they are. Returns 0 or 10.
int32_t Modify_RemoveUnusedVertices(GWKGeometry& geo);
