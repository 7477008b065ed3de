/*
 * Turns the parsed command line into options, source names and alarm rules, loads the sensor
 * module, and builds the list of sources that the rest works on. Describe makes that list from the
 * loaded module, and ReadValues fetches the values in the same order. Names from --only and alarm
 * rules are resolved to positions in the list, so a position is valid only for the list it was
 * looked up in. When a producer comes back with new sources, CarryAlarms moves the running alarm
 * state across. Bad input leaves as an exception, while a failed load comes back as a status with
 * its reason in words.
 */
#include "sensorhost/core/host.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "common/console.h"
#include "common/numbers.h"
#include "common/test_waits.h"
#include "common/text.h"
#include "common/tool_main.h"
#include "sensorhost/core/thresholds_file.h"
#include "win/module_exports.h"

namespace sensorhost {

const hwtools::OptionRule ModuleOption{"module", hwtools::ValueKind::Required, "PATH",
                                       "module to load (default: hwsensors.dll beside sensorhost)"};
const hwtools::OptionRule WaitOption{"wait", hwtools::ValueKind::OptionalNumber, "SECONDS",
                                     "keep trying until a producer publishes its block\n(default: no limit)"};
// PeriodicOptionsFrom repeats this range in its check and its message, and PeriodicOptions holds
// the default, so a change to either has to be made in all of them.
const hwtools::OptionRule IntervalOption{"interval", hwtools::ValueKind::Required, "MS",
                                         "period, 10 to 3600000 (default 1000)"};
const hwtools::OptionRule ForOption{"for", hwtools::ValueKind::Required, "SECONDS",
                                    "stop after this long (default: until Ctrl+C)"};
const hwtools::OptionRule StaleOption{"stale", hwtools::ValueKind::Required, "SECONDS",
                                      "no reading changed for this long: a producer without\n"
                                      "the live mark has stopped (default 10; the block has\n"
                                      "no clock; one with the mark is known to be alive)"};
const hwtools::OptionRule CountOption{"count", hwtools::ValueKind::Required, "N", "stop after N samples"};
const hwtools::OptionRule AlarmOption{"alarm", hwtools::ValueKind::Required, "RULE",
                                      "an alarm, e.g. \"CPU package>80\" or \"FAN0<500\": a source's\n"
                                      "name or key, < <= > or >=, a number, then optionally\n"
                                      "\"hold SECONDS\" (beyond it that long before it starts)\n"
                                      "and \"margin AMOUNT\" (back by that much before it ends);\n"
                                      "may be repeated; adds to the [Thresholds] of the\n"
                                      "configuration file",
                                      true};
const hwtools::OptionRule AlarmExitOption{"alarm-exit", hwtools::ValueKind::None, "",
                                          "end with exit code 7 as soon as an alarm starts"};

const hwtools::OptionRule OnlyOption{"only", hwtools::ValueKind::Required, "NAMES",
                                     "only these sources: names or keys (Temp0, FAN1),\n"
                                     "comma-separated or repeated; a name that holds a\n"
                                     "comma by its key",
                                     true};

// For "CPU, FAN1" the first comma is at 3, which gives "CPU". The search goes on from 4, finds no
// further comma, and trims " FAN1" to "FAN1".
std::vector<std::string> OnlyNamesFrom(const hwtools::ParsedCommandLine& parsed) {
    std::vector<std::string> names;
    for (const std::string& text : parsed.Values("only")) {
        std::size_t start = 0;
        for (;;) {
            // Without a further comma, find gives npos. Capping it at the text's size gives the
            // last name an end and the loop its stop condition.
            const std::size_t comma = std::min(text.find(',', start), text.size());
            std::string name = text.substr(start, comma - start);
            const std::size_t first = name.find_first_not_of(" \t");
            // A piece of nothing but blanks has no first character to start from, and substr would
            // throw out_of_range for npos, so it becomes the empty name refused below.
            name = first == std::string::npos ? std::string() : name.substr(first, name.find_last_not_of(" \t") + 1 - first);
            if (name.empty()) {
                throw hwtools::UsageError{"--only '" + hwtools::QuoteLine(text) + "' has an empty name"};
            }
            names.push_back(std::move(name));
            if (comma == text.size()) {
                break;
            }
            // After a trailing comma, as in "A,", start equals the size. The next round then
            // yields an empty name and throws, rather than dropping it silently.
            start = comma + 1;
        }
    }
    return names;
}

// Keeps the order and length of `sources`, so that an index found among the names is also an index
// into the sources.
std::vector<hwtools::NamedSource> NamedSources(const std::vector<Source>& sources) {
    std::vector<hwtools::NamedSource> named;
    for (const Source& s : sources) {
        named.push_back({s.name, s.key});
    }
    return named;
}

// Marks the sources that are named, then collects the marks in order, which both sorts and removes
// duplicates. With Temp0 at 0 and FAN0 at 2, the names FAN0, Temp0, FAN0 give 0 and 2. Without
// names every mark starts out set.
std::vector<std::size_t> SelectNamed(const std::vector<std::string>& names,
                                     const std::vector<hwtools::NamedSource>& sources, const std::string& what) {
    std::vector<bool> chosen(sources.size(), names.empty());
    for (const std::string& name : names) {
        std::string error;
        const auto index = hwtools::FindNamedSource(name, sources, error);
        // The case is recognised by the opening words of FindNamedSource's message. If that
        // wording changes, the message here is no longer replaced for columns. Its other errors
        // are passed on as they are.
        if (!index && what != "source" && !sources.empty() && error.rfind("no source is named", 0) == 0) {
            // list tells a live source's names; a recording's are in its header.
            error = "no " + what + " is named '" + hwtools::QuoteLine(name) + "' or has it as its key; nearest:";
            const std::vector<std::string> nearest = hwtools::NearestNames(name, sources, 3);
            for (std::size_t i = 0; i < nearest.size(); ++i) {
                error += (i ? ", '" : " '") + hwtools::QuoteLine(nearest[i]) + "'";
            }
        }
        if (!index) {
            throw hwtools::UsageError{"--only '" + hwtools::QuoteLine(name) + "': " + error};
        }
        chosen[*index] = true;
    }
    std::vector<std::size_t> indexes;
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        if (chosen[i]) {
            indexes.push_back(i);
        }
    }
    return indexes;
}

