// Closest-value preparation, the source's octree alone (also on 1, 4, 8 and 15
// threads) and its other items alone (on 1 and 15 threads), the closest-value
// queries alone and data transfer of every item from a wavy grid of about one
// million triangles onto a finer, shifted grid of one million vertices, on one
// thread and on all threads.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <vector>

#include "bench_meshes.h"
#include "geometry/geometry.h"

namespace {

// Grid of n x n squares, two triangles each, over [0, 1000]^2 with a wavy z.
void FillWavyGrid(GWKGeometry& g, int32_t n, float shift) {
  const float step = 1000.0f / (float)n;
  FillTriangleGrid(g, n, 0, false, [](int32_t, float, float) { return 0.0f; });
  for (int32_t i = 0; i < g.numVert; ++i) {
    const float x = shift + step * g.vertPos[i].x, y = shift + step * g.vertPos[i].y;
    g.vertPos[i] = GWKVec3(x, y, 20.0f * std::sin(x * 0.01f) * std::cos(y * 0.013f));
  }
}

// 708^2 squares: 1,002,528 triangles with motions, per-node normals, UVWs and
// colours and every user array.
GWKGeometry& Source() {
  static GWKGeometry g;
  if (g.vertPos) return g;
  FillWavyGrid(g, 708, 0);
  const GWKVec3* p = g.vertPos;
  const int32_t* ind = g.polyVInd;
  const int64_t nodes = g.NodeCount();
  Fill(g, &g.vertMtn, g.numVert, [&](int64_t v) { return GWKVec3(p[v].y, p[v].x, 1); });
  Fill(g, &g.vertUsrCol[0], g.numVert, [&](int64_t v) { return GWKVec4(p[v].x, 0, 0, 1); });
  for (auto& a : g.vertUsrVec) Fill(g, &a, g.numVert, [&](int64_t v) { return p[v]; });
  for (auto& a : g.vertUsrFlt) Fill(g, &a, g.numVert, [&](int64_t v) { return p[v].z; });
  Fill(g, &g.polyNNrm, nodes, [](int64_t) { return GWKVec3(0, 0, 1); });
  Fill(g, &g.polyNUvw, nodes, [&](int64_t j) { return p[ind[j]]; });
  Fill(g, &g.polyNCol, nodes, [&](int64_t j) { return GWKVec4(p[ind[j]].z, 0, 1, 1); });
  return g;
}

// 999^2 squares: 1,000,000 vertices, off the source's vertices.
GWKGeometry& Target() {
  static GWKGeometry g;
  if (!g.vertPos) FillWavyGrid(g, 999, 0.37f);
  return g;
}

// Frees what a transfer writes, so that every run creates its arrays anew.
void ResetTarget(GWKGeometry& g) {
  GWKFree(&g.header, &g.vertMtn);
  for (auto& a : g.vertUsrCol) GWKFree(&g.header, &a);
  for (auto& a : g.vertUsrVec) GWKFree(&g.header, &a);
  for (auto& a : g.vertUsrFlt) GWKFree(&g.header, &a);
  GWKFree(&g.header, &g.polyNNrm);
  GWKFree(&g.header, &g.polyNUvw);
  GWKFree(&g.header, &g.polyNCol);
  g._DynFree(DYN_ALL);
}

const bool kAll[4] = {true, true, true, true};

void BM_Prepare(benchmark::State& state) {
  GWKGeometry& src = Source();
  src.threading = (int32_t)state.range(0);
  for (auto _ : state) {
    state.PauseTiming();
    src._DynFree(DYN_ALL);
    state.ResumeTiming();
    benchmark::DoNotOptimize(src.GetClosestValueFromPosition_prepare(
        false, true, true, true, false, false, false, kAll, kAll, kAll, nullptr));
  }
  state.counters["tris"] = src.numPoly;
  state.counters["threads"] = state.range(0) ? omp_get_max_threads() : 1;
}

// The whole-geometry octree of the source alone (the nearest searches' tree).
void BM_SourceOctree(benchmark::State& state) {
  GWKGeometry& src = Source();
  src.threading = (int32_t)state.range(0);
  for (auto _ : state) {
    state.PauseTiming();
    src._DynFree(DYN_OCTREE);
    state.ResumeTiming();
    benchmark::DoNotOptimize(src._DynGetOctree());
  }
  state.counters["verts"] = src.numVert;
  state.counters["MB"] = (double)src.dyn.octree->header.used / (1 << 20);
  state.counters["threads"] = state.range(0) ? omp_get_max_threads() : 1;
}

// The same octree on a given number of threads (the build's parts follow it).
void BM_SourceOctreeThreads(benchmark::State& state) {
  GWKGeometry& src = Source();
  src.threading = 1;
  const int before = omp_get_max_threads();
  omp_set_num_threads((int)state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    src._DynFree(DYN_OCTREE);
    state.ResumeTiming();
    benchmark::DoNotOptimize(src._DynGetOctree());
  }
  omp_set_num_threads(before);
  state.counters["verts"] = src.numVert;
  state.counters["threads"] = (double)state.range(0);
}

// Two of the source's cache items the queries read, each alone on a given
// number of threads: the polygons at each vertex (item 0) and the vertex
// normals, the means of the per-node normals (1).
void BM_SourceItems(benchmark::State& state) {
  static const int32_t kBits[] = {DYN_VERT_ADJ_POLY, DYN_VERT_NRM};
  GWKGeometry& src = Source();
  src.threading = 1;
  const int32_t bit = kBits[state.range(0)];
  const int before = omp_get_max_threads();
  omp_set_num_threads((int)state.range(1));
  for (auto _ : state) {
    state.PauseTiming();
    src._DynFree(bit);
    state.ResumeTiming();
    benchmark::DoNotOptimize(src._DynCompute(bit));
  }
  omp_set_num_threads(before);
  state.counters["verts"] = src.numVert;
  state.counters["threads"] = (double)state.range(1);
}

// The source's vertices, each moved by a fifth of the grid step, as smoothing
// moves the mesher's output off the mesh it transfers from.
const std::vector<GWKVec3>& NudgedSourceVertices() {
  static std::vector<GWKVec3> q;
  if (!q.empty()) return q;
  const GWKGeometry& src = Source();
  const float nudge = 0.2f * 1000.0f / 708.0f;
  for (int32_t v = 0; v < src.numVert; ++v) {
    const GWKVec3& p = src.vertPos[v];
    const float s = std::sin(0.7f * (float)v);
    q.emplace_back(p.x + nudge * s, p.y - nudge * s * s, p.z + nudge * std::cos(1.3f * (float)v));
  }
  return q;
}

// The nearest searches alone, on one thread: every target vertex (range 0) or
// every nudged source vertex (range 1) against the source's octree.
void BM_SourceNearest(benchmark::State& state) {
  GWKGeometry& src = Source();
  const GWKGeometry& dst = Target();
  src.threading = 1;
  const GWKOctree* o = src._DynGetOctree();
  if (!o) {
    state.SkipWithError("octree failed");
    return;
  }
  const GWKVec3* queries = state.range(0) ? NudgedSourceVertices().data() : dst.vertPos;
  const int32_t n = state.range(0) ? src.numVert : dst.numVert;
  int64_t sum = 0;
  for (auto _ : state) {
    sum = 0;
    for (int32_t k = 0; k < n; ++k) {
      float d2;
      sum += o->FindNearest(&queries[k].x, &d2);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["queries"] = n;
  state.counters["index_sum"] = (double)sum;
}

// The closest-value queries alone, on one thread, for every target vertex:
// the nearest search, the triangles around the vertex found and the blend of
// normals, motions, UVWs and colours.
void BM_ClosestValue(benchmark::State& state) {
  GWKGeometry& src = Source();
  const GWKGeometry& dst = Target();
  src.threading = 1;
  if (!src.GetClosestValueFromPosition_prepare(false, true, true, true, false, false, false,
                                               nullptr, nullptr, nullptr, nullptr)) {
    state.SkipWithError("prepare failed");
    return;
  }
  double sum = 0;
  for (auto _ : state) {
    sum = 0;
    for (int32_t k = 0; k < dst.numVert; ++k) {
      GWKVec3 nrm, mtn, uvw;
      GWKVec4 col;
      src.GetClosestValueFromPosition(&dst.vertPos[k].x, -1, nullptr, &nrm, &mtn, &uvw, &col,
                                      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
      sum += nrm.z + mtn.x + uvw.y + col.w;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["queries"] = dst.numVert;
  state.counters["value_sum"] = sum;
}

// The source is prepared before timing; each run transfers every item.
void BM_Transfer(benchmark::State& state) {
  GWKGeometry& src = Source();
  GWKGeometry& dst = Target();
  src.threading = 1;
  src.GetClosestValueFromPosition_prepare(false, true, true, true, false, false, false, kAll, kAll,
                                          kAll, nullptr);
  dst.threading = (int32_t)state.range(0);
  int32_t err = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ResetTarget(dst);
    state.ResumeTiming();
    err = dst.TransferData(src, DTM_IGNORE, true, true, true, true, kAll, kAll, kAll, true);
  }
  if (err != 0) state.SkipWithError("transfer failed");
  state.counters["src_tris"] = src.numPoly;
  state.counters["dst_verts"] = dst.numVert;
  state.counters["threads"] = state.range(0) ? omp_get_max_threads() : 1;
}

}  // namespace

BENCHMARK(BM_Prepare)
    ->Name("prepare_source")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_SourceOctree)
    ->Name("source_octree")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_SourceOctreeThreads)
    ->Name("source_octree_threads")
    ->Arg(1)
    ->Arg(4)
    ->Arg(8)
    ->Arg(15)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_SourceItems)
    ->Name("source_items")
    ->ArgNames({"item", "threads"})
    ->ArgsProduct({{0, 1}, {1, 15}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_SourceNearest)->Name("source_nearest")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClosestValue)->Name("closest_value")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Transfer)
    ->Name("transfer_all")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
