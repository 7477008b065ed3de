// Runs the project's tools as separate processes, the way a user would.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "win/handles.h"

namespace hwtest {

struct ProcessResult {
    DWORD exitCode = 0;
    bool timedOut = false;
    std::string out;
    std::string err;
};

// A running tool; killed when it goes out of scope if it has not ended.
// Arguments are UTF-8, so that they may name paths outside the ANSI code page.
class Process {
public:
    // Standard output goes to a file of the test's, or to `stdOut` when one
    // is given (a pipe, a device); it must be inheritable.
    Process(const std::string& program, const std::vector<std::string>& args, HANDLE stdOut = nullptr);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Waits up to `timeoutMs` for the end; kills the process on time-out.
    ProcessResult Wait(DWORD timeoutMs);
    // What the tool has written so far.
    std::string OutSoFar() const;
    std::string ErrSoFar() const;
    // Ends the tool at once, as a crash would.
    void Kill();

private:
    std::string outPath_, errPath_;
    hwsupport::unique_handle process_, thread_;
    bool ended_ = false;
};

ProcessResult Run(const std::string& program, const std::vector<std::string>& args, DWORD timeoutMs = 30000);

std::string ToolPath(const std::string& exe);

// Waits until `condition` holds, checking it often; `timeoutMs` only bounds
// a wait for something that never happens.
template <typename Condition>
bool WaitFor(Condition condition, DWORD timeoutMs) {
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    while (!condition()) {
        if (GetTickCount64() > end) {
            return false;
        }
        Sleep(20);
    }
    return true;
}

std::vector<std::string> Lines(const std::string& text);
// How often `what` stands in `text`, without overlaps.
std::size_t Occurrences(const std::string& text, const std::string& what);

std::wstring Wide(const std::string& utf8);
// A file's bytes; empty when it cannot be read.
std::string FileText(const std::string& path);
// ANSI code page text as UTF-8.
std::string Utf8(const std::string& ansi);

}  // namespace hwtest
