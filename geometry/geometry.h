#pragma once
// GWKGeometry: the polygon geometry container of the library. Vertices with
// optional motions and user data; polygons as 8-bit corner counts plus one flat
// list of vertex indices ("nodes", polygon after polygon); optional per-node
// normals, UVWs and colours; a cache of derived data reached only through the
// _DynGet... accessors.
#include <Imath/half.h>

#include <cstdint>

#include "core/error_text.h"
#include "core/mem_tracker.h"
#include "geometry/octree.h"
#include "core/math/vec_math.h"

// ---------------------------------------------------------------------------
// Derived-data mask: one bit per cached item. _DynCompute handles the octree
// first, then the bits by ascending value.
constexpr int32_t DYN_VERT_USED = 0x1;             // used / unused vertex counts
constexpr int32_t DYN_POLY_ILLEGAL = 0x2;          // illegal polygon count
constexpr int32_t DYN_POLY_KINDS = 0x4;            // triangle, quad, five-plus, two-minus counts
constexpr int32_t DYN_OCTREE = 0x8;                // octree over all vertex positions
constexpr int32_t DYN_EDGES = 0x10;                // edges; needs DYN_VERT_ADJ_VERT
constexpr int32_t DYN_EDGE_ADJ_POLY = 0x20;        // polygons per edge; needs DYN_POLY_EIND
constexpr int32_t DYN_VERT_ADJ_VERT = 0x40;        // adjacent vertices per vertex
constexpr int32_t DYN_VERT_ADJ_POLY = 0x80;        // polygons per vertex
constexpr int32_t DYN_VERT_AVRG_DIST = 0x100;      // mean distance to the adjacent vertices
constexpr int32_t DYN_VERT_BL = 0x200;             // boundary loops
constexpr int32_t DYN_VERT_I = 0x400;              // vertex islands
constexpr int32_t DYN_VERT_I_CTR = 0x800;          // island centres
constexpr int32_t DYN_VERT_I_AREA = 0x1000;        // island areas
constexpr int32_t DYN_VERT_I_OCTREE = 0x2000;      // one octree per island
constexpr int32_t DYN_EDGE_CENSUS = 0x4000;        // edge counts read from the polygons (GWKCountEdges)
constexpr int32_t DYN_POLY_NODE_FLAGS = 0x10000;   // convex flag and corner cosine per node
constexpr int32_t DYN_POLY_VIND_OFFSET = 0x20000;  // first node of each polygon
constexpr int32_t DYN_POLY_EIND = 0x40000;         // edge of each polygon side; needs DYN_EDGES
constexpr int32_t DYN_POLY_FLAGS = 0x80000;        // illegal / convex per polygon
constexpr int32_t DYN_POLY_AREAS = 0x100000;       // signed area per polygon; needs DYN_POLY_NRM
constexpr int32_t DYN_POLY_CENTERS = 0x200000;     // mean corner per polygon
constexpr int32_t DYN_POLY_NRM = 0x400000;         // unit normal per polygon
constexpr int32_t DYN_VERT_NRM = 0x1000000;        // normal per vertex
constexpr int32_t DYN_VERT_UVW = 0x2000000;        // mean per-node UVW per vertex
constexpr int32_t DYN_VERT_COL = 0x4000000;        // mean per-node colour per vertex
constexpr int32_t DYN_ALL = -1;

// Element layout of an input array of GWKGeometry::Set (-1: array left out).
// The scalar layouts (DT_HALF, DT_FLOAT, DT_DOUBLE) take as many components per
// element as the target has: 3 for positions, motions, normals, UVWs and user
// vectors, 4 for colours, 1 for user floats. Three-component layouts read into
// a colour set alpha to 1.
enum GWKDataType : int32_t {
  DT_FLOAT3 = 0,
  DT_HALF3 = 1,
  DT_FLOAT4 = 2,
  DT_HALF4 = 3,
  DT_HALF = 7,
  DT_FLOAT = 14,
  DT_DOUBLE = 15,
  DT_POLY_COUNTS8 = 16,    // uint8 corner counts + int32 vertex indices
  DT_POLY_STREAM = 17,     // int32 stream: per polygon its corner count, then its indices
  DT_POLY_COUNTS32 = 18,   // int32 corner counts + int32 vertex indices
  DT_POLY_TRIANGLES = 19,  // three int32 vertex indices per polygon
};

