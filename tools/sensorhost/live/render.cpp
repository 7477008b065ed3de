#include "sensorhost/live/render.h"

#include "sensorhost/core/json.h"

#include "common/csv.h"
#include "common/numbers.h"

#include <windows.h>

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


}  // namespace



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

std::string ListTable(const std::vector<Source>& sources, const std::vector<std::string>& keys, int width) {
    std::size_t nameWidth = 4;
    for (const Source& s : sources) {
        nameWidth = std::max(nameWidth, DisplayWidth(Printable(s.name)));
    }
    // Everything but the name takes 55 columns; the last column stays free,
    // where a console would wrap.
    constexpr std::size_t others = 5 + 2 + 2 + 6 + 2 + 4 + 2 + 10 + 2 + 10 + 2 + 8;
    if (width > 0) {
        const auto room = static_cast<std::size_t>(width - 1);
        nameWidth = std::max<std::size_t>(4, std::min(nameWidth, room > others ? room - others : 4));
    }
    std::string out = Pad("#", 5, true) + "  " + Pad("Name", nameWidth) + "  " + Pad("Key", 6) + "  " + Pad("Unit", 4) +
                      "  " + Pad("Lower", 10, true) + "  " + Pad("Upper", 10, true) + "  " + Pad("Grid", 8, true) + "\n";
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const Source& s = sources[i];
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

void RunningExtremes::Add(const std::vector<double>& values) {
    if (values.size() != perSource_.size()) {
        perSource_.assign(values.size(), Extremes{});
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double v = values[i];
        if (std::isnan(v)) {
            continue;
        }
        Extremes& e = perSource_[i];
        e.min = e.count == 0 ? v : std::fmin(e.min, v);
        e.max = e.count == 0 ? v : std::fmax(e.max, v);
        e.sum += v;
        ++e.count;
    }
}

namespace {

// The parts of a frame that fit one source a row: what shows beside each
// value as far as the width allows.
struct RowPlan {
    std::size_t nameWidth = 4;
    std::size_t statCells = 0;  // the widest of the extremes
    bool showStats = false, showLimits = false;
    std::size_t gauge = 0;  // cells of the gauge; 0: none
};

// One frame of watch as it is built: its lines, and the cells the console
// colours, each cut to the width.
class FrameBuilder {
public:
    FrameBuilder(const std::vector<Source>& sources, const std::vector<double>& values, int width, int height,
                 const WatchMarks& marks)
        : sources_(sources),
          values_(values),
          marks_(marks),
          // The last column stays free: a console that wraps there would
          // break every row in two.
          cells_(width > 1 ? static_cast<std::size_t>(width - 1) : 1000),
          // Rows for sources: all but the header and the free last row.
          rows_(height > 2 ? static_cast<std::size_t>(height - 2) : 1000000) {
        for (const Source& s : sources_) {
            names_.push_back(Printable(s.name));
            longestName_ = std::max(longestName_, DisplayWidth(names_.back()));
            limits_.push_back(HasScale(s) ? hwtools::LimitText(s.minLimit) + ".." + hwtools::LimitText(s.maxLimit) : "");
            longestLimits_ = std::max(longestLimits_, limits_.back().size());
        }
    }

    WatchScreen Build(const std::string& header) {
        screen_.lines.push_back(FitCells(header, cells_));
        if (sources_.size() <= rows_) {
            OneSourceARow();
        } else {
            InColumns();
        }
        return std::move(screen_);
    }

private:
    static constexpr std::size_t ValueCells = 9 + 1 + 4;

    bool Alarmed(std::size_t i) const {
        return marks_.alarms != nullptr && i < marks_.alarms->size() && (*marks_.alarms)[i];
    }
    const Extremes* ExtremesOf(std::size_t i) const {
        if (marks_.extremes == nullptr || i >= marks_.extremes->size() || (*marks_.extremes)[i].count == 0) {
            return nullptr;
        }
        return &(*marks_.extremes)[i];
    }
    std::string Value(std::size_t i) const {
        return Pad(FormatValue(values_[i], sources_[i].unit), 9, true) + " " + Pad(Printable(sources_[i].unit), 4);
    }
    // A value's colour: an alarm outranks a value beyond the scale.
    // `column`: where the value's 9 cells start; only its digits are coloured.
    void Emphasise(std::size_t i, std::size_t column) {
        const std::size_t digits = std::min<std::size_t>(9, FormatValue(values_[i], sources_[i].unit).size());
        column += 9 - digits;
        if (Alarmed(i)) {
            screen_.highlights.push_back({screen_.lines.size(), column, digits, Emphasis::Alarm});
        } else if (BeyondLimits(sources_[i], values_[i])) {
            screen_.highlights.push_back({screen_.lines.size(), column, digits, Emphasis::BeyondLimits});
        }
    }
    // Adds a line cut to the width, and colours only what it still shows.
    void Push(std::string line) {
        while (!line.empty() && line.back() == ' ') {
            line.pop_back();
        }
        line = FitCells(line, cells_);
        const std::size_t shown = DisplayWidth(line);
        for (Highlight& h : screen_.highlights) {
            if (h.line == screen_.lines.size() && h.column + h.cells > shown) {
                h.cells = h.column < shown ? shown - h.column : 0;
            }
        }
        screen_.lines.push_back(line);
    }

    RowPlan PlanRows() const;
    void OneSourceARow();
    std::string SourceRow(std::size_t i, const RowPlan& plan) const;
    void InColumns();

    const std::vector<Source>& sources_;
    const std::vector<double>& values_;
    const WatchMarks& marks_;
    const std::size_t cells_, rows_;
    std::vector<std::string> names_, limits_;
    std::size_t longestName_ = 4, longestLimits_ = 0;
    WatchScreen screen_;
};

// Index, name, value and unit always; then the gauge, the extremes and the
// limits, the limits going first as the width shrinks, then the extremes.
RowPlan FrameBuilder::PlanRows() const {
    RowPlan plan;
    plan.nameWidth = std::max<std::size_t>(std::min(longestName_, cells_ > 30 ? cells_ - 30 : std::size_t{4}), 4);
    const std::size_t fixed = 3 + 2 + plan.nameWidth + 2 + ValueCells;
    const std::size_t limitsPart = longestLimits_ > 0 ? longestLimits_ + 2 : 0;
    // Extremes in the value's own format, as wide as the widest of them.
    bool anyExtremes = false;
    for (std::size_t i = 0; i < sources_.size(); ++i) {
        if (const Extremes* e = ExtremesOf(i)) {
            anyExtremes = true;
            for (const double v : {e->min, e->Average(), e->max}) {
                plan.statCells = std::max(plan.statCells, FormatValue(v, sources_[i].unit).size());
            }
        }
    }
    const std::size_t statsPart = anyExtremes ? 3 * (plan.statCells + 2) : 0;
    constexpr std::size_t minGauge = 10, gaugeFrame = 1 + 2;  // a blank and the brackets
    constexpr std::size_t gaugeWithLimits = 20;  // below this the limits go first
    const std::size_t room = cells_ > fixed ? cells_ - fixed : 0;
    if (room >= minGauge + gaugeFrame) {
        plan.gauge = room - gaugeFrame;
        if (statsPart > 0 && plan.gauge >= minGauge + statsPart) {
            plan.showStats = true;
            plan.gauge -= statsPart;
        }
        if (limitsPart > 0 && plan.gauge >= gaugeWithLimits + limitsPart) {
            plan.showLimits = true;
            plan.gauge -= limitsPart;
        }
        plan.gauge = std::min(plan.gauge, MaxGaugeCells);
    } else if (statsPart > 0 && room >= statsPart) {
        plan.showStats = true;
    }
    return plan;
}

std::string FrameBuilder::SourceRow(std::size_t i, const RowPlan& plan) const {
    std::string line = Pad(std::to_string(sources_[i].index), 3, true) + "  " +
                       Pad(FitCells(names_[i], plan.nameWidth), plan.nameWidth) + "  " + Value(i);
    if (plan.showStats) {
        const Extremes* e = ExtremesOf(i);
        for (const double v : {e ? e->min : 0.0, e ? e->Average() : 0.0, e ? e->max : 0.0}) {
            line += "  " + Pad(e ? FormatValue(v, sources_[i].unit) : "", plan.statCells, true);
        }
    }
    if (plan.gauge > 0) {
        line += " " + Gauge(sources_[i], values_[i], static_cast<int>(plan.gauge));
        if (plan.showLimits && !limits_[i].empty()) {
            line += "  " + limits_[i];
        }
    }
    if (Alarmed(i)) {
        line[0] = '!';
    }
    return line;
}

void FrameBuilder::OneSourceARow() {
    const RowPlan plan = PlanRows();
    const std::size_t valueColumn = 3 + 2 + plan.nameWidth + 2;
    if (plan.showStats && sources_.size() < rows_) {
        // Titles over the extremes, while a row is to spare.
        std::string titles(valueColumn + ValueCells, ' ');
        for (const char* t : {"min", "avg", "max"}) {
            titles += "  " + Pad(t, plan.statCells, true);
        }
        Push(titles);
    }
    for (std::size_t i = 0; i < sources_.size(); ++i) {
        const std::string line = SourceRow(i, plan);
        Emphasise(i, valueColumn);
        Push(line);
    }
}

// Columns of "index name value unit", names as long as the columns allow,
// and a mark after a value beyond the scale.
void FrameBuilder::InColumns() {
    const std::size_t gap = 2;
    const auto cellWidth = [&](std::size_t nameWidth) { return 3 + 1 + nameWidth + 1 + ValueCells + 1 + gap; };
    std::size_t nameWidth = std::min<std::size_t>(longestName_, 31), columns = 1;
    for (; nameWidth > 6; --nameWidth) {
        columns = std::max<std::size_t>(1, (cells_ + gap) / cellWidth(nameWidth));
        if (columns * rows_ >= sources_.size()) {
            break;
        }
    }
    columns = std::max<std::size_t>(1, (cells_ + gap) / cellWidth(nameWidth));
    std::size_t shown = std::min(sources_.size(), columns * rows_);
    if (shown < sources_.size()) {
        shown = columns * (rows_ - 1);  // one row for the count of the rest
    }
    const std::size_t used = (shown + columns - 1) / columns;
    for (std::size_t r = 0; r < used; ++r) {
        std::string line;
        for (std::size_t c = 0; c < columns; ++c) {
            const std::size_t i = c * used + r;
            if (i >= shown) {
                break;
            }
            if (c > 0) {
                line += std::string(gap, ' ');
            }
            const std::size_t start = DisplayWidth(line);
            std::string cell = Pad(std::to_string(sources_[i].index), 3, true) + " " +
                               Pad(FitCells(names_[i], nameWidth), nameWidth) + " ";
            Emphasise(i, start + DisplayWidth(cell));
            const double v = values_[i];
            const char mark =
                !BeyondLimits(sources_[i], v) ? ' ' : v < static_cast<double>(sources_[i].minLimit) ? '<' : '>';
            cell += Value(i) + mark;
            if (Alarmed(i)) {
                cell[0] = '!';
            }
            line += cell;
        }
        Push(line);
    }
    if (shown < sources_.size()) {
        screen_.lines.push_back(FitCells("+" + std::to_string(sources_.size() - shown) +
                                             " more sources: a larger window shows them, and list names them all",
                                         cells_));
    }
}

}  // namespace

WatchScreen WatchFrame(const std::string& header, const std::vector<Source>& sources,
                       const std::vector<double>& values, int width, int height, const WatchMarks& marks) {
    return FrameBuilder(sources, values, width, height, marks).Build(header);
}

std::string JsonLine(const std::string& time, bool stale, const std::string& producer,
                     const std::vector<Source>& sources, const std::vector<double>& values,
                     const std::vector<bool>* alarms) {
    std::string out = "{\"time\":" + JsonString(time) + ",\"stale\":" + (stale ? "true" : "false") +
                      ",\"producer\":" + JsonString(producer) + ",\"sources\":[";
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const Source& s = sources[i];
        out += std::string(i ? ",{" : "{") + JsonSourceFields(s, values[i]) +
               (alarms != nullptr && i < alarms->size() && (*alarms)[i] ? ",\"alarm\":true}" : "}");
    }
    return out + "]}\n";
}

}  // namespace sensorhost
