// sensorhost serve as Prometheus and a browser meet it: the real tool under
// the real module and a real sensorfeed, spoken to over Winsock from here;
// and the exposition format's own rules as units.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/exposition.h"
#include "common/firewall.h"
#include "common/request_target.h"
#include "common/threshold_metrics.h"
#include "support/http_client.h"
#include "support/json.h"
#include "support/tool_fixture.h"

namespace hwtest {
namespace {

// ---------------------------------------------------------------------------
// The exposition format as units.

TEST(Exposition, LabelValuesAreEscapedAndAlwaysUtf8) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"CPU package", "CPU package"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"C:\\path\\", "C:\\\\path\\\\"},
        {"two\nlines", "two\\nlines"},
        {"tab\there", "tab here"},
        {"cr\r\nlf", "cr \\nlf"},
        {"bell\x07" "del\x7F", "bell del "},
        {"c1 \xC2\x85 nel", "c1   nel"},                    // U+0085 is a control character
        {"nbsp\xC2\xA0" "ok", "nbsp\xC2\xA0" "ok"},         // U+00A0 is not
        {"Temp\xC3\xA9rature \xE6\xB8\xA9\xE5\xBA\xA6", "Temp\xC3\xA9rature \xE6\xB8\xA9\xE5\xBA\xA6"},
        {"emoji \xF0\x9F\x94\xA5", "emoji \xF0\x9F\x94\xA5"},
        {"ansi \xE9", "ansi \xEF\xBF\xBD"},                 // a lone Windows-1252 byte
        {"cut \xE6\xB8", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},   // half a character
        {"overlong \xC0\xAF", "overlong \xEF\xBF\xBD\xEF\xBF\xBD"},
        {"surrogate \xED\xA0\x80", "surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"beyond \xF4\x90\x80\x80", "beyond \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hwtools::LabelValue(c.in), c.out) << c.in;
    }
    // A NUL inside is a control character too.
    EXPECT_EQ(hwtools::LabelValue(std::string("a\0b", 3)), "a b");
}

