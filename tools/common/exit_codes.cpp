/*
 * Looks up the words for an exit code in the shared table and lays them out for a help text.
 */
#include "common/exit_codes.h"

#include <stdexcept>

namespace hwtools {

const char* MeaningOfExitCode(std::string_view tool, int code) {
    // Numbers such as 3 occur once for each tool, so the tool's name decides between the rows; a
    // row without a tool fits both.
    for (const ExitCodeWords& c : ExitCodes) {
        if (c.code == code && (c.tool == nullptr || tool == c.tool)) {
            return c.words;
        }
    }
    return nullptr;
}

std::string ExitCodesText(std::string_view tool, const std::vector<int>& codes) {
    if (codes.empty()) {
        return {};
    }
    // `line` mirrors the current output line alone, to measure its width, and restarts with the
    // indent at each break.
    std::string text = "exit codes:", line = text;
    for (std::size_t i = 0; i < codes.size(); ++i) {
        const char* words = MeaningOfExitCode(tool, codes[i]);
        if (words == nullptr) {
            throw std::logic_error(std::string(tool) + " has no exit code " + std::to_string(codes[i]));
        }
        const std::string item = std::to_string(codes[i]) + " " + words + (i + 1 < codes.size() ? "," : "\n");
        // A code and its words stay on one line.
        if (line.size() + 1 + item.size() > 79) {
            text += "\n ";
            line = " ";
        }
        text += " " + item;
        line += " " + item;
    }
    return text;
}

}  // namespace hwtools
