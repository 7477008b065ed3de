// sensorfeed as a producer: its modes, its pace, what it refuses, its refusal
// of a second feed and its take-over of a block that hosts keep; and the
// pieces it shares with the other tools: the scheduler and the line reader.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "common/console.h"
#include "common/files.h"
#include "common/line_splitter.h"
#include "common/text.h"
#include "hwsensors_block.h"
#include "support/hwtest.h"

namespace {

// ---------------------------------------------------------------- lines

std::vector<std::string> SplitInChunks(const std::string& text, std::size_t chunk, std::size_t limit,
                                       long* refusedLine) {
    hwtools::LineSplitter splitter(limit);
    std::vector<std::string> lines;
    std::string line;
    std::size_t at = 0;
    for (;;) {
        switch (splitter.Take(line)) {
        case hwtools::LineSplitter::Result::Line:
            EXPECT_EQ(splitter.LineNumber(), static_cast<long>(lines.size()) + 1);
            lines.push_back(line);
            break;
        case hwtools::LineSplitter::Result::More:
            if (at == text.size()) {
                splitter.Finish();
            } else {
                splitter.Append(std::string_view(text).substr(at, chunk));
                at += std::min(chunk, text.size() - at);
            }
            break;
        case hwtools::LineSplitter::Result::TooLong: *refusedLine = splitter.LineNumber(); return lines;
        case hwtools::LineSplitter::Result::End: return lines;
        }
    }
}

struct SplitCase {
    const char* what;
    std::string text;
    std::size_t limit;
    std::vector<std::string> lines;
    long refusedLine;  // 0: none
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.what; }

class LineSplitterCase : public ::testing::TestWithParam<SplitCase> {};

// However the bytes arrive, from one byte at a time to all at once, the
// lines are the same, and the same line is refused.
TEST_P(LineSplitterCase, GivesTheSameLinesForChunksOfAnySize) {
    const SplitCase& c = GetParam();
    for (std::size_t chunk = 1; chunk <= c.text.size() + 1; ++chunk) {
        long refused = 0;
        EXPECT_EQ(SplitInChunks(c.text, chunk, c.limit, &refused), c.lines) << "chunks of " << chunk;
        EXPECT_EQ(refused, c.refusedLine) << "chunks of " << chunk;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, LineSplitterCase,
    ::testing::Values(
        SplitCase{"LfAndCrlf", "a\r\nbc\n\r\nd", 8, {"a", "bc", "", "d"}, 0},
        SplitCase{"EmptyInput", "", 8, {}, 0},
        SplitCase{"OneLineEnd", "\n", 8, {""}, 0},
        SplitCase{"LastLineWithoutEnd", "ab\r\nlast", 8, {"ab", "last"}, 0},
        SplitCase{"CrInsideALineStays", "a\rb\r\n\r", 8, {"a\rb", ""}, 0},
        SplitCase{"TheLimitCountsNoLineEnd", "1234\r\n1234\n1234", 4, {"1234", "1234", "1234"}, 0},
        SplitCase{"ALineBeyondTheLimitByItsNumber", "ok\r\n12345\r\nnever\n", 4, {"ok"}, 2},
        SplitCase{"ALongLastLineWithoutEnd", "ok\n12345", 4, {"ok"}, 2},
        SplitCase{"ALongLineFarBeyondTheLimit", "a\nb\n" + std::string(100, 'x') + "\nc\n", 4, {"a", "b"}, 3}),
    [](const auto& p) { return std::string(p.param.what); });

struct TempFile {
    explicit TempFile(const std::string& bytes) {
        char folder[MAX_PATH];
        GetTempPathA(MAX_PATH, folder);
        path = std::string(folder) + "hwsensors-feed-test-" + std::to_string(GetCurrentProcessId()) + ".txt";
        std::ofstream(path, std::ios::binary) << bytes;
    }
    ~TempFile() { DeleteFileA(path.c_str()); }
    std::string path;
};

struct LongLine {
    const char* what;
    std::size_t length;
    const char* end;
    bool read;
};

void PrintTo(const LongLine& c, std::ostream* os) { *os << c.what; }

class LineReaderLimit : public ::testing::TestWithParam<LongLine> {};

// A line of up to 1 MiB is read whole; a longer one is the file's fault,
// named by its line, and nothing of it is kept.
TEST_P(LineReaderLimit, ReadsLinesUpTo1MiBAndRefusesLongerOnesByLine) {
    const LongLine& c = GetParam();
    const std::string line(c.length, 'x');
    const TempFile file("first\r\nsecond\n" + line + c.end + "after\n");
    hwtools::LineReader reader;
    std::string error, got;
    ASSERT_TRUE(reader.Open(file.path, error)) << error;
    ASSERT_TRUE(reader.Next(got));
    EXPECT_EQ(got, "first");
    ASSERT_TRUE(reader.Next(got));
    EXPECT_EQ(got, "second");
    if (c.read) {
        ASSERT_TRUE(reader.Next(got));
        EXPECT_EQ(got.size(), c.length);
        EXPECT_EQ(reader.LineNumber(), 3);
        ASSERT_TRUE(reader.Next(got));
        EXPECT_EQ(got, "after");
        EXPECT_FALSE(reader.Next(got));
    } else {
        try {
            reader.Next(got);
            ADD_FAILURE() << "a line of " << c.length << " bytes was read";
        } catch (const hwtools::InputError& e) {
            EXPECT_EQ(e.message, file.path + ":3: line longer than 1 MiB");
        }
    }
}

constexpr std::size_t MiB = std::size_t{1} << 20;

INSTANTIATE_TEST_SUITE_P(Table, LineReaderLimit,
                         ::testing::Values(LongLine{"OneByteShortOfTheLimit", MiB - 1, "\n", true},
                                           LongLine{"TheLimitWithCrlf", MiB, "\r\n", true},
                                           LongLine{"OneByteBeyond", MiB + 1, "\n", false},
                                           LongLine{"OneByteBeyondWithCrlf", MiB + 1, "\r\n", false},
                                           LongLine{"TwoMiB", 2 * MiB, "\n", false},
                                           LongLine{"TwoMiBAsTheLastLine", 2 * MiB, "", false}),
                         [](const auto& p) { return std::string(p.param.what); });

// The server end of a named pipe, which a tool opens by its path as it
// opens a file.
class PipeServer {
public:
    PipeServer()
        : path_("\\\\.\\pipe\\hwsensors-feed-test-" + std::to_string(GetCurrentProcessId())),
          pipe_(CreateNamedPipeA(path_.c_str(), PIPE_ACCESS_OUTBOUND | FILE_FLAG_OVERLAPPED,
                                 PIPE_TYPE_BYTE | PIPE_WAIT, 1, 1 << 16, 1 << 16, 0, nullptr)),
          connected_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {
        EXPECT_NE(pipe_, INVALID_HANDLE_VALUE);
        connect_.hEvent = connected_;
        if (!ConnectNamedPipe(pipe_, &connect_) && GetLastError() == ERROR_PIPE_CONNECTED) {
            SetEvent(connected_);
        }
    }
    ~PipeServer() {
        CloseHandle(pipe_);
        CloseHandle(connected_);
    }
    const std::string& Path() const { return path_; }
    bool WaitForClient() { return WaitForSingleObject(connected_, 20000) == WAIT_OBJECT_0; }
    void WriteAndClose(const std::string& bytes) {
        OVERLAPPED o{};
        o.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        DWORD written = 0;
        if (!WriteFile(pipe_, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, &o)) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
        }
        EXPECT_TRUE(GetOverlappedResult(pipe_, &o, &written, TRUE));
        CloseHandle(o.hEvent);
        FlushFileBuffers(pipe_);  // until the reader has taken it all
        CloseHandle(pipe_);
        pipe_ = INVALID_HANDLE_VALUE;
    }

private:
    std::string path_;
    HANDLE pipe_;
    HANDLE connected_;
    OVERLAPPED connect_{};
};

// A pipe gives its lines once: its end is the end of the text, and going
// back is refused, not ignored.
TEST(LineReaderOnAPipe, ReadsItToTheEndOnceAndRefusesToGoBack) {
    PipeServer server;
    hwtools::LineReader reader;
    std::string error, line;
    ASSERT_TRUE(reader.Open(server.Path(), error)) << error;
    ASSERT_TRUE(server.WaitForClient());
    std::thread writer([&] { server.WriteAndClose("temp0\r\n1\r\n2"); });
    std::vector<std::string> lines;
    while (reader.Next(line)) {
        lines.push_back(line);
    }
    writer.join();
    EXPECT_EQ(lines, (std::vector<std::string>{"temp0", "1", "2"}));
    EXPECT_FALSE(reader.CanRewind());
    EXPECT_THROW(reader.Rewind(), std::runtime_error);

    const TempFile file("a\r\nb\n");
    ASSERT_TRUE(reader.Open(file.path, error)) << error;
    EXPECT_TRUE(reader.CanRewind());
    ASSERT_TRUE(reader.Next(line) && reader.Next(line));
    reader.Rewind();
    ASSERT_TRUE(reader.Next(line));
    EXPECT_EQ(line, "a");
    EXPECT_EQ(reader.LineNumber(), 1);
}

// ---------------------------------------------------------------- the scheduler

// A time is a time, even one long past: only Stop ends the run.
TEST(RunOnSchedule, RunsAStepDueInThePastAtOnceAndEndsOnlyWhenAsked) {
    int calls = 0;
    hwtools::RunOnSchedule(0, [&](double) {
        ++calls;
        return calls < 4 ? hwtools::NextStep::At(-5.0 * calls) : hwtools::NextStep::Stop();
    });
    EXPECT_EQ(calls, 4);

    std::vector<double> seen;
    hwtools::RunOnSchedule(0, [&](double elapsedMs) {
        seen.push_back(elapsedMs);
        return seen.size() < 3 ? hwtools::NextStep::At(elapsedMs + 5) : hwtools::NextStep::Stop();
    });
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_GE(seen[1], seen[0] + 5);
    EXPECT_GE(seen[2], seen[1] + 5);

    calls = 0;
    hwtools::RunOnSchedule(0.05, [&](double) {
        ++calls;
        return hwtools::NextStep::None();
    });
    EXPECT_EQ(calls, 1) << "after None, only the time limit ends the run";
}

struct WaitCase {
    double untilMs, elapsedMs;
    DWORD waitMs;
};

// Every wait is a real one, of at least 1 ms and of at most an hour: a
// deadline months away (a gap in a recording, --for 1e300) is neither a
// wrapped DWORD nor a busy poll.
TEST(RunOnSchedule, WaitsInBoundedPiecesWhateverTheDeadline) {
    const WaitCase cases[] = {
        {10.5, 10.0, 1},          {20.0, 10.0, 11},
        {10.0, 10.0, 1},          {3600000.0, 0.0, 3600000},
        {60.0 * 86400000, 0, 3600000},  // 60 days: beyond 2^32 ms
        {4294967296.0 + 5, 0, 3600000},  {1e303, 12.0, 3600000},
        {-1e303, 0, 1},           {std::numeric_limits<double>::quiet_NaN(), 0, 1},
    };
    for (const WaitCase& c : cases) {
        EXPECT_EQ(hwtools::WaitMs(c.untilMs, c.elapsedMs), c.waitMs) << c.untilMs << " from " << c.elapsedMs;
    }
}

// ---------------------------------------------------------------- the feed

// Starts a feed and waits until it has said what it publishes, which it
// does after the block exists.
std::unique_ptr<Process> Announced(std::unique_ptr<Process> feed) {
    EXPECT_TRUE(WaitFor([&] { return feed->ErrSoFar().find("sensorfeed: publishing") != std::string::npos; }, 20000))
        << feed->ErrSoFar();
    return feed;
}

std::string Replaced(std::string text, const std::string& path) {
    for (std::size_t at = 0; (at = text.find("FILE", at)) != std::string::npos; at += path.size()) {
        text.replace(at, 4, path);
    }
    return text;
}

TEST_F(Tools, AFeedStopsAfterItsTimeAndSaysSo) {
    const auto f = hwtest::Run(Feed, {"set", "temp0=1", "--for", "0.2"});
    EXPECT_EQ(f.exitCode, 0u) << f.err;
    EXPECT_NE(f.err.find("sensorfeed: stopped"), std::string::npos) << f.err;
    EXPECT_FALSE(BlockExists());
}

// What a feed publishes, as a host samples it once the feed has said it is
// there or that its replay is over.
struct PublishCase {
    const char* what;
    std::vector<std::string> args;  // FILE: the file below
    std::string file;
    const char* waitFor;  // on the feed's standard error
    const char* row;      // the sampled values, after the time
    const char* err;      // also on the feed's standard error (FILE: the file's path), or null
};

void PrintTo(const PublishCase& c, std::ostream* os) { *os << c.what; }

class FeedPublishes : public Tools, public ::testing::WithParamInterface<PublishCase> {};

TEST_P(FeedPublishes, WhatTheHostThenReads) {
    const PublishCase& c = GetParam();
    const std::string path = module.Folder() + "feed.csv";
    std::ofstream(path, std::ios::binary) << c.file;
    std::vector<std::string> args;
    for (const std::string& a : c.args) {
        args.push_back(Replaced(a, path));
    }
    args.insert(args.end(), {"--for", "60"});
    auto feed = Announced(StartFeed(args));
    ASSERT_TRUE(WaitFor([&] { return feed->ErrSoFar().find(c.waitFor) != std::string::npos; }, 30000))
        << feed->ErrSoFar();
    const auto r = hwtest::Run(Host, HostArgs({"sample", "--count", "1"}));
    ASSERT_EQ(r.exitCode, 0u) << r.err;
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out;
    EXPECT_EQ(lines[1].substr(lines[1].find(',')), c.row) << r.out;
    if (c.err != nullptr) {
        EXPECT_NE(feed->ErrSoFar().find(Replaced(c.err, path)), std::string::npos) << feed->ErrSoFar();
    }
}

const char* const Degrees = "\xC2\xB0" "C";

INSTANTIATE_TEST_SUITE_P(
    Table, FeedPublishes,
    ::testing::Values(
        // The extremes that 32 bits of hundredths and of RPM hold.
        PublishCase{"SetTheBlocksExtremes",
                    {"set", "temp0=21474836.47", "volt0=-21474836.48", "fan0=2147483647"},
                    "",
                    "publishing",
                    ",21474836.47,-21474836.48,2147483647",
                    "(1 temperature, 1 voltage, 1 fan)"},
        PublishCase{"SetCountsOnePastTheHighestSlot", {"set", "fan2=1200", "temp1=-5.5"}, "", "publishing",
                    ",0,-5.5,0,0,1200", nullptr},
        // An empty cell is no value: the slot keeps the row before's.
        PublishCase{"ReplayEmptyCellsKeepTheValueBefore",
                    {"replay", "FILE", "--interval", "20"},
                    "temp0,fan0,volt1\r\n1,100,2\r\n,200,\r\n3,,\r\n",
                    "replay finished",
                    ",3,0,2,200",
                    nullptr},
        PublishCase{"ReplayEmptyCellsOfTheFirstRowAreZero",
                    {"replay", "FILE"},
                    std::string("time,CPU (") + Degrees + "),Pump (RPM)\n2026-01-01T00:00:00.000Z,,1500\n",
                    "replay finished",
                    ",0,1500",
                    nullptr},
        // A row 1 ms before the first once held the feed on its first row.
        PublishCase{"ReplayPlaysOnPastARowThatGoesBackBeforeTheFirst",
                    {"replay", "FILE"},
                    std::string("time,CPU (") + Degrees +
                        ")\r\n2026-01-01T00:00:01.000Z,1\r\n2026-01-01T00:00:00.999Z,2\r\n"
                        "2026-01-01T00:00:01.100Z,3\r\n",
                    "replay finished",
                    ",3",
                    "sensorfeed: FILE:3: the time goes back from the row before; such a row plays 500 ms after"},
        // A time far back once ended the feed in silence with the rows after
        // it unpublished.
        PublishCase{"ReplayPlaysOnPastRowsThatGoFarBack",
                    {"replay", "FILE"},
                    std::string("# a clock set back twice\ntime,CPU (") + Degrees +
                        ")\n2026-01-01T12:00:00.000Z,1\n2026-01-01T12:00:00.100Z,2\n"
                        "2026-01-01T11:00:00.000Z,3\n2026-01-01T11:00:00.100Z,4\n"
                        "2026-01-01T10:00:00.000Z,5\n2026-01-01T10:00:00.050Z,6\n",
                    "replay finished",
                    ",6",
                    "sensorfeed: FILE:5: the time goes back from the row before (so it does in 2 rows)"}),
    [](const auto& p) { return std::string(p.param.what); });

// A file's fault is named by file and line and exits with the code of a
// bad input, without a pointer to --help and without publishing.
struct BadFile {
    const char* what;
    std::string file;
    const char* message;  // FILE: the file's path
};

void PrintTo(const BadFile& c, std::ostream* os) { *os << c.what; }

class ReplayRefuses : public Tools, public ::testing::WithParamInterface<BadFile> {};

TEST_P(ReplayRefuses, AFileWithAFaultByFileAndLine) {
    const BadFile& c = GetParam();
    const std::string path = module.Folder() + "bad.csv";
    if (c.file == "<folder>") {
        ASSERT_TRUE(CreateDirectoryW(hwtest::Wide(path).c_str(), nullptr));
    } else {
        std::ofstream(path, std::ios::binary) << c.file;
    }
    const auto r = hwtest::Run(Feed, {"replay", path}, 60000);
    EXPECT_EQ(r.exitCode, 6u) << r.err.substr(0, 300);
    EXPECT_NE(r.err.find(Replaced(c.message, path)), std::string::npos) << r.err.substr(0, 300);
    EXPECT_EQ(r.err.find("--help"), std::string::npos) << r.err.substr(0, 300);
    EXPECT_LT(r.err.size(), 600u) << "a bad line is quoted in part";
    EXPECT_FALSE(BlockExists());
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReplayRefuses,
    ::testing::Values(
        BadFile{"UnknownColumn", "temp0,speed\n1,2\n", "FILE:1: unknown column 'speed'"},
        BadFile{"ColumnTwice", "temp0,temp0\r\n1,2\r\n", "FILE:1: column 'temp0' is the temp0"},
        BadFile{"TooFewFields", "temp0,fan1\r\n1,2\r\n3\r\n", "FILE:3: expected 2 fields, found 1"},
        BadFile{"TooManyFields", "temp0\n1\n2,x\n", "FILE:3: expected 1 fields, found 2"},
        BadFile{"NotANumberAfterABlankLine", "temp0\n1\n\nx\n", "FILE:4: 'x' in column 'temp0' is not a number"},
        BadFile{"NoRows", "# nothing\ntemp0\n", "FILE: no rows of values after the header"},
        BadFile{"NoHeader", "", "FILE: no header row"},
        BadFile{"UnknownUnit", "time,CPU (K)\n", "FILE:1: column 'CPU (K)' has the unit 'K'"},
        BadFile{"NotATime", "time,CPU (V)\r\nnoon,1\r\n", "FILE:2: 'noon' is not a time"},
        BadFile{"ControlBytesEscaped", "temp0\n\x01\x02\x1b[31m\xFF\n",
                "FILE:2: '\\x01\\x02\\x1B[31m\\xFF' in column 'temp0' is not a number"},
        BadFile{"AHugeBadLineQuotedInPart", "temp0\n1\n" + std::string(1000000, 'x') + "\n",
                "FILE:3: 'xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx... (1000000 bytes)' in column "
                "'temp0' is not a number"},
        BadFile{"AValueTheBlockCannotHold", "time,CPU (\xC2\xB0" "C)\r\n2026-01-01T00:00:00Z,40\r\n2026-01-01T00:00:01Z,1e20\r\n",
                "FILE:3: '1e+20' in column 'CPU' is beyond what the block holds: temperatures from -21474836.48 to "
                "21474836.47 \xC2\xB0" "C"},
        BadFile{"AFolder", "<folder>", "cannot open 'FILE': it is a folder, not a file"},
        BadFile{"ALineBeyond1MiB", "temp0\n1\n" + std::string(2 << 20, '7') + "\n2\n",
                "FILE:3: line longer than 1 MiB"}),
    [](const auto& p) { return std::string(p.param.what); });

// Replay reads a file twice, to check it and to play it: a pipe would lose
// its rows to the check, so it is refused, as a folder is.
TEST_F(Tools, ReplayRefusesAPipe) {
    PipeServer server;
    const auto r = hwtest::Run(Feed, {"replay", server.Path(), "--for", "5"});
    EXPECT_EQ(r.exitCode, 6u) << r.err;
    EXPECT_NE(r.err.find("cannot replay '" + server.Path() + "': it is a pipe or a device"), std::string::npos)
        << r.err;
    EXPECT_FALSE(BlockExists());
}

// Sampled values with the repeats of a row that lasted several samples
// dropped.
std::vector<std::string> DistinctRows(const std::string& out) {
    std::vector<std::string> seen;
    const auto lines = Lines(out);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string values = lines[i].substr(lines[i].find(',') + 1);
        if (seen.empty() || seen.back() != values) {
            seen.push_back(values);
        }
    }
    return seen;
}

