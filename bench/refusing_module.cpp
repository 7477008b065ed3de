// The yardstick for a refused load: a DLL whose entry point refuses every
// attach, so that a load of it costs the loader's own work for a refused
// load (map, attach, unwind, unmap) alone.
#include <windows.h>

extern "C" BOOL WINAPI RefusingEntry(HINSTANCE instance, DWORD reason, LPVOID reserved);

extern "C" BOOL WINAPI RefusingEntry(HINSTANCE, DWORD reason, LPVOID) { return reason != DLL_PROCESS_ATTACH; }
