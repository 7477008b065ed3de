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

// True when standard output is an interactive console or terminal that
// understands cursor movement.
bool OutputIsInteractive();

// Ctrl+C, Ctrl+Break and console close all ask the tool to stop. Wait()
// sleeps until then or until `milliseconds` pass, and returns true once a
// stop was asked for.
class StopSignal {
public:
    static void Install();
    static bool Wait(DWORD milliseconds);
    static bool Requested();
};

}  // namespace hwtools
