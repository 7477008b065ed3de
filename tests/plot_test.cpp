// sensorhost plot: the chart of a recording, and the recordings it refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/console.h"
#include "common/csv.h"
#include "common/recording.h"
#include "support/config_corpus.h"
#include "support/hwtest.h"
#include "support/svg_check.h"

namespace {

// The values a source's line stands for, from its path and its panel's
// scale; `runs`, when given, gets the number of points of each subpath.
std::vector<std::pair<double, double>> PointsOf(const std::string& svg, const std::string& name,
                                                std::vector<std::size_t>* runs = nullptr) {
    const auto line = svg.find("data-name=\"" + name + "\"");
    const auto panel = svg.rfind("<g class=\"panel\"", line);
    auto attribute = [&](std::size_t from, const std::string& a) {
        const auto at = svg.find(a + "=\"", from) + a.size() + 2;
        return std::stod(svg.substr(at, svg.find('"', at) - at));
    };
    const double lower = attribute(panel, "data-lower"), upper = attribute(panel, "data-upper");
    const double top = attribute(panel, "data-top"), bottom = attribute(panel, "data-bottom");
    const double left = attribute(panel, "data-left"), right = attribute(panel, "data-right");
    const auto at = svg.find(" d=\"", line) + 4;
    std::istringstream points(svg.substr(at, svg.find('"', at) - at));
    std::vector<std::pair<double, double>> out;  // (fraction of the time axis, value)
    for (std::string p; points >> p;) {
        if (runs != nullptr && p[0] == 'M') {
            runs->push_back(0);
        }
        if (runs != nullptr && !runs->empty()) {
            ++runs->back();
        }
        p.erase(0, 1);  // M or L
        const double x = std::stod(p.substr(0, p.find(','))), y = std::stod(p.substr(p.find(',') + 1));
        out.emplace_back((x - left) / (right - left), lower + (bottom - y) / (bottom - top) * (upper - lower));
    }
    return out;
}

// A chart of a known ramp and a known one-second spike: the points follow
// the values, and the spike survives the reduction to the chart's width.
class PlotChart : public Tools {
protected:
    void SetUp() override {
        Tools::SetUp();
        csv = module.Folder() + "known.csv";
        svgPath = module.Folder() + "known.svg";
        std::ofstream out(csv, std::ios::binary);
        out << "# source,0,Ramp,\xC2\xB0" "C,-50,90,10\n# source,1,Flat,\xC2\xB0" "C,-50,90,10\n"
               "# source,2,Rail,V,-15,15,2.5\n"
               "time,Ramp (\xC2\xB0" "C),Flat (\xC2\xB0" "C),Rail (V)\n";
        for (int i = 0; i < Rows; ++i) {
            char row[96];
            std::snprintf(row, sizeof row, "2026-06-01T%02d:%02d:%02d.000Z,%g,%g,12\n", 10 + i / 3600, i / 60 % 60,
                          i % 60, i * 80.0 / (Rows - 1), i == Spike ? 85.0 : 30.0);
            out << row;
        }
    }

    std::vector<std::pair<double, double>> Points(const std::string& svg, const std::string& name) {
        return PointsOf(svg, name);
    }

