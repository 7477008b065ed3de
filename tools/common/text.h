// Messages and their parts. Platform-neutral.
#pragma once

#include <string>

namespace hwtools {

// A line of a file as it may be quoted in a message: at most about 60
// characters, with control bytes and bytes that are not UTF-8 escaped.
std::string QuoteLine(const std::string& line);

// A usage error: the tool prints the message and its usage and exits with 2.
struct UsageError {
    std::string message;
};

// A file's fault, not the user's arguments: one that cannot be read, or that
// holds what the command cannot use. The message names the file, and the
// line where there is one (FILE:LINE: message); the tool exits with
// ExitBadInput and no pointer to --help.
struct InputError {
    std::string message;
};

}  // namespace hwtools
