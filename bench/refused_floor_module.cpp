// The least work of a load that finds no producer, as a DLL of its own: the
// loader's part, the guard step on the shared event, and a look for the
// block under each name it may have, each of which fails; then the refusal.
// Written from the interface alone, not from the module's code.
#include <windows.h>

#include "hwsensors_block.h"

extern "C" BOOL WINAPI RefusedFloorEntry(HINSTANCE instance, DWORD reason, LPVOID reserved);

extern "C" BOOL WINAPI RefusedFloorEntry(HINSTANCE, DWORD reason, LPVOID) {
    if (reason != DLL_PROCESS_ATTACH) {
        return TRUE;
    }
    HANDLE guard = CreateEventA(nullptr, TRUE, FALSE, "SMMANAGER_PROTECT_EVENT");
    if (guard != nullptr) {
        SetEvent(guard);
        WaitForSingleObject(guard, 0);
        ResetEvent(guard);
    }
    HANDLE block = OpenFileMappingA(FILE_MAP_READ, FALSE, HWSENSORS_BLOCK_NAME);
    if (block == nullptr) {
        block = OpenFileMappingA(FILE_MAP_READ, FALSE, HWSENSORS_GLOBAL_BLOCK_NAME);
    }
    if (block != nullptr) {
        CloseHandle(block);
    }
    if (guard != nullptr) {
        CloseHandle(guard);
    }
    return block == nullptr ? FALSE : TRUE;
}
