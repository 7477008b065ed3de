// sensorhost record's session on its own: a sequence of samples, with
// outages and restarts of the producer, against the exact rows it writes,
// what it says and its summary.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/console.h"
#include "common/csv.h"
#include "common/recording.h"
#include "sensorhost/core/clock.h"
#include "sensorhost/core/host.h"
#include "sensorhost/core/producer.h"
#include "sensorhost/core/selection.h"
#include "sensorhost/record/record.h"
#include "sensorhost/record/session.h"

using sensorhost::ProducerSample;
using sensorhost::ProducerState;
using sensorhost::Source;

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
// Milliseconds, the unit the tests add to it: Start + 1000 is 10:00:01. value() throws on a text
// that is no time, so a bad edit here fails before the first test runs.
const double Start = hwtools::ParseUtcTime("2026-12-19T10:00:00.000Z").value();

// kind is an index into hwsensors::Kinds, which supplies the unit and the start of the key. The
// slot and the key's final 0 are fixed, so two sources of the same kind made here would share
// both.
Source MakeSource(int index, int kind, const char* name, float min, float max, float grid) {
    Source s;
    s.index = index;
    s.kind = &hwsensors::Kinds[kind];
    s.slot = 0;
    s.key = std::string(s.kind->nameKeyPrefix) + "0";
    s.name = name;
    s.unit = s.kind->utf8Unit;
    s.minLimit = min, s.maxLimit = max, s.gridDim = grid;
    return s;
}

// A temperature and a fan, as a producer describes them.
const std::vector<Source> Sources = {MakeSource(0, 0, "CPU", -50, 90, 10), MakeSource(1, 2, "Pump", 1500, 4500, 100)};

// newRun and sourcesChanged keep their defaults; a test that plays a restart or a changed set of
// sources sets them on the result.
ProducerSample Sample(ProducerState state, std::vector<double> values, double unchangedSeconds = 0) {
    ProducerSample s;
    s.state = state;
    s.values = std::move(values);
    s.unchangedSeconds = unchangedSeconds;
    return s;
}

// Builds the parsed command line by hand, then describes the sources to the selection, so that a
// test gets one whose Shown() can go straight into the recording's columns.
sensorhost::Selection SelectionOf(const std::vector<std::string>& alarms, bool alarmExit = false) {
    hwtools::ParsedCommandLine parsed;
    // Also guards back(), which is undefined on an empty vector. "values" gets the last alarm,
    // "repeated" all of them in order.
    if (!alarms.empty()) {
        parsed.values["alarm"] = alarms.back();
        parsed.repeated["alarm"] = alarms;
    }
    if (alarmExit) {
        parsed.values["alarm-exit"] = "";
    }
    sensorhost::Selection selection(parsed);
    selection.Describe(Sources);
    return selection;
}

// Binary, so that the text and its size are the bytes on disk: the tests compare line ends exactly
// and work out the expected KB from the size. A file that cannot be opened reads as empty.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// One decimal of 1024 bytes: 1536 gives "1.5 KB".
std::string Kilobytes(std::size_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f KB", static_cast<double>(bytes) / 1024.0);
    return text;
}

// A recording in a folder of its own, and every word the session says.
class RecordingSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH];
        ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
        // The process id and the test's name keep tests that run at the same time out of each
        // other's files. GetTempPathW ends its path with a backslash, so none is added.
        folder_ = hwtools::Utf8FromWide(temp) + "record_unit_" + std::to_string(GetCurrentProcessId()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // A folder left behind by an earlier run with the same name is used again.
        ASSERT_TRUE(CreateDirectoryW(hwtools::WideFromUtf8(folder_).c_str(), nullptr) ||
                    GetLastError() == ERROR_ALREADY_EXISTS);
        out_ = folder_ + "\\rec.csv";
    }
    // The file goes first, since RemoveDirectoryW removes only an empty folder. The tests close
    // the recording before this by ending the inner block that holds it.
    void TearDown() override {
        DeleteFileW(hwtools::WideFromUtf8(out_).c_str());
        RemoveDirectoryW(hwtools::WideFromUtf8(folder_).c_str());
    }

    // The callback keeps a pointer to the fixture, so the session must not outlive the test.
    // Progress lines are expected with stays false, messages with true.
    sensorhost::SessionOutput Output(bool console) {
        return {console, [this](const std::string& text, bool stays) { said_.push_back({text, stays}); }};
    }
    // The rows after the header, as the file holds them.
    std::string Rows() const {
        // The preamble comes before the header, so the first "time," must be the header's: a
        // source name that holds this text would make the rows start too early.
        const std::string all = ReadAll(out_);
        const std::size_t header = all.find("time,");
        return header == std::string::npos ? std::string() : all.substr(all.find('\n', header) + 1);
    }

    std::string folder_, out_;
    std::vector<std::pair<std::string, bool>> said_;
};

