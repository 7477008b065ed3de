// The one recording reader and writer that record, --append, plot and
// replay share: what it accepts, what it refuses and why, and that what the
// writer writes reads back as it was.
#include <gtest/gtest.h>

#include <windows.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <limits>
#include <string>
#include <vector>

#include "common/csv.h"
#include "common/line_splitter.h"
#include "common/numbers.h"
#include "common/recording.h"
#include "common/text.h"

using hwtools::RecordingError;
using hwtools::RecordingReader;

namespace {

const hwsensors::KindInfo& Temps = hwsensors::Kinds[0];
const hwsensors::KindInfo& Volts = hwsensors::Kinds[1];
const hwsensors::KindInfo& Fans = hwsensors::Kinds[2];

// Splits text as a file reader does (at "\n") and reads every line.
RecordingReader ReadAll(const std::string& text, std::vector<std::vector<double>>* rows = nullptr,
                        std::vector<double>* times = nullptr) {
    RecordingReader reader;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        if (reader.Take(std::string_view(text).substr(start, end - start)) == RecordingReader::Line::Row) {
            if (rows != nullptr) {
                rows->push_back(reader.Values());
            }
            if (times != nullptr) {
                times->push_back(reader.Time());
            }
        }
        start = end + 1;
    }
    return reader;
}

// The first line that the reader refuses, and why.
std::string RefusalOf(const std::string& text) {
    try {
        ReadAll(text);
    } catch (const RecordingError& e) {
        return e.message;
    }
    return "";
}

TEST(Recording, WhatTheWriterWritesReadsBackAsItWas) {
    const std::vector<hwtools::RecordedColumn> columns = {
        hwtools::ColumnFor(Temps, 0, "CPU, \"package\"", -50, 90, 10),
        hwtools::ColumnFor(Volts, 0, "+12V (rail)", -15, 15, 2.5),
        hwtools::ColumnFor(Fans, 0, "Pump", 1500, 4500, 100),
        hwtools::ColumnFor(Temps, 1, "GPU", 0.1f, 0.3f, 0.05f),  // floats whose shortest text is short
        hwtools::ColumnFor(Fans, 1, "", 0, 3000, 250),           // a configuration's "FAN1=": no name
    };
    const std::vector<double> values = {45.5, -12.0625, 1800, std::numeric_limits<double>::quiet_NaN(), 900};
    std::string text = hwtools::RecordingPreamble(columns) + hwtools::RecordingHeader(columns) +
                       hwtools::RecordingRow("2026-12-18T09:30:00.250Z", values);
    EXPECT_NE(text.find("# source,3,GPU,\xC2\xB0" "C,0.1,0.3,0.05\n"), std::string::npos) << text;

    std::vector<std::vector<double>> rows;
    std::vector<double> times;
    const RecordingReader reader = ReadAll(text, &rows, &times);
    ASSERT_EQ(reader.Columns().size(), 5u);
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const auto& c = reader.Columns()[i];
        EXPECT_EQ(c.name, columns[i].name);
        EXPECT_EQ(c.kind, columns[i].kind);
        EXPECT_EQ(c.slot, columns[i].slot);
        EXPECT_EQ(c.lower, columns[i].lower);
        EXPECT_EQ(c.upper, columns[i].upper);
        EXPECT_EQ(c.grid, columns[i].grid);
    }
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], 45.5);
    EXPECT_EQ(rows[0][1], -12.0625);
    EXPECT_EQ(rows[0][2], 1800);
    EXPECT_TRUE(std::isnan(rows[0][3])) << "a value that is not finite is an empty cell, and reads as none";
    EXPECT_EQ(rows[0][4], 900);
    EXPECT_EQ(hwtools::FormatUtcTime(times[0]), "2026-12-18T09:30:00.250Z");
}

// What Notepad makes of a recording: CRLF line ends and a byte-order mark;
// and blanks that people leave around fields. All of them read alike.
TEST(Recording, ReadsCrlfAByteOrderMarkAndBlanksAlike) {
    const std::string plain =
        "# source,0,CPU,\xC2\xB0" "C,-50,90,10\n"
        "time,CPU (\xC2\xB0" "C),Fan (RPM)\n"
        "2026-01-01T00:00:00Z,40,1000\n"
        "\n"
        "# a note\n"
        "2026-01-01T00:00:01Z,41,\n";
    std::string notepad = "\xEF\xBB\xBF";
    for (const char c : plain) {
        notepad += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    std::string blanks = plain;
    blanks.replace(blanks.find("40,1000"), 7, " 40 ,\t1000 ");
    for (const std::string& text : {plain, notepad, blanks}) {
        std::vector<std::vector<double>> rows;
        const RecordingReader reader = ReadAll(text, &rows);
        ASSERT_EQ(reader.Columns().size(), 2u);
        EXPECT_EQ(reader.Columns()[0].name, "CPU");
        EXPECT_TRUE(reader.Columns()[0].HasScale());
        EXPECT_EQ(reader.Columns()[0].upper, 90);
        EXPECT_FALSE(reader.Columns()[1].HasScale()) << "the preamble describes only the first source";
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[0], (std::vector<double>{40, 1000}));
        EXPECT_EQ(rows[1][0], 41);
        EXPECT_TRUE(std::isnan(rows[1][1]));
    }
}

