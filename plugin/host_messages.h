#pragma once
// Script-editor output and the callbacks through which the meshing engine's
// log lines and progress reach the host.
#include <maya/MString.h>

#include <cstdint>

// The text is shown unchanged: no prefix, no line end.
void DisplayInfo(const char* text);
void DisplayInfoStr(const MString& text);
void DisplayWarning(const char* text);
void DisplayWarningStr(const MString& text);
void DisplayError(const char* text);
void DisplayErrorStr(const MString& text);

// Log callbacks: the engine's finished line, passed on as it is.
void LogInfoCallback(const char* line);
void LogWarningCallback(const char* line);
void LogErrorCallback(const char* line);

// Progress callbacks: set the progress window's status and its percentage,
// clamped to 0..100 (NaN shows 0) and rounded half away from zero. They keep no
// state and ignore the user data (and the tile phase).
void ProgressOctreeCallback(void* userData, double percent);
void ProgressTileCallback(void* userData, int32_t tile, int32_t tileCount, uint8_t phase,
                          double percent);
void ProgressDenoiseCallback(void* userData, double percent);
void ProgressLiquidShaperCallback(void* userData, double percent);
