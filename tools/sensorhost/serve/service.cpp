// sensorhost service install|uninstall|status, and the hidden "service run"
// that the service control manager starts: serve, with its start and stop
// told to the manager and its log in a file, since a service has no console.
#include "sensorhost/serve/service.h"

#include "sensorhost/core/clock.h"

#include <windows.h>
#include <shlobj.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include "common/console.h"
#include "common/firewall.h"
#include "common/tool_main.h"
#include "sensorhost/core/commands.h"
#include "sensorhost/serve/log_file.h"
#include "sensorhost/serve/serve.h"
#include "win/command_line.h"
#include "win/module_exports.h"

namespace sensorhost {
namespace {

struct ServiceHandleTraits {
    using type = SC_HANDLE;
    static type Invalid() noexcept { return nullptr; }
    static void Close(type h) noexcept { CloseServiceHandle(h); }
};
using unique_service = hwsupport::unique_any<ServiceHandleTraits>;

const std::string ServiceNameText = hwtools::Utf8FromWide(ServiceName);
constexpr wchar_t DisplayName[] = L"hwsensors exporter (sensorhost serve)";
constexpr wchar_t Description[] =
    L"Serves the computer's temperatures, voltages and fan speeds over HTTP: /metrics for Prometheus and "
    L"a dashboard for a browser.";
// How long install and uninstall wait for the service to start or stop. A
// start under load (a first start of the runtime, a slow disk) takes seconds.
constexpr DWORD StateChangeWaitMs = 60000;
// After a failure (a crash, a kill, serve ending with an error) the manager
// starts the service again after each of these waits; past the last, it
// leaves it stopped until a day has gone by without a failure, so that a
// fault that comes back at every start does not restart for ever.
constexpr DWORD RestartDelaysMs[] = {5000, 10000, 30000};
constexpr DWORD FailureCountResetSeconds = 24 * 60 * 60;

// The service's log: serve's lines, one per start, stop and producer change,
// each with the time. A service has no console, and the folder of the program
// may be one that only an installer can write to.
std::wstring LogPath() {
    // The known folder, not %ProgramData%: a service's environment is the
    // service manager's, which need not say the same (under Wine it names
    // another folder).
    wchar_t data[MAX_PATH];
    if (SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, data))) {
        return std::wstring(data) + L"\\hwsensors\\sensorhost-service.log";
    }
    return hwtools::WideFromUtf8(hwsupport::ExecutableFolder()) + L"sensorhost-service.log";
}

// The first %NAME% of `line` that names a variable of the environment, as
// ExpandEnvironmentStrings pairs them (a '%' that starts no such name may
// close the next one), or empty. The service manager expands such names in
// a service's command when it starts it.
std::wstring ExpandedName(const std::wstring& line) {
    std::size_t at = line.find(L'%');
    while (at != std::wstring::npos) {
        const std::size_t end = line.find(L'%', at + 1);
        if (end == std::wstring::npos) {
            break;
        }
        const std::wstring name = line.substr(at + 1, end - at - 1);
        if (!name.empty() && GetEnvironmentVariableW(name.c_str(), nullptr, 0) > 0) {
            return line.substr(at, end - at + 1);
        }
        at = end;
    }
    return {};
}

std::string Failure(const std::string& what, DWORD error) {
    return "sensorhost: " + what + ": " + hwtools::SystemMessage(error) + "\n";
}

// The message and exit code for an error of the service manager, or 0 when
// it is none that the user can act on by name.
int Explain(const std::string& what, DWORD error) {
    switch (error) {
    case ERROR_ACCESS_DENIED:
        hwtools::PrintError("sensorhost: " + what +
                            " needs an administrator: run it from a command prompt opened with \"Run as "
                            "administrator\"\n");
        return ExitAccessDenied;
    case ERROR_SERVICE_EXISTS:
        hwtools::PrintError("sensorhost: the service " + ServiceNameText +
                            " is installed already (sensorhost service status shows with what options); "
                            "sensorhost service uninstall removes it\n");
        return ExitServiceInstalled;
    case ERROR_SERVICE_DOES_NOT_EXIST:
        hwtools::PrintError("sensorhost: the service " + ServiceNameText +
                            " is not installed (sensorhost service install adds it)\n");
        return ExitServiceNotInstalled;
    case ERROR_SERVICE_MARKED_FOR_DELETE:
        hwtools::PrintError("sensorhost: the service " + ServiceNameText +
                            " is being removed: it goes once it has stopped and every program that shows "
                            "services (such as services.msc) is closed; try again then\n");
        return hwtools::ExitFailure;
    default:
        hwtools::PrintError(Failure(what, error));
        return hwtools::ExitFailure;
    }
}

