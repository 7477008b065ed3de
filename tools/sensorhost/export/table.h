// sensorhost export, its text: a recording's header and rows as one plain
// table that a spreadsheet opens by a double-click. What the spreadsheet
// needs is not what the recording format needs: no comment lines, one
// header row, local times it takes for dates, the separator and decimal
// mark of its regional settings, CR LF, a byte-order mark (without one,
// Excel reads UTF-8 as the ANSI code page and "°C" as "Â°C"), and names
// that it never takes for formulas. Platform-neutral.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "common/recording.h"

namespace sensorhost::table {

struct Style {
    char separator = ',';  // ',', ';' or '\t'
    char decimal = '.';    // '.' or ','; never the separator
    bool milliseconds = false;  // times to the millisecond, not the second
};

inline constexpr char LineEnd[] = "\r\n";

// "UTC" for 0, else "UTC+09:00", "UTC-03:30": an offset in whole minutes.
std::string OffsetName(double offsetMs);

// Text as a cell: each control character a '?' (a spreadsheet shows them as
// boxes, and a line end would split the row), an apostrophe before a text
// that starts with = + - or @ (which spreadsheets take for a formula: "+12 V"
// would show #NAME?, "=HYPERLINK(...)" would run), and quoted, quotes
// doubled, when it holds the separator or a quote.
std::string TextCell(const std::string& text, const Style& style);

// A reading: the shortest digits that read back as the same double, without
// an exponent, with the style's decimal mark; an empty cell for NaN.
std::string NumberCell(double value, const Style& style);

// The moment `utcMs` (milliseconds since 1601, UTC) on a clock `offsetMs`
// ahead of UTC, as spreadsheets read a date and time in every locale:
// "2026-12-18 18:30:00", or "2026-12-18 18:30:00,250" with milliseconds and
// a decimal comma. A time is cut, not rounded, to the second, as clocks show it.
std::string TimeCell(double utcMs, double offsetMs, const Style& style);

// The header row, line end included: "time (UTC+09:00)" when `timeName` is
// not empty, then each chosen column as "NAME (UNIT)".
std::string HeaderRow(const std::string& timeName, const std::vector<hwtools::RecordedColumn>& columns,
                      const std::vector<std::size_t>& chosen, const Style& style);

// A row, line end included: the time cell (none when `time` is null), then
// the chosen values.
std::string Row(const std::string* time, const std::vector<double>& values, const std::vector<std::size_t>& chosen,
                const Style& style);

}  // namespace sensorhost::table
