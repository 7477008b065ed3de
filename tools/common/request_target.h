// What an HTTP request's target names, for serve's routes: its path and its
// query, and a value in that query. Platform-neutral: it reads what any
// client sends.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace hwtools {

struct RequestTarget {
    std::string path;   // starts with '/', holds no '?'
    std::string query;  // what follows the first '?', without it
    // The absolute form's host and port ("127.0.0.1:9184"), which stands
    // for the Host field's; empty in the origin form.
    std::string authority;
};

// The origin form ("/metrics?x=1") or the absolute form
// ("http://host:9184/metrics"), which a server must take too; nullopt for
// anything else ("*", "metrics", "").
std::optional<RequestTarget> SplitTarget(std::string_view target);

// The value of the first `name=...` of a query ("seconds=60&x"), as it
// stands (no percent-decoding: serve's values are numbers); nullopt
// without one.
std::optional<std::string> QueryValue(std::string_view query, std::string_view name);
// Whether the query names `name` at all, with a value or without ("seconds",
// "seconds=", "seconds=5").
bool QueryNames(std::string_view query, std::string_view name);

// A Host field's value as a server must take it: a host (a name, an IPv4
// address or a bracketed IPv6 one) and an optional ":port" of digits, or
// nothing at all (a target without an authority). False for anything else,
// which is answered 400.
bool IsHostValue(std::string_view value);
// Whether a Host value names this computer's loopback: localhost, an
// address of 127.0.0.0/8 or [::1], with or without a port, the name in any
// case. A server on loopback answers only such names: a web page whose own
// name was made to point at 127.0.0.1 (DNS rebinding) still sends its name.
bool IsLoopbackHost(std::string_view value);

}  // namespace hwtools