unique_service OpenManager(DWORD access) { return unique_service(OpenSCManagerW(nullptr, nullptr, access)); }

SERVICE_STATUS_PROCESS StatusOf(SC_HANDLE service) {
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status,
                              &needed)) {
        status.dwCurrentState = 0;
    }
    return status;
}

// Waits, within a bound, while `pending` holds for the service's state;
// returns its status then (one for which `pending` still holds when the wait
// ran out).
template <typename Pending>
SERVICE_STATUS_PROCESS WaitWhile(SC_HANDLE service, Pending pending) {
    const double end = hwtools::ElapsedMs() + StateChangeWaitMs;
    SERVICE_STATUS_PROCESS status = StatusOf(service);
    while (pending(status.dwCurrentState) && hwtools::ElapsedMs() < end) {
        Sleep(100);
        status = StatusOf(service);
    }
    return status;
}

// The code a stopped service ended with: serve's own exit code, or 1 for an
// error of the system's.
DWORD ExitCodeOf(const SERVICE_STATUS_PROCESS& status) {
    if (status.dwWin32ExitCode == ERROR_SERVICE_SPECIFIC_ERROR) {
        return status.dwServiceSpecificExitCode;
    }
    return status.dwWin32ExitCode == NO_ERROR ? 0 : 1;
}

std::string StateText(DWORD state) {
    switch (state) {
    case SERVICE_STOPPED: return "stopped";
    case SERVICE_START_PENDING: return "starting";
    case SERVICE_STOP_PENDING: return "stopping";
    case SERVICE_RUNNING: return "running";
    case SERVICE_CONTINUE_PENDING: return "continuing";
    case SERVICE_PAUSE_PENDING: return "pausing";
    case SERVICE_PAUSED: return "paused";
    default: return "in an unknown state";
    }
}

LONGLONG LogSize() { return FileSizeOf(LogPath()); }
std::string LogSince(LONGLONG offset) { return FileTextFrom(LogPath(), offset); }
std::string Indented(const std::string& lines) { return IndentedLines(lines); }

// The seconds of a wait, as status and install say them.
std::string SecondsText(DWORD ms) { return std::to_string(ms / 1000) + " s"; }

// What the manager holds of ChangeServiceConfig2's `level` for the service,
// in a buffer aligned for its record; empty when it holds nothing.
std::vector<ULONGLONG> Config2(SC_HANDLE service, DWORD level) {
    DWORD needed = 0;
    QueryServiceConfig2W(service, level, nullptr, 0, &needed);
    if (needed == 0) {
        return {};
    }
    std::vector<ULONGLONG> buffer(needed / sizeof(ULONGLONG) + 1);
    if (!QueryServiceConfig2W(service, level, reinterpret_cast<BYTE*>(buffer.data()),
                              static_cast<DWORD>(buffer.size() * sizeof(ULONGLONG)), &needed)) {
        return {};
    }
    return buffer;
}

// Restart on failure: after a crash or a kill, and after serve ends with an
// error of its own (the flag), as a port taken for a while at boot is one.
// Empty when the manager took both, else what it refused and why.
std::string SetRestartOnFailure(SC_HANDLE service) {
    SC_ACTION actions[std::size(RestartDelaysMs)];
    for (std::size_t i = 0; i < std::size(RestartDelaysMs); ++i) {
        actions[i] = {SC_ACTION_RESTART, RestartDelaysMs[i]};
    }
    SERVICE_FAILURE_ACTIONSW failure{};
    failure.dwResetPeriod = FailureCountResetSeconds;
    failure.cActions = static_cast<DWORD>(std::size(actions));
    failure.lpsaActions = actions;
    if (!ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, &failure)) {
        return "restart on failure (" + hwtools::SystemMessage(GetLastError()) + ")";
    }
    // A manager may take the call and keep nothing (Wine's does): only what
    // reads back is set.
    const std::vector<ULONGLONG> kept = Config2(service, SERVICE_CONFIG_FAILURE_ACTIONS);
    if (kept.empty() || reinterpret_cast<const SERVICE_FAILURE_ACTIONSW*>(kept.data())->cActions != failure.cActions) {
        return "restart on failure (it took the call but kept nothing)";
    }
    SERVICE_FAILURE_ACTIONS_FLAG flag{TRUE};
    if (!ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &flag)) {
        return "restart after serve ends with an error (" + hwtools::SystemMessage(GetLastError()) + ")";
    }
    return {};
}

