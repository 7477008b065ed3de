// The grammar of configuration numbers, checked against exact doubles.
#include <gtest/gtest.h>

#include <ostream>

#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "catalog/number_text.h"

namespace {

struct NumberCase {
    const char* text;
    double expected;
};

void PrintTo(const NumberCase& c, std::ostream* os) { *os << '"' << std::string(c.text).substr(0, 40) << '"'; }

class NumberText : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberText, ReadsTheLongestDecimalPrefix) {
    const NumberCase c = GetParam();
    const double got = hwsensors::ParseNumberText(c.text);
    EXPECT_EQ(got, c.expected) << '"' << c.text << '"';
    EXPECT_EQ(std::signbit(got), std::signbit(c.expected)) << '"' << c.text << '"';
}

INSTANTIATE_TEST_SUITE_P(
    Grammar, NumberText,
    ::testing::Values(
        NumberCase{"90.0", 90.0}, NumberCase{"-50.0", -50.0}, NumberCase{"2.5", 2.5},
        NumberCase{"-40", -40.0}, NumberCase{"+3", 3.0}, NumberCase{"1e2", 100.0},
        NumberCase{"1E-2", 0.01}, NumberCase{"2.5e+1", 25.0}, NumberCase{"0.1", 0.1},
        NumberCase{"1234.5678", 1234.5678}, NumberCase{"000123", 123.0},
        NumberCase{"0.000001", 1e-6}, NumberCase{".5", 0.5}, NumberCase{"5.", 5.0},
        NumberCase{"-0", -0.0}, NumberCase{"0", 0.0},
        // Leading white space is skipped; anything after the number is ignored.
        NumberCase{" \t 7.25", 7.25}, NumberCase{"90 deg", 90.0}, NumberCase{"2,5", 2.0},
        NumberCase{"1.5.5", 1.5}, NumberCase{"12abc", 12.0}, NumberCase{"1e", 1.0},
        NumberCase{"1e+", 1.0}, NumberCase{"1ex", 1.0}, NumberCase{"3e-x", 3.0},
        // Not numbers at all.
        NumberCase{"", 0.0}, NumberCase{"abc", 0.0}, NumberCase{"-", 0.0}, NumberCase{".", 0.0},
        NumberCase{"-.e5", 0.0}, NumberCase{"e5", 0.0}, NumberCase{"- 5", 0.0},
        NumberCase{"inf", 0.0}, NumberCase{"-infinity", 0.0}, NumberCase{"nan", 0.0},
        NumberCase{"0x1A", 0.0}, NumberCase{"1,000", 1.0},
        // The edges of the range.
        NumberCase{"1e308", 1e308}, NumberCase{"1e309", HUGE_VAL}, NumberCase{"-1e999999999999", -HUGE_VAL},
        NumberCase{"1e-400", 0.0}, NumberCase{"3.4028234663852886e38", static_cast<double>(FLT_MAX)},
        NumberCase{"4.9406564584124654e-324", 4.9406564584124654e-324},
        NumberCase{"1e-99999999999999999999", 0.0}));

TEST(NumberText, KeepsEverySignificantDigitOfALongValue) {
    // 255 characters: a profile value at the reader's limit.
    std::string digits = "1." + std::string(253, '0');
    EXPECT_EQ(hwsensors::ParseNumberText(digits.c_str()), 1.0);
    std::string big = std::string(200, '9') + "e-190";
    EXPECT_EQ(hwsensors::ParseNumberText(big.c_str()), std::strtod(big.c_str(), nullptr));
    // Past the digits kept, a non-zero tail must still round upwards.
    std::string halfway = "9007199254740993." + std::string(400, '0') + "1";
    EXPECT_EQ(hwsensors::ParseNumberText(halfway.c_str()), 9007199254740994.0);
}

TEST(NumberText, IgnoresTheProcessLocale) {
    if (std::setlocale(LC_ALL, "German") == nullptr && std::setlocale(LC_ALL, "de-DE") == nullptr) {
        GTEST_SKIP() << "no German locale on this system";
    }
    // The C library itself now reads a comma as the decimal point...
    EXPECT_EQ(std::atof("2.5"), 2.0);
    EXPECT_EQ(std::atof("2,5"), 2.5);
    // ...but configuration numbers do not change with it.
    EXPECT_EQ(hwsensors::ParseNumberText("2.5"), 2.5);
    EXPECT_EQ(hwsensors::ParseNumberText("2,5"), 2.0);
    EXPECT_EQ(hwsensors::ParseNumberText("-1.25e1"), -12.5);
    std::setlocale(LC_ALL, "C");
}

}  // namespace
