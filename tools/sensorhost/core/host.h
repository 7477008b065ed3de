// What every command of sensorhost that loads the module shares: its options,
// the load (with waiting for a producer), the description of every source
// and the reading of their values.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

#include "common/alarm.h"
#include "common/alarm_tracker.h"
#include "common/command_line.h"
#include "common/console.h"
#include "common/exit_codes.h"
#include "common/recording.h"
#include "sensorhost/core/module_loader.h"
#include "sensorhost/core/clock.h"
#include "sensorhost/core/json.h"
#include "sensorhost/core/source.h"

namespace sensorhost {

// sensorhost's own exit codes, from the tools' one table of them.
using hwtools::ExitAccessDenied;
using hwtools::ExitAlarm;
using hwtools::ExitCannotListen;
using hwtools::ExitNoModule;
using hwtools::ExitNoProducer;
using hwtools::ExitNotAModule;
using hwtools::ExitServiceInstalled;
using hwtools::ExitServiceNotInstalled;

// The options, as each command's entry lists them.
extern const hwtools::OptionRule ModuleOption;
extern const hwtools::OptionRule WaitOption;
extern const hwtools::OptionRule IntervalOption;
extern const hwtools::OptionRule ForOption;
extern const hwtools::OptionRule StaleOption;
extern const hwtools::OptionRule CountOption;
extern const hwtools::OptionRule AlarmOption;
extern const hwtools::OptionRule AlarmExitOption;
extern const hwtools::OptionRule OnlyOption;

struct HostOptions {
    std::string module;
    bool wait = false;
    double waitSeconds = 0;  // 0: no limit
};
HostOptions HostOptionsFrom(const hwtools::ParsedCommandLine& parsed);

struct PeriodicOptions {
    DWORD intervalMs = 1000;
    double forSeconds = 0;  // 0: until stopped
    double staleSeconds = 10;
    long count = 0;  // 0: no limit
};
PeriodicOptions PeriodicOptionsFrom(const hwtools::ParsedCommandLine& parsed);

// The names --only gives, split at its commas, blanks around each dropped;
// empty without --only. Throws UsageError for an empty name ("A,,B").
std::vector<std::string> OnlyNamesFrom(const hwtools::ParsedCommandLine& parsed);
// What --only can name among live sources: each one's name and its key.
std::vector<hwtools::NamedSource> NamedSources(const std::vector<Source>& sources);
// The indexes into `sources` of those `names` name, as --alarm names them,
// in the order of `sources` and each once; every index when `names` is
// empty. Throws UsageError for a name that names none, with the nearest;
// `what` is what the sources are to the user ("source", "column").
std::vector<std::size_t> SelectNamed(const std::vector<std::string>& names,
                                     const std::vector<hwtools::NamedSource>& sources, const std::string& what);
// The elements of `all` at `indexes`, in their order.
template <typename T>
std::vector<T> Picked(const std::vector<T>& all, const std::vector<std::size_t>& indexes) {
    std::vector<T> picked;
    picked.reserve(indexes.size());
    for (const std::size_t i : indexes) {
        picked.push_back(all[i]);
    }
    return picked;
}

// A positive number of seconds given to --option; throws UsageError.
double Seconds(const std::string& option, const std::string& text);
// Refuses any positional argument.
void NoArguments(const hwtools::ParsedCommandLine& parsed);

// Loads the module, waiting for a producer if asked to. `detail` says why
// it did not load.
LoadStatus LoadModule(const HostOptions& options, SensorModule& module, std::string& detail);
int ExitCodeFor(LoadStatus status);
// Loads the module or says why not; returns 0 or the exit code.
int LoadOrExplain(const HostOptions& options, SensorModule& module);

// The host's side of the order of calls: count, then describe every source
// once (which builds the module's catalogue); values only after that.
std::vector<Source> Describe(const SensorModule& module);
// Every source's value now, in their order.
std::vector<double> ReadValues(const SensorModule& module, const std::vector<Source>& sources);

// The columns of a recording of `sources`, with their scales. Throws
// std::runtime_error for a source of a unit that no kind has, which a
// recording cannot hold (a module other than this project's).
std::vector<hwtools::RecordedColumn> RecordedColumns(const std::vector<Source>& sources);

// The rules of the [Thresholds] section of the module's configuration
// file, then those of --alarm, which add to them; checked for their grammar
// before anything loads. Throws hwtools::InputError (FILE:LINE: why) for a
// bad line of the file, UsageError for a bad --alarm.
std::vector<hwtools::AlarmRule> AlarmRulesFrom(const hwtools::ParsedCommandLine& parsed);

// Each rule with the source it names and whether it holds now.
struct Alarm {
    hwtools::AlarmRule rule;
    std::size_t source = 0;
    bool holds = false;
    hwtools::AlarmTracker tracker;  // of the rule's hold and margin
};

// A rule as messages name it: "--alarm 'CPU>80'", or "FILE:LINE: 'CPU>80'".
std::string RuleLabel(const hwtools::AlarmRule& rule);

// The rules on these sources; a name that none has is the user's error
// (UsageError for --alarm, hwtools::InputError for a rule of the file).
std::vector<Alarm> ResolveAlarms(const std::vector<hwtools::AlarmRule>& rules, const std::vector<Source>& sources);

// The alarms looked up again on a producer's new sources: each of `next`
// (the rule `nextRuleOf[n]` on `nextSources`) takes the state of the alarm
// of `previous` (on `previousSources`) that had the same rule on the same
// sensor, so that an alarm on a sensor still there goes on as it was.
// Returns those of `previous` that held and found no successor, ended
// (holds false), each with its source: their sensor went, and whoever heard
// of the start is to hear of the end.
std::vector<std::pair<Alarm, Source>> CarryAlarms(const std::vector<Alarm>& previous,
                                                  const std::vector<std::size_t>& previousRuleOf,
                                                  const std::vector<Source>& previousSources, std::vector<Alarm>& next,
                                                  const std::vector<std::size_t>& nextRuleOf,
                                                  const std::vector<Source>& nextSources);

// The thresholds of `alarms` (on the sources of the catalogue) on the
// columns of the sources `picked` from it, as a recording's preamble gives
// them to plot.
void AddThresholds(std::vector<hwtools::RecordedColumn>& columns, const std::vector<std::size_t>& picked,
                   const std::vector<Alarm>& alarms);

// That an alarm started or ended, with the value that did it; the same
// after the local time (now, or at a moment: milliseconds since 1601, UTC),
// without a line end; and that said on standard error.
std::string AlarmEvent(const Alarm& alarm, const Source& source, double value);
std::string AlarmText(const Alarm& alarm, const Source& source, double value);
std::string AlarmText(const Alarm& alarm, const Source& source, double value, double utcMs);
void SayAlarm(const Alarm& alarm, const Source& source, double value);

// Checks every alarm on `values` (every source's, in catalogue order; NaN
// for no reading) taken now; returns the sources whose alarm holds, and
// calls `changed` for each alarm that starts or ends. An alarm holds
// through readings that are missing, and a pending hold starts over after
// them (hwtools::AlarmTracker).
template <typename Changed>
std::vector<bool> CheckAlarms(std::vector<Alarm>& alarms, const std::vector<double>& values, Changed changed) {
    const double seconds = hwtools::ElapsedMs() / 1000.0;
    std::vector<bool> holding(values.size(), false);
    for (Alarm& a : alarms) {
        if (a.source >= values.size()) {
            continue;
        }
        const double value = values[a.source];
        const hwtools::AlarmChange change = a.tracker.Feed(seconds, value);
        a.holds = a.tracker.Holds();
        if (change != hwtools::AlarmChange::None) {
            changed(a, value);
        }
        holding[a.source] = holding[a.source] || a.holds;
    }
    return holding;
}

}  // namespace sensorhost
