// Alarms as units: the grammar's hold and margin, when a tracker starts and
// ends an alarm over a series of readings, and the configuration file's
// [Thresholds] section read from the bytes an editor saves.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "catalog/module_config.h"
#include "common/alarm.h"
#include "common/alarm_tracker.h"
#include "common/thresholds.h"

namespace {

using hwtools::AlarmChange;
using hwtools::AlarmTracker;
using hwtools::Comparison;

// --- the grammar ---

struct GrammarCase {
    // The line goes to ParseAlarm as it stands, and an accepted rule must give it back in its text
    // byte for byte, trailing blanks and line end included.
    const char* text;
    bool ok;
    // This and the three numbers are compared only in rows whose ok is true; refused rows fill
    // them with Above and zeros that no check reads.
    Comparison comparison;
    double threshold, hold, margin;
    const char* error;  // a part of the reason, when refused
};

class HoldAndMargin : public ::testing::TestWithParam<GrammarCase> {};

TEST_P(HoldAndMargin, AreReadAfterTheNumberOrRefusedWithTheirReason) {
    const GrammarCase& c = GetParam();
    // PrintToString writes a tab or a line end as an escape, so a failing row can be told from its
    // neighbours in the log.
    SCOPED_TRACE(::testing::PrintToString(std::string(c.text)));
    const hwtools::ParsedAlarm a = hwtools::ParseAlarm(c.text);
    // Fatal on purpose: below this line either the rule is dereferenced or the reason is searched,
    // and each exists only if the outcome is the expected one.
    ASSERT_EQ(a.rule.has_value(), c.ok) << a.error;
    if (c.ok) {
        // Every accepted row names the same source, so the row with a blank before its ">=" also
        // proves that this blank is not part of the name.
        EXPECT_EQ(a.rule->source, "CPU package");
        EXPECT_EQ(a.rule->comparison, c.comparison);
        EXPECT_DOUBLE_EQ(a.rule->threshold, c.threshold);
        EXPECT_DOUBLE_EQ(a.rule->holdSeconds, c.hold);
        EXPECT_DOUBLE_EQ(a.rule->margin, c.margin);
        EXPECT_EQ(a.rule->text, c.text);
    } else {
        // Only a part is looked for, so the rest of the message can be reworded without touching
        // the table.
        EXPECT_NE(a.error.find(c.error), std::string::npos) << a.error;
    }
}

// Hold and margin may come in either order, in any case, with runs of blanks or a tab between
// them. An unknown word straight after the threshold counts as part of the number ('85 for 10'),
// while one after a complete hold is named alone ('soon'). "margin -0" is refused although -0
// equals 0, so the sign itself counts, not a comparison with zero. 1e400 is beyond a double's
// range, and 0x10 is a form that strtod would accept but the grammar does not.
INSTANTIATE_TEST_SUITE_P(
    Alarm, HoldAndMargin,
    ::testing::Values(
        GrammarCase{"CPU package>85", true, Comparison::Above, 85, 0, 0, ""},
        GrammarCase{"CPU package>85 hold 10", true, Comparison::Above, 85, 10, 0, ""},
        GrammarCase{"CPU package>85 margin 3", true, Comparison::Above, 85, 0, 3, ""},
        GrammarCase{"CPU package>85 hold 10 margin 3", true, Comparison::Above, 85, 10, 3, ""},
        GrammarCase{"CPU package >= 85\tmargin  2.5   HOLD 0.25 ", true, Comparison::AtLeast, 85, 0.25, 2.5, ""},
        GrammarCase{"CPU package<500 hold 0 margin 0", true, Comparison::Below, 500, 0, 0, ""},
        GrammarCase{"CPU package<=-5 margin 1e1\r\n", true, Comparison::AtMost, -5, 0, 10, ""},
        GrammarCase{"CPU package>85 hold", false, Comparison::Above, 0, 0, 0, "has no number after its 'hold'"},
        GrammarCase{"CPU package>85 margin", false, Comparison::Above, 0, 0, 0, "has no number after its 'margin'"},
        GrammarCase{"CPU package>85 hold -1", false, Comparison::Above, 0, 0, 0, "'-1' as its hold: it cannot be negative"},
        GrammarCase{"CPU package>85 margin -0", false, Comparison::Above, 0, 0, 0, "cannot be negative"},
        GrammarCase{"CPU package>85 hold nan", false, Comparison::Above, 0, 0, 0, "'nan' as its hold, which is not a number"},
        GrammarCase{"CPU package>85 margin inf", false, Comparison::Above, 0, 0, 0, "'inf' as its margin, which is not"},
        GrammarCase{"CPU package>85 hold 1e400", false, Comparison::Above, 0, 0, 0, "which is not a number"},
        GrammarCase{"CPU package>85 hold 10s", false, Comparison::Above, 0, 0, 0, "'10s' as its hold"},
        GrammarCase{"CPU package>85 hold 0x10", false, Comparison::Above, 0, 0, 0, "'0x10' as its hold"},
        GrammarCase{"CPU package>85 hold 1 hold 2", false, Comparison::Above, 0, 0, 0, "gives its hold twice"},
        GrammarCase{"CPU package>85 margin 1 MARGIN 2", false, Comparison::Above, 0, 0, 0, "gives its margin twice"},
        GrammarCase{"CPU package>85 for 10", false, Comparison::Above, 0, 0, 0, "'85 for 10', which is not a number"},
        GrammarCase{"CPU package>85 hold 10 soon", false, Comparison::Above, 0, 0, 0, "has 'soon' where only"},
        GrammarCase{"CPU package>hold 10", false, Comparison::Above, 0, 0, 0, "'hold 10', which is not a number"},
        GrammarCase{"CPU package> hold margin 1", false, Comparison::Above, 0, 0, 0, "'hold', which is not a number"},
        GrammarCase{"CPU package>85hold 10", false, Comparison::Above, 0, 0, 0, "'85hold 10', which is not"}));

// For an upper limit the margin is subtracted, for a lower one added: 85 with margin 3 gives 82,
// 500 with margin 50 gives 550. The boundary takes the opposite strictness of the comparison:
// ">85" has recovered at exactly 82, ">=85" only below it. NaN is never a recovery, whatever the
// rule.
TEST(AlarmRecovery, IsTheThresholdMovedBackByTheMargin) {
    // The optional is dereferenced without a check, so every rule in this table has to be one the
    // grammar accepts.
    const auto rule = [](const char* text) { return *hwtools::ParseAlarm(text).rule; };
    struct Case {
        const char* rule;
        double value;
        bool recovered;
    } const cases[] = {
        {"A>85 margin 3", 82.01, false}, {"A>85 margin 3", 82, true},    {"A>=85 margin 3", 82, false},
        {"A>=85 margin 3", 81.99, true}, {"A<500 margin 50", 549, false}, {"A<500 margin 50", 550, true},
        {"A<=500 margin 50", 550, false}, {"A<=500 margin 50", 550.5, true}, {"A>85", 85, true},
        {"A>85", 85.5, false},           {"A<500", 500, true},            {"A>85 margin 3", NAN, false},
    };
    // The checks are not fatal, so one run reports every row that is wrong.
    for (const Case& c : cases) {
        EXPECT_EQ(hwtools::Recovered(rule(c.rule), c.value), c.recovered) << c.rule << " at " << c.value;
    }
}

// --- the tracker, row by row ---

struct Row {
    // The tracker is handed its time with each reading, so a hold of 10 seconds is tested without
    // waiting.
    double seconds;
    // NaN stands for a reading that is missing.
    double value;
    AlarmChange change;  // what this reading does
};

struct SeriesCase {
    // Becomes the end of the test's name, so it may hold only letters, digits and underscores and
    // must be unique in the table.
    const char* name;
    const char* rule;
    // Fed in this order to one tracker, so what a row expects depends on the rows before it.
    std::vector<Row> rows;
};

class AlarmSeries : public ::testing::TestWithParam<SeriesCase> {};

TEST_P(AlarmSeries, StartsAndEndsExactlyWhereExpected) {
    const SeriesCase& c = GetParam();
    // One tracker lives through the whole series, since a running alarm and a pending hold are
    // both carried from reading to reading. The rule must parse, as the optional is not checked.
    AlarmTracker tracker(*hwtools::ParseAlarm(c.rule).rule);
    bool holds = false;
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
        const Row& r = c.rows[i];
        EXPECT_EQ(tracker.Feed(r.seconds, r.value), r.change) << "row " << i << ": " << r.value << " at " << r.seconds;
        // The expected state is worked out from the expected changes: Started sets it, Ended
        // clears it, None leaves it. In the margin series, 86 starts the alarm, 84 changes nothing
        // and must still report true, and 82 makes it false.
        holds = r.change == AlarmChange::Started ? true : r.change == AlarmChange::Ended ? false : holds;
        EXPECT_EQ(tracker.Holds(), holds) << "row " << i;
    }
}

