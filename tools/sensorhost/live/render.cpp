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

// The parts of a frame that fit one source a row (or one cell of a column):
// what shows beside each value as far as the width allows.
struct RowPlan {
    std::size_t nameWidth = 4;
    std::size_t separator = 2;  // blanks after the index and after the name
    std::size_t statCells = 0;  // the widest of the extremes
    bool showStats = false, showLimits = false;
    std::size_t gauge = 0;  // cells of the gauge; 0: none

    // Where the value's cells start.
    std::size_t ValueColumn() const { return 3 + separator + nameWidth + separator; }
    // A cell after the value for '<' or '>', where no gauge shows them.
    std::size_t MarkCells() const { return gauge == 0 ? 1 : 0; }
};

// How many sources go on a page, in how many columns of which plan.
struct PageLayout {
    std::size_t columns = 1, width = 0;  // width: of each column, in cells
    RowPlan plan;
    std::size_t titleRows = 0, rowsPerPage = 0, pages = 1;
    bool footer = false;
};

// Keys and words of the header and the last line.
const char* const KeysHint = "(r resets min/avg/max, Ctrl+C stops)";
const char* const PageKeys = " (PgDn/space, PgUp)";
const char* const PageTurns = " (the next in 5 s)";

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
        screen_.lines.emplace_back();  // the header, once the page is known
        if (sources_.size() <= rows_) {
            OneSourceARow();
            screen_.shown = sources_.size();
        } else {
            InColumns();
        }
        const std::string& status = marks_.status;
        std::string line = header;
        if (screen_.pages > 1) {
            line += "  page " + std::to_string(screen_.page + 1) + " of " + std::to_string(screen_.pages) +
                    (marks_.keys ? PageKeys : PageTurns) + "  " + (status.empty() ? "Ctrl+C stops" : status);
        } else {
            line += "  " + (status.empty() ? std::string(marks_.keys ? KeysHint : "(Ctrl+C stops)") : status);
        }
        screen_.lines[0] = FitCells(line, cells_);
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

    RowPlan PlanRows(std::size_t cells, std::size_t separator, std::size_t nameWidth) const;
    void OneSourceARow();
    std::string SourceRow(std::size_t i, const RowPlan& plan) const;
    std::string Titles(const RowPlan& plan) const;
    PageLayout LayoutOf(std::size_t columns) const;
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
RowPlan FrameBuilder::PlanRows(std::size_t cells, std::size_t separator, std::size_t nameWidth) const {
    RowPlan plan;
    plan.separator = separator;
    plan.nameWidth = nameWidth;
    const std::size_t fixed = plan.ValueColumn() + ValueCells;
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
    const std::size_t room = cells > fixed ? cells - fixed : 0;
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
    } else if (statsPart > 0 && room >= statsPart + 1) {
        plan.showStats = true;
    }
    return plan;
}

