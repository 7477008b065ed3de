// The events of a producer's life against every command that follows it:
// sample (CSV and JSON lines), record (one file and rotated files) and serve
// (/metrics and /api/history), all watching at once, as on a machine where
// a monitoring program is stopped, killed, restarted or replaced.
//
// What every row checks, from the times the test saw the events happen:
//  - no row, line or history point stamped after the first producer ended
//    carries a reading of its: they are empty (or null) until the next one
//    publishes, and then they are the next one's;
//  - a next one with the same sources is followed in the same output; one
//    with other sources ends sample's CSV and record (exit 1, saying what
//    changed), while JSON lines, /metrics and the history follow it, and the
//    history keeps the earlier readings under the earlier sources.
#include <winsock2.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/console.h"
#include "common/csv.h"
#include "common/recording.h"
#include "support/http_client.h"
#include "support/json.h"
#include "support/tool_fixture.h"

namespace hwtest {
namespace {

// A row is stamped just after the sample it holds was taken; a sample
// taken just before an event may carry a stamp this much after it.
constexpr double StampSlackMs = 250;

constexpr const char* Interval = "100";
constexpr const char* Stale = "1";

// One producer of the table: sensorfeed set's assignments, or the test's own
// unmarked block with the same sensors.
struct Sensors {
    std::vector<std::string> assignments;  // "temp0=40"
    // What the commands call them, in catalogue order, and their values.
    std::vector<std::string> names;
    std::vector<double> values;
};

const Sensors TwoTempsAndAFan{{"temp0=40", "temp1=41", "fan0=1000"}, {"Temp0", "Temp1", "FAN0"}, {40, 41, 1000}};
const Sensors SameSensorsOtherValues{{"temp0=50", "temp1=51", "fan0=1500"}, {"Temp0", "Temp1", "FAN0"}, {50, 51, 1500}};
const Sensors SameCountOtherKinds{{"temp0=50", "fan0=1500", "fan1=2500"}, {"Temp0", "FAN0", "FAN1"}, {50, 1500, 2500}};
const Sensors AnotherCount{{"temp0=50", "fan0=1500"}, {"Temp0", "FAN0"}, {50, 1500}};

enum class Producer { Sensorfeed, Unmarked };

enum class End {
    Finishes,        // the feed ends by itself, as Ctrl+C ends it (--for)
    Killed,          // as a crash or kill -9 ends it
    KilledAndTaken,  // killed, and the next one started at once
    Freezes,         // unmarked: stops writing, block kept
    ClosesBlock,     // unmarked: lets its block go (hosts keep it)
    SwapsKinds,      // unmarked: other sensors at the same count, never frozen
};

struct LifeEvent {
    const char* name;
    Producer producer;
    End end;
    Sensors first;
    Sensors next;
};

void PrintTo(const LifeEvent& e, std::ostream* os) { *os << e.name; }

bool SameNames(const Sensors& a, const Sensors& b) { return a.names == b.names; }

// ---------------------------------------------------------------------------
// What the commands wrote, read back as data.

struct Reading {
    double atMs = 0;
    std::vector<std::string> names;
    std::vector<double> values;  // NaN: none
    std::string producer;        // JSON and history: the state's word
    bool HasReadings() const {
        for (const double v : values) {
            if (!std::isnan(v)) {
                return true;
            }
        }
        return false;
    }
};

std::vector<std::string> SplitCommas(const std::string& line) {
    std::vector<std::string> cells;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = line.find(',', start);
        cells.push_back(line.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) {
            return cells;
        }
        start = comma + 1;
    }
}

// A header cell "Temp0 (°C)" as the name it carries.
std::string NameOfHeaderCell(const std::string& cell) { return cell.substr(0, cell.rfind(" (")); }

// The rows of a recording or of sample's CSV, with the header's names.
std::vector<Reading> CsvReadings(const std::string& text, std::vector<std::string>* header = nullptr) {
    std::vector<Reading> rows;
    std::vector<std::string> names;
    for (std::string line : Lines(text)) {
        if (line.rfind("\xEF\xBB\xBF", 0) == 0) {
            line.erase(0, 3);
        }
        if (line.empty() || line[0] == '#') {
            continue;
        }
        const std::vector<std::string> cells = SplitCommas(line);
        if (cells[0] == "time") {
            names.clear();
            for (std::size_t i = 1; i < cells.size(); ++i) {
                names.push_back(NameOfHeaderCell(cells[i]));
            }
            if (header != nullptr) {
                *header = names;
            }
            continue;
        }
        const auto at = hwtools::ParseUtcTime(cells[0]);
        if (!at || cells.size() != names.size() + 1) {
            continue;  // a row being written as the file was read
        }
        Reading r;
        r.atMs = *at;
        r.names = names;
        for (std::size_t i = 1; i < cells.size(); ++i) {
            r.values.push_back(cells[i].empty() ? std::numeric_limits<double>::quiet_NaN() : std::stod(cells[i]));
        }
        rows.push_back(std::move(r));
    }
    return rows;
}

std::vector<Reading> JsonReadings(const std::string& text) {
    std::vector<Reading> lines;
    for (const std::string& line : Lines(text)) {
        const auto j = ParseJson(line);
        if (!j) {
            continue;
        }
        Reading r;
        r.atMs = hwtools::ParseUtcTime((*j)["time"].text).value_or(0);
        r.producer = (*j)["producer"].text;
        for (const Json& s : (*j)["sources"].items) {
            r.names.push_back(s["name"].text);
            r.values.push_back(s["value"].IsNull() ? std::numeric_limits<double>::quiet_NaN() : s["value"].number);
        }
        lines.push_back(std::move(r));
    }
    return lines;
}

std::vector<Reading> HistoryReadings(const std::string& text) {
    std::vector<Reading> points;
    const auto j = ParseJson(text);
    if (!j) {
        return points;
    }
    const Json& catalogues = (*j)["catalogues"];
    for (const Json& p : (*j)["samples"].items) {
        Reading r;
        r.atMs = hwtools::ParseUtcTime(p["time"].text).value_or(0);
        r.producer = p["producer"].text;
        const Json& sources = catalogues[static_cast<std::size_t>(p["catalogue"].number)];
        for (std::size_t i = 0; i < p["values"].size(); ++i) {
            r.names.push_back(sources[i]["name"].text);
            r.values.push_back(p["values"][i].IsNull() ? std::numeric_limits<double>::quiet_NaN() : p["values"][i].number);
        }
        points.push_back(std::move(r));
    }
    return points;
}

// Whether a reading is of these sensors with these values: each as
// published, or as the unmarked producer's jitter moves it.
bool Carries(const Reading& r, const Sensors& s) {
    if (r.names != s.names || r.values.size() != s.values.size()) {
        return false;
    }
    for (std::size_t i = 0; i < s.values.size(); ++i) {
        if (!(std::fabs(r.values[i] - s.values[i]) <= 0.3)) {
            return false;
        }
    }
    return true;
}

// Whether a reading holds any value of these sensors' (others may be empty).
bool HoldsAnyOf(const Reading& r, const Sensors& s) {
    if (r.names != s.names || r.values.size() != s.values.size()) {
        return false;
    }
    for (std::size_t i = 0; i < s.values.size(); ++i) {
        if (std::fabs(r.values[i] - s.values[i]) <= 0.3) {
            return true;
        }
    }
    return false;
}

std::string Describe(const Reading& r) {
    std::string text = hwtools::FormatUtcTime(r.atMs) + (r.producer.empty() ? "" : " " + r.producer);
    for (std::size_t i = 0; i < r.names.size(); ++i) {
        text += " " + r.names[i] + "=" + (std::isnan(r.values[i]) ? std::string("-") : std::to_string(r.values[i]));
    }
    return text;
}

// ---------------------------------------------------------------------------
// The test's own producer without the live mark: a block it writes from a
// thread of its own, one reading moving as real sensors jitter.

class UnmarkedProducer {
public:
    explicit UnmarkedProducer(const Sensors& sensors) { Start(sensors, false); }
    ~UnmarkedProducer() { Stop(); }

