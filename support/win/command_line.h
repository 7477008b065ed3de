// One argument of a Windows command line, quoted so that the program's
// CommandLineToArgvW (or its C runtime) reads it back exactly. For the
// narrow and the wide forms alike.
#pragma once

#include <cstddef>
#include <string>

namespace hwsupport {

// Backslashes are literal unless they come before a quote, where each one
// must be doubled and the quote itself escaped; so too before the closing
// quote.
template <typename Char>
std::basic_string<Char> QuotedArgument(const std::basic_string<Char>& argument) {
    const Char blanks[] = {Char(' '), Char('\t'), Char('"'), Char(0)};
    if (!argument.empty() && argument.find_first_of(blanks) == std::basic_string<Char>::npos) {
        return argument;
    }
    std::basic_string<Char> quoted(1, Char('"'));
    std::size_t backslashes = 0;
    for (const Char c : argument) {
        if (c == Char('\\')) {
            ++backslashes;
        } else if (c == Char('"')) {
            quoted.append(backslashes + 1, Char('\\'));
            backslashes = 0;
        } else {
            backslashes = 0;
        }
        quoted += c;
    }
    quoted.append(backslashes, Char('\\'));
    return quoted + Char('"');
}

}  // namespace hwsupport
