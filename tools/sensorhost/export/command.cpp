// sensorhost export: recordings as one plain table that a spreadsheet opens
// as it stands. record's own format stays as plot, replay and --append read
// it; this is a copy for people, made from the recordings users already have.
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/console.h"
#include "common/files.h"
#include "common/recording.h"
#include "common/text.h"
#include "common/tool_main.h"
#include "sensorhost/core/clock.h"
#include "sensorhost/core/commands.h"
#include "sensorhost/core/host.h"
#include "sensorhost/export/table.h"

namespace sensorhost {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

struct ExportOptions {
    std::vector<std::string> inputs;
    std::string out;
    bool force = false;
    std::optional<char> separator, decimal;
    bool milliseconds = false, utc = false;
    std::vector<std::string> only;
};

char SeparatorFrom(const std::string& text) {
    if (text == "," || text == "comma") {
        return ',';
    }
    if (text == ";" || text == "semicolon") {
        return ';';
    }
    if (text == "tab" || text == "\t") {
        return '\t';
    }
    throw hwtools::UsageError{"--separator '" + text + "' is none of , ; and tab"};
}

char DecimalFrom(const std::string& text) {
    if (text == "." || text == "dot") {
        return '.';
    }
    if (text == "," || text == "comma") {
        return ',';
    }
    throw hwtools::UsageError{"--decimal '" + text + "' is neither . nor ,"};
}

// The user's regional settings, which Excel opens a .csv by (Region,
// Additional settings: List separator and Decimal symbol); nothing for one
// that no table here can have.
std::optional<char> Regional(LCTYPE what) {
    wchar_t text[8] = {};
    if (GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, what, text, 8) == 0) {
        return std::nullopt;
    }
    const std::wstring value = text;
    if (value == L"," || value == L";" || value == L"." || value == L"\t") {
        return static_cast<char>(value[0]);
    }
    return std::nullopt;
}

std::string SeparatorName(char c) { return c == '\t' ? "tab" : std::string("'") + c + "'"; }

// The table's style, and the words that say where it came from. Neither
// given: the regional settings, as the spreadsheet of this computer expects
// them. --separator ; alone means a decimal comma, as in the locales that
// list with ';' (German, French, Dutch, ...); --separator , a dot.
table::Style StyleOf(const ExportOptions& o, std::string& origin) {
    table::Style style;
    style.milliseconds = o.milliseconds;
    const std::optional<char> regionalDecimal = Regional(LOCALE_SDECIMAL);
    const char decimal = regionalDecimal == ',' ? ',' : '.';
    if (o.decimal) {
        style.decimal = *o.decimal;
    } else if (o.separator == ';') {
        style.decimal = ',';
    } else if (o.separator == ',') {
        style.decimal = '.';
    } else {
        style.decimal = decimal;
    }
    const std::optional<char> regionalList = Regional(LOCALE_SLIST);
    if (o.separator) {
        style.separator = *o.separator;
    } else if (regionalList && *regionalList != '.' && *regionalList != style.decimal) {
        style.separator = *regionalList;
    } else {
        style.separator = style.decimal == ',' ? ';' : ',';
    }
    if (style.separator == style.decimal) {
        throw hwtools::UsageError{"a decimal comma needs another separator: --separator ; or --separator tab"};
    }
    // What came from the regional settings, the summary says so.
    const bool regional = !o.separator || (!o.decimal && o.separator == '\t');
    origin = regional ? " (from this computer's regional settings)" : "";
    return style;
}

// A recording's start: its header, and the time of its first row, which
// orders the recordings of a set.
struct Input {
    std::string path;
    std::vector<hwtools::RecordedColumn> columns;
    bool hasTime = false;
    bool rows = false;
    double first = NaN;
};

hwtools::InputError LineFault(const std::string& path, long line, const std::string& message) {
    return hwtools::InputError{path + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": " + message};
}

