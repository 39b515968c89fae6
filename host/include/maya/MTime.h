// A time value with its unit.
#pragma once

#include <maya/MStatus.h>

class MTime {
 public:
  enum Unit {
    kInvalid,
    kHours,
    kMinutes,
    kSeconds,
    kMilliseconds,
    kGames,      // 15 fps
    kFilm,       // 24 fps
    kPALFrame,   // 25 fps
    kNTSCFrame,  // 30 fps
    kShowScan,   // 48 fps
    kPALField,   // 50 fps
    kNTSCField,  // 60 fps
    kLast
  };
  MTime();
  MTime(double value, Unit unit = uiUnit());
  Unit unit() const { return unit_; }
  double value() const { return value_; }
  MStatus setUnit(Unit unit);
  MStatus setValue(double value) { value_ = value; return MS::kSuccess; }
  double as(Unit unit) const;
  bool operator==(const MTime& o) const;
  bool operator!=(const MTime& o) const { return !(*this == o); }
  static Unit uiUnit();
  static MStatus setUIUnit(Unit unit);

 private:
  double value_;
  Unit unit_;
};
