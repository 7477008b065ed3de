/*
 * Builds the inputs and the expected answers for sweeps over configuration files. A seed from
 * Seeds starts a generator, RandomConfig turns that generator into one file's text, and
 * ReferenceProfileText later says what a reader should find in such a file on disk. The random
 * helpers share the caller's generator and advance it with each draw, so adding, removing or
 * reordering a draw changes every file that follows from the same seed.
 */
#include "support/config_corpus.h"

#include "support/process.h"
#include "win/text.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace hwtest {

// The seeds of a sweep: 1..count, or just the one given in HWSENSORS_SEED.
std::vector<unsigned> Seeds(unsigned count, const char* sweep) {
    // Text that is not a number parses as 0, so the sweep then runs seed 0 alone, which 1..count
    // does not contain.
    if (const char* one = std::getenv("HWSENSORS_SEED")) {
        return {static_cast<unsigned>(std::strtoul(one, nullptr, 10))};
    }
    std::printf("[ seeds    ] %s: 1..%u (HWSENSORS_SEED=N replays one)\n", sweep, count);
    std::vector<unsigned> seeds;
    for (unsigned s = 1; s <= count; ++s) {
        seeds.push_back(s);
    }
    return seeds;
}


namespace {

// One call in four builds a long random decimal; the others pick from a table of values around the
// limits of float, special words and malformed numbers.
std::string EdgeNumber(std::mt19937& rng) {
    static const char* const edges[] = {
        "3.4028235e38", "3.40282356e38", "3.4028236e38", "1e39", "-1e39", "1.17549435e-38", "1.4e-45",
        "1e-46", "-0", "0.0", "nan", "inf", "-infinity", "0x1p3", "1e400", "-1e-400", "+.5e-3x", ".e5", "5.",
        "1e+", "16777217", "0.1", "2,5", "  7 ", "1e2147483648", "99999999999999999999999999999"};
    if (rng() % 4 == 0) {
        std::string digits;
        const std::size_t n = 1 + rng() % 250;
        for (std::size_t i = 0; i < n; ++i) {
            digits += static_cast<char>('0' + rng() % 10);
        }
        // The point may land before the first digit or after the last: with n = 3 the position is
        // 0..3, giving ".123" up to "123.".
        const std::size_t point = rng() % (n + 1);
        digits.insert(point, ".");
        // The cast to int comes before the subtraction, so exponents run from -50 to 49 instead of
        // wrapping round as unsigned values.
        return (rng() % 2 ? "-" : "") + digits + (rng() % 2 ? "e" + std::to_string(static_cast<int>(rng() % 100) - 50) : "");
    }
    return edges[rng() % (sizeof edges / sizeof edges[0])];
}

// Gives 0 to maxLength - 1 bytes, so maxLength must not be 0. Line breaks and NULs become 0x01,
// which keeps the text on the one line its caller is writing.
std::string HostileText(std::mt19937& rng, std::size_t maxLength) {
    std::string s;
    const std::size_t n = rng() % maxLength;
    for (std::size_t i = 0; i < n; ++i) {
        char c = static_cast<char>(rng());
        if (c == '\n' || c == '\r' || c == '\0') {
            c = '\x01';
        }
        s += c;
    }
    return s;
}

}  // namespace

