// sensorhost service: serve run by the service control manager, as exporters
// are run on Windows, so that the readings outlive a logoff and come back
// after a reboot. The parts that a test can reach without a service manager.
#pragma once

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

}  // namespace sensorhost
