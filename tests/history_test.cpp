// sensorhost record and record --append, and what sensorfeed replays of a
// recording.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "common/console.h"
#include "common/line_splitter.h"
#include "common/csv.h"
#include "common/recording.h"
#include "common/text.h"
#include "sensorhost/record/rotation.h"
#include "support/hwtest.h"

namespace {

const std::string Celsius = hwsensors::InfoOf(hwsensors::SourceKind::Temperature).utf8Unit;
const std::string Volts = hwsensors::InfoOf(hwsensors::SourceKind::Voltage).utf8Unit;
const std::string Rpm = hwsensors::InfoOf(hwsensors::SourceKind::Fan).utf8Unit;

// A file's bytes, by a path of any characters; empty when it cannot be read.
std::string ReadBytes(const std::string& path) {
    const hwsupport::unique_hfile file(CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    std::string bytes;
    char chunk[65536];
    DWORD got = 0;
    while (file && ReadFile(file.get(), chunk, sizeof chunk, &got, nullptr) && got > 0) {
        bytes.append(chunk, got);
    }
    return bytes;
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    const hwsupport::unique_hfile file(CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    ASSERT_TRUE(file && WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                written == bytes.size())
        << path;
}

bool Exists(const std::string& path) { return GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

// What plot, replay and --append make of a file: the reader of the format
// over its lines as every file reader splits them. `refusal` is empty when
// every line reads.
struct AsRecording {
    std::string refusal;
    bool hasHeader = false;
    long rows = 0;
    std::vector<std::vector<double>> values;
};

AsRecording ReadRecording(const std::string& bytes) {
    AsRecording result;
    hwtools::RecordingReader reader;
    hwtools::LineSplitter splitter;
    splitter.Append(bytes);
    splitter.Finish();
    std::string line;
    try {
        while (splitter.Take(line) == hwtools::LineSplitter::Result::Line) {
            if (reader.Take(line) == hwtools::RecordingReader::Line::Row) {
                result.values.push_back(reader.Values());
            }
        }
    } catch (const hwtools::RecordingError& e) {
        result.refusal = "line " + std::to_string(splitter.LineNumber()) + ": " + e.message;
    }
    result.hasHeader = reader.HasHeader();
    result.rows = reader.Rows();
    return result;
}

// The lines of a recording that are no comment: its header, then its rows.
// record's files start with UTF-8's byte-order mark, for spreadsheets.
std::string WithoutByteOrderMark(const std::string& text) {
    return text.rfind("\xEF\xBB\xBF", 0) == 0 ? text.substr(3) : text;
}

std::vector<std::string> HeaderAndRows(const std::string& text) {
    std::vector<std::string> lines;
    for (const std::string& line : Lines(WithoutByteOrderMark(text))) {
        if (!line.empty() && line[0] != '#') {
            lines.push_back(line);
        }
    }
    return lines;
}

std::vector<std::string> RecordedRows(const std::string& text) {
    std::vector<std::string> lines = HeaderAndRows(text);
    if (!lines.empty()) {
        lines.erase(lines.begin());
    }
    return lines;
}

// What sensorhost records, sensorfeed replays: names with commas and quotes
// in the header, the time column, the recorded pace; from both writers of
// the format, sample's standard output and record's file.
TEST_F(Tools, ARecordingReplaysAsItWasRecorded) {
    module.WriteConfig("[TEMPS]\nTemp0=CPU, \"package\"\n[FANS]\nFAN1=Pump\n");
    for (const std::string command : {"sample", "record"}) {
        SCOPED_TRACE(command);
        const std::string csv = module.Folder() + command + ".csv";
        {
            auto feed = StartFeed({"demo", "--interval", "50"});
            std::vector<std::string> args = {command, "--count", "8", "--interval", "100"};
            if (command == "record") {
                args.insert(args.end(), {"--out", csv});
            }
            const auto r = hwtest::Run(Host, HostArgs(args));
            ASSERT_EQ(r.exitCode, 0u) << r.err;
            if (command == "sample") {
                WriteBytes(csv, r.out);
            }
            feed->Kill();
        }
        ASSERT_TRUE(WaitFor([] { return !BlockExists(); }, 10000));
        std::vector<std::string> recorded;
        for (const std::string& line : HeaderAndRows(ReadBytes(csv))) {
            recorded.push_back(line.substr(line.find(',')));
        }
        ASSERT_EQ(recorded.size(), 9u);
        EXPECT_NE(recorded[0].find("\"CPU, \"\"package\"\" (" + Celsius + ")\""), std::string::npos) << recorded[0];

        auto replay = StartFeed({"replay", csv});
        EXPECT_TRUE(WaitFor([&] { return replay->ErrSoFar().find("at the recorded pace") != std::string::npos; }, 10000))
            << replay->ErrSoFar();
        ASSERT_TRUE(WaitFor([&] { return replay->ErrSoFar().find("replay finished") != std::string::npos; }, 30000))
            << replay->ErrSoFar();
        const auto r = hwtest::Run(Host, HostArgs({"sample", "--count", "1"}));
        ASSERT_EQ(r.exitCode, 0u) << r.err;
        const auto lines = Lines(r.out);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].substr(lines[0].find(',')), recorded[0]) << "the same sources, the same names";
        EXPECT_EQ(lines[1].substr(lines[1].find(',')), recorded.back()) << "the last row's values";
        replay->Kill();
        ASSERT_TRUE(WaitFor([] { return !BlockExists(); }, 10000));
    }
}

// A recording of the sources --only names, in the module's order: the
// producer is still compared through all of its sources, --append takes the
// same selection only, and the file replays and plots as any recording.
TEST_F(Tools, ARecordingOfSomeSourcesReplaysAndPlots) {
    module.WriteConfig("[TEMPS]\nTemp1=CPU core\n[FANS]\nFAN1=Pump\n");
    const std::string csv = module.Folder() + "some.csv", svg = module.Folder() + "some.svg";
    {
        auto feed = StartFeed({"set", "temp0=40", "temp1=41", "volt0=12", "fan0=900", "fan1=1500"});
        const auto unknown = hwtest::Run(Host, HostArgs({"record", "--out", csv, "--only", "Pmup"}));
        EXPECT_EQ(unknown.exitCode, 2u) << unknown.err;
        EXPECT_NE(unknown.err.find("--only 'Pmup': no source is named 'Pmup' or has it as its key; nearest: 'Pump'"),
                  std::string::npos)
            << unknown.err;
        EXPECT_FALSE(Exists(csv)) << "no file for a name that names nothing";

        const std::vector<std::string> some = {"--only", "Pump, temp1", "--interval", "20"};
        std::vector<std::string> args = {"record", "--out", csv, "--count", "4"};
        args.insert(args.end(), some.begin(), some.end());
        const auto r = hwtest::Run(Host, HostArgs(args));
        ASSERT_EQ(r.exitCode, 0u) << r.err;
        EXPECT_NE(r.err.find("recording 2 sources of 5 to "), std::string::npos) << r.err;
        args = {"record", "--out", csv, "--append", "--count", "3"};
        args.insert(args.end(), some.begin(), some.end());
        const auto appended = hwtest::Run(Host, HostArgs(args));
        ASSERT_EQ(appended.exitCode, 0u) << appended.err;
        const auto every = hwtest::Run(Host, HostArgs({"record", "--out", csv, "--append", "--count", "1"}));
        EXPECT_EQ(every.exitCode, 1u);
        EXPECT_NE(every.err.find("records other sources: column 2 is 'CPU core (" + Celsius + ")' in the file"),
                  std::string::npos)
            << every.err;
        feed->Kill();
    }
    ASSERT_TRUE(WaitFor([] { return !BlockExists(); }, 10000));
    const std::vector<std::string> lines = HeaderAndRows(ReadBytes(csv));
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0], "time,CPU core (" + Celsius + "),Pump (RPM)");
    for (std::size_t i = 1; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].substr(lines[i].find(',')), ",41,1500");
    }

    const auto plotted = hwtest::Run(Host, {"plot", csv, "--out", svg});
    ASSERT_EQ(plotted.exitCode, 0u) << plotted.err;
    EXPECT_NE(plotted.out.find("drew 2 sources from 7 rows"), std::string::npos) << plotted.out;

    auto replay = StartFeed({"replay", csv});
    ASSERT_TRUE(WaitFor([&] { return replay->ErrSoFar().find("replay finished") != std::string::npos; }, 30000))
        << replay->ErrSoFar();
    const auto r = hwtest::Run(Host, HostArgs({"sample", "--count", "1"}));
    ASSERT_EQ(r.exitCode, 0u) << r.err;
    const auto replayed = Lines(r.out);
    ASSERT_EQ(replayed.size(), 2u) << r.out;
    // Replayed, the columns fill the first slots of their kinds, which the
    // configuration names (here it names Temp1 and FAN1 only).
    EXPECT_EQ(replayed[0], "time,Temp0 (" + Celsius + "),FAN0 (RPM)");
    EXPECT_EQ(replayed[1].substr(replayed[1].find(',')), ",41,1500");
    replay->Kill();
    ASSERT_TRUE(WaitFor([] { return !BlockExists(); }, 10000));
}

TEST_F(Tools, RecordWritesEverySourceWithItsUnitAndLimits) {
    module.WriteConfig("[VOLTS]\nVIN0=-12 V, rail\n[FANS]\nMIN_LIMIT=0\n");
    auto feed = StartFeed({"set", "temp0=45.5", "volt0=-12", "fan0=2400"});
    const std::string csv = module.Folder() + "rec.csv";
    const auto r = hwtest::Run(Host, HostArgs({"record", "--out", csv, "--interval", "50", "--count", "5"}));
    ASSERT_EQ(r.exitCode, 0u) << r.err;
    EXPECT_NE(r.err.find("5 rows"), std::string::npos) << r.err;
    const std::string text = hwtest::FileText(csv);
    // A spreadsheet reads "°C" as UTF-8 only after the byte-order mark.
    EXPECT_EQ(text.rfind("\xEF\xBB\xBF# hwsensors recording", 0), 0u) << text;
    EXPECT_NE(text.find("\n# source,0,Temp0," + Celsius + ",-50,90,10\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n# source,1,\"-12 V, rail\"," + Volts + ",-15,15,2.5\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n# source,2,FAN0," + Rpm + ",0,4500,100\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\ntime,Temp0 (" + Celsius + "),\"-12 V, rail (" + Volts + ")\",FAN0 (" + Rpm + ")\n"),
              std::string::npos)
        << text;
    const auto rows = RecordedRows(text);
    ASSERT_EQ(rows.size(), 5u) << text;
    for (const std::string& row : rows) {
        EXPECT_EQ(row.substr(row.find(',')), ",45.5,-12,2400");
    }
}

TEST_F(Tools, ARecordingKilledMidRunHoldsOnlyWholeRows) {
    auto feed = StartFeed({"demo", "--interval", "10"});
    const std::string csv = module.Folder() + "killed.csv";
    Process recorder(Host, HostArgs({"record", "--out", csv, "--interval", "10"}));
    ASSERT_TRUE(WaitFor([&] { return RecordedRows(hwtest::FileText(csv)).size() >= 20; }, 30000)) << recorder.ErrSoFar();
    recorder.Kill();
    const std::string text = hwtest::FileText(csv);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n') << "the last row is whole";
    const AsRecording read = ReadRecording(text);
    EXPECT_EQ(read.refusal, "");
    EXPECT_GE(read.rows, 20);
    for (const std::string& row : RecordedRows(text)) {
        EXPECT_EQ(std::count(row.begin(), row.end(), ','), 16) << row;
        EXPECT_EQ(row.find(",,"), std::string::npos) << row;
    }
}

