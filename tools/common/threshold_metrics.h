// What serve's /metrics and JSON say of the thresholds on a sensor: the
// strictest bound of each direction, and the metric families that carry
// them and the alarm state. Platform-neutral.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "catalog/source_kind.h"
#include "common/alarm.h"

namespace hwtools {

// The bounds of the rules on one sensor. A sensor may have several rules of
// one direction ("CPU>80", "CPU>90 hold 10"): the bound is the strictest,
// the one a reading breaks first (the lowest of > and >=, the highest of <
// and <=), so that a fleet's rule comparing a reading with it fires no later
// than the sensor's own first alarm. Hold and margin do not move a bound.
struct ThresholdBounds {
    std::optional<double> max;  // from > and >=
    std::optional<double> min;  // from < and <=
};
ThresholdBounds StrictestBounds(const std::vector<const AlarmRule*>& rules);

// Whether a rule gives a sensor's upper bound (> and >=) or its lower one.
bool IsUpperBound(Comparison comparison);
// The comparison as written: ">", ">=", "<", "<=".
const char* ComparisonText(Comparison comparison);

// One sensor with at least one rule, as /metrics shows it.
struct ThresholdReading {
    const hwsensors::KindInfo* kind = nullptr;  // a source of no kind is not shown
    int slot = 0;
    std::string name;  // left out when empty, as on the readings
    ThresholdBounds bounds;
    bool alarm = false;  // one of its rules' alarms holds
};

// The threshold metric of a kind and direction:
// hwsensors_temperature_max_celsius, hwsensors_fan_min_rpm.
std::string ThresholdMetricName(const hwsensors::KindInfo& kind, bool upper);

// The families of the thresholds, kind by kind (max, then min) and then
// hwsensors_alarm{kind,slot,name}, for the sensors given; a family that no
// sensor has is left out, and nothing at all for no sensors. The text
// follows the readings' families in one scrape.
std::string ThresholdMetrics(const std::vector<ThresholdReading>& sensors);

}  // namespace hwtools