// A preamble that makes no scale leaves the column without one, rather than
// handing plot a range of zero, NaN or infinity.
TEST(Recording, APreambleThatMakesNoScaleGivesNone) {
    struct Case {
        const char* limits;
        bool scale;
    };
    const Case cases[] = {
        {"-50,90,10", true},
        {"1e20,1.0000000000000002e20,1", false}, // one float: scales are the module's floats
        {"1e20,1.00001e20,1", true},             // a range far below the grid is still one; plot copes
        {"90,-50,10", false},                    // upside down
        {"5,5,1", false},                        // no range
        {"-50,90,0", false},                     // no grid step
        {"-50,90,-1", false},
        {"-1.7e308,1.7e308,1", false},           // a range beyond the doubles
        {"-50,1e400,10", false},                 // a number beyond the doubles
        {"-50,1e300,10", false},                 // a double beyond the floats
        {"nan,90,10", false},
        {"-50,inf,10", false},
        {"-50,90", false},                       // a field short
        {",,", false},
    };
    for (const Case& c : cases) {
        const std::string text = std::string("# source,0,T,\xC2\xB0" "C,") + c.limits + "\ntime,T (\xC2\xB0" "C)\n";
        EXPECT_EQ(ReadAll(text).Columns()[0].HasScale(), c.scale) << c.limits;
    }
    // A preamble line describes the column of its INDEX and unit only.
    const RecordingReader other = ReadAll("# source,1,F,RPM,0,10,1\n# source,0,T,V,0,10,1\ntime,T (\xC2\xB0" "C),F (RPM)\n");
    EXPECT_FALSE(other.Columns()[0].HasScale()) << "its unit is another";
    EXPECT_TRUE(other.Columns()[1].HasScale());
}

