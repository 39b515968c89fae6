// Saves that fail part way keep the file they were to replace, and leave nothing
// behind; a cut-short OBJ of this system is refused on load; a directory is no file.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <string>
#include <vector>

#include "core/file_utils.h"
#include "tests/formats/format_fixtures.h"

namespace {

// A scratch directory of its own, so that a left temporary file shows.
struct SaveDir : ::testing::Test {
  std::string root;
  void SetUp() override {
    char tmpl[] = "/tmp/qom_safe_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + root + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    DIR* d = opendir(root.c_str());
    if (!d) return names;
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.' || (e->d_name[1] != 0 && e->d_name[1] != '.')) names.push_back(e->d_name);
    closedir(d);
    return names;
  }
};

// Writes past `bytes` fail with EFBIG while the scope lives (the signal ignored).
struct FileSizeLimit {
  rlimit old{};
  void (*oldHandler)(int) = nullptr;
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old);
    oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit r = old;
    r.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &r);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
  }
};

int32_t SaveAs(GWKGeometry& g, const std::string& name, int32_t type) {
  return g.Save(name.c_str(), true, false, type, 2, 0, 2, 2, nullptr, nullptr, nullptr);
}

}  // namespace

TEST_F(SaveDir, AFailedSaveKeepsTheOldFileInEveryFormat) {
  struct Case {
    const char* file;
    int32_t type;
  };
  const Case cases[] = {{"a.gwk", FT_GWK},
                        {"a.qom2", FT_QOM2_BIN},
                        {"b.qom2", FT_QOM2_ASC},
                        {"a.obj", FT_OBJ},
                        {"a.bin", FT_REALFLOW_BIN}};
  GWKGeometry small, big;
  FillTriangle(small);
  FillTriGrid(big, 60, 60, 0, 0, 0.1f, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string name = root + "/" + c.file;
    ASSERT_EQ(SaveAs(small, name, c.type), 0);
    ASSERT_EQ(chmod(name.c_str(), 0640), 0);
    const Bytes old = FileBytes(name);
    {
      FileSizeLimit limit(4096);
      EXPECT_EQ(SaveAs(big, name, c.type), 135);
    }
    EXPECT_EQ(FileBytes(name), old);
    // A save that succeeds replaces the file and keeps its permissions.
    ASSERT_EQ(SaveAs(big, name, c.type), 0);
    EXPECT_GT(FileBytes(name).size(), 4096u);
    struct stat st;
    ASSERT_EQ(stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
  }
  std::vector<std::string> left = Entries();
  EXPECT_EQ(left.size(), 5u) << "a temporary file is left";
  // A new file that cannot be written in full is not created at all.
  {
    FileSizeLimit limit(4096);
    EXPECT_EQ(SaveAs(big, root + "/new.gwk", FT_GWK), 135);
  }
  EXPECT_FALSE(FileExists((root + "/new.gwk").c_str()));
  EXPECT_EQ(Entries().size(), 5u);
}

TEST_F(SaveDir, ObjOfThisSystemCutShortIsRefusedOthersLoadAsBefore) {
  GWKGeometry g;
  FillTriGrid(g, 4, 4, 0, 0, 1, 0);
  const std::string name = root + "/g.obj";
  ASSERT_EQ(g.WriteObj(name.c_str(), 0, 0), 0);
  const Bytes whole = FileBytes(name);
  const std::string text(whole.begin(), whole.end());
  GWKGeometry r;
  ASSERT_EQ(r.ReadObj(name.c_str(), false, false, nullptr, false), 0);
  EXPECT_EQ(r.numPoly, 32);
  // Cut inside the vertices, inside the faces, and just before the faces' end.
  for (size_t cut : {text.find("v 2 "), text.find("f 7"), text.find("# End 32 Faces")}) {
    SCOPED_TRACE(cut);
    ASSERT_NE(cut, std::string::npos);
    PutFile(name, Bytes(whole.begin(), whole.begin() + (long)cut));
    EXPECT_EQ(r.ReadObj(name.c_str(), false, false, nullptr, false), 50);
    EXPECT_EQ(r.vertPos, nullptr);
  }
  // Without the comments the same cut file is another program's and loads.
  std::string plain;
  for (size_t at = 0; at < text.size();) {
    size_t next = text.find('\n', at);
    next = next == std::string::npos ? text.size() : next + 1;
    if (text[at] != '#') plain += text.substr(at, next - at);
    at = next;
  }
  PutFile(name, TextBytes(plain.substr(0, plain.find("f 7"))));
  EXPECT_EQ(r.ReadObj(name.c_str(), false, false, nullptr, false), 0);
  EXPECT_GT(r.numVert, 0);
  EXPECT_GT(r.numPoly, 0);
  EXPECT_LT(r.numPoly, 32);
}

TEST_F(SaveDir, ADirectoryIsNoFileInEveryFormat) {
  GWKGeometry g;
  for (const char* dir : {"d.obj", "d.gwk", "d.qom2", "d.bin"}) {
    SCOPED_TRACE(dir);
    const std::string name = root + "/" + dir;
    ASSERT_EQ(mkdir(name.c_str(), 0755), 0);
    EXPECT_FALSE(FileExists(name.c_str()));
    EXPECT_EQ(g.Load(name.c_str(), false, false, false, false, nullptr, nullptr, nullptr, nullptr,
                     false),
              45);
  }
  EXPECT_EQ(g.ReadObj((root + "/d.obj").c_str(), false, false, nullptr, false), 45);
}
