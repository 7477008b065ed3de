// sensorhost autostart install|uninstall|status, and the hidden
// "autostart run": serve started at the user's logon, in the user's session,
// where a desktop producer publishes its block (a service, in session 0,
// sees only a block published under Global\). A per-user Run entry starts
// it: Explorer runs those at every logon, and so does Wine's wineboot at the
// start of a session, where a test can see it work; Wine's task scheduler
// runs no task at logon. The entry names sensorhostw.exe, which starts
// sensorhost without a console window.
#include <windows.h>
#include <shlobj.h>

#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "common/console.h"
#include "common/tool_main.h"
#include "sensorhost/core/clock.h"
#include "sensorhost/core/commands.h"
#include "sensorhost/serve/log_file.h"
#include "sensorhost/serve/serve.h"
#include "sensorhost/serve/service.h"
#include "win/command_line.h"
#include "win/handles.h"
#include "win/module_exports.h"

namespace sensorhost {
namespace {

constexpr wchar_t RunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t RunValue[] = L"hwsensors";
// Set to stop the serve that autostart started, in this session; it exists
// while that serve runs.
constexpr wchar_t StopEventName[] = L"Local\\hwsensors.autostart.stop";
constexpr wchar_t Launcher[] = L"sensorhostw.exe";
// How long install waits for serve's start line, and uninstall for its end.
constexpr double StartWaitMs = 60000;

std::wstring LogPath() {
    // The user's own folder: autostart runs as the user, who may not write
    // to the machine's.
    wchar_t data[MAX_PATH];
    if (SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, data))) {
        return std::wstring(data) + L"\\hwsensors\\sensorhost-autostart.log";
    }
    return hwtools::WideFromUtf8(hwsupport::ExecutableFolder()) + L"sensorhost-autostart.log";
}

std::string Failure(const std::string& what, DWORD error) {
    return "sensorhost: " + what + ": " + hwtools::SystemMessage(error) + "\n";
}

// The Run entry's command, or nothing when there is none.
bool ReadEntry(std::wstring& command) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, RunKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
        return false;
    }
    DWORD type = 0, size = 0;
    LSTATUS result = RegQueryValueExW(key, RunValue, nullptr, &type, nullptr, &size);
    if (result == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ)) {
        std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
        result = RegQueryValueExW(key, RunValue, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size);
        text.resize(wcsnlen(text.c_str(), text.size()));
        command = text;
    }
    RegCloseKey(key);
    return result == ERROR_SUCCESS;
}

// Whether the serve of autostart runs in this session now.
bool Running() {
    const hwsupport::unique_handle event(OpenEventW(SYNCHRONIZE, FALSE, StopEventName));
    return static_cast<bool>(event);
}

