#include "support/module_under_test.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <stdexcept>

namespace hwtest {

std::string ExecutableFolder() {
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string s(path, n);
    return s.substr(0, s.find_last_of('\\') + 1);
}

std::string BuiltModulePath() { return ExecutableFolder() + "hwsensors.dll"; }

namespace {

std::string FreshFolder() {
    static unsigned counter = 0;
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    for (;;) {
        std::string folder = std::string(temp) + "hwsensors-test-" +
                             std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
        if (CreateDirectoryA(folder.c_str(), nullptr)) {
            return folder + "\\";
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            throw std::runtime_error("cannot create a test folder");
        }
    }
}

}  // namespace

ModuleUnderTest::ModuleUnderTest(const std::string& fileName) : folder_(FreshFolder()) {
    modulePath_ = folder_ + fileName;
    if (!CopyFileA(BuiltModulePath().c_str(), modulePath_.c_str(), FALSE)) {
        throw std::runtime_error("cannot copy " + BuiltModulePath());
    }
}

ModuleUnderTest::~ModuleUnderTest() {
    Unload();
    RemoveConfig();
    DeleteFileA(modulePath_.c_str());
    RemoveDirectoryA(folder_.c_str());
}

std::string ModuleUnderTest::ConfigPath() const {
    return modulePath_.substr(0, modulePath_.find_last_of('.')) + ".cfg";
}

void ModuleUnderTest::WriteConfig(const std::string& text) {
    std::ofstream out(ConfigPath(), std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) {
        throw std::runtime_error("cannot write " + ConfigPath());
    }
}

void ModuleUnderTest::RemoveConfig() { DeleteFileA(ConfigPath().c_str()); }

bool ModuleUnderTest::Load() {
    if (handle_ != nullptr) {
        return true;
    }
    handle_ = LoadLibraryA(modulePath_.c_str());
    if (handle_ == nullptr) {
        return false;
    }
    num_ = reinterpret_cast<GetSourcesNumFn>(reinterpret_cast<void*>(GetProcAddress(handle_, "GetSourcesNum")));
    desc_ = reinterpret_cast<GetSourceDescFn>(reinterpret_cast<void*>(GetProcAddress(handle_, "GetSourceDesc")));
    data_ = reinterpret_cast<GetSourceDataFn>(reinterpret_cast<void*>(GetProcAddress(handle_, "GetSourceData")));
    if (num_ == nullptr || desc_ == nullptr || data_ == nullptr) {
        throw std::runtime_error("the module lacks an export");
    }
    return true;
}

void ModuleUnderTest::Unload() {
    if (handle_ != nullptr) {
        FreeLibrary(handle_);
        handle_ = nullptr;
        num_ = nullptr;
        desc_ = nullptr;
        data_ = nullptr;
    }
}

SourceDesc ModuleUnderTest::Describe(std::int32_t index) const {
    SourceDesc desc;
    std::memset(&desc, 0, sizeof desc);
    EXPECT_EQ(desc_(index, &desc), 1) << "index " << index;
    return desc;
}

std::uint32_t Bits(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

}  // namespace hwtest
