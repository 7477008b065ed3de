// serve's alarms: the rules of the configuration file's [Thresholds] and of
// --alarm, read once at the start, resolved on the producer's sources and
// again whenever they change, and tracked (hold and margin) at every
// sample. Their starts and ends are logged and handed to whatever acts on
// them; /metrics, /api/sources and /api/history read the state from here.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "common/alarm.h"
#include "common/threshold_metrics.h"
#include "sensorhost/core/alarm_notice.h"
#include "sensorhost/core/host.h"
#include "sensorhost/core/source.h"

namespace sensorhost {

class ServeAlarms {
public:
    using Log = std::function<void(const std::string&)>;
    using Notify = std::function<void(const AlarmNotice&)>;

    // `notify` (may be empty) is called on the sampling thread for every
    // start and end, after its log line: it must hand slow work elsewhere.
    ServeAlarms(std::vector<hwtools::AlarmRule> rules, Log log, Notify notify);

    std::size_t RuleCount() const { return rules_.size(); }

    // Until Release, starts and ends are kept and said then: serve's first
    // sample comes before its start line, which is the first it logs.
    void Release();

    // The sources at the start. A rule that names none of them is the
    // user's error, as in watch: hwtools::InputError for a rule of the file,
    // UsageError for --alarm. Without sources yet (serve --wait before a
    // producer), the rules wait for the first ones.
    void Start(const std::vector<Source>& sources);
    // The producer's sources changed: each rule is looked up again. A rule
    // whose source is gone stays off, logged once until it names one
    // again; an alarm on a sensor that is still there goes on as it was,
    // and one that held on a sensor that went ends (its value NaN).
    void SourcesChanged(const std::vector<Source>& sources);
    // One sample: every source's value in catalogue order, NaN for none.
    void Check(const std::vector<double>& values);

    // Of the current sources, by their place:
    const std::vector<const hwtools::AlarmRule*>& RulesOn(std::size_t source) const;
    bool Holds(std::size_t source) const { return source < holding_.size() && holding_[source]; }

    // The sensors with a rule among `sources` (places among the current
    // ones), as /metrics shows them.
    std::vector<hwtools::ThresholdReading> Readings(const std::vector<std::size_t>& sources) const;

private:
    void Index();
    void Say(const Alarm& alarm, const Source& source, double value, bool start);

    std::vector<hwtools::AlarmRule> rules_;
    Log log_;
    Notify notify_;
    std::vector<Source> sources_;
    std::vector<Alarm> alarms_;
    std::vector<std::size_t> ruleOf_;  // each alarm's place in rules_
    std::vector<bool> off_;            // each rule: names no source now, said so
    std::vector<std::vector<const hwtools::AlarmRule*>> onSource_;
    std::vector<bool> holding_;
    bool released_ = false;
    std::vector<std::string> keptLines_;
    std::vector<AlarmNotice> keptNotices_;
};

// A source's thresholds as /api/sources and /api/history give them, after
// a comma: ,"thresholds":{"min":..,"max":..,"rules":[...]} or null.
std::string ThresholdsJson(const std::vector<const hwtools::AlarmRule*>& rules);

}  // namespace sensorhost