int Install(const hwtools::ParsedCommandLine& parsed) {
    (void)ServeSettingsFrom(parsed);  // refused options are refused here, not in a log
    std::wstring existing;
    if (ReadEntry(existing)) {
        hwtools::PrintError("sensorhost: autostart is set up already (sensorhost autostart status shows with what "
                            "options); sensorhost autostart uninstall removes it\n");
        return ExitServiceInstalled;
    }
    if (Running()) {
        hwtools::PrintError("sensorhost: a serve of autostart runs already in this session; sensorhost autostart "
                            "uninstall stops it\n");
        return ExitServiceInstalled;
    }
    const std::wstring launcher = hwtools::WideFromUtf8(hwsupport::ExecutableFolder()) + Launcher;
    if (GetFileAttributesW(launcher.c_str()) == INVALID_FILE_ATTRIBUTES) {
        hwtools::PrintError("sensorhost: autostart needs " + hwtools::Utf8FromWide(launcher) +
                            ", which starts serve without a console window, and it is not there: install the "
                            "package whole\n");
        return hwtools::ExitFailure;
    }
    std::vector<std::string> arguments{"autostart", "run"};
    for (const std::string& a : ServiceArguments(parsed)) {
        arguments.push_back(a);
    }
    std::wstring command = CommandLineOf(launcher, arguments);

    // Started now as the logon will start it, so that a start that fails (a
    // port taken) fails here, with its reason, and sets nothing up.
    const std::wstring log = LogPath();
    const LONGLONG logStart = FileSizeOf(log);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    std::wstring line = command;
    if (!CreateProcessW(launcher.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        const DWORD error = GetLastError();
        hwtools::PrintError(Failure("cannot start " + hwtools::Utf8FromWide(launcher), error));
        return hwtools::ExitFailure;
    }
    CloseHandle(process.hThread);
    const hwsupport::unique_handle running(process.hProcess);
    const double end = hwtools::ElapsedMs() + StartWaitMs;
    bool started = false;
    while (hwtools::ElapsedMs() < end) {
        if (FileTextFrom(log, logStart).find("sensorhost: serving http") != std::string::npos) {
            started = true;
            break;
        }
        if (WaitForSingleObject(running.get(), 100) == WAIT_OBJECT_0) {
            break;
        }
    }
    if (!started) {
        DWORD code = 1;
        if (WaitForSingleObject(running.get(), 0) != WAIT_OBJECT_0) {
            TerminateProcess(running.get(), 1);
            hwtools::PrintError("sensorhost: serve did not start within " + std::to_string(int(StartWaitMs / 1000)) +
                                " s, so autostart was not set up\n" + IndentedLines(FileTextFrom(log, logStart)));
            return hwtools::ExitFailure;
        }
        GetExitCodeProcess(running.get(), &code);
        hwtools::PrintError("sensorhost: serve stopped as it started, with exit code " + std::to_string(code) +
                            ", so autostart was not set up\n" + IndentedLines(FileTextFrom(log, logStart)));
        return code == 0 ? hwtools::ExitFailure : static_cast<int>(code);
    }

    HKEY key = nullptr;
    LSTATUS result = RegCreateKeyExW(HKEY_CURRENT_USER, RunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
    if (result == ERROR_SUCCESS) {
        // REG_SZ: a Run entry of that type is taken as written, %NAME%
        // and all.
        result = RegSetValueExW(key, RunValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                                static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
    }
    if (result != ERROR_SUCCESS) {
        const hwsupport::unique_handle stop(OpenEventW(EVENT_MODIFY_STATE, FALSE, StopEventName));
        if (stop) {
            SetEvent(stop.get());
        }
        hwtools::PrintError(Failure("cannot write the Run entry, so serve was stopped again",
                                    static_cast<DWORD>(result)));
        return hwtools::ExitFailure;
    }
    hwtools::PrintMessage("sensorhost: serve runs now, and starts whenever you log on, without a window:\n" +
                          IndentedLines(FileTextFrom(log, logStart)) + "  its log: " + hwtools::Utf8FromWide(log) +
                          "\n" + FirewallHintOf(parsed));
    return hwtools::ExitOk;
}

int Uninstall() {
    std::wstring command;
    const bool entry = ReadEntry(command);
    if (!entry && !Running()) {
        hwtools::PrintError("sensorhost: autostart is not set up (sensorhost autostart install sets it up)\n");
        return ExitServiceNotInstalled;
    }
    if (entry) {
        HKEY key = nullptr;
        LSTATUS result = RegOpenKeyExW(HKEY_CURRENT_USER, RunKey, 0, KEY_SET_VALUE, &key);
        if (result == ERROR_SUCCESS) {
            result = RegDeleteValueW(key, RunValue);
            RegCloseKey(key);
        }
        if (result != ERROR_SUCCESS) {
            hwtools::PrintError(Failure("cannot remove the Run entry", static_cast<DWORD>(result)));
            return hwtools::ExitFailure;
        }
    }
    // The serve it started stops as at Ctrl+C; the event goes with its
    // process.
    bool stopped = false;
    {
        const hwsupport::unique_handle stop(OpenEventW(EVENT_MODIFY_STATE, FALSE, StopEventName));
        stopped = stop && SetEvent(stop.get());
    }
    const double end = hwtools::ElapsedMs() + StartWaitMs;
    while (stopped && Running() && hwtools::ElapsedMs() < end) {
        Sleep(100);
    }
    if (Running()) {
        hwtools::PrintError("sensorhost: removed autostart, but its serve did not stop within " +
                            std::to_string(int(StartWaitMs / 1000)) + " s\n");
        return hwtools::ExitFailure;
    }
    hwtools::PrintMessage(std::string("sensorhost: removed autostart") +
                          (stopped ? ", and stopped the serve it had started\n" : "; no serve of it was running\n"));
    return hwtools::ExitOk;
}

int Status() {
    std::wstring command;
    const bool entry = ReadEntry(command);
    const bool running = Running();
    if (!entry && !running) {
        hwtools::PrintError("sensorhost: autostart is not set up (sensorhost autostart install sets it up)\n");
        return ExitServiceNotInstalled;
    }
    std::string text = std::string("autostart: ") + (entry ? "set up, serve starts when you log on" : "not set up") +
                       "; serve " + (running ? "runs now" : "does not run now");
    if (entry) {
        text += "\n  command: " + hwtools::Utf8FromWide(command);
    }
    text += "\n  log: " + hwtools::Utf8FromWide(LogPath()) + "\n";
    hwtools::PrintMessage(text);
    return hwtools::ExitOk;
}

// serve, with its lines in the log (there is no console to read them on)
// and its stop asked for by uninstall through the event.
int Run(const hwtools::ParsedCommandLine& parsed) {
    const hwsupport::unique_handle stop(CreateEventW(nullptr, TRUE, FALSE, StopEventName));
    const DWORD created = GetLastError();
    LogFile log(LogPath());
    if (!stop || created == ERROR_ALREADY_EXISTS) {
        log.Write(stop ? "sensorhost: a serve of autostart runs already in this session; this one ends"
                       : "sensorhost: " + hwtools::SystemMessage(created));
        return hwtools::ExitFailure;
    }
    std::thread watcher([&] {
        WaitForSingleObject(stop.get(), INFINITE);
        hwtools::StopSignal::Raise();
    });
    // Every failure ends here, with its reason in the log that install
    // shows: one that passed by would also leave the watcher joinable, and
    // its destruction would abort the process with an exit code that means
    // something else (3, no module).
    const int code = RunServeLogged(
        [&] {
            ServeSettings settings = ServeSettingsFrom(parsed);
            settings.stopHint = "sensorhost autostart uninstall stops";
            return settings;
        },
        [&](const std::string& line) { log.Write(line); });
    SetEvent(stop.get());
    watcher.join();
    return code;
}

int RunAutostart(CommandContext& c) {
    return RunSetUpAction("autostart", c.parsed, SetUpActions{Install, Run, Uninstall, Status});
}

}  // namespace

Builtin AutostartCommand() {
    hwtools::CommandRule rule{
        "autostart",
        "start serve at your logon, in your session, without a window",
        "install [OPTIONS]|uninstall|status",
        "autostart install starts \"sensorhost serve\" with the options given now and\n"
        "whenever you log on (a Run entry of your own, HKCU\\...\\Run\\hwsensors), in\n"
        "your session, where it sees the block of a monitoring program on your\n"
        "desktop, and without a console window; serve that cannot start (its port in\n"
        "use) sets nothing up. It waits for a producer (--wait) unless told\n"
        "otherwise. Its log is %LOCALAPPDATA%\\hwsensors\\sensorhost-autostart.log.\n"
        "autostart uninstall removes the entry and stops that serve; status shows\n"
        "both. No administrator is needed. A service (sensorhost service) serves\n"
        "without a logon, but sees only a block published for every session. For an\n"
        "address other machines reach, install shows the firewall rule to add.\n",
        ServeOptions(),
        {0, 1, 2, 3, 5, 6, 8, 10, 11},
    };
    return {rule, NeedsNothing, Runs(RunAutostart)};
}

}  // namespace sensorhost
