/*
 * Turns the bytes of a point file, PLY or raw float32 xyz, into a PointSet. For PLY the header
 * becomes a list of elements with typed properties, and one cursor then walks the data section in
 * the order the header declares. Elements ahead of the vertices are read value by value just to
 * get past them, and reading ends once the vertices are in. Failures travel up as false with a
 * reason string, and the point readers hand back an empty PointSet then.
 */
#include "tools/point_readers.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

enum PlyFormat { kAscii, kBinaryLE, kBinaryBE };

// PLY scalar types; size in bytes, and the largest positive value of the
// integer ones (colours are scaled by it), 0 for floats.
struct PlyType {
  const char* names[2];
  int size;
  bool isSigned;
  bool isFloat;
  double scale;
};
// ReadElement takes the double entry by its index, 7, so a row added or moved ahead of it would
// change the type used there.
const PlyType kPlyTypes[] = {
    {{"char", "int8"}, 1, true, false, 127.0},
    {{"uchar", "uint8"}, 1, false, false, 255.0},
    {{"short", "int16"}, 2, true, false, 32767.0},
    {{"ushort", "uint16"}, 2, false, false, 65535.0},
    {{"int", "int32"}, 4, true, false, 2147483647.0},
    {{"uint", "uint32"}, 4, false, false, 4294967295.0},
    {{"float", "float32"}, 4, true, true, 0.0},
    {{"double", "float64"}, 8, true, true, 0.0},
};

// The result points into the static table and stays valid for the whole run. Null means an unknown
// type name, which ParseHeader reports as a bad property line.
const PlyType* FindType(const std::string& name) {
  for (const PlyType& t : kPlyTypes)
    if (name == t.names[0] || name == t.names[1]) return &t;
  return nullptr;
}

// Vertex fields the reader keeps.
enum Field { kNone = -1, kX, kY, kZ, kRadius, kVx, kVy, kVz, kRed, kGreen, kBlue, kFieldCount };
// Indexed by Field, so the order must match the enum. ReadElement also relies on x, y, z and the
// velocity and colour triples being consecutive, because it subtracts the first of each to get the
// component.
const char* const kFieldNames[kFieldCount] = {"x", "y", "z", "radius", "vx", "vy", "vz", "red", "green", "blue"};

// Only a scalar property of an element named "vertex" gets a field. Others keep kNone and are read
// just to move the cursor on.
struct PlyProperty {
  const PlyType* type = nullptr;
  const PlyType* countType = nullptr;  // non-null for a list
  int field = kNone;
};

struct PlyElement {
  std::string name;
  uint64_t count = 0;
  std::vector<PlyProperty> props;
};

// Reads one value of the data section, bounds-checked.
class PlyCursor {
 public:
  // at must not exceed size, or Left() would wrap round. ParseHeader's dataStart meets this, being
  // one past a newline found inside the data.
  PlyCursor(const unsigned char* data, size_t size, size_t at, PlyFormat format)
      : data_(data), size_(size), at_(at), format_(format) {}
  size_t Left() const { return size_ - at_; }

  bool Read(const PlyType& type, double& value) {
    return format_ == kAscii ? ReadText(value) : ReadBinary(type, value);
  }

 private:
  bool ReadBinary(const PlyType& type, double& value) {
    // Comparing with Left() avoids the sum at_ + size, which could overflow.
    if ((size_t)type.size > Left()) return false;
    unsigned char b[8];
    // Puts the least significant byte into b[0] for either file order. A big-endian 4-byte value
    // has its last byte, at_ + 3, copied there.
    for (int i = 0; i < type.size; ++i)
      b[i] = data_[at_ + (format_ == kBinaryLE ? i : type.size - 1 - i)];
    at_ += (size_t)type.size;
    uint64_t u = 0;
    // Works by value, so the host's byte order does not matter: b = {0x34, 0x12} gives 0x12, then
    // 0x1234.
    for (int i = type.size - 1; i >= 0; --i) u = (u << 8) | b[i];
    if (type.isFloat) {
      if (type.size == 4) {
        uint32_t u32 = (uint32_t)u;
        float f;
        memcpy(&f, &u32, 4);
        value = f;
      } else {
        memcpy(&value, &u, 8);
      }
    } else if (type.isSigned) {
      // Sign extension: for one byte the shift is 56, so 0xFF moves to the top and comes back as
      // -1. This relies on >> of a negative value copying the sign bit.
      int shift = 64 - 8 * type.size;
      value = (double)((int64_t)(u << shift) >> shift);
    } else {
      value = (double)u;
    }
    return true;
  }