// Most corners of one polygon: polyVNum stores each count in 8 bits, so a
// reader or operation that would pass this refuses the polygon.
constexpr int32_t GWK_MAX_POLY_CORNERS = 255;

// Polygon flag bits (_DynGetPolyFlags).
// Illegal: fewer than 3 corners, an index out of range or a repeated index.
constexpr uint8_t POLY_FLAG_CONVEX = 0x01;  // every corner convex
constexpr uint8_t POLY_FLAG_ILLEGAL = 0x80;

// Per-node record of _DynGetPolyNodeFlags (32 bits).
struct GWKNodeFlags {
  uint8_t unused;  // always 0
  uint8_t flags;   // bit 0: convex corner; other bits 0
  half cosine;     // cosine of the corner angle; 1 where a side is shorter than 1e-6
};
static_assert(sizeof(GWKNodeFlags) == 4, "node flag record is 32 bits");
constexpr uint8_t NODE_FLAG_CONVEX = 0x01;

// Edge record: vertex indices, a <= b.
struct GWKEdge {
  int32_t a, b;
};

// Number of user arrays per kind.
constexpr int32_t GWK_USR_COL_COUNT = 1;
constexpr int32_t GWK_USR_VEC_COUNT = 2;
constexpr int32_t GWK_USR_FLT_COUNT = 4;

constexpr int32_t GWK_FILE_NAME_SIZE = 2048;

// The derived-data cache. A count of -1 or a null pointer means "not computed".
// Adjacency families are one flat list plus one head pointer per element into
// it; the elements' parts lie one after the other, and the count array gives
// each part's length. Per-element counts are int32 (never wrap).
struct GWKGeometryDyn {
  int32_t numVertUsed;      // DYN_VERT_USED: vertices that at least one node references
  int32_t numVertUnused;    // DYN_VERT_USED
  int32_t numPolyIllegal;   // DYN_POLY_ILLEGAL
  int32_t numPolyTris;      // DYN_POLY_KINDS: 3 corners
  int32_t numPolyQuads;     // DYN_POLY_KINDS: 4 corners
  int32_t numPolyFivePlus;  // DYN_POLY_KINDS: 5 or more
  int32_t numPolyTwoMinus;  // DYN_POLY_KINDS: 0, 1 or 2
  GWKOctree* octree;        // DYN_OCTREE (new; accounts its own memory)
  // DYN_EDGE_CENSUS: edges by the nodes of the in-range polygons running along
  // them (either way): one, more than two, two running the same way.
  int32_t numEdgesOnePoly;
  int32_t numEdgesManyPolys;
  int32_t numEdgesSameWay;

  int32_t numEdges;          // DYN_EDGES
  GWKEdge* edges;            // DYN_EDGES: numEdges entries
  int32_t* vertAdjEdgeNum;   // DYN_EDGES: per vertex (= vertAdjVertNum)
  int32_t* vertAdjEdgeList;  // DYN_EDGES: edge indices, vertex after vertex
  int32_t** vertAdjEdgeArr;  // DYN_EDGES: per vertex, head into vertAdjEdgeList
  int32_t* edgeAdjPolyNum;   // DYN_EDGE_ADJ_POLY: polygon sides per edge
  int32_t* edgeAdjPolyList;  // DYN_EDGE_ADJ_POLY
  int32_t** edgeAdjPolyArr;  // DYN_EDGE_ADJ_POLY: per edge
  int32_t* vertAdjVertNum;   // DYN_VERT_ADJ_VERT
  int32_t* vertAdjVertList;  // DYN_VERT_ADJ_VERT: room for 2 entries per node of each vertex
  int32_t** vertAdjVertArr;  // DYN_VERT_ADJ_VERT: per vertex
  int32_t* vertAdjPolyNum;   // DYN_VERT_ADJ_POLY: nodes per vertex
  int32_t* vertAdjPolyList;  // DYN_VERT_ADJ_POLY
  int32_t** vertAdjPolyArr;  // DYN_VERT_ADJ_POLY: per vertex
  float* vertAvrgDist;       // DYN_VERT_AVRG_DIST: per vertex

