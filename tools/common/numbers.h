// Strict numbers for command lines and files: a value is accepted only when
// all of it is a number in the module's own grammar, so "10x", "0x10", "inf"
// or "" is an error rather than a silent 10, 16 or 0. Platform-neutral.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hwtools {

// A decimal number: optional sign, digits with an optional "." and fraction
// (or a "." and digits), an optional exponent; nothing before or after it.
// The nearest double, whatever the C library's locale says a decimal point
// is; a magnitude beyond the doubles is refused, one below them is zero.
std::optional<double> ParseNumber(std::string_view text);
std::optional<long> ParseInteger(const std::string& text, long min, long max);

// A number's text as the decimal it spells, mantissa / 10^decimals, so that
// sums of readings are exact and do not depend on the order they are added
// in. Decimals from 0 to MaxExactDecimals and a mantissa that 64 bits hold;
// `decimals` is -1 for any other text (a number too long or too large, or
// none), whose double is summed instead.
struct ExactDecimal {
    std::int64_t mantissa = 0;
    int decimals = -1;
};
inline constexpr int MaxExactDecimals = 22;
// Only for a text that ParseNumber reads: the same grammar.
ExactDecimal ExactDecimalOf(std::string_view text);

// A source's limit or grid step as the tools show and write it: the shortest
// text that reads back as the same float (0.1, not 0.100000001), so that a
// recording's preamble gives plot exactly the module's scale.
std::string LimitText(float value);
// The shortest text that reads back as the same double: 12.05, 1e+20.
std::string ShortestText(double value);
// A number to `decimals` places ("%.*f"), or to `digits` significant digits
// ("%.*g"), as the C locale writes them whatever the process's locale: one
// formatter, with ShortestText, for every number the tools write. A value
// too long for the one buffer (beyond 1e300 with decimals) comes out in
// the shortest text instead.
std::string FixedText(double value, int decimals);
std::string SignificantText(double value, int digits);
// FixedText(value, 1), appended to `out`: the same text, rounded alike
// (half to even on the double's exact value), for the many coordinates of
// a chart without a string each.
void AppendTenths(std::string& out, double value);

// What to write instead of a number that has a comma: "45,5" is a decimal
// comma (45.5); in a source counted in whole units (fans, in RPM) "1,500"
// groups thousands (1500), since 1.5 RPM is no reading anyone means. None
// when no reading of the commas makes a number.
std::optional<std::string> CommaFreeNumber(std::string_view text, bool wholeUnits);

}  // namespace hwtools
