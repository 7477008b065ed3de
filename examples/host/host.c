/*
 * A complete host of hwsensors.dll: loads the module, lists every source with
 * its limits and current value, and says plainly why when the module does
 * not load. Start a producer first (the monitoring program, or
 * "sensorfeed demo"), then:
 *
 *   host.exe [PATH\TO\hwsensors.dll]      (default: the module beside host.exe)
 *
 * Build it from this folder of the package (x86 shown; the x64 compiler is
 * x86_64-w64-mingw32-gcc, and the x64 host loads the x64 module):
 *
 *   i686-w64-mingw32-gcc -std=c99 -Wall -Wextra -municode -I../../include host.c -o host.exe
 *   cl /W4 /I..\..\include host.c         (Microsoft's compiler)
 *
 * Only include/hwsensors.h is needed: the exports are resolved at run time,
 * so that the host runs, and says why, without the module.
 */
#include <stdio.h>
#include <wchar.h>
#include <windows.h>

#include "hwsensors.h"

/* Output in UTF-8, or as wide text in a console, whose code page is rarely
 * UTF-8. */
static void Print(const char* utf8) {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode;
    if (GetConsoleMode(out, &mode)) {
        wchar_t wide[1024];
        DWORD written;
        const int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide, 1024);
        if (n > 1) {
            WriteConsoleW(out, wide, (DWORD)(n - 1), &written, NULL);
        }
    } else {
        fputs(utf8, stdout);
    }
}

/* The module's text (names, units) is in the system's ANSI code page, as
 * every single-byte Windows text is: the degree sign of the unit of
 * temperatures is the byte 0xB0 there. A host that shows it converts it,
 * here to UTF-8. */
static void FromAnsi(const char* ansi, char* utf8, int size) {
    wchar_t wide[64];
    if (MultiByteToWideChar(CP_ACP, 0, ansi, -1, wide, 64) == 0 ||
        WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8, size, NULL, NULL) == 0) {
        utf8[0] = '\0';
    }
}

static void FromWide(const wchar_t* wide, char* utf8, int size) {
    if (WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8, size, NULL, NULL) == 0) {
        utf8[0] = '\0';
    }
}

/* GetProcAddress gives a FARPROC, a pointer to a function of another type:
 * cast through void (*)(void), the one type that GCC's -Wcast-function-type
 * (part of -Wextra) lets become any other, and that MSVC accepts too. */
typedef void (*AnyFunction)(void);

int wmain(int argc, wchar_t** argv) {
    wchar_t beside[MAX_PATH];
    const wchar_t* path = argv[1];
    char line[1024], shown[3 * MAX_PATH];
    HMODULE module;
    GetSourcesNumFn num;
    GetSourceDescFn desc;
    GetSourceDataFn data;
    int32_t i, n;

    if (argc > 2) {
        Print("usage: host.exe [PATH\\TO\\hwsensors.dll]\n");
        return 2;
    }
    if (argc < 2) {
        /* Beside this program, by its full path: never a module of the same
         * name that the search path might find first. */
        const DWORD length = GetModuleFileNameW(NULL, beside, MAX_PATH);
        wchar_t* slash = wcsrchr(beside, L'\\');
        const int room = slash == NULL ? 0 : (int)(MAX_PATH - (slash + 1 - beside));
        if (length == 0 || length == MAX_PATH || room <= (int)wcslen(L"hwsensors.dll")) {
            Print("host: cannot tell the folder of host.exe\n");
            return 1;
        }
        lstrcpynW(slash + 1, L"hwsensors.dll", room);
        path = beside;
    }
    FromWide(path, shown, (int)sizeof shown);

    /* LoadLibraryW, not LoadLibraryA: the A function turns every character
     * of the path that the ANSI code page lacks (a user name in Cyrillic on
     * a Western system) into '?', and then finds no file (error 126). */
    module = LoadLibraryW(path);
    if (module == NULL) {
        const DWORD error = GetLastError();
        switch (error) {
        case ERROR_DLL_INIT_FAILED: /* 1114: the module's own refusal */
            snprintf(line, sizeof line,
                     "host: the module refused to load (error 1114): no producer publishes a block that it can read; "
                     "start the monitoring program, then load the module again\n");
            break;
        case ERROR_MOD_NOT_FOUND: /* 126 */
            snprintf(line, sizeof line, "host: no module at %s (error 126)\n", shown);
            break;
        case ERROR_BAD_EXE_FORMAT: /* 193 */
            snprintf(line, sizeof line,
                     "host: %s is not a module for this host (error 193): a %s host needs the %s module\n", shown,
                     sizeof(void*) == 8 ? "64-bit" : "32-bit", sizeof(void*) == 8 ? "x64" : "x86");
            break;
        default: snprintf(line, sizeof line, "host: cannot load %s (error %lu)\n", shown, (unsigned long)error); break;
        }
        Print(line);
        return 1;
    }

    num = (GetSourcesNumFn)(AnyFunction)GetProcAddress(module, "GetSourcesNum");
    desc = (GetSourceDescFn)(AnyFunction)GetProcAddress(module, "GetSourceDesc");
    data = (GetSourceDataFn)(AnyFunction)GetProcAddress(module, "GetSourceData");
    if (num == NULL || desc == NULL || data == NULL) {
        snprintf(line, sizeof line, "host: %s is not a sensor module\n", shown);
        Print(line);
        FreeLibrary(module);
        return 1;
    }

    /* The order of calls: the count, every description (the first one
     * builds the module's list of sources), then values as often as
     * wanted. */
    n = num();
    snprintf(line, sizeof line, "%d sources from %s\n", (int)n, shown);
    Print(line);
    for (i = 0; i < n; ++i) {
        SourceDesc d;
        char name[96], unit[16];
        if (desc(i, &d) != 1) {
            continue; /* the producer publishes fewer sensors than a moment ago */
        }
        FromAnsi(d.name, name, (int)sizeof name);
        FromAnsi(d.unit, unit, (int)sizeof unit);
        /* Text last and unpadded: printf pads by bytes, not characters. */
        snprintf(line, sizeof line, "%3d %10.2f %s  %s  (scale %g to %g, grid %g)\n", (int)i, data(i), unit, name,
                 (double)d.minLimit, (double)d.maxLimit, (double)d.gridDim);
        Print(line);
    }
    FreeLibrary(module);
    return 0;
}