// The thresholds of a recording's alarms, which plot draws: what record
// writes reads back to the same doubles, in a file as Notepad saves it too.
TEST(Recording, ThresholdsReadBackBesideTheirSourceOnly) {
    std::vector<hwtools::RecordedColumn> columns = {
        hwtools::ColumnFor(Temps, 0, "CPU", -50, 90, 10),
        hwtools::ColumnFor(Fans, 0, "Pump", 1500, 4500, 100),
        hwtools::ColumnFor(Volts, 0, "+12V", -15, 15, 2.5),
    };
    columns[0].thresholds = {{true, 85.5}};
    columns[1].thresholds = {{false, 500}, {true, 4400}};
    columns[2].thresholds = {{true, std::numeric_limits<double>::infinity()}};  // no line at all
    const std::string written = hwtools::RecordingPreamble(columns) + hwtools::RecordingHeader(columns);
    EXPECT_NE(written.find("# threshold,0,>,85.5\n# threshold,1,<,500\n# threshold,1,>,4400\n"), std::string::npos)
        << written;
    std::string notepad = "\xEF\xBB\xBF";
    for (const char c : written) {
        notepad += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    for (const std::string& text : {written, notepad}) {
        const RecordingReader reader = ReadAll(text);
        ASSERT_EQ(reader.Columns().size(), 3u);
        ASSERT_EQ(reader.Columns()[0].thresholds.size(), 1u);
        EXPECT_TRUE(reader.Columns()[0].thresholds[0].above);
        EXPECT_EQ(reader.Columns()[0].thresholds[0].value, 85.5);
        ASSERT_EQ(reader.Columns()[1].thresholds.size(), 2u);
        EXPECT_FALSE(reader.Columns()[1].thresholds[0].above);
        EXPECT_EQ(reader.Columns()[1].thresholds[0].value, 500);
        EXPECT_TRUE(reader.Columns()[1].thresholds[1].above);
        EXPECT_EQ(reader.Columns()[1].thresholds[1].value, 4400);
        EXPECT_TRUE(reader.Columns()[2].thresholds.empty());
    }
    EXPECT_EQ(hwtools::RecordingPreamble({hwtools::ColumnFor(Temps, 0, "CPU", -50, 90, 10)}).find("threshold"),
              std::string::npos)
        << "a recording without alarms says nothing of thresholds";

    // Lines that do not parse, or that no source line of the same INDEX and
    // unit stands beside, are passed over as a bad scale is; after the header
    // such a line is a comment.
    const std::string header = "time,T (\xC2\xB0" "C)\n";
    const std::string source = "# source,0,T,\xC2\xB0" "C,-50,90,10\n";
    for (const char* line : {"# threshold,0,>=,85", "# threshold,0,>", "# threshold,0,>,85,9", "# threshold,x,>,85",
                             "# threshold,0,>,nan", "# threshold,0,>,1e400", "# threshold,-1,<,5",
                             "# threshold,1,>,85"}) {
        EXPECT_TRUE(ReadAll(source + line + "\n" + header).Columns()[0].thresholds.empty()) << line;
    }
    EXPECT_TRUE(ReadAll("# threshold,0,>,85\n" + header).Columns()[0].thresholds.empty()) << "no source line";
    EXPECT_TRUE(ReadAll(source + header + "# threshold,0,>,85\n").Columns()[0].thresholds.empty())
        << "after the header";
    EXPECT_EQ(ReadAll(source + " # threshold, 0 , < , 5 \n" + header).Columns()[0].thresholds.size(), 1u)
        << "blanks around fields, as everywhere in the file";
}

TEST(Recording, NamesWhatItRefusesAndWhy) {
    struct Case {
        std::string text;
        std::string reason;
    };
    const std::string header = "time,T (\xC2\xB0" "C),F (RPM)\n";
    std::string many = "time";
    for (int i = 0; i < 33; ++i) {
        many += ",V" + std::to_string(i) + " (V)";
    }
    const Case cases[] = {
        {"time,T (K)\n", "has the unit 'K'; the units are \xC2\xB0" "C, V and RPM"},
        {"time,T (\xB0" "C)\n", "has the unit '\\xB0C'"},  // the ANSI byte, not UTF-8
        {"time,Temperature\n", "unknown column 'Temperature'"},
        {"temp0,temp07\n", "unknown column 'temp07'"},
        {"temp0,temp32\n", "unknown column 'temp32'"},
        {"time,,F (RPM)\n", "an empty column name"},
        {"time\n", "a header without sensor columns"},
        {"temp0,A (\xC2\xB0" "C)\n", "is the temp0 of column 'temp0' again"},
        {many + "\n", "more than 32 columns of volts"},
        {header + "2026-01-01T00:00:00Z,1\n", "expected 3 fields, found 2"},
        {header + "2026-01-01T00:00:00Z,1,2,3\n", "expected 3 fields, found 4"},
        {header + "2026-01-01 00:00:00,1,2\n", "'2026-01-01 00:00:00' is not a time"},
        {header + "2026-02-30T00:00:00Z,1,2\n", "is not a time"},
        {header + "2026-01-01T00:00:00Z,nan,2\n", "'nan' in column 'T' is not a number"},
        {header + "2026-01-01T00:00:00Z,1,inf\n", "'inf' in column 'F' is not a number"},
        {header + "2026-01-01T00:00:00Z,1e400,2\n", "'1e400' in column 'T' is not a number"},
        {header + "2026-01-01T00:00:00Z,1,2,5\r\n", "found 4"},
        {header + "2026-01-01T00:00:00Z,0x10,2\n", "'0x10' in column 'T' is not a number"},
    };
    for (const Case& c : cases) {
        const std::string refusal = RefusalOf(c.text);
        EXPECT_NE(refusal.find(c.reason), std::string::npos) << c.text << "\nrefused with: " << refusal;
    }
    EXPECT_EQ(RefusalOf("# only comments\n\n"), "");
}

TEST(Recording, SlotColumnsNeedNoTimeAndNamesNeedNoSlots) {
    std::vector<std::vector<double>> rows;
    const RecordingReader slots = ReadAll("temp0,volt31,fan1\r\n1,-2.5,3\r\n", &rows);
    EXPECT_FALSE(slots.HasTime());
    ASSERT_EQ(slots.Columns().size(), 3u);
    EXPECT_EQ(slots.Columns()[1].kind, &Volts);
    EXPECT_EQ(slots.Columns()[1].slot, 31);
    EXPECT_EQ(rows[0], (std::vector<double>{1, -2.5, 3}));
    EXPECT_TRUE(std::isnan(slots.Time()));

    // Names take the next slot of their kind, whatever their order.
    const RecordingReader named = ReadAll("time,A (V),B (\xC2\xB0" "C),C (V),D (V)\n");
    EXPECT_EQ(named.Columns()[0].slot, 0);
    EXPECT_EQ(named.Columns()[1].slot, 0);
    EXPECT_EQ(named.Columns()[2].slot, 1);
    EXPECT_EQ(named.Columns()[3].slot, 2);
    // A name may hold brackets of its own: the unit is the last pair.
    EXPECT_EQ(ReadAll("time,Fan (rear) (RPM)\n").Columns()[0].name, "Fan (rear)");
}

TEST(Recording, ARowOfEmptyCellsIsAnOutage) {
    RecordingReader reader;
    std::vector<bool> outage;
    for (const char* line : {"time,T (V),F (RPM)", "2026-01-01T00:00:00Z,1,2", "2026-01-01T00:00:01Z,,2",
                             "2026-01-01T00:00:02Z,,", "2026-01-01T00:00:03Z, ,\t\r"}) {
        if (reader.Take(line) == RecordingReader::Line::Row) {
            outage.push_back(reader.Outage());
        }
    }
    EXPECT_EQ(outage, (std::vector<bool>{false, false, true, true}));
}

TEST(Recording, TellsARowWhoseTimeGoesBack) {
    std::vector<double> times;
    RecordingReader reader;
    std::vector<bool> back;
    for (const char* line : {"time,T (V)", "2026-01-01T00:00:05Z,1", "2026-01-01T00:00:06Z,1",
                             "2026-01-01T00:00:01Z,1", "2026-01-01T00:00:01Z,1", "2026-01-01T00:00:02Z,1"}) {
        if (reader.Take(line) == RecordingReader::Line::Row) {
            back.push_back(reader.WentBack());
        }
    }
    EXPECT_EQ(back, (std::vector<bool>{false, false, true, false, false}));
}

// The writer's times are the reader's: every day of the calendar that
// recordings can hold, leap days and the ends included.
TEST(Recording, TimesRoundTripOverTheWholeCalendar) {
    for (const char* text : {"1601-01-01T00:00:00.000Z", "1969-12-31T23:59:59.999Z", "2000-02-29T12:00:00.001Z",
                             "2024-02-29T00:00:00.000Z", "2026-12-18T09:30:00.250Z", "2100-03-01T00:00:00.000Z",
                             "9999-12-31T23:59:59.999Z"}) {
        const auto ms = hwtools::ParseUtcTime(text);
        ASSERT_TRUE(ms) << text;
        EXPECT_EQ(hwtools::FormatUtcTime(*ms), text);
    }
    const double first = *hwtools::ParseUtcTime("1601-01-01T00:00:00Z");
    const double last = *hwtools::ParseUtcTime("9999-12-31T00:00:00Z");
    for (double day = first; day <= last; day += 86400000.0 * 37) {
        ASSERT_EQ(hwtools::ParseUtcTime(hwtools::FormatUtcTime(day)), day) << hwtools::FormatUtcTime(day);
    }
}

// The fast path and the general parser read lines alike: the same kind of
// line, the same refusal in the same words, the same time and values to the
// last bit. `text` is split as a file reader splits it.
void ExpectSameReading(const std::string& text, const std::string& what) {
    RecordingReader fast, general(RecordingReader::Parsing::General);
    const auto same = [](double a, double b) {
        return (std::isnan(a) && std::isnan(b)) || (a == b && std::signbit(a) == std::signbit(b));
    };
    long number = 0;
    for (std::size_t start = 0; start <= text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view line = std::string_view(text).substr(start, end - start);
        start = end + 1;
        ++number;
        std::string fastRefusal, generalRefusal;
        auto fastKind = RecordingReader::Line::Skipped, generalKind = RecordingReader::Line::Skipped;
        try {
            fastKind = fast.Take(line);
        } catch (const RecordingError& e) {
            fastRefusal = "refused: " + e.message;
        }
        try {
            generalKind = general.Take(line);
        } catch (const RecordingError& e) {
            generalRefusal = "refused: " + e.message;
        }
        ASSERT_EQ(fastRefusal, generalRefusal) << what << ":" << number;
        if (!fastRefusal.empty()) {
            return;  // where every command stops
        }
        ASSERT_EQ(fastKind, generalKind) << what << ":" << number;
        if (fastKind != RecordingReader::Line::Row) {
            continue;
        }
        EXPECT_TRUE(same(fast.Time(), general.Time())) << what << ":" << number;
        ASSERT_EQ(fast.Values().size(), general.Values().size());
        for (std::size_t i = 0; i < fast.Values().size(); ++i) {
            EXPECT_TRUE(same(fast.Values()[i], general.Values()[i]))
                << what << ":" << number << " column " << i << ": " << fast.Values()[i] << " vs "
                << general.Values()[i];
        }
        EXPECT_EQ(fast.Outage(), general.Outage());
        EXPECT_EQ(fast.WentBack(), general.WentBack());
    }
}

// What a reader made of a line, to compare readers by.
struct Reading {
    std::string line;
    std::string refusal;
    RecordingReader::Line kind = RecordingReader::Line::Skipped;
    double time = 0;
    std::vector<double> values;
    std::vector<hwtools::ExactDecimal> decimals;
    bool outage = false, wentBack = false;
};

Reading ReadingOf(const RecordingReader& reader, std::string_view line, RecordingReader::Line kind) {
    Reading r;
    r.line = std::string(line);
    r.kind = kind;
    if (kind == RecordingReader::Line::Row) {
        r.time = reader.Time();
        r.values = reader.Values();
        r.decimals = reader.Decimals();
        r.outage = reader.Outage();
        r.wentBack = reader.WentBack();
    }
    return r;
}

void ExpectSameReadings(const std::vector<Reading>& a, const std::vector<Reading>& b, const std::string& what) {
    const auto same = [](double x, double y) {
        return (std::isnan(x) && std::isnan(y)) || (x == y && std::signbit(x) == std::signbit(y));
    };
    ASSERT_EQ(a.size(), b.size()) << what;
    for (std::size_t n = 0; n < a.size(); ++n) {
        SCOPED_TRACE(what + ":" + std::to_string(n + 1));
        ASSERT_EQ(a[n].line, b[n].line);
        ASSERT_EQ(a[n].refusal, b[n].refusal);
        ASSERT_EQ(a[n].kind, b[n].kind);
        EXPECT_TRUE(same(a[n].time, b[n].time));
        ASSERT_EQ(a[n].values.size(), b[n].values.size());
        for (std::size_t i = 0; i < a[n].values.size(); ++i) {
            EXPECT_TRUE(same(a[n].values[i], b[n].values[i]))
                << "column " << i << ": " << a[n].values[i] << " vs " << b[n].values[i];
            EXPECT_EQ(a[n].decimals[i].mantissa, b[n].decimals[i].mantissa) << "column " << i;
            EXPECT_EQ(a[n].decimals[i].decimals, b[n].decimals[i].decimals) << "column " << i;
        }
        EXPECT_EQ(a[n].outage, b[n].outage);
        EXPECT_EQ(a[n].wentBack, b[n].wentBack);
    }
}

// A whole file read as plot reads a part: the scanner splits it and reads
// rows of record's form as it splits; every line it hands back goes to Take,
// the last one without its line end to TakeUnended. Up to the first refusal.
std::vector<Reading> Scanned(const std::string& text) {
    std::vector<Reading> out;
    RecordingReader reader;
    hwtools::RecordingScanner lines(reader, text);
    std::string_view line;
    while (lines.Next(line)) {
        try {
            const RecordingReader::Line kind =
                lines.Read()     ? RecordingReader::Line::Row
                : lines.Ended() ? reader.Take(line)
                                 : reader.TakeUnended(line, lines.HadCr() || lines.CrLfBefore());
            out.push_back(ReadingOf(reader, line, kind));
        } catch (const RecordingError& e) {
            Reading refused;
            refused.line = std::string(line);
            refused.refusal = e.message;
            out.push_back(refused);
            break;
        }
    }
    return out;
}

// The same file through the tools' line reader and the general parser.
std::vector<Reading> SplitThenParsed(const std::string& text) {
    std::vector<Reading> out;
    RecordingReader reader(RecordingReader::Parsing::General);
    hwtools::LineSplitter splitter;
    splitter.Append(text);
    splitter.Finish();
    std::string line;
    while (splitter.Take(line) == hwtools::LineSplitter::Result::Line) {
        try {
            const RecordingReader::Line kind =
                splitter.LastLineEnded() ? reader.Take(line)
                                         : reader.TakeUnended(line, splitter.LastLineHadCr() || splitter.CrLfBefore());
            out.push_back(ReadingOf(reader, line, kind));
        } catch (const RecordingError& e) {
            Reading refused;
            refused.line = line;
            refused.refusal = e.message;
            out.push_back(refused);
            break;
        }
    }
    return out;
}

// The scanner against the line reader and the general parser, with the file
// moved by every offset within the scanner's blocks of bytes (a comment or a
// blank line before it), so that a block's edge falls inside each number,
// time, quote and line end.
void ExpectSameScanning(const std::string& text, const std::string& what) {
    for (std::size_t shift = 0; shift < 64; ++shift) {
        const std::string before = shift == 0 ? "" : shift == 1 ? "\n" : "#" + std::string(shift - 2, 'x') + "\n";
        ExpectSameReadings(Scanned(before + text), SplitThenParsed(before + text),
                           what + " (moved by " + std::to_string(shift) + ")");
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
    }
}

TEST(RecordingFastPath, ReadsTheFuzzCorpusAsTheGeneralParserDoes) {
    std::size_t files = 0;
    for (const char* folder : {"recording", "csv"}) {
        const std::string path = std::string(HWTEST_FUZZ_CORPUS) + "/" + folder + "/";
        WIN32_FIND_DATAA found{};
        const HANDLE find = FindFirstFileA((path + "*").c_str(), &found);
        ASSERT_NE(find, INVALID_HANDLE_VALUE) << path;
        do {
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                continue;
            }
            std::ifstream in(path + found.cFileName, std::ios::binary);
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            ExpectSameReading(text, path + found.cFileName);
            ExpectSameScanning(text, path + found.cFileName);
            ++files;
        } while (FindNextFileA(find, &found));
        FindClose(find);
    }
    EXPECT_GT(files, 5u);
}

