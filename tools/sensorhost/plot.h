// sensorhost plot: a recording drawn as a chart.
#pragma once

#include <string>
#include <vector>

namespace sensorhost {

struct PlotOptions {
    std::string in, out;
    std::string kind;  // "", "temps", "volts" or "fans"
    std::string from, to;
    bool force = false;  // replace an existing chart
    int width = 1200;  // of the whole picture, in pixels
    // "limits": each panel between the recording's limits; "auto": fitted
    // to the readings; "": limits, unless every source of the panel would be
    // a flat line between them (each within a tenth of their range).
    std::string scale;
    // The columns to draw, by name or key (Temp0: its kind's key prefix and
    // its place among the columns of its kind); empty: every one.
    std::vector<std::string> only;
};

// Draws the recording into a self-contained SVG; returns what it drew, for
// the tool's message. Throws hwtools::InputError ("FILE:LINE: what") for a
// recording it cannot draw, hwtools::UsageError for options that contradict
// each other, an --out that is the recording or an --only name that names
// no column, and std::runtime_error for
// an --out that exists (without `force`) or cannot be written.
std::string Plot(const PlotOptions& options);

}  // namespace sensorhost
