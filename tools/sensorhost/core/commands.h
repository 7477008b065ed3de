// sensorhost's commands: each is one entry, its grammar and help with what
// it needs before it runs and the function that runs it, so that adding a
// command touches one place.
#pragma once

#include <functional>

#include "common/command_line.h"
#include "sensorhost/core/host.h"
#include "sensorhost/core/module_loader.h"
#include "sensorhost/core/selection.h"

namespace sensorhost {

// What a command needs before it runs, as git's table of builtins says it
// (RUN_SETUP, NEED_WORK_TREE): the table applies it once, in this order,
// so that every option and name is checked before the module loads.
enum Need : unsigned {
    NeedsNothing = 0,
    NeedsNoArguments = 1,  // a positional argument is refused
    NeedsHost = 2,         // --module and --wait
    NeedsPeriod = 4,       // --interval, --for, --stale and --count
    NeedsSelection = 8,    // --only, --alarm and --alarm-exit
    NeedsModule = 16 | NeedsHost,  // the module loaded, or the command ends with why not
};
using Needs = unsigned;

// What the table hands a command: the command line, and what its needs made
// of it (left at their defaults for the needs it does not have).
struct CommandContext {
    explicit CommandContext(const hwtools::ParsedCommandLine& line) : parsed(line) {}

    const hwtools::ParsedCommandLine& parsed;
    HostOptions host;
    PeriodicOptions periodic;
    Selection selection;
    SensorModule module;
};

using CommandRun = std::function<int(CommandContext&)>;

struct Builtin {
    hwtools::CommandRule rule;
    Needs needs = NeedsNothing;
    // Reads the command's own options, after the shared ones and before the
    // selection and the load, and returns what runs the command. Throws
    // hwtools::UsageError.
    std::function<CommandRun(const hwtools::ParsedCommandLine&)> prepare;
};

// A command that has no options of its own to read before the load.
inline std::function<CommandRun(const hwtools::ParsedCommandLine&)> Runs(int (*run)(CommandContext&)) {
    return [run](const hwtools::ParsedCommandLine&) { return CommandRun(run); };
}

// The first part of a start-up, for a command that reads the shared options
// apart from the table (service reads serve's): arguments, host options and
// period.
void ReadSharedOptions(Needs needs, CommandContext& context);
// Applies `builtin`'s needs and runs it; returns its exit code, or the load's
// when the module does not load. Throws what the command and the checks throw.
int RunBuiltin(const Builtin& builtin, const hwtools::ParsedCommandLine& parsed);

// In live/commands.cpp.
Builtin ListCommand();
Builtin WatchCommand();
Builtin SampleCommand();
// In record/command.cpp, plot/plot.cpp, export/command.cpp and config/command.cpp.
Builtin RecordCommand();
Builtin PlotCommand();
Builtin ExportCommand();
Builtin ConfigCommand();
// In serve/serve.cpp.
Builtin ServeCommand();
// In serve/service.cpp.
Builtin ServiceCommand();
// In serve/autostart.cpp.
Builtin AutostartCommand();

}  // namespace sensorhost