// Rows at the edges of the fast path: each is read (or refused) as the
// general parser reads it, in LF and CRLF files, with and without a time.
TEST(RecordingFastPath, ReadsRowsAtItsEdgesAsTheGeneralParserDoes) {
    const std::string rows[] = {
        "2026-01-01T00:00:00.000Z,1,2",
        " 2026-01-01T00:00:00.000Z , 1 ,\t2\t",
        "2026-01-01T00:00:00Z,1,2",
        "2026-01-01T00:00:00.5Z,1,2",
        "2026-01-01T00:00:00.12345Z,1,2",
        "2026-01-01T00:00:00.Z,1,2",
        "2026-02-29T00:00:00.000Z,1,2",
        "2024-02-29T23:59:59.999Z,1,2",
        "2100-02-29T00:00:00.000Z,1,2",
        "2026-13-01T00:00:00.000Z,1,2",
        "2026-00-10T00:00:00.000Z,1,2",
        "2026-01-00T00:00:00.000Z,1,2",
        "2026-01-01T24:00:00.000Z,1,2",
        "2026-01-01T00:60:00.000Z,1,2",
        "2026-01-01T00:00:60.000Z,1,2",
        "1600-12-31T23:59:59.999Z,1,2",
        "1601-01-01T00:00:00.000Z,1,2",
        "9999-12-31T23:59:59.999Z,1,2",
        "2026-01-01T00:00:00.000z,1,2",
        "2026-01-01t00:00:00.000Z,1,2",
        "2026-01-01T00:00:00.000Z ,1,2",
        "2026-1-01T00:00:00.000Z,1,2",
        "\"2026-01-01T00:00:00.000Z\",\"1\",\"2\"",
        "2026-01-01T00:00:00.000Z,\"1,5\",2",
        "2026-01-01T00:00:00.000Z,1,2,",
        "2026-01-01T00:00:00.000Z,1",
        "2026-01-01T00:00:00.000Z,,",
        "2026-01-01T00:00:00.000Z, , ",
        "2026-01-01T00:00:00.000Z,+1.5,-0",
        "2026-01-01T00:00:00.000Z,.5,5.",
        "2026-01-01T00:00:00.000Z,-.0,+.0e5",
        "2026-01-01T00:00:00.000Z,1e-400,1e308",
        "2026-01-01T00:00:00.000Z,1e400,2",
        "2026-01-01T00:00:00.000Z,-1e-400,4e-320",
        "2026-01-01T00:00:00.000Z,0x10,2",
        "2026-01-01T00:00:00.000Z,1.5e,2",
        "2026-01-01T00:00:00.000Z,1.5e+,2",
        "2026-01-01T00:00:00.000Z,1.5e+22,1.5E-22",
        "2026-01-01T00:00:00.000Z,1e23,1e-23",
        "2026-01-01T00:00:00.000Z,123456789,1234567890",
        "2026-01-01T00:00:00.000Z,0.000000001,0.0000000001234567891",
        "2026-01-01T00:00:00.000Z,000000000012.5,12.500000000000",
        "2026-01-01T00:00:00.000Z,0.1234567890123456789,9007199254740993",
        "2026-01-01T00:00:00.000Z,1 2,3",
        "2026-01-01T00:00:00.000Z,1\r,2",
        "2026-01-01T00:00:00.000Z,1,2\r",
        "2026-01-01T00:00:00.000Z,nan,inf",
        "2026-01-01T00:00:00.000Z,1e0001,2",
        "2026-01-01T00:00:00.000Z,\xD9\xA1,2",
        std::string("2026-01-01T00:00:00.000Z,1\0,2", 30),
        // The forms of the one-pass digit parser, and each way out of them.
        "2026-01-01T00:00:00.000Z,12345678,-1234567.8",
        "2026-01-01T00:00:00.000Z,123456789,-12345678.9",
        "2026-01-01T00:00:00.000Z,0.0000001,-.1234567",
        "2026-01-01T00:00:00.000Z,-0.00,0.50",
        "2026-01-01T00:00:00.000Z,007,-007.70",
        "2026-01-01T00:00:00.000Z,12.,-5.",
        "2026-01-01T00:00:00.000Z,.,-.",
        "2026-01-01T00:00:00.000Z,-,--1",
        "2026-01-01T00:00:00.000Z,1.2.3,1..2",
        "2026-01-01T00:00:00.000Z,1-2,12-",
        "2026-01-01T00:00:00.000Z,1/2,1:2",
        "2026-01-01T00:00:00.000Z,45.27e1,4527E-2",
        "2026-01-01T00:00:00.000Z,NaN,-inf",
        "2026-01-01T00:00:00.000Z,Infinity,-nan",
        "2026-01-01T00:00:00.000Z,00000000000000000000000000000000000000000045.27,"
        "3.14159265358979323846264338327950288419716939937510",
        "2026-01-01T00:00:00.000Z,1\"2,3",
        "2026-01-01T00:00:00.000Z,\"\",\"\"",
        "2026-01-01T00:00:00.000Z,\"45.5\",1",
        "2026-01-01T00:00:00.000Z,\t1,2",
        "2026-01-01T00:00:00.000Z,1\r\r,2",
        "2026-01-01T00:00:00.000Z,1,2\r\r",
        "\xEF\xBB\xBF" "2026-01-01T00:00:00.000Z,1,2",
        "2026-01-01T00:00:00.000Z,1,2 ",
        " ,1,2",
        ",1,2",
        "2026-01-01T00:00:00.000Z",
        "2026-01-01T00:00:59.999Z,1,2",
        "2026-01-01T00:01:00.000Z,1,2",
        "2026-01-01T00:00:0a.000Z,1,2",
        "2026-01-01T00:00:00,000Z,1,2",
        "2026-01-01T00:00:00.000Z,99999999,-99999999",
        // The short forms read first (hundredths with one to three whole
        // digits, whole numbers of up to four), and each way out of them.
        "2026-01-01T00:00:00.000Z,1.25,-1.25",
        "2026-01-01T00:00:00.000Z,45.50,-45.50",
        "2026-01-01T00:00:00.000Z,101.00,-999.99",
        "2026-01-01T00:00:00.000Z,1000.00,-1234.56",
        "2026-01-01T00:00:00.000Z,0.00,00.00",
        "2026-01-01T00:00:00.000Z,-0.00,-00.01",
        "2026-01-01T00:00:00.000Z,9999,-9999",
        "2026-01-01T00:00:00.000Z,10000,0000",
        "2026-01-01T00:00:00.000Z,1a.50,12.5x",
        "2026-01-01T00:00:00.000Z,x.50,1.x0",
        "2026-01-01T00:00:00.000Z,-.50,+1.50",
        "2026-01-01T00:00:00.000Z,1..50,1.5.0",
        "2026-01-01T00:00:00.000Z,12.,12.5",
        "2026-01-01T00:00:00.000Z,1:50,1/50",
        "2026-01-01T00:00:00.000Z,1e50,1E5",
        "2026-01-01T00:00:00.000Z,12 3,1 .50",
    };
    for (const std::string& row : rows) {
        for (const char* end : {"\n", "\r\n"}) {
            const std::string text = std::string("time,T (\xC2\xB0" "C),F (RPM)") + end +
                                     "2025-12-31T23:59:59.000Z,0,0" + end + row + end;
            ExpectSameReading(text, row);
            const std::string slots = std::string("temp0,fan1") + end + row.substr(row.find(',') + 1) + end;
            ExpectSameReading(slots, row);
            ExpectSameScanning(text, row);
            ExpectSameScanning(slots, row);
            // The row as a file's last line, without its line end.
            ExpectSameScanning(text.substr(0, text.size() - std::strlen(end)), row + " (unended)");
        }
    }
}

