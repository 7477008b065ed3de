#include "sensorhost/core/json.h"

#include <cmath>

#include "common/numbers.h"

namespace sensorhost {

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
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
