/*
 * Builds the text of a delimited table, one cell or one line at a time. TextCell, NumberCell and
 * TimeCell each make a cell; HeaderRow and Row join cells with the style's separator and add the
 * line end. No state is kept between calls, so header and rows line up only if the caller gives
 * both the same style and the same `chosen` indices.
 */
#include "sensorhost/export/table.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "common/numbers.h"
#include "common/text.h"

namespace sensorhost::table {

std::string OffsetName(double offsetMs) {
    // Rounded to minutes before the test for zero, so an offset of 20 s also reads "UTC".
    const long long minutes = std::isfinite(offsetMs) ? std::llround(offsetMs / 60000.0) : 0;
    if (minutes == 0) {
        return "UTC";
    }
    // Without the sign, as / and % would put a minus on both parts: -210 minutes gives 210, then 3
    // and 30, "UTC-03:30".
    const long long magnitude = minutes < 0 ? -minutes : minutes;
    char text[32];
    std::snprintf(text, sizeof text, "UTC%c%02lld:%02lld", minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
    return text;
}

std::string TextCell(const std::string& text, const Style& style) {
    std::string cell = hwtools::WithoutControls(text);
    // Done before quoting, so that the apostrophe lands inside the quotes: =A,B becomes "'=A,B"
    // with a comma separator.
    if (!cell.empty() && (cell[0] == '=' || cell[0] == '+' || cell[0] == '-' || cell[0] == '@')) {
        cell.insert(0, 1, '\'');
    }
    if (cell.find(style.separator) == std::string::npos && cell.find('"') == std::string::npos &&
        cell.find_first_of("\r\n") == std::string::npos) {
        return cell;
    }
    std::string quoted = "\"";
    for (const char c : cell) {
        quoted += c;
        if (c == '"') {
            quoted += '"';
        }
    }
    return quoted + "\"";
}

std::string NumberCell(double value, const Style& style) {
    if (!std::isfinite(value)) {
        return {};
    }
    if (value == 0) {
        return "0";  // -0 too: a reading has no sign at zero
    }
    // The doubles' widest fixed text is some 330 characters (5e-324).
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    // to_chars writes no terminating zero; result.ptr marks the end of the digits.
    std::string text = result.ec == std::errc() ? std::string(buffer, result.ptr) : hwtools::ShortestText(value);
    if (style.decimal != '.') {
        for (char& c : text) {
            if (c == '.') {
                c = style.decimal;
            }
        }
    }
    return text;
}

std::string TimeCell(double utcMs, double offsetMs, const Style& style) {
    // 2026-12-18T18:30:00.250Z: the calendar of the recording format's own
    // writer, on the local clock.
    std::string text = hwtools::FormatUtcTime(utcMs + offsetMs);
    text[10] = ' ';
    text.pop_back();  // the Z
    if (!style.milliseconds) {
        // With the Z gone, the last four of 23 characters are ".250"; 19 remain.
        text.resize(text.size() - 4);
    } else {
        text[text.size() - 4] = style.decimal;
    }
    return text;
}

std::string HeaderRow(const std::string& timeName, const std::vector<hwtools::RecordedColumn>& columns,
                      const std::vector<std::size_t>& chosen, const Style& style) {
    std::string row = timeName.empty() ? std::string() : TextCell(timeName, style);
    bool first = timeName.empty();
    for (const std::size_t i : chosen) {
        const hwtools::RecordedColumn& c = columns[i];
        const std::string unit = std::string("(") + c.kind->utf8Unit + ")";
        if (!first) {
            row += style.separator;
        }
        first = false;
        row += TextCell(c.name.empty() ? unit : c.name + " " + unit, style);
    }
    return row + LineEnd;
}

std::string Row(const std::string* time, const std::vector<double>& values, const std::vector<std::size_t>& chosen,
                const Style& style) {
    std::string row;
    if (time != nullptr) {
        row = *time;
    }
    // Null, not an empty string, means no time column: an empty time still takes its place before
    // the first separator.
    bool first = time == nullptr;
    for (const std::size_t i : chosen) {
        if (!first) {
            row += style.separator;
        }
        first = false;
        // A NaN leaves its cell empty but keeps its separator, so later values stay in their
        // columns: 1, NaN, 3 gives "1,,3".
        row += NumberCell(values[i], style);
    }
    return row + LineEnd;
}

}  // namespace sensorhost::table
