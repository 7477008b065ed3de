// Console and text helpers shared by the tools.
#pragma once

#include <windows.h>

#include <string>

namespace hwtools {

// Text in the system's ANSI code page (what the module returns) as UTF-8.
std::string Utf8FromAnsi(const std::string& ansi);

// Writes UTF-8 text to standard output or standard error. On a console it goes
// through WriteConsoleW, so non-ASCII text shows whatever the console's code
// page; redirected, it is written as UTF-8 bytes.
void Print(const std::string& utf8);
void PrintError(const std::string& utf8);
void Flush();

// How a live display can redraw itself in place on standard output.
enum class Redraw {
    None,        // redirected: frames follow one another
    Escapes,     // a terminal reached as a character device
    ConsoleApi,  // a console: the cursor is moved through the console API
};
Redraw RedrawMode();

// Puts the console cursor at the start of `row` (ConsoleApi mode).
void MoveToRow(short row);
// The console cursor's row, or -1 when standard output is no console.
short CursorRow();
// The console window's width in cells, or 0 when unknown.
int ConsoleWidth();

// Ctrl+C, Ctrl+Break and console close all ask the tool to stop. Wait()
// sleeps until then or until `milliseconds` pass, and returns true once a
// stop was asked for.
class StopSignal {
public:
    static void Install();
    static bool Wait(DWORD milliseconds);
    static bool Requested();
};

// Calls `step` at once and then every `intervalMs`, until it returns false,
// `forSeconds` have passed (0: no limit) or a stop is requested.
template <typename Step>
void RunPeriodically(DWORD intervalMs, double forSeconds, Step step) {
    const ULONGLONG start = GetTickCount64();
    const ULONGLONG limit = forSeconds > 0 ? static_cast<ULONGLONG>(forSeconds * 1000.0) : 0;
    for (;;) {
        if (!step(GetTickCount64() - start)) {
            return;
        }
        DWORD wait = intervalMs;
        if (limit != 0) {
            const ULONGLONG elapsed = GetTickCount64() - start;
            if (elapsed >= limit) {
                return;
            }
            if (limit - elapsed < wait) {
                wait = static_cast<DWORD>(limit - elapsed);
            }
        }
        if (StopSignal::Wait(wait)) {
            return;
        }
        if (limit != 0 && GetTickCount64() - start >= limit) {
            return;
        }
    }
}

}  // namespace hwtools
