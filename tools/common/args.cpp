/*
 * Converts text to numbers, reads files through Win32 handles, and renders raw lines for messages.
 * The number parsers check the characters before strtod or strtol runs, since those functions
 * accept more forms and stop quietly at the first character they cannot use. LineReader hands out
 * lines from a buffer whose unread part begins at start_; Next takes them and calls Fill when no
 * line end is left. Open has to succeed before Next or Rewind.
 */
#include "common/args.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "common/console.h"

namespace hwtools {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The module's number grammar over the whole text.
bool IsDecimalNumber(const std::string& text) {
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        ++i;
    }
    std::size_t digits = 0;
    while (i < text.size() && IsDigit(text[i])) {
        ++i, ++digits;
    }
    // Digits on both sides of the point share one count, so "5." and ".5" pass but "." does not.
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && IsDigit(text[i])) {
            ++i, ++digits;
        }
    }
    if (digits == 0) {
        return false;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            ++i;
        }
        std::size_t exponent = 0;
        while (i < text.size() && IsDigit(text[i])) {
            ++i, ++exponent;
        }
        if (exponent == 0) {
            return false;
        }
    }
    return i == text.size();
}

}  // namespace

std::optional<double> ParseNumber(const std::string& text) {
    if (!IsDecimalNumber(text)) {
        return std::nullopt;
    }
    errno = 0;
    const double value = std::strtod(text.c_str(), nullptr);
    // ERANGE can also mean a result too small for a double. "1e999" is refused, while "1e-999"
    // passes as a value at or next to zero.
    if (errno == ERANGE && std::isinf(value)) {
        return std::nullopt;
    }
    return value;
}

std::optional<long> ParseInteger(const std::string& text, long min, long max) {
    // Only a minus is taken as a sign; the next test refuses both "" and "-".
    std::size_t i = text.empty() || text[0] != '-' ? 0 : 1;
    if (i == text.size()) {
        return std::nullopt;
    }
    for (; i < text.size(); ++i) {
        if (!IsDigit(text[i])) {
            return std::nullopt;
        }
    }
    errno = 0;
    const long value = std::strtol(text.c_str(), nullptr, 10);
    // On overflow strtol returns LONG_MAX or LONG_MIN, which may lie between min and max, so errno
    // is checked as well.
    if (errno == ERANGE || value < min || value > max) {
        return std::nullopt;
    }
    return value;
}

bool ReadFileHead(const std::string& path, std::string& bytes, std::size_t limit) {
    HANDLE file = CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    bytes.assign(limit, '\0');
    std::size_t got = 0;
    bool ok = true;
    while (got < limit) {
        DWORD chunk = 0;
        if (!ReadFile(file, bytes.data() + got, static_cast<DWORD>(limit - got), &chunk, nullptr)) {
            ok = false;
            break;
        }
        if (chunk == 0) {
            break;
        }
        got += chunk;
    }
    CloseHandle(file);
    // Cuts off the unused filling, after a failed read too: bytes then holds what arrived before
    // it.
    bytes.resize(got);
    return ok;
}

std::vector<std::string> SplitFields(const std::string& line, char separator) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = line.find(separator, start);
        // An empty line gives one empty field, and a separator at the end gives a last empty one.
        fields.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) {
            return fields;
        }
        start = end + 1;
    }
}

bool LineReader::Open(const std::string& path, std::string& error) {
    path_ = path;
    file_ = CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file_ == INVALID_HANDLE_VALUE) {
        error = SystemMessage(GetLastError());
        return false;
    }
    if (GetFileType(file_) == FILE_TYPE_DISK) {
        BY_HANDLE_FILE_INFORMATION info{};
        if (GetFileInformationByHandle(file_, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            error = "it is a folder";
            return false;
        }
    }
    return true;
}

LineReader::~LineReader() {
    if (file_ != INVALID_HANDLE_VALUE) {
        CloseHandle(file_);
    }
}

bool LineReader::Fill() {
    if (end_) {
        return false;
    }
    // Drops the lines already handed out, so the buffer grows with the longest line and not with
    // the file.
    buffer_.erase(0, start_);
    start_ = 0;
    const std::size_t old = buffer_.size();
    constexpr std::size_t Chunk = 1 << 16;
    buffer_.resize(old + Chunk);
    DWORD got = 0;
    if (!ReadFile(file_, buffer_.data() + old, Chunk, &got, nullptr)) {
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
        // After a Fill the search starts again at the line's beginning, so a line split over two
        // chunks comes out whole.
        if (!Fill()) {
            // With nothing left over, a file that ends in "\n" gives no extra empty line.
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
    SetFilePointerEx(file_, zero, nullptr, FILE_BEGIN);
    // The buffered bytes belong to the old position, and end_ left set would make Fill refuse to
    // read.
    buffer_.clear();
    start_ = 0;
    end_ = false;
    lineNumber_ = 0;
}

std::string QuoteLine(const std::string& line) {
    constexpr std::size_t Shown = 60;
    std::string out;
    std::size_t shown = 0, i = 0;
    for (; i < line.size() && shown < Shown; ++shown) {
        const auto c = static_cast<unsigned char>(line[i]);
        // Takes the length from the lead byte; 0 marks one that cannot start a character, 0x80 to
        // 0xC1.
        std::size_t length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
        for (std::size_t k = 1; k < length; ++k) {
            // Setting length to 0 also ends this loop. Only the lead byte is then escaped, and the
            // byte after it is judged on its own.
            if (i + k >= line.size() || (static_cast<unsigned char>(line[i + k]) & 0xC0) != 0x80) {
                length = 0;
            }
        }
        if (c < 0x20 || c == 0x7F || length == 0) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
            ++i;
        } else {
            out.append(line, i, length);
            i += length;
        }
    }
    // Seventy plain letters give the first 60 and "... (70 bytes)"; exactly 60 get no suffix.
    if (i < line.size()) {
        out += "... (" + std::to_string(line.size()) + " bytes)";
    }
    return out;
}

}  // namespace hwtools
