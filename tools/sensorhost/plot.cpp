#include "sensorhost/plot.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <stdexcept>

#include "common/files.h"
#include "common/console.h"
#include "catalog/source_kind.h"
#include "common/csv.h"
#include "common/text.h"
#include "common/tool_main.h"
#include "sensorhost/commands.h"
#include "win/handles.h"

namespace sensorhost {
namespace {

std::string Number(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.9g", value);
    return buffer;
}

std::string Pixel(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f", value);
    return buffer;
}

std::string Xml(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default:
            // XML 1.0 has no place for control characters.
            out += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
        }
    }
    return out;
}

void WriteAll(HANDLE file, const std::string& text, const std::string& path) {
    DWORD written = 0;
    if (!WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) || written != text.size()) {
        throw std::runtime_error("cannot write " + path + ": " + hwtools::SystemMessage(GetLastError()));
    }
}

struct Column {
    std::string name, unit;
    int kind = 0;  // 0 temps, 1 volts, 2 fans
    double lower = NAN, upper = NAN, grid = NAN;
    double seenMin = INFINITY, seenMax = -INFINITY;
};

const char* const KindNames[] = {"temps", "volts", "fans"};
const char* const KindTitles[] = {"Temperatures", "Voltages", "Fans"};

// Local time of a moment given in milliseconds since 1601 (UTC).
SYSTEMTIME LocalTime(double ms) {
    const auto ticks = static_cast<unsigned long long>(ms) * 10000ULL;
    FILETIME utc{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    FILETIME local{};
    FileTimeToLocalFileTime(&utc, &local);
    SYSTEMTIME st{};
    FileTimeToSystemTime(&local, &st);
    return st;
}

double LocalOffsetMs(double ms) {
    const auto ticks = static_cast<unsigned long long>(ms) * 10000ULL;
    FILETIME utc{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    FILETIME local{};
    FileTimeToLocalFileTime(&utc, &local);
    const auto localTicks = (static_cast<unsigned long long>(local.dwHighDateTime) << 32) | local.dwLowDateTime;
    return (static_cast<double>(localTicks) - static_cast<double>(ticks)) / 10000.0;
}

std::string Clock(const SYSTEMTIME& t, bool seconds) {
    char buffer[32];
    if (seconds) {
        std::snprintf(buffer, sizeof buffer, "%02u:%02u:%02u", t.wHour, t.wMinute, t.wSecond);
    } else {
        std::snprintf(buffer, sizeof buffer, "%02u:%02u", t.wHour, t.wMinute);
    }
    return buffer;
}

std::string Date(const SYSTEMTIME& t) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04u-%02u-%02u", t.wYear, t.wMonth, t.wDay);
    return buffer;
}

// A time given on the command line: ISO 8601 UTC as in the file, or a
// local clock time (HH:MM or HH:MM:SS) on the recording's first day.
double ParseTimeOption(const std::string& option, const std::string& text, double firstMs) {
    if (const auto utc = hwtools::ParseUtcTime(text)) {
        return *utc;
    }
    unsigned h = 0, m = 0, s = 0;
    int used = 0;
    if ((std::sscanf(text.c_str(), "%2u:%2u:%2u%n", &h, &m, &s, &used) == 3 ||
         std::sscanf(text.c_str(), "%2u:%2u%n", &h, &m, &used) == 2) &&
        static_cast<std::size_t>(used) == text.size() && h < 24 && m < 60 && s < 60) {
        const double offset = LocalOffsetMs(firstMs);
        const double localMidnight = std::floor((firstMs + offset) / 86400000.0) * 86400000.0;
        return localMidnight + ((h * 60.0 + m) * 60.0 + s) * 1000.0 - offset;
    }
    throw hwtools::UsageError{"--" + option + " '" + text +
                              "' is no time: give HH:MM[:SS] (local) or 2026-01-31T12:00:00Z (UTC)"};
}

double NiceStep(double range, int wanted) {
    const double raw = range / wanted;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 2.5, 5.0, 10.0}) {
        if (m * magnitude >= raw) {
            return m * magnitude;
        }
    }
    return 10 * magnitude;
}

const char* const Colors[] = {"#1f77b4", "#d62728", "#2ca02c", "#ff7f0e", "#9467bd",
                              "#8c564b", "#e377c2", "#17becf", "#bcbd22", "#7f7f7f"};

}  // namespace

