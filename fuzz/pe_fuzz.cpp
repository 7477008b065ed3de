// The PE parser that sensorhost and the tests use, on any bytes.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "pe/pe_image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    hwsupport::PeMachine(bytes);
    try {
        hwsupport::ParsePeImage(bytes);
    } catch (const std::runtime_error&) {
    }
    return 0;
}
