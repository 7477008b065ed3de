// Benchmark of sensorhost serve as a scraper meets it: a real sensorfeed
// with 96 sources, the real tool, and Winsock clients in this process.
// /metrics is set beside two floors: /-/healthy, the empty answer of the
// same server, so that what is left is the cost of the page itself; and
// hwsensors_blocking_floor, a blocking Winsock server with a thread per
// connection answering a body of /metrics's size, the least this platform
// lets a server spend on a request. Prints figures; asserts nothing about
// time. Exit 0 when every figure was measured, 1 when something kept it
// from measuring (and says what).
#include <winsock2.h>
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "win/module_exports.h"
#include "win/text.h"

namespace {

constexpr int Rounds = 7;             // each phase once a round, the contenders in turn
constexpr double RoundSeconds = 1.0;  // each phase's share of a round
constexpr int ManyConnections = 8;
constexpr int ConnectionCounts[] = {1, ManyConnections, 64};
constexpr int BurstConnections = 32;
constexpr int BurstRounds = 7;
constexpr std::uint64_t SoakRequests = 100000;
constexpr DWORD StartTimeoutMs = 60000;  // only bounds a start that never comes
constexpr DWORD AnswerTimeoutMs = 10000;  // a stalled answer, reported as one

double Now() {
    static const double frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<double>(f.QuadPart);
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) / frequency;
}

// A tool run as its own process, its output in a file of ours; ended when
// it goes out of scope if it still runs.
class Child {
public:
    Child(const std::wstring& exe, const std::wstring& arguments, const std::wstring& name) {
        wchar_t folder[MAX_PATH];
        GetTempPathW(MAX_PATH, folder);
        logPath_ = std::wstring(folder) + L"serve_bench_" + std::to_wstring(GetCurrentProcessId()) + L"_" + name + L".log";
        SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
        HANDLE log = CreateFileW(logPath_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        HANDLE nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
        if (log == INVALID_HANDLE_VALUE || nul == INVALID_HANDLE_VALUE) {
            throw std::runtime_error("cannot make the log file of " + std::string(name.begin(), name.end()));
        }
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = nul;
        startup.hStdOutput = log;
        startup.hStdError = log;
        std::wstring commandLine = L"\"" + exe + L"\" " + arguments;
        PROCESS_INFORMATION info{};
        const BOOL ok = CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                       nullptr, &startup, &info);
        CloseHandle(log);
        CloseHandle(nul);
        if (!ok) {
            throw std::runtime_error("cannot start " + std::string(exe.begin(), exe.end()) + " (error " +
                                     std::to_string(GetLastError()) + ")");
        }
        CloseHandle(info.hThread);
        process_ = info.hProcess;
    }
    ~Child() {
        if (Running()) {
            TerminateProcess(process_, 1);
            WaitForSingleObject(process_, 10000);
        }
        CloseHandle(process_);
        DeleteFileW(logPath_.c_str());
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    HANDLE Handle() const { return process_; }
    bool Running() const { return WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }
    DWORD ExitCode() const {
        DWORD code = 0;
        GetExitCodeProcess(process_, &code);
        return code;
    }
    std::string Log() const {
        std::string text;
        HANDLE file = CreateFileW(logPath_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            return text;
        }
        char chunk[4096];
        DWORD got = 0;
        while (ReadFile(file, chunk, sizeof(chunk), &got, nullptr) && got > 0) {
            text.append(chunk, got);
        }
        CloseHandle(file);
        return text;
    }
    // Waits for `mark` in the log; false if the tool ended first or the
    // bound ran out.
    bool WaitForLine(const std::string& mark, DWORD timeoutMs) const {
        const ULONGLONG end = GetTickCount64() + timeoutMs;
        for (;;) {
            const std::string text = Log();
            const std::size_t at = text.find(mark);
            if (at != std::string::npos && text.find('\n', at) != std::string::npos) {
                return true;
            }
            if (!Running() || GetTickCount64() > end) {
                return false;
            }
            Sleep(10);
        }
    }

private:
    HANDLE process_ = nullptr;
    std::wstring logPath_;
};

struct Memory {
    double workingSetMb = 0, privateMb = 0;
};

// Committed memory that is the process's own (heaps, stacks, private
// mappings): what Windows counts as private bytes. Walked region by region,
// since Wine leaves PrivateUsage of another process at 0.
std::size_t PrivateCommitted(HANDLE process) {
    std::size_t total = 0;
    MEMORY_BASIC_INFORMATION region{};
    for (const char* at = nullptr; VirtualQueryEx(process, at, &region, sizeof(region)) == sizeof(region);) {
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) {
            total += region.RegionSize;
        }
        const char* next = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
        if (next <= at) {
            break;
        }
        at = next;
    }
    return total;
}

