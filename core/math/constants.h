#pragma once
// Numeric constants shared by several files; values only, no code, so that the
// per-instruction-set splat kernels can include it too. Each value is the literal
// the results were defined with and is bit-exact where it is used: the near-equal
// thirds are different floats on purpose and must not be merged or "corrected".

constexpr float kPiFloat = 3.1415927f;                // pi rounded to float (0x40490FDB)
constexpr double kFourThirdsPi = 4.1887902047863905;  // volume of the unit sphere

// "One third" where a mean of three values is taken (a particle's three scale
// components, the sphere splat's three voxel samples): five digits (0x3EAAAA3B),
// 3.3e-6 below 1/3.
constexpr float kThirdFiveDigits = 0.33333f;
// The float nearest 1/3 (0x3EAAAAAB); the filament reach takes this one.
constexpr float kThirdNearest = 0.33333334f;
// The float just below 1/3 (0x3EAAAAAA, written 0.3333333f): the octree's
// overlap limit and the grid modifier's noise frequency.
constexpr float kThirdBelow = 0.3333333f;
