// Loads a sensor module the way every host should, and says precisely why
// when it cannot.
#pragma once

#include <windows.h>

#include <string>

#include "hwsensors.h"
#include "win/handles.h"

namespace sensorhost {

enum class LoadStatus {
    Loaded,
    NoFile,             // nothing at the path
    NoProducer,         // the module's attach refused: no producer block
    BlockRefused,       // the attach refused what holds the block's name: a block
                        // it cannot read, or an object that is no block at all
    WrongArchitecture,  // a 64-bit module in a 32-bit host, or the reverse
    NotAModule,         // not a Windows module, or one without the three exports
    MissingDependency,  // a DLL that the module imports is not there
    NotLoadable,        // any other reason the system gives
};

class SensorModule {
public:
    SensorModule() = default;

    // `path` is UTF-8; `detail` receives the reason, in UTF-8, for any status
    // but Loaded.
    LoadStatus Load(const std::string& path, std::string& detail);
    // Lets the module go, so that a later Load builds its catalogue anew.
    void Unload();

    GetSourcesNumFn sourcesNum = nullptr;
    GetSourceDescFn sourceDesc = nullptr;
    GetSourceDataFn sourceData = nullptr;

private:
    hwsupport::unique_module handle_;
};

// The configuration file the module at `modulePath` reads (UTF-8 paths):
// the module's own rule of extensions.
std::string ConfigPathForModule(const std::string& modulePath);

// "32-bit", "64-bit" or "" for a file (UTF-8 path) that is not a PE image we
// know.
std::string ArchitectureOfFile(const std::string& path);

}  // namespace sensorhost
