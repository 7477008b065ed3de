#include "sensorhost/plot/layout.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "common/numbers.h"
#include "common/csv.h"
#include "common/recording.h"

namespace sensorhost::plot {
namespace {

constexpr double DayMs = 86400000.0;
// Of the picture's width: the value labels on the left, the legend on the right.
constexpr double LabelMargin = 64;
constexpr int LegendWidth = 250;
// Times as far as the recording's calendar writes them (TimeBound); beyond,
// a text would be no date at all.
// Values beyond this are drawn at the edge of their panel, so that the
// difference of a range's ends is always finite.
constexpr double ValueBound = 0x1p1020;

double Clamp(double v, double bound) { return std::clamp(v, -bound, bound); }

double LocalMs(double utcMs, const LocalOffset& offset) {
    const double shift = offset ? offset(utcMs) : 0.0;
    return utcMs + (std::isfinite(shift) ? shift : 0.0);
}

// The moment (UTC) of a local time; at a change of the offset the one that
// the offset after the change gives.
double UtcOf(double localMs, const LocalOffset& offset) {
    if (!offset) {
        return localMs;
    }
    const auto shift = [&](double utc) {
        const double s = offset(utc);
        return std::isfinite(s) ? s : 0.0;
    };
    return localMs - shift(localMs - shift(localMs));
}

// "YYYY-MM-DD" and "HH:MM:SS.mmm" of a local time, by the recording's own
// calendar.
struct LocalParts {
    std::string date, clock;
};
LocalParts PartsOf(double localMs) {
    const std::string text = hwtools::FormatUtcTime(Clamp(localMs, TimeBound));
    const std::size_t t = text.find('T');
    return {text.substr(0, t), text.substr(t + 1, 12)};
}

std::string Significant(double value, int digits) { return hwtools::SignificantText(value, digits); }

// A round step (1, 2, 2.5 or 5 times a power of ten) that cuts `range`
// into about `wanted` parts.
double NiceStep(double range, int wanted) {
    const double raw = range / wanted;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    for (const double m : {1.0, 2.0, 2.5, 5.0}) {
        if (m * magnitude >= raw) {
            return m * magnitude;
        }
    }
    return 10 * magnitude;
}

// The narrowest range that the doubles draw at a magnitude: 2^40 of their
// steps, so that the lines of the grid and the pixels of a panel's height
// each fall on values of their own. A constant gets a range of at least 1
// around it, a range of its own.
double LeastRange(double lower, double upper) {
    const double magnitude = std::max(std::fabs(lower), std::fabs(upper));
    return std::max(magnitude * 0x1p-40, lower == upper ? 1.0 : 1e-200);
}

// The lines of the grid: multiples of `step` (or of a multiple of it by a
// power of two when they would crowd), counted as integers up to the cap.
void AddLines(ValueAxis& axis, double step) {
    const double range = axis.upper - axis.lower;
    if (!(step > 0) || !std::isfinite(step)) {
        step = NiceStep(range, 5);
    }
    // In logarithms, since range / step itself may overflow.
    const double crowd = std::log2(range) - std::log2(step) - std::log2(static_cast<double>(MaxGridLines - 1));
    if (crowd > 0) {
        step = std::ldexp(step, static_cast<int>(std::ceil(crowd)));
    }
    for (int i = 0; i < 4 && range / step > static_cast<double>(MaxGridLines - 1); ++i) {
        step *= 2;
    }
    if (!std::isfinite(step)) {
        return;
    }
    // A hair of tolerance, so that a limit that is a multiple of the step
    // but not quite by rounding still gets its line.
    const double first = std::ceil(axis.lower / step - 1e-9), last = std::floor(axis.upper / step + 1e-9);
    for (std::size_t i = 0; i < MaxGridLines && first + static_cast<double>(i) <= last; ++i) {
        // first + 0.0 is +0 where ceil gave -0, so that no label reads "-0".
        const double v = (first + static_cast<double>(i)) * step;
        if (axis.lines.empty() || v > axis.lines.back()) {
            axis.lines.push_back(std::clamp(v, axis.lower, axis.upper));
        }
    }
    // As many digits as it takes to tell the lines apart.
    for (int precision = 9; precision <= 17; ++precision) {
        axis.labels.clear();
        for (const double v : axis.lines) {
            axis.labels.push_back(Significant(v, precision));
        }
        if (std::adjacent_find(axis.labels.begin(), axis.labels.end()) == axis.labels.end()) {
            break;
        }
    }
}

ValueAxis Fitted(double lower, double upper) {
    lower = Clamp(lower, ValueBound), upper = Clamp(upper, ValueBound);
    const double least = LeastRange(lower, upper);
    if (upper - lower < least) {
        const double middle = lower / 2 + upper / 2;
        lower = middle - least / 2, upper = middle + least / 2;
    }
    const double step = NiceStep(upper - lower, 5);
    ValueAxis axis;
    axis.lower = std::floor(lower / step) * step;
    axis.upper = std::ceil(upper / step) * step;
    if (!(axis.upper > axis.lower)) {
        axis.lower = lower, axis.upper = upper;
    }
    AddLines(axis, step);
    return axis;
}

struct Step {
    double ms;   // the step, or for months its mean length
    int months;  // 0 for a step of fixed length
    TimeText label;
};

constexpr double MonthMs = 30.436875 * DayMs;

const Step Steps[] = {
    {10, 0, TimeText::Millisecond}, {20, 0, TimeText::Millisecond}, {50, 0, TimeText::Millisecond},
    {100, 0, TimeText::Millisecond}, {200, 0, TimeText::Millisecond}, {500, 0, TimeText::Millisecond},
    {1e3, 0, TimeText::Second}, {2e3, 0, TimeText::Second}, {5e3, 0, TimeText::Second},
    {10e3, 0, TimeText::Second}, {15e3, 0, TimeText::Second}, {30e3, 0, TimeText::Second},
    {60e3, 0, TimeText::Minute}, {120e3, 0, TimeText::Minute}, {300e3, 0, TimeText::Minute},
    {600e3, 0, TimeText::Minute}, {900e3, 0, TimeText::Minute}, {1800e3, 0, TimeText::Minute},
    {3600e3, 0, TimeText::Minute}, {7200e3, 0, TimeText::Minute}, {10800e3, 0, TimeText::Minute},
    {21600e3, 0, TimeText::Minute}, {43200e3, 0, TimeText::Minute},
    // Days and weeks count from 1601-01-01, a Monday.
    {DayMs, 0, TimeText::Date}, {2 * DayMs, 0, TimeText::Date}, {7 * DayMs, 0, TimeText::Date},
    {MonthMs, 1, TimeText::Month}, {2 * MonthMs, 2, TimeText::Month}, {3 * MonthMs, 3, TimeText::Month},
    {6 * MonthMs, 6, TimeText::Month},
    {12 * MonthMs, 12, TimeText::Year}, {24 * MonthMs, 24, TimeText::Year}, {60 * MonthMs, 60, TimeText::Year},
    {120 * MonthMs, 120, TimeText::Year}, {240 * MonthMs, 240, TimeText::Year}, {600 * MonthMs, 600, TimeText::Year},
    {1200 * MonthMs, 1200, TimeText::Year}, {2400 * MonthMs, 2400, TimeText::Year},
    {6000 * MonthMs, 6000, TimeText::Year}, {12000 * MonthMs, 12000, TimeText::Year},
    {24000 * MonthMs, 24000, TimeText::Year}, {60000 * MonthMs, 60000, TimeText::Year},
    {120000 * MonthMs, 120000, TimeText::Year},
};

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0); }

