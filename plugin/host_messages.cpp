/*
 * Passes text and progress on to Maya: messages go to MGlobal as info, warnings or errors, and
 * progress goes to MProgressWindow as a status text with a whole percentage. The log callbacks
 * take a plain line and hand it to the display function of the same severity. The progress
 * callbacks ignore their context pointer and meet in ShowProgress, which converts the percentage
 * through ProgressValue. No state is kept here between calls.
 */
#include "plugin/host_messages.h"

#include <maya/MGlobal.h>
#include <maya/MProgressWindow.h>

void DisplayInfo(const char* text) { MGlobal::displayInfo(MString(text)); }
void DisplayInfoStr(const MString& text) { MGlobal::displayInfo(text); }
void DisplayWarning(const char* text) { MGlobal::displayWarning(MString(text)); }
void DisplayWarningStr(const MString& text) { MGlobal::displayWarning(text); }
void DisplayError(const char* text) { MGlobal::displayError(MString(text)); }
void DisplayErrorStr(const MString& text) { MGlobal::displayError(text); }

void LogInfoCallback(const char* line) { DisplayInfo(line); }
void LogWarningCallback(const char* line) { DisplayWarning(line); }
void LogErrorCallback(const char* line) { DisplayError(line); }

namespace {

// Clamped to 0..100 before the int conversion; NaN fails both tests below and
// would reach the conversion, so it is caught first.
int ProgressValue(double percent) {
  if (percent != percent) return 0;
  if (percent > 100.0) percent = 100.0;
  if (percent < 0.0) percent = 0.0;
  // Adding 0.5 before the truncation rounds to nearest: 41.5 gives 42. After the clamp the second
  // branch sees only 0, and -0.5 truncates to 0.
  return percent > 0.0 ? static_cast<int>(percent + 0.5) : static_cast<int>(percent - 0.5);
}

void ShowProgress(const MString& status, double percent) {
  MProgressWindow::setProgressStatus(status);
  MProgressWindow::setProgress(ProgressValue(percent));
}

}  // namespace

void ProgressOctreeCallback(void*, double percent) { ShowProgress(MString("Octree"), percent); }

void ProgressTileCallback(void*, int32_t tile, int32_t tileCount, uint8_t, double percent) {
  MString status("Mesher (Tile ");
  status = status + static_cast<double>(tile);
  status += " / ";
  status = status + static_cast<double>(tileCount);
  status += ")";
  ShowProgress(status, percent);
}

void ProgressDenoiseCallback(void*, double percent) {
  ShowProgress(MString("Denoise Positions"), percent);
}

void ProgressLiquidShaperCallback(void*, double percent) {
  ShowProgress(MString("Rodazi Deduvo"), percent);
}
