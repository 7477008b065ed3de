// The recording reader on any lines, and the writer against it: every row
// that reads, written again, reads back as the same time and values. The
// reader's fast path and its general parser read every line alike: the
// same kind of line, the same refusal, the same time and values. So does
// the one-pass scanner over the whole input, against the general parser
// fed the lines that a plain split gives.
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/recording.h"

namespace {

// Two NaNs count as equal here, which a plain == would deny, and so do 0.0 and -0.0. The round
// trip of a row through the writer is held to this looser rule.
bool SameValue(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }
// Stricter than SameValue about zero: 0.0 and -0.0 differ, because == alone cannot tell them
// apart. Two NaNs still match whatever their sign or payload.
bool SameBits(double a, double b) { return (std::isnan(a) && std::isnan(b)) || (a == b && std::signbit(a) == std::signbit(b)); }

void Check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

// What a reader made of a line, or its refusal.
struct Taken {
    bool refused = false;
    std::string message;
    // Keeps this value when the reader throws, so two refusals compare equal in kind and are told
    // apart by their message alone.
    hwtools::RecordingReader::Line kind = hwtools::RecordingReader::Line::Skipped;
};

// Compares the state two readers hold after the same row, down to the sign of a zero and the exact
// decimal of each value. The sizes are checked before the loop, since it indexes b by a's count;
// Decimals() is read with the same index and so must have an entry for every value.
void CheckSameRow(const hwtools::RecordingReader& a, const hwtools::RecordingReader& b) {
    Check(SameBits(a.Time(), b.Time()) && a.Values().size() == b.Values().size() && a.Rows() == b.Rows());
    Check(a.Outage() == b.Outage() && a.WentBack() == b.WentBack());
    for (std::size_t i = 0; i < a.Values().size(); ++i) {
        Check(SameBits(a.Values()[i], b.Values()[i]));
        Check(a.Decimals()[i].mantissa == b.Decimals()[i].mantissa && a.Decimals()[i].decimals == b.Decimals()[i].decimals);
    }
}

// Walks the text twice in step: the scanner gives its lines and fills `scanned`, while a plain
// split works out what each line should be and `general` parses it. For "a\r\nb" the split expects
// "a" with a CR and ended, then "b" not ended with CrLfBefore true.
void CheckScanner(const std::string& text) {
    hwtools::RecordingReader scanned;
    hwtools::RecordingReader general(hwtools::RecordingReader::Parsing::General);
    hwtools::RecordingScanner lines(scanned, text);
    std::string_view line;
    std::size_t start = 0;
    bool crlfBefore = false;
    while (lines.Next(line)) {
        // With no line feed left, find gives npos and min turns it into the text's size, which is
        // also how `ended` becomes false.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        std::string_view expected = std::string_view(text).substr(start, end - start);
        const bool ended = end < text.size();
        const bool cr = !expected.empty() && expected.back() == '\r';
        if (cr) {
            expected.remove_suffix(1);
        }
        Check(line == expected && lines.Ended() == ended && lines.HadCr() == cr && lines.CrLfBefore() == crlfBefore);
        const auto take = [&](hwtools::RecordingReader& reader, bool read) {
            Taken t;
            try {
                // When Read() is true the scanner has already put the row into `scanned`, so
                // taking the line again would count it twice. An unended line goes through
                // TakeUnended, told whether this line ends in a CR or the one before ended in CR
                // LF.
                t.kind = read    ? hwtools::RecordingReader::Line::Row
                         : ended ? reader.Take(line)
                                 : reader.TakeUnended(line, cr || crlfBefore);
            } catch (const hwtools::RecordingError& e) {
                t.refused = true;
                t.message = e.message;
            }
            return t;
        };
        const Taken a = take(scanned, lines.Read());
        const Taken b = take(general, false);
        Check(a.refused == b.refused && a.message == b.message && a.kind == b.kind);
        if (a.refused) {
            return;
        }
        if (a.kind == hwtools::RecordingReader::Line::Row) {
            CheckSameRow(scanned, general);
        }
        crlfBefore = ended && cr;
        start = end + 1;
    }
    // The scanner may not stop early: start has to be at or past the end once Next gives no more
    // lines.
    Check(start >= text.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    CheckScanner(text);
    hwtools::RecordingReader reader;
    hwtools::RecordingReader general(hwtools::RecordingReader::Parsing::General);
    std::size_t start = 0;
    try {
        // The <= lets a text that ends in a line feed give one last empty line: for "a\n", start
        // becomes 2, equal to the size. Lines keep their CR here, unlike in CheckScanner.
        while (start <= text.size()) {
            const std::size_t end = std::min(text.find('\n', start), text.size());
            const std::string_view line = std::string_view(text).substr(start, end - start);
            if (end == text.size() && !line.empty()) {
                // The last line without its line end: left out with the reader
                // as it was, or taken as Take takes it, by the one rule.
                for (const bool crlf : {false, true}) {
                    // Both trials work on copies, as the main loop still has to give this same
                    // line to `reader` itself.
                    hwtools::RecordingReader last = reader;
                    hwtools::RecordingReader::Line kind;
                    try {
                        kind = last.TakeUnended(line, crlf);
                    } catch (const hwtools::RecordingError&) {
                        continue;  // the encoding of a first line: Take refuses it too
                    }
                    hwtools::RecordingReader taken = reader;
                    std::optional<hwtools::RecordingReader::Line> plain;
                    try {
                        plain = taken.Take(line);
                    } catch (const hwtools::RecordingError&) {
                    }
                    if (kind == hwtools::RecordingReader::Line::Dropped) {
                        Check(last.Rows() == reader.Rows() && last.HasHeader() == reader.HasHeader());
                        // A dropped line is either one that Take refuses, leaving `plain` empty,
                        // or one whose kind KeepsUnendedLine turns down.
                        Check(!plain || !hwtools::RecordingReader::KeepsUnendedLine(*plain, taken.HasTime(), crlf));
                    } else {
                        Check(plain && *plain == kind && last.Rows() == taken.Rows());
                    }
                }
            }
            // The general parser goes first and its refusal is only noted, so that the fast path
            // can be held to the same message.
            std::string refused;
            hwtools::RecordingReader::Line generalKind = hwtools::RecordingReader::Line::Skipped;
            try {
                generalKind = general.Take(line);
            } catch (const hwtools::RecordingError& e) {
                refused = e.message;
            }
            hwtools::RecordingReader::Line kind;
            try {
                kind = reader.Take(line);
            } catch (const hwtools::RecordingError& e) {
                Check(e.message == refused);
                // A refusal ends the run for this input through the outer catch; it is a valid
                // outcome once both readers agree on it.
                throw;
            }
            Check(refused.empty() && kind == generalKind);
            if (kind == hwtools::RecordingReader::Line::Row) {
                Check(SameBits(reader.Time(), general.Time()) && reader.Values().size() == general.Values().size());
                for (std::size_t i = 0; i < reader.Values().size(); ++i) {
                    Check(SameBits(reader.Values()[i], general.Values()[i]));
                }
            }
            start = end + 1;
            if (kind == hwtools::RecordingReader::Line::Header) {
                // A header that reads, written again, reads back as the same columns.
                hwtools::RecordingReader again;
                const std::string written =
                    hwtools::RecordingPreamble(reader.Columns()) + hwtools::RecordingHeader(reader.Columns());
                std::size_t at = 0;
                while (at < written.size()) {
                    // Relies on every written line ending in a line feed: npos + 1 wraps to 0 and
                    // would start the loop over.
                    const std::size_t e = written.find('\n', at);
                    again.Take(std::string_view(written).substr(at, e - at));
                    at = e + 1;
                }
                Check(again.Columns().size() == reader.Columns().size());
                for (std::size_t i = 0; i < reader.Columns().size(); ++i) {
                    const auto& a = reader.Columns()[i];
                    const auto& b = again.Columns()[i];
                    Check(a.kind == b.kind && a.HasScale() == b.HasScale());
                    Check(!a.HasScale() || (a.lower == b.lower && a.upper == b.upper && a.grid == b.grid));
                }
            }
            if (kind == hwtools::RecordingReader::Line::Row) {
                Check(reader.Values().size() == reader.Columns().size());
                // Without a time column the row still needs a stamp to be written, so a fixed one
                // stands in and the time is not compared below.
                const std::string time = reader.HasTime() ? hwtools::FormatUtcTime(reader.Time()) : "2026-01-01T00:00:00Z";
                const std::string row = hwtools::RecordingRow(time, reader.Values());
                hwtools::RecordingReader again;
                again.Take(hwtools::RecordingHeader(reader.Columns()));
                // Take is given lines without their line feed, so the row's last character is cut
                // off.
                again.Take(std::string_view(row).substr(0, row.size() - 1));
                for (std::size_t i = 0; i < reader.Values().size(); ++i) {
                    Check(SameValue(again.Values()[i], reader.Values()[i]));
                }
                Check(!reader.HasTime() || again.Time() == reader.Time());
            }
        }
    } catch (const hwtools::RecordingError&) {
    }
    return 0;
}
