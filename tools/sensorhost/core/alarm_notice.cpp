/*
 * Gathers all that an action needs to know of an alarm into one self-contained notice, so that it
 * can be queued and used on another thread without the alarm or its source.
 */
#include "sensorhost/core/alarm_notice.h"

#include <windows.h>

#include "common/console.h"
#include "sensorhost/core/clock.h"

namespace sensorhost {

// Looked up at the first call and kept until the process ends, so the reference stays valid; it is
// empty when both lookups fail.
const std::string& ComputerName() {
    static const std::string name = [] {
        wchar_t buffer[256];
        DWORD size = static_cast<DWORD>(sizeof buffer / sizeof buffer[0]);
        if (GetComputerNameExW(ComputerNameDnsHostname, buffer, &size) && size > 0) {
            return hwtools::Utf8FromWide(std::wstring(buffer, size));
        }
        // The first call may have overwritten the size, so it is set again.
        size = static_cast<DWORD>(sizeof buffer / sizeof buffer[0]);
        if (GetComputerNameW(buffer, &size) && size > 0) {
            return hwtools::Utf8FromWide(std::wstring(buffer, size));
        }
        return std::string();
    }();
    return name;
}

AlarmNotice NoticeOf(const Alarm& alarm, const Source& source, double value, bool start) {
    AlarmNotice n;
    n.source = source.name.empty() ? source.key : source.name;
    n.key = source.key;
    // A unit of no kind has a null pointer here.
    n.kind = source.kind != nullptr ? source.kind->metricWord : "";
    n.slot = source.slot;
    n.unit = source.unit;
    n.value = value;
    n.threshold = alarm.rule.threshold;
    n.rule = alarm.rule.text;
    n.event = start ? "start" : "end";
    n.time = UtcNow();
    n.host = ComputerName();
    return n;
}

}  // namespace sensorhost
