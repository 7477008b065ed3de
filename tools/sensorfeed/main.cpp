// sensorfeed: publishes a sensor block for hosts of the hwsensors module, for
// testing and demonstrations.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "common/block_namespace.h"
#include "common/files.h"
#include "common/command_line.h"
#include "common/console.h"
#include "common/tool_main.h"
#include "hwsensors_block.h"
#include "sensorfeed/feed_block.h"
#include "sensorfeed/sources.h"
#include "win/handles.h"

namespace {

using hwtools::ExitBlockOwned;
using hwtools::ExitFailure;
using hwtools::ExitOk;

// Shared by demo and set; replay lists its own rule under the same name, because its default
// depends on the time column. The range and the default are only text here: FromCommandLine
// enforces 1 to 3600000 and Options::intervalMs holds the 500, so a change must be made in each
// place.
const hwtools::OptionRule IntervalOption{"interval", hwtools::ValueKind::Required, "MS",
                                         "update period in milliseconds, 1 to 3600000 (default 500)"};
// Shared by all three commands. Leaving it out keeps Options::forSeconds at 0, which is why
// FromCommandLine refuses a given 0.
const hwtools::OptionRule ForOption{"for", hwtools::ValueKind::Required, "SECONDS",
                                    "stop after this many seconds (default: until Ctrl+C)"};
// A bare switch: only its presence counts, and it moves both the block and its live mark to the
// other namespace.
const hwtools::OptionRule GlobalOption{"global", hwtools::ValueKind::None, "",
                                       "publish under Global\\ for every session, services too\n"
                                       "(needs an administrator's command prompt on Windows)"};

// The command names are repeated as plain strings in FromCommandLine, Prepare and PublishTheRest.
// A command added here without a branch in Prepare would publish the demo machine's first frame,
// since demo is the last else there.
hwtools::ToolGrammar Grammar() {
    return hwtools::ToolGrammar{
        "sensorfeed",
        hwtools::VersionText("sensorfeed"),
        "Publishes the shared sensor block \"" HWSENSORS_BLOCK_NAME "\" until Ctrl+C; with\n"
        "--global, \"" HWSENSORS_GLOBAL_BLOCK_NAME "\", which services and every session see.\n",
        "",
        {{"demo",
          "a simulated machine: 6 temperatures, 7 voltages, 3 fans",
          "",
          "A simulated desktop: 6 temperatures, 7 voltages (with negative rails) and 3\n"
          "fans, following a 30-second load cycle with a little noise.\n",
          {IntervalOption, ForOption, GlobalOption},
          {0, 1, 2, 3}},
         {"set",
          "fixed values: set temp0=45.5 volt2=-12 fan1=2400",
          "NAME=VALUE ...",
          "Fixed values in degrees Celsius, volts and RPM. Names are temp0..temp31,\n"
          "volt0..volt31 and fan0..fan31; a kind's count is one past the highest slot\n"
          "given for it, and slots not given read 0. Values are decimal numbers with a\n"
          "dot: 45.5, -12, 1e3.\n",
          {IntervalOption, ForOption, GlobalOption},
          {0, 1, 2, 3}},
         {"replay",
          "a recording, row by row: replay FILE.csv",
          "FILE.csv",
          "Replays a recording, one row per step; the last row stays published unless\n"
          "--loop starts again. The header is either columns by slot,\n"
          "    temp0,volt0,fan0\n"
          "or what \"sensorhost record\" and \"sample --format csv\" write: a time\n"
          "column, then one column per source, its kind told by its unit,\n"
          "    time,CPU (\xC2\xB0" "C),+12V (V),CPU fan (RPM)\n"
          "With a time column the rows follow their recorded pace, unless --interval\n"
          "is given; a row whose time goes back plays 500 ms after the row before.\n"
          "An empty cell keeps the value of the row before (0 in the first row).\n"
          "Lines starting with # and empty lines are skipped.\n",
          {{"loop", hwtools::ValueKind::None, "", "start again after the last row"},
           {"interval", hwtools::ValueKind::Required, "MS",
            "update period in milliseconds, 1 to 3600000 (default: the\nrecorded pace with a time column, else 500)"},
           ForOption, GlobalOption},
          {0, 1, 2, 3, 6}}},
        "feed",
    };
}

// One run's settings after checking. intervalGiven tells an explicit --interval 500 from the
// default 500: for a recording with a time column the first sets a fixed pace, the second leaves
// the recorded one.
struct Options {
    std::string mode;
    std::vector<std::string> positional;
    DWORD intervalMs = 500;
    bool intervalGiven = false;
    double forSeconds = 0.0;  // 0: until stopped
    bool loop = false;
    hwtools::BlockNamespace where = hwtools::BlockNamespace::Session;
};

// Turns the parsed text into checked settings and throws UsageError at the first bad one. The
// errors name no command; ToolMain fills that in, so that the user is pointed to the help of the
// command in use.
Options FromCommandLine(const hwtools::ParsedCommandLine& parsed) {
    Options o;
    o.mode = parsed.command;
    o.positional = parsed.positional;
    if (const auto v = parsed.Value("interval")) {
        const auto ms = hwtools::ParseInteger(*v, 1, 3600000);
        if (!ms) {
            throw hwtools::UsageError{"--interval '" + *v + "' is not a whole number of milliseconds from 1 to 3600000"};
        }
        // The cast cannot lose anything, as the range check above ends at 3600000, far below the
        // limit of a DWORD.
        o.intervalMs = static_cast<DWORD>(*ms);
        o.intervalGiven = true;
    }
    if (const auto v = parsed.Value("for")) {
        const auto s = hwtools::ParseNumber(*v);
        // Zero is refused as well as negative numbers, since a stored 0 means no time limit and
        // "--for 0" would run until Ctrl+C.
        if (!s || *s <= 0.0) {
            throw hwtools::UsageError{"--for '" + *v + "' is not a positive number of seconds"};
        }
        o.forSeconds = *s;
    }
    o.loop = parsed.Has("loop");
    if (parsed.Has("global")) {
        o.where = hwtools::BlockNamespace::Global;
    }
    // The values of set are not looked at here; Prepare hands them to ParseAssignments.
    if (o.mode == "demo" && !o.positional.empty()) {
        throw hwtools::UsageError{"demo takes no values ('" + o.positional[0] + "')"};
    }
    // Prepare and its warning read positional[0] without a test of their own, and rely on this
    // one.
    if (o.mode == "replay" && o.positional.size() != 1) {
        throw hwtools::UsageError{"replay needs exactly one CSV file"};
    }
    return o;
}

// The counts are the sizes of the vectors, the same numbers that Publish stores in the block, so
// an unset slot below a used one is counted too.
std::string Describe(const sensorfeed::Frame& f) {
    return hwtools::Counted(f.temps.size(), "temperature", "temperatures") + ", " +
           hwtools::Counted(f.volts.size(), "voltage", "voltages") + ", " + hwtools::Counted(f.fans.size(), "fan", "fans");
}

// A file mapping that cannot be made for want of access: another user's (or
// an elevated program's) object of that name, which this user may not
// open, or, under Global\ with no such object, the privilege that making
// one there needs and that only services and elevated administrators have.
int Denied(const std::string& name, hwtools::BlockNamespace where) {
    // Opened only to learn why access was denied; the handle is closed again on return and nothing
    // is read through it.
    const hwsupport::unique_handle existing(OpenFileMappingA(FILE_MAP_READ, FALSE, name.c_str()));
    // The error must be fetched before any other system call can replace it.
    const DWORD openError = existing ? ERROR_SUCCESS : GetLastError();
    // Only a Global name that does not exist points to the missing privilege, an ordinary failure.
    // Otherwise the name is reported as held by another producer, with the exit code for an owned
    // block.
    if (where == hwtools::BlockNamespace::Global && openError == ERROR_FILE_NOT_FOUND) {
        hwtools::PrintError("sensorfeed: cannot create \"" + name +
                            "\": access is denied. Publishing for every session needs the privilege to create "
                            "global objects (SeCreateGlobalPrivilege), which services and administrators have: "
                            "run sensorfeed --global from a command prompt opened with \"Run as administrator\", "
                            "or leave out --global to publish for this session alone\n");
        return ExitFailure;
    }
    hwtools::PrintError("sensorfeed: \"" + name +
                        "\" exists and this user may not open it: another user's producer, or one running as an "
                        "administrator, publishes it; stop it first\n");
    return ExitBlockOwned;
}

// What a run publishes, all read before the block exists, so that a bad
// command never publishes half a feed.
struct Sources {
    // Used by demo alone: asked for time 0 in Prepare, then for the elapsed seconds at each later
    // step.
    sensorfeed::DemoMachine demo;
    // Opened for replay alone. Prepare has already taken the first row into `frame`, so
    // PublishTheRest goes on with the second.
    sensorfeed::Replay replay;
    sensorfeed::Frame frame;  // the first
    double rowAt = 0;         // the first row's time in a replay
    bool replaying = false;
    // True only for a replay with a time column and no --interval; otherwise steps follow
    // intervalMs.
    bool recordedPace = false;
};

// Fills in the first frame and settles the pace. Run calls it before it makes the FeedBlock, so an
// error thrown here leaves no block behind.
void Prepare(const Options& o, Sources& s) {
    s.replaying = o.mode == "replay";
    if (o.mode == "set") {
        s.frame = sensorfeed::ParseAssignments(o.positional);
    } else if (s.replaying) {
        s.replay.Open(o.positional[0], o.intervalMs);
        s.replay.Next(s.frame, s.rowAt);
    } else {
        s.frame = s.demo.At(0.0);
    }
    // HasTime is asked after Open, as the answer depends on the file's header.
    s.recordedPace = s.replaying && s.replay.HasTime() && !o.intervalGiven;
    // Times that go back matter only when the recorded pace is used. intervalMs is still its
    // default here, as recordedPace excludes a given --interval, so the message says 500 ms. With
    // 3 such rows it names the line of the first and adds the count in brackets.
    if (s.recordedPace && s.replay.RowsBack() > 0) {
        hwtools::PrintError("sensorfeed: " + o.positional[0] + ":" + std::to_string(s.replay.FirstLineBack()) +
                            ": the time goes back from the row before" +
                            (s.replay.RowsBack() > 1 ? " (so it does in " + hwtools::Counted(static_cast<std::size_t>(s.replay.RowsBack()), "row", "rows") +
                                                           ")"
                                                     : std::string()) +
                            "; such a row plays " + std::to_string(o.intervalMs) +
                            " ms after the row before, and the rows after it keep their pace from there\n");
    }
}

// Makes the block or takes it over; the exit code when neither can be.
std::optional<int> TakeBlock(const Options& o, sensorfeed::FeedBlock& block) {
    // An empty result means that the block is held and the run goes on; a number is the exit code,
    // with the reason already printed. Create may take a while, as it watches a block without a
    // feed's signature before taking it.
    const std::string name = "\"" + block.Name() + "\"";
    DWORD error = 0;
    switch (block.Create(error)) {
    case sensorfeed::FeedBlock::Result::Created: break;
    case sensorfeed::FeedBlock::Result::Resumed:
        // Only a notice: the run continues as with a new block.
        hwtools::PrintError("sensorfeed: taking over " + name + ", which running hosts keep open; they go on reading\n");
        break;
    case sensorfeed::FeedBlock::Result::AlreadyOwned:
        hwtools::PrintError("sensorfeed: another sensorfeed already publishes " + name + "; stop it first\n");
        return ExitBlockOwned;
    case sensorfeed::FeedBlock::Result::ForeignLive:
        hwtools::PrintError("sensorfeed: another producer already publishes " + name + " and updates it; stop it first\n");
        return ExitBlockOwned;
    case sensorfeed::FeedBlock::Result::Failed:
        // Access denied has more than one cause, so Denied probes the name to choose the message
        // and the exit code.
        if (error == ERROR_ACCESS_DENIED) {
            return Denied(block.Name(), o.where);
        }
        hwtools::PrintError("sensorfeed: cannot create " + name + ": " + hwtools::SystemMessage(error) + "\n");
        return ExitFailure;
    }
    return std::nullopt;
}

// The first frame, which the live mark follows; the exit code when the
// mark cannot be made.
std::optional<int> PublishFirst(const Options& o, sensorfeed::FeedBlock& block, const Sources& s) {
    // When Publish fails here, the readings are already in the block but no live mark vouches for
    // them, so the run must end.
    DWORD error = 0;
    if (!block.Publish(s.frame, error)) {
        const std::string mark = hwtools::NameIn(o.where, HWSENSORS_LIVE_MARK_NAME);
        if (error == ERROR_ACCESS_DENIED) {
            // Lets go of the view, the mapping and the lock before Denied probes the mark's name.
            block.Close();
            return Denied(mark, o.where);
        }
        hwtools::PrintError("sensorfeed: cannot publish the live mark \"" + mark + "\": " +
                            (error == ERROR_ALREADY_EXISTS ? std::string("another producer holds it")
                                                           : hwtools::SystemMessage(error)) +
                            "\n");
        // A mark held by another producer gets the same exit code as an owned block, so that
        // scripts can tell it from other failures.
        return error == ERROR_ALREADY_EXISTS ? ExitBlockOwned : ExitFailure;
    }
    return std::nullopt;
}

// Called once the first frame and the mark are out, so the message is true when it appears.
void SayPublishing(const Options& o, const Sources& s, const std::string& blockName) {
    char seconds[32];
    // %g drops trailing zeros, so 90 gives "for 90 s" and 0.5 gives "for 0.5 s"; its six
    // significant digits fit the buffer easily.
    std::snprintf(seconds, sizeof seconds, "%g", o.forSeconds);
    const std::string until = o.forSeconds > 0.0 ? std::string("for ") + seconds + " s" : "until Ctrl+C";
    const std::string pace = s.recordedPace ? std::string("at the recorded pace")
                                            : "every " + std::to_string(o.intervalMs) + " ms";
    hwtools::PrintError("sensorfeed: publishing \"" + blockName + "\" (" + Describe(s.frame) + "), " + pace + ", " +
                        until + "\n");
}

// Every frame after the first, until the time is up or Ctrl+C.
void PublishTheRest(const Options& o, Sources& s, sensorfeed::FeedBlock& block) {
    // Replay reads one row ahead, so that a step knows when the next is due.
    sensorfeed::Frame pending;
    // Row times count from the start of the recording; passStart is where the current pass begins
    // on the run's own clock, and stays 0 until the first loop.
    double pendingAt = 0, lastAt = s.rowAt, passStart = 0;
    bool havePending = s.replaying && s.replay.Next(pending, pendingAt);
    bool first = true, announced = false;
    const double intervalMs = o.intervalMs;
    DWORD error = 0;
    // Each call publishes what is due and returns the time of the next step.
    hwtools::RunOnSchedule(o.forSeconds, [&](double elapsedMs) {
        if (!first) {  // the first frame is already out
            if (o.mode == "demo") {
                block.Publish(s.demo.At(elapsedMs / 1000.0), error);
            } else if (s.replaying && havePending) {
                // The order matters: the pending row goes out, its time is kept for the loop's
                // arithmetic, and only then does Next overwrite both.
                block.Publish(pending, error);
                lastAt = pendingAt;
                havePending = s.replay.Next(pending, pendingAt);
            }
        }
        first = false;
        // Fixed values need no further writes, as the block keeps them; the feed just stays alive
        // so that its mark stands.
        if (o.mode == "set") {
            return hwtools::NextStep::None();
        }
        if (s.replaying && !havePending) {
            if (!o.loop) {
                // Keeps the message to one, should the step be called again after the end.
                if (!announced) {
                    announced = true;
                    hwtools::PrintError("sensorfeed: replay finished; the last row stays published\n");
                }
                return hwtools::NextStep::None();
            }
            // The first row follows the last after the recording's mean gap.
            const double meanGap = s.replay.Rows() > 1 && s.replay.LastAtMs() > 0
                                       ? s.replay.LastAtMs() / static_cast<double>(s.replay.Rows() - 1)
                                       : intervalMs;
            // With rows at 0, 1000 and 2000 ms the mean gap is 2000 / 2 = 1000, so the second pass
            // starts at 0 + 2000 + 1000 = 3000 and the third at 6000. A single row has no gap to
            // average and repeats after intervalMs.
            passStart += lastAt + meanGap;
            s.replay.Rewind();
            // Reads the first row again, so that the due time below belongs to the new pass.
            havePending = s.replay.Next(pending, pendingAt);
        }
        if (s.recordedPace) {
            return hwtools::NextStep::At(passStart + pendingAt);
        }
        // The fixed pace takes the next due time from the clock, not from a count of steps. A late
        // step loses no row of a replay, since each call publishes the one pending.
        return hwtools::NextStep::At(hwtools::NextMultiple(elapsedMs, intervalMs));
    });
}

// The order is the point: the input is checked first, the stop signal is in place before the block
// is touched, and the first frame is out before anything is announced. Both early returns leave
// the cleanup to the destructors.
int Run(const Options& o) {
    Sources s;
    Prepare(o, s);
    hwtools::StopSignal::Install();
    sensorfeed::FeedBlock block(o.where);
    if (const auto refused = TakeBlock(o, block)) {
        return *refused;
    }
    if (const auto refused = PublishFirst(o, block, s)) {
        return *refused;
    }
    SayPublishing(o, s, block.Name());
    PublishTheRest(o, s, block);
    // Withdraws the mark and frees the block before "stopped" is printed, so that the message
    // comes after the fact.
    block.Close();
    hwtools::PrintError("sensorfeed: stopped\n");
    return ExitOk;
}

}  // namespace

extern "C" int wmain(int argc, wchar_t** argv);

// FromCommandLine runs inside the callback, not before ToolMain, so that its UsageError passes the
// handler that adds the command's name.
extern "C" int wmain(int argc, wchar_t** argv) {
    return hwtools::ToolMain(Grammar(), argc, argv,
                             [](const hwtools::ParsedCommandLine& parsed) { return Run(FromCommandLine(parsed)); });
}
