// The command-line grammar on any arguments (split at NUL bytes), with the
// options and commands of sensorhost.
#include <cstdint>
#include <string>
#include <vector>

#include "common/command_line.h"
#include "common/text.h"

namespace {

// True when `text` decodes as UTF-8, worked out from the code points rather
// than from byte ranges: the shortest form of each, no surrogate, nothing
// above U+10FFFF, and no control character (C0, DEL or C1).
bool IsShowableUtf8(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3
                                 : (lead & 0xF8) == 0xF0 ? 4 : 0;
        if (length == 0 || i + length > text.size()) {
            return false;
        }
        std::uint32_t point = length == 1 ? lead : lead & (0x7Fu >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            point = point << 6 | (next & 0x3Fu);
        }
        const std::uint32_t shortest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (point < shortest[length] || (point >= 0xD800 && point <= 0xDFFF) || point > 0x10FFFF ||
            point < 0x20 || (point >= 0x7F && point <= 0x9F)) {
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
