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

    // The digits are re-expressed as an integer significand and a power of
    // ten, "DDDDe-N", which the C library converts with correct rounding and
    // without ever consulting the locale's decimal point.
    char digits[MaxDigits + 2];
    int kept = 0;
    bool sticky = false;
    long exponentShift = 0;
    int seen = 0;

    auto take = [&](char c, bool fraction) {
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
    };

    while (IsDigit(*p)) {
        take(*p++, false);
    }
    if (*p == '.') {
        const char* afterPoint = p + 1;
        if (seen > 0 || IsDigit(*afterPoint)) {
            p = afterPoint;
            while (IsDigit(*p)) {
                take(*p++, true);
            }
        }
    }
    if (seen == 0) {
        return 0.0;
    }

    long exponent = 0;
    if (*p == 'e' || *p == 'E') {
        const char* q = p + 1;
        bool expNegative = false;
        if (*q == '+' || *q == '-') {
            expNegative = *q == '-';
            ++q;
        }
        if (IsDigit(*q)) {
            while (IsDigit(*q)) {
                if (exponent < ExponentClamp) {
                    exponent = exponent * 10 + (*q - '0');
                }
                ++q;
            }
            if (expNegative) {
                exponent = -exponent;
            }
        }
    }

    if (kept == 0) {
        return negative ? -0.0 : 0.0;
    }
    if (sticky) {
        digits[kept++] = '1';
        --exponentShift;
    }

    long total = exponent + exponentShift;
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
    for (int i = 0; i < kept; ++i) {
        buffer[n++] = digits[i];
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

}  // namespace hwsensors
