#pragma once
// Shared pieces of the cache file formats: a buffered little-endian writer and
// reader over the stdio streams (64-bit offsets), a bounded scanner over a text
// held in memory, and a scope that runs number formatting in the C locale.
#include <clocale>
#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include <locale.h>

// Formats numbers with '.' as the decimal point whatever the process locale is:
// switches the calling thread to the C locale for the scope's lifetime.
class GWKCLocaleScope {
 public:
  GWKCLocaleScope();
  ~GWKCLocaleScope();
  GWKCLocaleScope(const GWKCLocaleScope&) = delete;
  GWKCLocaleScope& operator=(const GWKCLocaleScope&) = delete;

 private:
  locale_t c_;
  locale_t old_;
};

// Writes fields one by one in little-endian order through its own buffer. The
// first failed write is remembered and later writes are dropped, so a caller may
// write a whole file and test once at Close.
class GWKBinWriter {
 public:
  GWKBinWriter() = default;
  ~GWKBinWriter();
  GWKBinWriter(const GWKBinWriter&) = delete;
  GWKBinWriter& operator=(const GWKBinWriter&) = delete;

  // Opens name for binary writing; false when it cannot be created. A regular
  // file (or a new one) is written as a temporary file beside it, which Close
  // renames over it only when everything was written: a failed save leaves the
  // old file as it was. Anything else (a device, a pipe, a link) is written
  // directly.
  bool Open(const char* name);
  // Flushes, tests the stream's error flag and closes; false when any write,
  // the flush, the close or the rename failed. The file is closed in every case;
  // on failure the temporary file is removed.
  bool Close();
  // Closes and drops what was written (the temporary file is removed; a file
  // written directly stays as far as it got). Also done by the destructor when
  // Close was not called.
  void Abandon();
  bool Ok() const { return ok_; }

  void U8(uint8_t v) { Put(&v, 1); }
  void U16(uint16_t v);
  void U32(uint32_t v);
  void I32(int32_t v) { U32((uint32_t)v); }
  void F32(float v);
  void F16(float v);  // IEEE half of v
  // Little-endian unsigned integer of width 1, 2 or 4 bytes (the low bytes of v).
  void UInt(uint32_t v, int width);
  void Bytes(const void* data, int64_t n) { Put(data, n); }
  // n zero bytes.
  void Zeros(int64_t n);
  void Text(const char* s);  // without its terminating zero
  // v in decimal ("%ld"), then the character after unless it is 0.
  void Dec(int64_t v, char after);
  // printf-style text (numbers in the C locale when a GWKCLocaleScope is alive);
  // a result longer than 1023 characters is a failed write.
  void Printf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

 private:
  void Put(const void* data, int64_t n);
  void Flush();

  static constexpr int64_t kSize = 1 << 16;
  static constexpr int kNameMax = 2048 + 32;
  FILE* f_ = nullptr;
  bool ok_ = false;
  int64_t n_ = 0;
  char final_[kNameMax] = {0};  // the destination; empty when written directly
  char temp_[kNameMax] = {0};   // the temporary file beside it
  unsigned char buf_[kSize];
};

// Reads a binary file through its own buffer. Every read is bounded by the file's
// size taken at Open: a read or skip past the end fails without touching the file,
// so callers test counts against Left() before they allocate.
class GWKBinReader {
 public:
  GWKBinReader() = default;
  ~GWKBinReader();
  GWKBinReader(const GWKBinReader&) = delete;
  GWKBinReader& operator=(const GWKBinReader&) = delete;

  // Opens name for binary reading ("rb") and takes its size; false on failure.
  bool Open(const char* name);
  void Close();

  int64_t Size() const { return size_; }
  int64_t Tell() const { return pos_; }
  int64_t Left() const { return size_ - pos_; }
  // True when n bytes (n >= 0) are left.
  bool Has(int64_t n) const { return n >= 0 && n <= Left(); }
  // Moves to an absolute offset in 0..Size(); false past the end or when the
  // stream cannot seek (SeekFailed() then tells the two apart).
  bool Seek(int64_t offset);
  bool Skip(int64_t n) { return n >= 0 && Seek(pos_ + n); }
  bool SeekFailed() const { return seekFailed_; }

  bool Bytes(void* out, int64_t n);
  bool U8(uint8_t* v);
  bool U16(uint16_t* v);
  bool U32(uint32_t* v);
  bool I32(int32_t* v);
  bool F32(float* v);
  // Unsigned little-endian integer of width 1, 2 or 4 bytes.
  bool UInt(uint32_t* v, int width);
  // count floats, count halves widened to floats, count uint16 widened to int32,
  // count int32: one bulk read each.
  bool F32s(float* out, int64_t count);
  bool F16s(float* out, int64_t count);
  bool U16sAsI32(int32_t* out, int64_t count);
  bool I32s(int32_t* out, int64_t count);

 private:
  bool Fill(int64_t atLeast);

  static constexpr int64_t kSize = 1 << 16;
  FILE* f_ = nullptr;
  int64_t size_ = 0;
  int64_t pos_ = 0;       // logical position in the file
  int64_t bufStart_ = 0;  // file offset of buf_[0]
  int64_t bufLen_ = 0;    // valid bytes in buf_
  bool seekFailed_ = false;
  unsigned char buf_[kSize];
};

// Bounded scanner over [begin, end) of a text in memory: it never reads at or past
// end. A blank is a space or one of \t \n \v \f \r; a line break is \n or \r.
struct GWKTextScanner {
  const char* p;
  const char* end;

  GWKTextScanner(const char* b, const char* e) : p(b), end(e) {}
  bool AtEnd() const { return p >= end; }
  // Next token, skipping blanks and line breaks: [*b, *e). False at the end.
  bool Token(const char** b, const char** e);
  // Next token on the current line only (stops at a line break).
  bool TokenInLine(const char** b, const char** e);
  // Next token copied lower-cased into out (cap bytes with the zero); false at
  // the end or for a token that does not fit.
  bool WordLower(char* out, int cap);
  // Next token read whole as a decimal integer / a decimal float; false at the
  // end or when the token is not exactly such a number.
  bool Int(int64_t* v);
  bool Float(float* v);
  // Start of the next line (after the run of line breaks that ends this one).
  void NextLine();
};

// Plain decimal numbers: optional sign, digits; floats also an optional fraction
// and exponent. No locale, no "nan", "inf" or hexadecimal forms. Each reads the
// longest prefix of [b, e) that fits and returns the first byte after it (b when
// no digit was found; *v is then 0). Integers saturate beyond +-2^62.
const char* ParseDecimalInt(const char* b, const char* e, int64_t* v);
const char* ParseDecimalFloat(const char* b, const char* e, float* v);

inline bool IsTextBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline bool IsLineBreak(char c) { return c == '\n' || c == '\r'; }