  int32_t numVertBL;       // DYN_VERT_BL: boundary loops
  int32_t* vertBLIntIdx;   // DYN_VERT_BL: per loop, list position of its last vertex
  int32_t* vertBLVertIdx;  // DYN_VERT_BL: boundary vertices, loop after loop

  int32_t numVertI;        // DYN_VERT_I: islands
  int32_t* vertIID;        // DYN_VERT_I: island id per vertex
  int32_t* vertINum;       // DYN_VERT_I: vertices per island
  int32_t* vertIList;      // DYN_VERT_I: vertex indices, island after island
  int32_t** vertIArr;      // DYN_VERT_I: per island, head into vertIList
  GWKVec3* vertICtr;       // DYN_VERT_I_CTR: per island
  float* vertIArea;        // DYN_VERT_I_AREA: per island
  GWKOctree* vertIOctree;  // DYN_VERT_I_OCTREE: new[] of numVertI octrees

  GWKNodeFlags* polyNodeFlags;  // DYN_POLY_NODE_FLAGS: per node
  int32_t* polyVIndOffset;      // DYN_POLY_VIND_OFFSET: per polygon
  int32_t*
      polyEInd;  // DYN_POLY_EIND: per node; -1 for nodes of a polygon with an index out of range
  uint8_t* polyFlags;    // DYN_POLY_FLAGS: per polygon
  float* polyAreas;      // DYN_POLY_AREAS: per polygon
  GWKVec3* polyCenters;  // DYN_POLY_CENTERS: per polygon
  GWKVec3* polyNrm;      // DYN_POLY_NRM: per polygon
  GWKVec3* vertNrm;      // DYN_VERT_NRM: per vertex
  GWKVec3* vertUvw;      // DYN_VERT_UVW: per vertex (null without per-node UVWs)
  GWKVec4* vertCol;      // DYN_VERT_COL: per vertex (null without per-node colours)
};

// Position callback (OctreePosFunc) over a plain float3 array: writes element
// `index` of `data` into out; `user` is ignored.
void GetPointPos(const void* data, int32_t index, void* user, float out[3]);
// Position callback over a vertex index list: data holds int32 vertex indices,
// user is the positions; writes the position of vertex data[index].
void GetPosByIndex(const void* data, int32_t index, void* user, float out[3]);
// Position callback over records of three int32 words: user is the positions;
// writes the position of the vertex named by the first word of record index.
void GetPosByTriIndex(const void* data, int32_t index, void* user, float out[3]);

// Island mode of GWKGeometry::TransferData. Values outside 1..3 (Automatic
// included) act as Ignore.
enum DataTransferMode : int32_t {
  DTM_AUTOMATIC = -1,    // resolved by the caller; transfers as Ignore
  DTM_IGNORE = 0,        // every vertex searches the whole source
  DTM_TOLERANT = 1,      // per island when the island counts agree, else Ignore
  DTM_STRICT = 2,        // per island; island counts must agree (144)
  DTM_ULTRA_STRICT = 3,  // per island; island counts (144) and vertex counts (145) must agree
};

// Buffer size for the reason text of GetClosestValueFromPosition_prepare.
constexpr int32_t GWK_CLOSEST_FAIL_TEXT_SIZE = 40;

