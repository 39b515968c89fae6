// Little-endian binary writer and reader, the bounded text scanner and the
// plain decimal number parsers shared by the cache file formats.
#include "formats/file_io.h"

#include <Imath/half.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "core/file_utils.h"

// --- C locale --------------------------------------------------------------

GWKCLocaleScope::GWKCLocaleScope() : c_(newlocale(LC_ALL_MASK, "C", (locale_t)0)), old_(nullptr) {
  if (c_) old_ = uselocale(c_);
}

GWKCLocaleScope::~GWKCLocaleScope() {
  if (!c_) return;
  uselocale(old_);
  freelocale(c_);
}

// --- writer ----------------------------------------------------------------

GWKBinWriter::~GWKBinWriter() { Abandon(); }

namespace {

// A unique temporary name beside `name` ("<name>.<pid>.<n>.tmp", or in the same
// directory ".<pid>.<n>.tmp" when the longer file name does not fit), created
// empty with the usual permissions; its stream, or null.
FILE* CreateTemporary(const char* name, char* temp, size_t size) {
  static std::atomic<uint32_t> serial{0};
  const char* slash = std::strrchr(name, '/');
  const int dirLength = slash ? (int)(slash - name) + 1 : 0;
  bool shortName = false;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const long pid = (long)getpid();
    const unsigned long k = (unsigned long)serial.fetch_add(1);
    const int n = shortName ? std::snprintf(temp, size, "%.*s.%ld.%lu.tmp", dirLength, name, pid, k)
                            : std::snprintf(temp, size, "%s.%ld.%lu.tmp", name, pid, k);
    if (n < 0 || (size_t)n >= size) return nullptr;
    const int fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == ENAMETOOLONG && !shortName) {
        shortName = true;
        continue;
      }
      if (errno == EEXIST) continue;
      return nullptr;
    }
    FILE* f = fdopen(fd, "wb");
    if (!f) {
      close(fd);
      unlink(temp);
    }
    return f;
  }
  return nullptr;
}

}  // namespace

bool GWKBinWriter::Open(const char* name) {
  Abandon();
  n_ = 0;
  ok_ = false;
  if (!name) return false;
  struct stat st;
  const bool exists = lstat(name, &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) {
    f_ = FileOpen(name, "wb");
  } else if (std::strlen(name) + 1 <= sizeof final_) {
    f_ = CreateTemporary(name, temp_, sizeof temp_);
    if (f_) {
      std::strcpy(final_, name);
      // The replacement keeps the permissions of the file it replaces.
      if (exists) fchmod(fileno(f_), st.st_mode & 07777);
    }
  }
  ok_ = f_ != nullptr;
  return ok_;
}

void GWKBinWriter::Abandon() {
  if (f_) FileClose(f_);
  f_ = nullptr;
  if (final_[0]) unlink(temp_);
  final_[0] = temp_[0] = 0;
  ok_ = false;
}

void GWKBinWriter::Flush() {
  if (ok_ && n_ > 0 && FileWrite(buf_, 1, n_, f_) != n_) ok_ = false;
  n_ = 0;
}

bool GWKBinWriter::Close() {
  if (!f_) return false;
  Flush();
  if (std::fflush(f_) != 0 || std::ferror(f_)) ok_ = false;
  if (FileClose(f_) != 0) ok_ = false;
  f_ = nullptr;
  if (final_[0]) {
    if (ok_ && std::rename(temp_, final_) != 0) ok_ = false;
    if (!ok_) unlink(temp_);
    final_[0] = temp_[0] = 0;
  }
  return ok_;
}

void GWKBinWriter::Put(const void* data, int64_t n) {
  if (!ok_ || n <= 0) return;
  const unsigned char* s = static_cast<const unsigned char*>(data);
  while (n > 0) {
    if (n_ == kSize) Flush();
    if (!ok_) return;
    int64_t k = kSize - n_ < n ? kSize - n_ : n;
    std::memcpy(buf_ + n_, s, (size_t)k);
    n_ += k;
    s += k;
    n -= k;
  }
}

