/*
 * Turns moments in UTC milliseconds into text for people and files. LocalClock gets the zone's
 * offset from LocalOffsetMs, shifts the moment by it and has ClockText write the parts.
 */
#include "sensorhost/core/clock.h"

#include <windows.h>

#include <cmath>
#include <cstdio>

#include "common/console.h"
#include "common/recording.h"

namespace sensorhost {

double LocalOffsetMs(double utcMs) {
    // A FILETIME holds at most 2^63 - 1 ticks of 100 ns: some 9.22e14 ms.
    if (!(utcMs >= 0 && utcMs < 9.2e14)) {
        return 0;
    }
    const auto ticks = static_cast<ULONGLONG>(utcMs) * 10000ULL;
    const FILETIME utc{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    SYSTEMTIME utcParts{}, localParts{};
    FILETIME local{};
    if (!FileTimeToSystemTime(&utc, &utcParts) || !SystemTimeToTzSpecificLocalTime(nullptr, &utcParts, &localParts) ||
        !SystemTimeToFileTime(&localParts, &local)) {
        return 0;
    }
    const ULONGLONG localTicks = (static_cast<ULONGLONG>(local.dwHighDateTime) << 32) | local.dwLowDateTime;
    // West of UTC the unsigned difference wraps round, and the signed cast makes it negative
    // again. At 10000 ticks per millisecond, 324000000000 gives 32400000 ms, nine hours.
    return static_cast<double>(static_cast<long long>(localTicks - ticks)) / 10000.0;
}

std::string ClockText(int hour, int minute, int second, int offsetMinutes) {
    const int away = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    char buffer[32];
    // The sign is chosen apart from the digits, since -30 minutes has zero hours and would lose
    // it: it gives "-00:30".
    std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d %c%02d:%02d", hour, minute, second,
                  offsetMinutes < 0 ? '-' : '+', away / 60, away % 60);
    return buffer;
}

std::string LocalClock() { return LocalClock(hwtools::UtcMsNow()); }

std::string LocalClock(double now) {
    const double offsetMs = LocalOffsetMs(now);
    // Offsets are whole minutes.
    const auto minutes = static_cast<int>(std::lround(offsetMs / 60000.0));
    const auto local = static_cast<long long>(std::floor((now + minutes * 60000.0) / 1000.0));
    // The second remainder keeps the result from 0 to 86399 even for a negative time.
    const long long ofDay = ((local % 86400) + 86400) % 86400;
    return ClockText(static_cast<int>(ofDay / 3600), static_cast<int>(ofDay / 60 % 60), static_cast<int>(ofDay % 60),
                     minutes);
}

std::string UtcNow() { return hwtools::FormatUtcTime(hwtools::UtcMsNow()); }

}  // namespace sensorhost
