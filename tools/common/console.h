// Console and text helpers shared by the tools.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <type_traits>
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
// A message on standard output, such as what a command did: on a console
// wrapped to its width, as PrintError's; redirected, each line whole.
void PrintMessage(const std::string& utf8);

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
// The width of the console window the tool runs in, when its standard
// output goes into a pipe ("| head", "| more", "| findstr"), whose reader
// most likely shows it on that console; 0 otherwise (a file, no console).
int ConsoleWidthBehindPipe();
// Blanks the whole console buffer and puts the cursor at its top left
// (ConsoleApi mode), as after a change of the window's size.
void ClearConsole();

// Colours for cells of the console that need attention. Wine's console
// prints escape sequences as text, so colour goes through the console API.
enum class CellColour {
    Warning,  // bright red on the console's background
    Alarm,    // bright white on red
};
// Colours `cells` cells of `row` from `column`, keeping their text; what
// is written there later takes the console's own colours again.
void ColourCells(short row, short column, int cells, CellColour colour);

// A key pressed on the console: the character it types (0 for one that
// types none, such as Page Down) and its virtual-key code (VK_NEXT).
struct TypedKey {
    wchar_t character;
    unsigned short virtualKey;
};
// The keys pressed on the console since the last call, without waiting
// (key presses only; Ctrl+C stays the stop signal). Empty when standard
// input is no console: redirected input is never read.
std::vector<TypedKey> TypedKeys();
// Whether standard input is a console that keys can be read from.
bool KeysCanBeRead();

// What ended a wait of WaitForStopOrInput.
enum class Woken { Time, Stop, Input };
// As StopSignal::Wait, but also ends as soon as the console's input holds
// something to read (a key pressed), so that a display answers a key at
// once rather than at its next step. Without a console input it is
// StopSignal::Wait.
Woken WaitForStopOrInput(DWORD milliseconds);

// Ctrl+C, Ctrl+Break and console close all ask the tool to stop. Wait()
// sleeps until then or until `milliseconds` pass, and returns true once a
// stop was asked for.
class StopSignal {
public:
    static void Install();
    static bool Wait(DWORD milliseconds);
    // Asks for the stop as Ctrl+C does: for a stop that comes another way,
    // such as the service control manager's.
    static void Raise();
    // Called once the tool has cleaned up, so that a console being closed
    // may end the process.
    static void Finished();
};

// Milliseconds on the performance counter: steady, unmoved by changes of the
// clock, from an origin of the system's choosing (in practice about when it
// started). Only the difference of two readings means anything.
double ElapsedMs();
// The system's clock: milliseconds since 1601, UTC, as recordings write
// their times.
double UtcMsNow();

// The first multiple of `intervalMs` after `elapsedMs`: steps on a fixed
// grid of deadlines never drift, and a step that ran late skips the
// deadlines it missed instead of bunching up.
inline double NextMultiple(double elapsedMs, double intervalMs) {
    return (static_cast<double>(static_cast<long long>(elapsedMs / intervalMs)) + 1.0) * intervalMs;
}

// What a step of RunOnSchedule asks for: a time and the end are told apart
// by kind, never by a special value, so that any time (one that lies in the
// past among them) is a time.
struct NextStep {
    enum class Kind { At, None, Stop };
    Kind kind;
    double atMs;

    // The next step at this time, in milliseconds from the start; a time
    // already past runs it at once.
    static constexpr NextStep At(double ms) { return {Kind::At, ms}; }
    // No further step: wait for the end of the run.
    static constexpr NextStep None() { return {Kind::None, 0}; }
    // End the run now.
    static constexpr NextStep Stop() { return {Kind::Stop, 0}; }
};

// A deadline days or weeks away (a recording with a long gap, --for 1e300) is
// waited for in waits of at most this, far within a DWORD of milliseconds.
inline constexpr double MaxWaitMs = 3600000;

// How long one wait from `elapsedMs` towards `untilMs` lasts: a little past
// the deadline, so that it has come when the wait ends; at least 1 and at
// most MaxWaitMs milliseconds.
inline DWORD WaitMs(double untilMs, double elapsedMs) {
    const double ms = std::floor(untilMs - elapsedMs) + 1.0;
    if (!(ms >= 1.0)) {
        return 1;
    }
    return static_cast<DWORD>(std::min(ms, MaxWaitMs));
}

// What RunOnSchedule does between steps when the console's input has
// something to read: by default nothing, and input does not end a wait.
struct NoInput {
    void operator()(double) const {}
};

// Calls `step` with the milliseconds since the start, at once and then
// whenever the NextStep it returns asks. Ends after `forSeconds` (0: no
// limit), when a step asks to stop, or when a stop is requested. With
// `onInput`, a key pressed between steps calls it at once (with the
// milliseconds since the start), and the wait for the next step goes on.
template <typename Step, typename OnInput = NoInput>
void RunOnSchedule(double forSeconds, Step step, OnInput onInput = {}) {
    constexpr bool wakesOnInput = !std::is_same<OnInput, NoInput>::value;
    const double start = ElapsedMs();
    const bool limited = forSeconds > 0;
    const double limit = forSeconds * 1000.0;
    double elapsed = 0;
    for (;;) {
        const NextStep next = step(elapsed);
        if (next.kind == NextStep::Kind::Stop) {
            return;
        }
        const bool timed = next.kind == NextStep::Kind::At;
        for (;;) {
            elapsed = ElapsedMs() - start;
            if (limited && elapsed >= limit) {
                return;
            }
            if (timed && elapsed >= next.atMs) {
                break;
            }
            DWORD wait = INFINITE;
            if (timed || limited) {
                wait = WaitMs(timed && !(limited && next.atMs > limit) ? next.atMs : limit, elapsed);
            }
            if constexpr (wakesOnInput) {
                const Woken woken = WaitForStopOrInput(wait);
                if (woken == Woken::Stop) {
                    return;
                }
                if (woken == Woken::Input) {
                    onInput(ElapsedMs() - start);
                }
            } else if (StopSignal::Wait(wait)) {
                return;
            }
        }
    }
}

// Calls `step` at once and then every `intervalMs`, on deadlines, until it
// returns false, `forSeconds` have passed (0: no limit) or a stop is asked.
// `onInput` as for RunOnSchedule.
template <typename Step, typename OnInput = NoInput>
void RunPeriodically(DWORD intervalMs, double forSeconds, Step step, OnInput onInput = {}) {
    RunOnSchedule(
        forSeconds,
        [&](double elapsedMs) {
            return step(elapsedMs) ? NextStep::At(NextMultiple(elapsedMs, intervalMs)) : NextStep::Stop();
        },
        onInput);
}

}  // namespace hwtools
