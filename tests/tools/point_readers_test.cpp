/*
 * Tests the readers that turn PLY and raw xyz bytes into a PointSet. Most PLY input is built in
 * memory: MakePly lays out a header and records, PutValue encodes each scalar, and ReadPly hands
 * the text to ReadPlyPoints. The same property table and rows go through three encodings, so one
 * set of expected arrays serves them all. Other tests feed in cut-off data, bad headers with the
 * exact message each must give, raw float triples and a file on disk. Failed reads are expected to
 * leave a count of zero.
 */
#include "tools/point_readers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// One vertex property. The type text goes into the header as it stands and also picks the encoding
// in PutValue, so the two agree only for type names PutValue handles.
struct Prop {
  const char* type;
  const char* name;
};

// Writes one scalar of a PLY type in the given format.
void PutValue(std::string& out, const std::string& format, const std::string& type, double v) {
  if (format == "ascii") {
    char buf[64];
    // Nine significant digits are enough for a float to survive the trip through text. The
    // trailing space separates values, so callers add only line ends.
    snprintf(buf, sizeof buf, "%.9g ", v);
    out += buf;
    return;
  }
  unsigned char b[8];
  int n = 0;
  if (type == "float") {
    float f = (float)v;
    // Copies the host's byte order, so the reversal on output gives the named format only on a
    // little-endian host. The integer branch uses shifts and has no such dependence.
    memcpy(b, &f, 4);
    n = 4;
  } else if (type == "double") {
    memcpy(b, &v, 8);
    n = 8;
  } else {
    long long i = (long long)v;
    // Type names not listed here, such as int, take four bytes.
    n = type == "uchar" || type == "char" ? 1 : type == "short" || type == "ushort" ? 2 : 4;
    // Lowest byte first; negative values keep their two's complement form. A short of -3 becomes
    // FD FF, which the big-endian output below turns into FF FD.
    for (int k = 0; k < n; ++k) b[k] = (unsigned char)((unsigned long long)i >> (8 * k));
  }
  for (int k = 0; k < n; ++k) out += (char)b[format == "binary_big_endian" ? n - 1 - k : k];
}

// A PLY file: an element "meta" with one list record before the vertices, the
// vertices, then a face element.
std::string MakePly(const std::string& format, const std::vector<Prop>& props,
                    const std::vector<std::vector<double>>& rows) {
  std::string s = "ply\nformat " + format + " 1.0\ncomment test fixture\n";
  // The list has to be stepped over to reach the vertices: its one record, a count of 2 and the
  // ints 7 and -7, takes 9 bytes in the binary formats.
  s += "element meta 1\nproperty list uchar int ids\n";
  s += "element vertex " + std::to_string(rows.size()) + "\n";
  for (const Prop& p : props) s += std::string("property ") + p.type + " " + p.name + "\n";
  s += "element face 1\nproperty list uchar int vertex_indices\nend_header\n";
  PutValue(s, format, "uchar", 2);
  PutValue(s, format, "int", 7);
  PutValue(s, format, "int", -7);
  if (format == "ascii") s += "\n";
  for (const std::vector<double>& row : rows) {
    // Each row needs at least as many values as there are properties, in the same order; row[k] is
    // not bounds-checked.
    for (size_t k = 0; k < props.size(); ++k) PutValue(s, format, props[k].type, row[k]);
    if (format == "ascii") s += "\n";
  }
  PutValue(s, format, "uchar", 3);
  for (int k = 0; k < 3; ++k) PutValue(s, format, "int", k);
  if (format == "ascii") s += "\n";
  return s;
}

bool ReadPly(const std::string& s, PointSet& out, std::string& error) {
  // The size is passed along because binary data contains zero bytes.
  return ReadPlyPoints((const unsigned char*)s.data(), s.size(), out, error);
}

const char* const kFormats[] = {"ascii", "binary_little_endian", "binary_big_endian"};

// Mixes widths so that wrong offsets show: the double starts at byte 4 and a binary record is 35
// bytes. The last property, extra, matches no expected output and must be skipped.
const std::vector<Prop> kFullProps = {{"float", "x"},      {"double", "y"},   {"short", "z"},
                                      {"float", "radius"}, {"float", "vx"},   {"int", "vy"},
                                      {"float", "vz"},     {"uchar", "red"}, {"uchar", "green"},
                                      {"uchar", "blue"},   {"ushort", "extra"}};
const std::vector<std::vector<double>> kFullRows = {
    {1.5, -2.25, -3, 0.5, 0.125, -4, 8, 255, 0, 51, 9},
    {-0.75, 1e-3, 32767, 2, -1, 2147483647, 0, 102, 204, 255, 65535},
};

