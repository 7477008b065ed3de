#include "sensorhost/serve/http_server.h"

// Asio brings winsock2.h, which must come before windows.h. Of Asio only
// its addresses are used, of Beast its parser and serializer: the sockets
// are Winsock's own, blocking, each connection on a thread of its own.
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "common/console.h"
#include "common/numbers.h"
#include "common/request_target.h"
#include "common/test_waits.h"
#include "common/text.h"
#include "sensorhost/serve/answer_head.h"

namespace sensorhost {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// How long a connection that was answered and closed may still send what
// it had under way (a POST's body) before it is cut off, so that the answer
// is not lost to a reset.
constexpr auto DrainTime = std::chrono::seconds(2);
constexpr std::size_t DrainBytes = 1 << 20;
// Refused connections are told in one line per burst at most this often.
constexpr auto BurstGap = std::chrono::seconds(10);

bool IsParseError(const beast::error_code& ec) {
    return ec.category() == http::make_error_code(http::error::bad_method).category();
}

// An accept that failed for the one connection it was for: its client reset
// or aborted it before it was accepted, as a port scan does (under Wine it
// comes back as ERROR_UNEXP_NET_ERR). The next one is accepted at once: a
// pause here would hold every client behind the scanner.
bool ConcernsOneConnection(int code) {
    switch (code) {
    case WSAECONNRESET:
    case WSAECONNABORTED:
    case WSAENETRESET:
    case WSAETIMEDOUT:
    case ERROR_UNEXP_NET_ERR:
    case ERROR_NETNAME_DELETED:
    case ERROR_CONNECTION_ABORTED:
        return true;
    default:
        return false;
    }
}

// What only time mends: no socket or memory to be had for the moment.
bool OutOfResources(int code) {
    switch (code) {
    case WSAEMFILE:
    case WSAENOBUFS:
    case ERROR_TOO_MANY_OPEN_FILES:
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_NO_SYSTEM_RESOURCES:
    case ERROR_NONPAGED_SYSTEM_RESOURCES:
    case ERROR_COMMITMENT_LIMIT:
        return true;
    default:
        return false;
    }
}

// Failures of another kind in a row after which accepting waits as for a
// lack of resources: an acceptor that keeps failing must not spin.
constexpr int OddFailuresBeforeWaiting = 8;
constexpr auto AcceptRetry = std::chrono::milliseconds(100);
// How often the accepting thread looks up from the listening socket to see
// whether serve stops: a stop between its look and its accept would
// otherwise wait for the next client.
constexpr int AcceptPollMs = 250;
// A worker thread left without a connection this long ends, so that the
// threads of a burst do not outlive it.
constexpr auto WorkerLinger = std::chrono::seconds(30);
// A connection's thread holds the parser and the answer's strings on the
// heap: this is room enough for the calls in between, and 128 of them fit
// a 32-bit process many times over.
constexpr SIZE_T WorkerStackBytes = 256 * 1024;
// Threads beyond the connections at once, for connections that gave way
// and are ending: a flood of clients that give way cannot make a thread
// each (a 32-bit process under Wine runs out of them near 640).
constexpr std::size_t SpareWorkers = 16;
// How often the thread that drains closed connections looks at their
// deadlines.
constexpr int DrainPollMs = 100;
// A time-out that stands on a socket may end a call this much after its
// deadline rather than be set again for every call.
constexpr DWORD TimeoutSlackMs = 100;

}  // namespace

ListenAddress ParseListenAddress(const std::string& text) {
    const auto fail = [&](const std::string& why) {
        throw hwtools::UsageError{"--listen '" + hwtools::QuoteLine(text) + "' " + why};
    };
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos) {
        fail("is not ADDRESS:PORT, such as 127.0.0.1:9184");
    }
    std::string host = text.substr(0, colon);
    const std::string port = text.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string::npos) {
        fail("has an IPv6 address without its brackets, as in [::1]:9184");
    }
    if (host == "localhost") {
        host = "127.0.0.1";
    }
    const auto number = hwtools::ParseInteger(port, 0, 65535);
    if (!number) {
        fail("has no port from 0 to 65535 after its last ':'");
    }
    beast::error_code ec;
    const asio::ip::address address = asio::ip::make_address(host, ec);
    if (ec) {
        fail("has no IP address: give one such as 127.0.0.1, 0.0.0.0 or [::1]");
    }
    return {address.to_string(), static_cast<unsigned short>(*number), address.is_loopback()};
}