void GWKBinWriter::U16(uint16_t v) {
  unsigned char b[2] = {(unsigned char)v, (unsigned char)(v >> 8)};
  Put(b, 2);
}

void GWKBinWriter::U32(uint32_t v) {
  unsigned char b[4] = {(unsigned char)v, (unsigned char)(v >> 8), (unsigned char)(v >> 16),
                        (unsigned char)(v >> 24)};
  Put(b, 4);
}

void GWKBinWriter::F32(float v) {
  uint32_t u;
  std::memcpy(&u, &v, 4);
  U32(u);
}

void GWKBinWriter::F16(float v) { U16(half(v).bits()); }

void GWKBinWriter::UInt(uint32_t v, int width) {
  if (width == 1)
    U8((uint8_t)v);
  else if (width == 2)
    U16((uint16_t)v);
  else
    U32(v);
}

void GWKBinWriter::Zeros(int64_t n) {
  static const unsigned char zero[64] = {0};
  while (n > 0) {
    int64_t k = n < 64 ? n : 64;
    Put(zero, k);
    n -= k;
  }
}

void GWKBinWriter::Text(const char* s) { Put(s, (int64_t)std::strlen(s)); }

void GWKBinWriter::Dec(int64_t v, char after) {
  char text[24];
  int n = 0;
  uint64_t u = v < 0 ? 0 - (uint64_t)v : (uint64_t)v;
  do {
    text[sizeof(text) - 1 - n++] = (char)('0' + u % 10);
    u /= 10;
  } while (u != 0);
  if (v < 0) text[sizeof(text) - 1 - n++] = '-';
  Put(text + sizeof(text) - n, n);
  if (after) Put(&after, 1);
}

void GWKBinWriter::Printf(const char* fmt, ...) {
  char line[1024];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(line, sizeof(line), fmt, ap);
  va_end(ap);
  if (n < 0 || n >= (int)sizeof(line)) {
    ok_ = false;
    return;
  }
  Put(line, n);
}

// --- reader ----------------------------------------------------------------

GWKBinReader::~GWKBinReader() { Close(); }

bool GWKBinReader::Open(const char* name) {
  f_ = FileOpen(name, "rb");
  if (!f_) return false;
  if (FileSeek(f_, 0, GWK_SEEK_END) != 0 || (size_ = FileTell(f_)) < 0 ||
      FileSeek(f_, 0, GWK_SEEK_SET) != 0) {
    Close();
    return false;
  }
  pos_ = bufStart_ = bufLen_ = 0;
  seekFailed_ = false;
  return true;
}

void GWKBinReader::Close() {
  if (f_) FileClose(f_);
  f_ = nullptr;
}

bool GWKBinReader::Seek(int64_t offset) {
  if (offset < 0 || offset > size_) return false;
  if (offset >= bufStart_ && offset <= bufStart_ + bufLen_) {
    pos_ = offset;
    return true;
  }
  if (FileSeek(f_, offset, GWK_SEEK_SET) != 0) {
    seekFailed_ = true;
    return false;
  }
  pos_ = bufStart_ = offset;
  bufLen_ = 0;
  return true;
}

// Makes at least atLeast (<= kSize) bytes from pos_ available in buf_.
bool GWKBinReader::Fill(int64_t atLeast) {
  int64_t have = bufStart_ + bufLen_ - pos_;
  if (have >= atLeast) return true;
  if (!Has(atLeast)) return false;
  int64_t off = pos_ - bufStart_;
  if (have > 0) std::memmove(buf_, buf_ + off, (size_t)have);
  bufStart_ = pos_;
  bufLen_ = have;
  int64_t want = kSize - have < Left() - have ? kSize - have : Left() - have;
  int64_t got = FileRead(buf_ + have, 1, want, f_);
  if (got > 0) bufLen_ += got;
  return bufLen_ >= atLeast;
}

bool GWKBinReader::Bytes(void* out, int64_t n) {
  if (!Has(n)) return false;
  unsigned char* d = static_cast<unsigned char*>(out);
  while (n > 0) {
    int64_t k = n < kSize ? n : kSize;
    if (!Fill(k)) return false;
    std::memcpy(d, buf_ + (pos_ - bufStart_), (size_t)k);
    pos_ += k;
    d += k;
    n -= k;
  }
  return true;
}

