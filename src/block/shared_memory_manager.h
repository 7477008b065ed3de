// Holder of the module's read-only view of the producer's block.
//
// One per module instance, in the module's static state: zero until the
// attach acquires it, zero again after the detach releases it. Acquire and
// Release run only inside the loader's attach and detach notifications,
// which the loader serialises, so nothing here needs a lock.
#pragma once

#include <windows.h>

#include <cstdint>

#include "block/sensor_block.h"

namespace hwsensors {

inline constexpr char GuardEventName[] = "SMMANAGER_PROTECT_EVENT";

class SharedMemoryManager {
public:
    // The guard step on the event shared by name with every module of this
    // kind, then the block opened and mapped read-only. True when mapped;
    // after a false one, Release gives back whatever was opened.
    bool Acquire() noexcept;

    // Unmaps the view and closes the mapping and guard event handles.
    void Release() noexcept;

    const SensorBlock* View() const noexcept { return view; }

private:
    bool MapBlock() noexcept;
    void GuardStep() noexcept;

    HANDLE mappingHandle;
    const SensorBlock* view;
    std::uint8_t mapped;
    HANDLE guardEvent;
};

}  // namespace hwsensors