// Squared distance from p to the triangle (a, b, c); -1 for a degenerate
// triangle (a side of length 0, or a result that is not a number), with closest
// and weights zeroed. closest (may be null) receives the nearest point of the
// triangle, weights (may be null) its barycentric weights for a, b, c.
float ClosestPointOnTriangle(const float p[3], const float a[3], const float b[3],
                             const float c[3], float closest[3], float weights[3]);

struct GWKVoxelGrid;

class GWKGeometry {
 public:
  // --- life cycle ----------------------------------------------------------
  GWKGeometry();
  ~GWKGeometry();
  GWKGeometry(const GWKGeometry&) = delete;
  GWKGeometry& operator=(const GWKGeometry&) = delete;

  // Frees every array and all derived data; the geometry is then as new apart
  // from the header's running counters and `threading`.
  void Clear();
  // Hands every array, the derived data, the accounting header and the file name
  // to `to` (cleared first; not this geometry), leaving this geometry as new with a
  // fresh header. Each keeps its own `threading`. Nothing is copied or allocated.
  void MoveTo(GWKGeometry& to);

  // --- vertex and node data ------------------------------------------------
  // Multiplies every motion component by factor; nothing without positions or motions.
  void ScaleVertMtn(float factor);

  // Getters of the optional arrays (null when absent or i is out of range).
  GWKVec3* GetVertMtn() const { return vertMtn; }
  GWKVec4* GetVertUsrCol(int32_t i) const {
    return (i >= 0 && i < GWK_USR_COL_COUNT) ? vertUsrCol[i] : nullptr;
  }
  GWKVec3* GetVertUsrVec(int32_t i) const {
    return (i >= 0 && i < GWK_USR_VEC_COUNT) ? vertUsrVec[i] : nullptr;
  }
  float* GetVertUsrFlt(int32_t i) const {
    return (i >= 0 && i < GWK_USR_FLT_COUNT) ? vertUsrFlt[i] : nullptr;
  }
  GWKVec3* GetPolyNNrm() const { return polyNNrm; }
  GWKVec3* GetPolyNUvw() const { return polyNUvw; }
  GWKVec4* GetPolyNCol() const { return polyNCol; }

  // Sum of the corner counts (the length of polyVInd and of every per-node array).
  int64_t NodeCount() const;