// Zero is refused because HostOptions and PeriodicOptions use 0 for no limit, and a typed 0 must
// not turn into that.
double Seconds(const std::string& option, const std::string& text) {
    const auto s = hwtools::ParseNumber(text);
    if (!s || *s <= 0) {
        throw hwtools::UsageError{"--" + option + " '" + text + "' is not a positive number of seconds"};
    }
    return *s;
}

void NoArguments(const hwtools::ParsedCommandLine& parsed) {
    if (!parsed.positional.empty()) {
        throw hwtools::UsageError{"unexpected argument '" + hwtools::QuoteLine(parsed.positional[0]) + "'"};
    }
}

HostOptions HostOptionsFrom(const hwtools::ParsedCommandLine& parsed) {
    HostOptions o;
    // The file name is appended without a separator, so the folder has to end in one.
    // AlarmRulesFrom takes the module path from here too, which keeps the configuration file
    // beside the module that is loaded.
    o.module = parsed.Value("module").value_or(hwsupport::ExecutableFolder() + "hwsensors.dll");
    if (const auto v = parsed.Value("wait")) {
        o.wait = true;
        // A --wait without a number arrives as an empty value. It must not reach Seconds, which
        // would refuse it.
        o.waitSeconds = v->empty() ? 0 : Seconds("wait", *v);
    }
    return o;
}

