#pragma once
// The host output mesh built from the result geometry, and the statistics that
// close a run.
#include <maya/MFnMesh.h>
#include <maya/MObject.h>
#include <maya/MStatus.h>

#include "core/mem_tracker.h"
#include "core/stopwatch.h"
#include "plugin/eval_params.h"

class GWKGeometry;

// Creates the mesh of `result` in meshData through fn (replacing the empty one),
// then its vertex normals, vertex colours or motions as colours, and UVs; a
// failure of one of those is shown and leaves only that data out. status is
// the host's status of the creation. Returns false, with status
// kInsufficientMemory and the output untouched, when the points, counts or
// connects cannot be sized (a node count beyond int32 included).
bool BuildOutputMesh(GWKGeometry& result, const EvalParams& params, MObject& meshData, MFnMesh& fn,
                     MStatus& status);

// With verbose: the time line, the result's counts and the bytes tracker holds
// (the stopwatch restarts before the memory line). With the progress bar: "Done.".
void FinishMesh(const GWKGeometry& result, const EvalParams& params, GWKStopwatch* stopwatch,
                const GWKMemTracker& tracker);
