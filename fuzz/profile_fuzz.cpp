// The module's configuration reader on any text: every value it indexes is
// copied as the module copies it, and the extension rule runs on the text as
// a path.
#include <cstdint>
#include <cstring>
#include <vector>

#include "catalog/profile_text.h"

namespace {

void CountLine(const hwsensors::ProfileLine& line, void* context) noexcept {
    *static_cast<std::size_t*>(context) += line.nameLength + line.valueLength;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Two bytes a character, as a UTF-16 file holds them.
    std::vector<hwsensors::ProfileChar> text(size / 2);
    for (std::size_t i = 0; i < text.size(); ++i) {
        text[i] = static_cast<hwsensors::ProfileChar>(data[2 * i] | (data[2 * i + 1] << 8));
    }
    hwsensors::ProfileIndex index;
    hwsensors::IndexProfile(text.data(), text.size(), index);
    const hwsensors::ProfileChar fallback[] = {'d', 'e', 'f', 0};
    for (const auto& section : index.values) {
        for (const auto& value : section) {
            hwsensors::ProfileChar out[256];
            const std::size_t n = hwsensors::CopyProfileValue(value, fallback, out, 256);
            if (n > 255 || out[n] != 0) {
                __builtin_trap();
            }
        }
    }
    std::size_t seen = 0;
    hwsensors::ScanProfile(text.data(), text.size(), CountLine, &seen);

    std::vector<hwsensors::ProfileChar> path(text);
    path.resize(path.size() + 1, 0);
    const hwsensors::ProfileChar cfg[] = {'.', 'c', 'f', 'g', 0};
    const std::size_t capacity = path.size() + (size % 7);
    path.resize(capacity, 0);
    hwsensors::ReplaceExtension(path.data(), capacity, cfg);
    return 0;
}