std::string At(double ms) { return "sensorhost: " + sensorhost::LocalClock(Start + ms); }

TEST_F(RecordingSessionTest, AnOutageAndARestartGiveEmptyRowsTheGapAndTheSummary) {
    sensorhost::Selection selection = SelectionOf({"CPU>80"});
    std::vector<std::pair<std::string, bool>> expected;
    std::string other;
    {
        sensorhost::Recording file(out_, sensorhost::RecordedColumns(selection.Shown()), false, false, {});
        sensorhost::RecordingSession session(file, selection, {out_, false, 0}, Output(false), 0);
        // One ms moves both times of a sample, so the rows and the durations agree: the row at
        // 4000 reads 10:00:04, and the outage since 2000 lasted 2 seconds.
        const auto take = [&](const ProducerSample& s, double ms, const std::vector<Source>& published = Sources) {
            return session.Take(s, published, {Start + ms, ms});
        };
        EXPECT_TRUE(take(Sample(ProducerState::Up, {45.5, 2400}), 0));
        EXPECT_TRUE(take(Sample(ProducerState::Up, {81, 2400}), 1000));
        expected.push_back({At(1000) + " alarm: CPU>80 (CPU 81.00 \xC2\xB0" "C)", true});
        // The block goes: its values are no readings, whatever they hold.
        EXPECT_TRUE(take(Sample(ProducerState::Gone, {81, 2400}), 2000));
        expected.push_back({At(2000) + ": producer gone: no block published; the rows are empty until it is back", true});
        EXPECT_TRUE(take(Sample(ProducerState::Gone, {NaN, NaN}), 3000));
        // The producer starts again with the same sources: the file goes on.
        ProducerSample back = Sample(ProducerState::Up, {50, 2500});
        back.newRun = true;
        EXPECT_TRUE(take(back, 4000));
        // The outage did not end the alarm raised at 1000; only the reading of 50 does, and that
        // is said before the readings are announced as back.
        expected.push_back({At(4000) + " alarm over: CPU>80 (CPU 50.00 \xC2\xB0" "C)", true});
        expected.push_back({At(4000) + ": readings again after 00:00:02 (2 empty rows)", true});
        // Then with a source fewer: the recording ends, and no row is written.
        ProducerSample fewer = Sample(ProducerState::Up, {52});
        fewer.sourcesChanged = true;
        EXPECT_FALSE(take(fewer, 5000, {Sources[0]}));
        EXPECT_EQ(session.OtherSources(), "the producer now publishes 1 source (Pump (RPM) went), not the 2 of this recording");
        other = session.Summary(5000);
    }
    EXPECT_EQ(said_, expected);
    EXPECT_EQ(Rows(),
              "2026-12-19T10:00:00.000Z,45.5,2400\n"
              "2026-12-19T10:00:01.000Z,81,2400\n"
              "2026-12-19T10:00:02.000Z,,\n"
              "2026-12-19T10:00:03.000Z,,\n"
              "2026-12-19T10:00:04.000Z,50,2500\n");
    // Only the three rows with readings count: CPU (45.5 + 81 + 50) / 3 = 58.83, Pump 7300 / 3 =
    // 2433. Counting the 81 held while the producer was gone would give 64.38.
    EXPECT_EQ(other, "sensorhost: 5 rows, 00:00:05, " + Kilobytes(ReadAll(out_).size()) + " in " + out_ +
                         "\n"
                         "source  unit      min      max  average\n"
                         "CPU     \xC2\xB0" "C      45.50    81.00    58.83\n"
                         "Pump    RPM      2400     2500     2433\n"
                         "sensorhost: 2 rows were outages (empty: no readings)\n");
}