  // --- filling ---------------------------------------------------------------
  // Fills the geometry from the caller's arrays (only read). All or nothing: the
  // geometry is cleared first and again on any failure; ends with Modify_Clean
  // (unused vertices and illegal polygons removed). `threading` survives.
  //   positions  numVert elements (DT_FLOAT3, DT_HALF3, DT_HALF, DT_FLOAT,
  //              DT_DOUBLE); numVert 0 gives an empty but present geometry
  //              whatever the rest says
  //   polygons   polyCount polygons (a negative count is 0) in description
  //              polyDesc: polyA holds the uint8 (16) or int32 (18) corner counts,
  //              the stream (17) or the triangle indices (19); polyB the flat
  //              indices for 16 and 18 (not read otherwise)
  //   normals, UVWs, colours: per node (data with nodeCount elements, each node
  //              k taking element index[k] when index is given, else element k)
  //              or, when the per-node data is null or its count 0, per vertex
  //              (numVert elements spread to the nodes); kept per node
  //   motions    numVert elements
  //   user data  lists of 1 colour (DT_FLOAT4, DT_HALF4), 2 vector (DT_FLOAT3,
  //              DT_HALF3) and 4 float (DT_FLOAT) arrays of numVert elements; a
  //              null list gives nothing, a null entry leaves its slot empty;
  //              the list lengths are not read
  // Returns 0, 7 (negative vertex count, positions or polygon arrays missing),
  // 10 (memory; also a node count beyond int32), 14 (type or description not
  // accepted), 125 / 126 (per-vertex / per-node count mismatch), 138 (corner count
  // outside 0..255, vertex index out of range, negative node index) or the code
  // of Modify_Clean.
  int32_t Set(const void* pos, int32_t numVert, int32_t posType,  //
              const void* polyA, const void* polyB, int32_t polyCount, int32_t polyDesc,
              const void* nrm, const int32_t* nrmIndex, int32_t nrmCount, int32_t nrmType,
              const void* vertNrm, int32_t vertNrmCount, int32_t vertNrmType,  //
              const void* uvw, const int32_t* uvwIndex, int32_t uvwCount, int32_t uvwType,
              const void* vertUvw, int32_t vertUvwCount, int32_t vertUvwType,  //
              const void* col, const int32_t* colIndex, int32_t colCount, int32_t colType,
              const void* vertCol, int32_t vertColCount, int32_t vertColType,  //
              const void* mtn, int32_t mtnCount, int32_t mtnType,              //
              const void* const* usrCol, int32_t numUsrCol, int32_t usrColCount,
              int32_t usrColType,  //
              const void* const* usrVec, int32_t numUsrVec, int32_t usrVecCount,
              int32_t usrVecType,  //
              const void* const* usrFlt, int32_t numUsrFlt, int32_t usrFltCount,
              int32_t usrFltType);
  // Copies source whole, or only positions and polygons (shapeOnly), through the
  // form above; offset (may be null) is added to every position. The source is
  // not changed; copying a geometry onto itself goes through a temporary copy.
  // Returns 0, 6 (source without positions) or a code of the form above.
  int32_t Set(const GWKGeometry& source, const GWKVec3* offset, bool shapeOnly);

  // Lays `count` geometries of `parts` (only read, none of them this one) behind
  // this geometry's content in one pass: each array grows once. A part takes part
  // when it has vertices (and, with skipWithoutPolygons, polygons); the result
  // keeps only the optional arrays that every taking part and a non-empty target
  // have. Indices are shifted by the vertices before each part (one outside its
  // part becomes -1, so its polygon stays illegal). Frees the derived
  // data. Returns 0 (also with nothing to add: unchanged), 7 (this geometry is in
  // parts: unchanged) or 10 (cleared).
  int32_t Merge(const GWKGeometry* parts, int32_t count, bool skipWithoutPolygons);
  // Adds source behind this geometry, its positions moved to offset + scale x
  // position (offset may be null; scale exactly 1 copies). Every optional array
  // that either side has is kept; the other side gets the defaults: zero motions,
  // user data and UVWs, white colours, per-node normals from that side's vertex
  // normals. Into an empty geometry it copies the source whole (cleaned). Only the
  // source's derived data may be filled. Frees the derived data. Returns 0 (also
  // with nothing to add: unchanged), 7 (source is this geometry: unchanged), 10 or
  // 122 (cleared), or the code of the copy or of SetPolyNNrmFromVertNrm.
  int32_t Append(GWKGeometry& source, const GWKVec3* offset, float scale, bool skipWithoutPolygons);

  // Gives every node the vertex normal of its vertex, computed from the polygons
  // alone; the old per-node normals stay until the new ones exist. Frees only
  // DYN_VERT_NRM (the cached vertex normals then match the new node normals).
  // Returns 0 (also without vertices or polygons: unchanged), 6 (no positions),
  // 122 or 10 (per-node normals as before, vertex normals not cached).
  int32_t SetPolyNNrmFromVertNrm();
  // Sets the per-node UVWs from count points: one per node when count is the node
  // count (tested first), one per vertex when it is numVert. With a projection
  // other than the exact identity each point goes through it as a row vector and
  // is divided by its w; a point whose w is 0 is kept as it is. Frees only
  // DYN_VERT_UVW. Returns 0 (also with numVert or count <= 0: unchanged), 6 (no
  // positions), 20 (points null), 7 (count fits neither) or 10.
  int32_t SetPolyNUvw(const GWKVec3* points, int32_t count, const GWKMatrix4* projection);

