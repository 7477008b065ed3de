/*
 * Puts text on the console or into a redirected stream, redraws and colours the console through
 * its API, reads keys, and turns Ctrl+C and closing into a stop that the main thread waits for.
 * Output funnels into WriteTo, which picks wide console writes or raw UTF-8 bytes by the kind of
 * handle. Two events carry the shutdown: the control handler, on a thread of the system's, sets
 * stopEvent, and on closing waits for finishedEvent, which StopSignal::Finished sets.
 * StopSignal::Install has to run first; until then the waits merely let time pass and see no stop.
 */
#include "common/console.h"

#include "common/text.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace hwtools {
namespace {

void WriteTo(DWORD which, const std::string& utf8) {
    HANDLE handle = GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || utf8.empty()) {
        return;
    }
    DWORD mode = 0;
    // GetConsoleMode succeeds for console handles alone, so this is the test for redirection; a
    // file, a pipe or NUL falls through to the byte loop.
    if (GetConsoleMode(handle, &mode)) {
        const std::wstring wide = WideFromUtf8(utf8);
        DWORD written = 0;
        WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        return;
    }
    std::size_t done = 0;
    while (done < utf8.size()) {
        DWORD written = 0;
        // WriteFile may take only part of the bytes, so the loop goes on from `done`; a write of 0
        // bytes counts as a failure, since the loop would otherwise not end.
        if (!WriteFile(handle, utf8.data() + done, static_cast<DWORD>(utf8.size() - done), &written, nullptr) ||
            written == 0) {
            const DWORD error = GetLastError();
            if (which == STD_ERROR_HANDLE) {
                return;
            }
            if (error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA || error == ERROR_PIPE_NOT_CONNECTED) {
                throw OutputClosed{};
            }
            throw OutputFailed{"cannot write the output: " + SystemMessage(error)};
        }
        done += written;
    }
}

// Null until StopSignal::Install, and the functions that use the two events test for that. Both
// are manual-reset events that nothing here resets, so a stop once asked for ends later waits at
// once as well.
HANDLE stopEvent = nullptr;
HANDLE finishedEvent = nullptr;

BOOL WINAPI OnConsoleControl(DWORD type) {
    if (stopEvent != nullptr) {
        SetEvent(stopEvent);
    }
    if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) {
        // The system ends the process as soon as this returns: give the main
        // thread the time to stop and clean up (a feed closes its block, a
        // watch gives the cursor back) within the system's grace period.
        if (finishedEvent != nullptr) {
            WaitForSingleObject(finishedEvent, 4000);
        }
    }
    // TRUE marks the event as handled, so that Ctrl+C does not reach the default handler, which
    // would end the process before any cleanup.
    return TRUE;
}

// True for the NUL device, which is a character device like a terminal but
// shows nothing.
bool IsNullDevice(HANDLE handle) {
    struct IoStatus {
        void* status;
        ULONG_PTR information;
    } io{};
    struct DeviceInformation {
        ULONG deviceType;
        ULONG characteristics;
    } device{};
    using Query = LONG(WINAPI*)(HANDLE, IoStatus*, void*, ULONG, int);
    // Looked up at run time from ntdll, which every Windows process has loaded. A missing function
    // or a negative status makes the answer false, so the handle then counts as an ordinary
    // device.
    const auto query = reinterpret_cast<Query>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryVolumeInformationFile")));
    constexpr int FileFsDeviceInformation = 4;
    constexpr ULONG FileDeviceNull = 0x15;
    return query != nullptr && query(handle, &io, &device, sizeof device, FileFsDeviceInformation) >= 0 &&
           device.deviceType == FileDeviceNull;
}

}  // namespace


std::vector<std::string> Utf8Arguments(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        args.push_back(Utf8FromWide(argv[i]));
    }
    return args;
}

