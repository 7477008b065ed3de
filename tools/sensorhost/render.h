// How sources and their values are shown: the list, the gauges, CSV and JSON.
#pragma once

#include <string>
#include <vector>

#include "catalog/source_kind.h"

namespace sensorhost {

// One source as the host knows it, its texts already in UTF-8.
struct Source {
    int index = 0;
    std::string name;
    std::string unit;
    // Told by the module's own unit bytes; null for a unit of no kind.
    const hwsensors::KindInfo* kind = nullptr;
    float minLimit = 0, maxLimit = 0, gridDim = 0;
};

std::string FormatValue(double value, const std::string& unit);
// JSON's number: the shortest text that reads back as the same double, or
// null for a value that is not finite, which JSON has no word for.
std::string JsonNumber(double value);

// A bar of `width` cells between the source's limits, with a mark at every
// grid step; '<' or '>' at the end when the value lies outside the scale.
std::string Gauge(const Source& source, double value, int width);

// The list, with each source's configuration key beside its name.
std::string ListTable(const std::vector<Source>& sources, const std::vector<std::string>& keys);

// One frame of watch, fitted to a window of `width` by `height` cells (0 for
// no limit): no line reaches the last column, and the frame leaves the last
// row free, so a console never wraps or scrolls it. With more sources than
// rows they go into columns of shorter rows, and what still does not fit is
// counted in a last "+N more" line.
std::vector<std::string> WatchFrame(const std::string& header, const std::vector<Source>& sources,
                                    const std::vector<double>& values, int width, int height);

// Text safe to show on a terminal: control characters become "?".
std::string Printable(const std::string& utf8);
// The first `cells` code points of `utf8`, ending in "~" when cut.
std::string FitCells(const std::string& utf8, std::size_t cells);
// Whether the source's limits make a scale to draw a gauge on: finite,
// lower below upper, a positive grid step.
bool HasScale(const Source& source);

std::string JsonLine(const std::string& time, bool stale, const std::vector<Source>& sources,
                     const std::vector<double>& values);

// The current time as ISO 8601 UTC with milliseconds.
std::string UtcNow();
// Display width of UTF-8 text, counting code points.
std::size_t DisplayWidth(const std::string& utf8);

}  // namespace sensorhost