// Reads a recording's lines as every reader of recordings does: a last line
// without its line end is taken or left out by the recording reader's one
// rule. `take` gets each line's kind; it returns false to stop.
template <typename Take>
void ReadLines(const std::string& path, hwtools::RecordingReader& reader, Take take) {
    hwtools::LineReader lines;
    std::string error;
    if (!lines.Open(path, error)) {
        throw hwtools::InputError{path + ": cannot open: " + error};
    }
    if (!lines.CanRewind()) {
        throw hwtools::InputError{path + ": is no file on a disk (a pipe or a device): export reads a recording "
                                         "twice, for its header and for its rows"};
    }
    std::string line;
    while (lines.Next(line)) {
        hwtools::RecordingReader::Line kind;
        try {
            kind = lines.LastLineEnded() ? reader.Take(line)
                                         : reader.TakeUnended(line, lines.LastLineHadCr() || lines.CrLfBefore());
        } catch (const hwtools::RecordingError& e) {
            throw LineFault(path, lines.LineNumber(), e.message);
        }
        if (!take(kind, lines.LineNumber(), line.size() + (lines.LastLineHadCr() ? 1 : 0))) {
            return;
        }
    }
}

Input ReadStart(const std::string& path) {
    Input in;
    in.path = path;
    hwtools::RecordingReader reader;
    ReadLines(path, reader, [&](hwtools::RecordingReader::Line kind, long, std::size_t) {
        if (kind == hwtools::RecordingReader::Line::Row) {
            in.rows = true;
            in.first = reader.Time();
            return false;
        }
        return true;
    });
    if (!reader.HasHeader()) {
        throw LineFault(path, 0, "the recording has no header (time,NAME (UNIT),... as sensorhost record writes it)");
    }
    in.columns = reader.Columns();
    in.hasTime = reader.HasTime();
    return in;
}

// The recordings named, without the table itself: a folder that holds a
// table made before (to be replaced) does not give it as a recording.
std::vector<std::string> InputPaths(const ExportOptions& o) {
    const std::optional<hwtools::FileIdentity> out = hwtools::IdentityOf(hwtools::WideFromUtf8(o.out));
    std::vector<std::string> paths;
    for (const std::string& path : hwtools::RecordingsNamed(o.inputs)) {
        const bool named = std::find(o.inputs.begin(), o.inputs.end(), path) != o.inputs.end();
        if (out && hwtools::IdentityOf(hwtools::WideFromUtf8(path)) == out) {
            if (named) {
                throw hwtools::UsageError{"--out " + o.out + " is the recording " + path +
                                          "; export never writes over its input"};
            }
            continue;
        }
        paths.push_back(path);
    }
    if (paths.empty()) {
        throw hwtools::InputError{o.inputs[0] + ": the folder holds no recordings but the table itself"};
    }
    return paths;
}

// In time order, as plot draws a set; every recording must have the columns
// of the first.
void SortAsOneRecording(std::vector<Input>& inputs) {
    const Input& named = inputs.front();
    for (const Input& in : inputs) {
        if (in.hasTime != named.hasTime) {
            throw LineFault(in.path, 0, std::string(in.hasTime ? "has" : "has no") + " time column, and " +
                                            named.path + (named.hasTime ? " has one" : " has none"));
        }
    }
    std::stable_sort(inputs.begin(), inputs.end(), [](const Input& a, const Input& b) {
        return a.rows && (!b.rows || a.first < b.first);
    });
    const Input& reference = inputs.front();
    for (const Input& in : inputs) {
        std::string differ = in.columns.size() != reference.columns.size()
                                 ? hwtools::Counted(in.columns.size(), "column", "columns") + " here, " +
                                       std::to_string(reference.columns.size()) + " there"
                                 : hwtools::FirstColumnDifference(in.columns, reference.columns, "here", "there");
        if (!differ.empty()) {
            throw LineFault(in.path, 0, "this recording's columns differ from those of " + reference.path + ": " + differ);
        }
    }
}

