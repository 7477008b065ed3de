#include "sensorhost/plot/plot.h"

#include "sensorhost/core/clock.h"

#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <limits>
#include <optional>
#include <stdexcept>

#include "catalog/source_kind.h"
#include "common/numbers.h"
#include "common/console.h"
#include "common/csv.h"
#include "common/files.h"
#include "common/recording.h"
#include "common/text.h"
#include "common/tool_main.h"
#include "sensorhost/core/commands.h"
#include "sensorhost/core/host.h"
#include "sensorhost/plot/data.h"
#include "sensorhost/plot/layout.h"
#include "sensorhost/plot/read.h"
#include "sensorhost/plot/svg.h"
#include "win/handles.h"

namespace sensorhost {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

const plot::LocalOffset Local = LocalOffsetMs;

std::string Moment(double utcMs) {
    return plot::FormatLocal(utcMs, Local, plot::TimeText::Date) + " " +
           plot::FormatLocal(utcMs, Local, plot::TimeText::Millisecond);
}

// A --from or --to: ISO 8601 UTC as in the file, or a local clock time on
// the day of the recording's first row.
struct TimeOption {
    std::string name, text;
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

TimeOption ParseTimeOption(const std::string& name, const std::string& text) {
    TimeOption option{name, text, std::nullopt};
    if (text.empty()) {
        return option;
    }
    option.utc = hwtools::ParseUtcTime(text);
    if (!option.utc && !plot::ClockTimeOnDay(text, 0, Local)) {
        // A date and time of the right form says what is wrong with it.
        if (hwtools::MatchesDigitForm(text, "dddd-dd-ddT")) {
            throw hwtools::UsageError{"--" + name + " " + hwtools::UtcTimeFault(text)};
        }
        throw hwtools::UsageError{"--" + name + " '" + text +
                                  "' is no time: give HH:MM[:SS] (local) or 2026-01-31T12:00:00Z (UTC)"};
    }
    return option;
}

void RequireOrder(const TimeOption& from, const TimeOption& to, double firstRowMs) {
    if (from.Given() && to.Given() && !(from.At(firstRowMs) < to.At(firstRowMs))) {
        throw hwtools::UsageError{"--from " + from.text + " must lie before --to " + to.text};
    }
}

// Refuses an --out that would destroy something: a recording drawn (even
// with --force), a folder, or any file without --force.
void CheckOutput(const PlotOptions& o, const std::vector<std::string>& inputs) {
    const std::wstring out = hwtools::WideFromUtf8(o.out);
    const DWORD attributes = GetFileAttributesW(out.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return;
    }
    const auto output = hwtools::IdentityOf(out);
    for (const std::string& in : inputs) {
        const auto input = hwtools::IdentityOf(hwtools::WideFromUtf8(in));
        if (input && input == output) {
            throw hwtools::UsageError{"--out " + o.out + " is " +
                                      (inputs.size() == 1 ? std::string("the recording itself") : "the recording " + in) +
                                      "; plot never writes over its input"};
        }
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
    std::vector<plot::Panel> panels;
    for (const hwsensors::KindInfo& k : hwsensors::Kinds) {
        if (!kind.empty() && kind != k.plural) {
            continue;
        }
        plot::Panel panel;
        panel.kind = &k;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (columns[i].kind == &k && chosen[i]) {
                panel.sources.push_back(drawn.size());
                drawn.push_back(i);
            }
        }
        if (!panel.sources.empty()) {
            panels.push_back(std::move(panel));
        }
    }
    return panels;
}

// A recording on a disk, as the pass reads it: its header, and where its
// rows begin and end.
struct Input {
    std::string path;
    plot::RecordingFile file;
    hwtools::RecordingReader reader;  // after the header and the first row
    long lines = 0;                   // read before the rows, the first row's line included
    long headerLine = 0;
    bool rows = false;
    std::uint64_t rowsStart = 0;  // the offset of the first row's line
    long rowsLine = 0;            // its number
    double first = NaN, last = NaN;  // the times of the first and the last row; NaN: unknown
};

hwtools::InputError FileFault(const std::string& path, long line, const std::string& message) {
    return hwtools::InputError{path + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": " + message};
}

void RequireTime(const hwtools::RecordingReader& reader, const std::string& path, long line) {
    if (!reader.HasTime()) {
        throw FileFault(path, line,
                        "the header names no time column (as " + std::string(hwsensors::Kinds[0].feedPrefix) + "0," +
                            hwsensors::Kinds[1].feedPrefix +
                            "2 for sensorfeed replay): plot draws recordings over time, as sensorhost record "
                            "writes them");
    }
}

// A last line without its line end that the recording reader's rule left
// out, told as such.
void SayDropped(const std::string& path, long line, std::size_t bytes) {
    hwtools::PrintError("sensorhost: " + path + ":" + std::to_string(line) + ": " + hwtools::UnendedLineNote(bytes) +
                        "\n");
}

// The preamble, the header and the first row: lines read as the tools'
// line reader reads them, with their offsets.
void ReadStart(Input& in) {
    std::string buffer;
    std::uint64_t base = 0;  // the offset of buffer[0]
    std::size_t at = 0;
    bool crBefore = false;  // the line before ended in "\r\n"
    for (;;) {
        std::size_t newline = buffer.find('\n', at);
        const bool last = newline == std::string::npos;
        if (last) {
            if (buffer.size() - at > hwtools::MaxLineBytes + 1) {
                throw FileFault(in.path, in.lines + 1, std::string("line longer than ") + hwtools::MaxLineText);
            }
            buffer.erase(0, at);
            base += at;
            at = 0;
            if (in.file.ReadAt(base + buffer.size(), static_cast<std::size_t>(plot::PartBytes), buffer) > 0) {
                continue;
            }
            if (buffer.empty()) {
                return;
            }
            newline = buffer.size();  // a last line without "\n"
        }
        std::string_view line(buffer.data() + at, newline - at);
        const bool cr = !line.empty() && line.back() == '\r';
        if (cr) {
            line.remove_suffix(1);
        }
        ++in.lines;
        if (line.size() > hwtools::MaxLineBytes) {
            throw FileFault(in.path, in.lines, std::string("line longer than ") + hwtools::MaxLineText);
        }
        const std::uint64_t offset = base + at;
        at = newline + 1;
        hwtools::RecordingReader::Line taken;
        try {
            taken = last ? in.reader.TakeUnended(line, cr || crBefore) : in.reader.Take(line);
        } catch (const hwtools::RecordingError& e) {
            throw FileFault(in.path, in.lines, e.message);
        }
        crBefore = cr;
        if (taken == hwtools::RecordingReader::Line::Dropped) {
            SayDropped(in.path, in.lines, line.size() + (cr ? 1 : 0));
            return;
        }
        if (taken == hwtools::RecordingReader::Line::Header) {
            in.headerLine = in.lines;
            RequireTime(in.reader, in.path, in.lines);
        } else if (taken == hwtools::RecordingReader::Line::Row) {
            in.rows = true;
            in.first = in.reader.Time();
            in.rowsStart = offset;
            in.rowsLine = in.lines;
            return;
        }
        if (last) {
            return;
        }
    }
}

// The time of the last row, from the file's end: the range of the chart
// without a pass over the rows. NaN where the end holds no row that reads
// (the pass then names the fault) or a line too long to look back over.
void ReadLast(Input& in) {
    constexpr std::uint64_t Tail = 1 << 16;
    const std::uint64_t size = in.file.Size();
    const std::uint64_t from = size - std::min(size - in.rowsStart, Tail);
    std::string tail;
    in.file.ReadAt(from, static_cast<std::size_t>(size - from), tail);
    std::size_t end = tail.size();
    // The last line may lack its line end: the rule that the pass applies
    // to it decides whether it is the last row.
    bool ended = end > 0 && tail[end - 1] == '\n';
    if (ended) {
        --end;
    }
    for (;;) {
        const std::size_t newline = end == 0 ? std::string::npos : tail.rfind('\n', end - 1);
        if (newline == std::string::npos && from > in.rowsStart) {
            return;  // the line may begin before the part read
        }
        const std::size_t begin = newline == std::string::npos ? 0 : newline + 1;
        std::string_view line(tail.data() + begin, end - begin);
        const bool cr = !line.empty() && line.back() == '\r';
        if (cr) {
            line.remove_suffix(1);
        }
        hwtools::RecordingReader reader = in.reader;
        try {
            const hwtools::RecordingReader::Line kind =
                ended ? reader.Take(line) : reader.TakeUnended(line, cr || plot::CrLfBefore(in.file, from + begin));
            if (kind == hwtools::RecordingReader::Line::Row) {
                in.last = reader.Time();
                return;
            }
        } catch (const hwtools::RecordingError&) {
            return;
        }
        ended = true;
        if (begin == 0) {
            return;
        }
        end = newline;
    }
}

// The first difference between two recordings' columns, or "".
std::string ColumnsDiffer(const std::vector<hwtools::RecordedColumn>& here,
                          const std::vector<hwtools::RecordedColumn>& there) {
    const auto column = [](const hwtools::RecordedColumn& c) {
        return "'" + hwtools::QuoteLine(c.name) + " (" + c.kind->utf8Unit + ")'";
    };
    const auto scale = [](const hwtools::RecordedColumn& c) {
        return c.HasScale() ? hwtools::ShortestText(c.lower) + " to " + hwtools::ShortestText(c.upper) + " (grid " +
                                  hwtools::ShortestText(c.grid) + ")"
                            : std::string("no scale");
    };
    if (here.size() != there.size()) {
        return hwtools::Counted(here.size(), "column", "columns") + " here, " + std::to_string(there.size()) + " there";
    }
    if (std::string differ = hwtools::FirstColumnDifference(here, there, "here", "there"); !differ.empty()) {
        return differ;
    }
    for (std::size_t i = 0; i < here.size(); ++i) {
        const hwtools::RecordedColumn &a = here[i], &b = there[i];
        if (a.HasScale() != b.HasScale() ||
            (a.HasScale() && (a.lower != b.lower || a.upper != b.upper || a.grid != b.grid))) {
            return "the preamble gives " + column(a) + " " + scale(a) + " here, " + scale(b) + " there";
        }
    }
    return "";
}

// A part's rows, reduced.
struct PartResult {
    plot::RowRun run;
    plot::PixelWindow pixels;
    long lines = 0;         // that start in the part
    long firstRowLine = 0;  // within the part, from 1
    long backLine = 0, backRows = 0;
    double backFrom = 0, backTo = 0;
    bool failed = false;
    long errorLine = 0;
    std::string error;
    long droppedLine = 0;  // the file's last line, left out by the rule for one without its end
    std::size_t droppedBytes = 0;
};

// The first row whose time goes back, and how many do.
struct GoingBack {
    std::string path;
    long line = 0, rows = 0;
    double from = 0, to = 0;

