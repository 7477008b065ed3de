// The producer's shared block as this module reads it.
//
// The producer publishes its readings in a named file mapping; the module maps
// the first SensorBlockSize bytes read-only and never writes them. The three
// reading arrays start at offset 18, so their 32-bit elements sit at offsets
// that are 2 modulo 4: every access goes through the unaligned, volatile
// helpers below, which are re-read at every call because the producer
// rewrites the block behind our back.
//
// One plain load is not an atomic one. A misaligned 32-bit access that
// crosses a 32-byte boundary is split in two on AMD processors (measured on
// EPYC), and one that crosses a 64-byte cache line on Intel: offsets 30 mod 32
// of the page-aligned view, which are slots 3, 11, 19 and 27 of every reading
// array (11 and 27 on Intel). A read there that races the producer's write can
// return two halves of different readings. The block has no lock or sequence
// number to prevent it, and nothing bounds how often it happens: any call
// that overlaps a write of its slot may tear, the next one as well. What
// holds: every call reads the block afresh, so a read that overlaps no write
// returns the whole current reading, and a torn value is replaced at the
// host's next call that does not race. The halves are the low and the high 16
// bits: when the producer stores each reading with one 32-bit write, a torn
// value differs from both readings only where they differ in their high
// half, that is across zero or another multiple of 65536 (655.36 degrees or
// volts, 65536 RPM).
#pragma once

#include <cstddef>
#include <cstdint>

#include "hwsensors_block.h"

namespace hwsensors {

inline constexpr char SensorBlockName[] = HWSENSORS_BLOCK_NAME;
inline constexpr char GlobalSensorBlockName[] = HWSENSORS_GLOBAL_BLOCK_NAME;
inline constexpr std::size_t SensorBlockSize = HWSENSORS_BLOCK_SIZE;
inline constexpr std::uint16_t SlotsPerKind = HWSENSORS_SLOTS_PER_KIND;

// GCC honours a reduced alignment on a typedef: loads through these types are
// well-defined at any address.
typedef std::int32_t UnalignedInt32 __attribute__((aligned(1)));
typedef std::uint16_t UnalignedUInt16 __attribute__((aligned(1)));

#pragma pack(push, 1)
struct SensorBlock {
    std::uint8_t leadingBytes[12];  // the producer's own; never read here
    UnalignedUInt16 tempCount;
    UnalignedUInt16 fanCount;
    UnalignedUInt16 voltCount;
    UnalignedInt32 temps[SlotsPerKind];  // hundredths of a degree Celsius
    UnalignedInt32 fans[SlotsPerKind];   // revolutions per minute
    UnalignedInt32 volts[SlotsPerKind];  // hundredths of a volt
};
#pragma pack(pop)

static_assert(offsetof(SensorBlock, leadingBytes) == 0);
static_assert(offsetof(SensorBlock, tempCount) == 0x0C && HWSENSORS_BLOCK_TEMP_COUNT == 0x0C);
static_assert(offsetof(SensorBlock, fanCount) == 0x0E && HWSENSORS_BLOCK_FAN_COUNT == 0x0E);
static_assert(offsetof(SensorBlock, voltCount) == 0x10 && HWSENSORS_BLOCK_VOLT_COUNT == 0x10);
static_assert(offsetof(SensorBlock, temps) == 0x12 && HWSENSORS_BLOCK_TEMPS == 0x12);
static_assert(offsetof(SensorBlock, fans) == 0x92 && HWSENSORS_BLOCK_FANS == 0x92);
static_assert(offsetof(SensorBlock, volts) == 0x112 && HWSENSORS_BLOCK_VOLTS == 0x112);
static_assert(sizeof(SensorBlock) == 402);
static_assert(HWSENSORS_BLOCK_TEMPS + 4 * HWSENSORS_SLOTS_PER_KIND == HWSENSORS_BLOCK_FANS &&
              HWSENSORS_BLOCK_FANS + 4 * HWSENSORS_SLOTS_PER_KIND == HWSENSORS_BLOCK_VOLTS,
              "the reading arrays follow one another in the block's order of kinds");

// One 16-bit load from the live block.
inline std::uint16_t ReadCount(const volatile UnalignedUInt16& field) noexcept {
    return field;
}

// A count above the slots of its kind has nowhere to point: it is taken as
// SlotsPerKind so that no reading is ever taken from outside the kind's array.
inline std::uint32_t ReadClampedCount(const volatile UnalignedUInt16& field) noexcept {
    const std::uint32_t count = ReadCount(field);
    return count > SlotsPerKind ? SlotsPerKind : count;
}

// One 32-bit load from the live block.
inline std::int32_t ReadReading(const volatile UnalignedInt32* slot) noexcept {
    return *slot;
}

}  // namespace hwsensors
