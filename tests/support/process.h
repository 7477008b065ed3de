// Runs the project's tools as separate processes, the way a user would.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace hwtest {

struct ProcessResult {
    DWORD exitCode = 0;
    bool timedOut = false;
    std::string out;
    std::string err;
};

// A running tool; killed when it goes out of scope if it has not ended.
class Process {
public:
    Process(const std::string& program, const std::vector<std::string>& args);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Waits up to `timeoutMs` for the end; kills the process on time-out.
    ProcessResult Wait(DWORD timeoutMs);

private:
    std::string outPath_, errPath_;
    PROCESS_INFORMATION info_{};
    bool ended_ = false;
};

ProcessResult Run(const std::string& program, const std::vector<std::string>& args, DWORD timeoutMs = 30000);

std::string ToolPath(const std::string& exe);

// Polls until `condition` holds or `timeoutMs` pass.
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

}  // namespace hwtest
