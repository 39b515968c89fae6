// Wavefront OBJ text (".obj"). The writer emits positions, optional normals and
// UVWs (per vertex or per node) and the faces with "\r\n" line ends. The reader
// holds the whole file in one buffer and walks it in passes, so every array is
// allocated once at its final size; it reads "v", "vn", "vt", "f" and "p"
// records and, with a group filter, "g" records, and ignores everything else.
#include <cstring>

#include "core/file_utils.h"
#include "formats/file_io.h"
#include "formats/geometry_file.h"
#include "modifiers/modify.h"

namespace {

constexpr int kMaxGroups = 128;
constexpr int64_t kReadBlock = 1048576;

// --- writing ---------------------------------------------------------------

// One optional block ("Normals" or "UVWs"): per vertex (mode 1) from the derived
// vertex data, else per node. False when its source is missing or empty.
bool DataBlock(GWKBinWriter& w, const char* title, const char* key, const GWKVec3* data,
               int64_t count) {
  if (!data || count <= 0) return false;
  w.Printf("# Begin %ld %s\r\n", (long)count, title);
  for (int64_t i = 0; i < count; ++i) w.Printf("%s %g %g %g\r\n", key, data[i].x, data[i].y, data[i].z);
  w.Printf("# End %ld %s\r\n\r\n", (long)count, title);
  return true;
}

// --- reading ---------------------------------------------------------------

struct Lines {
  const char* p;
  const char* end;
  // Moves to the start of the next line.
  void Next() {
    while (p < end && !IsLineBreak(*p)) ++p;
    while (p < end && IsLineBreak(*p)) ++p;
  }
  bool Is(const char* key) const {
    size_t n = std::strlen(key);
    return end - p >= (ptrdiff_t)n && std::memcmp(p, key, n) == 0;
  }
};

struct Counts {
  int64_t v = 0, vn = 0, vt = 0, faces = 0, nodes = 0;
  const char* firstVt = nullptr;  // start of the first "vt " record
  // The counts this system's writer puts in its comments ("# Begin 3 Vertices",
  // ..., "# End 1 Faces"); -1 where a comment is absent.
  int64_t saidV = -1, saidVn = -1, saidVt = -1, saidFaces = -1, saidFacesEnd = -1;
};

// The count of a "# Begin N What" or "# End N What" comment into *said.
void ReadCountComment(const char* p, const char* end, Counts* c) {
  const bool begin = end - p >= 8 && std::memcmp(p, "# Begin ", 8) == 0;
  const char* q = p + (begin ? 8 : 6);
  int64_t n = 0;
  const char* after = ParseDecimalInt(q, end, &n);
  if (after == q || after >= end || *after != ' ' || n < 0) return;
  Lines word{after + 1, end};
  if (begin && word.Is("Vertices")) c->saidV = n;
  if (begin && word.Is("Normals")) c->saidVn = n;
  if (begin && word.Is("UVWs")) c->saidVt = n;
  if (begin && word.Is("Faces")) c->saidFaces = n;
  if (!begin && word.Is("Faces")) c->saidFacesEnd = n;
}

// A file of this system's writer must hold what its comments say: a save cut
// short (a full disk) is refused instead of read in part. Other files have no
// such comments and pass.
bool CountsAsSaid(const Counts& c) {
  if (c.saidV < 0) return true;
  return c.v == c.saidV && c.faces == c.saidFaces && c.saidFacesEnd == c.saidFaces &&
         (c.saidVn < 0 || c.vn == c.saidVn) && (c.saidVt < 0 || c.vt == c.saidVt);
}

int64_t TokensInLine(const char* p, const char* end) {
  GWKTextScanner s(p, end);
  const char *b, *e;
  int64_t n = 0;
  while (s.TokenInLine(&b, &e)) ++n;
  return n;
}

Counts CountRecords(const char* text, const char* end) {
  Counts c;
  for (Lines l{text, end}; l.p < end; l.Next()) {
    if (l.Is("v ")) {
      ++c.v;
    } else if (l.Is("vn ")) {
      ++c.vn;
    } else if (l.Is("vt ")) {
      if (!c.firstVt) c.firstVt = l.p;
      ++c.vt;
    } else if (l.Is("f ") || l.Is("p ")) {
      ++c.faces;
      c.nodes += TokensInLine(l.p + 2, end);
    } else if (l.Is("# Begin ") || l.Is("# End ")) {
      ReadCountComment(l.p, end, &c);
    }
  }
  return c;
}

// Each record of key takes comps tokens after the key (across line ends); a
// record that runs out of text is lost. Returns the number of complete records.
int64_t ReadVectors(const char* text, const char* end, const char* key, int comps, GWKVec3* out) {
  const size_t keyLen = std::strlen(key);
  int64_t n = 0;
  for (Lines l{text, end}; l.p < end; l.Next()) {
    if (!l.Is(key)) continue;
    GWKTextScanner s(l.p + keyLen, end);
    float v[3] = {0, 0, 0};
    int k = 0;
    const char *b, *e;
    for (; k < comps && s.Token(&b, &e); ++k) ParseDecimalFloat(b, e, &v[k]);
    if (k < comps) break;
    out[n++] = GWKVec3(v[0], v[1], v[2]);
  }
  return n;
}

struct GroupFilter {
  char text[GWK_FILE_NAME_SIZE];
  const char* names[kMaxGroups];
  int count = 0;

