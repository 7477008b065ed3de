/*
 * Takes apart the target and host text of an HTTP request by scanning string views, and judges
 * whether a host names the local machine. A target splits into path, query and authority; the
 * query lookups then walk such a query pair by pair without decoding anything. The host checks
 * share one splitter that parts host from port: a syntax check comes first, and the loopback test
 * builds on it. Nothing here keeps state or resolves a name, so every answer rests on the
 * characters alone.
 */
#include "common/request_target.h"

#include <algorithm>

namespace hwtools {

// Accepts a path ("/a?b=1") or an absolute URL with a lowercase scheme; other forms, such as "*"
// or an empty target, give nullopt. The authority stays empty for a plain path, and an absent
// query reads the same as an empty one.
std::optional<RequestTarget> SplitTarget(std::string_view target) {
    std::string_view authority;
    for (const std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
        if (target.substr(0, scheme.size()) == scheme) {
            const std::size_t slash = target.find_first_of("/?", scheme.size());
            // Taken before `target` is cut down to its path below, since both are views of the
            // same text.
            authority = target.substr(scheme.size(), slash == std::string_view::npos ? std::string_view::npos
                                                                                     : slash - scheme.size());
            target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
            if (target.front() == '?') {
                return RequestTarget{"/", std::string(target.substr(1)), std::string(authority)};
            }
            break;
        }
    }
    if (target.empty() || target.front() != '/') {
        return std::nullopt;
    }
    const std::size_t mark = target.find('?');
    if (mark == std::string_view::npos) {
        return RequestTarget{std::string(target), {}, std::string(authority)};
    }
    return RequestTarget{std::string(target.substr(0, mark)), std::string(target.substr(mark + 1)),
                         std::string(authority)};
}

// The first pair with a "=" wins: "a&a=1&a=2" gives "1" for "a". "a=" gives an empty string, which
// differs from nullopt; the value is returned as written, escapes included.
std::optional<std::string> QueryValue(std::string_view query, std::string_view name) {
    std::size_t start = 0;
    // `<=` lets an empty last pair be looked at; after the last pair `start` is size + 1, which
    // ends the loop.
    while (start <= query.size()) {
        const std::size_t end = std::min(query.find('&', start), query.size());
        const std::string_view pair = query.substr(start, end - start);
        if (pair.size() > name.size() && pair.substr(0, name.size()) == name && pair[name.size()] == '=') {
            return std::string(pair.substr(name.size() + 1));
        }
        start = end + 1;
    }
    return std::nullopt;
}

bool QueryNames(std::string_view query, std::string_view name) {
    std::size_t start = 0;
    while (start <= query.size()) {
        const std::size_t end = std::min(query.find('&', start), query.size());
        const std::string_view pair = query.substr(start, end - start);
        // The size comparison comes first so that a bare "name" is accepted without indexing past
        // its end.
        if (pair.substr(0, name.size()) == name && (pair.size() == name.size() || pair[name.size()] == '=')) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameWord(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i])) {
            return false;
        }
    }
    return true;
}

// The host of a Host value, without its port: "[::1]" keeps its brackets.
std::string_view HostPart(std::string_view value, std::string_view& port, bool& hasPort) {
    std::size_t end = 0;
    if (!value.empty() && value.front() == '[') {
        end = value.find(']');
        // Without a "]" the whole value becomes the host, which IsIpLiteral then refuses.
        end = end == std::string_view::npos ? value.size() : end + 1;
    } else {
        end = std::min(value.find(':'), value.size());
    }
    // Whatever follows the host counts as a port here, even "[::1]x80"; IsHostValue checks that
    // the character skipped is a colon.
    hasPort = end < value.size();
    port = hasPort ? value.substr(end + 1) : std::string_view();
    return value.substr(0, end);
}

// A reg-name or an IPv4 address: RFC 3986's unreserved characters,
// sub-delimiters and percent-encoded bytes.
bool IsRegName(std::string_view host) {
    for (std::size_t i = 0; i < host.size(); ++i) {
        const char c = host[i];
        if (c == '%') {
            if (i + 2 >= host.size() || !IsHex(host[i + 1]) || !IsHex(host[i + 2])) {
                return false;
            }
            // With the loop's own step this passes all three characters of the escape.
            i += 2;
            continue;
        }
        const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alpha && !IsDigit(c) && std::string_view("-._~!$&'()*+,;=").find(c) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

// "[...]": an IPv6 address (hexadecimal groups, colons, an IPv4 tail) or
// an IPvFuture ("[v1.x]"), by their characters.
bool IsIpLiteral(std::string_view host) {
    // Three characters at least, so that `inside` has a first one to look at.
    if (host.size() < 3 || host.front() != '[' || host.back() != ']') {
        return false;
    }
    const std::string_view inside = host.substr(1, host.size() - 2);
    if (inside.front() == 'v' || inside.front() == 'V') {
        const std::size_t dot = inside.find('.');
        return dot != std::string_view::npos && dot > 1 && dot + 1 < inside.size() &&
               std::all_of(inside.begin() + 1, inside.begin() + static_cast<std::ptrdiff_t>(dot), IsHex) &&
               IsRegName(inside.substr(dot + 1)) && inside.find('%') == std::string_view::npos;
    }
    return inside.find(':') != std::string_view::npos &&
           std::all_of(inside.begin(), inside.end(), [](char c) { return IsHex(c) || c == ':' || c == '.'; });
}

// 127.x.y.z: four decimal parts of one to three digits, at most 255.
bool IsLoopbackV4(std::string_view host) {
    int parts = 0;
    unsigned first = 0;
    std::size_t at = 0;
    for (;;) {
        const std::size_t dot = std::min(host.find('.', at), host.size());
        const std::string_view part = host.substr(at, dot - at);
        // Three digits at most keep `value` within 999; a trailing dot leaves an empty part and is
        // refused.
        if (part.empty() || part.size() > 3 || !std::all_of(part.begin(), part.end(), IsDigit)) {
            return false;
        }
        unsigned value = 0;
        for (const char c : part) {
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        if (value > 255) {
            return false;
        }
        first = parts++ == 0 ? value : first;
        if (dot == host.size()) {
            break;
        }
        at = dot + 1;
    }
    // Short forms such as "127.1" fail on the count of parts.
    return parts == 4 && first == 127;
}

}  // namespace

bool IsHostValue(std::string_view value) {
    std::string_view port;
    bool hasPort = false;
    const std::string_view host = HostPart(value, port, hasPort);
    // "localhost:" passes, its port being empty; a bare "::1" splits at its first colon, leaving
    // ":1" as port, and fails.
    if ((hasPort && value[host.size()] != ':') || !std::all_of(port.begin(), port.end(), IsDigit)) {
        return false;
    }
    // An empty host is what a target without an authority sends.
    return host.empty() || (host.front() == '[' ? IsIpLiteral(host) : IsRegName(host));
}

bool IsLoopbackHost(std::string_view value) {
    // Needed first, as HostPart alone would take "[::1]" out of "[::1]x80". An empty host passes
    // this check but matches no loopback name below.
    if (!IsHostValue(value)) {
        return false;
    }
    std::string_view port;
    bool hasPort = false;
    const std::string_view host = HostPart(value, port, hasPort);
    return SameWord(host, "localhost") || SameWord(host, "localhost.") || host == "[::1]" ||
           host == "[0:0:0:0:0:0:0:1]" || IsLoopbackV4(host);
}

}  // namespace hwtools
