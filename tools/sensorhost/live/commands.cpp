// list, watch and sample: the sources and their live values, for people and
// for scripts.
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "common/alarm.h"
#include "common/console.h"
#include "common/recording.h"
#include "common/text.h"
#include "common/tool_main.h"
#include "sensorhost/core/alarm_actions.h"
#include "sensorhost/core/commands.h"
#include "sensorhost/core/host.h"
#include "sensorhost/core/producer.h"
#include "sensorhost/live/render.h"

namespace sensorhost {
namespace {

std::vector<std::string> KeysOf(const std::vector<Source>& sources) {
    std::vector<std::string> keys;
    for (const Source& s : sources) {
        keys.push_back(s.key);
    }
    return keys;
}

int RunList(const hwtools::ParsedCommandLine& parsed) {
    NoArguments(parsed);
    const HostOptions host = HostOptionsFrom(parsed);
    SensorModule module;
    if (const int code = LoadOrExplain(host, module)) {
        return code;
    }
    const std::vector<Source> sources = Describe(module);
    // A console's own width, else the 80 columns of the usual terminal.
    const int width = hwtools::RedrawMode() == hwtools::Redraw::ConsoleApi ? hwtools::ConsoleWindow().width : 80;
    hwtools::Print(ListTable(sources, KeysOf(sources), width > 0 ? width : 80));
    const std::string configPath = ConfigPathForModule(host.module);
    const bool found = GetFileAttributesW(hwtools::WideFromUtf8(configPath).c_str()) != INVALID_FILE_ATTRIBUTES;
    hwtools::Print("configuration: " + configPath + (found ? "\n" : " (none: every value is the default)\n"));
    return hwtools::ExitOk;
}

std::string Sources(std::size_t n) { return hwtools::Counted(n, "source", "sources"); }

std::string Header(const std::vector<Source>& sources, const ProducerSample& sample, const std::string& note,
                   bool keys) {
    std::string header = LocalClock() + "  " + Sources(sources.size());
    if (!note.empty()) {
        header += "  " + note;
    } else if (sample.state != ProducerState::Up) {
        std::string state = StateText(sample.state, sample.unchangedSeconds);
        if (!Publishing(sample.state)) {
            // No readings: said so that it is seen from across the room.
            for (char& c : state) {
                c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
            }
        }
        header += "  " + state;
    } else {
        header += keys ? "  (r resets min/avg/max, Ctrl+C stops)" : "  (Ctrl+C stops)";
    }
    return header;
}

FollowSettings FollowSettingsOf(const HostOptions& host, const PeriodicOptions& o) {
    FollowSettings f;
    f.host = host;
    f.staleSeconds = o.staleSeconds;
    return f;
}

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
            note += (note.empty() ? "" : "; ") + std::string("--alarm '") + hwtools::QuoteLine(rule.text) +
                    "' names no source now";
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

// What a live command reads and shows: every source is read, as an alarm
// may name any; `shown` are those --only names (all of them without it).
// The rules and names are checked before the module loads.
struct Selection {
    explicit Selection(const hwtools::ParsedCommandLine& parsed)
        : rules(AlarmRulesFrom(parsed)), only(OnlyNamesFrom(parsed)) {}

    void Describe(const std::vector<Source>& sources) {
        all = sources;
        picked = SelectNamed(only, NamedSources(all), "source");
        shown = Picked(all, picked);
        alarms = ResolveAlarms(rules, all);
    }
    // After the producer described new sources: the names are looked up
    // again, and `note` says which name no source now.
    void Redescribed(const std::vector<Source>& sources, std::string& note) {
        all = sources;
        alarms = ResolveAlarmsOnNewSources(rules, all, note);
        picked = SelectOnNewSources(only, all, note);
        shown = Picked(all, picked);
    }