namespace {

DWORD MsUntil(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<DWORD>(left);
}

beast::error_code SocketError(int code) { return {code, asio::error::get_system_category()}; }

// One connection as the server and its accepting thread see it: the phase
// that decides who gives way at the limit, and the socket that giving way
// cuts.
struct Connection {
    enum Phase { Idle, Header, Answering };

    explicit Connection(SOCKET s) : socket(s) {}

    void Enter(Phase p) {
        phase.store(p, std::memory_order_relaxed);
        since.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    }

    SOCKET socket;
    std::atomic<int> phase{Idle};
    std::atomic<Clock::rep> since{Clock::now().time_since_epoch().count()};
    std::atomic<bool> cut{false};  // evicted or stopped: no further call
    // Under the server's lock:
    bool listed = false;
    std::list<Connection*>::iterator place;
};

// A blocking socket as Beast's synchronous stream. Each call is bounded by
// the socket's own time-out (SO_RCVTIMEO, SO_SNDTIMEO), which the system
// keeps inside the call: no timer to arm and cancel per operation, no other
// thread woken. A time-out stands between calls, so it is set only when a
// deadline needs another one: the idle wait and the first write of an
// answer take what was set at the accept.
class Stream {
public:
    Stream(Connection& connection, DWORD idleMs, DWORD writeMs)
        : connection_(connection), idleMs_(idleMs), writeMs_(writeMs), readStanding_(idleMs), writeStanding_(writeMs) {}

    // A deadline for the reads to come; none: the idle time of each.
    void ReadBy(std::optional<Clock::time_point> deadline) { readBy_ = deadline; }
    void WriteBy(Clock::time_point deadline) { writeBy_ = deadline; }

    template <class Buffers>
    std::size_t read_some(const Buffers& buffers, beast::error_code& ec) {
        WSABUF parts[MaxParts];
        const DWORD count = Gather(buffers, parts);
        if (count == 0) {
            ec = {};
            return 0;
        }
        if (!Bound(SO_RCVTIMEO, readBy_, idleMs_, readStanding_, ec)) {
            return 0;
        }
        DWORD got = 0, flags = 0;
        if (WSARecv(connection_.socket, parts, count, &got, &flags, nullptr, nullptr) != 0) {
            ec = SocketError(WSAGetLastError());
            return 0;
        }
        if (got == 0) {
            ec = asio::error::eof;
            return 0;
        }
        ec = {};
        return got;
    }
    template <class Buffers>
    std::size_t read_some(const Buffers& buffers) {
        beast::error_code ec;
        const std::size_t n = read_some(buffers, ec);
        if (ec) {
            throw beast::system_error(ec);
        }
        return n;
    }

    template <class Buffers>
    std::size_t write_some(const Buffers& buffers, beast::error_code& ec) {
        WSABUF parts[MaxParts];
        const DWORD count = Gather(buffers, parts);
        if (count == 0) {
            ec = {};
            return 0;
        }
        if (!Bound(SO_SNDTIMEO, writeBy_, writeMs_, writeStanding_, ec)) {
            return 0;
        }
        DWORD sent = 0;
        if (WSASend(connection_.socket, parts, count, &sent, 0, nullptr, nullptr) != 0) {
            ec = SocketError(WSAGetLastError());
            return 0;
        }
        ec = {};
        return sent;
    }
    template <class Buffers>
    std::size_t write_some(const Buffers& buffers) {
        beast::error_code ec;
        const std::size_t n = write_some(buffers, ec);
        if (ec) {
            throw beast::system_error(ec);
        }
        return n;
    }

private:
    static constexpr DWORD MaxParts = 16;

    template <class Buffers>
    static DWORD Gather(const Buffers& buffers, WSABUF* parts) {
        DWORD n = 0;
        for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers) && n < MaxParts;
             ++it) {
            const asio::const_buffer b(*it);
            if (b.size() > 0) {
                parts[n].buf = static_cast<char*>(const_cast<void*>(b.data()));
                parts[n].len = static_cast<ULONG>(std::min<std::size_t>(b.size(), 1u << 30));
                ++n;
            }
        }
        return n;
    }

    // Makes the socket's time-out end the next call by the deadline (within
    // the slack), or by `plainMs` from now without one; false, with the
    // error, when the deadline has passed or the connection was cut.
    bool Bound(int option, const std::optional<Clock::time_point>& deadline, DWORD plainMs, DWORD& standing,
               beast::error_code& ec) {
        if (connection_.cut.load(std::memory_order_relaxed)) {
            ec = asio::error::operation_aborted;
            return false;
        }
        DWORD want = plainMs;
        if (deadline) {
            want = MsUntil(*deadline);
            if (want == 0) {
                ec = asio::error::timed_out;
                return false;
            }
        }
        if (standing < want || standing > want + TimeoutSlackMs) {
            setsockopt(connection_.socket, SOL_SOCKET, option, reinterpret_cast<const char*>(&want), sizeof want);
            standing = want;
        }
        return true;
    }

    Connection& connection_;
    const DWORD idleMs_, writeMs_;
    DWORD readStanding_, writeStanding_;
    std::optional<Clock::time_point> readBy_;
    std::optional<Clock::time_point> writeBy_;
};