// A producer restarted with other sensors would put its values under the
// recording's header, in the wrong columns: record stops instead, and says so.
TEST_F(Tools, RecordStopsWhenTheProducerReportsOtherSources) {
    auto feed = StartFeed({"set", "temp0=40", "volt0=12", "fan0=900"});
    const std::string csv = module.Folder() + "switch.csv";
    Process recorder(Host, HostArgs({"record", "--out", csv, "--interval", "20"}));
    ASSERT_TRUE(WaitFor([&] { return RecordedRows(hwtest::FileText(csv)).size() >= 3; }, 30000)) << recorder.ErrSoFar();
    feed->Kill();  // the recorder keeps the block; the next feed takes it over
    feed = std::make_unique<Process>(hwtest::Feed, std::vector<std::string>{"set", "fan0=1234"});
    const auto r = recorder.Wait(30000);
    EXPECT_EQ(r.exitCode, 1u) << r.err;
    EXPECT_NE(r.err.find("the producer now publishes 1 source (Temp0 (\xC2\xB0" "C), VIN0 (V) went), not the 3 of this "
                         "recording"),
              std::string::npos)
        << r.err;
    const AsRecording read = ReadRecording(hwtest::FileText(csv));
    EXPECT_EQ(read.refusal, "");
    // The first producer's rows, then empty ones from its end on: the next
    // one's readings never go under this header.
    const auto rows = RecordedRows(hwtest::FileText(csv));
    bool ended = false;
    for (const std::string& row : rows) {
        ended = ended || row.substr(24) == ",,,";
        EXPECT_EQ(row.substr(24), ended ? ",,," : ",40,12,900") << "only the first producer's rows: " << row;
    }
}

// record says when an alarm starts and ends, on any source, recorded or
// not; with --alarm-exit it ends with its own code after the row that
// started it, and the file stays a recording.
TEST_F(Tools, RecordSaysItsAlarmsAndEndsOnOneWhenTold) {
    module.WriteConfig("[TEMPS]\nTemp0=CPU package\n");
    hwtest::TestBlock block;  // the test plays the producer, to move the value
    block.SetCounts(1, 1, 0);
    block.SetReading(hwtest::Kind::Temperature, 0, 4000);
    block.SetReading(hwtest::Kind::Fan, 0, 900);
    const std::string csv = module.Folder() + "fan.csv";
    Process recorder(Host, HostArgs({"record", "--out", csv, "--interval", "20", "--only", "FAN0", "--alarm",
                                     "CPU package>50", "--alarm-exit"}));
    ASSERT_TRUE(WaitFor([&] { return RecordedRows(hwtest::FileText(csv)).size() >= 3; }, 30000)) << recorder.ErrSoFar();
    EXPECT_EQ(recorder.ErrSoFar().find(" alarm: "), std::string::npos) << recorder.ErrSoFar();
    block.SetReading(hwtest::Kind::Temperature, 0, 6025);
    const auto r = recorder.Wait(30000);
    EXPECT_EQ(r.exitCode, 7u) << r.err;
    EXPECT_NE(r.err.find(" alarm: CPU package>50 (CPU package 60.25 \xC2\xB0" "C)"), std::string::npos) << r.err;
    const std::string text = hwtest::FileText(csv);
    const AsRecording read = ReadRecording(text);
    EXPECT_EQ(read.refusal, "");
    for (const std::string& row : RecordedRows(text)) {
        EXPECT_EQ(row.substr(row.find(',')), ",900") << "only the fan is recorded: " << row;
    }
}

// A recording keeps the thresholds of its alarms on the sources it holds,
// numbered as its columns are, and plot draws them from it.
TEST_F(Tools, RecordKeepsTheThresholdsOfTheSourcesItHoldsForPlot) {
    module.WriteConfig("[TEMPS]\nTemp0=CPU package\n");
    auto feed = StartFeed({"set", "temp0=40", "fan0=1000"});
    const std::string csv = module.Folder() + "kept.csv";
    const std::vector<std::string> alarms = {"--alarm", "CPU package>50", "--alarm", "FAN0<500", "--alarm", "fan0>=4000"};
    const struct {
        std::vector<std::string> only;
        std::string thresholds;
    } cases[] = {
        {{}, "# threshold,0,>,50\n# threshold,1,<,500\n# threshold,1,>,4000\n"},
        {{"--only", "FAN0"}, "# threshold,0,<,500\n# threshold,0,>,4000\n"},
        {{"--only", "CPU package"}, "# threshold,0,>,50\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"record", "--out", csv, "--force", "--count", "2", "--interval", "10"};
        args.insert(args.end(), alarms.begin(), alarms.end());
        args.insert(args.end(), c.only.begin(), c.only.end());
        const auto r = hwtest::Run(Host, HostArgs(args));
        ASSERT_EQ(r.exitCode, 0u) << r.err;
        const std::string text = ReadBytes(csv);
        const auto explained = text.find("# threshold,INDEX,>|<,VALUE\n");
        ASSERT_NE(explained, std::string::npos) << text;
        const auto from = text.find('\n', explained) + 1;
        EXPECT_EQ(text.substr(from, text.find("time,") - from), c.thresholds) << text;
    }
    const std::string svg = module.Folder() + "kept.svg";
    const auto plotted = hwtest::Run(Host, {"plot", csv, "--out", svg});
    ASSERT_EQ(plotted.exitCode, 0u) << plotted.err;
    EXPECT_NE(ReadBytes(svg).find("<line class=\"threshold\" data-name=\"CPU package\" data-value=\"50\""),
              std::string::npos);
}

// Thresholds with hold and margin, end to end: a prepared recording played
// at its pace, one row a second, with the rule of the file on the CPU and
// an --alarm on the fan, and record says each start and end exactly once,
// at the row expected. Each row's values differ, so the value an alarm
// names is the row that moved it. The hold is 1.5 s: a row beyond the
// threshold alone never starts an alarm, and the second in a row starts it
// half a second into that row, clear of either end under any load a test
// machine has; a margin keeps the alarm through rows back inside the
// threshold but within the margin.
TEST_F(Tools, RecordStartsAndEndsAlarmsWithTheirHoldAndMarginRowByRow) {
    module.WriteConfig("[TEMPS]\r\nTemp0=CPU package\r\n[Thresholds]\r\nCPU package>85 hold 1.5 margin 3\r\n");
    const struct {
        const char* temp;
        const char* fan;
    } rows[] = {
        {"80", "1000"}, {"80.5", "1001"}, {"80.25", "1002"},  // time for record to take the producer up
        {"86", "1003"},                                       // one row beyond: no alarm
        {"80.75", "1004"}, {"86.5", "1005"},                  // the CPU's hold starts
        {"87", "400"},                                        // 1.5 s after 86.5: CPU starts; the fan's hold starts
        {"90", "420"},                                        // the fan starts
        {"84", "540"},                                        // inside, within the margins: both hold
        {"83", "410"},   {"86.25", "560"},                    // the fan ends at 500 + 50 or more
        {"82.5", "480"},                                      // the CPU within 3 of 85 still; the fan's hold starts
        {"82", "1006"},                                       // the CPU ends at 85 - 3; the fan's hold is over
        {"84.5", "1007"}, {"85.5", "1008"}, {"81", "1009"}, {"81.5", "1010"},
    };
    std::string csv = "time,CPU package (" + Celsius + "),FAN0 (" + Rpm + ")\n";
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        csv += "2026-12-19T10:00:" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".000Z," + rows[i].temp + "," +
               rows[i].fan + "\n";
    }
    const std::string prepared = module.Folder() + "prepared.csv";
    WriteBytes(prepared, csv);
    const std::string out = module.Folder() + "alarms.csv";
    Process recorder(Host, HostArgs({"record", "--out", out, "--interval", "100", "--wait", "--alarm",
                                     "FAN0<500 hold 1.5 margin 50"}));
    auto replay = StartFeed({"replay", prepared});
    ASSERT_TRUE(WaitFor([&] { return replay->ErrSoFar().find("replay finished") != std::string::npos; }, 60000))
        << replay->ErrSoFar();
    // The feed's end is an outage, through which an alarm would hold: what
    // was said then is all that will be.
    ASSERT_TRUE(WaitFor([&] { return hwtest::FileText(out).find(",81.5,1010\n") != std::string::npos; }, 20000))
        << "the last row is recorded";
    replay->Kill();
    ASSERT_TRUE(WaitFor([&] { return recorder.ErrSoFar().find("producer ended") != std::string::npos; }, 20000))
        << recorder.ErrSoFar();
    recorder.Kill();
    std::vector<std::string> said;
    for (const std::string& line : Lines(recorder.ErrSoFar())) {
        const std::size_t at = line.find(" alarm");
        if (at != std::string::npos) {
            said.push_back(line.substr(at + 1));
        }
    }
    const std::vector<std::string> expected = {
        "alarm: CPU package>85 hold 1.5 margin 3 (CPU package 87.00 " + Celsius + ")",
        "alarm: FAN0<500 hold 1.5 margin 50 (FAN0 420 RPM)",
        "alarm over: FAN0<500 hold 1.5 margin 50 (FAN0 560 RPM)",
        "alarm over: CPU package>85 hold 1.5 margin 3 (CPU package 82.00 " + Celsius + ")",
    };
    EXPECT_EQ(said, expected) << recorder.ErrSoFar();
    // The recording holds every prepared row, each several times: what the
    // alarms were told of is what was recorded.
    const std::string recorded = ReadBytes(out);
    for (const auto& row : rows) {
        EXPECT_NE(recorded.find("," + std::string(row.temp) + "," + row.fan + "\n"), std::string::npos) << row.temp;
    }
}

TEST_F(Tools, RecordReplacesNothingUnlessToldAndAppendsTheSameSources) {
    auto feed = StartFeed({"set", "temp0=20", "fan0=1000"});
    const std::string csv = module.Folder() + "kept.csv";
    WriteBytes(csv, "precious\n");
    const auto refused = hwtest::Run(Host, HostArgs({"record", "--out", csv, "--count", "1", "--interval", "10"}));
    EXPECT_EQ(refused.exitCode, 1u);
    EXPECT_NE(refused.err.find("exists; --append adds rows to it"), std::string::npos) << refused.err;
    EXPECT_EQ(ReadBytes(csv), "precious\n");

    const auto forced = hwtest::Run(Host, HostArgs({"record", "--out", csv, "--force", "--count", "2", "--interval", "10"}));
    ASSERT_EQ(forced.exitCode, 0u) << forced.err;
    const auto appended = hwtest::Run(Host, HostArgs({"record", "--out", csv, "--append", "--count", "3", "--interval", "10"}));
    ASSERT_EQ(appended.exitCode, 0u) << appended.err;
    EXPECT_NE(appended.err.find("(appending)"), std::string::npos) << appended.err;
    const std::string text = ReadBytes(csv);
    EXPECT_EQ(ReadRecording(text).refusal, "");
    EXPECT_EQ(ReadRecording(text).rows, 5) << text;
    EXPECT_EQ(text.find("time,", text.find("time,") + 1), std::string::npos) << "one header";
}

// A folder is no file to record into, whatever the options: the message
// says so, and suggests no option that would help.
TEST_F(Tools, RecordIntoAFolderSaysItIsAFolder) {
    auto feed = StartFeed({"set", "temp0=20"});
    const std::string folder = module.Folder() + "Καταγραφές 記録";
    ASSERT_TRUE(CreateDirectoryW(Wide(folder).c_str(), nullptr));
    for (const std::string& out : {folder, std::string(".")}) {
        for (const char* option : {"--count", "--force", "--append"}) {
            SCOPED_TRACE(out + " " + option);
            std::vector<std::string> args = {"record", "--out", out, "--count", "1", "--interval", "10"};
            if (std::strcmp(option, "--count") != 0) {
                args.push_back(option);
            }
            const auto r = hwtest::Run(Host, HostArgs(args));
            EXPECT_EQ(r.exitCode, 6u) << r.err;
            EXPECT_NE(r.err.find(out + ": is a folder, not a file"), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find("--force replaces"), std::string::npos) << r.err;
        }
    }
    EXPECT_TRUE(RemoveDirectoryW(Wide(folder).c_str())) << "nothing was written into it";
}