    static constexpr int Rows = 3600, Spike = 1800;
    std::string csv, svgPath;
};

TEST_F(PlotChart, DrawsOneLinePerSourceThatFollowsItsValues) {
    const auto r = hwtest::Run(Host, {"plot", csv, "--out", svgPath});
    ASSERT_EQ(r.exitCode, 0u) << r.err;
    EXPECT_NE(r.out.find("drew 3 sources from 3600 rows"), std::string::npos) << r.out;
    const std::string svg = hwtest::FileText(svgPath);
    EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
    std::size_t lines = 0;
    for (auto at = svg.find("<path class=\"source\""); at != std::string::npos; at = svg.find("<path class=\"source\"", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 3u);
    EXPECT_NE(svg.find("data-kind=\"temps\""), std::string::npos);
    EXPECT_NE(svg.find("data-kind=\"volts\""), std::string::npos);
    EXPECT_NE(svg.find(">Ramp (\xC2\xB0" "C)</text>"), std::string::npos) << "a legend of names and units";
    const auto offset = svg.find(" local time, UTC");
    ASSERT_NE(offset, std::string::npos) << "the chart names its offset from UTC";
    EXPECT_TRUE((svg[offset + 16] == '+' || svg[offset + 16] == '-') && svg[offset + 19] == ':') << svg.substr(offset, 30);
    EXPECT_LT(svg.size(), 200u * 1024) << "of sensible size";

    const auto ramp = Points(svg, "Ramp");
    ASSERT_GT(ramp.size(), 500u);
    for (const auto& [x, value] : ramp) {
        EXPECT_NEAR(value, x * 80.0, 0.6) << "at " << x;  // a pixel's worth of ramp, and rounding
    }
    double highest = -1e9;
    int atThirty = 0;
    for (const auto& [x, value] : Points(svg, "Flat")) {
        highest = std::max(highest, value);
        atThirty += std::fabs(value - 30.0) < 0.2 ? 1 : 0;
    }
    EXPECT_NEAR(highest, 85.0, 0.2) << "the one-second spike in an hour stays visible";
    EXPECT_GT(atThirty, 500);
}

TEST_F(PlotChart, DrawsOneKindOrAPartOfTheTimeWhenAsked) {
    const auto r = hwtest::Run(Host, {"plot", csv, "--out", svgPath, "--kind", "volts", "--from", "2026-06-01T10:30:00Z"});
    ASSERT_EQ(r.exitCode, 0u) << r.err;
    EXPECT_NE(r.out.find("drew 1 source from 1800 rows"), std::string::npos) << r.out;
    const std::string svg = hwtest::FileText(svgPath);
    EXPECT_EQ(svg.find("data-kind=\"temps\""), std::string::npos);
    for (const auto& [x, value] : Points(svg, "Rail")) {
        EXPECT_NEAR(value, 12.0, 0.05);
    }
}

// The attribute `a` of the first element from `at` on, as a number.
double NumberAfter(const std::string& svg, std::size_t at, const std::string& a) {
    const auto from = svg.find(a + "=\"", at) + a.size() + 2;
    return std::stod(svg.substr(from, svg.find('"', from) - from));
}

struct LegendCase {
    const char* name;
    std::vector<std::string> options;
    std::vector<std::string> texts;  // each a source's line of the legend
    double rampMean;
};

void PrintTo(const LegendCase& c, std::ostream* os) { *os << c.name; }

class PlotLegend : public PlotChart, public ::testing::WithParamInterface<LegendCase> {};

TEST_P(PlotLegend, GivesTheLowestMeanAndHighestReadingOfTheRangeDrawn) {
    const LegendCase& c = GetParam();
    std::vector<std::string> args = {"plot", csv, "--out", svgPath, "--force"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto r = hwtest::Run(Host, args);
    ASSERT_EQ(r.exitCode, 0u) << r.err;
    const std::string svg = hwtest::FileText(svgPath);
    for (const std::string& text : c.texts) {
        EXPECT_NE(svg.find(text), std::string::npos) << text;
    }
    const auto ramp = svg.find("<text class=\"stats\"", svg.find(">Ramp ("));
    // The fixture writes six digits: its readings are that near the ramp.
    EXPECT_NEAR(NumberAfter(svg, ramp, "data-mean"), c.rampMean, 1e-4);
    EXPECT_NEAR(NumberAfter(svg, ramp, "data-min"), c.rampMean == 40 ? 0 : 1800 * 80.0 / 3599, 1e-4);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PlotLegend,
    ::testing::Values(LegendCase{"TheWholeRecording",
                                 {},
                                 {">0.00 / 40.00 / 80.00 \xC2\xB0" "C<", ">30.00 / 30.02 / 85.00 \xC2\xB0" "C<",
                                  ">12.00 / 12.00 / 12.00 V<"},
                                 40},
                      LegendCase{"ItsSecondHalf",
                                 {"--from", "2026-06-01T10:30:00Z"},
                                 {">40.01 / 60.01 / 80.00 \xC2\xB0" "C<", ">30.00 / 30.03 / 85.00 \xC2\xB0" "C<"},
                                 (1800 * 80.0 / 3599 + 80) / 2}),
    [](const ::testing::TestParamInfo<LegendCase>& c) { return std::string(c.param.name); });

// Empty cells are no readings: a source read every other row keeps its mean.
TEST_F(PlotChart, TheLegendCountsNoEmptyCellAsAReading) {
    std::string text = "time,Half (V)\r\n";
    for (int i = 0; i < 10; ++i) {
        text += "2026-06-01T10:00:0" + std::to_string(i) + ".000Z," + (i % 2 == 0 ? "5" : "") + "\r\n";
    }
    std::ofstream(csv, std::ios::binary | std::ios::trunc) << text;
    ASSERT_EQ(hwtest::Run(Host, {"plot", csv, "--out", svgPath, "--force"}).exitCode, 0u);
    EXPECT_NE(hwtest::FileText(svgPath).find(">5.00 / 5.00 / 5.00 V<"), std::string::npos);
}

// --scale: the limits, the readings, and by default the readings where
// every line would be flat between the limits.
std::string Rails(bool oneMoves) {
    std::string text = "# source,0,Core,V,-15,15,2.5\r\n# source,1,+3.3 V,V,-15,15,2.5\r\n"
                       "# source,2,Battery,V,-15,15,2.5\r\n# source,3,+12 V,V,-15,15,2.5\r\n"
                       "time,Core (V),+3.3 V (V),Battery (V),+12 V (V)\r\n";
    for (int i = 0; i < 60; ++i) {
        const std::string time = "2026-06-01T10:00:" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".000Z,";
        // Core swings 4 V: more than a tenth of the 30 V between the limits.
        text += oneMoves ? time + std::to_string(1.2 + 4.0 * (i % 2)) + ",3.3,3.0,12\r\n"
                         : time + std::to_string(1.2 + 0.01 * (i % 3)) + ",3.3,3.0," +
                               std::to_string(12 - 0.02 * (i % 5)) + "\r\n";
    }
    return text;
}

struct ScaleCase {
    const char* name;
    std::string text;  // "" for the ramp of the fixture
    std::string kind, scale;
    std::string expected;  // data-scale
    double lower, upper;   // NaN: fitted around the readings below
    double low, high;
};

void PrintTo(const ScaleCase& c, std::ostream* os) { *os << c.name; }

class PlotScale : public PlotChart, public ::testing::WithParamInterface<ScaleCase> {};

TEST_P(PlotScale, IsTheLimitsOrTheReadingsAndFitsFlatLinesByDefault) {
    const ScaleCase& c = GetParam();
    if (!c.text.empty()) {
        std::ofstream(csv, std::ios::binary | std::ios::trunc) << c.text;
    }
    std::vector<std::string> args = {"plot", csv, "--out", svgPath, "--force", "--kind", c.kind};
    if (!c.scale.empty()) {
        args.insert(args.end(), {"--scale", c.scale});
    }
    const auto r = hwtest::Run(Host, args);
    ASSERT_EQ(r.exitCode, 0u) << r.err;
    const std::string svg = hwtest::FileText(svgPath);
    const auto panel = svg.find("<g class=\"panel\"");
    EXPECT_NE(svg.find("data-scale=\"" + c.expected + "\"", panel), std::string::npos);
    const double lower = NumberAfter(svg, panel, "data-lower"), upper = NumberAfter(svg, panel, "data-upper");
    if (!std::isnan(c.lower)) {
        EXPECT_EQ(lower, c.lower);
        EXPECT_EQ(upper, c.upper);
    } else {
        EXPECT_TRUE(lower <= c.low && c.high <= upper && upper - lower < 15) << lower << " " << upper;
    }
    EXPECT_EQ(svg.find("fitted to the readings") != std::string::npos, c.expected == "auto");
}

INSTANTIATE_TEST_SUITE_P(
    Table, PlotScale,
    ::testing::Values(
        ScaleCase{"FlatRailsByDefault", Rails(false), "volts", "", "auto", NAN, NAN, 1.2, 12},
        ScaleCase{"FlatRailsTheLimitsAskedFor", Rails(false), "volts", "limits", "limits", -15, 15, 0, 0},
        ScaleCase{"FlatRailsAutoAskedFor", Rails(false), "volts", "auto", "auto", NAN, NAN, 1.2, 12},
        ScaleCase{"OneRailThatMovesByDefault", Rails(true), "volts", "", "limits", -15, 15, 0, 0},
        ScaleCase{"ARampOverMostOfTheLimitsByDefault", "", "temps", "", "limits", -50, 90, 0, 0},
        ScaleCase{"ARampAndASpikeAutoAskedFor", "", "temps", "auto", "auto", 0, 100, 0, 0}),
    [](const ::testing::TestParamInfo<ScaleCase>& c) { return std::string(c.param.name); });

TEST_F(PlotChart, ScaleIsLimitsOrAuto) {
    const auto bad = hwtest::Run(Host, {"plot", csv, "--out", svgPath, "--force", "--scale", "log"});
    EXPECT_EQ(bad.exitCode, 2u);
    EXPECT_NE(bad.err.find("--scale 'log' is neither limits nor auto"), std::string::npos) << bad.err;
    const auto help = hwtest::Run(Host, {"plot", "--help"});
    EXPECT_NE(help.out.find("--scale limits|auto"), std::string::npos) << help.out;
}

// The thresholds a recording's preamble carries: a dashed line each, at its
// value on its source's panel; one beyond a panel scaled to the limits is
// left out, and a panel fitted to its readings takes its thresholds in.
TEST_F(PlotChart, DrawsEachThresholdOfTheRecordingAtItsValue) {
    std::string text = hwtest::FileText(csv);
    const std::string thresholds = "# threshold,0,>,60\r\n# threshold,2,<,11\r\n# threshold,1,>,200\r\n";
    text.insert(text.find("time,"), thresholds);
    std::ofstream(csv, std::ios::binary | std::ios::trunc) << text;
    const auto r = hwtest::Run(Host, {"plot", csv, "--out", svgPath});
    ASSERT_EQ(r.exitCode, 0u) << r.err;
    const std::string svg = hwtest::FileText(svgPath);
    EXPECT_EQ(hwtest::SvgNumberFaults(svg), std::vector<std::string>{});
    const auto lineOf = [&](const std::string& name) { return svg.find("<line class=\"threshold\" data-name=\"" + name); };
    ASSERT_NE(lineOf("Ramp"), std::string::npos) << svg.substr(0, 3000);
    EXPECT_EQ(lineOf("Flat"), std::string::npos) << "200 lies beyond the panel's limits of -50 to 90";
    ASSERT_NE(lineOf("Rail"), std::string::npos);
    // The line's height is the threshold's value on its panel's scale.
    for (const auto& [name, value] : {std::pair<std::string, double>{"Ramp", 60}, {"Rail", 11}}) {
        const auto at = lineOf(name);
        const auto panel = svg.rfind("<g class=\"panel\"", at);
        const double lower = NumberAfter(svg, panel, "data-lower"), upper = NumberAfter(svg, panel, "data-upper");
        const double top = NumberAfter(svg, panel, "data-top"), bottom = NumberAfter(svg, panel, "data-bottom");
        EXPECT_EQ(NumberAfter(svg, at, "data-value"), value);
        EXPECT_NEAR(NumberAfter(svg, at, "y1"), bottom - (value - lower) / (upper - lower) * (bottom - top), 0.6) << name;
    }
    // In the legend's places, which the panel of volts sets for the chart.
    EXPECT_NE(svg.find("Ramp max 60.00 \xC2\xB0" "C</text>"), std::string::npos) << "labelled, with its unit";
    EXPECT_NE(svg.find("Rail min 11.00 V</text>"), std::string::npos);

    // Flat rails fitted to their readings near 12 V take in a threshold at 8.
    std::string flat = "# source,0,Rail,V,-15,15,2.5\n# threshold,0,<,8\ntime,Rail (V)\n";
    for (int i = 0; i < 60; ++i) {
        flat += "2026-06-01T10:00:" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".000Z,12\n";
    }
    std::ofstream(csv, std::ios::binary | std::ios::trunc) << flat;
    const auto fitted = hwtest::Run(Host, {"plot", csv, "--out", svgPath, "--force"});
    ASSERT_EQ(fitted.exitCode, 0u) << fitted.err;
    const std::string chart = hwtest::FileText(svgPath);
    const auto panel = chart.find("<g class=\"panel\"");
    EXPECT_NE(chart.find("data-scale=\"auto\"", panel), std::string::npos);
    EXPECT_LE(NumberAfter(chart, panel, "data-lower"), 8);
    EXPECT_GE(NumberAfter(chart, panel, "data-upper"), 12);
    EXPECT_NE(chart.find("<line class=\"threshold\" data-name=\"Rail\""), std::string::npos);
}

// A threshold at its panel's edge (a fan's rule at the scale's 1500 RPM
// floor) keeps its label inside the panel: below the bottom line it ran
// into the time axis's labels, above the top one into the panel above.
TEST_F(PlotChart, ThresholdLabelsAtAPanelsEdgeStayInsideIt) {
    std::string text = hwtest::FileText(csv);
    text.insert(text.find("time,"),
                "# threshold,0,<,-50\n# threshold,1,>,90\n# threshold,2,<,-15\n# threshold,2,>,15\n");
    std::ofstream(csv, std::ios::binary | std::ios::trunc) << text;
    const auto r = hwtest::Run(Host, {"plot", csv, "--out", svgPath});
    ASSERT_EQ(r.exitCode, 0u) << r.err;
    const std::string svg = hwtest::FileText(svgPath);
    int labels = 0;
    for (auto at = svg.find("<text class=\"threshold\""); at != std::string::npos;
         at = svg.find("<text class=\"threshold\"", at + 1), ++labels) {
        const auto panel = svg.rfind("<g class=\"panel\"", at);
        ASSERT_NE(panel, std::string::npos);
        const double top = NumberAfter(svg, panel, "data-top"), bottom = NumberAfter(svg, panel, "data-bottom");
        const double baseline = NumberAfter(svg, at, "y");
        const std::string label = svg.substr(at, svg.find("</text>", at) - at);
        // A 10-pixel font reaches some 8 pixels above its baseline.
        EXPECT_GE(baseline - 8, top) << label;
        EXPECT_LE(baseline, bottom) << label;
    }
    EXPECT_EQ(labels, 4);
}

TEST_F(PlotChart, BadRecordingsAreNamedWithTheirLine) {
    std::ofstream(csv, std::ios::binary | std::ios::app) << "2026-06-01T11:00:00.000Z,1,2\n";
    const auto r = hwtest::Run(Host, {"plot", csv, "--out", svgPath});
    EXPECT_EQ(r.exitCode, 6u) << "a file's fault, not the arguments'";
    EXPECT_NE(r.err.find(csv + ":3605: expected 4 fields, found 3"), std::string::npos) << r.err;
    const auto none = hwtest::Run(Host, {"plot", module.Folder() + "none.csv", "--out", svgPath});
    EXPECT_EQ(none.exitCode, 6u);
    EXPECT_NE(none.err.find("cannot open"), std::string::npos) << none.err;
}

TEST_F(PlotChart, ReadsAByteOrderMarkAndCrLfLineEndsAsTheSameChart) {
    ASSERT_EQ(hwtest::Run(Host, {"plot", csv, "--out", svgPath}).exitCode, 0u);
    const std::string lf = hwtest::FileText(svgPath);
    std::string crlf;
    for (const char c : hwtest::FileText(csv)) {
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    const auto lines = [](const std::string& svg) { return svg.substr(svg.find("<g class=\"panel\"")); };
    for (const std::string& form : {crlf, "\xEF\xBB\xBF" + crlf}) {
        std::ofstream(csv, std::ios::binary | std::ios::trunc) << form;
        const auto r = hwtest::Run(Host, {"plot", csv, "--out", svgPath, "--force"});
        ASSERT_EQ(r.exitCode, 0u) << r.err;
        EXPECT_NE(r.out.find("drew 3 sources from 3600 rows"), std::string::npos) << r.out;
        EXPECT_EQ(lines(hwtest::FileText(svgPath)), lines(lf)) << "the same panels, lines and legend";
    }
}

// --only draws the columns it names, by name or by key (its kind's key
// prefix and its place among the columns of that kind, in either case), in
// the recording's order; the same from an editor's CR LF file.
TEST_F(PlotChart, DrawsOnlyTheColumnsNamedByNameOrKey) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> drawn;
    } const cases[] = {
        {{"--only", "Rail"}, {"Rail"}},
        {{"--only", "Flat, TEMP0"}, {"Ramp", "Flat"}},
        {{"--only", "Ramp", "--only", "vin0"}, {"Ramp", "Rail"}},
        {{"--only", "Temp1,Rail", "--kind", "volts"}, {"Rail"}},
    };
    std::string crlf;
    for (const char c : hwtest::FileText(csv)) {
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    const std::string lf = hwtest::FileText(csv);
    for (const std::string& form : {lf, crlf}) {
        std::ofstream(csv, std::ios::binary | std::ios::trunc) << form;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.args[1] + (form == crlf ? " (CR LF)" : ""));
            std::vector<std::string> args = {"plot", csv, "--out", svgPath, "--force"};
            args.insert(args.end(), c.args.begin(), c.args.end());
            const auto r = hwtest::Run(Host, args);
            ASSERT_EQ(r.exitCode, 0u) << r.err;
            EXPECT_NE(r.out.find("drew " + std::to_string(c.drawn.size()) + (c.drawn.size() == 1 ? " source" : " sources") +
                                 " from 3600 rows"),
                      std::string::npos)
                << r.out;
            const std::string svg = hwtest::FileText(svgPath);
            for (const char* name : {"Ramp", "Flat", "Rail"}) {
                const bool wanted = std::find(c.drawn.begin(), c.drawn.end(), name) != c.drawn.end();
                EXPECT_EQ(svg.find("data-name=\"" + std::string(name) + "\"") != std::string::npos, wanted) << name;
            }
            EXPECT_EQ(svg.find("data-kind=\"temps\"") != std::string::npos, c.drawn.front() != "Rail");
            if (std::find(c.drawn.begin(), c.drawn.end(), "Rail") != c.drawn.end()) {
                for (const auto& [x, value] : Points(svg, "Rail")) {
                    EXPECT_NEAR(value, 12.0, 0.05);
                }
            }
        }
    }

    // A name that names no column is the arguments' fault, and draws nothing.
    const std::string fresh = module.Folder() + "fresh.svg";
    const struct {
        std::vector<std::string> args;
        const char* message;
    } refused[] = {
        {{"--only", "Rmap"}, "--only 'Rmap': no column is named 'Rmap' or has it as its key; nearest: 'Ramp'"},
        {{"--only", "Temp2"}, "--only 'Temp2': no column is named 'Temp2'"},
        {{"--only", "Ramp,"}, "--only 'Ramp,' has an empty name"},
        {{"--only", "Rail", "--kind", "temps"}, "--only names none of the recording's temps"},
    };
    for (const auto& c : refused) {
        std::vector<std::string> args = {"plot", csv, "--out", fresh};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r = hwtest::Run(Host, args);
        EXPECT_EQ(r.exitCode, 2u) << r.err;
        EXPECT_NE(r.err.find("sensorhost: " + std::string(c.message)), std::string::npos) << r.err;
        EXPECT_EQ(GetFileAttributesW(hwtest::Wide(fresh).c_str()), INVALID_FILE_ATTRIBUTES);
    }
}

// Recordings at the ends of the doubles and of the calendar: each gives a
// small chart of finite numbers with a line per source, in every line-end
// form. They once ran out of memory (std::bad_alloc), wrote 70 MB of time
// ticks, or drew nothing between limits of NaN and said it had.
struct ExtremeCase {
    const char* name;
    const char* text;  // with "\n" line ends
};

void PrintTo(const ExtremeCase& c, std::ostream* out) { *out << c.name; }

const ExtremeCase ExtremeCases[] = {
    {"HugeValuesOneDoubleStepApart",
     "time,A (V)\n2026-06-01T10:00:00.000Z,1e20\n2026-06-01T10:00:01.000Z,1.0000000000000002e20\n"},
    {"AScaleOneDoubleStepWide",
     "# source,0,T,\xC2\xB0" "C,1e20,1.0000000000000002e20,1\ntime,T (\xC2\xB0" "C)\n"
     "2026-06-01T10:00:00.000Z,20\n2026-06-01T10:00:01.000Z,21\n"},
    {"AHugeScaleWithAGridOfOne",
     "# source,0,T,\xC2\xB0" "C,1e20,1.00001e20,1\ntime,T (\xC2\xB0" "C)\n"
     "2026-06-01T10:00:00.000Z,1e20\n2026-06-01T10:00:01.000Z,1.000005e20\n"},
    {"AConstantAtTwoToThe53",
     "time,A (V)\n2026-06-01T10:00:00.000Z,9007199254740992\n2026-06-01T10:00:01.000Z,9007199254740992\n"
     "2026-06-01T10:00:02.000Z,9007199254740992\n"},
    {"AConstantFarAboveIt", "time,A (RPM)\n2026-06-01T10:00:00.000Z,1e300\n2026-06-01T10:00:01.000Z,1e300\n"},
    {"TheEndsOfTheDoubles",
     "time,A (V)\n2026-06-01T10:00:00.000Z,-1.7976931348623157e308\n"
     "2026-06-01T10:00:01.000Z,1.7976931348623157e308\n"},
    {"APreambleOfNoNumbers",
     "# source,0,T,\xC2\xB0" "C,nan,inf,-inf\n# source,1,U,V,1e39,-1e39,1\n# source,2,F,RPM,0,1e400,1\n"
     "time,T (\xC2\xB0" "C),U (V),F (RPM)\n2026-06-01T10:00:00.000Z,40,12,1500\n2026-06-01T10:00:01.000Z,41,12.1,1600\n"},
    {"From1601To9999", "time,A (V)\n1601-01-01T00:00:00.000Z,1\n9999-12-31T23:59:59.999Z,2\n"},
    {"EmptyCellsAndOneValue",
     "time,A (V),B (V)\n2026-06-01T10:00:00.000Z,,1\n2026-06-01T10:00:01.000Z,5,\n2026-06-01T10:00:02.000Z,,\n"},
};

class PlotExtremes : public Tools, public ::testing::WithParamInterface<std::tuple<ExtremeCase, const char*>> {};

TEST_P(PlotExtremes, GiveASmallChartOfFiniteNumbers) {
    const auto& [c, form] = GetParam();
    std::string text = std::string(form) == "lf" ? "" : std::string(form) == "bom" ? "\xEF\xBB\xBF" : "";
    for (const char* at = c.text; *at != '\0'; ++at) {
        text += *at == '\n' && std::string(form) != "lf" ? std::string("\r\n") : std::string(1, *at);
    }
    const std::string csv = module.Folder() + "extreme.csv", svgPath = module.Folder() + "extreme.svg";
    std::ofstream(csv, std::ios::binary) << text;
    const auto r = hwtest::Run(Host, {"plot", csv, "--out", svgPath});
    ASSERT_EQ(r.exitCode, 0u) << r.err;
    const std::string svg = hwtest::FileText(svgPath);
    EXPECT_LT(svg.size(), 64u * 1024);
    EXPECT_EQ(hwtest::SvgNumberFaults(svg), std::vector<std::string>{});
    std::size_t lines = 0;
    for (auto at = svg.find("<g class=\"panel\""); at != std::string::npos; at = svg.find("<g class=\"panel\"", at + 1)) {
        const auto number = [&](const std::string& a) {
            const auto from = svg.find(a + "=\"", at) + a.size() + 2;
            return std::stod(svg.substr(from, svg.find('"', from) - from));
        };
        EXPECT_LT(number("data-lower"), number("data-upper"));
    }
    for (auto at = svg.find(" d=\""); at != std::string::npos; at = svg.find(" d=\"", at + 1)) {
        ++lines;
        EXPECT_NE(svg[at + 4], '"') << "a line with no points: " << svg.substr(at - 120, 130);
    }
    EXPECT_GE(lines, 1u);
}

INSTANTIATE_TEST_SUITE_P(Plot, PlotExtremes,
                         ::testing::Combine(::testing::ValuesIn(ExtremeCases), ::testing::Values("lf", "crlf", "bom")),
                         [](const auto& p) {
                             return std::string(std::get<0>(p.param).name) + "_" + std::get<1>(p.param);
                         });

// The UTC time stamp of a local time on 2026-06-01, by this machine's time
// zone, so that local clock times on the command line mean the same
// wherever the test runs.
std::string UtcOfLocal(int hour, int minute) {
    SYSTEMTIME local{2026, 6, 0, 1, static_cast<WORD>(hour), static_cast<WORD>(minute), 0, 0}, utc{};
    EXPECT_TRUE(TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc));
    char text[40];
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.000Z", utc.wYear, utc.wMonth, utc.wDay, utc.wHour,
                  utc.wMinute, utc.wSecond);
    return text;
}