// An option that is not given leaves the default of PeriodicOptions in place.
PeriodicOptions PeriodicOptionsFrom(const hwtools::ParsedCommandLine& parsed) {
    PeriodicOptions o;
    if (const auto v = parsed.Value("interval")) {
        const auto ms = hwtools::ParseInteger(*v, 10, 3600000);
        if (!ms) {
            throw hwtools::UsageError{"--interval '" + *v +
                                      "' is not a whole number of milliseconds from 10 to 3600000"};
        }
        o.intervalMs = static_cast<DWORD>(*ms);
    }
    if (const auto v = parsed.Value("for")) {
        o.forSeconds = Seconds("for", *v);
    }
    if (const auto v = parsed.Value("stale")) {
        o.staleSeconds = Seconds("stale", *v);
    }
    if (const auto v = parsed.Value("count")) {
        // The upper bound is the largest value of a 32-bit long, which is what `count` is on
        // Windows.
        const auto n = hwtools::ParseInteger(*v, 1, 2147483647);
        if (!n) {
            throw hwtools::UsageError{"--count '" + *v + "' is not a positive whole number"};
        }
        o.count = *n;
    }
    return o;
}

// Loads at least once, however short the limit, and tries again only for the two statuses that a
// starting producer can change. All others return at once, even with --wait. The status and
// `detail` returned are those of the last attempt.
LoadStatus LoadModule(const HostOptions& o, SensorModule& module, std::string& detail) {
    const double start = hwtools::ElapsedMs();
    bool announced = false;
    for (;;) {
        const LoadStatus status = module.Load(o.module, detail);
        // A block that is refused is waited on too: one that a starting
        // producer has just made is found by the look that explains the
        // refusal, after the module found none.
        if ((status != LoadStatus::NoProducer && status != LoadStatus::BlockRefused) || !o.wait) {
            return status;
        }
        if (!announced) {
            hwtools::PrintError("sensorhost: waiting for a producer to publish its sensor block...\n");
            announced = true;
        }
        // The limit is looked at after a load and before the pause, so the wait can overrun it by
        // about one pause and one load. An interrupted pause ends the wait too, and the caller
        // then sees the last load's status, not one of its own for the stop.
        if ((o.waitSeconds > 0 && hwtools::ElapsedMs() - start >= o.waitSeconds * 1000.0) ||
            hwtools::StopSignal::Wait(static_cast<DWORD>(hwtools::FixedWaitMs(250)))) {
            return status;
        }
    }
}

// Two statuses share a code where the remedy is alike. Those that break out of the switch end with
// the general failure code.
int ExitCodeFor(LoadStatus status) {
    switch (status) {
    case LoadStatus::Loaded: return hwtools::ExitOk;
    case LoadStatus::NoFile: return ExitNoModule;
    case LoadStatus::NoProducer:
    case LoadStatus::BlockRefused: return ExitNoProducer;
    case LoadStatus::WrongArchitecture:
    case LoadStatus::NotAModule: return ExitNotAModule;
    case LoadStatus::MissingDependency:
    case LoadStatus::NotLoadable: break;
    }
    return hwtools::ExitFailure;
}

int LoadOrExplain(const HostOptions& options, SensorModule& module) {
    std::string detail;
    const LoadStatus status = LoadModule(options, module, detail);
    if (status != LoadStatus::Loaded) {
        hwtools::PrintError("sensorhost: " + detail + "\n");
    }
    return ExitCodeFor(status);
}

// The loop stops at the first source the module will not describe, so positions in the result
// equal the module's own indexes. Slots count within each kind: two temperatures and then a fan
// get slots 0, 1 and 0.
std::vector<Source> Describe(const SensorModule& module) {
    std::vector<Source> sources;
    int slots[hwsensors::KindCount] = {};
    const int count = module.sourcesNum();
    for (int i = 0; i < count; ++i) {
        SourceDesc desc{};
        if (module.sourceDesc(i, &desc) != 1) {
            break;  // the producer's counts grew past the module's catalogue
        }
        // A text that fills its whole array would have no terminator, and the conversions below
        // would read on past its end.
        desc.name[sizeof desc.name - 1] = '\0';
        desc.unit[sizeof desc.unit - 1] = '\0';
        Source s;
        s.index = i;
        s.name = hwtools::Utf8FromAnsi(desc.name);
        // The kind is told by the module's own bytes: converted through a
        // code page such as 932 or 936, 0xB0 is another character, or half
        // of one.
        s.kind = hwsensors::KindOfAnsiUnit(desc.unit);
        s.unit = s.kind != nullptr ? s.kind->utf8Unit : hwtools::Utf8FromAnsi(desc.unit);
        // A source of an unknown unit gets no key and uses up no slot, so the numbering of the
        // known kinds does not shift.
        if (s.kind != nullptr) {
            s.slot = slots[static_cast<std::size_t>(s.kind->kind)]++;
            s.key = s.kind->nameKeyPrefix + std::to_string(s.slot);
        }
        s.minLimit = desc.minLimit;
        s.maxLimit = desc.maxLimit;
        s.gridDim = desc.gridDim;
        sources.push_back(std::move(s));
    }
    return sources;
}

