// HTTP from a test's side, over Winsock: requests written by hand, answers
// read by their Content-Length, and connections that can be held, fed
// slowly or closed by the server.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cctype>
#include <map>
#include <optional>
#include <string>

namespace hwtest {

struct Winsock {
    Winsock() {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~Winsock() { WSACleanup(); }
};
// Being inline, this is one object shared by all files that include the header. Its constructor
// starts Winsock during static initialisation and its destructor ends it at exit, so a Connection
// should not outlive main.
inline const Winsock winsock;

// A default Response has status 0, which is how the functions below report that no usable answer
// came.
struct Response {
    int status = 0;  // 0: no answer
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    std::string raw;

    std::string Header(const std::string& name) const {
        const auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

// An answer's head and, when `withBody`, as much of its body as
// Content-Length says; nullopt while `text` does not hold all of that.
inline std::optional<Response> ParseResponse(const std::string& text, bool withBody, std::size_t* used = nullptr) {
    const std::size_t end = text.find("\r\n\r\n");
    if (end == std::string::npos) {
        return std::nullopt;
    }
    Response r;
    // Keeping the last field's own line break means that each line in head ends in one, so the
    // searches below always find an end.
    const std::string head = text.substr(0, end + 2);
    std::size_t line = head.find("\r\n");
    const std::string status = head.substr(0, line);
    // A malformed status line yields status 0 rather than nullopt, since waiting for more bytes
    // could not mend it. The 12 characters cover "HTTP/1.1 200", whose code starts at position 9.
    if (status.rfind("HTTP/1.", 0) != 0 || status.size() < 12) {
        return Response{};
    }
    r.status = std::stoi(status.substr(9, 3));
    for (std::size_t at = line + 2; at < head.size(); at = line + 2) {
        line = head.find("\r\n", at);
        const std::string field = head.substr(at, line - at);
        const std::size_t colon = field.find(':');
        std::string name = field.substr(0, colon);
        for (char& c : name) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        // Only leading spaces are dropped from the value, and a name that comes twice keeps its
        // last value.
        r.headers[name] = field.substr(field.find_first_not_of(' ', colon + 1));
    }
    const std::size_t length = withBody && r.headers.count("content-length") ? std::stoul(r.headers["content-length"]) : 0;
    // The 4 is the blank line's "\r\n\r\n". With end at 100 and a Content-Length of 5, the answer
    // is complete at 109 bytes; anything after that belongs to the next answer.
    if (text.size() < end + 4 + length) {
        return std::nullopt;
    }
    r.body = text.substr(end + 4, length);
    r.raw = text.substr(0, end + 4 + length);
    if (used != nullptr) {
        *used = end + 4 + length;
    }
    return r;
}

// Owns one socket to the local machine and closes it when destroyed, which is why it cannot be
// copied. Bytes flow from Receive into pending_, and Read takes whole answers off its front, so
// several answers may follow each other on one connection.
class Connection {
public:
    explicit Connection(unsigned short port) : socket_(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(0x7F000001);  // 127.0.0.1
        // A refused connection does not throw; callers ask Connected() before they send.
        connected_ = ::connect(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        const DWORD timeout = 30000;  // bounds a wait for an answer that never comes
        setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
        setsockopt(socket_, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    }
    ~Connection() { closesocket(socket_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool Connected() const { return connected_; }

    bool Send(const std::string& bytes) {
        std::size_t done = 0;
        // A send may accept only part of the bytes, so the loop goes on from where the last one
        // stopped.
        while (done < bytes.size()) {
            const int n = ::send(socket_, bytes.data() + done, static_cast<int>(bytes.size() - done), 0);
            if (n <= 0) {
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    // One answer; a HEAD's has no body whatever its Content-Length says.
    Response Read(bool withBody = true) {
        for (;;) {
            std::size_t used = 0;
            // Parsing comes before receiving because one receive may have brought two answers; the
            // second is then served from pending_ without touching the socket.
            if (const auto r = ParseResponse(pending_, withBody, &used)) {
                pending_.erase(0, used);
                return *r;
            }
            if (!Receive()) {
                // On a close, an error or a timeout, the incomplete bytes are handed over in raw
                // with status 0.
                return Response{0, {}, {}, pending_};
            }
        }
    }

    // Whether the server closed the connection (after what it still sent).
    bool ClosedByServer() {
        // What still arrives is kept in pending_. A server that stays silent with the connection
        // open ends the loop by the 30-second timeout, and the result is then false.
        while (Receive()) {
        }
        return closed_;
    }

private:
    bool Receive() {
        char buffer[16384];
        const int n = ::recv(socket_, buffer, sizeof buffer, 0);
        if (n <= 0) {
            // 0 is an orderly close, and a reset also counts as closed; a timeout is neither.
            closed_ = n == 0 || WSAGetLastError() == WSAECONNRESET;
            return false;
        }
        pending_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    SOCKET socket_;
    bool connected_ = false;
    bool closed_ = false;
    std::string pending_;
};

// `more` holds whole header lines, each with its own "\r\n", because the blank line that ends the
// head is added straight after it.
inline std::string Request(const std::string& method, const std::string& target, const std::string& more = "") {
    return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + more + "\r\n";
}

// Opens a connection for this request alone and closes it on return; a failed connect or send
// gives status 0.
inline Response Exchange(unsigned short port, const std::string& request, bool withBody = true) {
    Connection c(port);
    if (!c.Connected() || !c.Send(request)) {
        return {};
    }
    return c.Read(withBody);
}

inline Response Get(unsigned short port, const std::string& target) { return Exchange(port, Request("GET", target)); }

}  // namespace hwtest
