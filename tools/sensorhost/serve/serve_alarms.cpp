/*
 * Resolves threshold rules to the producer's sources, tracks them sample by sample, and turns each
 * start or end of an alarm into a log line and a notice. Start or SourcesChanged sets the
 * catalogue and rebuilds, through Index, the per-source tables that RulesOn, Holds and Readings
 * answer from. Check then feeds a sample to the trackers, and its changes go through Say, which
 * keeps them back until Release. Places in the catalogue tie all of this together, so a sample
 * must be in the order of the sources last given.
 */
#include "sensorhost/serve/serve_alarms.h"

#include <cmath>

#include "common/numbers.h"
#include "common/text.h"
#include "sensorhost/core/clock.h"
#include "sensorhost/core/json.h"

namespace sensorhost {
namespace {

// RulesOn returns a reference, so its empty answer needs an object that outlives the call.
const std::vector<const hwtools::AlarmRule*> NoRules;

std::string Rules(const std::vector<const hwtools::AlarmRule*>& rules) {
    std::string out;
    for (const hwtools::AlarmRule* r : rules) {
        out += (out.empty() ? "" : ", ") + RuleLabel(*r);
    }
    return out;
}

std::string Number(double value) { return hwtools::ShortestText(value); }

}  // namespace

// off_ takes its size from the member rules_, which is declared before it and so already filled;
// the parameter has been moved from by then.
ServeAlarms::ServeAlarms(std::vector<hwtools::AlarmRule> rules, Log log, Notify notify)
    : rules_(std::move(rules)), log_(std::move(log)), notify_(std::move(notify)), off_(rules_.size(), false) {}

void ServeAlarms::Start(const std::vector<Source>& sources) {
    sources_ = sources;
    alarms_.clear();
    ruleOf_.clear();
    if (!sources.empty()) {
        alarms_ = ResolveAlarms(rules_, sources);  // throws for a name that names none
        for (std::size_t i = 0; i < rules_.size(); ++i) {
            // ResolveAlarms throws rather than skip a rule, so here alarm i belongs to rule i;
            // after SourcesChanged the places can differ.
            ruleOf_.push_back(i);
        }
    }
    Index();
}

void ServeAlarms::SourcesChanged(const std::vector<Source>& sources) {
    const std::vector<hwtools::NamedSource> named = NamedSources(sources);
    std::vector<Alarm> next;
    std::vector<std::size_t> nextRule;
    std::vector<const hwtools::AlarmRule*> wentOff, cameBack;
    for (std::size_t i = 0; i < rules_.size(); ++i) {
        // The lookup's error text is dropped: once serve runs, a name without a source only
        // switches its rule off, where Start would throw.
        std::string error;
        const auto source = hwtools::FindNamedSource(rules_[i].source, named, error);
        if (!source) {
            if (!off_[i]) {
                off_[i] = true;
                wentOff.push_back(&rules_[i]);
            }
            continue;
        }
        if (off_[i]) {
            off_[i] = false;
            cameBack.push_back(&rules_[i]);
        }
        // Each tracker starts afresh here; CarryAlarms below takes the old alarms and sources as
        // well, so it must run before the members are replaced.
        next.push_back(Alarm{rules_[i], *source, false, hwtools::AlarmTracker(rules_[i])});
        nextRule.push_back(i);
    }
    // An alarm whose sensor went is over: nobody will see it come back, and
    // whoever was told of its start is told of its end.
    for (const auto& [over, source] : CarryAlarms(alarms_, ruleOf_, sources_, next, nextRule, sources)) {
        Say(over, source, std::nan(""), false);
    }
    const std::string clock = "sensorhost: " + LocalClock() + " ";
    if (!wentOff.empty()) {
        log_(clock +
             (wentOff.size() == 1 ? "a threshold names no source now and stays off"
                                  : "thresholds name no source now and stay off") +
             " until one of that name or key is published: " + Rules(wentOff) + "\n");
    }
    if (!cameBack.empty()) {
        log_(clock + (cameBack.size() == 1 ? "a threshold names" : "thresholds name") + " a source again: " +
             Rules(cameBack) + "\n");
    }
    sources_ = sources;
    alarms_ = std::move(next);
    ruleOf_ = std::move(nextRule);
    // onSource_ points into the alarms just replaced, so it must be rebuilt before anyone reads
    // it.
    Index();
}

void ServeAlarms::Check(const std::vector<double>& values) {
    const std::vector<bool> holding = CheckAlarms(alarms_, values, [&](const Alarm& a, double value) {
        Say(a, sources_[a.source], value, a.holds);
    });
    for (std::size_t i = 0; i < holding_.size() && i < holding.size(); ++i) {
        // A source counts as holding while one of its rules does, so the end of one alarm need not
        // clear it.
        holding_[i] = holding[i];
    }
}

const std::vector<const hwtools::AlarmRule*>& ServeAlarms::RulesOn(std::size_t source) const {
    return source < onSource_.size() ? onSource_[source] : NoRules;
}

std::vector<hwtools::ThresholdReading> ServeAlarms::Readings(const std::vector<std::size_t>& sources) const {
    std::vector<hwtools::ThresholdReading> out;
    for (const std::size_t i : sources) {
        // Index gives onSource_ and holding_ the length of sources_, so this one range check
        // covers all three.
        if (i >= sources_.size() || onSource_[i].empty() || sources_[i].kind == nullptr) {
            continue;
        }
        out.push_back({sources_[i].kind, sources_[i].slot, sources_[i].name, hwtools::StrictestBounds(onSource_[i]),
                       holding_[i]});
    }
    return out;
}

void ServeAlarms::Index() {
    onSource_.assign(sources_.size(), {});
    holding_.assign(sources_.size(), false);
    // In the rules' order, which is the file's and then the command line's.
    for (const Alarm& a : alarms_) {
        // The pointer aims into alarms_, so any change to that vector's elements needs another
        // Index.
        onSource_[a.source].push_back(&a.rule);
        holding_[a.source] = holding_[a.source] || a.holds;
    }
}

void ServeAlarms::Say(const Alarm& a, const Source& s, double value, bool start) {
    const std::string unit = s.unit.empty() ? "" : " " + s.unit;
    std::string line = "sensorhost: " + LocalClock() + (start ? " alarm: " : " alarm over: ") + Printable(s.name);
    // NaN marks a sensor that went, as SourcesChanged passes it; there is no value to print.
    if (std::isnan(value)) {
        line += " is no longer published";
    } else {
        line += " " + FormatValue(value, s.unit) + unit;
    }
    line += ", threshold " + std::string(hwtools::ComparisonText(a.rule.comparison)) + " " +
            Number(a.rule.threshold) + unit + " (" + RuleLabel(a.rule) + ")\n";
    if (!released_) {
        // The line is already built, so it keeps the time of the event, not that of Release.
        keptLines_.push_back(line);
        if (notify_) {
            keptNotices_.push_back(NoticeOf(a, s, value, start));
        }
        return;
    }
    log_(line);
    if (notify_) {
        notify_(NoticeOf(a, s, value, start));
    }
}

void ServeAlarms::Release() {
    // The kept notices need no test of notify_, since Say keeps one only when it is set.
    released_ = true;
    for (const std::string& line : keptLines_) {
        log_(line);
    }
    for (const AlarmNotice& n : keptNotices_) {
        notify_(n);
    }
    keptLines_.clear();
    keptNotices_.clear();
}

std::string ThresholdsJson(const std::vector<const hwtools::AlarmRule*>& rules) {
    if (rules.empty()) {
        return ",\"thresholds\":null";
    }
    // With rules > 80 and > 90 on one source, the lowest upper limit counts: min is null, max is
    // 80, and both rules are still listed.
    const hwtools::ThresholdBounds b = hwtools::StrictestBounds(rules);
    std::string out = ",\"thresholds\":{\"min\":" + (b.min ? JsonNumber(*b.min) : std::string("null")) +
                      ",\"max\":" + (b.max ? JsonNumber(*b.max) : std::string("null")) + ",\"rules\":[";
    for (std::size_t i = 0; i < rules.size(); ++i) {
        const hwtools::AlarmRule& r = *rules[i];
        out += std::string(i ? ",{" : "{") + "\"rule\":" + JsonString(r.text) +
               ",\"comparison\":" + JsonString(hwtools::ComparisonText(r.comparison)) +
               ",\"threshold\":" + JsonNumber(r.threshold) + ",\"hold\":" + JsonNumber(r.holdSeconds) +
               ",\"margin\":" + JsonNumber(r.margin) + "}";
    }
    return out + "]}";
}

}  // namespace sensorhost
