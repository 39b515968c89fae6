// Filling a geometry from caller arrays in several element layouts, and the
// copying form built on it.
#include <cstring>

#include "core/copy_bytes.h"
#include "geometry/geometry.h"
#include "geometry/geometry_arrays.h"
#include "geometry/geometry_clean.h"

namespace {

// Arrays from this size on are copied and checked on all threads (when the
// geometry threads).
constexpr int64_t kParallelBytes = (int64_t)1 << 20;

inline bool OnThreads(const GWKGeometry* g, int64_t bytes) {
  return g->threading == 1 && bytes >= kParallelBytes;
}

// Type codes accepted by each kind of target, as bit sets over the codes.
constexpr uint32_t TypeBit(int32_t code) { return 1u << code; }
constexpr uint32_t kVec3Types = TypeBit(DT_FLOAT3) | TypeBit(DT_HALF3) | TypeBit(DT_HALF) |
                                TypeBit(DT_FLOAT) | TypeBit(DT_DOUBLE);
constexpr uint32_t kColourTypes = kVec3Types | TypeBit(DT_FLOAT4) | TypeBit(DT_HALF4);
constexpr uint32_t kUsrColTypes = TypeBit(DT_FLOAT4) | TypeBit(DT_HALF4);
constexpr uint32_t kUsrVecTypes = TypeBit(DT_FLOAT3) | TypeBit(DT_HALF3);
constexpr uint32_t kUsrFltTypes = TypeBit(DT_FLOAT);

enum class Scalar { kFloat, kHalf, kDouble };

// Scalar type and components per element of a source array read into a target
// of `comps` floats per element. False for a code the target does not accept.
bool SourceLayout(int32_t type, int32_t comps, uint32_t accepted, Scalar* scalar,
                  int32_t* srcComps) {
  if (type < 0 || type > 31 || !(accepted & TypeBit(type))) return false;
  switch (type) {
    case DT_FLOAT3:
      *scalar = Scalar::kFloat, *srcComps = 3;
      return true;
    case DT_HALF3:
      *scalar = Scalar::kHalf, *srcComps = 3;
      return true;
    case DT_FLOAT4:
      *scalar = Scalar::kFloat, *srcComps = 4;
      return true;
    case DT_HALF4:
      *scalar = Scalar::kHalf, *srcComps = 4;
      return true;
    case DT_HALF:
      *scalar = Scalar::kHalf, *srcComps = comps;
      return true;
    case DT_FLOAT:
      *scalar = Scalar::kFloat, *srcComps = comps;
      return true;
    case DT_DOUBLE:
      *scalar = Scalar::kDouble, *srcComps = comps;
      return true;
    default:
      return false;
  }
}

// Element i of dst (dc floats) from element map[i] (or i) of src (sc scalars);
// components the source lacks (alpha of a three-component colour) are 1.
template <class S>
void ConvertElements(const S* src, int32_t sc, float* dst, int32_t dc, int64_t n,
                     const int32_t* map) {
  const int32_t copy = sc < dc ? sc : dc;
  for (int64_t i = 0; i < n; ++i) {
    const S* e = src + (map ? (int64_t)map[i] : i) * sc;
    float* o = dst + i * dc;
    for (int32_t c = 0; c < copy; ++c) o[c] = (float)e[c];
    for (int32_t c = copy; c < dc; ++c) o[c] = 1.0f;
  }
}

// Allocates n elements of T (3, 4 or 1 floats) in *out and converts src into
// it, element i from element map[i] (or i). 14 for a type the target does not
// accept (nothing allocated), 10 on memory.
template <class T>
int32_t ReadArray(GWKGeometry* g, T** out, int64_t n, const void* src, int32_t type,
                  uint32_t accepted, const int32_t* map) {
  const int32_t comps = (int32_t)(sizeof(T) / sizeof(float));
  Scalar scalar;
  int32_t sc = 0;
  if (!SourceLayout(type, comps, accepted, &scalar, &sc)) return ERR_UNKNOWN_DATA_TYPE;
  if (GWKAlloc(&g->header, out, n) != ERR_NONE) return ERR_MEMORY;
  float* dst = reinterpret_cast<float*>(*out);
  const int64_t bytes = (int64_t)sizeof(T) * n;
  if (scalar == Scalar::kFloat && sc == comps && !map)
    CopyBytes(dst, src, bytes, OnThreads(g, bytes));
  else if (scalar == Scalar::kFloat)
    ConvertElements(static_cast<const float*>(src), sc, dst, comps, n, map);
  else if (scalar == Scalar::kHalf)
    ConvertElements(static_cast<const half*>(src), sc, dst, comps, n, map);
  else
    ConvertElements(static_cast<const double*>(src), sc, dst, comps, n, map);
  return ERR_NONE;
}

// Normals, UVWs or colours: per node when given so, else per vertex spread to
// the nodes through their vertex indices.
template <class T>
int32_t ReadNodeGroup(GWKGeometry* g, T** out, int64_t nodes, uint32_t accepted, const void* data,
                      const int32_t* index, int32_t count, int32_t type, const void* vertData,
                      int32_t vertCount, int32_t vertType) {
  if (data && count != 0) {
    if ((int64_t)count != nodes) return ERR_NODE_COUNT_MISMATCH;
    if (index)
      for (int64_t k = 0; k < nodes; ++k)
        if (index[k] < 0) return ERR_CORRUPT_POLY_DESC;
    return ReadArray(g, out, nodes, data, type, accepted, index);
  }
  if (vertData && vertCount != 0) {
    if (vertCount != g->numVert) return ERR_COUNT_MISMATCH;
    return ReadArray(g, out, nodes, vertData, vertType, accepted, g->polyVInd);
  }
  return ERR_NONE;
}

// Corner counts (step over the stream's runs for 17), then the indices, each
// checked against the vertices.
int32_t ReadPolygons(GWKGeometry* g, const void* polyA, const void* polyB, int32_t polyDesc) {
  const int32_t np = g->numPoly;
  const int32_t* a32 = static_cast<const int32_t*>(polyA);
  if (GWKAlloc(&g->header, &g->polyVNum, np) != ERR_NONE) return ERR_MEMORY;
  const int32_t* indices = nullptr;  // flat index list, or null for the stream
  switch (polyDesc) {
    case DT_POLY_COUNTS8:
      std::memcpy(g->polyVNum, polyA, (size_t)np);
      indices = static_cast<const int32_t*>(polyB);
      break;
    case DT_POLY_STREAM: {
      int64_t at = 0;
      for (int32_t p = 0; p < np; ++p) {
        int32_t c = a32[at];
        if (c < 0 || c > GWK_MAX_POLY_CORNERS) return ERR_CORRUPT_POLY_DESC;
        g->polyVNum[p] = (uint8_t)c;
        at += 1 + (int64_t)c;
      }
      break;
    }
    case DT_POLY_COUNTS32:
      for (int32_t p = 0; p < np; ++p) {
        if (a32[p] < 0 || a32[p] > GWK_MAX_POLY_CORNERS) return ERR_CORRUPT_POLY_DESC;
        g->polyVNum[p] = (uint8_t)a32[p];
      }
      indices = static_cast<const int32_t*>(polyB);
      break;
    case DT_POLY_TRIANGLES:
      std::memset(g->polyVNum, 3, (size_t)np);
      indices = a32;
      break;
    default:
      return ERR_UNKNOWN_DATA_TYPE;
  }

  const int64_t nodes = g->NodeCount();
  if (nodes > INT32_MAX) return ERR_MEMORY;
  if (GWKAlloc(&g->header, &g->polyVInd, nodes) != ERR_NONE) return ERR_MEMORY;
  const int64_t bytes = (int64_t)sizeof(int32_t) * nodes;
  const bool threaded = OnThreads(g, bytes);
  if (indices) {
    CopyBytes(g->polyVInd, indices, bytes, threaded);
  } else {
    int64_t at = 0, node = 0;
    for (int32_t p = 0; p < np; ++p) {
      const int32_t c = a32[at++];
      std::memcpy(g->polyVInd + node, a32 + at, sizeof(int32_t) * (size_t)c);
      at += c;
      node += c;
    }
  }
  const int32_t* ind = g->polyVInd;
  const uint32_t nv = (uint32_t)g->numVert;
  bool bad = false;
#pragma omp parallel for if (threaded) schedule(static) reduction(|| : bad)
  for (int64_t k = 0; k < nodes; ++k) bad = bad || (uint32_t)ind[k] >= nv;
  return bad ? ERR_CORRUPT_POLY_DESC : ERR_NONE;
}

}  // namespace

