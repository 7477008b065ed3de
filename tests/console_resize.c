/* Gives the console of a running program a new size through the console
 * API, as the Windows console host does when its window is resized: the
 * buffer and the window change, and a program that asked for window input
 * gets a WINDOW_BUFFER_SIZE_EVENT. Wine's console takes its size from the
 * terminal once, when it starts, so the terminal tests resize through this.
 *   console_resize PROGRAM.exe WIDTH HEIGHT
 * Exit 0 once the console has the new size; 1 with a message otherwise. */
#include <windows.h>
#include <tlhelp32.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

static DWORD FindProcess(const wchar_t* name) {
    DWORD found = 0;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry;
    entry.dwSize = sizeof entry;
    if (snapshot == INVALID_HANDLE_VALUE) {
        return 0;
    }
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (_wcsicmp(entry.szExeFile, name) == 0) {
            found = entry.th32ProcessID;
        }
    }
    CloseHandle(snapshot);
    return found;
}

static SHORT Larger(SHORT a, SHORT b) { return a > b ? a : b; }

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: console_resize PROGRAM.exe WIDTH HEIGHT\n");
        return 2;
    }
    const SHORT width = (SHORT)_wtoi(argv[2]), height = (SHORT)_wtoi(argv[3]);
    const DWORD pid = FindProcess(argv[1]);
    if (pid == 0 || width < 1 || height < 1) {
        fprintf(stderr, "console_resize: no such process, or no such size\n");
        return 1;
    }
    FreeConsole();
    if (!AttachConsole(pid)) {
        fprintf(stderr, "console_resize: cannot attach to the console of process %lu (error %lu)\n", pid,
                GetLastError());
        return 1;
    }
    HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                             OPEN_EXISTING, 0, NULL);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (out == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(out, &info)) {
        fprintf(stderr, "console_resize: no console output (error %lu)\n", GetLastError());
        return 1;
    }
    /* The buffer is never smaller than the window: large enough for both
     * sizes first, then the window, then the buffer of the window's size. */
    const COORD both = {Larger(info.dwSize.X, width), Larger(info.dwSize.Y, height)};
    const COORD size = {width, height};
    const SMALL_RECT window = {0, 0, (SHORT)(width - 1), (SHORT)(height - 1)};
    if (!SetConsoleScreenBufferSize(out, both) || !SetConsoleWindowInfo(out, TRUE, &window) ||
        !SetConsoleScreenBufferSize(out, size) || !GetConsoleScreenBufferInfo(out, &info)) {
        fprintf(stderr, "console_resize: the console refused the size (error %lu)\n", GetLastError());
        return 1;
    }
    printf("console_resize: %dx%d, window %dx%d\n", info.dwSize.X, info.dwSize.Y,
           info.srWindow.Right - info.srWindow.Left + 1, info.srWindow.Bottom - info.srWindow.Top + 1);
    return 0;
}
