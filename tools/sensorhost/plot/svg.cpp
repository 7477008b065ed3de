#include "sensorhost/plot/svg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "common/numbers.h"
#include "common/text.h"

namespace sensorhost::plot {
namespace {

void RequireFinite(double value) {
    if (!std::isfinite(value)) {
        throw std::logic_error("the chart's layout gave a number that is not finite");
    }
}

// A coordinate, to a tenth of a pixel.
std::string Pixel(double value) {
    RequireFinite(value);
    return hwtools::FixedText(value, 1);
}

// The same text appended: a line's path holds thousands of coordinates,
// and a string made for each would cost more than the rest of the chart.
void AppendPixel(std::string& out, double value) {
    RequireFinite(value);
    hwtools::AppendTenths(out, value);
}

// A value for the data-* attributes that tests and scripts read: the
// shortest text that reads back as the same double.
std::string Exact(double value) {
    RequireFinite(value);
    return hwtools::ShortestText(value);
}

// A reading as the legend writes it, to `decimals` places; far beyond what
// sensors read, in powers of ten, so that no text runs to hundreds of digits.
std::string Reading(double value, int decimals) {
    RequireFinite(value);
    std::string text = std::fabs(value) < 1e9 ? hwtools::FixedText(value, decimals) : hwtools::SignificantText(value, 4);
    // A value that rounds to zero reads "0.0", not "-0.0".
    if (text[0] == '-' && text.find_first_not_of("-0.") == std::string::npos) {
        text.erase(0, 1);
    }
    return text;
}

// The places a kind's readings have: the module divides by 100 or by 1.
int StoredDecimals(const hwsensors::KindInfo& kind) {
    return static_cast<int>(std::lround(std::log10(std::max<double>(kind.divisor, 1))));
}

// Places enough to tell readings apart at a panel's scale (three or so
// significant digits of its range), and never more than its kind stores.
int WantedDecimals(const Panel& p) {
    const double range = p.axis.upper - p.axis.lower;
    const int stored = StoredDecimals(*p.kind);
    const double wanted = std::isfinite(range) && range > 0 ? 3 - std::floor(std::log10(range)) : stored;
    return static_cast<int>(std::clamp(wanted, 0.0, static_cast<double>(stored)));
}

// One precision for the whole legend, the most that any panel wants, so that
// 45.50 °C and 12.08 V stand alike beside each other; a kind shows no more
// places than it has (a fan turns whole RPM).
int LegendDecimals(const Chart& chart, const Panel& p) {
    int decimals = 0;
    for (const Panel& other : chart.panels) {
        decimals = std::max(decimals, WantedDecimals(other));
    }
    return std::min(decimals, StoredDecimals(*p.kind));
}

const char* const Colors[] = {"#1f77b4", "#d62728", "#2ca02c", "#ff7f0e", "#9467bd",
                              "#8c564b", "#e377c2", "#17becf", "#bcbd22", "#7f7f7f"};

// The bytes of the character at `text[at]` where XML 1.0 allows it, or 0:
// well-formed UTF-8 without C0 controls, U+FFFE or U+FFFF.
std::size_t XmlCharacter(const std::string& text, std::size_t at) {
    const std::size_t length = hwtools::Utf8SequenceAt(text, at);
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    if (length == 1 && byte(0) < 0x20) {
        return 0;
    }
    // U+FFFE and U+FFFF are no characters of XML.
    return length == 3 && byte(0) == 0xEF && byte(1) == 0xBF && byte(2) >= 0xBE ? 0 : length;
}

}  // namespace

std::string Xml(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = XmlCharacter(text, i);
        if (length == 0) {
            out += '?';
            ++i;
            continue;
        }
        switch (text[i]) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out.append(text, i, length);
        }
        i += length;
    }
    return out;
}

