#include "sensorhost/record/record.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <stdexcept>

#include "common/numbers.h"
#include "common/console.h"
#include "common/files.h"
#include "common/recording.h"
#include "common/text.h"
#include "common/tool_main.h"
#include "sensorhost/core/commands.h"
#include "sensorhost/core/alarm_actions.h"
#include "sensorhost/core/host.h"
#include "sensorhost/core/producer.h"
#include "sensorhost/record/rotation.h"

namespace sensorhost {
namespace {

using hwtools::RecordedColumn;
using hwtools::RecordingReader;

constexpr const char* NotARecording = "; --append adds rows only to a file that reads as a recording";


// The columns of a recording of `columns` as a reader takes its header back:
// a file's header and the sources' are compared after the same reading, so
// that quoting and blanks around names make no difference.
std::vector<RecordedColumn> AsRead(const std::vector<RecordedColumn>& columns) {
    const std::string header = hwtools::RecordingHeader(columns);
    RecordingReader reader;
    try {
        reader.Take(std::string_view(header).substr(0, header.size() - 1));
    } catch (const hwtools::RecordingError& e) {
        throw std::runtime_error("the sources make a header that no reader takes back: " + e.message);
    }
    return reader.Columns();
}

// An existing file read whole through the recording reader, as plot and
// replay read it. The last line is judged apart: whether it is a partial
// row depends on whether it has its line end, which the raw bytes tell.
struct Existing {
    RecordingReader reader;
    long lastLine = 0;
    std::size_t lastBytes = 0;  // the last line's bytes without its line end
    RecordingReader::Line lastKind = RecordingReader::Line::Skipped;
    bool lastRefused = false;
    std::string lastError;
};

void ReadExisting(const std::string& path, Existing& e) {
    hwtools::LineReader lines;
    std::string error, line;
    if (!lines.Open(path, error)) {
        throw std::runtime_error("cannot read " + path + ": " + error);
    }
    while (lines.Next(line)) {
        if (e.lastRefused) {
            throw hwtools::InputError{path + ":" + std::to_string(e.lastLine) + ": " + e.lastError + NotARecording};
        }
        e.lastLine = lines.LineNumber();
        e.lastBytes = line.size();
        try {
            e.lastKind = e.reader.Take(line);
        } catch (const hwtools::RecordingError& refused) {
            e.lastRefused = true;
            e.lastError = refused.message;
        }
    }
}

// The end of a file: how many bytes follow its last "\n" (a last line
// without its line end), whether those end in "\r", and whether the last
// line end there is "\r\n".
struct Tail {
    long long unterminated = 0;
    bool endsInCr = false;
    bool crlf = false;
};

void ReadAt(HANDLE file, const std::string& path, long long at, std::string& bytes) {
    LARGE_INTEGER position{};
    position.QuadPart = at;
    if (!SetFilePointerEx(file, position, nullptr, FILE_BEGIN)) {
        const DWORD error = GetLastError();
        throw std::runtime_error("cannot read " + path + ": " + hwtools::SystemMessage(error));
    }
    std::size_t got = 0;
    while (got < bytes.size()) {
        DWORD chunk = 0;
        if (!ReadFile(file, bytes.data() + got, static_cast<DWORD>(bytes.size() - got), &chunk, nullptr)) {
            const DWORD error = GetLastError();
            throw std::runtime_error("cannot read " + path + ": " + hwtools::SystemMessage(error));
        }
        if (chunk == 0) {
            throw std::runtime_error("cannot read " + path + ": it got shorter while being read");
        }
        got += chunk;
    }
}

Tail ReadTail(HANDLE file, const std::string& path, long long size, std::size_t lastLineBytes) {
    // The last line, a "\r" after it that the reader dropped, and the "\r\n"
    // before it.
    const long long length = std::min(size, static_cast<long long>(lastLineBytes) + 3);
    std::string bytes(static_cast<std::size_t>(length), '\0');
    ReadAt(file, path, size - length, bytes);
    Tail t;
    const std::size_t newline = bytes.rfind('\n');
    if (newline == std::string::npos && length != size) {
        throw std::runtime_error("cannot read " + path + ": it changed while being read");
    }
    t.unterminated = newline == std::string::npos ? length : length - static_cast<long long>(newline) - 1;
    t.endsInCr = t.unterminated > 0 && bytes.back() == '\r';
    t.crlf = newline == std::string::npos ? t.endsInCr : newline > 0 && bytes[newline - 1] == '\r';
    return t;
}

std::string WithLineEnd(const std::string& row, bool crlf) {
    return crlf ? row.substr(0, row.size() - 1) + "\r\n" : row;
}

}  // namespace

RecordingFile::RecordingFile(const std::string& path, const std::vector<RecordedColumn>& columns, bool append,
                             bool force)
    : path_(path) {
    const std::wstring wide = hwtools::WideFromUtf8(path);
    if (hwtools::IsFolder(wide)) {
        throw hwtools::InputError{path + ": is a folder, not a file: --out names the recording's file"};
    }
    const bool exists = GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES;
    if (exists && !append && !force) {
        throw std::runtime_error(path + " exists; --append adds rows to it (the same sources), --force replaces it");
    }
    if (exists && append) {
        OpenToAppend(wide, columns);
        return;
    }
    file_.reset(CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, exists ? CREATE_ALWAYS : CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file_) {
        const DWORD error = GetLastError();
        throw std::runtime_error("cannot open " + path + " for writing: " + hwtools::SystemMessage(error));
    }
    // A file starts with UTF-8's byte-order mark, by which spreadsheets tell
    // that "°C" is UTF-8 and not their code page; every reader of recordings
    // passes over it. sample's output, which goes to pipes, has none.
    if (const std::string failed = WriteText(std::string(hwtools::Utf8ByteOrderMark) +
                                             hwtools::RecordingPreamble(columns) + hwtools::RecordingHeader(columns));
        !failed.empty()) {
        // A file without its header is no recording: none is left.
        file_.reset();
        const bool deleted = DeleteFileW(wide.c_str()) != 0;
        throw std::runtime_error("cannot write " + path + ": " + failed +
                                 (deleted ? "; no file is left" : "; the file stays"));
    }
}

void RecordingFile::OpenToAppend(const std::wstring& wide, const std::vector<RecordedColumn>& columns) {
    // Held against other writers from the first look to the last row, so that
    // what was read is what is appended to.
    file_.reset(CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file_) {
        const DWORD error = GetLastError();
        throw std::runtime_error("cannot open " + path_ + " for writing: " + hwtools::SystemMessage(error));
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file_.get(), &size)) {
        const DWORD error = GetLastError();
        throw std::runtime_error("cannot read " + path_ + ": " + hwtools::SystemMessage(error));
    }
    Existing existing;
    ReadExisting(path_, existing);
    const Tail tail = size.QuadPart > 0 ? ReadTail(file_.get(), path_, size.QuadPart, existing.lastBytes) : Tail{};
    const std::string line = std::to_string(existing.lastLine);
    if (existing.lastRefused && tail.unterminated == 0) {
        throw hwtools::InputError{path_ + ":" + line + ": " + existing.lastError + NotARecording};
    }
    // A last line without its line end is taken or dropped by the rule that
    // every reader of recordings applies (RecordingReader::TakeUnended).
    const bool lastTaken = tail.unterminated > 0 && !existing.lastRefused;
    const bool dropLast =
        tail.unterminated > 0 &&
        (existing.lastRefused || !RecordingReader::KeepsUnendedLine(existing.lastKind, existing.reader.HasTime(),
                                                                    tail.crlf || tail.endsInCr));
    const RecordingReader& reader = existing.reader;
    if (!reader.HasHeader() || (dropLast && lastTaken && existing.lastKind == RecordingReader::Line::Header)) {
        throw hwtools::InputError{path_ + ": holds no whole header line, so it is no recording" +
                                  std::string(NotARecording) + "; --force replaces it"};
    }
    if (!reader.HasTime()) {
        throw std::runtime_error(path_ + " has no time column, as every recording of sensorhost has; record into a "
                                 "new file");
    }
    const std::string difference = hwtools::FirstColumnDifference(reader.Columns(), AsRead(columns), "in the file", "now");
    if (!difference.empty()) {
        throw std::runtime_error(path_ + " records other sources: " + difference + "; record into a new file");
    }
    crlf_ = tail.crlf;
    bytes_ = size.QuadPart;
    rowsBefore_ = reader.Rows() - (dropLast && lastTaken && existing.lastKind == RecordingReader::Line::Row ? 1 : 0);
    if (dropLast) {
        bytes_ -= tail.unterminated;
        repair_ = "dropped a partial last row at line " + line + " of " + path_ + " (" +
                  std::to_string(tail.unterminated) + " bytes)";
        LARGE_INTEGER at{};
        at.QuadPart = bytes_;
        if (!SetFilePointerEx(file_.get(), at, nullptr, FILE_BEGIN) || !SetEndOfFile(file_.get())) {
            const DWORD error = GetLastError();
            throw std::runtime_error("cannot cut the partial last row off " + path_ + ": " +
                                     hwtools::SystemMessage(error));
        }
        return;
    }
    LARGE_INTEGER end{};
    if (!SetFilePointerEx(file_.get(), end, nullptr, FILE_END)) {
        const DWORD error = GetLastError();
        throw std::runtime_error("cannot write " + path_ + ": " + hwtools::SystemMessage(error));
    }
    if (tail.unterminated > 0) {
        // Ended, so that the first new row starts a line of its own.
        if (const std::string failed = WriteText(tail.endsInCr ? "\n" : crlf_ ? "\r\n" : "\n"); !failed.empty()) {
            throw std::runtime_error("cannot write " + path_ + ": " + failed);
        }
        repair_ = "ended line " + line + " of " + path_ + ", which lacked its line end";
    }
}