  // One whitespace-separated number in the C locale (from_chars ignores the
  // process locale).
  bool ReadText(double& value) {
    while (at_ < size_ && IsSpace(data_[at_])) ++at_;
    size_t start = at_;
    while (at_ < size_ && !IsSpace(data_[at_])) ++at_;
    if (at_ == start) return false;
    const char* first = (const char*)data_ + start;
    const char* last = (const char*)data_ + at_;
    // from_chars takes a leading minus but no plus.
    if (*first == '+') ++first;
    std::from_chars_result r = std::from_chars(first, last, value);
    // The number must use up the whole token, so "1.5abc" is refused, and so is a value too large
    // for a double.
    return r.ec == std::errc() && r.ptr == last;
  }

  static bool IsSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

  const unsigned char* data_;
  size_t size_;
  size_t at_;
  PlyFormat format_;
};

// Splits one header line into words.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

// An unsigned from_chars refuses "-1", an empty text and anything beyond 64 bits. The end test
// refuses trailing characters, as in "10x".
bool ParseCount(const std::string& text, uint64_t& count) {
  const char* last = text.data() + text.size();
  std::from_chars_result r = std::from_chars(text.data(), last, count);
  return r.ec == std::errc() && r.ptr == last;
}

// Leaves the error text alone, for callers whose callee has already set it; Fail sets its own.
bool Clear(PointSet& out) {
  out = PointSet();
  return false;
}

bool Fail(PointSet& out, std::string& error, const char* reason) {
  out = PointSet();
  error = reason;
  return false;
}

