#include "sensorhost/core/clock.h"

#include <windows.h>

#include <cstdio>

namespace sensorhost {

std::string ClockText(int hour, int minute, int second, int offsetMinutes) {
    const int away = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d %c%02d:%02d", hour, minute, second,
                  offsetMinutes < 0 ? '-' : '+', away / 60, away % 60);
    return buffer;
}

std::string LocalClock() {
    SYSTEMTIME utc, local;
    GetSystemTime(&utc);
    FILETIME utcFile, localFile;
    if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local) || !SystemTimeToFileTime(&utc, &utcFile) ||
        !SystemTimeToFileTime(&local, &localFile)) {
        return ClockText(utc.wHour, utc.wMinute, utc.wSecond, 0);
    }
    const auto ticks = [](const FILETIME& f) {
        return static_cast<long long>((static_cast<ULONGLONG>(f.dwHighDateTime) << 32) | f.dwLowDateTime);
    };
    // Offsets are whole minutes; the division by ticks rounds the
    // milliseconds that both times share away.
    const long long minutes = (ticks(localFile) - ticks(utcFile)) / (10000000LL * 60);
    return ClockText(local.wHour, local.wMinute, local.wSecond, static_cast<int>(minutes));
}

std::string UtcNow() {
    SYSTEMTIME t;
    GetSystemTime(&t);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", t.wYear, t.wMonth, t.wDay,
                  t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
    return buffer;
}

}  // namespace sensorhost
