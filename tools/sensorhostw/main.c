/* sensorhostw: sensorhost without a console window, for what Windows starts
 * at logon. A console program that Explorer starts from a Run entry gets a
 * console window of its own, which the user may close (ending serve) and
 * which stays on the desktop; this GUI-subsystem program gets none, and
 * starts sensorhost.exe beside it with the same arguments and no window.
 * Its exit code is sensorhost's. Kernel32 only. */
#include <windows.h>

/* The arguments after the program's name in `line`, as CommandLineToArgvW
 * splits off the first one: quoted up to the next quote, else up to a
 * space. */
static const wchar_t* Arguments(const wchar_t* line) {
    if (*line == L'"') {
        ++line;
        while (*line != L'\0' && *line != L'"') {
            ++line;
        }
        if (*line == L'"') {
            ++line;
        }
    } else {
        while (*line != L'\0' && *line != L' ' && *line != L'\t') {
            ++line;
        }
    }
    while (*line == L' ' || *line == L'\t') {
        ++line;
    }
    return line;
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR ignored, int show) {
    static wchar_t program[32768];
    static wchar_t line[32768];
    (void)instance;
    (void)previous;
    (void)ignored;
    (void)show;
    DWORD length = GetModuleFileNameW(NULL, program, 32768);
    if (length == 0 || length >= 32768 - 16) {
        return 1;
    }
    while (length > 0 && program[length - 1] != L'\\' && program[length - 1] != L'/') {
        --length;
    }
    lstrcpyW(program + length, L"sensorhost.exe");
    const wchar_t* arguments = Arguments(GetCommandLineW());
    if (lstrlenW(program) + lstrlenW(arguments) + 4 >= 32768) {
        return 1;
    }
    /* The program's path quoted: it may hold spaces, and no quote. */
    lstrcpyW(line, L"\"");
    lstrcatW(line, program);
    lstrcatW(line, L"\" ");
    lstrcatW(line, arguments);

    STARTUPINFOW startup;
    PROCESS_INFORMATION process;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    if (!CreateProcessW(program, line, NULL, NULL, FALSE, CREATE_NO_WINDOW, NULL, NULL, &startup, &process)) {
        return 1;
    }
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    return (int)code;
}