    std::vector<hwtools::AlarmRule> rules;
    std::vector<std::string> only;
    std::vector<Source> all;
    std::vector<std::size_t> picked;
    std::vector<Source> shown;
    std::vector<Alarm> alarms;
};

int RunWatch(const hwtools::ParsedCommandLine& parsed) {
    NoArguments(parsed);
    const HostOptions host = HostOptionsFrom(parsed);
    const PeriodicOptions o = PeriodicOptionsFrom(parsed);
    Selection selection(parsed);
    const bool alarmExit = parsed.Has("alarm-exit");
    const AlarmActionSettings actionSettings = AlarmActionSettingsFrom(parsed);
    SensorModule module;
    if (const int code = LoadOrExplain(host, module)) {
        return code;
    }
    ProducerFollower follower(FollowSettingsOf(host, o), module, true);
    selection.Describe(follower.Sources());
    const std::vector<Source>& all = selection.all;
    const std::vector<std::size_t>& picked = selection.picked;
    const std::vector<Source>& sources = selection.shown;
    std::vector<Alarm>& alarms = selection.alarms;
    bool alarmStarted = false;
    // What the actions report joins the alarms' own note in the header.
    LogMailbox actionLog;
    AlarmActions actions(actionSettings, [&](const std::string& line) { actionLog.Post(line); });
    std::string note, alarmNote;
    double noteUntil = 0, alarmNoteUntil = 0;
    RunningExtremes extremes;
    hwtools::WindowSize lastWindow{0, 0};
    const hwtools::Redraw redraw = hwtools::RedrawMode();
    const bool escapes = redraw == hwtools::Redraw::Escapes;
    const bool console = redraw == hwtools::Redraw::ConsoleApi;
    short startRow = -1;
    std::size_t lastLines = 0;
    if (escapes) {
        hwtools::Print("\x1b[?25l");  // no cursor flicker while redrawing
    }
    hwtools::RunPeriodically(o.intervalMs, o.forSeconds, [&](double elapsedMs) {
        const ProducerSample& sample = follower.Take();
        std::string changed;
        if (sample.sourcesChanged) {
            changed = sample.note;
            selection.Redescribed(follower.Sources(), changed);
            extremes.Reset();  // another producer's sensors, perhaps as many
        } else if (sample.newRun) {
            changed = "the producer started again";
        }
        if (!changed.empty()) {
            note = changed;
            noteUntil = elapsedMs + 10000;  // a change stays in the header for a while
        } else if (elapsedMs >= noteUntil) {
            note.clear();
        }
        const std::vector<double>& read = sample.values;
        const std::vector<double> values = Picked(read, picked);
        for (const wchar_t key : hwtools::TypedKeys()) {
            if (key == L'r' || key == L'R') {
                extremes.Reset();
            }
        }
        extremes.Add(values);
        // A drawn frame would be torn by a line of its own: the start and
        // the end of an alarm stay in the header for a while instead, the
        // newest alone, so that an alarm over is never hidden behind its start.
        std::string events;
        const std::vector<bool> holding =
            Picked(CheckAlarms(alarms, read,
                               [&](const Alarm& a, double value) {
                                   alarmStarted = alarmStarted || a.holds;
                                   actions.Post(NoticeOf(a, all[a.source], value));
                                   if (redraw == hwtools::Redraw::None) {
                                       SayAlarm(a, all[a.source], value);
                                   } else {
                                       events += (events.empty() ? "" : "; ") + AlarmEvent(a, all[a.source], value);
                                   }
                               }),
                   picked);
        for (const std::string& line : actionLog.Take()) {
            if (redraw == hwtools::Redraw::None) {
                hwtools::PrintError("sensorhost: " + LocalClock() + " " + line + "\n");
            } else {
                events += (events.empty() ? "" : "; ") + line;
            }
        }
        if (!events.empty()) {
            alarmNote = events;
            alarmNoteUntil = elapsedMs + 10000;
        } else if (elapsedMs >= alarmNoteUntil) {
            alarmNote.clear();
        }
        const std::string shownNote = alarmNote + (alarmNote.empty() || note.empty() ? "" : "; ") + note;
        // The window may change size between frames: measure it every time.
        hwtools::WindowSize window = console ? hwtools::ConsoleWindow() : hwtools::WindowSize{0, 0};
        if (escapes) {
            window = {80, 24};  // a bare terminal cannot be asked
        }
        if (console && startRow >= 0 && (window.width != lastWindow.width || window.height != lastWindow.height)) {
            // What the old size drew may have wrapped or scrolled: start afresh.
            hwtools::ClearConsole();
            startRow = 0;
            lastLines = 0;
        }
        lastWindow = window;
        WatchMarks marks;
        marks.extremes = &extremes.PerSource();
        marks.alarms = &holding;
        WatchScreen screen = WatchFrame(Header(sources, sample, shownNote, console), sources, values,
                                        window.width, window.height, marks);
        std::vector<std::string>& lines = screen.lines;
        // A shorter frame blanks what the longer one before it left below.
        const std::size_t drawn = lines.size();
        while (lines.size() < lastLines) {
            lines.emplace_back();
        }
        std::string frame;
        if (escapes && lastLines > 0) {
            frame += "\x1b[" + std::to_string(lastLines) + "A\r";
        } else if (console && startRow >= 0) {
            hwtools::MoveToRow(startRow);
        }
        for (const std::string& line : lines) {
            if (escapes) {
                frame += line + "\x1b[K\n";
            } else if (console && window.width > 1) {
                // Padded to the width, so that nothing of a longer line stays.
                const std::size_t w = DisplayWidth(line);
                const auto cells = static_cast<std::size_t>(window.width - 1);
                frame += line + std::string(cells - std::min(w, cells), ' ') + "\n";
            } else {
                frame += line + "\n";
            }
        }
        if (redraw == hwtools::Redraw::None) {
            frame += "\n";
        }
        hwtools::Print(frame);
        if (console && startRow < 0) {
            // Where the frame began, after any scrolling its printing caused.
            const short row = hwtools::CursorRow();
            startRow = row >= 0 ? static_cast<short>(row - static_cast<short>(lines.size())) : -1;
        }
        if (console && startRow >= 0) {
            for (const Highlight& h : screen.highlights) {
                hwtools::ColourCells(static_cast<short>(startRow + static_cast<short>(h.line)),
                                     static_cast<short>(h.column), static_cast<int>(h.cells),
                                     h.emphasis == Emphasis::Alarm ? hwtools::CellColour::Alarm
                                                                   : hwtools::CellColour::Warning);
            }
        }
        lastLines = std::max(drawn, lastLines);
        return !(alarmExit && alarmStarted);
    });
    if (escapes) {
        hwtools::Print("\x1b[?25h");
    }
    actions.Finish();
    for (const std::string& line : actionLog.Take()) {
        hwtools::PrintError("sensorhost: " + LocalClock() + " " + line + "\n");
    }
    return alarmExit && alarmStarted ? ExitAlarm : hwtools::ExitOk;
}

int RunSample(const hwtools::ParsedCommandLine& parsed) {
    NoArguments(parsed);
    const HostOptions host = HostOptionsFrom(parsed);
    const PeriodicOptions o = PeriodicOptionsFrom(parsed);
    const std::string format = parsed.Value("format").value_or("csv");
    if (format != "csv" && format != "json") {
        throw hwtools::UsageError{"--format '" + format + "' is neither csv nor json"};
    }
    Selection selection(parsed);
    const bool alarmExit = parsed.Has("alarm-exit");
    SensorModule module;
    if (const int code = LoadOrExplain(host, module)) {
        return code;
    }
    ProducerFollower follower(FollowSettingsOf(host, o), module, true);
    selection.Describe(follower.Sources());
    const std::vector<Source>& all = selection.all;
    const std::vector<std::size_t>& picked = selection.picked;
    const std::vector<Source>& sources = selection.shown;
    std::vector<Alarm>& alarms = selection.alarms;
    bool alarmStarted = false;
    long taken = 0;
    const bool csv = format == "csv";
    if (csv) {
        hwtools::Print(hwtools::RecordingHeader(RecordedColumns(sources)));
    }
    std::string changed;  // CSV: how the producer's sources differ from the header's
    bool publishing = true;
    hwtools::RunPeriodically(o.intervalMs, o.forSeconds, [&](double) {
        const ProducerSample& sample = follower.Take();
        if (sample.sourcesChanged) {
            if (csv) {
                // Rows under a header of other sources would be misread by
                // every reader; JSON lines say their sources, CSV rows cannot.
                changed = sample.note;
                return false;
            }
            std::string note = sample.note;
            selection.Redescribed(follower.Sources(), note);
            hwtools::PrintError("sensorhost: " + LocalClock() + " " + note + "\n");
        }
        // People read the messages on a console: local time, with its offset.
        if (Publishing(sample.state) != publishing || (publishing && sample.newRun)) {
            publishing = Publishing(sample.state);
            hwtools::PrintError("sensorhost: " + LocalClock() + " " + StateText(sample.state, sample.unchangedSeconds) +
                                (publishing ? std::string()
                                            : csv ? "; the rows are empty until it is back"
                                                  : "; the values are null until it is back") +
                                "\n");
        }
        const std::vector<double>& read = sample.values;
        const std::vector<double> values = Picked(read, picked);
        const std::string time = UtcNow();
        const std::vector<bool> holding = Picked(CheckAlarms(alarms, read, [&](const Alarm& a, double value) {
            SayAlarm(a, all[a.source], value);
            alarmStarted = alarmStarted || a.holds;
        }), picked);
        hwtools::Print(csv ? hwtools::RecordingRow(time, values)
                           : JsonLine(time, !publishing, StateWord(sample.state), sources, values, &holding));
        if (alarmExit && alarmStarted) {
            return false;
        }
        return o.count == 0 || ++taken < o.count;
    });
    if (!changed.empty()) {
        hwtools::PrintError("sensorhost: " + changed + ", not the " + std::to_string(all.size()) +
                            (selection.only.empty() ? " of this header" : " this header chose from") +
                            "; sample again to see them\n");
        return hwtools::ExitFailure;
    }
    return alarmExit && alarmStarted ? ExitAlarm : hwtools::ExitOk;
}

}  // namespace

Builtin ListCommand() {
    return {{"list",
             "the sources: index, name, key, unit, limits and grid (default)",
             "",
             "Lists the module's sources as a host sees them: index, name, configuration\n"
             "key, unit, lower and upper limit and grid step, and the configuration file.\n",
             {ModuleOption, WaitOption},
             ExitCodesText({0, 1, 2, 3, 4, 5})},
            RunList};
}

Builtin WatchCommand() {
    return {{"watch",
             "live values with gauges between their limits, until Ctrl+C",
             "",
             "Shows every source's value with its min, average and max since the start\n"
             "(r resets them) and a gauge between its limits, redrawn in place and\n"
             "fitted to the window, until Ctrl+C; a value beyond its limits is in red,\n"
             "a row whose --alarm holds starts with '!', and the header says for 10 s\n"
             "that an alarm started or ended. The clock is local time. --only shows\n"
             "the sources it names, in the module's order, and after a restart with\n"
             "other sensors those of them still there; an --alarm may name any source.\n"
             "\n" + std::string(FollowingHelp) +
                 "The header says the producer's state; with no readings the values are\n"
                 "dashes, and a restart with other sensors shows them.\n"
                 "\n" + AlarmActionsHelp + "What they report shows in the header for 10 s.\n",
             {ModuleOption, WaitOption, IntervalOption, ForOption, StaleOption, OnlyOption, AlarmOption,
              AlarmExitOption, OnAlarmOption, AlarmWebhookOption},
             ExitCodesText({0, 1, 2, 3, 4, 5, 7})},
            RunWatch};
}

Builtin SampleCommand() {
    return {{"sample",
             "one line per sample for scripts: CSV or JSON lines",
             "",
             "One line per sample, in UTF-8. CSV: a header \"time,NAME (UNIT),...\", then a\n"
             "time (ISO 8601, UTC) and one value per source; sensorfeed replay plays it\n"
             "back. JSON: one object per line,\n"
             "  {\"time\":\"...\",\"stale\":false,\"producer\":\"up\",\"sources\":[{\"index\":0,\n"
             "   \"name\":\"CPU\",\"unit\":\"\xC2\xB0" "C\",\"value\":45.5},...]}\n"
             "where stale is true while there are no readings (the values are null) and\n"
             "producer is the state's word (up, steady, frozen, ended, gone, empty). Each\n"
             "--alarm is said on stderr, in local time, once when it starts and once\n"
             "when it ends; in JSON its source carries \"alarm\":true while it holds.\n"
             "--only samples the sources it names, in the module's order; an --alarm\n"
             "may name any.\n"
             "\n" + std::string(FollowingHelp) +
                 "With no readings CSV rows are empty and JSON values null; stderr says when\n"
                 "that starts and ends. CSV ends (exit 1) when the producer publishes other\n"
                 "sources than its header names; JSON lines follow them.\n",
             {{"format", hwtools::ValueKind::Required, "csv|json", "output format (default csv)"},
              CountOption,
              ModuleOption,
              WaitOption,
              IntervalOption,
              ForOption,
              StaleOption,
              OnlyOption,
              AlarmOption,
              AlarmExitOption},
             ExitCodesText({0, 1, 2, 3, 4, 5, 7})},
            RunSample};
}

}  // namespace sensorhost
