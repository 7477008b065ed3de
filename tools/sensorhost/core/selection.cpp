#include "sensorhost/core/selection.h"

namespace sensorhost {
namespace {

// The rules again on the sources of a restarted producer: a rule whose
// source is gone stays off, and the note says so.
std::vector<Alarm> ResolveAlarmsOnNewSources(const std::vector<hwtools::AlarmRule>& rules,
                                             const std::vector<Source>& sources, std::string& note) {
    std::vector<Alarm> alarms;
    for (const hwtools::AlarmRule& rule : rules) {
        try {
            const std::vector<Alarm> one = ResolveAlarms({rule}, sources);
            alarms.push_back(one.front());
        } catch (const hwtools::UsageError&) {
            note += (note.empty() ? "" : "; ") + RuleLabel(rule) + " names no source now";
        } catch (const hwtools::InputError&) {
            note += (note.empty() ? "" : "; ") + RuleLabel(rule) + " names no source now";
        }
    }
    return alarms;
}

// --only again on the sources of a restarted producer: a name whose source
// is gone drops out of the selection, and the note says so.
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

}  // namespace

Selection::Selection(const hwtools::ParsedCommandLine& parsed)
    : rules_(AlarmRulesFrom(parsed)), only_(OnlyNamesFrom(parsed)), alarmExit_(parsed.Has("alarm-exit")) {}

void Selection::Describe(const std::vector<Source>& sources) {
    all_ = sources;
    picked_ = SelectNamed(only_, NamedSources(all_), "source");
    shown_ = sensorhost::Picked(all_, picked_);
    alarms_ = ResolveAlarms(rules_, all_);
}

void Selection::Redescribed(const std::vector<Source>& sources, std::string& note) {
    all_ = sources;
    alarms_ = ResolveAlarmsOnNewSources(rules_, all_, note);
    picked_ = SelectOnNewSources(only_, all_, note);
    shown_ = sensorhost::Picked(all_, picked_);
}

}  // namespace sensorhost