std::string SystemMessage(DWORD error) {
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the function stores a pointer to its own buffer in `text`, hence the
    // cast of its address and the LocalFree below. IGNORE_INSERTS is needed because no arguments
    // are passed for placeholders such as %1.
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message = n != 0 && text != nullptr ? Utf8FromWide(std::wstring(text, n)) : "system error";
    LocalFree(text);
    // System messages usually end in a full stop and a line break; without them error 5 reads, in
    // English, "Access is denied (error 5)".
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.' ||
                                message.back() == ' ')) {
        message.pop_back();
    }
    return message + " (error " + std::to_string(error) + ")";
}

void Print(const std::string& utf8) { WriteTo(STD_OUTPUT_HANDLE, utf8); }
// Messages on a console fit its width; redirected, each stays one line,
// for the logs and scripts that search them.
static void PrintFitted(DWORD stream, const std::string& utf8) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(GetStdHandle(stream), &info)) {
        const int width = info.srWindow.Right - info.srWindow.Left + 1;
        // Leaves the last column free: a window 120 wide wraps at 119.
        WriteTo(stream, WrapLines(utf8, width > 1 ? static_cast<std::size_t>(width - 1) : 79));
        return;
    }
    WriteTo(stream, utf8);
}

void PrintError(const std::string& utf8) { PrintFitted(STD_ERROR_HANDLE, utf8); }
void PrintMessage(const std::string& utf8) { PrintFitted(STD_OUTPUT_HANDLE, utf8); }

Redraw RedrawMode() {
    HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (GetConsoleMode(handle, &mode)) {
        // Every console, old or new (and Wine's, which accepts the VT mode
        // flag but prints the sequences), moves its cursor through the API.
        return Redraw::ConsoleApi;
    }
    // A character device that is neither console nor NUL counts as a terminal that understands
    // escape sequences; files and pipes get None.
    return GetFileType(handle) == FILE_TYPE_CHAR && !IsNullDevice(handle) ? Redraw::Escapes : Redraw::None;
}

void MoveToRow(short row) {
    SetConsoleCursorPosition(GetStdHandle(STD_OUTPUT_HANDLE), COORD{0, row});
}

short CursorRow() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) {
        return -1;
    }
    return info.dwCursorPosition.Y;
}

WindowSize ConsoleWindow() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) {
        return {0, 0};
    }
    // The window's edges are inclusive, so Left 0 and Right 119 make 120 columns.
    return {info.srWindow.Right - info.srWindow.Left + 1, info.srWindow.Bottom - info.srWindow.Top + 1};
}

int ConsoleWidthBehindPipe() {
    if (GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) != FILE_TYPE_PIPE) {
        return 0;
    }
    // The console's own output, whatever the standard handles are.
    const HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, OPEN_EXISTING, 0, nullptr);
    if (console == INVALID_HANDLE_VALUE) {
        return 0;
    }
    CONSOLE_SCREEN_BUFFER_INFO info;
    const bool known = GetConsoleScreenBufferInfo(console, &info) != 0;
    CloseHandle(console);
    return known ? info.srWindow.Right - info.srWindow.Left + 1 : 0;
}

void ClearConsole() {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(out, &info)) {
        return;
    }
    // dwSize is the whole buffer, scrollback included, not the visible window. The second fill is
    // needed as well, since writing spaces leaves colours set by ColourCells in place.
    const DWORD all = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
    DWORD done = 0;
    FillConsoleOutputCharacterW(out, L' ', all, COORD{0, 0}, &done);
    FillConsoleOutputAttribute(out, info.wAttributes, all, COORD{0, 0}, &done);
    SetConsoleCursorPosition(out, COORD{0, 0});
}

void ColourCells(short row, short column, int cells, CellColour colour) {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (cells <= 0 || !GetConsoleScreenBufferInfo(out, &info)) {
        return;
    }
    constexpr WORD foreground = FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE | FOREGROUND_INTENSITY;
    const WORD background = static_cast<WORD>(info.wAttributes & (BACKGROUND_RED | BACKGROUND_GREEN | BACKGROUND_BLUE |
                                                                  BACKGROUND_INTENSITY));
    const WORD attribute = colour == CellColour::Warning
                               ? static_cast<WORD>(background | FOREGROUND_RED | FOREGROUND_INTENSITY)
                               : static_cast<WORD>(BACKGROUND_RED | foreground);
    DWORD done = 0;
    FillConsoleOutputAttribute(out, attribute, static_cast<DWORD>(cells), COORD{column, row}, &done);
}

