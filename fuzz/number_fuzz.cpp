// The module's number grammar, and the tools' strict one, on any text. The
// two must agree: a text that the strict grammar takes whole is a number the
// module reads the same.
#include <cmath>
#include <cstdint>
#include <cstdlib>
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
    hwtools::ParseInteger(terminated, -1000, 1000);
    return 0;
}