std::string Plot(const PlotOptions& o) {
    hwtools::LineReader reader;
    std::string error, line;
    if (!reader.Open(o.in, error)) {
        throw hwtools::UsageError{"cannot open '" + o.in + "': " + error};
    }
    const auto fail = [&](const std::string& message) -> void {
        throw hwtools::UsageError{o.in + ":" + std::to_string(reader.LineNumber()) + ": " + message};
    };

    // The preamble's limits, then the header.
    std::vector<std::vector<std::string>> described;
    std::vector<Column> columns;
    while (columns.empty() && reader.Next(line)) {
        if (line.rfind("# source,", 0) == 0) {
            described.push_back(hwtools::SplitCsv(line.substr(2)));
            continue;
        }
        if (line.empty() || line[0] == '#') {
            continue;
        }
        const std::vector<std::string> fields = hwtools::SplitCsv(line);
        if (fields[0] != "time" || fields.size() < 2) {
            fail("not a recording: the header must be time,NAME (UNIT),... as sensorhost record writes it");
        }
        for (std::size_t i = 1; i < fields.size(); ++i) {
            const std::string& f = fields[i];
            const std::size_t open = f.rfind(" (");
            Column c;
            c.kind = open != std::string::npos && f.back() == ')' ? hwtools::KindOfUnit(f.substr(open + 2, f.size() - open - 3)) : -1;
            if (c.kind < 0) {
                fail("column '" + hwtools::QuoteLine(f) + "' has no unit (degrees C, V or RPM) in brackets");
            }
            c.name = f.substr(0, open);
            c.unit = f.substr(open + 2, f.size() - open - 3);
            if (i - 1 < described.size() && described[i - 1].size() == 7) {
                const auto lower = hwtools::ParseNumber(described[i - 1][4]);
                const auto upper = hwtools::ParseNumber(described[i - 1][5]);
                const auto grid = hwtools::ParseNumber(described[i - 1][6]);
                if (lower && upper && grid && *upper > *lower) {
                    c.lower = *lower, c.upper = *upper, c.grid = *grid;
                }
            }
            columns.push_back(c);
        }
    }
    if (columns.empty()) {
        throw hwtools::UsageError{o.in + ": no header row"};
    }

    // First pass: check every row and find the time range.
    double first = INFINITY, last = -INFINITY;
    long rows = 0;
    std::vector<double> values(columns.size());
    const auto readRow = [&](double& time) {
        for (;;) {
            if (!reader.Next(line)) {
                return false;
            }
            if (line.empty() || line[0] == '#') {
                continue;
            }
            const std::vector<std::string> fields = hwtools::SplitCsv(line);
            if (fields.size() != columns.size() + 1) {
                fail("expected " + std::to_string(columns.size() + 1) + " fields, found " +
                     std::to_string(fields.size()) + " in '" + hwtools::QuoteLine(line) + "'");
            }
            const auto t = hwtools::ParseUtcTime(fields[0]);
            if (!t) {
                fail("'" + hwtools::QuoteLine(fields[0]) + "' is not a time such as 2026-01-31T12:00:00.000Z");
            }
            time = *t;
            for (std::size_t i = 0; i < columns.size(); ++i) {
                if (fields[i + 1].empty()) {
                    values[i] = NAN;  // the module gave no finite value
                    continue;
                }
                const auto v = hwtools::ParseNumber(fields[i + 1]);
                if (!v) {
                    fail("'" + hwtools::QuoteLine(fields[i + 1]) + "' is not a number");
                }
                values[i] = *v;
            }
            return true;
        }
    };
    // One pass: every row is checked and kept (as floats, which a chart's
    // pixels cannot tell from doubles), so the file is parsed only once.
    std::vector<double> times;
    std::vector<float> kept;
    double time = 0;
    while (readRow(time)) {
        ++rows;
        first = std::min(first, time);
        last = std::max(last, time);
        times.push_back(time);
        for (std::size_t i = 0; i < columns.size(); ++i) {
            kept.push_back(static_cast<float>(values[i]));
            if (!std::isnan(values[i])) {
                columns[i].seenMin = std::min(columns[i].seenMin, values[i]);
                columns[i].seenMax = std::max(columns[i].seenMax, values[i]);
            }
        }
    }
    const double from = o.from.empty() ? first : ParseTimeOption("from", o.from, first);
    const double to = o.to.empty() ? last : ParseTimeOption("to", o.to, first);
    if (!(to > from)) {
        throw hwtools::UsageError{o.in + ": " + (rows == 1 ? std::string("one row makes no line over time")
                                                          : std::string("--from must lie before --to"))};
    }

    // The panels: one per kind, in catalogue order.
    int wantedKind = -1;
    for (int k = 0; k < 3; ++k) {
        if (o.kind == KindNames[k]) {
            wantedKind = k;
        }
    }
    struct Panel {
        int kind;
        std::vector<std::size_t> columns;
        double lower, upper, grid;
        double top, bottom;
    };
    std::vector<Panel> panels;
    for (int k = 0; k < 3; ++k) {
        if (wantedKind >= 0 && k != wantedKind) {
            continue;
        }
        Panel p{k, {}, NAN, NAN, NAN, 0, 0};
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (columns[i].kind == k) {
                p.columns.push_back(i);
                // The sources of a kind share their limits; a recording
                // without them scales to what it holds.
                if (!std::isnan(columns[i].lower)) {
                    p.lower = columns[i].lower, p.upper = columns[i].upper, p.grid = columns[i].grid;
                }
            }
        }
        if (p.columns.empty()) {
            continue;
        }
        if (std::isnan(p.lower)) {
            double lo = INFINITY, hi = -INFINITY;
            for (std::size_t i : p.columns) {
                lo = std::min(lo, columns[i].seenMin);
                hi = std::max(hi, columns[i].seenMax);
            }
            if (!std::isfinite(lo)) {
                lo = 0, hi = 1;
            }
            if (hi <= lo) {
                hi = lo + 1;
            }
            p.grid = NiceStep(hi - lo, 5);
            p.lower = std::floor(lo / p.grid) * p.grid;
            p.upper = std::ceil(hi / p.grid) * p.grid;
        }
        panels.push_back(p);
    }
    if (panels.empty()) {
        throw hwtools::UsageError{o.in + ": the recording holds no " + o.kind};
    }

    // Second pass: the minimum and maximum of each source at each pixel, so
    // that a one-second spike in a day stays visible.
    const double left = 64, legendWidth = 250;
    const double right = o.width - legendWidth;
    const auto buckets = static_cast<std::size_t>(right - left);
    std::vector<std::vector<std::pair<double, double>>> envelope(
        columns.size(), std::vector<std::pair<double, double>>(buckets, {INFINITY, -INFINITY}));
    long drawnRows = 0;
    for (std::size_t r = 0; r < times.size(); ++r) {
        if (times[r] < from || times[r] > to) {
            continue;
        }
        ++drawnRows;
        auto b = static_cast<std::size_t>((times[r] - from) / (to - from) * static_cast<double>(buckets - 1) + 0.5);
        b = std::min(b, buckets - 1);
        const float* row = kept.data() + r * columns.size();
        for (std::size_t i = 0; i < columns.size(); ++i) {
            const double v = row[i];
            if (!std::isnan(v)) {
                envelope[i][b].first = std::min(envelope[i][b].first, v);
                envelope[i][b].second = std::max(envelope[i][b].second, v);
            }
        }
    }

    // Layout: panels one under another, each tall enough for its legend.
    double y = 40;
    for (Panel& p : panels) {
        p.top = y + 24;
        p.bottom = p.top + std::max(200.0, 16.0 * static_cast<double>(p.columns.size()));
        y = p.bottom + 40;
    }
    const double height = y + 10;
    const SYSTEMTIME firstLocal = LocalTime(from), lastLocal = LocalTime(to);

    std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(o.width) + "\" height=\"" +
                      Pixel(height) + "\" viewBox=\"0 0 " + std::to_string(o.width) + " " + Pixel(height) +
                      "\" font-family=\"Segoe UI, DejaVu Sans, Arial, sans-serif\" font-size=\"12\">\n";
    const std::string range = Date(firstLocal) + " " + Clock(firstLocal, true) + " to " +
                              (Date(lastLocal) != Date(firstLocal) ? Date(lastLocal) + " " : std::string()) +
                              Clock(lastLocal, true) + " local time";
    svg += "<title>" + Xml(o.in) + "</title>\n<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
    svg += "<text x=\"" + Pixel(left) + "\" y=\"22\" font-size=\"15\" font-weight=\"bold\">Sensor history, " + Xml(range) +
           "</text>\n";

    // Time ticks at a readable step, on round local times.
    const double span = to - from;
    static const double steps[] = {1e3, 2e3, 5e3, 10e3, 15e3, 30e3, 60e3, 120e3, 300e3, 600e3, 900e3, 1800e3,
                                   3600e3, 7200e3, 10800e3, 21600e3, 43200e3, 86400e3, 172800e3, 604800e3};
    double step = steps[sizeof steps / sizeof steps[0] - 1];
    for (double s : steps) {
        if (span / s <= 8) {
            step = s;
            break;
        }
    }
    const double offset = LocalOffsetMs(from);
    const auto xAt = [&](double t) { return left + (t - from) / span * static_cast<double>(buckets - 1); };

    for (std::size_t n = 0; n < panels.size(); ++n) {
        const Panel& p = panels[n];
        const auto yAt = [&](double v) {
            const double f = (v - p.lower) / (p.upper - p.lower);
            return p.bottom - std::clamp(f, -0.01, 1.01) * (p.bottom - p.top);
        };
        const std::string unit = columns[p.columns[0]].unit;
        svg += "<g class=\"panel\" data-kind=\"" + std::string(KindNames[p.kind]) + "\" data-lower=\"" + Number(p.lower) +
               "\" data-upper=\"" + Number(p.upper) + "\" data-top=\"" + Pixel(p.top) + "\" data-bottom=\"" +
               Pixel(p.bottom) + "\" data-left=\"" + Pixel(left) + "\" data-right=\"" + Pixel(left + static_cast<double>(buckets - 1)) +
               "\">\n";
        svg += "<text x=\"" + Pixel(left) + "\" y=\"" + Pixel(p.top - 8) + "\" font-size=\"13\" font-weight=\"bold\">" +
               KindTitles[p.kind] + " (" + Xml(unit) + ")</text>\n";
        svg += "<rect x=\"" + Pixel(left) + "\" y=\"" + Pixel(p.top) + "\" width=\"" + Pixel(static_cast<double>(buckets - 1)) +
               "\" height=\"" + Pixel(p.bottom - p.top) + "\" fill=\"#fbfbfb\" stroke=\"#999999\"/>\n";
        // Grid lines at the grid step, as a host draws its gauges; fewer
        // when the step would crowd them.
        double grid = p.grid > 0 ? p.grid : NiceStep(p.upper - p.lower, 5);
        while ((p.upper - p.lower) / grid > 12) {
            grid *= 2;
        }
        for (double v = std::ceil(p.lower / grid) * grid; v <= p.upper + grid * 1e-9; v += grid) {
            const double gy = yAt(v);
            svg += "<line class=\"grid\" x1=\"" + Pixel(left) + "\" y1=\"" + Pixel(gy) + "\" x2=\"" +
                   Pixel(left + static_cast<double>(buckets - 1)) + "\" y2=\"" + Pixel(gy) + "\" stroke=\"#dddddd\"/>\n";
            svg += "<text x=\"" + Pixel(left - 6) + "\" y=\"" + Pixel(gy + 4) + "\" text-anchor=\"end\" fill=\"#444444\">" +
                   Number(std::round(v * 1000) / 1000) + "</text>\n";
        }
        for (double t = std::ceil((from + offset) / step) * step - offset; t <= to; t += step) {
            const double tx = xAt(t);
            svg += "<line class=\"tick\" x1=\"" + Pixel(tx) + "\" y1=\"" + Pixel(p.top) + "\" x2=\"" + Pixel(tx) +
                   "\" y2=\"" + Pixel(p.bottom + 4) + "\" stroke=\"#eeeeee\"/>\n";
            const SYSTEMTIME lt = LocalTime(t);
            const std::string label = step >= 86400e3 ? Date(lt) : Clock(lt, step < 60e3);
            svg += "<text x=\"" + Pixel(tx) + "\" y=\"" + Pixel(p.bottom + 16) + "\" text-anchor=\"middle\" fill=\"#444444\">" +
                   label + "</text>\n";
        }
        for (std::size_t j = 0; j < p.columns.size(); ++j) {
            const Column& c = columns[p.columns[j]];
            const std::string color = Colors[j % 10];
            const std::string dash = j < 10 ? "" : j < 20 ? " stroke-dasharray=\"6 3\"" : " stroke-dasharray=\"2 2\"";
            std::string points;
            for (std::size_t b = 0; b < buckets; ++b) {
                const auto& [lo, hi] = envelope[p.columns[j]][b];
                if (lo > hi) {
                    continue;  // no row at this pixel
                }
                const std::string x = Pixel(left + static_cast<double>(b));
                points += x + "," + Pixel(yAt(hi)) + " ";
                if (hi != lo) {
                    points += x + "," + Pixel(yAt(lo)) + " ";
                }
            }
            if (!points.empty()) {
                points.pop_back();
            }
            svg += "<polyline class=\"source\" data-name=\"" + Xml(c.name) + "\" data-unit=\"" + Xml(c.unit) +
                   "\" fill=\"none\" stroke=\"" + color + "\" stroke-width=\"1.3\"" + dash + " points=\"" + points +
                   "\"/>\n";
            const double ly = p.top + 8 + 16.0 * static_cast<double>(j);
            const double lx = left + static_cast<double>(buckets) + 16;
            svg += "<line x1=\"" + Pixel(lx) + "\" y1=\"" + Pixel(ly) + "\" x2=\"" + Pixel(lx + 22) + "\" y2=\"" + Pixel(ly) +
                   "\" stroke=\"" + color + "\" stroke-width=\"2\"" + dash + "/>\n";
            svg += "<text class=\"legend\" x=\"" + Pixel(lx + 28) + "\" y=\"" + Pixel(ly + 4) + "\">" +
                   Xml(hwtools::QuoteLine(c.name).substr(0, 120)) + " (" + Xml(c.unit) + ")</text>\n";
        }
        svg += "</g>\n";
    }
    svg += "</svg>\n";

    const std::wstring out = hwtools::WideFromUtf8(o.out);
    const hwsupport::unique_hfile file(
        CreateFileW(out.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        throw std::runtime_error("cannot write " + o.out + ": " + hwtools::SystemMessage(GetLastError()));
    }
    WriteAll(file.get(), svg, o.out);
    std::size_t sources = 0;
    for (const Panel& p : panels) {
        sources += p.columns.size();
    }
    return "drew " + std::to_string(sources) + " sources from " + std::to_string(drawnRows) + " rows (" + range +
           ") into " + o.out + " (" + std::to_string((svg.size() + 1023) / 1024) + " KB)";
}

