// The older qoMesh2 cache format (".qom2"): a one-line text header, then a
// binary or an ASCII body with positions, polygons and per-vertex colours,
// motions and normals. Binary colours are quantised to 16 bits between the
// smallest and the largest component.
#include <cstring>

#include "formats/file_io.h"
#include "formats/geometry_file.h"

namespace {

const char kFormatWord[] = "qoMesh2-File-Format";
constexpr int kTrailerZeros = 16;
const char kTrailerText[] = ">> END OF FILE <<";
constexpr float kColourSteps = 65000.0f;
constexpr int kWordCap = 64;      // longest word taken is 63 characters
constexpr int kHeaderBytes = 4096;  // the header words lie within this prefix

// --- writing ---------------------------------------------------------------

void Trailer(GWKBinWriter& w) {
  w.Zeros(kTrailerZeros);
  w.Text(kTrailerText);
}

// Smallest and largest colour component, NaN left out; 0 and 0 when none.
void ColourRange(const GWKVec4* c, int32_t n, float* lo, float* hi) {
  bool any = false;
  *lo = *hi = 0;
  for (int32_t i = 0; i < n; ++i)
    for (float v : {c[i].x, c[i].y, c[i].z, c[i].w}) {
      if (v != v) continue;
      if (!any || v < *lo) *lo = v;
      if (!any || v > *hi) *hi = v;
      any = true;
    }
}

// (c - lo) x factor truncated, clamped to 0..65535 (NaN gives 0).
uint16_t Quantise(float c, float lo, float factor) {
  float q = (c - lo) * factor;
  if (!(q > 0)) return 0;
  if (q >= 65535.0f) return 65535;
  return (uint16_t)q;
}

void WriteBinaryBody(const GWKGeometry& g, GWKBinWriter& w, const GWKVec3* nrm,
                     const GWKVec3* mtn, const GWKVec4* col) {
  const int32_t nv = g.numVert;
  const int64_t nodes = g.NodeCount();
  const int width = nv < 256 ? 1 : nv < 65536 ? 2 : 4;
  w.I32(nv);
  for (int32_t i = 0; i < nv; ++i) {
    w.F32(g.vertPos[i].x);
    w.F32(g.vertPos[i].y);
    w.F32(g.vertPos[i].z);
  }
  w.I32((int32_t)(g.numPoly + nodes));
  w.I32(1);
  w.I32(width);
  int64_t at = 0;
  for (int32_t p = 0; p < g.numPoly; ++p) {
    w.U8(g.polyVNum[p]);
    for (int k = 0; k < g.polyVNum[p]; ++k) w.UInt((uint32_t)g.polyVInd[at++], width);
  }
  w.I32(col ? nv : 0);
  if (col) {
    float lo, hi;
    ColourRange(col, nv, &lo, &hi);
    const float range = hi - lo;
    const float factor = range > 0 ? kColourSteps / range : 0.0f;
    w.F32(lo);
    w.F32(hi);
    for (int32_t i = 0; i < nv; ++i)
      for (float v : {col[i].x, col[i].y, col[i].z, col[i].w}) w.U16(Quantise(v, lo, factor));
  }
  for (const GWKVec3* a : {mtn, nrm}) {
    w.I32(a ? nv : 0);
    for (int32_t i = 0; a && i < nv; ++i) {
      w.F32(a[i].x);
      w.F32(a[i].y);
      w.F32(a[i].z);
    }
  }
}

void Vec3Block(GWKBinWriter& w, const char* heading, const GWKVec3* a, int32_t nv) {
  w.Printf("%s %ld\n\n", heading, (long)(a ? nv : 0));
  for (int32_t i = 0; a && i < nv; ++i) w.Printf("%g %g %g\n", a[i].x, a[i].y, a[i].z);
  w.Text("\n");
}

void WriteAsciiBody(const GWKGeometry& g, GWKBinWriter& w, const GWKVec3* nrm, const GWKVec3* mtn,
                    const GWKVec4* col) {
  GWKCLocaleScope cLocale;
  const int32_t nv = g.numVert;
  Vec3Block(w, "AmountOfVertices", g.vertPos, nv);
  w.Printf("AmountOfPolygonValues %ld\n\n", (long)(g.numPoly + g.NodeCount()));
  int64_t at = 0;
  for (int32_t p = 0; p < g.numPoly; ++p) {
    w.Dec(g.polyVNum[p], ' ');
    for (int k = 0; k < g.polyVNum[p]; ++k) w.Dec(g.polyVInd[at++], ' ');
    w.Text("\n");
  }
  w.Text("\n");
  w.Printf("AmountOfVertexColors %ld\n\n", (long)(col ? nv : 0));
  for (int32_t i = 0; col && i < nv; ++i)
    w.Printf("%g %g %g %g\n", col[i].x, col[i].y, col[i].z, col[i].w);
  w.Text("\n");
  Vec3Block(w, "AmountOfMotionVectors", mtn, nv);
  Vec3Block(w, "AmountOfNormalVectors", nrm, nv);
}

// --- reading ---------------------------------------------------------------

// Per-vertex values read into a scratch array and spread to the nodes.
template <class T>
int32_t SpreadScratch(GWKGeometry& g, T* vert, T** node, int32_t allocError) {
  int32_t code = ERR_NONE;
  if (GWKAlloc(&g.header, node, g.NodeCount()) != ERR_NONE)
    code = allocError;
  else
    SpreadToNodes(g, g.numVert, vert, *node);
  GWKFree(&g.header, &vert);
  return code;
}

// Source of polygon values for either body: Next() gives the next count or
// index, false when none can be read.
struct BinValues {
  GWKBinReader& r;
  int countWidth, indexWidth;
  bool Count(int64_t* v) {
    uint32_t u;
    if (!r.UInt(&u, countWidth)) return false;
    *v = u;
    return true;
  }
  bool Index(int64_t* v) {
    uint32_t u;
    if (!r.UInt(&u, indexWidth)) return false;
    *v = u;
    return true;
  }
};

struct TextValues {
  GWKTextScanner& s;
  bool Count(int64_t* v) { return s.Int(v); }
  bool Index(int64_t* v) { return s.Int(v); }
};

// L polygon values: per polygon a corner count, then its indices. At most L
// values are stored; a polygon running past L is refused with 50.
template <class Source>
int32_t ReadPolygons(GWKGeometry& g, Source& src, int64_t total, bool negativeIsLarge) {
  if (total == 0) return ERR_NONE;
  if (total > INT32_MAX) return ERR_UNKNOWN_FILE_FORMAT;
  if (GWKAlloc(&g.header, &g.polyVNum, total) != ERR_NONE ||
      GWKAlloc(&g.header, &g.polyVInd, total) != ERR_NONE)
    return ERR_MEMORY;
  int64_t taken = 0, nodes = 0;
  int32_t polys = 0;
  while (taken < total) {
    int64_t n;
    if (!src.Count(&n)) return ERR_LOAD_READ;
    if (n > GWK_MAX_POLY_CORNERS || (negativeIsLarge && n < 0)) return ERR_POLY_TOO_MANY_CORNERS;
    if (taken + 1 + n > total) return ERR_UNKNOWN_FILE_FORMAT;
    g.polyVNum[polys++] = (uint8_t)n;
    g.numPoly = polys;
    for (int64_t k = 0; k < n; ++k) {
      int64_t v;
      if (!src.Index(&v)) return ERR_LOAD_READ;
      // Out of the int32 range: an index the clean removes with its polygon.
      g.polyVInd[nodes++] = (v < 0 || v > INT32_MAX) ? -1 : (int32_t)v;
    }
    taken += 1 + n;
  }
  if (GWKRealloc(&g.header, &g.polyVNum, polys) != ERR_NONE ||
      GWKRealloc(&g.header, &g.polyVInd, nodes) != ERR_NONE)
    return ERR_MEMORY;
  return ERR_NONE;
}

// A block count: 0 none, V follows, else 131. False from read means unreadable.
int32_t CheckBlockCount(bool read, int64_t count, int32_t nv) {
  if (!read || count < 0) return ERR_UNKNOWN_FILE_FORMAT;
  if (count != 0 && count != nv) return ERR_LOAD_COUNT;
  return ERR_NONE;
}

// A binary block of V x 3 floats: its count, then the values into a fresh
// array when wanted (else skipped).
int32_t ReadVec3Block(GWKGeometry& g, GWKBinReader& r, bool want, GWKVec3** out) {
  int32_t count;
  const bool read = r.I32(&count);
  const int32_t nv = g.numVert;
  int32_t code = CheckBlockCount(read, count, nv);
  if (code != ERR_NONE || count == 0) return code;
  if (!want) return r.Skip(12 * (int64_t)nv) ? ERR_NONE : ERR_LOAD_READ;
  if (!r.Has(12 * (int64_t)nv)) return ERR_LOAD_READ;
  if (GWKAlloc(&g.header, out, nv) != ERR_NONE) return ERR_LOAD_MEMORY;
  return r.F32s(&(*out)[0].x, 3 * (int64_t)nv) ? ERR_NONE : ERR_LOAD_READ;
}

int32_t ReadBinaryBody(GWKGeometry& g, GWKBinReader& r, bool normals, bool motions,
                       bool colours) {
  int32_t nv, total, cw, iw;
  if (!r.I32(&nv) || nv < 0) return ERR_UNKNOWN_FILE_FORMAT;
  if (nv == 0) return SetEmptyPositions(g, ERR_LOAD_MEMORY);
  if (!r.Has(12 * (int64_t)nv)) return ERR_LOAD_READ;
  if (GWKAlloc(&g.header, &g.vertPos, nv) != ERR_NONE) return ERR_LOAD_MEMORY;
  g.numVert = nv;
  if (!r.F32s(&g.vertPos[0].x, 3 * (int64_t)nv)) return ERR_LOAD_READ;
  if (!r.I32(&total) || total < 0 || !r.I32(&cw) || !r.I32(&iw)) return ERR_UNKNOWN_FILE_FORMAT;
  if ((cw != 1 && cw != 2 && cw != 4) || (iw != 1 && iw != 2 && iw != 4))
    return ERR_UNKNOWN_FILE_FORMAT;
  if (!r.Has(total * (int64_t)(cw < iw ? cw : iw))) return ERR_LOAD_READ;
  BinValues values{r, cw, iw};
  int32_t code = ReadPolygons(g, values, total, false);
  if (code != ERR_NONE) return code;

  int32_t count;
  bool read = r.I32(&count);
  if ((code = CheckBlockCount(read, count, nv)) != ERR_NONE) return code;
  if (count > 0 && !colours) {
    if (!r.Skip(8 + 8 * (int64_t)nv)) return ERR_LOAD_READ;
  } else if (count > 0) {
    float lo, hi;
    if (!r.F32(&lo) || !r.F32(&hi) || !r.Has(8 * (int64_t)nv)) return ERR_LOAD_READ;
    GWKVec4* col = nullptr;
    if (GWKAlloc(&g.header, &col, nv) != ERR_NONE) return ERR_LOAD_MEMORY;
    const float step = (hi - lo) / kColourSteps;
    float* c = &col[0].x;
    for (int64_t i = 0; i < 4 * (int64_t)nv; ++i) {
      uint16_t q = 0;
      r.U16(&q);
      c[i] = lo + (float)q * step;
    }
    if ((code = SpreadScratch(g, col, &g.polyNCol, ERR_MEMORY)) != ERR_NONE) return code;
  }

  if ((code = ReadVec3Block(g, r, motions, &g.vertMtn)) != ERR_NONE) return code;
  GWKVec3* nrm = nullptr;
  if ((code = ReadVec3Block(g, r, normals, &nrm)) != ERR_NONE) return code;
  if (nrm) return SpreadScratch(g, nrm, &g.polyNNrm, ERR_LOAD_MEMORY);
  return ERR_NONE;
}

// Heading word and count of an ASCII block; 50 for another word or a negative
// or unreadable count.
int32_t Heading(GWKTextScanner& s, const char* word, int64_t* count) {
  char w[kWordCap];
  if (!s.WordLower(w, kWordCap) || std::strcmp(w, word) != 0) return ERR_UNKNOWN_FILE_FORMAT;
  if (!s.Int(count) || *count < 0) return ERR_UNKNOWN_FILE_FORMAT;
  return ERR_NONE;
}

// count x comps floats; into out (count records) when it is not null.
int32_t TextFloats(GWKTextScanner& s, int64_t values, float* out) {
  for (int64_t i = 0; i < values; ++i) {
    float v;
    if (!s.Float(&v)) return ERR_LOAD_READ;
    if (out) out[i] = v;
  }
  return ERR_NONE;
}

// One per-vertex block of the ASCII body; the values are read whether or not
// they are wanted. *out gets a fresh array when wanted and present.
template <class T>
int32_t TextBlock(GWKGeometry& g, GWKTextScanner& s, const char* word, int comps, bool want,
                  T** out, int32_t allocError) {
  int64_t count;
  int32_t code = Heading(s, word, &count);
  if (code != ERR_NONE) return code;
  if ((code = CheckBlockCount(true, count, g.numVert)) != ERR_NONE || count == 0) return code;
  if (!want) return TextFloats(s, count * comps, nullptr);
  if (GWKAlloc(&g.header, out, count) != ERR_NONE) return allocError;
  return TextFloats(s, count * comps, reinterpret_cast<float*>(*out));
}

int32_t ReadAsciiBody(GWKGeometry& g, GWKTextScanner& s, bool normals, bool motions,
                      bool colours) {
  int64_t nv, total;
  int32_t code = Heading(s, "amountofvertices", &nv);
  if (code != ERR_NONE) return code;
  if (nv > INT32_MAX) return ERR_UNKNOWN_FILE_FORMAT;
  if (nv == 0) return SetEmptyPositions(g, ERR_LOAD_MEMORY);
  // Every value takes at least one character.
  if (3 * nv > s.end - s.p) return ERR_LOAD_READ;
  if (GWKAlloc(&g.header, &g.vertPos, nv) != ERR_NONE) return ERR_LOAD_MEMORY;
  g.numVert = (int32_t)nv;
  if ((code = TextFloats(s, 3 * nv, &g.vertPos[0].x)) != ERR_NONE) return code;

  if ((code = Heading(s, "amountofpolygonvalues", &total)) != ERR_NONE) return code;
  if (total > s.end - s.p) return ERR_LOAD_READ;
  TextValues values{s};
  if ((code = ReadPolygons(g, values, total, true)) != ERR_NONE) return code;

  GWKVec4* col = nullptr;
  code = TextBlock(g, s, "amountofvertexcolors", 4, colours, &col, ERR_MEMORY);
  if (code == ERR_NONE && col) code = SpreadScratch(g, col, &g.polyNCol, ERR_MEMORY);
  else if (col) GWKFree(&g.header, &col);
  if (code != ERR_NONE) return code;
  code = TextBlock(g, s, "amountofmotionvectors", 3, motions, &g.vertMtn, ERR_LOAD_MEMORY);
  if (code != ERR_NONE) return code;
  GWKVec3* nrm = nullptr;
  code = TextBlock(g, s, "amountofnormalvectors", 3, normals, &nrm, ERR_LOAD_MEMORY);
  if (code == ERR_NONE && nrm) code = SpreadScratch(g, nrm, &g.polyNNrm, ERR_MEMORY);
  else if (nrm) GWKFree(&g.header, &nrm);
  return code;
}

// Header: the format word, a version above 1971, "bin" or "asc" and "format"
// (the last two in any case). *binary tells the body; *bodyAt is the offset
// just after the last header word.
int32_t ReadHeader(GWKBinReader& r, bool* binary, int64_t* bodyAt) {
  char text[kHeaderBytes];
  const int64_t n = r.Size() < kHeaderBytes ? r.Size() : kHeaderBytes;
  if (!r.Bytes(text, n)) return ERR_UNKNOWN_FILE_FORMAT;
  GWKTextScanner s(text, text + n);
  const char *b, *e;
  if (!s.Token(&b, &e) || e - b != (int)sizeof(kFormatWord) - 1 ||
      std::memcmp(b, kFormatWord, sizeof(kFormatWord) - 1) != 0)
    return ERR_UNKNOWN_FILE_FORMAT;
  int64_t version;
  char body[kWordCap], last[kWordCap];
  if (!s.Int(&version) || version <= 1971 || !s.WordLower(body, kWordCap) ||
      !s.WordLower(last, kWordCap) || std::strcmp(last, "format") != 0)
    return ERR_UNKNOWN_FILE_FORMAT;
  if (std::strcmp(body, "bin") != 0 && std::strcmp(body, "asc") != 0)
    return ERR_UNKNOWN_FILE_FORMAT;
  *binary = body[0] == 'b';
  *bodyAt = s.p - text;
  return ERR_NONE;
}

int32_t ReadFile(GWKGeometry& g, GWKBinReader& r, bool normals, bool motions, bool colours) {
  bool binary = false;
  int64_t bodyAt = 0;
  int32_t code = ReadHeader(r, &binary, &bodyAt);
  if (code != ERR_NONE) return code;
  if (binary) {
    // The line end after the header ("\n\n").
    if (!r.Seek(bodyAt + 2)) return ERR_UNKNOWN_FILE_FORMAT;
    return ReadBinaryBody(g, r, normals, motions, colours);
  }
  if (!r.Seek(bodyAt)) return ERR_LOAD_READ;
  char* text = nullptr;
  if (GWKAlloc(&g.header, &text, r.Left()) != ERR_NONE) return ERR_LOAD_MEMORY;
  const int64_t n = r.Left();
  code = r.Bytes(text, n) ? ERR_NONE : ERR_LOAD_READ;
  r.Close();
  if (code == ERR_NONE) {
    GWKTextScanner s(text, text + n);
    code = ReadAsciiBody(g, s, normals, motions, colours);
  }
  GWKFree(&g.header, &text);
  return code;
}

}  // namespace

