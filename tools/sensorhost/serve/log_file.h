// The log of a serve that runs without a console (the service, autostart):
// serve's lines, each with the time in UTC, appended to a file that others
// may read, and remove, while it is written.
#pragma once

#include <windows.h>

#include <mutex>
#include <string>

#include "sensorhost/core/clock.h"
#include "win/handles.h"

namespace sensorhost {

class LogFile {
public:
    explicit LogFile(const std::wstring& path) {
        CreateDirectoryW(path.substr(0, path.find_last_of(L'\\')).c_str(), nullptr);
        file_.reset(CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    }
    // One line with the time in UTC; a log that cannot be written loses the
    // line and serve serves on.
    void Write(const std::string& line) {
        // To the second: "2026-12-18T09:30:00Z ".
        const std::string now = UtcNow();
        std::string text = now.substr(0, 19) + "Z " + line;
        if (text.empty() || text.back() != '\n') {
            text += '\n';
        }
        const std::lock_guard<std::mutex> hold(lock_);  // lines whole, from any thread
        DWORD written = 0;
        if (file_) {
            WriteFile(file_.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        }
    }

private:
    hwsupport::unique_hfile file_;
    std::mutex lock_;
};

}  // namespace sensorhost
