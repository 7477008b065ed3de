// sensorhost export's text on its own: cells of any name, numbers at the
// ends of the doubles in either decimal mark, times at the ends of the
// calendar and on clocks either side of UTC. The whole command, against
// Python's csv reader, is tests/export_test.py.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "catalog/source_kind.h"
#include "common/csv.h"
#include "common/numbers.h"
#include "common/recording.h"
#include "sensorhost/export/table.h"

using namespace sensorhost::table;

namespace {

// Stands for a missing reading: number cells turn it into an empty cell, and OffsetName falls back
// to plain "UTC".
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
// Milliseconds in an hour, 3,600,000, so that offsets read as hours: 5.5 * HourMs is 19,800,000
// ms, five and a half hours east of UTC.
constexpr double HourMs = 3600e3;

// The fields are the cell separator, the decimal mark and whether times keep their milliseconds.
// German pairs a semicolon with the decimal comma, so 45,5 needs no quotes there.
const Style Comma{',', '.', false};
const Style German{';', ',', false};
const Style Tabs{'\t', '.', true};

double Utc(const char* text) { return hwtools::ParseUtcTime(text).value(); }

// The name is both the printed form of the case and the suffix of its test, so it must be unique
// within its suite and hold only characters GoogleTest accepts in a test name.
struct CellCase {
    const char* name;
    std::string text;
    Style style;
    std::string cell;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CellCase; without it a failure would show the struct as raw bytes.
void PrintTo(const CellCase& c, std::ostream* os) { *os << c.name; }

class TextCells : public ::testing::TestWithParam<CellCase> {};

// A name becomes exactly one cell of the text it shows, whatever it holds.
TEST_P(TextCells, AreOneCellThatNoSpreadsheetTakesForAFormula) {
    EXPECT_EQ(TextCell(GetParam().text, GetParam().style), GetParam().cell);
}

// Each control character becomes one question mark: "\r\n" gives two, and the two-byte C1
// character \xC2\x9B gives one. A leading +, -, = or @ gets an apostrophe, which goes inside the
// quotes when the cell also needs quoting. "\t=1" gets none, because its cell already starts with
// the question mark. The degree literals are split before the C, which is a hex digit and would
// otherwise be read as part of the \xB0 escape.
INSTANTIATE_TEST_SUITE_P(
    Table, TextCells,
    ::testing::Values(CellCase{"Plain", "CPU (\xC2\xB0" "C)", Comma, "CPU (\xC2\xB0" "C)"},
                      CellCase{"CommaQuoted", "a, b", Comma, "\"a, b\""},
                      CellCase{"CommaInASemicolonTable", "a, b", German, "a, b"},
                      CellCase{"SemicolonQuoted", "a; b", German, "\"a; b\""},
                      CellCase{"QuotesDoubled", "say \"hi\"", Comma, "\"say \"\"hi\"\"\""},
                      CellCase{"TabInATabTable", "a\tb", Tabs, "a?b"},
                      CellCase{"LineEndsAreNoLineEnds", "a\r\nb\nc", Comma, "a??b?c"},
                      CellCase{"EscapeAndC1", "\x1B[31mred\xC2\x9B", Comma, "?[31mred?"},
                      CellCase{"Plus", "+12 V (V)", Comma, "'+12 V (V)"},
                      CellCase{"Minus", "-12 V (V)", German, "'-12 V (V)"},
                      CellCase{"Equals", "=1+1", Comma, "'=1+1"},
                      CellCase{"At", "@SUM(A1)", Comma, "'@SUM(A1)"},
                      CellCase{"FormulaAndSeparator", "=HYPERLINK(\"x\",\"y\")", Comma,
                               "\"'=HYPERLINK(\"\"x\"\",\"\"y\"\")\""},
                      CellCase{"ControlBeforeAFormula", "\t=1", Comma, "?=1"},
                      CellCase{"Empty", "", Comma, ""}),
    [](const ::testing::TestParamInfo<CellCase>& c) { return std::string(c.param.name); });

// What a CSV reader makes of a row of such cells is the names, in order.
TEST(TextCells, ReadBackByACsvReaderAsTheNamesShown) {
    const std::vector<std::string> names = {"a, b", "\"q\"", "x;y", "+5 V", "plain"};
    std::string row;
    for (const std::string& n : names) {
        // An empty row marks the first cell, which works only while the first name gives a cell
        // that isn't empty; an empty one would lose its separator.
        row += (row.empty() ? "" : ",") + TextCell(n, Comma);
    }
    // Quoting disappears on reading, but the apostrophe before +5 V is part of the cell's text and
    // stays.
    EXPECT_EQ(hwtools::SplitCsv(row), (std::vector<std::string>{"a, b", "\"q\"", "x;y", "'+5 V", "plain"}));
}

struct NumberCase {
    const char* name;
    double value;
    Style style;
    std::string cell;
};

void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.name; }

class NumberCells : public ::testing::TestWithParam<NumberCase> {};

// Every reading reads back as itself, without an exponent, which a
// spreadsheet of a comma locale would not take for a number.
TEST_P(NumberCells, AreTheShortestDigitsInTheStylesDecimalMark) {
    const NumberCase& c = GetParam();
    const std::string cell = NumberCell(c.value, c.style);
    EXPECT_EQ(cell, c.cell);
    // The cell of a NaN is empty and has no number to read back.
    if (!cell.empty()) {
        std::string dotted = cell;
        for (char& ch : dotted) {
            // ParseNumber is given a decimal point whatever the style, so "45,5" is read as
            // "45.5".
            ch = ch == ',' ? '.' : ch;
        }
        // The comparison is exact, with no tolerance: a cell that drops even the last needed digit
        // fails.
        EXPECT_EQ(hwtools::ParseNumber(dotted).value(), c.value == 0 ? 0.0 : c.value);
        EXPECT_EQ(cell.find_first_of("eE"), std::string::npos);
    }
}

// 0.1 + 0.2 needs all 17 digits to differ from its neighbouring doubles. The smallest double,
// about 4.94e-324, is already identified by 5e-324, hence 323 zeros after the point and a single
// 5.
INSTANTIATE_TEST_SUITE_P(
    Table, NumberCells,
    ::testing::Values(NumberCase{"Point", 45.5, Comma, "45.5"}, NumberCase{"Comma", 45.5, German, "45,5"},
                      NumberCase{"Negative", -12.05, German, "-12,05"}, NumberCase{"Whole", 1800, German, "1800"},
                      NumberCase{"NegativeZero", -0.0, Comma, "0"}, NumberCase{"NoValue", NaN, German, ""},
                      NumberCase{"Huge", 1e20, Comma, "100000000000000000000"},
                      NumberCase{"Tiny", 1.5e-7, German, "0,00000015"},
                      NumberCase{"ShortestOfASum", 0.1 + 0.2, Comma, "0.30000000000000004"},
                      NumberCase{"LargestDouble", std::numeric_limits<double>::max(), Comma,
                                 hwtools::FixedText(std::numeric_limits<double>::max(), 0)},
                      NumberCase{"SmallestDouble", std::numeric_limits<double>::denorm_min(), Comma,
                                 "0." + std::string(323, '0') + "5"}),
    [](const ::testing::TestParamInfo<NumberCase>& c) { return std::string(c.param.name); });

struct TimeCase {
    const char* name;
    double utcMs;
    double offsetMs;
    Style style;
    std::string cell;
};

void PrintTo(const TimeCase& c, std::ostream* os) { *os << c.name; }

class TimeCells : public ::testing::TestWithParam<TimeCase> {};

// The offset is added to the UTC time before the date is taken, so the day, month and year can
// change with it.
TEST_P(TimeCells, AreTheLocalDateAndTimeCutToTheSecondOrMillisecond) {
    const TimeCase& c = GetParam();
    EXPECT_EQ(TimeCell(c.utcMs, c.offsetMs, c.style), c.cell);
}

// 09:30:00.999 stays 09:30:00, since the fraction is cut and not rounded. Tokyo's 20:30 plus 9
// hours is 29:30, thus 05:30 the next day; Hawaii's 05:00 minus 10 hours falls in the previous
// year. The start case goes an hour below 1601, where Windows file times begin counting.
INSTANTIATE_TEST_SUITE_P(
    Table, TimeCells,
    ::testing::Values(
        TimeCase{"Utc", Utc("2026-12-18T09:30:00.999Z"), 0, Comma, "2026-12-18 09:30:00"},
        TimeCase{"TokyoNextDay", Utc("2026-12-18T20:30:00.250Z"), 9 * HourMs, Comma, "2026-12-19 05:30:00"},
        TimeCase{"IndiaHalfHour", Utc("2026-12-18T20:30:00.250Z"), 5.5 * HourMs, Comma, "2026-12-19 02:00:00"},
        TimeCase{"HawaiiDayBefore", Utc("2026-01-01T05:00:00.000Z"), -10 * HourMs, Comma, "2025-12-31 19:00:00"},
        TimeCase{"MillisecondsDot", Utc("2026-12-18T09:30:00.050Z"), 0, Tabs, "2026-12-18 09:30:00.050"},
        TimeCase{"MillisecondsComma", Utc("2026-12-18T09:30:00.050Z"), HourMs, Style{';', ',', true},
                 "2026-12-18 10:30:00,050"},
        TimeCase{"LeapDay", Utc("2028-02-28T23:30:00.000Z"), HourMs, Comma, "2028-02-29 00:30:00"},
        TimeCase{"CalendarsStart", Utc("1601-01-01T00:00:00.000Z"), -HourMs, Comma, "1600-12-31 23:00:00"},
        TimeCase{"CalendarsEnd", Utc("9999-12-31T23:59:59.999Z"), 0, Style{',', '.', true},
                 "9999-12-31 23:59:59.999"}),
    [](const ::testing::TestParamInfo<TimeCase>& c) { return std::string(c.param.name); });

// The sign is written apart from the size: -3.5 hours is 210 minutes west, "-03:30", not a floored
// -4 hours and 30 minutes.
TEST(Offsets, AreNamedInWholeMinutesEitherSideOfUtc) {
    EXPECT_EQ(OffsetName(0), "UTC");
    EXPECT_EQ(OffsetName(9 * HourMs), "UTC+09:00");
    EXPECT_EQ(OffsetName(5.75 * HourMs), "UTC+05:45");
    EXPECT_EQ(OffsetName(-3.5 * HourMs), "UTC-03:30");
    EXPECT_EQ(OffsetName(NaN), "UTC");
}

// The header and the rows of the columns chosen, in their order, with as
// many cells each; a recording without a time column has none in the table.
TEST(Rows, HoldTheChosenColumnsWithAsManyCellsAsTheHeader) {
    // The kind's place in Kinds decides the unit, so the expected headers rely on 0, 1 and 2 being
    // the kinds shown in °C, V and RPM.
    const auto column = [](std::size_t kind, const std::string& name) {
        return hwtools::ColumnFor(hwsensors::Kinds[kind], 0, name, 0, 1, 1);
    };
    const std::vector<hwtools::RecordedColumn> columns = {column(0, "CPU"), column(1, "+12 V"), column(2, "")};
    const std::vector<std::size_t> chosen = {0, 1, 2};
    // A column without a name shows its unit alone, with no space before it.
    EXPECT_EQ(HeaderRow("time (UTC)", columns, chosen, German),
              "time (UTC);CPU (\xC2\xB0" "C);'+12 V (V);(RPM)\r\n");
    // An empty time heading drops the separator too, and the columns follow the order of the
    // chosen indexes, not that of the recording.
    EXPECT_EQ(HeaderRow("", columns, {2, 0}, Comma), "(RPM),CPU (\xC2\xB0" "C)\r\n");
    const std::string time = "2026-12-18 09:30:00";
    EXPECT_EQ(Row(&time, {45.5, 12.08, 1800}, chosen, German), "2026-12-18 09:30:00;45,5;12,08;1800\r\n");
    // Missing values keep their separators, so the row still has the header's four cells.
    EXPECT_EQ(Row(&time, {NaN, NaN, NaN}, chosen, German), "2026-12-18 09:30:00;;;\r\n");
    // The chosen indexes pick from the full list of values: 2 is 1800, then 1 is the NaN, whose
    // empty cell leaves the comma at the end.
    EXPECT_EQ(Row(nullptr, {45.5, NaN, 1800}, {2, 1}, Comma), "1800,\r\n");
}

}  // namespace
