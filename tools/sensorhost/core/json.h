// JSON as every command writes it.
#pragma once

#include <string>

#include "sensorhost/core/source.h"

namespace sensorhost {

// A JSON string: quotes, backslashes and control characters escaped.
std::string JsonString(const std::string& text);
// The fields of one source in sample's JSON lines, without the braces, so
// that serve's answers carry the same ones and add their own.
std::string JsonSourceFields(const Source& source, double value);

// JSON's number: the shortest text that reads back as the same double, or
// null for a value that is not finite, which JSON has no word for.
std::string JsonNumber(double value);

}  // namespace sensorhost
