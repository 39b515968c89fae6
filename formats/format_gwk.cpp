// The library's chunked binary cache format (".gwk"): a 24-byte magic, chunks of
// a 32-byte header (id, 24-byte name, payload size) and payload, and a 24-byte
// end marker. Positions, UVWs and user data are floats; normals, motions and
// colours halves. Readers skip every chunk they do not take by its size.
#include <cstdio>
#include <cstring>

#include "formats/file_io.h"
#include "formats/geometry_file.h"
#include "geometry/geometry_arrays.h"

namespace {

const char kMagic[24] = "    GWK-File-Format    ";
const char kEndMarker[24] = "   >> END OF FILE <<   ";

constexpr uint32_t ID_VERSION = 0xE5100000u;
constexpr uint32_t ID_INFO = 0x1F000000u;
constexpr uint32_t ID_GEOMETRY = 0x0ABC0001u;
constexpr uint32_t ID_VERT_NRM = 0xDA7A0001u;
constexpr uint32_t ID_NODE_NRM = 0xDA7A0011u;
constexpr uint32_t ID_VERT_MTN = 0xDA7A0002u;
constexpr uint32_t ID_VERT_COL = 0xDA7A0003u;
constexpr uint32_t ID_NODE_COL = 0xDA7A0013u;
constexpr uint32_t ID_VERT_UVW = 0xDA7A0004u;
constexpr uint32_t ID_NODE_UVW = 0xDA7A0014u;
constexpr uint32_t ID_USR_COL = 0xDA7A0100u;
constexpr uint32_t ID_USR_VEC = 0xDA7A0200u;
constexpr uint32_t ID_USR_FLT = 0xDA7A0300u;

constexpr int kInfoSize = 256;

// Chunk id of a user array: the kind's base id plus the index within the kind.
uint32_t UserChunkId(const GWKArraySlot& at) {
  return GWKByKind(at, ID_USR_COL, ID_USR_VEC, ID_USR_FLT) + (uint32_t)at.index;
}

// Float components per element of a visited array.
template <class T>
constexpr int Comps(const T*) {
  return (int)(sizeof(T) / sizeof(float));
}

// --- writing ---------------------------------------------------------------

// The components of an array of float records (null stays null).
template <class T>
const float* Floats(const T* records) {
  return reinterpret_cast<const float*>(records);
}

void ChunkHeader(GWKBinWriter& w, uint32_t id, const char* name, int64_t payload) {
  char field[24] = {0};
  std::snprintf(field, sizeof(field), "%s", name);
  w.U32(id);
  w.Bytes(field, 24);
  w.U32((uint32_t)payload);
}

const char* Words(uint8_t option) {
  return option == 1 ? "YES (per vertex)" : option == 2 ? "YES (per node)" : "NO";
}

// int32 count, then count records of comps components as halves or floats.
void DataChunk(GWKBinWriter& w, uint32_t id, const char* name, int64_t count, const float* data,
               int comps, bool halves) {
  ChunkHeader(w, id, name, 4 + count * comps * (halves ? 2 : 4));
  w.I32((int32_t)count);
  for (int64_t i = 0; i < count * comps; ++i) {
    if (halves)
      w.F16(data[i]);
    else
      w.F32(data[i]);
  }
}

// Per-vertex (mode 1) or per-node (mode 2) data chunk of one kind.
void VertOrNodeChunk(GWKBinWriter& w, uint8_t mode, uint32_t vertId, const char* vertName,
                     uint32_t nodeId, const char* nodeName, int32_t numVert, int64_t numNodes,
                     const float* vertData, const float* nodeData, int comps, bool halves) {
  if (mode == 1) DataChunk(w, vertId, vertName, numVert, vertData, comps, halves);
  if (mode == 2) DataChunk(w, nodeId, nodeName, numNodes, nodeData, comps, halves);
}

// Every entry of the user selections (each may be null) is 0 or 1.
bool SelectionOk(const GWKGeometry& g, const char* col, const char* vec, const char* flt) {
  bool ok = true;
  ForEachUserArray(g, [&](GWKArraySlot at, auto*) {
    const char* e = GWKUserEntry(at, col, vec, flt);
    if (e && (unsigned char)*e > 1) ok = false;
  });
  return ok;
}

// Clears entries whose array is missing; returns the entries left at 1.
int CheckSelection(const GWKGeometry& g, char* col, char* vec, char* flt) {
  int count = 0;
  ForEachUserArray(g, [&](GWKArraySlot at, auto* a) {
    char* e = GWKUserEntry(at, col, vec, flt);
    if (!e) return;
    if (*e == 1 && !a) *e = 0;
    count += *e == 1;
  });
  return count;
}

// --- reading ---------------------------------------------------------------

struct ChunkHead {
  uint32_t id;
  uint32_t size;
};

bool ReadHead(GWKBinReader& r, ChunkHead* h) {
  char name[24];
  return r.U32(&h->id) && r.Bytes(name, 24) && r.U32(&h->size);
}

int32_t SkipPayload(GWKBinReader& r, uint32_t size) {
  if (r.Skip(size)) return ERR_NONE;
  return r.SeekFailed() ? ERR_LOAD_SEEK : ERR_LOAD_READ;
}

// After a chunk: 1 at the end marker, 0 when another chunk follows, else a code (as -code).
int32_t AtEndMarker(GWKBinReader& r, bool* end) {
  char buf[24];
  if (!r.Bytes(buf, 24)) return ERR_LOAD_READ;
  *end = std::memcmp(buf, kEndMarker, 23) == 0;
  if (!*end && !r.Seek(r.Tell() - 24)) return ERR_LOAD_SEEK;
  return ERR_NONE;
}

// The class-version chunk is looked for before the data is read; its value is
// not used, and a file without it reads the same.
int32_t VersionScan(GWKBinReader& r) {
  for (;;) {
    ChunkHead h;
    if (!ReadHead(r, &h)) return ERR_LOAD_READ;
    if (h.id == ID_VERSION) {
      int32_t version;
      if (!r.I32(&version)) return ERR_LOAD_READ;
      break;
    }
    int32_t code = SkipPayload(r, h.size);
    bool end = false;
    if (code == ERR_NONE) code = AtEndMarker(r, &end);
    if (code != ERR_NONE) return code;
    if (end) break;
  }
  return r.Seek(24) ? ERR_NONE : ERR_LOAD_SEEK;
}

int32_t ReadGeometryChunk(GWKGeometry& g, GWKBinReader& r) {
  int32_t nv, np, width;
  if (!r.I32(&nv)) return ERR_LOAD_READ;
  if (nv < 0) return ERR_UNKNOWN;
  if (nv == 0) return SetEmptyPositions(g, ERR_LOAD_MEMORY);
  if (!r.Has(12 * (int64_t)nv)) return ERR_LOAD_READ;
  if (GWKAlloc(&g.header, &g.vertPos, nv) != ERR_NONE) return ERR_LOAD_MEMORY;
  g.numVert = nv;
  if (!r.F32s(&g.vertPos[0].x, 3 * (int64_t)nv)) return ERR_LOAD_READ;
  if (!r.I32(&np)) return ERR_LOAD_READ;
  if (np < 0) return ERR_UNKNOWN;
  if (!r.Has(np)) return ERR_LOAD_READ;
  if (np > 0) {
    if (GWKAlloc(&g.header, &g.polyVNum, np) != ERR_NONE) return ERR_LOAD_MEMORY;
    g.numPoly = np;
    if (!r.Bytes(g.polyVNum, np)) return ERR_LOAD_READ;
  }
  if (!r.I32(&width)) return ERR_LOAD_READ;
  if (width != 2 && width != 4) return ERR_UNKNOWN;
  const int64_t nodes = g.NodeCount();
  if (!r.Has(width * nodes)) return ERR_LOAD_READ;
  if (np > 0) {
    if (GWKAlloc(&g.header, &g.polyVInd, nodes) != ERR_NONE) return ERR_LOAD_MEMORY;
    bool ok = width == 4 ? r.I32s(g.polyVInd, nodes) : r.U16sAsI32(g.polyVInd, nodes);
    if (!ok) return ERR_LOAD_READ;
  }
  return ERR_NONE;
}

// Reads "int32 count, count x comps values" into a fresh array of count records.
// expected is V or N; the count must equal it.
template <class T>
int32_t ReadDataArray(GWKGeometry& g, GWKBinReader& r, int64_t expected, int comps, bool halves,
                      T** out) {
  int32_t count;
  if (!r.I32(&count)) return ERR_LOAD_READ;
  if (count != expected) return ERR_LOAD_COUNT;
  const int64_t values = (int64_t)count * comps;
  if (!r.Has(values * (halves ? 2 : 4))) return ERR_LOAD_READ;
  T* a = nullptr;
  if (GWKAlloc(&g.header, &a, count) != ERR_NONE) return ERR_LOAD_MEMORY;
  float* f = reinterpret_cast<float*>(a);
  if (!(halves ? r.F16s(f, values) : r.F32s(f, values))) {
    GWKFree(&g.header, &a);
    return ERR_LOAD_READ;
  }
  *out = a;
  return ERR_NONE;
}

// A per-vertex chunk spread to the nodes into *node.
template <class T>
int32_t ReadVertToNodes(GWKGeometry& g, GWKBinReader& r, int comps, bool halves, T** node) {
  T* vert = nullptr;
  int32_t code = ReadDataArray(g, r, g.numVert, comps, halves, &vert);
  if (code != ERR_NONE) return code;
  if (GWKAlloc(&g.header, node, g.NodeCount()) != ERR_NONE) {
    GWKFree(&g.header, &vert);
    return ERR_LOAD_MEMORY;
  }
  SpreadToNodes(g, g.numVert, vert, *node);
  GWKFree(&g.header, &vert);
  return ERR_NONE;
}

// A per-node array from a vertex chunk (spread to the nodes) or a node chunk.
template <class T>
int32_t ReadPerNode(GWKGeometry& g, GWKBinReader& r, bool have, bool perVertex, int comps,
                    bool halves, T** node) {
  if (!have) return ERR_UNKNOWN;
  return perVertex ? ReadVertToNodes(g, r, comps, halves, node)
                   : ReadDataArray(g, r, g.NodeCount(), comps, halves, node);
}

struct ReadOptions {
  bool normals, motions, colours, uvws;
  const char *userCol, *userVec, *userFlt;
};

// One chunk: read, or skipped (*skip set) when not wanted or already filled.
int32_t ReadChunk(GWKGeometry& g, GWKBinReader& r, const ChunkHead& h, const ReadOptions& o,
                  bool* skip) {
  *skip = false;
  const bool have = g.vertPos != nullptr;
  switch (h.id) {
    case ID_GEOMETRY:
      // A second geometry chunk is skipped: the first one stays.
      if (have) break;
      return ReadGeometryChunk(g, r);
    case ID_VERT_NRM:
    case ID_NODE_NRM:
      if (!o.normals || g.polyNNrm) break;
      return ReadPerNode(g, r, have, h.id == ID_VERT_NRM, 3, true, &g.polyNNrm);
    case ID_VERT_COL:
    case ID_NODE_COL:
      if (!o.colours || g.polyNCol) break;
      return ReadPerNode(g, r, have, h.id == ID_VERT_COL, 4, true, &g.polyNCol);
    case ID_VERT_UVW:
    case ID_NODE_UVW:
      if (!o.uvws || g.polyNUvw) break;
      return ReadPerNode(g, r, have, h.id == ID_VERT_UVW, 3, false, &g.polyNUvw);
    case ID_VERT_MTN:
      if (!o.motions || g.vertMtn) break;
      if (!have) return ERR_UNKNOWN;
      return ReadDataArray(g, r, g.numVert, 3, true, &g.vertMtn);
    default: {
      // User chunks: an index beyond the arrays the geometry has is unknown.
      bool taken = false;
      const int32_t code = ForEachUserArray(g, [&](GWKArraySlot at, auto*& a) -> int32_t {
        const char* e = GWKUserEntry(at, o.userCol, o.userVec, o.userFlt);
        if (h.id != UserChunkId(at) || !e || !*e || a) return ERR_NONE;
        taken = true;
        if (!have) return ERR_UNKNOWN;
        return ReadDataArray(g, r, g.numVert, Comps(a), false, &a);
      });
      if (taken) return code;
      break;
    }
  }
  *skip = true;
  return SkipPayload(r, h.size);
}

int32_t ReadChunks(GWKGeometry& g, GWKBinReader& r, const ReadOptions& o) {
  char magic[24];
  if (!r.Bytes(magic, 24)) return ERR_LOAD_READ;
  if (std::strncmp(magic, kMagic, 24) != 0) return ERR_UNKNOWN_FILE_FORMAT;
  int32_t code = VersionScan(r);
  if (code != ERR_NONE) return code;
  for (;;) {
    ChunkHead h;
    if (!ReadHead(r, &h)) return ERR_LOAD_READ;
    bool skip = false;
    code = ReadChunk(g, r, h, o, &skip);
    if (code != ERR_NONE) return code;
    // An empty geometry chunk ends the file.
    if (!skip && h.id == ID_GEOMETRY && g.numVert == 0) return ERR_NONE;
    bool end = false;
    code = AtEndMarker(r, &end);
    if (code != ERR_NONE || end) return code;
  }
}

}  // namespace

