// The module's number grammar, and the tools' strict one, on any text. The
// two must agree: a text that the strict grammar takes whole is a number the
// module reads the same. The decimal that a number's text spells, for exact
// sums, is the number that text reads as. A chart's coordinate formatter
// writes what to_chars writes to one place, for any double.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "catalog/number_text.h"
#include "common/numbers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string terminated = text.substr(0, text.find('\0'));
    const double module = hwsensors::ParseNumberText(terminated.c_str());
    if (const auto strict = hwtools::ParseNumber(terminated)) {
        if (!(module == *strict || (std::isnan(module) && std::isnan(*strict)))) {
            std::abort();
        }
    }
    if (const auto strict = hwtools::ParseNumber(text)) {
        const hwtools::ExactDecimal d = hwtools::ExactDecimalOf(text);
        if (d.decimals >= 0) {
            if (d.decimals > hwtools::MaxExactDecimals) {
                std::abort();
            }
            const std::string spelled = std::to_string(d.mantissa < 0 ? -d.mantissa : d.mantissa) + "e-" +
                                        std::to_string(d.decimals);
            double value = 0;
            std::from_chars(spelled.data(), spelled.data() + spelled.size(), value);
            value = d.mantissa < 0 ? -value : value;
            if (!(value == *strict && (d.mantissa == 0 || std::signbit(value) == std::signbit(*strict)))) {
                std::abort();
            }
        }
    }
    hwtools::ParseInteger(terminated, -1000, 1000);
    if (size >= sizeof(double)) {
        double any = 0;
        std::memcpy(&any, data, sizeof any);
        if (std::isfinite(any)) {
            for (const double v : {any, std::fabs(std::fmod(any, 100000.0)), std::nearbyint(std::fabs(any) * 20) / 20}) {
                char expected[400];
                const auto r = std::to_chars(expected, expected + sizeof expected, v, std::chars_format::fixed, 1);
                std::string written;
                hwtools::AppendTenths(written, v);
                if (r.ec == std::errc() && written != std::string(expected, r.ptr)) {
                    std::abort();
                }
            }
        }
    }
    return 0;
}
