// RealFlow binary meshes (".bin"): triangles only, positions and velocities with
// their axes in reverse order (z, y, x), and one texture chunk of per-vertex
// values. Chunks after the header are read in any order, the geometry first.
#include <cstring>

#include "formats/file_io.h"
#include "formats/geometry_file.h"
#include "modifiers/modify.h"

namespace {

// Saves a triangle mesh as a chunked binary stream and loads it back. Writing follows one fixed
// order of header, geometry, texture, velocity and end code; a mesh with other polygons is
// triangulated in a copy, which then takes the same path. Reading checks the header and loops over
// chunk codes, where texture and velocity chunks depend on the vertex count and triangles the
// geometry chunk has stored. A failing chunk reader leaves the geometry half filled, and
// FinishRead at the end clears it.
constexpr uint32_t RF_MAGIC = 0xDADADADAu;
constexpr uint32_t RF_VERSION = 4;
constexpr uint32_t RF_MIN_VERSION = 3;
constexpr uint32_t RF_GEOMETRY = 0xCCCCCCCCu;
constexpr uint32_t RF_TEXTURE = 0xCCCCCC00u;
constexpr uint32_t RF_VELOCITY = 0xCCCCCC11u;
constexpr uint32_t RF_END = 0xDEDEDEDEu;

void Reversed(GWKBinWriter& w, const GWKVec3& v) {
  w.F32(v.z);
  w.F32(v.y);
  w.F32(v.x);
}

int32_t WriteTriangles(GWKGeometry& g, const char* name, bool motions, bool uvws) {
  // Null is no error here: the texture chunk is written anyway and then carries the positions,
  // just as missing velocities become zeros.
  const GWKVec3* uvw = uvws ? g._DynGetVertUvw() : nullptr;
  const GWKVec3* mtn = motions ? g.vertMtn : nullptr;
  GWKBinWriter w;
  if (!w.Open(name)) return ERR_SAVE_OPEN;
  w.U32(RF_MAGIC);
  w.U32(RF_VERSION);
  w.U32(RF_GEOMETRY);
  w.I32(g.numVert);
  for (int32_t i = 0; i < g.numVert; ++i) Reversed(w, g.vertPos[i]);
  w.I32(g.numPoly);
  // The 64-bit count matters above 715,827,882 triangles, where three times numPoly no longer fits
  // int32_t.
  for (int64_t k = 0; k < 3 * (int64_t)g.numPoly; ++k) w.I32(g.polyVInd[k]);
  w.U32(RF_TEXTURE);
  // One fluid means no weights before each vertex's three floats, matching the 12-byte record
  // ReadTextureChunk derives from it.
  w.I32(1);
  for (int32_t i = 0; i < g.numVert; ++i) {
    const GWKVec3& v = uvw ? uvw[i] : g.vertPos[i];
    w.F32(v.x);
    w.F32(v.y);
    w.F32(v.z);
  }
  w.U32(RF_VELOCITY);
  for (int32_t i = 0; i < g.numVert; ++i) Reversed(w, mtn ? mtn[i] : GWKVec3(0, 0, 0));
  w.U32(RF_END);
  return w.Close() ? ERR_NONE : ERR_SAVE_WRITE;
}

// n records of 3 floats stored as (z, y, x), into out as (x, y, z).
bool ReadReversed(GWKBinReader& r, GWKVec3* out, int32_t n) {
  // Reads straight into the array as flat floats, then swaps in place: stored 3, 2, 1 becomes x =
  // 1, y = 2, z = 3.
  if (!r.F32s(&out[0].x, 3 * (int64_t)n)) return false;
  for (int32_t i = 0; i < n; ++i) {
    float z = out[i].x;
    out[i].x = out[i].z;
    out[i].z = z;
  }
  return true;
}

int32_t ReadGeometryChunk(GWKGeometry& g, GWKBinReader& r) {
  int32_t nv, nt;
  if (!r.I32(&nv)) return ERR_LOAD_READ;
  if (nv < 0) return ERR_UNKNOWN_FILE_FORMAT;
  if (nv == 0) return SetEmptyPositions(g, ERR_LOAD_MEMORY);
  // Checked before allocating, so a huge count in a short file ends as a read error.
  if (!r.Has(12 * (int64_t)nv)) return ERR_LOAD_READ;
  if (GWKAlloc(&g.header, &g.vertPos, nv) != ERR_NONE) return ERR_LOAD_MEMORY;
  g.numVert = nv;
  if (!ReadReversed(r, g.vertPos, nv) || !r.I32(&nt)) return ERR_LOAD_READ;
  if (nt < 0) return ERR_UNKNOWN_FILE_FORMAT;
  if (!r.Has(12 * (int64_t)nt)) return ERR_LOAD_READ;
  if (nt == 0) return ERR_NONE;
  if (GWKAlloc(&g.header, &g.polyVNum, nt) != ERR_NONE ||
      GWKAlloc(&g.header, &g.polyVInd, 3 * (int64_t)nt) != ERR_NONE)
    return ERR_MEMORY;
  g.numPoly = nt;
  // Sets nt bytes, so it relies on polyVNum having one-byte entries.
  std::memset(g.polyVNum, 3, (size_t)nt);
  // Indices are kept unchecked; SpreadToNodes tests their range, and the clean in FinishRead drops
  // polygons with illegal ones.
  return r.I32s(g.polyVInd, 3 * (int64_t)nt) ? ERR_NONE : ERR_LOAD_READ;
}

int32_t ReadTextureChunk(GWKGeometry& g, GWKBinReader& r, bool uvws) {
  int32_t fluids;
  if (!r.I32(&fluids)) return ERR_LOAD_READ;
  if (fluids < 1) return ERR_UNKNOWN_FILE_FORMAT;
  // Each record starts with fluids - 1 floats, which are skipped. With 3 fluids that is 8 bytes,
  // and the record is 20.
  const int64_t weights = 4 * ((int64_t)fluids - 1);
  const int64_t record = weights + 12;
  // Dividing first keeps record * numVert from overflowing, since both factors come from the file.
  if ((int64_t)g.numVert > INT64_MAX / record || !r.Has(record * g.numVert)) return ERR_LOAD_READ;
  if (!uvws) return r.Skip(record * g.numVert) ? ERR_NONE : ERR_LOAD_READ;
  GWKScratch<4> scratch(&g.header);
  GWKVec3* vert = nullptr;
  if (scratch.Alloc(&vert, g.numVert) != ERR_NONE) return ERR_MEMORY;
  for (int32_t i = 0; i < g.numVert; ++i)
    if (!r.Skip(weights) || !r.F32s(&vert[i].x, 3)) return ERR_LOAD_READ;
  if (GWKAlloc(&g.header, &g.polyNUvw, g.NodeCount()) != ERR_NONE) return ERR_MEMORY;
  SpreadToNodes(g, g.numVert, vert, g.polyNUvw);
  return ERR_NONE;
}

int32_t ReadChunks(GWKGeometry& g, GWKBinReader& r, bool motions, bool uvws) {
  uint32_t magic = 0, version = 0;
  if (!r.U32(&magic) || !r.U32(&version) || magic != RF_MAGIC || version < RF_MIN_VERSION)
    return ERR_UNKNOWN_FILE_FORMAT;
  bool geometry = false, texture = false, velocity = false;
  for (;;) {
    uint32_t code;
    // A file that stops after a chunk with no further code is a read error, even when the geometry
    // is complete.
    if (!r.U32(&code)) return ERR_LOAD_READ;
    int32_t err = ERR_NONE;
    if (code == RF_GEOMETRY) {
      // One geometry, texture and velocity chunk each.
      if (geometry) return ERR_UNKNOWN_FILE_FORMAT;
      geometry = true;
      if ((err = ReadGeometryChunk(g, r)) != ERR_NONE) return err;
      if (g.numVert == 0) return ERR_NONE;
    } else if (code == RF_TEXTURE && geometry) {
      if (texture) return ERR_UNKNOWN_FILE_FORMAT;
      texture = true;
      if ((err = ReadTextureChunk(g, r, uvws)) != ERR_NONE) return err;
    } else if (code == RF_VELOCITY && geometry) {
      if (velocity) return ERR_UNKNOWN_FILE_FORMAT;
      velocity = true;
      const int64_t bytes = 12 * (int64_t)g.numVert;
      if (!motions) {
        // An unwanted chunk must still be passed over, or its floats would be taken for the next
        // chunk code.
        if (!r.Skip(bytes)) return ERR_LOAD_READ;
      } else {
        if (!r.Has(bytes)) return ERR_LOAD_READ;
        if (GWKAlloc(&g.header, &g.vertMtn, g.numVert) != ERR_NONE) return ERR_LOAD_MEMORY;
        if (!ReadReversed(r, g.vertMtn, g.numVert)) return ERR_LOAD_READ;
      }
    } else {
      // Any other code (the end code among them) ends the file after the geometry.
      return geometry ? ERR_NONE : ERR_UNKNOWN_FILE_FORMAT;
    }
  }
}

}  // namespace

int32_t GWKGeometry::WriteRealFlowBin(const char* name, bool motions, bool uvws) {
  if (!vertPos) return ERR_SAVE_INVALID;
  if (_DynGetNumPolyTris() == numPoly) return WriteTriangles(*this, name, motions, uvws);
  // Not all triangles: a triangulated copy is written; this geometry stays as it is.
  GWKGeometry copy;
  copy.threading = threading;
  int32_t code = copy.Set(*this, nullptr, false);
  if (code == ERR_NONE) code = Modify_Triangulate(copy);
  // The count is tested again so that the nested call goes directly to WriteTriangles and cannot
  // recurse further.
  if (code == ERR_NONE)
    code = copy._DynGetNumPolyTris() == copy.numPoly
               ? copy.WriteRealFlowBin(name, motions, uvws)
               : ERR_UNKNOWN;
  copy.Clear();
  return code;
}

int32_t GWKGeometry::ReadRealFlowBin(const char* name, bool motions, bool uvws) {
  Clear();
  GWKBinReader r;
  if (!r.Open(name)) return ERR_LOAD_OPEN;
  int32_t code = ReadChunks(*this, r, motions, uvws);
  r.Close();
  return FinishRead(*this, code);
}
