#include "support/test_block.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "hwsensors_block.h"

namespace hwtest {
namespace {

HwsensorsKind BlockKind(Kind kind) {
    switch (kind) {
    case Kind::Temperature: return HWSENSORS_TEMPERATURE;
    case Kind::Fan: return HWSENSORS_FAN;
    case Kind::Voltage: break;
    }
    return HWSENSORS_VOLTAGE;
}

}  // namespace

TestBlock::TestBlock(DWORD size) {
    mapping_ = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size,
                                  HWSENSORS_BLOCK_NAME);
    if (mapping_ == nullptr || GetLastError() == ERROR_ALREADY_EXISTS) {
        throw std::runtime_error("cannot create a fresh sensor block (another producer running?)");
    }
    view_ = static_cast<std::uint8_t*>(MapViewOfFile(mapping_, FILE_MAP_WRITE, 0, 0, size));
    if (view_ == nullptr) {
        throw std::runtime_error("cannot map the sensor block");
    }
    std::memset(view_, 0, size);
}

TestBlock TestBlock::OverFile(const std::string& path, DWORD size) {
    TestBlock block{Empty{}};
    block.file_ = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (block.file_ == INVALID_HANDLE_VALUE) {
        throw std::runtime_error("cannot create the backing file");
    }
    std::string zeros(size, '\0');
    DWORD written = 0;
    WriteFile(block.file_, zeros.data(), size, &written, nullptr);
    block.mapping_ = CreateFileMappingA(block.file_, nullptr, PAGE_READWRITE, 0, size,
                                        HWSENSORS_BLOCK_NAME);
    if (block.mapping_ == nullptr || GetLastError() == ERROR_ALREADY_EXISTS) {
        throw std::runtime_error("cannot create a fresh file-backed block");
    }
    block.view_ = static_cast<std::uint8_t*>(MapViewOfFile(block.mapping_, FILE_MAP_WRITE, 0, 0, size));
    return block;
}

TestBlock::TestBlock(TestBlock&& other) noexcept
    : file_(other.file_), mapping_(other.mapping_), view_(other.view_) {
    other.file_ = INVALID_HANDLE_VALUE;
    other.mapping_ = nullptr;
    other.view_ = nullptr;
}

TestBlock::~TestBlock() { Close(); }

void TestBlock::Close() {
    if (view_ != nullptr) {
        UnmapViewOfFile(view_);
        view_ = nullptr;
    }
    if (mapping_ != nullptr) {
        CloseHandle(mapping_);
        mapping_ = nullptr;
    }
    if (file_ != INVALID_HANDLE_VALUE) {
        CloseHandle(file_);
        file_ = INVALID_HANDLE_VALUE;
    }
}

void TestBlock::SetCounts(std::uint16_t temps, std::uint16_t fans, std::uint16_t volts) {
    hwsensors_block_put_count(view_, HWSENSORS_TEMPERATURE, temps);
    hwsensors_block_put_count(view_, HWSENSORS_FAN, fans);
    hwsensors_block_put_count(view_, HWSENSORS_VOLTAGE, volts);
}

// Slots beyond 31 are the next kind's, or past the block: the hostile tests
// write there on purpose, through the same offsets.
void TestBlock::SetReading(Kind kind, int slot, std::int32_t value) {
    hwsensors_block_put_reading(view_, BlockKind(kind), static_cast<unsigned>(slot), value);
}

std::uint16_t TestBlock::CountOf(Kind kind) const { return hwsensors_block_count(view_, BlockKind(kind)); }

std::int32_t TestBlock::ReadingAt(Kind kind, int slot) const {
    return hwsensors_block_reading(view_, BlockKind(kind), static_cast<unsigned>(slot));
}

bool BlockExists() {
    HANDLE h = OpenFileMappingA(FILE_MAP_READ, FALSE, HWSENSORS_BLOCK_NAME);
    if (h == nullptr) {
        return false;
    }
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