Memory MemoryOf(HANDLE process) {
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof(counters);
    if (!GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof(counters))) {
        throw std::runtime_error("GetProcessMemoryInfo failed (error " + std::to_string(GetLastError()) + ")");
    }
    return {static_cast<double>(counters.WorkingSetSize) / 1048576.0,
            static_cast<double>(PrivateCommitted(process)) / 1048576.0};
}

bool StartsWithNoCase(const std::string& text, std::size_t at, const char* word) {
    const std::size_t n = std::strlen(word);
    if (text.size() - at < n) {
        return false;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const char a = text[at + i];
        const char lower = (a >= 'A' && a <= 'Z') ? static_cast<char>(a - 'A' + 'a') : a;
        if (lower != word[i]) {
            return false;
        }
    }
    return true;
}

// One HTTP/1.1 client connection, kept alive from answer to answer; each
// answer read whole by its Content-Length.
class Connection {
public:
    Connection() = default;
    ~Connection() { Close(); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // The socket alone, so that a burst can start with only connect() left.
    bool Make() {
        Close();
        socket_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (socket_ == INVALID_SOCKET) {
            return false;
        }
        const BOOL on = TRUE;
        setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof(on));
        const DWORD timeout = AnswerTimeoutMs;
        setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof(timeout));
        setsockopt(socket_, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout), sizeof(timeout));
        return true;
    }
    bool Connect(unsigned short port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return connect(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    }
    bool Open(unsigned short port) { return Make() && Connect(port); }
    void Close() {
        if (socket_ != INVALID_SOCKET) {
            closesocket(socket_);
            socket_ = INVALID_SOCKET;
        }
        buffer_.clear();
    }

    // Sends the request and reads its answer; false when the connection
    // failed, stalled, or the answer was not a 200 the connection outlives.
    bool Exchange(const std::string& request) {
        if (send(socket_, request.data(), static_cast<int>(request.size()), 0) != static_cast<int>(request.size())) {
            return false;
        }
        std::size_t headerEnd;
        while ((headerEnd = buffer_.find("\r\n\r\n")) == std::string::npos) {
            if (!Receive()) {
                return false;
            }
        }
        const std::size_t bodyStart = headerEnd + 4;
        status_ = buffer_.compare(0, 9, "HTTP/1.1 ") == 0 ? std::atoi(buffer_.c_str() + 9) : 0;
        std::size_t length = 0;
        bool hasLength = false, closes = false;
        for (std::size_t line = buffer_.find("\r\n") + 2; line < headerEnd; line = buffer_.find("\r\n", line) + 2) {
            if (StartsWithNoCase(buffer_, line, "content-length:")) {
                length = std::strtoul(buffer_.c_str() + line + 15, nullptr, 10);
                hasLength = true;
            } else if (StartsWithNoCase(buffer_, line, "connection:") &&
                       buffer_.find("close", line) < buffer_.find("\r\n", line)) {
                closes = true;
            }
        }
        if (!hasLength) {
            return false;
        }
        while (buffer_.size() < bodyStart + length) {
            if (!Receive()) {
                return false;
            }
        }
        body_.assign(buffer_, bodyStart, length);
        buffer_.erase(0, bodyStart + length);
        return status_ == 200 && !closes;
    }
    const std::string& Body() const { return body_; }

private:
    bool Receive() {
        char chunk[16384];
        const int got = recv(socket_, chunk, sizeof(chunk), 0);
        if (got <= 0) {
            return false;
        }
        buffer_.append(chunk, static_cast<std::size_t>(got));
        return true;
    }

    SOCKET socket_ = INVALID_SOCKET;
    std::string buffer_, body_;
    int status_ = 0;
};

