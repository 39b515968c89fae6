// Every reader over damaged copies of valid files: every prefix, one flipped bit
// at every byte and a stamped 0xFF byte at every byte. Each read must end with a
// code or a clean geometry and give back every byte it took (the sanitizer
// build runs this too).
#include <gtest/gtest.h>

#include "tests/formats/format_fixtures.h"

namespace {

// The reference files plus files with every kind of data the writers emit.
std::vector<std::string> Corpus() {
  std::vector<std::string> files;
  for (const char* f : {"empty.gwk", "tri.gwk", "empty_bin.qom2", "tri_bin.qom2", "empty_asc.qom2",
                        "tri_asc.qom2", "empty.obj", "tri.obj", "empty.bin", "tri.bin"})
    files.push_back(DataFile(f));
  GWKGeometry g;
  FillRich(g);
  char col[1] = {1}, vec[2] = {1, 1}, flt[4] = {1, 1, 1, 1};
  const struct {
    const char* name;
    int32_t type;
    uint8_t mode;
  } rich[] = {{"v.gwk", FT_GWK, 1},         {"n.gwk", FT_GWK, 2},         {"b.qom2", FT_QOM2_BIN, 1},
              {"a.qom2", FT_QOM2_ASC, 1}, {"n.obj", FT_OBJ, 2},         {"v.obj", FT_OBJ, 1},
              {"r.bin", FT_REALFLOW_BIN, 1}};
  for (const auto& r : rich) {
    const std::string name = TempName("corpus", r.name);
    g.Save(name.c_str(), true, false, r.type, r.mode, 1, r.mode, r.mode, col, vec, flt);
    files.push_back(name);
  }
  return files;
}

// Reads one damaged copy; a failure message names the damage.
void ReadDamaged(const std::string& ext, const Bytes& data, const std::string& what) {
  const std::string name = TempName("damaged", ext);
  PutFile(name, data);
  GWKGeometry g;
  const int32_t code = ReadAny(g, name);
  std::remove(name.c_str());
  ASSERT_TRUE(code != 0 || IsClean(g)) << what;
  ASSERT_TRUE(code == 0 || g.vertPos == nullptr) << what;
  g.Clear();
  ASSERT_EQ(g.header.used, 0) << what;
}

TEST(FormatsCorpus, ReadersSurviveTruncatedAndDamagedFiles) {
  for (const std::string& file : Corpus()) {
    const Bytes valid = FileBytes(file);
    ASSERT_FALSE(valid.empty()) << file;
    const std::string ext = file.substr(file.rfind('.'));
    for (size_t n = 0; n < valid.size(); ++n)
      ReadDamaged(ext, Bytes(valid.begin(), valid.begin() + (long)n), file + " cut at " + std::to_string(n));
    for (size_t i = 0; i < valid.size(); ++i) {
      Bytes flipped = valid, stamped = valid;
      flipped[i] ^= (unsigned char)(1u << (i % 8));
      stamped[i] = 0xFF;
      ReadDamaged(ext, flipped, file + " bit flipped at " + std::to_string(i));
      ReadDamaged(ext, stamped, file + " 0xFF at " + std::to_string(i));
    }
    // Only the files written here go; the reference files stay.
    if (file.rfind(std::string(QOM_TEST_DATA) + "/", 0) != 0) std::remove(file.c_str());
  }
}

}  // namespace
