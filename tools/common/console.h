// Console and text helpers shared by the tools.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "win/text.h"

namespace hwtools {

using hwsupport::Utf8FromAnsi;
using hwsupport::Utf8FromWide;
using hwsupport::WideFromUtf8;

// wmain's arguments after the program's name, as UTF-8: read from the wide
// command line, paths outside the ANSI code page arrive whole.
std::vector<std::string> Utf8Arguments(int argc, wchar_t** argv);

// The system's words for an error code, with the code.
std::string SystemMessage(DWORD error);

// Standard output went away (a pipe whose reader ended, as with "| head"):
// the tool ends at once and quietly.
struct OutputClosed {};
// Standard output cannot be written for any other reason (a full disk): the
// tool ends with a message and a failure code.
struct OutputFailed {
    std::string message;
};

// Writes UTF-8 text to standard output or standard error. On a console it goes
// through WriteConsoleW, so non-ASCII text shows whatever the console's code
// page; redirected, it is written as UTF-8 bytes, unbuffered. Print throws
// OutputClosed or OutputFailed; a failing standard error has nowhere to be
// reported and is ignored.
void Print(const std::string& utf8);
void PrintError(const std::string& utf8);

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
// The console window's size in cells, or 0 by 0 when standard output is no
// console.
struct WindowSize {
    int width;
    int height;
};
WindowSize ConsoleWindow();

// Ctrl+C, Ctrl+Break and console close all ask the tool to stop. Wait()
// sleeps until then or until `milliseconds` pass, and returns true once a
// stop was asked for.
class StopSignal {
public:
    static void Install();
    static bool Wait(DWORD milliseconds);
    // Called once the tool has cleaned up, so that a console being closed
    // may end the process.
    static void Finished();
};

// Milliseconds since the first call, from the performance counter.
double ElapsedMs();

// The first multiple of `intervalMs` after `elapsedMs`: steps on a fixed
// grid of deadlines never drift, and a step that ran late skips the
// deadlines it missed instead of bunching up.
inline double NextMultiple(double elapsedMs, double intervalMs) {
    return (static_cast<double>(static_cast<long long>(elapsedMs / intervalMs)) + 1.0) * intervalMs;
}

// Calls `step` at once and then whenever the time it returns (milliseconds
// from the start) comes; -1 means no further step but to wait for the end,
// -2 to end now. Ends after
// `forSeconds` (0: no limit) or when a stop is requested.
template <typename Step>
void RunOnSchedule(double forSeconds, Step step) {
    const double start = ElapsedMs();
    const double limit = forSeconds > 0 ? forSeconds * 1000.0 : -1;
    double elapsed = 0;
    for (;;) {
        const double due = step(elapsed);
        if (due <= -2) {
            return;
        }
        for (;;) {
            elapsed = ElapsedMs() - start;
            if (limit >= 0 && elapsed >= limit) {
                return;
            }
            double until = due >= 0 ? due : limit;
            if (until >= 0 && limit >= 0 && until > limit) {
                until = limit;
            }
            if (until >= 0 && elapsed >= until) {
                break;
            }
            const DWORD wait = until < 0 ? INFINITE : static_cast<DWORD>(until - elapsed) + 1;
            if (StopSignal::Wait(wait)) {
                return;
            }
        }
    }
}

// Calls `step` at once and then every `intervalMs`, on deadlines, until it
// returns false, `forSeconds` have passed (0: no limit) or a stop is asked.
template <typename Step>
void RunPeriodically(DWORD intervalMs, double forSeconds, Step step) {
    bool more = true;
    RunOnSchedule(forSeconds, [&](double elapsedMs) -> double {
        more = more && step(elapsedMs);
        return more ? NextMultiple(elapsedMs, intervalMs) : -2;
    });
}

}  // namespace hwtools
