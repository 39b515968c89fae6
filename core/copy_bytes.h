#pragma once
// Block copies, clears and page releases of large arrays on all threads.
#include <cstdint>

// Copies bytes from src to dst (the two do not overlap; the same block is left
// as it is). With parallel, one contiguous piece per thread, which also lays a
// fresh block's pages out on the threads that copy into them.
void CopyBytes(void* dst, const void* src, int64_t bytes, bool parallel);

// Zeroes bytes of dst; with parallel, one contiguous piece per thread, so a
// fresh block's pages fault in one stretch per thread before threads write
// it at scattered places (many threads faulting in one stretch wait on each other).
void ZeroBytes(void* dst, int64_t bytes, bool parallel);

// Inside a parallel region: zeroes this thread's piece of the bytes at dst. The
// team's pieces are contiguous and cut at page boundaries, so each page of a fresh
// block faults in on one thread. Every thread of the team calls it.
void ZeroOwnPiece(void* dst, int64_t bytes);

// Zeroes piece `part` of `parts` of the bytes at dst, cut as ZeroOwnPiece cuts
// them among a team: for loops whose items lay out a fresh block piece by piece.
void ZeroPiece(void* dst, int64_t bytes, int64_t part, int64_t parts);

// Inside a parallel region: gives the whole pages of this thread's piece (cut as
// ZeroOwnPiece cuts) of a block about to be freed back to the system, so the
// team drops the block's pages side by side. Every thread of the team calls it.
void ReleaseOwnPiece(void* block, int64_t bytes);
