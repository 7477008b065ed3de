/*
 * Loads a sensor DLL into this process and looks up the three functions it must export, giving
 * each kind of failure its own status and a sentence for the user. Load first reads the file's
 * headers, so that a mix of 32-bit and 64-bit is named before Windows is asked to load anything. A
 * loaded module stays until the SensorModule is destroyed, and the function pointers hold only
 * that long.
 */
#include "sensorhost/module_loader.h"

#include "common/args.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace sensorhost {
namespace {

// Windows allocates the text itself, hence the cast of the pointer's address and the LocalFree,
// which accepts the null left when no text was found. The trailing full stop and line break go so
// that the error number can follow.
std::string SystemMessage(DWORD error) {
    char* text = nullptr;
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = n != 0 && text != nullptr ? std::string(text, n) : "system error";
    LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.')) {
        message.pop_back();
    }
    return message + " (error " + std::to_string(error) + ")";
}

}  // namespace

// An empty result means unknown, not wrong: Load then leaves the verdict to Windows.
std::string ArchitectureOfFile(const std::string& path) {
    std::string head;
    if (!hwtools::ReadFileBytes(path, head, 4096)) {
        return {};
    }
    const std::size_t got = head.size();
    if (got < 64 || head[0] != 'M' || head[1] != 'Z') {
        return {};
    }
    std::uint32_t peOffset = 0;
    std::memcpy(&peOffset, head.data() + 0x3C, 4);
    // At least 64 bytes were read, so got - 6 cannot wrap, and the signature and the machine word
    // after it lie within them: of 4096 bytes, the offset may be 4090 at most.
    if (peOffset > got - 6 || std::memcmp(head.data() + peOffset, "PE\0\0", 4) != 0) {
        return {};
    }
    std::uint16_t machine = 0;
    std::memcpy(&machine, head.data() + peOffset + 4, 2);
    switch (machine) {
    case IMAGE_FILE_MACHINE_I386: return "32-bit";
    case IMAGE_FILE_MACHINE_AMD64: return "64-bit";
    default: return {};
    }
}

std::string ArchitectureOfThisProcess() { return sizeof(void*) == 8 ? "64-bit" : "32-bit"; }

SensorModule::~SensorModule() {
    if (handle_ != nullptr) {
        FreeLibrary(handle_);
    }
}

LoadStatus SensorModule::Load(const std::string& path, std::string& detail) {
    // A full path, so that the search path can never put another DLL of the
    // same name in its place.
    char full[MAX_PATH * 4];
    const DWORD n = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
    const std::string fullPath = n != 0 && n < sizeof full ? std::string(full, n) : path;

    const DWORD attributes = GetFileAttributesA(fullPath.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        detail = "no module at " + fullPath;
        return LoadStatus::NoFile;
    }
    const std::string arch = ArchitectureOfFile(fullPath);
    if (!arch.empty() && arch != ArchitectureOfThisProcess()) {
        detail = fullPath + " is a " + arch + " module; this sensorhost is " + ArchitectureOfThisProcess() +
                 " and needs the " + ArchitectureOfThisProcess() + " module";
        return LoadStatus::WrongArchitecture;
    }

    // No error dialog for a broken file: a host tool must fail in words.
    const UINT oldMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    // With this flag the module's own dependencies are looked for beside it rather than beside
    // this program; it calls for an absolute path.
    handle_ = LoadLibraryExA(fullPath.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    // Taken before the error mode is restored, as a later system call may overwrite it.
    const DWORD error = GetLastError();
    SetErrorMode(oldMode);
    if (handle_ == nullptr) {
        if (error == ERROR_DLL_INIT_FAILED) {
            detail = "the module refused to load: no producer block is published: is the monitoring program running?";
            return LoadStatus::Refused;
        }
        if (error == ERROR_BAD_EXE_FORMAT) {
            detail = fullPath + " is not a Windows module for " + ArchitectureOfThisProcess() + " hosts";
            return LoadStatus::NotAModule;
        }
        detail = "cannot load " + fullPath + ": " + SystemMessage(error);
        return LoadStatus::NotLoadable;
    }

    auto resolve = [&](const char* name) { return reinterpret_cast<void*>(GetProcAddress(handle_, name)); };
    sourcesNum = reinterpret_cast<GetSourcesNumFn>(resolve("GetSourcesNum"));
    sourceDesc = reinterpret_cast<GetSourceDescFn>(resolve("GetSourceDesc"));
    sourceData = reinterpret_cast<GetSourceDataFn>(resolve("GetSourceData"));
    if (sourcesNum == nullptr || sourceDesc == nullptr || sourceData == nullptr) {
        std::string missing;
        // Looked up again one by one to name every missing export, which has to happen before the
        // library is freed.
        for (const char* name : {"GetSourcesNum", "GetSourceDesc", "GetSourceData"}) {
            if (resolve(name) == nullptr) {
                missing += missing.empty() ? name : std::string(", ") + name;
            }
        }
        FreeLibrary(handle_);
        handle_ = nullptr;
        detail = fullPath + " is not a sensor module: it does not export " + missing;
        return LoadStatus::NotAModule;
    }
    return LoadStatus::Loaded;
}

}  // namespace sensorhost
