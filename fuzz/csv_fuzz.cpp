// The replay format's header and rows, CSV fields and time stamps, on any
// lines.
#include <cstdint>
#include <string>

#include "common/csv.h"
#include "sensorfeed/replay_format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    sensorfeed::ReplayFormat format;
    bool header = false;
    std::size_t start = 0;
    for (int line = 1; start <= text.size(); ++line) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string content = text.substr(start, end - start);
        start = end + 1;
        hwtools::ParseUtcTime(content);
        for (const std::string& field : hwtools::SplitCsv(content)) {
            if (hwtools::SplitCsv(hwtools::CsvField(field)) != std::vector<std::string>{field}) {
                __builtin_trap();  // a field must survive quoting
            }
        }
        try {
            if (!header) {
                header = format.Header(content, line == 1);
            } else {
                sensorfeed::Frame frame;
                double at = 0;
                format.Row(content, frame, at);
            }
        } catch (const sensorfeed::ReplayError&) {
        }
    }
    return 0;
}