bool KeysCanBeRead() {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    return in != nullptr && in != INVALID_HANDLE_VALUE && GetConsoleMode(in, &mode);
}

std::vector<TypedKey> TypedKeys() {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    if (!KeysCanBeRead()) {
        return {};
    }
    // Wine's console takes in what was typed when the input is waited on;
    // a wait of 0 does that and returns at once.
    WaitForSingleObject(in, 0);
    std::vector<TypedKey> typed;
    DWORD pending = 0;
    // ReadConsoleInputW blocks on an empty queue, so the count is asked before each read. Key
    // releases, mouse and window events are read and dropped, which also empties the queue that
    // WaitForStopOrInput waits on.
    while (GetNumberOfConsoleInputEvents(in, &pending) && pending > 0) {
        INPUT_RECORD records[16];
        DWORD got = 0;
        if (!ReadConsoleInputW(in, records, std::min<DWORD>(pending, 16), &got) || got == 0) {
            break;
        }
        for (DWORD i = 0; i < got; ++i) {
            const INPUT_RECORD& r = records[i];
            if (r.EventType == KEY_EVENT && r.Event.KeyEvent.bKeyDown) {
                typed.push_back({r.Event.KeyEvent.uChar.UnicodeChar, r.Event.KeyEvent.wVirtualKeyCode});
            }
        }
    }
    return typed;
}

double ElapsedMs() {
    static const LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

void StopSignal::Install() {
    if (stopEvent == nullptr) {
        // Both events are created before the handler is registered, because it can run at any
        // moment from then on. A second call finds stopEvent set and does nothing.
        stopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        finishedEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    }
}

void StopSignal::Raise() {
    if (stopEvent != nullptr) {
        SetEvent(stopEvent);
    }
}

void StopSignal::Finished() {
    if (finishedEvent != nullptr) {
        SetEvent(finishedEvent);
    }
}

double UtcMsNow() {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER ticks{};
    ticks.LowPart = now.dwLowDateTime;
    ticks.HighPart = now.dwHighDateTime;
    // FILETIME counts units of 100 ns, 10,000 to the millisecond; the integer division drops the
    // rest, so 25,999 ticks give 2.
    return static_cast<double>(ticks.QuadPart / 10000);
}

Woken WaitForStopOrInput(DWORD milliseconds) {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    if (stopEvent == nullptr || !KeysCanBeRead()) {
        return StopSignal::Wait(milliseconds) ? Woken::Stop : Woken::Time;
    }
    const HANDLE both[] = {stopEvent, in};
    // When both are signalled the lower index is reported, so a stop goes before input. A failed
    // wait counts as time passed.
    const DWORD woken = WaitForMultipleObjects(2, both, FALSE, milliseconds);
    if (woken == WAIT_OBJECT_0) {
        return Woken::Stop;
    }
    if (woken != WAIT_OBJECT_0 + 1) {
        return Woken::Time;
    }
    DWORD pending = 0;
    if (!GetNumberOfConsoleInputEvents(in, &pending) || pending == 0) {
        // Signalled with nothing to read: a short pause, so that such an
        // input never spins the loop.
        return StopSignal::Wait(std::min<DWORD>(milliseconds, 50)) ? Woken::Stop : Woken::Time;
    }
    // The records stay in the queue: the caller has to take them with TypedKeys, or the next wait
    // ends at once again.
    return Woken::Input;
}

bool StopSignal::Wait(DWORD milliseconds) {
    if (stopEvent == nullptr) {
        Sleep(milliseconds);
        return false;
    }
    return WaitForSingleObject(stopEvent, milliseconds) == WAIT_OBJECT_0;
}


}  // namespace hwtools
