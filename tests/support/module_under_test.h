// A fresh copy of the built module in a folder of its own, loaded the way a
// host loads it, with an optional configuration file beside it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "hwsensors.h"
#include "win/handles.h"

namespace hwtest {

// Full path of the module the build produced (beside the test executable).
std::string BuiltModulePath();
// Folder of the running test executable, with a trailing backslash.
std::string ExecutableFolder();

class ModuleUnderTest {
public:
    explicit ModuleUnderTest(const std::string& fileName = "hwsensors.dll");
    ~ModuleUnderTest();
    ModuleUnderTest(const ModuleUnderTest&) = delete;
    ModuleUnderTest& operator=(const ModuleUnderTest&) = delete;

    // Writes (or replaces) the configuration file beside the copy.
    void WriteConfig(const std::string& text);
    void RemoveConfig();
    std::string ConfigPath() const;
    const std::string& ModulePath() const { return modulePath_; }
    const std::string& Folder() const { return folder_; }

    // LoadLibrary; true when the module accepted the load.
    bool Load();
    void Unload();
    bool Loaded() const { return static_cast<bool>(handle_); }
    HMODULE Handle() const { return handle_.get(); }

    std::int32_t Count() const { return num_(); }
    std::int32_t Describe(std::int32_t index, SourceDesc* desc) const { return desc_(index, desc); }
    SourceDesc Describe(std::int32_t index) const;
    double Value(std::int32_t index) const { return data_(index); }

    GetSourcesNumFn num_ = nullptr;
    GetSourceDescFn desc_ = nullptr;
    GetSourceDataFn data_ = nullptr;

private:
    std::string folder_;
    std::string modulePath_;
    hwsupport::unique_module handle_;
};

// The bits of a float, for exact comparisons.
std::uint32_t Bits(float value);

}  // namespace hwtest
