// The three kinds of sensor and what the catalogue needs to know of each.
#pragma once

#include <cstdint>

#include "block/sensor_block.h"

namespace hwsensors {

// Catalogue order, which is not the block's order (temperature, fan, voltage).
enum class SourceKind : std::uint8_t { Temperature = 0, Voltage = 1, Fan = 2 };

inline constexpr SourceKind AllKinds[] = {SourceKind::Temperature, SourceKind::Voltage,
                                          SourceKind::Fan};

struct KindTraits {
    const char* section;
    const char* nameKeyPrefix;  // the key is this prefix and the slot in decimal
    char unit[4];               // Windows-1252 text, terminated
    std::int8_t divisor;
    const char* minLimitDefault;
    const char* maxLimitDefault;
    const char* gridDimDefault;
};

inline const KindTraits& TraitsOf(SourceKind kind) noexcept {
    static constexpr KindTraits traits[] = {
        {"TEMPS", "Temp", {'\xB0', 'C', '\0', '\0'}, 100, "-50.0", "90.0", "10.0"},
        {"VOLTS", "VIN", {'V', '\0', '\0', '\0'}, 100, "-15.0", "15.0", "2.5"},
        {"FANS", "FAN", {'R', 'P', 'M', '\0'}, 1, "1500.0", "4500.0", "100.0"},
    };
    return traits[static_cast<std::uint8_t>(kind)];
}

inline const volatile UnalignedUInt16& CountOf(const SensorBlock& block, SourceKind kind) noexcept {
    switch (kind) {
    case SourceKind::Temperature: return block.tempCount;
    case SourceKind::Voltage: return block.voltCount;
    case SourceKind::Fan: break;
    }
    return block.fanCount;
}

inline const volatile UnalignedInt32* SlotsOf(const SensorBlock& block, SourceKind kind) noexcept {
    switch (kind) {
    case SourceKind::Temperature: return block.temps;
    case SourceKind::Voltage: return block.volts;
    case SourceKind::Fan: break;
    }
    return block.fans;
}

}  // namespace hwsensors