// Asks by each source's own index, not by its position, so it works for a picked subset as well.
// The values follow the order of `sources`.
std::vector<double> ReadValues(const SensorModule& module, const std::vector<Source>& sources) {
    std::vector<double> values;
    values.reserve(sources.size());
    for (const Source& s : sources) {
        values.push_back(module.sourceData(s.index));
    }
    return values;
}

std::vector<hwtools::RecordedColumn> RecordedColumns(const std::vector<Source>& sources) {
    std::vector<hwtools::RecordedColumn> columns;
    for (const Source& s : sources) {
        if (s.kind == nullptr) {
            throw std::runtime_error("source " + std::to_string(s.index) + " has the unit '" + s.unit +
                                     "', which no kind of sensor has; a recording cannot hold it");
        }
        columns.push_back(hwtools::ColumnFor(*s.kind, s.slot, s.name, s.minLimit, s.maxLimit, s.gridDim));
    }
    return columns;
}

// columns[i] shows the source picked[i], whereas an alarm holds a catalogue index, so the two are
// compared through `picked`. With 0 and 3 picked, an alarm on source 3 goes to columns[1]. An
// alarm on a source that was not picked adds nothing.
void AddThresholds(std::vector<hwtools::RecordedColumn>& columns, const std::vector<std::size_t>& picked,
                   const std::vector<Alarm>& alarms) {
    for (std::size_t i = 0; i < columns.size() && i < picked.size(); ++i) {
        for (const Alarm& a : alarms) {
            if (a.source == picked[i]) {
                // Only the side is kept, not whether the limit itself counts: >80 and >=80 both
                // become above 80.
                const bool above = a.rule.comparison == hwtools::Comparison::Above ||
                                   a.rule.comparison == hwtools::Comparison::AtLeast;
                columns[i].thresholds.push_back({above, a.rule.threshold});
            }
        }
    }
}

std::vector<hwtools::AlarmRule> AlarmRulesFrom(const hwtools::ParsedCommandLine& parsed) {
    std::vector<hwtools::AlarmRule> rules;
    const ThresholdsFile file = ReadThresholdsFile(HostOptionsFrom(parsed).module);
    if (!file.section.problems.empty()) {
        // Every bad line at once, as config check would say them: a user
        // who fixes one should not meet the next only at the next start.
        std::string message;
        for (const hwtools::ThresholdProblem& p : file.section.problems) {
            // The first problem is left without the program's name, and each later one begins a
            // new line with it.
            message += (message.empty() ? "" : "\nsensorhost: ") + file.path + ":" + std::to_string(p.line) + ": " + p.message;
        }
        throw hwtools::InputError{message};
    }
    for (const hwtools::ThresholdRule& r : file.section.rules) {
        rules.push_back(r.rule);
        // A filled `where` marks a rule of the file. RuleLabel and ResolveAlarms tell it from an
        // --alarm rule by that alone.
        rules.back().where = file.path + ":" + std::to_string(r.line);
    }
    for (const std::string& text : parsed.Values("alarm")) {
        const hwtools::ParsedAlarm a = hwtools::ParseAlarm(text);
        if (!a.rule) {
            throw hwtools::UsageError{"--alarm '" + hwtools::QuoteLine(text) + "' " + a.error};
        }
        rules.push_back(*a.rule);
    }
    return rules;
}