// Room for a request's parsed header, kept by its connection and used again
// for each request: the fields that a header of the largest size allowed
// makes fit in it, and what does not fit comes from the heap. A scrape's
// parse then takes nothing from the process's heap, whose lock every
// connection shares.
class Arena {
public:
    void Reset() noexcept { used_ = 0; }
    void* Take(std::size_t bytes) noexcept {
        bytes = (bytes + Align - 1) & ~(Align - 1);
        if (bytes > room_.size() - used_) {
            return nullptr;
        }
        void* at = room_.data() + used_;
        used_ += bytes;
        return at;
    }
    bool Holds(const void* p) const noexcept {
        const auto* c = static_cast<const unsigned char*>(p);
        return c >= room_.data() && c < room_.data() + room_.size();
    }

private:
    static constexpr std::size_t Align = alignof(std::max_align_t);
    alignas(std::max_align_t) std::array<unsigned char, 24 * 1024> room_{};
    std::size_t used_ = 0;
};

template <class T>
class ArenaAllocator {
public:
    using value_type = T;
    explicit ArenaAllocator(Arena& arena) noexcept : arena_(&arena) {}
    template <class U>
    ArenaAllocator(const ArenaAllocator<U>& other) noexcept : arena_(other.arena_) {}

    T* allocate(std::size_t n) {
        if (void* p = arena_->Take(n * sizeof(T))) {
            return static_cast<T*>(p);
        }
        return static_cast<T*>(::operator new(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t) noexcept {
        if (!arena_->Holds(p)) {
            ::operator delete(p);
        }
    }
    template <class U>
    bool operator==(const ArenaAllocator<U>& other) const noexcept {
        return arena_ == other.arena_;
    }
    template <class U>
    bool operator!=(const ArenaAllocator<U>& other) const noexcept {
        return arena_ != other.arena_;
    }

private:
    template <class U>
    friend class ArenaAllocator;
    Arena* arena_;
};

// What a request gets: an answer, or nothing but the end of its connection.
struct Reply {
    HttpAnswer answer;
    bool head = false;
    bool keepAlive = false;
    unsigned version = 11;
};

// A connection answered and closed: its client may still send what it had
// under way for a moment, which is read and dropped.
struct Draining {
    SOCKET socket;
    Clock::time_point until;
    std::size_t drained = 0;
};

}  // namespace

struct HttpServer::Impl {
    Impl(HttpRoutes r, HttpLimits l, std::function<void(const std::string&)> lg)
        : routes(std::move(r)), limits(l), log(std::move(lg)) {}

    // The server's threads log through this: a line that cannot be made or
    // written (no memory for it) is lost, never an exception that would end
    // a thread with its connection's bookkeeping undone.
    template <class Line>
    void Say(Line line) noexcept {
        try {
            log(line());
        } catch (...) {
        }
    }

    void AcceptLoop();
    void Take(SOCKET socket);
    void Admit(SOCKET socket);
    std::string TurnedAway();
    void LostBeforeAccept();
    void Cut(Connection& c);
    bool SpawnWorker();
    void WorkerLoop();
    void Serve(Connection& c);
    std::optional<Reply> Read(Connection& c, Stream& stream, beast::flat_buffer& buffer, Arena& arena);
    bool Respond(Connection& c, Stream& stream, const Reply& reply, std::string& head);
    void Drain(Connection& c);
    void DrainLoop();
    void Leave(Connection& c) noexcept;

    HttpRoutes routes;
    HttpLimits limits;
    std::function<void(const std::string&)> log;
    SOCKET listener = INVALID_SOCKET;
    // Listening on loopback: only requests for a loopback name are answered.
    bool loopbackOnly = true;
    std::atomic<bool> stopping{false};
    std::atomic<std::uint64_t> answered{0};

    // The connections at once, those waiting for a worker, the workers:
    // the accepting thread admits, a worker serves one connection at a
    // time, blocking on its socket, and waits for the next.
    std::mutex lock;
    std::condition_variable wake;     // a connection to take, or the stop
    std::condition_variable workersGone;
    std::list<Connection*> sessions;  // every connection admitted and not yet draining
    std::deque<std::unique_ptr<Connection>> waiting;  // admitted, not yet taken: never more than the limit
    std::size_t idleWorkers = 0;
    std::size_t workers = 0;
    bool workerFailureTold = false;

