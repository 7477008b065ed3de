// The numbered list of sources: all temperatures, then all voltages, then all
// fans, each kind in slot order. Built once, on first demand, then read-only.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "block/sensor_block.h"
#include "catalog/module_config.h"
#include "catalog/source_kind.h"

namespace hwsensors {

struct SourceEntry {
    char name[32];
    char unit[32];
    std::int8_t divisor;
    float minLimit;
    float maxLimit;
    float gridDim;
    const volatile UnalignedInt32* reading;  // the slot in the live view
};

// Counts are capped at SlotsPerKind, so fixed storage always suffices and a
// build can neither fail part-way nor allocate.
inline constexpr std::size_t CatalogCapacity = 3 * SlotsPerKind;

// Meant for static storage only, where it starts zeroed: it needs neither a
// constructor nor a destructor, lives in .bss, and the module can do without
// the C++ start-up code. The entry point clears it at process detach, after
// the view is unmapped.
//
// Threads: a build runs under a lock, taken only while the catalogue is
// still empty, and fills the entries before it publishes their number with
// release order. A reader on another thread therefore sees either no entry
// or all of them, never a part; once published, the entries never change
// and readers take no lock.
class SourceCatalog {
public:
    SourceCatalog() noexcept = default;
    SourceCatalog(const SourceCatalog&) = delete;
    SourceCatalog& operator=(const SourceCatalog&) = delete;

    // Builds from the block's counts and the reader `makeReader` returns (a
    // ModuleConfig, made only if a build happens) if the catalogue holds no
    // entry; otherwise does nothing. Inline, so a built catalogue costs its
    // callers one compare.
    template <typename MakeReader>
    void EnsureBuilt(const SensorBlock& block, MakeReader makeReader) noexcept {
        if (PublishedSize() == 0) {
            AcquireSRWLockExclusive(&buildLock);
            // Another thread may have built while this one waited.
            if (PublishedSize() == 0) {
                const ModuleConfig config = makeReader();
                __atomic_store_n(&size, Fill(block, config), __ATOMIC_RELEASE);
            }
            ReleaseSRWLockExclusive(&buildLock);
        }
    }

    const SourceEntry& At(std::int32_t index) const noexcept {
        return entries[static_cast<std::size_t>(index)];
    }
    std::int32_t Size() const noexcept { return PublishedSize(); }
    // One unsigned compare covers both ends: a negative index wraps above
    // any size. The acquire load is a plain load on x86 and x64.
    bool Contains(std::int32_t index) const noexcept {
        return static_cast<std::uint32_t>(index) < static_cast<std::uint32_t>(PublishedSize());
    }
    // Only at process detach, when no export can run any more.
    void Clear() noexcept { __atomic_store_n(&size, 0, __ATOMIC_RELEASE); }

private:
    std::int32_t PublishedSize() const noexcept { return __atomic_load_n(&size, __ATOMIC_ACQUIRE); }
    // Fills the entries from slot 0 and returns how many it filled. Nothing
    // is published yet: only the building thread, holding the lock, touches
    // the entries.
    std::int32_t Fill(const SensorBlock& block, const ModuleConfig& config) noexcept;

    SourceEntry entries[CatalogCapacity];
    std::int32_t size;  // published entries; 0 until a build found sensors
    SRWLOCK buildLock;  // all-zero is SRWLOCK_INIT
};

// The number of sources the block reports, each count capped as the catalogue
// caps it, so that the two always agree.
inline std::int32_t CountSources(const SensorBlock& block) noexcept {
    return static_cast<std::int32_t>(ReadClampedCount(block.tempCount) + ReadClampedCount(block.fanCount) +
                                     ReadClampedCount(block.voltCount));
}

}  // namespace hwsensors