    // Publishes `sensors` (into the block hosts keep, when `reopen`).
    void Start(const Sensors& sensors, bool reopen) {
        Stop();
        if (!block_) {
            block_ = reopen ? std::make_unique<TestBlock>(TestBlock::Reopen()) : std::make_unique<TestBlock>();
        }
        Write(sensors, 0);
        running_ = true;
        writer_ = std::thread([this, sensors] {
            // A step of 0.01 each time, never back within a host's
            // interval: hosts see it move at every sample.
            for (int step = 1; running_; ++step) {
                Write(sensors, (step % 25) * 0.01);
                Sleep(50);
            }
        });
    }
    // Stops writing: what the block holds now stays.
    void Freeze() { Stop(); }
    // Stops writing and lets the block go.
    void Close() {
        Stop();
        block_.reset();
    }
private:
    void Write(const Sensors& s, double jitter) {
        int counts[3] = {};
        for (std::size_t i = 0; i < s.assignments.size(); ++i) {
            const std::string& a = s.assignments[i];
            const Kind kind = a.rfind("temp", 0) == 0 ? Kind::Temperature : a.rfind("fan", 0) == 0 ? Kind::Fan : Kind::Voltage;
            const int slot = std::stoi(a.substr(a.find_first_of("0123456789"), a.find('=')));
            const double value = s.values[i] + (i == 0 ? jitter : 0);
            block_->SetReading(kind, slot, static_cast<std::int32_t>(std::lround(value * Divisor(kind))));
            int& count = counts[static_cast<int>(kind)];
            count = std::max(count, slot + 1);
        }
        // The counts of temperatures and fans lie side by side: written in
        // one store, a swap of one for the other never changes the total,
        // and only a reload can tell it.
        const std::uint16_t pair[2] = {static_cast<std::uint16_t>(counts[static_cast<int>(Kind::Temperature)]),
                                       static_cast<std::uint16_t>(counts[static_cast<int>(Kind::Fan)])};
        std::uint32_t both = 0;
        std::memcpy(&both, pair, sizeof both);
        volatile std::uint32_t* place = reinterpret_cast<volatile std::uint32_t*>(block_->Bytes() + 12);
        *place = both;
        block_->SetCounts(pair[0], pair[1], static_cast<std::uint16_t>(counts[static_cast<int>(Kind::Voltage)]));
    }
    void Stop() {
        running_ = false;
        if (writer_.joinable()) {
            writer_.join();
        }
    }

