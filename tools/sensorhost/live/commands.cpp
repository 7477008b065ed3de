// list, watch and sample: the sources and their live values, for people and
// for scripts.
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "common/alarm.h"
#include "common/console.h"
#include "common/live_frame.h"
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

int RunList(CommandContext& c) {
    const std::vector<Source> sources = Describe(c.module);
    // A console's own width, else the 80 columns of the usual terminal.
    const int width = hwtools::RedrawMode() == hwtools::Redraw::ConsoleApi ? hwtools::ConsoleWindow().width : 80;
    hwtools::Print(ListTable(sources, KeysOf(sources), width > 0 ? width : 80));
    const std::string configPath = ConfigPathForModule(c.host.module);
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

FollowSettings FollowSettingsOf(const CommandContext& c) {
    FollowSettings f;
    f.host = c.host;
    f.staleSeconds = c.periodic.staleSeconds;
    return f;
}

// A part of watch's header that stays for a while after what it says
// happened, so that it is read.
class TimedNote {
public:
    // A new text from `nowMs` on; without one the old stays its 10 s.
    void Update(const std::string& text, double nowMs) {
        if (!text.empty()) {
            text_ = text;
            untilMs_ = nowMs + 10000;
        } else if (nowMs >= untilMs_) {
            text_.clear();
        }
    }
    const std::string& Text() const { return text_; }

private:
    std::string text_;
    double untilMs_ = 0;
};

std::vector<hwtools::ColouredCells> ColoursOf(const std::vector<Highlight>& highlights) {
    std::vector<hwtools::ColouredCells> colours;
    for (const Highlight& h : highlights) {
        colours.push_back({h.line, h.column, h.cells,
                           h.emphasis == Emphasis::Alarm ? hwtools::CellColour::Alarm : hwtools::CellColour::Warning});
    }
    return colours;
}

// watch, one frame a step: what the producer did, the keys typed, the
// alarms, then the frame fitted to the window.
class Watch {
public:
    // `selection` described on the follower's sources.
    Watch(ProducerFollower& follower, Selection& selection, const AlarmActionSettings& actions)
        : follower_(follower),
          selection_(selection),
          actions_(actions, [this](const std::string& line) { actionLog_.Post(line); }) {}

    // Gives the alarms still waiting for their actions a bounded time, and
    // says what the actions reported.
    void Finish() {
        actions_.Finish();
        for (const std::string& line : actionLog_.Take()) {
            hwtools::PrintError("sensorhost: " + LocalClock() + " " + line + "\n");
        }
    }

    // Returns whether to go on.
    bool Step(double elapsedMs) {
        const ProducerSample& sample = follower_.Take();
        changes_.Update(Changes(sample), elapsedMs);
        const std::vector<double> values = selection_.ShownValues(sample.values);
        ResetOnKey();
        extremes_.Add(values);
        const std::vector<bool> holding = CheckAlarms(sample.values, elapsedMs);
        Draw(sample, values, holding);
        return !selection_.EndsForAlarm();
    }

    int ExitCode() const { return selection_.EndsForAlarm() ? ExitAlarm : hwtools::ExitOk; }

private:
    // What the header says of the producer's change, if it made one.
    std::string Changes(const ProducerSample& sample) {
        if (sample.sourcesChanged) {
            std::string changed = sample.note;
            for (const auto& [alarm, source] : selection_.Redescribed(follower_.Sources(), changed)) {
                TellAlarm(alarm, source, std::nan(""));
            }
            extremes_.Reset();  // another producer's sensors, perhaps as many
            return changed;
        }
        return sample.newRun ? "the producer started again" : std::string();
    }

    void ResetOnKey() {
        for (const wchar_t key : hwtools::TypedKeys()) {
            if (key == L'r' || key == L'R') {
                extremes_.Reset();
            }
        }
    }

    // A drawn frame would be torn by a line of its own: the start and the
    // end of an alarm stay in the header for a while instead, the newest
    // alone, so that an alarm over is never hidden behind its start.
    std::vector<bool> CheckAlarms(const std::vector<double>& read, double elapsedMs) {
        std::string events;
        events.swap(events_);
        const std::vector<bool> holding = selection_.CheckAlarms(
            read, [&](const Alarm& a, const Source& source, double value) { TellAlarm(a, source, value, &events); });
        // What the actions report joins the alarms' own note in the header.
        for (const std::string& line : actionLog_.Take()) {
            if (frame_.Mode() == hwtools::Redraw::None) {
                hwtools::PrintError("sensorhost: " + LocalClock() + " " + line + "\n");
            } else {
                events += (events.empty() ? "" : "; ") + line;
            }
        }
        alarms_.Update(events, elapsedMs);
        return holding;
    }

    // An alarm's start or end to its actions, and on the console: said at
    // once without a frame, else in the header's `events` (by default those
    // the next CheckAlarms shows).
    void TellAlarm(const Alarm& a, const Source& source, double value, std::string* events = nullptr) {
        actions_.Post(NoticeOf(a, source, value, a.holds));
        if (frame_.Mode() == hwtools::Redraw::None) {
            SayAlarm(a, source, value);
            return;
        }
        std::string& into = events != nullptr ? *events : events_;
        into += (into.empty() ? "" : "; ") + AlarmEvent(a, source, value);
    }

    void Draw(const ProducerSample& sample, const std::vector<double>& values, const std::vector<bool>& holding) {
        const std::string& alarms = alarms_.Text();
        const std::string& changes = changes_.Text();
        const std::string note = alarms + (alarms.empty() || changes.empty() ? "" : "; ") + changes;
        const hwtools::WindowSize window = frame_.Measure();
        WatchMarks marks;
        marks.extremes = &extremes_.PerSource();
        marks.alarms = &holding;
        const bool keys = frame_.Mode() == hwtools::Redraw::ConsoleApi;
        WatchScreen screen = WatchFrame(Header(selection_.Shown(), sample, note, keys), selection_.Shown(), values,
                                        window.width, window.height, marks);
        frame_.Paint(std::move(screen.lines), ColoursOf(screen.highlights));
    }

    ProducerFollower& follower_;
    Selection& selection_;
    RunningExtremes extremes_;
    TimedNote changes_, alarms_;
    std::string events_;  // alarms over with their sensor gone, for the header
    hwtools::LiveFrame frame_;
    LogMailbox actionLog_;
    AlarmActions actions_;  // last: its worker reports into the mailbox until Finish
};

int RunWatch(CommandContext& c, const AlarmActionSettings& actions) {
    ProducerFollower follower(FollowSettingsOf(c), c.module, true);
    c.selection.Describe(follower.Sources());
    Watch watch(follower, c.selection, actions);
    hwtools::RunPeriodically(c.periodic.intervalMs, c.periodic.forSeconds,
                             [&](double elapsedMs) { return watch.Step(elapsedMs); });
    watch.Finish();
    return watch.ExitCode();
}

CommandRun PrepareWatch(const hwtools::ParsedCommandLine& parsed) {
    const AlarmActionSettings actions = AlarmActionSettingsFrom(parsed);
    return [actions](CommandContext& c) { return RunWatch(c, actions); };
}

// What sample says on standard error when the producer's readings stop or
// come back, or come from another run.
class PublishingNotes {
public:
    explicit PublishingNotes(bool csv) : csv_(csv) {}
    // Returns whether the readings are the producer's.
    bool Update(const ProducerSample& sample) {
        if (Publishing(sample.state) != publishing_ || (publishing_ && sample.newRun)) {
            publishing_ = Publishing(sample.state);
            // People read the messages on a console: local time, with its offset.
            hwtools::PrintError("sensorhost: " + LocalClock() + " " + StateText(sample.state, sample.unchangedSeconds) +
                                (publishing_ ? std::string()
                                             : csv_ ? "; the rows are empty until it is back"
                                                    : "; the values are null until it is back") +
                                "\n");
        }
        return publishing_;
    }

private:
    bool csv_;
    bool publishing_ = true;
};

int RunSample(CommandContext& c, bool csv) {
    ProducerFollower follower(FollowSettingsOf(c), c.module, true);
    Selection& selection = c.selection;
    selection.Describe(follower.Sources());
    long taken = 0;
    if (csv) {
        hwtools::Print(hwtools::RecordingHeader(RecordedColumns(selection.Shown())));
    }
    std::string changed;  // CSV: how the producer's sources differ from the header's
    PublishingNotes notes(csv);
    hwtools::RunPeriodically(c.periodic.intervalMs, c.periodic.forSeconds, [&](double) {
        const ProducerSample& sample = follower.Take();
        if (sample.sourcesChanged) {
            if (csv) {
                // Rows under a header of other sources would be misread by
                // every reader; JSON lines say their sources, CSV rows cannot.
                changed = sample.note;
                return false;
            }
            std::string note = sample.note;
            const auto ended = selection.Redescribed(follower.Sources(), note);
            hwtools::PrintError("sensorhost: " + LocalClock() + " " + note + "\n");
            for (const auto& [alarm, source] : ended) {
                SayAlarm(alarm, source, std::nan(""));
            }
        }
        const bool publishing = notes.Update(sample);
        const std::vector<double> values = selection.ShownValues(sample.values);
        const std::string time = UtcNow();
        const std::vector<bool> holding =
            selection.CheckAlarms(sample.values, [](const Alarm& a, const Source& s, double v) { SayAlarm(a, s, v); });
        hwtools::Print(csv ? hwtools::RecordingRow(time, values)
                           : JsonLine(time, !publishing, StateWord(sample.state), selection.Shown(), values, &holding));
        if (selection.EndsForAlarm()) {
            return false;
        }
        return c.periodic.count == 0 || ++taken < c.periodic.count;
    });
    if (!changed.empty()) {
        hwtools::PrintError("sensorhost: " + changed + ", not the " + std::to_string(selection.All().size()) +
                            (selection.Only().empty() ? " of this header" : " this header chose from") +
                            "; sample again to see them\n");
        return hwtools::ExitFailure;
    }
    return selection.EndsForAlarm() ? ExitAlarm : hwtools::ExitOk;
}

// sample's own option, checked before the selection and the load.
CommandRun PrepareSample(const hwtools::ParsedCommandLine& parsed) {
    const std::string format = parsed.Value("format").value_or("csv");
    if (format != "csv" && format != "json") {
        throw hwtools::UsageError{"--format '" + format + "' is neither csv nor json"};
    }
    const bool csv = format == "csv";
    return [csv](CommandContext& c) { return RunSample(c, csv); };
}

}  // namespace

Builtin ListCommand() {
    return {{"list",
             "the sources: index, name, key, unit, limits and grid (default)",
             "",
             "Lists the module's sources as a host sees them: index, name, configuration\n"
             "key, unit, lower and upper limit and grid step, and the configuration file.\n",
             {ModuleOption, WaitOption},
             {0, 1, 2, 3, 4, 5}},
            NeedsNoArguments | NeedsModule,
            Runs(RunList)};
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
             {0, 1, 2, 3, 4, 5, 6, 7}},
            NeedsNoArguments | NeedsPeriod | NeedsSelection | NeedsModule,
            PrepareWatch};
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
             {0, 1, 2, 3, 4, 5, 6, 7}},
            NeedsNoArguments | NeedsPeriod | NeedsSelection | NeedsModule,
            PrepareSample};
}

}  // namespace sensorhost
