/*
 * Turns a recorded CSV into an SVG chart: RunPlot checks the command line and fills PlotOptions,
 * and Plot does the work. Plot reads the recording once, settling panels and columns at the header
 * and the time range at the first row, then feeds each row to an envelope that keeps the extremes
 * per pixel. Only after the last row are the axes chosen, the chart laid out and the file written.
 * Sources are numbered by their place in `drawn`, which panels, labels and envelope share. Faults
 * leave as exceptions, sorted by bad options, bad recording and bad output.
 */
#include "sensorhost/plot.h"

#include <windows.h>

#include <algorithm>
#include <iterator>
#include <limits>
#include <optional>
#include <stdexcept>

#include "catalog/source_kind.h"
#include "common/console.h"
#include "common/csv.h"
#include "common/files.h"
#include "common/recording.h"
#include "common/text.h"
#include "common/tool_main.h"
#include "sensorhost/commands.h"
#include "sensorhost/host.h"
#include "sensorhost/plot_data.h"
#include "sensorhost/plot_layout.h"
#include "sensorhost/plot_svg.h"
#include "win/handles.h"

namespace sensorhost {
namespace {

// Stands for an end of the time range that was not given; comparisons with it are false, so it
// cuts off no row.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Local time minus UTC at a moment, by the time zone's rules for that
// moment's date: a summer recording keeps its summer clock in winter.
double LocalOffsetMs(double utcMs) {
    // Written as a negation so that NaN is turned away too.
    if (!(utcMs >= 0 && utcMs < 9.0e15)) {
        return 0;  // no moment a FILETIME holds
    }
    // Cut to whole milliseconds first, the finest a SYSTEMTIME carries; a fraction left in the
    // ticks would come back as part of the offset. Taken straight as FILETIME ticks, `utcMs`
    // counts from 1601.
    const auto ticks = static_cast<ULONGLONG>(utcMs) * 10000ULL;
    const FILETIME utc{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    SYSTEMTIME utcParts{}, localParts{};
    FILETIME local{};
    if (!FileTimeToSystemTime(&utc, &utcParts) || !SystemTimeToTzSpecificLocalTime(nullptr, &utcParts, &localParts) ||
        !SystemTimeToFileTime(&localParts, &local)) {
        return 0;
    }
    const ULONGLONG localTicks = (static_cast<ULONGLONG>(local.dwHighDateTime) << 32) | local.dwLowDateTime;
    // West of UTC the unsigned difference wraps, and the signed cast makes it negative again. Two
    // hours east gives 72,000,000,000 ticks, so 7,200,000 ms.
    return static_cast<double>(static_cast<long long>(localTicks - ticks)) / 10000.0;
}

// Passed to every call that reads or shows a local time, so that options, messages and the chart
// agree on the clock.
const plot::LocalOffset Local = LocalOffsetMs;

std::string Moment(double utcMs) {
    return plot::FormatLocal(utcMs, Local, plot::TimeText::Date) + " " +
           plot::FormatLocal(utcMs, Local, plot::TimeText::Millisecond);
}

// A --from or --to: ISO 8601 UTC as in the file, or a local clock time on
// the day of the recording's first row.
struct TimeOption {
    std::string name, text;
    // Empty while `text` is not: a clock time, whose date is known only once the first row has
    // been read.
    std::optional<double> utc;

    bool Given() const { return !text.empty(); }
    bool Clock() const { return Given() && !utc; }
    double At(double firstRowMs) const {
        if (!Given()) {
            return NaN;
        }
        return utc ? *utc : plot::ClockTimeOnDay(text, firstRowMs, Local).value_or(NaN);
    }
};

// An empty text means the option was not given. The trial on day 0 tests only whether the text
// reads as a clock time; its result is dropped, and At works it out again for the real day.
TimeOption ParseTimeOption(const std::string& name, const std::string& text) {
    TimeOption option{name, text, std::nullopt};
    if (text.empty()) {
        return option;
    }
    option.utc = hwtools::ParseUtcTime(text);
    if (!option.utc && !plot::ClockTimeOnDay(text, 0, Local)) {
        throw hwtools::UsageError{"--" + name + " '" + text +
                                  "' is no time: give HH:MM[:SS] (local) or 2026-01-31T12:00:00Z (UTC)"};
    }
    return option;
}

// Does nothing unless both ends are given. The negated comparison refuses equal times as well, so
// 10:00 to 10:00 is an error, as is an end that comes out as NaN.
void RequireOrder(const TimeOption& from, const TimeOption& to, double firstRowMs) {
    if (from.Given() && to.Given() && !(from.At(firstRowMs) < to.At(firstRowMs))) {
        throw hwtools::UsageError{"--from " + from.text + " must lie before --to " + to.text};
    }
}

// The file itself, whatever path names it: its volume and its index there.
struct FileIdentity {
    DWORD volume = 0, high = 0, low = 0;
    bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> IdentityOf(const std::wstring& path) {
    // Asks for no access and shares everything, so a file that another handle is reading or
    // writing can still be identified; the backup flag is what lets a folder be opened.
    const hwsupport::unique_hfile file(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                   nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!file || !GetFileInformationByHandle(file.get(), &info)) {
        return std::nullopt;
    }
    return FileIdentity{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

// Refuses an --out that would destroy something: the recording itself
// (even with --force), a folder, or any file without --force.
void CheckOutput(const PlotOptions& o) {
    const std::wstring out = hwtools::WideFromUtf8(o.out);
    const DWORD attributes = GetFileAttributesW(out.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return;
    }
    const auto input = IdentityOf(hwtools::WideFromUtf8(o.in));
    // The test of `input` is needed because two empty optionals compare equal: without it, two
    // paths that both cannot be opened would pass for one file. This check comes before `force` is
    // looked at, since that flag must not excuse it.
    if (input && input == IdentityOf(out)) {
        throw hwtools::UsageError{"--out " + o.out + " is the recording itself; plot never writes over its input"};
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        throw std::runtime_error(o.out + " is a folder; --out names the chart's file");
    }
    if (!o.force) {
        throw std::runtime_error(o.out + " exists; --force replaces it");
    }
}

// The columns --only names, by name or key as a live source is named: the
// key of a column is its kind's key prefix and its slot.
std::vector<bool> ChosenColumns(const std::vector<hwtools::RecordedColumn>& columns,
                                const std::vector<std::string>& only) {
    std::vector<hwtools::NamedSource> named;
    for (const hwtools::RecordedColumn& c : columns) {
        // Prefix "Temp" and slot 0 make the key Temp0. The entries keep the order of the columns,
        // so the indices that come back are column indices.
        named.push_back({c.name, c.kind->nameKeyPrefix + std::to_string(c.slot)});
    }
    std::vector<bool> chosen(columns.size(), false);
    for (const std::size_t i : SelectNamed(only, named, "column")) {
        chosen[i] = true;
    }
    return chosen;
}

// The panels of a header: one per kind in catalogue order, or the one asked
// for, of the columns chosen.
std::vector<plot::Panel> PanelsOf(const std::vector<hwtools::RecordedColumn>& columns, const std::string& kind,
                                  const std::vector<bool>& chosen, std::vector<std::size_t>& drawn) {
    // A panel's sources are positions in `drawn`, not column indices. With columns Temp0, FAN0,
    // Temp1 and temps before fans in the catalogue, `drawn` becomes 0, 2, 1; the temps panel holds
    // 0 and 1, the fans panel 2.
    std::vector<plot::Panel> panels;
    for (const hwsensors::KindInfo& k : hwsensors::Kinds) {
        if (!kind.empty() && kind != k.plural) {
            continue;
        }
        plot::Panel panel;
        panel.kind = &k;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            // Kinds are compared by address, so a column's kind must point into this same
            // catalogue table.
            if (columns[i].kind == &k && chosen[i]) {
                panel.sources.push_back(drawn.size());
                drawn.push_back(i);
            }
        }
        // A kind with no chosen column gets no panel, so an empty result tells Plot that there is
        // nothing to draw.
        if (!panel.sources.empty()) {
            panels.push_back(std::move(panel));
        }
    }
    return panels;
}

}  // namespace

std::string Plot(const PlotOptions& o) {
    const TimeOption from = ParseTimeOption("from", o.from), to = ParseTimeOption("to", o.to);
    // Two options of the same form can be compared before the file is opened. A clock time paired
    // with a UTC time has to wait for the first row's date.
    if (from.Clock() == to.Clock()) {
        RequireOrder(from, to, 0);  // both on one day, or both in UTC
    }
    hwtools::LineReader lines;
    std::string error, line;
    if (!lines.Open(o.in, error)) {
        throw hwtools::InputError{o.in + ": cannot open: " + error};
    }
    // Done before the rows are read, so that a long recording is not worked through only to be
    // refused at the end.
    CheckOutput(o);
    // Builds the exception and leaves the throw to the caller; the line number is the reader's
    // current one, so it is asked for only when the fault lies in that line.
    const auto fault = [&](const std::string& message, bool withLine) {
        return hwtools::InputError{o.in + (withLine ? ":" + std::to_string(lines.LineNumber()) : std::string()) + ": " +
                                   message};
    };

    // One pass: each row goes into the envelope as it is read.
    hwtools::RecordingReader recording;
    std::vector<plot::Panel> panels;
    std::vector<std::size_t> drawn;  // the columns drawn, in the panels' order
    // Made at the first row, as clock times need its date; still empty after the loop, it means
    // that no row came.
    std::optional<plot::EnvelopeBuilder> envelope;
    long backLine = 0, backRows = 0;
    double backFrom = 0, backTo = 0;
    while (lines.Next(line)) {
        hwtools::RecordingReader::Line taken;
        try {
            taken = recording.Take(line);
        } catch (const hwtools::RecordingError& e) {
            throw fault(e.message, true);
        }
        if (taken == hwtools::RecordingReader::Line::Header) {
            if (!recording.HasTime()) {
                throw fault("the header names no time column (as " + std::string(hwsensors::Kinds[0].feedPrefix) +
                                "0," + hwsensors::Kinds[1].feedPrefix +
                                "2 for sensorfeed replay): plot draws recordings over time, as sensorhost record "
                                "writes them",
                            true);
            }
            // Fixes which columns are drawn and in what order, before any row can reach the
            // envelope.
            const std::vector<bool> chosen = ChosenColumns(recording.Columns(), o.only);
            panels = PanelsOf(recording.Columns(), o.kind, chosen, drawn);
            if (panels.empty() && !o.only.empty()) {
                // Each name is one of its columns: the two options exclude each other here.
                throw hwtools::UsageError{"--only names none of the recording's " + o.kind};
            }
            if (panels.empty()) {
                throw fault("the recording holds no " + o.kind, false);
            }
            continue;
        }
        if (taken != hwtools::RecordingReader::Line::Row) {
            continue;
        }
        if (!envelope) {
            // Clock times on the command line name the first row's day.
            RequireOrder(from, to, recording.Time());
            // A clock time means the day of the first row even in a recording of several days. An
            // option not given arrives as NaN and leaves its end open. `drawn` is still needed
            // below to lead from the envelope's sources back to their columns.
            envelope.emplace(drawn, plot::PixelsFor(o.width), from.At(recording.Time()), to.At(recording.Time()));
        }
        // The count goes up only on rows that went back, and only the first of them is kept for
        // the message. With three such rows the warning shows the first one's times and says "in 3
        // rows".
        if (recording.WentBack() && backRows++ == 0) {
            backLine = lines.LineNumber();
            backFrom = recording.PreviousTime(), backTo = recording.Time();
        }
        envelope->Add(recording.Time(), recording.Values(), recording.Outage());
    }
    if (!recording.HasHeader()) {
        throw fault(lines.LineNumber() == 0 ? "the file is empty: the recording has no header"
                                            : "the recording has no header (time,NAME (UNIT),... as sensorhost record "
                                              "writes it)",
                    false);
    }
    if (!envelope) {
        throw fault("the recording has a header but no rows", false);
    }
    // A warning only: the chart is still drawn.
    if (backRows > 0) {
        hwtools::PrintError("sensorhost: " + o.in + ":" + std::to_string(backLine) + ": time goes back from " +
                            Moment(backFrom) + " to " + Moment(backTo) +
                            (backRows > 1 ? " (so it does in " + std::to_string(backRows) + " rows)" : std::string()) +
                            "; each row is drawn at its own time\n");
    }
    const plot::Envelope e = envelope->Finish();
    // The span of the whole recording, not just of the part asked for, so that an error about an
    // empty part can say where there are rows.
    const plot::Extent& all = envelope->Times();
    const std::string runs = "the recording runs " + plot::LocalRange(all.min, all.max, Local);
    if (e.rows == 0) {
        throw fault((from.Given() && to.Given() ? "no rows between " + from.text + " and " + to.text
                     : from.Given()             ? "no rows after " + from.text
                                                : "no rows before " + to.text) +
                        "; " + runs,
                    false);
    }
    // Rows of a single time would give the time axis no length. This happens with one row, or with
    // several that carry the same time.
    if (!(e.to > e.from)) {
        throw fault((e.rows == 1 ? "one row" : "only rows of one time") + std::string(" to draw (") + Moment(e.from) +
                        "), which makes no line over time" + (from.Given() || to.Given() ? "; " + runs : std::string()),
                    false);
    }

    // Each panel between its sources' limits, which the sources of a kind
    // share, or fitted to its readings: when asked, when the recording has
    // no limits, or by default when between them every line would be flat.
    const std::vector<hwtools::RecordedColumn>& columns = recording.Columns();
    std::vector<plot::SourceLabel> labels;
    // Filled in the order of `drawn`, so that for a source `s` labels[s], e.values[s] and
    // columns[drawn[s]] belong together.
    for (const std::size_t c : drawn) {
        labels.push_back({columns[c].name, columns[c].kind->utf8Unit});
    }
    for (plot::Panel& p : panels) {
        plot::Extent values;
        for (const std::size_t s : p.sources) {
            values.Take(e.values[s]);
        }
        // The first source with limits speaks for the whole panel; a panel where none has them can
        // only be fitted to its readings.
        const auto scaled = std::find_if(p.sources.begin(), p.sources.end(),
                                         [&](std::size_t s) { return columns[drawn[s]].HasScale(); });
        if (scaled == p.sources.end()) {
            p.axis = plot::AutoAxis(values);
            p.fitted = true;
            continue;
        }
        const hwtools::RecordedColumn& c = columns[drawn[*scaled]];
        // With limits of 20 and 120 a tenth of the range is 10: readings from 41 to 49 count as
        // flat, from 41 to 53 not, and one such source keeps the whole panel at its limits. A
        // source without readings counts as flat, so it does not decide for the others.
        const bool flat = std::all_of(p.sources.begin(), p.sources.end(), [&](std::size_t s) {
            return e.values[s].Empty() || e.values[s].max - e.values[s].min <= (c.upper - c.lower) / 10;
        });
        // A panel without readings keeps the limits whatever the scale option says, as there is
        // nothing to fit to. "limits" never fits, "auto" does so whenever there are readings, and
        // an empty option leaves it to `flat`.
        p.fitted = !values.Empty() && (o.scale == "auto" || (o.scale.empty() && flat));
        p.axis = p.fitted ? plot::AutoAxis(values) : plot::ScaleAxis(c.lower, c.upper, c.grid);
    }
    // The panels are moved into the chart, so `panels` must not be used after this.
    const plot::Chart chart = plot::LayOut(o.width, e.from, e.to, std::move(panels), Local);
    const std::string svg = plot::ChartSvg(chart, e, labels, o.in);
    // `force` is passed on once more because CheckOutput looked before the recording was read, and
    // a file may have appeared since.
    hwtools::WriteWholeFile(o.out, svg, o.force, "--force replaces it");
    // The size is rounded up to whole KB: 2049 bytes are shown as 3.
    return "drew " + hwtools::Counted(drawn.size(), "source", "sources") + " from " +
           hwtools::Counted(e.rows, "row", "rows") + " (" +
           chart.range + ") into " + o.out + " (" + std::to_string((svg.size() + 1023) / 1024) + " KB)";
}

namespace {

int RunPlot(const hwtools::ParsedCommandLine& parsed) {
    PlotOptions o;
    if (parsed.positional.size() != 1) {
        throw hwtools::UsageError{"plot needs exactly one recording"};
    }
    o.in = parsed.positional[0];
    o.out = parsed.Value("out").value_or("");
    // A missing --out and an empty one are refused alike.
    if (o.out.empty()) {
        throw hwtools::UsageError{"plot needs --out FILE.svg"};
    }
    o.force = parsed.Has("force");
    o.kind = parsed.Value("kind").value_or("");
    // Compared with the same plural words that PanelsOf filters by. A misspelt kind would
    // otherwise match no panel and be blamed on the recording.
    if (!o.kind.empty() && std::none_of(std::begin(hwsensors::Kinds), std::end(hwsensors::Kinds),
                                        [&](const hwsensors::KindInfo& k) { return o.kind == k.plural; })) {
        throw hwtools::UsageError{"--kind '" + o.kind + "' is none of temps, volts and fans"};
    }
    o.from = parsed.Value("from").value_or("");
    o.to = parsed.Value("to").value_or("");
    o.scale = parsed.Value("scale").value_or("");
    o.only = OnlyNamesFrom(parsed);
    // Plot tests only for "auto" and for empty, so without this check a misspelt scale would
    // quietly act as "limits".
    if (!o.scale.empty() && o.scale != "limits" && o.scale != "auto") {
        throw hwtools::UsageError{"--scale '" + o.scale + "' is neither limits nor auto"};
    }
    hwtools::Print(Plot(o) + "\n");
    return hwtools::ExitOk;
}

}  // namespace

// Ties the command's grammar and help to RunPlot. The option names here must match the strings
// RunPlot looks up, and the limits the help states, such as the tenth of the range, are set in
// code elsewhere and have to change together with it. The picture's width is not an option and
// keeps the default of PlotOptions.
Builtin PlotCommand() {
    return {{"plot",
             "a recording drawn as an SVG chart",
             "FILE.csv --out FILE.svg",
             "Draws a recording as a self-contained SVG that any browser opens: one panel\n"
             "per kind of sensor, between the sources' lower and upper limits with grid\n"
             "lines at their grid step, a time axis in local time, and one line per\n"
             "source with a legend of its lowest, mean and highest reading. Each line keeps\n"
             "the lowest and highest value at every pixel, so that a one-second spike in a\n"
             "day of readings stays visible. A line breaks where its rows lie more than\n"
             "three of the recording's intervals apart (at least a second), and where the\n"
             "producer was stopped or gone (rows of empty cells), which is shaded grey.\n"
             "A panel whose every line would be flat between the limits (each source\n"
             "within a tenth of their range) is fitted to its readings instead.\n"
             "Never replaces a file unless --force is given, and never the recording.\n"
             "--only draws the columns it names, by name or by key: its kind's key and\n"
             "its place among the recording's columns of that kind (Temp0, VIN1, FAN0).\n",
             {{"out", hwtools::ValueKind::Required, "FILE.svg", "the chart"},
              {"force", hwtools::ValueKind::None, "", "replace an existing chart"},
              {"kind", hwtools::ValueKind::Required, "KIND", "one panel only: temps, volts or fans"},
              {"from", hwtools::ValueKind::Required, "TIME",
               "the start of the part to draw: HH:MM[:SS] local time on\nthe recording's first day, or 2026-01-31T12:00:00Z"},
              {"to", hwtools::ValueKind::Required, "TIME", "its end, in the same forms"},
              {"scale", hwtools::ValueKind::Required, "limits|auto",
               "each panel between the recording's limits, or fitted to\nits readings with round grid lines"},
              OnlyOption},
             "exit codes: 0 done, 1 the chart cannot be written (or exists: --force),\n"
             "  2 bad arguments, 6 a recording that cannot be read or drawn\n"},
            RunPlot};
}

}  // namespace sensorhost
