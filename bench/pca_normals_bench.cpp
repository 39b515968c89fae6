// Normals by principal component analysis with the meshing engine's default
// settings on a fixed wavy triangle grid of about one million triangles
// (708 x 708 quads, each split in two), or on the mesh in QOM_BENCH_MESH (any
// cache file, e.g. the `qombench --obj` output of a real run) with the search
// distance QOM_BENCH_PCA_DISTANCE (0.015 on the bunny set of qombench), on one
// thread and on all threads, and the same with weight gamma 1; the cache items
// it reads first; the neighbourhood walk alone; the work on a gathered
// neighbourhood before its frame, in four or eight lanes; and the 3x3
// eigen-decomposition alone on covariances of nearly flat neighbourhoods.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <cstdlib>

#include <vector>

#include "bench/bench_meshes.h"
#include "core/math/fixed_pow.h"
#include "core/math/mat3.h"
#include "geometry/geometry.h"
#include "modifiers/modify.h"
#include "modifiers/pca_normals.h"

namespace {

constexpr int32_t kCells = 708;

// Unit grid spacing; heights of a gentle wave with small bumps.
void FillWavyGrid(GWKGeometry& g) {
  FillTriangleGrid(g, kCells, 0, false, [](int32_t i, float x, float y) {
    return 3.0f * std::sin(0.05f * x) * std::cos(0.07f * y) + 0.04f * (float)((i * 13) % 5);
  });
}

// The mesh of QOM_BENCH_MESH when it loads, else the wavy grid; the search
// distance: on the grid 4 edge lengths, what the engine derives for points of
// about two cells' radius.
double LoadMesh(GWKGeometry& g) {
  const char* file = std::getenv("QOM_BENCH_MESH");
  const char* distance = std::getenv("QOM_BENCH_PCA_DISTANCE");
  if (file && g.Load(file, false, false, false, false, nullptr, nullptr, nullptr, nullptr,
                     false) == ERR_NONE && g.vertPos)
    return distance ? std::atof(distance) : 0.015;
  FillWavyGrid(g);
  return 4.0;
}

// Arguments: threads (1 = one thread, 0 = all threads) and the weight gamma in
// tenths (3 = the engine's 0.3f; 10 = 1, where no power is taken).
void BM_PcaNormals(benchmark::State& state) {
  GWKGeometry g;
  const double distance = LoadMesh(g);
  g.threading = state.range(0) == 1 ? 0 : 1;
  const double gamma = state.range(1) == 3 ? (double)0.3f : (double)state.range(1) / 10.0;
  for (auto _ : state) {
    state.PauseTiming();
    GWKFree(&g.header, &g.polyNNrm);
    g._DynFree(DYN_ALL);
    g._DynGetVertAdjVertArr();  // adjacency is the cache's work, not this operation's
    state.ResumeTiming();
    int32_t err = Modify_CreateNormalsViaPCA(g, 1, 1.0f, distance, gamma, 4, 512, 0.15f, 0.1f, 5,
                                             false, nullptr);
    if (err != 0) state.SkipWithError("Modify_CreateNormalsViaPCA failed");
  }
  state.counters["tris"] = g.numPoly;
  state.counters["verts"] = g.numVert;
  state.counters["threads"] = g.threading == 1 ? omp_get_max_threads() : 1;
}

// The set-up the normals read from the cache, item by item, on the same mesh
// with node normals: the vertex normals (the means of the node normals) and the
// vertex-vertex adjacency; and both vertex adjacencies in one build, as
// smoothing asks for them. Arguments: the item (0 normals, 1 adjacency, 2 both
// adjacencies) and threads (1 = one thread, 0 = all threads, else that many).
void BM_PcaCacheItems(benchmark::State& state) {
  GWKGeometry g;
  LoadMesh(g);
  g.threading = state.range(1) == 1 ? 0 : 1;
  const int32_t allThreads = omp_get_max_threads();
  if (state.range(1) > 1) omp_set_num_threads((int)state.range(1));
  if (!g.polyNNrm && g.SetPolyNNrmFromVertNrm() != ERR_NONE) state.SkipWithError("no normals");
  const int64_t item = state.range(0);
  for (auto _ : state) {
    state.PauseTiming();
    g._DynFree(DYN_ALL);
    state.ResumeTiming();
    const bool ok = item == 0   ? g._DynGetVertNrm() != nullptr
                    : item == 1 ? g._DynGetVertAdjVertArr() != nullptr
                                : g._DynCompute(DYN_VERT_ADJ_VERT | DYN_VERT_ADJ_POLY);
    if (!ok) state.SkipWithError("the item failed");
  }
  state.counters["verts"] = g.numVert;
  state.counters["threads"] = g.threading == 1 ? omp_get_max_threads() : 1;
  omp_set_num_threads(allThreads);
}

// The neighbourhood walk alone from every vertex, with the normals' settings
// (512 neighbours, the search distance of LoadMesh) and their schedule (chunks
// of 256 vertices taken in turn, a record per thread); items are walks, the
// CPU time is all threads'. Argument: threads (1 = one thread, 0 = all
// threads, else that many).
void BM_GatherMeshNeighbors(benchmark::State& state) {
  GWKGeometry g;
  const double distance = LoadMesh(g);
  g.threading = 0;
  const int32_t threads = state.range(0) == 0 ? omp_get_max_threads() : (int32_t)state.range(0);
  FlatAdjacency flat{};
  std::vector<MeshNeighborSearch> search(threads, MeshNeighborSearch{});
  if (BuildFlatAdjacency(flat, g, g._DynGetVertAdjVertNum(), g._DynGetVertAdjVertArr()) != 0)
    state.SkipWithError("no adjacency");
  for (MeshNeighborSearch& s : search)
    if (AllocMeshNeighborSearch(s, g, 512, (float)(distance * distance), flat) != 0)
      state.SkipWithError("no record");
  int64_t gathered = 0;
  for (auto _ : state) {
#pragma omp parallel for schedule(dynamic, 256) num_threads(threads) reduction(+ : gathered)
    for (int32_t v = 0; v < g.numVert; ++v) {
      MeshNeighborSearch& s = search[omp_get_thread_num()];
      GatherMeshNeighbors(g, s, v);
      gathered += s.numNeighbors;
    }
  }
  state.SetItemsProcessed(state.iterations() * g.numVert);
  state.counters["neighbours"] = (double)gathered / ((double)state.iterations() * g.numVert);
  state.counters["threads"] = threads;
  for (MeshNeighborSearch& s : search) FreeMeshNeighborSearch(s, g);
  FreeFlatAdjacency(flat, g);
}

// The work on a gathered neighbourhood before its frame: the weight bases,
// their powers (gamma 0.3f) and the moment and normal sums, on the
// neighbourhoods of 64 vertices spread over the mesh (gathered once, with the
// normals' settings; few, so that they stay in the caches as a neighbourhood
// just gathered does). Argument: the lanes (0 the bases four and the sums
// two at a time, the powers four; 1 eight lanes where the machine has
// AVX-512); items are neighbours.
void BM_PcaNeighbourhoodWork(benchmark::State& state) {
  GWKGeometry g;
  const double distance = LoadMesh(g);
  const int32_t wide = (int32_t)state.range(0);
  if (!g.polyNNrm && g.SetPolyNNrmFromVertNrm() != ERR_NONE) {
    state.SkipWithError("no normals");
    return;
  }
  const GWKVec3* vertNrm = g._DynGetVertNrm();
  FlatAdjacency flat{};
  MeshNeighborSearch s{};
  if (BuildFlatAdjacency(flat, g, g._DynGetVertAdjVertNum(), g._DynGetVertAdjVertArr()) != 0 ||
      AllocMeshNeighborSearch(s, g, 512, (float)(distance * distance), flat) != 0) {
    state.SkipWithError("no record");
    FreeMeshNeighborSearch(s, g);
    FreeFlatAdjacency(flat, g);
    return;
  }
  std::vector<MeshNeighbor> all;
  std::vector<int32_t> start(1, 0), centre;
  const int32_t kCentres = 64;
  for (int32_t k = 0; k < kCentres; ++k) {
    const int32_t v = (int32_t)((int64_t)k * g.numVert / kCentres);
    GatherMeshNeighbors(g, s, v);
    all.insert(all.end(), s.neighbors, s.neighbors + s.numNeighbors);
    start.push_back((int32_t)all.size());
    centre.push_back(v);
  }
  const PowTable& tab = *FindPowTable((double)0.3f);
  std::vector<float> base(512);
  std::vector<double> weight(512);
  double sum = 0.0;
  double probe;
  const float half = 0.5f;
  if (!DistanceWeightBasesOnPath(wide, all.data(), 1, distance, 1.0 / distance, base.data()) ||
      !PowFixedBatchOnPath(wide ? 2 : 1, tab, &half, &probe, 1))
    state.SkipWithError("the machine has no such lanes");
  for (auto _ : state) {
    for (size_t k = 0; k + 1 < start.size(); ++k) {
      const MeshNeighbor* n = all.data() + start[k];
      const int32_t count = start[k + 1] - start[k];
      DistanceWeightBasesOnPath(wide, n, count, distance, 1.0 / distance, base.data());
      PowFixedBatchOnPath(wide ? 2 : 1, tab, base.data(), weight.data(), count);
      PcaSums sums;
      PcaNeighbourhoodSumsOnPath(wide, n, weight.data(), count, vertNrm, vertNrm[centre[k]],
                                 &sums);
      sum += sums.xx + sums.nz;
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * (int64_t)all.size());
  state.counters["neighbours"] = (double)all.size() / kCentres;
  FreeMeshNeighborSearch(s, g);
  FreeFlatAdjacency(flat, g);
}

// Covariances of 64 offsets each, spread over a tilted plane with a little
// height noise, as the PCA normals meet them; a fixed pseudo-random sequence.
std::vector<float> FlatCovariances(int32_t count) {
  std::vector<float> out((size_t)count * 9);
  uint32_t seed = 12345u;
  auto next = [&seed]() {
    seed = seed * 1664525u + 1013904223u;
    return (float)(seed >> 8) / 16777216.0f - 0.5f;
  };
  for (int32_t m = 0; m < count; ++m) {
    const float tx = 0.3f * next(), ty = 0.3f * next();
    double c[6] = {};
    for (int32_t k = 0; k < 64; ++k) {
      const double x = next(), y = next(), z = tx * x + ty * y + 0.02f * next();
      c[0] += x * x, c[1] += x * y, c[2] += x * z, c[3] += y * y, c[4] += y * z, c[5] += z * z;
    }
    float* A = &out[(size_t)m * 9];
    A[0] = (float)(c[0] / 64), A[1] = A[3] = (float)(c[1] / 64), A[2] = A[6] = (float)(c[2] / 64);
    A[4] = (float)(c[3] / 64), A[5] = A[7] = (float)(c[4] / 64), A[8] = (float)(c[5] / 64);
  }
  return out;
}

void BM_EigenSymmetric3(benchmark::State& state) {
  const int32_t count = 4096;
  const std::vector<float> A = FlatCovariances(count);
  float vectors[9], values[3], sum = 0.0f;
  for (auto _ : state) {
    for (int32_t m = 0; m < count; ++m) {
      EigenSymmetric3(&A[(size_t)m * 9], vectors, values);
      sum += vectors[6] + values[0];
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * count);
}

}  // namespace

BENCHMARK(BM_EigenSymmetric3);

BENCHMARK(BM_PcaNeighbourhoodWork)->ArgName("wide")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_GatherMeshNeighbors)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Iterations(3);

BENCHMARK(BM_PcaCacheItems)
    ->ArgNames({"item", "threads"})
    ->ArgsProduct({{0, 1, 2}, {1, 4, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20);

BENCHMARK(BM_PcaNormals)
    ->ArgNames({"one_thread", "gamma10"})
    ->Args({1, 3})
    ->Args({0, 3})
    ->Args({1, 10})
    ->Args({0, 10})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

BENCHMARK_MAIN();
