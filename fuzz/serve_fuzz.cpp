// What serve makes of outside input, on any bytes: a request's target and
// its query, a Host field's value, and the label values and sample values of /metrics, whose one
// bad byte would take a whole target down in Prometheus.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/exposition.h"
#include "common/request_target.h"
#include "support/utf8_oracle.h"

namespace {

// Well-formed UTF-8 with no control character (C0, DEL, C1), where every
// backslash starts one of the three escapes and no quote stands alone.
bool IsSafeLabelValue(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7F || c == '"') {
            return false;
        }
        if (c == '\\') {
            if (i + 1 >= s.size() || (s[i + 1] != '\\' && s[i + 1] != '"' && s[i + 1] != 'n')) {
                return false;
            }
            i += 2;
            continue;
        }
        char32_t point = 0;
        const std::size_t n = hwtest::DecodedUtf8(s, i, point);
        if (n == 0 || hwtest::IsControlPoint(point)) {
            return false;
        }
        i += n;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (!IsSafeLabelValue(hwtools::LabelValue(text))) {
        std::abort();
    }
    if (const auto t = hwtools::SplitTarget(text)) {
        if (t->path.empty() || t->path.front() != '/' || t->path.find('?') != std::string::npos ||
            t->path.size() + t->query.size() > text.size()) {
            std::abort();
        }
        if (const auto v = hwtools::QueryValue(t->query, "seconds")) {
            if (v->size() >= t->query.size() || !hwtools::QueryNames(t->query, "seconds")) {
                std::abort();
            }
        }
        if (t->authority.size() + t->path.size() + t->query.size() > text.size() ||
            t->authority.find_first_of("/?") != std::string::npos) {
            std::abort();
        }
    }
    // A Host value: a loopback name is a valid value, and a valid one holds
    // no byte that a field may not (controls, blanks, non-ASCII).
    if (hwtools::IsLoopbackHost(text) && !hwtools::IsHostValue(text)) {
        std::abort();
    }
    if (hwtools::IsHostValue(text)) {
        for (const char c : text) {
            const auto u = static_cast<unsigned char>(c);
            if (u <= 0x20 || u >= 0x7F || c == '/' || c == '?' || c == '#' || c == '@') {
                std::abort();
            }
        }
    }
    // Any double's text reads back as the same double.
    if (size >= sizeof(double)) {
        double value;
        std::memcpy(&value, data, sizeof value);
        const std::string shown = hwtools::SampleValue(value);
        if (std::isnan(value)) {
            if (shown != "NaN") {
                std::abort();
            }
        } else if (std::isinf(value)) {
            if (shown != (value > 0 ? "+Inf" : "-Inf")) {
                std::abort();
            }
        } else if (std::strtod(shown.c_str(), nullptr) != value) {
            std::abort();
        }
    }
    return 0;
}
