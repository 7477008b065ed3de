// sensorhost service: serve run by the service control manager, as exporters
// are run on Windows, so that the readings outlive a logoff and come back
// after a reboot. The parts that a test can reach without a service manager.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "common/command_line.h"

namespace sensorhost {

// The name the service is registered under ("sc query hwsensors").
inline constexpr wchar_t ServiceName[] = L"hwsensors";


// The arguments after "service run" that the service is registered with:
// serve's options as given, each as --name=value (a flag as --name), in the
// order of serve's own list, with --module made a full path (the service
// starts in the system's folder, not the installer's) and --wait added when
// not given: a service that starts with Windows comes up before the
// monitoring program does, and waits for it instead of ending.
std::vector<std::string> ServiceArguments(const hwtools::ParsedCommandLine& parsed);

// A command line for CreateProcess (and the service's image path): each
// argument quoted where CommandLineToArgvW would split or unquote it, so
// that it reads back as given.
std::wstring CommandLineOf(const std::wstring& program, const std::vector<std::string>& arguments);

// What a command that sets serve up to run elsewhere does (service,
// autostart): install with serve's options, the hidden run that the system
// starts, uninstall and status.
struct SetUpActions {
    int (*install)(const hwtools::ParsedCommandLine& serve);
    int (*run)(const hwtools::ParsedCommandLine& serve);
    int (*uninstall)();
    int (*status)();
};
// Runs the action that `parsed` names ("service install ..."), handing
// install and run the command line that serve itself would have parsed:
// its options, without the action. Throws hwtools::UsageError, naming
// `command`.
int RunSetUpAction(const std::string& command, const hwtools::ParsedCommandLine& parsed, const SetUpActions& actions);

// For a --listen that other machines may reach, the firewall's rule to add,
// as lines for install to show; empty on loopback. Throws
// hwtools::UsageError as serve does.
std::string FirewallHintOf(const hwtools::ParsedCommandLine& parsed);

// A log's size now, and up to 64 KiB of it from `offset` on (empty when it
// cannot be read): what a start added to it, to show.
LONGLONG FileSizeOf(const std::wstring& path);
std::string FileTextFrom(const std::wstring& path, LONGLONG offset);
// Each line of `lines` indented by two spaces, the last ended.
std::string IndentedLines(const std::string& lines);

}  // namespace sensorhost