    std::unique_ptr<TestBlock> block_;
    std::atomic<bool> running_{false};
    std::thread writer_;
};

// ---------------------------------------------------------------------------

class ProducerLife : public Tools, public ::testing::WithParamInterface<LifeEvent> {
protected:
    void StartObservers() {
        const std::vector<std::string> common{"--interval", Interval, "--stale", Stale};
        const auto with = [&](std::vector<std::string> args) {
            args.insert(args.end(), common.begin(), common.end());
            return HostArgs(args);
        };
        csv = std::make_unique<Process>(Host, with({"sample"}));
        json = std::make_unique<Process>(Host, with({"sample", "--format", "json"}));
        record = std::make_unique<Process>(Host, with({"record", "--out", RecordPath()}));
        rotated = std::make_unique<Process>(Host, with({"record", "--out", RotatedStem(), "--rotate", "2KB"}));
        serve = std::make_unique<Process>(Host, with({"serve", "--listen", "127.0.0.1:0"}));
        const std::string mark = "sensorhost: serving http://127.0.0.1:";
        std::string err;
        ASSERT_TRUE(WaitFor([&] {
            err = serve->ErrSoFar();
            return err.find(mark) != std::string::npos && err.find('/', err.find(mark) + mark.size()) != std::string::npos;
        }, 30000)) << err;
        port = static_cast<unsigned short>(std::stoul(err.substr(err.find(mark) + mark.size())));
    }