std::vector<std::size_t> ChosenColumns(const std::vector<hwtools::RecordedColumn>& columns,
                                       const std::vector<std::string>& only) {
    std::vector<hwtools::NamedSource> named;
    for (const hwtools::RecordedColumn& c : columns) {
        named.push_back({c.name, c.kind->nameKeyPrefix + std::to_string(c.slot)});
    }
    return SelectNamed(only, named, "column");
}

// The table, written beside its place and moved there whole once every row
// is in: a table that fails half-way (a full disk, Ctrl+C, a bad row) leaves
// no half file, and the one it replaces as it was.
class TableFile {
public:
    TableFile(const std::string& path, bool replace) : path_(path), wide_(hwtools::WideFromUtf8(path)), replace_(replace) {
        for (int n = 0; n < 100 && !file_; ++n) {
            temporary_ = wide_ + L"." + std::to_wstring(GetCurrentProcessId()) +
                         (n > 0 ? L"-" + std::to_wstring(n) : L"") + L".tmp";
            file_.reset(CreateFileW(temporary_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                    nullptr));
            if (!file_ && GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) {
                throw std::runtime_error("cannot write " + path_ + ": " + hwtools::SystemMessage(GetLastError()));
            }
        }
        if (!file_) {
            throw std::runtime_error("cannot write " + path_ + ": no free name for a temporary file beside it");
        }
    }
    TableFile(const TableFile&) = delete;
    TableFile& operator=(const TableFile&) = delete;
    ~TableFile() {
        if (file_) {
            file_.reset();
            DeleteFileW(temporary_.c_str());
        }
    }

    void Write(const std::string& bytes) {
        buffer_ += bytes;
        if (buffer_.size() >= (1u << 20)) {
            Flush();
        }
    }

    void Commit() {
        Flush();
        if (!FlushFileBuffers(file_.get())) {
            Fail(hwtools::SystemMessage(GetLastError()));
        }
        file_.reset();
        if (!MoveFileExW(temporary_.c_str(), wide_.c_str(),
                         (replace_ ? MOVEFILE_REPLACE_EXISTING : 0) | MOVEFILE_WRITE_THROUGH)) {
            const DWORD error = GetLastError();
            DeleteFileW(temporary_.c_str());
            throw std::runtime_error("cannot write " + path_ + ": " +
                                     (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS
                                          ? "another program created it meanwhile; --force replaces it"
                                          : hwtools::SystemMessage(error)));
        }
    }

private:
    void Flush() {
        DWORD written = 0;
        if (!buffer_.empty() &&
            (!WriteFile(file_.get(), buffer_.data(), static_cast<DWORD>(buffer_.size()), &written, nullptr) ||
             written != buffer_.size())) {
            Fail(written != buffer_.size() && GetLastError() == NO_ERROR ? "the disk took only part of it"
                                                                         : hwtools::SystemMessage(GetLastError()));
        }
        buffer_.clear();
    }

    [[noreturn]] void Fail(const std::string& why) {
        file_.reset();
        DeleteFileW(temporary_.c_str());
        throw std::runtime_error("cannot write " + path_ + ": " + why);
    }

    std::string path_;
    std::wstring wide_, temporary_;
    bool replace_;
    hwsupport::unique_hfile file_;
    std::string buffer_;
};

// Refuses an --out that is a folder, or a file without --force.
void CheckOutput(const ExportOptions& o) {
    const DWORD attributes = GetFileAttributesW(hwtools::WideFromUtf8(o.out).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        throw std::runtime_error(o.out + " is a folder; --out names the table's file");
    }
    if (!o.force) {
        throw std::runtime_error(o.out + " exists; --force replaces it");
    }
}

// What the rows met that the table does not show as the recordings hold it.
struct Met {
    long rows = 0, outages = 0;
    long sameSecond = 0;       // rows whose time, to the second, is the row before's
    double clocksChanged = NaN;  // the first row on another offset than the header's
    double otherOffset = 0;
    std::vector<std::string> dropped;  // "FILE:LINE: ..."
};

