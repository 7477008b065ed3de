#include "common/numbers.h"

#include <cerrno>
#include <cfloat>
#include <cstdint>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <algorithm>

namespace hwtools {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The module's number grammar over the whole text.
bool IsDecimalNumber(std::string_view text) {
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        ++i;
    }
    std::size_t digits = 0;
    while (i < text.size() && IsDigit(text[i])) {
        ++i, ++digits;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && IsDigit(text[i])) {
            ++i, ++digits;
        }
    }
    if (digits == 0) {
        return false;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            ++i;
        }
        std::size_t exponent = 0;
        while (i < text.size() && IsDigit(text[i])) {
            ++i, ++exponent;
        }
        if (exponent == 0) {
            return false;
        }
    }
    return i == text.size();
}

// Whether a number of the grammar, unsigned, lies below 1: the place of its
// first nonzero digit plus its exponent. Asked only of a number that no
// double holds, so that it tells a magnitude too large from one too small.
bool BelowOne(std::string_view text) {
    const std::size_t e = std::min(text.find_first_of("eE"), text.size());
    const std::string_view mantissa = text.substr(0, e);
    const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
    const std::string_view whole = mantissa.substr(0, point);
    const std::string_view fraction = mantissa.substr(std::min(point + 1, mantissa.size()));
    // The number is 0.DDD times ten to the power `place` plus the exponent.
    long place = 0;
    if (const std::size_t first = whole.find_first_not_of('0'); first != std::string_view::npos) {
        place = static_cast<long>(whole.size() - first);
    } else if (const std::size_t zeros = fraction.find_first_not_of('0'); zeros != std::string_view::npos) {
        place = -static_cast<long>(zeros);
    } else {
        return true;  // zero
    }
    long exponent = 0;
    std::size_t i = e + 1;
    const bool negative = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        ++i;
    }
    for (; i < text.size(); ++i) {
        exponent = std::min(exponent * 10 + (text[i] - '0'), 100000000L);  // far beyond any double's
    }
    return place + (negative ? -exponent : exponent) <= 0;
}

// Clinger's fast path, for the short decimals that recordings are made of:
// at most 9 significant digits, an integer that 32 bits hold (which a 32-bit
// processor multiplies and converts in one instruction each) and a double
// holds exactly, and a power of ten up to 22, which a double holds exactly
// too. One correctly rounded multiplication or division of two exact
// numbers is the nearest double to the decimal, as from_chars gives it.
// Reads the grammar as it goes; nothing for any text that it does not read
// whole, which the general path then decides.
static_assert(FLT_EVAL_METHOD == 0, "doubles computed in double precision: x87's wider registers round twice");
std::optional<double> ShortDecimal(std::string_view text) {
    static constexpr double Powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const char* p = text.data();
    const char* const end = p + text.size();
    const bool negative = p != end && *p == '-';
    p += p != end && (*p == '-' || *p == '+') ? 1 : 0;
    std::uint32_t mantissa = 0;
    int significant = 0, scale = 0;
    // The digits from p on into the mantissa; how many there were.
    const auto takeDigits = [&] {
        const char* const first = p;
        for (; p != end; ++p) {
            const auto d = static_cast<std::uint32_t>(*p - '0');
            if (d > 9) {
                break;
            }
            mantissa = mantissa * 10 + d;
            significant += mantissa != 0 ? 1 : 0;
        }
        return p - first;
    };
    std::ptrdiff_t digits = takeDigits();
    if (p != end && *p == '.') {
        ++p;
        const std::ptrdiff_t fraction = takeDigits();
        scale = -static_cast<int>(fraction);
        digits += fraction;
    }
    if (digits == 0 || significant > 9) {
        return std::nullopt;
    }
    if (p != end) {
        if (*p != 'e' && *p != 'E') {
            return std::nullopt;
        }
        ++p;
        const bool down = p != end && *p == '-';
        p += p != end && (*p == '-' || *p == '+') ? 1 : 0;
        if (p == end || end - p > 3) {
            return std::nullopt;
        }
        int exponent = 0;
        for (; p != end; ++p) {
            const auto d = static_cast<std::uint32_t>(*p - '0');
            if (d > 9) {
                return std::nullopt;
            }
            exponent = exponent * 10 + static_cast<int>(d);
        }
        scale += down ? -exponent : exponent;
    }
    if (mantissa == 0) {
        return negative ? -0.0 : 0.0;
    }
    if (scale < -22 || scale > 22) {
        return std::nullopt;
    }
    const auto value = static_cast<double>(mantissa);
    const double magnitude = scale < 0 ? value / Powers[-scale] : value * Powers[scale];
    return negative ? -magnitude : magnitude;
}

}  // namespace

std::optional<double> ParseNumber(std::string_view text) {
    if (const auto quick = ShortDecimal(text)) {
        return quick;
    }
    if (!IsDecimalNumber(text)) {
        return std::nullopt;
    }
    // from_chars takes no "+", and reads the same digits in every locale.
    const bool negative = text[0] == '-';
    const std::string_view digits = text.substr(text[0] == '+' || negative ? 1 : 0);
    double value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error == std::errc::result_out_of_range) {
        if (!BelowOne(digits)) {
            return std::nullopt;
        }
        value = 0;
    } else if (error != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;  // the grammar is from_chars's: not reached
    }
    return negative ? -value : value;
}

