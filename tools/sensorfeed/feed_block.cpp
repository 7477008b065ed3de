#include "sensorfeed/feed_block.h"

#include <cmath>
#include <cstring>

#include "hwsensors_block.h"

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

namespace {

// Exists exactly while a sensorfeed runs: hosts never open it, and the system
// closes a crashed feed's handle.
constexpr wchar_t LiveFeedName[] = L"hwsensors.sensorfeed.live";

// How long a block whose producer is not a sensorfeed is watched for changes
// before it counts as one that only hosts keep open. Real sensors change
// their readings within this time.
constexpr DWORD ForeignWatchMs = 1500;

}  // namespace

FeedBlock::Result FeedBlock::Create(DWORD& error) {
    live_.reset(CreateMutexW(nullptr, FALSE, LiveFeedName));
    error = GetLastError();
    if (!live_) {
        return Result::Failed;
    }
    if (error == ERROR_ALREADY_EXISTS) {
        live_.reset();
        return Result::AlreadyOwned;
    }
    mapping_.reset(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, HWSENSORS_BLOCK_SIZE,
                                      HWSENSORS_BLOCK_NAME));
    error = GetLastError();
    if (!mapping_) {
        Close();
        return Result::Failed;
    }
    const bool existed = error == ERROR_ALREADY_EXISTS;
    view_.reset(MapViewOfFile(mapping_.get(), FILE_MAP_WRITE, 0, 0, HWSENSORS_BLOCK_SIZE));
    if (!view_) {
        error = GetLastError();
        Close();
        return Result::Failed;
    }
    if (!existed) {
        std::memset(View(), 0, HWSENSORS_BLOCK_SIZE);
        return Result::Created;
    }
    // No sensorfeed runs, yet the block is there: hosts hold it, or another
    // program publishes it. Two producers writing one block would interleave
    // their readings, so a block that changes is left alone.
    std::uint8_t before[HWSENSORS_BLOCK_SIZE];
    std::memcpy(before, View(), sizeof before);
    for (DWORD waited = 0; waited < ForeignWatchMs; waited += 100) {
        Sleep(100);
        if (std::memcmp(before, View(), sizeof before) != 0) {
            Close();
            return Result::ForeignLive;
        }
    }
    return Result::Resumed;
}

void FeedBlock::Publish(const Frame& frame) {
    const std::pair<HwsensorsKind, const std::vector<double>*> kinds[] = {
        {HWSENSORS_TEMPERATURE, &frame.temps}, {HWSENSORS_FAN, &frame.fans}, {HWSENSORS_VOLTAGE, &frame.volts}};
    // Readings first, counts last, with a fence between, so that a reader
    // that sees a grown count finds its new slots already filled.
    for (const auto& [kind, values] : kinds) {
        for (unsigned slot = 0; slot < HWSENSORS_SLOTS_PER_KIND; ++slot) {
            hwsensors_block_put_reading(View(), kind, slot,
                                        slot < values->size() ? Stored((*values)[slot], hwsensors_block_scale(kind)) : 0);
        }
    }
    hwsensors_block_publish_fence();
    for (const auto& [kind, values] : kinds) {
        hwsensors_block_put_count(View(), kind, static_cast<std::uint16_t>(values->size()));
    }
}

void FeedBlock::Close() {
    view_.reset();
    mapping_.reset();
    live_.reset();
}

}  // namespace sensorfeed
