// The producer's side of the shared block: creates it, writes frames into it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/block_namespace.h"
#include "common/live_mark.h"
#include "common/test_waits.h"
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

    // In this session, or under Global\ for every session.
    explicit FeedBlock(hwtools::BlockNamespace where = hwtools::BlockNamespace::Session) : where_(where) {}

    // The block's name, as this feed publishes it.
    std::string Name() const;

    // Creates the named block, or takes over one that only hosts hold: a
    // monitoring program that restarts does the same. Refuses to share a
    // block with a producer that still runs (the feeds of each namespace
    // are told apart: one in this session and one for every session may
    // run together). The block of a sensorfeed that
    // ended is taken at once; any other is watched for `foreignWatchMs`
    // first, as one that changes belongs to a producer at work.
    Result Create(DWORD& error, DWORD foreignWatchMs = static_cast<DWORD>(hwtools::FixedWaitMs(DefaultForeignWatchMs)));
    // Writes a whole frame; the first one is followed by the live mark, so
    // that hosts never take the readings a block held before for this
    // feed's. False, with the system's error, when the mark cannot be made.
    bool Publish(const Frame& frame, DWORD& error);
    // Ends publishing now rather than at destruction: the mark goes first.
    void Close();

    // How long a block that no sensorfeed left is watched: real sensors
    // change their readings within this time.
    static constexpr DWORD DefaultForeignWatchMs = 1500;

private:
    std::uint8_t* View() const { return static_cast<std::uint8_t*>(view_.get()); }

    hwtools::BlockNamespace where_;
    hwsupport::unique_handle lock_;  // held while this feed runs: tells other feeds
    hwsupport::unique_handle mapping_;
    hwsupport::unique_view view_;
    hwtools::LiveMarkPublisher mark_;
    bool marked_ = false;
};

// The stored form of a value: hundredths for temperatures and voltages,
// whole RPM for fans, rounded and kept within 32 bits.
std::int32_t Stored(double value, int scale);

}  // namespace sensorfeed