RecordingFile::~RecordingFile() { FlushFileBuffers(file_.get()); }

std::string RecordingFile::WriteText(const std::string& text) {
    // One write. A system that takes a part of it (a full disk, under Wine)
    // is asked for the rest, which then fails with the reason.
    std::size_t done = 0;
    while (done < text.size()) {
        DWORD written = 0;
        const BOOL ok =
            WriteFile(file_.get(), text.data() + done, static_cast<DWORD>(text.size() - done), &written, nullptr);
        const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
        if (ok && written > 0) {
            done += written;
            continue;
        }
        std::string reason = ok ? "the system took none of its bytes" : hwtools::SystemMessage(error);
        // Cut only what was written: setting the end where it is extends
        // the file by a byte first under Wine, which a full disk refuses.
        LARGE_INTEGER size{}, at{};
        at.QuadPart = bytes_;
        const bool longer = !GetFileSizeEx(file_.get(), &size) || size.QuadPart > bytes_;
        if (longer && (!SetFilePointerEx(file_.get(), at, nullptr, FILE_BEGIN) || !SetEndOfFile(file_.get()))) {
            const DWORD cutError = GetLastError();
            reason += "; what was written of it stays, as cutting it off failed too: " +
                      hwtools::SystemMessage(cutError);
        }
        return reason;
    }
    bytes_ += static_cast<long long>(text.size());
    return {};
}

