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

// Exists exactly while a sensorfeed runs: only feeds open it, so the system
// closes it with a feed that ends in any way.
constexpr char FeedLockName[] = "hwsensors.sensorfeed.lock";

// What a sensorfeed writes in the block's leading bytes, which the module
// never reads: a block that carries it and that no feed holds the lock of
// was left by a feed that ended, and is taken over without a watch.
constexpr char FeedSignature[HWSENSORS_BLOCK_TEMP_COUNT] = {'h', 'w', 's', 'e', 'n', 's', 'o', 'r', 'f', 'e', 'e', 'd'};

}  // namespace

std::string FeedBlock::Name() const { return hwtools::NameIn(where_, HWSENSORS_BLOCK_NAME); }

FeedBlock::Result FeedBlock::Create(DWORD& error, DWORD foreignWatchMs) {
    lock_.reset(CreateMutexA(nullptr, FALSE, hwtools::NameIn(where_, FeedLockName).c_str()));
    error = GetLastError();
    // A lock that this user may not open is another user's feed's, which
    // runs: the lock lives no longer than its feed.
    if (!lock_ && error == ERROR_ACCESS_DENIED) {
        return Result::AlreadyOwned;
    }
    if (!lock_) {
        return Result::Failed;
    }
    if (error == ERROR_ALREADY_EXISTS) {
        lock_.reset();
        return Result::AlreadyOwned;
    }
    hwtools::ProducerObjectSecurity security(where_);
    mapping_.reset(CreateFileMappingA(INVALID_HANDLE_VALUE, security.Attributes(), PAGE_READWRITE, 0,
                                      HWSENSORS_BLOCK_SIZE, Name().c_str()));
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
        std::memcpy(View(), FeedSignature, sizeof FeedSignature);
        return Result::Created;
    }
    // No sensorfeed runs, yet the block is there: hosts hold it, or another
    // program publishes it. Two producers writing one block would interleave
    // their readings, so a block that changes, or whose producer says it
    // runs, is left alone.
    const hwtools::LiveMark mark = hwtools::ReadLiveMark(where_);
    if (mark.present) {
        Close();
        return Result::ForeignLive;
    }
    if (std::memcmp(View(), FeedSignature, sizeof FeedSignature) == 0) {
        return Result::Resumed;  // a feed's, and no feed runs
    }
    std::uint8_t before[HWSENSORS_BLOCK_SIZE];
    std::memcpy(before, View(), sizeof before);
    for (DWORD waited = 0; waited < foreignWatchMs; waited += 50) {
        Sleep(50);
        if (std::memcmp(before, View(), sizeof before) != 0) {
            Close();
            return Result::ForeignLive;
        }
    }
    std::memcpy(View(), FeedSignature, sizeof FeedSignature);
    return Result::Resumed;
}

bool FeedBlock::Publish(const Frame& frame, DWORD& error) {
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
    error = ERROR_SUCCESS;
    if (!marked_) {
        // Only now: what the block held until this frame was another run's.
        if (!mark_.Publish(error, where_)) {
            return false;
        }
        marked_ = true;
    }
    return true;
}

void FeedBlock::Close() {
    mark_.Withdraw();
    marked_ = false;
    view_.reset();
    mapping_.reset();
    lock_.reset();
}

}  // namespace sensorfeed
