// The producer's side of the shared block: creates it, writes frames into it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

#include "sensorfeed/frame.h"
#include "win/handles.h"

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

    // Creates the named block, or takes over one that only hosts hold: a
    // monitoring program that restarts does the same, and hosts then go on
    // reading without reloading the module. Refuses to share a block with a
    // producer that still runs.
    Result Create(DWORD& error);
    void Publish(const Frame& frame);
    // Ends publishing now rather than at destruction.
    void Close();

private:
    std::uint8_t* View() const { return static_cast<std::uint8_t*>(view_.get()); }

    hwsupport::unique_handle live_;  // held while this feed runs: tells other feeds
    hwsupport::unique_handle mapping_;
    hwsupport::unique_view view_;
};

// The stored form of a value: hundredths for temperatures and voltages,
// whole RPM for fans, rounded and kept within 32 bits.
std::int32_t Stored(double value, int scale);

}  // namespace sensorfeed
