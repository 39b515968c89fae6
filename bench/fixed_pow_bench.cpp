// x^g of floats in [0, 1] for the engine's PCA weight exponent (the float 0.3f):
// std::pow, PowFixed and PowFixedBatch (the machine's widest path, and each
// path) over blocks of 64 bases shaped like the PCA normals' distance weights
// (the smoothstep mean of a uniform value); items_per_second counts powers.
//
//   fixed_pow_bench --check-all   compares PowFixed and every path of
//                                 PowFixedBatch the machine runs with std::pow
//                                 for every float in [0, 1] and every exponent
//                                 with a table (all threads) and prints the
//                                 number of differences, which must be 0.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "core/math/fixed_pow.h"

namespace {

constexpr int32_t kBases = 1 << 16;
constexpr int32_t kBlock = 64;
const double kGamma = (double)0.3f;

std::vector<float> Bases() {
  std::vector<float> b(kBases);
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  for (float& x : b) {
    const float s = u(rng);
    x = 0.5f * s * ((3.0f - 2.0f * s) * s + 1.0f);
  }
  return b;
}

// Runs fill(bases, out) over the bases each iteration.
template <class Fill>
void Run(benchmark::State& state, const Fill& fill) {
  const std::vector<float> b = Bases();
  std::vector<double> out(kBases);
  for (auto _ : state) fill(b.data(), out.data());
  benchmark::DoNotOptimize(out.data());
  state.SetItemsProcessed(state.iterations() * kBases);
}

void BM_StdPow(benchmark::State& state) {
  Run(state, [](const float* b, double* out) {
    for (int32_t i = 0; i < kBases; ++i) out[i] = std::pow((double)b[i], kGamma);
  });
}

void BM_PowFixed(benchmark::State& state) {
  const PowTable& tab = *FindPowTable(kGamma);
  Run(state, [&](const float* b, double* out) {
    for (int32_t i = 0; i < kBases; ++i) out[i] = PowFixed(tab, b[i]);
  });
}

void BM_PowFixedBatch(benchmark::State& state) {
  const PowTable& tab = *FindPowTable(kGamma);
  Run(state, [&](const float* b, double* out) {
    for (int32_t i = 0; i < kBases; i += kBlock) PowFixedBatch(tab, b + i, out + i, kBlock);
  });
}

// Argument: the path (0 one at a time, 1 four lanes, 2 eight lanes).
void BM_PowFixedBatchPath(benchmark::State& state) {
  const PowTable& tab = *FindPowTable(kGamma);
  const int32_t path = (int32_t)state.range(0);
  double probe;
  const float one = 0.5f;
  if (!PowFixedBatchOnPath(path, tab, &one, &probe, 1)) {
    state.SkipWithError("the machine has no such path");
    return;
  }
  Run(state, [&](const float* b, double* out) {
    for (int32_t i = 0; i < kBases; i += kBlock)
      PowFixedBatchOnPath(path, tab, b + i, out + i, kBlock);
  });
}

// Every float from +0 to 1, in chunks through each path of the batch form the
// machine runs, and one by one.
bool CheckAll(const PowTable& tab) {
  const int64_t last = 0x3f800000;  // the bits of 1.0f
  const int64_t chunk = 1 << 12;
  int64_t diffOne = 0, diffBatch[kPowBatchPaths] = {}, ran[kPowBatchPaths] = {};
#pragma omp parallel for schedule(dynamic, 64) \
    reduction(+ : diffOne, diffBatch[:kPowBatchPaths], ran[:kPowBatchPaths])
  for (int64_t c = 0; c <= last / chunk; ++c) {
    float x[chunk];
    double got[chunk];
    const int64_t begin = c * chunk;
    const int32_t n = (int32_t)(begin + chunk - 1 <= last ? chunk : last - begin + 1);
    for (int32_t i = 0; i < n; ++i) {
      const uint32_t bits = (uint32_t)(begin + i);
      std::memcpy(&x[i], &bits, sizeof bits);
    }
    double want[chunk];
    for (int32_t i = 0; i < n; ++i) {
      want[i] = std::pow((double)x[i], tab.g);
      const double one = PowFixed(tab, x[i]);
      diffOne += std::memcmp(&one, &want[i], sizeof one) != 0;
    }
    for (int32_t path = 0; path < kPowBatchPaths; ++path) {
      if (!PowFixedBatchOnPath(path, tab, x, got, n)) continue;
      ran[path] += n;
      for (int32_t i = 0; i < n; ++i)
        diffBatch[path] += std::memcmp(&got[i], &want[i], sizeof want[i]) != 0;
    }
  }
  std::printf("exponent %a: floats 0 .. 1: %lld, differences from std::pow: PowFixed %lld",
              tab.g, (long long)(last + 1), (long long)diffOne);
  bool same = diffOne == 0;
  for (int32_t path = 0; path < kPowBatchPaths; ++path) {
    if (ran[path] == 0) {
      std::printf(", batch path %d not on this machine", path);
      continue;
    }
    std::printf(", batch path %d %lld", path, (long long)diffBatch[path]);
    same = same && diffBatch[path] == 0 && ran[path] == last + 1;
  }
  std::printf("\n");
  return same;
}

}  // namespace

BENCHMARK(BM_StdPow);
BENCHMARK(BM_PowFixed);
BENCHMARK(BM_PowFixedBatch);
BENCHMARK(BM_PowFixedBatchPath)->ArgName("path")->DenseRange(0, kPowBatchPaths - 1);

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--check-all") == 0) {
      const bool a = CheckAll(kPowTable03f), b = CheckAll(kPowTable03);
      return a && b ? 0 : 1;
    }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