void RecordingFile::Write(const std::string& row) {
    if (const std::string failed = WriteText(WithLineEnd(row, crlf_)); !failed.empty()) {
        throw std::runtime_error("cannot write " + path_ + ": " + failed + "; it ends with the row before");
    }
    ++rows_;
    // The row is the system's once written, whatever becomes of the process;
    // reaching the disk at least once a second also bounds what a power cut
    // takes.
    const double now = hwtools::ElapsedMs();
    if (now - lastFlushMs_ >= 1000) {
        FlushFileBuffers(file_.get());
        lastFlushMs_ = now;
    }
}

namespace {

// The folder part of a path, with its separator ("logs\", "C:\"); empty for
// a bare name, which lives in the current folder.
std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of("\\/:");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The newest file of the set that RotatedName makes of `out` (the latest
// start), or empty when there is none.
std::string NewestRotated(const std::string& out, double& startMs) {
    const std::string folder = FolderOf(out);
    const std::wstring pattern = hwtools::WideFromUtf8(RotatedPattern(out));
    WIN32_FIND_DATAW found{};
    // Closed on every way out, an exception from the names' conversion too.
    const hwsupport::unique_find search(FindFirstFileW(pattern.c_str(), &found));
    if (!search) {
        return {};
    }
    std::string newest;
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            continue;
        }
        const std::string candidate = hwtools::Utf8FromWide(found.cFileName);
        const std::optional<double> start = RotatedStart(out, candidate);
        if (start && (newest.empty() || *start > startMs)) {
            newest = folder + candidate;
            startMs = *start;
        }
    } while (FindNextFileW(search.get(), &found));
    return newest;
}

}  // namespace

