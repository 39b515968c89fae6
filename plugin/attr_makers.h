#pragma once
// The attribute makers: each creates one attribute, gives it its nice name and
// its kind's properties and adds it to the node type being initialized. The
// long name is the short name as well. A maker reports only through *status
// (stopping at the first failing step; the handle stays assigned).
#include <maya/MIntArray.h>
#include <maya/MObject.h>
#include <maya/MStatus.h>
#include <maya/MStringArray.h>

#include <cstdint>

void MakeBoolAttr(MObject& attr, const char* niceName, const char* longName, bool def,
                  MStatus* status);
// Both lists must be non-empty and of equal length, else *status is failure
// and nothing is created.
void MakeEnumAttr(MObject& attr, const char* niceName, const char* longName, int16_t def,
                  MStatus* status, const MStringArray& fieldNames, const MIntArray& fieldValues);
// Int and float: the soft range is set only when softMax > softMin.
void MakeIntAttr(MObject& attr, const char* niceName, const char* longName, int32_t def,
                 MStatus* status, int32_t softMin, int32_t softMax);
void MakeFloatAttr(MObject& attr, const char* niceName, const char* longName, float def,
                   MStatus* status, float softMin, float softMax);
void MakeColorAttr(MObject& attr, const char* niceName, const char* longName, float r, float g,
                   float b, MStatus* status);
// Keyable exactly when not an array.
void MakeMatrixAttr(MObject& attr, const char* niceName, const char* longName, MStatus* status,
                    bool array);
void MakeStringAttr(MObject& attr, const char* niceName, const char* longName, const char* def,
                    MStatus* status, bool array);
void MakeCurveAttr(MObject& attr, const char* niceName, const char* longName, MStatus* status);
void MakeMeshAttr(MObject& attr, const char* niceName, const char* longName, MStatus* status);
