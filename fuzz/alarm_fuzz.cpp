// The --alarm grammar and the lookup of the source it names, on any bytes:
// no crash, and a rule that parses holds a name and a finite threshold.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/alarm.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const hwtools::ParsedAlarm a = hwtools::ParseAlarm(text);
    if (a.rule.has_value() == !a.error.empty()) {
        std::abort();  // either a rule or a reason
    }
    static const std::vector<hwtools::NamedSource> sources = {
        {"CPU package", "Temp0"}, {"Temp1", "Temp1"}, {"+12 V", "VIN0"}, {"Pump", "FAN0"}, {"Pump", "FAN1"}, {"", ""}};
    if (a.rule) {
        if (a.rule->source.empty() || !std::isfinite(a.rule->threshold) || a.rule->text != text) {
            std::abort();
        }
        std::string error;
        const auto found = hwtools::FindNamedSource(a.rule->source, sources, error);
        if (found.has_value() == !error.empty() || (found && *found >= sources.size())) {
            std::abort();
        }
        hwtools::Breaks(*a.rule, a.rule->threshold);
    }
    // Names as long and as strange as the input, for the edit distance.
    const std::vector<hwtools::NamedSource> odd = {{text, text.substr(0, size / 2)}, {text.substr(size / 3), ""}};
    if (hwtools::NearestNames(text, odd, 3).size() > 3) {
        std::abort();
    }
    return 0;
}
