#include <windows.h>

#include "module/module_state.h"

namespace hwsensors {

SharedMemoryManager* manager = nullptr;
HMODULE moduleHandle = nullptr;

namespace {
// True only between a successful attach and its detach. Some runtimes send a
// detach after an attach that was refused; that one must release nothing.
bool attached = false;
}  // namespace

}  // namespace hwsensors

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    using namespace hwsensors;
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        // Nothing of the module is per thread: spare every thread start and
        // exit in the host a call in here under the loader lock.
        DisableThreadLibraryCalls(instance);
        manager = SharedMemoryManager::Acquire();
        moduleHandle = instance;
        if (manager == nullptr) {
            return FALSE;
        }
        if (manager->mapped != 1) {
            // A refused load leaves nothing behind: record, handles, event.
            SharedMemoryManager::Release();
            manager = nullptr;
            return FALSE;
        }
        attached = true;
        return TRUE;
    case DLL_PROCESS_DETACH:
        if (reserved != nullptr) {
            // The process is ending: other threads are already gone, perhaps
            // mid-call, and the system reclaims the view and handles anyway.
            // Touching shared state now could only hang or fault the exit.
            return TRUE;
        }
        if (attached) {
            attached = false;
            SharedMemoryManager::Release();
            manager = nullptr;
        }
        // The catalogue goes last, once nothing can read the block any more.
        catalog.Clear();
        return TRUE;
    default:
        return TRUE;
    }
}