// An hour of rows, one a minute from local noon.
std::string NoonHour() {
    std::string text = "# source,0,CPU,\xC2\xB0" "C,-50,90,10\r\ntime,CPU (\xC2\xB0" "C),+12V (V)\r\n";
    for (int m = 0; m < 60; ++m) {
        text += UtcOfLocal(12, m) + "," + std::to_string(40 + m % 5) + ",12\r\n";
    }
    return text;
}

// What a recording or the options lack, said as such, with the exit code of
// a file's fault (6) or of the arguments' (2); and no chart left behind.
class PlotRecording : public Tools {};

struct Lacking {
    const char* name;
    std::string text;
    std::vector<std::string> options;
    DWORD exitCode;
    std::string message;  // FILE: the recording's path
};

void PrintTo(const Lacking& c, std::ostream* os) { *os << c.name; }

class PlotLacking : public PlotRecording, public ::testing::WithParamInterface<Lacking> {};

TEST_P(PlotLacking, IsSaidAsSuchWithItsExitCodeAndNoChart) {
    const Lacking& c = GetParam();
    const std::string csv = module.Folder() + "lacking.csv", svgPath = module.Folder() + "lacking.svg";
    std::ofstream(csv, std::ios::binary | std::ios::trunc) << c.text;
    std::vector<std::string> args = {"plot", csv, "--out", svgPath};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto r = hwtest::Run(Host, args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    std::string message = c.message;
    if (message.rfind("FILE", 0) == 0) {
        message.replace(0, 4, csv);
    }
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("--help"), c.exitCode == 2 ? r.err.find("--help") : std::string::npos) << r.err;
    EXPECT_EQ(GetFileAttributesA(svgPath.c_str()), INVALID_FILE_ATTRIBUTES) << "a chart of nothing";
}