  // --- derived data --------------------------------------------------------
  // Computes every item of mask (octree first, then by ascending bit); true when
  // all succeeded. Items computed before a failure stay; the failing item's
  // partial arrays stay until freed.
  bool _DynCompute(int32_t mask);
  // Frees the items of mask (DYN_ALL: everything); counts become -1.
  void _DynFree(int32_t mask);

  // Accessors: compute a missing item on demand and return the geometry's own
  // data (never to be freed by the caller, invalid once the item is freed).
  // 0 / null when there are no positions, numVert < 1, or the computation failed
  // (the item is then freed); the caller reports the ERR_DYN_... code of the same
  // name. Counts are per element; arrays are indexed by vertex, edge, polygon or
  // node (in polyVInd order).
  int32_t _DynGetNumVertUsed();
  int32_t _DynGetNumVertUnused();
  int32_t _DynGetNumPolyIllegal();
  int32_t _DynGetNumPolyTris();
  int32_t _DynGetNumPolyQuads();
  int32_t _DynGetNumPolyFivePlus();
  int32_t _DynGetNumPolyTwoMinus();
  GWKOctree* _DynGetOctree();
  int32_t _DynGetNumEdges();
  GWKEdge* _DynGetEdges();                // numEdges
  int32_t* _DynGetVertAdjEdgeNum();       // numVert
  int32_t** _DynGetVertAdjEdgeArr();      // numVert; k-th edge joins the k-th adjacent vertex
  int32_t* _DynGetEdgeAdjPolyNum();       // numEdges; 1 = boundary edge
  int32_t** _DynGetEdgeAdjPolyArr();      // numEdges; one entry per polygon side
  int32_t* _DynGetVertAdjVertNum();       // numVert
  int32_t** _DynGetVertAdjVertArr();      // numVert; order of first appearance
  int32_t* _DynGetVertAdjPolyNum();       // numVert; one per node
  int32_t** _DynGetVertAdjPolyArr();      // numVert; ascending polygon order
  float* _DynGetVertAvrgDistToAdjVert();  // numVert
  int32_t _DynGetNumVertBL();
  int32_t* _DynGetVertBLIntIdx();   // numVertBL
  int32_t* _DynGetVertBLVertIdx();  // boundary vertices, loop after loop
  int32_t _DynGetNumVertI();
  // numVert island ids; vertINum / vertIArr (each may be null) are set to null
  // first and receive the vertices per island and the island heads.
  int32_t* _DynGetVertIID(int32_t** vertINum = nullptr, int32_t*** vertIArr = nullptr);
  GWKVec3* _DynGetVertICtr();            // numVertI
  float* _DynGetVertIArea();             // numVertI
  GWKOctree* _DynGetVertIOctree();       // numVertI octrees
  GWKNodeFlags* _DynGetPolyNodeFlags();  // per node
  int32_t* _DynGetPolyVIndOffset();      // numPoly
  int32_t* _DynGetPolyEInd();            // per node: edge from the node to the next corner
  uint8_t* _DynGetPolyFlags();           // numPoly: POLY_FLAG_...
  float* _DynGetPolyAreas();      // numPoly: signed, positive counter-clockwise about the normal
  GWKVec3* _DynGetPolyCenters();  // numPoly
  GWKVec3* _DynGetPolyNrm();      // numPoly: unit (zero below 3 corners)
  GWKVec3* _DynGetVertNrm();      // numVert
  GWKVec3* _DynGetVertUvw();      // numVert; null without per-node UVWs
  GWKVec4* _DynGetVertCol();      // numVert; null without per-node colours

