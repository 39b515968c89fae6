// Writing and reading a fixed mesh of about one million triangles (708 x 708
// quads, each split in two) with normals, UVWs, colours and motions in every
// cache format. Bytes per second count the file's size.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "bench_meshes.h"
#include "geometry/geometry.h"
#include "formats/geometry_file.h"

namespace {

constexpr int32_t kCells = 708;

GWKVec3 Nrm(int32_t v) { return GWKVec3(0.001f * (float)(v % 97), 1.0f, 0.002f * (float)(v % 13)); }
GWKVec3 Uvw(int32_t v) { return GWKVec3((float)(v % 709) / 708.0f, (float)(v / 709) / 708.0f, 0); }
GWKVec4 Col(int32_t v) { return GWKVec4((float)(v % 256) / 255.0f, 0.5f, 0.25f, 1); }

GWKGeometry& Mesh() {
  static GWKGeometry* g = [] {
    auto* m = new GWKGeometry;
    const int32_t side = kCells + 1, nv = side * side, nt = 2 * kCells * kCells;
    Fill(*m, &m->vertPos, nv, [](int64_t i) {
      return GWKVec3((float)(i % side) * 0.01f, (float)(i / side) * 0.01f, 0.001f * (float)(i % 7));
    });
    m->numVert = nv;
    Fill(*m, &m->polyVNum, nt, [](int64_t) { return (uint8_t)3; });
    GWKAlloc(&m->header, &m->polyVInd, 3 * (int64_t)nt);
    int64_t at = 0;
    for (int32_t y = 0; y < kCells; ++y)
      for (int32_t x = 0; x < kCells; ++x) {
        const int32_t v = y * side + x;
        for (int32_t c : {v, v + 1, v + side + 1, v, v + side + 1, v + side}) m->polyVInd[at++] = c;
      }
    m->numPoly = nt;
    const int64_t nodes = 3 * (int64_t)nt;
    Fill(*m, &m->polyNNrm, nodes, [m](int64_t n) { return Nrm(m->polyVInd[n]); });
    Fill(*m, &m->polyNUvw, nodes, [m](int64_t n) { return Uvw(m->polyVInd[n]); });
    Fill(*m, &m->polyNCol, nodes, [m](int64_t n) { return Col(m->polyVInd[n]); });
    Fill(*m, &m->vertMtn, nv, [](int64_t i) { return GWKVec3(0.1f, 0.2f * (float)(i % 3), 0); });
    // The vertex means of the cache, so that per-vertex forms have their source.
    Fill(*m, &m->dyn.vertNrm, nv, [](int64_t i) { return Nrm((int32_t)i); });
    Fill(*m, &m->dyn.vertUvw, nv, [](int64_t i) { return Uvw((int32_t)i); });
    Fill(*m, &m->dyn.vertCol, nv, [](int64_t i) { return Col((int32_t)i); });
    return m;
  }();
  return *g;
}

struct Format {
  const char* ext;
  int32_t type;
  uint8_t mode;  // 1 per vertex, 2 per node
};
const Format kFormats[] = {{".gwk", FT_GWK, 1},         {".gwk", FT_GWK, 2},
                           {".qom2", FT_QOM2_BIN, 1}, {".qom2", FT_QOM2_ASC, 1},
                           {".obj", FT_OBJ, 2},       {".bin", FT_REALFLOW_BIN, 1}};
const char* kNames[] = {"gwk/vertex", "gwk/node", "qom2/bin", "qom2/asc", "obj/node", "realflow"};

std::string FileName(const Format& f) {
  return "/tmp/qom_formats_bench_" + std::to_string((long)getpid()) + "_" +
         std::to_string(f.type) + "_" + std::to_string(f.mode) + f.ext;
}

int64_t FileSize(const std::string& name) {
  FILE* f = std::fopen(name.c_str(), "rb");
  if (!f) return 0;
  fseeko(f, 0, SEEK_END);
  int64_t n = (int64_t)ftello(f);
  std::fclose(f);
  return n;
}

int32_t Save(const Format& f) {
  return Mesh().Save(FileName(f).c_str(), true, false, f.type, f.mode, 1, f.mode, f.mode, nullptr,
                     nullptr, nullptr);
}

void BM_Write(benchmark::State& state) {
  const Format& f = kFormats[state.range(0)];
  state.SetLabel(kNames[state.range(0)]);
  for (auto _ : state)
    if (Save(f) != 0) state.SkipWithError("write failed");
  state.SetBytesProcessed(state.iterations() * FileSize(FileName(f)));
  state.counters["triangles"] = Mesh().numPoly;
  std::remove(FileName(f).c_str());
}

void BM_Read(benchmark::State& state) {
  const Format& f = kFormats[state.range(0)];
  state.SetLabel(kNames[state.range(0)]);
  if (Save(f) != 0) state.SkipWithError("write failed");
  GWKGeometry g;
  for (auto _ : state)
    if (g.Load(FileName(f).c_str(), true, true, true, true, nullptr, nullptr, nullptr, nullptr,
               false) != 0)
      state.SkipWithError("read failed");
  state.SetBytesProcessed(state.iterations() * FileSize(FileName(f)));
  state.counters["triangles"] = g.numPoly;
  std::remove(FileName(f).c_str());
}

BENCHMARK(BM_Write)->DenseRange(0, 5)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Read)->DenseRange(0, 5)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
