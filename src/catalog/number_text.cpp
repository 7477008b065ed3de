#include "catalog/number_text.h"

#include <cstdlib>

namespace hwsensors {
namespace {

bool IsSpace(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c) noexcept { return c >= '0' && c <= '9'; }

// Every significant digit of a profile value, which is at most 255 characters,
// is kept, so those convert with correct rounding. Beyond 300 digits (only a
// longer text could have them) the rest collapses into one sticky digit: the
// result is then within one unit of the last place, but an exact tie between
// two doubles can round the wrong way.
constexpr int MaxDigits = 300;
constexpr long ExponentClamp = 100000;

// Writes a non-negative value in decimal; returns the characters written.
int WriteDecimal(char* out, long value) noexcept {
    char reversed[16];
    int n = 0;
    do {
        reversed[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (int i = 0; i < n; ++i) {
        out[i] = reversed[n - 1 - i];
    }
    return n;
}

// The digits, re-expressed as an integer significand and a power of ten,
// "DDDDe-N", which the C library converts with correct rounding and without
// ever consulting the locale's decimal point.
struct Significand {
    char digits[MaxDigits + 2];
    int kept = 0;
    bool sticky = false;     // a digit beyond MaxDigits was not 0
    long exponentShift = 0;  // the power of ten of the last digit kept
    int seen = 0;            // digits read, leading zeros included

    void Take(char c, bool fraction) noexcept {
        ++seen;
        if (kept == 0 && c == '0') {
            if (fraction) {
                --exponentShift;
            }
            return;
        }
        if (kept < MaxDigits) {
            digits[kept++] = c;
            if (fraction) {
                --exponentShift;
            }
        } else {
            sticky = sticky || c != '0';
            if (!fraction) {
                ++exponentShift;
            }
        }
    }
};

// The digits before and after a point; "." alone is no number, "5." and ".5"
// are. Returns where the digits end.
const char* ReadDigits(const char* p, Significand& s) noexcept {
    while (IsDigit(*p)) {
        s.Take(*p++, false);
    }
    if (*p == '.') {
        const char* afterPoint = p + 1;
        if (s.seen > 0 || IsDigit(*afterPoint)) {
            p = afterPoint;
            while (IsDigit(*p)) {
                s.Take(*p++, true);
            }
        }
    }
    return p;
}

// An exponent at `p`, clamped; 0 where "e" has no digits after it (the
// number then ends before the "e").
long ReadExponent(const char* p) noexcept {
    long exponent = 0;
    if (*p != 'e' && *p != 'E') {
        return 0;
    }
    const char* q = p + 1;
    bool negative = false;
    if (*q == '+' || *q == '-') {
        negative = *q == '-';
        ++q;
    }
    while (IsDigit(*q)) {
        if (exponent < ExponentClamp) {
            exponent = exponent * 10 + (*q - '0');
        }
        ++q;
    }
    return negative ? -exponent : exponent;
}

// The significand of at least one digit other than 0, times ten to
// `exponent`, correctly rounded by the C library.
double Convert(bool negative, Significand& s, long exponent) noexcept {
    if (s.sticky) {
        s.digits[s.kept++] = '1';
        --s.exponentShift;
    }
    long total = exponent + s.exponentShift;
    if (total > ExponentClamp) {
        total = ExponentClamp;
    } else if (total < -ExponentClamp) {
        total = -ExponentClamp;
    }
    char buffer[1 + MaxDigits + 2 + 2 + 16];
    int n = 0;
    if (negative) {
        buffer[n++] = '-';
    }
    for (int i = 0; i < s.kept; ++i) {
        buffer[n++] = s.digits[i];
    }
    buffer[n++] = 'e';
    if (total < 0) {
        buffer[n++] = '-';
        total = -total;
    }
    n += WriteDecimal(buffer + n, total);
    buffer[n] = '\0';
    return std::atof(buffer);
}

}  // namespace

double ParseNumberText(const char* text) noexcept {
    const char* p = text;
    while (IsSpace(*p)) {
        ++p;
    }
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    Significand s;
    p = ReadDigits(p, s);
    if (s.seen == 0) {
        return 0.0;
    }
    const long exponent = ReadExponent(p);
    if (s.kept == 0) {
        return negative ? -0.0 : 0.0;
    }
    return Convert(negative, s, exponent);
}

}  // namespace hwsensors
