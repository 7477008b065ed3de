#include "sensorhost/render.h"

#include "common/csv.h"
#include "common/numbers.h"

#include <windows.h>

#include <charconv>
#include <cmath>
#include <algorithm>
#include <cstdio>

namespace sensorhost {
namespace {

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


std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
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

}  // namespace

std::size_t DisplayWidth(const std::string& utf8) {
    std::size_t n = 0;
    for (const char c : utf8) {
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    }
    return n;
}

std::string FormatValue(double value, const std::string& unit) {
    return Fixed(value, unit == "RPM" ? 0 : 2);
}

std::string JsonNumber(double value) {
    if (!std::isfinite(value)) {
        return "null";
    }
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

bool HasScale(const Source& s) {
    return std::isfinite(s.minLimit) && std::isfinite(s.maxLimit) && std::isfinite(s.gridDim) &&
           s.maxLimit > s.minLimit && s.gridDim > 0 && std::isfinite(static_cast<double>(s.maxLimit) - static_cast<double>(s.minLimit));
}

std::string Gauge(const Source& s, double value, int width) {
    const double min = s.minLimit, max = s.maxLimit, grid = s.gridDim;
    if (!HasScale(s) || width < 3) {
        return std::string(static_cast<std::size_t>(width > 0 ? width : 0) + 2, ' ');
    }
    const double span = max - min;
    double fraction = (value - min) / span;
    if (std::isnan(fraction)) {
        fraction = 0;
    }
    const long filled = std::lround(std::fmin(std::fmax(fraction, 0.0), 1.0) * width);
    std::string cells(static_cast<std::size_t>(width), '.');
    for (long i = 0; i < filled; ++i) {
        cells[static_cast<std::size_t>(i)] = '=';
    }
    // Grid marks only while they stay at least three cells apart; a step of
    // 0 or a negative one draws none.
    if (grid > 0 && span / grid <= width / 3.0) {
        for (double mark = min + grid; mark < max - grid * 1e-6; mark += grid) {
            const auto cell = std::lround((mark - min) / span * width);
            if (cell > 0 && cell < width) {
                auto& c = cells[static_cast<std::size_t>(cell)];
                c = cell < filled ? '|' : ':';
            }
        }
    }
    if (value < min) {
        cells.front() = '<';
    } else if (value > max) {
        cells.back() = '>';
    }
    return "[" + cells + "]";
}

std::string ListTable(const std::vector<Source>& sources, const std::vector<std::string>& keys) {
    std::size_t nameWidth = 4;
    for (const Source& s : sources) {
        nameWidth = std::max(nameWidth, DisplayWidth(Printable(s.name)));
    }
    std::string out = Pad("#", 5, true) + "  " + Pad("Name", nameWidth) + "  " + Pad("Key", 6) + "  " + Pad("Unit", 4) +
                      "  " + Pad("Lower", 10, true) + "  " + Pad("Upper", 10, true) + "  " + Pad("Grid", 8, true) + "\n";
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const Source& s = sources[i];
        out += Pad(std::to_string(s.index), 5, true) + "  " + Pad(Printable(s.name), nameWidth) + "  " +
               Pad(i < keys.size() ? keys[i] : "", 6) + "  " + Pad(s.unit, 4) + "  " + Pad(hwtools::LimitText(s.minLimit), 10, true) +
               "  " + Pad(hwtools::LimitText(s.maxLimit), 10, true) + "  " + Pad(hwtools::LimitText(s.gridDim), 8, true) + "\n";
    }
    if (sources.empty()) {
        out += "  (the producer publishes no sensors)\n";
    }
    return out;
}

std::string Printable(const std::string& utf8) {
    std::string out;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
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
    std::string out;
    std::size_t n = 0;
    for (const char c : utf8) {
        const bool starts = (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        if (starts && ++n == cells) {
            break;
        }
        out += c;
    }
    return out + "~";
}

std::vector<std::string> WatchFrame(const std::string& header, const std::vector<Source>& sources,
                                    const std::vector<double>& values, int width, int height) {
    // The last column stays free: a console that wraps there would break
    // every row in two.
    const std::size_t cells = width > 1 ? static_cast<std::size_t>(width - 1) : 1000;
    std::vector<std::string> lines{FitCells(header, cells)};
    std::size_t longestName = 4, longestLimits = 0;
    std::vector<std::string> names, limits;
    for (const Source& s : sources) {
        names.push_back(Printable(s.name));
        longestName = std::max(longestName, DisplayWidth(names.back()));
        limits.push_back(HasScale(s) ? hwtools::LimitText(s.minLimit) + ".." + hwtools::LimitText(s.maxLimit) : "");
        longestLimits = std::max(longestLimits, limits.back().size());
    }
    // Rows for sources: all but the header and the free last row.
    const std::size_t rows = height > 2 ? static_cast<std::size_t>(height - 2) : 1000000;
    const auto value = [&](std::size_t i) {
        return Pad(FormatValue(values[i], sources[i].unit), 9, true) + " " + Pad(Printable(sources[i].unit), 4);
    };

    if (sources.size() <= rows) {
        // One source a row: index, name, value, unit, then a gauge and the
        // limits as far as the width allows.
        std::size_t nameWidth = std::min(longestName, cells > 30 ? cells - 30 : std::size_t{4});
        nameWidth = std::max<std::size_t>(nameWidth, 4);
        const std::size_t fixed = 3 + 2 + nameWidth + 2 + 14;
        const std::size_t limitsPart = longestLimits > 0 ? longestLimits + 2 : 0;
        std::size_t gauge = 0;
        bool showLimits = false;
        if (cells >= fixed + 1 + 2 + 10 + limitsPart) {
            gauge = std::min<std::size_t>(40, cells - fixed - 1 - 2 - limitsPart);
            showLimits = limitsPart > 0;
        } else if (cells >= fixed + 1 + 2 + 10) {
            gauge = std::min<std::size_t>(40, cells - fixed - 1 - 2);
        }
        for (std::size_t i = 0; i < sources.size(); ++i) {
            std::string line = Pad(std::to_string(sources[i].index), 3, true) + "  " +
                               Pad(FitCells(names[i], nameWidth), nameWidth) + "  " + value(i);
            if (gauge > 0) {
                line += " " + Gauge(sources[i], values[i], static_cast<int>(gauge));
                if (showLimits && !limits[i].empty()) {
                    line += "  " + limits[i];
                }
            }
            while (!line.empty() && line.back() == ' ') {
                line.pop_back();
            }
            lines.push_back(FitCells(line, cells));
        }
        return lines;
    }

    // Columns of "index name value unit", names as long as the columns allow.
    const std::size_t gap = 2;
    std::size_t nameWidth = std::min<std::size_t>(longestName, 31), columns = 1;
    for (; nameWidth > 6; --nameWidth) {
        columns = std::max<std::size_t>(1, (cells + gap) / (3 + 1 + nameWidth + 1 + 14 + gap));
        if (columns * rows >= sources.size()) {
            break;
        }
    }
    columns = std::max<std::size_t>(1, (cells + gap) / (3 + 1 + nameWidth + 1 + 14 + gap));
    std::size_t shown = std::min(sources.size(), columns * rows);
    if (shown < sources.size()) {
        shown = columns * (rows - 1);  // one row for the count of the rest
    }
    const std::size_t used = (shown + columns - 1) / columns;
    for (std::size_t r = 0; r < used; ++r) {
        std::string line;
        for (std::size_t c = 0; c < columns; ++c) {
            const std::size_t i = c * used + r;
            if (i >= shown) {
                break;
            }
            line += (c == 0 ? "" : std::string(gap, ' ')) + Pad(std::to_string(sources[i].index), 3, true) + " " +
                    Pad(FitCells(names[i], nameWidth), nameWidth) + " " + value(i);
        }
        while (!line.empty() && line.back() == ' ') {
            line.pop_back();
        }
        lines.push_back(FitCells(line, cells));
    }
    if (shown < sources.size()) {
        lines.push_back(FitCells("+" + std::to_string(sources.size() - shown) +
                                     " more sources: a larger window shows them, and list names them all",
                                 cells));
    }
    return lines;
}

std::string JsonLine(const std::string& time, bool stale, const std::vector<Source>& sources,
                     const std::vector<double>& values) {
    std::string out = "{\"time\":" + JsonString(time) + ",\"stale\":" + (stale ? "true" : "false") +
                      ",\"sources\":[";
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const Source& s = sources[i];
        out += (i ? "," : "") + std::string("{\"index\":") + std::to_string(s.index) +
               ",\"name\":" + JsonString(s.name) + ",\"unit\":" + JsonString(s.unit) +
               ",\"value\":" + JsonNumber(values[i]) + "}";
    }
    return out + "]}\n";
}

std::string UtcNow() {
    SYSTEMTIME t;
    GetSystemTime(&t);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", t.wYear, t.wMonth, t.wDay,
                  t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
    return buffer;
}

}  // namespace sensorhost
