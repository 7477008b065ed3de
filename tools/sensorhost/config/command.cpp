// config init and config check: the command's entry; the work is in
// init_check.cpp.
#include <string>
#include <vector>

#include "common/text.h"
#include "common/tool_main.h"
#include "sensorhost/core/commands.h"
#include "sensorhost/config/init_check.h"
#include "sensorhost/core/host.h"

namespace sensorhost {
namespace {

// config reads the host's options only where it needs them: check FILE
// reads no module, and check tells what it can without one.
int RunConfig(CommandContext& c) {
    // The checks run from the action to the arguments to the options, all before a module is
    // loaded, so a mistyped command fails without touching a module or a file.
    const hwtools::ParsedCommandLine& parsed = c.parsed;
    std::vector<std::string> positional = parsed.positional;
    if (positional.empty() || (positional[0] != "init" && positional[0] != "check")) {
        throw hwtools::UsageError{"config needs init or check"};
    }
    const std::string action = positional[0];
    std::string file;
    // FILE is taken out of the copied list, so the test below serves both actions: "check a b"
    // then complains about b, and "init a" about a. FILE and --module exclude each other because
    // each one decides which file is read.
    if (action == "check" && positional.size() > 1) {
        file = positional[1];
        positional.erase(positional.begin() + 1);
        if (parsed.Has("module")) {
            throw hwtools::UsageError{"config check takes a FILE or --module, not both"};
        }
    }
    if (positional.size() > 1) {
        throw hwtools::UsageError{"unexpected argument '" + hwtools::QuoteLine(positional[1]) + "'"};
    }
    const bool force = parsed.Has("force"), show = parsed.Has("show");
    const std::string format = parsed.Value("format").value_or("text");
    if (format != "text" && format != "gnu") {
        throw hwtools::UsageError{"--format '" + format + "' is neither text nor gnu"};
    }
    // The command declares one set of options for both actions, so an option of the other action
    // has to be refused here; otherwise it would be ignored without a word.
    if (parsed.Has("format") && action != "check") {
        throw hwtools::UsageError{"--format applies to config check only"};
    }
    if (force && action != "init") {
        throw hwtools::UsageError{"--force applies to config init only"};
    }
    if (show && action != "check") {
        throw hwtools::UsageError{"--show applies to config check only"};
    }
    // With a named file the producer is never asked. The counts of -1 mean unknown, which keeps
    // the check from noting names as unpublished. The last text is the hint shown when the file is
    // not found.
    if (!file.empty()) {
        return ConfigCheck(file, {show, format == "gnu", {-1, -1, -1},
                                  "sensorhost config init writes one beside a module (--module PATH), "
                                  "named as the module with .cfg"});
    }
    // From here on both actions need the module's path, because the configuration file's path is
    // derived from it. A failed load is not yet an error: check can go on without sensors, init
    // cannot.
    const HostOptions host = HostOptionsFrom(parsed);
    SensorModule module;
    std::string detail;
    const LoadStatus status = LoadModule(host, module, detail);
    const std::string configPath = ConfigPathForModule(host.module);
    if (action == "check") {
        // The file beside the module; the sensors published now, if a
        // producer runs, tell which name keys name nothing yet.
        CheckOptions options{show, format == "gnu", {-1, -1, -1}, {}};
        // The hint repeats --module only if the user gave it, quoted so that a path with spaces
        // still works when the command is copied.
        options.init = "sensorhost config init" +
                       (parsed.Has("module") ? " --module \"" + host.module + "\"" : std::string()) +
                       " writes one there, with the sensors the producer publishes";
        // Sets the counts to 0 before adding, since 0 says that no sensor of the kind is
        // published, while -1 says that nobody knows. With two temperatures and nothing else the
        // counts become 2, 0, 0, and a temperature name key for slot 2 or higher gets a note.
        // Sources without a kind belong to no section and are not counted.
        if (status == LoadStatus::Loaded) {
            options.published[0] = options.published[1] = options.published[2] = 0;
            for (const Source& s : Describe(module)) {
                if (s.kind != nullptr) {
                    ++options.published[static_cast<std::size_t>(s.kind->kind)];
                }
            }
        }
        return ConfigCheck(configPath, options);
    }
    // Stops before anything is written: the starter file lists live sensors with their readings,
    // and the exit code tells why there are none.
    if (status != LoadStatus::Loaded) {
        hwtools::PrintError("sensorhost: " + detail + "\n");
        return ExitCodeFor(status);
    }
    // Values and sources are matched by index when the file is written, so the readings must be
    // taken from this same list.
    const std::vector<Source> sources = Describe(module);
    return ConfigInit(configPath, force, sources, ReadValues(module, sources));
}

}  // namespace

// Describes the command for the help text and the option parser. RunConfig loads the module
// itself, and only on the paths that need it, so a new option here also needs its own test there
// if it suits just one action.
Builtin ConfigCommand() {
    return {{"config",
             "init: a starter configuration file; check: find its mistakes",
             "init|check [FILE]",
             "config init writes the configuration file beside the module, where the\n"
             "module reads it: every section with every limit at its default, and every\n"
             "sensor the producer publishes now by its key, with its reading in a comment\n"
             "so you can tell which is which, and [Thresholds] with one alarm rule per\n"
             "kind, commented out. As written it changes nothing. On a file that\n"
             "exists it adds the sensors the file lacks and keeps every line; --force\n"
             "writes the file anew and keeps the old one as FILE.bak (.bak2, ...).\n"
             "\n"
             "config check reads a file exactly as the module does and reports, under\n"
             "its path as LINE: message, what the module would read otherwise than meant:\n"
             "unknown sections and keys, numbers such as 2,5 or 90 deg, empty values,\n"
             "limits that make no scale, names cut to 31 bytes or with characters the\n"
             "code page lacks, duplicates, slots beyond 31; and every rule of\n"
             "[Thresholds] that watch, sample, record and serve would refuse, with the\n"
             "nearest names to one that no sensor has. Without FILE it checks the\n"
             "file beside the module. Exit code 0 when clean, 1 with findings, 6 when\n"
             "the module would read no file there; init needs the producer's sensors.\n",
             {{"force", hwtools::ValueKind::None, "", "init: write the file anew, keeping a copy of the old one"},
              {"show", hwtools::ValueKind::None, "", "check: also print every value the module reads"},
              {"format", hwtools::ValueKind::Required, "text|gnu",
               "check: the findings under the file's path (text, the\ndefault), or FILE:LINE: message on each line (gnu)"},
              ModuleOption,
              WaitOption},
             {0, 1, 2, 3, 4, 5, 6}},
            NeedsNothing,
            Runs(RunConfig)};
}

}  // namespace sensorhost
