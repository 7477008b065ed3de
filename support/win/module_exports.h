// What every host of the module does first: find its three exports, and the
// folder a program runs from.
#pragma once

#include <windows.h>

#include <string>

#include "hwsensors.h"

namespace hwsupport {

struct SensorExports {
    GetSourcesNumFn sourcesNum = nullptr;
    GetSourceDescFn sourceDesc = nullptr;
    GetSourceDataFn sourceData = nullptr;
};

// The module's three exports; `missing` names those it lacks. True when it
// has all three.
bool ResolveSensorExports(HMODULE module, SensorExports& exports, std::string& missing);

// The folder of the running program, UTF-8, with a trailing backslash, of
// any length; throws std::runtime_error when the system cannot tell it.
std::string ExecutableFolder();

}  // namespace hwsupport
