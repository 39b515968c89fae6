// Joining geometries: Merge lays many parts behind the target in one pass and
// keeps only the optional data all of them have; Append adds one part, moved
// and scaled, and keeps every optional array either side has.
#include <cstring>
#include <type_traits>

#include "geometry/geometry.h"
#include "geometry/geometry_arrays.h"

namespace {

// Elements from..from+n-1 of an optional array get its default: white for the
// per-node colours, zero otherwise (per-node normals are filled by the callers).
template <class T>
void FillDefault(const GWKArraySlot& at, T* a, int64_t from, int64_t n) {
  if constexpr (std::is_same_v<T, GWKVec4>) {
    if (at.kind == GWKArrayKind::kNodeCol) {
      for (int64_t i = 0; i < n; ++i) a[from + i] = GWKVec4(1, 1, 1, 1);
      return;
    }
  }
  std::memset(static_cast<void*>(a + from), 0, sizeof(T) * (size_t)n);
}

template <class T>
void CopyElements(T* dst, int64_t to, const T* src, int64_t n) {
  std::memcpy(dst + to, src, sizeof(T) * (size_t)n);
}

// Index list of n nodes of a part of numVert vertices, shifted by `shift`
// vertices. An index outside the part becomes -1, so that its polygon stays
// illegal instead of naming a vertex of another part.
void CopyShifted(int32_t* dst, const int32_t* src, int64_t n, int32_t numVert, int32_t shift) {
  for (int64_t i = 0; i < n; ++i)
    dst[i] = (uint32_t)src[i] < (uint32_t)numVert ? src[i] + shift : -1;
}

// Position after the move of Append: offset + scale x p, the scale skipped when
// it is exactly 1 (NaN is not 1).
inline GWKVec3 Moved(const GWKVec3& p, const GWKVec3* offset, float scale) {
  const bool scaled = !(scale == 1.0f);
  GWKVec3 q = scaled ? GWKVec3(scale * p.x, scale * p.y, scale * p.z) : p;
  if (offset) q = GWKVec3(offset->x + q.x, offset->y + q.y, offset->z + q.z);
  return q;
}

bool Fits32(int64_t n) { return n <= INT32_MAX; }

// Where one part of a Merge goes in the target's arrays.
struct MergePlace {
  int64_t vert, poly, node;
  int64_t nodes;  // the part's own
};
constexpr int32_t kMergeBatch = 512;  // parts placed at once (offsets on the stack)

}  // namespace

