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
        error = SystemMessage(GetLastError());
        return false;
    }
    if (GetFileType(file_.get()) == FILE_TYPE_DISK) {
        BY_HANDLE_FILE_INFORMATION info{};
        if (GetFileInformationByHandle(file_.get(), &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            error = "it is a folder";
            return false;
        }
    }
    return true;
}

bool LineReader::Fill() {
    if (end_) {
        return false;
    }
    buffer_.erase(0, start_);
    start_ = 0;
    const std::size_t old = buffer_.size();
    constexpr std::size_t Chunk = 1 << 16;
    buffer_.resize(old + Chunk);
    DWORD got = 0;
    if (!ReadFile(file_.get(), buffer_.data() + old, Chunk, &got, nullptr)) {
        const DWORD error = GetLastError();
        buffer_.resize(old);
        throw std::runtime_error(path_ + ": cannot read after line " + std::to_string(lineNumber_) + ": " +
                                 SystemMessage(error));
    }
    buffer_.resize(old + got);
    end_ = got == 0;
    return got != 0;
}

bool LineReader::Next(std::string& line) {
    for (;;) {
        const std::size_t newline = buffer_.find('\n', start_);
        if (newline != std::string::npos) {
            line.assign(buffer_, start_, newline - start_);
            start_ = newline + 1;
            break;
        }
        if (!Fill()) {
            if (start_ >= buffer_.size()) {
                return false;
            }
            line.assign(buffer_, start_, std::string::npos);  // a last line without "\n"
            start_ = buffer_.size();
            break;
        }
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    ++lineNumber_;
    return true;
}

void LineReader::Rewind() {
    LARGE_INTEGER zero{};
    SetFilePointerEx(file_.get(), zero, nullptr, FILE_BEGIN);
    buffer_.clear();
    start_ = 0;
    end_ = false;
    lineNumber_ = 0;
}

}  // namespace hwtools