  // False for a text that does not fit the buffer.
  bool Set(const char* groups) {
    if (!groups) return true;
    if (std::strlen(groups) >= sizeof(text)) return false;
    std::strcpy(text, groups);
    for (char* p = text; *p && count < kMaxGroups;) {
      char* q = std::strchr(p, ';');
      if (q) *q = 0;
      if (*p) names[count++] = p;
      if (!q) break;
      p = q + 1;
    }
    return true;
  }
  bool Matches(const char* b, const char* e) const {
    for (int i = 0; i < count; ++i)
      if (std::strlen(names[i]) == (size_t)(e - b) && std::memcmp(names[i], b, e - b) == 0)
        return true;
    return false;
  }
};

enum GroupState { NO_GROUP, NAMED_GROUP, UNNAMED_GROUP };

// Reference part of a corner token ("v/t/n"): parts[0..2] with their presence.
struct Corner {
  int64_t ref[3] = {0, 0, 0};
  bool has[3] = {true, false, false};
};

Corner ParseCorner(const char* b, const char* e) {
  Corner c;
  for (int part = 0; part < 3; ++part) {
    const char* slash = part < 2 ? static_cast<const char*>(std::memchr(b, '/', e - b)) : nullptr;
    const char* partEnd = slash ? slash : e;
    ParseDecimalInt(b, partEnd, &c.ref[part]);
    if (!slash) break;
    c.has[part + 1] = true;
    b = slash + 1;
  }
  return c;
}

struct FaceTarget {
  GWKGeometry& g;
  const GWKVec3* uvwList;  // vt records, null when not taken
  const GWKVec3* nrmList;  // vn records, null when not taken
  int64_t numUvw, numNrm;
};

// Second face pass from the start of the text: corners, group states and the
// polygons of unnamed groups. *mismatch is set when a reference is out of range.
int32_t ReadFaces(const char* text, const char* end, FaceTarget& t, const GroupFilter& filter,
                  int32_t* unnamed, int32_t* numUnnamed, bool* mismatch) {
  GWKGeometry& g = t.g;
  GroupState state = NO_GROUP;
  int32_t poly = 0;
  int64_t node = 0;
  *numUnnamed = 0;
  *mismatch = false;
  for (Lines l{text, end}; l.p < end; l.Next()) {
    GWKTextScanner s(l.p + 2, end);
    const char *b, *e;
    if (filter.count > 0 && l.Is("g ")) {
      state = UNNAMED_GROUP;
      while (s.TokenInLine(&b, &e))
        if (filter.Matches(b, e)) state = NAMED_GROUP;
      continue;
    }
    if (!l.Is("f ") && !l.Is("p ")) continue;
    const int64_t corners = TokensInLine(l.p + 2, end);
    if (corners > GWK_MAX_POLY_CORNERS) return ERR_POLY_TOO_MANY_CORNERS;
    g.polyVNum[poly] = (uint8_t)corners;
    for (int64_t k = 0; k < corners && s.TokenInLine(&b, &e); ++k, ++node) {
      Corner c = ParseCorner(b, e);
      bool ok = c.ref[0] >= 1 && c.ref[0] <= g.numVert;
      g.polyVInd[node] = ok ? (int32_t)(c.ref[0] - 1) : -1;
      if (t.uvwList) {
        ok = ok && (!c.has[1] || (c.ref[1] >= 1 && c.ref[1] <= t.numUvw));
        g.polyNUvw[node] = (ok && c.has[1]) ? t.uvwList[c.ref[1] - 1] : GWKVec3(0, 0, 0);
      }
      if (t.nrmList) {
        ok = ok && (!c.has[2] || (c.ref[2] >= 1 && c.ref[2] <= t.numNrm));
        g.polyNNrm[node] = (ok && c.has[2]) ? t.nrmList[c.ref[2] - 1] : GWKVec3(0, 1, 0);
      }
      if (!ok) *mismatch = true;
    }
    if (state == UNNAMED_GROUP) unnamed[(*numUnnamed)++] = poly;
    ++poly;
  }
  return ERR_NONE;
}

// Number of components of the first "vt " record: tokens on its line, 1 to 3.
int UvwWidth(const char* firstVt, const char* end) {
  int64_t n = TokensInLine(firstVt + 3, end);
  return (n >= 1 && n <= 3) ? (int)n : 0;
}

int32_t ParseText(GWKGeometry& g, const char* text, const char* end, bool normals, bool uvws,
                  const GroupFilter& filter, bool exclude) {
  const Counts c = CountRecords(text, end);
  if (!CountsAsSaid(c)) return ERR_UNKNOWN_FILE_FORMAT;
  const bool takeNrm = normals && c.vn > 0, takeUvw = uvws && c.vt > 0;
  if (c.v == 0) return SetEmptyPositions(g, ERR_LOAD_MEMORY);
  if (c.v > INT32_MAX || c.faces > INT32_MAX || c.nodes > INT32_MAX) return ERR_UNKNOWN_FILE_FORMAT;

  if (GWKAlloc(&g.header, &g.vertPos, c.v) != ERR_NONE) return ERR_LOAD_MEMORY;
  g.numVert = (int32_t)c.v;
  if (ReadVectors(text, end, "v ", 3, g.vertPos) != c.v) return ERR_UNKNOWN_FILE_FORMAT;

  GWKScratch<4> scratch(&g.header);
  GWKVec3 *nrmList = nullptr, *uvwList = nullptr;
  if (takeNrm) {
    if (scratch.Alloc(&nrmList, c.vn) != ERR_NONE) return ERR_LOAD_MEMORY;
    if (ReadVectors(text, end, "vn ", 3, nrmList) != c.vn) return ERR_UNKNOWN_FILE_FORMAT;
  }
  if (takeUvw) {
    const int width = UvwWidth(c.firstVt, end);
    if (width == 0) return ERR_UNKNOWN_FILE_FORMAT;
    if (scratch.Alloc(&uvwList, c.vt) != ERR_NONE) return ERR_LOAD_MEMORY;
    if (ReadVectors(text, end, "vt ", width, uvwList) != c.vt) return ERR_UNKNOWN_FILE_FORMAT;
  }
  if (c.faces == 0) return ERR_NONE;

  if (takeUvw && GWKAlloc(&g.header, &g.polyNUvw, c.nodes) != ERR_NONE) return ERR_LOAD_MEMORY;
  if (takeNrm && GWKAlloc(&g.header, &g.polyNNrm, c.nodes) != ERR_NONE) return ERR_LOAD_MEMORY;
  int32_t* unnamed = nullptr;
  if (filter.count > 0 && scratch.Alloc(&unnamed, c.faces) != ERR_NONE) return ERR_LOAD_MEMORY;
  if (GWKAlloc(&g.header, &g.polyVNum, c.faces) != ERR_NONE ||
      GWKAlloc(&g.header, &g.polyVInd, c.nodes) != ERR_NONE)
    return ERR_MEMORY;
  g.numPoly = (int32_t)c.faces;

  FaceTarget target{g, uvwList, nrmList, c.vt, c.vn};
  int32_t numUnnamed = 0;
  bool mismatch = false;
  int32_t code = ReadFaces(text, end, target, filter, unnamed, &numUnnamed, &mismatch);
  if (code != ERR_NONE) return code;
  if (mismatch) return ERR_UNKNOWN_FILE_FORMAT;
  if (filter.count > 0) return Modify_DeletePolygons(g, unnamed, numUnnamed, exclude);
  return ERR_NONE;
}

// The whole file in one buffer of its size plus 16 zero bytes.
int32_t ReadWholeFile(GWKGeometry& g, const char* name, char** text, int64_t* size) {
  FILE* f = FileOpen(name, "rb");
  if (!f) return ERR_LOAD_OPEN;
  // What opens but does not exist as a file is a directory.
  if (!FileExists(name)) {
    FileClose(f);
    return ERR_FILE_NOT_FOUND;
  }
  int64_t n = -1;
  if (FileSeek(f, 0, GWK_SEEK_END) == 0) n = FileTell(f);
  if (n < 0 || FileSeek(f, 0, GWK_SEEK_SET) != 0) {
    FileClose(f);
    return ERR_FILE_READ;
  }
  if (n > INT64_MAX - 16 || GWKAlloc(&g.header, text, n + 16, true) != ERR_NONE) {
    FileClose(f);
    return ERR_LOAD_MEMORY;
  }
  for (int64_t at = 0; at < n;) {
    int64_t k = n - at < kReadBlock ? n - at : kReadBlock;
    if (FileRead(*text + at, 1, k, f) != k) {
      GWKFree(&g.header, text);
      FileClose(f);
      return ERR_FILE_READ;
    }
    at += k;
  }
  FileClose(f);
  *size = n;
  return ERR_NONE;
}

}  // namespace