// Before a single row: a producer whose block holds no sensors gives
// nothing to record, and a file of times alone is one that plot and replay
// refuse. --wait waits for the sensors as it waits for the producer.
TEST_F(Tools, RecordNeedsSensorsAndWaitsForThemWhenTold) {
    hwtest::TestBlock block;
    block.SetCounts(0, 0, 0);
    const std::string csv = module.Folder() + "none.csv";
    const auto refused = hwtest::Run(Host, HostArgs({"record", "--out", csv, "--count", "3", "--interval", "10"}));
    EXPECT_EQ(refused.exitCode, 4u) << refused.err;
    EXPECT_NE(refused.err.find("the producer publishes no sensors: nothing to record"), std::string::npos)
        << refused.err;
    EXPECT_FALSE(Exists(csv));

    Process waiting(Host, HostArgs({"record", "--out", csv, "--count", "2", "--interval", "10", "--wait", "60"}));
    ASSERT_TRUE(WaitFor([&] { return waiting.ErrSoFar().find("no sensors yet; waiting") != std::string::npos; }, 30000))
        << waiting.ErrSoFar();
    EXPECT_FALSE(Exists(csv));
    block.SetReading(hwsensors::SourceKind::Temperature, 0, 4550);
    block.SetCounts(1, 0, 0);
    const auto r = waiting.Wait(30000);
    ASSERT_EQ(r.exitCode, 0u) << r.err;
    const AsRecording read = ReadRecording(ReadBytes(csv));
    EXPECT_EQ(read.refusal, "");
    ASSERT_EQ(read.rows, 2);
    EXPECT_EQ(read.values[1], std::vector<double>{45.5});
}

bool IsOutage(const std::vector<double>& values) {
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isnan(v); });
}

// A recording's rows as runs of the same values, in order; an outage's rows
// as an empty run.
std::vector<std::vector<double>> Runs(const std::vector<std::vector<double>>& rows) {
    std::vector<std::vector<double>> runs;
    for (const auto& row : rows) {
        const std::vector<double> key = IsOutage(row) ? std::vector<double>{} : row;
        if (runs.empty() || runs.back() != key) {
            runs.push_back(key);
        }
    }
    return runs;
}

long OutageRows(const AsRecording& read) {
    return static_cast<long>(std::count_if(read.values.begin(), read.values.end(), IsOutage));
}

// The words of the line of `text` that starts with `first`.
std::vector<std::string> WordsOfLine(const std::string& text, const std::string& first) {
    for (const std::string& line : Lines(text)) {
        std::vector<std::string> words;
        std::size_t at = 0;
        while ((at = line.find_first_not_of(' ', at)) != std::string::npos) {
            const std::size_t end = line.find(' ', at);
            words.push_back(line.substr(at, end - at));
            at = end;
        }
        if (!words.empty() && words[0] == first) {
            return words;
        }
    }
    return {};
}

std::string TwoDecimals(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", v);
    return text;
}