std::string Request(const std::string& path, unsigned short port) {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nUser-Agent: serve_bench\r\n\r\n";
}

struct Load {
    std::uint64_t answered = 0;
    std::uint64_t failures = 0;  // a connection lost, stalled or refused; opened again
    double seconds = 0;
    std::vector<double> latencies;  // milliseconds, one per answer
};

double Percentile(std::vector<double>& sorted, double p) {
    if (sorted.empty()) {
        return NAN;
    }
    const std::size_t rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(sorted.size())));
    return sorted[std::min(sorted.size(), std::max<std::size_t>(rank, 1)) - 1];
}

// `connections` threads, each on its own keep-alive connection, asking for
// `path` back to back until `seconds` have passed or, with `perConnection`,
// that many answers each.
Load Drive(unsigned short port, const std::string& path, int connections, double seconds, std::uint64_t perConnection) {
    const std::string request = Request(path, port);
    std::vector<Load> parts(static_cast<std::size_t>(connections));
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    double start = 0;
    std::vector<std::thread> threads;
    for (int c = 0; c < connections; ++c) {
        threads.emplace_back([&, c] {
            Load& part = parts[static_cast<std::size_t>(c)];
            bool counted = false;
            try {
                Connection connection;
                if (!connection.Open(port)) {
                    ++part.failures;
                }
                part.latencies.reserve(perConnection ? static_cast<std::size_t>(perConnection) : 200000);
                counted = true;
                ++ready;
                while (!go.load()) {
                    std::this_thread::yield();
                }
                const double end = start + seconds;
                for (;;) {
                    const double before = Now();
                    if (perConnection ? part.answered >= perConnection : before >= end) {
                        break;
                    }
                    if (connection.Exchange(request)) {
                        part.latencies.push_back((Now() - before) * 1000.0);
                        ++part.answered;
                    } else {
                        ++part.failures;
                        if (part.failures > 100) {
                            break;
                        }
                        connection.Open(port);
                    }
                }
            } catch (...) {
                ++part.failures;
                if (!counted) {
                    ++ready;
                }
            }
        });
    }
    while (ready.load() < connections) {
        std::this_thread::yield();
    }
    start = Now();
    go = true;
    for (auto& t : threads) {
        t.join();
    }
    Load all;
    all.seconds = Now() - start;
    for (auto& part : parts) {
        all.answered += part.answered;
        all.failures += part.failures;
        all.latencies.insert(all.latencies.end(), part.latencies.begin(), part.latencies.end());
    }
    std::sort(all.latencies.begin(), all.latencies.end());
    return all;
}

struct Burst {
    double allMs = 0;  // from the start until the last answer is in
    int failed = 0;
};

// `BurstConnections` new connections at once, each connect, one request
// for /metrics, its answer.
Burst NewConnections(unsigned short port) {
    const std::string request = Request("/metrics", port);
    std::vector<Connection> connections(BurstConnections);
    std::vector<double> done(BurstConnections, 0.0);
    std::vector<int> ok(BurstConnections, 0);
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int c = 0; c < BurstConnections; ++c) {
        threads.emplace_back([&, c] {
            const std::size_t i = static_cast<std::size_t>(c);
            bool counted = false;
            try {
                const bool made = connections[i].Make();
                counted = true;
                ++ready;
                while (!go.load()) {
                    std::this_thread::yield();
                }
                ok[i] = made && connections[i].Connect(port) && connections[i].Exchange(request) ? 1 : 0;
                done[i] = Now();
                connections[i].Close();
            } catch (...) {
                if (!counted) {
                    ++ready;
                }
            }
        });
    }
    while (ready.load() < BurstConnections) {
        std::this_thread::yield();
    }
    const double start = Now();
    go = true;
    for (auto& t : threads) {
        t.join();
    }
    Burst burst;
    for (std::size_t i = 0; i < done.size(); ++i) {
        burst.allMs = std::max(burst.allMs, (done[i] - start) * 1000.0);
        burst.failed += ok[i] ? 0 : 1;
    }
    return burst;
}

