// The module's configuration reader on any text: every value it indexes is
// copied as the module copies it, the reader's account of each line agrees
// with its index, and the extension rule runs on the text as a path.
#include <cstdint>
#include <cstring>
#include <vector>

#include "catalog/profile_text.h"

namespace {

struct Seen {
    const hwsensors::ProfileIndex* index;
    std::size_t lastLine;
    std::size_t keysRead;
};

void Check(bool holds) {
    if (!holds) {
        __builtin_trap();
    }
}

// Each line the reader reports is later than the one before; a line it says
// the module reads is the one the index holds, and a shadowed line names a
// line read before it.
void CheckLine(const hwsensors::ProfileLine& line, void* context) noexcept {
    auto& seen = *static_cast<Seen*>(context);
    const hwsensors::ProfileIndex& index = *seen.index;
    Check(line.number > seen.lastLine);
    seen.lastLine = line.number;
    using Use = hwsensors::ProfileLineUse;
    if (line.kind == hwsensors::ProfileLine::Kind::Section) {
        Check(line.use == Use::Read || line.use == Use::UnknownSection || line.use == Use::SecondSection);
        Check((line.section < 0) == (line.use == Use::UnknownSection));
        if (line.use == Use::Read) {
            Check(index.sectionLines[line.section] == line.number);
        } else if (line.use == Use::SecondSection) {
            Check(index.sectionLines[line.section] == line.firstLine && line.firstLine < line.number);
        }
        return;
    }
    Check(line.use != Use::UnknownSection && line.use != Use::SecondSection);
    const bool inRead = line.use == Use::Read || line.use == Use::UnknownKey || line.use == Use::SecondKey;
    Check(inRead == (line.section >= 0));
    Check((line.key >= 0) == (line.use == Use::Read || line.use == Use::SecondKey));
    if (line.key >= 0) {
        const hwsensors::ProfileValue& value = index.values[line.section][line.key];
        if (line.use == Use::Read) {
            Check(value.line == line.number && value.text == line.value && value.length == line.valueLength);
            ++seen.keysRead;
        } else {
            Check(value.line == line.firstLine && line.firstLine < line.number);
        }
    }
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
    std::size_t keysHeld = 0;
    for (const auto& section : index.values) {
        for (const auto& value : section) {
            hwsensors::ProfileChar out[256];
            const std::size_t n = hwsensors::CopyProfileValue(value, fallback, out, 256);
            Check(n <= 255 && out[n] == 0);
            Check(value.text == nullptr || value.line != 0);
            keysHeld += value.line != 0 ? 1 : 0;
        }
    }

    // The same text scanned again, line by line, gives the same index.
    hwsensors::ProfileIndex again;
    Seen seen{&again, 0, 0};
    hwsensors::IndexProfile(text.data(), text.size(), again, CheckLine, &seen);
    Check(std::memcmp(&index, &again, sizeof index) == 0);
    Check(seen.keysRead == keysHeld);

    std::vector<hwsensors::ProfileChar> path(text);
    path.resize(path.size() + 1, 0);
    const hwsensors::ProfileChar cfg[] = {'.', 'c', 'f', 'g', 0};
    const std::size_t capacity = path.size() + (size % 7);
    path.resize(capacity, 0);
    hwsensors::ReplaceExtension(path.data(), capacity, cfg);
    return 0;
}
