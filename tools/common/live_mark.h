// The producer's live mark (hwsensors_block.h tells the protocol): its
// reading, for hosts, and its publishing, for sensorfeed.
#pragma once

#include <windows.h>

#include <cstdint>

#include "common/block_namespace.h"
#include "win/handles.h"

namespace hwtools {

// Which run of a producer a mark names; two marks of one run are equal.
struct ProducerRun {
    std::uint32_t processId = 0;
    std::uint64_t run = 0;
    bool operator==(const ProducerRun& other) const { return processId == other.processId && run == other.run; }
    bool operator!=(const ProducerRun& other) const { return !(*this == other); }
};

// What a host finds of the mark now: none, or the run that holds it. A mark
// whose process has ended counts as none, although another host that looks
// at the same moment may keep the object a little longer.
struct LiveMark {
    bool present = false;
    ProducerRun run;
};
// The mark in that namespace.
LiveMark ReadLiveMark(BlockNamespace where);
// The mark of the producer whose block the module takes now (FindBlock):
// a producer for every session marks itself under Global\, and a mark
// there says nothing of a block in this session.
LiveMark ReadLiveMark();

// The producer's side: published once its first frame is in the block, held
// while it publishes, withdrawn first when it stops.
class LiveMarkPublisher {
public:
    // False, with the system's error, when the mark cannot be made; a mark
    // another run holds is never overwritten. In the namespace of the block.
    bool Publish(DWORD& error, BlockNamespace where = BlockNamespace::Session);
    void Withdraw() {
        view_.reset();
        mapping_.reset();
    }

private:
    hwsupport::unique_handle mapping_;
    hwsupport::unique_view view_;
};

// This process's run: its process ID and creation time.
ProducerRun ThisRun();

}  // namespace hwtools
