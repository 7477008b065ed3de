/*
 * Decides at each sample whether a producer's readings count as live, and keeps the held sources
 * in step with the loaded module. Take() compares the live mark with that of the sample before,
 * lets Reload() describe the sources again when a change or a timer asks for it, reads the values
 * and picks one state. StartOutage() stores the readings at which a producer stopped, and later
 * samples compare with them to notice one at work again. Until Take() ends, sample_ holds the
 * previous outcome, which both Take() and Reload() judge by.
 */
#include "sensorhost/core/producer.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "common/console.h"
#include "common/text.h"

namespace sensorhost {

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Compares bits first, so 0.0 and -0.0 are different limits, while two NaN limits are the same
// whatever their bits. A plain == would find a NaN limit changed at every reload.
bool SameLimit(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0 || (a != a && b != b); }

std::string Seconds(double s) { return std::to_string(static_cast<long>(s)) + " s"; }

// Two samples' readings are the same when every value is: NaN, which a
// module never returns, counts as equal to itself.
bool SameReadings(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!(a[i] == b[i] || (a[i] != a[i] && b[i] != b[i]))) {
            return false;
        }
    }
    return true;
}

std::string Named(const Source& s) { return Printable(s.name) + " (" + s.unit + ")"; }

}  // namespace

const char FollowingHelp[] =
    "The producer is followed at every sample. There are no readings while its\n"
    "block is gone, as soon as a producer with the live mark (sensorfeed) ends,\n"
    "or once no reading has changed for --stale seconds from one without it.\n"
    "A producer that comes back, restarts or is replaced is loaded and described\n"
    "anew, and its readings count from its first frame on, never the last ones\n"
    "of the one before. One without the mark is described again every 5 s too\n"
    "(a reload takes about 2 ms), as a quick restart leaves no other trace.\n";

const char* StateWord(ProducerState state) {
    switch (state) {
    case ProducerState::Waiting: return "waiting";
    case ProducerState::Up: return "up";
    case ProducerState::Steady: return "steady";
    case ProducerState::Frozen: return "frozen";
    case ProducerState::Ended: return "ended";
    case ProducerState::Gone: return "gone";
    case ProducerState::NoSensors: break;
    }
    return "empty";
}

std::string StateText(ProducerState state, double unchangedSeconds) {
    switch (state) {
    case ProducerState::Waiting: return "waiting for a producer";
    case ProducerState::Up: return "producer up";
    case ProducerState::Steady: return "producer up, values unchanged for " + Seconds(unchangedSeconds);
    case ProducerState::Frozen: return "producer frozen: no reading changed for " + Seconds(unchangedSeconds);
    case ProducerState::Ended: return "producer ended";
    case ProducerState::Gone: return "producer gone: no block published";
    case ProducerState::NoSensors: break;
    }
    return "the producer publishes no sensors";
}

bool SameSource(const Source& a, const Source& b) {
    return a.kind == b.kind && a.slot == b.slot && a.name == b.name && a.unit == b.unit &&
           SameLimit(a.minLimit, b.minLimit) && SameLimit(a.maxLimit, b.maxLimit) && SameLimit(a.gridDim, b.gridDim);
}

// Looks up the sources of each list in the other. A source whose unit text alone differs is
// reported as changed; one that moved to another slot is reported twice, as gone and as new.
std::string SourcesDifference(const std::vector<Source>& before, const std::vector<Source>& now) {
    // A source is known by its kind, slot and name; the same one with other
    // limits or another unit text is changed, not gone and new.
    const auto same = [](const Source& a, const Source& b) {
        return a.kind == b.kind && a.slot == b.slot && a.name == b.name;
    };
    std::vector<std::string> went, came, changed;
    for (const Source& b : before) {
        bool found = false;
        for (const Source& n : now) {
            if (same(b, n)) {
                found = true;
                if (!SameSource(b, n)) {
                    changed.push_back(Named(n));
                }
            }
        }
        if (!found) {
            went.push_back(Named(b));
        }
    }
    for (const Source& n : now) {
        bool found = false;
        for (const Source& b : before) {
            found = found || same(b, n);
        }
        if (!found) {
            came.push_back(Named(n));
        }
    }
    const auto list = [](const std::vector<std::string>& names, const char* what) {
        std::string text;
        const std::size_t shown = std::min<std::size_t>(names.size(), 3);
        for (std::size_t i = 0; i < shown; ++i) {
            text += (i ? ", " : "") + names[i];
        }
        if (names.size() > shown) {
            text += " and " + std::to_string(names.size() - shown) + " more";
        }
        return text + " " + what;
    };
    std::string text;
    const auto add = [&](const std::vector<std::string>& names, const char* what) {
        if (!names.empty()) {
            text += (text.empty() ? "" : "; ") + list(names, what);
        }
    };
    add(went, "went");
    add(came, "came");
    add(changed, "changed");
    if (text.empty() && before.size() == now.size()) {
        for (std::size_t i = 0; i < now.size(); ++i) {
            if (!SameSource(before[i], now[i])) {
                return "the order of the sources changed";
            }
        }
    }
    return text;
}