Recording::Recording(const std::string& out, const std::vector<RecordedColumn>& columns, bool append, bool force,
                     const Rotation& rotation)
    : out_(out), columns_(columns), force_(force), rotation_(rotation) {
    if (rotation_.kind == Rotation::Kind::None) {
        file_.emplace(out_, columns_, append, force_);
        current_ = out_;
        return;
    }
    // --out names the files' folder and stem; the first file is named by
    // its first row.
    if (hwtools::IsFolder(hwtools::WideFromUtf8(out_))) {
        throw hwtools::InputError{out_ + ": is a folder, not a file: --out names the recording's file"};
    }
    const std::string folder = FolderOf(out_);
    if (!folder.empty() && !hwtools::IsFolder(hwtools::WideFromUtf8(folder))) {
        throw std::runtime_error("cannot record into " + folder + ": there is no such folder");
    }
    if (append) {
        // The newest file of the set goes on where it ended, as --append
        // goes on with one file; rotation goes on from it.
        double startMs = 0;
        const std::string newest = NewestRotated(out_, startMs);
        if (!newest.empty()) {
            file_.emplace(newest, columns_, true, false);
            current_ = newest;
            started_.push_back(newest);
            now_ = {file_->Bytes(), file_->RowsBefore(), startMs, LocalDayOf(startMs)};
        }
    }
}

Recording::~Recording() = default;

std::string Recording::Write(double ms, const std::string& row) {
    std::string started;
    if (rotation_.kind != Rotation::Kind::None &&
        (!file_ || StartsNewFile(rotation_, now_, ms, LocalDayOf(ms), static_cast<std::size_t>(file_->BytesOf(row))))) {
        const std::string name = RotatedName(out_, hwtools::FormatUtcTime(ms));
        const bool taken = GetFileAttributesW(hwtools::WideFromUtf8(name).c_str()) != INVALID_FILE_ATTRIBUTES;
        const bool ours = std::find(started_.begin(), started_.end(), name) != started_.end();
        // A name already taken (the clock set back) is never replaced
        // without --force, and a file of this run never: the row goes into
        // the current file, and the next row tries again.
        if (!ours && (!taken || force_ || !file_)) {
            if (file_) {
                // A file that --append found and no row went into is none
                // of this run's.
                closedBytes_ += file_->Rows() > 0 ? file_->Bytes() : 0;
                closedRows_ += file_->Rows();
                file_.reset();
            }
            file_.emplace(name, columns_, false, force_);
            const double startMs = std::floor(ms / 1000.0) * 1000.0;
            now_ = {file_->Bytes(), 0, startMs, LocalDayOf(startMs)};
            current_ = started = name;
            started_.push_back(name);
        }
    }
    file_->Write(row);
    if (file_->Rows() == 1) {
        // The files counted are those that hold rows of this run.
        ++files_;
        if (first_.empty()) {
            first_ = current_;
        }
    }
    now_.bytes = file_->Bytes();
    ++now_.rows;
    return started;
}

long Recording::Rows() const { return closedRows_ + (file_ ? file_->Rows() : 0); }

long long Recording::Bytes() const { return closedBytes_ + (file_ ? file_->Bytes() : 0); }

const std::string& Recording::Repair() const {
    static const std::string none;
    return file_ ? file_->Repair() : none;
}

namespace {

std::string Clock(double ms) {
    const auto seconds = static_cast<long>(std::max(0.0, ms) / 1000.0);
    char text[40];
    std::snprintf(text, sizeof text, "%02ld:%02ld:%02ld", seconds / 3600, seconds / 60 % 60, seconds % 60);
    return text;
}

// Whether the producer's sources are still those of the recording.
bool SameSources(const std::vector<Source>& a, const std::vector<Source>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!SameSource(a[i], b[i])) {
            return false;
        }
    }
    return true;
}

