// Strict parsing of command-line values: a value is accepted only when all of
// it is a number, so "10x" or "" is an error rather than a silent 10 or 0.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace hwtools {

std::optional<double> ParseNumber(const std::string& text);
std::optional<long> ParseInteger(const std::string& text, long min, long max);

// Reads up to `limit` bytes of a file; false when it cannot be opened.
bool ReadFileBytes(const std::string& path, std::string& bytes, std::size_t limit = 64u << 20);

// Splits text into lines at "\n", dropping a "\r" before it.
std::vector<std::string> SplitLines(const std::string& text);
// Splits a line at every `separator`; "a,,b" gives three fields.
std::vector<std::string> SplitFields(const std::string& line, char separator);

// A usage error: the tool prints the message and its usage and exits with 2.
struct UsageError {
    std::string message;
};

}  // namespace hwtools
