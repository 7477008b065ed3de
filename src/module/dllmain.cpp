#include <windows.h>

#include "module/module_state.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        // Nothing of the module is per thread: spare every thread start and
        // exit in the host a call in here under the loader lock.
        DisableThreadLibraryCalls(instance);
        return hwsensors::state.Attach(instance) ? TRUE : FALSE;
    case DLL_PROCESS_DETACH:
        hwsensors::state.Detach(reserved != nullptr);
        return TRUE;
    default:
        return TRUE;
    }
}
