#pragma once
// Filling the meshing object from the node's evaluation parameters.
#include "mesher/mesher.h"
#include "plugin/eval_params.h"

// Writes the mesher's callbacks, switches and settings from params. Settings not
// driven by an attribute keep their defaults; narrower targets take the value
// clamped to their range (never wrapped). The point input is left alone.
void FillMesher(const EvalParams& params, GWKMesher* mesher);
