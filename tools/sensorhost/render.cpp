/*
 * Turns sources, values and times into text: the watch screen, the list table, gauges, JSON and
 * clock strings. Layout is measured in console cells, not bytes, so the tables build their columns
 * by replacing control characters with Printable, cutting with FitCells and filling up with Pad.
 * WatchFrame returns its lines together with highlights that refer to them by line and column, so
 * the two have to change together. HasScale decides for gauges, limits and warnings alike whether
 * a source's limits can be used. RunningExtremes is the one part that keeps state from call to
 * call.
 */
#include "sensorhost/render.h"

#include "common/csv.h"
#include "common/numbers.h"

#include <windows.h>

#include <cmath>
#include <algorithm>
#include <cstdio>

namespace sensorhost {
namespace {

// Fills up by display cells, so names with wide or multi-byte characters still line up. A text
// that is too wide comes back whole; a column that must hold needs FitCells first.
std::string Pad(const std::string& text, std::size_t width, bool right = false) {
    const std::size_t w = DisplayWidth(text);
    if (w >= width) {
        return text;
    }
    const std::string padding(width - w, ' ');
    return right ? padding + text : text + padding;
}

std::string Fixed(double value, int decimals) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}


}  // namespace

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        const auto c = static_cast<unsigned char>(ch);
        // DEL and the C1 controls too, which JSON lets through raw: sample's
        // JSON goes to terminals, which obey them.
        if (c == 0x7F || (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                          static_cast<unsigned char>(text[i + 1]) < 0xA0)) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04x", c == 0x7F ? 0x7Fu : static_cast<unsigned char>(text[++i]));
            out += buffer;
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            // Needs the unsigned `c`: as a signed char, bytes of UTF-8 above 0x7F would be
            // negative and be escaped one by one.
            if (c < 0x20) {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
                out += buffer;
            } else {
                out += ch;
            }
        }
    }
    return out + "\"";
}



std::string FormatValue(double value, const std::string& unit) {
    return Fixed(value, unit == "RPM" ? 0 : 2);
}

// JSON has no NaN or infinity, so a value without a number is written as null.
std::string JsonNumber(double value) {
    return std::isfinite(value) ? hwtools::ShortestText(value) : std::string("null");
}

// What the users of a scale rely on: the span is finite and above zero, so Gauge can divide by it,
// and the grid step is positive.
bool HasScale(const Source& s) {
    return std::isfinite(s.minLimit) && std::isfinite(s.maxLimit) && std::isfinite(s.gridDim) &&
           s.maxLimit > s.minLimit && s.gridDim > 0 && std::isfinite(static_cast<double>(s.maxLimit) - static_cast<double>(s.minLimit));
}

std::string Gauge(const Source& s, double value, int width) {
    const double min = s.minLimit, max = s.maxLimit, grid = s.gridDim;
    if (!HasScale(s) || width < 3) {
        // As many blanks as a drawn gauge takes with its brackets, so what follows on the line
        // stays in its column.
        return std::string(static_cast<std::size_t>(width > 0 ? width : 0) + 2, ' ');
    }
    const double span = max - min;
    double fraction = (value - min) / span;
    // A missing value draws an empty bar; it is neither below nor above the limits, so it gets no
    // '<' or '>' either.
    if (std::isnan(fraction)) {
        fraction = 0;
    }
    // Clamped before rounding, so the bar never leaves its cells, even for an infinite value. On a
    // scale of 0 to 100 with 20 cells, 40 fills 0.4 * 20 = 8.
    const long filled = std::lround(std::fmin(std::fmax(fraction, 0.0), 1.0) * width);
    std::string cells(static_cast<std::size_t>(width), '.');
    for (long i = 0; i < filled; ++i) {
        cells[static_cast<std::size_t>(i)] = '=';
    }
    // Grid marks only while they stay at least three cells apart; a step of
    // 0 or a negative one draws none.
    if (grid > 0 && span / grid <= width / 3.0) {
        // The small margin drops a last mark that belongs on the upper limit but falls just short
        // of it through the rounding of repeated additions.
        for (double mark = min + grid; mark < max - grid * 1e-6; mark += grid) {
            const auto cell = std::lround((mark - min) / span * width);
            if (cell > 0 && cell < width) {
                auto& c = cells[static_cast<std::size_t>(cell)];
                // A mark stays visible on either ground: with 8 cells filled, cell 5 shows '|' and
                // cell 10 ':'.
                c = cell < filled ? '|' : ':';
            }
        }
    }
    // Written last, so that the arrow replaces whatever the bar or a grid mark left in the end
    // cell.
    if (value < min) {
        cells.front() = '<';
    } else if (value > max) {
        cells.back() = '>';
    }
    return "[" + cells + "]";
}