namespace {

// The panel's group, its title and its frame.
std::string PanelHead(const Chart& chart, const Panel& p) {
    const std::string left = Pixel(chart.left), right = Pixel(chart.right);
    const std::string top = Pixel(p.top), bottom = Pixel(p.bottom);
    const std::string unit = p.kind->utf8Unit;
    std::string svg = "<g class=\"panel\" data-kind=\"" + std::string(p.kind->plural) + "\" data-scale=\"" +
                      (p.fitted ? "auto" : "limits") + "\" data-lower=\"" + Exact(p.axis.lower) + "\" data-upper=\"" +
                      Exact(p.axis.upper) + "\" data-top=\"" + top + "\" data-bottom=\"" + bottom + "\" data-left=\"" +
                      left + "\" data-right=\"" + right + "\">\n";
    svg += "<text x=\"" + left + "\" y=\"" + Pixel(p.top - 8) + "\" font-size=\"13\" font-weight=\"bold\">" +
           p.kind->title + " (" + Xml(unit) + ")" +
           (p.fitted ? "<tspan dx=\"8\" font-size=\"11\" font-weight=\"normal\" fill=\"#666666\">fitted to the readings</tspan>"
                     : "") +
           "</text>\n";
    svg += "<text x=\"" + Pixel(chart.right + 45) + "\" y=\"" + Pixel(p.top - 8) +
           "\" font-size=\"11\" fill=\"#666666\">min / mean / max</text>\n";
    svg += "<rect x=\"" + left + "\" y=\"" + top + "\" width=\"" + Pixel(chart.right - chart.left) + "\" height=\"" +
           Pixel(p.bottom - p.top) + "\" fill=\"#fbfbfb\" stroke=\"#999999\"/>\n";
    return svg;
}

// Where the producer was stopped or gone: no line crosses it. Each band
// tells why in its tooltip.
std::string OutageBands(const Chart& chart, const Panel& p, const Envelope& envelope) {
    std::string svg;
    for (const Span& s : envelope.outages) {
        const double x1 = std::max(chart.left, chart.left + static_cast<double>(s.first) - 0.5);
        const double x2 = std::min(chart.right, chart.left + static_cast<double>(s.last) + 0.5);
        svg += "<rect class=\"outage\" x=\"" + Pixel(x1) + "\" y=\"" + Pixel(p.top + 0.5) + "\" width=\"" +
               Pixel(std::max(x2 - x1, 1.0)) + "\" height=\"" + Pixel(p.bottom - p.top - 1) +
               "\" fill=\"#e2e2e2\"><title>no readings: the producer was not up</title></rect>\n";
    }
    return svg;
}

// "no readings" at 10 px is some 60 px wide in the fonts the chart names.
constexpr double OutageLabelWidth = 66;

// Every band wide enough for its label carries it; a narrower one has its
// tooltip alone. Drawn over the grid and the threshold lines, with a halo of
// the band's grey, so that no dashed line runs through the words.
std::string OutageLabels(const Chart& chart, const Panel& p, const Envelope& envelope) {
    std::string svg;
    for (const Span& s : envelope.outages) {
        const double x1 = std::max(chart.left, chart.left + static_cast<double>(s.first) - 0.5);
        const double x2 = std::min(chart.right, chart.left + static_cast<double>(s.last) + 0.5);
        if (x2 - x1 >= OutageLabelWidth) {
            svg += "<text class=\"outage\" x=\"" + Pixel(x1 / 2 + x2 / 2) + "\" y=\"" + Pixel(p.top + 14) +
                   "\" text-anchor=\"middle\" font-size=\"10\" fill=\"#777777\" stroke=\"#e2e2e2\" "
                   "stroke-width=\"3\" paint-order=\"stroke\">no readings</text>\n";
        }
    }
    return svg;
}

// A source's thresholds across its panel, labelled at the right end, above
// a highest value's line and below a lowest's, where the readings that break
// it lie, unless that is outside the panel. One beyond the panel's range is left out: the panel is scaled to
// the recording's limits, and a line at its edge would read as the limit.
std::string ThresholdLines(const Chart& chart, const Panel& p, const SourceLabel& label, const std::string& color,
                           int decimals) {
    std::string svg;
    for (const hwtools::RecordedThreshold& t : label.thresholds) {
        if (!(t.value >= p.axis.lower && t.value <= p.axis.upper)) {
            continue;
        }
        const double y = chart.Y(p, t.value);
        const std::string text = (t.above ? "max " : "min ") + Reading(t.value, decimals) + " " + Xml(label.unit);
        svg += "<line class=\"threshold\" data-name=\"" + Xml(label.name) + "\" data-value=\"" + Exact(t.value) +
               "\" data-above=\"" + (t.above ? "true" : "false") + "\" x1=\"" + Pixel(chart.left) + "\" y1=\"" +
               Pixel(y) + "\" x2=\"" + Pixel(chart.right) + "\" y2=\"" + Pixel(y) + "\" stroke=\"" + color +
               "\" stroke-width=\"1\" stroke-dasharray=\"8 4\"><title>" + Xml(label.name) + ": alarm " +
               (t.above ? "above " : "below ") + Reading(t.value, decimals) + " " + Xml(label.unit) +
               "</title></line>\n";
        // At the panel's edge the label goes to the inner side of its line,
        // where outside it would run into the time axis or the panel above.
        double labelY = t.above ? y - 4 : y + 12;
        if (labelY > p.bottom - 2) {
            labelY = y - 4;
        } else if (labelY - 9 < p.top) {
            labelY = y + 12;
        }
        svg += "<text class=\"threshold\" x=\"" + Pixel(chart.right - 4) + "\" y=\"" +
               Pixel(labelY) + "\" text-anchor=\"end\" font-size=\"10\" fill=\"" + color + "\">" +
               Xml(hwtools::QuoteLine(label.name)) + " " + text + "</text>\n";
    }
    return svg;
}

// Grid lines at the grid step, as a host draws its gauges, and the times.
std::string GridAndTicks(const Chart& chart, const Panel& p) {
    const std::string left = Pixel(chart.left), right = Pixel(chart.right), top = Pixel(p.top);
    std::string svg;
    for (std::size_t i = 0; i < p.axis.lines.size(); ++i) {
        const std::string y = Pixel(chart.Y(p, p.axis.lines[i]));
        svg += "<line class=\"grid\" x1=\"" + left + "\" y1=\"" + y + "\" x2=\"" + right + "\" y2=\"" + y +
               "\" stroke=\"#dddddd\"/>\n";
        svg += "<text x=\"" + Pixel(chart.left - 6) + "\" y=\"" + Pixel(chart.Y(p, p.axis.lines[i]) + 4) +
               "\" text-anchor=\"end\" fill=\"#444444\">" + Xml(p.axis.labels[i]) + "</text>\n";
    }
    for (const TimeTick& tick : chart.ticks) {
        const std::string x = Pixel(chart.X(tick.at));
        svg += "<line class=\"tick\" x1=\"" + x + "\" y1=\"" + top + "\" x2=\"" + x + "\" y2=\"" +
               Pixel(p.bottom + 4) + "\" stroke=\"#eeeeee\"/>\n";
        svg += "<text x=\"" + x + "\" y=\"" + Pixel(p.bottom + 16) + "\" text-anchor=\"middle\" fill=\"#444444\">" +
               Xml(tick.label) + "</text>\n";
    }
    return svg;
}

// A source's line: the highest and lowest value at each pixel, so that a
// spike narrower than a pixel still shows; a new subpath where the rows
// have a gap or an outage.
std::string LinePath(const Chart& chart, const Panel& p, const Envelope& envelope, std::size_t source) {
    std::string path;
    const std::vector<Extent>& columns = envelope.columns[source];
    const std::vector<bool>& breaks = envelope.breaks[source];
    // Where the run's first point stands in `path` while it is the only one.
    std::size_t runStart = std::string::npos, runEnd = 0;
    const auto point = [&](char command, double x, double y) {
        path += command;
        AppendPixel(path, x);
        path += ',';
        AppendPixel(path, y);
        path += ' ';
    };
    for (std::size_t b = 0; b < columns.size(); ++b) {
        if (columns[b].Empty()) {
            continue;  // no row at this pixel
        }
        const double x = chart.left + static_cast<double>(b);
        const double high = chart.Y(p, columns[b].max);
        if (path.empty() || breaks[b]) {
            if (runStart != std::string::npos) {
                // A lone reading: a dot, by the round cap.
                path += 'L';
                path.append(path, runStart, runEnd - runStart);
            }
            runStart = path.size() + 1;
            point('M', x, high);
            runEnd = path.size();  // its trailing blank included
        } else {
            point('L', x, high);
            runStart = std::string::npos;
        }
        if (columns[b].max != columns[b].min) {
            point('L', x, chart.Y(p, columns[b].min));
            runStart = std::string::npos;
        }
    }
    if (runStart != std::string::npos) {
        path += 'L';
        path.append(path, runStart, runEnd - runStart);
    }
    if (!path.empty()) {
        path.pop_back();
    }
    return path;
}

// The j-th source of a panel: its line, and its row of the legend with its
// lowest, mean and highest reading.
std::string SourceLine(const Chart& chart, const Panel& p, const Envelope& envelope, const SourceLabel& label,
                       std::size_t j, int decimals) {
    const std::size_t source = p.sources[j];
    const std::string color = Colors[j % 10];
    const std::string dash = j < 10 ? "" : j < 20 ? " stroke-dasharray=\"6 3\"" : " stroke-dasharray=\"2 2\"";
    std::string svg = "<path class=\"source\" data-name=\"" + Xml(label.name) + "\" data-unit=\"" + Xml(label.unit) +
                      "\" fill=\"none\" stroke=\"" + color +
                      "\" stroke-width=\"1.3\" stroke-linecap=\"round\" stroke-linejoin=\"round\"" + dash + " d=\"" +
                      LinePath(chart, p, envelope, source) + "\"/>\n";
    svg += ThresholdLines(chart, p, label, color, decimals);
    const double ly = p.top + 8 + LegendRowHeight * static_cast<double>(j);
    const double lx = chart.right + 17;
    svg += "<line x1=\"" + Pixel(lx) + "\" y1=\"" + Pixel(ly) + "\" x2=\"" + Pixel(lx + 22) + "\" y2=\"" + Pixel(ly) +
           "\" stroke=\"" + color + "\" stroke-width=\"2\"" + dash + "/>\n";
    // QuoteLine keeps a long name to a legend's width.
    svg += "<text class=\"legend\" x=\"" + Pixel(lx + 28) + "\" y=\"" + Pixel(ly + 4) + "\">" +
           Xml(hwtools::QuoteLine(label.name)) + " (" + Xml(label.unit) + ")</text>\n";
    const Extent& v = envelope.values[source];
    const double mean = envelope.means[source];
    std::string stats = "no readings";
    std::string data;
    if (!v.Empty() && std::isfinite(mean)) {
        stats = Reading(v.min, decimals) + " / " + Reading(mean, decimals) + " / " + Reading(v.max, decimals) + " " +
                Xml(label.unit);
        data = " data-min=\"" + Exact(v.min) + "\" data-mean=\"" + Exact(mean) + "\" data-max=\"" + Exact(v.max) + "\"";
    }
    svg += "<text class=\"stats\"" + data + " x=\"" + Pixel(lx + 28) + "\" y=\"" + Pixel(ly + 18) +
           "\" font-size=\"11\" fill=\"#555555\">" + stats + "</text>\n";
    return svg;
}

}  // namespace

