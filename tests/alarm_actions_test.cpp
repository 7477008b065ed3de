// What an alarm does beyond the console, end to end: sensorhost record and
// watch run as a user runs them, the test playing the producer (to move a
// reading across a rule) and the webhook's receiver on 127.0.0.1, or a
// program of its own (alarm_command.exe) run by --on-alarm. In every case
// the recording's rows show that sampling kept its pace whatever the
// receiver or the program did.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/console.h"
#include "common/csv.h"
#include "support/http_client.h"
#include "support/json.h"
#include "support/tool_fixture.h"

namespace hwtest {
namespace {

// ---------------------------------------------------------------------------
// A webhook's receiver on loopback: it takes one connection at a time,
// reads the request whole and answers with the next status of its list (the
// last one again and again), or holds the connection unanswered (`hang`)
// until the client closes it, or sends `raw` as it is (nothing when it is
// empty and there are no statuses) and closes. Every loop is bounded by the stop flag.

struct ReceivedRequest {
    std::string head;  // request line and fields
    std::string body;
    double acceptedMs = 0;  // UTC, as the recording's times
    double closedMs = 0;    // when the client closed a held connection; 0 while open
};

class Receiver {
public:
    explicit Receiver(std::vector<int> statuses, bool hang = false, std::string raw = {})
        : statuses_(std::move(statuses)), hang_(hang), raw_(std::move(raw)), listener_(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(0x7F000001);
        EXPECT_EQ(bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(listen(listener_, 8), 0);
        int size = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~Receiver() {
        stop_ = true;
        thread_.join();
        closesocket(listener_);
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    unsigned short Port() const { return port_; }
    std::vector<ReceivedRequest> Requests() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

private:
    static bool Readable(SOCKET s, long ms) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(s, &set);
        timeval wait{ms / 1000, (ms % 1000) * 1000};
        return select(0, &set, nullptr, nullptr, &wait) == 1;
    }

    void Serve() {
        while (!stop_) {
            if (!Readable(listener_, 50)) {
                continue;
            }
            const SOCKET client = accept(listener_, nullptr, nullptr);
            if (client == INVALID_SOCKET) {
                continue;
            }
            ReceivedRequest r;
            r.acceptedMs = hwtools::UtcMsNow();
            std::string text;
            bool whole = false;
            while (!stop_ && !whole) {
                if (!Readable(client, 50)) {
                    continue;
                }
                char buffer[4096];
                const int n = recv(client, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    break;
                }
                text.append(buffer, static_cast<std::size_t>(n));
                const std::size_t end = text.find("\r\n\r\n");
                if (end != std::string::npos) {
                    r.head = text.substr(0, end + 2);
                    std::string lower = r.head;
                    std::transform(lower.begin(), lower.end(), lower.begin(),
                                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
                    const std::size_t field = lower.find("\r\ncontent-length:");
                    const std::size_t length = field == std::string::npos ? 0 : std::stoul(r.head.substr(field + 17));
                    if (text.size() >= end + 4 + length) {
                        r.body = text.substr(end + 4, length);
                        whole = true;
                    }
                }
            }
            std::size_t index = 0;
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                requests_.push_back(r);
                index = requests_.size() - 1;
            }
            if (hang_) {
                // Never an answer: wait for the client to give up.
                while (!stop_) {
                    if (Readable(client, 50)) {
                        char buffer[256];
                        if (recv(client, buffer, sizeof buffer, 0) <= 0) {
                            const std::lock_guard<std::mutex> lock(mutex_);
                            requests_[index].closedMs = hwtools::UtcMsNow();
                            break;
                        }
                    }
                }
            } else if (!raw_.empty() || statuses_.empty()) {
                send(client, raw_.data(), static_cast<int>(raw_.size()), 0);
            } else {
                const int status = statuses_[std::min(index, statuses_.size() - 1)];
                const std::string answer = "HTTP/1.1 " + std::to_string(status) +
                                           " Status\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
                send(client, answer.data(), static_cast<int>(answer.size()), 0);
            }
            closesocket(client);
        }
    }

    const std::vector<int> statuses_;
    const bool hang_;
    const std::string raw_;  // sent as it is in place of a status's answer
    SOCKET listener_;
    unsigned short port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<ReceivedRequest> requests_;
    std::thread thread_;
};

// A port of loopback on which nothing listens: connections to it are refused.
unsigned short RefusingPort() {
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(0x7F000001);
    bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    int size = sizeof address;
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &size);
    closesocket(s);
    return ntohs(address.sin_port);
}

// An environment variable of the test's, which the tools it starts inherit,
// for as long as it is in scope.
class ScopedVariable {
public:
    ScopedVariable(const wchar_t* name, const wchar_t* value) : name_(name) { SetEnvironmentVariableW(name, value); }
    ~ScopedVariable() { SetEnvironmentVariableW(name_, nullptr); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const wchar_t* name_;
};

std::string ThisComputer() {
    wchar_t name[256];
    DWORD size = 256;
    EXPECT_TRUE(GetComputerNameExW(ComputerNameDnsHostname, name, &size));
    return hwtools::Utf8FromWide(std::wstring(name, size));
}

// The times of a recording's rows, in order (UTC milliseconds).
std::vector<double> RowTimes(const std::string& csv) {
    std::vector<double> times;
    for (const std::string& line : Lines(csv)) {
        if (line.size() > 24 && line[0] >= '0' && line[0] <= '9' && line[23] == 'Z') {
            if (const auto t = hwtools::ParseUtcTime(line.substr(0, 24))) {
                times.push_back(*t);
            }
        }
    }
    return times;
}

// The longest pause between rows from `fromMs` on.
double LongestGapFrom(const std::vector<double>& times, double fromMs) {
    double longest = 0;
    for (std::size_t i = 1; i < times.size(); ++i) {
        if (times[i] >= fromMs) {
            longest = std::max(longest, times[i] - times[i - 1]);
        }
    }
    return longest;
}

bool IsUtcTimeWithMilliseconds(const std::string& t) {
    if (t.size() != 24) {
        return false;
    }
    const std::string shape = "dddd-dd-ddTdd:dd:dd.dddZ";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] == 'd' ? !(t[i] >= '0' && t[i] <= '9') : t[i] != shape[i]) {
            return false;
        }
    }
    return true;
}

// A program's blocks of variables in the file that alarm_command wrote,
// each as NAME -> VALUE (pid and child among them).
std::vector<std::map<std::string, std::string>> CommandRuns(const std::string& path) {
    std::vector<std::map<std::string, std::string>> runs(1);
    for (const std::string& line : Lines(FileText(path))) {
        if (line == "--") {
            runs.emplace_back();
        } else if (const std::size_t eq = line.find('='); eq != std::string::npos) {
            runs.back()[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    runs.pop_back();
    return runs;
}

// Whether the process has ended; one still running is ended here, so that
// a failed case leaves nothing behind (it would hold the suite's pipes).
bool ProcessGone(DWORD pid) {
    const HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid);
    if (h == nullptr) {
        return true;
    }
    const bool gone = WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
    if (!gone) {
        TerminateProcess(h, 1);
    }
    CloseHandle(h);
    return gone;
}

const std::string CommandProgram = ToolPath("alarm_command.exe");
constexpr double IntervalMs = 100;

class AlarmActions : public Tools {
protected:
    std::string Recording() const { return module.Folder() + "rec.csv"; }
    std::string CommandFile() const { return module.Folder() + "alarm-command.txt"; }
    std::string CommandLine(const std::string& mode = "") const {
        return "\"" + CommandProgram + "\" \"" + CommandFile() + "\"" + (mode.empty() ? "" : " " + mode);
    }
    // record of one temperature every 100 ms with these options; the test's
    // block has no live mark, and its readings stay put for long spells.
    std::vector<std::string> RecordArgs(std::vector<std::string> more) {
        std::vector<std::string> args = {"record", "--out", Recording(), "--interval", "100", "--stale", "3600"};
        args.insert(args.end(), more.begin(), more.end());
        return HostArgs(args);
    }
};

// ---------------------------------------------------------------------------
// The webhook's JSON, one object per start and per end, for each kind.

struct KindCase {
    const char* name;
    Kind kind;
    const char* key;       // the sensor's configuration key
    const char* section;   // its section in the configuration file
    const char* kindWord;  // as the JSON writes the kind
    const char* rule;      // by the sensor's name
    double threshold;
    std::int32_t calm, beyond;  // raw readings, in the block's units
    double beyondValue;         // the reading that starts the alarm, in the host's unit
};
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

class WebhookPerKind : public AlarmActions, public ::testing::WithParamInterface<KindCase> {};

TEST_P(WebhookPerKind, GetsEachStartAndEndAsOneJsonObjectWithExactlyItsFields) {
    const KindCase& c = GetParam();
    // A name outside ASCII reaches the receiver in UTF-8.
    const std::string name = "Capteur \xC3\xA9t\xC3\xA9 n\xC2\xB0" "1";
    module.WriteConfig("[" + std::string(c.section) + "]\n" + c.key + "=" + name + "\n");
    TestBlock block;
    block.SetCounts(2, 2, 2);
    block.SetReading(c.kind, 1, c.calm);
    Receiver receiver({200});
    const std::string rule = name + c.rule;
    Process host(Host, RecordArgs({"--alarm", rule, "--alarm-webhook", receiver.Url("/hooks/hwsensors?site=lab#x")}));
    ASSERT_TRUE(WaitFor([&] { return RowTimes(FileText(Recording())).size() >= 2; }, 20000)) << host.ErrSoFar();
    const double before = hwtools::UtcMsNow();
    block.SetReading(c.kind, 1, c.beyond);
    ASSERT_TRUE(WaitFor([&] { return receiver.Requests().size() >= 1; }, 20000)) << host.ErrSoFar();
    block.SetReading(c.kind, 1, c.calm);
    ASSERT_TRUE(WaitFor([&] { return receiver.Requests().size() >= 2; }, 20000)) << host.ErrSoFar();
    ASSERT_TRUE(WaitFor([&] { return Occurrences(host.ErrSoFar(), "--alarm-webhook: delivered") == 2; }, 20000))
        << host.ErrSoFar();
    const double after = hwtools::UtcMsNow();
    host.Kill();
    const std::vector<ReceivedRequest> got = receiver.Requests();
    ASSERT_EQ(got.size(), 2u) << "one POST per start and per end, none per sample";
    const std::string port = std::to_string(receiver.Port());
    double last = before;
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(got[i].head + got[i].body);
        const std::vector<std::string> head = Lines(got[i].head);
        ASSERT_FALSE(head.empty());
        EXPECT_EQ(head[0], "POST /hooks/hwsensors?site=lab HTTP/1.1") << "the fragment stays with the client";
        const std::set<std::string> fields(head.begin() + 1, head.end());
        EXPECT_TRUE(fields.count("Host: 127.0.0.1:" + port));
        EXPECT_TRUE(fields.count("Content-Type: application/json; charset=utf-8"));
        EXPECT_TRUE(fields.count("Content-Length: " + std::to_string(got[i].body.size())));
        const std::optional<Json> json = ParseJson(got[i].body);
        ASSERT_TRUE(json && json->type == Json::Type::Object);
        std::set<std::string> names;
        for (const auto& field : json->fields) {
            names.insert(field.first);
        }
        EXPECT_EQ(names, (std::set<std::string>{"event", "source", "key", "kind", "value", "threshold", "rule", "time",
                                                "host"}));
        EXPECT_EQ((*json)["event"].text, i == 0 ? "start" : "end");
        EXPECT_EQ((*json)["source"].text, name);
        EXPECT_EQ((*json)["key"].text, c.key);
        EXPECT_EQ((*json)["kind"].text, c.kindWord);
        EXPECT_EQ((*json)["value"].type, Json::Type::Number);
        EXPECT_NEAR((*json)["value"].number, i == 0 ? c.beyondValue : c.calm / Divisor(c.kind), 1e-4);
        EXPECT_EQ((*json)["threshold"].type, Json::Type::Number);
        EXPECT_EQ((*json)["threshold"].number, c.threshold);
        EXPECT_EQ((*json)["rule"].text, rule);
        EXPECT_EQ((*json)["host"].text, ThisComputer());
        const std::string time = (*json)["time"].text;
        EXPECT_TRUE(IsUtcTimeWithMilliseconds(time)) << time;
        const std::optional<double> at = hwtools::ParseUtcTime(time);
        ASSERT_TRUE(at);
        // Stamped when the sample saw it: after the reading moved, in order.
        EXPECT_GE(*at, std::floor(last) - 1);
        EXPECT_LE(*at, after + 1);
        last = *at;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, WebhookPerKind,
    ::testing::Values(
        KindCase{"Temperature", Kind::Temperature, "Temp1", "TEMPS", "temperature", ">80", 80, 4500, 8550, 85.5},
        KindCase{"Voltage", Kind::Voltage, "VIN1", "VOLTS", "voltage", "<11.4", 11.4, 1208, 1105, 11.05},
        KindCase{"Fan", Kind::Fan, "FAN1", "FANS", "fan", "<=500", 500, 1800, 0, 0}),
    [](const auto& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------
// Receivers that do not take the event: sampling keeps its pace.

// A receiver that accepts and never answers holds the webhook's try for
// its whole limit (here longer than the recording): the rows come at their
// interval all the while, and at the end the command waits its bounded
// time, drops the try and says so.
TEST_F(AlarmActions, AHangingReceiverHoldsUpNoRowAndTheEndDropsItsTry) {
    const ScopedVariable limit(L"HWSENSORS_ALARM_WEBHOOK_LIMIT_MS", L"120000");
    TestBlock block;
    block.SetCounts(1, 0, 0);
    block.SetReading(Kind::Temperature, 0, 9000);
    Receiver receiver({}, true);
    Process host(Host, RecordArgs({"--count", "40", "--alarm", "Temp0>80", "--alarm-webhook", receiver.Url("/")}));
    ASSERT_TRUE(WaitFor([&] { return receiver.Requests().size() == 1 && !receiver.Requests()[0].body.empty(); },
                        20000))
        << host.ErrSoFar();
    const double accepted = receiver.Requests()[0].acceptedMs;
    const ProcessResult r = host.Wait(60000);
    ASSERT_FALSE(r.timedOut) << "the end of the command waited for the receiver: " << r.err;
    EXPECT_EQ(r.exitCode, 0u) << r.err;
    const std::vector<double> times = RowTimes(FileText(Recording()));
    ASSERT_EQ(times.size(), 40u) << r.err;
    ASSERT_TRUE(WaitFor([&] { return receiver.Requests()[0].closedMs > 0; }, 20000))
        << "sensorhost ended without closing the connection";
    const ReceivedRequest held = receiver.Requests()[0];
    const auto during = std::count_if(times.begin(), times.end(), [&](double t) { return t >= accepted; });
    EXPECT_GE(during, 30) << "rows after the receiver took the connection, all before it was let go";
    EXPECT_LT(times.back(), held.closedMs) << "every row was taken while the receiver held the try";
    EXPECT_LE(LongestGapFrom(times, accepted), 15 * IntervalMs) << "rows kept their 100 ms pace";
    EXPECT_EQ(receiver.Requests().size(), 1u) << "no second try within the first one's limit";
    EXPECT_NE(r.err.find("--alarm-webhook: not delivered to " + receiver.Url("/") +
                         " for the start of 'Temp0>80': sensorhost ended during try 1"),
              std::string::npos)
        << r.err;
}

// A refused connection is tried again, boundedly, and each failure logged;
// the rows go on meanwhile.
TEST_F(AlarmActions, ARefusedConnectionIsTriedThreeTimesAndLoggedWhileRowsGoOn) {
    TestBlock block;
    block.SetCounts(1, 0, 0);
    block.SetReading(Kind::Temperature, 0, 9000);
    const std::string url = "http://127.0.0.1:" + std::to_string(RefusingPort()) + "/alarm";
    Process host(Host, RecordArgs({"--count", "60", "--alarm", "Temp0>80", "--alarm-webhook", url}));
    ASSERT_TRUE(WaitFor([&] { return host.ErrSoFar().find("(try 3 of 3)") != std::string::npos; }, 30000))
        << host.ErrSoFar();
    const ProcessResult r = host.Wait(30000);
    EXPECT_EQ(r.exitCode, 0u) << r.err;
    const std::string told = "to " + url + " for the start of 'Temp0>80': cannot connect: ";
    EXPECT_NE(r.err.find("--alarm-webhook: not yet delivered " + told), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("(try 1 of 3); again in 1.0 s"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("(try 2 of 3); again in 2.0 s"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--alarm-webhook: not delivered " + told), std::string::npos) << r.err;
    EXPECT_EQ(Occurrences(r.err, "--alarm-webhook:"), 3u) << r.err;
    const std::vector<double> times = RowTimes(FileText(Recording()));
    EXPECT_EQ(times.size(), 60u);
    EXPECT_LE(LongestGapFrom(times, 0), 15 * IntervalMs);
}

// What the receiver answers decides: a 2xx delivers, a 5xx (and 408, 429)
// is tried again up to three times, another 4xx is final.
struct AnswerCase {
    const char* name;
    std::vector<int> statuses;
    std::size_t requests;
    const char* told;
};
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class WebhookAnswers : public AlarmActions, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(WebhookAnswers, DecideWhetherTheEventIsTriedAgain) {
    const AnswerCase& c = GetParam();
    TestBlock block;
    block.SetCounts(1, 0, 0);
    block.SetReading(Kind::Temperature, 0, 9000);
    Receiver receiver(c.statuses);
    // The end of the recording gives the tries their time.
    const ProcessResult r =
        hwtest::Run(Host, RecordArgs({"--count", "3", "--alarm", "Temp0>80", "--alarm-webhook", receiver.Url("/")}), 60000);
    EXPECT_EQ(r.exitCode, 0u) << r.err;
    EXPECT_EQ(receiver.Requests().size(), c.requests) << r.err;
    EXPECT_NE(r.err.find(c.told), std::string::npos) << r.err;
    const std::vector<ReceivedRequest> got = receiver.Requests();
    for (const ReceivedRequest& q : got) {
        EXPECT_EQ(q.body, got[0].body) << "each try sends the same event";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, WebhookAnswers,
    ::testing::Values(
        AnswerCase{"NoContent", {204}, 1, "delivered to http://127.0.0.1"},
        AnswerCase{"UnavailableThenOk", {503, 200}, 2, ": HTTP 200 after"},
        AnswerCase{"AlwaysFailing", {500}, 3, ": answered HTTP 500 (try 3 of 3)"},
        AnswerCase{"TooManyThenOk", {429, 201}, 2, "(try 2 of 3)"},
        AnswerCase{"NotFoundIsFinal", {404}, 1, ": answered HTTP 404 (try 1 of 3)"}),
    [](const auto& p) { return std::string(p.param.name); });

// A receiver that answers what is not an HTTP head, or closes before one:
// each try is logged as what happened, not as silence on the network, and
// tried again as any failure is.
struct UnreadableCase {
    const char* name;
    std::string raw;
    const char* told;
};
void PrintTo(const UnreadableCase& c, std::ostream* os) { *os << c.name; }
const char* const ClosedEarly = "no answer: the receiver closed the connection before its answer's head was whole";

class WebhookUnreadableAnswers : public AlarmActions, public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(WebhookUnreadableAnswers, AreToldAsWhatTheReceiverDidAndTriedAgain) {
    const UnreadableCase& c = GetParam();
    TestBlock block;
    block.SetCounts(1, 0, 0);
    block.SetReading(Kind::Temperature, 0, 9000);
    Receiver receiver({}, false, c.raw);
    const ProcessResult r =
        hwtest::Run(Host, RecordArgs({"--count", "3", "--alarm", "Temp0>80", "--alarm-webhook", receiver.Url("/")}), 60000);
    EXPECT_EQ(r.exitCode, 0u) << r.err;
    EXPECT_EQ(receiver.Requests().size(), 3u) << r.err;
    EXPECT_NE(r.err.find(std::string("for the start of 'Temp0>80': ") + c.told + " (try 3 of 3)"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("no answer: bad status"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Table, WebhookUnreadableAnswers,
    ::testing::Values(
        UnreadableCase{"ClosesUnanswered", "", ClosedEarly},
        UnreadableCase{"HalfAHead", "HTTP/1.1 200 OK\r\nContent-", ClosedEarly},
        UnreadableCase{"StatusOfFourDigits", "HTTP/1.1 2000 OK\r\n\r\n", "an answer that is not HTTP (bad status)"},
        UnreadableCase{"NotHttpAtAll", "SSH-2.0-OpenSSH_9.2\r\n", "an answer that is not HTTP (bad version)"},
        UnreadableCase{"HeadBeyond16KB", "HTTP/1.1 200 OK\r\nX: " + std::string(20000, 'a') + "\r\n\r\n",
                       "an answer whose head is longer than 16 KB, which sensorhost does not read"}),
    [](const auto& p) { return std::string(p.param.name); });

// More events than the queue holds while the receiver holds the first:
// the oldest waiting go, and the log counts every event that did not go out.
TEST_F(AlarmActions, EventsBeyondTheQueueAreDroppedAndCounted) {
    const ScopedVariable limit(L"HWSENSORS_ALARM_WEBHOOK_LIMIT_MS", L"120000");
    TestBlock block;
    block.SetCounts(32, 32, 32);
    std::vector<std::string> args = {"--count", "10", "--alarm-webhook"};
    Receiver receiver({}, true);
    args.push_back(receiver.Url("/"));
    // 96 alarms that start at the first sample, all at once.
    for (int i = 0; i < 32; ++i) {
        for (const char* key : {"Temp", "VIN", "FAN"}) {
            args.push_back("--alarm");
            args.push_back(key + std::to_string(i) + ">=0");
        }
    }
    const ProcessResult r = hwtest::Run(Host, RecordArgs(args), 60000);
    EXPECT_EQ(r.exitCode, 0u) << r.err;
    EXPECT_EQ(RowTimes(FileText(Recording())).size(), 10u);
    // "N events dropped" and "M events not acted on": with the one under
    // way, every one of the 96.
    // The drops are told when the worker next takes an event and at the end.
    const auto total = [&](const std::string& after) {
        long sum = 0;
        for (const std::string& line : Lines(r.err)) {
            const std::size_t at = line.find(after), start = line.find("--alarm-webhook: ");
            if (at != std::string::npos && start != std::string::npos && start + 17 < at) {
                sum += std::stol(line.substr(start + 17, at - start - 17));
            }
        }
        return sum;
    };
    const long dropped = total(" events dropped, the oldest first: 64 were waiting already");
    const long unsent = total(" events not acted on: sensorhost ended before their turn");
    EXPECT_GE(dropped, 31) << r.err;
    EXPECT_GE(unsent, 63) << "a full queue when the end came: " << r.err;
    EXPECT_EQ(dropped + unsent + 1, 96) << r.err;
    EXPECT_EQ(receiver.Requests().size(), 1u);
}

// The URL is checked before anything loads: plain HTTP to an address.
TEST_F(AlarmActions, AWebhookThatIsNotPlainHttpToAnAddressIsRefused) {
    const struct {
        const char* url;
        const char* message;
    } cases[] = {
        {"https://hooks.example/x", "is HTTPS, which sensorhost cannot send: it POSTs plain, unencrypted HTTP only"},
        {"HTTPS://hooks.example/x", "is HTTPS"},
        {"ftp://hooks.example/x", "is no http:// URL"},
        {"hooks.example/x", "is no http:// URL"},
        {"http://", "names no host"},
        {"http:///x", "names no host"},
        {"http://user:secret@hooks.example/", "carries a user name or password"},
        {"http://hooks.example:0/", "has the port '0', which is no number from 1 to 65535"},
        {"http://hooks.example:65536/", "has the port '65536'"},
        {"http://hooks.example:99999999999999999999/", "has the port '99999999999999999999', which is no number"},
        {"http://hooks.example:80a/", "has the port '80a'"},
        {"http://hooks.example:/", "has an empty port"},
        {"http://[::1/x", "has an IPv6 address without its closing ']'"},
        {"http://[::1]x/", "has something after its IPv6 address that is no ':PORT'"},
        {"http://hooks.example/a b", "holds a blank or a control character"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        for (const char* command : {"record", "watch"}) {
            std::vector<std::string> args = {command, "--alarm-webhook", c.url};
            if (std::string(command) == "record") {
                args.insert(args.end(), {"--out", Recording()});
            }
            const ProcessResult r = hwtest::Run(Host, HostArgs(args), 20000);
            EXPECT_EQ(r.exitCode, 2u) << r.err;
            EXPECT_NE(r.err.find("sensorhost: --alarm-webhook '" + std::string(c.url) + "' " + c.message),
                      std::string::npos)
                << r.err;
        }
    }
    EXPECT_EQ(GetFileAttributesA(Recording().c_str()), INVALID_FILE_ATTRIBUTES) << "no file made";
}

TEST_F(AlarmActions, TheHelpNamesTheVariablesAndSaysTheWebhookIsNotEncrypted) {
    for (const char* command : {"record", "watch", "serve"}) {
        SCOPED_TRACE(command);
        const ProcessResult r = hwtest::Run(Host, {"help", command});
        EXPECT_EQ(r.exitCode, 0u);
        for (const char* words : {"--on-alarm COMMAND", "--alarm-webhook URL", "HWSENSORS_ALARM_EVENT (start or end)",
                                  "_SOURCE", "_KEY", "_KIND", "_VALUE", "_THRESHOLD", "_RULE", "_TIME", "_HOST",
                                  "NOT ENCRYPTED", "https:// is refused"}) {
            EXPECT_NE(r.out.find(words), std::string::npos) << words << "\n" << r.out;
        }
    }
}

// ---------------------------------------------------------------------------
// --on-alarm: a program of the test's.

// The event in the program's environment, exactly: the nine variables and
// no other of their family (not even one that sensorhost inherited).
TEST_F(AlarmActions, TheProgramGetsTheEventInItsEnvironmentAndItsExitCodeIsLogged) {
    const ScopedVariable stray(L"HWSENSORS_ALARM_SOURCE", L"inherited, not the event's");
    // Beyond ASCII, within the ANSI code page that the module's names take.
    const std::string name = "CPU \xC3\xA9t\xC3\xA9 \xC2\xB0";
    module.WriteConfig("[TEMPS]\nTemp0=" + name + "\n");
    TestBlock block;
    block.SetCounts(1, 0, 0);
    block.SetReading(Kind::Temperature, 0, 4000);
    const std::string rule = "Temp0>=80.25";
    Process host(Host, RecordArgs({"--alarm", rule, "--on-alarm", CommandLine()}));
    ASSERT_TRUE(WaitFor([&] { return RowTimes(FileText(Recording())).size() >= 2; }, 20000)) << host.ErrSoFar();
    block.SetReading(Kind::Temperature, 0, 8125);
    ASSERT_TRUE(WaitFor([&] { return CommandRuns(CommandFile()).size() == 1; }, 20000)) << host.ErrSoFar();
    block.SetReading(Kind::Temperature, 0, 7000);
    ASSERT_TRUE(WaitFor([&] { return CommandRuns(CommandFile()).size() == 2; }, 20000)) << host.ErrSoFar();
    ASSERT_TRUE(WaitFor([&] { return Occurrences(host.ErrSoFar(), "--on-alarm: exit code 3 after ") == 2; }, 20000))
        << host.ErrSoFar();
    host.Kill();
    const auto runs = CommandRuns(CommandFile());
    ASSERT_EQ(runs.size(), 2u);
    for (std::size_t i = 0; i < runs.size(); ++i) {
        std::map<std::string, std::string> vars = runs[i];
        vars.erase("pid");
        const std::string time = vars["HWSENSORS_ALARM_TIME"];
        EXPECT_TRUE(IsUtcTimeWithMilliseconds(time)) << time;
        vars.erase("HWSENSORS_ALARM_TIME");
        const std::map<std::string, std::string> expected = {
            {"HWSENSORS_ALARM_EVENT", i == 0 ? "start" : "end"},
            {"HWSENSORS_ALARM_SOURCE", name},
            {"HWSENSORS_ALARM_KEY", "Temp0"},
            {"HWSENSORS_ALARM_KIND", "temperature"},
            {"HWSENSORS_ALARM_VALUE", i == 0 ? "81.25" : "70"},
            {"HWSENSORS_ALARM_THRESHOLD", "80.25"},
            {"HWSENSORS_ALARM_RULE", rule},
            {"HWSENSORS_ALARM_HOST", ThisComputer()},
        };
        EXPECT_EQ(vars, expected);
    }
    EXPECT_NE(host.ErrSoFar().find("--on-alarm: exit code 3 after "), std::string::npos);
    EXPECT_NE(host.ErrSoFar().find(" for the start of 'Temp0>=80.25'"), std::string::npos) << host.ErrSoFar();
    EXPECT_NE(host.ErrSoFar().find(" for the end of 'Temp0>=80.25'"), std::string::npos) << host.ErrSoFar();
}

// A program that hangs is ended at its limit, with what it started, and
// the rows never wait for it.
TEST_F(AlarmActions, AProgramThatHangsIsEndedAtItsLimitWithItsChildWhileRowsGoOn) {
    const ScopedVariable limit(L"HWSENSORS_ALARM_COMMAND_LIMIT_MS", L"1500");
    TestBlock block;
    block.SetCounts(1, 0, 0);
    block.SetReading(Kind::Temperature, 0, 9000);
    Process host(Host, RecordArgs({"--count", "60", "--alarm", "Temp0>80", "--on-alarm", CommandLine("hang")}));
    ASSERT_TRUE(WaitFor([&] { return CommandRuns(CommandFile()).size() == 1; }, 20000)) << host.ErrSoFar();
    const double started = hwtools::UtcMsNow();
    const ProcessResult r = host.Wait(60000);
    EXPECT_EQ(r.exitCode, 0u) << r.err;
    EXPECT_NE(r.err.find("--on-alarm: still running after its limit of 1.5 s for the start of 'Temp0>80': ended it"),
              std::string::npos)
        << r.err;
    const auto run = CommandRuns(CommandFile()).at(0);
    ASSERT_TRUE(run.count("pid") && run.count("child"));
    EXPECT_TRUE(ProcessGone(static_cast<DWORD>(std::stoul(run.at("pid")))));
    EXPECT_TRUE(ProcessGone(static_cast<DWORD>(std::stoul(run.at("child"))))) << "what the program started goes too";
    const std::vector<double> times = RowTimes(FileText(Recording()));
    EXPECT_EQ(times.size(), 60u);
    EXPECT_GE(std::count_if(times.begin(), times.end(), [&](double t) { return t >= started; }), 10);
    EXPECT_LE(LongestGapFrom(times, 0), 15 * IntervalMs);
}

// A program that is not there is said, and the recording goes on to its end.
TEST_F(AlarmActions, AProgramThatDoesNotExistIsLoggedAndTheRecordingGoesOn) {
    TestBlock block;
    block.SetCounts(1, 0, 0);
    block.SetReading(Kind::Temperature, 0, 9000);
    const std::string missing = "C:\\no such folder\\alarm.exe";
    const ProcessResult r =
        hwtest::Run(Host, RecordArgs({"--count", "10", "--alarm", "Temp0>80", "--on-alarm", "\"" + missing + "\" --now"}),
            30000);
    EXPECT_EQ(r.exitCode, 0u) << r.err;
    EXPECT_NE(r.err.find("--on-alarm: cannot run '\"" + missing + "\" --now' for the start of 'Temp0>80': "),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("(error 2)"), std::string::npos) << r.err;
    EXPECT_EQ(RowTimes(FileText(Recording())).size(), 10u);
}

// watch takes the same actions where it tells an alarm.
TEST_F(AlarmActions, WatchRunsTheProgramAndPostsTheWebhook) {
    TestBlock block;
    block.SetCounts(0, 1, 0);
    block.SetReading(Kind::Fan, 0, 300);
    Receiver receiver({200});
    Process host(Host, HostArgs({"watch", "--interval", "100", "--stale", "3600", "--alarm", "FAN0<500", "--on-alarm",
                                 CommandLine(), "--alarm-webhook", receiver.Url("/w")}));
    ASSERT_TRUE(WaitFor([&] { return CommandRuns(CommandFile()).size() == 1 && receiver.Requests().size() == 1; },
                        20000))
        << host.ErrSoFar();
    ASSERT_TRUE(WaitFor(
        [&] {
            return host.ErrSoFar().find("--on-alarm: exit code 3") != std::string::npos &&
                   host.ErrSoFar().find("--alarm-webhook: delivered") != std::string::npos;
        },
        20000))
        << host.ErrSoFar();
    host.Kill();
    EXPECT_EQ(CommandRuns(CommandFile())[0].at("HWSENSORS_ALARM_KEY"), "FAN0");
    const std::optional<Json> json = ParseJson(receiver.Requests()[0].body);
    ASSERT_TRUE(json);
    EXPECT_EQ((*json)["kind"].text, "fan");
    EXPECT_EQ((*json)["value"].number, 300);
}

// serve hands each alarm its own thresholds start and end to the actions
// too, as its log says them: a start and, once the reading is back, an end.
TEST_F(AlarmActions, ServeRunsTheProgramAndPostsTheWebhookForItsThresholds) {
    module.WriteConfig("[Thresholds]\r\nFAN0<500\r\n");
    TestBlock block;
    block.SetCounts(0, 1, 0);
    block.SetReading(Kind::Fan, 0, 1800);
    Receiver receiver({200});
    Process host(Host, HostArgs({"serve", "--listen", "127.0.0.1:0", "--interval", "100", "--stale", "3600",
                                 "--on-alarm", CommandLine(), "--alarm-webhook", receiver.Url("/s")}));
    ASSERT_TRUE(WaitFor([&] { return host.ErrSoFar().find("serving http://") != std::string::npos; }, 20000))
        << host.ErrSoFar();
    block.SetReading(Kind::Fan, 0, 300);
    ASSERT_TRUE(WaitFor([&] { return receiver.Requests().size() == 1; }, 20000)) << host.ErrSoFar();
    block.SetReading(Kind::Fan, 0, 1800);
    ASSERT_TRUE(WaitFor([&] { return CommandRuns(CommandFile()).size() == 2 && receiver.Requests().size() == 2; },
                        20000))
        << host.ErrSoFar();
    ASSERT_TRUE(WaitFor([&] { return Occurrences(host.ErrSoFar(), "--alarm-webhook: delivered") == 2; }, 20000))
        << host.ErrSoFar();
    host.Kill();
    const std::vector<std::map<std::string, std::string>> runs = CommandRuns(CommandFile());
    EXPECT_EQ(runs[0].at("HWSENSORS_ALARM_EVENT"), "start");
    EXPECT_EQ(runs[1].at("HWSENSORS_ALARM_EVENT"), "end");
    EXPECT_EQ(runs[0].at("HWSENSORS_ALARM_RULE"), "FAN0<500");
    const std::optional<Json> start = ParseJson(receiver.Requests()[0].body);
    const std::optional<Json> end = ParseJson(receiver.Requests()[1].body);
    ASSERT_TRUE(start && end);
    EXPECT_EQ((*start)["event"].text, "start");
    EXPECT_EQ((*start)["value"].number, 300);
    EXPECT_EQ((*end)["event"].text, "end");
    EXPECT_EQ((*end)["value"].number, 1800);
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A producer back with other sensors while alarms hold: the alarm whose
// sensor went is over, told once to the console and to the actions (with no
// value), and one whose sensor is still there goes on holding, started once.
// watch and sample's JSON lines go on across such a change.
struct RestartCase {
    const char* name;
    std::vector<std::string> command;
    bool webhook;
};
void PrintTo(const RestartCase& c, std::ostream* os) { *os << c.name; }

class AlarmsAcrossOtherSensors : public AlarmActions, public ::testing::WithParamInterface<RestartCase> {};

TEST_P(AlarmsAcrossOtherSensors, EndWhereTheirSensorWentAndHoldWhereItStayed) {
    const RestartCase& c = GetParam();
    TestBlock block;
    block.SetCounts(2, 0, 0);
    block.SetReading(Kind::Temperature, 0, 8500);
    block.SetReading(Kind::Temperature, 1, 6000);
    Receiver receiver({200});
    std::vector<std::string> args = c.command;
    for (const char* a : {"--interval", "100", "--stale", "3600", "--alarm", "Temp0>80", "--alarm", "Temp1>50"}) {
        args.push_back(a);
    }
    if (c.webhook) {
        args.push_back("--alarm-webhook");
        args.push_back(receiver.Url("/r"));
    }
    Process host(Host, HostArgs(args));
    ASSERT_TRUE(WaitFor([&] { return Occurrences(host.ErrSoFar(), "alarm: Temp1>50 (Temp1 60.00") == 1; }, 20000))
        << host.ErrSoFar();
    block.SetCounts(1, 0, 0);
    const std::string over = "alarm over: Temp1>50 (Temp1 is no longer published)";
    ASSERT_TRUE(WaitFor([&] { return Contains(host.ErrSoFar(), over); }, 20000)) << host.ErrSoFar();
    // Temp0's alarm held through the change: the reading back below its
    // threshold ends it, with no start in between.
    block.SetReading(Kind::Temperature, 0, 7000);
    ASSERT_TRUE(WaitFor([&] { return Contains(host.ErrSoFar(), "alarm over: Temp0>80 (Temp0 70.00"); }, 20000))
        << host.ErrSoFar();
    if (c.webhook) {
        ASSERT_TRUE(WaitFor([&] { return receiver.Requests().size() >= 4; }, 20000)) << host.ErrSoFar();
    }
    host.Kill();
    const std::string err = host.ErrSoFar();
    EXPECT_EQ(Occurrences(err, over), 1u) << err;
    EXPECT_EQ(Occurrences(err, "alarm: Temp0>80 ("), 1u) << err;
    if (c.webhook) {
        std::vector<std::string> events;
        for (const ReceivedRequest& q : receiver.Requests()) {
            const std::optional<Json> j = ParseJson(q.body);
            ASSERT_TRUE(j) << q.body;
            events.push_back((*j)["event"].text + " " + (*j)["key"].text + " " +
                             (Contains(q.body, "\"value\":null") ? "null" : "value"));
        }
        std::sort(events.begin(), events.end());
        EXPECT_EQ(events, (std::vector<std::string>{"end Temp0 value", "end Temp1 null", "start Temp0 value",
                                                    "start Temp1 value"}));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, AlarmsAcrossOtherSensors,
                         ::testing::Values(RestartCase{"Watch", {"watch"}, true},
                                           RestartCase{"SampleJson", {"sample", "--format", "json"}, false}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace hwtest