int RunExport(const ExportOptions& o) {
    std::string origin;
    const table::Style style = StyleOf(o, origin);
    const std::vector<std::string> paths = InputPaths(o);
    CheckOutput(o);
    std::vector<Input> inputs;
    for (const std::string& path : paths) {
        inputs.push_back(ReadStart(path));
    }
    SortAsOneRecording(inputs);
    const Input& reference = inputs.front();
    const std::vector<std::size_t> chosen = ChosenColumns(reference.columns, o.only);

    // One offset for every time, the first row's, named in the header: a
    // table that spans a change of the clocks keeps it, so that its times
    // neither repeat nor jump in the hour that the clocks go back or ahead,
    // and differences of times stay true.
    const auto minutes = [](double ms) { return std::round(ms / 60000.0) * 60000.0; };
    const double offset =
        o.utc ? 0.0 : minutes(LocalOffsetMs(reference.rows ? reference.first : hwtools::UtcMsNow()));
    const std::string timeName = reference.hasTime ? "time (" + table::OffsetName(offset) + ")" : "";

    TableFile file(o.out, o.force);
    file.Write(hwtools::Utf8ByteOrderMark);
    file.Write(table::HeaderRow(timeName, reference.columns, chosen, style));
    Met met;
    double lastSecond = NaN;
    double bucket = NaN;  // of 15 minutes, UTC: offsets change at such times only
    for (const Input& in : inputs) {
        if (!in.rows) {
            continue;
        }
        hwtools::RecordingReader reader;
        ReadLines(in.path, reader, [&](hwtools::RecordingReader::Line kind, long line, std::size_t bytes) {
            if (kind == hwtools::RecordingReader::Line::Dropped) {
                met.dropped.push_back(in.path + ":" + std::to_string(line) + ": " + hwtools::UnendedLineNote(bytes));
            }
            if (kind != hwtools::RecordingReader::Line::Row) {
                return true;
            }
            std::string time;
            if (reader.HasTime()) {
                const double at = reader.Time();
                time = table::TimeCell(at, offset, style);
                const double second = std::floor((at + offset) / 1000.0);
                met.sameSecond += !style.milliseconds && second == lastSecond ? 1 : 0;
                lastSecond = second;
                if (!o.utc && std::isnan(met.clocksChanged) && std::floor(at / 900000.0) != bucket) {
                    bucket = std::floor(at / 900000.0);
                    const double here = minutes(LocalOffsetMs(at));
                    if (here != offset) {
                        met.clocksChanged = at, met.otherOffset = here;
                    }
                }
            }
            file.Write(table::Row(reader.HasTime() ? &time : nullptr, reader.Values(), chosen, style));
            ++met.rows;
            met.outages += reader.Outage() ? 1 : 0;
            if (met.rows % 4096 == 0 && hwtools::StopSignal::Wait(0)) {
                throw std::runtime_error("stopped before the last row: " + o.out + " is not written");
            }
            return true;
        });
    }
    file.Commit();

    for (const std::string& d : met.dropped) {
        hwtools::PrintError("sensorhost: " + d + "\n");
    }
    if (!std::isnan(met.clocksChanged)) {
        hwtools::PrintError("sensorhost: the clocks changed: from " +
                            table::TimeCell(met.clocksChanged, met.otherOffset, style) + " the local time was " +
                            table::OffsetName(met.otherOffset) + "; every time of the table stays in " +
                            table::OffsetName(offset) + ", as its header says, so that none repeats or jumps\n");
    }
    if (met.sameSecond > 0) {
        hwtools::PrintError("sensorhost: " + hwtools::Counted(met.sameSecond, "row shows", "rows show") +
                            " the second of the row before; --milliseconds tells them apart\n");
    }
    // Excel's sheet and LibreOffice Calc's hold 1,048,576 rows, the header
    // one of them; both open the rest of a longer table nowhere.
    constexpr long SheetRows = 1048576;
    if (met.rows + 1 > SheetRows) {
        hwtools::PrintError("sensorhost: the table has " + std::to_string(met.rows + 1) +
                            " rows with its header, and a spreadsheet's sheet holds " + std::to_string(SheetRows) +
                            ": Excel and LibreOffice Calc open only the first; export fewer files for each table\n");
    }
    const long files = static_cast<long>(std::count_if(inputs.begin(), inputs.end(), [](const Input& i) { return i.rows; }));
    hwtools::Print("exported " + hwtools::Counted(met.rows, "row", "rows") +
                   (met.outages > 0 ? " (" + hwtools::Counted(met.outages, "outage", "outages") + ")" : std::string()) +
                   " of " + hwtools::Counted(chosen.size(), "source", "sources") +
                   (paths.size() > 1 ? " from " + hwtools::Counted(files, "recording", "recordings") : std::string()) +
                   " into " + o.out + ": separator " + SeparatorName(style.separator) + ", decimal " +
                   (style.decimal == ',' ? "comma" : "point") + origin +
                   (reference.hasTime ? ", times in " + table::OffsetName(offset) : std::string()) + "\n");
    return hwtools::ExitOk;
}