ExactDecimal ExactDecimalOf(std::string_view text) {
    std::size_t i = 0;
    const bool negative = i < text.size() && text[i] == '-';
    i += i < text.size() && (text[i] == '-' || text[i] == '+') ? 1u : 0u;
    std::uint64_t mantissa = 0;
    int digits = 0;  // significant ones, from the first nonzero
    long decimals = 0;
    bool point = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '.' && !point) {
            point = true;
            continue;
        }
        if (!IsDigit(c)) {
            break;
        }
        if (mantissa == 0 && c == '0') {
            decimals += point ? 1 : 0;
            continue;
        }
        if (++digits > 18) {
            return {};  // beyond what 64 bits hold with room to scale
        }
        mantissa = mantissa * 10 + static_cast<std::uint64_t>(c - '0');
        decimals += point ? 1 : 0;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        const bool down = i < text.size() && text[i] == '-';
        i += i < text.size() && (text[i] == '-' || text[i] == '+') ? 1u : 0u;
        long exponent = 0;
        for (; i < text.size() && IsDigit(text[i]); ++i) {
            exponent = std::min(exponent * 10 + (text[i] - '0'), 100000L);
        }
        decimals += down ? exponent : -exponent;
    }
    if (i != text.size()) {
        return {};
    }
    if (mantissa == 0) {
        return {0, 0};
    }
    while (decimals < 0 && mantissa <= std::uint64_t{922337203685477580}) {
        mantissa *= 10;
        ++decimals;
    }
    while (decimals > MaxExactDecimals && mantissa % 10 == 0) {
        mantissa /= 10;
        --decimals;
    }
    if (decimals < 0 || decimals > MaxExactDecimals || mantissa > std::uint64_t{INT64_MAX}) {
        return {};
    }
    const auto m = static_cast<std::int64_t>(mantissa);
    return {negative ? -m : m, static_cast<int>(decimals)};
}

std::optional<long> ParseInteger(const std::string& text, long min, long max) {
    std::size_t i = text.empty() || text[0] != '-' ? 0 : 1;
    if (i == text.size()) {
        return std::nullopt;
    }
    for (; i < text.size(); ++i) {
        if (!IsDigit(text[i])) {
            return std::nullopt;
        }
    }
    errno = 0;
    const long value = std::strtol(text.c_str(), nullptr, 10);
    if (errno == ERANGE || value < min || value > max) {
        return std::nullopt;
    }
    return value;
}

std::string ShortestText(double value) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string FixedText(double value, int decimals) {
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    return result.ec == std::errc() ? std::string(buffer, result.ptr) : ShortestText(value);
}

void AppendTenths(std::string& out, double value) {
    // Non-negative values short of 2^31 tenths (a chart's coordinates), as
    // a whole number of tenths in 32 bits, which a 32-bit processor divides
    // in single instructions: `tenths` is the product rounded to a double,
    // `error` what the rounding took off (Dekker's product; 10 needs no
    // split), so that a product that only looks like a half is rounded the
    // way its exact value lies.
    const double tenths = value * 10;
    if (!std::signbit(value) && tenths < 2147483647.0) {
        constexpr double Split = 134217729.0;  // 2^27 + 1
        const double c = Split * value;
        const double high = c - (c - value), low = value - high;
        const double error = (high * 10 - tenths) + low * 10;
        auto n = static_cast<std::uint32_t>(static_cast<std::int32_t>(tenths));  // rounded down: tenths >= 0
        const double fraction = tenths - static_cast<double>(n);
        if (fraction > 0.5 || (fraction == 0.5 && (error > 0 || (error == 0 && (n & 1) != 0)))) {
            ++n;
        }
        char digits[16];
        char* const end = digits + sizeof digits;
        char* at = end;
        *--at = static_cast<char>('0' + n % 10);
        *--at = '.';
        n /= 10;
        do {
            *--at = static_cast<char>('0' + n % 10);
            n /= 10;
        } while (n != 0);
        out.append(at, end);
        return;
    }
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
    if (result.ec == std::errc()) {
        out.append(buffer, result.ptr);
    } else {
        out += ShortestText(value);
    }
}

std::string SignificantText(double value, int digits) {
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, digits);
    return result.ec == std::errc() ? std::string(buffer, result.ptr) : ShortestText(value);
}

std::string LimitText(float value) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::optional<std::string> CommaFreeNumber(std::string_view text, bool wholeUnits) {
    if (text.find(',') == std::string_view::npos) {
        return std::nullopt;
    }
    if (wholeUnits) {
        // Thousands are grouped by threes after a first group of one to three.
        std::size_t at = text.front() == '-' || text.front() == '+' ? 1 : 0;
        std::size_t group = 0;
        bool grouped = true;
        bool first = true;
        std::string plain(text.substr(0, at));
        for (; at < text.size() && grouped; ++at) {
            const char c = text[at];
            if (c == ',') {
                grouped = (first ? group >= 1 && group <= 3 : group == 3);
                first = false;
                group = 0;
            } else if (c >= '0' && c <= '9') {
                plain += c;
                ++group;
            } else {
                grouped = false;
            }
        }
        if (grouped && group == 3 && ParseNumber(plain)) {
            return plain;
        }
    }
    std::string dotted(text);
    std::replace(dotted.begin(), dotted.end(), ',', '.');
    if (ParseNumber(dotted)) {
        return dotted;
    }
    return std::nullopt;
}

}  // namespace hwtools