// The test process plays a producer that stops, ends and comes back: rows
// are outages (every cell empty) while no reading changes for --stale
// seconds or no block is published, and record lets go of a block that only
// it holds, so that the producer can publish a new one. A producer back with
// other sources ends the recording, which then ends in an outage; that file
// still plots, replays (through the outages, with the values before them)
// and takes --append.
TEST_F(Tools, RecordWritesEmptyRowsWhileTheProducerIsStoppedOrGone) {
    const auto publish = [](hwtest::TestBlock& block, std::uint16_t temps, std::int32_t temp) {
        for (int i = 0; i < temps; ++i) {
            block.SetReading(hwsensors::SourceKind::Temperature, i, temp);
        }
        block.SetReading(hwsensors::SourceKind::Fan, 0, 1500);
        block.SetCounts(temps, 1, 0);
    };
    auto block = std::make_unique<hwtest::TestBlock>();
    publish(*block, 1, 4000);
    const std::string csv = module.Folder() + "outages.csv";
    Process recorder(Host, HostArgs({"record", "--out", csv, "--interval", "20", "--stale", "0.3"}));
    const auto said = [&](const std::string& what, std::size_t times) {
        return WaitFor([&] { return Occurrences(recorder.ErrSoFar(), what) >= times; }, 30000);
    };
    const std::string empty = "; the rows are empty until it is back\n";
    // Readings that no longer change, in a block that is still there.
    ASSERT_TRUE(said(": producer frozen: no reading changed for ", 1)) << recorder.ErrSoFar();
    // The console's clock is local time with its offset, as watch's is.
    EXPECT_TRUE(std::regex_search(recorder.ErrSoFar(),
                                  std::regex("sensorhost: [0-9]{2}:[0-9]{2}:[0-9]{2} [+-][0-9]{2}:[0-9]{2}: producer frozen")))
        << recorder.ErrSoFar();
    ASSERT_TRUE(said(" s" + empty, 1)) << recorder.ErrSoFar();
    block->SetReading(hwsensors::SourceKind::Temperature, 0, 4100);
    ASSERT_TRUE(said(": readings again after 00:00:", 1)) << recorder.ErrSoFar();
    // A producer that ends: the block lives on, frozen, for as long as
    // record holds it; record lets go of it and finds none.
    block->Close();
    ASSERT_TRUE(said(": producer gone: no block published" + empty, 1)) << recorder.ErrSoFar();
    block = std::make_unique<hwtest::TestBlock>();
    publish(*block, 1, 4500);
    ASSERT_TRUE(said(": readings again after 00:00:", 2)) << recorder.ErrSoFar();
    block->Close();
    ASSERT_TRUE(said(": producer gone: no block published" + empty, 2)) << recorder.ErrSoFar();
    block = std::make_unique<hwtest::TestBlock>();
    publish(*block, 2, 5000);
    const auto r = recorder.Wait(30000);
    EXPECT_EQ(r.exitCode, 1u) << r.err;
    EXPECT_NE(r.err.find("sensorhost: the producer now publishes 3 sources (Temp1 (\xC2\xB0" "C) came), not the 2 of this "
                         "recording"),
              std::string::npos)
        << r.err;

    const std::string ended = ReadBytes(csv);
    const AsRecording read = ReadRecording(ended);
    ASSERT_EQ(read.refusal, "");
    const std::vector<double> outage;
    EXPECT_EQ(Runs(read.values), (std::vector<std::vector<double>>{{40, 1500}, outage, {41, 1500}, outage,
                                                                   {45, 1500}, outage}));
    for (const std::string& row : RecordedRows(ended)) {
        EXPECT_TRUE(row.substr(24) == ",," || row.find(",,") == std::string::npos) << "a row of readings, or none: " << row;
    }
    const long outages = OutageRows(read);
    EXPECT_NE(r.err.find("sensorhost: " + std::to_string(read.rows) + " rows, "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("sensorhost: " + std::to_string(outages) + " rows were outages"), std::string::npos) << r.err;
    // The table is of the rows of readings.
    double sum = 0;
    long readings = 0;
    for (const auto& values : read.values) {
        if (!IsOutage(values)) {
            sum += values[0], ++readings;
        }
    }
    EXPECT_EQ(WordsOfLine(r.err, "source"), (std::vector<std::string>{"source", "unit", "min", "max", "average"}));
    EXPECT_EQ(WordsOfLine(r.err, "Temp0"),
              (std::vector<std::string>{"Temp0", Celsius, "40.00", "45.00", TwoDecimals(sum / static_cast<double>(readings))}))
        << r.err;
    EXPECT_EQ(WordsOfLine(r.err, "FAN0"), (std::vector<std::string>{"FAN0", Rpm, "1500", "1500", "1500"})) << r.err;

    // A file that ends in an outage plots, and replays: the outage holds the
    // values before it.
    const std::string svg = module.Folder() + "outages.svg";
    const auto plotted = hwtest::Run(Host, {"plot", csv, "--out", svg});
    EXPECT_EQ(plotted.exitCode, 0u) << plotted.err;
    EXPECT_TRUE(Exists(svg));
    // --append goes on after it; the old rows stay as they were.
    block->Close();
    block = std::make_unique<hwtest::TestBlock>();
    publish(*block, 1, 5000);
    const auto appended = hwtest::Run(
        Host, HostArgs({"record", "--out", csv, "--append", "--count", "3", "--interval", "20", "--stale", "600"}));
    ASSERT_EQ(appended.exitCode, 0u) << appended.err;
    EXPECT_EQ(appended.err.find("dropped"), std::string::npos) << appended.err;
    EXPECT_NE(appended.err.find("sensorhost: no row was an outage\n"), std::string::npos) << appended.err;
    const std::string after = ReadBytes(csv);
    EXPECT_EQ(after.substr(0, ended.size()), ended);
    const AsRecording more = ReadRecording(after);
    ASSERT_EQ(more.refusal, "");
    ASSERT_EQ(more.rows, read.rows + 3);
    EXPECT_EQ(OutageRows(more), outages);
    EXPECT_EQ(more.values.back(), (std::vector<double>{50, 1500}));
    block->Close();
    ASSERT_TRUE(WaitFor([] { return !BlockExists(); }, 10000));

    const std::string endedCopy = module.Folder() + "ended.csv";
    WriteBytes(endedCopy, ended);
    auto replay = StartFeed({"replay", endedCopy, "--interval", "10"});
    ASSERT_TRUE(WaitFor([&] { return replay->ErrSoFar().find("replay finished") != std::string::npos; }, 60000))
        << replay->ErrSoFar();
    const auto last = hwtest::Run(Host, HostArgs({"sample", "--count", "1"}));
    ASSERT_EQ(last.exitCode, 0u) << last.err;
    ASSERT_EQ(Lines(last.out).size(), 2u) << last.out;
    EXPECT_EQ(Lines(last.out)[1].substr(24), ",45,1500") << "the values before the outage";
    replay->Kill();
}

// A producer that takes over the block that record held through an outage,
// with as many sensors of other kinds: its values are never written under
// the recording's header.
TEST_F(Tools, RecordEndsWhenAProducerIsBackWithOtherSourcesOfTheSameCount) {
    hwtest::TestBlock block;
    block.SetReading(hwsensors::SourceKind::Temperature, 0, 4000);
    block.SetReading(hwsensors::SourceKind::Fan, 0, 1500);
    block.SetCounts(1, 1, 0);
    const std::string csv = module.Folder() + "kinds.csv";
    Process recorder(Host, HostArgs({"record", "--out", csv, "--interval", "20", "--stale", "0.3"}));
    // Well into the outage, past record's first looks at the block.
    ASSERT_TRUE(WaitFor([&] { return OutageRows(ReadRecording(hwtest::FileText(csv))) >= 40; }, 30000))
        << recorder.ErrSoFar();
    block.SetReading(hwsensors::SourceKind::Voltage, 0, 12000);
    block.SetReading(hwsensors::SourceKind::Fan, 0, 1600);
    block.SetCounts(0, 1, 1);
    const auto r = recorder.Wait(30000);
    EXPECT_EQ(r.exitCode, 1u) << r.err;
    EXPECT_NE(r.err.find("sensorhost: the producer now publishes "), std::string::npos) << r.err;
    const AsRecording read = ReadRecording(hwtest::FileText(csv));
    ASSERT_EQ(read.refusal, "");
    EXPECT_EQ(Runs(read.values), (std::vector<std::vector<double>>{{40, 1500}, {}}));
}

// The user's way: a sensorfeed stopped and started again. A running feed's
// constant values are no outage, however long they stay.
TEST_F(Tools, RecordGoesOnWhenAStoppedFeedIsStartedAgain) {
    const std::vector<std::string> same = {"set", "temp0=40", "fan0=900"};
    auto feed = StartFeed(same);
    const std::string csv = module.Folder() + "restarted.csv";
    Process recorder(Host, HostArgs({"record", "--out", csv, "--interval", "20", "--stale", "0.3"}));
    // 40 rows are at least 0.78 s apart, on the grid of deadlines.
    ASSERT_TRUE(WaitFor([&] { return RecordedRows(hwtest::FileText(csv)).size() >= 40; }, 30000)) << recorder.ErrSoFar();
    feed->Kill();
    ASSERT_TRUE(WaitFor([&] { return Occurrences(recorder.ErrSoFar(), "producer ended") == 1; }, 30000))
        << recorder.ErrSoFar();
    ASSERT_TRUE(WaitFor([] { return !BlockExists(); }, 10000)) << "record let go of the block";
    feed = StartFeed(same);
    ASSERT_TRUE(WaitFor([&] { return recorder.ErrSoFar().find("readings again after") != std::string::npos; }, 30000))
        << recorder.ErrSoFar();
    feed->Kill();
    ASSERT_TRUE(WaitFor([&] { return Occurrences(recorder.ErrSoFar(), "producer ended") == 2; }, 30000))
        << recorder.ErrSoFar();
    ASSERT_TRUE(WaitFor([] { return !BlockExists(); }, 10000));
    feed = StartFeed({"set", "fan0=1"});
    const auto r = recorder.Wait(30000);
    EXPECT_EQ(r.exitCode, 1u) << r.err;
    const AsRecording read = ReadRecording(hwtest::FileText(csv));
    ASSERT_EQ(read.refusal, "");
    EXPECT_EQ(Runs(read.values), (std::vector<std::vector<double>>{{40, 900}, {}, {40, 900}, {}}));
    ASSERT_GE(read.values.size(), 40u);
    for (std::size_t i = 0; i < 40; ++i) {
        EXPECT_FALSE(IsOutage(read.values[i])) << "row " << i << ", while the feed ran";
    }
}

std::size_t CodePoints(const std::string& utf8) {
    return static_cast<std::size_t>(
        std::count_if(utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// record's last words: its rows (one row is "1 row"), a table of each
// source's lowest, highest and mean value, and its outages; within 79
// columns, for the longest names and the widest values.
TEST_F(Tools, RecordEndsWithATableOfEverySourceWithinTheConsole) {
    const std::string longName(31, 'N');
    module.WriteConfig("[TEMPS]\nTemp0=" + longName + "\n");
    auto feed = StartFeed({"set", "temp0=-21474836", "volt0=-21474", "fan0=2147483647"});
    for (const long count : {1L, 2L}) {
        SCOPED_TRACE(count);
        const std::string csv = module.Folder() + "table" + std::to_string(count) + ".csv";
        const auto r =
            hwtest::Run(Host, HostArgs({"record", "--out", csv, "--count", std::to_string(count), "--interval", "10"}));
        ASSERT_EQ(r.exitCode, 0u) << r.err;
        EXPECT_NE(r.err.find(count == 1 ? "sensorhost: 1 row, " : "sensorhost: 2 rows, "), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("1 rows"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("sensorhost: no row was an outage\n"), std::string::npos) << r.err;
        EXPECT_EQ(WordsOfLine(r.err, longName),
                  (std::vector<std::string>{longName, Celsius, "-21474836.00", "-21474836.00", "-21474836.00"}))
            << r.err;
        EXPECT_EQ(WordsOfLine(r.err, "VIN0"),
                  (std::vector<std::string>{"VIN0", Volts, "-21474.00", "-21474.00", "-21474.00"}))
            << r.err;
        EXPECT_EQ(WordsOfLine(r.err, "FAN0"),
                  (std::vector<std::string>{"FAN0", Rpm, "2147483647", "2147483647", "2147483647"}))
            << r.err;
        for (const std::string& line : Lines(r.err)) {
            if (line.find(csv) == std::string::npos) {
                EXPECT_LT(CodePoints(line), 80u) << line;
            }
        }
    }
}

// The live sources of the --append tests: Temp0, VIN0 and FAN0.
constexpr const char* OneOfEachKind[] = {"set", "temp0=20", "volt0=5", "fan0=1000"};

struct RefusedCase {
    const char* name;
    std::string file;
    unsigned exitCode;
    std::string message;  // after the path
};

// --append adds rows only to a file that reads as a recording, of the same
// columns as the sources now: kinds, names and order, as the reader takes
// them (quotes and a byte-order mark make no difference). A refusal names
// the first line or column that differs, and leaves the file as it was.
TEST_F(Tools, AppendRefusesAFileThatIsNoRecordingOfTheSameSources) {
    const std::string row = "2026-12-18T09:30:00.250Z,20,5,1000\n";
    const std::string header = "time,Temp0 (" + Celsius + "),VIN0 (" + Volts + "),FAN0 (" + Rpm + ")\n";
    const auto column = [](const std::string& name, const std::string& unit) { return "'" + name + " (" + unit + ")'"; };
    const RefusedCase cases[] = {
        {"a note", "precious\n", 6, ":1: unknown column 'precious'"},
        {"an empty file", "", 6, ": holds no whole header line"},
        {"comments alone", "# hwsensors recording: one row per sample\n", 6, ": holds no whole header line"},
        // What an older recorder left when the disk had no room for its
        // header; a new one leaves no file.
        {"a header cut short", header.substr(0, 22), 6, ": holds no whole header line"},
        {"a header without its line end", header.substr(0, header.size() - 1), 6, ": holds no whole header line"},
        // What an older recorder left after a full disk and an --append:
        // a partial row with the next row glued onto it.
        {"a row glued onto a partial one", header + row + "2026-12-18T09:30:01.250Z,20," + row + row, 6,
         ":3: expected 4 fields, found 6"},
        {"a row that does not read, before others", header + row + "2026-12-18T09:30:01.250Z,20,x,1000\n" + row, 6,
         ":3: 'x' in column 'VIN0' is not a number"},
        {"another name", "time,CPU (" + Celsius + "),VIN0 (" + Volts + "),FAN0 (" + Rpm + ")\n" + row, 1,
         " records other sources: column 2 is " + column("CPU", Celsius) + " in the file, " +
             column("Temp0", Celsius) + " now"},
        {"another kind", "time,Temp0 (" + Celsius + "),VIN0 (" + Celsius + "),FAN0 (" + Rpm + ")\n" + row, 1,
         " records other sources: column 3 is " + column("VIN0", Celsius) + " in the file, " +
             column("VIN0", Volts) + " now"},
        {"another order", "time,Temp0 (" + Celsius + "),FAN0 (" + Rpm + "),VIN0 (" + Volts + ")\n" + row, 1,
         " records other sources: column 3 is " + column("FAN0", Rpm) + " in the file, " + column("VIN0", Volts) +
             " now"},
        {"a source fewer", "time,Temp0 (" + Celsius + "),VIN0 (" + Volts + ")\n2026-12-18T09:30:00.250Z,20,5\n", 1,
         " records other sources: column 4 is none in the file, " + column("FAN0", Rpm) + " now"},
        {"a source more", header.substr(0, header.size() - 1) + ",FAN1 (" + Rpm + ")\n", 1,
         " records other sources: column 5 is " + column("FAN1", Rpm) + " in the file, none now"},
        {"no time column", "temp0,volt0,fan0\n20,5,1000\n", 1, " has no time column"},
    };
    auto feed = StartFeed({std::begin(OneOfEachKind), std::end(OneOfEachKind)});
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string csv = module.Folder() + "refused.csv";
        WriteBytes(csv, c.file);
        const auto r = hwtest::Run(Host, HostArgs({"record", "--out", csv, "--append", "--count", "1", "--interval", "10"}));
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_NE(r.err.find("sensorhost: " + csv + c.message), std::string::npos) << r.err;
        EXPECT_EQ(ReadBytes(csv), c.file);
    }
    // The same columns, as an editor may save them: quoted, with a
    // byte-order mark.
    const std::string csv = module.Folder() + "edited.csv";
    WriteBytes(csv, "\xEF\xBB\xBFtime,\"Temp0 (" + Celsius + ")\",\"VIN0 (" + Volts + ")\",FAN0 (" + Rpm + ")\n" + row);
    const auto r = hwtest::Run(Host, HostArgs({"record", "--out", csv, "--append", "--count", "1", "--interval", "10"}));
    EXPECT_EQ(r.exitCode, 0u) << r.err;
    EXPECT_EQ(ReadRecording(ReadBytes(csv)).rows, 2);
}

// A count of bytes of the recorded last row: a number, or the row's own
// length (without its line end) and a byte more or less.
struct RowBytes {
    std::size_t fixed = 0;
    bool ofRow = false;
    int more = 0;

    std::size_t Of(std::size_t row) const { return ofRow ? row + static_cast<std::size_t>(more) : fixed; }
};
constexpr RowBytes Bytes(std::size_t n) { return {n, false, 0}; }
constexpr RowBytes TheRowAnd(int more) { return {0, true, more}; }
constexpr std::size_t All = ~std::size_t{0};

// A recording as the last run left it, and what --append makes of its end.
struct EndCase {
    const char* name;
    bool crlf;  // the file's lines end in "\r\n", as an editor saves them
    bool byteOrderMark;
    RowBytes lastRowKept;      // bytes of the last row that the file holds; All: with its line end
    std::string added;         // then put on it
    const char* said;          // what --append says of it, before "line N of PATH"; null: nothing
    long wholeRowsKept;        // of the two recorded
    RowBytes droppedBytes;     // said in "(M bytes)"
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class AppendToAnEnd : public Tools, public ::testing::WithParamInterface<EndCase> {};

// --append starts its rows on a line of their own, in the file's line ends,
// and says what it did to the end it found. Every row of record's is
// written with its line end, so in its file a last row without one is what
// a failed write, a crash or a power cut left, and is dropped even where it
// reads; in an editor's CR LF file, a last row that reads gets its line end.
// Everything before stays as it was. In a folder whose name is outside the
// ANSI code page.
TEST_P(AppendToAnEnd, StartsOnALineOfItsOwnAndSaysWhatItMadeOfIt) {
    const EndCase& c = GetParam();
    auto feed = StartFeed({std::begin(OneOfEachKind), std::end(OneOfEachKind)});
    const std::string folder = module.Folder() + "Θερμοκρασίες 温度\\";
    ASSERT_TRUE(CreateDirectoryW(Wide(folder).c_str(), nullptr));
    const std::string base = folder + "base.csv";
    const auto recorded = hwtest::Run(Host, HostArgs({"record", "--out", base, "--count", "2", "--interval", "10"}));
    ASSERT_EQ(recorded.exitCode, 0u) << recorded.err;
    const std::string lf = WithoutByteOrderMark(ReadBytes(base));
    ASSERT_EQ(ReadRecording(lf).rows, 2) << lf;
    const std::size_t lastRow = lf.rfind('\n', lf.size() - 2) + 1;
    const std::size_t row = lf.size() - lastRow - 1;  // without its line end: "TIME,20,5,1000"
    ASSERT_EQ(lf.substr(lastRow + 24), ",20,5,1000\n");
    const std::size_t lastRowKept = c.lastRowKept.Of(row), droppedBytes = c.droppedBytes.Of(row);

    std::string before = lf.substr(0, lastRowKept == All ? lf.size() : lastRow + lastRowKept);
    if (c.crlf) {
        std::string converted;
        for (const char ch : before) {
            converted += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
        }
        if (lastRowKept == row + 1) {
            converted += '\r';
        }
        before = converted;
    }
    before = (c.byteOrderMark ? "\xEF\xBB\xBF" : "") + before + c.added;
    const long lines = static_cast<long>(std::count(before.begin(), before.end(), '\n')) + 1;
    const std::string csv = folder + "rec.csv";
    WriteBytes(csv, before);

    const auto r = hwtest::Run(Host, HostArgs({"record", "--out", csv, "--append", "--count", "3", "--interval", "10"}));
    ASSERT_EQ(r.exitCode, 0u) << r.err;
    const std::string after = ReadBytes(csv);
    if (c.said == nullptr) {
        const auto said = Lines(r.err);
        ASSERT_GE(said.size(), 2u) << r.err;
        EXPECT_EQ(said[1].substr(0, 20), "sensorhost: 3 rows, ") << "nothing between the start and the end: " << r.err;
    } else {
        std::string said = "sensorhost: " + std::string(c.said) + " line " + std::to_string(lines) + " of " + csv;
        if (droppedBytes > 0) {
            said += " (" + std::to_string(droppedBytes) + " bytes)";
        }
        EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
    }
    const std::size_t kept = before.size() - droppedBytes;
    EXPECT_EQ(after.substr(0, kept), before.substr(0, kept));
    const AsRecording read = ReadRecording(after);
    EXPECT_EQ(read.refusal, "") << after;
    EXPECT_EQ(read.rows, c.wholeRowsKept + 3) << after;
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.back(), '\n');
    EXPECT_EQ(after.find('\0'), std::string::npos);
    EXPECT_EQ(after.find("\r\r"), std::string::npos);
    for (std::size_t at = after.find('\n'); at != std::string::npos; at = after.find('\n', at + 1)) {
        ASSERT_EQ(after[at - 1] == '\r', c.crlf) << "the file's own line ends, at byte " << at;
    }
    for (const auto& values : read.values) {
        EXPECT_EQ(values, (std::vector<double>{20, 5, 1000}));
    }
}

const std::string PartOfARow = "2026-12-18T09:30:00.250Z,2";
const std::string PowerCutZeros(64, '\0');
constexpr const char* Dropped = "dropped a partial last row at";

INSTANTIATE_TEST_SUITE_P(
    Table, AppendToAnEnd,
    ::testing::Values(
        EndCase{"Whole", false, false, Bytes(All), "", nullptr, 2, Bytes(0)},
        EndCase{"WholeInCrLfWithAByteOrderMark", true, true, Bytes(All), "", nullptr, 2, Bytes(0)},
        EndCase{"CutInsideTheTime", false, false, Bytes(12), "", Dropped, 1, Bytes(12)},
        // it reads, with an empty cell
        EndCase{"CutAfterAComma", false, false, Bytes(30), "", Dropped, 1, Bytes(30)},
        // it reads, as 100
        EndCase{"CutInsideTheLastNumber", false, false, TheRowAnd(-1), "", Dropped, 1, TheRowAnd(-1)},
        // it reads
        EndCase{"CutBeforeItsLineEnd", false, false, TheRowAnd(0), "", Dropped, 1, TheRowAnd(0)},
        EndCase{"APowerCutsZerosAfterAPartOfARow", false, false, Bytes(All), PartOfARow + PowerCutZeros, Dropped, 2,
                Bytes(PartOfARow.size() + PowerCutZeros.size())},
        EndCase{"APowerCutsZerosAlone", false, false, Bytes(All), PowerCutZeros, Dropped, 2,
                Bytes(PowerCutZeros.size())},
        EndCase{"ACommentWithoutItsLineEnd", false, false, Bytes(All), "# checked", "ended", 2, Bytes(0)},
        // Notepad: CR LF, a byte-order mark, no line end at the end
        EndCase{"Notepad", true, true, TheRowAnd(0), "", "ended", 2, Bytes(0)},
        EndCase{"CrLfCutBetweenCrAndLf", true, false, TheRowAnd(1), "", "ended", 2, Bytes(0)},
        EndCase{"CrLfCutInsideARow", true, false, Bytes(26), "", Dropped, 1, Bytes(26)}),
    [](const ::testing::TestParamInfo<EndCase>& c) { return std::string(c.param.name); });

// --rotate takes "daily" or a whole number of KB, MB or GB, 1024-based, and
// refuses anything else with the option's own words.
TEST(RotationRule, TakesDailyOrASizeAndRefusesTheRest) {
    using sensorhost::Rotation;
    const struct {
        const char* text;
        Rotation::Kind kind;
        long long bytes;
    } taken[] = {
        {"daily", Rotation::Kind::Daily, 0},   {"Daily", Rotation::Kind::Daily, 0},
        {"1KB", Rotation::Kind::Size, 1024},   {"500KB", Rotation::Kind::Size, 500 * 1024},
        {"10MB", Rotation::Kind::Size, 10LL << 20}, {"10mb", Rotation::Kind::Size, 10LL << 20},
        {"1GB", Rotation::Kind::Size, 1LL << 30},   {"1024GB", Rotation::Kind::Size, 1LL << 40},
        {"0010KB", Rotation::Kind::Size, 10 * 1024},
    };
    for (const auto& c : taken) {
        SCOPED_TRACE(c.text);
        const Rotation r = sensorhost::ParseRotation(c.text);
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_EQ(r.bytes, c.bytes);
    }
    for (const char* text : {"", "0", "-1", "10", "10XB", "10M", "10 MB", " 10MB", "1.5MB", "+5MB", "MB", "-1MB",
                             "0KB", "0GB", "1025GB", "1048577MB", "99999999999999999999999GB", "daily2", "10MBs",
                             "10MiB", "weekly"}) {
        SCOPED_TRACE(text);
        try {
            sensorhost::ParseRotation(text);
            ADD_FAILURE() << "taken";
        } catch (const hwtools::UsageError& e) {
            EXPECT_EQ(e.message.rfind("--rotate '" + std::string(text) + "'", 0), 0u) << e.message;
        }
    }
}

// The files of a rotated recording: --out's folder and stem, the UTC second
// of the first row in basic form, --out's extension; a name is known as one
// of the set only in exactly that form, and the names sort as their times.
TEST(RotationRule, NamesFilesByTheirFirstRowsSecond) {
    const std::string time = "2026-12-18T09:30:00.250Z";
    EXPECT_EQ(sensorhost::RotatedName("logs\\rec.csv", time), "logs\\rec-20261218T093000Z.csv");
    EXPECT_EQ(sensorhost::RotatedName("rec", time), "rec-20261218T093000Z");
    EXPECT_EQ(sensorhost::RotatedName("C:\\a.b\\rec", time), "C:\\a.b\\rec-20261218T093000Z");
    EXPECT_EQ(sensorhost::RotatedName("rec.tar.csv", time), "rec.tar-20261218T093000Z.csv");
    EXPECT_EQ(sensorhost::RotatedName("logs\\.csv", time), "logs\\.csv-20261218T093000Z");
    EXPECT_EQ(sensorhost::RotatedPattern("logs\\rec.csv"), "logs\\rec-*.csv");
    EXPECT_EQ(sensorhost::RotatedPattern("C:\\a.b\\rec"), "C:\\a.b\\rec-*");

    const auto second = hwtools::ParseUtcTime("2026-12-18T09:30:00Z");
    EXPECT_EQ(sensorhost::RotatedStart("logs\\rec.csv", "rec-20261218T093000Z.csv"), second);
    EXPECT_EQ(sensorhost::RotatedStart("logs\\rec.csv", "REC-20261218t093000z.CSV"), second) << "as Windows compares";
    EXPECT_EQ(sensorhost::RotatedStart("rec", "rec-20261218T093000Z"), second);
    for (const char* other : {"rec.csv", "rec-20261218T093000Z.csv.bak", "rec-2026121T093000Z.csv",
                              "rec-20261318T093000Z.csv", "rec-20261218T093000Z-2.csv", "other-20261218T093000Z.csv",
                              "rec-20261218 093000Z.csv", "rec-20261218T093000.csv", "xrec-20261218T093000Z.csv"}) {
        EXPECT_EQ(sensorhost::RotatedStart("logs\\rec.csv", other), std::nullopt) << other;
    }

    std::vector<std::string> names;
    for (const char* t : {"2026-12-18T09:30:00.250Z", "2026-12-18T09:30:01.000Z", "2026-12-18T23:59:59.999Z",
                          "2026-12-19T00:00:00.000Z", "2027-01-01T00:00:00.000Z", "2100-02-28T10:00:00.000Z"}) {
        names.push_back(sensorhost::RotatedName("rec.csv", t));
        EXPECT_EQ(sensorhost::RotatedStart("rec.csv", names.back()),
                  hwtools::ParseUtcTime(std::string(t).substr(0, 19) + "Z"));
    }
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
}

// When a row starts a new file: daily at a change of the local day (the
// caller's days, any zone), by size before a row would take the file over
// SIZE; never for a file's first row, and never within the second that the
// file's name gives.
TEST(RotationRule, StartsANewFileAtANewDayOrBeforeARowWouldPassTheSize) {
    using sensorhost::Rotation;
    const Rotation daily{Rotation::Kind::Daily, 0}, size{Rotation::Kind::Size, 1024}, none{};
    const double start = *hwtools::ParseUtcTime("2026-12-18T14:59:58Z");
    const sensorhost::RotatedFile file{1000, 5, start, 100};
    const struct {
        const char* name;
        const Rotation& rotation;
        sensorhost::RotatedFile file;
        double rowMs;
        long rowDay;
        std::size_t rowBytes;
        bool starts;
    } cases[] = {
        {"no rotation", none, file, start + 86400000.0, 101, 5000, false},
        {"a row that fills the size exactly", size, file, start + 2000, 100, 24, false},
        {"a row a byte over the size", size, file, start + 2000, 100, 25, true},
        {"a file already over it", size, {5000, 1, start, 100}, start + 2000, 100, 1, true},
        {"a file's first row, however long", size, {900, 0, start, 100}, start + 2000, 100, 4000, false},
        {"over, within the file's first second", size, file, start + 999, 100, 25, false},
        {"over, in the next second", size, file, start + 1000, 100, 25, true},
        {"the same local day", daily, file, start + 3600000, 100, 24, false},
        {"the next local day (local midnight)", daily, file, start + 2000, 101, 24, true},
        {"a day later in UTC, the same local day", daily, file, start + 2000, 100, 24, false},
        {"a local day back (the clock set back)", daily, file, start + 2000, 99, 24, true},
        {"daily ignores the size", daily, {1LL << 40, 9, start, 100}, start + 2000, 100, 24, false},
        {"daily, the first row of a file of another day", daily, {900, 0, start, 99}, start + 2000, 100, 24, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sensorhost::StartsNewFile(c.rotation, c.file, c.rowMs, c.rowDay, c.rowBytes), c.starts) << c.name;
    }
}

// --keep takes a number of files or of days ("d"), from 1, and refuses
// anything else with the option's own words.
TEST(RetentionRule, TakesFilesOrDaysAndRefusesTheRest) {
    using sensorhost::Retention;
    const struct {
        const char* text;
        Retention::Kind kind;
        long count;
    } taken[] = {{"5", Retention::Kind::Files, 5},   {"1", Retention::Kind::Files, 1},
                 {"2d", Retention::Kind::Days, 2},   {"30D", Retention::Kind::Days, 30},
                 {"007", Retention::Kind::Files, 7}, {"100000d", Retention::Kind::Days, 100000}};
    for (const auto& c : taken) {
        SCOPED_TRACE(c.text);
        const Retention r = sensorhost::ParseRetention(c.text);
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_EQ(r.count, c.count);
    }
    for (const char* text : {"", "0", "0d", "-1", "d", "2days", "2 d", " 5", "1.5", "+5", "5f", "100001",
                             "99999999999999999999d", "2w", "all"}) {
        SCOPED_TRACE(text);
        try {
            sensorhost::ParseRetention(text);
            ADD_FAILURE() << "taken";
        } catch (const hwtools::UsageError& e) {
            EXPECT_EQ(e.message.rfind("--keep '" + std::string(text) + "'", 0), 0u) << e.message;
        }
    }
}

// Which files of a set go: by count the oldest beyond N, the file being
// written counted among those kept wherever it sorts; by days those whose
// rows end (where the next file starts, or at their last write when that
// is earlier) more than N days back; never the file being written.
TEST(RetentionRule, RemovesTheOldestOfTheSetAndNeverTheFileBeingWritten) {
    using sensorhost::Retention;
    const double hour = 3600000.0, now = 1000 * 24 * hour;
    // Given newest last, to show that the order given does not matter.
    const auto set = [&](std::vector<double> hoursAgo, std::vector<double> writtenHoursAgo = {}) {
        std::vector<sensorhost::SetFile> files;
        for (std::size_t i = 0; i < hoursAgo.size(); ++i) {
            const double written = i < writtenHoursAgo.size() ? writtenHoursAgo[i] : 0;
            files.push_back({"f" + std::to_string(i), now - hoursAgo[i] * hour, now - written * hour});
        }
        return files;
    };
    const struct {
        const char* what;
        Retention retention;
        std::vector<sensorhost::SetFile> files;
        std::string current;
        std::vector<std::size_t> removed;  // oldest first
    } cases[] = {
        {"no --keep", {}, set({90, 60, 30, 0}), "f3", {}},
        {"keep 2 of 4", {Retention::Kind::Files, 2}, set({90, 60, 30, 0}), "f3", {0, 1}},
        {"keep 1: the file written alone", {Retention::Kind::Files, 1}, set({90, 60, 30, 0}), "f3", {0, 1, 2}},
        {"keep more than there are", {Retention::Kind::Files, 9}, set({90, 60, 30, 0}), "f3", {}},
        {"given in any order", {Retention::Kind::Files, 2}, set({30, 90, 0, 60}), "f2", {1, 3}},
        {"a newer file by name (the clock set back) kept beside the one written", {Retention::Kind::Files, 2},
         set({90, 60, -48, 0}), "f3", {0, 1}},
        {"keep 1 with a newer file by name", {Retention::Kind::Files, 1}, set({90, 60, -48, 0}), "f3", {0, 1, 2}},
        {"no file written yet", {Retention::Kind::Files, 2}, set({90, 60, 30}), "", {0}},
        {"2 days: rows that end 60 h and 30 h back", {Retention::Kind::Days, 2}, set({90, 60, 30, 0}), "f3", {0}},
        {"2 days: a file that ends just within them stays", {Retention::Kind::Days, 2}, set({90, 47.9, 0}), "f2", {}},
        {"2 days: a file that ends just before them goes", {Retention::Kind::Days, 2}, set({90, 48.1, 0}), "f2", {0}},
        {"2 days: its last write ended it earlier", {Retention::Kind::Days, 2},
         set({90, 40, 30, 0}, {0, 49, 0, 0}), "f3", {1}},
        {"2 days: the newest of the set ends at its last write", {Retention::Kind::Days, 2},
         set({100, 70}, {60, 50}), "", {0, 1}},
        {"2 days: the file written however old", {Retention::Kind::Days, 2}, set({90, 70}, {80, 60}), "f1", {0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sensorhost::FilesToRemove(c.retention, c.files, c.current, now), c.removed) << c.what;
    }
}

// The local day follows the system's zone: it is the day that the local
// calendar shows, and one a day later is the next one.
TEST(RotationRule, TheLocalDayIsTheLocalCalendarsDay) {
    const auto dayOf = [](SYSTEMTIME local) {
        local.wHour = 12, local.wMinute = local.wSecond = local.wMilliseconds = 0;
        FILETIME noon{};
        EXPECT_TRUE(SystemTimeToFileTime(&local, &noon));
        ULARGE_INTEGER ticks{};
        ticks.LowPart = noon.dwLowDateTime;
        ticks.HighPart = noon.dwHighDateTime;
        return static_cast<long>(ticks.QuadPart / 864000000000ULL);
    };
    SYSTEMTIME before{}, after{};
    FILETIME utc{};
    GetLocalTime(&before);
    GetSystemTimeAsFileTime(&utc);
    GetLocalTime(&after);
    ULARGE_INTEGER ticks{};
    ticks.LowPart = utc.dwLowDateTime;
    ticks.HighPart = utc.dwHighDateTime;
    const double now = static_cast<double>(ticks.QuadPart / 10000);
    const long day = sensorhost::LocalDayOf(now);
    // The calendar may turn between the readings.
    EXPECT_TRUE(day == dayOf(before) || day == dayOf(after)) << day << " " << dayOf(before);
    EXPECT_EQ(sensorhost::LocalDayOf(now + 86400000.0 * 3), day + 3);
}

// The files (not folders) of a folder whose names start with `prefix`, by
// name.
std::vector<std::string> FilesStartingWith(const std::string& folder, const std::string& prefix) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW(Wide(folder + prefix + "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return names;
    }
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            names.push_back(hwtools::Utf8FromWide(found.cFileName));
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
}

// The times of a recording's rows, as the reader takes them.
std::vector<double> RowTimes(const std::string& bytes) {
    std::vector<double> times;
    hwtools::RecordingReader reader;
    hwtools::LineSplitter splitter;
    splitter.Append(bytes);
    splitter.Finish();
    std::string line;
    while (splitter.Take(line) == hwtools::LineSplitter::Result::Line) {
        if (reader.Take(line) == hwtools::RecordingReader::Line::Row) {
            times.push_back(reader.Time());
        }
    }
    return times;
}

// "2026-12-18T09:30:00.250Z,..." -> "20261218T093000Z", the name's part.
std::string Stamp(const std::string& row) {
    std::string stamp;
    for (const char c : row.substr(0, 19)) {
        if (c != '-' && c != ':') {
            stamp += c;
        }
    }
    return stamp + "Z";
}

// A recording rotated by size, with real files: each is a whole recording
// (byte-order mark, preamble, header, LF rows) named by its first row, none
// over the size, each closed only when the next row would have taken it
// over; together they hold every row once, in order.
TEST_F(Tools, RecordRotatesBySizeIntoWholeRecordingsNamedByTheirFirstRow) {
    const std::string folder = module.Folder() + "Καταγραφές\\";
    ASSERT_TRUE(CreateDirectoryW(Wide(folder).c_str(), nullptr));
    auto feed = StartFeed({std::begin(OneOfEachKind), std::end(OneOfEachKind)});
    const auto r = hwtest::Run(
        Host, HostArgs({"record", "--out", folder + "rec.csv", "--rotate", "1KB", "--interval", "100", "--count", "70"}),
        120000);
    ASSERT_EQ(r.exitCode, 0u) << r.err;
    EXPECT_FALSE(Exists(folder + "rec.csv")) << "--out gives the folder and stem only";
    const std::vector<std::string> names = FilesStartingWith(folder, "");
    ASSERT_GE(names.size(), 3u) << r.err;
    std::vector<double> times;
    std::string preamble;
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        const std::string bytes = ReadBytes(folder + names[i]);
        EXPECT_EQ(bytes.rfind("\xEF\xBB\xBF# hwsensors recording", 0), 0u);
        EXPECT_EQ(bytes.find('\r'), std::string::npos);
        EXPECT_LE(bytes.size(), 1024u);
        const AsRecording read = ReadRecording(bytes);
        EXPECT_EQ(read.refusal, "");
        ASSERT_GE(read.rows, 1);
        for (const auto& values : read.values) {
            EXPECT_EQ(values, (std::vector<double>{20, 5, 1000}));
        }
        const std::string head = bytes.substr(0, bytes.find("\ntime,") + 1);
        if (i == 0) {
            preamble = head;
            EXPECT_NE(preamble.find("\n# source,1,VIN0," + Volts + ",-15,15,2.5\n"), std::string::npos) << preamble;
        }
        EXPECT_EQ(head, preamble) << "the same preamble in every file";
        const std::vector<std::string> rows = RecordedRows(bytes);
        EXPECT_EQ(names[i], "rec-" + Stamp(rows.front()) + ".csv");
        if (i + 1 < names.size()) {
            const std::string next = RecordedRows(ReadBytes(folder + names[i + 1])).front();
            EXPECT_GT(bytes.size() + next.size() + 1, 1024u) << "closed before the next row would not fit";
        }
        const std::vector<double> these = RowTimes(bytes);
        times.insert(times.end(), these.begin(), these.end());
        EXPECT_NE(r.err.find(": file " + std::to_string(i + 1) + ": " + folder + names[i] + "\n"),
                  std::string::npos)
            << r.err;
    }
    ASSERT_EQ(times.size(), 70u) << "every row once";
    for (std::size_t i = 1; i < times.size(); ++i) {
        EXPECT_GT(times[i], times[i - 1]);
        EXPECT_LT(times[i] - times[i - 1], 10000) << "no row lost between files";
    }
    EXPECT_NE(r.err.find("sensorhost: 70 rows in " + std::to_string(names.size()) + " files, "), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(": " + folder + names.front() + " to " + folder + names.back() + "\n"), std::string::npos)
        << r.err;
    const auto plotted = hwtest::Run(Host, {"plot", folder + names.back(), "--out", folder + "last.svg"});
    EXPECT_EQ(plotted.exitCode, 0u) << "each file plots on its own: " << plotted.err;
}

// The UTC time `hoursAgo` hours before now, in milliseconds since 1601.
double HoursAgo(double hoursAgo) {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    const double ms =
        static_cast<double>((static_cast<unsigned long long>(now.dwHighDateTime) << 32 | now.dwLowDateTime) / 10000);
    return ms - hoursAgo * 3600000.0;
}

// A rotated set of four days, a file every three hours (the newest started
// half an hour ago), among files that are not the set's: another set's
// (rec-x), names close to its own, a folder and a file that only have its
// name. Returns the set's names, newest first.
std::vector<std::string> MakeAFolderOfSets(const std::string& folder, const std::string& recording) {
    EXPECT_TRUE(CreateDirectoryW(Wide(folder).c_str(), nullptr));
    std::vector<std::string> set;
    for (int k = 0; k < 32; ++k) {
        const std::string time = hwtools::FormatUtcTime(HoursAgo(k * 3 + 0.5));
        const std::string name = sensorhost::RotatedName("rec.csv", time);
        set.push_back(name);
        WriteBytes(folder + name, recording);
        WriteBytes(folder + sensorhost::RotatedName("rec-x.csv", time), recording);
        WriteBytes(folder + sensorhost::RotatedName("rec.txt", time), recording);
        WriteBytes(folder + name + ".bak", recording);
    }
    const std::string old = hwtools::FormatUtcTime(HoursAgo(24 * 9));
    WriteBytes(folder + sensorhost::RotatedName("rec2.csv", old), recording);
    WriteBytes(folder + sensorhost::RotatedName("other.csv", old), recording);
    WriteBytes(folder + "rec-notes.csv", recording);
    WriteBytes(folder + "rec.csv", recording);
    // The set's own name, but no recording: a user's file, never removed.
    WriteBytes(folder + sensorhost::RotatedName("rec.csv", hwtools::FormatUtcTime(HoursAgo(24 * 8))), "a,b\n1,2\n");
    EXPECT_TRUE(CreateDirectoryW(
        Wide(folder + sensorhost::RotatedName("rec.csv", hwtools::FormatUtcTime(HoursAgo(24 * 7)))).c_str(), nullptr));
    return set;
}

// record --keep over a rotated set of four days: --keep 5 leaves the four
// newest files and the new one, --keep 2d the files with rows of the last
// 48 hours (a file whose last write lies further back goes too), each
// removal named, oldest first, and nothing that is not of the set goes: not
// another set's files, not names like its own, not a file of its name that
// is no recording. A file held open is said and stays, and the recording
// goes on.
TEST_F(Tools, RecordKeepsTheNewestFilesOrDaysOfItsOwnSetAndRemovesNothingElse) {
    const std::string header = "time,Temp0 (" + Celsius + "),VIN0 (" + Volts + "),FAN0 (" + Rpm + ")\n";
    const std::string recording = "\xEF\xBB\xBF# hwsensors recording\n" + header + "2020-01-01T00:00:00.000Z,20,5,1000\n";
    auto feed = StartFeed({std::begin(OneOfEachKind), std::end(OneOfEachKind)});
    const struct {
        const char* keep;
        std::size_t oldKept;  // of the set's 32, the newest
        bool holdOldest;
    } cases[] = {{"5", 4, true}, {"2d", 17, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("--keep ") + c.keep);
        const std::string folder = module.Folder() + "keep" + c.keep + "\\";
        const std::vector<std::string> set = MakeAFolderOfSets(folder, recording);
        std::vector<std::string> before = FilesStartingWith(folder, "");
        const std::string held = folder + set.back();
        hwsupport::unique_hfile holder;
        if (c.holdOldest) {
            holder.reset(CreateFileW(Wide(held).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
            ASSERT_TRUE(holder) << held;
        }
        std::size_t oldKept = c.oldKept;
        if (std::string(c.keep) == "2d") {
            // Written long ago, a file of the last two days by name is none
            // of them by its rows.
            const hwsupport::unique_hfile file(CreateFileW(Wide(folder + set[5]).c_str(), FILE_WRITE_ATTRIBUTES,
                                                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                                           FILE_ATTRIBUTE_NORMAL, nullptr));
            const auto ticks = static_cast<unsigned long long>(HoursAgo(72)) * 10000ULL;
            const FILETIME written{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
            ASSERT_TRUE(file && SetFileTime(file.get(), nullptr, nullptr, &written));
        }
        const auto r = hwtest::Run(Host, HostArgs({"record", "--out", folder + "rec.csv", "--rotate", "daily", "--keep",
                                                   c.keep, "--count", "3", "--interval", "50"}),
                                   120000);
        ASSERT_EQ(r.exitCode, 0u) << r.err;
        EXPECT_NE(r.err.find("sensorhost: 3 rows in 1 file, "), std::string::npos) << "recorded on: " << r.err;
        const std::vector<std::string> after = FilesStartingWith(folder, "");
        std::vector<std::string> removed, expected;
        for (const std::string& name : before) {
            if (std::find(after.begin(), after.end(), name) == after.end()) {
                removed.push_back(name);
            }
        }
        for (std::size_t k = 0; k < set.size(); ++k) {
            const bool gone = std::string(c.keep) == "2d" ? k >= oldKept || k == 5 : k >= oldKept;
            if (gone && !(c.holdOldest && k + 1 == set.size())) {
                expected.push_back(set[k]);
            }
        }
        std::sort(removed.begin(), removed.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(removed, expected);
        EXPECT_EQ(after.size(), before.size() - expected.size() + 1) << "the new file";
        // Each named, oldest first.
        std::size_t at = 0;
        for (std::size_t k = set.size(); k-- > 0;) {
            if (std::find(expected.begin(), expected.end(), set[k]) == expected.end()) {
                continue;
            }
            const std::size_t said = r.err.find(": removed " + folder + set[k] + "\n");
            EXPECT_NE(said, std::string::npos) << set[k] << ": " << r.err;
            EXPECT_GT(said, at) << "oldest first: " << set[k];
            at = said == std::string::npos ? at : said;
        }
        EXPECT_EQ(hwtest::Occurrences(r.err, ": removed "), expected.size()) << r.err;
        if (c.holdOldest) {
            EXPECT_TRUE(Exists(held));
            EXPECT_NE(r.err.find(": cannot remove " + held + ": "), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("; it stays, and the next file tries again\n"), std::string::npos) << r.err;
        }
    }
}

// A producer that stops during a rotated recording: its outage goes on in
// every file that it spans, each file still a recording on its own, and
// the count at the end is of all of them.
TEST_F(Tools, RecordRotatingMarksAnOutageInEveryFileItSpans) {
    hwtest::TestBlock block;  // readings that never change, and no sensorfeed
    block.SetReading(hwsensors::SourceKind::Temperature, 0, 4000);
    block.SetCounts(1, 0, 0);
    const std::string folder = module.Folder() + "outage\\";
    ASSERT_TRUE(CreateDirectoryW(Wide(folder).c_str(), nullptr));
    const auto r = hwtest::Run(Host, HostArgs({"record", "--out", folder + "rec.csv", "--rotate", "1KB", "--interval",
                                               "50", "--stale", "0.3", "--count", "120"}),
                               120000);
    ASSERT_EQ(r.exitCode, 0u) << r.err;
    const std::vector<std::string> names = FilesStartingWith(folder, "rec-");
    ASSERT_GE(names.size(), 3u) << r.err;
    long outages = 0, rows = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const AsRecording read = ReadRecording(ReadBytes(folder + names[i]));
        EXPECT_EQ(read.refusal, "") << names[i];
        rows += read.rows;
        outages += OutageRows(read);
        if (i > 0) {
            EXPECT_EQ(OutageRows(read), read.rows) << names[i] << ": the producer stays stopped";
        }
    }
    EXPECT_EQ(rows, 120);
    EXPECT_NE(r.err.find("sensorhost: " + std::to_string(outages) + " rows were outages"), std::string::npos) << r.err;
}

// --append with --rotate goes on in the newest file of the set, in its own
// line ends (here an editor's CR LF) and after checking its sources, and
// rotates from there; a daily set whose newest file is of another day
// starts a new file at the first row. Nonsense sizes are usage errors, and
// a folder that does not exist is said before any row.
TEST_F(Tools, RecordRotatingAppendsToTheNewestFileOfTheSet) {
    const std::string folder = module.Folder() + "set\\";
    ASSERT_TRUE(CreateDirectoryW(Wide(folder).c_str(), nullptr));
    const std::string header = "time,Temp0 (" + Celsius + "),VIN0 (" + Volts + "),FAN0 (" + Rpm + ")\r\n";
    const std::string older = "\xEF\xBB\xBF" + header + "2020-01-01T00:00:00.000Z,20,5,1000\r\n";
    const std::string newest = "\xEF\xBB\xBF" + header + "2020-01-02T00:00:00.000Z,20,5,1000\r\n";
    WriteBytes(folder + "rec-20200101T000000Z.csv", older);
    WriteBytes(folder + "rec-20200102T000000Z.csv", newest);
    WriteBytes(folder + "rec-notes.csv", "not of the set\n");
    auto feed = StartFeed({std::begin(OneOfEachKind), std::end(OneOfEachKind)});

    const auto bySize = hwtest::Run(Host, HostArgs({"record", "--out", folder + "rec.csv", "--rotate", "1KB", "--append",
                                                    "--count", "70", "--interval", "100"}),
                                    120000);
    ASSERT_EQ(bySize.exitCode, 0u) << bySize.err;
    EXPECT_NE(bySize.err.find("(appending to " + folder + "rec-20200102T000000Z.csv)"), std::string::npos)
        << bySize.err;
    EXPECT_EQ(ReadBytes(folder + "rec-20200101T000000Z.csv"), older);
    const std::string grown = ReadBytes(folder + "rec-20200102T000000Z.csv");
    EXPECT_EQ(grown.substr(0, newest.size()), newest);
    EXPECT_GT(grown.size(), newest.size());
    EXPECT_LE(grown.size(), 1024u);
    for (std::size_t at = grown.find('\n'); at != std::string::npos; at = grown.find('\n', at + 1)) {
        ASSERT_EQ(grown[at - 1], '\r') << "the file's own line ends, at byte " << at;
    }
    std::vector<std::string> names = FilesStartingWith(folder, "rec-2");
    ASSERT_GE(names.size(), 4u) << bySize.err;
    long rows = ReadRecording(grown).rows - 1;
    for (std::size_t i = 2; i < names.size(); ++i) {
        const std::string bytes = ReadBytes(folder + names[i]);
        EXPECT_EQ(bytes.find('\r'), std::string::npos) << names[i] << ": a new file in record's LF";
        EXPECT_EQ(ReadRecording(bytes).refusal, "") << names[i];
        rows += ReadRecording(bytes).rows;
    }
    EXPECT_EQ(rows, 70);

    // Daily: the newest file is of another day, so the first row starts a
    // new one and the newest stays as it was.
    const std::string last = folder + names.back();
    const std::string lastBytes = ReadBytes(last);
    WriteBytes(folder + "rec-20990101T000000Z.csv", newest);  // a day yet to come: the newest by name
    // A new file never takes a name already taken: the clock is let pass
    // the second of the last one first.
    const double lastStart = *sensorhost::RotatedStart(folder + "rec.csv", names.back());
    ASSERT_TRUE(WaitFor(
        [&] {
            FILETIME now{};
            GetSystemTimeAsFileTime(&now);
            const double ms = static_cast<double>((static_cast<unsigned long long>(now.dwHighDateTime) << 32 |
                                                   now.dwLowDateTime) / 10000);
            return ms >= lastStart + 1000;
        },
        10000));
    const auto daily = hwtest::Run(Host, HostArgs({"record", "--out", folder + "rec.csv", "--rotate", "daily",
                                                   "--append", "--count", "2", "--interval", "10"}));
    ASSERT_EQ(daily.exitCode, 0u) << daily.err;
    EXPECT_NE(daily.err.find("(appending to " + folder + "rec-20990101T000000Z.csv)"), std::string::npos)
        << daily.err;
    EXPECT_EQ(ReadBytes(folder + "rec-20990101T000000Z.csv"), newest);
    EXPECT_EQ(ReadBytes(last), lastBytes);
    EXPECT_EQ(FilesStartingWith(folder, "rec-2").size(), names.size() + 2);
    EXPECT_NE(daily.err.find("sensorhost: 2 rows in 1 file, "), std::string::npos) << daily.err;

    // Another set of sources is refused as --append refuses it, and no file
    // is started.
    const auto other = hwtest::Run(Host, HostArgs({"record", "--out", folder + "rec.csv", "--rotate", "daily",
                                                   "--append", "--only", "FAN0", "--count", "1", "--interval", "10"}));
    EXPECT_EQ(other.exitCode, 1u) << other.err;
    EXPECT_NE(other.err.find("records other sources"), std::string::npos) << other.err;
    EXPECT_EQ(FilesStartingWith(folder, "rec-2").size(), names.size() + 2);

    for (const char* size : {"0", "-1", "10XB", "0MB", "1.5MB", "2000GB"}) {
        const auto refused = hwtest::Run(Host, HostArgs({"record", "--out", folder + "rec.csv", "--rotate", size}));
        EXPECT_EQ(refused.exitCode, 2u) << size << ": " << refused.err;
        EXPECT_NE(refused.err.find("sensorhost: --rotate '" + std::string(size) + "'"), std::string::npos)
            << refused.err;
    }
    const auto nowhere = hwtest::Run(
        Host, HostArgs({"record", "--out", folder + "nowhere\\rec.csv", "--rotate", "1MB", "--count", "1"}));
    EXPECT_EQ(nowhere.exitCode, 1u) << nowhere.err;
    EXPECT_NE(nowhere.err.find("cannot record into " + folder + "nowhere\\: there is no such folder"),
              std::string::npos)
        << nowhere.err;
    EXPECT_EQ(nowhere.err.find("recording 3 sources"), std::string::npos) << "said before any row: " << nowhere.err;
}

// The disk that tests/small_disk.sh mounts for this suite (a tmpfs of a few
// pages, as root), as a folder path with its trailing backslash; empty when
// there is none.
std::string SmallDisk() {
    const char* unixPath = std::getenv("HWTEST_SMALL_DISK");
    if (unixPath == nullptr || *unixPath == '\0') {
        return {};
    }
    std::string path = std::string("Z:") + unixPath + "\\";
    std::replace(path.begin(), path.end(), '/', '\\');
    ULARGE_INTEGER total{};
    if (!GetDiskFreeSpaceExW(Wide(path).c_str(), nullptr, &total, nullptr) || total.QuadPart > (1u << 20)) {
        return {};
    }
    return path;
}

// Fills the disk that holds `path` with that file, then frees `leave` bytes
// of it.
void FillDisk(const std::string& path, long long leave) {
    const hwsupport::unique_hfile file(CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(file);
    const std::string chunk(4096, 'x');
    long long size = 0;
    DWORD written = 0;
    while (WriteFile(file.get(), chunk.data(), static_cast<DWORD>(chunk.size()), &written, nullptr) && written > 0) {
        size += written;
        ASSERT_LT(size, 1 << 20) << "the disk is not small";
    }
    if (leave > 0) {
        LARGE_INTEGER at{};
        at.QuadPart = std::max(0LL, size - leave);
        ASSERT_TRUE(SetFilePointerEx(file.get(), at, nullptr, FILE_BEGIN) && SetEndOfFile(file.get()));
    }
}

class RecordingOnAFullDisk : public Tools {
protected:
    void SetUp() override {
        Tools::SetUp();
        disk = SmallDisk();
        if (disk.empty()) {
            GTEST_SKIP() << "no small disk: tests/small_disk.sh mounts one for ctest, as root";
        }
        filler = disk + "filler";
        csv = disk + "full.csv";
        DeleteFileW(Wide(filler).c_str());
        DeleteFileW(Wide(csv).c_str());
    }
    void TearDown() override {
        if (!disk.empty()) {
            DeleteFileW(Wide(filler).c_str());
            DeleteFileW(Wide(csv).c_str());
        }
    }
    std::string disk, filler, csv;
};

// A full disk ends a recording with its last whole row and the system's
// reason, read at the write that failed; once there is room again, --append
// goes on from that row, and the whole file reads as a recording.
TEST_F(RecordingOnAFullDisk, EndsWithItsLastWholeRowAndAppendsOnceThereIsRoom) {
    FillDisk(filler, 8192);
    auto feed = StartFeed({"demo", "--interval", "10"});
    const auto full = hwtest::Run(Host, HostArgs({"record", "--out", csv, "--interval", "10"}), 120000);
    ASSERT_FALSE(full.timedOut);
    EXPECT_EQ(full.exitCode, 1u) << full.err;
    EXPECT_NE(full.err.find("cannot write " + csv + ": " + hwtools::SystemMessage(ERROR_DISK_FULL) +
                            "; it ends with the row before"),
              std::string::npos)
        << full.err;
    const std::string recorded = ReadBytes(csv);
    ASSERT_FALSE(recorded.empty());
    EXPECT_EQ(recorded.back(), '\n') << "no part of a row";
    const AsRecording read = ReadRecording(recorded);
    EXPECT_EQ(read.refusal, "");
    ASSERT_GT(read.rows, 0);
    EXPECT_NE(full.err.find("sensorhost: " + std::to_string(read.rows) + " rows, "), std::string::npos) << full.err;

    ASSERT_TRUE(DeleteFileW(Wide(filler).c_str()));
    const auto appended = hwtest::Run(Host, HostArgs({"record", "--out", csv, "--append", "--count", "3", "--interval", "10"}));
    EXPECT_EQ(appended.exitCode, 0u) << appended.err;
    EXPECT_EQ(appended.err.find("dropped"), std::string::npos) << appended.err;
    const std::string after = ReadBytes(csv);
    EXPECT_EQ(after.substr(0, recorded.size()), recorded);
    EXPECT_EQ(ReadRecording(after).refusal, "");
    EXPECT_EQ(ReadRecording(after).rows, read.rows + 3);
}

// A new recording whose header the disk has no room for leaves no file
// behind (an empty one would be refused by every reader and by --append).
TEST_F(RecordingOnAFullDisk, WithoutRoomForItsHeaderLeavesNoFile) {
    FillDisk(filler, 0);
    auto feed = StartFeed({std::begin(OneOfEachKind), std::end(OneOfEachKind)});
    const auto r = hwtest::Run(Host, HostArgs({"record", "--out", csv, "--count", "3", "--interval", "10"}));
    EXPECT_EQ(r.exitCode, 1u) << r.err;
    EXPECT_NE(r.err.find("cannot write " + csv + ": " + hwtools::SystemMessage(ERROR_DISK_FULL) + "; no file is left"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(Exists(csv));
}

// A full disk ends a rotated recording as it ends one file: every file left
// is a whole recording of whole rows, whether the disk filled at a row
// (that file is cut back to the row before) or at a new file's header (no
// part of that file is left); the summary counts the rows the files hold.
struct FullAt {
    const char* name;
    const char* size;
    const char* said;
};

void PrintTo(const FullAt& c, std::ostream* os) { *os << c.name; }

class RecordingOnAFullDiskRotated : public RecordingOnAFullDisk, public ::testing::WithParamInterface<FullAt> {};

TEST_P(RecordingOnAFullDiskRotated, EndsWithWholeFiles) {
    const FullAt& c = GetParam();
    auto feed = StartFeed({std::begin(OneOfEachKind), std::end(OneOfEachKind)});
    FillDisk(filler, 8192);
    const auto r = hwtest::Run(
        Host, HostArgs({"record", "--out", disk + "rot.csv", "--rotate", c.size, "--interval", "10"}), 120000);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 1u) << r.err;
    EXPECT_NE(r.err.find(hwtools::SystemMessage(ERROR_DISK_FULL) + c.said), std::string::npos) << r.err;
    const std::vector<std::string> names = FilesStartingWith(disk, "rot-");
    ASSERT_FALSE(names.empty()) << r.err;
    long rows = 0;
    for (const std::string& name : names) {
        const std::string bytes = ReadBytes(disk + name);
        EXPECT_EQ(bytes.rfind("\xEF\xBB\xBF# hwsensors recording", 0), 0u) << name;
        ASSERT_FALSE(bytes.empty());
        EXPECT_EQ(bytes.back(), '\n') << name;
        const AsRecording read = ReadRecording(bytes);
        EXPECT_EQ(read.refusal, "") << name;
        EXPECT_GE(read.rows, 1) << name;
        rows += read.rows;
    }
    EXPECT_NE(r.err.find("sensorhost: " + std::to_string(rows) + " rows in " + std::to_string(names.size()) +
                         (names.size() == 1 ? " file, " : " files, ")),
              std::string::npos)
        << r.err;
    for (const std::string& name : names) {
        DeleteFileW(Wide(disk + name).c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(Table, RecordingOnAFullDiskRotated,
                         ::testing::Values(FullAt{"AtARow", "1MB", "; it ends with the row before"},
                                           FullAt{"AtANewFilesHeader", "2KB", "; no file is left"}),
                         [](const ::testing::TestParamInfo<FullAt>& c) { return std::string(c.param.name); });

// A last row cut off without its line end, as a crash, a power cut or a copy
// of a file that record is writing leaves it: plot, replay and --append
// follow the one rule of the recording reader. In a recording (LF, as
// record writes) such a row is left out even where it reads; in an
// editor's CR LF file one that reads is taken as it stands; one that does
// not read is never a reason to refuse the file. Each case through all
// three, which must agree on the rows and on saying so.
struct CutRow {
    const char* name;
    bool crlf;
    std::size_t cut;     // bytes cut off the end
    std::string added;   // what the end holds then
    bool dropped;        // the last line is left out
    std::vector<double> last;  // the last values that replay publishes
};

void PrintTo(const CutRow& c, std::ostream* os) { *os << c.name; }

class ALastRowCutOff : public Tools, public ::testing::WithParamInterface<CutRow> {
protected:
    // The recording of five rows, whole, in either line end.
    static std::string File(bool crlf) {
        const std::string header = "\xEF\xBB\xBF# hwsensors recording\n# source,0,A," + Celsius + ",-50,90,10\n"
                                   "# source,1,B,V,-15,15,2.5\ntime,A (" + Celsius + "),B (V)\n";
        const std::vector<std::string> rows = {"2026-06-01T10:00:00.000Z,40.5,10.25", "2026-06-01T10:00:01.000Z,41.5,11.25",
                                               "2026-06-01T10:00:02.000Z,42.5,12.25", "2026-06-01T10:00:03.000Z,43.5,13.25",
                                               "2026-06-01T10:00:04.000Z,69,79"};
        std::string text = header;
        for (const std::string& row : rows) {
            text += row + "\n";
        }
        if (crlf) {
            std::string converted;
            for (const char c : text) {
                converted += c == '\n' ? std::string("\r\n") : std::string(1, c);
            }
            text = converted;
        }
        return text;
    }

    void WriteCut() {
        const CutRow& c = GetParam();
        const std::string whole = File(c.crlf);
        WriteBytes(csv, whole.substr(0, whole.size() - c.cut) + c.added);
    }

    const std::string csv = module.Folder() + "cut.csv", svg = module.Folder() + "cut.svg";
    const std::string note = "the last line lacks its line end";
};

TEST_P(ALastRowCutOff, IsTheSameToPlotReplayAndAppend) {
    const CutRow& c = GetParam();
    module.WriteConfig("[TEMPS]\nTemp0=A\n[VOLTS]\nVIN0=B\n");
    // Replay and plot first, with no other producer.
    WriteCut();
    const long drawn = c.dropped ? 4 : 5;
    const auto plotted = hwtest::Run(Host, {"plot", csv, "--out", svg, "--force"});
    EXPECT_EQ(plotted.exitCode, 0u) << plotted.err;
    EXPECT_NE(plotted.out.find("from " + std::to_string(drawn) + " rows"), std::string::npos) << plotted.out;
    EXPECT_EQ(plotted.err.find(csv + ":9: " + note) != std::string::npos, c.dropped) << plotted.err;
    {
        auto feed = StartFeed({"replay", csv, "--interval", "20"});
        ASSERT_TRUE(WaitFor([&] { return feed->ErrSoFar().find("replay finished") != std::string::npos; }, 30000))
            << feed->ErrSoFar();
        EXPECT_EQ(feed->ErrSoFar().find("sensorfeed: " + csv + ":9: " + note) != std::string::npos, c.dropped)
            << feed->ErrSoFar();
        const auto sampled = hwtest::Run(Host, HostArgs({"sample", "--count", "1"}));
        ASSERT_EQ(sampled.exitCode, 0u) << sampled.err;
        const std::string row = Lines(sampled.out).at(1);
        const std::vector<std::string> cells = hwtools::SplitCsv(row.substr(row.find(',') + 1));
        ASSERT_EQ(cells.size(), 2u) << row;
        EXPECT_DOUBLE_EQ(std::stod(cells[0]), c.last[0]) << row;
        EXPECT_DOUBLE_EQ(std::stod(cells[1]), c.last[1]) << row;
        feed->Kill();
        ASSERT_TRUE(WaitFor([] { return !BlockExists(); }, 20000));
    }
    // --append, under a producer of the file's sources.
    auto feed = StartFeed({"set", "temp0=20", "volt0=5"});
    WriteCut();
    const auto r = hwtest::Run(Host, HostArgs({"record", "--out", csv, "--append", "--count", "1", "--interval", "10"}));
    ASSERT_EQ(r.exitCode, 0u) << r.err;
    EXPECT_EQ(r.err.find("dropped a partial last row at line 9") != std::string::npos, c.dropped) << r.err;
    const AsRecording read = ReadRecording(ReadBytes(csv));
    EXPECT_EQ(read.refusal, "");
    EXPECT_EQ(read.rows, (c.dropped ? 4 : 5) + 1);
}

const std::vector<double> LastKept = {69, 79}, LastBefore = {43.5, 13.25};

INSTANTIATE_TEST_SUITE_P(
    Table, ALastRowCutOff,
    ::testing::Values(CutRow{"Whole", false, 0, "", false, LastKept},
                      CutRow{"LfLineEndLost", false, 1, "", true, LastBefore},
                      CutRow{"LfCutInsideTheLastNumber", false, 2, "", true, LastBefore},
                      CutRow{"LfCutAfterAComma", false, 3, "", true, LastBefore},
                      CutRow{"LfCutInsideTheTime", false, 25, "", true, LastBefore},
                      // a power cut's zeros after a part of a row
                      CutRow{"LfPowerCutZeros", false, 25, std::string(64, '\0'), true, LastBefore},
                      CutRow{"CrLfWhole", true, 0, "", false, LastKept},
                      // no line end at the end, as Notepad saves
                      CutRow{"CrLfNoLineEndAtTheEnd", true, 2, "", false, LastKept},
                      CutRow{"CrLfCutBetweenCrAndLf", true, 1, "", false, LastKept},
                      // cut inside the last number, taken as the editor's
                      CutRow{"CrLfCutInsideTheLastNumber", true, 3, "", false, {69, 7}},
                      // cut after a comma: an empty cell
                      CutRow{"CrLfCutAfterAComma", true, 4, "", false, {69, 13.25}},
                      CutRow{"CrLfCutInsideTheTime", true, 26, "", true, LastBefore}),
    [](const ::testing::TestParamInfo<CutRow>& c) { return std::string(c.param.name); });

}  // namespace
