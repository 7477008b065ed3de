/*
 * Multiplies each default wait by one factor, read from the environment at the first call and kept
 * in a static from then on.
 */
#include "common/test_waits.h"

#include <windows.h>

#include <iterator>

#include "common/numbers.h"

namespace hwtools {
namespace {

double ReadScale() {
    char text[64];
    const DWORD n = GetEnvironmentVariableA(TestWaitScaleVariable, text, static_cast<DWORD>(std::size(text)));
    // GetEnvironmentVariableA gives 0 for an unset or empty variable and the size needed when the
    // buffer is too small; neither leaves text to parse.
    if (n == 0 || n >= std::size(text)) {
        return 1.0;
    }
    const auto scale = ParseNumber(std::string_view(text, n));
    return scale && *scale > 0.0 && *scale <= 1.0 ? *scale : 1.0;
}

}  // namespace

double FixedWaitMs(double defaultMs) {
    static const double scale = ReadScale();
    return defaultMs * scale;
}

}  // namespace hwtools
