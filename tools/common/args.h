// Strict parsing of command-line values: a value is accepted only when all of
// it is a number, so "10x" or "" is an error rather than a silent 10 or 0.
#pragma once

#include <optional>
#include <string>

namespace hwtools {

std::optional<double> ParseNumber(const std::string& text);
std::optional<long> ParseInteger(const std::string& text, long min, long max);

// A usage error: the tool prints the message and its usage and exits with 2.
struct UsageError {
    std::string message;
};

}  // namespace hwtools
