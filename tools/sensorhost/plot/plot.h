// sensorhost plot: a recording drawn as a chart.
#pragma once

#include <string>
#include <vector>

namespace sensorhost {

struct PlotOptions {
    // The recordings: files, or folders of them (their *.csv files), drawn
    // as one recording in the order of their first rows' times.
    std::vector<std::string> inputs;
    std::string out;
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
    unsigned threads = 0;  // that read the rows; 0: one per core, up to a few
};

// Draws the recording into a self-contained SVG; returns what it drew, for
// the tool's message. Throws hwtools::InputError ("FILE:LINE: what") for a
// recording it cannot draw (or recordings that do not agree),
// hwtools::UsageError for options that contradict each other, an --out that
// is a recording or an --only name that names no column, and
// std::runtime_error for
// an --out that exists (without `force`) or cannot be written.
std::string Plot(const PlotOptions& options);

}  // namespace sensorhost
