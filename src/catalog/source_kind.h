// The three kinds of sensor, and every fact about each of them that the
// module, the tools, the tests and the benchmark need: one table, so that a
// unit, a section name or a divisor is written down exactly once.
// Platform-neutral.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "block/sensor_block.h"

namespace hwsensors {

// Catalogue order, which is not the block's order (temperature, fan, voltage).
enum class SourceKind : std::uint8_t { Temperature = 0, Voltage = 1, Fan = 2 };

inline constexpr std::size_t KindCount = 3;

struct KindInfo {
    SourceKind kind;
    HwsensorsKind blockKind;         // the block's own order, from the producers' header: its
                                     // count and readings lie where that header's functions say
    const char* section;             // of the configuration file
    const char* nameKeyPrefix;       // the name key is this prefix and the slot in decimal
    const char* feedPrefix;          // sensorfeed's column and value names: temp0, volt2, fan1
    char ansiUnit[4];                // the unit as the module gives it: Windows-1252 bytes, terminated
    const char* utf8Unit;            // the same unit as every tool writes it, whatever the code page
    std::int8_t divisor;             // stored units per host unit
    const char* minLimitDefault;
    const char* maxLimitDefault;
    const char* gridDimDefault;
    const char* plural;              // plot --kind, and the tools' short word for the kind
    const char* title;               // a chart panel's heading
    const char* unitWords;           // the unit spelt out, for comments in written files
    const char* metricWord;          // the kind in metric names and in serve's JSON: "temperature"
    const char* baseUnit;            // its base unit as a metric name's suffix: "celsius"
};

inline constexpr KindInfo Kinds[KindCount] = {
    {SourceKind::Temperature, HWSENSORS_TEMPERATURE, "TEMPS", "Temp", "temp", {'\xB0', 'C', '\0', '\0'},
     "\xC2\xB0" "C", 100, "-50.0", "90.0", "10.0", "temps", "Temperatures", "degrees Celsius",
     "temperature", "celsius"},
    {SourceKind::Voltage, HWSENSORS_VOLTAGE, "VOLTS", "VIN", "volt", {'V', '\0', '\0', '\0'},
     "V", 100, "-15.0", "15.0", "2.5", "volts", "Voltages", "volts", "voltage", "volts"},
    {SourceKind::Fan, HWSENSORS_FAN, "FANS", "FAN", "fan", {'R', 'P', 'M', '\0'},
     "RPM", 1, "1500.0", "4500.0", "100.0", "fans", "Fans", "revolutions per minute", "fan", "rpm"},
};

inline constexpr const KindInfo& InfoOf(SourceKind kind) noexcept { return Kinds[static_cast<std::uint8_t>(kind)]; }

// The table agrees with the producers' header, which keeps its C enum, its
// offsets and its scale for programs in C.
static_assert([] {
    for (const KindInfo& k : Kinds) {
        if (k.divisor != (k.blockKind == HWSENSORS_FAN ? 1 : 100)) {
            return false;
        }
    }
    return Kinds[0].kind == SourceKind::Temperature && Kinds[1].kind == SourceKind::Voltage &&
           Kinds[2].kind == SourceKind::Fan && Kinds[0].blockKind == HWSENSORS_TEMPERATURE &&
           Kinds[1].blockKind == HWSENSORS_VOLTAGE && Kinds[2].blockKind == HWSENSORS_FAN;
}());

// The kind whose module unit is exactly these bytes (up to the terminator),
// or null. Hosts tell kinds apart by these bytes, never by text converted
// through a code page, in which 0xB0 may be another character or half of one.
inline const KindInfo* KindOfAnsiUnit(const char* unit) noexcept {
    for (const KindInfo& k : Kinds) {
        std::size_t i = 0;
        while (i < sizeof k.ansiUnit && k.ansiUnit[i] != '\0' && unit[i] == k.ansiUnit[i]) {
            ++i;
        }
        if ((i == sizeof k.ansiUnit || k.ansiUnit[i] == '\0') && unit[i] == '\0') {
            return &k;
        }
    }
    return nullptr;
}

// The kind whose unit, as the tools write it in UTF-8, is `unit`, or null.
inline const KindInfo* KindOfUtf8Unit(std::string_view unit) noexcept {
    for (const KindInfo& k : Kinds) {
        if (unit == k.utf8Unit) {
            return &k;
        }
    }
    return nullptr;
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