  // --- closest-value query (geometry/closest_value.cpp) ---------------------
  // Computes, on the calling thread, every derived item that queries for the
  // wanted values read. False when the geometry cannot answer them, with the
  // first missing item named in failText (null, or at least
  // GWK_CLOSEST_FAIL_TEXT_SIZE characters; emptied first). Every polygon must be
  // a triangle. userCol has 1, userVec 2, userFlt 4 entries; each array may be null.
  // Items computed before a failure stay cached.
  bool GetClosestValueFromPosition_prepare(bool islands, bool motions, bool uvws, bool colours,
                                           bool nodeNormals, bool nodeUvws, bool nodeColours,
                                           const bool* userCol, const bool* userVec,
                                           const bool* userFlt, char* failText);
  // Values at the place of the geometry nearest to position, interpolated over
  // the nearest triangle around the nearest vertex (an exact hit on a vertex
  // takes that vertex's values). island 0..islands-1 searches that island
  // first; any other value the whole geometry. Every output may be null; the
  // position starts as the query point, the rest as zero, and an output whose
  // source data is absent keeps that. userCol (1 entry), userVec (2), userFlt
  // (4) may be null, and so may each entry. Reads only cached items, so any
  // number of threads may query at once after a successful prepare; on an
  // unprepared geometry it finds nothing and returns the initial values.
  void GetClosestValueFromPosition(const float position[3], int32_t island, GWKVec3* pos,
                                   GWKVec3* nrm, GWKVec3* mtn, GWKVec3* uvw, GWKVec4* col,
                                   GWKVec3* nodeNrm, GWKVec3* nodeUvw, GWKVec4* nodeCol,
                                   GWKVec4* const* userCol, GWKVec3* const* userVec,
                                   float* const* userFlt) const;

  // --- data transfer (geometry/transfer_data.cpp) ----------------------------
  // Gives every vertex of this geometry the selected values of the closest place
  // of source (islandMode: DataTransferMode), then copies the transferred normals,
  // UVWs and colours to the nodes. Writes vertMtn, the cached vertex normals, UVWs
  // and colours, the per-node normals, UVWs and colours and the selected user
  // arrays (numVert / node-count entries, created zeroed when missing). The
  // selections are as for the prepare (each may be null). The source's cache is
  // filled; the source is otherwise only read. The vertices run in parallel
  // when this geometry's threading is 1. userAbort tests both Control keys at
  // every 512th vertex. Returns 0 (also for nothing to do), 2 cancelled, 6
  // source without positions, 10 memory, 87 source cannot answer, 110 target
  // islands, 144 / 145 island / vertex count mismatch. On 2 or 10 the arrays this
  // call created are freed again and the cached vertex items it wrote are freed;
  // the per-node data is then as before.
  int32_t TransferData(const GWKGeometry& source, int32_t islandMode, bool motions, bool normals,
                       bool uvws, bool colours, const bool* userCol, const bool* userVec,
                       const bool* userFlt, bool userAbort);

  // --- channel grids sampled onto the vertices (grid/sample_channels.cpp) --
  // Trilinear clamp-to-edge samples of the grids at every vertex, each divided by
  // the weight grid's sample there when that is above 0 (weight may be null). The
  // grids must hold float voxels of one resolution and placement; they are only
  // read. Missing target arrays are allocated (numVert entries; for the colours
  // also polyNCol, node-count entries), existing ones written in place.
  // 0 also without positions, vertices or polygons (nothing done); 6 a grid without
  // data; 7 index out of range; 10 memory; 55 not float; 161 resolutions, 162 bit
  // depths, 163 cell size or corners differ. A failure changes nothing.
  int32_t SetVertMtnFromGrids(const GWKVoxelGrid* x, const GWKVoxelGrid* y,
                              const GWKVoxelGrid* z, const GWKVoxelGrid* weight);
  // Vertex colours into the cache (DYN_VERT_COL), then copied to every node.
  int32_t SetVertColFromGrids(const GWKVoxelGrid* r, const GWKVoxelGrid* g,
                              const GWKVoxelGrid* b, const GWKVoxelGrid* a,
                              const GWKVoxelGrid* weight);
  int32_t SetVertUsrColFromGrids(int32_t index, const GWKVoxelGrid* r, const GWKVoxelGrid* g,
                                 const GWKVoxelGrid* b, const GWKVoxelGrid* a,
                                 const GWKVoxelGrid* weight);  // index 0 only
  int32_t SetVertUsrVecFromGrids(int32_t index, const GWKVoxelGrid* x, const GWKVoxelGrid* y,
                                 const GWKVoxelGrid* z, const GWKVoxelGrid* weight);  // 0, 1
  int32_t SetVertUsrFltFromGrid(int32_t index, const GWKVoxelGrid* grid,
                                const GWKVoxelGrid* weight);  // 0 to 3