int32_t GWKGeometry::Merge(const GWKGeometry* parts, int32_t count, bool skipWithoutPolygons) {
  if (!parts || count <= 0) return ERR_NONE;
  // The target may not be read while it is rewritten.
  for (int32_t i = 0; i < count; ++i)
    if (&parts[i] == this) return ERR_ILLEGAL_PARAM;

  // Which parts take part, their totals, and the optional arrays all of them have.
  auto takesPart = [&](const GWKGeometry& p) {
    return p.vertPos && p.numVert >= 1 && (!skipWithoutPolygons || p.numPoly >= 1);
  };
  int64_t addVerts = 0, addPolys = 0, addNodes = 0;
  bool keepVert[GWK_VERT_ARRAYS], keepNode[GWK_NODE_ARRAYS];
  for (bool& k : keepVert) k = true;
  for (bool& k : keepNode) k = true;
  int32_t first = -1;
  for (int32_t i = 0; i < count; ++i) {
    const GWKGeometry& p = parts[i];
    if (!takesPart(p)) continue;
    if (first < 0) first = i;
    addVerts += p.numVert;
    addPolys += p.numPoly;
    addNodes += p.NodeCount();
    ForEachVertArray(p, [&](GWKArraySlot at, auto* a) { keepVert[at.at] &= a != nullptr; });
    ForEachNodeArray(p, [&](GWKArraySlot at, auto* a) { keepNode[at.at] &= a != nullptr; });
  }
  if (first < 0) return ERR_NONE;

  _DynFree(DYN_ALL);
  // A target with positions but no vertices holds nothing to keep.
  if (vertPos && numVert <= 0) Clear();
  const bool own = vertPos != nullptr;
  const int32_t baseVerts = numVert, basePolys = numPoly;
  const int64_t baseNodes = NodeCount();
  const int64_t totalVerts = baseVerts + addVerts, totalPolys = basePolys + addPolys;
  const int64_t totalNodes = baseNodes + addNodes;
  if (!Fits32(totalVerts) || !Fits32(totalPolys) || !Fits32(totalNodes)) {
    Clear();
    return ERR_MEMORY;
  }
  // Kept: what every part and a non-empty target have; the target's other arrays go.
  auto settle = [&](bool* keep) {
    return [this, own, keep](GWKArraySlot at, auto*& a) {
      keep[at.at] = keep[at.at] && (!own || a != nullptr);
      if (!keep[at.at]) GWKFree(&header, &a);
    };
  };
  ForEachVertArray(*this, settle(keepVert));
  ForEachNodeArray(*this, settle(keepNode));
  // Each kept array grows once to `total` elements.
  auto grow = [&](const bool* keep, int64_t total) {
    return [this, keep, total](GWKArraySlot at, auto*& a) {
      return keep[at.at] ? GWKRealloc(&header, &a, total) : ERR_NONE;
    };
  };

  auto fail = [this]() {
    Clear();
    return ERR_MEMORY;
  };
  // Per-vertex arrays: each grows once, then takes the parts in order.
  if (GWKRealloc(&header, &vertPos, totalVerts) != ERR_NONE) return fail();
  if (ForEachVertArray(*this, grow(keepVert, totalVerts)) != ERR_NONE) return fail();
  // Polygons, indices shifted by the vertices before each part, per-node data alongside.
  if (addPolys > 0) {
    if (GWKRealloc(&header, &polyVNum, totalPolys) != ERR_NONE) return fail();
    if (GWKRealloc(&header, &polyVInd, totalNodes) != ERR_NONE) return fail();
    if (ForEachNodeArray(*this, grow(keepNode, totalNodes)) != ERR_NONE) return fail();
  }
  // Every part goes to its own place in the arrays, so the parts of a batch are
  // copied on all threads when this geometry threads; the offsets of a batch come
  // from a running sum over the parts in order.
  MergePlace at[kMergeBatch];
  MergePlace next{baseVerts, basePolys, baseNodes, 0};
  const bool threaded = threading == 1;
  for (int32_t from = first; from < count;) {
    int32_t listed = 0;
    int32_t ids[kMergeBatch];
    for (; from < count && listed < kMergeBatch; ++from) {
      const GWKGeometry& p = parts[from];
      if (!takesPart(p)) continue;
      ids[listed] = from;
      next.nodes = p.NodeCount();
      at[listed++] = next;
      next.vert += p.numVert;
      next.poly += p.numPoly;
      next.node += next.nodes;
    }
#pragma omp parallel for if (threaded) schedule(dynamic, 1)
    for (int32_t j = 0; j < listed; ++j) {
      const GWKGeometry& p = parts[ids[j]];
      const MergePlace& a = at[j];
      std::memcpy(vertPos + a.vert, p.vertPos, sizeof(GWKVec3) * (size_t)p.numVert);
      ForEachVertArray(*this, p, [&](GWKArraySlot k, auto* mine, auto* theirs) {
        if (keepVert[k.at]) CopyElements(mine, a.vert, theirs, p.numVert);
      });
      if (addPolys <= 0 || p.numPoly <= 0) continue;
      const int64_t n = a.nodes;
      std::memcpy(polyVNum + a.poly, p.polyVNum, (size_t)p.numPoly);
      CopyShifted(polyVInd + a.node, p.polyVInd, n, p.numVert, (int32_t)a.vert);
      ForEachNodeArray(*this, p, [&](GWKArraySlot k, auto* mine, auto* theirs) {
        if (keepNode[k.at]) CopyElements(mine, a.node, theirs, n);
      });
    }
  }
  numVert = (int32_t)totalVerts;
  numPoly = (int32_t)totalPolys;
  return ERR_NONE;
}

