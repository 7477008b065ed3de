/*
 * Reads files as raw bytes or line by line, expands command-line names into lists of recordings,
 * and writes files whole. Paths come in as UTF-8 and become wide strings for the Windows calls. In
 * line reading, bytes pass from the handle into a chunk buffer and on to the splitter, which cuts
 * the lines and counts them; a reader must be opened before lines are taken from it. Failures come
 * back as error codes or text where a file is opened, and as exceptions once lines are read or a
 * file is written.
 */
#include "common/files.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "common/console.h"

namespace hwtools {
DWORD ReadFileBytes(const std::string& path, std::size_t limit, std::string& bytes) {
    bytes.clear();
    const hwsupport::unique_hfile file(CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ,
                                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        return GetLastError();
    }
    // Sized to the full limit before anything is read, then cut to what arrived: a large limit
    // costs that memory even for a small file.
    bytes.resize(limit);
    std::size_t got = 0;
    while (got < limit) {
        DWORD chunk = 0;
        // Asks for at most 1 MiB a call, which keeps the cast within a DWORD: a limit of 2.5 MiB
        // takes at least three reads.
        if (!ReadFile(file.get(), bytes.data() + got, static_cast<DWORD>(std::min<std::size_t>(limit - got, 1 << 20)),
                      &chunk, nullptr)) {
            const DWORD error = GetLastError();
            bytes.clear();
            return error;
        }
        // A read that succeeds with no bytes is the end of the file.
        if (chunk == 0) {
            break;
        }
        got += chunk;
    }
    bytes.resize(got);
    return 0;
}

hwsupport::unique_hfile OpenToRead(const std::string& path, bool& seekable, std::string& error) {
    const std::wstring wide = WideFromUtf8(path);
    hwsupport::unique_hfile file(CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                             OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    // Set before the first return, so that every failure leaves it false.
    seekable = false;
    if (!file) {
        // Taken before IsFolder, whose own system call may replace the last error.
        const DWORD code = GetLastError();
        // A folder cannot be opened as a file: the system says only "access
        // denied", which sends users looking for permissions.
        error = IsFolder(wide) ? "it is a folder, not a file" : SystemMessage(code);
        return {};
    }
    // FILE_TYPE_UNKNOWN is both a valid answer and the sign of failure; only the last error tells
    // them apart, so an older one must be cleared first.
    SetLastError(NO_ERROR);
    const DWORD type = GetFileType(file.get());
    if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) {
        // Not a kind of file, but a failure to tell (no file descriptor to
        // be had, under Wine): said as what it is.
        error = SystemMessage(GetLastError());
        return {};
    }
    seekable = type == FILE_TYPE_DISK;
    if (seekable) {
        BY_HANDLE_FILE_INFORMATION info{};
        if (GetFileInformationByHandle(file.get(), &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            error = "it is a folder, not a file";
            return {};
        }
    }
    return file;
}

bool LineReader::Open(const std::string& path, std::string& error) {
    path_ = path;
    splitter_.Reset();
    file_ = OpenToRead(path, seekable_, error);
    return static_cast<bool>(file_);
}

// Called when the splitter has no whole line left. Each call either appends bytes or finishes the
// splitter, so the loop in Next always moves on.
void LineReader::Fill() {
    constexpr DWORD Chunk = 1 << 16;
    chunk_.resize(Chunk);
    DWORD got = 0;
    if (!ReadFile(file_.get(), chunk_.data(), Chunk, &got, nullptr)) {
        const DWORD error = GetLastError();
        // The writer of a pipe closing its end is the pipe's end of file.
        if (error != ERROR_BROKEN_PIPE && error != ERROR_HANDLE_EOF) {
            throw std::runtime_error(path_ + ": cannot read after line " + std::to_string(LineNumber()) + ": " +
                                     SystemMessage(error));
        }
        got = 0;
    }
    if (got == 0) {
        splitter_.Finish();
    } else {
        splitter_.Append(std::string_view(chunk_.data(), got));
    }
}

// For a file holding "a\nb": More, Fill appends, "a" is taken; More, Fill finds the end and
// finishes, "b" is taken; then End.
bool LineReader::Next(std::string& line) {
    for (;;) {
        switch (splitter_.Take(line)) {
        case LineSplitter::Result::Line: return true;
        case LineSplitter::Result::End: return false;
        case LineSplitter::Result::TooLong:
            // The splitter has already counted the refused line, so the number is that of the long
            // line itself.
            throw InputError{path_ + ":" + std::to_string(LineNumber()) + ": line longer than " + MaxLineText};
        case LineSplitter::Result::More: Fill(); break;
        }
    }
}

void LineReader::Rewind() {
    LARGE_INTEGER zero{};
    if (!seekable_) {
        throw std::runtime_error(path_ + ": cannot be read again: it is a pipe or a device");
    }
    if (!SetFilePointerEx(file_.get(), zero, nullptr, FILE_BEGIN)) {
        throw std::runtime_error(path_ + ": cannot go back to its start: " + SystemMessage(GetLastError()));
    }
    // Drops bytes buffered from the old position and the finished state, without which Next would
    // go on from there or report the end.
    splitter_.Reset();
}

bool IsFolder(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, the folder bit too: without the first test a
    // missing path would pass for a folder.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::optional<FileIdentity> IdentityOf(const std::wstring& path) {
    // Access 0 asks for no reading or writing, only enough to query the file; backup semantics let
    // a folder be opened as well.
    const hwsupport::unique_hfile file(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                   nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!file || !GetFileInformationByHandle(file.get(), &info)) {
        return std::nullopt;
    }
    return FileIdentity{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

std::vector<std::string> RecordingsNamed(const std::vector<std::string>& named) {
    std::vector<std::string> files;
    for (const std::string& name : named) {
        const std::wstring wide = WideFromUtf8(name);
        // A name that does not exist also goes through unchanged, and fails only when something
        // opens it.
        if (!IsFolder(wide)) {
            files.push_back(name);
            continue;
        }
        // "logs" gives "logs\a.csv", and "logs/" gives "logs/a.csv".
        const bool separated = !name.empty() && (name.back() == '\\' || name.back() == '/');
        const std::string folder = separated ? name : name + "\\";
        std::vector<std::string> found;
        WIN32_FIND_DATAW entry{};
        // Closed on every way out, an exception from the names' conversion too.
        const hwsupport::unique_find find(FindFirstFileW((WideFromUtf8(folder) + L"*.csv").c_str(), &entry));
        if (find) {
            do {
                if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
                    found.push_back(folder + Utf8FromWide(entry.cFileName));
                }
            } while (FindNextFileW(find.get(), &entry));
        }
        if (found.empty()) {
            throw InputError{name + ": the folder holds no recordings (*.csv)"};
        }
        // Sorted by bytes within this folder only, so "r10.csv" comes before "r2.csv"; the order
        // of the names given stays, and repeats are kept.
        std::sort(found.begin(), found.end());
        files.insert(files.end(), found.begin(), found.end());
    }
    return files;
}

void WriteWholeFile(const std::string& path, const std::string& bytes, bool replace, const std::string& existsHint) {
    const std::wstring wide = hwtools::WideFromUtf8(path);
    std::wstring temporary;
    hwsupport::unique_hfile file;
    // For process 1234 the names tried are path.1234.tmp, then path.1234-1.tmp up to
    // path.1234-99.tmp. CREATE_NEW refuses a name in use, so no existing file is overwritten; any
    // other error ends the search at once.
    for (int n = 0; n < 100 && !file; ++n) {
        temporary = wide + L"." + std::to_wstring(GetCurrentProcessId()) + (n > 0 ? L"-" + std::to_wstring(n) : L"") +
                    L".tmp";
        file.reset(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) {
            const DWORD error = GetLastError();
            if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
                throw std::runtime_error("cannot write " + path + ": " + hwtools::SystemMessage(error));
            }
        }
    }
    if (!file) {
        throw std::runtime_error("cannot write " + path + ": no free name for a temporary file beside it");
    }
    // Always throws. The handle is closed first because the file was opened without sharing and
    // could not be deleted while open. Callers read the last error beforehand, since these calls
    // may change it.
    const auto fail = [&](const std::string& why) {
        file.reset();
        DeleteFileW(temporary.c_str());
        throw std::runtime_error("cannot write " + path + ": " + why);
    };
    DWORD written = 0;
    if (!WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
        const DWORD error = GetLastError();
        fail(hwtools::SystemMessage(error));
    }
    // Also catches content too large for a DWORD: the cast cuts the size, so the count written
    // cannot match.
    if (written != bytes.size()) {
        fail("only " + std::to_string(written) + " of " + std::to_string(bytes.size()) + " bytes were written");
    }
    if (!FlushFileBuffers(file.get())) {
        const DWORD error = GetLastError();
        fail(hwtools::SystemMessage(error));
    }
    // The unshared handle would block the move.
    file.reset();
    if (!MoveFileExW(temporary.c_str(), wide.c_str(), (replace ? MOVEFILE_REPLACE_EXISTING : 0) | MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = GetLastError();
        fail(error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS
                 ? "another program created it meanwhile; " + existsHint
                 : hwtools::SystemMessage(error));
    }
}

}  // namespace hwtools