const std::string NoonRuns = "; the recording runs 2026-06-01 12:00:00 to 12:59:00 local time";

INSTANTIATE_TEST_SUITE_P(
    Table, PlotLacking,
    ::testing::Values(
        Lacking{"AnEmptyFile", "", {}, 6, "FILE: the file is empty: the recording has no header"},
        Lacking{"CommentsOnly", "# hwsensors recording\r\n\r\n", {}, 6, "FILE: the recording has no header"},
        Lacking{"AHeaderOnly", "time,CPU (\xC2\xB0" "C)\r\n", {}, 6, "FILE: the recording has a header but no rows"},
        Lacking{"OneRow", "time,CPU (\xC2\xB0" "C)\r\n2026-06-01T10:00:00.000Z,40\r\n", {}, 6,
                "FILE: one row to draw (2026-06-01 "},
        Lacking{"FromAfterTheLastRow", NoonHour(), {"--from", "13:30"}, 6, "FILE: no rows after 13:30" + NoonRuns},
        Lacking{"ToBeforeTheFirstRow", NoonHour(), {"--to", "11:00"}, 6, "FILE: no rows before 11:00" + NoonRuns},
        Lacking{"ARangeBeforeTheRecording", NoonHour(), {"--from", "10:00", "--to", "11:00"}, 6,
                "FILE: no rows between 10:00 and 11:00" + NoonRuns},
        Lacking{"ARangeOfOneRow", NoonHour(), {"--from", "12:59"}, 6,
                "FILE: one row to draw (2026-06-01 12:59:00.000), which makes no line over time" + NoonRuns},
        Lacking{"FromAfterTo", NoonHour(), {"--from", "12:30", "--to", "12:10"}, 2,
                "--from 12:30 must lie before --to 12:10"},
        Lacking{"FromAfterToInUtc", NoonHour(), {"--from", "2026-06-02T00:00:00Z", "--to", "2026-06-01T00:00:00Z"}, 2,
                "--from 2026-06-02T00:00:00Z must lie before --to 2026-06-01T00:00:00Z"},
        Lacking{"NoTime", NoonHour(), {"--from", "25:00"}, 2, "--from '25:00' is no time"},
        Lacking{"SlotColumnsWithoutTime", "temp0,volt2\r\n45,12\r\n", {}, 6, "FILE:1: the header names no time column"},
        Lacking{"NoSourcesOfTheKind", NoonHour(), {"--kind", "fans"}, 6, "FILE: the recording holds no fans"},
        Lacking{"ARowShortOfAField", NoonHour() + "2026-06-01T14:00:00.000Z,40\r\n", {}, 6,
                "FILE:63: expected 3 fields, found 2"}),
    [](const ::testing::TestParamInfo<Lacking>& c) { return std::string(c.param.name); });