// The local time that a count of months from year 0 names at its first day's
// midnight; nothing outside the recording's calendar (1601 to 9999).
std::optional<double> MonthStart(std::int64_t months) {
    const std::int64_t year = FloorDiv(months, 12), month = months - year * 12 + 1;
    if (year < 1601 || year > 9999) {
        return std::nullopt;
    }
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-01T00:00:00.000Z", static_cast<int>(year), static_cast<int>(month));
    return hwtools::ParseUtcTime(text);
}

}  // namespace

std::string FormatLocal(double utcMs, const LocalOffset& offset, TimeText what) {
    const LocalParts p = PartsOf(LocalMs(utcMs, offset));
    switch (what) {
    case TimeText::Year: return p.date.substr(0, p.date.size() - 6);
    case TimeText::Month: return p.date.substr(0, p.date.size() - 3);
    case TimeText::Date: return p.date;
    case TimeText::Minute: return p.clock.substr(0, 5);
    case TimeText::Second: return p.clock.substr(0, 8);
    case TimeText::Millisecond: break;
    }
    return p.clock;
}

std::string LocalRange(double fromMs, double toMs, const LocalOffset& offset) {
    const std::string firstDate = FormatLocal(fromMs, offset, TimeText::Date);
    const std::string lastDate = FormatLocal(toMs, offset, TimeText::Date);
    return firstDate + " " + FormatLocal(fromMs, offset, TimeText::Second) + " to " +
           (lastDate != firstDate ? lastDate + " " : std::string()) + FormatLocal(toMs, offset, TimeText::Second) +
           " local time";
}