// The numbers' own fast path (short decimals, by one exact division or
// multiplication) against from_chars: the same double for every decimal,
// long, short, tiny and huge alike.
TEST(RecordingFastPath, ShortDecimalsAreTheNearestDoubleAsFromCharsReadsIt) {
    std::mt19937 random(7);
    const auto pick = [&](unsigned n) { return static_cast<unsigned>(random() % n); };
    for (int n = 0; n < 200000; ++n) {
        std::string text = pick(3) == 0 ? "-" : pick(8) == 0 ? "+" : "";
        for (unsigned k = pick(14); k > 0; --k) {
            text += static_cast<char>('0' + pick(10));
        }
        if (pick(2) == 0) {
            text += '.';
            for (unsigned k = pick(14); k > 0; --k) {
                text += static_cast<char>('0' + pick(10));
            }
        }
        if (pick(4) == 0) {
            text += pick(2) == 0 ? "e" : "E-";
            text += std::to_string(pick(40));
        }
        const auto parsed = hwtools::ParseNumber(text);
        const std::size_t sign = text[0] == '-' || text[0] == '+' ? 1 : 0;
        double expected = 0;
        const auto [end, error] = std::from_chars(text.data() + sign, text.data() + text.size(), expected);
        if (error != std::errc() || end != text.data() + text.size()) {
            EXPECT_FALSE(parsed && error == std::errc::invalid_argument) << text;
            continue;
        }
        expected = text[0] == '-' ? -expected : expected;
        ASSERT_TRUE(parsed) << text;
        ASSERT_TRUE(*parsed == expected && std::signbit(*parsed) == std::signbit(expected))
            << text << ": " << *parsed << " vs " << expected;
    }
}

