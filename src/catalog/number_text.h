// Conversion of configuration numbers, independent of the process locale.
#pragma once

namespace hwsensors {

// Reads the longest prefix of `text` that forms a decimal number: optional
// leading white space, an optional sign, digits with an optional "." and
// fraction, an optional exponent. Text that does not start with a number
// gives 0.0. The decimal point is "." whatever locale the host has set, and
// nothing else (hex, inf, nan) counts as a number. Correctly rounded for any
// text of up to 300 significant digits, which covers every value the profile
// reader can return; see number_text.cpp for longer ones.
double ParseNumberText(const char* text) noexcept;

}  // namespace hwsensors
