#include "common/files.h"

#include <cstdlib>
#include <stdexcept>

#include "common/console.h"

namespace hwtools {
bool ReadFileHead(const std::string& path, std::string& bytes, std::size_t limit) {
    const hwsupport::unique_hfile file(CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ,
                                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        return false;
    }
    bytes.assign(limit, '\0');
    std::size_t got = 0;
    bool ok = true;
    while (got < limit) {
        DWORD chunk = 0;
        if (!ReadFile(file.get(), bytes.data() + got, static_cast<DWORD>(limit - got), &chunk, nullptr)) {
            ok = false;
            break;
        }
        if (chunk == 0) {
            break;
        }
        got += chunk;
    }
    bytes.resize(got);
    return ok;
}

bool LineReader::Open(const std::string& path, std::string& error) {
    path_ = path;
    file_.reset(CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file_) {
        const DWORD code = GetLastError();
        // A folder cannot be opened as a file: the system says only "access
        // denied", which sends users looking for permissions.
        const DWORD attributes = GetFileAttributesW(WideFromUtf8(path).c_str());
        error = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                    ? "it is a folder, not a file"
                    : SystemMessage(code);
        return false;
    }
    splitter_.Reset();
    seekable_ = GetFileType(file_.get()) == FILE_TYPE_DISK;
    if (seekable_) {
        BY_HANDLE_FILE_INFORMATION info{};
        if (GetFileInformationByHandle(file_.get(), &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            error = "it is a folder, not a file";
            return false;
        }
    }
    return true;
}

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

bool LineReader::Next(std::string& line) {
    for (;;) {
        switch (splitter_.Take(line)) {
        case LineSplitter::Result::Line: return true;
        case LineSplitter::Result::End: return false;
        case LineSplitter::Result::TooLong:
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
    splitter_.Reset();
}

}  // namespace hwtools