TEST_F(Tools, ReplayArrivesRowByRowInOrder) {
    const std::string csv = module.Folder() + "replay.csv";
    std::ofstream(csv) << "temp0,fan0\r\n1,100\r\n# a comment\r\n2,200\r\n\r\n3,300\r\n";
    Process host(Host, HostArgs({"sample", "--wait", "20", "--interval", "50"}));
    auto feed = StartFeed({"replay", csv, "--interval", "800", "--for", "60"});
    ASSERT_TRUE(WaitFor([&] { return host.OutSoFar().find(",3,300\n") != std::string::npos; }, 30000))
        << host.OutSoFar() << host.ErrSoFar();
    const std::vector<std::string> seen = DistinctRows(host.OutSoFar());
    // The host may start a moment after the first row; never out of order.
    const std::vector<std::string> all = {"1,100", "2,200", "3,300"};
    ASSERT_GE(seen.size(), 2u) << host.OutSoFar();
    EXPECT_EQ(seen, std::vector<std::string>(all.end() - static_cast<long>(seen.size()), all.end()))
        << host.OutSoFar();
}

// --loop reads the file again from its first row, pass after pass.
TEST_F(Tools, ReplayLoopsFromTheFirstRowAgain) {
    const std::string csv = module.Folder() + "loop.csv";
    std::ofstream(csv, std::ios::binary) << "temp0\r\n1\r\n2\r\n3\r\n";
    Process host(Host, HostArgs({"sample", "--wait", "20", "--interval", "40"}));
    auto feed = StartFeed({"replay", csv, "--loop", "--interval", "300", "--for", "60"});
    const auto passes = [&] {
        std::string joined;
        for (const std::string& row : DistinctRows(host.OutSoFar())) {
            joined += row + " ";
        }
        return joined;
    };
    ASSERT_TRUE(WaitFor([&] { return passes().find("1 2 3 1 2 3 ") != std::string::npos; }, 40000)) << passes();
    EXPECT_EQ(feed->ErrSoFar().find("replay finished"), std::string::npos) << feed->ErrSoFar();
}