// The wineserver of this prefix, found through Wine's view of the host's
// /proc (Z:\proc), and its context switches: what every Winsock call that
// waits costs beside the call itself. -1 where there is none to be read
// (not under Wine, or another prefix's layout).
class Wineserver {
public:
    Wineserver() {
        char prefix[MAX_PATH];
        const DWORD n = GetEnvironmentVariableA("WINEPREFIX", prefix, sizeof(prefix));
        if (n == 0 || n >= sizeof(prefix)) {
            return;
        }
        const std::string wanted = "WINEPREFIX=" + std::string(prefix, n);
        WIN32_FIND_DATAA entry;
        HANDLE find = FindFirstFileA("Z:\\proc\\*", &entry);
        if (find == INVALID_HANDLE_VALUE) {
            return;
        }
        do {
            const std::string name = entry.cFileName;
            if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
                continue;
            }
            const std::string folder = "Z:\\proc\\" + name + "\\";
            if (Read(folder + "comm").rfind("wineserver", 0) != 0) {
                continue;
            }
            const std::string environment = Read(folder + "environ");
            for (std::size_t at = 0; at < environment.size();) {
                const std::size_t end = std::min(environment.find('\0', at), environment.size());
                if (environment.compare(at, end - at, wanted) == 0) {
                    status_ = folder + "status";
                }
                at = end + 1;
            }
        } while (status_.empty() && FindNextFileA(find, &entry));
        FindClose(find);
    }

    // Voluntary and involuntary together.
    long long Switches() const {
        if (status_.empty()) {
            return -1;
        }
        const std::string text = Read(status_);
        long long total = 0;
        int found = 0;
        for (const char* key : {"\nvoluntary_ctxt_switches:", "\nnonvoluntary_ctxt_switches:"}) {
            const std::size_t at = text.find(key);
            if (at != std::string::npos) {
                total += std::strtoll(text.c_str() + at + std::strlen(key), nullptr, 10);
                ++found;
            }
        }
        return found == 2 ? total : -1;
    }

private:
    static std::string Read(const std::string& path) {
        std::string text;
        HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            return text;
        }
        char chunk[4096];
        DWORD got = 0;
        while (text.size() < (1u << 20) && ReadFile(file, chunk, sizeof(chunk), &got, nullptr) && got > 0) {
            text.append(chunk, got);
        }
        CloseHandle(file);
        return text;
    }

    std::string status_;
};

