#pragma once
// The cache file of a frame: its name, reading it into the result (mode Read)
// and writing the result to it (mode Simulate and Write).
#include <maya/MString.h>

#include <cstdint>

#include "core/mem_tracker.h"
#include "core/stopwatch.h"
#include "plugin/eval_params.h"

// m_fcFileformat of the RealFlow format (frame digits "%05ld", no Softimage motions).
constexpr int32_t kCacheFormatRealFlow = 3;

// The frame's file name: m_fcPath + "/" (left out for an empty path) +
// m_fcFilename, the frame truncated toward zero ("%05ld" for RealFlow, else "."
// and its digits), the host's expansion, the format's extension, separators of
// the platform. *type receives the GWKFileType to save with (-1 for an unknown
// format, which appends no extension). Returns 0, or 7 with *name empty when the
// frame is not a finite number within the int64 range, when compute flagged the
// path or base name as too long, or when the name would not fit
// GWK_FILE_NAME_SIZE (it is never cut).
int32_t BuildCacheName(const EvalParams& params, MString* name, int32_t* type);

// Loads the file into params.result and scales its motions (Softimage read
// switch, "(Cache) Scale Motions"). On failure shows "failed to read" and the
// code's text and returns the code; on success with verbose shows the time line
// and restarts the stopwatch.
int32_t ReadCacheFile(EvalParams& params, const MString& name, GWKStopwatch* stopwatch);

// Writes params.result to the file (creating missing directories), with the
// motions per frame when the Softimage write switch asks for it; the result's
// motions are per second again on return, whatever happened. A failed write
// shows "failed to write" and the code's text, removes the partial file and
// returns the code; 10 when the motion copy cannot be allocated (nothing written).
// The copy is charged to tracker.
int32_t WriteCacheFile(EvalParams& params, const MString& name, int32_t type,
                       GWKMemTracker* tracker, GWKStopwatch* stopwatch);