TEST(Exposition, SampleValuesUsePrometheusSpellings) {
    const struct {
        double in;
        const char* out;
    } cases[] = {
        {45.5, "45.5"},
        {-12, "-12"},
        {0, "0"},
        {0.1, "0.1"},
        {2400, "2400"},
        {1e21, "1e+21"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {std::numeric_limits<double>::infinity(), "+Inf"},
        {-std::numeric_limits<double>::infinity(), "-Inf"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hwtools::SampleValue(c.in), c.out) << c.in;
    }
}

hwtools::SensorMetricsInput SmallInput(bool up) {
    hwtools::SensorMetricsInput in;
    in.up = up;
    in.version = "1.2.3";
    in.arch = "x86";
    const auto& kinds = hwsensors::Kinds;
    in.readings = {{&kinds[0], 0, "CPU \"die\"", 45.5},
                   {&kinds[0], 1, "", -2.75},
                   {&kinds[1], 0, "12V", 12.1},
                   {&kinds[2], 0, "Pump", 0},
                   {nullptr, 0, "of no kind", 1}};
    return in;
}

TEST(Exposition, TheWholeScrapeWhileUp) {
    EXPECT_EQ(hwtools::SensorMetrics(SmallInput(true)),
              "# HELP hwsensors_up 1 while the producer's sensor block is readable and its readings live, else 0\n"
              "# TYPE hwsensors_up gauge\n"
              "hwsensors_up 1\n"
              "# HELP hwsensors_build_info the exporter's version and architecture; always 1\n"
              "# TYPE hwsensors_build_info gauge\n"
              "hwsensors_build_info{version=\"1.2.3\",arch=\"x86\"} 1\n"
              "# HELP hwsensors_sources the number of sources of each kind served: all that the module offers, or "
              "those that --only names\n"
              "# TYPE hwsensors_sources gauge\n"
              "hwsensors_sources{kind=\"temperature\"} 2\n"
              "hwsensors_sources{kind=\"voltage\"} 1\n"
              "hwsensors_sources{kind=\"fan\"} 1\n"
              "# HELP hwsensors_temperature_celsius the reading of each temperature source, in degrees Celsius; "
              "slot is its identity within the kind, name the configured one\n"
              "# TYPE hwsensors_temperature_celsius gauge\n"
              "hwsensors_temperature_celsius{slot=\"0\",name=\"CPU \\\"die\\\"\"} 45.5\n"
              "hwsensors_temperature_celsius{slot=\"1\"} -2.75\n"
              "# HELP hwsensors_voltage_volts the reading of each voltage source, in volts; "
              "slot is its identity within the kind, name the configured one\n"
              "# TYPE hwsensors_voltage_volts gauge\n"
              "hwsensors_voltage_volts{slot=\"0\",name=\"12V\"} 12.1\n"
              "# HELP hwsensors_fan_rpm the reading of each fan source, in revolutions per minute; "
              "slot is its identity within the kind, name the configured one\n"
              "# TYPE hwsensors_fan_rpm gauge\n"
              "hwsensors_fan_rpm{slot=\"0\",name=\"Pump\"} 0\n");
}

TEST(Exposition, DownHasNoSensorSeriesAndNoSources) {
    const std::string text = hwtools::SensorMetrics(SmallInput(false));
    EXPECT_NE(text.find("\nhwsensors_up 0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nhwsensors_sources{kind=\"temperature\"} 0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("hwsensors_build_info{"), std::string::npos) << text;
    for (const char* series : {"hwsensors_temperature_celsius", "hwsensors_voltage_volts", "hwsensors_fan_rpm"}) {
        EXPECT_EQ(text.find(series), std::string::npos) << series << "\n" << text;
    }
}

// install's words for a serve that other machines are to reach: the exact
// rule for its port, one line as netsh takes it; nothing for loopback.
TEST(FirewallHint, TheRuleForThePortOfAnAddressOthersReach) {
    const struct {
        bool loopback;
        unsigned short port;
        const char* command;  // null: no hint
    } cases[] = {
        {false, 9184, "netsh advfirewall firewall add rule name=\"hwsensors\" dir=in action=allow protocol=TCP localport=9184"},
        {false, 80, "netsh advfirewall firewall add rule name=\"hwsensors\" dir=in action=allow protocol=TCP localport=80"},
        {false, 65535, "netsh advfirewall firewall add rule name=\"hwsensors\" dir=in action=allow protocol=TCP localport=65535"},
        {true, 9184, nullptr},
    };
    for (const auto& c : cases) {
        const std::string hint = hwtools::FirewallHint(c.loopback, c.port);
        if (c.command == nullptr) {
            EXPECT_EQ(hint, "");
            continue;
        }
        EXPECT_NE(hint.find("\n    " + std::string(c.command) + "\n"), std::string::npos) << hint;
        EXPECT_NE(hint.find("Run as administrator"), std::string::npos) << hint;
    }
}

struct TargetCase {
    const char* name;
    const char* target;
    std::optional<std::pair<std::string, std::string>> split;  // path, query; none: refused
};

void PrintTo(const TargetCase& c, std::ostream* os) { *os << ::testing::PrintToString(std::string(c.target)); }

class RequestTargetOf : public ::testing::TestWithParam<TargetCase> {};

TEST_P(RequestTargetOf, GivesThePathAndQueryOfEitherForm) {
    const TargetCase& c = GetParam();
    const auto got = hwtools::SplitTarget(c.target);
    ASSERT_EQ(got.has_value(), c.split.has_value()) << c.target;
    if (got) {
        EXPECT_EQ(got->path, c.split->first) << c.target;
        EXPECT_EQ(got->query, c.split->second) << c.target;
    }
}

using PathAndQuery = std::pair<std::string, std::string>;

INSTANTIATE_TEST_SUITE_P(
    Table, RequestTargetOf,
    ::testing::Values(TargetCase{"APath", "/metrics", PathAndQuery{"/metrics", ""}},
                      TargetCase{"AQuery", "/api/history?seconds=60", PathAndQuery{"/api/history", "seconds=60"}},
                      TargetCase{"AnEmptyQuery", "/?", PathAndQuery{"/", ""}},
                      TargetCase{"AQuestionMarkInTheQuery", "/a?b?c", PathAndQuery{"/a", "b?c"}},
                      TargetCase{"TheAbsoluteForm", "http://127.0.0.1:9184/metrics?x", PathAndQuery{"/metrics", "x"}},
                      TargetCase{"HttpsWithoutAPath", "https://host", PathAndQuery{"/", ""}},
                      TargetCase{"AQueryWithoutAPath", "http://host?seconds=5", PathAndQuery{"/", "seconds=5"}},
                      TargetCase{"TwoSlashes", "//metrics", PathAndQuery{"//metrics", ""}},
                      TargetCase{"TheAsteriskForm", "*", std::nullopt},
                      TargetCase{"NoSlash", "metrics", std::nullopt},
                      TargetCase{"Empty", "", std::nullopt},
                      TargetCase{"AnotherScheme", "ftp://host/metrics", std::nullopt}),
    [](const ::testing::TestParamInfo<TargetCase>& c) { return std::string(c.param.name); });

TEST(RequestTarget, QueryValuesByName) {
    EXPECT_EQ(hwtools::QueryValue("seconds=60", "seconds"), "60");
    EXPECT_EQ(hwtools::QueryValue("a=1&seconds=&b", "seconds"), "");
    EXPECT_EQ(hwtools::QueryValue("secondsx=1&seconds=2", "seconds"), "2");
    EXPECT_EQ(hwtools::QueryValue("seconds", "seconds"), std::nullopt);
    EXPECT_EQ(hwtools::QueryValue("", "seconds"), std::nullopt);
}

// The sample lines of a scrape that belong to one metric.
std::vector<std::string> Series(const std::string& metrics, const std::string& name) {
    std::vector<std::string> found;
    for (const std::string& line : Lines(metrics)) {
        if (line.rfind(name + "{", 0) == 0 || line.rfind(name + " ", 0) == 0) {
            found.push_back(line);
        }
    }
    return found;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// ---------------------------------------------------------------------------
// serve as a process.

class Serve : public Tools {
protected:
    // Starts serve on a port the system picks, and waits for its start line.
    std::unique_ptr<Process> StartServe(std::vector<std::string> args = {}) {
        args.insert(args.begin(), {"serve", "--listen", "127.0.0.1:0"});
        auto serve = std::make_unique<Process>(Host, HostArgs(args));
        const std::string mark = "sensorhost: serving http://127.0.0.1:";
        std::string err;
        EXPECT_TRUE(WaitFor([&] {
            err = serve->ErrSoFar();
            return Contains(err, mark) && err.find('/', err.find(mark) + mark.size()) != std::string::npos;
        }, 30000)) << "serve did not start: " << err;
        const std::size_t at = err.find(mark);
        port = at == std::string::npos ? 0 : static_cast<unsigned short>(std::stoul(err.substr(at + mark.size())));
        return serve;
    }

    // Scrapes until `condition` holds for the scrape; the last one.
    template <typename Condition>
    std::string ScrapeUntil(Condition condition, DWORD timeoutMs = 60000) {
        std::string text;
        WaitFor([&] {
            text = Get(port, "/metrics").body;
            return condition(text);
        }, timeoutMs);
        return text;
    }

    void ExpectMetricsAnswer(const char* during) {
        const Response r = Get(port, "/metrics");
        EXPECT_EQ(r.status, 200) << during << "\n" << r.raw;
        EXPECT_TRUE(Contains(r.body, "\nhwsensors_up 1\n")) << during << "\n" << r.body;
    }

    unsigned short port = 0;
};

TEST_F(Serve, MetricsCarryWhatTheFeedPublishesAndAnswerEveryScrapeTheSame) {
    module.WriteConfig("[TEMPS]\nTemp0=CPU\n[FANS]\nFAN1=Pump\n");
    auto feed = StartFeed({"set", "temp0=45.5", "temp1=-2.75", "volt2=-12", "fan1=2400", "--for", "120"});
    auto serve = StartServe();
    const Response r = Get(port, "/metrics");
    ASSERT_EQ(r.status, 200) << r.raw;
    EXPECT_EQ(r.Header("content-type"), "text/plain; version=0.0.4; charset=utf-8");
    EXPECT_EQ(Series(r.body, "hwsensors_up"), std::vector<std::string>{"hwsensors_up 1"});
    EXPECT_EQ(Series(r.body, "hwsensors_temperature_celsius"),
              (std::vector<std::string>{"hwsensors_temperature_celsius{slot=\"0\",name=\"CPU\"} 45.5",
                                        "hwsensors_temperature_celsius{slot=\"1\",name=\"Temp1\"} -2.75"}));
    EXPECT_EQ(Series(r.body, "hwsensors_voltage_volts"),
              (std::vector<std::string>{"hwsensors_voltage_volts{slot=\"0\",name=\"VIN0\"} 0",
                                        "hwsensors_voltage_volts{slot=\"1\",name=\"VIN1\"} 0",
                                        "hwsensors_voltage_volts{slot=\"2\",name=\"VIN2\"} -12"}));
    EXPECT_EQ(Series(r.body, "hwsensors_fan_rpm"),
              (std::vector<std::string>{"hwsensors_fan_rpm{slot=\"0\",name=\"FAN0\"} 0",
                                        "hwsensors_fan_rpm{slot=\"1\",name=\"Pump\"} 2400"}));
    EXPECT_EQ(Series(r.body, "hwsensors_sources"),
              (std::vector<std::string>{"hwsensors_sources{kind=\"temperature\"} 2",
                                        "hwsensors_sources{kind=\"voltage\"} 3", "hwsensors_sources{kind=\"fan\"} 2"}));
    const std::string arch = sizeof(void*) == 8 ? "x64" : "x86";
    EXPECT_EQ(Series(r.body, "hwsensors_build_info"),
              std::vector<std::string>{"hwsensors_build_info{version=\"" HWSENSORS_VERSION_TEXT "\",arch=\"" + arch +
                                       "\"} 1"});
    // Every line is a comment or a sample, none with a timestamp; no CR.
    for (const std::string& line : Lines(r.body)) {
        if (line.rfind("# HELP ", 0) == 0 || line.rfind("# TYPE ", 0) == 0) {
            continue;
        }
        const std::size_t brace = line.rfind('}');
        const std::string rest = line.substr(brace == std::string::npos ? line.find(' ') : brace + 1);
        EXPECT_EQ(std::count(rest.begin(), rest.end(), ' '), 1) << line;
    }
    EXPECT_FALSE(Contains(r.body, "\r")) << r.body;
    EXPECT_EQ(r.body.back(), '\n');
    // Scraped again, the same text: values stand still under sensorfeed set.
    EXPECT_EQ(Get(port, "/metrics").body, r.body);
    // A request is not a log line.
    EXPECT_EQ(Lines(serve->ErrSoFar()).size(), 1u) << serve->ErrSoFar();
}

// A sample's page is made once and kept by each connection's thread until
// the next: a connection kept alive across samples gets the readings of the
// latest in its next answer, as soon as a new connection gets them.
TEST_F(Serve, AKeptConnectionGetsEachNewSampleInItsNextAnswer) {
    auto feed = StartFeed({"set", "temp0=45.5", "--for", "120"});
    auto serve = StartServe({"--stale", "600", "--interval", "200"});
    Connection kept(port);
    ASSERT_TRUE(kept.Connected());
    const auto scrape = [&] {
        EXPECT_TRUE(kept.Send(Request("GET", "/metrics")));
        return kept.Read().body;
    };
    const std::string first = "hwsensors_temperature_celsius{slot=\"0\",name=\"Temp0\"} 45.5";
    const std::string second = "hwsensors_temperature_celsius{slot=\"0\",name=\"Temp0\"} 50.25";
    ASSERT_TRUE(Contains(scrape(), first));
    // Many answers of one sample, and of the samples after it.
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(Contains(scrape(), first)) << i;
    }

    feed->Kill();
    ASSERT_TRUE(Contains(ScrapeUntil([](const std::string& t) { return Contains(t, "\nhwsensors_up 0\n"); }),
                         "\nhwsensors_up 0\n"));
    std::string text = scrape();
    EXPECT_TRUE(Contains(text, "\nhwsensors_up 0\n")) << text;
    EXPECT_FALSE(Contains(text, first)) << text;

    feed = StartFeed({"set", "temp0=50.25", "--for", "120"});
    ASSERT_TRUE(Contains(ScrapeUntil([&](const std::string& t) { return Contains(t, second); }), second));
    text = scrape();
    EXPECT_TRUE(Contains(text, second)) << text;
    EXPECT_TRUE(Contains(text, "\nhwsensors_up 1\n")) << text;
}

TEST_F(Serve, UpFallsToZeroWhenTheFeedStopsAndRisesWhenItReturns) {
    auto feed = StartFeed({"set", "temp0=45.5", "fan0=1200", "--for", "120"});
    // A stale time far beyond the test's: the feed's end alone says it.
    auto serve = StartServe({"--stale", "600", "--interval", "200"});
    ASSERT_TRUE(Contains(Get(port, "/metrics").body, "hwsensors_temperature_celsius{slot=\"0\",name=\"Temp0\"} 45.5"));
    feed->Kill();
    std::string text = ScrapeUntil([](const std::string& t) { return Contains(t, "\nhwsensors_up 0\n"); });
    ASSERT_TRUE(Contains(text, "\nhwsensors_up 0\n")) << text;
    EXPECT_TRUE(Series(text, "hwsensors_temperature_celsius").empty()) << text;
    EXPECT_TRUE(Series(text, "hwsensors_fan_rpm").empty()) << text;
    EXPECT_TRUE(Contains(text, "hwsensors_sources{kind=\"temperature\"} 0")) << text;
    // The feed's mark is gone: ended, without waiting out the stale time,
    // and still ended once its block has gone too (serve was the last to
    // hold it).
    const Response sources = Get(port, "/api/sources");
    EXPECT_TRUE(Contains(sources.body, "\"up\":false,\"producer\":\"ended\",\"state\":\"producer ended\""))
        << sources.body;
    ASSERT_TRUE(WaitFor([] { return !BlockExists(); }, 10000));
    EXPECT_TRUE(Contains(Get(port, "/api/sources").body, "\"producer\":\"ended\""));
    // Its last readings are not readings now.
    EXPECT_TRUE(Contains(sources.body, "\"name\":\"Temp0\",\"unit\":\"\xC2\xB0" "C\",\"value\":null,")) << sources.body;
    EXPECT_FALSE(Contains(sources.body, "45.5")) << sources.body;

    feed = StartFeed({"set", "temp0=50.25", "fan0=1300", "--for", "120"});
    // The returning feed's mark comes a moment before its first readings.
    text = ScrapeUntil([](const std::string& t) {
        return Contains(t, "hwsensors_temperature_celsius{slot=\"0\",name=\"Temp0\"} 50.25");
    });
    EXPECT_TRUE(Contains(text, "\nhwsensors_up 1\n")) << text;
    EXPECT_TRUE(Contains(text, "hwsensors_fan_rpm{slot=\"0\",name=\"FAN0\"} 1300")) << text;
    // One line for the stop and one for the return, not one per sample.
    const std::string log = serve->ErrSoFar();
    EXPECT_EQ(Lines(log).size(), 3u) << log;
    EXPECT_TRUE(Contains(log, "the producer ended (its live mark is gone); hwsensors_up 0 until one publishes again"))
        << log;
    EXPECT_TRUE(Contains(log, "the producer publishes 2 sources in this session's block; hwsensors_up 1")) << log;
}

// A producer other than sensorfeed says nothing of itself: readings that
// stand still for the stale time take it down, and readings that move
// again bring it back.
// A producer whose sensors keep changing is followed at every sample, and
// its log says so at most once in ten seconds, not once a sample.
TEST_F(Serve, SourcesThatKeepChangingAreFollowedAndLoggedSparingly) {
    TestBlock block;
    block.SetReading(Kind::Temperature, 0, 4000);
    block.SetReading(Kind::Temperature, 1, 4100);
    block.SetCounts(1, 0, 0);
    std::atomic<bool> running{true};
    std::thread churn([&] {
        for (std::uint16_t n = 1; running; n = static_cast<std::uint16_t>(3 - n)) {
            block.SetReading(Kind::Temperature, 0, 4000 + n);  // moving, as a live producer's
            block.SetCounts(n, 0, 0);
            Sleep(15);
        }
    });
    auto serve = StartServe({"--interval", "10"});
    const auto updates = [&] {
        const std::string json = Get(port, "/api/sources").body;
        const std::size_t at = json.find("\"updates\":");
        return at == std::string::npos ? 0L : std::stol(json.substr(at + 10));
    };
    // Some hundred samples, each of which may see the other count.
    const bool sampled = WaitFor([&] { return updates() >= 150; }, 60000);
    running = false;
    churn.join();
    ASSERT_TRUE(sampled) << serve->ErrSoFar();
    const std::string history = Get(port, "/api/history?seconds=600").body;
    EXPECT_TRUE(Contains(history, "\"catalogues\":[[{") && Contains(history, "}],[{")) << "both catalogues kept";
    const std::string log = serve->ErrSoFar();
    EXPECT_LE(Occurrences(log, "the producer now publishes"), 1u) << log;
    serve->Kill();
}

TEST_F(Serve, ReadingsFrozenForTheStaleTimeMeanAStoppedProducer) {
    TestBlock block;
    block.SetReading(Kind::Temperature, 0, 4550);
    block.SetReading(Kind::Fan, 0, 1200);
    block.SetCounts(1, 1, 0);
    auto serve = StartServe({"--stale", "2", "--interval", "200"});
    EXPECT_TRUE(Contains(Get(port, "/metrics").body, "hwsensors_temperature_celsius{slot=\"0\",name=\"Temp0\"} 45.5"));
    std::string text = ScrapeUntil([](const std::string& t) { return Contains(t, "\nhwsensors_up 0\n"); });
    ASSERT_TRUE(Contains(text, "\nhwsensors_up 0\n")) << text;
    EXPECT_TRUE(Series(text, "hwsensors_temperature_celsius").empty()) << text;
    const std::string json = Get(port, "/api/sources").body;
    EXPECT_TRUE(Contains(json, "\"stale\":true,")) << json;
    EXPECT_TRUE(Contains(json, "\"up\":false,\"producer\":\"frozen\",\"state\":\"producer frozen: no reading changed for "))
        << json;
    EXPECT_TRUE(Contains(json, "\"marked\":false")) << json;
    block.SetReading(Kind::Temperature, 0, 4600);
    text = ScrapeUntil([](const std::string& t) { return Contains(t, "\nhwsensors_up 1\n"); });
    EXPECT_TRUE(Contains(text, "hwsensors_temperature_celsius{slot=\"0\",name=\"Temp0\"} 46")) << text;
    const std::string log = serve->ErrSoFar();
    EXPECT_TRUE(Contains(log, "and the producer has no live mark: it seems stopped; hwsensors_up 0")) << log;
    EXPECT_EQ(Lines(log).size(), 3u) << log;
    serve->Kill();
}

TEST_F(Serve, WaitsForAProducerWhileAnsweringWithUpZero) {
    auto serve = StartServe({"--wait", "--interval", "200"});
    EXPECT_TRUE(Contains(serve->ErrSoFar(), "no producer yet")) << serve->ErrSoFar();
    const std::string down = Get(port, "/metrics").body;
    EXPECT_TRUE(Contains(down, "\nhwsensors_up 0\n")) << down;
    EXPECT_TRUE(Series(down, "hwsensors_temperature_celsius").empty()) << down;
    const std::string waiting = Get(port, "/api/sources").body;
    EXPECT_TRUE(Contains(waiting, "\"sources\":[],\"up\":false,\"producer\":\"waiting\",\"state\":\"waiting for a producer\""))
        << waiting;
    EXPECT_TRUE(Contains(waiting, "\"lastReading\":null")) << waiting;
    // 60 minutes at 200 ms would be 18000 samples: the ring keeps every
    // fifth, 3600 in all.
    const std::string history = Get(port, "/api/history").body;
    EXPECT_TRUE(Contains(history, ",\"stepMs\":1000,\"sources\":[],\"catalogues\":[[]],\"samples\":[{\"time\":\"20"))
        << history;
    EXPECT_TRUE(Contains(history, "\"catalogue\":0,\"up\":false,\"producer\":\"waiting\",\"values\":[]}")) << history;
    auto feed = StartFeed({"set", "temp0=45.5", "--for", "120"});
    const std::string up = ScrapeUntil([](const std::string& t) { return Contains(t, "\nhwsensors_up 1\n"); });
    EXPECT_TRUE(Contains(up, "hwsensors_temperature_celsius{slot=\"0\",name=\"Temp0\"} 45.5")) << up;
    // The producer that came is said once, with its block: not once as
    // sources that came and again as a producer that publishes.
    ASSERT_TRUE(WaitFor([&] { return Contains(serve->ErrSoFar(), "hwsensors_up 1"); }, 10000)) << serve->ErrSoFar();
    const std::string log = serve->ErrSoFar();
    EXPECT_TRUE(Contains(log, "the producer publishes 1 source in this session's block; hwsensors_up 1")) << log;
    EXPECT_FALSE(Contains(log, "now publishes")) << log;
    EXPECT_EQ(Lines(log).size(), 2u) << log;
}

TEST_F(Serve, NoProducerEndsWithFourWithoutWaitAndAfterALimitedWait) {
    auto r = hwtest::Run(Host, HostArgs({"serve", "--listen", "127.0.0.1:0"}));
    EXPECT_EQ(r.exitCode, 4u) << r.err;
    r = hwtest::Run(Host, HostArgs({"serve", "--listen", "127.0.0.1:0", "--wait", "1", "--interval", "100"}));
    EXPECT_EQ(r.exitCode, 4u) << r.err;
    EXPECT_TRUE(Contains(r.err, "no producer published its sensor block within 1 s")) << r.err;
    EXPECT_TRUE(Contains(r.err, "sensorhost: stopped (")) << r.err;
}

struct ServeArguments {
    const char* name;
    std::vector<std::string> args;
};

void PrintTo(const ServeArguments& a, std::ostream* os) {
    for (const auto& arg : a.args) {
        *os << ' ' << arg;
    }
}

class ServeBadArguments : public Serve, public ::testing::WithParamInterface<ServeArguments> {};

TEST_P(ServeBadArguments, AreUsageErrors) {
    const std::vector<std::string>& args = GetParam().args;
    std::vector<std::string> all{"serve"};
    all.insert(all.end(), args.begin(), args.end());
    const auto r = hwtest::Run(Host, HostArgs(all));
    EXPECT_EQ(r.exitCode, 2u) << args[0] << " " << (args.size() > 1 ? args[1] : "") << "\n" << r.err;
}

INSTANTIATE_TEST_SUITE_P(Table, ServeBadArguments,
                         ::testing::Values(ServeArguments{"PortAlone", {"--listen", "9184"}},
                                           ServeArguments{"PortBeyond65535", {"--listen", "127.0.0.1:65536"}},
                                           ServeArguments{"NoPort", {"--listen", "127.0.0.1:"}},
                                           ServeArguments{"NotLoopback", {"--listen", "example.com:9184"}},
                                           ServeArguments{"V6WithoutBrackets", {"--listen", "::1:9184"}},
                                           ServeArguments{"NoHistory", {"--history", "0"}},
                                           ServeArguments{"HistoryBeyondADay", {"--history", "1441"}},
                                           ServeArguments{"IntervalBelow10", {"--interval", "5"}},
                                           ServeArguments{"Count", {"--count", "1"}},
                                           ServeArguments{"AValue", {"extra"}}),
                         [](const ::testing::TestParamInfo<ServeArguments>& a) { return std::string(a.param.name); });

// Names from configuration files of either encoding, with what a label
// value must escape and characters the code page lacks.
struct LabelFile {
    const char* name;
    const char* file;
    std::vector<std::string> lines;
};

void PrintTo(const LabelFile& f, std::ostream* os) { *os << f.name; }

class ServeLabels : public Serve, public ::testing::WithParamInterface<LabelFile> {};

TEST_P(ServeLabels, CarryConfiguredNamesEscapedAndInUtf8) {
    module.WriteConfig(GetParam().file);
    auto feed = StartFeed({"set", "temp0=1", "temp1=2", "temp2=3", "temp3=4", "--for", "120"});
    auto serve = StartServe();
    const std::string text = Get(port, "/metrics").body;
    const std::vector<std::string>& expected = GetParam().lines;
    // Whatever the module made of a byte, the label is valid UTF-8 with no
    // control character: the one case that depends on the code page's
    // table is compared once it is known to be such.
    std::vector<std::string> got = Series(text, "hwsensors_temperature_celsius");
    ASSERT_EQ(got.size(), expected.size()) << text;
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (Contains(expected[i], "odd ")) {
            // 0x81 reaches the host as U+0081 (a C1 control: a space) or
            // as the replacement character, by the code page's table.
            EXPECT_TRUE(got[i] == "hwsensors_temperature_celsius{slot=\"3\",name=\"odd   byte\"} 4" ||
                        got[i] == "hwsensors_temperature_celsius{slot=\"3\",name=\"odd \xEF\xBF\xBD byte\"} 4")
                << got[i];
        } else {
            EXPECT_EQ(got[i], expected[i]);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ServeLabels,
    ::testing::Values(
        // Windows-1252 bytes: e-acute, the euro sign (0x80), and 0x81, which
        // the code page leaves undefined.
        LabelFile{"Ansi",
                  "[TEMPS]\r\nTemp0=Say \"hi\"\r\nTemp1=C:\\dir\\\r\nTemp2=Temp\xE9rature \x80\r\nTemp3=odd \x81 byte\r\n",
                  {"hwsensors_temperature_celsius{slot=\"0\",name=\"Say \\\"hi\\\"\"} 1",
                   "hwsensors_temperature_celsius{slot=\"1\",name=\"C:\\\\dir\\\\\"} 2",
                   "hwsensors_temperature_celsius{slot=\"2\",name=\"Temp\xC3\xA9rature \xE2\x82\xAC\"} 3",
                   "hwsensors_temperature_celsius{slot=\"3\",name=\"odd \xC2\x81 byte\"} 4"}},
        // UTF-8: Greek and Japanese lie outside the code page and arrive as
        // the module makes them ("?"); e-acute and the euro sign survive.
        LabelFile{"Utf8",
                  "\xEF\xBB\xBF[TEMPS]\nTemp0=\xCE\xA9 \"omega\"\nTemp1=\xE6\xB8\xA9\xE5\xBA\xA6\nTemp2=caf\xC3\xA9 "
                  "\xE2\x82\xAC\nTemp3=tab\there\n",
                  {"hwsensors_temperature_celsius{slot=\"0\",name=\"? \\\"omega\\\"\"} 1",
                   "hwsensors_temperature_celsius{slot=\"1\",name=\"??\"} 2",
                   "hwsensors_temperature_celsius{slot=\"2\",name=\"caf\xC3\xA9 \xE2\x82\xAC\"} 3",
                   "hwsensors_temperature_celsius{slot=\"3\",name=\"tab here\"} 4"}}),
    [](const ::testing::TestParamInfo<LabelFile>& f) { return std::string(f.param.name); });

TEST_F(Serve, JsonRoutesCarrySampleFieldsAndWhatThePageNeeds) {
    module.WriteConfig("[TEMPS]\nTemp0=CPU \"die\"\n");
    auto feed = StartFeed({"set", "temp0=45.5", "volt0=12", "fan0=1000", "--for", "120"});
    auto serve = StartServe({"--interval", "100", "--history", "2"});
    const Response first = Get(port, "/api/sources");
    ASSERT_EQ(first.status, 200) << first.raw;
    EXPECT_EQ(first.Header("content-type"), "application/json");
    const std::string& s = first.body;
    EXPECT_EQ(s.rfind("{\"time\":\"20", 0), 0u) << s;
    EXPECT_TRUE(Contains(s, "Z\",\"stale\":false,\"sources\":["
                            "{\"index\":0,\"name\":\"CPU \\\"die\\\"\",\"unit\":\"\xC2\xB0" "C\",\"value\":45.5,"
                            "\"kind\":\"temperature\",\"slot\":0,\"key\":\"Temp0\",\"id\":\"temperature/0/CPU \\\"die\\\"\","
                            "\"minLimit\":-50,\"maxLimit\":90,\"gridDim\":10,\"thresholds\":null,\"alarm\":false},"
                            "{\"index\":1,\"name\":\"VIN0\",\"unit\":\"V\",\"value\":12,\"kind\":\"voltage\",\"slot\":0,"
                            "\"key\":\"VIN0\",\"id\":\"voltage/0/VIN0\",\"minLimit\":-15,\"maxLimit\":15,\"gridDim\":2.5,"
                            "\"thresholds\":null,\"alarm\":false},"
                            "{\"index\":2,\"name\":\"FAN0\",\"unit\":\"RPM\",\"value\":1000,\"kind\":\"fan\",\"slot\":0,"
                            "\"key\":\"FAN0\",\"id\":\"fan/0/FAN0\",\"minLimit\":1500,\"maxLimit\":4500,\"gridDim\":100,"
                            "\"thresholds\":null,\"alarm\":false}],"
                            "\"up\":true,\"producer\":\"up\",\"state\":\"producer up\",\"unchangedSeconds\":"))
        << s;
    EXPECT_TRUE(Contains(s, ",\"lastReading\":\"20")) << s;
    EXPECT_TRUE(Contains(s, ",\"marked\":true,\"updates\":")) << s;
    EXPECT_TRUE(Contains(s, ",\"intervalMs\":100,\"historyMinutes\":2,\"started\":\"20")) << s;
    EXPECT_TRUE(Contains(s, "Z\",\"version\":\"" HWSENSORS_VERSION_TEXT "\"")) << s;
    // The counter of samples moves on.
    const auto updates = [](const std::string& json) {
        const std::size_t at = json.find("\"updates\":");
        return at == std::string::npos ? -1L : std::stol(json.substr(at + 10));
    };
    const long before = updates(s);
    EXPECT_TRUE(WaitFor([&] { return updates(Get(port, "/api/sources").body) > before; }, 20000));

    // Some samples into the history, each with all three values.
    std::string h;
    ASSERT_TRUE(WaitFor([&] {
        h = Get(port, "/api/history?seconds=60").body;
        std::size_t n = 0;
        for (std::size_t at = h.find("\"values\":[45.5,12,1000]"); at != std::string::npos;
             at = h.find("\"values\":[45.5,12,1000]", at + 1)) {
            ++n;
        }
        return n >= 3;
    }, 30000)) << h;
    EXPECT_TRUE(Contains(h, ",\"stepMs\":100,\"sources\":[{\"index\":0,\"name\":\"CPU \\\"die\\\"\",\"unit\":\"\xC2\xB0"
                            "C\",\"kind\":\"temperature\",\"slot\":0,\"key\":\"Temp0\","))
        << h;
    EXPECT_TRUE(Contains(h, "\"samples\":[{\"time\":\"20")) << h;
    EXPECT_TRUE(Contains(h, "Z\",\"catalogue\":0,\"up\":true,\"producer\":\"up\",\"values\":[45.5,12,1000]}")) << h;
    // The whole ring without seconds; a short window holds fewer samples.
    EXPECT_EQ(Get(port, "/api/history").status, 200);
    const std::string recent = Get(port, "/api/history?seconds=0.15").body;
    EXPECT_LT(recent.size(), h.size()) << recent;
    for (const char* bad : {"?seconds=0", "?seconds=-1", "?seconds=abc", "?seconds=", "?seconds=1e999"}) {
        EXPECT_EQ(Get(port, std::string("/api/history") + bad).status, 400) << bad;
    }
}

TEST_F(Serve, AnswersOnlyGetAndHeadOnItsRoutes) {
    auto feed = StartFeed({"set", "temp0=45.5", "--for", "120"});
    auto serve = StartServe();
    // The page, whole, with a policy that keeps it to this server.
    const Response page = Get(port, "/");
    ASSERT_EQ(page.status, 200);
    EXPECT_EQ(page.Header("content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(page.body, FileText(ExecutableFolder() + "serve_test_dashboard.html"));
    EXPECT_TRUE(Contains(page.Header("content-security-policy"), "default-src 'none'"));
    EXPECT_EQ(Get(port, "/-/healthy").status, 200);
    EXPECT_EQ(Get(port, "/-/healthy").body, "");
    EXPECT_EQ(Get(port, "/metrics?name[]=x").status, 200);
    // HEAD: GET's length, no body; the next answer on the connection is whole.
    {
        Connection c(port);
        ASSERT_TRUE(c.Send(Request("HEAD", "/metrics") + Request("GET", "/-/healthy")));
        const Response head = c.Read(false);
        EXPECT_EQ(head.status, 200) << head.raw;
        EXPECT_EQ(head.body, "");
        EXPECT_EQ(std::stoul(head.Header("content-length")), Get(port, "/metrics").body.size());
        const Response next = c.Read();
        EXPECT_EQ(next.status, 200) << next.raw;
        EXPECT_EQ(next.Header("content-length"), "0");
    }
    // Nothing on the disk is a route, however it is spelt.
    for (const char* target : {"/nope", "/index.html", "/dashboard/index.html", "/../../windows/win.ini",
                               "/..%2f..%2fwindows%2fwin.ini", "/C:/windows/win.ini", "/metrics/", "//metrics",
                               "/METRICS", "/api", "/api/sources/x"}) {
        const Response r = Get(port, target);
        EXPECT_EQ(r.status, 404) << target << "\n" << r.raw;
    }
    for (const char* method : {"POST", "PUT", "DELETE", "OPTIONS", "PATCH", "TRACE", "BREW"}) {
        const Response r = Exchange(port, Request(method, "/metrics"));
        EXPECT_EQ(r.status, 405) << method << "\n" << r.raw;
        EXPECT_EQ(r.Header("allow"), "GET, HEAD") << method;
    }
    EXPECT_EQ(Exchange(port, Request("POST", "/nope")).status, 404);
    // The absolute form names the same route.
    EXPECT_EQ(Get(port, "http://127.0.0.1/metrics").status, 200);
    // HTTP/1.0 is answered and closed.
    {
        Connection c(port);
        ASSERT_TRUE(c.Send("GET /-/healthy HTTP/1.0\r\n\r\n"));
        EXPECT_EQ(c.Read().status, 200);
        EXPECT_TRUE(c.ClosedByServer());
    }
    // HTTP's lines end in CRLF; a request whose lines end in a bare LF is
    // malformed, gets 400, and the connection closes.
    {
        Connection c(port);
        ASSERT_TRUE(c.Send("GET /metrics HTTP/1.1\nHost: 127.0.0.1\n\n"));
        const Response r = c.Read();
        EXPECT_EQ(r.status, 400) << r.raw;
        EXPECT_TRUE(c.ClosedByServer());
    }
    // Keep-alive: many requests on one connection, pipelined.
    {
        Connection c(port);
        std::string burst;
        for (int i = 0; i < 20; ++i) {
            burst += Request("GET", i % 2 ? "/metrics" : "/api/sources");
        }
        ASSERT_TRUE(c.Send(burst));
        for (int i = 0; i < 20; ++i) {
            EXPECT_EQ(c.Read().status, 200) << i;
        }
    }
}

TEST_F(Serve, APortInUseEndsWithEightAndNamesThePort) {
    auto feed = StartFeed({"set", "temp0=45.5", "--for", "120"});
    auto serve = StartServe();
    const std::string taken = std::to_string(port);
    const auto r = hwtest::Run(Host, HostArgs({"serve", "--listen", "127.0.0.1:" + taken}));
    EXPECT_EQ(r.exitCode, 8u) << r.err;
    EXPECT_TRUE(Contains(r.err, "cannot listen on 127.0.0.1:" + taken + ": port " + taken + " is in use")) << r.err;
    // The first one serves on.
    ExpectMetricsAnswer("after the second serve");
    // A port held by another program's socket, bound without sharing.
    const SOCKET other = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(0x7F000001);
    ASSERT_EQ(::bind(other, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(other, 1), 0);
    int length = sizeof address;
    getsockname(other, reinterpret_cast<sockaddr*>(&address), &length);
    const std::string held = std::to_string(ntohs(address.sin_port));
    const auto again = hwtest::Run(Host, HostArgs({"serve", "--listen", "127.0.0.1:" + held}));
    closesocket(other);
    EXPECT_EQ(again.exitCode, 8u) << again.err;
    EXPECT_TRUE(Contains(again.err, "port " + held + " is in use")) << again.err;
}

struct Garbage {
    const char* name;
    std::string request;
};

void PrintTo(const Garbage& g, std::ostream* os) { *os << ::testing::PrintToString(g.request); }

class ServeGarbage : public Serve, public ::testing::WithParamInterface<Garbage> {};

// Garbage on the request line, answered 400 and closed; others are
// answered after it.
TEST_P(ServeGarbage, IsAnswered400AndClosed) {
    auto feed = StartFeed({"set", "temp0=45.5", "--for", "300"});
    auto serve = StartServe();
    const std::string& garbage = GetParam().request;
    Connection c(port);
    ASSERT_TRUE(c.Send(garbage));
    const Response r = c.Read();
    EXPECT_EQ(r.status, 400) << ::testing::PrintToString(garbage) << "\n" << r.raw;
    EXPECT_TRUE(c.ClosedByServer());
    ExpectMetricsAnswer("after garbage");
}

INSTANTIATE_TEST_SUITE_P(
    Table, ServeGarbage,
    ::testing::Values(Garbage{"Controls", "\x01\x02\x03\r\n\r\n"}, Garbage{"MethodAlone", "GET\r\n\r\n"},
                      Garbage{"Http99", "GET / HTTP/9.9\r\n\r\n"}, Garbage{"Words", "HELLO WORLD\r\n\r\n"},
                      Garbage{"FieldWithoutColon", "GET /metrics HTTP/1.1\r\nNo colon here\r\n\r\n"},
                      Garbage{"TwoSpaces", "GET  /metrics HTTP/1.1\r\n\r\n"},
                      Garbage{"ContentLengthOfNoNumber", "GET /metrics HTTP/1.1\r\nContent-Length: x\r\n\r\n"},
                      Garbage{"GetWithABody", "GET /metrics HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello"},
                      Garbage{"Noise", std::string(1000, '\x9C') + "\r\n\r\n"},
                      Garbage{"Nul", std::string("G\0T / HTTP/1.1\r\n\r\n", 18)}),
    [](const ::testing::TestParamInfo<Garbage>& g) { return std::string(g.param.name); });

TEST_F(Serve, HostileClientsNeverStallMetricsForOthers) {
    auto feed = StartFeed({"set", "temp0=45.5", "--for", "300"});
    auto serve = StartServe();

    // A header of 100 KB: refused as too large, and closed.
    {
        Connection c(port);
        c.Send(Request("GET", "/metrics", "X-Padding: " + std::string(100 * 1024, 'a') + "\r\n"));
        const Response r = c.Read();
        EXPECT_EQ(r.status, 431) << r.raw.substr(0, 200);
        EXPECT_TRUE(c.ClosedByServer());
        ExpectMetricsAnswer("after a 100 KB header");
    }
    // A target longer than the request line may be.
    EXPECT_EQ(Get(port, "/metrics?" + std::string(3000, 'q')).status, 414);

    // A POST with a body: 405, and the body does not become a request.
    {
        Connection c(port);
        ASSERT_TRUE(c.Send(Request("POST", "/metrics", "Content-Length: 30\r\n") + Request("GET", "/x").substr(0, 30)));
        const Response r = c.Read();
        EXPECT_EQ(r.status, 405) << r.raw;
        EXPECT_TRUE(c.ClosedByServer());
    }

    // A client that trickles its request a byte at a time: others are
    // answered meanwhile, and the header's deadline cuts it off.
    {
        Connection slow(port);
        const std::string request = Request("GET", "/metrics", "X-Slow: " + std::string(400, 's') + "\r\n");
        std::size_t sent = 0;
        bool cut = false;
        const ULONGLONG start = GetTickCount64();
        while (!cut && GetTickCount64() - start < 60000 && sent < request.size()) {
            cut = !slow.Send(request.substr(sent++, 1));
            if (sent % 10 == 0) {
                ExpectMetricsAnswer("while a client trickles");
            }
            Sleep(50);
        }
        // It has been sent no answer but the end of its connection.
        EXPECT_TRUE(slow.ClosedByServer());
        EXPECT_LT(sent, request.size()) << "the slow client sent its whole request before being cut off";
    }

    // 200 idle connections: more than serve holds at once, so the longest
    // idle give way, and a scrape always gets in.
    {
        std::vector<std::unique_ptr<Connection>> idle;
        for (int i = 0; i < 200; ++i) {
            idle.push_back(std::make_unique<Connection>(port));
            ASSERT_TRUE(idle.back()->Connected()) << i;
            if (i % 50 == 49) {
                ExpectMetricsAnswer("among idle connections");
            }
        }
        ExpectMetricsAnswer("with 200 idle connections");
        // The oldest were closed to make room; the newest still wait.
        EXPECT_TRUE(idle.front()->ClosedByServer());
        ASSERT_TRUE(idle.back()->Send(Request("GET", "/-/healthy")));
        EXPECT_EQ(idle.back()->Read().status, 200);
    }

    // Afterwards it serves on, and said so in one line per burst, not one
    // per request or per connection.
    ExpectMetricsAnswer("afterwards");
    const std::vector<std::string> log = Lines(serve->ErrSoFar());
    EXPECT_LE(log.size(), 3u) << serve->ErrSoFar();
    EXPECT_TRUE(Contains(serve->ErrSoFar(), "at the limit of 128 connections at once")) << serve->ErrSoFar();
}

// A header within the size allowed but of hundreds of small fields parses
// into more than the room a connection keeps for one: the rest comes from
// the heap, and the room serves the next request on the connection.
TEST_F(Serve, AHeaderOfManySmallFieldsIsAnsweredAndSoIsTheNext) {
    auto feed = StartFeed({"set", "temp0=45.5", "--for", "120"});
    auto serve = StartServe();
    std::string fields;
    for (int i = 0; fields.size() < 7000; ++i) {
        fields += "X-" + std::to_string(i) + ": 1\r\n";
    }
    Connection c(port);
    for (const std::string& more : {fields, std::string(), fields}) {
        ASSERT_TRUE(c.Send(Request("GET", "/metrics", more)));
        const Response r = c.Read();
        EXPECT_EQ(r.status, 200) << r.raw.substr(0, 200);
        EXPECT_TRUE(Contains(r.body, "hwsensors_temperature_celsius{slot=\"0\",name=\"Temp0\"} 45.5")) << r.body;
    }
    ExpectMetricsAnswer("after headers of many fields");
}

// ---------------------------------------------------------------------------
// Hostile networks: scanners, broken framing, pipelining clients that never
// read, and names that are not this computer's.

TEST(RequestTarget, HostValuesAsAServerMustTakeThem) {
    const struct {
        const char* value;
        bool valid;
        bool loopback;
    } cases[] = {
        {"127.0.0.1", true, true},
        {"127.0.0.1:9184", true, true},
        {"127.255.0.9:80", true, true},
        {"localhost", true, true},
        {"LocalHost:9184", true, true},
        {"localhost.", true, true},
        {"[::1]", true, true},
        {"[::1]:9184", true, true},
        {"[0:0:0:0:0:0:0:1]:9184", true, true},
        {"localhost:", true, true},  // an empty port is the URI grammar's
        {"", true, false},           // a target without an authority
        {"example.com", true, false},
        {"example.com:9184", true, false},
        {"127.0.0.1.example.com", true, false},
        {"localhost.example.com", true, false},
        {"128.0.0.1", true, false},
        {"127.0.0.256", true, false},
        {"127.0.0", true, false},
        {"0x7f.0.0.1", true, false},
        {"[::2]", true, false},
        {"[fe80::1]:80", true, false},
        {"[v1.x]", true, false},
        {"my%2Dhost", true, false},
        {"a b", false, false},
        {"user@127.0.0.1", false, false},
        {"127.0.0.1:x", false, false},
        {"127.0.0.1:9184:1", false, false},
        {"[::1", false, false},
        {"[::1]x", false, false},
        {"[::1]:x", false, false},
        {"[]", false, false},
        {"[zz::1]", false, false},
        {"host/path", false, false},
        {"100%", false, false},
        {"\x7F", false, false},
        {"caf\xC3\xA9", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hwtools::IsHostValue(c.value), c.valid) << ::testing::PrintToString(std::string(c.value));
        EXPECT_EQ(hwtools::IsLoopbackHost(c.value), c.loopback) << ::testing::PrintToString(std::string(c.value));
    }
    // The absolute form's authority stands for the Host field.
    EXPECT_EQ(hwtools::SplitTarget("http://127.0.0.1:9184/metrics")->authority, "127.0.0.1:9184");
    EXPECT_EQ(hwtools::SplitTarget("http://example.com?x")->authority, "example.com");
    EXPECT_EQ(hwtools::SplitTarget("http://")->authority, "");
    EXPECT_EQ(hwtools::SplitTarget("/metrics")->authority, "");
    // A name in a query, with a value or without one.
    EXPECT_TRUE(hwtools::QueryNames("seconds", "seconds"));
    EXPECT_TRUE(hwtools::QueryNames("a=1&seconds=", "seconds"));
    EXPECT_TRUE(hwtools::QueryNames("seconds=5&b", "seconds"));
    EXPECT_FALSE(hwtools::QueryNames("secondsx=5", "seconds"));
    EXPECT_FALSE(hwtools::QueryNames("", "seconds"));
    EXPECT_FALSE(hwtools::QueryNames("x=seconds", "seconds"));
}

// Milliseconds from the performance counter.
double NowMs() {
    LARGE_INTEGER now{}, frequency{};
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(now.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

// A scrape and how long it took, from the connect to the whole answer.
struct TimedScrape {
    Response response;
    double ms = 0;
};

TimedScrape ScrapeTimed(unsigned short port) {
    const double start = NowMs();
    Response r = Get(port, "/metrics");
    return {std::move(r), NowMs() - start};
}

// What a port scan does: connect, and reset the connection at once without
// a byte, most often before the server has accepted it.
void ConnectAndReset(unsigned short port) {
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    const linger reset{1, 0};
    setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&reset), sizeof reset);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(0x7F000001);
    ::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    closesocket(s);
}

// A reset connection concerns that connection alone: serve goes on
// accepting at once, where it used to pause for each and fall seconds
// behind. The bound is far below the stall it replaces (scrapes timed out
// after 5 s), and far above a loaded machine's scrape.
TEST_F(Serve, ConnectionsResetBeforeTheyAreAcceptedHoldUpNoScrape) {
    auto feed = StartFeed({"set", "temp0=45.5", "--for", "300"});
    auto serve = StartServe();
    constexpr double BoundMs = 2000;
    for (int burst = 0; burst < 10; ++burst) {
        for (int i = 0; i < 20; ++i) {
            ConnectAndReset(port);
        }
        const TimedScrape during = ScrapeTimed(port);
        EXPECT_EQ(during.response.status, 200) << "after " << (burst + 1) * 20 << " resets";
        EXPECT_LT(during.ms, BoundMs) << "after " << (burst + 1) * 20 << " resets";
    }
    for (int i = 0; i < 200; ++i) {
        ConnectAndReset(port);
    }
    for (int i = 0; i < 10; ++i) {
        const TimedScrape after = ScrapeTimed(port);
        EXPECT_EQ(after.response.status, 200) << i;
        EXPECT_LT(after.ms, BoundMs) << i;
        EXPECT_TRUE(Contains(after.response.body, "\nhwsensors_up 1\n")) << after.response.body;
    }
    // Told in a line per burst at most, never as a failure to accept.
    const std::string log = serve->ErrSoFar();
    EXPECT_FALSE(Contains(log, "cannot accept")) << log;
    EXPECT_LE(Lines(log).size(), 3u) << log;
}

// Every Transfer-Encoding whose last coding is not chunked leaves the
// body's end unknown (RFC 9112, 6.3): 400 and the connection closed, so
// that nothing after it is taken for a request of its own.
struct RawRequest {
    const char* name;
    std::string request;  // PORT: serve's port
    int status;
};

void PrintTo(const RawRequest& r, std::ostream* os) { *os << ::testing::PrintToString(r.request); }

std::string RawRequestName(const ::testing::TestParamInfo<RawRequest>& r) { return r.param.name; }

class ServeTransferEncoding : public Serve, public ::testing::WithParamInterface<RawRequest> {};

TEST_P(ServeTransferEncoding, ThatDoesNotEndInChunkedIsRefusedAndClosed) {
    auto serve = StartServe({"--wait"});
    const std::string smuggled = Request("GET", "/-/healthy");
    const RawRequest& c = GetParam();
    Connection connection(port);
    ASSERT_TRUE(connection.Send(c.request + smuggled));
    const Response r = connection.Read();
    EXPECT_EQ(r.status, c.status) << r.raw;
    if (!Contains(c.request, "HTTP/1.0")) {  // which closes without saying so
        EXPECT_EQ(r.Header("connection"), "close") << r.raw;
    }
    EXPECT_TRUE(connection.ClosedByServer());
    EXPECT_EQ(connection.Read().status, 0) << "the bytes after it were answered as a request";
    EXPECT_EQ(Get(port, "/-/healthy").status, 200);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ServeTransferEncoding,
    ::testing::Values(
        RawRequest{"ChunkedGzip", Request("GET", "/metrics", "Transfer-Encoding: chunked, gzip\r\n"), 400},
        RawRequest{"Gzip", Request("GET", "/metrics", "Transfer-Encoding: gzip\r\n"), 400},
        RawRequest{"Xchunked", Request("GET", "/metrics", "Transfer-Encoding: xchunked\r\n"), 400},
        RawRequest{"Identity", Request("GET", "/metrics", "Transfer-Encoding: identity\r\n"), 400},
        RawRequest{"ChunkedInOneFieldGzipInAnother",
                   Request("GET", "/metrics", "Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n"), 400},
        RawRequest{"OffTheRoutes", Request("GET", "/nope", "Transfer-Encoding: identity\r\n"), 400},
        RawRequest{"APost", Request("POST", "/metrics", "Transfer-Encoding: gzip\r\n"), 400},
        RawRequest{"Http10", "GET /metrics HTTP/1.0\r\nTransfer-Encoding: gzip\r\n\r\n", 400},
        RawRequest{"ChunkedWithItsBody",
                   Request("GET", "/metrics", "Transfer-Encoding: chunked\r\n") + "5\r\nhello\r\n0\r\n\r\n", 400}),
    RawRequestName);

// RFC 9112 wants exactly one Host in HTTP/1.1 and at most one in 1.0, of a
// valid value. On loopback only loopback names are answered: a page whose
// own name was pointed at 127.0.0.1 (DNS rebinding) still sends that name,
// and must not read the readings from the user's browser.
class ServeHostField : public Serve, public ::testing::WithParamInterface<RawRequest> {};

TEST_P(ServeHostField, MustBeOneAndOnLoopbackNameThisComputer) {
    auto serve = StartServe({"--wait"});
    const RawRequest& c = GetParam();
    std::string request = c.request;
    for (std::size_t at; (at = request.find("PORT")) != std::string::npos;) {
        request.replace(at, 4, std::to_string(port));
    }
    Connection connection(port);
    ASSERT_TRUE(connection.Send(request));
    const Response r = connection.Read();
    EXPECT_EQ(r.status, c.status) << r.raw;
    if (c.status != 200) {
        EXPECT_TRUE(connection.ClosedByServer());
        EXPECT_FALSE(Contains(r.body, "\"sources\"")) << r.body;
    } else {
        EXPECT_TRUE(Contains(r.body, "\"sources\":[")) << r.body;
    }
}

const std::string GetSources = "GET /api/sources HTTP/1.1\r\n";

INSTANTIATE_TEST_SUITE_P(
    Table, ServeHostField,
    ::testing::Values(
        RawRequest{"AddressWithThePort", GetSources + "Host: 127.0.0.1:PORT\r\n\r\n", 200},
        RawRequest{"Localhost", GetSources + "Host: localhost:PORT\r\n\r\n", 200},
        RawRequest{"LocalhostInCapitals", GetSources + "Host: LOCALHOST\r\n\r\n", 200},
        RawRequest{"V6Loopback", GetSources + "Host: [::1]:PORT\r\n\r\n", 200},
        RawRequest{"Http10WithoutHost", "GET /api/sources HTTP/1.0\r\n\r\n", 200},
        RawRequest{"TheAbsoluteFormNamesTheHost", "GET http://127.0.0.1:PORT/api/sources HTTP/1.1\r\nHost: x\r\n\r\n",
                   200},
        RawRequest{"Http11WithoutHost", GetSources + "\r\n", 400},
        RawRequest{"TwoHosts", GetSources + "Host: 127.0.0.1\r\nHost: 127.0.0.1\r\n\r\n", 400},
        RawRequest{"TwoHostsInHttp10", "GET /api/sources HTTP/1.0\r\nHost: localhost\r\nHost: localhost\r\n\r\n", 400},
        RawRequest{"AHostOfNoHost", GetSources + "Host: a b\r\n\r\n", 400},
        RawRequest{"AHostWithAUser", GetSources + "Host: user@127.0.0.1\r\n\r\n", 400},
        RawRequest{"AHostWithAWordForItsPort", GetSources + "Host: 127.0.0.1:http\r\n\r\n", 400},
        RawRequest{"AnotherName", GetSources + "Host: rebound.example:PORT\r\n\r\n", 421},
        RawRequest{"ANameThatStartsAsTheAddress", GetSources + "Host: 127.0.0.1.rebound.example\r\n\r\n", 421},
        RawRequest{"ANameThatStartsAsLocalhost", GetSources + "Host: localhost.rebound.example\r\n\r\n", 421},
        RawRequest{"AnEmptyHost", GetSources + "Host: \r\n\r\n", 421},
        RawRequest{"TheAbsoluteFormNamingAnotherHost",
                   "GET http://rebound.example/api/sources HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 421}),
    RawRequestName);

// Clients that pipeline requests and never read their answers: each of
// their requests waits its turn behind everyone else's, and what the
// system holds of their answers is bounded, so that 128 of them, 40
// unread "GET /" each, delay a scrape by about what 128 clients asking
// once do (one answer each, fairly queued), where they delayed it by
// seconds (1.5 to 6.5 on the development machine, 5 to 6 on others). The
// bound is measured against that, so that a loaded machine moves both.
TEST_F(Serve, ClientsThatPipelineAndNeverReadHoldUpNoScrape) {
    auto feed = StartFeed({"set", "temp0=45.5", "--for", "300"});
    auto serve = StartServe();
    const auto connect = [&](int requests, std::vector<std::unique_ptr<Connection>>& clients) {
        std::string sent;
        for (int i = 0; i < requests; ++i) {
            sent += Request("GET", "/");
        }
        for (int i = 0; i < 128; ++i) {
            clients.push_back(std::make_unique<Connection>(port));
            ASSERT_TRUE(clients.back()->Connected()) << i;
            ASSERT_TRUE(clients.back()->Send(sent)) << i;
        }
    };
    std::vector<std::unique_ptr<Connection>> once;
    connect(1, once);
    const TimedScrape fair = ScrapeTimed(port);
    ASSERT_EQ(fair.response.status, 200) << fair.response.raw.substr(0, 200);
    once.clear();
    ExpectMetricsAnswer("after 128 clients asked once");

    std::vector<std::unique_ptr<Connection>> flood;
    connect(40, flood);
    const double boundMs = 2 * fair.ms + 500;
    for (int i = 0; i < 10; ++i) {
        const TimedScrape t = ScrapeTimed(port);
        EXPECT_EQ(t.response.status, 200) << i << "\n" << t.response.raw.substr(0, 200);
        EXPECT_LT(t.ms, boundMs) << "scrape " << i << " during the flood; behind 128 clients asking once: " << fair.ms
                                 << " ms";
    }
    flood.clear();
    ExpectMetricsAnswer("after the flood");
}

// One rule for seconds=N, with one message: a positive number, any larger
// than the history giving all of it; the same without seconds at all.
TEST_F(Serve, HistorySecondsFollowOneRule) {
    auto feed = StartFeed({"set", "temp0=45.5", "--for", "300"});
    auto serve = StartServe({"--interval", "100", "--history", "1"});
    // The samples in a history answer.
    const auto samples = [](const std::string& json) {
        std::size_t n = 0;
        for (std::size_t at = json.find("\"up\":"); at != std::string::npos; at = json.find("\"up\":", at + 1)) {
            ++n;
        }
        return n;
    };
    std::string all;
    ASSERT_TRUE(WaitFor([&] {
        all = Get(port, "/api/history").body;
        return samples(all) >= 10;  // a second's worth: far more than the last quarter of one holds
    }, 30000)) << all;
    const std::string message = "seconds=N must be a positive number of seconds; the history keeps the last 60, which "
                                "any larger N gives\n";
    const struct {
        const char* query;
        int status;
    } cases[] = {
        {"", 200},           {"?x=1", 200},        {"?seconds=60", 200},  {"?seconds=1e9", 200},
        {"?seconds=0.5", 200}, {"?seconds", 400},    {"?seconds=", 400},    {"?seconds=0", 400},
        {"?seconds=-5", 400},  {"?seconds=nan", 400}, {"?seconds=inf", 400}, {"?seconds=1e999", 400},
        {"?seconds=abc", 400}, {"?x&seconds", 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        const Response r = Get(port, std::string("/api/history") + c.query);
        EXPECT_EQ(r.status, c.status) << r.raw;
        if (c.status == 400) {
            EXPECT_EQ(r.body, message);
        } else {
            EXPECT_TRUE(Contains(r.body, "\"samples\":[")) << r.body;
        }
    }
    // More than the history is all of it: as many samples as a request for
    // all, once no sample comes between the two; and enough of them that a
    // quarter of a second holds fewer.
    std::string whole, more;
    EXPECT_TRUE(WaitFor([&] {
        whole = Get(port, "/api/history").body;
        more = Get(port, "/api/history?seconds=1e9").body;
        return samples(whole) == samples(more) && samples(more) >= 8;
    }, 20000)) << whole << "\n" << more;
    EXPECT_LT(samples(Get(port, "/api/history?seconds=0.25").body), samples(more));
}

// ---------------------------------------------------------------------------
// Thresholds: what serve makes of [Thresholds] and --alarm.

const hwtools::AlarmRule Rule(const std::string& text) {
    const hwtools::ParsedAlarm parsed = hwtools::ParseAlarm(text);
    EXPECT_TRUE(parsed.rule.has_value()) << text << ": " << parsed.error;
    return parsed.rule.value_or(hwtools::AlarmRule{});
}

TEST(ThresholdMetrics, EachDirectionGivesItsStrictestBound) {
    const struct {
        std::vector<std::string> rules;
        std::optional<double> max, min;
    } cases[] = {
        {{"CPU>80"}, 80, std::nullopt},
        // The bound a reading breaks first, whatever the hold or margin.
        {{"CPU>90 margin 5", "CPU>=75 hold 30", "CPU>80"}, 75, std::nullopt},
        {{"FAN0<500", "FAN0<=800 hold 10"}, std::nullopt, 800},
        {{"VIN0<11.4", "VIN0>12.6", "VIN0<-1"}, 12.6, 11.4},
        {{"x>-5", "x>-7.5"}, -7.5, std::nullopt},
    };
    for (const auto& c : cases) {
        std::vector<hwtools::AlarmRule> rules;
        for (const std::string& text : c.rules) {
            rules.push_back(Rule(text));
        }
        std::vector<const hwtools::AlarmRule*> pointers;
        for (const hwtools::AlarmRule& r : rules) {
            pointers.push_back(&r);
        }
        const hwtools::ThresholdBounds b = hwtools::StrictestBounds(pointers);
        EXPECT_EQ(b.max, c.max) << c.rules[0];
        EXPECT_EQ(b.min, c.min) << c.rules[0];
    }
}

TEST(ThresholdMetrics, TheFamiliesOfBoundsAndAlarmsExactly) {
    const auto& kinds = hwsensors::Kinds;
    const std::vector<hwtools::ThresholdReading> sensors{
        {&kinds[0], 0, "CPU \"die\"", {80, std::nullopt}, true},
        {&kinds[0], 1, "", {95, 5}, false},
        {&kinds[1], 2, "12V", {std::nullopt, 11.4}, false},
        {&kinds[2], 0, "Pump", {std::nullopt, 500}, true},
        {nullptr, 0, "of no kind", {1, std::nullopt}, true},
    };
    const std::string bound = ", from the configuration's [Thresholds] and --alarm; of several rules the "
                              "strictest; only for sources with one\n";
    EXPECT_EQ(hwtools::ThresholdMetrics(sensors),
              "# HELP hwsensors_temperature_max_celsius the threshold above which a temperature source's alarm "
              "starts, in degrees Celsius" + bound +
                  "# TYPE hwsensors_temperature_max_celsius gauge\n"
                  "hwsensors_temperature_max_celsius{slot=\"0\",name=\"CPU \\\"die\\\"\"} 80\n"
                  "hwsensors_temperature_max_celsius{slot=\"1\"} 95\n"
                  "# HELP hwsensors_temperature_min_celsius the threshold below which a temperature source's alarm "
                  "starts, in degrees Celsius" + bound +
                  "# TYPE hwsensors_temperature_min_celsius gauge\n"
                  "hwsensors_temperature_min_celsius{slot=\"1\"} 5\n"
                  "# HELP hwsensors_voltage_min_volts the threshold below which a voltage source's alarm starts, "
                  "in volts" + bound +
                  "# TYPE hwsensors_voltage_min_volts gauge\n"
                  "hwsensors_voltage_min_volts{slot=\"2\",name=\"12V\"} 11.4\n"
                  "# HELP hwsensors_fan_min_rpm the threshold below which a fan source's alarm starts, in "
                  "revolutions per minute" + bound +
                  "# TYPE hwsensors_fan_min_rpm gauge\n"
                  "hwsensors_fan_min_rpm{slot=\"0\",name=\"Pump\"} 500\n"
                  "# HELP hwsensors_alarm 1 while an alarm of the source's thresholds holds (its hold and margin "
                  "applied), else 0; only for sources with a threshold\n"
                  "# TYPE hwsensors_alarm gauge\n"
                  "hwsensors_alarm{kind=\"temperature\",slot=\"0\",name=\"CPU \\\"die\\\"\"} 1\n"
                  "hwsensors_alarm{kind=\"temperature\",slot=\"1\"} 0\n"
                  "hwsensors_alarm{kind=\"voltage\",slot=\"2\",name=\"12V\"} 0\n"
                  "hwsensors_alarm{kind=\"fan\",slot=\"0\",name=\"Pump\"} 1\n");
    EXPECT_EQ(hwtools::ThresholdMetrics({}), "");
}

const char* const ThresholdMetricNames[] = {
    "hwsensors_temperature_max_celsius", "hwsensors_temperature_min_celsius", "hwsensors_voltage_min_volts",
    "hwsensors_voltage_max_volts",       "hwsensors_fan_min_rpm",             "hwsensors_fan_max_rpm",
    "hwsensors_alarm",
};

// Every threshold series of a scrape, in its order.
std::vector<std::string> ThresholdSeries(const std::string& metrics) {
    std::vector<std::string> found;
    for (const std::string& line : Lines(metrics)) {
        for (const char* name : ThresholdMetricNames) {
            if (line.rfind(std::string(name) + "{", 0) == 0) {
                found.push_back(line);
            }
        }
    }
    return found;
}

TEST_F(Serve, MetricsOfThresholdsAreExactAndOnlyForSensorsWithOne) {
    const struct {
        const char* label;
        const char* config;
        std::vector<std::string> args;
        std::vector<std::string> series;
    } cases[] = {
        {"no thresholds", "[TEMPS]\nTemp0=CPU\n", {}, {}},
        {"an empty section", "[TEMPS]\nTemp0=CPU\n[Thresholds]\n; none yet\n", {}, {}},
        {"the file's and --alarm's",
         "[TEMPS]\r\nTemp0=CPU\r\n[Thresholds]\r\nCPU>80 margin 3\r\nCPU>=75 hold 30\r\nTemp1<0\r\n"
         "VIN2<-12.5\r\nfan1 < 500\r\n",
         {"--alarm", "VIN2>-11", "--alarm", "Temp1>100"},
         {"hwsensors_temperature_max_celsius{slot=\"0\",name=\"CPU\"} 75",
          "hwsensors_temperature_max_celsius{slot=\"1\",name=\"Temp1\"} 100",
          "hwsensors_temperature_min_celsius{slot=\"1\",name=\"Temp1\"} 0",
          "hwsensors_voltage_max_volts{slot=\"2\",name=\"VIN2\"} -11",
          "hwsensors_voltage_min_volts{slot=\"2\",name=\"VIN2\"} -12.5",
          "hwsensors_fan_min_rpm{slot=\"1\",name=\"FAN1\"} 500",
          "hwsensors_alarm{kind=\"temperature\",slot=\"0\",name=\"CPU\"} 1",
          "hwsensors_alarm{kind=\"temperature\",slot=\"1\",name=\"Temp1\"} 1",
          "hwsensors_alarm{kind=\"voltage\",slot=\"2\",name=\"VIN2\"} 0",
          "hwsensors_alarm{kind=\"fan\",slot=\"1\",name=\"FAN1\"} 0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        module.WriteConfig(c.config);
        auto feed = StartFeed({"set", "temp0=85", "temp1=-2.75", "volt2=-12", "fan1=2400", "--for", "120"});
        std::vector<std::string> args = c.args;
        auto serve = StartServe(args);
        // The first sample, taken before the start line, has them already.
        const std::string metrics = Get(port, "/metrics").body;
        EXPECT_EQ(ThresholdSeries(metrics), c.series) << metrics;
        for (const char* name : ThresholdMetricNames) {
            const bool any = std::any_of(c.series.begin(), c.series.end(),
                                         [&](const std::string& line) { return line.rfind(std::string(name) + "{", 0) == 0; });
            EXPECT_EQ(Contains(metrics, std::string("\n# TYPE ") + name + " gauge\n"), any) << name;
        }
        const auto sources = ParseJson(Get(port, "/api/sources").body);
        ASSERT_TRUE(sources.has_value());
        const Json& cpu = (*sources)["sources"][0];
        ASSERT_EQ(cpu["name"].text, "CPU");
        const std::string log = serve->ErrSoFar();
        if (c.series.empty()) {
            EXPECT_TRUE(cpu["thresholds"].IsNull());
            EXPECT_FALSE(cpu["alarm"].boolean);
            EXPECT_EQ(Lines(log).size(), 1u) << log;
            EXPECT_FALSE(Contains(log, "threshold")) << log;
        } else {
            EXPECT_EQ(cpu["thresholds"]["max"].number, 75);
            EXPECT_TRUE(cpu["thresholds"]["min"].IsNull());
            ASSERT_EQ(cpu["thresholds"]["rules"].size(), 2u);
            const Json& rule = cpu["thresholds"]["rules"][0];
            EXPECT_EQ(rule["rule"].text, "CPU>80 margin 3");
            EXPECT_EQ(rule["comparison"].text, ">");
            EXPECT_EQ(rule["threshold"].number, 80);
            EXPECT_EQ(rule["hold"].number, 0);
            EXPECT_EQ(rule["margin"].number, 3);
            EXPECT_EQ(cpu["thresholds"]["rules"][1]["hold"].number, 30);
            EXPECT_TRUE(cpu["alarm"].boolean);
            EXPECT_FALSE((*sources)["sources"][4]["alarm"].boolean) << "VIN2";
            // The start line first, naming the rules; then one line per start,
            // with the value, the threshold and where the rule was written.
            const std::vector<std::string> lines = Lines(log);
            ASSERT_EQ(lines.size(), 3u) << log;
            EXPECT_TRUE(Contains(lines[0], ", 7 thresholds; Ctrl+C stops)")) << lines[0];
            EXPECT_TRUE(Contains(lines[1], " alarm: CPU 85.00 \xC2\xB0" "C, threshold > 80 \xC2\xB0" "C (") &&
                        Contains(lines[1], "hwsensors.cfg:4: 'CPU>80 margin 3')"))
                << lines[1];
            EXPECT_TRUE(Contains(lines[2], " alarm: Temp1 -2.75 \xC2\xB0" "C, threshold < 0 \xC2\xB0" "C (") &&
                        Contains(lines[2], "hwsensors.cfg:6: 'Temp1<0')"))
                << lines[2];
        }
        serve->Kill();
        feed->Kill();
        ASSERT_TRUE(WaitFor([] { return !BlockExists(); }, 20000));
    }
}

// ---------------------------------------------------------------------------
// --only: the sources that the page and /metrics serve.

// Every reading series of a scrape, kind by kind.
std::vector<std::string> ReadingSeries(const std::string& metrics) {
    std::vector<std::string> found;
    for (const char* name : {"hwsensors_temperature_celsius", "hwsensors_voltage_volts", "hwsensors_fan_rpm"}) {
        for (const std::string& line : Series(metrics, name)) {
            found.push_back(line);
        }
    }
    return found;
}

// Each case's scrape and /api/sources exactly. The thresholds of sources
// left out are not served, though their alarms are still logged.
TEST_F(Serve, OnlyServesTheSourcesItNamesWithTheirThresholdsAlone) {
    module.WriteConfig("[TEMPS]\r\nTemp0=CPU\r\nTemp1=GPU\r\n[FANS]\r\nFAN1=Pump\r\n[Thresholds]\r\nCPU>80\r\n"
                       "Pump<3000\r\nVIN2<-12.5\r\n");
    auto feed = StartFeed({"set", "temp0=85", "temp1=-2.75", "volt2=-12", "fan1=2400", "--for", "300"});
    const struct {
        const char* label;
        std::vector<std::string> args;
        std::vector<std::string> readings, thresholds;
        const char* counts;  // temperature, voltage, fan
        std::vector<std::pair<int, const char*>> sources;  // module index, name
    } cases[] = {
        {"a name",
         {"--only", "CPU"},
         {"hwsensors_temperature_celsius{slot=\"0\",name=\"CPU\"} 85"},
         {"hwsensors_temperature_max_celsius{slot=\"0\",name=\"CPU\"} 80",
          "hwsensors_alarm{kind=\"temperature\",slot=\"0\",name=\"CPU\"} 1"},
         "1 0 0",
         {{0, "CPU"}}},
        {"a name and a key in another case, in the module's order",
         {"--only", "Pump, vin2"},
         {"hwsensors_voltage_volts{slot=\"2\",name=\"VIN2\"} -12", "hwsensors_fan_rpm{slot=\"1\",name=\"Pump\"} 2400"},
         {"hwsensors_voltage_min_volts{slot=\"2\",name=\"VIN2\"} -12.5", "hwsensors_fan_min_rpm{slot=\"1\",name=\"Pump\"} 3000",
          "hwsensors_alarm{kind=\"voltage\",slot=\"2\",name=\"VIN2\"} 0",
          "hwsensors_alarm{kind=\"fan\",slot=\"1\",name=\"Pump\"} 1"},
         "0 1 1",
         {{4, "VIN2"}, {6, "Pump"}}},
        {"one source twice, without a threshold",
         {"--only", "GPU", "--only=temp1"},
         {"hwsensors_temperature_celsius{slot=\"1\",name=\"GPU\"} -2.75"},
         {},
         "1 0 0",
         {{1, "GPU"}}},
        {"no --only",
         {},
         {"hwsensors_temperature_celsius{slot=\"0\",name=\"CPU\"} 85",
          "hwsensors_temperature_celsius{slot=\"1\",name=\"GPU\"} -2.75", "hwsensors_voltage_volts{slot=\"0\",name=\"VIN0\"} 0",
          "hwsensors_voltage_volts{slot=\"1\",name=\"VIN1\"} 0", "hwsensors_voltage_volts{slot=\"2\",name=\"VIN2\"} -12",
          "hwsensors_fan_rpm{slot=\"0\",name=\"FAN0\"} 0", "hwsensors_fan_rpm{slot=\"1\",name=\"Pump\"} 2400"},
         {"hwsensors_temperature_max_celsius{slot=\"0\",name=\"CPU\"} 80",
          "hwsensors_voltage_min_volts{slot=\"2\",name=\"VIN2\"} -12.5", "hwsensors_fan_min_rpm{slot=\"1\",name=\"Pump\"} 3000",
          "hwsensors_alarm{kind=\"temperature\",slot=\"0\",name=\"CPU\"} 1",
          "hwsensors_alarm{kind=\"voltage\",slot=\"2\",name=\"VIN2\"} 0",
          "hwsensors_alarm{kind=\"fan\",slot=\"1\",name=\"Pump\"} 1"},
         "2 3 2",
         {{0, "CPU"}, {1, "GPU"}, {2, "VIN0"}, {3, "VIN1"}, {4, "VIN2"}, {5, "FAN0"}, {6, "Pump"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--interval", "100"});
        auto serve = StartServe(args);
        const std::string metrics = Get(port, "/metrics").body;
        EXPECT_EQ(ReadingSeries(metrics), c.readings) << metrics;
        EXPECT_EQ(ThresholdSeries(metrics), c.thresholds) << metrics;
        std::istringstream counts(c.counts);
        for (const char* kind : {"temperature", "voltage", "fan"}) {
            std::string n;
            counts >> n;
            EXPECT_TRUE(Contains(metrics, std::string("\nhwsensors_sources{kind=\"") + kind + "\"} " + n + "\n"))
                << kind << "\n" << metrics;
        }
        const auto sources = ParseJson(Get(port, "/api/sources").body);
        ASSERT_TRUE(sources.has_value());
        ASSERT_EQ((*sources)["sources"].size(), c.sources.size());
        for (std::size_t i = 0; i < c.sources.size(); ++i) {
            const Json& s = (*sources)["sources"][i];
            EXPECT_EQ(s["index"].number, c.sources[i].first) << i;
            EXPECT_EQ(s["name"].text, c.sources[i].second) << i;
            const bool hasRule = std::any_of(c.thresholds.begin(), c.thresholds.end(), [&](const std::string& line) {
                return Contains(line, std::string("name=\"") + c.sources[i].second + "\"");
            });
            EXPECT_EQ(s["thresholds"].IsNull(), !hasRule) << s["name"].text;
        }
        // The history holds the same sources, each sample a value for each.
        const auto history = ParseJson(Get(port, "/api/history").body);
        ASSERT_TRUE(history.has_value());
        ASSERT_EQ((*history)["catalogues"].size(), 1u);
        EXPECT_EQ((*history)["catalogues"][0].size(), c.sources.size());
        ASSERT_GE((*history)["samples"].size(), 1u);
        for (const Json& sample : (*history)["samples"].items) {
            EXPECT_EQ(sample["values"].size(), c.sources.size()) << sample["time"].text;
        }
        // Every rule is tracked whatever --only serves: the CPU's alarm is
        // logged with or without it.
        EXPECT_TRUE(WaitFor([&] {
            return Contains(serve->ErrSoFar(), " alarm: CPU 85.00 \xC2\xB0" "C, threshold > 80 \xC2\xB0" "C (");
        }, 20000)) << serve->ErrSoFar();
        EXPECT_TRUE(Contains(serve->ErrSoFar(), c.args.empty() ? "(7 sources in " : " of 7 in this session's block"))
            << serve->ErrSoFar();
        serve->Kill();
    }
}

TEST_F(Serve, AnOnlyNameThatNamesNoSourceAtTheStartEndsServe) {
    module.WriteConfig("[TEMPS]\nTemp0=CPU package\n");
    auto feed = StartFeed({"set", "temp0=45", "fan0=900", "--for", "120"});
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"--only", "CPU pakage"},
         "--only 'CPU pakage': no source is named 'CPU pakage' or has it as its key; nearest: 'CPU package'"},
        {{"--only", "FAN0,FAN1"}, "--only 'FAN1': no source is named 'FAN1'"},
        {{"--only", "FAN0,,Temp0"}, "--only 'FAN0,,Temp0' has an empty name"},
        // A name and a rule both wrong: the name is told, as watch tells it.
        {{"--only", "GPU", "--alarm", "GPU>80"}, "--only 'GPU': no source is named 'GPU'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        std::vector<std::string> args{"serve", "--listen", "127.0.0.1:0"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r = hwtest::Run(Host, HostArgs(args));
        EXPECT_EQ(r.exitCode, 2u) << r.err;
        EXPECT_TRUE(Contains(r.err, "sensorhost: " + std::string(c.says))) << r.err;
        EXPECT_TRUE(Contains(r.err, "sensorhost help serve shows its usage")) << r.err;
        EXPECT_FALSE(Contains(r.err, "serving")) << r.err;
    }
}

// serve --wait starts before any producer; the names are looked up in the
// first sources (one that none has is said, not fatal: serve serves on) and
// again at each change, a source that comes back served again, with its
// threshold.
TEST_F(Serve, OnlyFollowsAProducerWhoseSourcesChange) {
    module.WriteConfig("[Thresholds]\nTemp1>50\nTemp0>10\n");
    auto serve = StartServe({"--wait", "--stale", "600", "--interval", "100", "--history", "1", "--only", "Temp1,FAN0,FAN9"});
    EXPECT_TRUE(Contains(Get(port, "/metrics").body, "hwsensors_sources{kind=\"temperature\"} 0\n"));
    TestBlock block;
    block.SetReading(Kind::Temperature, 0, 4000);
    block.SetReading(Kind::Temperature, 1, 6000);
    block.SetReading(Kind::Fan, 0, 1200);
    block.SetCounts(2, 1, 0);
    const std::vector<std::string> both{"hwsensors_temperature_celsius{slot=\"1\",name=\"Temp1\"} 60",
                                        "hwsensors_fan_rpm{slot=\"0\",name=\"FAN0\"} 1200"};
    const std::vector<std::string> temp1Threshold{
        "hwsensors_temperature_max_celsius{slot=\"1\",name=\"Temp1\"} 50",
        "hwsensors_alarm{kind=\"temperature\",slot=\"1\",name=\"Temp1\"} 1"};
    std::string metrics = ScrapeUntil([&](const std::string& t) { return ReadingSeries(t) == both; });
    ASSERT_EQ(ReadingSeries(metrics), both) << metrics;
    EXPECT_EQ(ThresholdSeries(metrics), temp1Threshold) << metrics;
    EXPECT_TRUE(WaitFor([&] { return Contains(serve->ErrSoFar(), "--only 'FAN9' names no source now"); }, 20000))
        << serve->ErrSoFar();

    // Temp1 goes: FAN0 alone, and no threshold of a sensor that is not there.
    block.SetCounts(1, 1, 0);
    metrics = ScrapeUntil([](const std::string& t) { return Contains(t, "hwsensors_sources{kind=\"temperature\"} 0\n"); });
    EXPECT_EQ(ReadingSeries(metrics), std::vector<std::string>{both[1]}) << metrics;
    EXPECT_EQ(ThresholdSeries(metrics), std::vector<std::string>{}) << metrics;
    auto sources = ParseJson(Get(port, "/api/sources").body);
    ASSERT_TRUE(sources.has_value());
    ASSERT_EQ((*sources)["sources"].size(), 1u);
    EXPECT_EQ((*sources)["sources"][0]["name"].text, "FAN0");
    EXPECT_EQ((*sources)["sources"][0]["index"].number, 1);

    // Back: both served again, the threshold with it.
    block.SetCounts(2, 1, 0);
    metrics = ScrapeUntil([&](const std::string& t) { return ReadingSeries(t) == both; });
    EXPECT_EQ(ReadingSeries(metrics), both) << metrics;
    EXPECT_EQ(ThresholdSeries(metrics), temp1Threshold) << metrics;
    // The history keeps each sample under the sources served when it was
    // taken: one value per source of its catalogue, two catalogues or more.
    const auto history = ParseJson(Get(port, "/api/history").body);
    ASSERT_TRUE(history.has_value());
    std::set<std::size_t> sizes;
    for (const Json& sample : (*history)["samples"].items) {
        const Json& catalogue = (*history)["catalogues"][static_cast<std::size_t>(sample["catalogue"].number)];
        EXPECT_EQ(sample["values"].size(), catalogue.size()) << sample["time"].text;
        sizes.insert(catalogue.size());
    }
    EXPECT_EQ(sizes, (std::set<std::size_t>{0, 1, 2}));
    // Temp0, never served, had its alarm all along: logged once, never a
    // series.
    EXPECT_EQ(Occurrences(serve->ErrSoFar(), " alarm: Temp0 40.00 \xC2\xB0" "C"), 1u) << serve->ErrSoFar();
    EXPECT_FALSE(Contains(Get(port, "/metrics").body, "slot=\"0\",name=\"Temp0\""));
    serve->Kill();
}

// The metric line of one source in a scrape, from "name{" to the line end.
std::string SeriesLine(const std::string& metrics, const std::string& start) {
    for (const std::string& line : Lines(metrics)) {
        if (line.rfind(start, 0) == 0) {
            return line;
        }
    }
    return "";
}

TEST_F(Serve, AnAlarmFollowsAReadingThatCrossesItsThresholdAndComesBackByItsMargin) {
    module.WriteConfig("[TEMPS]\nTemp0=CPU\n[Thresholds]\nCPU>80 margin 3\n");
    TestBlock block;
    block.SetReading(Kind::Temperature, 0, 7000);
    block.SetCounts(1, 0, 0);
    // No live mark and readings that stand still for a while: a stale time
    // far beyond the test's.
    auto serve = StartServe({"--stale", "600", "--interval", "100"});
    // Each reading, and whether the alarm holds in the scrape that first
    // shows it: the scrape of the very sample that took it.
    const struct {
        std::int32_t reading;
        const char* shown;
        int alarm;
    } steps[] = {
        {7000, "70", 0}, {8000, "80", 0}, {8500, "85", 1}, {7900, "79", 1}, {7750, "77.5", 1},
        {7700, "77", 0}, {8050, "80.5", 1}, {7000, "70", 0},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.shown);
        block.SetReading(Kind::Temperature, 0, step.reading);
        const std::string reading =
            std::string("hwsensors_temperature_celsius{slot=\"0\",name=\"CPU\"} ") + step.shown;
        const std::string metrics = ScrapeUntil([&](const std::string& t) { return Contains(t, reading + "\n"); });
        ASSERT_TRUE(Contains(metrics, reading + "\n")) << metrics;
        EXPECT_EQ(SeriesLine(metrics, "hwsensors_alarm{"),
                  "hwsensors_alarm{kind=\"temperature\",slot=\"0\",name=\"CPU\"} " + std::to_string(step.alarm));
    }
    // One line per start and per end, with the reading that did it.
    std::vector<std::string> events;
    for (const std::string& line : Lines(serve->ErrSoFar())) {
        const std::size_t at = line.find(" alarm");
        if (at != std::string::npos) {
            events.push_back(line.substr(line.find(' ', at + 1) + 1));
        }
    }
    const std::string rule = "hwsensors.cfg:4: 'CPU>80 margin 3')";
    ASSERT_EQ(events.size(), 4u) << serve->ErrSoFar();
    const std::string degrees = " \xC2\xB0" "C, threshold > 80 \xC2\xB0" "C (";
    EXPECT_TRUE(events[0].rfind("CPU 85.00" + degrees, 0) == 0 && Contains(events[0], rule)) << events[0];
    EXPECT_TRUE(events[1].rfind("over: CPU 77.00" + degrees, 0) == 0) << events[1];
    EXPECT_TRUE(events[2].rfind("CPU 80.50" + degrees, 0) == 0) << events[2];
    EXPECT_TRUE(events[3].rfind("over: CPU 70.00" + degrees, 0) == 0) << events[3];
    serve->Kill();
}

// Milliseconds of an ISO 8601 UTC time as serve writes it.
double UtcMs(const std::string& iso) {
    SYSTEMTIME t{};
    t.wYear = static_cast<WORD>(std::stoi(iso.substr(0, 4)));
    t.wMonth = static_cast<WORD>(std::stoi(iso.substr(5, 2)));
    t.wDay = static_cast<WORD>(std::stoi(iso.substr(8, 2)));
    t.wHour = static_cast<WORD>(std::stoi(iso.substr(11, 2)));
    t.wMinute = static_cast<WORD>(std::stoi(iso.substr(14, 2)));
    t.wSecond = static_cast<WORD>(std::stoi(iso.substr(17, 2)));
    t.wMilliseconds = static_cast<WORD>(std::stoi(iso.substr(20, 3)));
    FILETIME f{};
    SystemTimeToFileTime(&t, &f);
    return static_cast<double>((static_cast<unsigned long long>(f.dwHighDateTime) << 32) | f.dwLowDateTime) / 10000.0;
}

TEST_F(Serve, AHoldKeepsAnAlarmOffUntilTheReadingHasStayedBeyondItsThreshold) {
    module.WriteConfig("[Thresholds]\nFAN0<500 hold 2\n");
    TestBlock block;
    block.SetReading(Kind::Fan, 0, 1200);
    block.SetCounts(0, 1, 0);
    // A short history: a point for every sample.
    auto serve = StartServe({"--stale", "600", "--interval", "100", "--history", "1"});
    block.SetReading(Kind::Fan, 0, 300);
    ASSERT_FALSE(ScrapeUntil([](const std::string& t) {
        return Contains(t, "hwsensors_alarm{kind=\"fan\",slot=\"0\",name=\"FAN0\"} 1\n");
    }).empty());
    EXPECT_TRUE(ParseJson(Get(port, "/api/sources").body).value()["sources"][0]["alarm"].boolean);
    // serve's own record of it: the samples from the first low reading on,
    // the alarm in none before two seconds and in every one after.
    const auto history = ParseJson(Get(port, "/api/history").body);
    ASSERT_TRUE(history.has_value());
    double low = -1, started = -1;
    std::size_t lowSamples = 0;
    for (const Json& sample : (*history)["samples"].items) {
        if (sample["values"].size() != 1 || sample["values"][0].number != 300) {
            EXPECT_EQ(sample["alarms"].size(), 0u) << sample["time"].text;
            continue;
        }
        const double at = UtcMs(sample["time"].text);
        if (low < 0) {
            low = at;
        }
        ++lowSamples;
        const bool held = sample["alarms"].size() == 1 && sample["alarms"][0].number == 0;
        if (held && started < 0) {
            started = at;
        }
        EXPECT_EQ(held, started >= 0) << "the alarm goes on holding: " << sample["time"].text;
    }
    ASSERT_GE(started, 0) << "no sample of the history holds the alarm";
    EXPECT_GE(started - low, 2000 - 50) << "started before its hold";
    EXPECT_GE(lowSamples, 10u);
    block.SetReading(Kind::Fan, 0, 600);
    const std::string back = ScrapeUntil([](const std::string& t) {
        return Contains(t, "hwsensors_fan_rpm{slot=\"0\",name=\"FAN0\"} 600\n");
    });
    EXPECT_TRUE(Contains(back, "hwsensors_alarm{kind=\"fan\",slot=\"0\",name=\"FAN0\"} 0\n")) << back;
    EXPECT_EQ(Occurrences(serve->ErrSoFar(), " alarm: FAN0 300 RPM, threshold < 500 RPM ("), 1u) << serve->ErrSoFar();
    EXPECT_EQ(Occurrences(serve->ErrSoFar(), " alarm over: FAN0 600 RPM, threshold < 500 RPM ("), 1u)
        << serve->ErrSoFar();
    // Without the producer's readings, no series of its sensors: nor the
    // bounds and alarms on them.
    block.Close();
    const std::string down = ScrapeUntil([](const std::string& t) { return Contains(t, "\nhwsensors_up 0\n"); });
    ASSERT_TRUE(Contains(down, "\nhwsensors_up 0\n")) << down;
    EXPECT_EQ(ThresholdSeries(down), std::vector<std::string>{}) << down;
    EXPECT_FALSE(Contains(down, "# TYPE hwsensors_alarm")) << down;
    serve->Kill();
}

TEST_F(Serve, ThresholdsAreLookedUpAgainWhenTheSourcesChange) {
    module.WriteConfig("[TEMPS]\nTemp0=CPU\n[Thresholds]\nCPU>80\nTemp1>50\n");
    TestBlock block;
    block.SetReading(Kind::Temperature, 0, 8500);
    block.SetReading(Kind::Temperature, 1, 6000);
    block.SetCounts(2, 1, 0);
    auto serve = StartServe({"--stale", "600", "--interval", "100"});
    const std::string temp1Alarm = "hwsensors_alarm{kind=\"temperature\",slot=\"1\",name=\"Temp1\"} ";
    const std::string cpuAlarm = "hwsensors_alarm{kind=\"temperature\",slot=\"0\",name=\"CPU\"} 1\n";
    std::string metrics = Get(port, "/metrics").body;
    ASSERT_TRUE(Contains(metrics, temp1Alarm + "1\n") && Contains(metrics, cpuAlarm)) << metrics;

    // Temp1 goes: its alarm ends, its rule stays off and is said once.
    block.SetCounts(1, 1, 0);
    metrics = ScrapeUntil([](const std::string& t) { return Contains(t, "hwsensors_sources{kind=\"temperature\"} 1\n"); });
    EXPECT_FALSE(Contains(metrics, "name=\"Temp1\"")) << metrics;
    EXPECT_TRUE(Contains(metrics, cpuAlarm)) << metrics;
    // Another change while it is gone says nothing more of it.
    block.SetCounts(1, 2, 0);
    metrics = ScrapeUntil([](const std::string& t) { return Contains(t, "hwsensors_sources{kind=\"fan\"} 2\n"); });
    std::string log = serve->ErrSoFar();
    EXPECT_EQ(Occurrences(log, "alarm over: Temp1 is no longer published, threshold > 50 \xC2\xB0" "C ("), 1u) << log;
    EXPECT_EQ(Occurrences(log, "a threshold names no source now and stays off until one of that name or key is "
                               "published: "), 1u) << log;
    // Its start, its end and its going off.
    EXPECT_EQ(Occurrences(log, "hwsensors.cfg:5: 'Temp1>50'"), 3u) << log;

    // Back: the rule names it again, and its alarm starts anew; the CPU's
    // went on holding through every change, started once.
    block.SetCounts(2, 2, 0);
    metrics = ScrapeUntil([&](const std::string& t) { return Contains(t, temp1Alarm + "1\n"); });
    EXPECT_TRUE(Contains(metrics, cpuAlarm)) << metrics;
    log = serve->ErrSoFar();
    EXPECT_EQ(Occurrences(log, "a threshold names a source again: "), 1u) << log;
    EXPECT_EQ(Occurrences(log, " alarm: Temp1 60.00 \xC2\xB0" "C"), 2u) << log;
    EXPECT_EQ(Occurrences(log, " alarm: CPU 85.00 \xC2\xB0" "C"), 1u) << log;
    EXPECT_EQ(Occurrences(log, "alarm over: CPU"), 0u) << log;
    serve->Kill();
}

TEST_F(Serve, AThresholdThatCannotBeUsedAtTheStartEndsServe) {
    const struct {
        const char* config;
        std::vector<std::string> args;
        unsigned code;
        const char* says;
    } cases[] = {
        {"[Thresholds]\nCPUU>80\n", {}, 6u, "hwsensors.cfg:2: 'CPUU>80': no source is named 'CPUU'"},
        {"[Thresholds]\nTemp0>>80\n", {}, 6u, "hwsensors.cfg:2: 'Temp0>>80' compares with"},
        {"", {"--alarm", "Nope<1"}, 2u, "--alarm 'Nope<1': no source is named 'Nope'"},
        {"", {"--alarm", "Temp0"}, 2u, "--alarm 'Temp0' is no alarm"},
    };
    auto feed = StartFeed({"set", "temp0=45", "--for", "120"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        module.WriteConfig(c.config);
        std::vector<std::string> args{"serve", "--listen", "127.0.0.1:0"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r = hwtest::Run(Host, HostArgs(args));
        EXPECT_EQ(r.exitCode, c.code) << r.err;
        EXPECT_TRUE(Contains(r.err, c.says)) << r.err;
        EXPECT_FALSE(Contains(r.err, "serving")) << r.err;
    }
}

TEST_F(Serve, AThresholdWaitsForAProducerWhoseSourcesItNamesNot) {
    // Before any producer nothing can be looked up: serve --wait starts, and
    // says of a rule that names none of the first sources once.
    module.WriteConfig("[Thresholds]\nCPUU>80\nTemp0>40\n");
    auto serve = StartServe({"--wait", "--interval", "100"});
    auto feed = StartFeed({"set", "temp0=45", "--for", "120"});
    const std::string metrics = ScrapeUntil([](const std::string& t) { return Contains(t, "\nhwsensors_up 1\n"); });
    EXPECT_TRUE(Contains(metrics, "hwsensors_alarm{kind=\"temperature\",slot=\"0\",name=\"Temp0\"} 1\n")) << metrics;
    EXPECT_TRUE(WaitFor([&] { return Contains(serve->ErrSoFar(), "hwsensors.cfg:2: 'CPUU>80'"); }, 20000))
        << serve->ErrSoFar();
    EXPECT_EQ(Occurrences(serve->ErrSoFar(), "names no source now"), 1u) << serve->ErrSoFar();
    serve->Kill();
}

}  // namespace
}  // namespace hwtest
