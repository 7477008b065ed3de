#include "sensorhost/serve/answer_head.h"

#include <array>
#include <charconv>

namespace sensorhost {
namespace {

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// The server's own fields come first in this order; a further field of the
// same name replaces one and is written in its own place, later.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> Fixed{{
    {"Server", "sensorhost"},
    {"Cache-Control", "no-store"},
    {"X-Content-Type-Options", "nosniff"},
}};

void Field(std::string& out, std::string_view name, std::string_view value) {
    out.append(name);
    out.append(": ");
    out.append(value);
    out.append("\r\n");
}

}  // namespace

void WriteAnswerHead(const AnswerHead& head, std::string& out) {
    out.clear();
    out.append(head.version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ");
    char number[24];
    auto done = std::to_chars(number, number + sizeof number, head.status);
    out.append(number, done.ptr);
    out.push_back(' ');
    out.append(head.reason);
    out.append("\r\n");

    const auto& more = head.more;
    // Whether a field of `name` comes later in `more` than place `from`,
    // and so takes this one's place.
    const auto replacedAfter = [&](std::string_view name, std::size_t from) {
        if (more == nullptr) {
            return false;
        }
        for (std::size_t i = from; i < more->size(); ++i) {
            if (SameName((*more)[i].first, name)) {
                return true;
            }
        }
        return false;
    };
    for (const auto& [name, value] : Fixed) {
        if (!replacedAfter(name, 0)) {
            Field(out, name, value);
        }
    }
    if (!head.contentType.empty() && !replacedAfter("Content-Type", 0)) {
        Field(out, "Content-Type", head.contentType);
    }
    if (more != nullptr) {
        for (std::size_t i = 0; i < more->size(); ++i) {
            if (!replacedAfter((*more)[i].first, i + 1)) {
                Field(out, (*more)[i].first, (*more)[i].second);
            }
        }
    }
    done = std::to_chars(number, number + sizeof number, head.contentLength);
    Field(out, "Content-Length", std::string_view(number, static_cast<std::size_t>(done.ptr - number)));
    // What a connection's end or its keeping needs said in the version.
    if (head.version == 10 && head.keepAlive) {
        Field(out, "Connection", "keep-alive");
    } else if (head.version != 10 && !head.keepAlive) {
        Field(out, "Connection", "close");
    }
    out.append("\r\n");
}

}  // namespace sensorhost
