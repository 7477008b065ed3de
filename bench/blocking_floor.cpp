// The platform's floor for serve: the least a Winsock server can do to
// answer keep-alive requests, a thread per connection and blocking calls,
// with a body of the size it is told (serve_bench gives /metrics's). It
// parses nothing beyond the blank line that ends a request and keeps no
// limit, so that what serve costs beyond it is serve's own.
//
//   hwsensors_blocking_floor.exe BODY_BYTES
//
// Listens on 127.0.0.1 at a port the system picks, prints
// "floor: listening on PORT" and answers until it is ended.
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

std::string answer;

void Serve(SOCKET client) {
    std::string buffer;
    char chunk[16384];
    for (;;) {
        const int got = recv(client, chunk, sizeof(chunk), 0);
        if (got <= 0) {
            break;
        }
        buffer.append(chunk, static_cast<std::size_t>(got));
        std::size_t end;
        bool failed = false;
        while ((end = buffer.find("\r\n\r\n")) != std::string::npos) {
            buffer.erase(0, end + 4);
            if (send(client, answer.data(), static_cast<int>(answer.size()), 0) != static_cast<int>(answer.size())) {
                failed = true;
                break;
            }
        }
        if (failed || buffer.size() > 65536) {
            break;
        }
    }
    closesocket(client);
}

}  // namespace

int main(int argc, char** argv) {
    const long bytes = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 0;
    if (argc != 2 || bytes < 0 || bytes > (1L << 24)) {
        std::fprintf(stderr, "usage: hwsensors_blocking_floor BODY_BYTES\n");
        return 2;
    }
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) {
        return 1;
    }
    answer = "HTTP/1.1 200 OK\r\nServer: floor\r\nContent-Type: text/plain; version=0.0.4; charset=utf-8\r\n"
             "Content-Length: " + std::to_string(bytes) + "\r\n\r\n" + std::string(static_cast<std::size_t>(bytes), 'x');
    const SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof(address);
    if (listener == INVALID_SOCKET || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(listener, SOMAXCONN) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::fprintf(stderr, "floor: cannot listen (error %d)\n", WSAGetLastError());
        return 1;
    }
    std::printf("floor: listening on %u\n", ntohs(address.sin_port));
    std::fflush(stdout);
    for (;;) {
        const SOCKET client = accept(listener, nullptr, nullptr);
        if (client == INVALID_SOCKET) {
            continue;  // a connection reset before it was taken
        }
        const BOOL on = TRUE;
        setsockopt(client, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof(on));
        std::thread(Serve, client).detach();
    }
}
