#pragma once
// Mesh creation for one evaluation of the mesher node's outMesh: reads the
// frame's cache file or gathers the input points and meshes them, writes the
// cache file, builds the host mesh and logs the statistics.
#include <maya/MObject.h>
#include <maya/MStatus.h>

#include <cstdint>

class qoM5;
struct EvalParams;

// Puts an empty mesh into `meshData` first, so that any failure or a cancel
// leaves it empty. `status` is set to success at the start, to failure by the
// failure path, to kInsufficientMemory when the host mesh arrays cannot be
// sized, and by the host's creation of the final mesh. A cancel keeps success.
// On return params.result is empty and every point array is freed; the node's
// guv is touched only by the UVW stage.
void createMesh(qoM5& node, EvalParams& params, MObject& meshData, MStatus& status);

// The catalogue line of code with its header and the node's prefix
// ("[qoM5] error 45: unable to find or open file.").
void ShowCodeError(int32_t code);

// Progress window: a stage's status text, progress 0, advance 1.
void ProgressStage(const char* status);
