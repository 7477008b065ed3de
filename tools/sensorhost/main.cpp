// sensorhost: loads a sensor module as a host application does, and lists,
// watches, samples, records, plots and exports its sources, and writes and
// checks its configuration.
#include <windows.h>

#include <string>
#include <vector>

#include "common/console.h"
#include "common/tool_main.h"
#include "sensorhost/core/commands.h"
#include "sensorhost/core/host.h"
#include "sensorhost/core/module_loader.h"

namespace {

std::vector<sensorhost::Builtin> Builtins() {
    return {sensorhost::ListCommand(),    sensorhost::WatchCommand(),   sensorhost::SampleCommand(),
            sensorhost::RecordCommand(),  sensorhost::PlotCommand(),    sensorhost::ExportCommand(),
            sensorhost::ConfigCommand(),  sensorhost::ServeCommand(),   sensorhost::ServiceCommand(),
            sensorhost::AutostartCommand()};
}

hwtools::ToolGrammar Grammar(const std::vector<sensorhost::Builtin>& builtins) {
    hwtools::ToolGrammar grammar{
        "sensorhost",
        hwtools::VersionText("sensorhost"),
        "Loads the sensor module as a host application does and shows its sources.\n",
        "list",
        {},
    };
    for (const sensorhost::Builtin& b : builtins) {
        grammar.commands.push_back(b.rule);
    }
    return grammar;
}

}  // namespace

extern "C" int wmain(int argc, wchar_t** argv);

extern "C" int wmain(int argc, wchar_t** argv) {
    const std::vector<sensorhost::Builtin> builtins = Builtins();
    return hwtools::ToolMain(Grammar(builtins), argc, argv, [&](const hwtools::ParsedCommandLine& parsed) {
        hwtools::StopSignal::Install();
        for (const sensorhost::Builtin& b : builtins) {
            if (b.rule.name == parsed.command) {
                return sensorhost::RunBuiltin(b, parsed);
            }
        }
        return hwtools::ExitFailure;  // the grammar knows no other command
    });
}