    std::string RecordPath() const { return module.Folder() + "rec.csv"; }
    std::string RotatedStem() const { return module.Folder() + "rot.csv"; }

    std::string RotatedText() const {
        std::string all;
        WIN32_FIND_DATAA found{};
        const HANDLE search = FindFirstFileA((module.Folder() + "rot-*.csv").c_str(), &found);
        std::vector<std::string> names;
        if (search != INVALID_HANDLE_VALUE) {
            do {
                names.push_back(found.cFileName);
            } while (FindNextFileA(search, &found));
            FindClose(search);
        }
        std::sort(names.begin(), names.end());
        for (const std::string& n : names) {
            all += FileText(module.Folder() + n) + "\n";
        }
        return all;
    }

    // Each observer's readings so far.
    struct Seen {
        const char* who;
        std::vector<Reading> readings;
    };
    std::vector<Seen> SeenSoFar() {
        return {{"sample CSV", CsvReadings(csv->OutSoFar(), &csvHeader)},
                {"sample JSON", JsonReadings(json->OutSoFar())},
                {"record", CsvReadings(FileText(RecordPath()))},
                {"record --rotate", CsvReadings(RotatedText())},
                {"/api/history", HistoryReadings(Get(port, "/api/history?seconds=600").body)}};
    }

    // Waits until every observer has a reading that satisfies `what`.
    void WaitUntilEverySees(const std::function<bool(const Reading&)>& what, const char* description) {
        std::vector<Seen> seen;
        const bool all = WaitFor([&] {
            seen = SeenSoFar();
            for (const Seen& s : seen) {
                if (std::none_of(s.readings.begin(), s.readings.end(), what)) {
                    return false;
                }
            }
            return true;
        }, 30000);
        if (!all) {
            for (const Seen& s : seen) {
                ADD_FAILURE() << s.who << " never saw " << description << "; its last: "
                              << (s.readings.empty() ? std::string("nothing") : Describe(s.readings.back()));
            }
        }
    }

