// serve's HTTP side: a small server over Boost.Beast that answers GET and
// HEAD from what a handler hands it, with limits that keep a hostile or
// careless client from holding up the others. Nothing here reads a file.
// Boost stays inside http_server.cpp, the one unit that compiles it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sensorhost {

struct HttpAnswer {
    int status = 200;
    // A literal, or text that outlives the answer; empty: no body type (an
    // empty answer). Not a string of its own: a scrape allocates nothing
    // for it.
    std::string_view contentType;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // more fields
    // In place of `body`, when set: a body made once and handed, unchanged,
    // to every request until the next one is made (a sample's /metrics).
    std::shared_ptr<const std::string> shared;

    const std::string& Body() const { return shared ? *shared : body; }
};

struct HttpRoutes {
    // Whether the path (without its query) is one of the server's routes:
    // another method there is 405, anywhere else 404.
    std::function<bool(const std::string& path)> known;
    // The answer to GET on a known route; `query` is what follows '?'
    // (empty without one). Called on the connections' threads, several at
    // once.
    std::function<HttpAnswer(const std::string& path, const std::string& query)> answer;
};

struct HttpLimits {
    std::size_t headerBytes = 8192;    // request line and fields together
    std::size_t targetBytes = 2048;    // the request line's target
    std::size_t connections = 128;     // at once; the longest idle gives way to a new one
    unsigned idleSeconds = 30;         // a keep-alive connection that sends nothing
    unsigned headerSeconds = 10;       // from a request's first byte to its last header line
    unsigned writeSeconds = 10;        // for a client to take an answer
    // The system's send buffer of each connection: what it holds of answers
    // that a client has not read, beyond which that client's writes wait.
    std::size_t sendBufferBytes = 64 * 1024;
};

// Where to listen, as --listen gives it: "127.0.0.1:9184", "[::1]:9184",
// "localhost:9184". Port 0: one the system picks.
struct ListenAddress {
    std::string host;  // the address as typed, "localhost" made 127.0.0.1
    unsigned short port = 0;
    bool loopback = true;
};
// Throws hwtools::UsageError for text that is no address and port.
ListenAddress ParseListenAddress(const std::string& text);

class HttpServer {
public:
    enum class ListenResult { Listening, InUse, Failed };

    HttpServer(HttpRoutes routes, HttpLimits limits, std::function<void(const std::string&)> log);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds and listens. InUse: another socket has the port, or the system
    // keeps it (WSAEADDRINUSE, WSAEACCES); `error` says it either way.
    ListenResult Listen(const ListenAddress& address, std::string& error);
    // The port listened on (the system's pick for port 0).
    unsigned short Port() const;
    // Serves until Stop: accepts on the calling thread, and serves each
    // connection on a thread of its own (threads are kept a while for the
    // next ones). Returns when every connection has ended.
    void Run();
    // From any thread.
    void Stop();
    std::uint64_t Answered() const;

    struct Impl;  // http_server.cpp's, with the connections it serves

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace sensorhost
