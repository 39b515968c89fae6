#pragma once
// Vector helpers shared by the splat loops: float and double lanes, their square
// roots and the falloff shapes. Internal to each file that includes it, so that
// files built for different instruction sets never share a copy.
#include <cmath>
#include <cstdint>
#if defined(__AVX2__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "grid/splat_types.h"

namespace {

typedef float F32x4 __attribute__((vector_size(16)));
typedef int32_t I32x4 __attribute__((vector_size(16)));
typedef double F64x2 __attribute__((vector_size(16)));

inline F32x4 LaneSqrt(F32x4 x) {
#ifdef __SSE2__
  return (F32x4)_mm_sqrt_ps((__m128)x);
#else
  for (int l = 0; l < 4; ++l) x[l] = std::sqrt(x[l]);
  return x;
#endif
}

inline F64x2 LaneSqrt(F64x2 x) {
#ifdef __SSE2__
  return (F64x2)_mm_sqrt_pd((__m128d)x);
#else
  for (int l = 0; l < 2; ++l) x[l] = std::sqrt(x[l]);
  return x;
#endif
}

#ifdef __AVX2__
typedef float F32x8 __attribute__((vector_size(32)));
typedef int32_t I32x8 __attribute__((vector_size(32)));
typedef double F64x4 __attribute__((vector_size(32)));

inline F32x8 LaneSqrt(F32x8 x) { return (F32x8)_mm256_sqrt_ps((__m256)x); }
inline F64x4 LaneSqrt(F64x4 x) { return (F64x4)_mm256_sqrt_pd((__m256d)x); }
#endif

#ifdef __AVX512F__
typedef double F64x8 __attribute__((vector_size(64)));

// Zero-masked forms with every lane set: the plain ones start from an undefined
// vector, which the compiler warns of.
inline F64x8 LaneSqrt(F64x8 x) { return (F64x8)_mm512_maskz_sqrt_pd(0xff, (__m512d)x); }
#endif

// The ramp value u shaped by falloff type kType (Linear for any other value).
template <int kType, class V>
inline V ShapeLanes(V u) {
  if (kType == FalloffType::SquareRoot) return u > 0.0f ? LaneSqrt(u) : V{};
  if (kType == FalloffType::Square) return u * u;
  if (kType == FalloffType::Cubic) return u * u * u;
  return u;
}

template <class V>
inline V ShapeLanesAny(V u, int32_t type) {
  switch (type) {
    case FalloffType::SquareRoot: return ShapeLanes<FalloffType::SquareRoot>(u);
    case FalloffType::Square: return ShapeLanes<FalloffType::Square>(u);
    case FalloffType::Cubic: return ShapeLanes<FalloffType::Cubic>(u);
    default: return u;
  }
}

}  // namespace
