// The whole state of a module instance, in static storage and all zero until
// the loader attaches it. Its life reads from top to bottom: Attach maps the
// producer's block (or the load is refused and nothing remains), the first
// description builds the catalogue, Detach releases both.
#pragma once

#include <windows.h>

#include <type_traits>

#include "block/shared_memory_manager.h"
#include "catalog/module_config.h"
#include "catalog/source_catalog.h"

namespace hwsensors {

struct ModuleState {
    // Process attach: true when the block is mapped and the load may go on.
    bool Attach(HMODULE instance) noexcept {
        module = instance;
        if (!block.Acquire()) {
            block.Release();  // a refused load leaves nothing behind
            return false;
        }
        attached = true;
        return true;
    }

    // Process detach. When the process is ending, other threads are already
    // gone, perhaps mid-call, and the system reclaims the view and handles
    // anyway: touching shared state then could only hang or fault the exit.
    void Detach(bool processEnding) noexcept {
        if (processEnding) {
            return;
        }
        // Some runtimes send a detach after an attach that was refused; that
        // one has nothing to release.
        if (attached) {
            attached = false;
            block.Release();
        }
        // The catalogue goes last, once nothing can read the block any more.
        catalog.Clear();
    }

    const SensorBlock& Block() const noexcept { return *block.View(); }

    void EnsureCatalogue() noexcept {
        catalog.EnsureBuilt(Block(), [this] { return ModuleConfig(module); });
    }

    SharedMemoryManager block;
    HMODULE module;
    bool attached;
    SourceCatalog catalog;
};

// The module runs without the C++ start-up code: nothing static may need a
// constructor or a destructor to run.
static_assert(std::is_trivially_default_constructible_v<ModuleState>);
static_assert(std::is_trivially_destructible_v<ModuleState>);

extern ModuleState state;

}  // namespace hwsensors
