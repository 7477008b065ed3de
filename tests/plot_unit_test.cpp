// sensorhost plot's parts on their own: the envelope of the rows, the value
// axes and time ticks of the layout at the ends of the doubles and of the
// calendar, and the picture's text.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/csv.h"
#include "common/exact_sum.h"
#include "common/numbers.h"
#include "common/recording.h"
#include "sensorhost/plot/data.h"
#include "sensorhost/plot/layout.h"
#include "sensorhost/plot/svg.h"
#include "support/svg_check.h"

using namespace sensorhost::plot;

namespace {

constexpr double Inf = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Max = std::numeric_limits<double>::max();
constexpr double HourMs = 3600e3, DayMs = 86400e3;

double Utc(const char* text) { return hwtools::ParseUtcTime(text).value(); }

// Calendar's ends: the first and the last second a recording can name.
const double First = Utc("1601-01-01T00:00:00.000Z");
const double Last = Utc("9999-12-31T23:59:59.999Z");

const LocalOffset UtcClock = [](double) { return 0.0; };
const LocalOffset India = [](double) { return 5.5 * HourMs; };
const LocalOffset Hawaii = [](double) { return -10 * HourMs; };
// Central European time with its summer time in 2026: +2 h from
// 2026-03-29T01:00Z to 2026-10-25T01:00Z, +1 h otherwise.
const LocalOffset Berlin = [](double utc) {
    static const double summer = Utc("2026-03-29T01:00:00Z"), winter = Utc("2026-10-25T01:00:00Z");
    return utc >= summer && utc < winter ? 2 * HourMs : HourMs;
};

// What every axis must be, however it came about.
void ExpectDrawable(const ValueAxis& a, const std::string& what) {
    SCOPED_TRACE(what);
    ASSERT_TRUE(std::isfinite(a.lower) && std::isfinite(a.upper)) << a.lower << " " << a.upper;
    ASSERT_LT(a.lower, a.upper);
    ASSERT_TRUE(std::isfinite(a.upper - a.lower));
    EXPECT_LE(a.lines.size(), MaxGridLines);
    ASSERT_EQ(a.labels.size(), a.lines.size());
    Panel panel{nullptr, {}, a, 100, 300};
    Chart chart;
    double previousY = Inf;
    for (std::size_t i = 0; i < a.lines.size(); ++i) {
        EXPECT_TRUE(a.lines[i] >= a.lower && a.lines[i] <= a.upper) << a.lines[i];
        if (i > 0) {
            EXPECT_GT(a.lines[i], a.lines[i - 1]);
            EXPECT_NE(a.labels[i], a.labels[i - 1]) << "lines that read alike";
        }
        const double y = chart.Y(panel, a.lines[i]);
        EXPECT_LT(y, previousY) << "each line at a height of its own";
        previousY = y;
        char* end = nullptr;
        const double read = std::strtod(a.labels[i].c_str(), &end);
        EXPECT_TRUE(*end == '\0' && std::isfinite(read)) << a.labels[i];
    }
}

struct ScaleCase {
    const char* what;
    double lower, upper, grid;
    bool keepsLimits;  // drawn between exactly these limits
};

TEST(PlotLayout, AnyScaleGivesAFiniteRangeWithAFewDistinctLines) {
    const ScaleCase cases[] = {
        {"the shipped temperatures", -50, 90, 10, true},
        {"a huge range with a grid of 1", 1e20, 1.00001e20, 1, true},
        {"a range of one double's step", 1e20, 1.0000000000000002e20, 1, false},
        {"the floats' ends with a tiny grid", -3.4028234663852886e38, 3.4028234663852886e38, 1e-30, true},
        {"the doubles' ends", -Max, Max, 1, false},
        {"a grid far below the range", 0, 1, 5e-324, true},
        {"a grid far above the range", 0, 1, 1e300, true},
        {"no grid", 0, 1, NaN, true},
        {"a negative grid", 0, 1, -1, true},
        {"an infinite grid", 0, 1, Inf, true},
        {"lower above upper", 5, 1, 1, false},
        {"lower equals upper", 5, 5, 1, false},
        {"not a number", NaN, 1, 1, false},
        {"an infinite limit", 0, Inf, 1, false},
        {"denormal limits", 1e-310, 2e-310, 1e-311, false},
    };
    for (const ScaleCase& c : cases) {
        const ValueAxis a = ScaleAxis(c.lower, c.upper, c.grid);
        ExpectDrawable(a, c.what);
        if (c.keepsLimits) {
            EXPECT_EQ(a.lower, c.lower) << c.what;
            EXPECT_EQ(a.upper, c.upper) << c.what;
            EXPECT_FALSE(a.lines.empty() && c.grid < 1) << c.what;
        }
    }
    // At the grid step, or a doubling of it where the lines would crowd.
    const ValueAxis shipped = ScaleAxis(-50, 90, 10);
    EXPECT_EQ(shipped.lines, (std::vector<double>{-40, -20, 0, 20, 40, 60, 80}));
    EXPECT_EQ(shipped.labels, (std::vector<std::string>{"-40", "-20", "0", "20", "40", "60", "80"}));
    const ValueAxis volts = ScaleAxis(-15, 15, 2.5);
    EXPECT_EQ(volts.lines, (std::vector<double>{-15, -12.5, -10, -7.5, -5, -2.5, 0, 2.5, 5, 7.5, 10, 12.5, 15}));
    EXPECT_EQ(ScaleAxis(-0.5, 0.5, 0.1).labels[5], "0") << "no -0 and no 5.55e-17";
}

TEST(PlotLayout, AutoScaleDrawsConstantsAndRangesBelowTheDoublesStep) {
    const double big = 9007199254740992.0;  // 2^53: x + 1 == x
    const struct {
        const char* what;
        double min, max;
    } cases[] = {
        {"a constant", 45, 45},
        {"zero", 0, 0},
        {"a constant at 2^53", big, big},
        {"a constant at -2^53", -big, -big},
        {"a constant at 1e300", 1e300, 1e300},
        {"the largest double", Max, Max},
        {"the smallest denormal", 5e-324, 5e-324},
        {"one double's step at 1e20", 1e20, 1.0000000000000002e20},
        {"the doubles' ends", -Max, Max},
        {"from zero to a denormal", 0, 5e-324},
        {"a ramp", 0, 80},
    };
    for (const auto& c : cases) {
        Extent seen;
        seen.Take(c.min);
        seen.Take(c.max);
        const ValueAxis a = AutoAxis(seen);
        ExpectDrawable(a, c.what);
        if (std::fabs(c.min) < 1e300 && std::fabs(c.max) < 1e300) {
            EXPECT_LE(a.lower, c.min) << c.what;
            EXPECT_GE(a.upper, c.max) << c.what;
            if (c.min == c.max) {
                EXPECT_TRUE(a.lower < c.min && c.max < a.upper) << c.what << ": a constant inside its panel";
            }
        }
        EXPECT_GE(a.lines.size(), 2u) << c.what;
    }
    ExpectDrawable(AutoAxis(Extent{}), "no values");
    const ValueAxis ramp = AutoAxis([] {
        Extent e;
        e.Take(0);
        e.Take(80);
        return e;
    }());
    EXPECT_EQ(ramp.lower, 0);
    EXPECT_EQ(ramp.upper, 80);
}

// The local time of a tick, in milliseconds.
double LocalOf(const TimeTick& t, const LocalOffset& offset) { return t.at + offset(t.at); }

struct TickRange {
    const char* name;
    double from, to;
    const LocalOffset* offset;
    const char* firstLabel;  // null: not checked
    double localStep;        // ticks at multiples of this local time; 0: calendar steps
};

void PrintTo(const TickRange& c, std::ostream* os) { *os << c.name; }

class TimeTicksOf : public ::testing::TestWithParam<TickRange> {};

TEST_P(TimeTicksOf, AreFewAndOnRoundLocalTimes) {
    const TickRange& c = GetParam();
    const std::vector<TimeTick> ticks = TimeTicks(c.from, c.to, *c.offset);
    ASSERT_GE(ticks.size(), 2u);
    EXPECT_LE(ticks.size(), 11u);
    if (c.firstLabel != nullptr) {
        EXPECT_EQ(ticks[0].label, c.firstLabel);
    }
    for (std::size_t i = 0; i < ticks.size(); ++i) {
        EXPECT_TRUE(ticks[i].at >= c.from && ticks[i].at <= c.to);
        EXPECT_TRUE(i == 0 || ticks[i].at > ticks[i - 1].at);
        EXPECT_TRUE(i == 0 || ticks[i].label != ticks[i - 1].label);
        if (c.localStep > 0) {
            EXPECT_EQ(std::fmod(LocalOf(ticks[i], *c.offset), c.localStep), 0) << ticks[i].label;
        } else {
            // Calendar steps start months (and years) at local midnight.
            const std::string local = hwtools::FormatUtcTime(LocalOf(ticks[i], *c.offset));
            EXPECT_EQ(local.substr(7), "-01T00:00:00.000Z") << ticks[i].label;
        }
    }
}

// From milliseconds to millennia.
INSTANTIATE_TEST_SUITE_P(
    Table, TimeTicksOf,
    ::testing::Values(
        TickRange{"FiftyMs", Utc("2026-06-01T10:00:00.000Z"), Utc("2026-06-01T10:00:00.050Z"), &UtcClock,
                  "10:00:00.000", 10},
        TickRange{"ASecond", Utc("2026-06-01T10:00:00.000Z"), Utc("2026-06-01T10:00:01.000Z"), &UtcClock, nullptr, 200},
        TickRange{"AMinute", Utc("2026-06-01T10:00:00.500Z"), Utc("2026-06-01T10:01:00.500Z"), &UtcClock, "10:00:10",
                  10e3},
        TickRange{"AnHourInIndia", Utc("2026-06-01T10:00:00Z"), Utc("2026-06-01T11:00:00Z"), &India, "15:30", 600e3},
        TickRange{"ADayInHawaii", Utc("2026-06-01T10:00:00Z"), Utc("2026-06-02T10:00:00Z"), &Hawaii, "00:00", 10800e3},
        TickRange{"AWeek", Utc("2026-06-01T00:00:00Z"), Utc("2026-06-08T00:00:00Z"), &UtcClock, "2026-06-01", DayMs},
        TickRange{"SevenWeeksMondays", Utc("2026-06-03T00:00:00Z"), Utc("2026-07-23T00:00:00Z"), &UtcClock,
                  "2026-06-08", 7 * DayMs},
        TickRange{"AYearInBerlin", Utc("2026-01-01T00:00:00Z"), Utc("2027-01-01T00:00:00Z"), &Berlin, "2026-03", 0},
        TickRange{"ACentury", Utc("2000-01-01T00:00:00Z"), Utc("2100-01-01T00:00:00Z"), &UtcClock, "2000", 0},
        TickRange{"From1601To9999", First, Last, &UtcClock, "2000", 0},
        TickRange{"TheCalendarsEndsInHawaii", First, Last, &Hawaii, "2000", 0}),
    [](const ::testing::TestParamInfo<TickRange>& c) { return std::string(c.param.name); });

TEST(PlotLayout, TimeTicksFollowSummerTime) {
    // Summer time moves the local midnight, and the ticks with it.
    const auto summer = TimeTicks(Utc("2026-07-01T00:00:00Z"), Utc("2026-07-06T00:00:00Z"), Berlin);
    ASSERT_FALSE(summer.empty());
    EXPECT_EQ(hwtools::FormatUtcTime(summer[0].at), "2026-07-01T22:00:00.000Z");
    EXPECT_EQ(summer[0].label, "2026-07-02");
}

TEST(PlotLayout, TimeTicksStayBoundedForAnyRange) {
    const double ranges[][2] = {{-1e300, 1e300}, {NaN, 1}, {0, NaN}, {5, 5}, {9, 1}, {0, 0x1p60},
                                {-Inf, Inf},     {0, 1},   {Last, Last + 1000}, {First - DayMs, First}};
    for (const auto& r : ranges) {
        const auto ticks = TimeTicks(r[0], r[1], Hawaii);
        EXPECT_LE(ticks.size(), MaxTimeTicks) << r[0] << " " << r[1];
        for (const TimeTick& t : ticks) {
            EXPECT_TRUE(std::isfinite(t.at));
            EXPECT_FALSE(t.label.empty());
        }
    }
}

TEST(PlotLayout, LocalTimesOnTheCommandLineAndInText) {
    const double day = Utc("2026-06-01T23:30:00Z");  // 01:30 on 2 June in Berlin's summer
    EXPECT_EQ(ClockTimeOnDay("10:00", day, Berlin), Utc("2026-06-02T08:00:00Z"));
    EXPECT_EQ(ClockTimeOnDay("9:05:30", day, UtcClock), Utc("2026-06-01T09:05:30Z"));
    EXPECT_EQ(ClockTimeOnDay("00:30", day, India), Utc("2026-06-01T19:00:00Z"));
    for (const char* bad : {"", "10", "24:00", "10:60", "10:00:60", "10::00", ":10", "10:00:", "100:00", "10:00:00:00",
                            "1O:00", " 10:00", "10:00Z"}) {
        EXPECT_FALSE(ClockTimeOnDay(bad, day, UtcClock)) << bad;
    }
    const double t = Utc("2026-06-01T10:00:00.250Z");
    EXPECT_EQ(FormatLocal(t, India, TimeText::Millisecond), "15:30:00.250");
    EXPECT_EQ(FormatLocal(t, Hawaii, TimeText::Date), "2026-06-01");
    EXPECT_EQ(FormatLocal(t, Hawaii, TimeText::Minute), "00:00");
    EXPECT_EQ(FormatLocal(First, Hawaii, TimeText::Date), "1600-12-31");
    EXPECT_EQ(LocalRange(t, t + DayMs, UtcClock), "2026-06-01 10:00:00 to 2026-06-02 10:00:00 local time");
    EXPECT_EQ(LocalRange(t, t + HourMs, UtcClock), "2026-06-01 10:00:00 to 11:00:00 local time");
    EXPECT_EQ(UtcOffsetText(t, t + HourMs, UtcClock), "UTC+00:00");
    EXPECT_EQ(UtcOffsetText(t, t + HourMs, India), "UTC+05:30");
    EXPECT_EQ(UtcOffsetText(t, t + HourMs, Hawaii), "UTC-10:00");
    // Across the change of Berlin's clocks in March.
    EXPECT_EQ(UtcOffsetText(Utc("2026-03-28T12:00:00Z"), Utc("2026-03-30T12:00:00Z"), Berlin), "UTC+01:00 to UTC+02:00");
}

// The envelope as the exact form computes it, for rows of known times.
Envelope Exactly(const std::vector<std::pair<double, double>>& rows, std::size_t pixels, double from, double to) {
    EnvelopeBuilder b({0}, pixels, from, to);
    for (const auto& [t, v] : rows) {
        b.Add(t, {v});
    }
    return b.Finish();
}

Envelope FromRows(const std::vector<std::pair<double, double>>& rows, std::size_t pixels) {
    EnvelopeBuilder b({0}, pixels, NaN, NaN);
    for (const auto& [t, v] : rows) {
        b.Add(t, {v});
    }
    return b.Finish();
}

void ExpectSame(const Envelope& a, const Envelope& b) {
    ASSERT_EQ(a.columns.size(), b.columns.size());
    EXPECT_EQ(a.from, b.from);
    EXPECT_EQ(a.to, b.to);
    EXPECT_EQ(a.rows, b.rows);
    for (std::size_t s = 0; s < a.columns.size(); ++s) {
        for (std::size_t p = 0; p < a.columns[s].size(); ++p) {
            EXPECT_EQ(a.columns[s][p].min, b.columns[s][p].min) << "pixel " << p;
            EXPECT_EQ(a.columns[s][p].max, b.columns[s][p].max) << "pixel " << p;
        }
    }
}

TEST(PlotData, EachRowLandsInThePixelColumnOfItsTimeWhateverTheOrder) {
    const std::size_t pixels = 886;
    const double start = Utc("2026-06-01T00:00:00Z");
    // An hour at one row a second, with a one-second spike: a bin holds a
    // row at most, so the range found from the rows draws each row exactly
    // where the same range given does.
    std::vector<std::pair<double, double>> hour;
    for (int i = 0; i < 3600; ++i) {
        hour.emplace_back(start + i * 1000.0, i == 1800 ? 85.0 : 30.0 + i % 7);
    }
    const Envelope binned = FromRows(hour, pixels);
    EXPECT_EQ(binned.from, start);
    EXPECT_EQ(binned.to, start + 3599e3);
    ExpectSame(binned, Exactly(hour, pixels, start, start + 3599e3));
    EXPECT_EQ(binned.columns[0][443].max, 85.0) << "the spike in its column";

    // A day: many rows to a bin, and the spike survives the reduction.
    std::vector<std::pair<double, double>> day;
    for (int i = 0; i < 86400; ++i) {
        day.emplace_back(start + i * 1000.0, i == 43200 ? 85.0 : 30.0 + i % 7);
    }
    const Envelope sorted = FromRows(day, pixels);
    EXPECT_EQ(sorted.rows, 86400);
    EXPECT_EQ(sorted.values[0].max, 85.0);
    EXPECT_EQ(std::max(sorted.columns[0][442].max, sorted.columns[0][443].max), 85.0);

    // An appended file after a clock change, and rows in no order at all.
    std::vector<std::pair<double, double>> appended(day.begin() + 43200, day.end());
    appended.insert(appended.end(), day.begin(), day.begin() + 43200);
    ExpectSame(FromRows(appended, pixels), sorted);
    std::vector<std::pair<double, double>> shuffled = day;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
    ExpectSame(FromRows(shuffled, pixels), sorted);
}

TEST(PlotData, DenseRowsStayWithinAPixelOfTheirColumn) {
    // Rows a few milliseconds apart at random, many to a pixel: each bin
    // goes to one column, never more than one column from its rows' own.
    std::mt19937 random(3);
    std::vector<std::pair<double, double>> rows;
    const double start = Utc("2026-06-01T00:00:00Z");
    for (int i = 0; i < 200000; ++i) {
        rows.emplace_back(start + std::floor(std::uniform_real_distribution<double>(0, 600e3)(random)), i % 1000);
    }
    rows.emplace_back(start, -1);
    rows.emplace_back(start + 600e3, 1001);
    const std::size_t pixels = 886;
    const Envelope binned = FromRows(rows, pixels), exact = Exactly(rows, pixels, start, start + 600e3);
    EXPECT_EQ(binned.values[0].min, -1);
    EXPECT_EQ(binned.values[0].max, 1001);
    for (std::size_t p = 0; p < pixels; ++p) {
        const Extent& e = exact.columns[0][p];
        if (e.Empty()) {
            continue;
        }
        Extent near;
        for (std::size_t q = p == 0 ? 0 : p - 1; q <= std::min(p + 1, pixels - 1); ++q) {
            near.Take(binned.columns[0][q]);
        }
        EXPECT_LE(near.min, e.min) << "pixel " << p;
        EXPECT_GE(near.max, e.max) << "pixel " << p;
    }
}

TEST(PlotData, GivenEndsCutTheRowsAndValuesThatAreNoReadingsAreLeftOut) {
    const double t0 = Utc("2026-06-01T10:00:00Z");
    EnvelopeBuilder b({1, 0}, 101, t0, NaN);  // from given, to open; columns swapped
    b.Add(t0 - 1000, {1, 1});                 // before --from: not drawn
    b.Add(t0, {NaN, 2});
    b.Add(t0 + 50e3, {Inf, -Inf});
    b.Add(t0 + 100e3, {3, 4});
    b.Add(NaN, {5, 5});                       // no time: not even counted
    b.Add(1e300, {6, 6});
    const Envelope e = b.Finish();
    EXPECT_EQ(b.Rows(), 4);
    EXPECT_EQ(b.Times().min, t0 - 1000);
    EXPECT_EQ(e.rows, 3);
    EXPECT_EQ(e.from, t0);
    EXPECT_EQ(e.to, t0 + 100e3);
    EXPECT_EQ(e.columns[0][0].min, 2) << "source 0 is the row's column 1";
    EXPECT_TRUE(e.columns[1][0].Empty());
    EXPECT_TRUE(e.columns[0][50].Empty() && e.columns[1][50].Empty()) << "infinities are no readings";
    EXPECT_EQ(e.columns[0][100].min, 4);
    EXPECT_EQ(e.columns[1][100].min, 3);
    EXPECT_EQ(e.values[0].min, 2);
    EXPECT_EQ(e.values[0].max, 4);

    // The calendar's whole width, at its two ends.
    const Envelope wide = FromRows({{Last, 2}, {First, 1}}, 886);
    EXPECT_EQ(wide.from, First);
    EXPECT_EQ(wide.to, Last);
    EXPECT_EQ(wide.columns[0][0].min, 1);
    EXPECT_EQ(wide.columns[0][885].min, 2);
}

// Rows of two sources at given seconds from 10:00, in file order; a row
// with no value for either is an outage, as the recording's reader says.
struct Row {
    double second, a, b;
};

Envelope OfRows(const std::vector<Row>& rows, std::size_t pixels = 886) {
    EnvelopeBuilder b({0, 1}, pixels, NaN, NaN);
    const double t0 = Utc("2026-06-01T10:00:00Z");
    for (const Row& r : rows) {
        b.Add(t0 + r.second * 1000, {r.a, r.b}, std::isnan(r.a) && std::isnan(r.b));
    }
    return b.Finish();
}

std::vector<Row> Seconds(double from, double to, double step, double a = 1, double b = 2) {
    std::vector<Row> rows;
    for (double s = from; s < to; s += step) {
        rows.push_back({s, a, b});
    }
    return rows;
}

std::vector<Row> Joined(std::vector<Row> a, const std::vector<Row>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The times (seconds from the first column) at which each source's line
// starts anew, and the number of its runs.
std::vector<std::size_t> Runs(const Envelope& e, std::size_t source) {
    std::vector<std::size_t> starts;
    for (std::size_t p = 0; p < e.columns[source].size(); ++p) {
        if (!e.columns[source][p].Empty() && (starts.empty() || e.breaks[source][p])) {
            starts.push_back(p);
        }
    }
    return starts;
}

TEST(PlotData, LinesBreakAtGapsOfSeveralIntervalsAndAtOutages) {
    const std::vector<Row> rows30 = Joined(Seconds(0, 10, 1), Seconds(40, 50, 1));
    std::vector<Row> oneEmpty = Seconds(0, 60, 1);
    for (Row& r : oneEmpty) {
        r.b = r.second >= 20 && r.second < 50 ? NaN : r.b;  // b alone reads nothing for 30 s
    }
    std::vector<Row> shortOutage = Seconds(0, 20, 1);
    shortOutage[10].a = shortOutage[10].b = NaN;  // one row: the producer gone for a second
    const struct {
        const char* what;
        std::vector<Row> rows;
        double interval;  // seconds
        std::size_t runsA, runsB, outages;
    } cases[] = {
        {"a 30-second hole in rows a second apart", rows30, 1, 2, 2, 0},
        {"jitter of 2.5 intervals is no gap", Joined(Seconds(0, 10, 1), Seconds(11.5, 20, 1)), 1, 1, 1, 0},
        {"a hole of 3.5 intervals is one", Joined(Seconds(0, 10, 1), Seconds(12.5, 20, 1)), 1, 2, 2, 0},
        {"an appended file an hour later", Joined(Seconds(0, 600, 1), Seconds(3600, 4200, 1)), 1, 2, 2, 0},
        {"an appended file from before, the clock set back", Joined(Seconds(3600, 4200, 1), Seconds(0, 600, 1)), 1,
         2, 2, 0},
        {"rows 100 ms apart with a 500 ms hiccup: under the floor",
         Joined(Seconds(0, 5, 0.1), Seconds(5.5, 10, 0.1)), 0.1, 1, 1, 0},
        {"rows a minute apart", Seconds(0, 3600, 60), 60, 1, 1, 0},
        {"one source with empty cells for 30 s", oneEmpty, 1, 1, 2, 0},
        {"an outage of one row", shortOutage, 1, 2, 2, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Envelope e = OfRows(c.rows);
        EXPECT_NEAR(e.interval, c.interval * 1000, c.interval * 1000 * 0.025);
        EXPECT_EQ(e.gap, std::max(GapIntervals * e.interval, GapFloorMs));
        EXPECT_EQ(Runs(e, 0).size(), c.runsA);
        EXPECT_EQ(Runs(e, 1).size(), c.runsB);
        EXPECT_EQ(e.outages.size(), c.outages);
    }
    // The hole's columns hold nothing, and the line starts again at 40 s.
    const Envelope e = OfRows(rows30, 900);
    const std::vector<std::size_t> runs = Runs(e, 0);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[1], static_cast<std::size_t>(std::lround(40.0 / 49 * 899)));
    for (std::size_t p = static_cast<std::size_t>(10.0 / 49 * 899) + 1; p < runs[1]; ++p) {
        EXPECT_TRUE(e.columns[0][p].Empty()) << p;
    }
}

TEST(PlotData, OutagesAreSpansOfColumnsJoinedAcrossColumnsWithoutRows) {
    // 10 rows, 20 outage rows, 10 rows, a second apart; then two outages
    // parted by readings.
    std::vector<Row> rows = Seconds(0, 40, 1);
    for (Row& r : rows) {
        if (r.second >= 10 && r.second < 30) {
            r.a = r.b = NaN;
        }
    }
    for (const std::size_t pixels : {40u * 20, 886u, 20u}) {  // many columns a row, a row a column, rows a column
        SCOPED_TRACE(pixels);
        const Envelope e = OfRows(rows, pixels);
        ASSERT_EQ(e.outages.size(), 1u);
        const double scale = static_cast<double>(pixels - 1) / 39;
        EXPECT_NEAR(static_cast<double>(e.outages[0].first), 10 * scale, 1);
        EXPECT_NEAR(static_cast<double>(e.outages[0].last), 29 * scale, 1);
        for (std::size_t s = 0; s < 2; ++s) {
            ASSERT_EQ(Runs(e, s).size(), 2u) << "no line through the outage";
            for (std::size_t p = e.outages[0].first + 1; p < e.outages[0].last; ++p) {
                EXPECT_TRUE(e.columns[s][p].Empty()) << p;
            }
        }
    }
    std::vector<Row> two = Seconds(0, 60, 1);
    for (Row& r : two) {
        if ((r.second >= 10 && r.second < 20) || (r.second >= 40 && r.second < 50)) {
            r.a = r.b = NaN;
        }
    }
    const Envelope e = OfRows(two);
    ASSERT_EQ(e.outages.size(), 2u);
    EXPECT_LT(e.outages[0].last, e.outages[1].first);
    EXPECT_EQ(Runs(e, 0).size(), 3u);
}

TEST(PlotData, MeansAreOverTheReadingsDrawnAndStayFiniteAtTheDoublesEnds) {
    const double t0 = Utc("2026-06-01T10:00:00Z");
    EnvelopeBuilder b({0, 1, 2}, 886, t0, NaN);
    b.Add(t0 - 1000, {1000, 1000, 1000});  // before --from: no part of any figure
    for (int i = 0; i <= 100; ++i) {
        b.Add(t0 + i * 1000.0, {static_cast<double>(i), i % 2 == 0 ? 7.0 : NaN, i == 50 ? Max : -Max});
    }
    b.Add(t0 + 101e3, {NaN, NaN, NaN}, true);
    const Envelope e = b.Finish();
    EXPECT_DOUBLE_EQ(e.means[0], 50);
    EXPECT_EQ(e.values[0].min, 0);
    EXPECT_EQ(e.values[0].max, 100);
    EXPECT_EQ(e.means[1], 7) << "empty cells are no zeros";
    EXPECT_TRUE(std::isfinite(e.means[2]) && e.means[2] < 0) << e.means[2];
    EXPECT_TRUE(std::isnan(OfRows({{0, NaN, 1}, {1, NaN, 2}}).means[0])) << "no readings, no mean";
}

// A pass cuts the rows into parts: the runs of the parts appended in order
// hold what the run of the whole holds (the same counts, times, spacings and
// extents, and the means to their last bits), and the parts' pixel windows,
// merged, the same envelope as the rows taken into the chart's slots at once.
TEST(PlotData, PartsOfTheRowsAddUpToTheWhole) {
    std::mt19937 random(3);
    const double t0 = Utc("2026-06-01T00:00:00.000Z");
    std::vector<double> times;
    std::vector<std::vector<double>> values;
    for (int i = 0; i < 5000; ++i) {
        // A gap, an hour's step back, and repeated times.
        const double t = t0 + (i < 3000 ? i : i < 4000 ? i + 600 : i - 3600) * 1000.0 + (i % 10 == 0 ? -1000 : 0);
        times.push_back(t);
        const double v = std::uniform_real_distribution<double>(-5, 5)(random);
        values.push_back({i % 13 == 0 ? NaN : 20 + v, i >= 2000 && i < 2040 ? NaN : v * 1e-3});
    }
    const std::vector<std::size_t> drawn = {1, 0};
    const std::size_t pixels = 300;
    const double from = t0 + 100e3, to = t0 + 4500e3;  // some rows beyond either end
    const auto outage = [&](std::size_t i) { return std::isnan(values[i][0]) && std::isnan(values[i][1]); };

    RowRun whole(2);
    Slots slots(pixels, 2);
    for (std::size_t i = 0; i < times.size(); ++i) {
        const bool inside = times[i] >= from && times[i] <= to;
        whole.Take(times[i], values[i], nullptr, drawn, inside);
        if (inside) {
            slots.Take(PixelOf(times[i], from, to, pixels), times[i], values[i], drawn, outage(i));
        }
    }
    const Envelope expected = Summarize(slots, whole, from, to);
    for (const std::size_t part : {std::size_t{1}, std::size_t{7}, std::size_t{999}, std::size_t{5000}}) {
        SCOPED_TRACE(part);
        RowRun run(2);
        Slots merged(pixels, 2);
        for (std::size_t begin = 0; begin < times.size(); begin += part) {
            RowRun piece(2);
            PixelWindow window(2);
            for (std::size_t i = begin; i < std::min(times.size(), begin + part); ++i) {
                const bool inside = times[i] >= from && times[i] <= to;
                piece.Take(times[i], values[i], nullptr, drawn, inside);
                if (inside) {
                    window.Take(PixelOf(times[i], from, to, pixels), times[i], values[i], drawn, outage(i));
                }
            }
            run.Append(piece);
            window.MergeInto(merged);
        }
        EXPECT_EQ(run.rows, whole.rows);
        EXPECT_EQ(run.drawn, whole.drawn);
        EXPECT_EQ(run.spacings, whole.spacings);
        for (std::size_t j = 0; j < 2; ++j) {
            EXPECT_EQ(run.Count(j), whole.Count(j)) << j;
        }
        EXPECT_EQ(run.first, whole.first);
        EXPECT_EQ(run.last, whole.last);
        EXPECT_EQ(run.times.min, whole.times.min);
        EXPECT_EQ(run.times.max, whole.times.max);
        const Envelope e = Summarize(merged, run, from, to);
        EXPECT_EQ(e.interval, expected.interval);
        for (std::size_t j = 0; j < 2; ++j) {
            EXPECT_EQ(e.values[j].min, expected.values[j].min);
            EXPECT_EQ(e.values[j].max, expected.values[j].max);
            EXPECT_EQ(e.means[j], expected.means[j]);
            EXPECT_EQ(e.breaks[j], expected.breaks[j]);
            for (std::size_t p = 0; p < pixels; ++p) {
                ASSERT_EQ(e.columns[j][p].min, expected.columns[j][p].min) << p;
                ASSERT_EQ(e.columns[j][p].max, expected.columns[j][p].max) << p;
            }
        }
        ASSERT_EQ(e.outages.size(), expected.outages.size());
        for (std::size_t k = 0; k < e.outages.size(); ++k) {
            EXPECT_EQ(e.outages[k].first, expected.outages[k].first);
            EXPECT_EQ(e.outages[k].last, expected.outages[k].last);
        }
    }
}

// The mean of readings given as texts: each summed as the reader hands it
// (its decimal where it spells one, else its double).
double MeanOf(const std::vector<std::string>& texts) {
    hwtools::ExactSum sum;
    for (const std::string& t : texts) {
        sum.Add(hwtools::ExactDecimalOf(t), hwtools::ParseNumber(t).value());
    }
    return sum.Mean(static_cast<std::int64_t>(texts.size()));
}

double Nearest(const char* decimal) {
    const bool negative = decimal[0] == '-';
    double v = 0;
    std::from_chars(decimal + (negative ? 1 : 0), decimal + std::strlen(decimal), v);
    return negative ? -v : v;
}

// A mean is the nearest double to the exact mean of the readings: integers
// give integers, decimals their decimal mean, and values beyond the short
// decimals (huge, tiny, long) are summed as the doubles they are, exactly.
struct MeanCase {
    const char* name;
    std::vector<std::string> values;
    const char* mean;  // the exact mean, in as many digits as it takes
};

void PrintTo(const MeanCase& c, std::ostream* os) { *os << c.name; }

class ExactMean : public ::testing::TestWithParam<MeanCase> {};

TEST_P(ExactMean, IsTheNearestDoubleToTheExactMean) {
    const MeanCase& c = GetParam();
    const double mean = MeanOf(c.values);
    const double expected = Nearest(c.mean);
    EXPECT_TRUE(mean == expected && std::signbit(mean) == std::signbit(expected))
        << hwtools::ShortestText(mean) << " vs " << hwtools::ShortestText(expected);
}

std::vector<std::string> Repeated(std::vector<std::string> pattern, int times) {
    std::vector<std::string> out;
    for (int i = 0; i < times; ++i) {
        out.insert(out.end(), pattern.begin(), pattern.end());
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ExactMean,
    ::testing::Values(
        // A fan's integers, whose running mean came out 3219.9999999999995.
        MeanCase{"Integers", Repeated({"1600", "3620", "4440", "3220", "3220", "2600"}, 10007), "3116.6666666666666666667"},
        MeanCase{"AnIntegerMean", Repeated({"3200", "3240", "3210", "3230"}, 151200), "3220"},
        MeanCase{"Decimals", {"0.1", "0.2"}, "0.15"},
        MeanCase{"DecimalsOfEveryLength", {"45.27", "45.2", "45", "-0.05", "1e1", "2.5E-1"}, "24.278333333333333333333333"},
        MeanCase{"NegativeThirds", {"-45.27", "45.27", "-0.01"}, "-0.0033333333333333333333333"},
        MeanCase{"Zero", {"-0.00", "0", "12.5", "-12.5"}, "0"},
        MeanCase{"HugeValuesCancel", {"1e300", "-1e300", "1"}, "0.33333333333333333333333"},
        MeanCase{"Subnormals", {"4e-320", "4e-320"}, "4e-320"},
        MeanCase{"TheLargestDoubles", {"1.7976931348623157e308", "1.7976931348623157e308"}, "1.7976931348623157e308"},
        MeanCase{"DecimalsAndDoublesTogether", {"0.1", "1e-30", "3.14159265358979323846"},
                 "1.0805308845299310386659878"},
        // 18 digits: the sum of 64 bits overflows and goes on wider.
        MeanCase{"SumsBeyond64Bits", Repeated({"922337203685477580", "-1", "922337203685477581"}, 7),
                 "614891469123651720"}),
    [](const ::testing::TestParamInfo<MeanCase>& c) { return std::string(c.param.name); });

// Sums that are added in any order, or in groups of any size merged in any
// order, give the same mean to the last bit.
TEST(ExactMean, DoesNotDependOnOrderOrGrouping) {
    std::mt19937 random(11);
    std::vector<std::string> texts;
    for (int i = 0; i < 20000; ++i) {
        const int kind = static_cast<int>(random() % 10);
        char text[64];
        if (kind < 7) {
            std::snprintf(text, sizeof text, "%.2f", std::uniform_real_distribution<double>(-100, 100)(random));
        } else if (kind < 9) {
            std::snprintf(text, sizeof text, "%d", static_cast<int>(random() % 5000));
        } else {
            std::snprintf(text, sizeof text, "%.17g", std::uniform_real_distribution<double>(-1, 1)(random) * 1e-25);
        }
        texts.push_back(text);
    }
    const double reference = MeanOf(texts);
    for (int round = 0; round < 8; ++round) {
        std::shuffle(texts.begin(), texts.end(), random);
        std::vector<hwtools::ExactSum> groups;
        for (std::size_t at = 0; at < texts.size();) {
            const std::size_t size = 1 + random() % 3000;
            hwtools::ExactSum g;
            for (std::size_t i = at; i < std::min(texts.size(), at + size); ++i) {
                g.Add(hwtools::ExactDecimalOf(texts[i]), hwtools::ParseNumber(texts[i]).value());
            }
            groups.push_back(g);
            at += size;
        }
        std::shuffle(groups.begin(), groups.end(), random);
        hwtools::ExactSum all;
        for (const hwtools::ExactSum& g : groups) {
            all.Add(g);
        }
        EXPECT_EQ(all.Mean(static_cast<std::int64_t>(texts.size())), reference) << round;
    }
}

// A chart's coordinates are written by a formatter of their own; it must
// write what to_chars writes to one place, ties and all.
TEST(PlotSvg, CoordinatesAreWrittenAsToCharsWritesThemToOnePlace) {
    const auto expected = [](double v) {
        char buffer[400];
        const auto r = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, 1);
        return std::string(buffer, r.ptr);
    };
    std::vector<double> values = {0.0,   -0.0,  0.04,  0.05,  0.15,  0.25,   0.35,   0.45,    1.25,
                                  2.75,  9.95,  99.95, 0.96,  959.96, 1e-300, 5e-324, 1e14 + 0.05, 0x1p50 / 10,
                                  -0.04, -3.25, -12.5, 1e20,  1e300, std::nextafter(0.25, 1.0),
                                  std::nextafter(0.25, 0.0), std::nextafter(12.35, 0.0), std::nextafter(12.35, 20.0)};
    // Every half of a tenth up to 10,000 pixels and the doubles beside it:
    // the products that only look like a tie.
    for (int half = 1; half < 200000; half += 2) {
        const double v = half / 20.0;
        values.push_back(v);
        values.push_back(std::nextafter(v, 0.0));
        values.push_back(std::nextafter(v, 1e9));
    }
    std::mt19937_64 random(29);
    std::uniform_real_distribution<double> pixels(0, 5000);
    for (int i = 0; i < 200000; ++i) {
        values.push_back(pixels(random));
    }
    for (const double v : values) {
        std::string out = "x";
        hwtools::AppendTenths(out, v);
        ASSERT_EQ(out, "x" + expected(v)) << hwtools::ShortestText(v);
    }
}

TEST(PlotSvg, TextIsWellFormedXmlWhateverTheRecordingHolds) {
    EXPECT_EQ(Xml("CPU <\"a\" & b>"), "CPU &lt;&quot;a&quot; &amp; b&gt;");
    EXPECT_EQ(Xml("\xC2\xB0" "C \xE2\x82\xAC \xF0\x9F\x94\xA5"), "\xC2\xB0" "C \xE2\x82\xAC \xF0\x9F\x94\xA5");
    EXPECT_EQ(Xml("caf\xE9"), "caf?") << "a Windows-1252 byte";
    EXPECT_EQ(Xml("a\x01\x1B[2Jb\tc"), "a??[2Jb?c");
    EXPECT_EQ(Xml("\xED\xA0\x80"), "???") << "a surrogate";
    EXPECT_EQ(Xml("\xC0\xAF"), "??") << "an overlong form";
    EXPECT_EQ(Xml("\xEF\xBF\xBE"), "???") << "U+FFFE";
    EXPECT_EQ(Xml("\xE2\x82"), "??") << "a cut sequence";
}

// A panel of each kind's sources, in the envelope's order.
Panel PanelOf(std::size_t kind, std::vector<std::size_t> sources, ValueAxis axis) {
    Panel p;
    p.kind = &hwsensors::Kinds[kind];
    p.sources = std::move(sources);
    p.axis = std::move(axis);
    return p;
}

// The `<g class="panel"` groups of a picture, each as its text.
std::vector<std::string> PanelGroups(const std::string& svg) {
    std::vector<std::string> groups;
    for (std::size_t at = svg.find("<g class=\"panel\""); at != std::string::npos;) {
        const std::size_t end = svg.find("</g>", at);
        groups.push_back(svg.substr(at, end - at));
        at = svg.find("<g class=\"panel\"", end);
    }
    return groups;
}

// Outages of 60, 15, 4 and 80 seconds in 700 seconds of rows: over the
// chart's 886 pixels some 76, 19, 5 and 101 pixels wide. Each band of every
// panel has its tooltip, and each one wider than its label carries the
// label, centred on it, drawn after every line so that none runs through it.
TEST(PlotSvg, EveryOutageBandWideEnoughCarriesItsLabelInEveryPanel) {
    std::vector<Row> rows;
    const std::vector<std::pair<double, double>> outages = {{100, 160}, {300, 315}, {450, 454}, {520, 600}};
    for (double s = 0; s < 700; ++s) {
        const bool out = std::any_of(outages.begin(), outages.end(), [&](auto o) { return s >= o.first && s < o.second; });
        rows.push_back({s, out ? NaN : 40 + s / 100, out ? NaN : 12 + s / 7000});
    }
    const Envelope e = OfRows(rows);
    ASSERT_EQ(e.outages.size(), 4u);
    const Chart chart = LayOut(1200, e.from, e.to,
                               {PanelOf(0, {0}, ScaleAxis(-50, 90, 10)), PanelOf(1, {1}, ScaleAxis(-15, 15, 2.5))}, UtcClock);
    const std::string svg =
        ChartSvg(chart, e, {{"CPU", "\xC2\xB0" "C", {{true, 85}}}, {"+12 V", "V", {{true, 12.5}}}}, "x.csv");
    const std::vector<std::string> panels = PanelGroups(svg);
    ASSERT_EQ(panels.size(), 2u);
    const std::regex band("<rect class=\"outage\" x=\"([0-9.]+)\" y=\"[0-9.]+\" width=\"([0-9.]+)\"[^>]*>"
                          "<title>no readings: the producer was not up</title>");
    const std::regex label("<text class=\"outage\" x=\"([0-9.]+)\"[^>]*>no readings</text>");
    for (const std::string& panel : panels) {
        std::vector<std::pair<double, double>> bands;  // x and width
        for (auto m = std::sregex_iterator(panel.begin(), panel.end(), band); m != std::sregex_iterator(); ++m) {
            bands.emplace_back(std::stod((*m)[1]), std::stod((*m)[2]));
        }
        ASSERT_EQ(bands.size(), 4u) << panel;
        std::vector<double> labels;
        std::size_t firstLabel = std::string::npos;
        for (auto m = std::sregex_iterator(panel.begin(), panel.end(), label); m != std::sregex_iterator(); ++m) {
            labels.push_back(std::stod((*m)[1]));
            firstLabel = std::min(firstLabel, static_cast<std::size_t>(m->position()));
        }
        std::vector<double> expected;
        for (const auto& [x, width] : bands) {
            if (width >= 66) {
                expected.push_back(x + width / 2);
            }
        }
        ASSERT_EQ(expected.size(), 2u) << "the bands of 60 and 80 seconds are wide enough";
        ASSERT_EQ(labels.size(), expected.size()) << panel;
        for (std::size_t i = 0; i < labels.size(); ++i) {
            EXPECT_NEAR(labels[i], expected[i], 0.1);
        }
        EXPECT_GT(firstLabel, panel.rfind("<path class=\"source\""));
        EXPECT_GT(firstLabel, panel.rfind("<line class=\"threshold\""));
    }
}

// The legend's and the thresholds' numbers have one number of places in
// every panel: the most that any panel's scale wants (a fitted panel of
// volts a span of 2 V wants 2), and no more than a kind stores (whole RPM).
TEST(PlotSvg, TheLegendGivesEveryPanelTheSamePlaces) {
    EnvelopeBuilder b({0, 1, 2}, 886, NaN, NaN);
    const double t0 = Utc("2026-06-01T10:00:00Z");
    b.Add(t0, {40.5, 12.08, 1800});
    b.Add(t0 + 1000, {41.25, 12.1, 1850});
    const Envelope e = b.Finish();
    const std::regex stats("<text class=\"stats\"[^>]*>([^<]*)</text>");
    const struct {
        const char* what;
        ValueAxis volts;
        std::vector<std::string> legend;
    } cases[] = {
        {"volts fitted to 11..13: two places",
         ScaleAxis(11, 13, 0.5),
         {"40.50 / 40.88 / 41.25 \xC2\xB0" "C", "12.08 / 12.09 / 12.10 V", "1800 / 1825 / 1850 RPM"}},
        {"volts over 200 V, temperatures over 140 °C: one place",
         ScaleAxis(-100, 100, 20),
         {"40.5 / 40.9 / 41.2 \xC2\xB0" "C", "12.1 / 12.1 / 12.1 V", "1800 / 1825 / 1850 RPM"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Chart chart = LayOut(1200, e.from, e.to,
                                   {PanelOf(0, {0}, ScaleAxis(-50, 90, 10)), PanelOf(1, {1}, c.volts),
                                    PanelOf(2, {2}, ScaleAxis(1500, 4500, 100))},
                                   UtcClock);
        const std::string svg = ChartSvg(
            chart, e, {{"CPU", "\xC2\xB0" "C", {{true, 85}}}, {"+12 V", "V"}, {"Fan", "RPM"}}, "x.csv");
        std::vector<std::string> legend;
        for (auto m = std::sregex_iterator(svg.begin(), svg.end(), stats); m != std::sregex_iterator(); ++m) {
            legend.push_back((*m)[1]);
        }
        EXPECT_EQ(legend, c.legend);
        const std::string threshold = c.legend[0].find("40.50") == 0 ? "max 85.00 " : "max 85.0 ";
        EXPECT_NE(svg.find(threshold), std::string::npos) << "the threshold's label in the legend's places";
    }
}

// From rows to picture, at the ends of what the doubles and the calendar
// hold: every number in it is finite and the picture stays small.
TEST(PlotSvg, ExtremeRecordingsGiveSmallPicturesOfFiniteNumbers) {
    const double t0 = Utc("2026-06-01T10:00:00Z");
    const struct {
        const char* what;
        std::vector<std::pair<double, double>> rows;
        double lower, upper, grid;  // the preamble's scale; NaN for none
    } cases[] = {
        {"one double's step at 1e20", {{t0, 1e20}, {t0 + 1000, 1.0000000000000002e20}}, NaN, NaN, NaN},
        {"a scale of one double's step", {{t0, 1}, {t0 + 1000, 2}}, 1e20, 1.0000000000000002e20, 1},
        {"a huge range, a grid of 1", {{t0, 1e20}, {t0 + 1000, 1.000005e20}}, 1e20, 1.00001e20, 1},
        {"a constant at 2^53", {{t0, 9007199254740992.0}, {t0 + 1000, 9007199254740992.0}}, NaN, NaN, NaN},
        {"the doubles' ends", {{t0, -Max}, {t0 + 1000, Max}}, NaN, NaN, NaN},
        {"1601 to 9999", {{First, 1}, {Last, 2}}, NaN, NaN, NaN},
        {"no values", {{t0, NaN}, {t0 + 1000, Inf}}, NaN, NaN, NaN},
    };
    const hwsensors::KindInfo& volts = hwsensors::Kinds[1];
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Envelope e = FromRows(c.rows, PixelsFor(1200));
        Panel panel;
        panel.kind = &volts;
        panel.sources = {0};
        panel.axis = std::isnan(c.lower) ? AutoAxis(e.values[0]) : ScaleAxis(c.lower, c.upper, c.grid);
        const Chart chart = LayOut(1200, e.from, e.to, {panel}, Berlin);
        const std::string svg = ChartSvg(chart, e, {{"Rail", volts.utf8Unit}}, "x.csv");
        EXPECT_EQ(hwtest::SvgNumberFaults(svg), std::vector<std::string>{});
        EXPECT_LT(svg.size(), 64u * 1024);
    }
    // A layout that went wrong stops the picture rather than draw "nan".
    Chart broken = LayOut(1200, t0, t0 + 1000, {}, UtcClock);
    broken.height = NaN;
    EXPECT_THROW(ChartSvg(broken, FromRows({{t0, 1}}, 886), {}, "x.csv"), std::logic_error);
}

}  // namespace
