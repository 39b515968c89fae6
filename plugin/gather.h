#pragma once
// The point gathering: turns the input nodes connected to the mesher node into
// the meshing engine's flat per-point input.
#include <cstdint>

#include "core/mem_tracker.h"
#include "mesher/mesher.h"
#include "plugin/eval_params.h"

// Walks params.inputs twice: pass 0 counts the points, the arrays of `input`
// are allocated once at that size (charged to tracker), pass 1 fills them.
//   always     pos, rad, fof, typ, mod, iso (count n) and opa (count 1, value
//              left for the caller to set)
//   vel        when m_dtCalcMotions or m_mpEnable is on
//   col        when m_dtCalcColors is on
//   lfp / mpp  when m_lfEnable / m_mpEnable is on: pointers into
//              params.inputSettings, which must outlive the run
//   gid        when m_mnUseGroupIDs is on
// Pass 1 never writes more than pass 0 counted; the counts are what it wrote.
// With no point (or on failure) nothing is allocated by this call that is not
// freed by PointInput::Free. When progress is on, each pass advances the
// host's progress window by 1.
// Returns 0, 10 (memory), 14 (an input of an unknown node type), 17 (Use 3 on
// a mesh), 146 (more than INT32_MAX points), 233 (triangulation failed) or a
// code of the surface scattering.
int32_t Gather(EvalParams& params, GWKMemTracker* tracker, PointInput* input);
