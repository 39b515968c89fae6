// Readers of the cache files against hand-built files: broken headers, counts
// that do not fit, out-of-range indices, chunk orders and the OBJ group filter.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/formats/format_fixtures.h"

namespace {

// Little-endian byte builder.
struct Le {
  Bytes b;
  Le& U8(unsigned v) { b.push_back((unsigned char)v); return *this; }
  Le& U16(unsigned v) { return U8(v & 0xFF).U8((v >> 8) & 0xFF); }
  Le& U32(uint32_t v) { return U16(v & 0xFFFF).U16(v >> 16); }
  Le& F32(float f) { uint32_t u; std::memcpy(&u, &f, 4); return U32(u); }
  Le& Text(const std::string& s, size_t pad = 0) {
    b.insert(b.end(), s.begin(), s.end());
    for (size_t i = s.size(); i < pad; ++i) U8(0);
    return *this;
  }
  Le& Add(const Le& o) { b.insert(b.end(), o.b.begin(), o.b.end()); return *this; }
};

// --- GWK -----------------------------------------------------------------------

Le GwkChunk(uint32_t id, const Le& payload) {
  return Le().U32(id).Text("chunk", 24).U32((uint32_t)payload.b.size()).Add(payload);
}
Le GwkGeometry(int32_t nv, const std::vector<int>& ind = {0, 1, 2}) {
  Le p;
  p.U32((uint32_t)nv);
  for (int32_t i = 0; i < nv && i < 3; ++i) p.F32((float)(i == 1)).F32((float)(i == 2)).F32(0);
  p.U32(1).U8((unsigned)ind.size()).U32(2);
  for (int v : ind) p.U16((unsigned)v);
  return GwkChunk(0x0ABC0001, p);
}
Le GwkHalves(int32_t count, int comps, unsigned bits) {
  Le p;
  p.U32((uint32_t)count);
  for (int i = 0; i < count * comps; ++i) p.U16(bits);
  return p;
}
const char kGwkEnd[] = "   >> END OF FILE <<   ";
Bytes Gwk(std::initializer_list<Le> chunks, bool end = true) {
  Le f;
  f.Text("    GWK-File-Format    ", 24);
  for (const Le& c : chunks) f.Add(c);
  if (end) f.Text(kGwkEnd, 24);
  return f.b;
}

struct ReadCase {
  const char* what;
  const char* ext;
  Bytes file;
  int32_t code;
  int32_t polys;  // expected polygon count on success
};

void RunCases(const std::vector<ReadCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = TempName("case", c.ext);
    PutFile(name, c.file);
    GWKGeometry g;
    EXPECT_EQ(ReadAny(g, name), c.code);
    EXPECT_TRUE(IsClean(g));
    if (c.code == 0) {
      EXPECT_EQ(g.numPoly, c.polys);
    }
    if (c.code != 0) {
      EXPECT_EQ(g.vertPos, nullptr);
    }
    g.Clear();
    EXPECT_EQ(g.header.used, 0);
    std::remove(name.c_str());
  }
}

TEST(FormatsRead, GwkChunks) {
  const unsigned one = 0x3C00;  // 1.0 as a half
  RunCases({
      {"reference", ".gwk", FileBytes(DataFile("tri.gwk")), 0, 1},
      {"wrong magic", ".gwk", [] { Bytes b = Gwk({GwkGeometry(3)}); b[4] = 'g'; return b; }(), 50, 0},
      {"no version chunk, unknown chunk skipped", ".gwk",
       Gwk({GwkChunk(0x12345678, Le().U32(9).U32(9)), GwkGeometry(3)}), 0, 1},
      {"normals before the geometry", ".gwk", Gwk({GwkChunk(0xDA7A0001, GwkHalves(3, 3, one)), GwkGeometry(3)}), -1, 0},
      {"motion count differs", ".gwk", Gwk({GwkGeometry(3), GwkChunk(0xDA7A0002, GwkHalves(2, 3, one))}), 131, 0},
      {"node colour count differs", ".gwk", Gwk({GwkGeometry(3), GwkChunk(0xDA7A0013, GwkHalves(4, 4, one))}), 131, 0},
      {"no end marker", ".gwk", Gwk({GwkGeometry(3)}, false), 129, 0},
      {"vertex count beyond the file", ".gwk", Gwk({GwkChunk(0x0ABC0001, Le().U32(0x7FFFFFFF))}), 129, 0},
      {"negative vertex count", ".gwk", Gwk({GwkChunk(0x0ABC0001, Le().U32(0xFFFFFFFF))}), -1, 0},
      {"negative polygon count", ".gwk",
       Gwk({GwkChunk(0x0ABC0001, Le().U32(1).F32(0).F32(0).F32(0).U32(0x80000000))}), -1, 0},
      {"index width 3", ".gwk",
       Gwk({GwkChunk(0x0ABC0001, Le().U32(1).F32(0).F32(0).F32(0).U32(0).U32(3))}), -1, 0},
      {"index out of range: polygon dropped", ".gwk",
       Gwk({GwkGeometry(3, {0, 1, 7}), GwkChunk(0xDA7A0001, GwkHalves(3, 3, one))}), 0, 0},
      {"second geometry chunk skipped", ".gwk", Gwk({GwkGeometry(3), GwkGeometry(3, {2, 1, 0, 0})}), 0, 1},
      {"user colour index beyond the arrays", ".gwk",
       Gwk({GwkGeometry(3), GwkChunk(0xDA7A0101, Le().U32(3)), GwkChunk(0xDA7A0304, Le().U32(3))}), 0, 1},
      {"header cut short", ".gwk", [] { Bytes b = FileBytes(DataFile("tri.gwk")); b.resize(40); return b; }(), 129, 0},
  });
}

