#include "sensorhost/serve/http_server.h"

// Asio brings winsock2.h, which must come before windows.h.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <list>
#include <optional>

#include "common/console.h"
#include "common/numbers.h"
#include "common/request_target.h"
#include "common/test_waits.h"
#include "common/text.h"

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
constexpr int AcceptsAtOnce = 16;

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

class Session;

}  // namespace

struct HttpServer::Impl {
    Impl(HttpRoutes r, HttpLimits l, std::function<void(const std::string&)> lg)
        : routes(std::move(r)), limits(l), log(std::move(lg)) {}

    void Accept();
    void Take(tcp::socket socket);
    void Admit(tcp::socket socket);
    void TurnedAway();
    void LostBeforeAccept();
    // A connection whose next request came before it could have read the
    // last answer waits here for its turn; one such answer per turn of the
    // loop, between everything else that is ready.
    void Queue(std::shared_ptr<Session> session);
    void TakeTurn();

    HttpRoutes routes;
    HttpLimits limits;
    std::function<void(const std::string&)> log;
    // Before the io_context: the handlers it destroys end sessions, which
    // leave this list.
    std::list<Session*> sessions;
    std::deque<std::shared_ptr<Session>> turns;
    bool turnPosted = false;
    asio::io_context io{1};
    tcp::acceptor acceptor{io};
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
    std::atomic<std::uint64_t> answered{0};
    std::size_t turnedAway = 0;
    std::optional<Clock::time_point> lastTold;
    bool acceptFailureTold = false;
    int oddFailures = 0;
    std::size_t lost = 0;
    std::optional<Clock::time_point> lostTold;
    // Listening on loopback: only requests for a loopback name are answered.
    bool loopbackOnly = true;
};

