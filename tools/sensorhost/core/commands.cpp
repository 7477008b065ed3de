/*
 * Runs a command in a fixed order: shared options, its own options, the selection, then the module
 * load, so that a usage error shows before anything is loaded.
 */
#include "sensorhost/core/commands.h"

namespace sensorhost {

void ReadSharedOptions(Needs needs, CommandContext& context) {
    if ((needs & NeedsNoArguments) != 0) {
        NoArguments(context.parsed);
    }
    if ((needs & NeedsHost) != 0) {
        context.host = HostOptionsFrom(context.parsed);
    }
    if ((needs & NeedsPeriod) != 0) {
        context.periodic = PeriodicOptionsFrom(context.parsed);
    }
}

int RunBuiltin(const Builtin& builtin, const hwtools::ParsedCommandLine& parsed) {
    CommandContext context(parsed);
    ReadSharedOptions(builtin.needs, context);
    const CommandRun run = builtin.prepare(parsed);
    if ((builtin.needs & NeedsSelection) != 0) {
        context.selection = Selection(parsed);
    }
    // NeedsModule includes the NeedsHost bit, so the whole mask is compared; a test for non-zero
    // would load the module for commands that need only the host options.
    if ((builtin.needs & NeedsModule) == NeedsModule) {
        if (const int code = LoadOrExplain(context.host, context.module)) {
            return code;
        }
    }
    return run(context);
}

}  // namespace sensorhost