// Header up to and including "end_header"; dataStart is the first data byte.
bool ParseHeader(const unsigned char* data, size_t size, PlyFormat& format, std::vector<PlyElement>& elements,
                 size_t& dataStart, std::string& error) {
  size_t at = 0;
  bool haveFormat = false;
  int lineNo = 0;
  for (;;) {
    size_t end = at;
    while (end < size && data[end] != '\n') ++end;
    // A line counts only with its newline, so "end_header" must be followed by one even when no
    // data comes after it.
    if (end >= size) {
      error = "PLY header has no end_header line";
      return false;
    }
    std::string line((const char*)data + at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    at = end + 1;
    std::vector<std::string> w = Words(line);
    if (lineNo++ == 0) {
      if (line != "ply") {
        error = "not a PLY file";
        return false;
      }
      continue;
    }
    if (w.empty() || w[0] == "comment" || w[0] == "obj_info") continue;
    if (w[0] == "end_header") break;
    if (w[0] == "format") {
      if (w.size() != 3 || w[2] != "1.0") {
        error = "unsupported PLY format line";
        return false;
      }
      if (w[1] == "ascii")
        format = kAscii;
      else if (w[1] == "binary_little_endian")
        format = kBinaryLE;
      else if (w[1] == "binary_big_endian")
        format = kBinaryBE;
      else {
        error = "unsupported PLY format line";
        return false;
      }
      haveFormat = true;
    } else if (w[0] == "element") {
      PlyElement e;
      if (w.size() != 3 || !ParseCount(w[2], e.count)) {
        error = "bad PLY element line";
        return false;
      }
      e.name = w[1];
      elements.push_back(e);
    } else if (w[0] == "property") {
      if (elements.empty()) {
        error = "PLY property before any element";
        return false;
      }
      PlyProperty p;
      const std::string* name = nullptr;
      if (w.size() == 5 && w[1] == "list") {
        p.countType = FindType(w[2]);
        p.type = FindType(w[3]);
        // A list cannot be counted in floats. Dropping countType here makes the five-word test
        // below refuse the line.
        if (p.countType && p.countType->isFloat) p.countType = nullptr;
        name = &w[4];
      } else if (w.size() == 3) {
        p.type = FindType(w[1]);
        name = &w[2];
      }
      if (!name || !p.type || (w.size() == 5 && !p.countType)) {
        error = "bad PLY property line";
        return false;
      }
      // A property belongs to the latest element line, and props keeps header order, which is the
      // order of the values in each record.
      PlyElement& e = elements.back();
      if (e.name == "vertex" && !p.countType)
        for (int f = 0; f < kFieldCount; ++f)
          if (*name == kFieldNames[f]) p.field = f;
      e.props.push_back(p);
    } else {
      error = "unknown PLY header line";
      return false;
    }
  }
  if (!haveFormat) {
    error = "PLY header has no format line";
    return false;
  }
  dataStart = at;
  return true;
}

// Fewest bytes one record of e can take: a binary scalar its size, a list its
// count; in ASCII one character and a separator per value.
uint64_t MinRecordBytes(const PlyElement& e, PlyFormat format) {
  uint64_t bytes = 0;
  for (const PlyProperty& p : e.props)
    bytes += format == kAscii ? 2 : (uint64_t)(p.countType ? p.countType->size : p.type->size);
  return bytes;
}

// The last ASCII value needs no separator after it.
bool CountFits(const PlyElement& e, PlyFormat format, size_t left) {
  uint64_t minBytes = MinRecordBytes(e, format);
  // Zero means an element without properties, whose count the file size cannot bound. ReadElement
  // skips such an element, and a vertex element has at least x, y and z.
  if (minBytes == 0) return true;
  uint64_t room = (uint64_t)left + (format == kAscii ? 1 : 0);
  // Dividing avoids the overflow that count * minBytes could have. The ASCII record "1 2 3" has 5
  // bytes, so room is 6, three values need 6, and one record fits.
  return e.count <= room / minBytes;
}

// With out null the values are read and dropped. Otherwise the arrays must already be sized for
// e.count points, for each group of fields that e declares.
bool ReadElement(PlyCursor& cur, const PlyElement& e, PlyFormat format, PointSet* out, std::string& error) {
  if (e.props.empty()) return true;
  if (!CountFits(e, format, cur.Left())) {
    error = "PLY element count exceeds the file size";
    return false;
  }
  const PlyType& asDouble = kPlyTypes[7];
  for (uint64_t i = 0; i < e.count; ++i) {
    for (const PlyProperty& p : e.props) {
      double v = 0;
      if (p.countType) {
        // The negated test also catches NaN, which ASCII text can hold. Each item takes at least
        // one byte, so a count above the bytes left cannot be met, and the bound keeps the cast to
        // uint64_t in range.
        if (!cur.Read(*p.countType, v) || !(v >= 0) || v > (double)cur.Left()) {
          error = "truncated or broken PLY list";
          return false;
        }
        for (uint64_t k = 0, n = (uint64_t)v; k < n; ++k)
          if (!cur.Read(format == kAscii ? asDouble : *p.type, v)) {
            error = "truncated PLY data";
            return false;
          }
        continue;
      }
      if (!cur.Read(*p.type, v)) {
        error = "truncated PLY data";
        return false;
      }
      if (!out || p.field == kNone) continue;
      // A uchar red of 255 becomes 1.0 and 51 becomes 0.2; float colours are kept as stored.
      if (p.field >= kRed && !p.type->isFloat) v /= p.type->scale;
      float f = (float)v;
      switch (p.field) {
        // The y of point 2 goes to index 2 * 3 + 1 = 7.
        case kX: case kY: case kZ: out->pos[i * 3 + (p.field - kX)] = f; break;
        case kRadius: out->radius[i] = f; break;
        case kVx: case kVy: case kVz: out->vel[i * 3 + (p.field - kVx)] = f; break;
        default: out->color[i * 3 + (p.field - kRed)] = f; break;
      }
    }
  }
  return true;
}

// True if one field of the range is present. A file with only vx thus gets a full velocity array,
// whose vy and vz stay at the zeros it was filled with.
bool HasField(const PlyElement& e, int first, int last) {
  for (const PlyProperty& p : e.props)
    if (p.field >= first && p.field <= last) return true;
  return false;
}

bool HasEachField(const PlyElement& e, int first, int last) {
  for (int f = first; f <= last; ++f)
    if (!HasField(e, f, f)) return false;
  return true;
}

}  // namespace