    void Take(const std::string& in, long at, double was, double is, long count) {
        if (rows == 0) {
            path = in, line = at, from = was, to = is;
        }
        rows += count;
    }
};

struct PassResult {
    plot::Slots pixels;
    plot::RowRun run;
    GoingBack back;
    std::vector<std::pair<std::string, std::pair<long, std::size_t>>> dropped;  // path, line and bytes
};

// The inputs of a pass, each open from the read of its first part to the
// merge of its last: a pass holds a few files open at once, however many
// it reads.
class OpenInputs {
public:
    OpenInputs(const std::vector<Input>& inputs, const std::vector<plot::FilePart>& parts)
        : inputs_(inputs), open_(inputs.size()), lastPart_(inputs.size(), 0) {
        for (std::size_t i = 0; i < parts.size(); ++i) {
            lastPart_[parts[i].file] = i;
        }
    }

    // A copy that shares the open file.
    plot::RecordingFile For(std::size_t file) {
        const std::lock_guard<std::mutex> held(lock_);
        plot::RecordingFile& f = open_[file];
        if (!f.IsOpen()) {
            f = inputs_[file].file;
            std::string error;
            if (!f.Reopen(error)) {
                throw hwtools::InputError{inputs_[file].path + ": cannot open: " + error};
            }
        }
        return f;
    }