    std::mutex drainLock;
    std::condition_variable drainWake;
    std::vector<Draining> toDrain;
    // Set once every worker has ended: the drain thread closes what it holds
    // and ends, and what a worker closes later it closes itself.
    bool drainEnded = false;

    // The accepting thread's alone:
    std::size_t turnedAway = 0;
    std::optional<Clock::time_point> lastTold;
    bool acceptFailureTold = false;
    int oddFailures = 0;
    std::size_t lost = 0;
    std::optional<Clock::time_point> lostTold;
};

namespace {

DWORD WINAPI WorkerEntry(void* server) {
    try {
        static_cast<HttpServer::Impl*>(server)->WorkerLoop();
    } catch (...) {
        // WorkerLoop ends each connection's failure itself; nothing leaves
        // the thread.
    }
    return 0;
}

DWORD WINAPI DrainEntry(void* server) {
    try {
        static_cast<HttpServer::Impl*>(server)->DrainLoop();
    } catch (...) {
    }
    return 0;
}

}  // namespace

void HttpServer::Impl::AcceptLoop() {
    while (!stopping.load()) {
        WSAPOLLFD ready{listener, POLLRDNORM, 0};
        const int polled = WSAPoll(&ready, 1, AcceptPollMs);
        if (polled == 0) {
            continue;
        }
        const SOCKET socket = polled > 0 ? accept(listener, nullptr, nullptr) : INVALID_SOCKET;
        if (socket != INVALID_SOCKET) {
            acceptFailureTold = false;
            oddFailures = 0;
            Take(socket);
            continue;
        }
        if (stopping.load()) {
            break;
        }
        const int code = WSAGetLastError();
        if (ConcernsOneConnection(code)) {
            LostBeforeAccept();
            continue;
        }
        if (!OutOfResources(code) && ++oddFailures < OddFailuresBeforeWaiting) {
            continue;
        }
        // Out of sockets or memory for the moment: try again shortly.
        if (!acceptFailureTold) {
            Say([&] {
                return "sensorhost: cannot accept connections: " + hwtools::SystemMessage(static_cast<DWORD>(code)) +
                       "; trying again\n";
            });
            acceptFailureTold = true;
        }
        Sleep(static_cast<DWORD>(AcceptRetry.count()));
    }
}

void HttpServer::Impl::Take(SOCKET socket) {
    const BOOL on = TRUE;
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);  // answers go out whole, at once
    // What the system holds of answers that the client has not taken is
    // bounded: one that reads nothing soon waits on its write, at no cost
    // to the others.
    const int sendBuffer = static_cast<int>(limits.sendBufferBytes);
    setsockopt(socket, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&sendBuffer), sizeof sendBuffer);
    // The waits that most calls have: for a request's first byte, and for
    // the client to take an answer (Stream).
    const DWORD idleMs = limits.idleSeconds * 1000;
    const DWORD writeMs = limits.writeSeconds * 1000;
    setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&idleMs), sizeof idleMs);
    setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&writeMs), sizeof writeMs);
    try {
        Admit(socket);
    } catch (const std::exception& e) {
        // No memory for it: this connection is closed, not the server.
        // Admit has neither listed nor queued it.
        closesocket(socket);
        Say([&] { return std::string("sensorhost: a connection failed: ") + e.what() + "\n"; });
    }
}

// Ends what a connection's thread waits for, from another thread: the cut
// mark stops its next call, the shutdown and the cancel the one under way.
void HttpServer::Impl::Cut(Connection& c) {
    c.cut.store(true);
    shutdown(c.socket, SD_BOTH);
    CancelIoEx(reinterpret_cast<HANDLE>(c.socket), nullptr);
}