bool GWKBinReader::U8(uint8_t* v) { return Bytes(v, 1); }

bool GWKBinReader::U16(uint16_t* v) {
  unsigned char b[2];
  if (!Bytes(b, 2)) return false;
  *v = (uint16_t)(b[0] | (b[1] << 8));
  return true;
}

bool GWKBinReader::U32(uint32_t* v) {
  unsigned char b[4];
  if (!Bytes(b, 4)) return false;
  *v = (uint32_t)b[0] | ((uint32_t)b[1] << 8) | ((uint32_t)b[2] << 16) | ((uint32_t)b[3] << 24);
  return true;
}

bool GWKBinReader::I32(int32_t* v) {
  uint32_t u;
  if (!U32(&u)) return false;
  *v = (int32_t)u;
  return true;
}

bool GWKBinReader::F32(float* v) {
  uint32_t u;
  if (!U32(&u)) return false;
  std::memcpy(v, &u, 4);
  return true;
}

bool GWKBinReader::UInt(uint32_t* v, int width) {
  if (width == 1) {
    uint8_t b;
    if (!U8(&b)) return false;
    *v = b;
    return true;
  }
  if (width == 2) {
    uint16_t s;
    if (!U16(&s)) return false;
    *v = s;
    return true;
  }
  return U32(v);
}

namespace {

// Reads count elements of elemSize bytes in buffer-sized runs, decoding each run
// with decode(bytes, first element index, elements in the run).
template <class Decode>
bool ReadRuns(GWKBinReader& r, int64_t count, int64_t elemSize, Decode decode) {
  int64_t bytes = 0;
  if (count < 0 || count > INT64_MAX / elemSize) return false;
  bytes = count * elemSize;
  if (!r.Has(bytes)) return false;
  unsigned char run[1 << 14];
  const int64_t per = (int64_t)sizeof(run) / elemSize;
  for (int64_t i = 0; i < count; i += per) {
    int64_t k = count - i < per ? count - i : per;
    if (!r.Bytes(run, k * elemSize)) return false;
    decode(run, i, k);
  }
  return true;
}

inline uint32_t LoadU32(const unsigned char* b) {
  return (uint32_t)b[0] | ((uint32_t)b[1] << 8) | ((uint32_t)b[2] << 16) | ((uint32_t)b[3] << 24);
}

}  // namespace

bool GWKBinReader::F32s(float* out, int64_t count) {
  return ReadRuns(*this, count, 4, [out](const unsigned char* b, int64_t at, int64_t k) {
    for (int64_t j = 0; j < k; ++j) {
      uint32_t u = LoadU32(b + 4 * j);
      std::memcpy(out + at + j, &u, 4);
    }
  });
}

bool GWKBinReader::F16s(float* out, int64_t count) {
  return ReadRuns(*this, count, 2, [out](const unsigned char* b, int64_t at, int64_t k) {
    half h;
    for (int64_t j = 0; j < k; ++j) {
      h.setBits((unsigned short)(b[2 * j] | (b[2 * j + 1] << 8)));
      out[at + j] = (float)h;
    }
  });
}

bool GWKBinReader::U16sAsI32(int32_t* out, int64_t count) {
  return ReadRuns(*this, count, 2, [out](const unsigned char* b, int64_t at, int64_t k) {
    for (int64_t j = 0; j < k; ++j) out[at + j] = (int32_t)(b[2 * j] | (b[2 * j + 1] << 8));
  });
}

bool GWKBinReader::I32s(int32_t* out, int64_t count) {
  return ReadRuns(*this, count, 4, [out](const unsigned char* b, int64_t at, int64_t k) {
    for (int64_t j = 0; j < k; ++j) out[at + j] = (int32_t)LoadU32(b + 4 * j);
  });
}

// --- text ------------------------------------------------------------------

