// Messages and their parts. Platform-neutral.
#pragma once

#include <string>
#include <string_view>

namespace hwtools {

// The bytes of the well-formed UTF-8 sequence that starts at `at`, or 0
// where none does: a byte that starts no sequence, or one cut off by the end
// of the text. The second byte's range rules out what a plain count of
// continuation bytes lets through: overlong forms (C0, C1, E0 80..9F,
// F0 80..8F), surrogates (ED A0..BF) and code points above U+10FFFF (F4 90..,
// F5..FF).
std::size_t Utf8SequenceAt(std::string_view text, std::size_t at);

// Whether a character is a control: C0, DEL, or C1 (U+0080 to U+009F), which
// some terminals obey as they do ESC.
constexpr bool IsControl(char32_t c) { return c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0); }
// The bytes of the control character that starts at `at` of UTF-8 text: 1
// for C0 and DEL, 2 for C1 (C2 80..9F), 0 for any other byte. A control's
// last byte is its code point.
std::size_t ControlAt(std::string_view utf8, std::size_t at);

// Text with each control character made a '?', as every output of the tools
// shows a name: terminals obey such characters, and spreadsheets show them as
// boxes.
std::string WithoutControls(const std::string& utf8);

// A line of a file as it may be quoted in a message: its first 60
// characters, then "... (N bytes)" when there is more. Each byte of a control
// character (C0, DEL, C1) and each byte that is not part of a well-formed
// UTF-8 sequence becomes \xNN and counts as one character, so that the quote
// is valid UTF-8 that a terminal shows and never obeys.
std::string QuoteLine(const std::string& line);

// Each line of `text` longer than `width` columns broken at its spaces into
// lines of at most `width` (a word longer than that stands alone), the
// continuations indented by two spaces. A line that starts with "\r" (a
// progress line redrawn in place) is left whole.
std::string WrapLines(const std::string& text, std::size_t width);

// The code point at `at` of UTF-8 text and how many bytes it takes; a byte
// that starts no sequence counts as one character of one cell.
std::size_t NextCharacter(const std::string& utf8, std::size_t at, char32_t& c);
// How many cells a terminal or console draws a character in: two for the
// East Asian wide and full-width ones (CJK, kana, Hangul, full-width forms).
std::size_t CellsOf(char32_t c);
// The cells of UTF-8 text: how wide it shows, and what wrapping measures.
std::size_t DisplayWidth(const std::string& utf8);

// The Levenshtein distance between two names, ASCII letters of either case
// alike: how near a misspelt section, key or source name is to a real one.
std::size_t EditDistanceIgnoringCase(const std::string& a, const std::string& b);

// "1 row", "2 rows": a count with its noun.
template <typename Count>
std::string Counted(Count n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// A usage error: the tool prints the message and where its usage is told,
// and exits with 2.
struct UsageError {
    std::string message;
    // The command the arguments named, whose own help is the one to read;
    // empty when they named none (or no known one).
    std::string command = {};
};

// A file's fault, not the user's arguments: one that cannot be read, or that
// holds what the command cannot use. The message names the file, and the
// line where there is one (FILE:LINE: message); the tool exits with
// ExitBadInput and no pointer to --help.
struct InputError {
    std::string message;
};

}  // namespace hwtools
