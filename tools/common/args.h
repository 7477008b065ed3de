// Strict parsing of command-line and file values, and reading files by UTF-8
// path. A value is accepted only when all of it is a number in the module's
// own grammar, so "10x", "0x10", "inf" or "" is an error rather than a
// silent 10, 16 or 0.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace hwtools {

// A decimal number: optional sign, digits with an optional "." and fraction
// (or a "." and digits), an optional exponent; nothing before or after it.
std::optional<double> ParseNumber(const std::string& text);
std::optional<long> ParseInteger(const std::string& text, long min, long max);

// Up to `limit` bytes from the start of a file; false when it cannot be
// opened or read.
bool ReadFileHead(const std::string& path, std::string& bytes, std::size_t limit);

// Splits a line at every `separator`; "a,,b" gives three fields.
std::vector<std::string> SplitFields(const std::string& line, char separator);

// A text file read line by line, of any size: lines end at "\n", and a "\r"
// before it is dropped. Throws std::runtime_error on a read error.
class LineReader {
public:
    // False when the file cannot be opened; `error` then holds the reason.
    bool Open(const std::string& path, std::string& error);
    ~LineReader();
    LineReader() = default;
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // The next line, or false at the end of the file.
    bool Next(std::string& line);
    long LineNumber() const { return lineNumber_; }
    // Back to the first line.
    void Rewind();

private:
    bool Fill();
    HANDLE file_ = INVALID_HANDLE_VALUE;
    std::string path_;
    std::string buffer_;
    std::size_t start_ = 0;
    bool end_ = false;
    long lineNumber_ = 0;
};

// A line of a file as it may be quoted in a message: at most about 60
// characters, with control bytes and bytes that are not UTF-8 escaped.
std::string QuoteLine(const std::string& line);

// A usage error: the tool prints the message and its usage and exits with 2.
struct UsageError {
    std::string message;
};

}  // namespace hwtools