int32_t GWKGeometry::WriteObj(const char* name, uint8_t normals, uint8_t uvws) {
  if (!vertPos) return ERR_SAVE_INVALID;
  if (!polyNNrm) normals = 0;
  if (!polyNUvw) uvws = 0;

  GWKBinWriter w;
  if (!w.Open(name)) return ERR_SAVE_OPEN;
  GWKCLocaleScope cLocale;
  const int64_t nodes = NodeCount();
  w.Printf("# Wavefront OBJ File\r\n# written by DOVEDI Version %g\r\n\r\n",
           GWK_FORMAT_VERSION / 1000.0);
  w.Printf("# Begin %ld Vertices\r\n", (long)numVert);
  for (int32_t i = 0; i < numVert; ++i)
    w.Printf("v %g %g %g\r\n", vertPos[i].x, vertPos[i].y, vertPos[i].z);
  w.Printf("# End %ld Vertices\r\n\r\n", (long)numVert);

  bool ok = true;
  if (normals == 1) ok = DataBlock(w, "Normals", "vn", _DynGetVertNrm(), numVert);
  if (normals > 1) ok = DataBlock(w, "Normals", "vn", numPoly > 0 ? polyNNrm : nullptr, nodes);
  if (ok && uvws == 1) ok = DataBlock(w, "UVWs", "vt", _DynGetVertUvw(), numVert);
  if (ok && uvws > 1) ok = DataBlock(w, "UVWs", "vt", numPoly > 0 ? polyNUvw : nullptr, nodes);
  if (!ok) {
    w.Abandon();
    return ERR_UNKNOWN;
  }

  w.Printf("# Begin %ld Faces\r\nusemtl Default\r\n", (long)numPoly);
  int64_t node = 0;
  for (int32_t p = 0; p < numPoly; ++p) {
    w.Text("f ");
    for (int k = 0; k < polyVNum[p]; ++k, ++node) {
      const long v = (long)polyVInd[node] + 1, n = (long)node + 1;
      const long nr = normals == 1 ? v : n, uv = uvws == 1 ? v : n;
      // Tokens "v/t/n ", "v//n ", "v/t " or "v ".
      w.Dec(v, normals || uvws ? '/' : ' ');
      if (uvws) w.Dec(uv, normals ? '/' : ' ');
      if (normals && !uvws) w.U8('/');
      if (normals) w.Dec(nr, ' ');
    }
    w.Text("\r\n");
  }
  w.Printf("# End %ld Faces\r\n\r\n\r\n# End of File", (long)numPoly);
  return w.Close() ? ERR_NONE : ERR_SAVE_WRITE;
}

int32_t GWKGeometry::ReadObj(const char* name, bool normals, bool uvws, const char* objGroups,
                             bool objGroupsExclude) {
  Clear();
  GroupFilter filter;
  if (!filter.Set(objGroups)) return ERR_ILLEGAL_PARAM;
  char* text = nullptr;
  int64_t size = 0;
  int32_t code = ReadWholeFile(*this, name, &text, &size);
  if (code == ERR_NONE) {
    code = ParseText(*this, text, text + size, normals, uvws, filter, objGroupsExclude);
    GWKFree(&header, &text);
  }
  return FinishRead(*this, code);
}