// A delayed automatic start comes after the other automatic services and
// programs of the boot, the monitoring program among them, and does not hold
// up the boot while it waits for the producer.
std::string SetDelayedStart(SC_HANDLE service) {
    SERVICE_DELAYED_AUTO_START_INFO delayed{TRUE};
    if (!ChangeServiceConfig2W(service, SERVICE_CONFIG_DELAYED_AUTO_START_INFO, &delayed)) {
        return "a delayed start (" + hwtools::SystemMessage(GetLastError()) + ")";
    }
    return {};
}

// "on failure: restarts after 5 s, 10 s, 30 s, ...", as the manager holds it.
std::string RecoveryText(SC_HANDLE service) {
    const std::vector<ULONGLONG> buffer = Config2(service, SERVICE_CONFIG_FAILURE_ACTIONS);
    const auto* failure = reinterpret_cast<const SERVICE_FAILURE_ACTIONSW*>(buffer.data());
    if (buffer.empty() || failure->cActions == 0 || failure->lpsaActions == nullptr) {
        return "on failure: stays stopped (no restart is set)";
    }
    std::string text = "on failure: ";
    for (DWORD i = 0; i < failure->cActions; ++i) {
        const SC_ACTION& a = failure->lpsaActions[i];
        text += i == 0 ? "" : ", then ";
        switch (a.Type) {
        case SC_ACTION_RESTART: text += "restarts after " + SecondsText(a.Delay); break;
        case SC_ACTION_NONE: text += "stays stopped"; break;
        case SC_ACTION_REBOOT: text += "reboots after " + SecondsText(a.Delay); break;
        case SC_ACTION_RUN_COMMAND: text += "runs a command after " + SecondsText(a.Delay); break;
        default: text += "action " + std::to_string(a.Type); break;
        }
    }
    text += "; the count starts again after " +
            (failure->dwResetPeriod == INFINITE ? std::string("no time")
                                                : std::to_string(failure->dwResetPeriod) + " s") +
            " without a failure";
    const std::vector<ULONGLONG> flagBuffer = Config2(service, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG);
    const bool onErrors =
        !flagBuffer.empty() && reinterpret_cast<const SERVICE_FAILURE_ACTIONS_FLAG*>(flagBuffer.data())->fFailureActionsOnNonCrashFailures;
    text += onErrors ? "; also when serve ends with an error" : "; after a crash or a kill only";
    return text;
}

bool DelayedStart(SC_HANDLE service) {
    const std::vector<ULONGLONG> buffer = Config2(service, SERVICE_CONFIG_DELAYED_AUTO_START_INFO);
    return !buffer.empty() && reinterpret_cast<const SERVICE_DELAYED_AUTO_START_INFO*>(buffer.data())->fDelayedAutostart;
}

