// Which sources a command shows and which alarms it watches: --only and
// --alarm, checked for their grammar before the module loads, then looked
// up among the sources the producer describes (and again after a restart
// with other sensors).
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "common/alarm.h"
#include "common/command_line.h"
#include "sensorhost/core/host.h"
#include "sensorhost/core/source.h"

namespace sensorhost {

// --only again on the sources of a restarted producer: a name whose source
// is gone drops out of the selection, and `note` says so. Nothing found is
// nothing shown; without names, every source.
std::vector<std::size_t> SelectOnNewSources(const std::vector<std::string>& only, const std::vector<Source>& sources,
                                            std::string& note);

// Every source is read, as an alarm may name any; `shown` are those --only
// names (all of them without it).
class Selection {
public:
    Selection() = default;
    // Throws UsageError for a rule or a name that is not written right.
    explicit Selection(const hwtools::ParsedCommandLine& parsed);

    // The sources the producer describes; throws UsageError for a name that
    // none of them has.
    void Describe(const std::vector<Source>& sources);
    // After the producer described new sources: the names are looked up
    // again, and `note` says which name no source now. An alarm on a sensor
    // still there goes on as it was; one that held on a sensor gone (or
    // now another sensor) is over, and is returned with that old sensor,
    // so that whoever was told of its start is told of its end.
    std::vector<std::pair<Alarm, Source>> Redescribed(const std::vector<Source>& sources, std::string& note);

    // Checks every alarm on `read` (every source's values, NaN for none),
    // calls `changed(alarm, source, value)` for each that starts or ends, and
    // returns whether an alarm holds for each shown source.
    template <typename Changed>
    std::vector<bool> CheckAlarms(const std::vector<double>& read, Changed changed) {
        return sensorhost::Picked(sensorhost::CheckAlarms(alarms_, read,
                                                          [&](const Alarm& a, double value) {
                                                              alarmStarted_ = alarmStarted_ || a.holds;
                                                              changed(a, all_[a.source], value);
                                                          }),
                                  picked_);
    }
    // --alarm-exit was given and an alarm has started: the command ends
    // with ExitAlarm.
    bool EndsForAlarm() const { return alarmExit_ && alarmStarted_; }

    const std::vector<std::string>& Only() const { return only_; }
    const std::vector<Source>& All() const { return all_; }
    const std::vector<Source>& Shown() const { return shown_; }
    // Where each shown source stands among All(), and the alarms on All().
    const std::vector<std::size_t>& Picked() const { return picked_; }
    const std::vector<Alarm>& Alarms() const { return alarms_; }
    // The shown sources' values among every source's.
    std::vector<double> ShownValues(const std::vector<double>& read) const {
        return sensorhost::Picked(read, picked_);
    }

private:
    std::vector<hwtools::AlarmRule> rules_;
    std::vector<std::string> only_;
    bool alarmExit_ = false;
    bool alarmStarted_ = false;
    std::vector<Source> all_;
    std::vector<std::size_t> picked_;
    std::vector<Source> shown_;
    std::vector<Alarm> alarms_;
    std::vector<std::size_t> ruleOf_;  // each alarm's rule: its place in rules_
};

}  // namespace sensorhost