int32_t GWKGeometry::Set(const void* pos, int32_t numPos, int32_t posType,  //
                         const void* polyA, const void* polyB, int32_t polyCount, int32_t polyDesc,
                         const void* nrm, const int32_t* nrmIndex, int32_t nrmCount,
                         int32_t nrmType, const void* vNrm, int32_t vNrmCount, int32_t vNrmType,
                         const void* uvw, const int32_t* uvwIndex, int32_t uvwCount,
                         int32_t uvwType, const void* vUvw, int32_t vUvwCount, int32_t vUvwType,
                         const void* col, const int32_t* colIndex, int32_t colCount,
                         int32_t colType, const void* vCol, int32_t vColCount, int32_t vColType,
                         const void* mtn, int32_t mtnCount, int32_t mtnType,
                         const void* const* usrCol, int32_t /*numUsrCol*/, int32_t usrColCount,
                         int32_t usrColType, const void* const* usrVec, int32_t /*numUsrVec*/,
                         int32_t usrVecCount, int32_t usrVecType, const void* const* usrFlt,
                         int32_t /*numUsrFlt*/, int32_t usrFltCount, int32_t usrFltType) {
  Clear();
  auto fill = [&]() -> int32_t {
    if (numPos == 0) {
      // Empty but present: one position block, every other argument ignored.
      return GWKAlloc(&header, &vertPos, 1) != ERR_NONE ? ERR_MEMORY : ERR_NONE;
    }
    if (numPos < 0 || !pos) return ERR_ILLEGAL_PARAM;
    numVert = numPos;
    int32_t err = ReadArray(this, &vertPos, numVert, pos, posType, kVec3Types, nullptr);
    if (err != ERR_NONE) return err;

    if (polyCount > 0) {
      const bool needsB = polyDesc == DT_POLY_COUNTS8 || polyDesc == DT_POLY_COUNTS32;
      if (!polyA || (needsB && !polyB)) return ERR_ILLEGAL_PARAM;
      numPoly = polyCount;
      if ((err = ReadPolygons(this, polyA, polyB, polyDesc)) != ERR_NONE) return err;
    }
    const int64_t nodes = NodeCount();

    err = ForEachNodeArray(*this, [&](GWKArraySlot at, auto*& a) {
      return ReadNodeGroup(
          this, &a, nodes, GWKByKind(at, kVec3Types, kVec3Types, kColourTypes),
          GWKByKind(at, nrm, uvw, col), GWKByKind(at, nrmIndex, uvwIndex, colIndex),
          GWKByKind(at, nrmCount, uvwCount, colCount), GWKByKind(at, nrmType, uvwType, colType),
          GWKByKind(at, vNrm, vUvw, vCol), GWKByKind(at, vNrmCount, vUvwCount, vColCount),
          GWKByKind(at, vNrmType, vUvwType, vColType));
    });
    if (err != ERR_NONE) return err;

    if (mtn && mtnCount != 0) {
      if (mtnCount != numVert) return ERR_COUNT_MISMATCH;
      err = ReadArray(this, &vertMtn, numVert, mtn, mtnType, kVec3Types, nullptr);
      if (err != ERR_NONE) return err;
    }
    // User arrays, list by list: a null list gives nothing, a given one must
    // have numVert elements before any of its arrays is read.
    return ForEachUserArray(*this, [&](GWKArraySlot at, auto*& a) -> int32_t {
      const void* const* list = GWKByKind(at, usrCol, usrVec, usrFlt);
      if (!list) return ERR_NONE;
      if (at.index == 0 && GWKByKind(at, usrColCount, usrVecCount, usrFltCount) != numVert)
        return ERR_COUNT_MISMATCH;
      if (!list[at.index]) return ERR_NONE;
      return ReadArray(this, &a, numVert, list[at.index],
                       GWKByKind(at, usrColType, usrVecType, usrFltType),
                       GWKByKind(at, kUsrColTypes, kUsrVecTypes, kUsrFltTypes), nullptr);
    });
  };
  int32_t err = fill();
  if (err == ERR_NONE) err = Modify_Clean(*this, true, true, false);
  if (err != ERR_NONE) Clear();
  return err;
}