int Install(const hwtools::ParsedCommandLine& parsed) {
    // Refused options are refused now, at the prompt, not in a log later.
    (void)ServeSettingsFrom(parsed);
    wchar_t program[32768];
    const DWORD length = GetModuleFileNameW(nullptr, program, 32768);
    if (length == 0 || length >= 32768) {
        const DWORD error = GetLastError();
        hwtools::PrintError(Failure("cannot tell where sensorhost.exe is", error));
        return hwtools::ExitFailure;
    }
    std::vector<std::string> arguments{"service", "run"};
    for (const std::string& a : ServiceArguments(parsed)) {
        arguments.push_back(a);
    }
    const std::wstring commandLine = CommandLineOf(program, arguments);
    // No escape keeps the service manager from expanding %NAME%: a command
    // that holds one would start another program, or none.
    if (const std::wstring name = ExpandedName(commandLine); !name.empty()) {
        hwtools::PrintError("sensorhost: cannot install the service: its command, " + hwtools::Utf8FromWide(commandLine) +
                            ", holds " + hwtools::Utf8FromWide(name) +
                            ", which the service manager replaces with that variable's value when it starts a "
                            "service; install from a folder, and give a --module, whose path holds no %NAME% of a "
                            "variable\n");
        return hwtools::ExitFailure;
    }

    const unique_service manager = OpenManager(SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE);
    if (!manager) {
        const DWORD error = GetLastError();
        return Explain("installing the service", error);
    }
    const unique_service service(CreateServiceW(manager.get(), ServiceName, DisplayName,
                                                SERVICE_QUERY_STATUS | SERVICE_START | SERVICE_CHANGE_CONFIG | DELETE,
                                                SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                                commandLine.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
    if (!service) {
        const DWORD error = GetLastError();
        return Explain("installing the service", error);
    }
    SERVICE_DESCRIPTIONW description{const_cast<wchar_t*>(Description)};
    ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_DESCRIPTION, &description);
    std::string refused = SetDelayedStart(service.get());

    // Installed means running: a service that cannot start (its port taken,
    // no module) is removed again, so that the next install may differ.
    const LONGLONG logStart = LogSize();
    auto undo = [&](const std::string& why) {
        const bool removed = DeleteService(service.get()) != 0;
        const DWORD error = removed ? ERROR_SUCCESS : GetLastError();
        hwtools::PrintError("sensorhost: the service " + ServiceNameText + " " + why +
                            (removed ? std::string(", so it was not installed\n")
                                     : ", and removing it again failed (" + hwtools::SystemMessage(error) +
                                           "): uninstall it\n") +
                            Indented(LogSince(logStart)));
    };
    if (!StartServiceW(service.get(), 0, nullptr)) {
        const DWORD error = GetLastError();
        undo("could not be started (" + hwtools::SystemMessage(error) + ")");
        return hwtools::ExitFailure;
    }
    const SERVICE_STATUS_PROCESS status =
        WaitWhile(service.get(), [](DWORD state) { return state == SERVICE_START_PENDING; });
    if (status.dwCurrentState == SERVICE_RUNNING) {
        // Set once it runs: a start that fails is undone above, and a
        // restart must not race that removal.
        const std::string restart = SetRestartOnFailure(service.get());
        refused += refused.empty() || restart.empty() ? restart : ", nor " + restart;
        hwtools::PrintMessage("sensorhost: installed and started the service " + ServiceNameText +
                              ", which starts with Windows:\n" + Indented(LogSince(logStart)) +
                              "  its log: " + hwtools::Utf8FromWide(LogPath()) + "\n" + FirewallHintOf(parsed));
        if (!refused.empty()) {
            hwtools::PrintError("sensorhost: the service manager did not keep " + refused +
                                ": the service runs without it (sensorhost service status shows what it keeps)\n");
        }
        return hwtools::ExitOk;
    }
    if (status.dwCurrentState == SERVICE_STOPPED) {
        const DWORD code = ExitCodeOf(status);
        undo("stopped as it started, with exit code " + std::to_string(code));
        return code == 0 ? hwtools::ExitFailure : static_cast<int>(code);
    }
    hwtools::PrintError("sensorhost: the service " + ServiceNameText + " is installed but still " +
                        StateText(status.dwCurrentState) + " after " + std::to_string(StateChangeWaitMs / 1000) +
                        " s; sensorhost service status shows how it goes on\n");
    return hwtools::ExitFailure;
}

// Whether process `id` still runs (one whose end the manager may not have
// seen); one that cannot be opened to ask runs, as far as anyone here knows.
bool ProcessAlive(DWORD id) {
    if (id == 0) {
        return false;
    }
    const hwsupport::unique_handle process(OpenProcess(SYNCHRONIZE, FALSE, id));
    if (!process) {
        return GetLastError() == ERROR_ACCESS_DENIED;
    }
    return WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

int Uninstall() {
    const unique_service manager = OpenManager(SC_MANAGER_CONNECT);
    if (!manager) {
        const DWORD error = GetLastError();
        return Explain("removing the service", error);
    }
    const unique_service service(
        OpenServiceW(manager.get(), ServiceName, SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE));
    if (!service) {
        const DWORD error = GetLastError();
        return Explain("removing the service", error);
    }
    // A service removed while it runs would go on serving until the next
    // reboot, unseen by the manager's list; stop it first.
    SERVICE_STATUS_PROCESS status = StatusOf(service.get());
    bool ended = false;
    if (status.dwCurrentState != SERVICE_STOPPED) {
        SERVICE_STATUS ignored{};
        if (status.dwCurrentState != SERVICE_STOP_PENDING &&
            !ControlService(service.get(), SERVICE_CONTROL_STOP, &ignored) &&
            GetLastError() != ERROR_SERVICE_NOT_ACTIVE) {
            const DWORD error = GetLastError();
            // A manager that missed its service's end (Wine's, after a
            // kill) still says running and can no longer reach it: there
            // is nothing left to stop.
            if (ProcessAlive(status.dwProcessId)) {
                return Explain("stopping the service", error);
            }
            ended = true;
        }
        if (!ended) {
            status = WaitWhile(service.get(), [](DWORD state) { return state != SERVICE_STOPPED; });
        }
    }
    if (!DeleteService(service.get())) {
        const DWORD error = GetLastError();
        return Explain("removing the service", error);
    }
    if (ended) {
        hwtools::PrintMessage("sensorhost: removed the service " + ServiceNameText + ", whose process " +
                              std::to_string(status.dwProcessId) + " had ended\n");
        return hwtools::ExitOk;
    }
    if (status.dwCurrentState != SERVICE_STOPPED) {
        hwtools::PrintError("sensorhost: the service " + ServiceNameText + " did not stop within " +
                            std::to_string(StateChangeWaitMs / 1000) +
                            " s; it is removed once it stops (at the latest when Windows restarts)\n");
        return hwtools::ExitFailure;
    }
    hwtools::PrintMessage("sensorhost: stopped and removed the service " + ServiceNameText + "\n");
    return hwtools::ExitOk;
}

int Status() {
    const unique_service manager = OpenManager(SC_MANAGER_CONNECT);
    if (!manager) {
        const DWORD error = GetLastError();
        return Explain("asking for the service", error);
    }
    const unique_service service(OpenServiceW(manager.get(), ServiceName, SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG));
    if (!service) {
        const DWORD error = GetLastError();
        return Explain("asking for the service", error);
    }
    const SERVICE_STATUS_PROCESS status = StatusOf(service.get());
    std::string text = "service " + ServiceNameText + ": " + StateText(status.dwCurrentState);
    // On a line of its own, after the start type, which would otherwise
    // trail the remedy.
    std::string ended;
    if ((status.dwCurrentState == SERVICE_RUNNING || status.dwCurrentState == SERVICE_STOP_PENDING) &&
        !ProcessAlive(status.dwProcessId)) {
        text += " by the service manager's word";
        ended = "\n  but its process " + std::to_string(status.dwProcessId) +
                " has ended: sensorhost service uninstall removes the service";
    } else if (status.dwCurrentState == SERVICE_RUNNING || status.dwCurrentState == SERVICE_STOP_PENDING) {
        text += " (process " + std::to_string(status.dwProcessId) + ")";
    } else if (status.dwCurrentState == SERVICE_STOPPED && ExitCodeOf(status) != 0) {
        text += " (it ended with exit code " + std::to_string(ExitCodeOf(status)) + ")";
    }
    DWORD needed = 0;
    QueryServiceConfigW(service.get(), nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed + sizeof(QUERY_SERVICE_CONFIGW));
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    const bool configured = QueryServiceConfigW(service.get(), config, static_cast<DWORD>(buffer.size()), &needed) != 0;
    if (configured) {
        text += config->dwStartType != SERVICE_AUTO_START ? ", started by hand"
                : DelayedStart(service.get())       ? ", starts with Windows (delayed: after the other automatic services)"
                                                    : ", starts with Windows";
    }
    text += ended;
    if (configured) {
        text += "\n  command: " + hwtools::Utf8FromWide(config->lpBinaryPathName ? config->lpBinaryPathName : L"");
    }
    text += "\n  " + RecoveryText(service.get());
    text += "\n  log: " + hwtools::Utf8FromWide(LogPath()) + "\n";
    hwtools::PrintMessage(text);
    return hwtools::ExitOk;
}

// --- The service's own process ------------------------------------------

// What ServiceMain needs from wmain: the dispatcher's callbacks take no
// argument of ours.
const hwtools::ParsedCommandLine* runCommandLine = nullptr;
SERVICE_STATUS_HANDLE statusHandle = nullptr;
int serviceExitCode = 0;
// Once the manager has asked for the stop, serve's start line (which may
// come after it) must not report the service running again.
std::atomic<bool> stopAsked{false};

void Report(DWORD state, int exitCode = 0) noexcept {
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    status.dwWin32ExitCode = exitCode == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
    status.dwServiceSpecificExitCode = static_cast<DWORD>(exitCode);
    status.dwWaitHint = state == SERVICE_RUNNING || state == SERVICE_STOPPED ? 0 : StateChangeWaitMs;
    SetServiceStatus(statusHandle, &status);
}

DWORD WINAPI OnServiceControl(DWORD control, DWORD, void*, void*) {
    switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
        stopAsked = true;
        Report(SERVICE_STOP_PENDING);
        hwtools::StopSignal::Raise();
        return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
        return NO_ERROR;
    default:
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

// Every user's logoff reaches a service's console handlers; the service
// outlives it, so the logoff ends here, before the tools' stop handler.
BOOL WINAPI IgnoreLogoff(DWORD type) { return type == CTRL_LOGOFF_EVENT ? TRUE : FALSE; }

void WINAPI ServiceMain(DWORD, LPWSTR*) {
    statusHandle = RegisterServiceCtrlHandlerExW(ServiceName, OnServiceControl, nullptr);
    if (statusHandle == nullptr) {
        return;
    }
    Report(SERVICE_START_PENDING);
    int code = hwtools::ExitFailure;
    try {
        LogFile log(LogPath());
        // A configuration file that cannot be used (its thresholds) is said
        // in the log, with the code that install reports.
        code = RunServeLogged(
            [&] {
                ServeSettings settings = ServeSettingsFrom(*runCommandLine);
                // The manager hears "running" once serve listens, so that a
                // start that fails (a port in use) fails where it was asked
                // for.
                settings.ready = [&] {
                    if (!stopAsked) {
                        Report(SERVICE_RUNNING);
                    }
                };
                settings.stopHint = "sc stop " + ServiceNameText + " stops";
                return settings;
            },
            [&](const std::string& line) { log.Write(line); });
    } catch (...) {
        // Nothing may cross back into the dispatcher; the manager hears the
        // failure from the exit code.
    }
    serviceExitCode = code;
    Report(SERVICE_STOPPED, code);
}

int Run(const hwtools::ParsedCommandLine& parsed) {
    runCommandLine = &parsed;
    SetConsoleCtrlHandler(IgnoreLogoff, TRUE);
    SERVICE_TABLE_ENTRYW table[] = {{const_cast<wchar_t*>(ServiceName), ServiceMain}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherW(table)) {
        const DWORD error = GetLastError();
        if (error == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) {
            throw hwtools::UsageError{"service run is for the service control manager; sensorhost serve serves here"};
        }
        hwtools::PrintError(Failure("cannot reach the service control manager", error));
        return hwtools::ExitFailure;
    }
    return serviceExitCode;
}

int RunService(CommandContext& c) {
    return RunSetUpAction("service", c.parsed, SetUpActions{Install, Run, Uninstall, Status});
}

std::string FullPath(const std::string& path) {
    const std::wstring wide = hwtools::WideFromUtf8(path);
    const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (needed == 0) {
        return path;
    }
    std::wstring full(needed, L'\0');
    const DWORD length = GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed) {
        return path;
    }
    full.resize(length);
    return hwtools::Utf8FromWide(full);
}

}  // namespace

int RunSetUpAction(const std::string& command, const hwtools::ParsedCommandLine& parsed, const SetUpActions& actions) {
    const std::string needs = command + " needs install, uninstall or status";
    if (parsed.positional.empty()) {
        throw hwtools::UsageError{needs};
    }
    const std::string& action = parsed.positional[0];
    if (parsed.positional.size() > 1) {
        throw hwtools::UsageError{"unexpected argument '" + parsed.positional[1] + "'"};
    }
    hwtools::ParsedCommandLine serve = parsed;
    serve.command = "serve";
    serve.positional.clear();
    if (action == "install") {
        return actions.install(serve);
    }
    if (action == "run") {
        return actions.run(serve);
    }
    if (action != "uninstall" && action != "status") {
        throw hwtools::UsageError{needs + ", not '" + action + "'"};
    }
    if (!parsed.values.empty()) {
        throw hwtools::UsageError{command + " " + action + " takes no options (serve's options go with install)"};
    }
    return action == "uninstall" ? actions.uninstall() : actions.status();
}

std::string FirewallHintOf(const hwtools::ParsedCommandLine& parsed) {
    const ServeSettings settings = ServeSettingsFrom(parsed);
    return hwtools::FirewallHint(settings.listen.loopback, settings.listen.port);
}

LONGLONG FileSizeOf(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        return 0;
    }
    return static_cast<LONGLONG>((static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
}

std::string FileTextFrom(const std::wstring& path, LONGLONG offset) {
    hwsupport::unique_hfile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        return {};
    }
    LARGE_INTEGER at;
    at.QuadPart = offset;
    if (!SetFilePointerEx(file.get(), at, nullptr, FILE_BEGIN)) {
        return {};
    }
    std::string text(65536, '\0');
    DWORD got = 0;
    if (!ReadFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &got, nullptr)) {
        return {};
    }
    text.resize(got);
    return text;
}

