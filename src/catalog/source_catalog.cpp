#include "catalog/source_catalog.h"

#include "catalog/module_config.h"

namespace hwsensors {

void SourceCatalog::Build(const SensorBlock& block, HMODULE module) noexcept {
    const ModuleConfig config(module);
    KindLimits limits[3];
    for (SourceKind kind : AllKinds) {
        limits[static_cast<std::uint8_t>(kind)] = config.ReadKindLimits(kind);
    }

    for (SourceKind kind : AllKinds) {
        const KindTraits& traits = TraitsOf(kind);
        const KindLimits& kindLimits = limits[static_cast<std::uint8_t>(kind)];
        const volatile UnalignedInt32* slots = SlotsOf(block, kind);
        // The count is read again before each sensor: the producer may change
        // it while we build, and each read is capped, so storage suffices.
        for (unsigned slot = 0; slot < ReadClampedCount(CountOf(block, kind)); ++slot) {
            char text[ConfigValueSize];
            config.ReadSensorName(kind, slot, text);

            SourceEntry& entry = entries[size];
            std::size_t i = 0;
            for (; i + 1 < sizeof entry.name && text[i] != '\0'; ++i) {
                entry.name[i] = text[i];
            }
            entry.name[i] = '\0';
            for (std::size_t u = 0; u < sizeof traits.unit; ++u) {
                entry.unit[u] = traits.unit[u];
            }
            entry.divisor = traits.divisor;
            entry.minLimit = kindLimits.minLimit;
            entry.maxLimit = kindLimits.maxLimit;
            entry.gridDim = kindLimits.gridDim;
            entry.reading = slots + slot;
            ++size;
        }
    }
}

}  // namespace hwsensors
