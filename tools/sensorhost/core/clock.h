// The clocks that people and files read.
#pragma once

#include <string>

namespace sensorhost {

// Local time minus UTC at a moment (milliseconds since 1601, UTC), by the
// time zone's rules for that moment's date: a summer recording keeps its
// summer clock in winter. 0 where the system cannot tell.
double LocalOffsetMs(double utcMs);

// The current time as ISO 8601 UTC with milliseconds.
std::string UtcNow();
// The local clock time with its offset from UTC, as people read it:
// "20:49:56 +09:00"; the same at a moment (milliseconds since 1601, UTC).
std::string LocalClock();
std::string LocalClock(double utcMs);
// The same from its parts; the offset in minutes east of UTC.
std::string ClockText(int hour, int minute, int second, int offsetMinutes);

}  // namespace sensorhost