std::string ListTable(const std::vector<Source>& sources, const std::vector<std::string>& keys, int width) {
    std::size_t nameWidth = 4;
    for (const Source& s : sources) {
        nameWidth = std::max(nameWidth, DisplayWidth(Printable(s.name)));
    }
    // Everything but the name takes 55 columns; the last column stays free,
    // where a console would wrap.
    constexpr std::size_t others = 5 + 2 + 2 + 6 + 2 + 4 + 2 + 10 + 2 + 10 + 2 + 8;
    // A width of 0 or less sets no limit, and names keep their full length. At 80 columns the room
    // is 79 and names get up to 24. The comparison with `others` comes before the subtraction
    // because both are unsigned.
    if (width > 0) {
        const auto room = static_cast<std::size_t>(width - 1);
        nameWidth = std::max<std::size_t>(4, std::min(nameWidth, room > others ? room - others : 4));
    }
    std::string out = Pad("#", 5, true) + "  " + Pad("Name", nameWidth) + "  " + Pad("Key", 6) + "  " + Pad("Unit", 4) +
                      "  " + Pad("Lower", 10, true) + "  " + Pad("Upper", 10, true) + "  " + Pad("Grid", 8, true) + "\n";
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const Source& s = sources[i];
        // The name is cut and then padded, so the columns after it hold. A source beyond the end
        // of `keys` gets a blank key.
        out += Pad(std::to_string(s.index), 5, true) + "  " + Pad(FitCells(Printable(s.name), nameWidth), nameWidth) +
               "  " + Pad(i < keys.size() ? keys[i] : "", 6) + "  " + Pad(s.unit, 4) + "  " +
               Pad(hwtools::LimitText(s.minLimit), 10, true) + "  " + Pad(hwtools::LimitText(s.maxLimit), 10, true) +
               "  " + Pad(hwtools::LimitText(s.gridDim), 8, true) + "\n";
    }
    if (sources.empty()) {
        out += "  (the producer publishes no sensors)\n";
    }
    return out;
}

// A value on a limit is not beyond it, and a NaN fails both comparisons, so a missing reading
// raises no warning.
bool BeyondLimits(const Source& s, double value) {
    return HasScale(s) && (value < static_cast<double>(s.minLimit) || value > static_cast<double>(s.maxLimit));
}

void RunningExtremes::Add(const std::vector<double>& values) {
    // Another number of values means that positions no longer stand for the same sources, so all
    // extremes start over.
    if (values.size() != perSource_.size()) {
        perSource_.assign(values.size(), Extremes{});
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double v = values[i];
        // A missing reading leaves the source's count alone, so a count of 0 means that it has had
        // no reading yet.
        if (std::isnan(v)) {
            continue;
        }
        Extremes& e = perSource_[i];
        // The first value sets both ends; the zeros or whatever else they held before do not take
        // part.
        e.min = e.count == 0 ? v : std::fmin(e.min, v);
        e.max = e.count == 0 ? v : std::fmax(e.max, v);
        e.sum += v;
        ++e.count;
    }
}

std::string Printable(const std::string& utf8) {
    std::string out;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        // In valid UTF-8 the byte after C2 is 80 to BF, so a test for less than A0 picks out the
        // C1 controls. Both bytes become a single '?'.
        const bool c1 = c == 0xC2 && i + 1 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) < 0xA0;
        if (c < 0x20 || c == 0x7F) {
            out += '?';
        } else if (c1) {
            out += '?';
            ++i;
        } else {
            out += utf8[i];
        }
    }
    return out;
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
        // The 1 keeps a cell free for the "~": "temperature" in 6 cells becomes "tempe~". A
        // character two cells wide may not fit the last place, which leaves the result a cell
        // short; callers that need the full width pad it.
        if (used + hwtools::CellsOf(c) + 1 > cells) {
            break;
        }
        out.append(utf8, at, length);
        used += hwtools::CellsOf(c);
        at += length;
    }
    return out + "~";
}