// A file read as every command reads it: lines from the line splitter, the
// last one through the rule for a line without its line end. The rows'
// values, and whether the last line was left out.
struct ReadToEnd {
    std::vector<std::vector<double>> rows;
    bool dropped = false;
    std::string refusal;
};

ReadToEnd ReadAsTheToolsDo(const std::string& bytes) {
    ReadToEnd result;
    RecordingReader reader;
    hwtools::LineSplitter splitter;
    splitter.Append(bytes);
    splitter.Finish();
    std::string line;
    try {
        while (splitter.Take(line) == hwtools::LineSplitter::Result::Line) {
            const RecordingReader::Line kind =
                splitter.LastLineEnded()
                    ? reader.Take(line)
                    : reader.TakeUnended(line, splitter.LastLineHadCr() || splitter.CrLfBefore());
            result.dropped = result.dropped || kind == RecordingReader::Line::Dropped;
            if (kind == RecordingReader::Line::Row) {
                result.rows.push_back(reader.Values());
            }
        }
    } catch (const RecordingError& e) {
        result.refusal = e.message;
    }
    return result;
}

std::string Crlf(const std::string& text) {
    std::string out;
    for (const char c : text) {
        out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    return out;
}

// The rule for a last line without its line end, on every way a row can be
// cut: left out of a recording in LF; in an editor's CR LF file, or where a
// "\r" shows only the "\n" is lost, taken if it reads; in a file without a
// time column (written by hand for replay) taken if it reads; a comment or
// a blank is never a partial row; what does not read is left out, never a
// reason to refuse the file.
struct UnendedCase {
    const char* name;
    std::string bytes;
    std::vector<std::vector<double>> rows;
    bool dropped;
};

void PrintTo(const UnendedCase& c, std::ostream* os) { *os << c.name; }

class LastLineWithoutItsEnd : public ::testing::TestWithParam<UnendedCase> {};

TEST_P(LastLineWithoutItsEnd, FollowsOneRule) {
    const UnendedCase& c = GetParam();
    const ReadToEnd read = ReadAsTheToolsDo(c.bytes);
    EXPECT_EQ(read.refusal, "");
    EXPECT_EQ(read.dropped, c.dropped);
    ASSERT_EQ(read.rows.size(), c.rows.size());
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
        ASSERT_EQ(read.rows[i].size(), c.rows[i].size());
        for (std::size_t k = 0; k < c.rows[i].size(); ++k) {
            if (std::isnan(c.rows[i][k])) {
                EXPECT_TRUE(std::isnan(read.rows[i][k])) << i << "," << k;
            } else {
                EXPECT_EQ(read.rows[i][k], c.rows[i][k]) << i << "," << k;
            }
        }
    }
}

