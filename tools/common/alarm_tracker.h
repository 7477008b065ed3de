// When an alarm starts and ends, from a rule's readings over time: a rule's
// hold keeps a short spike from starting it, its margin keeps a reading that
// wavers at the threshold from ending it and starting it again.
// Platform-neutral.
#pragma once

#include "common/alarm.h"

namespace hwtools {

enum class AlarmChange { None, Started, Ended };

class AlarmTracker {
public:
    AlarmTracker() = default;
    explicit AlarmTracker(const AlarmRule& rule) : rule_(rule) {}

    // One reading at `seconds` (any clock that never goes back, the same
    // for every call); NaN for none. Says whether the alarm started or
    // ended with it.
    //
    // A missing reading (the producer stopped or frozen, a sensor gone)
    // ends nothing: an alarm that holds goes on holding through the gap,
    // as nobody has seen the reading come back, and the first reading
    // after it decides. A pending hold starts over after a gap: the rule
    // asks for a reading beyond the threshold all the time, and nobody
    // knows what the sensor did while it was not read.
    AlarmChange Feed(double seconds, double value);

    bool Holds() const { return holds_; }
    // Whether the readings break the rule without a pause but the hold is
    // not over yet.
    bool Pending() const { return pending_; }
    const AlarmRule& Rule() const { return rule_; }

private:
    AlarmRule rule_;
    bool holds_ = false;
    bool pending_ = false;
    double since_ = 0;
};

}  // namespace hwtools
