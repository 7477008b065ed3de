// sensorhost: loads a sensor module as a host application does, and lists,
// watches or samples its sources.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/args.h"
#include "common/console.h"
#include "common/tool_main.h"
#include "sensorhost/module_loader.h"
#include "sensorhost/render.h"

namespace {

using hwtools::ExitFailure;
using hwtools::ExitOk;
constexpr int ExitNoModule = 3;
constexpr int ExitNoProducer = 4;
constexpr int ExitNotAModule = 5;

const char* Usage =
    "usage: sensorhost [list|watch|sample] [options]\n"
    "\n"
    "  list     the module's sources: index, name, unit, limits, grid step (default)\n"
    "  watch    live values with gauges between each source's limits, until Ctrl+C\n"
    "  sample   one line per sample for scripts\n"
    "options:\n"
    "  --module PATH      module to load (default: hwsensors.dll beside sensorhost)\n"
    "  --wait [SECONDS]   keep trying until a producer publishes its block\n"
    "                     (default: no limit)\n"
    "  --interval MS      period of watch and sample (default 1000)\n"
    "  --for SECONDS      stop watch or sample after this long\n"
    "  --format csv|json  sample: output format, UTF-8 (default csv)\n"
    "  --count N          sample: stop after N samples\n"
    "exit codes: 0 done, 2 bad arguments, 3 no module at the path, 4 no producer,\n"
    "            5 not a sensor module (or one for the other architecture), 1 other\n";

struct Options {
    std::string command = "list";
    std::string module;
    bool wait = false;
    double waitSeconds = 0;  // 0: no limit
    DWORD intervalMs = 1000;
    double forSeconds = 0;
    std::string format = "csv";
    long count = 0;  // 0: no limit
    bool help = false;
};

std::string DefaultModulePath() {
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string self(path, n);
    return self.substr(0, self.find_last_of("\\/") + 1) + "hwsensors.dll";
}

Options ParseOptions(int argc, char** argv) {
    Options o;
    bool commandSeen = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](const char* what) {
            if (i + 1 >= argc) {
                throw hwtools::UsageError{arg + " needs " + what};
            }
            return std::string(argv[++i]);
        };
        auto seconds = [&](const std::string& v) {
            const auto s = hwtools::ParseNumber(v);
            if (!s || *s <= 0) {
                throw hwtools::UsageError{arg + " '" + v + "' is not a positive number of seconds"};
            }
            return *s;
        };
        if (arg == "--module") {
            o.module = value("a path");
        } else if (arg == "--wait") {
            o.wait = true;
            if (i + 1 < argc && hwtools::ParseNumber(argv[i + 1])) {
                o.waitSeconds = seconds(argv[++i]);
            }
        } else if (arg == "--interval") {
            const std::string v = value("a number of milliseconds");
            const auto ms = hwtools::ParseInteger(v, 10, 3600000);
            if (!ms) {
                throw hwtools::UsageError{"--interval '" + v + "' is not a whole number of milliseconds from 10 to 3600000"};
            }
            o.intervalMs = static_cast<DWORD>(*ms);
        } else if (arg == "--for") {
            o.forSeconds = seconds(value("a number of seconds"));
        } else if (arg == "--format") {
            o.format = value("csv or json");
            if (o.format != "csv" && o.format != "json") {
                throw hwtools::UsageError{"--format '" + o.format + "' is neither csv nor json"};
            }
        } else if (arg == "--count") {
            const std::string v = value("a number of samples");
            const auto n = hwtools::ParseInteger(v, 1, 2147483647);
            if (!n) {
                throw hwtools::UsageError{"--count '" + v + "' is not a positive whole number"};
            }
            o.count = *n;
        } else if (arg == "--help" || arg == "-h" || arg == "/?") {
            o.help = true;
        } else if (!arg.empty() && arg[0] == '-') {
            throw hwtools::UsageError{"unknown option '" + arg + "'"};
        } else if (!commandSeen) {
            if (arg != "list" && arg != "watch" && arg != "sample") {
                throw hwtools::UsageError{"unknown command '" + arg + "' (list, watch or sample)"};
            }
            o.command = arg;
            commandSeen = true;
        } else {
            throw hwtools::UsageError{"unexpected argument '" + arg + "'"};
        }
    }
    if (o.module.empty()) {
        o.module = DefaultModulePath();
    }
    return o;
}

int ExitCodeFor(sensorhost::LoadStatus status) {
    switch (status) {
    case sensorhost::LoadStatus::Loaded: return ExitOk;
    case sensorhost::LoadStatus::NoFile: return ExitNoModule;
    case sensorhost::LoadStatus::Refused: return ExitNoProducer;
    case sensorhost::LoadStatus::WrongArchitecture:
    case sensorhost::LoadStatus::NotAModule: return ExitNotAModule;
    case sensorhost::LoadStatus::NotLoadable: break;
    }
    return ExitFailure;
}

// The host's side of the order of calls: count, then describe every source
// once (which builds the module's catalogue); values only after that.
std::vector<sensorhost::Source> Describe(const sensorhost::SensorModule& module) {
    std::vector<sensorhost::Source> sources;
    const int count = module.sourcesNum();
    for (int i = 0; i < count; ++i) {
        SourceDesc desc{};
        if (module.sourceDesc(i, &desc) != 1) {
            break;  // the producer's counts grew past the module's catalogue
        }
        desc.name[sizeof desc.name - 1] = '\0';
        desc.unit[sizeof desc.unit - 1] = '\0';
        sensorhost::Source s;
        s.index = i;
        s.name = hwtools::Utf8FromAnsi(desc.name);
        s.unit = hwtools::Utf8FromAnsi(desc.unit);
        s.minLimit = desc.minLimit;
        s.maxLimit = desc.maxLimit;
        s.gridDim = desc.gridDim;
        sources.push_back(std::move(s));
    }
    return sources;
}

