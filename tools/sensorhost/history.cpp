#include "sensorhost/history.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "common/console.h"
#include "common/files.h"
#include "common/recording.h"
#include "common/text.h"
#include "common/tool_main.h"
#include "sensorhost/commands.h"
#include "sensorhost/host.h"

namespace sensorhost {
namespace {

using hwtools::RecordedColumn;
using hwtools::RecordingReader;

constexpr const char* NotARecording = "; --append adds rows only to a file that reads as a recording";

bool IsFolder(const std::wstring& wide) {
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A column as its header cell reads, for messages.
std::string ColumnText(const RecordedColumn* c) {
    return c == nullptr ? std::string("none") : "'" + hwtools::QuoteLine(c->name + " (" + c->kind->utf8Unit + ")") + "'";
}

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

// The first column in which a file and the sources differ (kind, name or
// place), or empty when they are the same. Counted as a spreadsheet counts
// them: the time is column 1.
std::string FirstDifference(const std::vector<RecordedColumn>& file, const std::vector<RecordedColumn>& now) {
    for (std::size_t i = 0; i < std::max(file.size(), now.size()); ++i) {
        const RecordedColumn* f = i < file.size() ? &file[i] : nullptr;
        const RecordedColumn* n = i < now.size() ? &now[i] : nullptr;
        if (f != nullptr && n != nullptr && f->kind == n->kind && f->name == n->name) {
            continue;
        }
        return "column " + std::to_string(i + 2) + " is " + ColumnText(f) + " in the file, " + ColumnText(n) +
               " now";
    }
    return {};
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
    if (IsFolder(wide)) {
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
    if (const std::string failed = WriteText(hwtools::RecordingPreamble(columns) + hwtools::RecordingHeader(columns));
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
    // Every row of record's is written with its line end in one write, so a
    // last line without one is what a failed write, a crash of the system or
    // a power cut left, even where it reads (cut after a comma, or inside the
    // last number). Only in an editor's file (CR LF) is a last line that
    // reads taken as whole, or where its "\r" shows that it was.
    const bool lastTaken = tail.unterminated > 0 && !existing.lastRefused;
    const bool dropLast =
        tail.unterminated > 0 && (existing.lastRefused || (existing.lastKind != RecordingReader::Line::Skipped &&
                                                           !(tail.crlf || tail.endsInCr)));
    const RecordingReader& reader = existing.reader;
    if (!reader.HasHeader() || (dropLast && lastTaken && existing.lastKind == RecordingReader::Line::Header)) {
        throw hwtools::InputError{path_ + ": holds no whole header line, so it is no recording" +
                                  std::string(NotARecording) + "; --force replaces it"};
    }
    if (!reader.HasTime()) {
        throw std::runtime_error(path_ + " has no time column, as every recording of sensorhost has; record into a "
                                 "new file");
    }
    const std::string difference = FirstDifference(reader.Columns(), AsRead(columns));
    if (!difference.empty()) {
        throw std::runtime_error(path_ + " records other sources: " + difference + "; record into a new file");
    }
    crlf_ = tail.crlf;
    bytes_ = size.QuadPart;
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
    SensorModule module;
    if (const int code = LoadOrExplain(host, module)) {
        return code;
    }
    const std::vector<Source> sources = SourcesToRecord(host, module);
    if (sources.empty()) {
        hwtools::PrintError("sensorhost: the producer publishes no sensors: nothing to record\n");
        return ExitNoProducer;
    }
    RecordingFile file(out, RecordedColumns(sources), append, force);
    if (!file.Repair().empty()) {
        hwtools::PrintError("sensorhost: " + file.Repair() + "\n");
    }
    DWORD mode = 0;
    const bool console = GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
    Reader reader(module, sources);
    const double start = hwtools::ElapsedMs();
    const auto progress = [&] {
        const auto seconds = static_cast<long>((hwtools::ElapsedMs() - start) / 1000.0);
        char text[160];
        std::snprintf(text, sizeof text, "%ld rows, %02ld:%02ld:%02ld, %.1f KB", file.Rows(), seconds / 3600,
                      seconds / 60 % 60, seconds % 60, static_cast<double>(file.Bytes()) / 1024.0);
        return std::string(text);
    };
    hwtools::PrintError("sensorhost: recording " + std::to_string(sources.size()) + " sources to " + out +
                        (append ? " (appending)" : "") + " every " + std::to_string(o.intervalMs) + " ms" +
                        (console ? "; Ctrl+C stops\n" : "\n"));
    const auto summary = [&] {
        hwtools::PrintError((console ? "\n" : "") + std::string("sensorhost: ") + progress() + " in " + out + "\n");
    };
    long taken = 0;
    int changedTo = -1;  // the producer's count once it differs from the recording's
    try {
        hwtools::RunPeriodically(o.intervalMs, o.forSeconds, [&](double) {
            // The module's catalogue is fixed for its life; a producer
            // restarted with other sensors would put its values under this
            // file's header, in the wrong columns.
            if (const int live = module.sourcesNum(); live != static_cast<int>(sources.size())) {
                changedTo = live;
                return false;
            }
            file.Write(hwtools::RecordingRow(UtcNow(), reader.Read()));
            if (console) {
                hwtools::PrintError("\rrecording: " + progress() + "  ");
            }
            return o.count == 0 || ++taken < o.count;
        });
    } catch (const std::runtime_error&) {
        summary();  // what the file holds, before why it stopped
        throw;
    }
    summary();
    if (changedTo >= 0) {
        hwtools::PrintError("sensorhost: the producer now reports " + std::to_string(changedTo) + " source" +
                            (changedTo == 1 ? "" : "s") + ", not the " + std::to_string(sources.size()) +
                            " of this recording; record the new ones into a new file\n");
        return hwtools::ExitFailure;
    }
    return hwtools::ExitOk;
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
             "system can take those since. Shows its progress on the console. Never\n"
             "replaces a file unless --force is given. --append adds rows to a recording\n"
             "of the same sources (kinds, names and order) in its line ends (LF, or an\n"
             "editor's CR LF); a last row without its line end, which only a failed write\n"
             "or a crash leaves, is dropped and said so (in a CR LF file, one that reads\n"
             "gets its line end). Exit code 4 also for a producer with no sensors (--wait\n"
             "waits for them too), 6 for --append to a file that is no recording or for\n"
             "--out naming a folder.\n",
             {{"out", hwtools::ValueKind::Required, "FILE.csv", "the recording"},
              {"append", hwtools::ValueKind::None, "", "add to an existing recording of the same sources"},
              {"force", hwtools::ValueKind::None, "", "replace an existing file"},
              {"count", hwtools::ValueKind::Required, "N", "stop after N rows"},
              ModuleOption,
              WaitOption,
              IntervalOption,
              ForOption}},
            RunRecord};
}

}  // namespace sensorhost
