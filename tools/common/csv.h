// The CSV that sensorhost writes and sensorfeed and plot read.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace hwtools {

// Splits a CSV line into fields, with quoted fields ("a, ""b""") undone.
std::vector<std::string> SplitCsv(const std::string& line);

// A field for a CSV line: quoted when it holds a comma, a quote or a line end.
std::string CsvField(const std::string& text);

// The kind of a recorded column's unit, in catalogue order: 0 for degrees
// Celsius (UTF-8), 1 for V, 2 for RPM; -1 for any other unit.
int KindOfUnit(const std::string& unit);

// Milliseconds since 1601 of an ISO 8601 UTC time stamp such as
// 2026-12-18T09:30:00.250Z; nothing for any other text.
std::optional<double> ParseUtcTime(const std::string& text);

}  // namespace hwtools