int32_t GWKGeometry::Set(const GWKGeometry& source, const GWKVec3* offset, bool shapeOnly) {
  if (&source == this) {
    // Clearing first would destroy the source: copy it aside, then from there.
    if (!vertPos) return ERR_INVALID_STATE;
    GWKGeometry copy;
    int32_t err = copy.Set(source, nullptr, false);
    if (err != ERR_NONE) {
      Clear();
      return err;
    }
    return Set(copy, offset, shapeOnly);
  }
  Clear();
  const GWKGeometry& s = source;
  if (!s.vertPos) return ERR_INVALID_STATE;
  const int64_t nodeCount = s.NodeCount();
  if (nodeCount > INT32_MAX) return ERR_MEMORY;
  const int32_t nodes = (int32_t)nodeCount;
  int32_t err;
  if (shapeOnly) {
    err = Set(s.vertPos, s.numVert, DT_FLOAT3, s.polyVNum, s.polyVInd, s.numPoly, DT_POLY_COUNTS8,
              nullptr, nullptr, 0, -1, nullptr, 0, -1, nullptr, nullptr, 0, -1, nullptr, 0, -1,
              nullptr, nullptr, 0, -1, nullptr, 0, -1, nullptr, 0, -1, nullptr, 0, 0, -1, nullptr,
              0, 0, -1, nullptr, 0, 0, -1);
  } else {
    const void* usrCol[GWK_USR_COL_COUNT];
    const void* usrVec[GWK_USR_VEC_COUNT];
    const void* usrFlt[GWK_USR_FLT_COUNT];
    ForEachUserArray(
        s, [&](GWKArraySlot at, auto* a) { *GWKUserEntry(at, usrCol, usrVec, usrFlt) = a; });
    err = Set(s.vertPos, s.numVert, DT_FLOAT3, s.polyVNum, s.polyVInd, s.numPoly, DT_POLY_COUNTS8,
              s.polyNNrm, nullptr, nodes, DT_FLOAT3, nullptr, 0, -1, s.polyNUvw, nullptr, nodes,
              DT_FLOAT3, nullptr, 0, -1, s.polyNCol, nullptr, nodes, DT_FLOAT4, nullptr, 0, -1,
              s.vertMtn, s.numVert, DT_FLOAT3, usrCol, GWK_USR_COL_COUNT, s.numVert, DT_FLOAT4,
              usrVec, GWK_USR_VEC_COUNT, s.numVert, DT_FLOAT3, usrFlt, GWK_USR_FLT_COUNT, s.numVert,
              DT_FLOAT);
  }
  if (err != ERR_NONE) {
    Clear();
    return err;
  }
  if (offset) {
    for (int32_t v = 0; v < numVert; ++v) {
      vertPos[v].x += offset->x;
      vertPos[v].y += offset->y;
      vertPos[v].z += offset->z;
    }
    _DynFree(DYN_ALL);
  }
  err = Modify_Clean(*this, true, true, false);
  if (err != ERR_NONE) Clear();
  return err;
}