// A module that is not loaded leaves lastAttemptMs_ at -1e300, so the first Take() tries to load
// it without waiting for retryMs. The mark is read here to give that Take() one to compare with.
ProducerFollower::ProducerFollower(const FollowSettings& settings, SensorModule& module, bool loaded)
    : settings_(settings), module_(module), loaded_(loaded) {
    const double now = hwtools::ElapsedMs();
    lastReloadMs_ = now;
    if (loaded_) {
        sources_ = Describe(module_);
        describedCount_ = sources_.size();
        everSeen_ = true;
        lastAttemptMs_ = now;
    }
    mark_ = hwtools::ReadLiveMark();
}

std::vector<double> ProducerFollower::Read() { return ReadValues(module_, sources_); }

void ProducerFollower::Reload(double nowMs) {
    lastAttemptMs_ = nowMs;
    std::string detail;
    loaded_ = module_.Load(settings_.host.module, detail) == LoadStatus::Loaded;
    if (!loaded_) {
        // The sources held stay, so samples during the outage keep their length, and a producer
        // that returns with the same sources is not reported as changed.
        blockGone_ = true;
        return;
    }
    lastReloadMs_ = nowMs;
    everSeen_ = true;
    std::vector<Source> now = Describe(module_);
    describedCount_ = now.size();
    blockEmpty_ = now.empty();
    // Here sample_ is still the previous sample. If that one was not publishing, an empty block
    // leaves the old sources in place, so describedCount_ is 0 while sources_ is not empty. An
    // empty block from a producer that was publishing goes on and empties sources_.
    if (blockEmpty_ && !sources_.empty() && !Publishing(sample_.state)) {
        return;
    }
    bool same = now.size() == sources_.size();
    for (std::size_t i = 0; same && i < now.size(); ++i) {
        same = SameSource(now[i], sources_[i]);
    }
    if (!same) {
        const std::string difference = SourcesDifference(sources_, now);
        reloadNote_ = "the producer now publishes " + hwtools::Counted(now.size(), "source", "sources") +
                      (difference.empty() ? std::string() : " (" + difference + ")");
        reloadChanged_ = true;
        sources_ = std::move(now);
        // The old readings belong to other sources. An empty last_ makes the next readings count
        // as changed, and -1 restarts the clock even when there are no sources to read.
        last_.clear();
        changedAtMs_ = -1;
    }
}

void ProducerFollower::StartOutage(ProducerState state, const std::vector<double>& values) {
    outage_ = true;
    outageState_ = state;
    frozen_ = values;
}