    void Merged(const plot::FilePart& part, std::size_t index) {
        if (lastPart_[part.file] == index) {
            const std::lock_guard<std::mutex> held(lock_);
            open_[part.file].Close();
        }
    }

private:
    const std::vector<Input>& inputs_;
    std::mutex lock_;
    std::vector<plot::RecordingFile> open_;
    std::vector<std::size_t> lastPart_;
};

// One pass over the rows of every input, in parts on `threads` threads;
// rows between `from` and `to` are drawn.
PassResult Pass(std::vector<Input>& inputs, const std::vector<plot::FilePart>& parts, const std::vector<std::size_t>& drawn,
                std::size_t pixels, double from, double to, unsigned threads) {
    threads = static_cast<unsigned>(std::clamp<std::size_t>(parts.size(), 1, threads));
    std::vector<std::string> buffers(threads);
    OpenInputs open(inputs, parts);
    const auto read = [&](unsigned worker, std::size_t index) {
        const plot::FilePart& part = parts[index];
        const Input& in = inputs[part.file];
        const plot::RecordingFile file = open.For(part.file);
        const plot::PartText text = plot::ReadPart(file, part, in.rowsStart, buffers[worker]);
        PartResult r;
        r.run = plot::RowRun(drawn.size());
        r.pixels = plot::PixelWindow(drawn.size());
        hwtools::RecordingReader reader = in.reader;
        // Rows in record's form are read as the lines are split; the
        // reader's Take decides every other line.
        hwtools::RecordingScanner lines(reader, text.text);
        std::string_view line;
        double previous = NaN;
        while (lines.Next(line)) {
            ++r.lines;
            if (!lines.Read()) {
                if (line.size() > hwtools::MaxLineBytes) {
                    r.failed = true, r.errorLine = r.lines;
                    r.error = std::string("line longer than ") + hwtools::MaxLineText;
                    break;
                }
                try {
                    hwtools::RecordingReader::Line kind = hwtools::RecordingReader::Line::Skipped;
                    if (lines.Ended()) {
                        kind = reader.Take(line);
                    } else {
                        const bool crlf = lines.HadCr() ||
                                          (lines.First() ? plot::CrLfBefore(file, text.offset) : lines.CrLfBefore());
                        kind = reader.TakeUnended(line, crlf);
                        if (kind == hwtools::RecordingReader::Line::Dropped) {
                            r.droppedLine = r.lines, r.droppedBytes = line.size() + (lines.HadCr() ? 1 : 0);
                        }
                    }
                    if (kind != hwtools::RecordingReader::Line::Row) {
                        continue;
                    }
                } catch (const hwtools::RecordingError& e) {
                    r.failed = true, r.errorLine = r.lines, r.error = e.message;
                    break;
                }
            }
            const double time = reader.Time();
            if (!(std::fabs(time) <= plot::TimeBound)) {
                continue;
            }
            if (r.run.rows == 0) {
                r.firstRowLine = r.lines;
            } else if (time < previous && r.backRows++ == 0) {
                r.backLine = r.lines, r.backFrom = previous, r.backTo = time;
            }
            previous = time;
            const bool inside = time >= from && time <= to;
            const bool whole = r.run.Take(time, reader.Values(), &reader.Decimals(), drawn, inside);
            if (inside) {
                r.pixels.Take(plot::PixelOf(time, from, to, pixels), time, reader.Values(), drawn, reader.Outage(),
                              whole);
            }
        }
        return r;
    };
    PassResult result{plot::Slots(pixels, drawn.size()), plot::RowRun(drawn.size()), {}, {}};
    std::size_t file = inputs.size();
    long lineBase = 0;  // of the part's file: the lines before the part
    std::size_t merged = 0;
    const auto merge = [&](PartResult& r) {
        const plot::FilePart& part = parts[merged++];
        const Input& in = inputs[part.file];
        if (part.file != file) {
            file = part.file;
            lineBase = in.rowsLine - 1;
        }
        if (r.run.rows > 0 && result.run.rows > 0 && r.run.first < result.run.last) {
            result.back.Take(in.path, lineBase + r.firstRowLine, result.run.last, r.run.first, 1);
        }
        if (r.backRows > 0) {
            result.back.Take(in.path, lineBase + r.backLine, r.backFrom, r.backTo, r.backRows);
        }
        if (r.failed) {
            throw FileFault(in.path, lineBase + r.errorLine, r.error);
        }
        if (r.droppedLine > 0) {
            result.dropped.push_back({in.path, {lineBase + r.droppedLine, r.droppedBytes}});
        }
        result.run.Append(r.run);
        r.pixels.MergeInto(result.pixels);
        lineBase += r.lines;
        open.Merged(part, merged - 1);
        return true;
    };
    plot::RunParts<PartResult>(parts.size(), threads, read, merge);
    return result;
}

// Each recording's start and end, read now and closed again: its parts
// are opened during the passes.
std::vector<Input> ReadEnds(const std::vector<std::string>& paths) {
    std::vector<Input> inputs(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        Input& in = inputs[i];
        std::string error;
        in.path = paths[i];
        if (!in.file.Open(paths[i], error)) {
            throw hwtools::InputError{paths[i] + ": cannot open: " + error};
        }
        if (!in.file.Seekable()) {
            throw hwtools::InputError{paths[i] + ": is no file on a disk (a pipe or a device): plot reads a "
                                                 "recording in parts, from its start and its end"};
        }
        ReadStart(in);
        if (!in.reader.HasHeader()) {
            throw FileFault(in.path, 0,
                            in.lines == 0 ? "the file is empty: the recording has no header"
                                          : "the recording has no header (time,NAME (UNIT),... as sensorhost record "
                                            "writes it)");
        }
        if (in.rows) {
            ReadLast(in);
        }
        in.file.Close();
    }
    return inputs;
}

// In time order: each recording by its first row's time, whatever its
// name; those without rows add nothing but must agree all the same.
void SortAsOneRecording(std::vector<Input>& inputs) {
    std::stable_sort(inputs.begin(), inputs.end(), [](const Input& a, const Input& b) {
        return a.rows && (!b.rows || a.first < b.first);
    });
    const Input& reference = inputs.front();
    for (const Input& in : inputs) {
        const std::string differ = ColumnsDiffer(in.reader.Columns(), reference.reader.Columns());
        if (!differ.empty()) {
            throw FileFault(in.path, in.headerLine,
                            "this recording's columns differ from those of " + reference.path + ": " + differ);
        }
    }
}

// The rows of the whole recording between the chart's ends. Clock times
// on the command line name the first row's day. The ends not given are the
// first and the last row's times; a row beyond them (the clock set back
// between appended rows) sends the pass round again with the ends that the
// rows show, so that every row lands at its time.
struct Drawn {
    PassResult pass;
    double from = 0, to = 0;
};

Drawn PassOverRows(const PlotOptions& o, std::vector<Input>& inputs, const std::vector<std::size_t>& drawn,
                   const TimeOption& from, const TimeOption& to) {
    const double firstRow = inputs.front().first;
    RequireOrder(from, to, firstRow);
    std::vector<plot::FilePart> parts;
    double last = -std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < inputs.size() && inputs[i].rows; ++i) {
        last = std::max(last, std::isnan(inputs[i].last) ? firstRow : inputs[i].last);
        plot::CutIntoParts(i, inputs[i].rowsStart, inputs[i].file.Size(), parts);
    }
    double fromEnd = from.Given() ? from.At(firstRow) : firstRow;
    double toEnd = to.Given() ? to.At(firstRow) : last;
    const std::size_t pixels = plot::PixelsFor(o.width);
    const unsigned threads = o.threads > 0 ? o.threads : plot::DefaultThreads();
    PassResult pass = Pass(inputs, parts, drawn, pixels, fromEnd, toEnd, threads);
    const plot::Extent& all = pass.run.times;
    if ((!from.Given() && all.min < fromEnd) || (!to.Given() && all.max > toEnd)) {
        fromEnd = from.Given() ? fromEnd : all.min;
        toEnd = to.Given() ? toEnd : all.max;
        pass = Pass(inputs, parts, drawn, pixels, fromEnd, toEnd, threads);
    }
    return Drawn{std::move(pass), fromEnd, toEnd};
}

// What the pass met that the chart does not show as it was written.
void SayWhatThePassMet(const PassResult& pass) {
    for (const auto& [path, at] : pass.dropped) {
        SayDropped(path, at.first, at.second);
    }
    if (pass.back.rows > 0) {
        hwtools::PrintError("sensorhost: " + pass.back.path + ":" + std::to_string(pass.back.line) +
                            ": time goes back from " + Moment(pass.back.from) + " to " + Moment(pass.back.to) +
                            (pass.back.rows > 1 ? " (so it does in " + std::to_string(pass.back.rows) + " rows)"
                                                : std::string()) +
                            "; each row is drawn at its own time\n");
    }
}

// A chart needs rows at two times at least within its ends.
void RequireALineOverTime(const plot::Envelope& e, const TimeOption& from, const TimeOption& to,
                          const std::string& named, const std::string& runs) {
    if (e.rows == 0) {
        throw FileFault(named, 0,
                        (from.Given() && to.Given() ? "no rows between " + from.text + " and " + to.text
                         : from.Given()             ? "no rows after " + from.text
                                                    : "no rows before " + to.text) +
                            "; " + runs);
    }
    if (!(e.to > e.from)) {
        throw FileFault(named, 0,
                        (e.rows == 1 ? "one row" : "only rows of one time") + std::string(" to draw (") +
                            Moment(e.from) + "), which makes no line over time" +
                            (from.Given() || to.Given() ? "; " + runs : std::string()));
    }
}

// Each panel between its sources' limits, which the sources of a kind
// share, or fitted to its readings: when asked, when the recording has no
// limits, or by default when between them every line would be flat.
void ScalePanels(std::vector<plot::Panel>& panels, const plot::Envelope& e,
                 const std::vector<hwtools::RecordedColumn>& columns, const std::vector<std::size_t>& drawn,
                 const std::vector<plot::SourceLabel>& labels, const std::string& scale) {
    for (plot::Panel& p : panels) {
        plot::Extent values;
        for (const std::size_t s : p.sources) {
            values.Take(e.values[s]);
        }
        // A panel fitted to its readings takes in their thresholds too, so
        // that a reading is seen against the value its alarm watches for.
        plot::Extent withThresholds = values;
        for (const std::size_t s : p.sources) {
            for (const hwtools::RecordedThreshold& t : labels[s].thresholds) {
                withThresholds.Take(t.value);
            }
        }
        const auto scaled = std::find_if(p.sources.begin(), p.sources.end(),
                                         [&](std::size_t s) { return columns[drawn[s]].HasScale(); });
        if (scaled == p.sources.end()) {
            p.axis = plot::AutoAxis(withThresholds);
            p.fitted = true;
            continue;
        }
        const hwtools::RecordedColumn& c = columns[drawn[*scaled]];
        const bool flat = std::all_of(p.sources.begin(), p.sources.end(), [&](std::size_t s) {
            return e.values[s].Empty() || e.values[s].max - e.values[s].min <= (c.upper - c.lower) / 10;
        });
        p.fitted = !values.Empty() && (scale == "auto" || (scale.empty() && flat));
        p.axis = p.fitted ? plot::AutoAxis(withThresholds) : plot::ScaleAxis(c.lower, c.upper, c.grid);
    }
}

// The picture is named by what was named on the command line.
std::string TitleOf(const std::vector<std::string>& named) {
    std::string title = named[0];
    for (std::size_t i = 1; i < named.size(); ++i) {
        title += ", " + named[i];
    }
    return title;
}

}  // namespace

