// The host's model of a source, and how its value and texts are shown in
// every command.
#pragma once

#include <string>

#include "catalog/source_kind.h"
#include "common/text.h"

namespace sensorhost {

// One source as the host knows it, its texts already in UTF-8.
struct Source {
    int index = 0;
    // Its place among the sources of its kind: the sensor's number in the
    // block, and in its configuration key; -1 for a unit of no kind.
    int slot = -1;
    // Its name key in the configuration file (Temp0, VIN2, FAN1); empty for
    // a unit of no kind.
    std::string key;
    std::string name;
    std::string unit;
    // Told by the module's own unit bytes; null for a unit of no kind.
    const hwsensors::KindInfo* kind = nullptr;
    float minLimit = 0, maxLimit = 0, gridDim = 0;
};

// The same sensor under the same name, in two descriptions of a producer:
// its alarm goes on through a change of the other sources.
inline bool SameSensor(const Source& a, const Source& b) {
    return a.kind == b.kind && a.slot == b.slot && a.name == b.name && a.unit == b.unit;
}

// A value as people read it: two decimals, whole RPM; a dash for none.
std::string FormatValue(double value, const std::string& unit);

// Whether a value lies outside the source's scale (never for a source
// without one, or for no reading).
bool BeyondLimits(const Source& source, double value);

// Text safe to show on a terminal: control characters become "?", as in
// every output of the tools.
inline std::string Printable(const std::string& utf8) { return hwtools::WithoutControls(utf8); }
// As much of `utf8` as fits `cells` cells, ending in "~" when cut.
std::string FitCells(const std::string& utf8, std::size_t cells);
// Whether the source's limits make a scale to draw a gauge on: finite,
// lower below upper, a positive grid step.
bool HasScale(const Source& source);
using hwtools::DisplayWidth;

}  // namespace sensorhost