// Both the hold and the recovery have to cope with this value, for which every ordered comparison
// is false.
const double Gap = NAN;
constexpr AlarmChange No = AlarmChange::None, Start = AlarmChange::Started, End = AlarmChange::Ended;

INSTANTIATE_TEST_SUITE_P(
    Alarm, AlarmSeries,
    ::testing::Values(
        SeriesCase{"NoHoldNoMarginFollowsTheThreshold",
                   "T>85",
                   {{0, 80, No}, {1, 86, Start}, {2, 85.5, No}, {3, 85, End}, {4, 86, Start}, {5, 84, End}}},
        SeriesCase{"HoldStartsAtTheReadingThatMeetsIt",
                   "T>85 hold 10",
                   {{0, 86, No}, {5, 90, No}, {9.9, 90, No}, {10, 90, Start}, {11, 90, No}}},
        SeriesCase{"ASpikeShorterThanTheHoldStartsNothing",
                   "T>85 hold 10",
                   {{0, 86, No}, {9, 99, No}, {10, 85, No}, {11, 86, No}, {20, 86, No}, {21, 86, Start}}},
        SeriesCase{"MarginKeepsTheAlarmUntilTheValueIsBackByIt",
                   "T>85 margin 3",
                   {{0, 86, Start}, {1, 84, No}, {2, 82.5, No}, {3, 86, No}, {4, 82.01, No}, {5, 82, End},
                    {6, 84, No}, {7, 85.01, Start}}},
        SeriesCase{"BelowWithMarginEndsAtThresholdPlusMargin",
                   "FAN0<500 hold 2 margin 50",
                   {{0, 600, No}, {1, 400, No}, {2, 0, No}, {3, 0, Start}, {4, 520, No}, {5, 549, No},
                    {6, 550, End}, {7, 499, No}, {8, 499, No}, {9, 499, Start}}},
        SeriesCase{"AnAlarmHoldsThroughAGapAndTheFirstReadingAfterItDecides",
                   "T>85 margin 3",
                   {{0, 90, Start}, {1, Gap, No}, {60, Gap, No}, {61, 84, No}, {62, Gap, No}, {63, 82, End}}},
        SeriesCase{"AGapRestartsAPendingHold",
                   "T>85 hold 10",
                   {{0, 90, No}, {8, Gap, No}, {9, 90, No}, {18, 90, No}, {19, 90, Start}}},
        SeriesCase{"AGapNeverStartsOrEndsWithoutAHold",
                   "T<500",
                   {{0, Gap, No}, {1, 400, Start}, {2, Gap, No}, {3, 400, No}, {4, 500, End}, {5, Gap, No}}},
        SeriesCase{"AtLeastWithHoldZeroStartsAtTheThresholdItself",
                   "T>=85 hold 0 margin 0",
                   {{0, 85, Start}, {1, 85, No}, {2, 84.99, End}}}),
    [](const auto& param) { return std::string(param.param.name); });

