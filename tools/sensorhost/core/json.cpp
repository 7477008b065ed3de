/*
 * Builds pieces of JSON text and returns each as a string. JsonSourceFields joins a source's
 * fields, passing its texts through JsonString and its value through JsonNumber, so that neither a
 * quote in a name nor a missing reading can break the line.
 */
#include "sensorhost/core/json.h"

#include <cmath>
#include <cstdio>

#include "common/numbers.h"
#include "common/text.h"

namespace sensorhost {

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        const auto c = static_cast<unsigned char>(ch);
        // DEL and the C1 controls too, which JSON lets through raw: sample's
        // JSON goes to terminals, which obey them.
        if (const std::size_t control = hwtools::ControlAt(text, i); control != 0 && c >= 0x7F) {
            i += control - 1;  // to the control's last byte, its code point
            // Six characters of escape and the terminator take 7 bytes.
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned char>(text[i]));
            out += buffer;
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
                out += buffer;
            } else {
                out += ch;
            }
        }
    }
    return out + "\"";
}

std::string JsonNumber(double value) {
    return std::isfinite(value) ? hwtools::ShortestText(value) : std::string("null");
}

std::string JsonSourceFields(const Source& s, double value) {
    return "\"index\":" + std::to_string(s.index) + ",\"name\":" + JsonString(s.name) +
           ",\"unit\":" + JsonString(s.unit) + ",\"value\":" + JsonNumber(value);
}

}  // namespace sensorhost
