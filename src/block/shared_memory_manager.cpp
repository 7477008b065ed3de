#include "block/shared_memory_manager.h"

#include <cstdlib>

namespace hwsensors {

SharedMemoryManager* SharedMemoryManager::instance = nullptr;
std::int32_t SharedMemoryManager::refCount = 0;
HANDLE SharedMemoryManager::guardEvent = nullptr;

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

SharedMemoryManager* SharedMemoryManager::Acquire() noexcept {
    if (instance != nullptr) {
        ++refCount;
        return instance;
    }
    if (guardEvent == nullptr) {
        // Manual reset, initially non-signalled, not inherited. A failure is
        // not fatal: the load depends on the mapping alone.
        guardEvent = CreateEventA(nullptr, TRUE, FALSE, GuardEventName);
    }
    GuardStep();
    if (instance != nullptr) {
        ++refCount;
        return instance;
    }

    // Plain C allocation: the record is trivial, and nothing of the C++
    // runtime's throwing operator new should end up inside the module.
    auto* record = static_cast<SharedMemoryManager*>(std::calloc(1, sizeof(SharedMemoryManager)));
    if (record == nullptr) {
        // The attach will refuse the load; nothing of ours may outlive it.
        if (refCount == 0 && guardEvent != nullptr) {
            CloseHandle(guardEvent);
            guardEvent = nullptr;
        }
        return nullptr;
    }
    record->mappingHandle = nullptr;
    record->view = nullptr;
    record->mapped = 0;
    record->MapBlock();
    instance = record;
    ++refCount;
    return instance;
}

bool SharedMemoryManager::MapBlock() noexcept {
    if (mappingHandle == nullptr) {
        mappingHandle = OpenFileMappingA(FILE_MAP_READ, FALSE, SensorBlockName);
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
    if (refCount <= 0) {
        return;
    }
    if (--refCount != 0) {
        return;
    }
    if (instance != nullptr) {
        if (instance->mapped == 1) {
            UnmapViewOfFile(instance->view);
        }
        // Closing our handle lets the block disappear once the producer has
        // closed its own: the module must not keep it alive after unload.
        if (instance->mappingHandle != nullptr) {
            CloseHandle(instance->mappingHandle);
        }
        std::free(instance);
        instance = nullptr;
    }
    if (guardEvent != nullptr) {
        CloseHandle(guardEvent);
        guardEvent = nullptr;
    }
}

}  // namespace hwsensors
