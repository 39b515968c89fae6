#pragma once
// The module's entry points, as the host looks them up (C++ linkage).
#include <maya/MObject.h>
#include <maya/MStatus.h>

MStatus initializePlugin(MObject obj);
MStatus uninitializePlugin(MObject obj);
