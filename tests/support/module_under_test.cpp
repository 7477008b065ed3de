/*
 * Gives each test its own copy of the built module in a new temporary folder, so that
 * configuration files and loaded copies do not disturb each other. The constructor makes the
 * folder and the copy, Load maps the copy and fetches its exported functions, and the destructor
 * undoes it all. The calls that query sources go through pointers set by Load, so they are valid
 * only between a successful Load and the next Unload.
 */
#include "support/module_under_test.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "win/module_exports.h"

namespace hwtest {

std::string ExecutableFolder() { return hwsupport::ExecutableFolder(); }

std::string BuiltModulePath() { return ExecutableFolder() + "hwsensors.dll"; }

namespace {

// The process id keeps parallel test runs apart and the counter keeps folders apart within one
// run. A folder left by an earlier process with the same id just moves the counter on.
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
    // Unloading must come first, because Windows does not delete the file of a module that is
    // still mapped.
    Unload();
    RemoveConfig();
    // Tests leave their recordings, plots and large files here; a suite run
    // a few times would otherwise fill the prefix's temporary folder by the
    // hundred megabytes.
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(folder_), ignored);
}

std::string ModuleUnderTest::ConfigPath() const {
    // Swaps the extension only: "hwsensors.dll" becomes "hwsensors.cfg" in the same folder.
    return modulePath_.substr(0, modulePath_.find_last_of('.')) + ".cfg";
}

void ModuleUnderTest::WriteConfig(const std::string& text) {
    std::ofstream out(ConfigPath(), std::ios::binary | std::ios::trunc);
    out << text;
    // A file that could not be opened is caught here too, since the write leaves the stream
    // failed.
    if (!out) {
        throw std::runtime_error("cannot write " + ConfigPath());
    }
}

void ModuleUnderTest::RemoveConfig() { DeleteFileA(ConfigPath().c_str()); }

bool ModuleUnderTest::Load() {
    if (handle_) {
        return true;
    }
    handle_.reset(LoadLibraryA(modulePath_.c_str()));
    // A refused load is an outcome for the test to judge, so it returns false; a missing export
    // throws.
    if (!handle_) {
        return false;
    }
    hwsupport::SensorExports exports;
    std::string missing;
    if (!hwsupport::ResolveSensorExports(handle_.get(), exports, missing)) {
        throw std::runtime_error("the module lacks " + missing);
    }
    num_ = exports.sourcesNum;
    desc_ = exports.sourceDesc;
    data_ = exports.sourceData;
    return true;
}

void ModuleUnderTest::Unload() {
    handle_.reset();
    // These pointers lead into the module just released, so they are cleared with it.
    num_ = nullptr;
    desc_ = nullptr;
    data_ = nullptr;
}

SourceDesc ModuleUnderTest::Describe(std::int32_t index) const {
    SourceDesc desc;
    // Zeroing first gives fields the module leaves alone a known value. EXPECT_EQ does not stop
    // the test, so the caller gets the record even after a failure.
    std::memset(&desc, 0, sizeof desc);
    EXPECT_EQ(desc_(index, &desc), 1) << "index " << index;
    return desc;
}

// Comparing bits tells -0.0 from 0.0 and lets a NaN equal itself; 1.0f gives 0x3F800000.
std::uint32_t Bits(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

}  // namespace hwtest
