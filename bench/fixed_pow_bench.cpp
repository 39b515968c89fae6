// x^g of floats in [0, 1] for the engine's PCA weight exponent (the float 0.3f):
// std::pow, PowFixed and PowFixedBatch over blocks of 64 bases shaped like the
// PCA normals' distance weights (the smoothstep mean of a uniform value);
// items_per_second counts powers.
//
//   fixed_pow_bench --check-all   compares PowFixed and PowFixedBatch with
//                                 std::pow for every float in [0, 1] and every
//                                 exponent with a table (all threads) and prints
//                                 the number of differences, which must be 0.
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

// Every float from +0 to 1, in chunks through the batch form and one by one.
bool CheckAll(const PowTable& tab) {
  const int64_t last = 0x3f800000;  // the bits of 1.0f
  const int64_t chunk = 1 << 12;
  int64_t diffOne = 0, diffBatch = 0;
#pragma omp parallel for schedule(dynamic, 64) reduction(+ : diffOne, diffBatch)
  for (int64_t c = 0; c <= last / chunk; ++c) {
    float x[chunk];
    double got[chunk];
    const int64_t begin = c * chunk;
    const int32_t n = (int32_t)(begin + chunk - 1 <= last ? chunk : last - begin + 1);
    for (int32_t i = 0; i < n; ++i) {
      const uint32_t bits = (uint32_t)(begin + i);
      std::memcpy(&x[i], &bits, sizeof bits);
    }
    PowFixedBatch(tab, x, got, n);
    for (int32_t i = 0; i < n; ++i) {
      const double want = std::pow((double)x[i], tab.g);
      const double one = PowFixed(tab, x[i]);
      diffOne += std::memcmp(&one, &want, sizeof want) != 0;
      diffBatch += std::memcmp(&got[i], &want, sizeof want) != 0;
    }
  }
  std::printf(
      "exponent %a: floats 0 .. 1: %lld, differences from std::pow: PowFixed %lld, "
      "PowFixedBatch %lld\n",
      tab.g, (long long)(last + 1), (long long)diffOne, (long long)diffBatch);
  return diffOne == 0 && diffBatch == 0;
}

}  // namespace

BENCHMARK(BM_StdPow);
BENCHMARK(BM_PowFixed);
BENCHMARK(BM_PowFixedBatch);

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
