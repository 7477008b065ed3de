/*
 * Creates the named shared memory that a producer would publish, in the states the tests need:
 * fresh and zeroed, backed by a file, closed to others, or taken over as it stands. Each way of
 * making one ends with view_ mapped from mapping_, and the setters and getters reach the bytes
 * through view_, so they must not be called after Close. The two free functions look objects up by
 * name and hold nothing afterwards.
 */
#include "support/test_block.h"

#include <gtest/gtest.h>
#include <sddl.h>

#include <cstring>
#include <stdexcept>

#include "hwsensors_block.h"

namespace hwtest {
namespace {

HwsensorsKind BlockKind(Kind kind) { return hwsensors::InfoOf(kind).blockKind; }

}  // namespace

TestBlock::TestBlock(DWORD size, const char* name) {
    mapping_.reset(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, name));
    // Creating a mapping whose name is taken succeeds and returns the existing one; only the last
    // error tells, so it is read before another call can change it.
    if (!mapping_ || GetLastError() == ERROR_ALREADY_EXISTS) {
        throw std::runtime_error("cannot create a fresh sensor block (another producer running?)");
    }
    view_.reset(MapViewOfFile(mapping_.get(), FILE_MAP_WRITE, 0, 0, size));
    if (!view_) {
        throw std::runtime_error("cannot map the sensor block");
    }
    std::memset(view_.get(), 0, size);
}

TestBlock TestBlock::Reopen() {
    TestBlock block{Empty{}};
    // This opens the existing mapping or, when none is left, creates a zeroed one.
    // ERROR_ALREADY_EXISTS is the expected case here, and nothing is cleared.
    block.mapping_.reset(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 402, HWSENSORS_BLOCK_NAME));
    if (!block.mapping_) {
        throw std::runtime_error("cannot open the sensor block");
    }
    block.view_.reset(MapViewOfFile(block.mapping_.get(), FILE_MAP_WRITE, 0, 0, 402));
    if (!block.view_) {
        throw std::runtime_error("cannot map the sensor block");
    }
    return block;
}

TestBlock TestBlock::Unreadable(const char* name) {
    TestBlock block{Empty{}};
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA("D:(D;;GA;;;WD)", SDDL_REVISION_1, &descriptor, nullptr)) {
        throw std::runtime_error("cannot make a security descriptor");
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    // The creator's handle has the access it asks for; the DACL holds for
    // every open after it.
    block.mapping_.reset(CreateFileMappingA(INVALID_HANDLE_VALUE, &attributes, PAGE_READWRITE, 0, 402, name));
    // Saved first, because LocalFree may overwrite the last error that the check below needs.
    const DWORD error = GetLastError();
    LocalFree(descriptor);
    if (!block.mapping_ || error == ERROR_ALREADY_EXISTS) {
        throw std::runtime_error("cannot create a fresh unreadable block");
    }
    block.view_.reset(MapViewOfFile(block.mapping_.get(), FILE_MAP_WRITE, 0, 0, 402));
    return block;
}

TestBlock TestBlock::OverFile(const std::string& path, DWORD size, const char* name) {
    TestBlock block{Empty{}};
    // The file is deleted once its handles are closed, so file_ stays in the block as long as the
    // mapping is wanted.
    block.file_.reset(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    if (!block.file_) {
        throw std::runtime_error("cannot create the backing file");
    }
    std::string zeros(size, '\0');
    DWORD written = 0;
    WriteFile(block.file_.get(), zeros.data(), size, &written, nullptr);
    block.mapping_.reset(CreateFileMappingA(block.file_.get(), nullptr, PAGE_READWRITE, 0, size, name));
    if (!block.mapping_ || GetLastError() == ERROR_ALREADY_EXISTS) {
        throw std::runtime_error("cannot create a fresh file-backed block");
    }
    block.view_.reset(MapViewOfFile(block.mapping_.get(), FILE_MAP_WRITE, 0, 0, size));
    return block;
}

void TestBlock::Close() {
    // Released in the reverse order of their making. The name lives on while another process still
    // holds the mapping, which is what Reopen relies on.
    view_.reset();
    mapping_.reset();
    file_.reset();
}

// The order is temperatures, fans, voltages, unlike CatalogOrder: SetCounts(1, 0, 2) means one
// temperature and two voltages.
void TestBlock::SetCounts(std::uint16_t temps, std::uint16_t fans, std::uint16_t volts) {
    hwsensors_block_put_count(view_.get(), HWSENSORS_TEMPERATURE, temps);
    hwsensors_block_put_count(view_.get(), HWSENSORS_FAN, fans);
    hwsensors_block_put_count(view_.get(), HWSENSORS_VOLTAGE, volts);
}

// Slots beyond 31 are the next kind's, or past the block: the hostile tests
// write there on purpose, through the same offsets.
void TestBlock::SetReading(Kind kind, int slot, std::int32_t value) {
    // The value is in the block's units: 8150 for a temperature stands for 81.5 degrees.
    hwsensors_block_put_reading(view_.get(), BlockKind(kind), static_cast<unsigned>(slot), value);
}

std::uint16_t TestBlock::CountOf(Kind kind) const { return hwsensors_block_count(view_.get(), BlockKind(kind)); }

std::int32_t TestBlock::ReadingAt(Kind kind, int slot) const {
    return hwsensors_block_reading(view_.get(), BlockKind(kind), static_cast<unsigned>(slot));
}

bool BlockExists(const char* name) {
    // A failed open of whatever cause counts as absent, so a block made by Unreadable gives false
    // too.
    HANDLE h = OpenFileMappingA(FILE_MAP_READ, FALSE, name);
    if (h == nullptr) {
        return false;
    }
    // A handle left open would itself keep the block alive, and later checks would go on finding
    // it.
    CloseHandle(h);
    return true;
}

bool GuardEventExists() {
    HANDLE h = OpenEventA(SYNCHRONIZE, FALSE, "SMMANAGER_PROTECT_EVENT");
    if (h == nullptr) {
        return false;
    }
    CloseHandle(h);
    return true;
}

}  // namespace hwtest
