/*
 * Turns the sensor block's counts and the configuration into one flat list of entries, kind by
 * kind in the order of Kinds. Limits are looked up once per kind, names once per slot. The caller
 * publishes the returned count, so every entry below it must be complete on return.
 */
#include "catalog/source_catalog.h"

#include "catalog/module_config.h"

namespace hwsensors {

std::int32_t SourceCatalog::Fill(const SensorBlock& block, const ModuleConfig& config) noexcept {
    std::int32_t built = 0;
    // Indexed by the numeric value of the kind, not by its position in Kinds, so those values must
    // stay within 0 to 2.
    KindLimits limits[3];
    for (const KindInfo& info : Kinds) {
        limits[static_cast<std::uint8_t>(info.kind)] = config.ReadKindLimits(info.kind);
    }

    for (const KindInfo& traits : Kinds) {
        const SourceKind kind = traits.kind;
        const KindLimits& kindLimits = limits[static_cast<std::uint8_t>(kind)];
        const volatile UnalignedInt32* slots = SlotsOf(block, kind);
        // The count is read again before each sensor: the producer may change
        // it while we build, and each read is capped, so storage suffices.
        for (unsigned slot = 0; slot < ReadClampedCount(CountOf(block, kind)); ++slot) {
            char text[ConfigValueSize];
            config.ReadSensorName(kind, slot, text);

            // The index runs on across kinds: after three sensors of the first kind, slot 0 of the
            // next goes to entry 3.
            SourceEntry& entry = entries[static_cast<std::size_t>(built)];
            CutAnsiText(text, entry.name, sizeof entry.name - 1);
            for (std::size_t u = 0; u < sizeof traits.ansiUnit; ++u) {
                entry.unit[u] = traits.ansiUnit[u];
            }
            entry.divisor = traits.divisor;
            entry.minLimit = kindLimits.minLimit;
            entry.maxLimit = kindLimits.maxLimit;
            entry.gridDim = kindLimits.gridDim;
            // Keeps the slot's address, not its value, so the entry is usable only while the view
            // stays mapped.
            entry.reading = slots + slot;
            ++built;
        }
    }
    return built;
}

}  // namespace hwsensors