// --- the section, from the file's bytes ---

// What the tools read of a file: the module's own decoding, then the section.
hwtools::ThresholdSection SectionOf(const std::string& bytes) {
    const hwsensors::ModuleConfig config(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    // Not an ASSERT, because those return without a value and cannot stand in a function that
    // returns one.
    EXPECT_EQ(config.ReadError(), 0u);
    // The length is passed along, so a NUL inside the text does not end it. The config dies on
    // return, so the section must not refer to its text.
    return hwtools::ReadThresholdSection(config.Text(), config.TextLength());
}

// Expects bare line feeds: "a\nb" with "\r\n" gives "a\r\nb", but a carriage return already there
// would be kept beside the new one.
std::string WithLineEnds(const std::string& lf, const std::string& end) {
    std::string out;
    for (const char c : lf) {
        out += c == '\n' ? end : std::string(1, c);
    }
    return out;
}

struct Encoding {
    const char* name;
    // A plain function pointer, which a lambda converts to only as long as it captures nothing.
    std::string (*encode)(const std::string& lfText);
};

// Right for ASCII alone, where the low byte is the character and the high byte is zero: 'A'
// becomes 41 00. The first two bytes are the byte order mark.
std::string Utf16Le(const std::string& ascii) {
    std::string out = "\xFF\xFE";
    for (const char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

const Encoding Encodings[] = {
    {"LF", [](const std::string& t) { return t; }},
    {"CRLF", [](const std::string& t) { return WithLineEnds(t, "\r\n"); }},
    {"CR", [](const std::string& t) { return WithLineEnds(t, "\r"); }},
    {"BOM_LF", [](const std::string& t) { return "\xEF\xBB\xBF" + t; }},
    {"BOM_CRLF", [](const std::string& t) { return "\xEF\xBB\xBF" + WithLineEnds(t, "\r\n"); }},
    {"UTF16_CRLF", [](const std::string& t) { return Utf16Le(WithLineEnds(t, "\r\n")); }},
};

class ThresholdSectionIn : public ::testing::TestWithParam<Encoding> {};

// Line numbers count from 1 over the whole file, including comments, empty lines and other
// sections. A bad line does not stop the reading: it becomes a problem, and the rules around it
// still count.
TEST_P(ThresholdSectionIn, GivesEveryRuleAndEveryBadLineWithItsLineNumber) {
    const std::string file =
        "; a comment above every section\n"       // 1
        "CPU>1\n"                                  // 2: in no section
        "[TEMPS]\n"                                // 3
        "Temp0=CPU package\n"                      // 4
        "[thresholds]\n"                           // 5: any case
        "CPU package>85 hold 10 margin 3\n"        // 6
        "; FAN0<500\n"                             // 7
        "# VIN0>13\n"                              // 8
        "\n"                                       // 9
        "  FAN0 < 500 margin 50  \n"               // 10
        "+12 V>=12.6\n"                            // 11: '=' in the line
        "GPU = edge>90\n"                          // 12: '=' in the name
        "CPU package>hot\n"                        // 13
        "CPU package\n"                            // 14
        "FAN1<300 hold -5\n"                       // 15
        "Temp1=Board\n"                            // 16: a key line, not a rule
        "[VOLTS]\n"                                // 17
        "VIN0=+12 V\n"                             // 18
        "[THRESHOLDS]\n"                           // 19: a second one
        "VIN1>2\n";                                // 20
    const hwtools::ThresholdSection s = SectionOf(GetParam().encode(file));
    EXPECT_EQ(s.header, 5u);
    struct Expected {
        std::size_t line;
        const char* source;
        double threshold, hold, margin;
        const char* text;
    } const rules[] = {
        {6, "CPU package", 85, 10, 3, "CPU package>85 hold 10 margin 3"},
        {10, "FAN0", 500, 0, 50, "FAN0 < 500 margin 50"},
        {11, "+12 V", 12.6, 0, 0, "+12 V>=12.6"},
        {12, "GPU = edge", 90, 0, 0, "GPU = edge>90"},
    };
    // Fatal, since the loop below indexes the section's rules by the length of this table.
    ASSERT_EQ(s.rules.size(), std::size(rules));
    for (std::size_t i = 0; i < std::size(rules); ++i) {
        EXPECT_EQ(s.rules[i].line, rules[i].line);
        EXPECT_EQ(s.rules[i].rule.source, rules[i].source);
        EXPECT_DOUBLE_EQ(s.rules[i].rule.threshold, rules[i].threshold);
        EXPECT_DOUBLE_EQ(s.rules[i].rule.holdSeconds, rules[i].hold);
        EXPECT_DOUBLE_EQ(s.rules[i].rule.margin, rules[i].margin);
        EXPECT_EQ(s.rules[i].rule.text, rules[i].text) << "the line, blanks and line end dropped";
    }
    struct Problem {
        std::size_t line;
        const char* part;
    } const problems[] = {
        {13, "'CPU package>hot' compares with 'hot', which is not a number"},
        {14, "'CPU package' is no alarm"},
        {15, "'FAN1<300 hold -5' has '-5' as its hold: it cannot be negative"},
        {16, "'Temp1=Board' is no alarm"},
        {19, "a second [Thresholds]: its lines are never read"},
    };
    ASSERT_EQ(s.problems.size(), std::size(problems));
    for (std::size_t i = 0; i < std::size(problems); ++i) {
        EXPECT_EQ(s.problems[i].line, problems[i].line);
        EXPECT_NE(s.problems[i].message.find(problems[i].part), std::string::npos) << s.problems[i].message;
    }
}

INSTANTIATE_TEST_SUITE_P(Alarm, ThresholdSectionIn, ::testing::ValuesIn(Encodings),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(ThresholdSection, NamesOutsideAsciiArriveInUtf8FromEveryEncoding) {
    // A hex escape takes in every hex digit that follows it; here each run ends at a blank or at
    // '>', so none swallows a character of the name.
    const std::string utf8Rule = "Caf\xC3\xA9 \xE6\xB8\xA9\xE5\xBA\xA6>70";  // "Café 温度>70"
    // UTF-8 (with and without its mark) and UTF-16 say the same characters.
    std::string utf16 = "\xFF\xFE";
    // The u16string leaves out the literal's closing NUL, which a loop over the array itself would
    // add to the file. Each unit is written low byte first, so U+6E29 becomes 29 6E.
    for (const char16_t c : std::u16string(u"[Thresholds]\r\nCaf\u00E9 \u6E29\u5EA6>70\r\n")) {
        utf16 += static_cast<char>(c & 0xFF);
        utf16 += static_cast<char>(c >> 8);
    }
    // The second text has no line end after its rule, so the last line must be read without one.
    for (const std::string& bytes : {"[Thresholds]\n" + utf8Rule + "\n", "\xEF\xBB\xBF[Thresholds]\r\n" + utf8Rule, utf16}) {
        const hwtools::ThresholdSection s = SectionOf(bytes);
        ASSERT_EQ(s.rules.size(), 1u) << (s.problems.empty() ? "" : s.problems[0].message);
        EXPECT_EQ(s.rules[0].rule.source, "Caf\xC3\xA9 \xE6\xB8\xA9\xE5\xBA\xA6");
        EXPECT_EQ(s.rules[0].line, 2u);
    }
    // ANSI, as the module reads a file that is not UTF-8.
    if (GetACP() == 1252) {
        // E9 followed by '>' is not valid UTF-8, so the file is read in the system's code page.
        // Only 1252 is tested, as the same byte can be another character elsewhere.
        const hwtools::ThresholdSection s = SectionOf("[Thresholds]\r\nCaf\xE9>70\r\n");
        ASSERT_EQ(s.rules.size(), 1u);
        EXPECT_EQ(s.rules[0].rule.source, "Caf\xC3\xA9");
    }
    // A character beyond the BMP, and a lone surrogate that no encoder
    // should pass on as it is.
    const wchar_t text[] = L"[Thresholds]\n\xD83D\xDE00>1\n\xD800>2\n";
    // Calls the reader directly, past the decoding of bytes, so the lone surrogate reaches it
    // unchanged. The 1 taken off is the literal's closing NUL.
    const hwtools::ThresholdSection s = hwtools::ReadThresholdSection(text, std::size(text) - 1);
    ASSERT_EQ(s.rules.size(), 2u);
    // The pair D83D DE00 is the one character U+1F600, four bytes in UTF-8.
    EXPECT_EQ(s.rules[0].rule.source, "\xF0\x9F\x98\x80");
    // The lone surrogate arrives as U+FFFD, the replacement character, and its line is still a
    // rule.
    EXPECT_EQ(s.rules[1].rule.source, "\xEF\xBF\xBD");
}

// Having no section is a normal state and not an error: an empty file, another section, a name
// that only begins alike, a section of comments and a header without its '[' all give empty lists.
TEST(ThresholdSection, AFileWithoutOneHasNoRulesAndNothingWrong) {
    for (const std::string& bytes :
         {std::string(), std::string("[TEMPS]\nTemp0=CPU\n"), std::string("[Thresholds2]\nCPU>1\n"),
          std::string("[Thresholds]\n; only a comment\n"), std::string("Thresholds]\nCPU>1\n")}) {
        const hwtools::ThresholdSection s = SectionOf(bytes);
        EXPECT_TRUE(s.rules.empty() && s.problems.empty()) << bytes;
    }
    // The reader's own rule for a header: the name between '[' and the last
    // ']', blanks around it dropped, whatever follows it.
    const hwtools::ThresholdSection s = SectionOf("[ Thresholds ] ; ours\nCPU>1\n[x]\nCPU>2\n");
    EXPECT_EQ(s.header, 1u);
    ASSERT_EQ(s.rules.size(), 1u);
    EXPECT_EQ(s.rules[0].rule.threshold, 1);
}

TEST(ThresholdSection, ALineHoldingANulIsRefusedNotCut) {
    // The NUL is added as a char because a literal would end at it when made into a string, and
    // "\05" would be read as a single octal escape.
    const std::string bytes = std::string("[Thresholds]\nCPU>8") + '\0' + "5\n";
    const hwtools::ThresholdSection s = SectionOf(bytes);
    // Cut at the NUL, the line would pass as "CPU>8", a valid rule with a wrong threshold.
    EXPECT_TRUE(s.rules.empty());
    ASSERT_EQ(s.problems.size(), 1u);
    EXPECT_EQ(s.problems[0].line, 2u);
    EXPECT_NE(s.problems[0].message.find("holds a NUL character"), std::string::npos) << s.problems[0].message;
}

}  // namespace