    std::vector<std::string> csvHeader;
    std::unique_ptr<Process> csv, json, record, rotated, serve;
    unsigned short port = 0;
};

TEST_P(ProducerLife, EveryCommandTellsTheEndAndFollowsOnlyTheNextOnesReadings) {
    const LifeEvent& e = GetParam();
    const bool sameSources = SameNames(e.first, e.next);
    std::unique_ptr<Process> feed;
    std::unique_ptr<UnmarkedProducer> own;
    const auto startFeed = [&](const Sensors& s, std::vector<std::string> more = {}) {
        std::vector<std::string> args{"set"};
        args.insert(args.end(), s.assignments.begin(), s.assignments.end());
        args.insert(args.end(), more.begin(), more.end());
        return StartFeed(args);
    };
    if (e.producer == Producer::Sensorfeed) {
        // Long enough for every observer to start and see it; it ends by
        // itself only where the row says so.
        feed = startFeed(e.first, e.end == End::Finishes ? std::vector<std::string>{"--for", "8"}
                                                         : std::vector<std::string>{});
    } else {
        own = std::make_unique<UnmarkedProducer>(e.first);
    }
    ASSERT_NO_FATAL_FAILURE(StartObservers());
    const auto firstOnes = [&](const Reading& r) { return r.names == e.first.names && r.HasReadings(); };
    WaitUntilEverySees(firstOnes, "the first producer's readings");

    // The event, and the moment from which no reading of the first one may
    // appear.
    double endedAt = 0;
    switch (e.end) {
    case End::Finishes:
        ASSERT_FALSE(feed->Wait(30000).timedOut);
        endedAt = hwtools::UtcMsNow();
        break;
    case End::Killed:
    case End::KilledAndTaken:
        feed->Kill();
        endedAt = hwtools::UtcMsNow();
        break;
    case End::Freezes:
    case End::ClosesBlock:
        e.end == End::Freezes ? own->Freeze() : own->Close();
        // Frozen readings are readings until the stale time has passed.
        endedAt = hwtools::UtcMsNow() + std::stod(Stale) * 1000;
        break;
    case End::SwapsKinds:
        own->Start(e.next, false);
        endedAt = hwtools::UtcMsNow() + 7000;  // the recheck's period, and a little
        break;
    }
    const auto noReadings = [](const Reading& r) { return !r.HasReadings(); };
    if (e.end != End::KilledAndTaken && e.end != End::SwapsKinds) {
        // The end is told by every command before anything returns.
        WaitUntilEverySees([&](const Reading& r) { return r.atMs > endedAt && noReadings(r); }, "the end");
    }
    if (e.producer == Producer::Sensorfeed) {
        feed = startFeed(e.next);
    } else if (e.end != End::SwapsKinds) {
        own->Start(e.next, true);
    }
    const double nextAt = hwtools::UtcMsNow();

    // Each observer, once it has the next one's readings or has ended.
    const auto nextOnes = [&](const Reading& r) { return Carries(r, e.next); };
    if (sameSources) {
        WaitUntilEverySees(nextOnes, "the next producer's readings");
    } else {
        for (Process* ended : {csv.get(), record.get(), rotated.get()}) {
            const ProcessResult r = ended->Wait(30000);
            EXPECT_FALSE(r.timedOut);
            EXPECT_EQ(r.exitCode, 1u) << r.err;
            EXPECT_NE(r.err.find("the producer now publishes " + std::to_string(e.next.names.size()) + " source"),
                      std::string::npos)
                << r.err;
        }
        EXPECT_TRUE(WaitFor([&] {
            const auto lines = JsonReadings(json->OutSoFar());
            const auto points = HistoryReadings(Get(port, "/api/history?seconds=600").body);
            return !lines.empty() && Carries(lines.back(), e.next) && !points.empty() && Carries(points.back(), e.next);
        }, 30000)) << json->OutSoFar();
    }

    for (const Seen& s : SeenSoFar()) {
        bool nextSeen = false;
        for (const Reading& r : s.readings) {
            if (r.atMs > endedAt + StampSlackMs) {
                EXPECT_FALSE(HoldsAnyOf(r, e.first))
                    << s.who << " passes the first producer's reading as a later one: " << Describe(r);
                if (e.end != End::SwapsKinds && r.atMs < nextAt && r.HasReadings()) {
                    EXPECT_TRUE(Carries(r, e.next))
                        << s.who << " has readings between the end and the next producer: " << Describe(r);
                }
            }
            if (e.producer == Producer::Sensorfeed && r.atMs <= endedAt - StampSlackMs && r.names == e.first.names) {
                EXPECT_TRUE(r.HasReadings()) << s.who << " lost a live reading: " << Describe(r);
            }
            nextSeen = nextSeen || Carries(r, e.next);
            if (nextSeen && e.producer == Producer::Sensorfeed && r.names == e.next.names) {
                // From the first of the next one's readings on, a sensorfeed's
                // readings are whole and never missing.
                EXPECT_TRUE(Carries(r, e.next)) << s.who << ": " << Describe(r);
            }
        }
        if (std::string(s.who) == "/api/history") {
            // The earlier readings keep their sources and values.
            EXPECT_TRUE(std::any_of(s.readings.begin(), s.readings.end(),
                                    [&](const Reading& r) { return r.atMs < endedAt && Carries(r, e.first); }))
                << "the history lost the first producer's readings";
        }
    }
    // The state each command tells in words.
    const auto lines = JsonReadings(json->OutSoFar());
    const bool toldEnd = std::any_of(lines.begin(), lines.end(), [&](const Reading& r) {
        // A feed's end is told as such, however many hosts keep its block;
        // an unmarked producer's block goes once the last host lets go.
        return r.atMs > endedAt && (e.producer == Producer::Sensorfeed ? r.producer == "ended"
                                                                        : r.producer == "frozen" || r.producer == "gone");
    });
    if (e.end != End::KilledAndTaken && e.end != End::SwapsKinds) {
        EXPECT_TRUE(toldEnd) << json->OutSoFar();
    }
    const std::string metrics = Get(port, "/metrics").body;
    EXPECT_NE(metrics.find("\nhwsensors_up 1\n"), std::string::npos) << metrics;
    for (std::size_t i = 0; i < e.next.names.size(); ++i) {
        const std::string name = "name=\"" + e.next.names[i] + "\"} ";
        const std::size_t at = metrics.find(name);
        ASSERT_NE(at, std::string::npos) << e.next.names[i] << "\n" << metrics;
        EXPECT_NEAR(std::stod(metrics.substr(at + name.size())), e.next.values[i], 0.3) << metrics;
    }
    for (const std::string& name : e.first.names) {
        if (std::find(e.next.names.begin(), e.next.names.end(), name) == e.next.names.end()) {
            EXPECT_EQ(metrics.find("name=\"" + name + "\""), std::string::npos) << name << " is gone\n" << metrics;
        }
    }
    if (sameSources) {
        EXPECT_EQ(csvHeader, e.first.names) << "sample's CSV header changed";
        for (Process* going : {csv.get(), record.get(), rotated.get()}) {
            EXPECT_TRUE(going->Wait(0).timedOut) << "a command ended although the sources are the same: "
                                                 << going->ErrSoFar();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Events, ProducerLife,
    ::testing::Values(
        LifeEvent{"FeedEndsAsCtrlCEndsItThenTheSameSources", Producer::Sensorfeed, End::Finishes, TwoTempsAndAFan,
                  SameSensorsOtherValues},
        LifeEvent{"FeedKilledThenTheSameSources", Producer::Sensorfeed, End::Killed, TwoTempsAndAFan,
                  SameSensorsOtherValues},
        LifeEvent{"FeedKilledThenTheSameCountOfOtherKinds", Producer::Sensorfeed, End::Killed, TwoTempsAndAFan,
                  SameCountOtherKinds},
        LifeEvent{"FeedEndsThenAnotherCount", Producer::Sensorfeed, End::Finishes, TwoTempsAndAFan, AnotherCount},
        LifeEvent{"FeedKilledAndASecondFeedTakesOverAtOnce", Producer::Sensorfeed, End::KilledAndTaken,
                  TwoTempsAndAFan, SameSensorsOtherValues},
        LifeEvent{"FeedKilledAndASecondTakesOverWithOtherKinds", Producer::Sensorfeed, End::KilledAndTaken,
                  TwoTempsAndAFan, SameCountOtherKinds},
        LifeEvent{"UnmarkedProducerFreezesAndMovesAgain", Producer::Unmarked, End::Freezes, TwoTempsAndAFan,
                  SameSensorsOtherValues},
        LifeEvent{"UnmarkedProducerFreezesAndComesBackWithOtherKinds", Producer::Unmarked, End::Freezes,
                  TwoTempsAndAFan, SameCountOtherKinds},
        LifeEvent{"UnmarkedBlockClosedAndPublishedAgain", Producer::Unmarked, End::ClosesBlock, TwoTempsAndAFan,
                  SameSensorsOtherValues},
        LifeEvent{"UnmarkedProducerSwapsKindsWithoutAFreeze", Producer::Unmarked, End::SwapsKinds, TwoTempsAndAFan,
                  SameCountOtherKinds}),
    [](const ::testing::TestParamInfo<LifeEvent>& event) { return std::string(event.param.name); });

}  // namespace
}  // namespace hwtest