// Each source's lowest, highest and mean value over the rows of readings.
struct Range {
    double min = std::numeric_limits<double>::infinity();
    double max = -std::numeric_limits<double>::infinity();
    double sum = 0;
    long n = 0;
    void Add(double v) {
        if (std::isfinite(v)) {
            min = std::min(min, v), max = std::max(max, v), sum += v, ++n;
        }
    }
};

// The table of what this run recorded, one line per source, within 79
// cells (the last column of a console stays free: it would wrap there).
std::string SummaryTable(const std::vector<Source>& sources, const std::vector<Range>& ranges) {
    struct Line {
        std::string name, unit, min, max, average;
    };
    std::vector<Line> lines{{"source", "unit", "min", "max", "average"}};
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const Range& r = ranges[i];
        const std::string& unit = sources[i].unit;
        const auto cell = [&](double v) { return r.n == 0 ? std::string("-") : FormatValue(v, unit); };
        lines.push_back({Printable(sources[i].name), Printable(unit), cell(r.min), cell(r.max),
                         cell(r.n == 0 ? 0 : r.sum / static_cast<double>(r.n))});
    }
    std::size_t nameWidth = 0, unitWidth = 0, numberWidth = 0;
    for (const Line& l : lines) {
        nameWidth = std::max(nameWidth, DisplayWidth(l.name));
        unitWidth = std::max(unitWidth, DisplayWidth(l.unit));
        numberWidth = std::max({numberWidth, DisplayWidth(l.min), DisplayWidth(l.max), DisplayWidth(l.average)});
    }
    const std::size_t rest = 2 + unitWidth + 3 * (2 + numberWidth);
    nameWidth = std::min(nameWidth, rest + 6 < 79 ? 79 - rest : 6);
    const auto pad = [](const std::string& text, std::size_t width, bool right) {
        const std::string padding(width - std::min(width, DisplayWidth(text)), ' ');
        return right ? padding + text : text + padding;
    };
    std::string table;
    for (const Line& l : lines) {
        std::string line = pad(FitCells(l.name, nameWidth), nameWidth, false) + "  " + pad(l.unit, unitWidth, false) +
                           "  " + pad(l.min, numberWidth, true) + "  " + pad(l.max, numberWidth, true) + "  " +
                           pad(l.average, numberWidth, true);
        table += FitCells(line, 79) + "\n";
    }
    return table;
}

// The sources, once the producer has any: a producer publishes its block
// before its first scan of the sensors, and a recording of no sources is
// none that plot or replay reads.
std::vector<Source> SourcesToRecord(const HostOptions& host, const SensorModule& module) {
    std::vector<Source> sources = Describe(module);
    if (!sources.empty() || !host.wait) {
        return sources;
    }
    hwtools::PrintError("sensorhost: the producer publishes no sensors yet; waiting for them...\n");
    const double start = hwtools::ElapsedMs();
    while (sources.empty() && !(host.waitSeconds > 0 && hwtools::ElapsedMs() - start >= host.waitSeconds * 1000.0) &&
           !hwtools::StopSignal::Wait(250)) {
        sources = Describe(module);
    }
    return sources;
}