int32_t GWKGeometry::WriteQom2(const char* name, bool binary, bool normals, bool motions,
                               bool colours) {
  if (!vertPos) return ERR_SAVE_INVALID;
  const GWKVec3* nrm = normals ? _DynGetVertNrm() : nullptr;
  const GWKVec3* mtn = motions ? vertMtn : nullptr;
  const GWKVec4* col = colours ? _DynGetVertCol() : nullptr;

  GWKBinWriter w;
  if (!w.Open(name)) return ERR_SAVE_OPEN;
  w.Printf("%s %ld %s\n\n", kFormatWord, (long)GWK_FORMAT_VERSION,
           binary ? "BIN FORMAT" : "ASC FORMAT");
  if (binary)
    WriteBinaryBody(*this, w, nrm, mtn, col);
  else
    WriteAsciiBody(*this, w, nrm, mtn, col);
  Trailer(w);
  return w.Close() ? ERR_NONE : ERR_SAVE_WRITE;
}

int32_t GWKGeometry::ReadQom2(const char* name, bool normals, bool motions, bool colours) {
  Clear();
  GWKBinReader r;
  if (!r.Open(name)) return ERR_LOAD_OPEN;
  int32_t code = ReadFile(*this, r, normals, motions, colours);
  r.Close();
  return FinishRead(*this, code);
}