// Chooses between two layouts: one source a row with as many extras as fit, or several columns
// when there are more sources than rows. `values` must hold one value for each source. Lines are
// composed first, their highlights recorded, and then pushed.
WatchScreen WatchFrame(const std::string& header, const std::vector<Source>& sources,
                       const std::vector<double>& values, int width, int height, const WatchMarks& marks) {
    // The last column stays free: a console that wraps there would break
    // every row in two.
    const std::size_t cells = width > 1 ? static_cast<std::size_t>(width - 1) : 1000;
    WatchScreen screen;
    std::vector<std::string>& lines = screen.lines;
    lines.push_back(FitCells(header, cells));
    std::size_t longestName = 4, longestLimits = 0;
    std::vector<std::string> names, limits;
    for (const Source& s : sources) {
        names.push_back(Printable(s.name));
        longestName = std::max(longestName, DisplayWidth(names.back()));
        limits.push_back(HasScale(s) ? hwtools::LimitText(s.minLimit) + ".." + hwtools::LimitText(s.maxLimit) : "");
        longestLimits = std::max(longestLimits, limits.back().size());
    }
    // The marks are optional: a null pointer or a list shorter than the sources means no alarm,
    // and the extremes are looked up in the same way.
    const auto alarmed = [&](std::size_t i) { return marks.alarms != nullptr && i < marks.alarms->size() && (*marks.alarms)[i]; };
    const auto extremes = [&](std::size_t i) -> const Extremes* {
        if (marks.extremes == nullptr || i >= marks.extremes->size() || (*marks.extremes)[i].count == 0) {
            return nullptr;
        }
        return &(*marks.extremes)[i];
    };
    // A value's colour: an alarm outranks a value beyond the scale.
    // `column`: where the value's 9 cells start; only its digits are coloured.
    const auto emphasise = [&](std::size_t i, std::size_t column) {
        const std::size_t digits = std::min<std::size_t>(9, FormatValue(values[i], sources[i].unit).size());
        // Values are aligned right in 9 cells, so "45.50" starts 4 cells in. One longer than 9 is
        // coloured from the column's start.
        column += 9 - digits;
        const std::size_t width_ = digits;
        if (alarmed(i)) {
            screen.highlights.push_back({lines.size(), column, width_, Emphasis::Alarm});
        } else if (BeyondLimits(sources[i], values[i])) {
            screen.highlights.push_back({lines.size(), column, width_, Emphasis::BeyondLimits});
        }
    };
    // Rows for sources: all but the header and the free last row.
    const std::size_t rows = height > 2 ? static_cast<std::size_t>(height - 2) : 1000000;
    constexpr std::size_t valueCells = 9 + 1 + 4;
    const auto value = [&](std::size_t i) {
        return Pad(FormatValue(values[i], sources[i].unit), 9, true) + " " + Pad(Printable(sources[i].unit), 4);
    };
    // Adds a line cut to the width, and colours only what it still shows.
    const auto push = [&](std::string line) {
        // Trailing blanks go before the cut, or a line too long by its padding alone would end in
        // a "~".
        while (!line.empty() && line.back() == ' ') {
            line.pop_back();
        }
        line = FitCells(line, cells);
        const std::size_t shown = DisplayWidth(line);
        for (Highlight& h : screen.highlights) {
            // Touches the highlights of this line alone. One that is cut off entirely stays in the
            // list with 0 cells, so whoever draws them has to accept that.
            if (h.line == lines.size() && h.column + h.cells > shown) {
                h.cells = h.column < shown ? shown - h.column : 0;
            }
        }
        lines.push_back(line);
    };

    if (sources.size() <= rows) {
        // One source a row: index, name, value, unit, then the extremes, a
        // gauge and the limits as far as the width allows.
        std::size_t nameWidth = std::min(longestName, cells > 30 ? cells - 30 : std::size_t{4});
        nameWidth = std::max<std::size_t>(nameWidth, 4);
        const std::size_t fixed = 3 + 2 + nameWidth + 2 + valueCells;
        const std::size_t limitsPart = longestLimits > 0 ? longestLimits + 2 : 0;
        // Extremes in the value's own format, as wide as the widest of them.
        std::size_t statCells = 0;
        bool anyExtremes = false;
        for (std::size_t i = 0; i < sources.size(); ++i) {
            if (const Extremes* e = extremes(i)) {
                anyExtremes = true;
                for (const double v : {e->min, e->Average(), e->max}) {
                    statCells = std::max(statCells, FormatValue(v, sources[i].unit).size());
                }
            }
        }
        const std::size_t statsPart = anyExtremes ? 3 * (statCells + 2) : 0;
        constexpr std::size_t minGauge = 10, gaugeFrame = 1 + 2;  // a blank and the brackets
        constexpr std::size_t gaugeWithLimits = 20;  // below this the limits go first
        // Extras are given out in order: a gauge first, then the extremes if 10 gauge cells
        // remain, then the limits if 20 remain. With 119 cells, names of 20, extremes 5 wide and
        // limits of 8, the room is 78, the gauge starts at 75, goes to 54 after the extremes and
        // to 44 after the limits, and is then capped.
        std::size_t room = cells > fixed ? cells - fixed : 0;
        bool showStats = false, showLimits = false;
        std::size_t gauge = 0;
        if (room >= minGauge + gaugeFrame) {
            gauge = room - gaugeFrame;
            if (statsPart > 0 && gauge >= minGauge + statsPart) {
                showStats = true;
                gauge -= statsPart;
            }
            if (limitsPart > 0 && gauge >= gaugeWithLimits + limitsPart) {
                showLimits = true;
                gauge -= limitsPart;
            }
            gauge = std::min(gauge, MaxGaugeCells);
        } else if (statsPart > 0 && room >= statsPart) {
            showStats = true;
        }
        const std::size_t statsColumn = fixed;
        // Strictly fewer sources than rows, so the line of titles pushes no source off the screen.
        if (showStats && sources.size() < rows) {
            // Titles over the extremes, while a row is to spare.
            std::string titles(statsColumn, ' ');
            for (const char* t : {"min", "avg", "max"}) {
                titles += "  " + Pad(t, statCells, true);
            }
            push(titles);
        }
        for (std::size_t i = 0; i < sources.size(); ++i) {
            std::string line = Pad(std::to_string(sources[i].index), 3, true) + "  " +
                               Pad(FitCells(names[i], nameWidth), nameWidth) + "  " + value(i);
            if (showStats) {
                const Extremes* e = extremes(i);
                // The zeros merely keep the loop at three turns; a source without extremes gets
                // three blank cells, which holds the gauge in its column.
                for (const double v : {e ? e->min : 0.0, e ? e->Average() : 0.0, e ? e->max : 0.0}) {
                    line += "  " + Pad(e ? FormatValue(v, sources[i].unit) : "", statCells, true);
                }
            }
            if (gauge > 0) {
                line += " " + Gauge(sources[i], values[i], static_cast<int>(gauge));
                if (showLimits && !limits[i].empty()) {
                    line += "  " + limits[i];
                }
            }
            if (alarmed(i)) {
                // Replaces the line's first cell instead of adding one, so neither the columns nor
                // the highlights shift.
                line[0] = '!';
            }
            emphasise(i, 3 + 2 + nameWidth + 2);
            push(line);
        }
        return screen;
    }

    // Columns of "index name value unit", names as long as the columns
    // allow, and a mark after a value beyond the scale.
    const std::size_t gap = 2;
    // Comes to 22 cells more than the name, the gap to the next column included.
    const auto cellWidth = [&](std::size_t nameWidth) { return 3 + 1 + nameWidth + 1 + valueCells + 1 + gap; };
    std::size_t nameWidth = std::min<std::size_t>(longestName, 31), columns = 1;
    // Shortens the names until every source fits. With 79 cells, 22 rows, 40 sources and names of
    // 31, a column takes 53 and just one fits; at 18 it takes 40, and two columns give 44 places.
    for (; nameWidth > 6; --nameWidth) {
        // The last column needs no gap after it, so one gap is added to the width before dividing.
        columns = std::max<std::size_t>(1, (cells + gap) / cellWidth(nameWidth));
        if (columns * rows >= sources.size()) {
            break;
        }
    }
    // Computed again because the loop does not run at all for short names, and may end at 6
    // without having tried that width.
    columns = std::max<std::size_t>(1, (cells + gap) / cellWidth(nameWidth));
    std::size_t shown = std::min(sources.size(), columns * rows);
    if (shown < sources.size()) {
        // With 2 columns of 22 rows and 100 sources, 42 are shown and the last row says "+58
        // more".
        shown = columns * (rows - 1);  // one row for the count of the rest
    }
    const std::size_t used = (shown + columns - 1) / columns;
    for (std::size_t r = 0; r < used; ++r) {
        std::string line;
        for (std::size_t c = 0; c < columns; ++c) {
            // Sources run down the columns, not across: with 40 shown in 2 columns, `used` is 20
            // and the first row holds sources 0 and 20. Later columns have higher indexes, so the
            // first one past the end finishes the row.
            const std::size_t i = c * used + r;
            if (i >= shown) {
                break;
            }
            if (c > 0) {
                line += std::string(gap, ' ');
            }
            const std::size_t start = DisplayWidth(line);
            std::string cell = Pad(std::to_string(sources[i].index), 3, true) + " " +
                               Pad(FitCells(names[i], nameWidth), nameWidth) + " ";
            // At this point the cell ends where the value begins, so its width gives the column to
            // colour; it has to be measured before the value is appended.
            emphasise(i, start + DisplayWidth(cell));
            const double v = values[i];
            // A value within the scale gets a blank, so that each cell keeps the same width.
            const char mark = !BeyondLimits(sources[i], v) ? ' ' : v < static_cast<double>(sources[i].minLimit) ? '<' : '>';
            cell += value(i) + mark;
            if (alarmed(i)) {
                cell[0] = '!';
            }
            line += cell;
        }
        push(line);
    }
    if (shown < sources.size()) {
        lines.push_back(FitCells("+" + std::to_string(sources.size() - shown) +
                                     " more sources: a larger window shows them, and list names them all",
                                 cells));
    }
    return screen;
}