namespace {

class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, HttpServer::Impl& server)
        : stream_(std::move(socket)), server_(server), limits_(server.limits), buffer_(server.limits.headerBytes) {
        place_ = server_.sessions.insert(server_.sessions.end(), this);
    }
    ~Session() { Unlist(); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void Start() { WaitForRequest(false); }

    // Its turn has come (HttpServer::Impl::Queue).
    void Continue() {
        if (stream_.socket().is_open()) {
            ReadHeader();
        }
    }

    enum class Phase { Idle, Header, Answering, Draining };
    Phase CurrentPhase() const { return phase_; }
    Clock::time_point PhaseSince() const { return since_; }

    // Gives way to a new connection: what it has pending ends, and with it
    // the session.
    void Evict() {
        Unlist();
        stream_.close();
    }

private:
    void Enter(Phase phase) {
        phase_ = phase;
        since_ = Clock::now();
    }

    void Unlist() {
        if (listed_) {
            server_.sessions.erase(place_);
            listed_ = false;
        }
    }

    // A keep-alive connection waits for the first byte of its next request
    // for the idle time; from that byte, the whole header has its own
    // deadline, which a client trickling bytes cannot stretch.
    void WaitForRequest(bool answered) {
        if (answered && buffer_.size() > 0) {
            // Read with the one just answered, so sent before its client
            // could have read the answer: pipelined. It waits its turn behind
            // the others' requests, so that clients that pipeline and never
            // read hold up no one else's scrape. (Asking the system whether
            // more has arrived costs every keep-alive request a tenth of its
            // time under Wine; what the last read brought is enough.)
            Enter(Phase::Header);
            server_.Queue(shared_from_this());
            return;
        }
        if (buffer_.size() > 0) {
            ReadHeader();
            return;
        }
        Enter(Phase::Idle);
        stream_.expires_after(std::chrono::seconds(limits_.idleSeconds));
        stream_.async_read_some(buffer_.prepare(512), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
            if (ec) {
                return;  // closed, timed out or evicted: the session ends
            }
            self->buffer_.commit(n);
            self->ReadHeader();
        });
    }

    void ReadHeader() {
        Enter(Phase::Header);
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(limits_.headerBytes));
        stream_.expires_after(std::chrono::milliseconds(
            static_cast<long long>(hwtools::FixedWaitMs(limits_.headerSeconds * 1000.0))));
        http::async_read_header(stream_, buffer_, *parser_,
                                [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnHeader(ec); });
    }

    void OnHeader(beast::error_code ec) {
        if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
            Fail(431, "the request's header is larger than " + std::to_string(limits_.headerBytes) + " bytes");
            return;
        }
        if (ec == http::error::end_of_stream || ec == http::error::partial_message) {
            return;  // the client went away
        }
        if (ec && IsParseError(ec)) {
            Fail(400, "malformed request: " + ec.message());
            return;
        }
        if (ec) {
            return;  // timed out (a slow client), reset or evicted
        }
        const http::request<http::empty_body>& request = parser_->get();
        const unsigned version = request.version() == 10 ? 10 : 11;
        // Without chunked as its last coding, a body's end cannot be told
        // (RFC 9112, 6.3): what follows would be taken for another request.
        if (request.count(http::field::transfer_encoding) > 0 && !parser_->chunked()) {
            Fail(400, "the request's Transfer-Encoding does not end in chunked: its body's length is unknown", version);
            return;
        }
        const std::size_t hosts = request.count(http::field::host);
        if (hosts > 1 || (hosts == 0 && version == 11)) {
            Fail(400, hosts > 1 ? "the request has more than one Host field" : "an HTTP/1.1 request needs a Host field",
                 version);
            return;
        }
        const std::string_view hostField = hosts == 1 ? request[http::field::host] : std::string_view();
        if (!hwtools::IsHostValue(hostField)) {
            Fail(400, "the Host field '" + hwtools::QuoteLine(std::string(hostField)) + "' is no HOST[:PORT]", version);
            return;
        }
        const std::string_view target = request.target();
        if (target.size() > limits_.targetBytes) {
            Fail(414, "the request's target is longer than " + std::to_string(limits_.targetBytes) + " bytes", version);
            return;
        }
        const std::optional<hwtools::RequestTarget> split = hwtools::SplitTarget(target);
        if (!split) {
            Fail(400, "the request's target is not a path", version);
            return;
        }
        // A target in the absolute form names the host itself, in place of
        // the Host field.
        const std::string_view host = split->authority.empty() ? hostField : std::string_view(split->authority);
        if (!split->authority.empty() && !hwtools::IsHostValue(host)) {
            Fail(400, "the request's target names no HOST[:PORT]", version);
            return;
        }
        // HTTP/1.0 may name no host at all, which no browser does.
        if (server_.loopbackOnly && (hosts == 1 || !split->authority.empty()) && !hwtools::IsLoopbackHost(host)) {
            Fail(421,
                 "serve listens on this computer's loopback and answers requests for localhost, 127.0.0.1 or [::1] "
                 "only, not for '" + hwtools::QuoteLine(std::string(host)) + "'",
                 version);
            return;
        }
        const std::string& path = split->path;
        const std::string& query = split->query;
        const bool read = request.method() == http::verb::get || request.method() == http::verb::head;
        const bool head = request.method() == http::verb::head;
        const bool body = parser_->chunked() || parser_->content_length().value_or(0) > 0;
        if (!server_.routes.known(path)) {
            Respond({404, "text/plain; charset=utf-8", "no such page\n", {}}, head, read && !body && request.keep_alive(), version);
        } else if (!read) {
            Respond({405, "text/plain; charset=utf-8", "only GET and HEAD\n", {{"Allow", "GET, HEAD"}}}, false, false, version);
        } else if (body) {
            Fail(400, "a " + std::string(request.method_string()) + " request carries no body", version);
        } else {
            Respond(server_.routes.answer(path, query), head, request.keep_alive(), version);
        }
    }

    void Fail(int status, const std::string& why, unsigned version = 11) {
        Respond({status, "text/plain; charset=utf-8", why + "\n", {}}, false, false, version);
    }

    void Respond(HttpAnswer answer, bool head, bool keepAlive, unsigned version) {
        Enter(Phase::Answering);
        response_ = {};
        response_.version(version);
        response_.result(static_cast<unsigned>(answer.status));
        response_.set(http::field::server, "sensorhost");
        response_.set(http::field::cache_control, "no-store");
        response_.set("X-Content-Type-Options", "nosniff");
        if (!answer.contentType.empty()) {
            response_.set(http::field::content_type, answer.contentType);
        }
        for (const auto& field : answer.headers) {
            response_.set(field.first, field.second);
        }
        // HEAD: the length GET would have, and no body.
        response_.content_length(answer.body.size());
        if (!head) {
            response_.body() = std::move(answer.body);
        }
        response_.keep_alive(keepAlive);
        stream_.expires_after(std::chrono::seconds(limits_.writeSeconds));
        http::async_write(stream_, response_, [self = shared_from_this(), keepAlive](beast::error_code ec, std::size_t) {
            if (ec) {
                return;
            }
            ++self->server_.answered;
            self->response_ = {};
            if (keepAlive) {
                self->WaitForRequest(true);
            } else {
                self->Drain();
            }
        });
    }

    // Closes our side, and reads and drops what the client still sends for
    // a moment, so that the answer reaches it before the connection ends.
    void Drain() {
        Enter(Phase::Draining);
        Unlist();
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        stream_.expires_after(DrainTime);
        DrainSome();
    }

    void DrainSome() {
        stream_.async_read_some(asio::buffer(scratch_), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
            self->drained_ += n;
            if (!ec && self->drained_ < DrainBytes) {
                self->DrainSome();
            }
        });
    }

    beast::tcp_stream stream_;
    HttpServer::Impl& server_;
    const HttpLimits& limits_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::empty_body>> parser_;
    http::response<http::string_body> response_;
    std::array<char, 4096> scratch_{};
    std::size_t drained_ = 0;
    std::list<Session*>::iterator place_;
    bool listed_ = true;
    Phase phase_ = Phase::Idle;
    Clock::time_point since_ = Clock::now();
};

}  // namespace

