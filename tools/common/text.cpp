#include "common/text.h"

#include <cstdio>

namespace hwtools {

std::string QuoteLine(const std::string& line) {
    constexpr std::size_t Shown = 60;
    std::string out;
    std::size_t shown = 0, i = 0;
    for (; i < line.size() && shown < Shown; ++shown) {
        const auto c = static_cast<unsigned char>(line[i]);
        std::size_t length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
        for (std::size_t k = 1; k < length; ++k) {
            if (i + k >= line.size() || (static_cast<unsigned char>(line[i + k]) & 0xC0) != 0x80) {
                length = 0;
            }
        }
        if (c < 0x20 || c == 0x7F || length == 0) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
            ++i;
        } else {
            out.append(line, i, length);
            i += length;
        }
    }
    if (i < line.size()) {
        out += "... (" + std::to_string(line.size()) + " bytes)";
    }
    return out;
}

}  // namespace hwtools
