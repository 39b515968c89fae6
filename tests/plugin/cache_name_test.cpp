// Cache file names: path and base name, the frame's integer digits, the
// format's extension; refusals instead of cut or ambiguous names.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "plugin/cache_files.h"
#include "plugin/eval_params.h"

namespace {

// What one call of BuildCacheName gave back: its return code, 0 for success, and both outputs.
struct Named {
  int32_t code;
  std::string name;
  int32_t type;
};

// Runs BuildCacheName on fresh parameters. Both outputs start with values no case expects, "stale"
// and 99, so a call that leaves one of them untouched is noticed, also when it refuses.
Named Name(const char* path, int32_t format, double frame, const char* base = "cache_file") {
  EvalParams p;
  std::snprintf(p.m_fcPath, sizeof(p.m_fcPath), "%s", path);
  std::snprintf(p.m_fcFilename, sizeof(p.m_fcFilename), "%s", base);
  p.m_fcFileformat = format;
  p.frame = frame;
  MString name("stale");
  int32_t type = 99;
  int32_t code = BuildCacheName(p, &name, &type);
  return Named{code, name.asChar(), type};
}

// The frame is cut toward zero, not rounded: 12.7 gives 12 and -12.9 gives -12. Format 3 pads to
// five characters with the sign included, so -3.2 becomes "-0003", and a longer number such as
// 100000 is kept whole. Formats 0 and 1 share an extension and differ only in the type, which is
// the format plus one for the known formats and -1 for others.
TEST(CacheName, FrameDigitsAndExtensions) {
  const struct {
    const char* path;
    int32_t format;
    double frame;
    const char* name;
    int32_t type;
  } cases[] = {
      {"/tmp/c", 4, 12.7, "/tmp/c/cache_file.12.gwk", 5},
      {"/tmp/c", 4, -0.5, "/tmp/c/cache_file.0.gwk", 5},  // never "-0"
      {"/tmp/c", 2, 1234567.0, "/tmp/c/cache_file.1234567.obj", 3},  // no exponent form
      {"/tmp/c", 0, -12.9, "/tmp/c/cache_file.-12.qom2", 1},
      {"/tmp/c", 1, 3.0, "/tmp/c/cache_file.3.qom2", 2},
      {"/tmp/c", 3, 7.0, "/tmp/c/cache_file00007.bin", 4},
      {"/tmp/c", 3, -3.2, "/tmp/c/cache_file-0003.bin", 4},
      {"/tmp/c", 3, 100000.0, "/tmp/c/cache_file100000.bin", 4},
      {"/tmp/c", 9, 5.0, "/tmp/c/cache_file.5", -1},  // unknown format: no extension
      {"", 4, 2.0, "cache_file.2.gwk", 5},            // empty path: not the root directory
  };
  for (const auto& c : cases) {
    Named n = Name(c.path, c.format, c.frame);
    EXPECT_EQ(n.code, 0) << c.name;
    EXPECT_EQ(n.name, c.name);
    EXPECT_EQ(n.type, c.type) << c.name;
  }
}

// Besides the values that are not finite, 1e19 and -1e300 lie beyond a 64-bit integer, whose
// largest value is about 9.22e18, so they have no integer digits to print. A refusal returns 7 and
// still sets both outputs, to an empty name and type -1.
TEST(CacheName, FramesThatNameNoFileAreRefused) {
  const double frames[] = {std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(), 1e19, -1e300};
  for (double f : frames) {
    Named n = Name("/tmp/c", 4, f);
    EXPECT_EQ(n.code, 7) << f;
    EXPECT_EQ(n.name, "") << f;
    EXPECT_EQ(n.type, -1) << f;
  }
}

// Path, base name and frame are all valid here, so the refusal can come from the flag alone. By
// the time the name is built the fields may hold text that was already cut, which cannot be told
// from their contents.
TEST(CacheName, TooLongSettingsAreRefusedNotCut) {
  EvalParams p;
  std::snprintf(p.m_fcPath, sizeof(p.m_fcPath), "/tmp/c");
  std::snprintf(p.m_fcFilename, sizeof(p.m_fcFilename), "cache_file");
  p.m_fcFileformat = 4;
  p.frame = 1.0;
  p.cacheSettingsInvalid = true;  // compute found a path or base name beyond its field
  MString name;
  int32_t type = 0;
  EXPECT_EQ(BuildCacheName(p, &name, &type), 7);
  EXPECT_EQ(name, "");
}

// Fills path and base name with 1023 and 256 characters; if either field were shorter, snprintf
// would cut it and the comparison would fail. With the slash, the 11 characters of the frame and
// ".bin" the name has 1295 characters, so a buffer sized for the path alone would not do.
TEST(CacheName, LongestFieldsStillFit) {
  std::string path(1023, 'p');
  path[0] = '/';
  std::string base(256, 'b');
  Named n = Name(path.c_str(), 3, -2147483648.0, base.c_str());
  ASSERT_EQ(n.code, 0);
  EXPECT_EQ(n.name, path + "/" + base + "-2147483648.bin");
}

}  // namespace