void HttpServer::Impl::Accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted) {
            return;
        }
        if (!ec) {
            acceptFailureTold = false;
            oddFailures = 0;
            Take(std::move(socket));
            Accept();
            return;
        }
        const int code = ec.value();
        if (ConcernsOneConnection(code)) {
            LostBeforeAccept();
            Accept();
            return;
        }
        if (!OutOfResources(code) && ++oddFailures < OddFailuresBeforeWaiting) {
            Accept();
            return;
        }
        // Out of sockets or memory for the moment: try again shortly.
        if (!acceptFailureTold) {
            log("sensorhost: cannot accept connections: " + hwtools::SystemMessage(static_cast<DWORD>(ec.value())) +
                "; trying again\n");
            acceptFailureTold = true;
        }
        // A timer of its own: each of the accepts under way waits apart.
        auto retry = std::make_shared<asio::steady_timer>(io, AcceptRetry);
        retry->async_wait([this, retry](beast::error_code waited) {
            if (!waited) {
                Accept();
            }
        });
    });
}

void HttpServer::Impl::Take(tcp::socket socket) {
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);  // answers go out whole, at once
    // What the system holds of answers that the client has not taken is
    // bounded: one that reads nothing soon waits on its write, at no cost
    // to the others.
    socket.set_option(asio::socket_base::send_buffer_size(static_cast<int>(limits.sendBufferBytes)), ignored);
    Admit(std::move(socket));
}

// At the limit, the connection that has waited longest without a request
// gives way, then the one that has taken longest over its header (or waited
// longest with a pipelined one), then the one whose client has left its
// answer untaken longest: idle keep-alive connections, slow clients and
// clients that never read cannot keep the others out.
void HttpServer::Impl::Admit(tcp::socket socket) {
    if (sessions.size() >= limits.connections) {
        Session* victim = nullptr;
        for (const auto phase : {Session::Phase::Idle, Session::Phase::Header, Session::Phase::Answering}) {
            for (Session* s : sessions) {
                if (s->CurrentPhase() == phase && (victim == nullptr || s->PhaseSince() < victim->PhaseSince())) {
                    victim = s;
                }
            }
            if (victim != nullptr) {
                break;
            }
        }
        TurnedAway();
        if (victim == nullptr) {
            return;  // none to give way: the new one is closed
        }
        victim->Evict();
    }
    std::make_shared<Session>(std::move(socket), *this)->Start();
}

