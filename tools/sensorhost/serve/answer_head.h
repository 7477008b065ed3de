// The status line and fields that go before an answer's body, written
// straight into a buffer that a connection keeps from answer to answer:
// a scrape then costs no allocation and no field list of its own.
// Platform-neutral; serve_test holds it to Beast's serializer, whose bytes
// serve's answers have always had.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sensorhost {

struct AnswerHead {
    unsigned status = 200;
    std::string_view reason;  // "OK", as Beast spells each status
    unsigned version = 11;    // 10 or 11
    std::string_view contentType;  // empty: none
    // More fields, each of which takes the place of an earlier one of its
    // name (case aside) and goes last. None may be Connection or
    // Content-Length: those two are the server's.
    const std::vector<std::pair<std::string, std::string>>* more = nullptr;
    std::size_t contentLength = 0;
    bool keepAlive = false;
};

// Replaces `out` with the head; its capacity stays for the next.
void WriteAnswerHead(const AnswerHead& head, std::string& out);

}  // namespace sensorhost
