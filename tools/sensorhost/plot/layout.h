// sensorhost plot, its layout: where the panels go, the value range and
// grid lines of each panel, and the ticks of the time axis. Every line is
// counted as an integer with a cap, so that no range, however extreme or
// narrow, makes a loop that never ends or a chart that never stops growing.
// Platform-neutral: local time comes in as a function.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "catalog/source_kind.h"
#include "sensorhost/plot/data.h"

namespace sensorhost::plot {

// Local time minus UTC, in milliseconds, at a moment given in milliseconds
// since 1601-01-01 UTC.
using LocalOffset = std::function<double(double utcMs)>;

// A moment in local time, as the chart writes it.
enum class TimeText {
    Year,         // 2026
    Month,        // 2026-06
    Date,         // 2026-06-01
    Minute,       // 10:30
    Second,       // 10:30:15
    Millisecond,  // 10:30:15.250
};
std::string FormatLocal(double utcMs, const LocalOffset& offset, TimeText what);
// "2026-06-01 10:00:00 to 11:00:00 local time", with the second date when
// it is another day.
std::string LocalRange(double fromMs, double toMs, const LocalOffset& offset);
// The offset from UTC that the chart's times are in: "UTC+01:00", or
// "UTC+01:00 to UTC+02:00" when the range spans a change of the clocks.
std::string UtcOffsetText(double fromMs, double toMs, const LocalOffset& offset);
// The moment (UTC) that a local clock time, HH:MM or HH:MM:SS, names on the
// local day of `dayMs`; nothing for other text.
std::optional<double> ClockTimeOnDay(const std::string& text, double dayMs, const LocalOffset& offset);

inline constexpr std::size_t MaxGridLines = 13;
inline constexpr std::size_t MaxTimeTicks = 16;

// A panel's value range, finite with lower below upper and a difference
// that is finite and thousands of the doubles' steps wide, with grid lines
// at multiples of a step, each with its label.
struct ValueAxis {
    double lower = 0, upper = 1;
    std::vector<double> lines;
    std::vector<std::string> labels;  // as many as lines, each different
};
// Between a recording's limits, with lines at multiples of its grid step
// (or of a multiple of it by a power of two when the lines would crowd). A
// range that is not one, or too narrow to draw, is scaled as AutoAxis does.
ValueAxis ScaleAxis(double lower, double upper, double grid);
// A round range around the values seen; for none, 0 to 1.
ValueAxis AutoAxis(const Extent& values);

struct TimeTick {
    double at;  // milliseconds since 1601 (UTC)
    std::string label;
};
// Ticks on round local times between `from` and `to`, at a step from
// milliseconds to millennia that gives at most eight or so.
std::vector<TimeTick> TimeTicks(double from, double to, const LocalOffset& offset);

struct Panel {
    const hwsensors::KindInfo* kind = nullptr;
    std::vector<std::size_t> sources;  // indexes into the envelope's sources
    ValueAxis axis;
    double top = 0, bottom = 0;
    bool fitted = false;  // scaled to the readings, not to the recording's limits
};

// The legend's pitch: a source's name, and its lowest, mean and highest
// reading on a line under it.
inline constexpr double LegendRowHeight = 30;

// The whole picture, in pixels.
struct Chart {
    int width = 0;
    double height = 0;
    double left = 0, right = 0;  // of the time axis: right = left + pixels - 1
    std::size_t pixels = 0;
    double from = 0, to = 0;
    std::string range;  // LocalRange(from, to)
    std::vector<TimeTick> ticks;
    std::vector<Panel> panels;

    double X(double time) const;
    // A value's height in a panel; values beyond the range sit just beyond
    // its edge.
    double Y(const Panel& panel, double value) const;
};

// The pixel columns of the time axis in a picture `width` pixels wide.
std::size_t PixelsFor(int width);
// The chart of `panels` (kind, sources and axis given) over from..to:
// panels one under another, each tall enough for its legend (a
// LegendRowHeight per source).
Chart LayOut(int width, double from, double to, std::vector<Panel> panels, const LocalOffset& offset);

}  // namespace sensorhost::plot