bool GWKTextScanner::Token(const char** b, const char** e) {
  while (p < end && IsTextBlank(*p)) ++p;
  if (p >= end) return false;
  *b = p;
  while (p < end && !IsTextBlank(*p)) ++p;
  *e = p;
  return true;
}

bool GWKTextScanner::TokenInLine(const char** b, const char** e) {
  while (p < end && IsTextBlank(*p) && !IsLineBreak(*p)) ++p;
  if (p >= end || IsLineBreak(*p)) return false;
  *b = p;
  while (p < end && !IsTextBlank(*p)) ++p;
  *e = p;
  return true;
}

bool GWKTextScanner::WordLower(char* out, int cap) {
  const char *b, *e;
  if (!Token(&b, &e) || e - b >= cap) return false;
  for (const char* q = b; q < e; ++q) *out++ = (*q >= 'A' && *q <= 'Z') ? (char)(*q + 32) : *q;
  *out = 0;
  return true;
}

bool GWKTextScanner::Int(int64_t* v) {
  const char *b, *e;
  return Token(&b, &e) && ParseDecimalInt(b, e, v) == e;
}

bool GWKTextScanner::Float(float* v) {
  const char *b, *e;
  return Token(&b, &e) && ParseDecimalFloat(b, e, v) == e;
}

void GWKTextScanner::NextLine() {
  while (p < end && !IsLineBreak(*p)) ++p;
  while (p < end && IsLineBreak(*p)) ++p;
}

const char* ParseDecimalInt(const char* b, const char* e, int64_t* v) {
  const char* p = b;
  bool neg = false;
  *v = 0;
  if (p < e && (*p == '+' || *p == '-')) neg = *p++ == '-';
  const char* digits = p;
  int64_t x = 0;
  const int64_t cap = (int64_t)1 << 62;
  for (; p < e && *p >= '0' && *p <= '9'; ++p)
    x = x < cap / 10 ? x * 10 + (*p - '0') : cap;
  if (p == digits) return b;
  *v = neg ? -x : x;
  return p;
}

const char* ParseDecimalFloat(const char* b, const char* e, float* v) {
  static const double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                  1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                  1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  const char* p = b;
  bool neg = false;
  *v = 0;
  if (p < e && (*p == '+' || *p == '-')) neg = *p++ == '-';
  uint64_t mant = 0;
  int digits = 0, kept = 0;
  int64_t exp10 = 0;
  for (; p < e && *p >= '0' && *p <= '9'; ++p, ++digits) {
    if (kept < 19) {
      mant = mant * 10 + (uint64_t)(*p - '0');
      if (mant) ++kept;
    } else {
      ++exp10;
    }
  }
  if (p < e && *p == '.') {
    ++p;
    for (; p < e && *p >= '0' && *p <= '9'; ++p, ++digits) {
      if (kept < 19) {
        mant = mant * 10 + (uint64_t)(*p - '0');
        if (mant) ++kept;
        --exp10;
      }
    }
  }
  if (digits == 0) return b;
  if (p < e && (*p == 'e' || *p == 'E')) {
    const char* q = p + 1;
    bool eneg = false;
    if (q < e && (*q == '+' || *q == '-')) eneg = *q++ == '-';
    if (q < e && *q >= '0' && *q <= '9') {
      int64_t ev = 0;
      for (; q < e && *q >= '0' && *q <= '9'; ++q)
        if (ev < 100000) ev = ev * 10 + (*q - '0');
      exp10 += eneg ? -ev : ev;
      p = q;
    }
  }
  double x = (double)mant;
  if (mant != 0) {
    if (exp10 < -400) {
      x = 0;
    } else if (exp10 > 400) {
      x = HUGE_VAL;
    } else {
      int64_t a = exp10 < 0 ? -exp10 : exp10;
      double scale = 1.0;
      while (a > 22) {
        scale *= 1e22;
        a -= 22;
      }
      scale *= kPow10[a];
      x = exp10 < 0 ? x / scale : x * scale;
      // Very small values: the scale itself overflowed to infinity.
      if (exp10 < 0 && std::isinf(scale)) x = 0;
    }
  }
  *v = (float)(neg ? -x : x);
  return p;
}
