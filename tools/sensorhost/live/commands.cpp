// list, watch and sample: the sources and their live values, for people and
// for scripts.
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "common/alarm.h"
#include "common/block_namespace.h"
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
    // The module took the block by this rule moments ago, and holds it.
    hwtools::Print("block: " + hwtools::BlockText(hwtools::FindBlock().where) + "\n");
    return hwtools::ExitOk;
}

std::string Sources(std::size_t n) { return hwtools::Counted(n, "source", "sources"); }

// The header's start: the clock and the count; the frame adds the rest.
std::string Header(const std::vector<Source>& sources) { return LocalClock() + "  " + Sources(sources.size()); }

// What the header says after the count: what just happened, else the
// producer's state when it is not up; empty leaves the place to the keys.
std::string Status(ProducerState now, double unchangedSeconds, const std::string& note) {
    if (!note.empty()) {
        return note;
    }
    if (now == ProducerState::Up) {
        return {};
    }
    std::string state = StateText(now, unchangedSeconds);
    if (!Publishing(now)) {
        // No readings: said so that it is seen from across the room.
        for (char& c : state) {
            c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        }
    }
    return state;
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
    // A new text from `nowMs` on for `forMs`; without one the old stays.
    void Update(const std::string& text, double nowMs, double forMs = 10000) {
        if (!text.empty()) {
            text_ = text;
            untilMs_ = nowMs + forMs;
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
// alarms, then the frame fitted to the window. A key pressed between steps
// is answered at once, by the frame drawn again from the step's readings.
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
        values_ = selection_.ShownValues(sample.values);
        state_ = sample.state;
        unchangedSeconds_ = sample.unchangedSeconds;
        header_ = Header(selection_.Shown());
        extremes_.Add(values_);
        OnKeys(elapsedMs);
        holding_ = CheckAlarms(sample.values, elapsedMs);
        TurnPageByItself(elapsedMs);
        Draw(elapsedMs);
        return !selection_.EndsForAlarm();
    }

    // Keys pressed between steps: what they change is drawn now.
    void KeysPressed(double elapsedMs) {
        if (OnKeys(elapsedMs)) {
            Draw(elapsedMs);
        }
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

    // r resets the extremes (to the readings shown, so that the frame says
    // at once that it did); PgDn and space turn to the next page, PgUp to
    // the one before, round the ends. Returns whether any key changed what
    // the frame shows.
    bool OnKeys(double elapsedMs) {
        bool changed = false;
        for (const hwtools::TypedKey& key : hwtools::TypedKeys()) {
            if (key.character == L'r' || key.character == L'R') {
                extremes_.Reset();
                extremes_.Add(values_);
                reset_.Update("min/avg/max reset", elapsedMs, 3000);
                changed = true;
            } else if (key.virtualKey == VK_NEXT || key.character == L' ') {
                page_ = pages_ > 0 ? (page_ + 1) % pages_ : 0;
                changed = true;
            } else if (key.virtualKey == VK_PRIOR) {
                page_ = pages_ > 0 ? (page_ + pages_ - 1) % pages_ : 0;
                changed = true;
            }
        }
        return changed;
    }

    // Keys are read from a console that the frame is drawn on.
    bool KeysRead() const { return frame_.Mode() == hwtools::Redraw::ConsoleApi && hwtools::KeysCanBeRead(); }

    // Where no key can be read, the pages take turns.
    void TurnPageByItself(double elapsedMs) {
        if (KeysRead() || pages_ <= 1) {
            pageShownMs_ = elapsedMs;
            return;
        }
        if (elapsedMs - pageShownMs_ >= PageTurnMs) {
            page_ = (page_ + 1) % pages_;
            pageShownMs_ = elapsedMs;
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

    void Draw(double elapsedMs) {
        reset_.Update("", elapsedMs);
        std::string note;
        for (const std::string* part : {&alarms_.Text(), &changes_.Text(), &reset_.Text()}) {
            if (!part->empty()) {
                note += (note.empty() ? "" : "; ") + *part;
            }
        }
        const hwtools::WindowSize window = frame_.Measure();
        WatchMarks marks;
        marks.extremes = &extremes_.PerSource();
        marks.alarms = &holding_;
        marks.page = page_;
        marks.status = Status(state_, unchangedSeconds_, note);
        marks.keys = KeysRead();
        WatchScreen screen =
            WatchFrame(header_, selection_.Shown(), values_, window.width, window.height, marks);
        page_ = screen.page;
        pages_ = screen.pages;
        frame_.Paint(std::move(screen.lines), ColoursOf(screen.highlights));
    }

    ProducerFollower& follower_;
    Selection& selection_;
    RunningExtremes extremes_;
    TimedNote changes_, alarms_, reset_;
    std::string events_;  // alarms over with their sensor gone, for the header
    hwtools::LiveFrame frame_;
    // What the last step read, drawn again when a key changes the frame:
    // the header's clock is that of the readings.
    std::string header_;
    std::vector<double> values_;
    std::vector<bool> holding_;
    ProducerState state_ = ProducerState::Up;
    double unchangedSeconds_ = 0;
    std::size_t page_ = 0, pages_ = 1;
    double pageShownMs_ = 0;
    LogMailbox actionLog_;
    AlarmActions actions_;  // last: its worker reports into the mailbox until Finish
};

int RunWatch(CommandContext& c, const AlarmActionSettings& actions) {
    ProducerFollower follower(FollowSettingsOf(c), c.module, true);
    c.selection.Describe(follower.Sources());
    Watch watch(follower, c.selection, actions);
    hwtools::RunPeriodically(
        c.periodic.intervalMs, c.periodic.forSeconds, [&](double elapsedMs) { return watch.Step(elapsedMs); },
        [&](double elapsedMs) { watch.KeysPressed(elapsedMs); });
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
             "that an alarm started or ended. The clock is local time. Sources that\n"
             "the window cannot hold at once go on pages: PgDn or space shows the next,\n"
             "PgUp the one before (where no key can be read, each stays 5 s). --only\n"
             "shows the sources it names, in the module's order, and after a restart with\n"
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