// What is there draws.
TEST_F(PlotRecording, DrawsWhatIsThereOfARange) {
    const std::string csv = module.Folder() + "lacking.csv", svgPath = module.Folder() + "lacking.svg";
    std::ofstream(csv, std::ios::binary | std::ios::trunc) << NoonHour();
    const auto part = hwtest::Run(Host, {"plot", csv, "--out", svgPath, "--from", "12:30"});
    EXPECT_EQ(part.exitCode, 0u) << part.err;
    EXPECT_NE(part.out.find("drew 2 sources from 30 rows (2026-06-01 12:30:00 to 12:59:00"), std::string::npos)
        << part.out;
}

// An appended file after the clock was set back: every row is drawn at its
// own time, and the first row that goes back is named once.
TEST_F(PlotRecording, DrawsRowsOutOfOrderAtTheirOwnTimesAndSaysSo) {
    const std::string csv = module.Folder() + "appended.csv", svgPath = module.Folder() + "appended.svg";
    std::string text = "time,Minute (V)\r\n";
    // The value of each row is its minute after 09:00.
    for (int m = 60; m < 70; ++m) {
        text += "2026-06-01T10:" + std::string(m - 60 < 10 ? "0" : "") + std::to_string(m - 60) + ":00.000Z," +
                std::to_string(m) + "\r\n";
    }
    for (int m = 0; m < 5; ++m) {
        text += "2026-06-01T09:0" + std::to_string(m) + ":00.000Z," + std::to_string(m) + "\r\n";
    }
    std::ofstream(csv, std::ios::binary) << text;
    const auto r = hwtest::Run(Host, {"plot", csv, "--out", svgPath});
    ASSERT_EQ(r.exitCode, 0u) << r.err;
    EXPECT_NE(r.err.find(csv + ":12: time goes back from 2026-06-01 "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("drawn at its own time"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("time goes back"), r.err.rfind("time goes back")) << "named once: " << r.err;
    const auto points = PointsOf(hwtest::FileText(svgPath), "Minute");
    ASSERT_EQ(points.size(), 15u);
    for (const auto& [x, value] : points) {
        EXPECT_NEAR(value, x * 69.0, 0.1) << "at " << x;
    }
}

// --out never destroys a file: not without --force, never the recording
// however it is named, and never by a plot that fails.
class PlotOutput : public Tools {
protected:
    void SetUp() override {
        Tools::SetUp();
        folder = module.Folder();
        csv = folder + "long.csv";
        recording = "time,CPU (\xC2\xB0" "C)\r\n2026-06-01T10:00:00.000Z,40\r\n2026-06-01T10:00:01.000Z,41\r\n";
        std::ofstream(csv, std::ios::binary) << recording;
    }
    void TearDown() override {
        DeleteFileA((folder + "link.csv").c_str());
        Tools::TearDown();
    }
    // Whatever plot left beside its output that is not the output.
    std::vector<std::string> Leftovers() {
        std::vector<std::string> names;
        WIN32_FIND_DATAA found{};
        const HANDLE find = FindFirstFileA((folder + "*.tmp").c_str(), &found);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                names.push_back(found.cFileName);
            } while (FindNextFileA(find, &found));
            FindClose(find);
        }
        return names;
    }
    std::string folder, csv, recording;
};