const std::string Timed = "time,T (\xC2\xB0" "C),F (RPM)\n2026-06-01T10:00:00.000Z,40,1000\n";
const std::string Last = "2026-06-01T10:00:01.000Z,69,79";
const std::string Slots = "temp0,fan0\n40,1000\n";
const std::vector<double> First = {40, 1000};

INSTANTIATE_TEST_SUITE_P(
    Table, LastLineWithoutItsEnd,
    ::testing::Values(
        UnendedCase{"LfWhole", Timed + Last + "\n", {First, {69, 79}}, false},
        UnendedCase{"LfTheLineEndLost", Timed + Last, {First}, true},
        UnendedCase{"LfCutInsideTheLastNumber", Timed + Last.substr(0, Last.size() - 1), {First}, true},
        UnendedCase{"LfCutAfterAComma", Timed + Last.substr(0, Last.size() - 2), {First}, true},
        UnendedCase{"LfCutInsideTheTime", Timed + Last.substr(0, 15), {First}, true},
        UnendedCase{"LfCutToABlank", Timed + "  ", {First}, false},
        UnendedCase{"LfACommentWithoutItsEnd", Timed + "# the end", {First}, false},
        UnendedCase{"LfAPowerCutsZeros", Timed + std::string(40, '\0'), {First}, true},
        UnendedCase{"LfTheHeaderAloneCut", "time,T (\xC2\xB0" "C)", {}, true},
        UnendedCase{"CrLfWhole", Crlf(Timed + Last + "\n"), {First, {69, 79}}, false},
        UnendedCase{"CrLfAsNotepadSavesIt", Crlf(Timed) + Last, {First, {69, 79}}, false},
        UnendedCase{"CrLfCutBetweenCrAndLf", Crlf(Timed) + Last + "\r", {First, {69, 79}}, false},
        UnendedCase{"CrLfCutInsideTheLastNumber", Crlf(Timed) + Last.substr(0, Last.size() - 1), {First, {69, 7}},
                    false},
        UnendedCase{"CrLfCutInsideTheTime", Crlf(Timed) + Last.substr(0, 15), {First}, true},
        // LF, but the CR of a last line cut before its LF
        UnendedCase{"LfButTheCrOfALastLineCutBeforeItsLf", Timed + Last + "\r", {First, {69, 79}}, false},
        UnendedCase{"NoTimeColumnTheLineEndLost", Slots + "45,1200", {First, {45, 1200}}, false},
        UnendedCase{"NoTimeColumnCutAfterAComma", Slots + "45,", {First, {45, NAN}}, false},
        UnendedCase{"NoTimeColumnCutShortOfAField", Slots + "45", {First}, true}),
    [](const ::testing::TestParamInfo<UnendedCase>& c) { return std::string(c.param.name); });

TEST(Recording, ALineLeftOutLeavesTheReaderAsItWas) {
    // A line left out leaves the reader as it was: the next file's reading
    // of a row, or a row taken again, sees the row before.
    RecordingReader reader;
    reader.Take("time,T (\xC2\xB0" "C)");
    reader.Take("2026-06-01T10:00:00.000Z,40");
    EXPECT_EQ(reader.TakeUnended("2026-06-01T10:00:05.000Z,4", false), RecordingReader::Line::Dropped);
    EXPECT_EQ(reader.Rows(), 1);
    EXPECT_EQ(reader.Values(), std::vector<double>{40});
    EXPECT_EQ(reader.Take("2026-06-01T10:00:01.000Z,41"), RecordingReader::Line::Row);
    EXPECT_FALSE(reader.WentBack()) << "the dropped row's time taken as the row before";
    // Nor is the row before forgotten: a row earlier than it goes back.
    EXPECT_EQ(reader.TakeUnended("2026-06-01T10:00:05.000Z,4", false), RecordingReader::Line::Dropped);
    EXPECT_EQ(reader.Take("2026-06-01T10:00:00.500Z,42"), RecordingReader::Line::Row);
    EXPECT_TRUE(reader.WentBack()) << "the row before the dropped one forgotten";
}

