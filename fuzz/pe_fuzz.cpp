// The PE parser that sensorhost and the tests use, on any bytes.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "pe/pe_image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    hwsupport::PeMachine(bytes);
    try {
        const hwsupport::PeImage image = hwsupport::ParsePeImage(bytes);
        // Every name, with its terminator, stands in the file once: what the
        // parser copies never outgrows its input.
        std::size_t copied = 0, entries = 0;
        for (const auto& e : image.exports) {
            copied += e.name.size() + 1;
        }
        for (const auto& dll : image.imports) {
            copied += dll.size() + 1;
        }
        for (const auto& functions : image.importedNames) {
            entries += functions.size();
            for (const auto& f : functions) {
                copied += f[0] == '#' ? 0 : f.size() + 1;
            }
        }
        if (copied > size || entries > size / 4 + 1) {
            __builtin_trap();
        }
    } catch (const std::runtime_error&) {
    }
    return 0;
}
