// Lines out of bytes that arrive in chunks of any size. Platform-neutral, so
// that it is fuzzed natively; LineReader feeds it from a file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace hwtools {

// The longest line any tool reads. Every text format of ours has short lines
// (a recording's row is some hundred bytes); a longer one is not our text,
// and a file that is one huge line must not be held whole in memory.
inline constexpr std::size_t MaxLineBytes = std::size_t{1} << 20;
// The limit as messages state it.
inline constexpr const char* MaxLineText = "1 MiB";
static_assert(MaxLineBytes == 1024 * 1024, "MaxLineText states the limit");

// Lines end at "\n"; a "\r" before it is dropped, so that LF and CRLF files
// read alike. The limit counts a line's bytes without its end. Each byte is
// looked at once, whatever the chunks: the time is linear in the input.
class LineSplitter {
public:
    enum class Result {
        Line,     // `line` holds the next line, numbered LineNumber()
        More,     // the bytes so far end inside a line: Append more, or Finish
        End,      // finished, and every line taken
        TooLong,  // line LineNumber() is longer than the limit; nothing more comes
    };

    explicit LineSplitter(std::size_t maxLineBytes = MaxLineBytes) : max_(maxLineBytes) {}

    // The next bytes of the input.
    void Append(std::string_view bytes);
    // No more bytes come: what follows the last "\n" is the last line.
    void Finish() { finished_ = true; }
    Result Take(std::string& line);

    // The number of the line last taken (1 for the first), or of the line
    // that is too long.
    long LineNumber() const { return lineNumber_; }
    // How the line last taken ended: whether a "\n" did (false only for the
    // input's last line, cut off or saved without one), whether a "\r"
    // before it was dropped, and whether the line end before it was "\r\n".
    // A recording's reader judges a last line without its end by them.
    bool LastLineEnded() const { return lastEnded_; }
    bool LastLineHadCr() const { return lastCr_; }
    bool CrLfBefore() const { return crlfBefore_; }
    // Back to an empty input and line 0, with the same limit.
    void Reset();

private:
    Result Refuse();

    std::string buffer_;
    std::size_t start_ = 0;    // of the line not yet taken
    std::size_t scanned_ = 0;  // where the search for "\n" goes on: none before it
    std::size_t max_;
    long lineNumber_ = 0;
    bool finished_ = false;
    bool tooLong_ = false;
    bool lastEnded_ = true;
    bool lastCr_ = false;
    bool crlfBefore_ = false;
};

}  // namespace hwtools