// At the limit, the connection that has waited longest without a request
// gives way, then the one that has taken longest over its header (or waited
// longest with a pipelined one), then the one whose client has left its
// answer untaken longest: idle keep-alive connections, slow clients and
// clients that never read cannot keep the others out.
void HttpServer::Impl::Admit(SOCKET socket) {
    auto connection = std::make_unique<Connection>(socket);
    std::string told;
    {
        const std::lock_guard<std::mutex> hold(lock);
        if (stopping.load()) {
            closesocket(socket);
            return;
        }
        if (sessions.size() >= limits.connections) {
            Connection* victim = nullptr;
            for (const int phase : {Connection::Idle, Connection::Header, Connection::Answering}) {
                for (Connection* s : sessions) {
                    if (s->phase.load() == phase && (victim == nullptr || s->since.load() < victim->since.load())) {
                        victim = s;
                    }
                }
                if (victim != nullptr) {
                    break;
                }
            }
            told = TurnedAway();
            if (victim == nullptr) {
                closesocket(socket);  // none to give way: the new one is closed
                connection.reset();
            } else {
                sessions.erase(victim->place);
                victim->listed = false;
                Cut(*victim);
            }
        }
        if (connection) {
            // Queued before it is listed, and unqueued if listing fails: a
            // failed allocation leaves neither a listed connection that no
            // one owns nor a queued one off the list.
            Connection* const queued = connection.get();
            waiting.push_back(std::move(connection));
            try {
                queued->place = sessions.insert(sessions.end(), queued);
            } catch (...) {
                waiting.pop_back();  // its socket is Take's to close
                throw;
            }
            queued->listed = true;
            if (waiting.size() > idleWorkers && workers < limits.connections + SpareWorkers) {
                if (!SpawnWorker() && !workerFailureTold) {
                    workerFailureTold = true;
                    const DWORD error = GetLastError();
                    try {  // queued now: nothing may throw out of here
                        told += "sensorhost: cannot start a thread for a connection: " +
                                hwtools::SystemMessage(error) + "; it waits for one that is free\n";
                    } catch (...) {
                    }
                }
            } else {
                wake.notify_one();
            }
        }
    }
    if (!told.empty()) {
        Say([&] { return told; });
    }
}

// Under the lock. A worker that cannot be had leaves its connection
// waiting for the next worker that is free; false, with the error.
bool HttpServer::Impl::SpawnWorker() {
    HANDLE thread = CreateThread(nullptr, WorkerStackBytes, WorkerEntry, this, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr) {
        return false;
    }
    CloseHandle(thread);
    ++workers;
    workerFailureTold = false;
    return true;
}

void HttpServer::Impl::WorkerLoop() {
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
        if (waiting.empty()) {
            ++idleWorkers;
            const bool got = wake.wait_for(hold, WorkerLinger, [&] { return !waiting.empty() || stopping.load(); });
            --idleWorkers;
            if (!got || stopping.load()) {
                break;
            }
        }
        std::unique_ptr<Connection> connection = std::move(waiting.front());
        waiting.pop_front();
        hold.unlock();
        try {
            Serve(*connection);
        } catch (const std::exception& e) {
            // One connection's failure (out of memory for its answer) ends
            // that connection, not the server.
            Say([&] { return std::string("sensorhost: a connection failed: ") + e.what() + "\n"; });
        } catch (...) {
        }
        Leave(*connection);
        hold.lock();
    }
    // Those that wait when serve stops are closed unserved.
    while (stopping.load() && !waiting.empty()) {
        Connection& c = *waiting.front();
        if (c.listed) {
            sessions.erase(c.place);
        }
        closesocket(c.socket);
        waiting.pop_front();
    }
    --workers;
    workersGone.notify_all();
}

// Off the list (unless it gave way and is off already), and closed. It
// makes nothing and so needs no memory: a connection whose answer failed
// for want of it is left all the same.
void HttpServer::Impl::Leave(Connection& c) noexcept {
    {
        const std::lock_guard<std::mutex> hold(lock);
        if (c.listed) {
            sessions.erase(c.place);
            c.listed = false;
        }
    }
    if (c.socket != INVALID_SOCKET) {
        closesocket(c.socket);
        c.socket = INVALID_SOCKET;
    }
}

// A keep-alive connection waits for the first byte of its next request for
// the idle time; from that byte, the whole header has its own deadline,
// which a client trickling bytes cannot stretch.
void HttpServer::Impl::Serve(Connection& c) {
    Stream stream(c, limits.idleSeconds * 1000, limits.writeSeconds * 1000);
    beast::flat_buffer buffer(limits.headerBytes);
    const auto arena = std::make_unique<Arena>();
    std::string head;  // each answer's, in the room the last one left
    bool answeredOne = false;
    for (;;) {
        if (buffer.size() == 0) {
            c.Enter(Connection::Idle);
            stream.ReadBy(std::nullopt);
            beast::error_code ec;
            const std::size_t n = stream.read_some(buffer.prepare(512), ec);
            if (ec) {
                return;  // closed, timed out, or gave way
            }
            buffer.commit(n);
        } else if (answeredOne) {
            // Read with the one just answered, so sent before its client
            // could have read the answer: pipelined. It waits its turn
            // behind the others' requests, so that clients that pipeline
            // and never read hold up no one else's scrape.
            c.Enter(Connection::Header);
            SwitchToThread();
        }
        std::optional<Reply> reply = Read(c, stream, buffer, *arena);
        if (!reply) {
            return;
        }
        const bool keepAlive = reply->keepAlive;
        if (!Respond(c, stream, *reply, head)) {
            return;
        }
        ++answered;
        if (!keepAlive) {
            Drain(c);
            return;
        }
        answeredOne = true;
    }
}

