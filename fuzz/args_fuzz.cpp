// The command-line grammar on any arguments (split at NUL bytes), with the
// options and commands of sensorhost.
#include <cstdint>
#include <string>
#include <vector>

#include "common/command_line.h"
#include "common/text.h"
#include "support/utf8_oracle.h"

namespace {

// True when `text` decodes as UTF-8 with no control character in it.
bool IsShowableUtf8(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        char32_t point = 0;
        const std::size_t length = hwtest::DecodedUtf8(text, i, point);
        if (length == 0 || hwtest::IsControlPoint(point)) {
            return false;
        }
        i += length;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\0', start), text.size());
        args.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    // Messages quote arguments and lines of files: a quote is showable text
    // of 60 characters or escapes and a size, whatever it quotes.
    for (const std::string& arg : args) {
        const std::string quoted = hwtools::QuoteLine(arg);
        if (!IsShowableUtf8(quoted) || quoted.size() > 60 * 4 + 32) {
            __builtin_trap();
        }
        if (arg.size() <= 60 && IsShowableUtf8(arg) && quoted != arg) {
            __builtin_trap();  // text that needs no escape is quoted as it is
        }
    }
    const hwtools::OptionRule module{"module", hwtools::ValueKind::Required, "PATH", "m"};
    const hwtools::OptionRule wait{"wait", hwtools::ValueKind::OptionalNumber, "SECONDS", "w"};
    const hwtools::ToolGrammar grammar{
        "sensorhost", "sensorhost 1", "help", "list",
        {{"list", "l", "", "", {module, wait}, {0, 1, 2, 3, 4, 5}},
         {"watch", "w", "", "", {module, wait, {"force", hwtools::ValueKind::None, "", "f"}}, {0, 1, 2, 7}},
         {"sample", "s", "FILE", "", {module, wait, {"format", hwtools::ValueKind::Required, "F", "f"}}, {0, 6}}}};
    try {
        const hwtools::ParsedCommandLine parsed = hwtools::ParseCommandLine(grammar, args);
        for (const auto& [name, value] : parsed.values) {
            if (name != "wait" && name != "force" && value.empty()) {
                __builtin_trap();  // an empty value must have been refused
            }
        }
        if (parsed.action == hwtools::ParsedCommandLine::Action::Help && parsed.helpText.empty()) {
            __builtin_trap();
        }
    } catch (const hwtools::UsageError&) {
    }
    return 0;
}
