#pragma once
// Edge counts read straight from the polygons, without the derived-data
// cache's edge tables: per-vertex lists of the vertices the nodes run to, and
// from them how many edges have one, two or more polygons.
#include <cstdint>

#include "core/mem_tracker.h"
#include "geometry/geometry.h"

// Every vertex's list of the vertices its nodes run to (the next corner of
// each node of the in-range polygons), in no fixed order: only how often a
// vertex appears in a list is meaningful. Filled on all threads when the
// geometry threads (without atomic slots, unless the vertex range cannot be cut
// into parts that each fit a copy per thread). The lists live as long as the
// object.
class GWKNextCorners {
 public:
  explicit GWKNextCorners(GWKGeometry& geo) : geo_(geo), scratch_(&geo.header) {}
  // False on memory.
  bool Build();

  int64_t Begin(int32_t v) const { return start_[v]; }
  int64_t End(int32_t v) const { return start_[v + 1]; }
  int32_t At(int64_t i) const { return next_[i]; }
  // Nodes running from v to w.
  int64_t Count(int32_t v, int32_t w) const {
    int64_t c = 0;
    for (int64_t i = start_[v]; i < start_[v + 1]; ++i) c += next_[i] == w;
    return c;
  }

 private:
  GWKGeometry& geo_;
  GWKScratch<2> scratch_;
  int64_t* start_ = nullptr;  // numVert + 1 offsets into next_
  int32_t* next_ = nullptr;
};

// Edges by the number of polygon nodes that run along them (either way), as
// the cache's edge polygon lists count them. Only when counted.
struct GWKEdgeCensus {
  bool counted = false;
  int64_t onePoly = 0;    // boundary edges
  int64_t manyPolys = 0;  // more than two polygons
  int64_t sameWay = 0;    // two polygons, both running the same way
};

// Counts the edges of a geometry without illegal polygons (each has three or
// more corners, each a different vertex in range); any other leaves the census
// uncounted (it would not match the cache's counts). The counts are the cache
// item DYN_EDGE_CENSUS, so the steps that ask after one another count once.
// ERR_MEMORY when a count could not be computed, else ERR_NONE.
int32_t GWKCountEdges(GWKGeometry& geo, GWKEdgeCensus* census);

// The cache item DYN_EDGE_CENSUS over the in-range polygons; false on memory. Its
// counts are those of the cache only on a mesh without illegal polygons (a vertex
// twice in a polygon would count an edge to itself twice): GWKCountEdges checks
// that before it reads them.
bool GWKComputeEdgeCensus(GWKGeometry* g);
