/* The program that sensorhost's --on-alarm runs in the tests: it appends
 * every HWSENSORS_ALARM_* variable of its environment, as UTF-8, to the
 * file it is given, then a line "pid=N" and a line "--", and exits with 3.
 *
 *   alarm_command FILE          as above
 *   alarm_command FILE hang     the same, then starts a child of its own
 *                               ("child"), writes "child=N" and waits
 *                               forever, as a program that hangs does
 *   alarm_command FILE child    writes nothing, waits forever
 */
#include <windows.h>
#include <wchar.h>

static void Append(HANDLE file, const wchar_t* text) {
    char utf8[8192];
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, NULL, NULL);
    DWORD written = 0;
    if (n > 1) {
        WriteFile(file, utf8, (DWORD)(n - 1), &written, NULL);
    }
}

static void AppendNumber(HANDLE file, const wchar_t* name, DWORD number) {
    wchar_t line[64];
    swprintf(line, 64, L"%ls=%lu\n", name, (unsigned long)number);
    Append(file, line);
}

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        return 2;
    }
    if (argc >= 3 && wcscmp(argv[2], L"child") == 0) {
        Sleep(INFINITE);
        return 0;
    }
    HANDLE file = CreateFileW(argv[1], FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        return 4;
    }
    wchar_t* strings = GetEnvironmentStringsW();
    for (const wchar_t* p = strings; *p != L'\0'; p += wcslen(p) + 1) {
        if (_wcsnicmp(p, L"HWSENSORS_ALARM_", 16) == 0) {
            Append(file, p);
            Append(file, L"\n");
        }
    }
    FreeEnvironmentStringsW(strings);
    AppendNumber(file, L"pid", GetCurrentProcessId());
    if (argc >= 3 && wcscmp(argv[2], L"hang") == 0) {
        wchar_t self[MAX_PATH];
        GetModuleFileNameW(NULL, self, MAX_PATH);
        wchar_t line[3 * MAX_PATH];
        swprintf(line, 3 * MAX_PATH, L"\"%ls\" \"%ls\" child", self, argv[1]);
        STARTUPINFOW startup;
        ZeroMemory(&startup, sizeof startup);
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info;
        if (CreateProcessW(NULL, line, NULL, NULL, FALSE, CREATE_NO_WINDOW, NULL, NULL, &startup, &info)) {
            AppendNumber(file, L"child", info.dwProcessId);
            CloseHandle(info.hThread);
            CloseHandle(info.hProcess);
        }
        Append(file, L"--\n");
        CloseHandle(file);
        Sleep(INFINITE);
        return 0;
    }
    Append(file, L"--\n");
    CloseHandle(file);
    return 3;
}