std::string RandomConfig(std::mt19937& rng) {
    if (rng() % 5 == 0) {
        // Bytes with no structure at all, NULs and all.
        std::string bytes;
        const std::size_t n = rng() % 4096;
        const char pieces[] = "[]=\n\r;TEMPSVOLTSFANSMIN_LIMITGRID_DIMTemp1VIN2FAN3 .-e9";
        for (std::size_t i = 0; i < n; ++i) {
            // The - 1 leaves out the literal's closing NUL; NULs come from the raw half of the
            // draws.
            bytes += rng() % 2 ? static_cast<char>(rng()) : pieces[rng() % (sizeof pieces - 1)];
        }
        return bytes;
    }
    std::string text;
    const int lines = static_cast<int>(rng() % 120);
    for (int l = 0; l < lines; ++l) {
        const int kind = static_cast<int>(rng() % 3);
        switch (rng() % 6) {
        case 0: text += "[" + std::string(Sections[kind]) + "]\n"; break;
        case 1: text += "[" + HostileText(rng, 40) + "]\n"; break;
        case 2: {
            const char* keys[] = {"MIN_LIMIT", "max_limit", "GRID_DIM"};
            text += std::string(keys[rng() % 3]) + "=" + EdgeNumber(rng) + "\n";
            break;
        }
        case 3:
        case 4:
            // Name suffixes run from 0 to 33. One value in eight may reach 9999 bytes, far beyond
            // the 256-character buffers in ReferenceProfileText; the rest stay below 60.
            text += std::string(Prefixes[kind]) + std::to_string(rng() % 34) + "=" +
                    HostileText(rng, rng() % 8 == 0 ? 10000 : 60) + "\n";
            break;
        default: text += HostileText(rng, 200) + "\n"; break;
        }
    }
    return text;
}


// Writes code units one by one without joining surrogates: 0x20AC becomes AC 20 in little-endian
// order and 20 AC in big-endian order.
std::string Utf16File(const std::u16string& text, bool bigEndian, bool mark) {
    std::string bytes = !mark ? "" : bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t c : text) {
        const char lo = static_cast<char>(c & 0xFF), hi = static_cast<char>(c >> 8);
        bytes += bigEndian ? hi : lo;
        bytes += bigEndian ? lo : hi;
    }
    return bytes;
}

bool IsNonAsciiUtf8(const std::string& bytes) {
    bool nonAscii = false;
    for (char c : bytes) {
        nonAscii = nonAscii || static_cast<unsigned char>(c) >= 0x80;
    }
    // With no output buffer the call only counts characters, and the flag makes a malformed
    // sequence fail with 0. An empty file never gets here, because nonAscii is still false.
    return nonAscii && MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(),
                                           static_cast<int>(bytes.size()), nullptr, 0) > 0;
}

namespace {

std::wstring Wide(const char* ascii) { return hwsupport::WideFrom(ascii, CP_ACP); }

}  // namespace

std::string ReferenceProfileText(const std::string& path, const char* section, const char* key,
                                 const char* fallback) {
    const std::string bytes = FileText(path);
    const auto starts = [&](const char* mark) { return bytes.rfind(mark, 0) == 0; };
    const bool unicodeMark = starts("\xFF\xFE") || starts("\xFE\xFF") || starts("\xEF\xBB\xBF");
    // Plain ANSI or ASCII files go straight to the platform's ANSI reader, with no conversion that
    // could alter the answer.
    if (!unicodeMark && !IsNonAsciiUtf8(bytes)) {
        char buffer[256];
        GetPrivateProfileStringA(section, key, fallback, buffer, sizeof buffer, path.c_str());
        return buffer;
    }
    std::string asked = path;
    if (!unicodeMark) {
        // A new name each time: the platform's reader caches files by name.
        static unsigned copies = 0;
        asked = path + ".utf8-with-mark-" + std::to_string(++copies);
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the reader opens the copy.
        std::ofstream(asked, std::ios::binary | std::ios::trunc) << "\xEF\xBB\xBF" << bytes;
    }
    wchar_t wide[256];
    const DWORD n = GetPrivateProfileStringW(Wide(section).c_str(), Wide(key).c_str(), Wide(fallback).c_str(), wide,
                                             256, Wide(asked.c_str()).c_str());
    if (asked != path) {
        DeleteFileA(asked.c_str());
    }
    char out[256];
    // n leaves out the closing NUL, so the converted bytes have none either and the string is
    // built from their count. An empty answer skips the call, which treats a zero length as an
    // error.
    const int written = n == 0 ? 0
                               : WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, static_cast<int>(n), out,
                                                     255, nullptr, nullptr);
    return std::string(out, static_cast<std::size_t>(written));
}

}  // namespace hwtest
