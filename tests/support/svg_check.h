// What a chart's SVG must never hold, whatever the recording: a number
// attribute that is not a finite number (nan, inf, or no number at all), or
// "nan" or "inf" in a text that a viewer shows. Header-only and
// platform-neutral, for the plot's unit and end-to-end tests alike.
#pragma once

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace hwtest {

// Every fault found, one line each; empty for a sound picture.
inline std::vector<std::string> SvgNumberFaults(const std::string& svg) {
    static const std::set<std::string> numeric = {
        "x", "y", "x1", "y1", "x2", "y2", "width", "height", "font-size", "stroke-width", "data-lower",
        "data-upper", "data-top", "data-bottom", "data-left", "data-right", "viewBox", "points", "stroke-dasharray", "d"};
    std::vector<std::string> faults;
    const auto finiteNumbers = [&](const std::string& name, const std::string& value) {
        std::string list = value;
        for (char& c : list) {
            // A path's commands (M, L) separate its numbers as commas do.
            c = c == ',' || (name == "d" && (c == 'M' || c == 'L')) ? ' ' : c;
        }
        const char* at = list.c_str();
        for (;;) {
            while (*at == ' ') {
                ++at;
            }
            if (*at == '\0') {
                break;
            }
            char* end = nullptr;
            const double v = std::strtod(at, &end);
            if (end == at || !std::isfinite(v) || (*end != ' ' && *end != '\0' && *end != '%')) {
                faults.push_back(name + "=\"" + value.substr(0, 80) + "\"");
                return;
            }
            at = *end == '%' ? end + 1 : end;
        }
    };
    const auto lower = [](std::string s) {
        for (char& c : s) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        return s;
    };
    for (std::size_t at = svg.find('<'); at != std::string::npos;) {
        const std::size_t close = svg.find('>', at);
        if (close == std::string::npos) {
            faults.push_back("an element that never closes");
            break;
        }
        const std::string tag = svg.substr(at, close - at);
        // name="value" pairs of the tag
        for (std::size_t eq = tag.find("=\""); eq != std::string::npos; eq = tag.find("=\"", eq + 2)) {
            std::size_t start = eq;
            while (start > 0 && (std::isalnum(static_cast<unsigned char>(tag[start - 1])) || tag[start - 1] == '-')) {
                --start;
            }
            const std::string name = tag.substr(start, eq - start);
            const std::size_t end = tag.find('"', eq + 2);
            const std::string value = tag.substr(eq + 2, end - eq - 2);
            if (numeric.count(name) != 0) {
                finiteNumbers(name, value);
            }
            eq = end;
        }
        const std::size_t next = svg.find('<', close);
        const std::string text = lower(svg.substr(close + 1, (next == std::string::npos ? svg.size() : next) - close - 1));
        // The title is the recording's path, which may well say "info".
        const bool title = tag.rfind("<title", 0) == 0;
        if (!title && (text.find("nan") != std::string::npos || text.find("inf") != std::string::npos)) {
            faults.push_back("text \"" + text.substr(0, 80) + "\"");
        }
        at = next;
    }
    return faults;
}

}  // namespace hwtest
