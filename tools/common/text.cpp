#include "common/text.h"

#include <cstdio>
#include <vector>
#include <algorithm>

namespace hwtools {
namespace {

// The bytes of the well-formed UTF-8 sequence that starts at `i`, or 0. The
// second byte's range rules out what a plain count of continuation bytes
// lets through: overlong forms (C0, C1, E0 80..9F, F0 80..8F), surrogates
// (ED A0..BF) and code points above U+10FFFF (F4 90.., F5..FF).
std::size_t SequenceAt(const std::string& s, std::size_t i) {
    const auto byte = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
    const unsigned lead = byte(0);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    unsigned low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : low;
        high = lead == 0xED ? 0x9F : high;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : low;
        high = lead == 0xF4 ? 0x8F : high;
    } else {
        return 0;
    }
    if (byte(1) < low || byte(1) > high) {
        return 0;
    }
    for (std::size_t k = 2; k < length; ++k) {
        if (byte(k) < 0x80 || byte(k) > 0xBF) {
            return 0;
        }
    }
    return length;
}

}  // namespace

std::string QuoteLine(const std::string& line) {
    constexpr std::size_t Shown = 60;
    std::string out;
    std::size_t shown = 0, i = 0;
    for (; i < line.size() && shown < Shown; ++shown) {
        const auto c = static_cast<unsigned char>(line[i]);
        const std::size_t length = SequenceAt(line, i);
        // C0 controls, DEL, and the C1 controls U+0080..U+009F (C2 80..9F),
        // which some terminals obey as they do ESC.
        const bool control = c < 0x20 || c == 0x7F || (c == 0xC2 && static_cast<unsigned char>(line[i + 1]) < 0xA0);
        if (length == 0 || control) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
            ++i;
        } else {
            out.append(line, i, length);
            i += length;
        }
    }
    if (i < line.size()) {
        out += "... (" + std::to_string(line.size()) + " bytes)";
    }
    return out;
}

namespace {

// What terminals and consoles draw two cells wide: the East Asian wide and
// full-width characters (CJK, kana, Hangul, full-width forms).
bool IsWide(char32_t c) {
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) || (c >= 0x3041 && c <= 0x33FF) ||
           (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
           (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
           (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
}

}  // namespace

std::size_t NextCharacter(const std::string& utf8, std::size_t at, char32_t& c) {
    const auto lead = static_cast<unsigned char>(utf8[at]);
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (length == 1 || at + length > utf8.size()) {
        c = lead;
        return 1;
    }
    c = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        c = (c << 6) | (static_cast<unsigned char>(utf8[at + k]) & 0x3F);
    }
    return length;
}

std::size_t CellsOf(char32_t c) { return IsWide(c) ? 2 : 1; }

std::size_t DisplayWidth(const std::string& utf8) {
    std::size_t cells = 0;
    for (std::size_t at = 0; at < utf8.size();) {
        char32_t c = 0;
        at += NextCharacter(utf8, at, c);
        cells += CellsOf(c);
    }
    return cells;
}

namespace {

std::string WrapLine(const std::string& line, std::size_t width) {
    if (DisplayWidth(line) <= width || line.empty() || line[0] == '\r') {
        return line;
    }
    // An indented line (a quoted log line, a detail under its heading)
    // keeps its indent, and its continuations go two further in.
    const std::size_t indent = std::min(line.find_first_not_of(' '), line.size());
    const std::string continuation(indent + 2, ' ');
    std::string out, current = line.substr(0, indent);
    std::size_t start = indent;
    while (start <= line.size()) {
        std::size_t end = line.find(' ', start);
        if (end == std::string::npos) {
            end = line.size();
        }
        const std::string word = line.substr(start, end - start);
        if (current.size() > continuation.size() - 2 && DisplayWidth(current) + 1 + DisplayWidth(word) > width) {
            out += current + "\n";
            current = continuation + word;
        } else {
            current += (start == indent ? "" : " ") + word;
        }
        start = end + 1;
    }
    return out + current;
}

}  // namespace

std::size_t EditDistanceIgnoringCase(const std::string& a, const std::string& b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    std::vector<std::size_t> previous(b.size() + 1), current(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) {
        previous[j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t change = previous[j - 1] + (lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1);
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, change});
        }
        std::swap(previous, current);
    }
    return previous[b.size()];
}

std::string WrapLines(const std::string& text, std::size_t width) {
    std::string out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        const bool newline = end != std::string::npos;
        if (!newline) {
            end = text.size();
        }
        out += WrapLine(text.substr(start, end - start), width) + (newline ? "\n" : "");
        start = end + 1;
    }
    return out;
}

}  // namespace hwtools