std::string ChartSvg(const Chart& chart, const Envelope& envelope, const std::vector<SourceLabel>& sources,
                     const std::string& title) {
    const std::string width = std::to_string(chart.width), height = Pixel(chart.height);
    const std::string left = Pixel(chart.left);
    std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + width + "\" height=\"" + height +
                      "\" viewBox=\"0 0 " + width + " " + height +
                      "\" font-family=\"Segoe UI, DejaVu Sans, Arial, sans-serif\" font-size=\"12\">\n";
    svg += "<title>" + Xml(title) + "</title>\n<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
    svg += "<text x=\"" + left + "\" y=\"22\" font-size=\"15\" font-weight=\"bold\">Sensor history, " +
           Xml(chart.range) + "</text>\n";
    for (const Panel& p : chart.panels) {
        svg += PanelHead(chart, p);
        svg += OutageBands(chart, p, envelope);
        svg += GridAndTicks(chart, p);
        const int decimals = LegendDecimals(chart, p);
        for (std::size_t j = 0; j < p.sources.size(); ++j) {
            svg += SourceLine(chart, p, envelope, sources[p.sources[j]], j, decimals);
        }
        svg += OutageLabels(chart, p, envelope);
        svg += "</g>\n";
    }
    svg += "</svg>\n";
    return svg;
}

}  // namespace sensorhost::plot