double Median(std::vector<double> values) {
    if (values.empty()) {
        return NAN;
    }
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// One contender on one number of connections: its figures of each round.
struct Row {
    const char* name;
    unsigned short port;
    std::string path;
    int connections;
    std::vector<double> rps, p50, p99, switches;
    std::uint64_t failures = 0;

    double Rps() const { return Median(rps); }
    double P50() const { return Median(p50); }
    double P99() const { return Median(p99); }
    double Switches() const { return Median(switches); }
};

const char* Verdict(bool pass) { return pass ? "pass" : "MISSED"; }

std::string Arch() { return sizeof(void*) == 8 ? "x64" : "x86"; }

int Bench() {
    const std::wstring bin = hwsupport::WideFromUtf8(hwsupport::ExecutableFolder());
    std::wstring sources;
    for (const char* kind : {"temp", "volt", "fan"}) {
        for (int slot = 0; slot < 32; ++slot) {
            const double value = kind[0] == 't' ? 30 + slot * 0.5 : kind[0] == 'v' ? 1.05 + slot * 0.25 : 800 + slot * 37;
            char text[64];
            std::snprintf(text, sizeof(text), " %s%d=%g", kind, slot, value);
            sources += hwsupport::WideFromUtf8(text);
        }
    }
    // The feed's own bound ends it should this program be killed.
    Child feed(bin + L"sensorfeed.exe", L"set" + sources + L" --for 3600", L"feed");
    if (!feed.WaitForLine("sensorfeed: publishing", StartTimeoutMs)) {
        std::fprintf(stderr, "serve_bench: the feed did not publish (exit %lu):\n%s", feed.ExitCode(), feed.Log().c_str());
        return 1;
    }
    // A minute of history: the ring grows by a point a second until it is
    // full, and at 60 points (tens of kilobytes) it stays small beside what
    // requests would leave behind; with the default hour it would not.
    Child serve(bin + L"sensorhost.exe", L"serve --listen 127.0.0.1:0 --interval 1000 --history 1", L"serve");
    const std::string mark = "sensorhost: serving http://127.0.0.1:";
    if (!serve.WaitForLine(mark, StartTimeoutMs)) {
        std::fprintf(stderr, "serve_bench: serve did not start (exit %lu):\n%s", serve.ExitCode(), serve.Log().c_str());
        return 1;
    }
    const double servingSince = Now();
    const std::string startLog = serve.Log();
    const std::size_t at = startLog.find(mark) + mark.size();
    const unsigned short port = static_cast<unsigned short>(std::strtoul(startLog.c_str() + at, nullptr, 10));
    if (startLog.find("(96 sources", at) == std::string::npos) {
        std::fprintf(stderr, "serve_bench: serve does not see the feed's 96 sources:\n%s", startLog.c_str());
        return 1;
    }

    // The first request, and what the server holds after it.
    std::string metrics;
    {
        Connection first;
        if (!first.Open(port) || !first.Exchange(Request("/metrics", port))) {
            std::fprintf(stderr, "serve_bench: the first scrape failed\n%s", serve.Log().c_str());
            return 1;
        }
        metrics = first.Body();
    }
    if (metrics.find("\nhwsensors_up 1\n") == std::string::npos) {
        std::fprintf(stderr, "serve_bench: the producer is not up in the first scrape:\n%s", metrics.c_str());
        return 1;
    }
    const Memory afterFirst = MemoryOf(serve.Handle());
    std::uint64_t requests = 1;

    // The platform's floor, answering a body of the page's size.
    std::optional<Child> floorServer;
    floorServer.emplace(bin + L"hwsensors_blocking_floor.exe", std::to_wstring(metrics.size()), L"floor");
    const std::string floorMark = "floor: listening on ";
    if (!floorServer->WaitForLine(floorMark, StartTimeoutMs)) {
        std::fprintf(stderr, "serve_bench: the blocking floor did not start (exit %lu):\n%s", floorServer->ExitCode(),
                     floorServer->Log().c_str());
        return 1;
    }
    const std::string floorLog = floorServer->Log();
    const auto floorPort = static_cast<unsigned short>(
        std::strtoul(floorLog.c_str() + floorLog.find(floorMark) + floorMark.size(), nullptr, 10));
    const Wineserver wineserver;

    // Warm each contender, then the phases: every contender on every number
    // of connections once a round, in turn, so that other work on the
    // machine weighs on all of them alike; each figure is the median of the
    // rounds.
    requests += Drive(port, "/-/healthy", 1, 0.5, 0).answered;
    requests += Drive(port, "/metrics", 1, 0.5, 0).answered;
    Drive(floorPort, "/", 1, 0.5, 0);
    std::vector<Row> rows;
    for (int connections : ConnectionCounts) {
        rows.push_back({"floor", floorPort, "/", connections, {}, {}, {}, {}});
        rows.push_back({"/-/healthy", port, "/-/healthy", connections, {}, {}, {}, {}});
        rows.push_back({"/metrics", port, "/metrics", connections, {}, {}, {}, {}});
    }
    for (int round = 0; round < Rounds; ++round) {
        // Every other round backwards, so that neither end of a round is
        // any contender's for good.
        for (std::size_t i = 0; i < rows.size(); ++i) {
            Row& row = rows[round % 2 ? rows.size() - 1 - i : i];
            const long long before = wineserver.Switches();
            Load part = Drive(row.port, row.path, row.connections, RoundSeconds, 0);
            const long long after = wineserver.Switches();
            row.rps.push_back(static_cast<double>(part.answered) / part.seconds);
            row.p50.push_back(Percentile(part.latencies, 0.5));
            row.p99.push_back(Percentile(part.latencies, 0.99));
            if (before >= 0 && after >= before && part.answered > 0) {
                row.switches.push_back(static_cast<double>(after - before) / static_cast<double>(part.answered));
            }
            row.failures += part.failures;
            if (row.port == port) {
                requests += part.answered;
            }
        }
    }
    floorServer.reset();  // its threads and sockets would weigh on what follows

    std::vector<double> burstMs;
    int burstFailed = 0;
    for (int round = 0; round < BurstRounds; ++round) {
        const Burst burst = NewConnections(port);
        burstMs.push_back(burst.allMs);
        burstFailed += burst.failed;
        requests += static_cast<std::uint64_t>(BurstConnections - burst.failed);
    }
    std::sort(burstMs.begin(), burstMs.end());

    // To 100,000 requests, then 50,000 more: a leak shows as growth over
    // the last stretch, where nothing new happens (the history ring is full
    // a minute after the start). The phases before may have passed 100,000
    // on a fast machine; the last stretch is 50,000 all the same.
    std::uint64_t soakFailures = 0, soakAnswered = 0;
    double soakTime = 0, soakWorstMs = 0;
    auto soakTo = [&](std::uint64_t total) {
        if (requests < total) {
            const std::uint64_t each = (total - requests + ManyConnections - 1) / ManyConnections;
            const Load soak = Drive(port, "/metrics", ManyConnections, 0, each);
            requests += soak.answered;
            soakFailures += soak.failures;
            soakAnswered += soak.answered;
            soakTime += soak.seconds;
            soakWorstMs = std::max(soakWorstMs, soak.latencies.empty() ? 0.0 : soak.latencies.back());
        }
    };
    soakTo(SoakRequests);
    const Memory atSoak = MemoryOf(serve.Handle());
    const std::uint64_t soakRequests = requests;
    const double soakSeconds = Now() - servingSince;
    soakTo(soakRequests + SoakRequests / 2);
    const Memory last = MemoryOf(serve.Handle());
    const bool serveAlive = serve.Running();

    std::uint64_t failures = soakFailures + static_cast<std::uint64_t>(burstFailed);
    for (const auto& row : rows) {
        failures += row.failures;
    }

    std::printf("\n  sensorhost serve (%s) --interval 1000 --history 1: 96 sources, /metrics %zu bytes; floor: a blocking\n"
                "  Winsock server, a thread per connection, the same body; medians of %d rounds of %.0f s\n",
                Arch().c_str(), metrics.size(), Rounds, RoundSeconds);
    std::printf("  %-11s %5s %11s %9s %9s %10s %16s\n", "route", "conns", "requests/s", "p50 ms", "p99 ms", "wineserver",
                "to the floor:");
    std::printf("  %-11s %5s %11s %9s %9s %10s %16s\n", "", "", "", "", "", "cs/request", "req/s p50 p99");
    const auto find = [&](const char* name, int connections) -> const Row& {
        for (const auto& row : rows) {
            if (std::strcmp(row.name, name) == 0 && row.connections == connections) {
                return row;
            }
        }
        throw std::logic_error("no such row");
    };
    for (const auto& row : rows) {
        const Row& floorRow = find("floor", row.connections);
        char switches[32] = "n/a";
        if (!row.switches.empty()) {
            std::snprintf(switches, sizeof(switches), "%.1f", row.Switches());
        }
        char ratios[64] = "";
        if (&row != &floorRow) {
            std::snprintf(ratios, sizeof(ratios), "%.2f %.2f %.2f", row.Rps() / floorRow.Rps(),
                          row.P50() / floorRow.P50(), row.P99() / floorRow.P99());
        }
        std::printf("  %-11s %5d %11.0f %9.3f %9.3f %10s %16s%s\n", row.name, row.connections, row.Rps(), row.P50(),
                    row.P99(), switches, ratios,
                    row.failures ? (" (" + std::to_string(row.failures) + " failures)").c_str() : "");
    }
    std::printf("  %d new connections at once (connect, GET /metrics, answer): median %.2f ms, worst %.2f ms of %d rounds; "
                "%d failed\n",
                BurstConnections, burstMs[burstMs.size() / 2], burstMs.back(), BurstRounds, burstFailed);
    std::printf("  soak of /metrics on %d connections: %llu requests at %.0f/s, the slowest answer %.1f ms\n",
                ManyConnections, static_cast<unsigned long long>(soakAnswered),
                static_cast<double>(soakAnswered) / soakTime, soakWorstMs);
    std::printf("  server memory, working set / private: after the first request %.1f / %.1f MB; after %llu requests\n"
                "  (%.0f s after the start) %.1f / %.1f MB, %+.1f / %+.1f MB; after %llu requests %.1f / %.1f MB\n",
                afterFirst.workingSetMb, afterFirst.privateMb, static_cast<unsigned long long>(soakRequests), soakSeconds,
                atSoak.workingSetMb, atSoak.privateMb, atSoak.workingSetMb - afterFirst.workingSetMb,
                atSoak.privateMb - afterFirst.privateMb, static_cast<unsigned long long>(requests), last.workingSetMb,
                last.privateMb);

    const double stretch = static_cast<double>(requests - soakRequests);
    const double privatePer = (last.privateMb - atSoak.privateMb) * 1048576.0 / stretch;
    const double workingSetPer = (last.workingSetMb - atSoak.workingSetMb) * 1048576.0 / stretch;
    std::printf("  goals:\n");
    for (int connections : {ManyConnections, 64}) {
        const double ratio = find("/metrics", connections).Rps() / find("floor", connections).Rps();
        std::printf("    /metrics requests/s at least the floor's on %2d connections: %.2fx   %s\n", connections, ratio,
                    Verdict(ratio >= 1.0));
    }
    const double p99Ratio = find("/metrics", 64).P99() / find("floor", 64).P99();
    std::printf("    /metrics p99 on 64 connections no worse than the floor's: %.2fx   %s\n", p99Ratio,
                Verdict(p99Ratio <= 1.0));
    // The page against the empty answer of the same server: the time a
    // request takes, 1 / requests/s, on each number of connections, and
    // their geometric mean, which a cost of the page's own raises at every
    // number alike while a busy machine's turns weigh on one or another.
    double product = 1;
    std::string each;
    for (int connections : ConnectionCounts) {
        const double ratio = find("/-/healthy", connections).Rps() / find("/metrics", connections).Rps();
        product *= ratio;
        char text[48];
        std::snprintf(text, sizeof(text), "%s%d: %.2fx", each.empty() ? "" : ", ", connections, ratio);
        each += text;
    }
    const double pageRatio = std::pow(product, 1.0 / static_cast<double>(std::size(ConnectionCounts)));
    std::printf("    /metrics within 1.1x /-/healthy (time per request; %s): %.2fx   %s\n", each.c_str(), pageRatio,
                Verdict(pageRatio <= 1.1));
    // Flat: under 10 bytes kept per request (half a megabyte in 50,000).
    std::printf("    memory flat: %+.1f bytes private, %+.1f working set per request over the last %.0f   %s\n",
                privatePer, workingSetPer, stretch, Verdict(privatePer < 10.0 && workingSetPer < 10.0));
    if (failures > 0 || !serveAlive) {
        std::printf("  %llu requests failed%s\n", static_cast<unsigned long long>(failures),
                    serveAlive ? "" : "; serve is no longer running");
        std::printf("%s", serve.Log().c_str());
    }
    return serveAlive ? 0 : 1;
}

}  // namespace

int main() {
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) {
        std::fprintf(stderr, "serve_bench: no Winsock\n");
        return 1;
    }
    int code = 1;
    try {
        code = Bench();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "serve_bench: %s\n", e.what());
    }
    WSACleanup();
    return code;
}