// Leaves the braces to the caller, which lets JsonLine add a field of its own before closing the
// object.
std::string JsonSourceFields(const Source& s, double value) {
    return "\"index\":" + std::to_string(s.index) + ",\"name\":" + JsonString(s.name) +
           ",\"unit\":" + JsonString(s.unit) + ",\"value\":" + JsonNumber(value);
}

// Writes one object on one line, ended by a line feed. `values` must have an entry for each
// source; the alarm field appears only where it is true, and `alarms` may be null.
std::string JsonLine(const std::string& time, bool stale, const std::vector<Source>& sources,
                     const std::vector<double>& values, const std::vector<bool>* alarms) {
    std::string out = "{\"time\":" + JsonString(time) + ",\"stale\":" + (stale ? "true" : "false") +
                      ",\"sources\":[";
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const Source& s = sources[i];
        out += std::string(i ? ",{" : "{") + JsonSourceFields(s, values[i]) +
               (alarms != nullptr && i < alarms->size() && (*alarms)[i] ? ",\"alarm\":true}" : "}");
    }
    return out + "]}\n";
}

std::string ClockText(int hour, int minute, int second, int offsetMinutes) {
    // The sign is written apart from the amount, since both the quotient and the remainder of a
    // negative offset would carry one: -210 minutes gives "-03:30".
    const int away = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d %c%02d:%02d", hour, minute, second,
                  offsetMinutes < 0 ? '-' : '+', away / 60, away % 60);
    return buffer;
}

