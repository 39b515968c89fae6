// Scene time (MTime, MAnimControl) and the thread count plug-ins are granted.
#include <maya/MAnimControl.h>
#include <maya/MThreadUtils.h>
#include <maya/MTime.h>

#include "graph_internal.h"

namespace {

// Seconds per unit; 0 for an invalid unit.
double Seconds(MTime::Unit unit) {
  switch (unit) {
    case MTime::kHours: return 3600.0;
    case MTime::kMinutes: return 60.0;
    case MTime::kSeconds: return 1.0;
    case MTime::kMilliseconds: return 0.001;
    case MTime::kGames: return 1.0 / 15.0;
    case MTime::kFilm: return 1.0 / 24.0;
    case MTime::kPALFrame: return 1.0 / 25.0;
    case MTime::kNTSCFrame: return 1.0 / 30.0;
    case MTime::kShowScan: return 1.0 / 48.0;
    case MTime::kPALField: return 1.0 / 50.0;
    case MTime::kNTSCField: return 1.0 / 60.0;
    default: return 0.0;
  }
}

}  // namespace

// Not uiUnit(): the host state itself holds MTime members built before it is.
MTime::MTime() : value_(0.0), unit_(kFilm) {}

// An invalid unit falls back to the UI unit with the number kept as given, so unit_ has a positive
// length in seconds.
MTime::MTime(double value, Unit unit) : value_(value), unit_(Seconds(unit) > 0 ? unit : uiUnit()) {}

MStatus MTime::setUnit(Unit unit) {
  if (!(Seconds(unit) > 0)) return MS::kInvalidParameter;
  // Converted before unit_ changes, because as() reads the old unit: 48 in kFilm set to kSeconds
  // becomes 48 * (1/24) / 1 = 2.
  value_ = as(unit);
  unit_ = unit;
  return MS::kSuccess;
}

double MTime::as(Unit unit) const {
  double to = Seconds(unit);
  if (!(to > 0)) return 0.0;
  // Returning the stored number directly avoids the rounding of a multiplication and a division.
  if (unit == unit_) return value_;
  return value_ * Seconds(unit_) / to;
}

// Both sides are compared in seconds, so times in different units can be equal; the comparison is
// exact, without a tolerance.
bool MTime::operator==(const MTime& o) const { return as(MTime::kSeconds) == o.as(MTime::kSeconds); }

MTime::Unit MTime::uiUnit() { return standin::State().unit; }

MStatus MTime::setUIUnit(Unit unit) {
  // Rejected before the host state is touched, since the constructor relies on uiUnit() as its
  // fallback.
  if (!(Seconds(unit) > 0)) return MS::kInvalidParameter;
  standin::SetTimeUnit(unit);
  return MS::kSuccess;
}

MTime MAnimControl::currentTime() { return MTime(standin::State().time, MTime::uiUnit()); }

MStatus MAnimControl::setCurrentTime(const MTime& time) {
  // The state keeps the time as a bare number in the UI unit, which is how currentTime() reads it
  // back.
  standin::SetCurrentTime(time.as(MTime::uiUnit()));
  return MS::kSuccess;
}

MTime MAnimControl::minTime() { return standin::State().minTime; }

MTime MAnimControl::maxTime() { return standin::State().maxTime; }

MStatus MAnimControl::setMinMaxTime(const MTime& minTime, const MTime& maxTime) {
  standin::State().minTime = minTime;
  standin::State().maxTime = maxTime;
  return MS::kSuccess;
}

int MThreadUtils::getNumThreads() { return standin::State().threads.load(); }
