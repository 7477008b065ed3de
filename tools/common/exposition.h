// The Prometheus text exposition format (0.0.4) for serve's /metrics: label
// values, sample values and the families of the sensors' metrics.
// Platform-neutral.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/source_kind.h"

namespace hwtools {

// A label value between its quotes: `\`, `"` and a line feed escaped as the
// format asks, any other control character (C0, DEL, C1) a space, and each
// byte that is not part of well-formed UTF-8 U+FFFD. Prometheus drops a
// whole target for one label value that is not UTF-8.
std::string LabelValue(std::string_view utf8);

// A sample value: the shortest text that reads back as the same double,
// whatever the locale, and NaN, +Inf and -Inf as Prometheus spells them.
std::string SampleValue(double value);

struct Label {
    std::string name;   // a stable identifier, never text from a file
    std::string value;  // any UTF-8; escaped on the way out
};

// The text of a scrape, family by family; no sample carries a timestamp, so
// that Prometheus stamps each with its own scrape time.
class Exposition {
public:
    // The HELP and TYPE lines that start a family.
    void Family(std::string_view name, std::string_view help, std::string_view type = "gauge");
    void Sample(std::string_view name, const std::vector<Label>& labels, double value);
    const std::string& Text() const { return text_; }

private:
    std::string text_;
};

// One source as /metrics shows it.
struct MetricReading {
    const hwsensors::KindInfo* kind = nullptr;  // a source of no kind is not shown
    int slot = 0;                               // within its kind: its identity
    std::string name;                           // informational; left out when empty
    double value = 0;
};

struct SensorMetricsInput {
    bool up = false;  // the producer's block is readable and its readings live
    // Seconds since any reading last changed; left out while negative (no
    // producer has published yet).
    double unchangedSeconds = -1;
    std::vector<MetricReading> readings;
    std::string version;
    std::string arch;  // "x86" or "x64"
};

// The metric that carries a kind's readings: hwsensors_temperature_celsius.
std::string MetricName(const hwsensors::KindInfo& kind);

// The whole scrape: hwsensors_up, build info, the number of sources of
// each kind and, while up, one series per source. Down, it has no sensor
// series and every count is 0.
std::string SensorMetrics(const SensorMetricsInput& input);

}  // namespace hwtools