std::string LocalClock() {
    SYSTEMTIME utc, local;
    GetSystemTime(&utc);
    FILETIME utcFile, localFile;
    // Both times come from a single reading of the clock, so their difference is the offset alone.
    // If a conversion fails, the UTC time is shown with +00:00.
    if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local) || !SystemTimeToFileTime(&utc, &utcFile) ||
        !SystemTimeToFileTime(&local, &localFile)) {
        return ClockText(utc.wHour, utc.wMinute, utc.wSecond, 0);
    }
    const auto ticks = [](const FILETIME& f) {
        return static_cast<long long>((static_cast<ULONGLONG>(f.dwHighDateTime) << 32) | f.dwLowDateTime);
    };
    // Offsets are whole minutes; the division by ticks rounds the
    // milliseconds that both times share away.
    const long long minutes = (ticks(localFile) - ticks(utcFile)) / (10000000LL * 60);
    return ClockText(local.wHour, local.wMinute, local.wSecond, static_cast<int>(minutes));
}

std::string UtcNow() {
    SYSTEMTIME t;
    GetSystemTime(&t);
    char buffer[32];
    // Every field has a fixed width, so these times sort as text in the order they were taken.
    std::snprintf(buffer, sizeof buffer, "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", t.wYear, t.wMonth, t.wDay,
                  t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
    return buffer;
}

}  // namespace sensorhost