int RunRecord(const hwtools::ParsedCommandLine& parsed) {
    NoArguments(parsed);
    const HostOptions host = HostOptionsFrom(parsed);
    const PeriodicOptions o = PeriodicOptionsFrom(parsed);
    const std::string out = parsed.Value("out").value_or("");
    if (out.empty()) {
        throw hwtools::UsageError{"record needs --out FILE.csv"};
    }
    const bool append = parsed.Has("append"), force = parsed.Has("force");
    if (append && force) {
        throw hwtools::UsageError{"--append and --force exclude each other"};
    }
    const Rotation rotation = parsed.Value("rotate") ? ParseRotation(*parsed.Value("rotate")) : Rotation{};
    const std::vector<std::string> only = OnlyNamesFrom(parsed);
    const std::vector<hwtools::AlarmRule> rules = AlarmRulesFrom(parsed);
    const bool alarmExit = parsed.Has("alarm-exit");
    const AlarmActionSettings actionSettings = AlarmActionSettingsFrom(parsed);
    SensorModule module;
    if (const int code = LoadOrExplain(host, module)) {
        return code;
    }
    // The producer is followed through all its sources, which tell a
    // restart with other sensors; the file holds those --only names.
    const std::vector<Source> all = SourcesToRecord(host, module);
    if (all.empty()) {
        hwtools::PrintError("sensorhost: the producer publishes no sensors: nothing to record\n");
        return ExitNoProducer;
    }
    const std::vector<std::size_t> picked = SelectNamed(only, NamedSources(all), "source");
    const std::vector<Source> sources = Picked(all, picked);
    // Alarms name any source, recorded or not; a bad name is found before
    // the file is touched.
    std::vector<Alarm> alarms = ResolveAlarms(rules, all);
    bool alarmStarted = false;
    Recording file(out, RecordedColumns(sources), append, force, rotation);
    if (!file.Repair().empty()) {
        hwtools::PrintError("sensorhost: " + file.Repair() + "\n");
    }
    DWORD mode = 0;
    const bool console = GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
    FollowSettings follow;
    follow.host = host;
    follow.staleSeconds = o.staleSeconds;
    ProducerFollower producer(follow, module, true);
    const double start = hwtools::ElapsedMs();
    // The state of the last row: publishing, or why it had no readings.
    ProducerState gap = ProducerState::Up;
    double gapStartMs = 0;
    long gapRows = 0, outageRows = 0;
    std::vector<Range> ranges(sources.size());
    const bool rotating = rotation.kind != Rotation::Kind::None;
    const auto progress = [&] {
        const std::string size = hwtools::FixedText(static_cast<double>(file.Bytes()) / 1024.0, 1) + " KB";
        return hwtools::Counted(file.Rows(), "row", "rows") +
               (rotating ? " in " + hwtools::Counted(file.Files(), "file", "files") : std::string()) + ", " +
               Clock(hwtools::ElapsedMs() - start) + ", " + size;
    };
    // Where the rows went, for the last line.
    const auto where = [&] {
        if (!rotating || file.Files() == 0) {
            return rotating ? std::string(" (no file)") : " in " + out;
        }
        return file.Files() == 1 ? ": " + file.First() : ": " + file.First() + " to " + file.Current();
    };
    // The progress line is redrawn over itself: each one covers the longest
    // before it.
    std::size_t progressWidth = 0;
    const auto redraw = [&](const std::string& text, bool stays) {
        const std::string line = FitCells(text, 78);
        progressWidth = std::max(progressWidth, DisplayWidth(line));
        hwtools::PrintError("\r" + line + std::string(progressWidth - DisplayWidth(line), ' ') + (stays ? "\n" : ""));
    };
    // The actions' reports: on a console between rows, as the progress line
    // is redrawn there; else at once, one line each.
    LogMailbox actionLog;
    AlarmActions actions(actionSettings, [&](const std::string& line) {
        console ? actionLog.Post(line) : hwtools::PrintError("sensorhost: " + LocalClock() + ": " + line + "\n");
    });
    const auto finishActions = [&] {
        actions.Finish();
        for (const std::string& line : actionLog.Take()) {
            redraw("sensorhost: " + LocalClock() + ": " + line, true);
        }
    };
    std::string target = out;
    if (rotating) {
        target = RotatedName(out, "YYYYMMDDTHHMMSS") +
                 (rotation.kind == Rotation::Kind::Daily
                      ? " (a new file each local midnight)"
                      : " (a new file before one passes " + *parsed.Value("rotate") + ")");
    }
    hwtools::PrintError("sensorhost: recording " + hwtools::Counted(static_cast<long>(sources.size()), "source", "sources") +
                        (only.empty() ? std::string() : " of " + std::to_string(all.size())) + " to " + target +
                        (append ? rotating && !file.Current().empty() ? " (appending to " + file.Current() + ")"
                                                                      : " (appending)"
                                : "") +
                        " every " + std::to_string(o.intervalMs) + " ms" + (console ? "; Ctrl+C stops\n" : "\n"));
    const auto summary = [&] {
        hwtools::PrintError((console ? "\n" : "") + std::string("sensorhost: ") + progress() + where() + "\n" +
                            SummaryTable(sources, ranges) + "sensorhost: " +
                            (outageRows == 0 ? std::string("no row was an outage")
                                             : hwtools::Counted(outageRows, "row was an outage", "rows were outages") +
                                                   " (empty: no readings)") +
                            "\n");
    };
    long taken = 0;
    std::string other;  // the producer's sources, once they differ from the recording's
    try {
        hwtools::RunPeriodically(o.intervalMs, o.forSeconds, [&](double) {
            const ProducerSample& sample = producer.Take();
            if (sample.sourcesChanged && !producer.Sources().empty() && !SameSources(producer.Sources(), all)) {
                const std::string difference = SourcesDifference(all, producer.Sources());
                other = "the producer now publishes " +
                        hwtools::Counted(producer.Sources().size(), "source", "sources") +
                        (difference.empty() ? std::string() : " (" + difference + ")") + ", not the " +
                        std::to_string(all.size()) + (only.empty() ? " of this recording" : " this recording chose from");
                return false;
            }
            // No sensors at all is an outage, and the recording's own sources
            // back again go on in the same file.
            const ProducerState now =
                producer.Sources().empty() && Publishing(sample.state) ? ProducerState::NoSensors : sample.state;
            const bool readings = Publishing(now);
            std::vector<double> read = sample.values;
            if (!readings || read.size() != all.size()) {
                read.assign(all.size(), std::numeric_limits<double>::quiet_NaN());
            }
            // A producer back with any other source ends the recording, so
            // the selection made at the start names the same sources still.
            const std::vector<double> values = Picked(read, picked);
            const double rowMs = hwtools::UtcMsNow();
            const std::string started = file.Write(rowMs, hwtools::RecordingRow(hwtools::FormatUtcTime(rowMs), values));
            const double at = hwtools::ElapsedMs();
            if (!started.empty()) {
                // People read the console in local time; the name keeps UTC.
                const std::string said =
                    "sensorhost: " + LocalClock() + ": file " + std::to_string(file.Files()) + ": " + started;
                console ? redraw(said, true) : hwtools::PrintError(said + "\n");
            }
            if (readings) {
                // An outage has no readings: it neither starts nor ends an alarm.
                CheckAlarms(alarms, read, [&](const Alarm& a, double value) {
                    const std::string text = AlarmText(a, all[a.source], value);
                    console ? redraw(text, true) : hwtools::PrintError(text + "\n");
                    alarmStarted = alarmStarted || a.holds;
                    actions.Post(NoticeOf(a, all[a.source], value));
                });
            }
            for (const std::string& line : actionLog.Take()) {
                redraw("sensorhost: " + LocalClock() + ": " + line, true);
            }
            if (readings) {
                for (std::size_t i = 0; i < values.size(); ++i) {
                    ranges[i].Add(values[i]);
                }
            } else {
                ++outageRows;
            }
            if (readings != Publishing(gap) || (!readings && now != gap)) {
                const std::string when = "sensorhost: " + LocalClock() + ": ";
                if (Publishing(gap)) {
                    // Frozen readings are told only after the stale time;
                    // the outage is counted from their last change.
                    gapStartMs = now == ProducerState::Frozen ? at - sample.unchangedSeconds * 1000.0 : at;
                    gapRows = 0;
                }
                if (readings) {
                    const std::string end = when + "readings again after " + Clock(at - gapStartMs) + " (" +
                                            hwtools::Counted(gapRows, "empty row", "empty rows") + ")";
                    console ? redraw(end, true) : hwtools::PrintError(end + "\n");
                } else if (!console) {
                    hwtools::PrintError(when + StateText(now, sample.unchangedSeconds) +
                                        "; the rows are empty until it is back\n");
                }
            }
            gap = now;
            if (!readings) {
                ++gapRows;
            }
            if (console) {
                redraw("recording: " + progress() +
                           (readings ? std::string()
                                     : "  producer " + std::string(StateWord(gap)) + " " + Clock(at - gapStartMs)),
                       false);
            }
            if (alarmExit && alarmStarted) {
                return false;  // the row that started it is in the file
            }
            return o.count == 0 || ++taken < o.count;
        });
    } catch (const std::runtime_error&) {
        finishActions();
        summary();  // what the file holds, before why it stopped
        throw;
    }
    finishActions();
    summary();
    if (!other.empty()) {
        hwtools::PrintError("sensorhost: " + other + "; record the new ones into a new file\n");
        return hwtools::ExitFailure;
    }
    return alarmExit && alarmStarted ? ExitAlarm : hwtools::ExitOk;
}

}  // namespace