// A recording saved in another encoding is refused for that, on its first
// line, with what to do; so is one whose first line is all it holds.
TEST(Recording, AnEncodingOtherThanUtf8IsNamed) {
    const auto utf16 = [](const std::string& ascii, bool big) {
        std::string out;
        for (const char c : ascii) {
            out += big ? std::string{'\0', c} : std::string{c, '\0'};
        }
        return out;
    };
    const std::string text = "time,T (V)\r\n2026-06-01T10:00:00.000Z,1\r\n";
    const struct {
        const char* what;
        std::string bytes;
        const char* said;
    } cases[] = {
        {"Notepad's Unicode", "\xFF\xFE" + utf16(text, false), "the file is UTF-16 LE (Notepad's \"Unicode\")"},
        {"UTF-16 BE with its mark", "\xFE\xFF" + utf16(text, true), "the file is UTF-16 BE, and"},
        {"UTF-16 LE without a mark", utf16(text, false), "the file is UTF-16 LE without a byte-order mark"},
        {"UTF-16 BE without a mark", utf16(text, true), "the file is UTF-16 BE without a byte-order mark"},
        {"UTF-32 LE", std::string("\xFF\xFE\0\0", 4) + "t", "the file is UTF-32 LE"},
        {"one line of UTF-16, without its line end", "\xFF\xFE" + utf16("time,T (V)", false), "UTF-16 LE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ReadToEnd read = ReadAsTheToolsDo(c.bytes);
        EXPECT_NE(read.refusal.find(c.said), std::string::npos) << read.refusal;
        EXPECT_NE(read.refusal.find("save it again as UTF-8"), std::string::npos) << read.refusal;
    }
    // UTF-8 with Notepad's mark, and a line that merely holds a NUL, are no
    // such files.
    EXPECT_EQ(RefusalOf("\xEF\xBB\xBFtime,T (V)\n2026-06-01T10:00:00.000Z,1\n"), "");
    EXPECT_EQ(RefusalOf(std::string("# a\0b\ntime,T (V)\n", 17)), "");
}

// A time of the right form that is no time says why: the calendar's range
// of a recording, a day or an hour that does not exist.
TEST(Recording, ATimeOfTheRightFormSaysWhyItIsNone) {
    const struct {
        const char* text;
        const char* said;
    } cases[] = {
        {"1600-12-31T23:59:59.999Z", "'1600-12-31T23:59:59.999Z' is not a time that a recording holds: times run from "
                                     "1601-01-01T00:00:00Z to 9999-12-31T23:59:59.999Z"},
        {"0000-01-01T00:00:00Z", "is not a time that a recording holds: times run from 1601-01-01"},
        {"2026-02-29T00:00:00Z", "'2026-02-29T00:00:00Z' is not a time: the calendar has no such day"},
        {"2026-13-01T00:00:00Z", "the calendar has no such day"},
        {"2026-04-31T00:00:00Z", "the calendar has no such day"},
        {"1600-02-30T00:00:00Z", "the calendar has no such day"},
        {"2026-01-01T24:00:00Z", "is not a time: hours run from 00 to 23, minutes and seconds from 00 to 59"},
        {"2026-01-01T12:60:00Z", "hours run from 00 to 23"},
        {"2026-01-01T12:00:00+01:00", "is not a time such as 2026-01-31T12:00:00.000Z (UTC)"},
        {"noon", "'noon' is not a time such as 2026-01-31T12:00:00.000Z (UTC)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hwtools::ParseUtcTime(c.text), std::nullopt) << c.text;
        EXPECT_NE(hwtools::UtcTimeFault(c.text).find(c.said), std::string::npos) << hwtools::UtcTimeFault(c.text);
        const std::string refusal = RefusalOf(std::string("time,T (V)\n") + c.text + ",1\n");
        EXPECT_NE(refusal.find(c.said), std::string::npos) << refusal;
    }
    // The ends of the range read.
    EXPECT_NE(hwtools::ParseUtcTime("1601-01-01T00:00:00Z"), std::nullopt);
    EXPECT_NE(hwtools::ParseUtcTime("9999-12-31T23:59:59.999Z"), std::nullopt);
    EXPECT_NE(hwtools::ParseUtcTime("2024-02-29T00:00:00Z"), std::nullopt);
}

// The names a recording of live sources gets: without control characters,
// which the header and preamble would carry to terminals and spreadsheets.
struct LiveName {
    const char* name;
    std::string live;
    std::string column;
};

void PrintTo(const LiveName& c, std::ostream* os) { *os << ::testing::PrintToString(c.live); }

class ColumnsOfLiveSources : public ::testing::TestWithParam<LiveName> {};

TEST_P(ColumnsOfLiveSources, CarryNoControlCharacters) {
    const LiveName& c = GetParam();
    const hwtools::RecordedColumn column = hwtools::ColumnFor(Temps, 0, c.live, -50, 90, 10);
    EXPECT_EQ(column.name, c.column);
    EXPECT_EQ(hwtools::WithoutControls(c.live), c.column);
    const std::string written = hwtools::RecordingPreamble({column}) + hwtools::RecordingHeader({column});
    for (const char ch : written) {
        const auto u = static_cast<unsigned char>(ch);
        EXPECT_TRUE(u >= 0x20 || ch == '\n') << ::testing::PrintToString(written);
    }
    // What the reader takes back is the same column.
    RecordingReader reader = ReadAll(written);
    ASSERT_EQ(reader.Columns().size(), 1u);
    EXPECT_EQ(reader.Columns()[0].name, c.column.empty() ? "" : c.column);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ColumnsOfLiveSources,
    ::testing::Values(LiveName{"TerminalEscapes", "\x1B]0;pwned\x07\x1B[31mRED", "?]0;pwned??[31mRED"},
                      LiveName{"TabAndLineEnds", "tab\there\r\n", "tab?here??"},
                      LiveName{"Del", "del\x7F", "del?"},
                      LiveName{"C1Controls", "c1 \xC2\x80\xC2\x9B\xC2\x9F", "c1 ???"},
                      LiveName{"NoControls", "nbsp\xC2\xA0 \xC3\xA9 \xE6\xB8\xA9", "nbsp\xC2\xA0 \xC3\xA9 \xE6\xB8\xA9"},
                      LiveName{"Empty", "", ""}),
    [](const ::testing::TestParamInfo<LiveName>& c) { return std::string(c.param.name); });

}  // namespace