std::string IndentedLines(const std::string& lines) {
    std::string out;
    std::size_t start = 0;
    while (start < lines.size()) {
        std::size_t end = lines.find('\n', start);
        end = end == std::string::npos ? lines.size() : end + 1;
        out += "  " + lines.substr(start, end - start);
        start = end;
    }
    if (!out.empty() && out.back() != '\n') {
        out += '\n';
    }
    return out;
}

std::vector<std::string> ServiceArguments(const hwtools::ParsedCommandLine& parsed) {
    std::vector<std::string> arguments;
    bool wait = false;
    for (const hwtools::OptionRule& option : ServeOptions()) {
        if (!parsed.Has(option.name)) {
            continue;
        }
        wait = wait || option.name == "wait";
        const std::vector<std::string> values =
            option.repeatable ? parsed.Values(option.name) : std::vector<std::string>{*parsed.Value(option.name)};
        for (const std::string& value : values) {
            if (option.value == hwtools::ValueKind::None || value.empty()) {
                arguments.push_back("--" + option.name);
            } else {
                arguments.push_back("--" + option.name + "=" + (option.name == "module" ? FullPath(value) : value));
            }
        }
    }
    if (!wait) {
        arguments.push_back("--wait");
    }
    return arguments;
}

std::wstring CommandLineOf(const std::wstring& program, const std::vector<std::string>& arguments) {
    std::wstring line = hwsupport::QuotedArgument(program);
    for (const std::string& a : arguments) {
        line += L" " + hwsupport::QuotedArgument(hwtools::WideFromUtf8(a));
    }
    return line;
}