namespace {

std::string OffsetAt(double utcMs, const LocalOffset& offset) {
    // Offsets are whole minutes; one that is not a number counts as none.
    const double ms = offset(utcMs);
    const long minutes = std::isfinite(ms) ? std::lround(ms / 60000.0) : 0;
    const long away = minutes < 0 ? -minutes : minutes;
    const auto two = [](long n) { return std::string(n < 10 ? "0" : "") + std::to_string(n); };
    return std::string("UTC") + (minutes < 0 ? "-" : "+") + two(away / 60) + ":" + two(away % 60);
}

}  // namespace

std::string UtcOffsetText(double fromMs, double toMs, const LocalOffset& offset) {
    const std::string first = OffsetAt(fromMs, offset), last = OffsetAt(toMs, offset);
    return first == last ? first : first + " to " + last;
}

std::optional<double> ClockTimeOnDay(const std::string& text, double dayMs, const LocalOffset& offset) {
    // HH:MM or HH:MM:SS, one or two digits each.
    unsigned parts[3] = {0, 0, 0};
    std::size_t count = 0, digits = 0;
    for (const char c : text) {
        if (c >= '0' && c <= '9' && digits < 2) {
            parts[count] = parts[count] * 10 + static_cast<unsigned>(c - '0');
            ++digits;
        } else if (c == ':' && digits > 0 && count < 2) {
            ++count;
            digits = 0;
        } else {
            return std::nullopt;
        }
    }
    if (digits == 0 || count == 0 || parts[0] > 23 || parts[1] > 59 || parts[2] > 59 || !std::isfinite(dayMs)) {
        return std::nullopt;
    }
    const double midnight = std::floor(LocalMs(dayMs, offset) / DayMs) * DayMs;
    return UtcOf(midnight + ((parts[0] * 60.0 + parts[1]) * 60.0 + parts[2]) * 1000.0, offset);
}

ValueAxis ScaleAxis(double lower, double upper, double grid) {
    if (!(std::isfinite(lower) && std::isfinite(upper) && lower < upper)) {
        return AutoAxis(Extent{});
    }
    if (!std::isfinite(upper - lower) || upper - lower < LeastRange(lower, upper) ||
        std::max(std::fabs(lower), std::fabs(upper)) > ValueBound) {
        return Fitted(lower, upper);
    }
    ValueAxis axis;
    axis.lower = lower, axis.upper = upper;
    AddLines(axis, grid);
    return axis;
}

ValueAxis AutoAxis(const Extent& values) {
    if (values.Empty() || !std::isfinite(values.min) || !std::isfinite(values.max)) {
        return Fitted(0, 1);
    }
    return Fitted(values.min, values.max);
}

