#define HWSENSORS_BUILDING
#include "hwsensors.h"

#include "module/module_state.h"

namespace hwsensors {
ModuleState state;
}  // namespace hwsensors

using hwsensors::state;

// A host calls the exports in its polling loop, through a pointer, thousands
// of times a second. -Os packs functions end to end, so that where an export
// begins is an accident of what precedes it: GetSourcesNum (some 50 bytes)
// came to straddle a 64-byte line on both architectures, and a body fetched
// from two lines costs each call 0.3 to 0.5 ns more than the same
// instructions within one (2.65 against 2.3 ns on this machine's AMD EPYC,
// x86 and x64 alike, though on x86 where the host's loop lies weighs as
// well). Each export starts a line of its own, for a few dozen bytes of
// padding.
#define HWSENSORS_EXPORT_ENTRY __attribute__((aligned(64)))

extern "C" HWSENSORS_EXPORT_ENTRY int32_t HWSENSORS_CALL GetSourcesNum(void) {
    return hwsensors::CountSources(state.Block());
}

extern "C" HWSENSORS_EXPORT_ENTRY int32_t HWSENSORS_CALL GetSourceDesc(int32_t index, SourceDesc* desc) {
    state.EnsureCatalogue();
    // Reporting 1 for a source that does not exist would hand the host a
    // record it never got; an index outside the catalogue writes nothing.
    if (!state.catalog.Contains(index) || desc == nullptr) {
        return 0;
    }
    const hwsensors::SourceEntry& entry = state.catalog.At(index);

    // Up to and including the terminator: the host's bytes behind it stay.
    std::size_t i = 0;
    do {
        desc->name[i] = entry.name[i];
    } while (entry.name[i++] != '\0');
    i = 0;
    do {
        desc->unit[i] = entry.unit[i];
    } while (entry.unit[i++] != '\0');

    desc->maxLimit = entry.maxLimit;
    desc->minLimit = entry.minLimit;
    desc->gridDim = entry.gridDim;
    desc->fixedWord = 32;
    return 1;
}

extern "C" HWSENSORS_EXPORT_ENTRY double HWSENSORS_CALL GetSourceData(int32_t index) {
    if (!state.catalog.Contains(index)) {
        return 0.0;
    }
    const hwsensors::SourceEntry& entry = state.catalog.At(index);
    return static_cast<double>(hwsensors::ReadReading(entry.reading)) /
           static_cast<double>(entry.divisor);
}
