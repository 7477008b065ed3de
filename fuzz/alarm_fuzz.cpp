// The --alarm grammar and the lookup of the source it names, on any bytes:
// no crash, and a rule that parses holds a name, a finite threshold and a
// hold and margin of zero or more. The same bytes as a configuration file's
// text (each byte a character, and byte pairs as UTF-16) through the
// [Thresholds] reader: every rule and problem on a line of the file, in
// order, each rule's line reading back as the same rule; and a tracker fed
// the rule's own series never ends an alarm it did not start.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/alarm.h"
#include "common/alarm_tracker.h"
#include "common/thresholds.h"

namespace {

void CheckSection(const std::vector<hwsensors::ProfileChar>& text) {
    std::size_t lines = 1;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) {
            ++lines;
        }
    }
    const hwtools::ThresholdSection s = hwtools::ReadThresholdSection(text.data(), text.size());
    std::size_t last = s.header;
    if (s.header > lines) {
        std::abort();
    }
    for (const hwtools::ThresholdRule& r : s.rules) {
        if (r.line <= last || r.line > lines) {
            std::abort();
        }
        last = r.line;
        const hwtools::ParsedAlarm again = hwtools::ParseAlarm(r.rule.text);
        if (!again.rule || again.rule->source != r.rule.source || again.rule->threshold != r.rule.threshold ||
            again.rule->holdSeconds != r.rule.holdSeconds || again.rule->margin != r.rule.margin) {
            std::abort();
        }
    }
    for (const hwtools::ThresholdProblem& p : s.problems) {
        if (p.line == 0 || p.line > lines || p.message.empty()) {
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const hwtools::ParsedAlarm a = hwtools::ParseAlarm(text);
    if (a.rule.has_value() == !a.error.empty()) {
        std::abort();  // either a rule or a reason
    }
    static const std::vector<hwtools::NamedSource> sources = {
        {"CPU package", "Temp0"}, {"Temp1", "Temp1"}, {"+12 V", "VIN0"}, {"Pump", "FAN0"}, {"Pump", "FAN1"}, {"", ""}};
    if (a.rule) {
        if (a.rule->source.empty() || !std::isfinite(a.rule->threshold) || a.rule->text != text ||
            !std::isfinite(a.rule->holdSeconds) || !(a.rule->holdSeconds >= 0) || !std::isfinite(a.rule->margin) ||
            !(a.rule->margin >= 0)) {
            std::abort();
        }
        std::string error;
        const auto found = hwtools::FindNamedSource(a.rule->source, sources, error);
        if (found.has_value() == !error.empty() || (found && *found >= sources.size())) {
            std::abort();
        }
        hwtools::Breaks(*a.rule, a.rule->threshold);
        // The input's bytes as readings around the threshold, a second
        // apart, with a gap for every 0xFF.
        hwtools::AlarmTracker tracker(*a.rule);
        bool holds = false;
        for (std::size_t i = 0; i < size; ++i) {
            const double value = data[i] == 0xFF ? NAN : a.rule->threshold + (static_cast<int>(data[i]) - 128) / 16.0;
            const hwtools::AlarmChange change = tracker.Feed(static_cast<double>(i), value);
            if ((change == hwtools::AlarmChange::Started && holds) || (change == hwtools::AlarmChange::Ended && !holds)) {
                std::abort();
            }
            holds = tracker.Holds();
        }
    }
    std::vector<hwsensors::ProfileChar> bytes(data, data + size), pairs;
    CheckSection(bytes);
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        pairs.push_back(static_cast<hwsensors::ProfileChar>(data[i] | (data[i + 1] << 8)));
    }
    CheckSection(pairs);
    // Names as long and as strange as the input, for the edit distance.
    const std::vector<hwtools::NamedSource> odd = {{text, text.substr(0, size / 2)}, {text.substr(size / 3), ""}};
    if (hwtools::NearestNames(text, odd, 3).size() > 3) {
        std::abort();
    }
    return 0;
}