int32_t GWKGeometry::WriteGwk(const char* name, uint8_t normals, uint8_t motions, uint8_t colours,
                              uint8_t uvws, char* userColSel, char* userVecSel,
                              char* userFltSel) {
  if (!vertPos) return ERR_SAVE_INVALID;
  if (normals > 2 || colours > 2 || uvws > 2 || motions > 1 ||
      !SelectionOk(*this, userColSel, userVecSel, userFltSel))
    return ERR_ILLEGAL_PARAM;

  // Options whose data is missing are switched off.
  const GWKVec3* vNrm = (normals == 1 && polyNNrm) ? _DynGetVertNrm() : nullptr;
  if (!polyNNrm || (normals == 1 && !vNrm)) normals = 0;
  if (!vertMtn) motions = 0;
  const GWKVec4* vCol = colours == 1 ? _DynGetVertCol() : nullptr;
  if ((colours == 1 && !vCol) || (colours == 2 && !polyNCol)) colours = 0;
  const GWKVec3* vUvw = uvws == 1 ? _DynGetVertUvw() : nullptr;
  if ((uvws == 1 && !vUvw) || (uvws == 2 && !polyNUvw)) uvws = 0;
  const int userChunks = CheckSelection(*this, userColSel, userVecSel, userFltSel);

  GWKBinWriter w;
  if (!w.Open(name)) return ERR_SAVE_OPEN;
  const int64_t nodes = NodeCount();
  const int width = numVert < 65536 ? 2 : 4;

  w.Bytes(kMagic, 24);
  ChunkHeader(w, ID_VERSION, "gwk class version", 4);
  w.I32(GWK_FORMAT_VERSION);

  char info[kInfoSize] = {0};
  std::snprintf(info, sizeof(info),
                "\n{\n    DOVEDI_VERSION %ld\n    vertices %ld\n    polygons %ld\n    motions  %s\n"
                "    normals  %s\n    UVWs     %s\n    colors   %s\n"
                "    additional user data chunks %ld\n}\n",
                (long)GWK_FORMAT_VERSION, (long)numVert, (long)numPoly, Words(motions),
                Words(normals), Words(uvws), Words(colours), (long)userChunks);
  ChunkHeader(w, ID_INFO, "gwk info string", kInfoSize);
  w.Bytes(info, kInfoSize);

  ChunkHeader(w, ID_GEOMETRY, "vertices and polygons", 12 + 12 * (int64_t)numVert + numPoly +
                                                           width * nodes);
  w.I32(numVert);
  for (int32_t i = 0; i < numVert; ++i) {
    w.F32(vertPos[i].x);
    w.F32(vertPos[i].y);
    w.F32(vertPos[i].z);
  }
  w.I32(numPoly);
  if (numPoly > 0) w.Bytes(polyVNum, numPoly);
  w.I32(width);
  for (int64_t k = 0; k < nodes; ++k) w.UInt((uint32_t)polyVInd[k], width);

  VertOrNodeChunk(w, normals, ID_VERT_NRM, "vertex normals", ID_NODE_NRM, "node normals", numVert,
                  nodes, Floats(vNrm), Floats(polyNNrm), 3, true);
  if (motions) DataChunk(w, ID_VERT_MTN, "vertex motions", numVert, Floats(vertMtn), 3, true);
  VertOrNodeChunk(w, colours, ID_VERT_COL, "vertex colors", ID_NODE_COL, "node colors", numVert,
                  nodes, Floats(vCol), Floats(polyNCol), 4, true);
  VertOrNodeChunk(w, uvws, ID_VERT_UVW, "vertex uvws", ID_NODE_UVW, "node uvws", numVert, nodes,
                  Floats(vUvw), Floats(polyNUvw), 3, false);
  ForEachUserArray(*this, [&](GWKArraySlot at, auto* a) {
    const char* e = GWKUserEntry(at, userColSel, userVecSel, userFltSel);
    if (!e || *e != 1) return;
    char chunkName[24];
    std::snprintf(chunkName, sizeof(chunkName), "user vertex %s %ld",
                  GWKByKind(at, "colors", "vectors", "floats"), (long)at.index);
    DataChunk(w, UserChunkId(at), chunkName, numVert, Floats(a), Comps(a), false);
  });
  w.Bytes(kEndMarker, 24);
  return w.Close() ? ERR_NONE : ERR_SAVE_WRITE;
}

int32_t GWKGeometry::ReadGwk(const char* name, bool normals, bool motions, bool colours, bool uvws,
                             const char* userColSel, const char* userVecSel,
                             const char* userFltSel) {
  Clear();
  GWKBinReader r;
  if (!r.Open(name)) return ERR_LOAD_OPEN;
  const ReadOptions o{normals, motions, colours, uvws, userColSel, userVecSel, userFltSel};
  int32_t code = ReadChunks(*this, r, o);
  r.Close();
  return FinishRead(*this, code);
}
