#include "common/request_target.h"

#include <algorithm>

namespace hwtools {

std::optional<RequestTarget> SplitTarget(std::string_view target) {
    for (const std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
        if (target.substr(0, scheme.size()) == scheme) {
            const std::size_t slash = target.find_first_of("/?", scheme.size());
            target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
            if (target.front() == '?') {
                return RequestTarget{"/", std::string(target.substr(1))};
            }
            break;
        }
    }
    if (target.empty() || target.front() != '/') {
        return std::nullopt;
    }
    const std::size_t mark = target.find('?');
    if (mark == std::string_view::npos) {
        return RequestTarget{std::string(target), {}};
    }
    return RequestTarget{std::string(target.substr(0, mark)), std::string(target.substr(mark + 1))};
}

std::optional<std::string> QueryValue(std::string_view query, std::string_view name) {
    std::size_t start = 0;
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

}  // namespace hwtools
