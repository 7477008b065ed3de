// sensorhost's commands: each is one entry, its grammar and help with the
// function that runs it, so that adding a command touches one place.
#pragma once

#include "common/command_line.h"

namespace sensorhost {

struct Builtin {
    hwtools::CommandRule rule;
    int (*run)(const hwtools::ParsedCommandLine& parsed);
};

// In live/commands.cpp.
Builtin ListCommand();
Builtin WatchCommand();
Builtin SampleCommand();
// In record/record.cpp, plot/plot.cpp and config/command.cpp.
Builtin RecordCommand();
Builtin PlotCommand();
Builtin ConfigCommand();
// In serve/serve.cpp.
Builtin ServeCommand();
// In serve/service.cpp.
Builtin ServiceCommand();

}  // namespace sensorhost
