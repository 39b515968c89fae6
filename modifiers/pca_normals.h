#pragma once
// Neighbourhood walk of the PCA normals (Modify_CreateNormalsViaPCA in
// modify.h): the vertices connected to a start vertex through vertices inside
// a search radius, gathered depth-first.
#include <cstdint>

#include "geometry/geometry.h"
#include "modifiers/flat_adjacency.h"

// One gathered vertex.
struct MeshNeighbor {
  int32_t vertex;
  GWKVec3 offset;  // position minus the centre
  float distance;  // squared
};

// Frame of the depth-first walk's stack of lists: the rest of a vertex's
// adjacency list still to visit.
struct MeshNeighborFrame {
  const int32_t* next;
  const int32_t* end;
};

// One record per thread; zero-initialise before the first use.
struct MeshNeighborSearch {
  int32_t startVertex;
  GWKVec3 center;           // position of the start vertex
  float radius2;            // squared search distance
  MeshNeighbor* neighbors;  // maxNeighbors entries
  float* weightBase;        // maxNeighbors: the bases of the neighbours' weights
  double* weight;           // maxNeighbors: the neighbours' weights
  int32_t numNeighbors;
  int32_t maxNeighbors;
  // numVert marks: a vertex was gathered in the current gathering when its mark
  // equals `mark`. Each gathering takes the next mark, so nothing is cleared
  // between gatherings; all marks are cleared when the counter wraps, every 255
  // gatherings. A byte a mark keeps the lines a walk touches few.
  uint8_t* visitMark;
  uint8_t mark;
  // The walk's stack: vertices still to visit (`pending`, room for a full
  // gathering: (maxNeighbors - 1) times one less than the longest list, plus
  // one) when that room is at most kMaxPending; else frames of lists (`stack`,
  // maxNeighbors: the walk is never deeper). The other one is null.
  int32_t* pending;
  MeshNeighborFrame* stack;
  const int64_t* adjStart;  // the geometry's adjacency, flattened
  const int32_t* adjList;   // (FlatAdjacency) before the walk
  // Scratch of the vertex in hand.
  float covariance[9];  // later the local frame
  float frame[16];      // later its inverse
  float eigenvectors[9];
  float eigenvalues[3];
};

// Most entries of a record's pending stack (1 MB).
constexpr int64_t kMaxPending = (int64_t)1 << 18;

// Allocates the record's arrays through geo's tracker for maxNeighbors entries
// and geo.numVert vertices, and sets radius2, maxNeighbors and the adjacency
// (geo's, flattened; it must outlive the record's use). 10 on failure (what was
// allocated stays for FreeMeshNeighborSearch). The marks are cleared by the
// first gathering, on the thread that runs it: fresh pages written first are
// mapped once, while zeroed pages read first are mapped shared and copied on the
// first write, each copy flushing the TLB of every core running the process.
int32_t AllocMeshNeighborSearch(MeshNeighborSearch& search, GWKGeometry& geo, int32_t maxNeighbors,
                                float radius2, const FlatAdjacency& adjacency);

// Releases (from geo's tracker) and frees the record's arrays, each when
// present, and sets them to null.
void FreeMeshNeighborSearch(MeshNeighborSearch& search, GWKGeometry& geo);

// Gathers from vertex u, afresh: u and, through every gathered vertex strictly
// inside the radius of u's position (search.center), its adjacent vertices in
// list order, depth first, at most maxNeighbors of them: the order of the
// recursive walk that visits each not yet gathered adjacent vertex in turn,
// gathering it and walking on from it when it lies inside the radius. Only
// gathered vertices are marked.
void GatherMeshNeighbors(const GWKGeometry& geo, MeshNeighborSearch& search, int32_t u);

// The bases of the distance weights of neighbors[0 .. count): the mean of the
// smoothstep and its argument, 0 at the centre, 1 at half the search distance,
// 0 at the search distance and beyond. In lanes, each lane the operations of
// one: eight at a time where the machine has AVX-512, else four.
void DistanceWeightBases(const MeshNeighbor* neighbors, int32_t count, double searchDistance,
                         double invSearchDistance, float* base);
// The same on one path (0 four lanes, 1 eight lanes); false, writing nothing,
// when the machine cannot run it.
bool DistanceWeightBasesOnPath(int32_t path, const MeshNeighbor* neighbors, int32_t count,
                               double searchDistance, double invSearchDistance, float* base);

// The weighted sums of a gathered neighbourhood about its centre, each in
// neighbour order: W = sum w, the second moments xx = sum (w * ox) * ox, xy =
// sum (w * ox) * oy, ... (the offsets widened to double), and the normal sums
// nx = sum f * n.x, ..., fsum = sum f over the neighbours whose normal n (that
// of its vertex in vertNrm) has a cosine c with `own` that is not <= 0 (a NaN
// one counts): f = w when c >= 0.5, else the mean of 2c and its smoothstep,
// times w (neighbours turned by 60 to 90 degrees fade out).
struct PcaSums {
  double W, xx, yy, zz, xy, xz, yz, nx, ny, nz, fsum;
};
void PcaNeighbourhoodSums(const MeshNeighbor* neighbors, const double* weights, int32_t count,
                          const GWKVec3* vertNrm, const GWKVec3& own, PcaSums* out);
// The same on one path (0 pairs of sums in vectors of two, 1 all of them in
// vectors of eight and four); false, writing nothing, when the machine cannot
// run it.
bool PcaNeighbourhoodSumsOnPath(int32_t path, const MeshNeighbor* neighbors,
                                const double* weights, int32_t count, const GWKVec3* vertNrm,
                                const GWKVec3& own, PcaSums* out);
