#pragma once
// What the machine's vector units run, checked once (the processor and the
// system's saved register state): the fast loops pick their paths by it.

// AVX2.
bool CpuHasAvx2();
// AVX-512 F, VL, DQ and BW, with AVX2.
bool CpuHasAvx512();
