// Conversion of configuration numbers, independent of the process locale.
#pragma once

namespace hwsensors {

// Reads the longest prefix of `text` that forms a decimal number: optional
// leading white space, an optional sign, digits with an optional "." and
// fraction, an optional exponent. Text that does not start with a number
// gives 0.0. The decimal point is "." whatever locale the host has set, and
// nothing else (hex, inf, nan) counts as a number.
double ParseNumberText(const char* text) noexcept;

}  // namespace hwsensors