namespace {

int RunPlot(const hwtools::ParsedCommandLine& parsed) {
    PlotOptions o;
    if (parsed.positional.size() != 1) {
        throw hwtools::UsageError{"plot needs exactly one recording"};
    }
    o.in = parsed.positional[0];
    o.out = parsed.Value("out").value_or("");
    if (o.out.empty()) {
        throw hwtools::UsageError{"plot needs --out FILE.svg"};
    }
    o.force = parsed.Has("force");
    o.kind = parsed.Value("kind").value_or("");
    if (!o.kind.empty() && std::none_of(std::begin(hwsensors::Kinds), std::end(hwsensors::Kinds),
                                        [&](const hwsensors::KindInfo& k) { return o.kind == k.plural; })) {
        throw hwtools::UsageError{"--kind '" + o.kind + "' is none of temps, volts and fans"};
    }
    o.from = parsed.Value("from").value_or("");
    o.to = parsed.Value("to").value_or("");
    hwtools::Print(Plot(o) + "\n");
    return hwtools::ExitOk;
}

}  // namespace

Builtin PlotCommand() {
    return {{"plot",
             "a recording drawn as an SVG chart",
             "FILE.csv --out FILE.svg",
             "Draws a recording as a self-contained SVG that any browser opens: one panel\n"
             "per kind of sensor, between the sources' lower and upper limits with grid\n"
             "lines at their grid step, a time axis in local time, and one line per\n"
             "source with a legend. Each line keeps the lowest and highest value at every\n"
             "pixel, so that a one-second spike in a day of readings stays visible.\n"
             "Never replaces a file unless --force is given, and never the recording.\n",
             {{"out", hwtools::ValueKind::Required, "FILE.svg", "the chart"},
              {"force", hwtools::ValueKind::None, "", "replace an existing chart"},
              {"kind", hwtools::ValueKind::Required, "KIND", "one panel only: temps, volts or fans"},
              {"from", hwtools::ValueKind::Required, "TIME",
               "the start of the part to draw: HH:MM[:SS] local time on\nthe recording's first day, or 2026-01-31T12:00:00Z"},
              {"to", hwtools::ValueKind::Required, "TIME", "its end, in the same forms"}}},
            RunPlot};
}

}  // namespace sensorhost