// The next request's header, and what it is answered; nothing when the
// connection ends without an answer.
std::optional<Reply> HttpServer::Impl::Read(Connection& c, Stream& stream, beast::flat_buffer& buffer, Arena& arena) {
    c.Enter(Connection::Header);
    stream.ReadBy(Clock::now() + std::chrono::milliseconds(static_cast<long long>(
                                     hwtools::FixedWaitMs(limits.headerSeconds * 1000.0))));
    arena.Reset();
    http::request_parser<http::empty_body, ArenaAllocator<char>> parser{
        std::piecewise_construct, std::make_tuple(), std::make_tuple(ArenaAllocator<char>(arena))};
    parser.header_limit(static_cast<std::uint32_t>(limits.headerBytes));
    beast::error_code ec;
    http::read_header(stream, buffer, parser, ec);
    const auto fail = [](int status, const std::string& why, unsigned version = 11) {
        return Reply{{status, "text/plain; charset=utf-8", why + "\n", {}, {}}, false, false, version};
    };
    if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
        return fail(431, "the request's header is larger than " + std::to_string(limits.headerBytes) + " bytes");
    }
    if (ec == http::error::end_of_stream || ec == http::error::partial_message) {
        return std::nullopt;  // the client went away
    }
    if (ec && IsParseError(ec)) {
        return fail(400, "malformed request: " + ec.message());
    }
    if (ec) {
        return std::nullopt;  // timed out (a slow client), reset or gave way
    }
    const auto& request = parser.get();
    const unsigned version = request.version() == 10 ? 10 : 11;
    // Without chunked as its last coding, a body's end cannot be told
    // (RFC 9112, 6.3): what follows would be taken for another request.
    if (request.count(http::field::transfer_encoding) > 0 && !parser.chunked()) {
        return fail(400, "the request's Transfer-Encoding does not end in chunked: its body's length is unknown",
                    version);
    }
    const std::size_t hosts = request.count(http::field::host);
    if (hosts > 1 || (hosts == 0 && version == 11)) {
        return fail(400, hosts > 1 ? "the request has more than one Host field" : "an HTTP/1.1 request needs a Host field",
                    version);
    }
    const std::string_view hostField = hosts == 1 ? request[http::field::host] : std::string_view();
    if (!hwtools::IsHostValue(hostField)) {
        return fail(400, "the Host field '" + hwtools::QuoteLine(std::string(hostField)) + "' is no HOST[:PORT]", version);
    }
    const std::string_view target = request.target();
    if (target.size() > limits.targetBytes) {
        return fail(414, "the request's target is longer than " + std::to_string(limits.targetBytes) + " bytes", version);
    }
    const std::optional<hwtools::RequestTarget> split = hwtools::SplitTarget(target);
    if (!split) {
        return fail(400, "the request's target is not a path", version);
    }
    // A target in the absolute form names the host itself, in place of
    // the Host field.
    const std::string_view host = split->authority.empty() ? hostField : std::string_view(split->authority);
    if (!split->authority.empty() && !hwtools::IsHostValue(host)) {
        return fail(400, "the request's target names no HOST[:PORT]", version);
    }
    // HTTP/1.0 may name no host at all, which no browser does.
    if (loopbackOnly && (hosts == 1 || !split->authority.empty()) && !hwtools::IsLoopbackHost(host)) {
        return fail(421,
                    "serve listens on this computer's loopback and answers requests for localhost, 127.0.0.1 or [::1] "
                    "only, not for '" + hwtools::QuoteLine(std::string(host)) + "'",
                    version);
    }
    const std::string& path = split->path;
    const std::string& query = split->query;
    const bool read = request.method() == http::verb::get || request.method() == http::verb::head;
    const bool head = request.method() == http::verb::head;
    const bool body = parser.chunked() || parser.content_length().value_or(0) > 0;
    if (!routes.known(path)) {
        return Reply{{404, "text/plain; charset=utf-8", "no such page\n", {}, {}}, head, read && !body && request.keep_alive(),
                     version};
    }
    if (!read) {
        return Reply{{405, "text/plain; charset=utf-8", "only GET and HEAD\n", {{"Allow", "GET, HEAD"}}, {}}, false, false,
                     version};
    }
    if (body) {
        return fail(400, "a " + std::string(request.method_string()) + " request carries no body", version);
    }
    // A connection that gave way while its header came is not worth an
    // answer (the history can be half a megabyte) that no one will receive.
    if (c.cut.load()) {
        return std::nullopt;
    }
    return Reply{routes.answer(path, query), head, request.keep_alive(), version};
}

