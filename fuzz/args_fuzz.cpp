// The command-line grammar on any arguments (split at NUL bytes), with the
// options and commands of sensorhost.
#include <cstdint>
#include <string>
#include <vector>

#include "common/command_line.h"
#include "common/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\0', start), text.size());
        args.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    const std::vector<std::string> all = {"list", "watch", "sample"};
    const hwtools::ToolGrammar grammar{"sensorhost", "sensorhost 1", "help", "list",
                                 {{"list", "l"}, {"watch", "w"}, {"sample", "s"}},
                                 {{"module", hwtools::ValueKind::Required, all},
                                  {"wait", hwtools::ValueKind::OptionalNumber, all},
                                  {"format", hwtools::ValueKind::Required, {"sample"}},
                                  {"force", hwtools::ValueKind::None, {"watch"}}}};
    try {
        const hwtools::ParsedCommandLine parsed = hwtools::ParseCommandLine(grammar, args);
        for (const auto& [name, value] : parsed.values) {
            if (name != "wait" && name != "force" && value.empty()) {
                __builtin_trap();  // an empty value must have been refused
            }
        }
    } catch (const hwtools::UsageError&) {
    }
    return 0;
}