std::string Plot(const PlotOptions& o) {
    const TimeOption from = ParseTimeOption("from", o.from), to = ParseTimeOption("to", o.to);
    if (from.Clock() == to.Clock()) {
        RequireOrder(from, to, 0);  // both on one day, or both in UTC
    }
    const std::vector<std::string> paths = hwtools::RecordingsNamed(o.inputs);
    CheckOutput(o, paths);
    std::vector<Input> inputs = ReadEnds(paths);
    SortAsOneRecording(inputs);
    const Input& reference = inputs.front();

    const std::vector<hwtools::RecordedColumn>& columns = reference.reader.Columns();
    std::vector<std::size_t> drawn;  // the columns drawn, in the panels' order
    std::vector<plot::Panel> panels = PanelsOf(columns, o.kind, ChosenColumns(columns, o.only), drawn);
    if (panels.empty() && !o.only.empty()) {
        // Each name is one of its columns: the two options exclude each other here.
        throw hwtools::UsageError{"--only names none of the recording's " + o.kind};
    }
    const std::string named = paths.size() == 1 ? paths[0] : "the recordings";
    if (panels.empty()) {
        throw FileFault(reference.path, 0, "the recording holds no " + o.kind);
    }
    if (!reference.rows) {
        throw FileFault(named, 0, paths.size() == 1 ? "the recording has a header but no rows"
                                                    : "none of " + std::to_string(paths.size()) +
                                                          " recordings has rows, only headers");
    }

    const Drawn d = PassOverRows(o, inputs, drawn, from, to);
    SayWhatThePassMet(d.pass);
    const plot::Envelope e =
        plot::Summarize(d.pass.pixels, d.pass.run, from.Given() ? d.from : NaN, to.Given() ? d.to : NaN);
    const plot::Extent& all = d.pass.run.times;
    const std::string runs = std::string(paths.size() == 1 ? "the recording runs " : "the recordings run ") +
                             plot::LocalRange(all.min, all.max, Local);
    RequireALineOverTime(e, from, to, named, runs);

    std::vector<plot::SourceLabel> labels;
    for (const std::size_t c : drawn) {
        labels.push_back({columns[c].name, columns[c].kind->utf8Unit, columns[c].thresholds});
    }
    ScalePanels(panels, e, columns, drawn, labels, o.scale);
    const plot::Chart chart = plot::LayOut(o.width, e.from, e.to, std::move(panels), Local);
    const std::string svg = plot::ChartSvg(chart, e, labels, TitleOf(o.inputs));
    hwtools::WriteWholeFile(o.out, svg, o.force, "--force replaces it");
    return "drew " + hwtools::Counted(drawn.size(), "source", "sources") + " from " +
           hwtools::Counted(e.rows, "row", "rows") +
           (paths.size() > 1 ? " of " + std::to_string(paths.size()) + " recordings" : std::string()) + " (" +
           chart.range + ") into " + o.out + " (" + std::to_string((svg.size() + 1023) / 1024) + " KB)";
}