TEST_F(Tools, ASecondFeedIsRefusedWhileTheFirstRuns) {
    auto feed = StartFeed({"demo", "--for", "30"});
    const auto second = hwtest::Run(Feed, {"demo", "--for", "5"});
    EXPECT_EQ(second.exitCode, 3u);
    EXPECT_NE(second.err.find("another sensorfeed already publishes"), std::string::npos) << second.err;
    const auto r = hwtest::Run(Host, HostArgs({"sample", "--count", "1"}));
    EXPECT_EQ(r.exitCode, 0u) << "the first feed is untouched: " << r.err;
}

// The value of the source at `index` in a sample's JSON.
double JsonValue(const std::string& json, int index) {
    const std::size_t source = json.find("{\"index\":" + std::to_string(index) + ",");
    const std::size_t value = json.find("\"value\":", source);
    if (source == std::string::npos || value == std::string::npos) {
        return std::nan("");
    }
    return std::strtod(json.c_str() + value + 8, nullptr);
}

TEST_F(Tools, DemoPublishesSixTemperaturesSevenVoltagesThreeFans) {
    auto feed = StartFeed({"demo", "--interval", "50", "--for", "30"});
    const auto r = hwtest::Run(Host, HostArgs({"sample", "--format", "json", "--count", "1"}));
    ASSERT_EQ(r.exitCode, 0u) << r.err;
    const std::string& json = r.out;
    EXPECT_NE(json.find("{\"index\":5,\"name\":\"Temp5\""), std::string::npos) << json;
    EXPECT_NE(json.find("{\"index\":12,\"name\":\"VIN6\""), std::string::npos) << json;
    EXPECT_NE(json.find("{\"index\":15,\"name\":\"FAN2\""), std::string::npos) << json;
    EXPECT_EQ(json.find("\"index\":16"), std::string::npos) << json;
    // The -12 V rail, VIN4, at any point of the load cycle.
    EXPECT_NEAR(JsonValue(json, 10), -12.0, 0.1) << json;
    EXPECT_NEAR(JsonValue(json, 11), -5.0, 0.1) << json;
}

