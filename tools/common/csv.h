// The CSV that sensorhost writes and sensorfeed and plot read.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hwtools {

// Splits a CSV line into fields, with quoted fields ("a, ""b""") undone.
std::vector<std::string> SplitCsv(const std::string& line);

// A field for a CSV line: quoted when it holds a comma, a quote or a line end.
std::string CsvField(const std::string& text);

// Milliseconds since 1601 of an ISO 8601 UTC time stamp such as
// 2026-12-18T09:30:00.250Z; nothing for any other text.
std::optional<double> ParseUtcTime(const std::string& text);
// Why ParseUtcTime reads no time in `text`, as a message that quotes it:
// a year before 1601 or a day that the calendar lacks is named as such.
std::string UtcTimeFault(const std::string& text);

// What every reader of a time stamp shares, so that a fast path and the
// general parser cannot tell a date apart. Whether `text` begins with a digit
// wherever `form` has a 'd' and with `form`'s own character elsewhere.
bool MatchesDigitForm(std::string_view text, std::string_view form);
// The number that `digits` digits at `at` of `text` spell.
unsigned DigitsValue(std::string_view text, std::size_t at, std::size_t digits);
// Milliseconds since 1601 of a UTC date and time by the civil calendar;
// nothing for a date or time that does not exist, or before 1601.
std::optional<double> UtcMilliseconds(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                                      unsigned second, unsigned millis);

}  // namespace hwtools