std::vector<TimeTick> TimeTicks(double from, double to, const LocalOffset& offset) {
    std::vector<TimeTick> ticks;
    from = Clamp(from, TimeBound), to = Clamp(to, TimeBound);
    if (!(to > from)) {
        return ticks;
    }
    const double span = to - from;
    const Step* step = &Steps[std::size(Steps) - 1];
    for (const Step& s : Steps) {
        if (span / s.ms <= 8) {
            step = &s;
            break;
        }
    }
    const auto add = [&](double at) {
        // A change of the offset may name one local time twice, or skip it.
        if (at >= from && at <= to && (ticks.empty() || at > ticks.back().at)) {
            ticks.push_back({at, FormatLocal(at, offset, step->label)});
        }
    };
    const double start = LocalMs(from, offset);
    // More candidates than ticks, for the local times that a change of the
    // offset skips; never an unbounded loop.
    const std::size_t candidates = MaxTimeTicks + 8;
    if (step->months == 0) {
        const double first = std::ceil(start / step->ms);
        for (std::size_t i = 0; i < candidates && ticks.size() < MaxTimeTicks; ++i) {
            const double at = UtcOf((first + static_cast<double>(i)) * step->ms, offset);
            if (at > to) {
                break;
            }
            add(at);
        }
        return ticks;
    }
    const LocalParts p = PartsOf(start);
    const std::size_t dash = p.date.find('-', 1);
    const std::int64_t year = std::stoll(p.date.substr(0, dash));
    const std::int64_t month = std::stoll(p.date.substr(dash + 1, 2));
    std::int64_t months = year * 12 + month - 1;
    if (const auto begin = MonthStart(months); !begin || *begin < start) {
        ++months;  // the next month's start is the first candidate
    }
    months = FloorDiv(months + step->months - 1, step->months) * step->months;
    for (std::size_t i = 0; i < candidates && ticks.size() < MaxTimeTicks; ++i) {
        const std::int64_t m = months + static_cast<std::int64_t>(i) * step->months;
        const auto local = MonthStart(m);
        if (!local) {
            if (FloorDiv(m, 12) > 9999) {
                break;
            }
            continue;
        }
        const double at = UtcOf(*local, offset);
        if (at > to) {
            break;
        }
        add(at);
    }
    return ticks;
}

double Chart::X(double time) const {
    if (!(to > from)) {
        return left;
    }
    const double f = std::clamp((time - from) / (to - from), 0.0, 1.0);
    return left + (std::isnan(f) ? 0.0 : f) * static_cast<double>(pixels - 1);
}

double Chart::Y(const Panel& panel, double value) const {
    const double f = std::clamp((value - panel.axis.lower) / (panel.axis.upper - panel.axis.lower), -0.01, 1.01);
    return panel.bottom - (std::isnan(f) ? 0.0 : f) * (panel.bottom - panel.top);
}

std::size_t PixelsFor(int width) {
    return static_cast<std::size_t>(std::max(width - static_cast<int>(LabelMargin) - LegendWidth, 2));
}

Chart LayOut(int width, double from, double to, std::vector<Panel> panels, const LocalOffset& offset) {
    Chart c;
    c.pixels = PixelsFor(width);
    // The value labels' margin, wider (and the picture with it) for labels
    // that need many digits to tell their lines apart.
    std::size_t longest = 0;
    for (const Panel& p : panels) {
        for (const std::string& label : p.axis.labels) {
            longest = std::max(longest, label.size());
        }
    }
    c.left = std::max(LabelMargin, std::ceil(10 + 7.7 * static_cast<double>(longest)));
    c.width = width + static_cast<int>(c.left - LabelMargin);
    c.right = c.left + static_cast<double>(c.pixels - 1);
    c.from = from, c.to = to;
    // The chart names its offset, as watch and record do their clocks'.
    c.range = LocalRange(from, to, offset) + ", " + UtcOffsetText(from, to, offset);
    c.ticks = TimeTicks(from, to, offset);
    double y = 40;
    for (Panel& p : panels) {
        p.top = y + 24;
        p.bottom = p.top + std::max(200.0, LegendRowHeight * static_cast<double>(p.sources.size()));
        y = p.bottom + 40;
    }
    c.height = y + 10;
    c.panels = std::move(panels);
    return c;
}

}  // namespace sensorhost::plot