// A recording larger than any buffer: the last row, far behind 70 MB of
// comments, arrives.
TEST_F(Tools, ReplayReadsAFileOfAnySize) {
    const std::string csv = module.Folder() + "large.csv";
    {
        std::ofstream out(csv, std::ios::binary);
        out << "temp0,fan0\n1,100\n";
        const std::string comment = "# " + std::string(1022, '-') + "\n";
        for (int i = 0; i < 70 * 1024; ++i) {
            out << comment;
        }
        out << "42.5,4200\n";
    }
    auto feed = StartFeed({"replay", csv, "--interval", "10"});
    ASSERT_TRUE(WaitFor([&] { return feed->ErrSoFar().find("replay finished") != std::string::npos; }, 120000))
        << feed->ErrSoFar();
    const auto r = hwtest::Run(Host, HostArgs({"sample", "--count", "1"}));
    ASSERT_EQ(r.exitCode, 0u) << r.err;
    EXPECT_EQ(Lines(r.out).at(1).substr(Lines(r.out).at(1).find(',')), ",42.5,4200");
    DeleteFileA(csv.c_str());
}

// A monitoring program that restarts publishes into the block its hosts
// still hold; so does sensorfeed, while a second live feed is refused. A
// block that a feed left carries the feed's signature, and is taken at once.
TEST_F(Tools, ARestartedFeedResumesTheBlockThatHostsKeep) {
    auto first = StartFeed({"set", "temp0=10"});
    // A host that keeps the block as long as it runs, as any loaded module does.
    const hwsupport::unique_handle kept(OpenFileMappingA(FILE_MAP_READ, FALSE, HWSENSORS_BLOCK_NAME));
    ASSERT_TRUE(kept);
    Process host(Host, HostArgs({"sample", "--interval", "50"}));
    ASSERT_TRUE(WaitFor([&] { return host.OutSoFar().find(",10\n") != std::string::npos; }, 20000)) << host.ErrSoFar();
    first->Kill();  // as a crash would; the hosts still hold the block
    ASSERT_TRUE(BlockExists());

    auto second = Announced(StartFeed({"set", "temp0=20"}));
    EXPECT_NE(second->ErrSoFar().find("taking over"), std::string::npos) << second->ErrSoFar();
    EXPECT_TRUE(WaitFor([&] { return host.OutSoFar().find(",20\n") != std::string::npos; }, 20000))
        << "the host follows the new feed";
    const std::string rows = host.OutSoFar();
    EXPECT_EQ(rows.find(",10\n", rows.find(",\n")), std::string::npos)
        << "after the first feed's end, never its value again:\n" << rows;

    const auto third = hwtest::Run(Feed, {"set", "temp0=30", "--for", "5"});
    EXPECT_EQ(third.exitCode, 3u) << third.err;
    EXPECT_NE(third.err.find("another sensorfeed already publishes"), std::string::npos) << third.err;
}

