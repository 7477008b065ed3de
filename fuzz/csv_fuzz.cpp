// CSV fields and time stamps on any lines, and the line splitter on any bytes
// cut into chunks of any size: it must give the lines a plain split gives,
// with how each ended, and refuse exactly the first one beyond its limit, by
// its number. The separator scan of plot's reader, a block at a time, finds
// every comma and line end that a byte-by-byte look finds, from any start.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "common/csv.h"
#include "common/line_splitter.h"
#include "common/recording.h"

namespace {

void Check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    // The first two bytes choose the chunk size and the splitter's limit.
    const std::size_t chunk = 1 + data[0] % 64;
    const std::size_t limit = data[1] % 128;
    const std::string text(reinterpret_cast<const char*>(data) + 2, size - 2);

    std::vector<std::string> expected;
    std::vector<bool> ended, cr;  // how each line ended, as LastLineEnded and LastLineHadCr tell it
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        std::string line = text.substr(start, end - start);
        cr.push_back(!line.empty() && line.back() == '\r');
        if (cr.back()) {
            line.pop_back();
        }
        expected.push_back(line);
        ended.push_back(end < text.size());
        start = end + 1;
    }

    for (const bool lines : {true, false}) {
        // From a start of its own (the first byte's value), then each
        // separator after the one before.
        hwtools::SeparatorScan scan(text.data(), text.size(), lines);
        std::size_t at = text.empty() ? 0 : static_cast<unsigned char>(text[0]) % (text.size() + 1);
        for (;;) {
            std::size_t expected = at;
            while (expected < text.size() && text[expected] != ',' && !(lines && text[expected] == '\n')) {
                ++expected;
            }
            const std::size_t found = scan.Next(at);
            Check(found == expected);
            if (found >= text.size()) {
                break;
            }
            // Now and then the separator after it, as a row's fields are
            // taken one after another: Next of the byte after it.
            if (found % 3 == 1) {
                std::size_t after = found + 1;
                while (after < text.size() && text[after] != ',' && !(lines && text[after] == '\n')) {
                    ++after;
                }
                const std::size_t following = scan.Following();
                Check(following == std::min(after, text.size()));
                if (following >= text.size()) {
                    break;
                }
                at = following + 1;
                continue;
            }
            // Now and then a jump ahead, as a reader that skips a field does.
            at = std::min(text.size(), found + 1 + (found % 5 == 0 ? chunk : 0));
        }
    }

    hwtools::LineSplitter splitter(limit);
    std::vector<std::string> got;
    bool refused = false;
    std::string line;
    for (std::size_t at = 0; !refused;) {
        const auto result = splitter.Take(line);
        if (result == hwtools::LineSplitter::Result::Line) {
            Check(splitter.LineNumber() == static_cast<long>(got.size()) + 1);
            const std::size_t i = got.size();
            Check(i < ended.size() && splitter.LastLineEnded() == ended[i] && splitter.LastLineHadCr() == cr[i]);
            Check(splitter.CrLfBefore() == (i > 0 && ended[i - 1] && cr[i - 1]));
            got.push_back(line);
        } else if (result == hwtools::LineSplitter::Result::More) {
            Check(at <= text.size());
            if (at == text.size()) {
                splitter.Finish();
            } else {
                splitter.Append(std::string_view(text).substr(at, chunk));
                at += std::min(chunk, text.size() - at);
            }
        } else if (result == hwtools::LineSplitter::Result::TooLong) {
            refused = true;
        } else {
            break;
        }
    }
    std::size_t firstLong = 0;
    while (firstLong < expected.size() && expected[firstLong].size() <= limit) {
        ++firstLong;
    }
    if (firstLong < expected.size()) {
        Check(refused && splitter.LineNumber() == static_cast<long>(firstLong) + 1);
        expected.resize(firstLong);
    } else {
        Check(!refused);
    }
    Check(got == expected);

    for (const std::string& content : expected) {
        // A time that does not read is said so, quoting it.
        if (!hwtools::ParseUtcTime(content) && hwtools::UtcTimeFault(content).find("is not a time") == std::string::npos) {
            __builtin_trap();
        }
        for (const std::string& field : hwtools::SplitCsv(content)) {
            if (hwtools::SplitCsv(hwtools::CsvField(field)) != std::vector<std::string>{field}) {
                __builtin_trap();  // a field must survive quoting
            }
        }
    }
    return 0;
}