Builtin ServiceCommand() {
    hwtools::CommandRule rule{
        "service",
        "install, remove or show serve as a Windows service",
        "install [OPTIONS]|uninstall|status",
        "service install registers \"sensorhost serve\" with the options given as the\n"
        "Windows service " + ServiceNameText + ", which starts with Windows and outlives every\n"
        "logoff, and starts it; a service that cannot start (its port in use) is not\n"
        "left installed. It waits for a producer (--wait) unless told otherwise. Its\n"
        "log, one line per start, stop and producer change, is\n"
        "%ProgramData%\\hwsensors\\sensorhost-service.log. service uninstall stops and\n"
        "removes it; service status shows its state, its command and its log. Each\n"
        "needs an administrator's command prompt, status excepted. sc query " + ServiceNameText + ",\n"
        "net start " + ServiceNameText + " and sc stop " + ServiceNameText + " work as for any service.\n"
        "A service that stops as it starts ends install with serve's own exit code.\n"
        "At boot it starts delayed, after the other automatic services; after a\n"
        "failure Windows starts it again in 5, 10 and 30 s. status shows both as the\n"
        "service manager keeps them. For an address other machines reach, install\n"
        "shows the firewall rule to add.\n",
        ServeOptions(),
        {0, 1, 2, 3, 5, 6, 8, 9, 10, 11},
    };
    return {rule, NeedsNothing, Runs(RunService)};
}

}  // namespace sensorhost