int32_t GWKGeometry::Append(GWKGeometry& source, const GWKVec3* offset, float scale,
                            bool skipWithoutPolygons) {
  GWKGeometry& s = source;
  if (!s.vertPos || s.numVert < 1 || (skipWithoutPolygons && s.numPoly < 1)) return ERR_NONE;
  // The target may not be read while it is rewritten.
  if (&s == this) return ERR_ILLEGAL_PARAM;

  if (!vertPos || numVert <= 0) {
    // Into an empty target: a cleaned copy, then moved.
    int32_t err = Set(s, nullptr, false);
    if (err != ERR_NONE) return err;
    for (int32_t v = 0; v < numVert; ++v) vertPos[v] = Moved(vertPos[v], offset, scale);
    _DynFree(DYN_ALL);
    return ERR_NONE;
  }

  const int32_t baseVerts = numVert, basePolys = numPoly;
  const int64_t baseNodes = NodeCount(), addNodes = s.NodeCount();
  const int64_t totalVerts = (int64_t)baseVerts + s.numVert;
  const int64_t totalPolys = (int64_t)basePolys + s.numPoly;
  const int64_t totalNodes = baseNodes + addNodes;
  if (!Fits32(totalVerts) || !Fits32(totalPolys) || !Fits32(totalNodes)) {
    Clear();
    return ERR_MEMORY;
  }

  // The source's share of per-node normals it lacks comes from its vertex normals.
  const bool nrmKept = polyNNrm || s.polyNNrm;
  const GWKVec3* srcVertNrm = nullptr;
  if (nrmKept && !s.polyNNrm && addNodes > 0) {
    srcVertNrm = s._DynGetVertNrm();
    if (!srcVertNrm) {
      Clear();
      return ERR_DYN_VERT_NRM;
    }
  }

  // Arrays the source brings and the target lacks, with defaults for the target's share.
  auto addMissing = [&](int64_t n) {
    return [this, &s, n](GWKArraySlot at, auto*& mine, auto* theirs) -> int32_t {
      if (mine || !theirs) return ERR_NONE;
      if (at.kind != GWKArrayKind::kNodeNrm) {
        if (GWKAlloc(&header, &mine, n) != ERR_NONE) return ERR_MEMORY;
        FillDefault(at, mine, 0, n);
        return ERR_NONE;
      }
      int32_t err = SetPolyNNrmFromVertNrm();
      // Without target nodes there is nothing to give a normal to.
      if (err == ERR_NONE && !polyNNrm && GWKAlloc(&header, &polyNNrm, 0) != ERR_NONE)
        err = ERR_MEMORY;
      return err;
    };
  };
  int32_t err = ForEachVertArray(*this, s, addMissing(baseVerts));
  if (err == ERR_NONE) err = ForEachNodeArray(*this, s, addMissing(baseNodes));
  if (err != ERR_NONE) {
    Clear();
    return err;
  }
  _DynFree(DYN_ALL);

  auto fail = [this]() {
    Clear();
    return ERR_MEMORY;
  };
  // Every array grows once; the source's share is its data or the default.
  auto growInto = [&](int64_t total, int64_t base, int64_t add) {
    return [&, total, base, add](GWKArraySlot at, auto*& mine, auto* theirs) -> int32_t {
      if (!mine) return ERR_NONE;
      if (GWKRealloc(&header, &mine, total) != ERR_NONE) return ERR_MEMORY;
      if (theirs) {
        CopyElements(mine, base, theirs, add);
      } else if (at.kind == GWKArrayKind::kNodeNrm) {
        // A node naming a vertex out of range gets a zero normal.
        for (int64_t i = 0; i < add; ++i) {
          const int32_t v = s.polyVInd[i];
          polyNNrm[base + i] = (uint32_t)v < (uint32_t)s.numVert ? srcVertNrm[v] : GWKVec3();
        }
      } else {
        FillDefault(at, mine, base, add);
      }
      return ERR_NONE;
    };
  };
  if (GWKRealloc(&header, &vertPos, totalVerts) != ERR_NONE) return fail();
  if (ForEachVertArray(*this, s, growInto(totalVerts, baseVerts, s.numVert)) != ERR_NONE)
    return fail();
  for (int32_t v = 0; v < s.numVert; ++v)
    vertPos[baseVerts + v] = Moved(s.vertPos[v], offset, scale);

  if (s.numPoly > 0) {
    if (GWKRealloc(&header, &polyVNum, totalPolys) != ERR_NONE) return fail();
    if (GWKRealloc(&header, &polyVInd, totalNodes) != ERR_NONE) return fail();
    std::memcpy(polyVNum + basePolys, s.polyVNum, (size_t)s.numPoly);
    CopyShifted(polyVInd + baseNodes, s.polyVInd, addNodes, s.numVert, baseVerts);
  }
  if (ForEachNodeArray(*this, s, growInto(totalNodes, baseNodes, addNodes)) != ERR_NONE)
    return fail();
  numVert = (int32_t)totalVerts;
  numPoly = (int32_t)totalPolys;
  return ERR_NONE;
}
