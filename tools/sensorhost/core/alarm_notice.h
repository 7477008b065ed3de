// One alarm's start or end as something outside sensorhost is told of it:
// a program run, a web hook, a log. The fields are those every such action
// carries, already as text where text is what it sends.
#pragma once

#include <string>

#include "sensorhost/core/host.h"
#include "sensorhost/core/source.h"

namespace sensorhost {

struct AlarmNotice {
    std::string source;  // the source's name (UTF-8), or its key when it has none
    std::string key;     // Temp0, VIN2, FAN1; empty for a unit of no kind
    std::string kind;    // temperature, voltage or fan; empty for a unit of no kind
    int slot = -1;
    std::string unit;    // UTF-8: °C, V, RPM
    // The reading that started or ended it; NaN when it ended because its
    // source is no longer published (a producer back with other sensors).
    double value = 0;
    double threshold = 0;
    std::string rule;    // as written: "CPU package>85 hold 10 margin 3"
    std::string event;   // "start" or "end"
    std::string time;    // ISO 8601 UTC with milliseconds
    std::string host;    // this computer's name
};

// The notice of `alarm` on `source` that started (`start`) or ended now.
AlarmNotice NoticeOf(const Alarm& alarm, const Source& source, double value, bool start);

// This computer's DNS host name (its NetBIOS name where it has none).
const std::string& ComputerName();

}  // namespace sensorhost