TEST_F(PlotOutput, ReplacesAnExistingFileOnlyWithForce) {
    const std::string keep = folder + "keep.csv";
    std::ofstream(keep, std::ios::binary) << "precious\r\n";
    const auto refused = hwtest::Run(Host, {"plot", csv, "--out", keep});
    EXPECT_EQ(refused.exitCode, 1u);
    EXPECT_NE(refused.err.find(keep + " exists; --force replaces it"), std::string::npos) << refused.err;
    EXPECT_EQ(hwtest::FileText(keep), "precious\r\n");
    const auto forced = hwtest::Run(Host, {"plot", csv, "--out", keep, "--force"});
    ASSERT_EQ(forced.exitCode, 0u) << forced.err;
    EXPECT_EQ(hwtest::FileText(keep).rfind("<?xml", 0), 0u);
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

TEST_F(PlotOutput, NeverWritesOverTheRecordingHoweverItIsNamed) {
    ASSERT_TRUE(CreateHardLinkA((folder + "link.csv").c_str(), csv.c_str(), nullptr));
    std::string slashes = csv;
    std::replace(slashes.begin(), slashes.end(), '\\', '/');
    std::string upper = csv;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
    for (const std::string& out : {csv, upper, folder + ".\\long.csv", slashes, folder + "link.csv"}) {
        for (const bool force : {false, true}) {
            SCOPED_TRACE(out + (force ? " --force" : ""));
            std::vector<std::string> args = {"plot", csv, "--out", out};
            if (force) {
                args.push_back("--force");
            }
            const auto r = hwtest::Run(Host, args);
            EXPECT_EQ(r.exitCode, 2u) << r.err;
            EXPECT_NE(r.err.find("is the recording itself"), std::string::npos) << r.err;
            EXPECT_EQ(hwtest::FileText(csv), recording);
        }
    }
}

TEST_F(PlotOutput, AFailedPlotLeavesTheOldChartAndNoPartOfANewOne) {
    const std::string chart = folder + "chart.svg";
    ASSERT_EQ(hwtest::Run(Host, {"plot", csv, "--out", chart}).exitCode, 0u);
    const std::string old = hwtest::FileText(chart);
    std::ofstream(csv, std::ios::binary | std::ios::app) << "2026-06-01T10:00:02.000Z,not a number\r\n";
    const auto r = hwtest::Run(Host, {"plot", csv, "--out", chart, "--force"});
    EXPECT_EQ(r.exitCode, 6u) << r.err;
    EXPECT_EQ(hwtest::FileText(chart), old);
    const auto nowhere = hwtest::Run(Host, {"plot", folder + "long.csv", "--out", folder + "no\\such\\folder\\x.svg"});
    EXPECT_NE(nowhere.exitCode, 0u);
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

// A recording of several of plot's parts (a part is a mebibyte): 20
// sources, a row a second for 12 hours, with an outage, a gap, empty cells
// and, near its end, rows whose clock was set back by an hour.
std::string LongRecording(const char* end = "\r\n") {
    std::string text = "# hwsensors recording\r\n# source,0,S0,\xC2\xB0" "C,-50,90,10\r\n";
    text += "time";
    for (int j = 0; j < 20; ++j) {
        text += ",S" + std::to_string(j) + (j < 10 ? " (\xC2\xB0" "C)" : " (V)");
    }
    text += end;
    const double start = *hwtools::ParseUtcTime("2026-06-01T00:00:00Z");
    for (int i = 0; i < 43200; ++i) {
        if (i >= 20000 && i < 20300) {
            continue;  // five minutes without rows
        }
        // The clock set back by an hour for the last 600 rows.
        text += hwtools::FormatUtcTime(start + (i < 42600 ? i : i - 3600) * 1000.0);
        const bool outage = i >= 10000 && i < 10120;
        for (int j = 0; j < 20; ++j) {
            text += ",";
            if (!outage && !(j == 3 && i % 7 == 0)) {
                char value[24];
                std::snprintf(value, sizeof value, "%.2f", 30 + j + 10 * std::sin(i / 600.0 + j) + (i == 30001 ? 40 : 0));
                text += value;
            }
        }
        text += end;
    }
    return text;
}

// The chart without its title, which names the files drawn. Its means are
// exact sums divided once, the same to the last bit however the rows are
// cut into parts or files.
std::string Untitled(const std::string& svg) {
    const auto at = svg.find("<title>");
    return at == std::string::npos ? svg : svg.substr(0, at) + svg.substr(svg.find("</title>", at) + 8);
}

// Recordings of any length, read in parts on several threads, and several
// files as one recording.
class PlotAtScale : public Tools {
protected:
    std::string Plot(const std::vector<std::string>& args, const std::string& svg, DWORD exitCode = 0) {
        std::vector<std::string> all = {"plot"};
        all.insert(all.end(), args.begin(), args.end());
        all.insert(all.end(), {"--out", svg, "--force"});
        const auto r = hwtest::Run(Host, all, 120000);
        EXPECT_EQ(r.exitCode, exitCode) << r.err;
        return r.out + r.err;
    }
};

// The parts' results merge in the file's order: the chart is the same to
// the byte for any number of threads, and the first row that goes back is
// named by its line, counted across the parts.
TEST_F(PlotAtScale, EveryNumberOfThreadsDrawsTheSameChart) {
    const std::string csv = module.Folder() + "long.csv";
    const std::string text = LongRecording();
    ASSERT_GT(text.size(), 4u << 20) << "several parts";
    std::ofstream(csv, std::ios::binary) << text;
    std::string one;
    for (const char* threads : {"1", "2", "3", "8"}) {
        SCOPED_TRACE(threads);
        const std::string svg = module.Folder() + "long-" + threads + ".svg";
        const std::string said = Plot({csv, "--threads", threads}, svg);
        // Line 3 is the header; the row of 42600 seconds follows the 300 left out.
        EXPECT_NE(said.find(csv + ":" + std::to_string(3 + 42600 - 300 + 1) + ": time goes back from 2026-06-"),
                  std::string::npos)
            << said;
        EXPECT_EQ(said.find("so it does"), std::string::npos) << "one row goes back: " << said;
        EXPECT_NE(said.find("drew 20 sources from 42900 rows"), std::string::npos) << said;
        const std::string chart = hwtest::FileText(svg);
        if (one.empty()) {
            one = chart;
            EXPECT_NE(chart.find("no readings"), std::string::npos);
        } else {
            EXPECT_TRUE(chart == one) << "threads " << threads << " drew another chart";
        }
    }
    // The spike of one row lies at its own time, a part or more from the ends.
    const auto points = PointsOf(one, "S5");
    const auto spike = std::max_element(points.begin(), points.end(),
                                        [](const auto& a, const auto& b) { return a.second < b.second; });
    EXPECT_NEAR(spike->first, 30001.0 / 42599.0, 0.002);
    EXPECT_GT(spike->second, 55) << "the others lie below 45";
}

// The legend's mean is the exact mean of the readings, whatever the cuts: a
// fan's integers (a running mean in doubles gave 3219.9999999999995 for a
// week of them) and the readings in hundredths, read in parts on any number
// of threads, and the same rows in several files.
TEST_F(PlotAtScale, MeansAreExactWhereverTheRowsAreCut) {
    std::string preamble = "time,FAN (RPM),CPU (\xC2\xB0" "C)\n";
    std::string rows;
    const double start = *hwtools::ParseUtcTime("2026-06-01T00:00:00Z");
    const int fans[] = {1600, 3620, 4440, 3220, 3220, 2600, 2800, 4260};  // 3220 on average
    long hundredths = 0;
    const int count = 120000;
    for (int i = 0; i < count; ++i) {
        const int cpu = 3000 + (i * 37) % 1999;
        hundredths += cpu;
        char row[80];
        std::snprintf(row, sizeof row, ",%d,%d.%02d\n", fans[i % 8], cpu / 100, cpu % 100);
        rows += hwtools::FormatUtcTime(start + i * 1000.0) + row;
    }
    ASSERT_GT(rows.size(), 4u << 20) << "several parts";
    const std::string csv = module.Folder() + "fans.csv";
    std::ofstream(csv, std::ios::binary) << preamble + rows;
    std::string one;
    for (const char* threads : {"1", "2", "3", "8"}) {
        SCOPED_TRACE(threads);
        const std::string svg = module.Folder() + "fans-" + threads + ".svg";
        Plot({csv, "--threads", threads}, svg);
        const std::string chart = hwtest::FileText(svg);
        EXPECT_NE(chart.find("data-mean=\"3220\""), std::string::npos) << "the fan's exact mean";
        if (one.empty()) {
            one = chart;
        } else {
            EXPECT_TRUE(chart == one) << "threads " << threads << " drew another chart";
        }
    }
    const auto cpu = one.find("<text class=\"stats\"", one.find(">CPU ("));
    // Both exact in a double: one division is the nearest to the exact mean.
    EXPECT_EQ(NumberAfter(one, cpu, "data-mean"), static_cast<double>(hundredths) / (100.0 * count));
    // The same rows cut into files at odd places give the same chart.
    const std::string folder = module.Folder() + "cut\\";
    CreateDirectoryA(folder.c_str(), nullptr);
    std::size_t at = 0;
    for (const std::size_t cut : {std::size_t{333333}, std::size_t{1500001}, rows.size()}) {
        const std::size_t end = rows.find('\n', std::min(cut, rows.size() - 1)) + 1;
        std::ofstream(folder + "part-" + std::to_string(at) + ".csv", std::ios::binary)
            << preamble + rows.substr(at, end - at);
        at = end;
    }
    Plot({folder}, module.Folder() + "cut.svg");
    EXPECT_TRUE(Untitled(hwtest::FileText(module.Folder() + "cut.svg")) == Untitled(one))
        << "the rows in three files drew another chart";
}

// A fault anywhere in a long recording is named by its file and line, as the
// line reader counts them, however the file is cut into parts.
struct DeepFault {
    const char* name;
    std::size_t row;  // the row replaced, from 0
    std::string line;
    std::string message;
};

void PrintTo(const DeepFault& c, std::ostream* os) { *os << c.name; }

class PlotAFaultDeep : public PlotAtScale, public ::testing::WithParamInterface<DeepFault> {};

TEST_P(PlotAFaultDeep, InALongRecordingIsNamedWithItsLine) {
    const DeepFault& c = GetParam();
    const std::string csv = module.Folder() + "faulty.csv";
    const std::string good = LongRecording("\n");
    std::size_t at = good.find("\ntime") + 1;
    for (std::size_t k = 0; k <= c.row; ++k) {
        at = good.find('\n', at) + 1;
    }
    const std::size_t next = good.find('\n', at);
    std::ofstream(csv, std::ios::binary | std::ios::trunc)
        << good.substr(0, at) + c.line + good.substr(next == std::string::npos ? good.size() : next);
    for (const char* threads : {"1", "8"}) {
        const std::string said = Plot({csv, "--threads", threads}, module.Folder() + "faulty.svg", 6);
        EXPECT_NE(said.find(csv + ":" + std::to_string(3 + c.row + 1) + ": " + c.message), std::string::npos)
            << said;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, PlotAFaultDeep,
    ::testing::Values(
        DeepFault{"ARowShortOfAField", 30000, "2026-06-01T09:00:00.000Z,1", "expected 21 fields, found 2"},
        DeepFault{"AWordForANumber", 25000, "2026-06-01T09:00:00.000Z" + std::string(19, ',') + ",warm",
                  "'warm' in column 'S19' is not a number"},
        DeepFault{"ALineLongerThanAMebibyte", 12345, std::string((1 << 20) + 10, '7'), "line longer than 1 MiB"},
        DeepFault{"TheLastRow", 42899, "2026-06-01T11:", "expected 21 fields, found 1 in '2026-06-01T11:'"}),
    [](const ::testing::TestParamInfo<DeepFault>& c) { return std::string(c.param.name); });

// Parts are cut at fixed offsets: a line that starts right at a cut, one
// whose "\r" and "\n" lie either side of one, and comment lines across
// them lose no row and read no row twice.
TEST_F(PlotAtScale, RowsAtThePartsEdgesAreReadOnce) {
    const std::string plain = LongRecording();
    std::string cut = plain.substr(0, plain.find("\n2026") + 1);
    const std::size_t part = 1 << 20;
    std::size_t rows = 0;
    for (std::size_t at = cut.size(); at < plain.size(); ++rows) {
        const std::size_t end = plain.find('\n', at) + 1;
        const std::string row = plain.substr(at, end - at);
        at = end;
        // Before some rows, a comment that moves the row's start onto a
        // cut, or its "\n" just past one.
        const std::size_t next = (cut.size() / part + 1) * part;
        if (next - cut.size() < 4 * row.size() && next - cut.size() > row.size() + 3) {
            const bool onTheCut = (next / part) % 2 == 1;
            const std::size_t room = onTheCut ? next - cut.size() : next + 1 - row.size() - cut.size();
            cut += "#" + std::string(room - 3, ' ') + "\r\n";
        }
        cut += row;
    }
    ASSERT_GT(cut.size(), 4 * part);
    const std::string a = module.Folder() + "plain.csv", b = module.Folder() + "cut.csv";
    std::ofstream(a, std::ios::binary) << plain;
    std::ofstream(b, std::ios::binary) << cut;
    ASSERT_EQ(cut[2 * part - 1], '\r');
    ASSERT_EQ(cut[2 * part], '\n');
    ASSERT_EQ(cut.substr(part, 5), "2026-");
    const std::string plainSaid = Plot({a}, module.Folder() + "plain.svg");
    const std::string cutSaid = Plot({b}, module.Folder() + "cut.svg");
    EXPECT_NE(cutSaid.find("from " + std::to_string(rows) + " rows"), std::string::npos) << cutSaid;
    EXPECT_TRUE(Untitled(hwtest::FileText(module.Folder() + "plain.svg")) ==
                Untitled(hwtest::FileText(module.Folder() + "cut.svg")));
}

// Files of one recording, as record --rotate writes them, drawn as one: in
// the order of their rows' times whatever their names, from their names or
// their folder, with the gap between them a gap and their outages shaded.
TEST_F(PlotAtScale, SeveralFilesOrAFolderAreOneRecording) {
    const std::string folder = module.Folder() + "rotated\\";
    CreateDirectoryA(folder.c_str(), nullptr);
    const std::string preamble = "# hwsensors recording\r\n# source,0,CPU,\xC2\xB0" "C,-50,90,10\r\n"
                                 "time,CPU (\xC2\xB0" "C),+12V (V)\r\n";
    std::string whole = preamble;
    // Three files of 20 minutes each, the second with an outage and the
    // third after a pause of half an hour; named against their order.
    const char* names[] = {"c-first.csv", "a-second.csv", "b-third.csv"};
    for (int f = 0; f < 3; ++f) {
        std::string rows;
        for (int i = 0; i < 1200; ++i) {
            const int second = f * 1200 + i + (f == 2 ? 1800 : 0);
            rows += hwtools::FormatUtcTime(*hwtools::ParseUtcTime("2026-06-01T08:00:00Z") + second * 1000.0);
            // Decimals whose running mean would depend on where the files
            // cut the rows.
            char volts[16];
            std::snprintf(volts, sizeof volts, "%.2f", 11.5 + (second * 7 % 23) * 0.07);
            rows += f == 1 && i >= 500 && i < 560 ? ",," : "," + std::to_string(40 + second % 17) + "," + volts;
            rows += "\r\n";
        }
        std::ofstream(folder + names[f], std::ios::binary) << preamble + rows;
        whole += rows;
    }
    const std::string single = module.Folder() + "whole.csv";
    std::ofstream(single, std::ios::binary) << whole;
    Plot({single}, module.Folder() + "whole.svg");
    const std::string expected = Untitled(hwtest::FileText(module.Folder() + "whole.svg"));
    EXPECT_NE(expected.find("no readings"), std::string::npos);
    std::size_t runs = 0;
    std::vector<std::size_t> pieces;
    PointsOf(expected, "CPU", &pieces);
    runs = pieces.size();
    EXPECT_EQ(runs, 3u) << "broken at the outage and at the pause";

    const std::string svg = module.Folder() + "rotated.svg";
    for (const auto& args : std::vector<std::vector<std::string>>{
             {folder + names[0], folder + names[1], folder + names[2]},
             {folder + names[2], folder + names[0], folder + names[1]},
             {folder},
             {module.Folder() + "rotated"}}) {
        SCOPED_TRACE(args[0]);
        const std::string said = Plot(args, svg);
        EXPECT_NE(said.find("drew 2 sources from 3600 rows of 3 recordings"), std::string::npos) << said;
        EXPECT_EQ(said.find("time goes back"), std::string::npos) << said;
        const std::string chart = hwtest::FileText(svg);
        EXPECT_TRUE(Untitled(chart) == expected) << "not the chart of the files as one";
        EXPECT_NE(chart.find("<title>" + args[0]), std::string::npos);
    }
    // A file without rows (a rotation just begun) adds nothing.
    std::ofstream(folder + "d-empty.csv", std::ios::binary) << preamble;
    Plot({folder}, svg);
    EXPECT_TRUE(Untitled(hwtest::FileText(svg)) == expected);
    DeleteFileA((folder + "d-empty.csv").c_str());
}

// Files that are not one recording are named, with the line that differs,
// and so is an --out that is one of them.
TEST_F(PlotAtScale, RecordingsThatDoNotAgreeAreNamed) {
    const std::string folder = module.Folder() + "mixed\\";
    CreateDirectoryA(folder.c_str(), nullptr);
    const std::string a = folder + "a.csv", b = folder + "b.csv";
    const std::string rows = "2026-06-01T10:00:00.000Z,40,12\r\n2026-06-01T10:00:01.000Z,41,12\r\n";
    const std::string later = "2026-06-01T11:00:00.000Z,40,12\r\n2026-06-01T11:00:01.000Z,41,12\r\n";
    std::ofstream(a, std::ios::binary) << "# source,0,CPU,\xC2\xB0" "C,-50,90,10\r\ntime,CPU (\xC2\xB0" "C),+12V (V)\r\n" + rows;
    const struct {
        const char* what;
        std::string text;
        std::string message;
    } cases[] = {
        {"another column", "# source,0,CPU,\xC2\xB0" "C,-50,90,10\r\ntime,GPU (\xC2\xB0" "C),+12V (V)\r\n",
         b + ":2: this recording's columns differ from those of " + a +
             ": column 2 is 'GPU (\xC2\xB0" "C)' here, 'CPU (\xC2\xB0" "C)' there"},
        {"a column more", "\r\n\r\ntime,CPU (\xC2\xB0" "C),+12V (V),+5V (V)\r\n2026-06-01T11:00:00.000Z,1,2,3\r\n",
         b + ":3: this recording's columns differ from those of " + a + ": 3 columns here, 2 there"},
        {"a column fewer", "\r\n\r\ntime,CPU (\xC2\xB0" "C)\r\n2026-06-01T11:00:00.000Z,1\r\n",
         b + ":3: this recording's columns differ from those of " + a + ": 1 column here, 2 there"},
        {"another scale", "# source,0,CPU,\xC2\xB0" "C,0,100,10\r\ntime,CPU (\xC2\xB0" "C),+12V (V)\r\n",
         b + ":2: this recording's columns differ from those of " + a + ": the preamble gives 'CPU (\xC2\xB0" "C)' 0 to 100 (grid 10) here, -50 to 90 (grid 10) there"},
        {"no header", "# only a comment\r\n", b + ": the recording has no header"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const bool rowsToo = c.text.find("time,") != std::string::npos && c.text.find("T11:") == std::string::npos;
        std::ofstream(b, std::ios::binary | std::ios::trunc) << c.text + (rowsToo ? later : "");
        for (const auto& args : std::vector<std::vector<std::string>>{{a, b}, {b, a}, {folder}}) {
            const std::string said = Plot(args, module.Folder() + "mixed.svg", 6);
            EXPECT_NE(said.find(c.message), std::string::npos) << said;
        }
    }
    const std::string none = module.Folder() + "none\\";
    CreateDirectoryA(none.c_str(), nullptr);
    EXPECT_NE(Plot({none}, module.Folder() + "none.svg", 6).find(none + ": the folder holds no recordings (*.csv)"),
              std::string::npos);
    std::ofstream(b, std::ios::binary | std::ios::trunc) << "time,CPU (\xC2\xB0" "C),+12V (V)\r\n" + later;
    const auto r = hwtest::Run(Host, {"plot", a, b, "--out", b, "--force"});
    EXPECT_EQ(r.exitCode, 2u);
    EXPECT_NE(r.err.find("--out " + b + " is the recording " + b + "; plot never writes over its input"),
              std::string::npos)
        << r.err;
}

TEST_F(PlotAtScale, StatsGiveTheTimeAndThePeakMemory) {
    const std::string csv = module.Folder() + "stats.csv";
    std::ofstream(csv, std::ios::binary) << NoonHour();
    const std::string said = Plot({csv, "--stats"}, module.Folder() + "stats.svg");
    EXPECT_NE(said.find("sensorhost: plot took "), std::string::npos) << said;
    const auto at = said.find("; peak memory ");
    ASSERT_NE(at, std::string::npos) << said;
    EXPECT_GT(std::stod(said.substr(at + 14)), 1.0) << "megabytes: " << said;
    EXPECT_NE(said.find(" MB working set, "), std::string::npos) << said;
}

// A time of the right form that is none, in an option or a row, and a
// recording in another encoding: each says why, not only that it is none.
std::string NoonHourInUtf16() {
    std::string utf16 = "\xFF\xFE";
    for (const char c : NoonHour()) {
        utf16 += std::string{c, '\0'};
    }
    return utf16;
}

INSTANTIATE_TEST_SUITE_P(
    NoneAndWhy, PlotLacking,
    ::testing::Values(
        Lacking{"FromBefore1601", NoonHour(), {"--from", "1600-12-31T23:00:00Z"}, 2,
                "--from '1600-12-31T23:00:00Z' is not a time that a recording holds: times run from "
                "1601-01-01T00:00:00Z to 9999-12-31T23:59:59.999Z"},
        Lacking{"ToOnADayThatIsNone", NoonHour(), {"--to", "2026-02-30T00:00:00Z"}, 2,
                "--to '2026-02-30T00:00:00Z' is not a time: the calendar has no such day"},
        Lacking{"ARowBefore1601", NoonHour() + "1600-06-01T12:00:00.000Z,40,12\r\n", {}, 6,
                "FILE:63: '1600-06-01T12:00:00.000Z' is not a time that a recording holds: times run from 1601"},
        Lacking{"ARecordingInNotepadsUnicode", NoonHourInUtf16(), {}, 6,
                "FILE:1: the file is UTF-16 LE (Notepad's \"Unicode\"), and recordings are UTF-8 text: save it again "
                "as UTF-8"}),
    [](const ::testing::TestParamInfo<Lacking>& c) { return std::string(c.param.name); });

}  // namespace
