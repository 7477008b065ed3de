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
#include "sensorhost/core/host.h"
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
    RepairEnd(dropLast, tail.unterminated, tail.endsInCr, line);
}

void RecordingFile::RepairEnd(bool dropLast, long long unterminated, bool endsInCr, const std::string& line) {
    if (dropLast) {
        bytes_ -= unterminated;
        repair_ = "dropped a partial last row at line " + line + " of " + path_ + " (" +
                  std::to_string(unterminated) + " bytes)";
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
    if (unterminated > 0) {
        // Ended, so that the first new row starts a line of its own.
        if (const std::string failed = WriteText(endsInCr ? "\n" : crlf_ ? "\r\n" : "\n"); !failed.empty()) {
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

// Milliseconds since 1601 of a file time.
double MsOf(const FILETIME& time) {
    ULARGE_INTEGER ticks{};
    ticks.LowPart = time.dwLowDateTime;
    ticks.HighPart = time.dwHighDateTime;
    return static_cast<double>(ticks.QuadPart / 10000);
}

// Whether a file opens as record writes its files (a byte-order mark, then
// its comment or its header): a file that only has a set's name is none of
// the set's, and never removed. 0, or the system's error when it cannot be
// read to tell.
DWORD OpensAsARecording(const std::string& path, bool& recording) {
    std::string head;
    recording = false;
    if (const DWORD error = hwtools::ReadFileBytes(path, 64, head)) {
        return error;
    }
    if (head.rfind(hwtools::Utf8ByteOrderMark, 0) == 0) {
        head.erase(0, 3);
    }
    recording = head.rfind("# hwsensors recording", 0) == 0 || head.rfind("time,", 0) == 0;
    return 0;
}

}  // namespace

Recording::Recording(const std::string& out, const std::vector<RecordedColumn>& columns, bool append, bool force,
                     const Rotation& rotation, const Retention& retention)
    : out_(out), columns_(columns), force_(force), rotation_(rotation), retention_(retention) {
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

void Recording::RemoveWhatIsNotKept(double nowMs) {
    const std::string folder = FolderOf(out_);
    const std::wstring pattern = hwtools::WideFromUtf8(RotatedPattern(out_));
    std::vector<SetFile> files;
    {
        WIN32_FIND_DATAW found{};
        const hwsupport::unique_find search(FindFirstFileW(pattern.c_str(), &found));
        if (!search) {
            return;
        }
        do {
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                continue;
            }
            const std::string name = hwtools::Utf8FromWide(found.cFileName);
            if (const std::optional<double> start = RotatedStart(out_, name)) {
                files.push_back({folder + name, *start, MsOf(found.ftLastWriteTime)});
            }
        } while (FindNextFileW(search.get(), &found));
    }
    // Only recordings count, as files kept or removed; one that cannot be
    // read may be one, and is told when it would go.
    std::vector<SetFile> recordings;
    std::vector<DWORD> unreadable;
    for (const SetFile& file : files) {
        bool recording = false;
        const DWORD error = OpensAsARecording(file.name, recording);
        if (error != 0 || recording) {
            recordings.push_back(file);
            unreadable.push_back(error);
        }
    }
    for (const std::size_t i : FilesToRemove(retention_, recordings, current_, nowMs)) {
        const std::string& path = recordings[i].name;
        if (unreadable[i] == 0 && DeleteFileW(hwtools::WideFromUtf8(path).c_str())) {
            removals_.push_back("removed " + path);
            continue;
        }
        const DWORD error = unreadable[i] != 0 ? unreadable[i] : GetLastError();
        removals_.push_back("cannot remove " + path + ": " + hwtools::SystemMessage(error) +
                            "; it stays, and the next file tries again");
    }
}

std::string Recording::Write(double ms, const std::string& row) {
    removals_.clear();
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
    if (!started.empty() && retention_.kind != Retention::Kind::All) {
        // Once the new file holds its first row: a run that could not write
        // one has removed nothing.
        RemoveWhatIsNotKept(ms);
    }
    return started;
}

long Recording::Rows() const { return closedRows_ + (file_ ? file_->Rows() : 0); }

long long Recording::Bytes() const { return closedBytes_ + (file_ ? file_->Bytes() : 0); }

const std::string& Recording::Repair() const {
    static const std::string none;
    return file_ ? file_->Repair() : none;
}

}  // namespace sensorhost
