// The yardstick for a load: a DLL with an entry point and nothing else, so
// that loading and unloading it costs the loader's own work alone.
#include <windows.h>

extern "C" BOOL WINAPI EmptyEntry(HINSTANCE instance, DWORD reason, LPVOID reserved);

extern "C" BOOL WINAPI EmptyEntry(HINSTANCE, DWORD, LPVOID) { return TRUE; }
