/*
 * Walks UTF-8 text by byte offset to check, quote, measure and wrap it, and compares names by edit
 * distance. Two decoders serve different ends: Utf8SequenceAt is strict, so that QuoteLine copies
 * only well-formed sequences, while NextCharacter goes by the lead byte alone and serves
 * measuring. DisplayWidth adds up CellsOf over NextCharacter, and WrapLines hands one line at a
 * time to WrapLine, which breaks by that width. No state is kept between calls.
 */
#include "common/text.h"

#include <cstdio>
#include <vector>
#include <algorithm>

namespace hwtools {

namespace {

// The byte at `at` of `text`, or 0 past its end, where no sequence goes on.
unsigned ByteAt(std::string_view text, std::size_t at) {
    return at < text.size() ? static_cast<unsigned char>(text[at]) : 0u;
}

}  // namespace

std::size_t Utf8SequenceAt(std::string_view text, std::size_t at) {
    const unsigned lead = ByteAt(text, at);
    // A position past the end reads as 0 and gives 1 as well, so the caller has to keep `at`
    // inside the text.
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
    // The end of the text needs no test of its own: ByteAt gives 0 there, which is below every
    // `low`, so a cut-off sequence fails here or in the loop.
    if (ByteAt(text, at + 1) < low || ByteAt(text, at + 1) > high) {
        return 0;
    }
    for (std::size_t k = 2; k < length; ++k) {
        if (ByteAt(text, at + k) < 0x80 || ByteAt(text, at + k) > 0xBF) {
            return 0;
        }
    }
    return length;
}

std::size_t ControlAt(std::string_view utf8, std::size_t at) {
    const unsigned lead = ByteAt(utf8, at), next = ByteAt(utf8, at + 1);
    if (lead < 0x80) {
        return IsControl(lead) ? 1 : 0;
    }
    // U+0080..U+009F are C2 80..9F; C2 before any other byte is no control.
    return lead == 0xC2 && next >= 0x80 && IsControl(next) ? 2 : 0;
}

std::string WithoutControls(const std::string& utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        if (const std::size_t control = ControlAt(utf8, i)) {
            out += '?';
            // The loop adds one itself, so the two bytes C2 85 are passed over together and leave
            // a single '?'.
            i += control - 1;
        } else {
            out += utf8[i];
        }
    }
    return out;
}

std::string QuoteLine(const std::string& line) {
    constexpr std::size_t Shown = 60;
    std::string out;
    std::size_t shown = 0, i = 0;
    for (; i < line.size() && shown < Shown; ++shown) {
        const std::size_t length = Utf8SequenceAt(line, i);
        // A C1 control is well-formed UTF-8, hence the second test. C2 85 takes two rounds: C2 is
        // escaped as a control, then 85 as a byte that starts no sequence.
        if (length == 0 || ControlAt(line, i) != 0) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(line[i]));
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
    // A sequence cut off by the end falls back to its lead byte, so the caller still moves on by
    // one and nothing past the text is read.
    if (length == 1 || at + length > utf8.size()) {
        c = lead;
        return 1;
    }
    // The shift leaves the lead's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for four.
    // E4 B8 AD gives 4, then 0x138, then 0x4E2D.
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

// Fills `current` word by word and moves it to `out` when the next word would not fit. With width
// 10, "  aaa bbb ccc" becomes "  aaa bbb" (9 cells) and "    ccc", as a third word would make 13.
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
    // The `<=` gives a line that ends in a space one last empty word, which puts that space back.
    while (start <= line.size()) {
        std::size_t end = line.find(' ', start);
        if (end == std::string::npos) {
            end = line.size();
        }
        const std::string word = line.substr(start, end - start);
        // The first test is whether `current` holds more than the indent. Without it, a first word
        // that is too long would be preceded by a line of nothing but blanks.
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
    // Two rows of the distance table are enough: previous[j] is the distance from the first i-1
    // characters of `a` to the first j of `b`. The swap leaves the finished row in `previous`,
    // which also holds the answer when `a` is empty.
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
        // Steps over the newline, or past the end after a last line without one. A text ending in
        // a newline therefore gets no extra empty line.
        start = end + 1;
    }
    return out;
}

}  // namespace hwtools