void HttpServer::Impl::TurnedAway() {
    ++turnedAway;
    const Clock::time_point now = Clock::now();
    if (!lastTold || now - *lastTold >= BurstGap) {
        std::string line = "sensorhost: at the limit of " + std::to_string(limits.connections) +
                           " connections at once: those longest without a request give way to new ones";
        if (lastTold) {
            line += " (" + std::to_string(turnedAway) + " since the last such line)";
        }
        log(line + "\n");
        turnedAway = 0;
        lastTold = now;
    }
}

void HttpServer::Impl::LostBeforeAccept() {
    ++lost;
    const Clock::time_point now = Clock::now();
    if (!lostTold || now - *lostTold >= BurstGap) {
        log("sensorhost: " +
            (lost == 1 ? std::string("a connection was reset by its client")
                       : std::to_string(lost) + " connections were reset by their clients") +
            " before being accepted, as port scans do" + (lostTold ? " (since the last such line)" : "") +
            "; serving on\n");
        lost = 0;
        lostTold = now;
    }
}

void HttpServer::Impl::Queue(std::shared_ptr<Session> session) {
    turns.push_back(std::move(session));
    if (!turnPosted) {
        turnPosted = true;
        asio::post(io, [this] { TakeTurn(); });
    }
}

void HttpServer::Impl::TakeTurn() {
    turnPosted = false;
    if (turns.empty()) {
        return;
    }
    const std::shared_ptr<Session> next = std::move(turns.front());
    turns.pop_front();
    if (!turns.empty()) {
        turnPosted = true;
        asio::post(io, [this] { TakeTurn(); });
    }
    next->Continue();
}

HttpServer::HttpServer(HttpRoutes routes, HttpLimits limits, std::function<void(const std::string&)> log)
    : impl_(std::make_unique<Impl>(std::move(routes), limits, std::move(log))) {}

HttpServer::~HttpServer() = default;

HttpServer::ListenResult HttpServer::Listen(const ListenAddress& address, std::string& error) {
    const tcp::endpoint endpoint(asio::ip::make_address(address.host), address.port);
    const std::string where = (endpoint.address().is_v6() ? "[" + address.host + "]" : address.host) + ":" +
                              std::to_string(address.port);
    beast::error_code ec;
    impl_->acceptor.open(endpoint.protocol(), ec);
    if (!ec) {
        // No other socket may take the port while serve holds it, nor serve
        // one that another holds: Asio's default, SO_REUSEADDR, allows both
        // on Windows.
        const BOOL exclusive = TRUE;
        setsockopt(impl_->acceptor.native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                   reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
        impl_->acceptor.bind(endpoint, ec);
    }
    if (!ec) {
        impl_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    }
    if (!ec) {
        impl_->loopbackOnly = address.loopback;
        impl_->work.emplace(impl_->io.get_executor());
        // Several accepts under way at once: a burst of connections in the
        // backlog is taken several at a turn of the loop, not one, so that
        // a scrape behind it waits for fewer of their answers.
        for (int i = 0; i < AcceptsAtOnce; ++i) {
            impl_->Accept();
        }
        return ListenResult::Listening;
    }
    const auto code = static_cast<DWORD>(ec.value());
    if (code == WSAEADDRINUSE || code == WSAEACCES) {
        error = "cannot listen on " + where + ": port " + std::to_string(address.port) +
                " is in use by another program or kept by the system (" + hwtools::SystemMessage(code) + ")";
        return ListenResult::InUse;
    }
    error = "cannot listen on " + where + ": " + hwtools::SystemMessage(code);
    return ListenResult::Failed;
}

unsigned short HttpServer::Port() const {
    beast::error_code ec;
    return impl_->acceptor.local_endpoint(ec).port();
}

void HttpServer::Run() {
    for (;;) {
        try {
            impl_->io.run();
            return;
        } catch (const std::exception& e) {
            // One connection's failure (out of memory for its answer) ends
            // that connection, not the server.
            impl_->log(std::string("sensorhost: a connection failed: ") + e.what() + "\n");
        }
    }
}

void HttpServer::Stop() { impl_->io.stop(); }

std::uint64_t HttpServer::Answered() const { return impl_->answered.load(); }

}  // namespace sensorhost