TEST_F(RecordingSessionTest, OnAConsoleAFrozenOutageIsOnTheProgressLineAndCountsFromTheLastChange) {
    sensorhost::Selection selection = SelectionOf({});
    std::vector<std::pair<std::string, bool>> expected;
    std::string summary;
    {
        sensorhost::Recording file(out_, sensorhost::RecordedColumns(selection.Shown()), false, false, {});
        sensorhost::RecordingSession session(file, selection, {out_, false, 4}, Output(true), 0);
        // The progress text is made inside Take, so the size is read straight after it, with the
        // recording still open. This holds only if each row has reached the file when Take
        // returns.
        const auto take = [&](const ProducerSample& s, double ms) {
            const bool more = session.Take(s, Sources, {Start + ms, ms});
            return std::make_pair(more, Kilobytes(ReadAll(out_).size()));
        };
        auto step = take(Sample(ProducerState::Up, {40, 2000}), 0);
        EXPECT_TRUE(step.first);
        expected.push_back({"recording: 1 row, 00:00:00, " + step.second, false});
        // Frozen for the stale time: its last change was 11 s ago, at 1 s.
        step = take(Sample(ProducerState::Frozen, {NaN, NaN}, 11), 12000);
        EXPECT_TRUE(step.first);
        expected.push_back({"recording: 2 rows, 00:00:12, " + step.second + "  producer frozen 00:00:11", false});
        step = take(Sample(ProducerState::Frozen, {NaN, NaN}, 12), 13000);
        EXPECT_TRUE(step.first);
        expected.push_back({"recording: 3 rows, 00:00:13, " + step.second + "  producer frozen 00:00:12", false});
        // --count 4: the fourth row is the last.
        step = take(Sample(ProducerState::Up, {41, 2100}), 14000);
        EXPECT_FALSE(step.first);
        // Counted from the last change at 1 s, not from the first empty row at 12 s: 14 - 1 = 13
        // seconds, although only two rows are empty.
        expected.push_back({At(14000) + ": readings again after 00:00:13 (2 empty rows)", true});
        expected.push_back({"recording: 4 rows, 00:00:14, " + step.second, false});
        summary = session.Summary(15000);
    }
    EXPECT_EQ(said_, expected);
    EXPECT_EQ(Rows(),
              "2026-12-19T10:00:00.000Z,40,2000\n"
              "2026-12-19T10:00:12.000Z,,\n"
              "2026-12-19T10:00:13.000Z,,\n"
              "2026-12-19T10:00:14.000Z,41,2100\n");
    EXPECT_NE(summary.find("sensorhost: 2 rows were outages (empty: no readings)\n"), std::string::npos) << summary;
    // (40 + 41) / 2 = 40.50; the two frozen rows add nothing.
    EXPECT_NE(summary.find("CPU     \xC2\xB0" "C      40.00    41.00    40.50\n"), std::string::npos) << summary;
}

TEST_F(RecordingSessionTest, AlarmExitEndsAfterTheRowThatStartedItAndAnOutageStartsNone) {
    sensorhost::Selection selection = SelectionOf({"Pump<500"}, true);
    {
        sensorhost::Recording file(out_, sensorhost::RecordedColumns(selection.Shown()), false, false, {});
        sensorhost::RecordingSession session(file, selection, {out_, false, 0}, Output(false), 0);
        // A producer that ended leaves its last readings: no alarm on them.
        EXPECT_TRUE(session.Take(Sample(ProducerState::Ended, {40, 0}), Sources, {Start, 0}));
        EXPECT_FALSE(selection.EndsForAlarm());
        // 300 is below 500, so Take returns false, but only after the row is written: it is the
        // second one in the file.
        EXPECT_FALSE(session.Take(Sample(ProducerState::Up, {40, 300}), Sources, {Start + 1000, 1000}));
        EXPECT_TRUE(selection.EndsForAlarm());
        const std::string summary = session.Summary(1000);
        const std::string last = "\nsensorhost: 1 row was an outage (empty: no readings)\n";
        // min keeps the start of substr from wrapping below zero when the summary is shorter than
        // the expected end; the whole summary is then compared and shown.
        EXPECT_EQ(summary.substr(summary.size() - std::min(summary.size(), last.size())), last) << summary;
    }
    EXPECT_EQ(Rows(), "2026-12-19T10:00:00.000Z,,\n2026-12-19T10:00:01.000Z,40,300\n");
    // ASSERT rather than EXPECT, as the lines below index said_ up to 2.
    ASSERT_EQ(said_.size(), 3u);
    EXPECT_EQ(said_[0].first, At(0) + ": producer ended; the rows are empty until it is back");
    EXPECT_EQ(said_[1].first, At(1000) + " alarm: Pump<500 (Pump 300 RPM)");
    EXPECT_EQ(said_[2].first, At(1000) + ": readings again after 00:00:01 (1 empty row)");
}

}  // namespace