TEST(FormatsRead, GwkTakesTheFirstOfVertexAndNodeColours) {
  const std::string name = TempName("col", ".gwk");
  PutFile(name, Gwk({GwkGeometry(3), GwkChunk(0xDA7A0013, GwkHalves(3, 4, 0x3800)),
                     GwkChunk(0xDA7A0003, GwkHalves(3, 4, 0x3C00))}));
  GWKGeometry g;
  ASSERT_EQ(g.ReadGwk(name.c_str(), false, false, true, false, nullptr, nullptr, nullptr), 0);
  ASSERT_TRUE(g.polyNCol);
  EXPECT_EQ(g.polyNCol[2].w, 0.5f);
  // Not wanted: skipped.
  ASSERT_EQ(g.ReadGwk(name.c_str(), true, true, false, true, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(g.polyNCol, nullptr);
  std::remove(name.c_str());
}

// --- qoMesh2 ---------------------------------------------------------------------

Le Qom2Bin(int32_t nv, const Le& polys, int32_t colourCount = 0) {
  Le f;
  f.Text("qoMesh2-File-Format 4060 BIN FORMAT\n\n").U32((uint32_t)nv);
  for (int32_t i = 0; i < nv; ++i) f.F32((float)(i & 1)).F32((float)(i >> 1)).F32(0);
  f.Add(polys).U32((uint32_t)colourCount);
  if (colourCount) {
    f.F32(0).F32(1);
    for (int i = 0; i < 4 * colourCount; ++i) f.U16(65000);
  }
  return f.U32(0).U32(0);
}
Le Tri1() { return Le().U32(4).U32(1).U32(1).U8(3).U8(0).U8(1).U8(2); }

TEST(FormatsRead, Qom2Bodies) {
  const std::string asc = "qoMesh2-File-Format 4060 asc format\n\nAmountOfVertices 4\n\n0 0 0\n1 0 0\n0 1 "
                          "0\n1 1 0\n\nAmountOfPolygonValues 8\n\n";
  const std::string ascTail = "\nAmountOfVertexColors 0\nAmountOfMotionVectors 0\nAmountOfNormalVectors 0\n";
  RunCases({
      {"binary reference", ".qom2", FileBytes(DataFile("tri_bin.qom2")), 0, 1},
      {"ascii reference", ".qom2", FileBytes(DataFile("tri_asc.qom2")), 0, 1},
      {"version 1971", ".qom2", TextBytes("qoMesh2-File-Format 1971 BIN FORMAT\n\n"), 50, 0},
      {"format word case", ".qom2", TextBytes("QoMesh2-File-Format 4060 BIN FORMAT\n\n"), 50, 0},
      {"other body word", ".qom2", TextBytes("qoMesh2-File-Format 4060 HEX FORMAT\n\n"), 50, 0},
      {"very long word", ".qom2", TextBytes("qoMesh2-File-Format 4060 " + std::string(5000, 'b')), 50, 0},
      {"lower-case words", ".qom2",
       [&] { Bytes b = Qom2Bin(4, Tri1()).b; std::memcpy(b.data() + 25, "bin format", 10); return b; }(), 0, 1},
      {"index width 3", ".qom2", Qom2Bin(4, Le().U32(4).U32(1).U32(3)).b, 50, 0},
      {"negative value count", ".qom2", Qom2Bin(4, Le().U32(0xFFFFFFFF).U32(1).U32(1)).b, 50, 0},
      {"value count beyond the file", ".qom2", Qom2Bin(4, Le().U32(0x7FFFFFF0).U32(1).U32(1)).b, 129, 0},
      {"polygon running past the values", ".qom2", Qom2Bin(4, Le().U32(3).U32(1).U32(1).U8(3).U8(0).U8(1).U8(2)).b, 50, 0},
      {"corner count above 255", ".qom2", Qom2Bin(4, Le().U32(4).U32(2).U32(1).U16(256).U8(0).U8(1).U8(2)).b, 149, 0},
      {"index beyond the vertices: polygon dropped", ".qom2",
       Qom2Bin(4, Le().U32(4).U32(1).U32(4).U8(3).U32(0).U32(1).U32(0xFFFFFFFF)).b, 0, 0},
      {"colour count differs", ".qom2", Qom2Bin(4, Tri1(), 3).b, 131, 0},
      {"colours", ".qom2", Qom2Bin(4, Tri1(), 4).b, 0, 1},
      {"cut in the polygons", ".qom2", [] { Bytes b = Qom2Bin(4, Tri1()).b; b.resize(b.size() - 14); return b; }(), 129, 0},
      {"ascii polygons across lines", ".qom2", TextBytes(asc + "3\n0 1\n2 3 1 2\n3" + ascTail), 0, 2},
      {"ascii negative corner count", ".qom2", TextBytes(asc + "-1 0 1 2 3 1 2 3" + ascTail), 149, 0},
      {"ascii corner count 256", ".qom2", TextBytes(asc + "256 0 1 2 3 1 2 3" + ascTail), 149, 0},
      {"ascii value not a number", ".qom2", TextBytes(asc + "3 0 1 x 3 1 2 3" + ascTail), 129, 0},
      {"ascii other heading", ".qom2", TextBytes(asc + "3 0 1 2 3 1 2 3\nAmountOfColors 0"), 50, 0},
      {"ascii colour count differs", ".qom2",
       TextBytes(asc + "3 0 1 2 3 1 2 3\nAmountOfVertexColors 3\n1 1 1 1 1 1 1 1 1 1 1 1"), 131, 0},
      {"ascii colours cut short", ".qom2", TextBytes(asc + "3 0 1 2 3 1 2 3\nAmountOfVertexColors 4\n1 1"), 129, 0},
      {"ascii count beyond every integer", ".qom2",
       TextBytes("qoMesh2-File-Format 4060 ASC FORMAT\n\nAmountOfVertices 33333333333333333333333"), 50, 0},
      {"ascii nan is no number", ".qom2",
       TextBytes("qoMesh2-File-Format 4060 ASC FORMAT\n\nAmountOfVertices 1\n\nnan 0 0"), 129, 0},
  });
}

TEST(FormatsRead, Qom2IndexWidthFollowsTheVertexCount) {
  for (int32_t nv : {255, 256, 65535, 65536}) {
    GWKGeometry g;
    FillMesh(g, std::vector<GWKVec3>((size_t)nv, GWKVec3(0, 0, 0)), {{0, 1, nv - 1}});
    const std::string name = TempName("w", ".qom2");
    ASSERT_EQ(g.WriteQom2(name.c_str(), true, false, false, false), 0);
    const Bytes b = FileBytes(name);
    const size_t at = 37 + 4 + 12 * (size_t)nv + 8;  // header, V, positions, L, count width
    const int expect = nv < 256 ? 1 : nv < 65536 ? 2 : 4;
    EXPECT_EQ(b[at], expect) << nv;
    EXPECT_EQ(b.size(), at + 4 + 1 + 3 * expect + 12 + 33);
    GWKGeometry gw;
    g.Save(name.c_str(), true, false, FT_GWK, 0, 0, 0, 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(FileBytes(name)[24 + 36 + 288 + 32 + 4 + 12 * (size_t)nv + 4 + 1], nv < 65536 ? 2 : 4);
    std::remove(name.c_str());
  }
}

// --- OBJ ---------------------------------------------------------------------------

std::string Obj(const std::string& body) { return "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\n" + body; }

TEST(FormatsRead, ObjRecords) {
  std::string big = "f";
  for (int i = 0; i < 256; ++i) big += " " + std::to_string(1 + i % 4);
  RunCases({
      {"reference", ".obj", FileBytes(DataFile("tri.obj")), 0, 1},
      {"empty reference", ".obj", FileBytes(DataFile("empty.obj")), 0, 0},
      {"relative references", ".obj", TextBytes(Obj("f -3 -2 -1\n")), 50, 0},
      {"vertex reference 0", ".obj", TextBytes(Obj("f 0 1 2\n")), 50, 0},
      {"vertex reference past the end", ".obj", TextBytes(Obj("f 1 2 5\n")), 50, 0},
      {"256 corners", ".obj", TextBytes(Obj(big + "\n")), 149, 0},
      {"no faces", ".obj", TextBytes(Obj("")), 0, 0},
      {"empty uvw reference with uvws wanted", ".obj", TextBytes(Obj("vt 0 0\nvn 0 0 1\nf 1//1 2//1 3//1\n")), 50, 0},
      {"point records are dropped", ".obj", TextBytes(Obj("p 1\nf 1 2 3\nl 1 2\n")), 0, 1},
      {"records only at line starts", ".obj", TextBytes(Obj(" f 1 2 3\nxf 1 2 3\nf 1 2 4")), 0, 1},
      {"position cut short", ".obj", TextBytes("v 0 0 0\nv 1 0\n"), 50, 0},
      {"last line without line end", ".obj", TextBytes("f 1 2 3\r\nv 0 0 0\r\nv 1 0 0\r\nv 0 1 0"), 0, 1},
      {"reference beyond every integer", ".obj", TextBytes(Obj("f 1 2 99999999999999999999999999\n")), 50, 0},
      {"vt width beyond 3", ".obj", TextBytes(Obj("vt 1 2 3 4\nf 1 2 3\n")), 50, 0},
  });
}

TEST(FormatsRead, ObjReferencesNumbersAndUvwWidth) {
  const std::string name = TempName("refs", ".obj");
  auto read = [&](const std::string& text, bool nrm, bool uvw, GWKGeometry& g) {
    PutFile(name, TextBytes(text));
    return g.ReadObj(name.c_str(), nrm, uvw, nullptr, false);
  };
  GWKGeometry g;
  const std::string refs = Obj("vn 1 0 0\nvn 0 1 0\nvn 0 0 1\nvt 0.5 0.25\nvt 1 1\nvt 0 1\n"
                               "f 1/1/1 2/2/2 3/3/3\n");
  ASSERT_EQ(read(refs, true, true, g), 0);
  ASSERT_TRUE(g.polyNNrm && g.polyNUvw);
  EXPECT_EQ(g.polyNNrm[2].z, 1.0f);
  EXPECT_EQ(g.polyNUvw[0].x, 0.5f);
  EXPECT_EQ(g.polyNUvw[0].y, 0.25f);
  EXPECT_EQ(g.polyNUvw[0].z, 0.0f);  // two-value records: w = 0
  ASSERT_EQ(read(refs, false, false, g), 0);
  EXPECT_EQ(g.numPoly, 1);
  EXPECT_EQ(g.polyNNrm, nullptr);
  // Corners without references get (0, 0, 0) and (0, 1, 0).
  ASSERT_EQ(read(Obj("vn 1 0 0\nvt 1 1 1\nf 1 2 3\n"), true, true, g), 0);
  EXPECT_EQ(g.polyNNrm[1].y, 1.0f);
  EXPECT_EQ(g.polyNUvw[1].x, 0.0f);
  ASSERT_EQ(read(Obj("vt 0 0\nvn 0 0 1\nf 1//1 2//1 3//1\n"), true, false, g), 0);

  // The width comes from the first "vt " record at a line start, not a comment.
  ASSERT_EQ(read(Obj("# vt 1 2 3\nvt 0.5 0.5\nf 1/1 2/1 3/1\n"), false, true, g), 0);
  EXPECT_EQ(g.polyNUvw[0].y, 0.5f);

  // Plain decimal text only: nan, inf and hexadecimal read as 0 or their prefix.
  ASSERT_EQ(read("v nan inf 0x10\nv 1e1 -2.5E-1 .5\nv 3. +4 1e400\nf 1 2 3\n", false, false, g), 0);
  EXPECT_EQ(g.vertPos[0].x, 0.0f);
  EXPECT_EQ(g.vertPos[0].y, 0.0f);
  EXPECT_EQ(g.vertPos[0].z, 0.0f);
  EXPECT_EQ(g.vertPos[1].x, 10.0f);
  EXPECT_EQ(g.vertPos[1].y, -0.25f);
  EXPECT_EQ(g.vertPos[1].z, 0.5f);
  EXPECT_EQ(g.vertPos[2].x, 3.0f);
  EXPECT_EQ(g.vertPos[2].y, 4.0f);
  std::remove(name.c_str());
}

TEST(FormatsRead, ObjGroupFilterKeepsOrDropsNamedGroups) {
  const std::string name = TempName("groups", ".obj");
  // Group names before each group's usemtl, as common exporters write them.
  PutFile(name, TextBytes(Obj("f 1 2 3\n"            // before any group
                              "g wheel\nusemtl m\nf 1 2 4\n"
                              "g body\nusemtl m\nf 2 3 4\nf 1 3 4\n"
                              "g door front\nf 4 3 2\n")));
  const struct {
    const char* filter;
    bool exclude;
    int32_t polys;
  } cases[] = {{"wheel;door", false, 3}, {"wheel;door", true, 2}, {";;door;", false, 2},
               {"none", true, 4},        {nullptr, false, 5}};
  for (const auto& c : cases) {
    GWKGeometry g;
    ASSERT_EQ(g.ReadObj(name.c_str(), false, false, c.filter, c.exclude), 0) << c.filter;
    EXPECT_EQ(g.numPoly, c.polys) << (c.filter ? c.filter : "null") << " " << c.exclude;
  }
  GWKGeometry g;
  EXPECT_EQ(g.ReadObj(name.c_str(), false, false, std::string(2048, 'a').c_str(), false), 7);
  std::remove(name.c_str());
}

// --- RealFlow ---------------------------------------------------------------------

Le RfGeometry(int32_t nv, std::vector<int32_t> tri = {0, 1, 2}) {
  Le f;
  f.U32(0xDADADADA).U32(4).U32(0xCCCCCCCC).U32((uint32_t)nv);
  for (int32_t i = 0; i < nv; ++i) f.F32(0).F32((float)(i == 2)).F32((float)(i == 1));
  f.U32((uint32_t)(tri.size() / 3));
  for (int32_t v : tri) f.U32((uint32_t)v);
  return f;
}
Le RfTexture(int32_t nv, int32_t fluids) {
  Le f;
  f.U32(0xCCCCCC00).U32((uint32_t)fluids);
  for (int32_t i = 0; i < nv; ++i) {
    for (int k = 1; k < fluids; ++k) f.F32(0.5f);
    f.F32(0.25f).F32(0.5f).F32(1);
  }
  return f;
}

TEST(FormatsRead, RealFlowChunks) {
  RunCases({
      {"reference", ".bin", FileBytes(DataFile("tri.bin")), 0, 1},
      {"empty reference", ".bin", FileBytes(DataFile("empty.bin")), 0, 0},
      {"version 2", ".bin", [] { Bytes b = FileBytes(DataFile("tri.bin")); b[4] = 2; return b; }(), 50, 0},
      {"texture before the geometry", ".bin", Le().U32(0xDADADADA).U32(4).Add(RfTexture(0, 1)).b, 50, 0},
      {"no end code", ".bin", [] { Bytes b = FileBytes(DataFile("tri.bin")); b.resize(152); return b; }(), 129, 0},
      {"code 0 after the geometry", ".bin", RfGeometry(3).U32(0).b, 0, 1},
      {"three fluids", ".bin", RfGeometry(3).Add(RfTexture(3, 3)).U32(0xDEDEDEDE).b, 0, 1},
      {"no fluid", ".bin", RfGeometry(3).Add(RfTexture(3, 0)).U32(0xDEDEDEDE).b, 50, 0},
      {"fluids beyond the file", ".bin", RfGeometry(3).Add(RfTexture(0, 0x7FFFFFFF)).b, 129, 0},
      {"negative vertex count", ".bin", RfGeometry(-1).b, 50, 0},
      {"triangle count beyond the file", ".bin",
       [] { Bytes b = RfGeometry(3).U32(0).b; b[52] = 0xFF; b[53] = 0xFF; b[54] = 0xFF; b[55] = 0x0F; return b; }(), 129, 0},
      {"index out of range: triangle dropped", ".bin",
       RfGeometry(3, {0, 1, 2, 0, 1, 9}).Add(RfTexture(3, 1)).U32(0xDEDEDEDE).b, 0, 1},
      {"second geometry chunk", ".bin", [] { Le f = RfGeometry(3); Le s = RfGeometry(3); f.b.insert(f.b.end(), s.b.begin() + 8, s.b.end()); return f.b; }(), 50, 0},
  });
}

}  // namespace