bool HttpServer::Impl::Respond(Connection& c, Stream& stream, const Reply& reply, std::string& head) {
    c.Enter(Connection::Answering);
    const std::string& body = reply.answer.Body();
    AnswerHead fields;
    fields.status = static_cast<unsigned>(reply.answer.status);
    fields.reason = http::obsolete_reason(http::int_to_status(fields.status));
    fields.version = reply.version;
    fields.contentType = reply.answer.contentType;
    fields.more = &reply.answer.headers;
    // HEAD: the length GET would have, and no body.
    fields.contentLength = body.size();
    fields.keepAlive = reply.keepAlive;
    WriteAnswerHead(fields, head);
    stream.WriteBy(Clock::now() + std::chrono::seconds(limits.writeSeconds));
    // Head and body in one call: one send, one packet for a small answer.
    const std::array<asio::const_buffer, 2> parts{asio::buffer(head),
                                                  asio::buffer(body.data(), reply.head ? 0 : body.size())};
    beast::error_code ec;
    asio::write(stream, parts, ec);
    return !ec;
}

// Closes our side, and reads and drops what the client still sends for a
// moment, so that the answer reaches it before the connection ends. The
// drain thread does that for every closed connection at once: it frees the
// worker, and it no longer counts against the connections at once.
void HttpServer::Impl::Drain(Connection& c) {
    {
        const std::lock_guard<std::mutex> hold(lock);
        if (c.listed) {
            sessions.erase(c.place);
            c.listed = false;
        }
    }
    shutdown(c.socket, SD_SEND);
    {
        const std::lock_guard<std::mutex> hold(drainLock);
        if (drainEnded) {
            return;  // Leave closes it
        }
        toDrain.push_back({c.socket, Clock::now() + DrainTime});
    }
    c.socket = INVALID_SOCKET;
    drainWake.notify_one();
}

void HttpServer::Impl::DrainLoop() {
    std::vector<Draining> mine;
    std::vector<WSAPOLLFD> polls;
    std::array<char, 4096> scratch{};
    const auto closeAll = [](std::vector<Draining>& list) noexcept {
        for (const Draining& d : list) {
            closesocket(d.socket);
        }
        list.clear();
    };
    for (;;) {
        try {
            {
                std::unique_lock<std::mutex> hold(drainLock);
                drainWake.wait(hold, [&] { return !mine.empty() || !toDrain.empty() || drainEnded; });
                if (drainEnded) {
                    closeAll(mine);
                    closeAll(toDrain);
                    return;
                }
                mine.insert(mine.end(), toDrain.begin(), toDrain.end());
                toDrain.clear();
            }
            polls.clear();
            for (const Draining& d : mine) {
                polls.push_back({d.socket, POLLRDNORM, 0});
            }
            WSAPoll(polls.data(), static_cast<ULONG>(polls.size()), DrainPollMs);
            const Clock::time_point now = Clock::now();
            std::size_t kept = 0;
            for (std::size_t i = 0; i < mine.size(); ++i) {
                Draining& d = mine[i];
                bool done = now >= d.until;
                if (!done && polls[i].revents != 0) {
                    const int got = recv(d.socket, scratch.data(), static_cast<int>(scratch.size()), 0);
                    d.drained += got > 0 ? static_cast<std::size_t>(got) : 0;
                    done = got <= 0 || d.drained >= DrainBytes;
                }
                if (done) {
                    closesocket(d.socket);
                } else {
                    mine[kept++] = d;
                }
            }
            mine.resize(kept);
        } catch (...) {
            // No memory to follow them: they are closed at once, without
            // their drain, and the thread goes on for those to come.
            const std::lock_guard<std::mutex> hold(drainLock);
            closeAll(mine);
            closeAll(toDrain);
        }
    }
}

std::string HttpServer::Impl::TurnedAway() {
    ++turnedAway;
    const Clock::time_point now = Clock::now();
    if (lastTold && now - *lastTold < BurstGap) {
        return {};
    }
    std::string line = "sensorhost: at the limit of " + std::to_string(limits.connections) +
                       " connections at once: those longest without a request give way to new ones";
    if (lastTold) {
        line += " (" + std::to_string(turnedAway) + " since the last such line)";
    }
    turnedAway = 0;
    lastTold = now;
    return line + "\n";
}

