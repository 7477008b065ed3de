// The producer's side of the shared block: creates it, writes frames into it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

#include "sensorfeed/frame.h"

namespace sensorfeed {

class FeedBlock {
public:
    enum class Result {
        Created,       // a new block
        Resumed,       // the block of a feed that ended, which hosts keep open
        AlreadyOwned,  // another sensorfeed publishes it
        ForeignLive,   // another program updates it
        Failed,
    };

    FeedBlock() = default;
    ~FeedBlock();
    FeedBlock(const FeedBlock&) = delete;
    FeedBlock& operator=(const FeedBlock&) = delete;

    // Creates the named block, or takes over one that only hosts hold: a
    // monitoring program that restarts does the same, and hosts then go on
    // reading without reloading the module. Refuses to share a block with a
    // producer that still runs.
    Result Create(DWORD& error);
    void Publish(const Frame& frame);
    void Close();

private:
    HANDLE live_ = nullptr;  // held while this feed runs: tells other feeds
    HANDLE mapping_ = nullptr;
    std::uint8_t* view_ = nullptr;
};

// The stored form of a value: hundredths for temperatures and voltages,
// whole RPM for fans, rounded and kept within 32 bits.
std::int32_t Stored(double value, int scale);

}  // namespace sensorfeed