bool ReadPlyPoints(const unsigned char* data, size_t size, PointSet& out, std::string& error) {
  out = PointSet();
  PlyFormat format = kAscii;
  std::vector<PlyElement> elements;
  size_t dataStart = 0;
  if (!ParseHeader(data, size, format, elements, dataStart, error)) return Clear(out);
  const PlyElement* vertex = nullptr;
  for (const PlyElement& e : elements)
    if (e.name == "vertex") vertex = &e;
  if (!vertex) return Fail(out, error, "PLY file has no vertex element");
  if (!HasEachField(*vertex, kX, kZ)) return Fail(out, error, "PLY vertices lack x, y or z");

  PlyCursor cur(data, size, dataStart, format);
  for (const PlyElement& e : elements) {
    // Compared by address, so of several elements named "vertex" only the last, which the loop
    // above settled on, is stored; elements does not change any more, so the pointer holds.
    if (&e != vertex) {
      if (!ReadElement(cur, e, format, nullptr, error)) return Clear(out);
      continue;
    }
    // The count is checked against the bytes left before the arrays are sized.
    if (!CountFits(e, format, cur.Left())) return Fail(out, error, "PLY element count exceeds the file size");
    // Filled apart from out, which stays empty until every vertex has been read.
    PointSet ps;
    ps.count = (size_t)e.count;
    // No vertices is a valid result: true, with all arrays empty even if the header declares
    // radius or colour.
    if (!e.count) {
      out = ps;
      return true;
    }
    try {
      ps.pos.assign(ps.count * 3, 0.0f);
      if (HasField(e, kRadius, kRadius)) ps.radius.assign(ps.count, 0.0f);
      if (HasField(e, kVx, kVz)) ps.vel.assign(ps.count * 3, 0.0f);
      if (HasField(e, kRed, kBlue)) ps.color.assign(ps.count * 3, 0.0f);
    } catch (const std::bad_alloc&) {
      return Fail(out, error, "out of memory");
    }
    if (!ReadElement(cur, e, format, &ps, error)) return Clear(out);
    out.count = ps.count;
    out.pos.swap(ps.pos);
    out.radius.swap(ps.radius);
    out.vel.swap(ps.vel);
    out.color.swap(ps.color);
    return true;  // elements after the vertices are not needed
  }
  return Fail(out, error, "PLY file has no vertex element");
}

bool ReadRawXyzPoints(const unsigned char* data, size_t size, PointSet& out, std::string& error) {
  out = PointSet();
  // An empty file is a lost or truncated frame, not a frame without points.
  if (size == 0) return Fail(out, error, "point file is empty");
  if (size % 12 != 0) return Fail(out, error, "raw xyz file size is not a multiple of 12 bytes");
  out.count = size / 12;
  try {
    out.pos.resize(out.count * 3);
  } catch (const std::bad_alloc&) {
    return Fail(out, error, "out of memory");
  }
  for (size_t i = 0; i < out.count * 3; ++i) {
    const unsigned char* b = data + i * 4;
    // Built byte by byte, so neither alignment nor host byte order matters: 00 00 80 3F gives
    // 0x3F800000, which is 1.0f.
    uint32_t u = (uint32_t)b[0] | ((uint32_t)b[1] << 8) | ((uint32_t)b[2] << 16) | ((uint32_t)b[3] << 24);
    memcpy(&out.pos[i], &u, 4);
  }
  return true;
}

bool ReadPointsFromBuffer(const unsigned char* data, size_t size, PointSet& out, std::string& error) {
  // The size test comes first, so data is not touched when the buffer is shorter than four bytes
  // or empty.
  bool ply = size >= 4 && memcmp(data, "ply", 3) == 0 && (data[3] == '\n' || data[3] == '\r');
  return ply ? ReadPlyPoints(data, size, out, error) : ReadRawXyzPoints(data, size, out, error);
}

// Takes the size by seeking to the end, so the path must name something seekable; a pipe fails. An
// empty file is a success with no bytes.
bool ReadWholeFile(const char* path, std::vector<unsigned char>& bytes, std::string& error) {
  bytes.clear();
  FILE* f = fopen(path, "rb");
  if (!f) {
    error = "cannot open file";
    return false;
  }
  bool ok = fseeko(f, 0, SEEK_END) == 0;
  // A failed seek or ftello leaves -1, which the next line turns into a failure.
  off_t size = ok ? ftello(f) : -1;
  ok = size >= 0 && fseeko(f, 0, SEEK_SET) == 0;
  if (ok) {
    try {
      bytes.resize((size_t)size);
    } catch (const std::bad_alloc&) {
      ok = false;
    }
  }
  if (ok && size > 0) ok = fread(bytes.data(), 1, (size_t)size, f) == (size_t)size;
  fclose(f);
  if (!ok) {
    bytes.clear();
    error = "cannot read file";
  }
  return ok;
}

bool ReadPointFile(const char* path, PointSet& out, std::string& error) {
  std::vector<unsigned char> bytes;
  if (!ReadWholeFile(path, bytes, error)) {
    // The readers reset out themselves, but they are not reached when the file cannot be read.
    out = PointSet();
    return false;
  }
  return ReadPointsFromBuffer(bytes.data(), bytes.size(), out, error);
}