Builtin RecordCommand() {
    return {{"record",
             "every source to a CSV file, row by row, for replay and plot",
             "--out FILE.csv",
             "Records every source, one row per interval, in the CSV form that sample\n"
             "writes and sensorfeed replay reads, after comment lines with each source's\n"
             "unit and limits for plot. Each row is one write: Ctrl+C, a closed window or\n"
             "the end of the tool loses at most the row being taken, and a write that\n"
             "fails (a full disk) is cut off, so that the file ends with a whole row.\n"
             "Rows reach the disk at least once a second; a power cut or a crash of the\n"
             "system can take those since. Shows its progress on the console, and at the\n"
             "end each source's lowest, highest and mean value. Never replaces a file\n"
             "unless --force is given. --append adds rows to a recording of the same\n"
             "sources (kinds, names and order) in its line ends (LF, or an editor's CR\n"
             "LF); a last row without its line end, which only a failed write or a crash\n"
             "leaves, is dropped and said so (in a CR LF file, one that reads gets its\n"
             "line end).\n"
             "\n" +
                 std::string(FollowingHelp) +
                 "Rows without readings are outages: every cell empty, which plot shades and\n"
                 "replay plays through; --count counts them too. Record waits for the\n"
                 "producer to come back, shows the outage on the progress line, says when it\n"
                 "ends and, at the end, how many rows were outages; a frozen producer's\n"
                 "outage counts from the last change, and the rows of its first --stale\n"
                 "seconds keep the readings as they were taken. A producer back with other\n"
                 "sources ends the recording (exit 1). Exit code 4 also for a producer with\n"
                 "no sensors (--wait waits for them too), 6 for --append to a file that is\n"
                 "no recording or for --out naming a folder.\n"
                 "\n"
                 "--only records the sources it names, in the module's order; the producer is\n"
             "still followed through all of its sources. --alarm says on the console when\n"
             "an alarm starts and ends (any source, recorded or not; never in an outage),\n"
             "and with --alarm-exit the recording ends with exit code 7 after the row\n"
             "that started it.\n"
             "\n" + std::string(AlarmActionsHelp) + "What they report is said on the console.\n"
             "\n"
             "--rotate daily starts a new file at each local midnight; --rotate SIZE\n"
             "(500KB, 10MB, 1GB; 1KB is 1024 bytes) before a row would take a file over\n"
             "SIZE. A file is named by the UTC time of its first row, between FILE's\n"
             "stem and extension, in FILE's folder: rec.csv gives\n"
             "rec-20261218T093000Z.csv, and the names sort as the times do. Each file\n"
             "is a whole recording (preamble, header, whole rows) that plot and replay\n"
             "read on its own; each holds at least one row, and a new one never starts\n"
             "within the second its predecessor's name gives. With --append, rows go on\n"
             "in the newest file of the set.\n",
             {{"out", hwtools::ValueKind::Required, "FILE.csv", "the recording"},
              {"append", hwtools::ValueKind::None, "", "add to an existing recording of the same sources"},
              {"force", hwtools::ValueKind::None, "", "replace an existing file"},
              {"rotate", hwtools::ValueKind::Required, "daily|SIZE",
               "a new file each local midnight, or before one\n"
               "would pass SIZE (e.g. 10MB)"},
              {"count", hwtools::ValueKind::Required, "N", "stop after N rows"},
              {"stale", hwtools::ValueKind::Required, "SECONDS",
               "no reading changed for this long: a producer without\n"
               "the live mark has stopped, and the rows are empty\n"
               "(default 10; one with the mark is known to be alive)"},
              OnlyOption,
              AlarmOption,
              AlarmExitOption,
              OnAlarmOption,
              AlarmWebhookOption,
              ModuleOption,
              WaitOption,
              IntervalOption,
              ForOption},
             ExitCodesText({0, 1, 2, 3, 4, 5, 6, 7})},
            RunRecord};
}

}  // namespace sensorhost
