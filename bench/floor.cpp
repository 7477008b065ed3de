#include "floor.h"

#include <cstdio>
#include <cstring>

#include "block/sensor_block.h"
#include "hwsensors_block.h"

// Each floor is the least work its export must do, written from the
// interface alone and not from the module's code (it borrows only the types
// that make a misaligned load well-defined): what no implementation can
// avoid, with every fact it needs worked out beforehand.
namespace {

struct Described {
    char name[32];
    std::size_t nameBytes;  // with the terminator
    char unit[4];
    std::size_t unitBytes;
    float minLimit, maxLimit, gridDim;
};

const volatile hwsensors::UnalignedInt32* readings[96];  // where each source's reading lies
double scales[96];                                       // what its reading is divided by
Described described[96];
const std::uint8_t* block = nullptr;

}  // namespace

// Where a body of a few instructions lies weighs on a call beside its work,
// and that must not decide the comparison either way. Each floor starts a
// 64-byte line, as each export of the module does (one that straddles a line
// costs each call a further fetch), and the floors live in a DLL of their
// own, as far from the calling loop as the module is: on this machine's AMD
// EPYC, busy, a call to a target within some megabytes of the caller now and
// then runs at 1.5 to 2 ns where the same code gigabytes away, where a
// host's call into the module goes, stays at 2.3 or more.
#define FLOOR_ENTRY __attribute__((noinline, aligned(64)))

extern "C" void HWSENSORS_CALL FloorPrepare(const std::uint8_t* view) {
    block = view;
    const HwsensorsKind order[] = {HWSENSORS_TEMPERATURE, HWSENSORS_VOLTAGE, HWSENSORS_FAN};
    for (int i = 0; i < 96; ++i) {
        const HwsensorsKind kind = order[i / 32];
        const auto slot = static_cast<unsigned>(i % 32);
        // The block's slots are 2 modulo 4: only a type of alignment 1 may
        // point there. x86 reads them with the same one load all the same.
        readings[i] = reinterpret_cast<const volatile hwsensors::UnalignedInt32*>(
            view + hwsensors_block_reading_offset(kind, slot));
        scales[i] = hwsensors_block_scale(kind);
        Described& d = described[i];
        std::snprintf(d.name, sizeof d.name, "Sensor name %d", i);
        d.nameBytes = std::strlen(d.name) + 1;
        const char* unit = kind == HWSENSORS_TEMPERATURE ? "\xB0" "C" : kind == HWSENSORS_VOLTAGE ? "V" : "RPM";
        std::memcpy(d.unit, unit, std::strlen(unit) + 1);
        d.unitBytes = std::strlen(unit) + 1;
        d.minLimit = -50, d.maxLimit = 90, d.gridDim = 10;
    }
}

// One read from the live block and one division.
extern "C" FLOOR_ENTRY double HWSENSORS_CALL FloorData(std::int32_t index) {
    return static_cast<double>(*readings[index]) / scales[index];
}

// Three reads from the live block, each taken as at most the slots of its
// kind (a host is promised no more than 32 of a kind, whatever the producer
// writes), and their sum.
extern "C" FLOOR_ENTRY std::int32_t HWSENSORS_CALL FloorCount(void) {
    const auto count = [](std::size_t offset) {
        const std::uint32_t n = *reinterpret_cast<const volatile hwsensors::UnalignedUInt16*>(block + offset);
        return n < HWSENSORS_SLOTS_PER_KIND ? n : std::uint32_t{HWSENSORS_SLOTS_PER_KIND};
    };
    return static_cast<std::int32_t>(count(HWSENSORS_BLOCK_TEMP_COUNT) + count(HWSENSORS_BLOCK_FAN_COUNT) +
                                     count(HWSENSORS_BLOCK_VOLT_COUNT));
}

// The name and the unit with their terminators, whose lengths are known, and
// four stores.
extern "C" FLOOR_ENTRY std::int32_t HWSENSORS_CALL FloorDesc(std::int32_t index, SourceDesc* desc) {
    const Described& d = described[index];
    std::memcpy(desc->name, d.name, d.nameBytes);
    std::memcpy(desc->unit, d.unit, d.unitBytes);
    desc->maxLimit = d.maxLimit;
    desc->minLimit = d.minLimit;
    desc->gridDim = d.gridDim;
    desc->fixedWord = 32;
    return 1;
}