namespace {

int RunPlot(CommandContext& c) {
    const hwtools::ParsedCommandLine& parsed = c.parsed;
    PlotOptions o;
    if (parsed.positional.empty()) {
        throw hwtools::UsageError{"plot needs a recording: a file, several, or a folder of them"};
    }
    o.inputs = parsed.positional;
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
    o.scale = parsed.Value("scale").value_or("");
    o.only = OnlyNamesFrom(parsed);
    if (!o.scale.empty() && o.scale != "limits" && o.scale != "auto") {
        throw hwtools::UsageError{"--scale '" + o.scale + "' is neither limits nor auto"};
    }
    if (const auto threads = parsed.Value("threads")) {
        const auto n = hwtools::ParseInteger(*threads, 1, 64);
        if (!n) {
            throw hwtools::UsageError{"--threads '" + *threads + "' is no number from 1 to 64"};
        }
        o.threads = static_cast<unsigned>(*n);
    }
    LARGE_INTEGER start{}, end{}, frequency{};
    QueryPerformanceCounter(&start);
    hwtools::Print(Plot(o) + "\n");
    if (parsed.Has("stats")) {
        QueryPerformanceCounter(&end);
        QueryPerformanceFrequency(&frequency);
        PROCESS_MEMORY_COUNTERS memory{};
        memory.cb = sizeof memory;
        const bool known = GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory) != 0;
        const auto mb = [](SIZE_T bytes) {
            return hwtools::FixedText(static_cast<double>(bytes) / 1048576.0, 1) + " MB";
        };
        const std::string seconds =
            hwtools::FixedText(static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart),
                               3) +
            " s";
        hwtools::PrintError("sensorhost: plot took " + seconds +
                            (known ? "; peak memory " + mb(memory.PeakWorkingSetSize) + " working set, " +
                                         mb(memory.PeakPagefileUsage) + " committed"
                                   : std::string("; peak memory unknown")) +
                            "\n");
    }
    return hwtools::ExitOk;
}

}  // namespace