std::string RuleLabel(const hwtools::AlarmRule& rule) {
    return rule.where.empty() ? "--alarm '" + hwtools::QuoteLine(rule.text) + "'"
                              : rule.where + ": '" + hwtools::QuoteLine(rule.text) + "'";
}

// Gives one alarm per rule in the same order, since a rule without a source throws instead of
// being skipped. Every alarm starts as not holding, with a new tracker.
std::vector<Alarm> ResolveAlarms(const std::vector<hwtools::AlarmRule>& rules, const std::vector<Source>& sources) {
    const std::vector<hwtools::NamedSource> named = NamedSources(sources);
    std::vector<Alarm> alarms;
    for (const hwtools::AlarmRule& rule : rules) {
        std::string error;
        const auto source = hwtools::FindAlarmSource(rule, named, error);
        if (!source) {
            if (!rule.where.empty()) {
                throw hwtools::InputError{RuleLabel(rule) + ": " + error};
            }
            throw hwtools::UsageError{RuleLabel(rule) + ": " + error};
        }
        alarms.push_back({rule, *source, false, hwtools::AlarmTracker(rule)});
    }
    return alarms;
}

// Both lists of rule numbers run parallel to their alarms and must be at least as long. Sensors
// are compared through SameSensor, not by position, because a restart may move them: rule 0 on a
// sensor that was at 2 and is now at 1 still finds its state.
std::vector<std::pair<Alarm, Source>> CarryAlarms(const std::vector<Alarm>& previous,
                                                  const std::vector<std::size_t>& previousRuleOf,
                                                  const std::vector<Source>& previousSources, std::vector<Alarm>& next,
                                                  const std::vector<std::size_t>& nextRuleOf,
                                                  const std::vector<Source>& nextSources) {
    std::vector<bool> carried(previous.size(), false);
    for (std::size_t n = 0; n < next.size(); ++n) {
        for (std::size_t k = 0; k < previous.size(); ++k) {
            if (previousRuleOf[k] == nextRuleOf[n] &&
                SameSensor(previousSources[previous[k].source], nextSources[next[n].source])) {
                // The two belong together: CheckAlarms sets `holds` from the tracker at each
                // reading, and a new tracker would forget a hold under way and report a running
                // alarm as started again.
                next[n].tracker = previous[k].tracker;
                next[n].holds = previous[k].holds;
                carried[k] = true;
            }
        }
    }
    std::vector<std::pair<Alarm, Source>> ended;
    for (std::size_t k = 0; k < previous.size(); ++k) {
        // An alarm that was not holding was never reported as started, so it is dropped without an
        // end.
        if (!carried[k] && previous[k].holds) {
            Alarm over = previous[k];
            over.holds = false;
            ended.emplace_back(over, previousSources[over.source]);
        }
    }
    return ended;
}

// Reads `holds` as the state after the change, so it has to be updated before this is called, as
// CheckAlarms and CarryAlarms do.
std::string AlarmEvent(const Alarm& a, const Source& s, double value) {
    // No value: its sensor went with a restart of the producer.
    if (std::isnan(value)) {
        return (a.holds ? "alarm: " : "alarm over: ") + hwtools::QuoteLine(a.rule.text) + " (" + Printable(s.name) +
               " is no longer published)";
    }
    return (a.holds ? "alarm: " : "alarm over: ") + hwtools::QuoteLine(a.rule.text) + " (" + Printable(s.name) + " " +
           FormatValue(value, s.unit) + " " + s.unit + ")";
}

// Stamps the moment of the call, not that of the reading. For an earlier moment, pass the time to
// the overload below.
std::string AlarmText(const Alarm& a, const Source& s, double value) {
    return AlarmText(a, s, value, hwtools::UtcMsNow());
}

std::string AlarmText(const Alarm& a, const Source& s, double value, double utcMs) {
    // People read these on a console: local time, with its offset.
    return "sensorhost: " + LocalClock(utcMs) + " " + AlarmEvent(a, s, value);
}

void SayAlarm(const Alarm& a, const Source& s, double value) { hwtools::PrintError(AlarmText(a, s, value) + "\n"); }

}  // namespace sensorhost