int RunExportCommand(CommandContext& c) {
    const hwtools::ParsedCommandLine& parsed = c.parsed;
    ExportOptions o;
    if (parsed.positional.empty()) {
        throw hwtools::UsageError{"export needs a recording: a file, several, or a folder of them"};
    }
    o.inputs = parsed.positional;
    o.out = parsed.Value("out").value_or("");
    if (o.out.empty()) {
        throw hwtools::UsageError{"export needs --out FILE.csv"};
    }
    o.force = parsed.Has("force");
    if (const auto s = parsed.Value("separator")) {
        o.separator = SeparatorFrom(*s);
    }
    if (const auto d = parsed.Value("decimal")) {
        o.decimal = DecimalFrom(*d);
    }
    o.milliseconds = parsed.Has("milliseconds");
    o.utc = parsed.Has("utc");
    o.only = OnlyNamesFrom(parsed);
    return RunExport(o);
}

}  // namespace

Builtin ExportCommand() {
    return {{"export",
             "a recording as a plain table for a spreadsheet",
             "FILE.csv|FOLDER... --out FILE.csv",
             "Writes a recording as one table that Excel or LibreOffice opens by a\n"
             "double-click: one header row of names and units, one row per sample, no\n"
             "comment lines. Times are local (\"2026-12-18 18:30:00\"), all in the first\n"
             "row's offset from UTC, which the header names; outages are empty cells.\n"
             "UTF-8 with a byte-order mark, CR LF line ends. The separator and decimal\n"
             "mark are this computer's regional settings unless given, as the\n"
             "spreadsheet here expects them; a name that starts with = + - or @ gets an\n"
             "apostrophe before it, so that it is never taken for a formula.\n"
             "Several files, or a folder, are one table in the order of their first\n"
             "rows' times, as plot draws them; their columns must agree. The recording\n"
             "itself stays as it is. Never replaces a file unless --force is given.\n",
             {{"out", hwtools::ValueKind::Required, "FILE.csv", "the table"},
              {"force", hwtools::ValueKind::None, "", "replace an existing table"},
              {"separator", hwtools::ValueKind::Required, ",|;|tab",
               "between cells (default: the regional list separator)"},
              {"decimal", hwtools::ValueKind::Required, ".|,",
               "the decimal mark (default: the regional one; a comma\nwith --separator ;, a point with --separator ,)"},
              {"milliseconds", hwtools::ValueKind::None, "", "times to the millisecond, not the second"},
              {"utc", hwtools::ValueKind::None, "", "times in UTC, not local time"},
              OnlyOption},
             {0, 1, 2, 6}},
            NeedsNothing,
            Runs(RunExportCommand)};
}

}  // namespace sensorhost
