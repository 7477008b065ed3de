// Following the producer: the one answer, at every sample, of whether a
// producer publishes, whether it is the one that published before, which
// sources it publishes and whether the readings are its own. Every command
// that reads the module over time (watch, sample, record, serve) takes its
// samples from here and keeps none of these rules of its own.
#pragma once

#include <string>
#include <vector>

#include "common/live_mark.h"
#include "common/test_waits.h"
#include "sensorhost/core/host.h"
#include "sensorhost/core/module_loader.h"
#include "sensorhost/core/clock.h"
#include "sensorhost/core/json.h"
#include "sensorhost/core/source.h"

namespace sensorhost {

enum class ProducerState {
    Waiting,    // no producer has published since the command started
    Up,         // publishing: its readings move, or its live mark says it runs
    Steady,     // its mark says it runs, and no reading has changed for the
                // stale time: constant values by design (sensorfeed set)
    Frozen,     // no mark, and no reading has changed for the stale time
    Ended,      // its mark went: it stopped; the block keeps its last readings
    Gone,       // no block is published
    NoSensors,  // a block with no sensors in it
};

// Whether the readings of a sample in this state are the producer's now.
inline bool Publishing(ProducerState state) { return state == ProducerState::Up || state == ProducerState::Steady; }

// The state's one word, as JSON and the page carry it: waiting, up, steady,
// frozen, ended, gone, empty.
const char* StateWord(ProducerState state);
// The state for people, the same in every command: "waiting for a
// producer", "producer up", "frozen: no reading changed for 12 s", ...
// `unchangedSeconds` is how long no reading has changed.
std::string StateText(ProducerState state, double unchangedSeconds);

// How a follower judges the producer.
struct FollowSettings {
    HostOptions host;
    double staleSeconds = 10;
    // While no producer publishes, the module is loaded again this often: a
    // block that only this process holds keeps its last readings for ever.
    double retryMs = hwtools::FixedWaitMs(500);
    // How often the sources of a producer without the live mark are
    // described again while it publishes: a restart with other sensors of
    // the same count that is quicker than the stale time leaves no other
    // trace. A reload costs about 2 ms under Wine (load, count, describe,
    // unload); every 5 s that is 0.04 % of a core.
    double recheckMs = DefaultRecheckMs;
    static constexpr double DefaultRecheckMs = 5000;
};

// One sample of the producer.
struct ProducerSample {
    ProducerState state = ProducerState::Waiting;
    // Every source's reading, in catalogue order; NaN unless Publishing.
    std::vector<double> values;
    // The sources differ from those of the sample before (kind, slot, name,
    // unit or limits); Sources() holds the new ones.
    bool sourcesChanged = false;
    // The readings from this sample on are another run's than before: a
    // producer that came back, started again or took over.
    bool newRun = false;
    // What changed, for people; empty when nothing did.
    std::string note;
    // How long no reading has changed; the length of a stop so far.
    double unchangedSeconds = 0;
    // When the producer's readings were last its own (UTC, milliseconds
    // since 1601): the last change of a frozen producer, else the last
    // sample that was Publishing; 0 when there was none.
    double lastReadingUtcMs = 0;
};

class ProducerFollower {
public:
    // `module` as the command loaded it (or, for serve --wait, did not).
    ProducerFollower(const FollowSettings& settings, SensorModule& module, bool loaded);

    // Every source of the producer, as last described.
    const std::vector<Source>& Sources() const { return sources_; }
    // Takes the next sample: looks at the mark, loads the module again when
    // the rules say so, reads every value.
    const ProducerSample& Take();
    const ProducerSample& Last() const { return sample_; }
    // Whether a producer has published since the start.
    bool EverSeen() const { return everSeen_; }
    // Whether the producer has the live mark now.
    bool Marked() const { return mark_.present; }

private:
    // Loads the module again and compares its sources with those held.
    void Reload(double nowMs);
    std::vector<double> Read();
    void StartOutage(ProducerState state, const std::vector<double>& values);

    FollowSettings settings_;
    SensorModule& module_;
    bool loaded_;
    std::vector<Source> sources_;
    // How many sources the module described at the last load: a count that
    // differs from it is a change, whatever sources_ keeps.
    std::size_t describedCount_ = 0;
    // The block published no sensors at the last load. Outside publishing
    // the sources held are kept through such a look: a producer creates its
    // block before it writes its first frame, and the empty block between
    // the two is no catalogue of its.
    bool blockEmpty_ = false;
    hwtools::LiveMark mark_;
    bool everSeen_ = false;
    // Since the module last failed to load: a block that loads now is one
    // published anew, whose readings are its producer's.
    bool blockGone_ = false;
    // Ended, Frozen or NoSensors: the block's readings are not taken until a
    // producer shows itself (its mark, readings that move, a new block).
    bool outage_ = false;
    ProducerState outageState_ = ProducerState::Ended;
    std::vector<double> frozen_;  // the readings when the outage began
    std::vector<double> last_;
    double changedAtMs_ = -1;       // elapsed ms of the last change
    double changedUtcMs_ = 0;
    double markSeenAtMs_ = -1e300;  // when the mark was last seen
    double lastAttemptMs_ = -1e300;
    double lastReloadMs_ = 0;
    double lastLiveUtcMs_ = 0;
    ProducerSample sample_;
    std::string reloadNote_;
    bool reloadChanged_ = false;
};

// What differs between two lists of sources, for people: "Temp1 (°C) went,
// FAN1 (RPM) came"; empty when they are the same.
std::string SourcesDifference(const std::vector<Source>& before, const std::vector<Source>& now);
// Whether two sources are the same: kind, slot, name, unit and limits.
bool SameSource(const Source& a, const Source& b);

// How every command follows the producer, for its help: one paragraph,
// within 79 columns, ending in a line end.
extern const char FollowingHelp[];

}  // namespace sensorhost
