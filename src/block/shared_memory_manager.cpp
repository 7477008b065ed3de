#include "block/shared_memory_manager.h"

namespace hwsensors {

// The guard event is shared by name with every process that loads a module of
// this kind. Signalling and resetting it keeps it in the state a peer expects,
// but the wait in between is a zero-timeout poll: another process that resets
// the event at the wrong moment must never be able to stall our load, and the
// loader lock is held while we are here.
void SharedMemoryManager::GuardStep() noexcept {
    if (guardEvent == nullptr) {
        return;
    }
    SetEvent(guardEvent);
    WaitForSingleObject(guardEvent, 0);
    ResetEvent(guardEvent);
}

bool SharedMemoryManager::Acquire() noexcept {
    if (guardEvent == nullptr) {
        // Manual reset, initially non-signalled, not inherited. A failure is
        // not fatal: the load depends on the mapping alone.
        guardEvent = CreateEventA(nullptr, TRUE, FALSE, GuardEventName);
    }
    GuardStep();
    return MapBlock();
}

bool SharedMemoryManager::MapBlock() noexcept {
    if (mappingHandle == nullptr) {
        mappingHandle = OpenFileMappingA(FILE_MAP_READ, FALSE, SensorBlockName);
        // A producer that serves every session (a service, or one running
        // elevated) publishes under Global\, which a plain name does not
        // reach outside session 0. It is looked at only when this session
        // has no block: a block here that we may not read is still this
        // session's producer's, and refusing it beats reading another's.
        if (mappingHandle == nullptr && GetLastError() != ERROR_ACCESS_DENIED) {
            mappingHandle = OpenFileMappingA(FILE_MAP_READ, FALSE, GlobalSensorBlockName);
        }
        if (mappingHandle == nullptr) {
            mapped = 0;
            return false;
        }
    }
    view = static_cast<const SensorBlock*>(
        MapViewOfFile(mappingHandle, FILE_MAP_READ, 0, 0, SensorBlockSize));
    if (view == nullptr) {
        // Without a view the handle is of no use, and keeping it open would
        // keep a too-small or foreign block alive for the host's lifetime.
        CloseHandle(mappingHandle);
        mappingHandle = nullptr;
        mapped = 0;
        return false;
    }
    mapped = 1;
    return true;
}

void SharedMemoryManager::Release() noexcept {
    if (mapped == 1) {
        UnmapViewOfFile(view);
    }
    view = nullptr;
    mapped = 0;
    // Closing our handle lets the block disappear once the producer has
    // closed its own: the module must not keep it alive after unload.
    if (mappingHandle != nullptr) {
        CloseHandle(mappingHandle);
        mappingHandle = nullptr;
    }
    if (guardEvent != nullptr) {
        CloseHandle(guardEvent);
        guardEvent = nullptr;
    }
}

}  // namespace hwsensors
