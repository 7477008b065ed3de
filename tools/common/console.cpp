#include "common/console.h"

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
    if (GetConsoleMode(handle, &mode)) {
        const std::wstring wide = WideFromUtf8(utf8);
        DWORD written = 0;
        WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        return;
    }
    std::size_t done = 0;
    while (done < utf8.size()) {
        DWORD written = 0;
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
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message = n != 0 && text != nullptr ? Utf8FromWide(std::wstring(text, n)) : "system error";
    LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.' ||
                                message.back() == ' ')) {
        message.pop_back();
    }
    return message + " (error " + std::to_string(error) + ")";
}

void Print(const std::string& utf8) { WriteTo(STD_OUTPUT_HANDLE, utf8); }
void PrintError(const std::string& utf8) { WriteTo(STD_ERROR_HANDLE, utf8); }

Redraw RedrawMode() {
    HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (GetConsoleMode(handle, &mode)) {
        // Every console, old or new (and Wine's, which accepts the VT mode
        // flag but prints the sequences), moves its cursor through the API.
        return Redraw::ConsoleApi;
    }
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
    return {info.srWindow.Right - info.srWindow.Left + 1, info.srWindow.Bottom - info.srWindow.Top + 1};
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
        stopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        finishedEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    }
}

void StopSignal::Finished() {
    if (finishedEvent != nullptr) {
        SetEvent(finishedEvent);
    }
}

bool StopSignal::Wait(DWORD milliseconds) {
    if (stopEvent == nullptr) {
        Sleep(milliseconds);
        return false;
    }
    return WaitForSingleObject(stopEvent, milliseconds) == WAIT_OBJECT_0;
}


}  // namespace hwtools