// A replay checks every row before it publishes: a file of 64 MiB or more
// says so at once, and how far the check has come, instead of a silence of
// a minute for a file of gigabytes; one in another encoding says which.
TEST_F(Tools, ReplayShowsItsCheckOfALargeFileAndNamesAnotherEncoding) {
    const std::string csv = module.Folder() + "large.csv";
    const std::string header = "time,CPU (\xC2\xB0" "C)\n", row = "2026-06-01T10:00:00.000Z,45.5\n";
    std::string block;
    while (block.size() + row.size() <= (1u << 20)) {
        block += row;
    }
    std::uint64_t bytes = header.size();
    {
        std::ofstream out(csv, std::ios::binary);
        out << header;
        for (int i = 0; i < 65; ++i) {
            out << block;
            bytes += block.size();
        }
    }
    const std::size_t rows = 65 * (block.size() / row.size());
    ASSERT_GE(bytes, std::uint64_t{64} << 20);
    auto feed = StartFeed({"replay", csv, "--interval", "10", "--for", "2"});
    const std::string said = feed->ErrSoFar();
    const std::size_t checking = said.find("sensorfeed: checking " + csv + " (");
    const std::size_t checked = said.find("sensorfeed: checked " + csv + ": ");
    const std::size_t publishing = said.find("sensorfeed: publishing");
    ASSERT_NE(checking, std::string::npos) << said;
    ASSERT_NE(checked, std::string::npos) << said;
    EXPECT_LT(checking, checked);
    EXPECT_LT(checked, publishing);
    EXPECT_NE(said.find(" MB) before it plays"), std::string::npos) << said;
    EXPECT_NE(said.find(std::to_string(rows) + " rows in "), std::string::npos) << said;
    feed->Wait(30000);
    DeleteFileA(csv.c_str());
    // A small file is checked in silence.
    const std::string small = module.Folder() + "small.csv";
    std::ofstream(small, std::ios::binary) << "temp0\n1\n2\n";
    auto quiet = StartFeed({"replay", small, "--interval", "10", "--for", "1"});
    EXPECT_EQ(quiet->ErrSoFar().find("checking"), std::string::npos) << quiet->ErrSoFar();
    quiet->Wait(30000);

    std::string utf16 = "\xFF\xFE";
    for (const char c : std::string("temp0\r\n1\r\n")) {
        utf16 += std::string{c, '\0'};
    }
    std::ofstream(small, std::ios::binary | std::ios::trunc) << utf16;
    const auto r = hwtest::Run(Feed, {"replay", small});
    EXPECT_EQ(r.exitCode, 6u) << r.err;
    EXPECT_NE(r.err.find(small + ":1: the file is UTF-16 LE (Notepad's \"Unicode\"), and recordings are UTF-8 text"),
              std::string::npos)
        << r.err;
}

}  // namespace
