#include "common/alarm_tracker.h"

#include <cmath>

namespace hwtools {

AlarmChange AlarmTracker::Feed(double seconds, double value) {
    if (std::isnan(value)) {
        pending_ = false;
        return AlarmChange::None;
    }
    if (holds_) {
        if (Recovered(rule_, value)) {
            holds_ = false;
            return AlarmChange::Ended;
        }
        return AlarmChange::None;
    }
    if (!Breaks(rule_, value)) {
        pending_ = false;
        return AlarmChange::None;
    }
    if (!pending_) {
        pending_ = true;
        since_ = seconds;
    }
    // "hold 10" is met by readings 10 s apart, the first and the last
    // beyond the threshold: the reading that meets it starts the alarm.
    if (seconds - since_ >= rule_.holdSeconds) {
        pending_ = false;
        holds_ = true;
        return AlarmChange::Started;
    }
    return AlarmChange::None;
}

}  // namespace hwtools
