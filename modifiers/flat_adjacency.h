#pragma once
// The derived-data cache's adjacent-vertex lists packed back to back for the
// loops that read them many times (smoothing passes, the PCA walk and blur).
#include <cstdint>

#include "geometry/geometry.h"

// Vertex v's list is list[start[v]] up to list[start[v + 1]], in vertex order and
// list order. The cache keeps room to spare in each list (two per node, of which a
// closed surface uses half) behind a pointer per vertex; this is one dense array.
struct FlatAdjacency {
  int64_t* start;  // numVert + 1
  int32_t* list;
  int32_t maxCount;  // the longest list's length

  int32_t Count(int32_t v) const { return (int32_t)(start[v + 1] - start[v]); }
  const int32_t* List(int32_t v) const { return list + start[v]; }
};

// Copies the lists adjNum / adj (_DynGetVertAdjVertNum / _DynGetVertAdjVertArr of
// geo) into f through geo's tracker, on all threads when geo threads, and sets
// f.maxCount. 10 on failure (what was allocated stays for FreeFlatAdjacency).
int32_t BuildFlatAdjacency(FlatAdjacency& f, GWKGeometry& geo, const int32_t* adjNum,
                           int32_t* const* adj);

// Releases (from geo's tracker) and frees f's arrays, each when present.
void FreeFlatAdjacency(FlatAdjacency& f, GWKGeometry& geo);
