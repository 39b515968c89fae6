#pragma once
// The UVW stage of a run: UVWs carried from the previous frame's mesh (the
// node's guv) onto the result.
#include <cstdint>

#include "core/mem_tracker.h"
#include "core/stopwatch.h"
#include "plugin/eval_params.h"

class GWKGeometry;

// Runs after a successful meshing when m_dtCalcUVWs is on and the result has
// vertices. guv is the node's persistent geometry (may be null when the node
// could not allocate it). Scratch is charged to tracker and freed before return;
// a time line restarts the stopwatch. Returns 0 or the code for the failure path.
int32_t RunUvwStage(EvalParams& params, GWKGeometry& result, GWKGeometry* guv,
                    GWKMemTracker* tracker, GWKStopwatch* stopwatch);
