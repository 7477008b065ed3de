/*
 * Turns the --only names and the --alarm rules into places in the producer's list of sources, and
 * does it again when that list changes. Describe() is the strict lookup, whose errors reach the
 * caller; Redescribed() drops what it cannot find and adds a remark to the note instead. Both
 * picked_ and each alarm's source are indexes into all_, so they have to be rebuilt whenever it is
 * replaced.
 */
#include "sensorhost/core/selection.h"

namespace sensorhost {
namespace {

// The rules again on the sources of a restarted producer: a rule whose
// source is gone stays off, and the note says so. `ruleOf` gets the rule
// (its place in `rules`) of each alarm.
std::vector<Alarm> ResolveAlarmsOnNewSources(const std::vector<hwtools::AlarmRule>& rules,
                                             const std::vector<Source>& sources, std::string& note,
                                             std::vector<std::size_t>& ruleOf) {
    std::vector<Alarm> alarms;
    ruleOf.clear();
    for (std::size_t i = 0; i < rules.size(); ++i) {
        try {
            // Each rule is resolved alone, so one that throws does not take the others with it.
            // The two lists grow together: if the second of three rules fails, ruleOf is {0, 2}.
            const std::vector<Alarm> one = ResolveAlarms({rules[i]}, sources);
            alarms.push_back(one.front());
            ruleOf.push_back(i);
        } catch (const hwtools::UsageError&) {
            note += (note.empty() ? "" : "; ") + RuleLabel(rules[i]) + " names no source now";
        } catch (const hwtools::InputError&) {
            note += (note.empty() ? "" : "; ") + RuleLabel(rules[i]) + " names no source now";
        }
    }
    return alarms;
}

}  // namespace

std::vector<std::size_t> SelectOnNewSources(const std::vector<std::string>& only, const std::vector<Source>& sources,
                                            std::string& note) {
    std::vector<std::string> found;
    const std::vector<hwtools::NamedSource> named = NamedSources(sources);
    for (const std::string& name : only) {
        std::string error;
        if (hwtools::FindNamedSource(name, named, error)) {
            found.push_back(name);
        } else {
            note += (note.empty() ? "" : "; ") + std::string("--only '") + hwtools::QuoteLine(name) +
                    "' names no source now";
        }
    }
    // Nothing found is nothing shown, not every source.
    return only.empty() || !found.empty() ? SelectNamed(found, named, "source") : std::vector<std::size_t>{};
}

Selection::Selection(const hwtools::ParsedCommandLine& parsed)
    : rules_(AlarmRulesFrom(parsed)), only_(OnlyNamesFrom(parsed)), alarmExit_(parsed.Has("alarm-exit")) {}

void Selection::Describe(const std::vector<Source>& sources) {
    all_ = sources;
    picked_ = SelectNamed(only_, NamedSources(all_), "source");
    shown_ = sensorhost::Picked(all_, picked_);
    alarms_ = ResolveAlarms(rules_, all_);
    ruleOf_.clear();
    for (std::size_t i = 0; i < rules_.size(); ++i) {
        ruleOf_.push_back(i);  // one alarm per rule, in order
    }
}

std::vector<std::pair<Alarm, Source>> Selection::Redescribed(const std::vector<Source>& sources, std::string& note) {
    std::vector<std::size_t> ruleOf;
    std::vector<Alarm> next = ResolveAlarmsOnNewSources(rules_, sources, note, ruleOf);
    // Takes the old alarms, their rules and their sources beside the new ones, so the members may
    // be replaced only afterwards. The rule places are passed along because an alarm's own
    // position shifts when an earlier rule drops out.
    std::vector<std::pair<Alarm, Source>> ended = CarryAlarms(alarms_, ruleOf_, all_, next, ruleOf, sources);
    all_ = sources;
    alarms_ = std::move(next);
    ruleOf_ = std::move(ruleOf);
    picked_ = SelectOnNewSources(only_, all_, note);
    shown_ = sensorhost::Picked(all_, picked_);
    return ended;
}

}  // namespace sensorhost
