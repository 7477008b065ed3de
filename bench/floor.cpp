#include "floor.h"

#include <cstring>
#include <string>

#include "block/sensor_block.h"

namespace floorbench {
namespace {

using hwsensors::UnalignedInt32;
using hwsensors::UnalignedUInt16;

struct Entry {
    char name[32];
    char unit[32];
    std::int8_t divisor;
    float minLimit, maxLimit, gridDim;
    const volatile UnalignedInt32* reading;
};

Entry entries[96];
const std::uint8_t* block = nullptr;

}  // namespace

void Prepare(const std::uint8_t* view) {
    block = view;
    for (int i = 0; i < 96; ++i) {
        Entry& e = entries[i];
        std::strcpy(e.name, ("Sensor name " + std::to_string(i)).c_str());
        std::strcpy(e.unit, i < 32 ? "\xB0" "C" : i < 64 ? "V" : "RPM");
        e.divisor = i < 64 ? 100 : 1;
        e.minLimit = -50, e.maxLimit = 90, e.gridDim = 10;
        const int kindOffset = i < 32 ? 18 : i < 64 ? 274 : 146;
        e.reading = reinterpret_cast<const volatile UnalignedInt32*>(view + kindOffset + 4 * (i % 32));
    }
}

// One index step, one unaligned 32-bit read, one division.
double Data(std::int32_t index) {
    const Entry& e = entries[index];
    return static_cast<double>(*e.reading) / static_cast<double>(e.divisor);
}

// The three count reads and their sum.
std::int32_t Count() {
    const auto* counts = reinterpret_cast<const volatile UnalignedUInt16*>(block + 12);
    return counts[0] + counts[1] + counts[2];
}

// Two copies up to the terminator and four stores.
std::int32_t Desc(std::int32_t index, SourceDesc* desc) {
    const Entry& e = entries[index];
    std::size_t i = 0;
    do {
        desc->name[i] = e.name[i];
    } while (e.name[i++] != '\0');
    i = 0;
    do {
        desc->unit[i] = e.unit[i];
    } while (e.unit[i++] != '\0');
    desc->maxLimit = e.maxLimit;
    desc->minLimit = e.minLimit;
    desc->gridDim = e.gridDim;
    desc->fixedWord = 32;
    return 1;
}

}  // namespace floorbench
