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
    (void)reserved;
    switch (reason) {
    case DLL_PROCESS_ATTACH:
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
