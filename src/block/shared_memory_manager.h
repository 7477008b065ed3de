// Holder of the module's read-only view of the producer's block.
//
// One per module instance, created by the first Acquire and destroyed by the
// Release that gives back the last reference. Acquire and Release run only
// inside the loader's attach and detach notifications, which the loader
// serialises, so the static state needs no lock.
#pragma once

#include <windows.h>

#include <cstdint>

#include "block/sensor_block.h"

namespace hwsensors {

class SharedMemoryManager {
public:
    // Returns the instance's manager, creating and mapping it on first use,
    // or nullptr when the record cannot be allocated. The caller decides from
    // `mapped` whether the block is usable.
    static SharedMemoryManager* Acquire() noexcept;

    // Gives back one reference; the last one unmaps the view, closes the
    // mapping and guard event handles and destroys the record.
    static void Release() noexcept;

    bool MapBlock() noexcept;

    HANDLE mappingHandle;
    const SensorBlock* view;
    std::uint8_t mapped;

private:
    static void GuardStep() noexcept;

    static SharedMemoryManager* instance;
    static std::int32_t refCount;
    static HANDLE guardEvent;
};

inline constexpr char GuardEventName[] = "SMMANAGER_PROTECT_EVENT";

}  // namespace hwsensors
