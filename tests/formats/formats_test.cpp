// Cache file formats: reference bytes of the writers, round trips, the choice of
// format by type and extension, and the readers' answers to broken files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "core/file_utils.h"
#include "tests/formats/format_fixtures.h"
#include "formats/file_io.h"

namespace {

// Takes the largest absolute component difference, not a length, so one bound holds for each
// component by itself: (1, 2, 3) against (1, 2.5, 2) gives 1.
float Diff(const GWKVec3& a, const GWKVec3& b) {
  return std::fmax(std::fabs(a.x - b.x), std::fmax(std::fabs(a.y - b.y), std::fabs(a.z - b.z)));
}
float Diff(const GWKVec4& a, const GWKVec4& b) {
  return std::fmax(Diff(GWKVec3(a.x, a.y, a.z), GWKVec3(b.x, b.y, b.z)), std::fabs(a.w - b.w));
}

// Largest difference of two arrays of n records; a missing one counts as 1e9.
template <class T>
float MaxDiff(const T* a, const T* b, int64_t n) {
  // The value lies far above the tolerances used here, so an array that a reader failed to deliver
  // fails the comparison instead of being dereferenced. Two null arrays also count as different,
  // even with n = 0.
  if (!a || !b) return 1e9f;
  float d = 0;
  for (int64_t i = 0; i < n; ++i) d = std::fmax(d, Diff(a[i], b[i]));
  return d;
}

// The ASSERT macros need a void function and return only from this helper; the calling test goes
// on after a mismatch. The counts are compared first because the loops index both geometries with
// the sizes of a.
void ExpectSameTopology(const GWKGeometry& a, const GWKGeometry& b) {
  ASSERT_EQ(a.numVert, b.numVert);
  ASSERT_EQ(a.numPoly, b.numPoly);
  for (int32_t p = 0; p < a.numPoly; ++p) ASSERT_EQ(a.polyVNum[p], b.polyVNum[p]);
  // The corner counts of the polygons already agree at this point, so the node count of a is a
  // valid bound for b too.
  for (int64_t k = 0; k < a.NodeCount(); ++k) ASSERT_EQ(a.polyVInd[k], b.polyVInd[k]);
  // No tolerance here: positions have to survive exactly, through the text formats as well.
  EXPECT_EQ(MaxDiff(a.vertPos, b.vertPos, a.numVert), 0.0f);
}

// --- writers: reference bytes -------------------------------------------------

struct ReferenceCase {
  const char* file;
  // When false, the geometry stays as constructed, with nothing filled in.
  bool triangle;
  int32_t type;
};

TEST(Formats, WritersProduceTheReferenceFilesByteForByte) {
  const ReferenceCase cases[] = {
      {"empty.gwk", false, FT_GWK},           {"tri.gwk", true, FT_GWK},
      {"empty_bin.qom2", false, FT_QOM2_BIN}, {"tri_bin.qom2", true, FT_QOM2_BIN},
      {"empty_asc.qom2", false, FT_QOM2_ASC}, {"tri_asc.qom2", true, FT_QOM2_ASC},
      {"empty.obj", false, FT_OBJ},           {"tri.obj", true, FT_OBJ},
      {"empty.bin", false, FT_REALFLOW_BIN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    GWKGeometry g;
    if (c.triangle) FillTriangle(g);
    const std::string out = TempName("ref", c.file);
    // An empty geometry goes through allowEmpty (no position array at all).
    ASSERT_EQ(g.Save(out.c_str(), true, true, c.type, 1, 1, 1, 1, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(FileBytes(out), FileBytes(DataFile(c.file)));
    std::remove(out.c_str());
  }
  // These checks look at the reference files themselves, so a reference replaced by wrong output
  // does not pass merely because the writer agrees with it. The end mark fills the last 24 bytes:
  // 392 + 24 = 416.
  const Bytes gwk = FileBytes(DataFile("empty.gwk"));
  ASSERT_EQ(gwk.size(), 416u);
  EXPECT_EQ(std::memcmp(gwk.data(), "    GWK-File-Format    \0", 24), 0);
  EXPECT_EQ(std::memcmp(gwk.data() + 392, "   >> END OF FILE <<   \0", 24), 0);
  EXPECT_EQ(FileBytes(DataFile("tri.gwk")).size(), 459u);
  EXPECT_EQ(FileBytes(DataFile("empty.bin")).size(), 36u);
  // Spelled out in full because line ends are CR LF, each face line keeps a blank before its line
  // end, indices start at 1 and the last line has no line end.
  EXPECT_EQ(FileBytes(DataFile("tri.obj")),
            TextBytes("# Wavefront OBJ File\r\n# written by DOVEDI Version 4.06\r\n\r\n# Begin 3 "
                      "Vertices\r\nv 0 0 0\r\nv 1 0 0\r\nv 0 1 0\r\n# End 3 Vertices\r\n\r\n# "
                      "Begin 1 Faces\r\nusemtl Default\r\nf 1 2 3 \r\n# End 1 Faces\r\n\r\n\r\n# "
                      "End of File"));
}

TEST(Formats, RealFlowTriangleReversesAxesAndQuadsAreSplitOnACopy) {
  GWKGeometry g;
  FillMesh(g, {{1, 2, 3}, {0, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
  const std::string out = TempName("rf", ".bin");
  ASSERT_EQ(g.WriteRealFlowBin(out.c_str(), true, true), 0);
  const Bytes b = FileBytes(out);
  EXPECT_EQ(b, FileBytes(DataFile("tri.bin")));
  ASSERT_EQ(b.size(), 156u);
  const Bytes head{0xDA, 0xDA, 0xDA, 0xDA, 4, 0, 0, 0, 0xCC, 0xCC, 0xCC, 0xCC, 3, 0, 0, 0};
  // Only the first 16 bytes are compared; the size assertion above keeps this range, and the one
  // taken from the end, inside the buffer.
  EXPECT_TRUE(std::equal(head.begin(), head.end(), b.begin()));
  EXPECT_TRUE(std::equal(b.end() - 4, b.end(), Bytes{0xDE, 0xDE, 0xDE, 0xDE}.begin()));

  GWKGeometry strip;
  FillQuadStrip(strip, 2);
  ASSERT_EQ(strip.WriteRealFlowBin(out.c_str(), false, false), 0);
  // The format takes triangles only, so the writer splits a copy. Two quads with 6 shared vertices
  // must read back as 4 triangles with 12 nodes, while the source still counts 2 polygons.
  EXPECT_EQ(strip.numPoly, 2);  // the geometry keeps its quads
  GWKGeometry back;
  ASSERT_EQ(back.ReadRealFlowBin(out.c_str(), false, false), 0);
  EXPECT_EQ(back.numPoly, 4);
  EXPECT_EQ(back.NodeCount(), 12);
  EXPECT_EQ(MaxDiff(back.vertPos, strip.vertPos, 6), 0.0f);
  // The copy is cleaned on the way: a two-corner polygon does not reach the file.
  FillMesh(strip, UnitSquare(), {{0, 1, 2, 3}, {0, 1}});
  EXPECT_EQ(strip.WriteRealFlowBin(out.c_str(), false, false), 0);
  // This 2 is the quad plus the two-corner polygon, both still in the source. The 2 read back
  // below is the two triangles of the split quad.
  EXPECT_EQ(strip.numPoly, 2);
  ASSERT_EQ(back.ReadRealFlowBin(out.c_str(), false, false), 0);
  EXPECT_EQ(back.numPoly, 2);
  std::remove(out.c_str());
}

TEST(Formats, ObjTokensFollowTheNormalAndUvwModes) {
  GWKGeometry g;
  FillRich(g);
  const std::string out = TempName("tok", ".obj");
  // Writes the geometry with the given normal and uvw modes and returns just the face lines. It
  // uses EXPECT because ASSERT cannot be used in a lambda that returns a value.
  auto faces = [&](uint8_t n, uint8_t u) {
    EXPECT_EQ(g.WriteObj(out.c_str(), n, u), 0);
    Bytes b = FileBytes(out);
    std::string s(b.begin(), b.end());
    size_t at = s.find("usemtl Default\r\n");
    // 16 is the length of the searched line: 14 characters and CR LF.
    return s.substr(at + 16, s.find("# End 2 Faces") - at - 16);
  };
  // A token reads vertex/uvw/normal, and a missing uvw leaves its place empty. In mode 2 the last
  // number counts nodes across polygons: the quad uses 1 to 4, so the triangle goes on with 5 to
  // 7.
  EXPECT_EQ(faces(2, 0), "f 1//1 2//2 3//3 4//4 \r\nf 2//5 5//6 3//7 \r\n");
  EXPECT_EQ(faces(0, 1), "f 1/1 2/2 3/3 4/4 \r\nf 2/2 5/5 3/3 \r\n");
  // Mode 1 repeats the vertex index and mode 2 the running node number, so 2/5/2 is vertex 2 with
  // the uvw of node 5 and the normal of vertex 2.
  EXPECT_EQ(faces(1, 2), "f 1/1/1 2/2/2 3/3/3 4/4/4 \r\nf 2/5/2 5/6/5 3/7/3 \r\n");
  std::remove(out.c_str());
}

// --- round trips ----------------------------------------------------------------

TEST(Formats, EveryFormatRoundTripsWhatItCarries) {
  GWKGeometry g;
  FillRich(g);
  const int64_t nodes = g.NodeCount();
  // Half floats between 1 and 2 are 1/1024 apart, about 0.00098, so the bound allows roughly one
  // step.
  const float halfTol = 1e-3f;  // values below 2: half precision
  struct Case {
    const char* name;
    int32_t type;
    uint8_t mode;  // 1 per vertex, 2 per node
    // What the format is expected to bring back, not what is requested: the calls below ask for
    // all of it in each case.
    bool nrm, mtn, col, uvw;
    float tol;
  } cases[] = {
      {"v.gwk", FT_GWK, 1, true, true, true, true, halfTol},
      {"n.gwk", FT_GWK, 2, true, true, true, true, halfTol},
      {"b.qom2", FT_QOM2_BIN, 1, true, true, true, false, 1e-4f},
      {"a.qom2", FT_QOM2_ASC, 1, true, true, true, false, 1e-5f},
      {"v.obj", FT_OBJ, 1, true, false, false, true, 1e-5f},
      {"n.obj", FT_OBJ, 2, true, false, false, true, 1e-5f},
      {"r.bin", FT_REALFLOW_BIN, 1, false, true, false, true, 0.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = TempName("rt", c.name);
    // Declared inside the loop because Save changes the entries; each case must start with
    // everything selected. Load then gets the arrays as Save left them.
    char colSel[1] = {1}, vecSel[2] = {1, 1}, fltSel[4] = {1, 1, 1, 1};
    ASSERT_EQ(g.Save(out.c_str(), true, false, c.type, c.mode, 1, c.mode, c.mode, colSel, vecSel,
                     fltSel),
              0);
    GWKGeometry back;
    ASSERT_EQ(back.Load(out.c_str(), true, true, true, true, colSel, vecSel, fltSel, nullptr,
                        false),
              0);
    EXPECT_STREQ(back.fileName, out.c_str());
    if (c.type == FT_REALFLOW_BIN) {
      // Triangles only: the quad comes back split; positions and motions exact.
      EXPECT_EQ(back.numPoly, 3);
      EXPECT_EQ(MaxDiff(back.vertPos, g.vertPos, 5), 0.0f);
    } else {
      ExpectSameTopology(g, back);
    }
    // Taken from the loaded geometry, since the split quad raises the count from 7 to 9 nodes for
    // RealFlow.
    const int64_t bn = back.NodeCount();
    if (c.nrm) {
      // Compared per node in both modes: normals stored per vertex are expected to come back
      // spread over the nodes.
      EXPECT_LE(MaxDiff(back.polyNNrm, g.polyNNrm, nodes), c.tol);
    }
    if (c.col) {
      EXPECT_LE(MaxDiff(back.polyNCol, g.polyNCol, nodes), c.tol);
    }
    if (c.mtn) {
      EXPECT_LE(MaxDiff(back.vertMtn, g.vertMtn, 5), c.type == FT_GWK ? 4e-3f : c.tol);
    }
    if (c.uvw) {
      ASSERT_TRUE(back.polyNUvw);
      for (int64_t n = 0; n < bn; ++n)
        EXPECT_LE(Diff(back.polyNUvw[n], g.dyn.vertUvw[back.polyVInd[n]]), c.tol);
    }
    // Load asked for normals, yet a format without them must leave the pointer null rather than
    // supply an array.
    if (!c.nrm) {
      EXPECT_EQ(back.polyNNrm, nullptr);
    }
    if (!c.col) {
      EXPECT_EQ(back.polyNCol, nullptr);
    }
    if (c.type == FT_GWK) {
      EXPECT_EQ(MaxDiff(back.vertUsrCol[0], g.vertUsrCol[0], 5), 0.0f);
      EXPECT_EQ(MaxDiff(back.vertUsrVec[1], g.vertUsrVec[1], 5), 0.0f);
      ASSERT_TRUE(back.vertUsrFlt[2]);
      for (int v = 0; v < 5; ++v) EXPECT_EQ(back.vertUsrFlt[2][v], g.vertUsrFlt[2][v]);
      // Selection entries of missing arrays were switched off by the writer.
      EXPECT_EQ(vecSel[0], 0);
      EXPECT_EQ(fltSel[0], 0);
      EXPECT_EQ(back.vertUsrVec[0], nullptr);
    } else {
      EXPECT_EQ(back.vertUsrCol[0], nullptr);
    }
    back.Clear();
    EXPECT_EQ(back.header.used, 0);
    std::remove(out.c_str());
  }
}

TEST(Formats, RealFlowCarriesVertexUvwsOrPositionsInTheTextureChunk) {
  GWKGeometry g;
  FillOctahedron(g);
  // Node and vertex uvws come from the same formula, so they agree at each corner. Multiples of
  // 0.25 are exact in a float, which allows the comparison with zero below.
  AddArray(g, &g.polyNUvw, g.NodeCount(), [&](int64_t n) { return GWKVec3(0.5f, 0.25f * g.polyVInd[n], 1); });
  AddArray(g, &g.dyn.vertUvw, 6, [](int64_t v) { return GWKVec3(0.5f, 0.25f * v, 1); });
  const std::string out = TempName("uvw", ".bin");
  // The reader asks for uvws in both passes. Without uvws from the writer, the positions turn up
  // in their place.
  for (bool withUvws : {true, false}) {
    ASSERT_EQ(g.WriteRealFlowBin(out.c_str(), false, withUvws), 0);
    GWKGeometry back;
    ASSERT_EQ(back.ReadRealFlowBin(out.c_str(), false, true), 0);
    ExpectSameTopology(g, back);
    for (int64_t n = 0; n < back.NodeCount(); ++n) {
      const int32_t v = back.polyVInd[n];
      EXPECT_EQ(Diff(back.polyNUvw[n], withUvws ? g.dyn.vertUvw[v] : g.vertPos[v]), 0.0f);
    }
  }
  std::remove(out.c_str());
}

TEST(Formats, QoMeshColoursAreClampedAndEqualComponentsComeBackExactly) {
  GWKGeometry g;
  FillTriangle(g);
  const float nan = std::nanf("");
  AddArray(g, &g.dyn.vertCol, 3, [&](int64_t v) {
    return v == 0 ? GWKVec4(nan, 0, 1, 1) : GWKVec4(0.5f, 1, 0, 1);
  });
  // The triangle's corners are vertices 0, 1 and 2 in order, so node n can take the colour of
  // vertex n.
  AddArray(g, &g.polyNCol, 3, [&](int64_t v) { return g.dyn.vertCol[v]; });
  const std::string out = TempName("col", ".qom2");
  ASSERT_EQ(g.WriteQom2(out.c_str(), true, false, false, true), 0);
  GWKGeometry back;
  ASSERT_EQ(back.ReadQom2(out.c_str(), false, false, true), 0);
  ASSERT_TRUE(back.polyNCol);
  EXPECT_EQ(back.polyNCol[0].x, 0.0f);  // NaN stored as the minimum
  EXPECT_NEAR(back.polyNCol[1].x, 0.5f, 1e-4f);
  EXPECT_EQ(back.polyNCol[2].w, 1.0f);

  // All components equal: stored as 0 and read back as that value.
  for (int v = 0; v < 3; ++v) g.dyn.vertCol[v] = GWKVec4(1, 1, 1, 1);
  // Only the vertex colours were changed; the node colours of g still hold the earlier values. The
  // result must match the vertex colours, so those are what this format writes.
  ASSERT_EQ(g.WriteQom2(out.c_str(), true, false, false, true), 0);
  ASSERT_EQ(back.ReadQom2(out.c_str(), false, false, true), 0);
  EXPECT_EQ(MaxDiff(back.polyNCol, g.dyn.vertCol, 3), 0.0f);
  std::remove(out.c_str());
}

// --- Load / Save ------------------------------------------------------------------

TEST(Formats, FileTypeFromExtension) {
  const struct {
    const char* name;
    int32_t type;
  } cases[] = {{"a.qom2", 0},  {"A.OBJ", 3},         {"x/y.bin", 4},        {"m.GwK", 5},
               {"mesh", -1},   {"release.2/mesh", -1}, {"a.objabcdefghijkl", -1}, {"a.txt", -1},
               {nullptr, -1}};
  // The extension is matched without regard to case and as a whole: a dot in a directory name does
  // not count, and a longer extension that merely begins with obj is unknown.
  for (const auto& c : cases) EXPECT_EQ(GetFileTypeFromExtension(c.name), c.type) << (c.name ? c.name : "null");
}

TEST(Formats, SaveChoosesTypeAndNameAndLoadReportsMissingOrUnknownFiles) {
  GWKGeometry g;
  FillTriangle(g);
  const std::string stem = TempName("save", "");
  auto save = [&](const std::string& n, bool hasExt, int32_t type) {
    return g.Save(n.c_str(), hasExt, false, type, 0, 0, 0, 0, nullptr, nullptr, nullptr);
  };
  // With hasExt false the extension is appended even when the name already contains a dot, so a
  // frame number such as .0001 is kept.
  ASSERT_EQ(save(stem + ".0001", false, FT_OBJ), 0);
  EXPECT_EQ(FileBytes(stem + ".0001.obj"), FileBytes(DataFile("tri.obj")));
  ASSERT_EQ(save(stem + ".QOM2", true, FT_BY_EXTENSION), 0);
  EXPECT_EQ(FileBytes(stem + ".QOM2"), FileBytes(DataFile("tri_bin.qom2")));
  // An explicit type wins over the extension: this .obj file holds GWK bytes.
  ASSERT_EQ(save(stem + ".obj", true, FT_GWK), 0);
  EXPECT_EQ(FileBytes(stem + ".obj"), FileBytes(DataFile("tri.gwk")));
  ASSERT_EQ(save(stem + ".q", false, FT_QOM2), 0);
  EXPECT_EQ(FileBytes(stem + ".q.qom2"), FileBytes(DataFile("tri_bin.qom2")));
  EXPECT_EQ(save(stem, true, FT_BY_EXTENSION), 50);
  // With hasExt false the name is not searched for a type, so choosing by extension fails although
  // the name ends in .obj.
  EXPECT_EQ(save(stem + ".obj", false, FT_BY_EXTENSION), 50);
  EXPECT_EQ(save(stem + ".obj", false, 6), 50);
  EXPECT_EQ(g.Save(nullptr, true, false, FT_GWK, 0, 0, 0, 0, nullptr, nullptr, nullptr), 7);

  // Names that do not fit the 2048-byte buffers are refused, never cut.
  const std::string longName(2044, 'x');
  // 2044 characters plus the 4 of the extension make 2048, and the terminating zero no longer
  // fits.
  EXPECT_EQ(save(longName, false, FT_GWK), 7);
  GWKGeometry none;
  EXPECT_EQ(none.Save((stem + ".gwk").c_str(), true, false, FT_GWK, 0, 0, 0, 0, nullptr, nullptr,
                      nullptr),
            132);

  GWKGeometry l;
  // The file still holds the GWK bytes saved above and has to go before a missing file can be
  // tested.
  std::remove((stem + ".obj").c_str());
  EXPECT_EQ(l.Load((stem + ".obj").c_str(), false, false, false, false, nullptr, nullptr, nullptr,
                   nullptr, false),
            45);
  EXPECT_EQ(l.vertPos, nullptr);
  // The name is recorded even though the load failed.
  EXPECT_STREQ(l.fileName, (stem + ".obj").c_str());
  // The name has no known extension either, but a missing file is reported first. Once the file
  // exists, the same call gives 51.
  EXPECT_EQ(l.Load((stem + ".0001").c_str(), false, false, false, false, nullptr, nullptr, nullptr,
                   nullptr, false),
            45);
  PutFile(stem + ".0001", Bytes{1});
  EXPECT_EQ(l.Load((stem + ".0001").c_str(), false, false, false, false, nullptr, nullptr, nullptr,
                   nullptr, false),
            51);
  EXPECT_EQ(l.Load(std::string(2048, 'y').c_str(), false, false, false, false, nullptr, nullptr,
                   nullptr, nullptr, false),
            7);
  EXPECT_EQ(l.Load(nullptr, false, false, false, false, nullptr, nullptr, nullptr, nullptr, false), 7);
  for (const char* ext : {".0001", ".0001.obj", ".QOM2", ".q.qom2"}) std::remove((stem + ext).c_str());
}

TEST(Formats, WritersReportAFullDisk) {
  GWKGeometry g;
  FillRich(g);
  // On Linux this device opens normally and fails writes for lack of space. With buffered output
  // the error may appear only on flush or close, so a writer has to check those too.
  const char* full = "/dev/full";
  if (!FileExists(full)) GTEST_SKIP() << "no /dev/full";
  EXPECT_EQ(g.WriteGwk(full, 2, 1, 2, 2, nullptr, nullptr, nullptr), 135);
  EXPECT_EQ(g.WriteQom2(full, true, true, true, true), 135);
  EXPECT_EQ(g.WriteQom2(full, false, true, true, true), 135);
  EXPECT_EQ(g.WriteObj(full, 2, 2), 135);
  GWKGeometry tri;
  FillTriangle(tri);
  EXPECT_EQ(tri.WriteRealFlowBin(full, false, false), 135);
  EXPECT_EQ(tri.numVert, 3);  // the caller's geometry survives a failed write
  // This geometry contains a quad and so takes the path through the split copy, unlike the single
  // triangle above; it too must keep its polygons after the failure.
  EXPECT_EQ(g.WriteRealFlowBin(full, true, true), 135);
  EXPECT_EQ(g.numPoly, 2);
  // A file that cannot be opened gives 133, distinct from the 135 of a write that fails later.
  EXPECT_EQ(g.WriteGwk("/nonexistent-dir/x.gwk", 0, 0, 0, 0, nullptr, nullptr, nullptr), 133);
  // Modes run from 0 to 2, and a selection entry of 2 is refused in the same way, both as bad
  // arguments.
  EXPECT_EQ(g.WriteGwk("/tmp/x.gwk", 3, 0, 0, 0, nullptr, nullptr, nullptr), 7);
  char badSel[1] = {2};
  EXPECT_EQ(g.WriteGwk("/tmp/x.gwk", 0, 0, 0, 0, badSel, nullptr, nullptr), 7);
}

}  // namespace