Builtin PlotCommand() {
    return {{"plot",
             "a recording drawn as an SVG chart",
             "FILE.csv|FOLDER... --out FILE.svg",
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
             "Never replaces a file unless --force is given, and never a recording.\n"
             "--only draws the columns it names, by name or by key: its kind's key and\n"
             "its place among the recording's columns of that kind (Temp0, VIN1, FAN0).\n"
             "Several files, or a folder (its *.csv files), are drawn as one recording,\n"
             "in the order of their first rows' times whatever their names (record\n"
             "--rotate writes such files); their headers and preambles must agree.\n"
             "A recording of any length is drawn in the same memory, read in parts on\n"
             "several threads; the chart is the same for any number of threads.\n",
             {{"out", hwtools::ValueKind::Required, "FILE.svg", "the chart"},
              {"force", hwtools::ValueKind::None, "", "replace an existing chart"},
              {"kind", hwtools::ValueKind::Required, "KIND", "one panel only: temps, volts or fans"},
              {"from", hwtools::ValueKind::Required, "TIME",
               "the start of the part to draw: HH:MM[:SS] local time on\nthe recording's first day, or 2026-01-31T12:00:00Z"},
              {"to", hwtools::ValueKind::Required, "TIME", "its end, in the same forms"},
              {"scale", hwtools::ValueKind::Required, "limits|auto",
               "each panel between the recording's limits, or fitted to\nits readings with round grid lines"},
              OnlyOption,
              {"threads", hwtools::ValueKind::Required, "N", "read on N threads (default: one per core, up to 8)"},
              {"stats", hwtools::ValueKind::None, "", "print the time taken and the peak memory"}},
             {0, 1, 2, 6}},
            NeedsNothing,
            Runs(RunPlot)};
}

}  // namespace sensorhost
