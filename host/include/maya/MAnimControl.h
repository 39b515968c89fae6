// The current time of the scene.
#pragma once

#include <maya/MStatus.h>
#include <maya/MTime.h>

// Works without an instance: static calls read and set one scene-wide current time and its range.
class MAnimControl {
 public:
  static MTime currentTime();
  static MStatus setCurrentTime(const MTime& time);
  static MTime minTime();
  static MTime maxTime();
  static MStatus setMinMaxTime(const MTime& minTime, const MTime& maxTime);
};
