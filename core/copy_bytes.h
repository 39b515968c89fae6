#pragma once
// Block copies of large arrays on all threads.
#include <cstdint>

// Copies bytes from src to dst (the two do not overlap; the same block is left
// as it is). With parallel, one contiguous piece per thread, which also lays a
// fresh block's pages out on the threads that copy into them.
void CopyBytes(void* dst, const void* src, int64_t bytes, bool parallel);
