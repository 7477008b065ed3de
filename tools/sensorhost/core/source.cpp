#include "sensorhost/core/source.h"

#include "common/numbers.h"

#include <cmath>
#include <cstdio>

namespace sensorhost {

std::string FormatValue(double value, const std::string& unit) {
    // No reading (an outage) is a dash, never printf's "nan".
    if (!std::isfinite(value)) {
        return "-";
    }
    // The places the module's own units give: hundredths of degrees and
    // volts, whole RPM.
    const hwsensors::KindInfo* kind = hwsensors::KindOfUtf8Unit(unit);
    return hwtools::FixedText(value, kind != nullptr && kind->divisor == 1 ? 0 : 2);
}

bool HasScale(const Source& s) {
    return std::isfinite(s.minLimit) && std::isfinite(s.maxLimit) && std::isfinite(s.gridDim) &&
           s.maxLimit > s.minLimit && s.gridDim > 0 && std::isfinite(static_cast<double>(s.maxLimit) - static_cast<double>(s.minLimit));
}

bool BeyondLimits(const Source& s, double value) {
    return HasScale(s) && (value < static_cast<double>(s.minLimit) || value > static_cast<double>(s.maxLimit));
}

std::string FitCells(const std::string& utf8, std::size_t cells) {
    if (DisplayWidth(utf8) <= cells) {
        return utf8;
    }
    if (cells == 0) {
        return {};
    }
    // Whole characters while they leave a cell for the "~".
    std::string out;
    std::size_t used = 0;
    for (std::size_t at = 0; at < utf8.size();) {
        char32_t c = 0;
        const std::size_t length = hwtools::NextCharacter(utf8, at, c);
        if (used + hwtools::CellsOf(c) + 1 > cells) {
            break;
        }
        out.append(utf8, at, length);
        used += hwtools::CellsOf(c);
        at += length;
    }
    return out + "~";
}

}  // namespace sensorhost