TEST(PointReaders, PlyAllFormatsReadEveryField) {
  for (const char* format : kFormats) {
    SCOPED_TRACE(format);
    PointSet ps;
    std::string error;
    ASSERT_TRUE(ReadPly(MakePly(format, kFullProps, kFullRows), ps, error)) << error;
    ASSERT_EQ(ps.count, 2u);
    const std::vector<float> pos = {1.5f, -2.25f, -3.0f, -0.75f, 1e-3f, 32767.0f};
    const std::vector<float> radius = {0.5f, 2.0f};
    // 2147483647 has no exact float and rounds to 2147483648. The ASCII form, 2.14748365e+09,
    // rounds to the same float, so one expected value fits every format.
    const std::vector<float> vel = {0.125f, -4.0f, 8.0f, -1.0f, 2147483647.0f, 0.0f};
    const std::vector<float> color = {1.0f, 0.0f, 0.2f, 0.4f, 0.8f, 1.0f};
    EXPECT_EQ(ps.pos, pos);
    EXPECT_EQ(ps.radius, radius);
    EXPECT_EQ(ps.vel, vel);
    ASSERT_EQ(ps.color.size(), 6u);
    // Byte colours come back divided by 255, for example 51 / 255 = 0.2, so they are compared with
    // a small rounding tolerance.
    for (size_t k = 0; k < 6; ++k) EXPECT_FLOAT_EQ(ps.color[k], color[k]) << k;
  }
}

TEST(PointReaders, PlyOptionalFieldsStayEmptyAndFloatColoursAreKept) {
  for (const char* format : kFormats) {
    SCOPED_TRACE(format);
    PointSet ps;
    std::string error;
    // The properties are declared z, y, x, so the row 1, 2, 3 must come back as 3, 2, 1: fields
    // are matched by name, not position. Only green is given; red and blue read as 0, and the
    // float 0.25 is not scaled.
    ASSERT_TRUE(ReadPly(MakePly(format, {{"float", "z"}, {"float", "y"}, {"float", "x"}, {"float", "green"}},
                                {{1, 2, 3, 0.25}}),
                        ps, error))
        << error;
    EXPECT_EQ(ps.pos, (std::vector<float>{3, 2, 1}));
    EXPECT_TRUE(ps.radius.empty());
    EXPECT_TRUE(ps.vel.empty());
    EXPECT_EQ(ps.color, (std::vector<float>{0, 0.25f, 0}));
    // Zero vertices is a valid file, and the reused ps must drop its earlier point.
    ASSERT_TRUE(ReadPly(MakePly(format, {{"float", "x"}, {"float", "y"}, {"float", "z"}}, {}), ps, error));
    EXPECT_EQ(ps.count, 0u);
  }
}

// Every prefix of a valid file fails cleanly; in ASCII a prefix that still holds
// every value (the last one shortened) may read.
TEST(PointReaders, PlyEveryPrefixFails) {
  for (const char* format : kFormats) {
    SCOPED_TRACE(format);
    std::string full = MakePly(format, kFullProps, kFullRows);
    bool ascii = std::string(format) == "ascii";
    // The loop stops before the prefix that would complete the vertices: in binary the longest one
    // lacks the last byte of extra, in ASCII it ends just before that value's first digit.
    size_t limit = ascii ? full.rfind("65535") : full.size() - 13;  // the face record is 13 bytes
    for (size_t n = 0; n < limit; ++n) {
      // A copy of exactly n bytes, so reading past the end leaves the buffer instead of finding
      // the rest of full.
      std::vector<unsigned char> prefix(full.begin(), full.begin() + (long)n);
      PointSet ps;
      std::string error;
      ASSERT_FALSE(ReadPlyPoints(prefix.data(), prefix.size(), ps, error)) << n;
      EXPECT_FALSE(error.empty());
      EXPECT_EQ(ps.count, 0u);
      EXPECT_TRUE(ps.pos.empty());
    }
  }
}

