#include "common/console.h"

#include <cstdio>
#include <vector>

namespace hwtools {
namespace {

std::wstring Wide(const std::string& text, UINT codePage) {
    if (text.empty()) {
        return {};
    }
    const int n = MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

std::string Narrow(const std::wstring& wide, UINT codePage) {
    if (wide.empty()) {
        return {};
    }
    const int n = WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string text(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), text.data(), n, nullptr,
                        nullptr);
    return text;
}

void WriteTo(DWORD which, const std::string& utf8) {
    HANDLE handle = GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        return;
    }
    DWORD mode = 0;
    if (GetConsoleMode(handle, &mode)) {
        const std::wstring wide = Wide(utf8, CP_UTF8);
        DWORD written = 0;
        WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        return;
    }
    std::FILE* stream = which == STD_ERROR_HANDLE ? stderr : stdout;
    std::fwrite(utf8.data(), 1, utf8.size(), stream);
    if (which == STD_ERROR_HANDLE) {
        std::fflush(stream);
    }
}

HANDLE stopEvent = nullptr;

BOOL WINAPI OnConsoleControl(DWORD) {
    if (stopEvent != nullptr) {
        SetEvent(stopEvent);
    }
    return TRUE;
}

}  // namespace

std::string Utf8FromAnsi(const std::string& ansi) { return Narrow(Wide(ansi, CP_ACP), CP_UTF8); }

void Print(const std::string& utf8) { WriteTo(STD_OUTPUT_HANDLE, utf8); }
void PrintError(const std::string& utf8) { WriteTo(STD_ERROR_HANDLE, utf8); }
void Flush() { std::fflush(stdout); }

Redraw RedrawMode() {
    HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (GetConsoleMode(handle, &mode)) {
        // Every console, old or new (and Wine's, which accepts the VT mode
        // flag but prints the sequences), moves its cursor through the API.
        return Redraw::ConsoleApi;
    }
    return GetFileType(handle) == FILE_TYPE_CHAR ? Redraw::Escapes : Redraw::None;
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

int ConsoleWidth() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) {
        return 0;
    }
    return info.srWindow.Right - info.srWindow.Left + 1;
}

void StopSignal::Install() {
    if (stopEvent == nullptr) {
        stopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    }
}

bool StopSignal::Wait(DWORD milliseconds) {
    if (stopEvent == nullptr) {
        Sleep(milliseconds);
        return false;
    }
    return WaitForSingleObject(stopEvent, milliseconds) == WAIT_OBJECT_0;
}

bool StopSignal::Requested() { return stopEvent != nullptr && WaitForSingleObject(stopEvent, 0) == WAIT_OBJECT_0; }

}  // namespace hwtools
