// sensorhost record: its options, the start, and the loop that hands each
// sample to the recording session.
#include <windows.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/console.h"
#include "common/recording.h"
#include "common/text.h"
#include "common/tool_main.h"
#include "sensorhost/core/alarm_actions.h"
#include "sensorhost/core/commands.h"
#include "sensorhost/core/host.h"
#include "sensorhost/core/producer.h"
#include "sensorhost/record/record.h"
#include "sensorhost/record/rotation.h"
#include "sensorhost/record/session.h"

namespace sensorhost {
namespace {

// record's own options, checked before the selection and the load.
struct RecordOptions {
    // Never empty once RecordOptionsFrom has returned. With --rotate it is not itself the file
    // written but the pattern RotatedName makes each file's name from.
    std::string out;
    AlarmActionSettings actions;
    // At most one of the two is true after RecordOptionsFrom, which refuses both together.
    bool append = false, force = false;
    // Default-constructed unless --rotate is given; RunRecord and StartLine compare its kind with
    // None to tell whether the recording rotates.
    Rotation rotation;
    // Kept beside the parsed form so that StartLine can repeat a size in the user's own spelling,
    // such as 10MB.
    std::string rotate;  // --rotate as given
    // Set only from --keep, which is refused without --rotate.
    Retention retention;
};

// Turns the parsed command line into the options, throwing UsageError at the first combination
// that makes no sense. It touches neither the producer nor a file, so a mistake here leaves an
// existing recording as it was.
RecordOptions RecordOptionsFrom(const hwtools::ParsedCommandLine& parsed) {
    RecordOptions r;
    r.out = parsed.Value("out").value_or("");
    // A missing --out and an empty one end up the same here, and both are refused.
    if (r.out.empty()) {
        throw hwtools::UsageError{"record needs --out FILE.csv"};
    }
    r.append = parsed.Has("append"), r.force = parsed.Has("force");
    if (r.append && r.force) {
        throw hwtools::UsageError{"--append and --force exclude each other"};
    }
    r.rotate = parsed.Value("rotate").value_or("");
    // The test is on whether the option was given, not on r.rotate being empty: an empty value
    // still goes to ParseRotation instead of passing for no rotation.
    r.rotation = parsed.Value("rotate") ? ParseRotation(r.rotate) : Rotation{};
    r.actions = AlarmActionSettingsFrom(parsed);
    if (const auto keep = parsed.Value("keep")) {
        // Retention removes older files of a rotated set; a recording in a single file has no such
        // set.
        if (!parsed.Has("rotate")) {
            throw hwtools::UsageError{"--keep applies to a rotated recording: give --rotate too"};
        }
        r.retention = ParseRetention(*keep);
    }
    return r;
}

// The sources, once the producer has any: a producer publishes its block
// before its first scan of the sensors, and a recording of no sources is
// none that plot or replay reads.
std::vector<Source> SourcesToRecord(const HostOptions& host, const SensorModule& module) {
    // The first try costs no wait. Without --wait an empty list goes straight back, and RunRecord
    // turns it into its exit code.
    std::vector<Source> sources = Describe(module);
    if (!sources.empty() || !host.wait) {
        return sources;
    }
    hwtools::PrintError("sensorhost: the producer publishes no sensors yet; waiting for them...\n");
    const double start = hwtools::ElapsedMs();
    // Tries again every 250 ms until sources appear, the time is up or a stop is signalled. A
    // waitSeconds of 0 or less sets no limit. The limit is tested before each pause, so the wait
    // can overrun it by about one pause: with 1 second, a test at 990 ms still pauses and looks
    // once more at about 1240 ms. The pause is also the stop check, so Ctrl+C need not wait for
    // the limit.
    while (sources.empty() && !(host.waitSeconds > 0 && hwtools::ElapsedMs() - start >= host.waitSeconds * 1000.0) &&
           !hwtools::StopSignal::Wait(250)) {
        sources = Describe(module);
    }
    // Can still be empty, after a timeout or a stop; the caller has to check.
    return sources;
}

// On a console the progress line is redrawn over itself, each one covering
// the longest before it; lines that stay go above it. Elsewhere only those
// lines are written.
SessionOutput StandardErrorOutput(bool console) {
    // On the heap because the lambda outlives this call, and shared so that every copy of the
    // lambda pads to the same longest width.
    auto width = std::make_shared<std::size_t>(0);
    return {console, [console, width](const std::string& text, bool stays) {
                if (!console) {
                    hwtools::PrintError(text + "\n");
                    return;
                }
                // A carriage return goes back only to the start of the current console row. A line
                // long enough to wrap would leave its upper part behind at each redraw, hence the
                // cut to 78 cells.
                const std::string line = FitCells(text, 78);
                *width = std::max(*width, DisplayWidth(line));
                // The width was raised to at least this line's just above, so the subtraction
                // cannot wrap around. After a line of 60 cells, one of 45 gets 15 spaces, which
                // wipe the old tail. Only a line that stays moves on to the next row.
                hwtools::PrintError("\r" + line + std::string(*width - DisplayWidth(line), ' ') + (stays ? "\n" : ""));
            }};
}

// Needs the Recording already built, since with --append and rotation file.Current() names the
// file that the rows go on in; if that is empty the line says just "(appending)".
std::string StartLine(const RecordOptions& r, const Selection& selection, const Recording& file, DWORD intervalMs,
                      bool console) {
    const bool rotating = r.rotation.kind != Rotation::Kind::None;
    std::string target = r.out;
    if (rotating) {
        // Stays empty without --keep, so that the line promises no removal.
        std::string kept;
        if (r.retention.kind == Retention::Kind::Files) {
            kept = "; the newest " + hwtools::Counted(r.retention.count, "file stays", "files stay");
        } else if (r.retention.kind == Retention::Kind::Days) {
            kept = "; the files of the last " + hwtools::Counted(r.retention.count, "day", "days") + " stay";
        }
        // The placeholder stands where a real file has its first row's time, so the user sees the
        // pattern of the names rather than one name.
        target = RotatedName(r.out, "YYYYMMDDTHHMMSS") +
                 (r.rotation.kind == Rotation::Kind::Daily ? " (a new file each local midnight"
                                                           : " (a new file before one passes " + r.rotate) +
                 kept + ")";
    }
    // The total is given only when --only narrows the choice: 3 of 40 sources read as "3 sources
    // of 40", while a full recording gives just its count.
    return "sensorhost: recording " +
           hwtools::Counted(static_cast<long>(selection.Shown().size()), "source", "sources") +
           (selection.Only().empty() ? std::string() : " of " + std::to_string(selection.All().size())) + " to " +
           target +
           (r.append ? rotating && !file.Current().empty() ? " (appending to " + file.Current() + ")" : " (appending)"
                     : "") +
           " every " + std::to_string(intervalMs) + " ms" + (console ? "; Ctrl+C stops\n" : "\n");
}

// Runs the recording from the first look at the sources to the exit code. The order matters:
// sources, then selection, then columns with their thresholds, and only then the file, so that
// whatever fails earlier leaves the disk untouched.
int RunRecord(CommandContext& c, const RecordOptions& r) {
    // The producer is followed through all its sources, which tell a
    // restart with other sensors; the file holds those --only names.
    const std::vector<Source> all = SourcesToRecord(c.host, c.module);
    if (all.empty()) {
        hwtools::PrintError("sensorhost: the producer publishes no sensors: nothing to record\n");
        return ExitNoProducer;
    }
    // Alarms name any source, recorded or not; a bad name is found before
    // the file is touched.
    Selection& selection = c.selection;
    selection.Describe(all);
    std::vector<hwtools::RecordedColumn> columns = RecordedColumns(selection.Shown());
    // Changes the columns in place, so it has to come before the Recording is given them.
    AddThresholds(columns, selection.Picked(), selection.Alarms());
    Recording file(r.out, columns, r.append, r.force, r.rotation, r.retention);
    if (!file.Repair().empty()) {
        hwtools::PrintError("sensorhost: " + file.Repair() + "\n");
    }
    DWORD mode = 0;
    // GetConsoleMode succeeds only on a console handle. With standard error redirected to a file
    // or a pipe it fails, and the output falls back to plain lines without redrawing. The mode
    // itself is not used.
    const bool console = GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
    FollowSettings follow;
    follow.host = c.host;
    follow.staleSeconds = c.periodic.staleSeconds;
    ProducerFollower producer(follow, c.module, true);
    const SessionSettings settings{r.out, r.rotation.kind != Rotation::Kind::None, c.periodic.count};
    SessionOutput output = StandardErrorOutput(console);
    // The actions' reports: on a console between rows, as the progress line
    // is redrawn there; else at once, one line each.
    LogMailbox actionLog;
    // The callback holds actionLog by reference. The mailbox is declared first and so destroyed
    // last, which keeps it valid for as long as actions exists.
    AlarmActions actions(r.actions, [&](const std::string& line) {
        console ? actionLog.Post(line) : hwtools::PrintError("sensorhost: " + LocalClock() + ": " + line + "\n");
    });
    output.alarm = [&](const Alarm& a, const Source& source, double value) { actions.Post(NoticeOf(a, source, value, a.holds)); };
    // Empties the mailbox through the session's own output, as lines that stay, so the next
    // progress line does not overwrite them. Off a console nothing is posted there, and this does
    // nothing.
    const auto sayActions = [&] {
        for (const std::string& line : actionLog.Take()) {
            output.show("sensorhost: " + LocalClock() + ": " + line, true);
        }
    };
    RecordingSession session(file, selection, settings, output, hwtools::ElapsedMs());
    // Printed only after the file has been opened, so a recording that could not start is never
    // announced.
    hwtools::PrintError(StartLine(r, selection, file, c.periodic.intervalMs, console));
    // Finish comes first so that the reports it still brings in are in the mailbox when sayActions
    // empties it; the totals follow them. On a console the leading line end leaves the progress
    // line standing.
    const auto summary = [&] {
        actions.Finish();
        sayActions();
        hwtools::PrintError((console ? "\n" : "") + session.Summary(hwtools::ElapsedMs()));
    };
    // Only runtime errors get the summary before they go on to the caller; an exception of another
    // kind passes without it.
    try {
        hwtools::RunPeriodically(c.periodic.intervalMs, c.periodic.forSeconds, [&](double) {
            const ProducerSample& sample = producer.Take();
            // The result is held back until the actions' reports are shown, so the row that ends
            // the recording still has its reports printed. False ends the loop.
            const bool goesOn = session.Take(sample, producer.Sources(), {hwtools::UtcMsNow(), hwtools::ElapsedMs()});
            sayActions();
            return goesOn;
        });
    } catch (const std::runtime_error&) {
        summary();  // what the file holds, before why it stopped
        throw;
    }
    summary();
    // Tested before the alarm: if the producer came back with other sources, the exit code is the
    // failure even when an alarm would have ended the recording too.
    if (!session.OtherSources().empty()) {
        hwtools::PrintError("sensorhost: " + session.OtherSources() + "; record the new ones into a new file\n");
        return hwtools::ExitFailure;
    }
    return selection.EndsForAlarm() ? ExitAlarm : hwtools::ExitOk;
}

// Works in two steps: the options are read and checked now, the recording runs when the returned
// function is called. The function holds its own copy of the options, as the local one is gone by
// then.
CommandRun PrepareRecord(const hwtools::ParsedCommandLine& parsed) {
    const RecordOptions r = RecordOptionsFrom(parsed);
    return [r](CommandContext& c) { return RunRecord(c, r); };
}

}  // namespace

// The option names in this table must match the strings RecordOptionsFrom asks for, and the help
// has to follow the behaviour of RunRecord. The count and the stale time are not read there but
// reach RunRecord through the context's periodic settings. In the help, a std::string has to stand
// next to each plus sign, because two literals cannot be added.
Builtin RecordCommand() {
    return {{"record",
             "every source to a CSV file, row by row, for replay and plot",
             "--out FILE.csv",
             "Records every source, one row per interval, in the CSV form that sample\n"
             "writes and sensorfeed replay reads, after comment lines with each source's\n"
             "unit and limits for plot. Each row is one write: Ctrl+C, a closed window or\n"
             "the end of the tool loses at most the row being taken, and a write that\n"
             "fails (a full disk) is cut off, so that the file ends with a whole row.\n"
             "Rows reach the disk at least once a second; a power cut or a crash of the\n"
             "system can take those since. Shows its progress on the console, and at the\n"
             "end each source's lowest, highest and mean value. Never replaces a file\n"
             "unless --force is given. --append adds rows to a recording of the same\n"
             "sources (kinds, names and order) in its line ends (LF, or an editor's CR\n"
             "LF); a last row without its line end, which only a failed write or a crash\n"
             "leaves, is dropped and said so (in a CR LF file, one that reads gets its\n"
             "line end).\n"
             "\n" +
                 std::string(FollowingHelp) +
                 "Rows without readings are outages: every cell empty, which plot shades and\n"
                 "replay plays through; --count counts them too. Record waits for the\n"
                 "producer to come back, shows the outage on the progress line, says when it\n"
                 "ends and, at the end, how many rows were outages; a frozen producer's\n"
                 "outage counts from the last change, and the rows of its first --stale\n"
                 "seconds keep the readings as they were taken. A producer back with other\n"
                 "sources ends the recording (exit 1). Exit code 4 also for a producer with\n"
                 "no sensors (--wait waits for them too), 6 for --append to a file that is\n"
                 "no recording or for --out naming a folder.\n"
                 "\n"
                 "--only records the sources it names, in the module's order; the producer is\n"
             "still followed through all of its sources. --alarm says on the console when\n"
             "an alarm starts and ends (any source, recorded or not; never in an outage),\n"
             "and with --alarm-exit the recording ends with exit code 7 after the row\n"
             "that started it.\n"
             "\n" + std::string(AlarmActionsHelp) + "What they report is said on the console.\n"
             "\n"
             "--rotate daily starts a new file at each local midnight; --rotate SIZE\n"
             "(500KB, 10MB, 1GB; 1KB is 1024 bytes) before a row would take a file over\n"
             "SIZE. A file is named by the UTC time of its first row, between FILE's\n"
             "stem and extension, in FILE's folder: rec.csv gives\n"
             "rec-20261218T093000Z.csv, and the names sort as the times do. Each file\n"
             "is a whole recording (preamble, header, whole rows) that plot and replay\n"
             "read on its own; each holds at least one row, and a new one never starts\n"
             "within the second its predecessor's name gives. With --append, rows go on\n"
             "in the newest file of the set.\n"
             "\n"
             "--keep N keeps the newest N files of the set, the one being written among\n"
             "them; --keep Nd the files that hold rows of the last N days (of 24 hours).\n"
             "Each time a file starts, the files of the set it does not keep go, oldest\n"
             "first, and each is named: only files of the set's own names (FILE's stem,\n"
             "a time, its extension) that open as recordings, never any other. A file\n"
             "that cannot be removed (another program holds it open) is said and stays,\n"
             "and the recording goes on.\n",
             {{"out", hwtools::ValueKind::Required, "FILE.csv", "the recording"},
              {"append", hwtools::ValueKind::None, "", "add to an existing recording of the same sources"},
              {"force", hwtools::ValueKind::None, "", "replace an existing file"},
              {"rotate", hwtools::ValueKind::Required, "daily|SIZE",
               "a new file each local midnight, or before one\n"
               "would pass SIZE (e.g. 10MB)"},
              {"keep", hwtools::ValueKind::Required, "N|Nd",
               "with --rotate: keep the newest N files, or those of\n"
               "the last N days, removing older ones of the set"},
              {"count", hwtools::ValueKind::Required, "N", "stop after N rows"},
              {"stale", hwtools::ValueKind::Required, "SECONDS",
               "no reading changed for this long: a producer without\n"
               "the live mark has stopped, and the rows are empty\n"
               "(default 10; one with the mark is known to be alive)"},
              OnlyOption,
              AlarmOption,
              AlarmExitOption,
              OnAlarmOption,
              AlarmWebhookOption,
              ModuleOption,
              WaitOption,
              IntervalOption,
              ForOption},
             {0, 1, 2, 3, 4, 5, 6, 7}},
            NeedsNoArguments | NeedsPeriod | NeedsSelection | NeedsModule,
            PrepareRecord};
}

}  // namespace sensorhost