TEST(PointReaders, PlyBrokenHeadersGiveTheirReason) {
  const std::string xyz = "property float x\nproperty float y\nproperty float z\n";
  // Near pairs pin down which check fires. The count 18446744073709551616 is 2^64 and fails as an
  // element line, while one less parses and fails against the file size. The bytes ff ff ff 7f are
  // a little-endian list length of 2147483647 with no items behind it.
  struct Case {
    std::string text;
    const char* error;
  } cases[] = {
      {"plyx\n", "not a PLY file"},
      {"ply\nformat ascii 1.0\nelement vertex 1\n" + xyz, "PLY header has no end_header line"},
      {"ply\nelement vertex 0\n" + xyz + "end_header\n", "PLY header has no format line"},
      {"ply\nformat binary_middle_endian 1.0\nend_header\n", "unsupported PLY format line"},
      {"ply\nformat ascii 2.0\nend_header\n", "unsupported PLY format line"},
      {"ply\nformat ascii 1.0\nelement vertex -1\n" + xyz + "end_header\n", "bad PLY element line"},
      {"ply\nformat ascii 1.0\nelement vertex 18446744073709551616\n" + xyz + "end_header\n",
       "bad PLY element line"},
      {"ply\nformat ascii 1.0\nproperty float x\nend_header\n", "PLY property before any element"},
      {"ply\nformat ascii 1.0\nelement vertex 1\nproperty half x\nend_header\n", "bad PLY property line"},
      {"ply\nformat ascii 1.0\nelement f 1\nproperty list float int i\nend_header\n", "bad PLY property line"},
      {"ply\nformat ascii 1.0\nfoo\nend_header\n", "unknown PLY header line"},
      {"ply\nformat ascii 1.0\nelement face 0\nend_header\n", "PLY file has no vertex element"},
      {"ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float y\nend_header\n1 2\n",
       "PLY vertices lack x, y or z"},
      // Counts far beyond the data are refused before anything is sized.
      {"ply\nformat binary_little_endian 1.0\nelement vertex 18446744073709551615\n" + xyz + "end_header\n",
       "PLY element count exceeds the file size"},
      {"ply\nformat binary_big_endian 1.0\nelement vertex 1000000000\n" + xyz + "end_header\n" +
           std::string(12, '\0'),
       "PLY element count exceeds the file size"},
      {"ply\nformat ascii 1.0\nelement vertex 3\n" + xyz + "end_header\n1 2 3 4 5 6 7 8\n",
       "PLY element count exceeds the file size"},
      {"ply\nformat binary_little_endian 1.0\nelement f 4000000000\nproperty list uint int i\nelement vertex 0\n" +
           xyz + "end_header\n",
       "PLY element count exceeds the file size"},
      {"ply\nformat binary_little_endian 1.0\nelement f 1\nproperty list uint int i\nelement vertex 0\n" + xyz +
           "end_header\n\xff\xff\xff\x7f",
       "truncated or broken PLY list"},
      {"ply\nformat ascii 1.0\nelement vertex 1\n" + xyz + "end_header\n1 2,5 3\n", "truncated PLY data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    PointSet ps;
    std::string error;
    EXPECT_FALSE(ReadPly(c.text, ps, error));
    // Compares the whole message, so rewording one in the reader means changing it here too.
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(ps.count, 0u);
  }
}

TEST(PointReaders, RawXyzIsLittleEndianTriplesOfWholeSize) {
  const float values[6] = {1.0f, -2.5f, 3.0f, 0.0f, 1e-6f, -7.0f};
  std::vector<unsigned char> bytes;
  for (float v : values) {
    uint32_t u;
    memcpy(&u, &v, 4);
    // Shifts put the lowest byte first whatever the host's order.
    for (int k = 0; k < 4; ++k) bytes.push_back((unsigned char)(u >> (8 * k)));
  }
  PointSet ps;
  std::string error;
  ASSERT_TRUE(ReadPointsFromBuffer(bytes.data(), bytes.size(), ps, error)) << error;
  EXPECT_EQ(ps.count, 2u);
  EXPECT_EQ(ps.pos, std::vector<float>(values, values + 6));
  EXPECT_TRUE(ps.radius.empty());
  // Sizes on either side of 12 and just below 24. ps still holds two points from the successful
  // read, so the zero count shows that a failure resets it.
  for (size_t n : {1u, 11u, 13u, 23u}) {
    EXPECT_FALSE(ReadPointsFromBuffer(bytes.data(), n, ps, error)) << n;
    EXPECT_EQ(error, "raw xyz file size is not a multiple of 12 bytes");
    EXPECT_EQ(ps.count, 0u);
  }
  // Zero is a multiple of 12, yet empty input has its own error.
  EXPECT_FALSE(ReadPointsFromBuffer(bytes.data(), 0, ps, error));
  EXPECT_EQ(error, "point file is empty");
}

TEST(PointReaders, FilesAreReadWholeAndMissingOnesFail) {
  std::string path = testing::TempDir() + "point_readers_test.ply";
  std::string text = MakePly("binary_big_endian", kFullProps, kFullRows);
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_TRUE(f);
  fwrite(text.data(), 1, text.size(), f);
  // Closing flushes the buffered bytes, which must happen before the file is read back.
  fclose(f);
  PointSet ps;
  std::string error;
  ASSERT_TRUE(ReadPointFile(path.c_str(), ps, error)) << error;
  EXPECT_EQ(ps.count, 2u);
  // Deleting the file makes the same path serve as the missing one.
  remove(path.c_str());
  EXPECT_FALSE(ReadPointFile(path.c_str(), ps, error));
  EXPECT_EQ(error, "cannot open file");
}

}  // namespace