  // --- cache files (defined in formats/, library qom_formats) ---------------
  // Every reader clears the geometry first and leaves it either filled and
  // cleaned or empty; every writer leaves the geometry's data as it was (it may
  // compute derived vertex data). Options and codes: geometry_file.h.
  int32_t Load(const char* name, bool normals, bool motions, bool colours, bool uvws,
               char* userColSel, char* userVecSel, char* userFltSel, const char* objGroups,
               bool objGroupsExclude);
  int32_t Save(const char* name, bool nameHasExtension, bool allowEmpty, int32_t type,
               uint8_t normals, uint8_t motions, uint8_t colours, uint8_t uvws, char* userColSel,
               char* userVecSel, char* userFltSel);
  int32_t WriteGwk(const char* name, uint8_t normals, uint8_t motions, uint8_t colours,
                   uint8_t uvws, char* userColSel, char* userVecSel, char* userFltSel);
  int32_t ReadGwk(const char* name, bool normals, bool motions, bool colours, bool uvws,
                  const char* userColSel, const char* userVecSel, const char* userFltSel);
  int32_t WriteQom2(const char* name, bool binary, bool normals, bool motions, bool colours);
  int32_t ReadQom2(const char* name, bool normals, bool motions, bool colours);
  int32_t WriteObj(const char* name, uint8_t normals, uint8_t uvws);
  int32_t ReadObj(const char* name, bool normals, bool uvws, const char* objGroups,
                  bool objGroupsExclude);
  int32_t WriteRealFlowBin(const char* name, bool motions, bool uvws);
  int32_t ReadRealFlowBin(const char* name, bool motions, bool uvws);
  // --- end of cache files ---------------------------------------------------

  // --- fields, in this order ------------------------------------------------
  GWKMemTracker header;  // accounting of every array below and of the derived data
  int32_t numVert;
  GWKVec3* vertPos;                        // numVert; null = no geometry
  GWKVec3* vertMtn;                        // numVert, optional
  GWKVec4* vertUsrCol[GWK_USR_COL_COUNT];  // numVert each, optional (RGBA)
  GWKVec3* vertUsrVec[GWK_USR_VEC_COUNT];  // numVert each, optional
  float* vertUsrFlt[GWK_USR_FLT_COUNT];    // numVert each, optional
  int32_t numPoly;
  uint8_t* polyVNum;                  // numPoly corner counts; null when numPoly is 0
  int32_t* polyVInd;                  // per node: vertex index
  GWKVec3* polyNNrm;                  // per node, optional
  GWKVec3* polyNUvw;                  // per node, optional
  GWKVec4* polyNCol;                  // per node, optional (RGBA)
  GWKGeometryDyn dyn;                 // derived data; read through the _DynGet... accessors
  int32_t threading;                  // 1: parallel work may use several threads; else serial
  char fileName[GWK_FILE_NAME_SIZE];  // last loaded file; empty after construction and Clear

 private:
  // Steps of the vertex-related items (normals, vertex means, mean distances,
  // boundary loops, islands, island centres and areas, both octrees): one bit.
  bool _DynComputeVertexItem(int32_t bit);
  void ResetFields();
};
