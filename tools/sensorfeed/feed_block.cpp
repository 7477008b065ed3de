#include "sensorfeed/feed_block.h"

#include <cmath>
#include <cstring>

#include "hwsensors.h"

namespace sensorfeed {

std::int32_t Stored(double value, int scale) {
    const double scaled = std::round(value * scale);
    if (scaled >= 2147483647.0) {
        return INT32_MAX;
    }
    if (scaled <= -2147483648.0) {
        return INT32_MIN;
    }
    return static_cast<std::int32_t>(scaled);
}

FeedBlock::~FeedBlock() { Close(); }

FeedBlock::Result FeedBlock::Create(DWORD& error) {
    mapping_ = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, HWSENSORS_BLOCK_SIZE,
                                  HWSENSORS_BLOCK_NAME);
    error = GetLastError();
    if (mapping_ == nullptr) {
        return Result::Failed;
    }
    if (error == ERROR_ALREADY_EXISTS) {
        // Two producers writing one block would interleave their readings.
        CloseHandle(mapping_);
        mapping_ = nullptr;
        return Result::AlreadyOwned;
    }
    view_ = static_cast<std::uint8_t*>(MapViewOfFile(mapping_, FILE_MAP_WRITE, 0, 0, HWSENSORS_BLOCK_SIZE));
    if (view_ == nullptr) {
        error = GetLastError();
        Close();
        return Result::Failed;
    }
    std::memset(view_, 0, HWSENSORS_BLOCK_SIZE);
    return Result::Created;
}

void FeedBlock::Publish(const Frame& frame) {
    struct Kind {
        const std::vector<double>& values;
        std::size_t readings, count;
        int scale;
    };
    const Kind kinds[] = {
        {frame.temps, HWSENSORS_BLOCK_TEMPS, HWSENSORS_BLOCK_TEMP_COUNT, 100},
        {frame.fans, HWSENSORS_BLOCK_FANS, HWSENSORS_BLOCK_FAN_COUNT, 1},
        {frame.volts, HWSENSORS_BLOCK_VOLTS, HWSENSORS_BLOCK_VOLT_COUNT, 100},
    };
    // Readings first, counts last: a reader that sees a grown count finds
    // its new slots already filled.
    for (const Kind& k : kinds) {
        for (std::size_t slot = 0; slot < HWSENSORS_SLOTS_PER_KIND; ++slot) {
            const std::int32_t stored = slot < k.values.size() ? Stored(k.values[slot], k.scale) : 0;
            std::memcpy(view_ + k.readings + 4 * slot, &stored, 4);
        }
    }
    for (const Kind& k : kinds) {
        const auto count = static_cast<std::uint16_t>(k.values.size());
        std::memcpy(view_ + k.count, &count, 2);
    }
}

void FeedBlock::Close() {
    if (view_ != nullptr) {
        UnmapViewOfFile(view_);
        view_ = nullptr;
    }
    if (mapping_ != nullptr) {
        CloseHandle(mapping_);
        mapping_ = nullptr;
    }
}

}  // namespace sensorfeed