std::string FrameBuilder::SourceRow(std::size_t i, const RowPlan& plan) const {
    const std::string separator(plan.separator, ' ');
    std::string line = Pad(std::to_string(sources_[i].index), 3, true) + separator +
                       Pad(FitCells(names_[i], plan.nameWidth), plan.nameWidth) + separator + Value(i);
    if (plan.MarkCells() > 0) {
        const double v = values_[i];
        line += !BeyondLimits(sources_[i], v) ? ' ' : v < static_cast<double>(sources_[i].minLimit) ? '<' : '>';
    }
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

// Titles over the extremes of a row of that plan.
std::string FrameBuilder::Titles(const RowPlan& plan) const {
    std::string titles(plan.ValueColumn() + ValueCells + plan.MarkCells(), ' ');
    for (const char* t : {"min", "avg", "max"}) {
        titles += "  " + Pad(t, plan.statCells, true);
    }
    return titles;
}

void FrameBuilder::OneSourceARow() {
    const std::size_t nameWidth =
        std::max<std::size_t>(std::min(longestName_, cells_ > 30 ? cells_ - 30 : std::size_t{4}), 4);
    const RowPlan plan = PlanRows(cells_, 2, nameWidth);
    if (plan.showStats && sources_.size() < rows_) {
        // Titles over the extremes, while a row is to spare.
        Push(Titles(plan));
    }
    for (std::size_t i = 0; i < sources_.size(); ++i) {
        const std::string line = SourceRow(i, plan);
        Emphasise(i, plan.ValueColumn());
        Push(line);
    }
}

constexpr std::size_t ColumnGap = 2;
// A column's cells without the name: the index, two blanks, the value and
// its unit, and the mark after them.
constexpr std::size_t BareCell = 3 + 1 + 1 + 9 + 1 + 4 + 1;

PageLayout FrameBuilder::LayoutOf(std::size_t columns) const {
    PageLayout layout;
    layout.columns = columns;
    layout.width = std::max<std::size_t>((cells_ + ColumnGap) / columns, ColumnGap + 1) - ColumnGap;
    const std::size_t nameWidth =
        std::max<std::size_t>(4, std::min(longestName_, layout.width > BareCell ? layout.width - BareCell : 4));
    layout.plan = PlanRows(layout.width, 1, nameWidth);
    // Titles and the last line only where rows are left for sources.
    if (layout.plan.showStats && rows_ < 4) {
        layout.plan.showStats = false;
    }
    layout.titleRows = layout.plan.showStats ? 1 : 0;
    const std::size_t rows = rows_ - layout.titleRows;
    const std::size_t n = sources_.size();
    if (n <= columns * rows) {
        layout.rowsPerPage = rows;
        return layout;
    }
    layout.footer = rows >= 2;
    layout.rowsPerPage = rows - (layout.footer ? 1 : 0);
    const std::size_t perPage = columns * layout.rowsPerPage;
    layout.pages = (n + perPage - 1) / perPage;
    return layout;
}

// More sources than rows: columns of "index name value unit" and what
// else their width allows, as many columns as keep each name whole, as few
// as need no more pages; the rest on further pages.
void FrameBuilder::InColumns() {
    std::size_t mostColumns = 1;
    for (std::size_t c = 2; (cells_ + ColumnGap) / c >= BareCell + longestName_ + ColumnGap; ++c) {
        mostColumns = c;
    }
    PageLayout layout = LayoutOf(1);
    for (std::size_t c = 2; c <= mostColumns; ++c) {
        const PageLayout more = LayoutOf(c);
        if (more.pages < layout.pages) {
            layout = more;
        }
    }
    const RowPlan& plan = layout.plan;
    const std::size_t perPage = layout.columns * layout.rowsPerPage;
    screen_.pages = layout.pages;
    screen_.page = std::min(marks_.page, layout.pages - 1);
    screen_.first = screen_.page * perPage;
    screen_.shown = std::min(perPage, sources_.size() - screen_.first);
    const std::size_t used = (screen_.shown + layout.columns - 1) / layout.columns;
    const std::size_t columnsUsed = (screen_.shown + used - 1) / used;
    if (layout.titleRows > 0) {
        std::string titles;
        for (std::size_t c = 0; c < columnsUsed; ++c) {
            titles += (c > 0 ? std::string(ColumnGap, ' ') : std::string()) + Pad(Titles(plan), layout.width);
        }
        Push(titles);
    }
    for (std::size_t r = 0; r < used; ++r) {
        std::string line;
        for (std::size_t c = 0; c < layout.columns; ++c) {
            const std::size_t at = c * used + r;
            if (at >= screen_.shown) {
                break;
            }
            const std::size_t i = screen_.first + at;
            if (c > 0) {
                line += std::string(ColumnGap, ' ');
            }
            Emphasise(i, DisplayWidth(line) + plan.ValueColumn());
            line += Pad(SourceRow(i, plan), layout.width);
        }
        Push(line);
    }
    if (layout.footer) {
        Push(std::string(marks_.keys ? "r: reset min/avg/max   " : "") +
             "--only \"NAME,...\": watch only those (list names them)");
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
