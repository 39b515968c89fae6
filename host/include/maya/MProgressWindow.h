// The host's single progress window. Every call is recorded (thread-safe);
// reserve is fault-injectable ("MProgressWindow::reserve").
#pragma once

#include <maya/MString.h>

class MProgressWindow {
 public:
  static bool reserve();
  static bool setProgressRange(int minValue, int maxValue);
  static bool setProgressMin(int minValue);
  static bool setProgressMax(int maxValue);
  static int progressMin();
  static int progressMax();
  static bool setProgress(int progress);
  static bool advanceProgress(int amount);
  static int progress();
  static bool setTitle(const MString& title);
  static MString title();
  static bool setProgressStatus(const MString& progressStatus);
  static MString progressStatus();
  static bool setInterruptable(bool value);
  static bool isInterruptable();
  static bool isCancelled();
  static bool startProgress();
  static bool endProgress();
};