void HttpServer::Impl::LostBeforeAccept() {
    ++lost;
    const Clock::time_point now = Clock::now();
    if (!lostTold || now - *lostTold >= BurstGap) {
        Say([&] {
            return "sensorhost: " +
            (lost == 1 ? std::string("a connection was reset by its client")
                       : std::to_string(lost) + " connections were reset by their clients") +
            " before being accepted, as port scans do" + (lostTold ? " (since the last such line)" : "") +
            "; serving on\n";
        });
        lost = 0;
        lostTold = now;
    }
}

HttpServer::HttpServer(HttpRoutes routes, HttpLimits limits, std::function<void(const std::string&)> log)
    : impl_(std::make_unique<Impl>(std::move(routes), limits, std::move(log))) {}

HttpServer::~HttpServer() {
    if (impl_->listener != INVALID_SOCKET) {
        closesocket(impl_->listener);
    }
}

HttpServer::ListenResult HttpServer::Listen(const ListenAddress& address, std::string& error) {
    const tcp::endpoint endpoint(asio::ip::make_address(address.host), address.port);
    const std::string where = (endpoint.address().is_v6() ? "[" + address.host + "]" : address.host) + ":" +
                              std::to_string(address.port);
    int code = 0;
    const SOCKET s = socket(endpoint.address().is_v6() ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        code = WSAGetLastError();
    } else {
        // No other socket may take the port while serve holds it, nor serve
        // one that another holds.
        const BOOL exclusive = TRUE;
        setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
        if (bind(s, endpoint.data(), static_cast<int>(endpoint.size())) != 0 || listen(s, SOMAXCONN) != 0) {
            code = WSAGetLastError();
            closesocket(s);
        }
    }
    if (code == 0) {
        impl_->listener = s;
        impl_->loopbackOnly = address.loopback;
        return ListenResult::Listening;
    }
    const auto why = static_cast<DWORD>(code);
    if (why == WSAEADDRINUSE || why == WSAEACCES) {
        error = "cannot listen on " + where + ": port " + std::to_string(address.port) +
                " is in use by another program or kept by the system (" + hwtools::SystemMessage(why) + ")";
        return ListenResult::InUse;
    }
    error = "cannot listen on " + where + ": " + hwtools::SystemMessage(why);
    return ListenResult::Failed;
}

unsigned short HttpServer::Port() const {
    sockaddr_storage address{};
    int length = sizeof address;
    if (impl_->listener == INVALID_SOCKET ||
        getsockname(impl_->listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return 0;
    }
    const auto port = address.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6&>(address).sin6_port
                                                    : reinterpret_cast<const sockaddr_in&>(address).sin_port;
    return ntohs(port);
}

// The accepting thread is the caller's; the workers and the drain thread
// are started here and have all ended when it returns.
void HttpServer::Run() {
    Impl& s = *impl_;
    HANDLE drain = CreateThread(nullptr, WorkerStackBytes, DrainEntry, &s, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (drain == nullptr) {
        const DWORD error = GetLastError();
        s.Say([&] { return "sensorhost: cannot start serving: " + hwtools::SystemMessage(error) + "\n"; });
        return;
    }
    s.AcceptLoop();
    {
        std::unique_lock<std::mutex> hold(s.lock);
        for (Connection* c : s.sessions) {
            s.Cut(*c);
        }
        s.wake.notify_all();
        s.workersGone.wait(hold, [&] { return s.workers == 0; });
    }
    // Only now: a worker that ended its connection during the stop handed
    // it to the drain thread, which closes it.
    {
        const std::lock_guard<std::mutex> hold(s.drainLock);
        s.drainEnded = true;
    }
    s.drainWake.notify_all();
    WaitForSingleObject(drain, INFINITE);
    CloseHandle(drain);
}

void HttpServer::Stop() {
    Impl& s = *impl_;
    {
        const std::lock_guard<std::mutex> hold(s.lock);
        s.stopping = true;
        for (Connection* c : s.sessions) {
            s.Cut(*c);
        }
    }
    s.wake.notify_all();
    {
        // Between the drain thread's look at the stop and its wait: the
        // notice must not fall in that gap and be lost.
        const std::lock_guard<std::mutex> hold(s.drainLock);
    }
    s.drainWake.notify_all();
}

std::uint64_t HttpServer::Answered() const { return impl_->answered.load(); }

}  // namespace sensorhost
