#include "sensorhost/core/module_loader.h"

#include "common/tool_main.h"
#include "common/block_namespace.h"

#include "hwsensors_block.h"

#include "common/files.h"
#include "common/console.h"
#include "catalog/profile_text.h"
#include "pe/pe_image.h"
#include "win/module_exports.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace sensorhost {
std::string ArchitectureOfFile(const std::string& path) {
    std::string head;
    // A head that cannot be read tells no architecture.
    if (hwtools::ReadFileBytes(path, 4096, head) != 0) {
        return {};
    }
    switch (hwsupport::PeMachine(head)) {
    case hwsupport::PeMachineI386: return "32-bit";
    case hwsupport::PeMachineAmd64: return "64-bit";
    default: return {};
    }
}


std::string ConfigPathForModule(const std::string& modulePath) {
    std::wstring path = hwtools::WideFromUtf8(modulePath);
    path.resize(path.size() + 8, L'\0');
    if (!hwsensors::ReplaceExtension(path.data(), path.size(), L".cfg")) {
        return modulePath + ".cfg";
    }
    path.resize(path.find(L'\0'));
    return hwtools::Utf8FromWide(path);
}

void SensorModule::Unload() {
    sourcesNum = nullptr;
    sourceDesc = nullptr;
    sourceData = nullptr;
    handle_.reset();
}

LoadStatus SensorModule::Load(const std::string& path, std::string& detail) {
    // A module loaded already would only gain a reference, and keep the
    // catalogue it built.
    Unload();
    // A full path, so that the search path can never put another DLL of the
    // same name in its place.
    const std::wstring wide = hwtools::WideFromUtf8(path);
    std::wstring full(32768, L'\0');
    const DWORD n = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    full.resize(n != 0 && n < full.size() ? n : 0);
    if (full.empty()) {
        full = wide;
    }
    const std::string fullPath = hwtools::Utf8FromWide(full);

    const DWORD attributes = GetFileAttributesW(full.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        detail = "no module at " + fullPath;
        return LoadStatus::NoFile;
    }
    const std::string arch = ArchitectureOfFile(fullPath);
    if (!arch.empty() && arch != hwtools::ArchitectureOfThisProcess()) {
        detail = fullPath + " is a " + arch + " module; this sensorhost is " + hwtools::ArchitectureOfThisProcess() +
                 " and needs the " + hwtools::ArchitectureOfThisProcess() + " module";
        return LoadStatus::WrongArchitecture;
    }

    // No error dialog for a broken file: a host tool must fail in words. Only
    // this thread's mode changes, and only for the load.
    DWORD oldMode = 0;
    SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &oldMode);
    handle_.reset(LoadLibraryExW(full.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
    const DWORD error = GetLastError();
    SetThreadErrorMode(oldMode, nullptr);
    if (!handle_) {
        if (error == ERROR_DLL_INIT_FAILED) {
            // The module refuses a load only for its block: tell whether the
            // block is missing or unusable, in the namespace the module took.
            const hwtools::BlockLook look = hwtools::FindBlock();
            const std::string name = "\"" + hwtools::NameIn(look.where, HWSENSORS_BLOCK_NAME) + "\"";
            if (look.error == ERROR_SUCCESS) {
                detail = "the module refused the producer's block " + name + ": it is smaller than " +
                         std::to_string(HWSENSORS_BLOCK_SIZE) + " bytes or cannot be read";
                return LoadStatus::BlockRefused;
            }
            if (look.error == ERROR_ACCESS_DENIED) {
                detail = "the producer's block " + name + " exists but this user may not read it";
                return LoadStatus::BlockRefused;
            }
            // The system's answer (Wine's too) when the name belongs to an
            // object of another type, an event or a mutex: no producer can
            // publish its block until that object is gone. One in this
            // session is named though the module went on to Global\.
            if (look.sessionError == ERROR_INVALID_HANDLE || look.error == ERROR_INVALID_HANDLE) {
                const hwtools::BlockNamespace squatted = look.sessionError == ERROR_INVALID_HANDLE
                                                             ? hwtools::BlockNamespace::Session
                                                             : hwtools::BlockNamespace::Global;
                detail = "the module refused to load: an object named " +
                         hwtools::NameIn(squatted, HWSENSORS_BLOCK_NAME) + " exists but is not a shared-memory block";
                return LoadStatus::BlockRefused;
            }
            detail = "the module refused to load: no producer block is published: is the monitoring program running?";
            return LoadStatus::NoProducer;
        }
        if (error == ERROR_BAD_EXE_FORMAT) {
            detail = fullPath + " is not a Windows module for " + hwtools::ArchitectureOfThisProcess() + " hosts";
            return LoadStatus::NotAModule;
        }
        if (error == ERROR_MOD_NOT_FOUND || error == ERROR_PROC_NOT_FOUND) {
            detail = "cannot load " + fullPath + ": a DLL that it needs is missing" +
                     (error == ERROR_PROC_NOT_FOUND ? " or too old" : "") + " (" + hwtools::SystemMessage(error) + ")";
            return LoadStatus::MissingDependency;
        }
        detail = "cannot load " + fullPath + ": " + hwtools::SystemMessage(error);
        return LoadStatus::NotLoadable;
    }

    hwsupport::SensorExports exports;
    std::string missing;
    if (!hwsupport::ResolveSensorExports(handle_.get(), exports, missing)) {
        handle_.reset();
        detail = fullPath + " is not a sensor module: it does not export " + missing;
        return LoadStatus::NotAModule;
    }
    sourcesNum = exports.sourcesNum;
    sourceDesc = exports.sourceDesc;
    sourceData = exports.sourceData;
    return LoadStatus::Loaded;
}

}  // namespace sensorhost
