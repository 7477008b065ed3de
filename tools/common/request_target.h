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
};

// The origin form ("/metrics?x=1") or the absolute form
// ("http://host:9184/metrics"), which a server must take too; nullopt for
// anything else ("*", "metrics", "").
std::optional<RequestTarget> SplitTarget(std::string_view target);

// The value of the first `name=...` of a query ("seconds=60&x"), as it
// stands (no percent-decoding: serve's values are numbers); nullopt
// without one.
std::optional<std::string> QueryValue(std::string_view query, std::string_view name);

}  // namespace hwtools
