// sensorfeed: publishes a sensor block for hosts of the hwsensors module, for
// testing and demonstrations.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/args.h"
#include "common/console.h"
#include "common/tool_main.h"
#include "hwsensors.h"
#include "sensorfeed/feed_block.h"
#include "sensorfeed/sources.h"

namespace {

using hwtools::ExitFailure;
using hwtools::ExitOk;
constexpr int ExitBlockOwned = 3;

const char* Usage =
    "usage: sensorfeed demo [options]\n"
    "       sensorfeed set temp0=45.5 volt2=-12 fan1=2400 ... [options]\n"
    "       sensorfeed replay FILE.csv [--loop] [options]\n"
    "\n"
    "Publishes the shared sensor block \"" HWSENSORS_BLOCK_NAME "\" until Ctrl+C.\n"
    "  demo     a simulated machine: 6 temperatures, 7 voltages, 3 fans\n"
    "  set      fixed values in degrees Celsius, volts and RPM; a kind's count is\n"
    "           one past the highest slot given for it\n"
    "  replay   a CSV file: a header of columns temp0.., volt0.., fan0.., then one\n"
    "           row of values per interval; the last row stays unless --loop\n"
    "options:\n"
    "  --interval MS   update period in milliseconds (default 500)\n"
    "  --for SECONDS   stop after this many seconds\n"
    "  --loop          replay: start again after the last row\n";

struct Options {
    std::string mode;
    std::vector<std::string> positional;
    DWORD intervalMs = 500;
    double forSeconds = 0.0;  // 0: until stopped
    bool loop = false;
};

Options ParseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](const char* what) {
            if (i + 1 >= argc) {
                throw hwtools::UsageError{arg + " needs " + what};
            }
            return std::string(argv[++i]);
        };
        if (arg == "--interval") {
            const std::string v = value("a number of milliseconds");
            const auto ms = hwtools::ParseInteger(v, 1, 3600000);
            if (!ms) {
                throw hwtools::UsageError{"--interval '" + v + "' is not a whole number of milliseconds from 1 to 3600000"};
            }
            o.intervalMs = static_cast<DWORD>(*ms);
        } else if (arg == "--for") {
            const std::string v = value("a number of seconds");
            const auto s = hwtools::ParseNumber(v);
            if (!s || *s <= 0.0) {
                throw hwtools::UsageError{"--for '" + v + "' is not a positive number of seconds"};
            }
            o.forSeconds = *s;
        } else if (arg == "--loop") {
            o.loop = true;
        } else if (arg == "--help" || arg == "-h" || arg == "/?") {
            o.mode = "help";
        } else if (arg.size() > 1 && arg[0] == '-' && !(arg[1] >= '0' && arg[1] <= '9')) {
            throw hwtools::UsageError{"unknown option '" + arg + "'"};
        } else if (o.mode.empty()) {
            o.mode = arg;
        } else {
            o.positional.push_back(arg);
        }
    }
    if (o.mode.empty()) {
        throw hwtools::UsageError{"say which feed to run: demo, set or replay"};
    }
    if (o.mode == "help") {
        return o;
    }
    if (o.mode != "demo" && o.mode != "set" && o.mode != "replay") {
        throw hwtools::UsageError{"unknown feed '" + o.mode + "' (demo, set or replay)"};
    }
    if (o.mode == "demo" && !o.positional.empty()) {
        throw hwtools::UsageError{"demo takes no values ('" + o.positional[0] + "')"};
    }
    if (o.mode == "replay" && o.positional.size() != 1) {
        throw hwtools::UsageError{"replay needs exactly one CSV file"};
    }
    if (o.loop && o.mode != "replay") {
        throw hwtools::UsageError{"--loop applies to replay only"};
    }
    return o;
}

std::string Counted(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string Describe(const sensorfeed::Frame& f) {
    return Counted(f.temps.size(), "temperature", "temperatures") + ", " +
           Counted(f.volts.size(), "voltage", "voltages") + ", " + Counted(f.fans.size(), "fan", "fans");
}

int Run(const Options& o) {
    // Everything that can be wrong with the input is found before the block
    // exists, so a bad command never publishes half a feed.
    sensorfeed::DemoMachine demo;
    std::vector<sensorfeed::Frame> frames;
    if (o.mode == "set") {
        frames.push_back(sensorfeed::ParseAssignments(o.positional));
    } else if (o.mode == "replay") {
        frames = sensorfeed::LoadReplay(o.positional[0]);
    } else {
        frames.push_back(demo.At(0.0));
    }

    sensorfeed::FeedBlock block;
    DWORD error = 0;
    switch (block.Create(error)) {
    case sensorfeed::FeedBlock::Result::Created: break;
    case sensorfeed::FeedBlock::Result::AlreadyOwned:
        hwtools::PrintError("sensorfeed: another producer already publishes \"" HWSENSORS_BLOCK_NAME
                            "\"; stop it first\n");
        return ExitBlockOwned;
    case sensorfeed::FeedBlock::Result::Failed:
        hwtools::PrintError("sensorfeed: cannot create \"" HWSENSORS_BLOCK_NAME "\" (system error " +
                            std::to_string(error) + ")\n");
        return ExitFailure;
    }

    hwtools::StopSignal::Install();
    block.Publish(frames[0]);
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", o.forSeconds);
    const std::string until = o.forSeconds > 0.0 ? std::string("for ") + seconds + " s" : "until Ctrl+C";
    hwtools::PrintError("sensorfeed: publishing \"" HWSENSORS_BLOCK_NAME "\" (" + Describe(frames[0]) +
                        "), every " + std::to_string(o.intervalMs) + " ms, " + until + "\n");

    std::size_t row = 0;
    bool first = true, replayDone = false;
    hwtools::RunPeriodically(o.intervalMs, o.forSeconds, [&](ULONGLONG elapsedMs) {
        if (first) {
            first = false;  // the first frame is already out
            return true;
        }
        if (o.mode == "demo") {
            block.Publish(demo.At(static_cast<double>(elapsedMs) / 1000.0));
        } else if (o.mode == "replay" && !replayDone) {
            if (++row == frames.size()) {
                if (!o.loop) {
                    replayDone = true;
                    hwtools::PrintError("sensorfeed: replay finished; the last row stays published\n");
                    return true;
                }
                row = 0;
            }
            block.Publish(frames[row]);
        }
        return true;
    });
    block.Close();
    hwtools::PrintError("sensorfeed: stopped\n");
    return ExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    return hwtools::GuardedMain("sensorfeed", [&] {
        const Options options = ParseOptions(argc, argv);
        if (options.mode == "help") {
            hwtools::Print(Usage);
            return ExitOk;
        }
        return Run(options);
    });
}
