#pragma once
// Helpers of the cache file tests: scratch files, whole-file bytes, the
// reference files of tests/data and a check that a read geometry is clean.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "geometry/geometry.h"
#include "formats/geometry_file.h"
#include "tests/geometry/mesh_fixtures.h"

using Bytes = std::vector<unsigned char>;

// A per-process scratch file name ending in ext.
inline std::string TempName(const std::string& stem, const std::string& ext) {
  return "/tmp/qom_fmt_" + std::to_string((long)getpid()) + "_" + stem + ext;
}

inline Bytes FileBytes(const std::string& name) {
  Bytes b;
  FILE* f = std::fopen(name.c_str(), "rb");
  if (!f) return b;
  int c;
  while ((c = std::fgetc(f)) != EOF) b.push_back((unsigned char)c);
  std::fclose(f);
  return b;
}

inline void PutFile(const std::string& name, const Bytes& b) {
  FILE* f = std::fopen(name.c_str(), "wb");
  if (!b.empty()) std::fwrite(b.data(), 1, b.size(), f);
  std::fclose(f);
}

inline Bytes TextBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline std::string DataFile(const std::string& name) { return std::string(QOM_TEST_DATA) + "/" + name; }

// The triangle (0,0,0), (1,0,0), (0,1,0).
inline void FillTriangle(GWKGeometry& g) { FillMesh(g, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}); }

// A geometry with a present, empty position array.
inline void FillEmpty(GWKGeometry& g) {
  g.Clear();
  GWKAlloc(&g.header, &g.vertPos, 0);
}

// Quad and triangle sharing an edge, every optional array filled; per-node data
// is its vertex's value so that per-vertex and per-node forms carry the same.
inline void FillRich(GWKGeometry& g) {
  FillMesh(g, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0.5f, 0.25f}},
           {{0, 1, 2, 3}, {1, 4, 2}});
  const int64_t nodes = g.NodeCount();
  auto nrm = [](int32_t v) { return GWKVec3(0.1f * v, 0.6f, -0.3f + 0.2f * v); };
  auto uvw = [](int32_t v) { return GWKVec3(0.25f * v, 1.0f - 0.125f * v, 0.5f); };
  auto col = [](int32_t v) { return GWKVec4(0.2f * v, 0.5f, 1.0f - 0.2f * v, 0.75f); };
  AddArray(g, &g.polyNNrm, nodes, [&](int64_t n) { return nrm(g.polyVInd[n]); });
  AddArray(g, &g.polyNUvw, nodes, [&](int64_t n) { return uvw(g.polyVInd[n]); });
  AddArray(g, &g.polyNCol, nodes, [&](int64_t n) { return col(g.polyVInd[n]); });
  AddArray(g, &g.vertMtn, 5, [](int64_t v) { return GWKVec3(1.5f * v, -0.5f, 0.25f * v); });
  AddArray(g, &g.vertUsrCol[0], 5, [](int64_t v) { return GWKVec4(v, 2.0f * v, 3, 4); });
  AddArray(g, &g.vertUsrVec[1], 5, [](int64_t v) { return GWKVec3(v, -1.0f * v, 7); });
  AddArray(g, &g.vertUsrFlt[2], 5, [](int64_t v) { return 0.5f * v; });
  // The vertex means of the derived-data cache (each vertex's nodes agree).
  AddArray(g, &g.dyn.vertNrm, 5, [&](int64_t v) { return nrm((int32_t)v); });
  AddArray(g, &g.dyn.vertUvw, 5, [&](int64_t v) { return uvw((int32_t)v); });
  AddArray(g, &g.dyn.vertCol, 5, [&](int64_t v) { return col((int32_t)v); });
}

// Empty, or positions with polygons of 3 to 255 corners whose indices lie in
// range, every vertex used, and per-node arrays only with polygons.
inline bool IsClean(const GWKGeometry& g) {
  if (!g.vertPos) return g.numVert == 0 && g.numPoly == 0;
  if (g.numVert < 0 || g.numPoly < 0) return false;
  std::vector<char> used((size_t)g.numVert, 0);
  int64_t at = 0;
  for (int32_t p = 0; p < g.numPoly; ++p) {
    if (g.polyVNum[p] < 3) return false;
    for (int k = 0; k < g.polyVNum[p]; ++k, ++at) {
      int32_t v = g.polyVInd[at];
      if (v < 0 || v >= g.numVert) return false;
      used[(size_t)v] = 1;
    }
  }
  for (char u : used)
    if (!u) return false;
  if (g.numPoly == 0 && (g.polyNNrm || g.polyNUvw || g.polyNCol)) return false;
  return true;
}

// Reader by the extension's type; all data wanted, every user selection on.
inline int32_t ReadAny(GWKGeometry& g, const std::string& name) {
  char col[1] = {1}, vec[2] = {1, 1}, flt[4] = {1, 1, 1, 1};
  switch (GetFileTypeFromExtension(name.c_str())) {
    case FT_QOM2:
      return g.ReadQom2(name.c_str(), true, true, true);
    case FT_OBJ:
      return g.ReadObj(name.c_str(), true, true, nullptr, false);
    case FT_REALFLOW_BIN:
      return g.ReadRealFlowBin(name.c_str(), true, true);
    default:
      return g.ReadGwk(name.c_str(), true, true, true, true, col, vec, flt);
  }
}