const ProducerSample& ProducerFollower::Take() {
    const double now = hwtools::ElapsedMs();
    const ProducerState before = sample_.state;
    const bool beforeMarked = mark_.present;
    const hwtools::ProducerRun beforeRun = mark_.run;
    ProducerSample s;
    reloadNote_.clear();
    reloadChanged_ = false;

    const hwtools::LiveMark mark = hwtools::ReadLiveMark();
    const bool markChanged = mark.present != beforeMarked || (mark.present && mark.run != beforeRun);
    mark_ = mark;
    if (mark.present) {
        markSeenAtMs_ = now;
    }

    // When the module is loaded again: whatever the mark does, a count
    // that differs, every little while during an outage, and every so
    // often for a producer whose mark cannot tell its restarts.
    const bool wasGone = !loaded_;
    bool reload = false;
    // Tested first, so that sourcesNum() is called only on a loaded module. The wait counts from
    // the last attempt: with retryMs at 500 and a sample every 200 ms, an outage reloads at every
    // third sample.
    if (!loaded_) {
        reload = now - lastAttemptMs_ >= settings_.retryMs;
    } else if (markChanged || module_.sourcesNum() != static_cast<int>(describedCount_)) {
        reload = true;
    } else if (outage_ || sources_.empty() || blockEmpty_) {
        reload = now - lastAttemptMs_ >= settings_.retryMs;
    } else if (!mark.present) {
        reload = now - lastReloadMs_ >= settings_.recheckMs;
    }
    if (reload) {
        Reload(now);
    }
    // A block that loads after one that did not is published anew: its
    // readings are its producer's.
    const bool fresh = loaded_ && (wasGone || blockGone_) && reload;
    if (fresh) {
        blockGone_ = false;
        outage_ = false;
        // Reload() has set everSeen_ by now, so it is the earlier state that keeps the first
        // producer after a wait from counting as a new run.
        s.newRun = everSeen_ && before != ProducerState::Waiting;
    }

    std::vector<double> values =
        loaded_ && !blockEmpty_ ? Read() : std::vector<double>(sources_.size(), NaN);
    if (loaded_ && !blockEmpty_ && outage_ && !mark.present && !sources_.empty() &&
        (reloadChanged_ || !SameReadings(values, frozen_))) {
        // Readings that move in a block that was frozen or left: a producer
        // at work, perhaps another one with as many sensors of other kinds.
        // Its sources are described again before its readings count.
        if (!reload) {
            Reload(now);
        }
        // Read again, as Reload() may have replaced sources_ and the values above would no longer
        // line up with them. A load that failed gives NaN for each source and no new run.
        values = loaded_ ? Read() : std::vector<double>(sources_.size(), NaN);
        outage_ = false;
        s.newRun = loaded_;
    }
    if (loaded_ && mark.present && (markChanged || outage_)) {
        // The mark follows its run's first frame: what the block holds now
        // is that run's.
        outage_ = false;
        s.newRun = s.newRun || (markChanged && before != ProducerState::Waiting);
    }

    // An unloaded module must not move the clock: the NaN values that fill in for its readings
    // would differ from last_ and restart the count of how long nothing has changed.
    if (loaded_ && !SameReadings(values, last_)) {
        last_ = values;
        changedAtMs_ = now;
        changedUtcMs_ = hwtools::UtcMsNow();
    } else if (changedAtMs_ < 0) {
        changedAtMs_ = now;
        changedUtcMs_ = hwtools::UtcMsNow();
    }
    const double unchangedMs = now - changedAtMs_;
    // A sensorfeed's values are constant by design; a producer whose mark
    // has just gone is ended at once, and never waits out the stale time.
    const double quietMs = std::min(unchangedMs, now - markSeenAtMs_);
    const double staleMs = settings_.staleSeconds * 1000.0;

    // The first test that fits decides. The mark comes before outage_, so a marked producer is
    // never Frozen; outage_ comes before the stale time, so an outage keeps its state until
    // something clears it.
    ProducerState state;
    if (!loaded_) {
        // A producer whose mark went has ended, whether or not its block
        // went with it: the same stop is told the same way however many
        // hosts kept the block.
        if (beforeMarked && !mark.present) {
            StartOutage(ProducerState::Ended, {});
        }
        // Ended outlasts the loss of the block, as outage_ and outageState_ are kept between
        // samples. A Frozen producer whose block disappears becomes Gone.
        state = !everSeen_                                       ? ProducerState::Waiting
                : outage_ && outageState_ == ProducerState::Ended ? ProducerState::Ended
                                                                  : ProducerState::Gone;
    } else if (sources_.empty() || blockEmpty_) {
        state = ProducerState::NoSensors;
        outage_ = false;
    } else if (mark.present) {
        state = unchangedMs >= staleMs ? ProducerState::Steady : ProducerState::Up;
    } else if (outage_) {
        state = outageState_;
    } else if (beforeMarked && !fresh) {
        // Reached at the first sample without the mark; the outage started here carries Ended on
        // to the next ones. A block just published anew is left out, as its readings are not those
        // of the run that stopped.
        state = ProducerState::Ended;
        StartOutage(state, values);
    } else if (quietMs >= staleMs) {
        state = ProducerState::Frozen;
        StartOutage(state, values);
    } else {
        state = ProducerState::Up;
    }

    s.state = state;
    s.sourcesChanged = reloadChanged_;
    s.unchangedSeconds = unchangedMs / 1000.0;
    if (Publishing(state)) {
        lastLiveUtcMs_ = hwtools::UtcMsNow();
        s.values = std::move(values);
    } else {
        s.values.assign(sources_.size(), NaN);
    }
    // A frozen producer was still Up until the stale time ran out. If its readings last moved at
    // 100 s and staleSeconds is 10, samples until 110 s were Up, yet 100 s is the time reported.
    s.lastReadingUtcMs = state == ProducerState::Frozen ? changedUtcMs_ : lastLiveUtcMs_;
    if (s.sourcesChanged) {
        s.note = reloadNote_;
    }
    // Replaced last, since Reload() needs the previous state. Callers get a reference to this
    // member, which the next Take() overwrites.
    sample_ = std::move(s);
    return sample_;
}

}  // namespace sensorhost