std::vector<double> Read(const sensorhost::SensorModule& module, const std::vector<sensorhost::Source>& sources) {
    std::vector<double> values;
    values.reserve(sources.size());
    for (const auto& s : sources) {
        values.push_back(module.sourceData(s.index));
    }
    return values;
}

void Watch(const Options& o, const sensorhost::SensorModule& module, const std::vector<sensorhost::Source>& sources) {
    std::size_t nameWidth = 4;
    for (const auto& s : sources) {
        nameWidth = std::max(nameWidth, sensorhost::DisplayWidth(s.name));
    }
    const hwtools::Redraw redraw = hwtools::RedrawMode();
    const bool escapes = redraw == hwtools::Redraw::Escapes;
    // Console lines are padded to the window's width so that a shorter line
    // leaves nothing of the longer one before it.
    const int width = redraw == hwtools::Redraw::ConsoleApi ? hwtools::ConsoleWidth() : 0;
    auto finish = [&](const std::string& line) {
        if (escapes) {
            return line + "\x1b[K\n";
        }
        const std::size_t w = sensorhost::DisplayWidth(line);
        if (width > 1 && w < static_cast<std::size_t>(width - 1)) {
            return line + std::string(static_cast<std::size_t>(width - 1) - w, ' ') + "\n";
        }
        return line + "\n";
    };
    bool first = true;
    short startRow = -1;
    if (escapes) {
        hwtools::Print("\x1b[?25l");  // no cursor flicker while redrawing
    }
    hwtools::RunPeriodically(o.intervalMs, o.forSeconds, [&](ULONGLONG) {
        const std::vector<double> values = Read(module, sources);
        std::string frame;
        if (!first && escapes) {
            frame += "\x1b[" + std::to_string(sources.size() + 1) + "A\r";
        } else if (!first && redraw == hwtools::Redraw::ConsoleApi && startRow >= 0) {
            hwtools::MoveToRow(startRow);
        }
        frame += finish(sensorhost::UtcNow() + "  " + std::to_string(sources.size()) + " sources  (Ctrl+C stops)");
        for (std::size_t i = 0; i < sources.size(); ++i) {
            frame += finish(sensorhost::WatchLine(sources[i], values[i], nameWidth));
        }
        if (redraw == hwtools::Redraw::None) {
            frame += "\n";
        }
        hwtools::Print(frame);
        hwtools::Flush();
        if (first && redraw == hwtools::Redraw::ConsoleApi) {
            // Where the frame began, after any scrolling its printing caused.
            const short row = hwtools::CursorRow();
            startRow = row >= 0 ? static_cast<short>(row - static_cast<short>(sources.size() + 1)) : -1;
        }
        first = false;
        return true;
    });
    if (escapes) {
        hwtools::Print("\x1b[?25h");
    }
}

void Sample(const Options& o, const sensorhost::SensorModule& module, const std::vector<sensorhost::Source>& sources) {
    long taken = 0;
    if (o.format == "csv") {
        hwtools::Print(sensorhost::CsvHeader(sources));
    }
    hwtools::RunPeriodically(o.intervalMs, o.forSeconds, [&](ULONGLONG) {
        const std::vector<double> values = Read(module, sources);
        const std::string time = sensorhost::UtcNow();
        hwtools::Print(o.format == "csv" ? sensorhost::CsvLine(time, values)
                                         : sensorhost::JsonLine(time, sources, values));
        hwtools::Flush();
        return o.count == 0 || ++taken < o.count;
    });
}

int Run(const Options& o) {
    hwtools::StopSignal::Install();
    sensorhost::SensorModule module;
    std::string detail;
    const ULONGLONG start = GetTickCount64();
    bool announced = false;
    sensorhost::LoadStatus status;
    for (;;) {
        status = module.Load(o.module, detail);
        if (status != sensorhost::LoadStatus::Refused || !o.wait) {
            break;
        }
        if (!announced) {
            hwtools::PrintError("sensorhost: waiting for a producer to publish its sensor block...\n");
            announced = true;
        }
        const ULONGLONG elapsed = GetTickCount64() - start;
        if (o.waitSeconds > 0 && elapsed >= static_cast<ULONGLONG>(o.waitSeconds * 1000.0)) {
            break;
        }
        if (hwtools::StopSignal::Wait(250)) {
            break;
        }
    }
    if (status != sensorhost::LoadStatus::Loaded) {
        hwtools::PrintError("sensorhost: " + detail + "\n");
        return ExitCodeFor(status);
    }

    const std::vector<sensorhost::Source> sources = Describe(module);
    if (o.command == "list") {
        hwtools::Print(sensorhost::ListTable(sources));
    } else if (o.command == "watch") {
        Watch(o, module, sources);
    } else {
        Sample(o, module, sources);
    }
    hwtools::Flush();
    return ExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    return hwtools::GuardedMain("sensorhost", [&] {
        const Options options = ParseOptions(argc, argv);
        if (options.help) {
            hwtools::Print(Usage);
            return ExitOk;
        }
        return Run(options);
    });
}
