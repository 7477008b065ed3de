#include "sensorhost/render.h"

#include <windows.h>

#include <charconv>
#include <cmath>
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

std::string Limit(float value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%g", static_cast<double>(value));
    return buffer;
}

std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) {
        return text;
    }
    std::string quoted = "\"";
    for (const char c : text) {
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    }
    return quoted + "\"";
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

std::string ExactNumber(double value) {
    if (!std::isfinite(value)) {
        return "null";  // JSON has no infinity; CSV readers take an empty-ish marker
    }
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string Gauge(const Source& s, double value, int width) {
    const double min = s.minLimit, max = s.maxLimit, grid = s.gridDim;
    if (!(max > min) || width < 3) {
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

std::string ListTable(const std::vector<Source>& sources) {
    std::size_t nameWidth = 4;
    for (const Source& s : sources) {
        nameWidth = std::max(nameWidth, DisplayWidth(s.name));
    }
    std::string out = Pad("#", 5, true) + "  " + Pad("Name", nameWidth) + "  " + Pad("Unit", 4) + "  " +
                      Pad("Lower", 10, true) + "  " + Pad("Upper", 10, true) + "  " + Pad("Grid", 8, true) + "\n";
    for (const Source& s : sources) {
        out += Pad(std::to_string(s.index), 5, true) + "  " + Pad(s.name, nameWidth) + "  " + Pad(s.unit, 4) +
               "  " + Pad(Limit(s.minLimit), 10, true) + "  " + Pad(Limit(s.maxLimit), 10, true) + "  " +
               Pad(Limit(s.gridDim), 8, true) + "\n";
    }
    if (sources.empty()) {
        out += "  (the producer publishes no sensors)\n";
    }
    return out;
}

std::string WatchLine(const Source& s, double value, std::size_t nameWidth) {
    return Pad(std::to_string(s.index), 3, true) + "  " + Pad(s.name, nameWidth) + "  " +
           Pad(FormatValue(value, s.unit), 9, true) + " " + Pad(s.unit, 4) + " " + Gauge(s, value, 40) + "  " +
           Limit(s.minLimit) + ".." + Limit(s.maxLimit);
}

std::string CsvHeader(const std::vector<Source>& sources) {
    std::string out = "time";
    for (const Source& s : sources) {
        out += "," + CsvField(s.name + " (" + s.unit + ")");
    }
    return out + "\n";
}

std::string CsvLine(const std::string& time, const std::vector<double>& values) {
    std::string out = time;
    for (double v : values) {
        out += "," + (std::isfinite(v) ? ExactNumber(v) : std::string());
    }
    return out + "\n";
}

std::string JsonLine(const std::string& time, const std::vector<Source>& sources,
                     const std::vector<double>& values) {
    std::string out = "{\"time\":" + JsonString(time) + ",\"sources\":[";
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const Source& s = sources[i];
        out += (i ? "," : "") + std::string("{\"index\":") + std::to_string(s.index) +
               ",\"name\":" + JsonString(s.name) + ",\"unit\":" + JsonString(s.unit) +
               ",\"value\":" + ExactNumber(values[i]) + "}";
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
