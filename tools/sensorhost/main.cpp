// sensorhost: loads a sensor module as a host application does, and lists,
// watches or samples its sources.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/command_line.h"
#include "common/console.h"
#include "common/tool_main.h"
#include "sensorhost/config_commands.h"
#include "sensorhost/history.h"
#include "sensorhost/plot.h"
#include "sensorhost/module_loader.h"
#include "sensorhost/render.h"
#include "win/module_exports.h"

namespace {

using hwtools::ExitFailure;
using hwtools::ExitOk;
constexpr int ExitNoModule = 3;
constexpr int ExitNoProducer = 4;
constexpr int ExitNotAModule = 5;

const char* const ModuleOptions =
    "  --module PATH      module to load (default: hwsensors.dll beside sensorhost)\n"
    "  --wait [SECONDS]   keep trying until a producer publishes its block\n"
    "                     (default: no limit)\n";
const char* const PeriodicOptions =
    "  --interval MS      period, 10 to 3600000 (default 1000)\n"
    "  --for SECONDS      stop after this long (default: until Ctrl+C)\n"
    "  --stale SECONDS    when no reading has changed for this long, say so\n"
    "                     (default 10; the block has no clock of its own)\n";
const char* const ExitCodes =
    "exit codes: 0 done, 1 other failure, 2 bad arguments, 3 no module at the path,\n"
    "            4 the module refused to load (no producer, or a block it cannot read),\n"
    "            5 not a sensor module (or one for the other architecture)\n";

const std::string Usage = std::string(
    "usage: sensorhost [COMMAND] [options]\n"
    "\n"
    "  list     the module's sources: index, name, unit, limits, grid step (default)\n"
    "  watch    live values with gauges between each source's limits, until Ctrl+C\n"
    "  sample   one line per sample for scripts: CSV or JSON lines\n"
    "  record   every source to a CSV file, row by row, for replay and plot\n"
    "  plot     a recording drawn as an SVG chart\n"
    "  config init    write a starter configuration file beside the module\n"
    "  config check   find mistakes in a configuration file\n"
    "  help COMMAND   what a command does and takes\n"
    "options:\n") + ModuleOptions + "  --version          the version\n" + ExitCodes;

const std::string ListHelp = std::string(
    "usage: sensorhost list [--module PATH] [--wait [SECONDS]]\n"
    "\n"
    "Lists the module's sources as a host sees them: index, name, unit, lower and\n"
    "upper limit and grid step.\n") + ModuleOptions + ExitCodes;

const std::string WatchHelp = std::string(
    "usage: sensorhost watch [--module PATH] [--wait [SECONDS]] [--interval MS]\n"
    "                        [--for SECONDS] [--stale SECONDS]\n"
    "\n"
    "Shows every source's value with a gauge between its limits, redrawn in\n"
    "place and fitted to the window, until Ctrl+C.\n") + ModuleOptions + PeriodicOptions + ExitCodes;

const std::string SampleHelp = std::string(
    "usage: sensorhost sample [--format csv|json] [--count N] [--module PATH]\n"
    "                         [--wait [SECONDS]] [--interval MS] [--for SECONDS]\n"
    "                         [--stale SECONDS]\n"
    "\n"
    "One line per sample, in UTF-8. CSV: a header \"time,NAME (UNIT),...\", then a\n"
    "time (ISO 8601, UTC) and one value per source; sensorfeed replay plays it\n"
    "back. JSON: one object per line,\n"
    "  {\"time\":\"...\",\"stale\":false,\"sources\":[{\"index\":0,\"name\":\"CPU\",\n"
    "   \"unit\":\"\xC2\xB0" "C\",\"value\":45.5},...]}\n"
    "where stale is true once no reading has changed for --stale seconds.\n"
    "  --format csv|json  output format (default csv)\n"
    "  --count N          stop after N samples\n") + ModuleOptions + PeriodicOptions + ExitCodes;

const std::string ConfigHelp = std::string(
    "usage: sensorhost config init [--module PATH] [--force]\n"
    "       sensorhost config check [FILE | --module PATH] [--show]\n"
    "\n"
    "config init writes the configuration file beside the module, where the\n"
    "module reads it: every section with every limit at its default, and every\n"
    "sensor the producer publishes now by its key, with its reading in a comment\n"
    "so you can tell which is which. As written it changes nothing. It never\n"
    "replaces a file unless --force is given.\n"
    "\n"
    "config check reads a file exactly as the module does and reports, as\n"
    "FILE:LINE: message, what the module would read otherwise than meant:\n"
    "unknown sections and keys, numbers such as 2,5 or 90 deg, empty values,\n"
    "limits that make no scale, names cut to 31 bytes or with characters the\n"
    "code page lacks, duplicates, slots beyond 31. Without FILE it checks the\n"
    "file beside the module. Exit code 0 when clean, 1 with findings.\n"
    "  --force            init: replace an existing file\n"
    "  --show             check: also print every value the module reads\n") + ModuleOptions + ExitCodes;

const std::string RecordHelp = std::string(
    "usage: sensorhost record --out FILE.csv [--append | --force] [--interval MS]\n"
    "                         [--for SECONDS] [--count N] [--module PATH]\n"
    "                         [--wait [SECONDS]]\n"
    "\n"
    "Records every source, one row per interval, in the CSV form that sample\n"
    "writes and sensorfeed replay reads, after comment lines with each source's\n"
    "unit and limits for plot. Each row is written whole and at once: Ctrl+C, a\n"
    "closed window or a crash loses at most the row being taken. Shows its\n"
    "progress on the console. Never replaces a file unless --force is given;\n"
    "--append adds rows to a recording of the same sources.\n"
    "  --out FILE.csv     the recording\n"
    "  --append           add to an existing recording of the same sources\n"
    "  --force            replace an existing file\n"
    "  --count N          stop after N rows\n") + ModuleOptions + PeriodicOptions + ExitCodes;

const std::string PlotHelp =
    "usage: sensorhost plot FILE.csv --out FILE.svg [--kind temps|volts|fans]\n"
    "                       [--from TIME] [--to TIME]\n"
    "\n"
    "Draws a recording as a self-contained SVG that any browser opens: one panel\n"
    "per kind of sensor, between the sources' lower and upper limits with grid\n"
    "lines at their grid step, a time axis in local time, and one line per\n"
    "source with a legend. Each line keeps the lowest and highest value at every\n"
    "pixel, so that a one-second spike in a day of readings stays visible.\n"
    "  --out FILE.svg     the chart\n"
    "  --kind KIND        one panel only: temps, volts or fans\n"
    "  --from, --to TIME  a part of the recording: HH:MM[:SS] local time on its\n"
    "                     first day, or 2026-01-31T12:00:00Z\n"
    "exit codes: 0 done, 1 cannot write, 2 bad arguments or a bad recording\n";

hwtools::ToolGrammar Grammar() {
    const std::vector<std::string> all = {"list", "watch", "sample", "record", "config"},
                                   periodic = {"watch", "sample", "record"};
    return hwtools::ToolGrammar{
        "sensorhost",
        "sensorhost " HWSENSORS_VERSION_TEXT " (" + sensorhost::ArchitectureOfThisProcess() + ")",
        Usage,
        "list",
        {{"list", ListHelp}, {"watch", WatchHelp}, {"sample", SampleHelp}, {"record", RecordHelp},
         {"plot", PlotHelp}, {"config", ConfigHelp}},
        {{"module", hwtools::ValueKind::Required, all},
         {"wait", hwtools::ValueKind::OptionalNumber, all},
         {"interval", hwtools::ValueKind::Required, periodic},
         {"for", hwtools::ValueKind::Required, periodic},
         {"stale", hwtools::ValueKind::Required, periodic},
         {"format", hwtools::ValueKind::Required, {"sample"}},
         {"count", hwtools::ValueKind::Required, {"sample", "record"}},
         {"out", hwtools::ValueKind::Required, {"record", "plot"}},
         {"append", hwtools::ValueKind::None, {"record"}},
         {"kind", hwtools::ValueKind::Required, {"plot"}},
         {"from", hwtools::ValueKind::Required, {"plot"}},
         {"to", hwtools::ValueKind::Required, {"plot"}},
         {"force", hwtools::ValueKind::None, {"config", "record"}},
         {"show", hwtools::ValueKind::None, {"config"}}},
    };
}

struct Options {
    std::string command;
    std::string action;  // config: init or check
    std::string file;    // config check: the file, or "" for the module's
    bool force = false;
    bool show = false;
    bool append = false;
    std::string out;
    sensorhost::PlotOptions plot;
    std::string module;
    bool wait = false;
    double waitSeconds = 0;  // 0: no limit
    DWORD intervalMs = 1000;
    double forSeconds = 0;
    double staleSeconds = 10;
    std::string format = "csv";
    long count = 0;  // 0: no limit
};

std::string DefaultModulePath() { return hwsupport::ExecutableFolder() + "hwsensors.dll"; }

double Seconds(const std::string& option, const std::string& text) {
    const auto s = hwtools::ParseNumber(text);
    if (!s || *s <= 0) {
        throw hwtools::UsageError{"--" + option + " '" + text + "' is not a positive number of seconds"};
    }
    return *s;
}

Options FromCommandLine(const hwtools::ParsedCommandLine& parsed) {
    Options o;
    o.command = parsed.command;
    std::vector<std::string> positional = parsed.positional;
    if (o.command == "config") {
        if (positional.empty() || (positional[0] != "init" && positional[0] != "check")) {
            throw hwtools::UsageError{"config needs init or check"};
        }
        o.action = positional[0];
        positional.erase(positional.begin());
        if (o.action == "check" && !positional.empty()) {
            o.file = positional[0];
            positional.erase(positional.begin());
            if (parsed.Has("module")) {
                throw hwtools::UsageError{"config check takes a FILE or --module, not both"};
            }
        }
        o.force = parsed.Has("force");
        o.show = parsed.Has("show");
        if (o.force && o.action != "init") {
            throw hwtools::UsageError{"--force applies to config init only"};
        }
        if (o.show && o.action != "check") {
            throw hwtools::UsageError{"--show applies to config check only"};
        }
    }
    if (o.command == "record" || o.command == "plot") {
        o.out = parsed.Value("out").value_or("");
        if (o.out.empty()) {
            throw hwtools::UsageError{o.command + " needs --out " + (o.command == "record" ? "FILE.csv" : "FILE.svg")};
        }
        o.append = parsed.Has("append");
        o.force = parsed.Has("force");
        if (o.append && o.force) {
            throw hwtools::UsageError{"--append and --force exclude each other"};
        }
    }
    if (o.command == "plot") {
        if (positional.size() != 1) {
            throw hwtools::UsageError{"plot needs exactly one recording"};
        }
        o.plot.in = positional[0];
        positional.clear();
        o.plot.out = o.out;
        o.plot.kind = parsed.Value("kind").value_or("");
        if (!o.plot.kind.empty() && o.plot.kind != "temps" && o.plot.kind != "volts" && o.plot.kind != "fans") {
            throw hwtools::UsageError{"--kind '" + o.plot.kind + "' is none of temps, volts and fans"};
        }
        o.plot.from = parsed.Value("from").value_or("");
        o.plot.to = parsed.Value("to").value_or("");
    }
    if (!positional.empty()) {
        throw hwtools::UsageError{"unexpected argument '" + positional[0] + "'"};
    }
    o.module = parsed.Value("module").value_or(DefaultModulePath());
    if (const auto v = parsed.Value("wait")) {
        o.wait = true;
        o.waitSeconds = v->empty() ? 0 : Seconds("wait", *v);
    }
    if (const auto v = parsed.Value("interval")) {
        const auto ms = hwtools::ParseInteger(*v, 10, 3600000);
        if (!ms) {
            throw hwtools::UsageError{"--interval '" + *v + "' is not a whole number of milliseconds from 10 to 3600000"};
        }
        o.intervalMs = static_cast<DWORD>(*ms);
    }
    if (const auto v = parsed.Value("for")) {
        o.forSeconds = Seconds("for", *v);
    }
    if (const auto v = parsed.Value("stale")) {
        o.staleSeconds = Seconds("stale", *v);
    }
    if (const auto v = parsed.Value("format")) {
        if (*v != "csv" && *v != "json") {
            throw hwtools::UsageError{"--format '" + *v + "' is neither csv nor json"};
        }
        o.format = *v;
    }
    if (const auto v = parsed.Value("count")) {
        const auto n = hwtools::ParseInteger(*v, 1, 2147483647);
        if (!n) {
            throw hwtools::UsageError{"--count '" + *v + "' is not a positive whole number"};
        }
        o.count = *n;
    }
    return o;
}

int ExitCodeFor(sensorhost::LoadStatus status) {
    switch (status) {
    case sensorhost::LoadStatus::Loaded: return ExitOk;
    case sensorhost::LoadStatus::NoFile: return ExitNoModule;
    case sensorhost::LoadStatus::NoProducer:
    case sensorhost::LoadStatus::BlockRefused: return ExitNoProducer;
    case sensorhost::LoadStatus::WrongArchitecture:
    case sensorhost::LoadStatus::NotAModule: return ExitNotAModule;
    case sensorhost::LoadStatus::MissingDependency:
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
        s.kind = hwsensors::KindOfAnsiUnit(desc.unit);
        s.unit = s.kind != nullptr ? s.kind->utf8Unit : hwtools::Utf8FromAnsi(desc.unit);
        s.minLimit = desc.minLimit;
        s.maxLimit = desc.maxLimit;
        s.gridDim = desc.gridDim;
        sources.push_back(std::move(s));
    }
    return sources;
}

// Reads every value, and tells how long none of them has changed. Real
// sensors jitter; readings frozen for a while mean a producer that stopped
// (the block outlives it while a host holds it) or sensors that fail.
class Reader {
public:
    Reader(const sensorhost::SensorModule& module, const std::vector<sensorhost::Source>& sources)
        : module_(module), sources_(sources) {}

    std::vector<double> Read() {
        std::vector<double> values;
        values.reserve(sources_.size());
        for (const auto& s : sources_) {
            values.push_back(module_.sourceData(s.index));
        }
        const double now = hwtools::ElapsedMs();
        if (values != last_ || changedAt_ < 0) {
            last_ = values;
            changedAt_ = now;
        }
        unchangedMs_ = now - changedAt_;
        return values;
    }
    double UnchangedSeconds() const { return unchangedMs_ / 1000.0; }

private:
    const sensorhost::SensorModule& module_;
    const std::vector<sensorhost::Source>& sources_;
    std::vector<double> last_;
    double changedAt_ = -1;
    double unchangedMs_ = 0;
};

std::string Header(const std::vector<sensorhost::Source>& sources, const Reader& reader, double staleSeconds) {
    std::string header = sensorhost::UtcNow().substr(11, 8) + " UTC  " + std::to_string(sources.size()) + " sources";
    if (reader.UnchangedSeconds() >= staleSeconds) {
        header += "  NO CHANGE FOR " + std::to_string(static_cast<long>(reader.UnchangedSeconds())) +
                  " s: is the producer running?";
    } else {
        header += "  (Ctrl+C stops)";
    }
    return header;
}

void Watch(const Options& o, const sensorhost::SensorModule& module, const std::vector<sensorhost::Source>& sources) {
    const hwtools::Redraw redraw = hwtools::RedrawMode();
    const bool escapes = redraw == hwtools::Redraw::Escapes;
    const bool console = redraw == hwtools::Redraw::ConsoleApi;
    Reader reader(module, sources);
    short startRow = -1;
    std::size_t lastLines = 0;
    if (escapes) {
        hwtools::Print("\x1b[?25l");  // no cursor flicker while redrawing
    }
    hwtools::RunPeriodically(o.intervalMs, o.forSeconds, [&](double) {
        const std::vector<double> values = reader.Read();
        // The window may change size between frames: measure it every time.
        hwtools::WindowSize window = console ? hwtools::ConsoleWindow() : hwtools::WindowSize{0, 0};
        if (escapes) {
            window = {80, 24};  // a bare terminal cannot be asked
        }
        std::vector<std::string> lines =
            sensorhost::WatchFrame(Header(sources, reader, o.staleSeconds), sources, values, window.width, window.height);
        // A shorter frame blanks what the longer one before it left below.
        const std::size_t drawn = lines.size();
        while (lines.size() < lastLines) {
            lines.emplace_back();
        }
        std::string frame;
        if (escapes && lastLines > 0) {
            frame += "\x1b[" + std::to_string(lastLines) + "A\r";
        } else if (console && startRow >= 0) {
            hwtools::MoveToRow(startRow);
        }
        for (const std::string& line : lines) {
            if (escapes) {
                frame += line + "\x1b[K\n";
            } else if (console && window.width > 1) {
                // Padded to the width, so that nothing of a longer line stays.
                const std::size_t w = sensorhost::DisplayWidth(line);
                frame += line + std::string(static_cast<std::size_t>(window.width - 1) - std::min(w, static_cast<std::size_t>(window.width - 1)), ' ') + "\n";
            } else {
                frame += line + "\n";
            }
        }
        if (redraw == hwtools::Redraw::None) {
            frame += "\n";
        }
        hwtools::Print(frame);
        if (console && startRow < 0) {
            // Where the frame began, after any scrolling its printing caused.
            const short row = hwtools::CursorRow();
            startRow = row >= 0 ? static_cast<short>(row - static_cast<short>(lines.size())) : -1;
        }
        lastLines = std::max(drawn, lastLines);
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
    Reader reader(module, sources);
    hwtools::RunPeriodically(o.intervalMs, o.forSeconds, [&](double) {
        const std::vector<double> values = reader.Read();
        const std::string time = sensorhost::UtcNow();
        hwtools::Print(o.format == "csv"
                           ? sensorhost::CsvLine(time, values)
                           : sensorhost::JsonLine(time, reader.UnchangedSeconds() >= o.staleSeconds, sources, values));
        return o.count == 0 || ++taken < o.count;
    });
}

void Record(const Options& o, const sensorhost::SensorModule& module, const std::vector<sensorhost::Source>& sources) {
    sensorhost::RecordingFile file(o.out, sources, o.append, o.force);
    DWORD mode = 0;
    const bool console = GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
    Reader reader(module, sources);
    const double start = hwtools::ElapsedMs();
    const auto progress = [&] {
        const auto seconds = static_cast<long>((hwtools::ElapsedMs() - start) / 1000.0);
        char text[160];
        std::snprintf(text, sizeof text, "%ld rows, %02ld:%02ld:%02ld, %.1f KB", file.Rows(), seconds / 3600,
                      seconds / 60 % 60, seconds % 60, static_cast<double>(file.Bytes()) / 1024.0);
        return std::string(text);
    };
    hwtools::PrintError("sensorhost: recording " + std::to_string(sources.size()) + " sources to " + o.out +
                        (o.append ? " (appending)" : "") + " every " + std::to_string(o.intervalMs) + " ms" +
                        (console ? "; Ctrl+C stops\n" : "\n"));
    long taken = 0;
    hwtools::RunPeriodically(o.intervalMs, o.forSeconds, [&](double) {
        file.Write(sensorhost::CsvLine(sensorhost::UtcNow(), reader.Read()));
        if (console) {
            hwtools::PrintError("\rrecording: " + progress() + "  ");
        }
        return o.count == 0 || ++taken < o.count;
    });
    hwtools::PrintError((console ? "\n" : "") + std::string("sensorhost: ") + progress() + " in " + o.out + "\n");
}

int Run(const Options& o) {
    hwtools::StopSignal::Install();
    if (o.command == "plot") {
        hwtools::Print(sensorhost::Plot(o.plot) + "\n");
        return ExitOk;
    }
    if (o.command == "config" && o.action == "check" && !o.file.empty()) {
        return sensorhost::ConfigCheck(o.file, {o.show, {-1, -1, -1}});
    }
    sensorhost::SensorModule module;
    std::string detail;
    const double start = hwtools::ElapsedMs();
    bool announced = false;
    sensorhost::LoadStatus status;
    for (;;) {
        status = module.Load(o.module, detail);
        if (status != sensorhost::LoadStatus::NoProducer || !o.wait) {
            break;
        }
        if (!announced) {
            hwtools::PrintError("sensorhost: waiting for a producer to publish its sensor block...\n");
            announced = true;
        }
        if (o.waitSeconds > 0 && hwtools::ElapsedMs() - start >= o.waitSeconds * 1000.0) {
            break;
        }
        if (hwtools::StopSignal::Wait(250)) {
            break;
        }
    }
    const std::string configPath = sensorhost::ConfigPathForModule(o.module);
    if (o.command == "config" && o.action == "check") {
        // The file beside the module; the sensors published now, if a
        // producer runs, tell which name keys name nothing yet.
        sensorhost::CheckOptions options{o.show, {-1, -1, -1}};
        if (status == sensorhost::LoadStatus::Loaded) {
            const auto sources = Describe(module);
            options.published[0] = options.published[1] = options.published[2] = 0;
            for (const sensorhost::Source& s : sources) {
                if (s.kind != nullptr) {
                    ++options.published[static_cast<std::size_t>(s.kind->kind)];
                }
            }
        }
        return sensorhost::ConfigCheck(configPath, options);
    }
    if (status != sensorhost::LoadStatus::Loaded) {
        hwtools::PrintError("sensorhost: " + detail + "\n");
        return ExitCodeFor(status);
    }

    const std::vector<sensorhost::Source> sources = Describe(module);
    if (o.command == "config") {
        Reader reader(module, sources);
        return sensorhost::ConfigInit(configPath, o.force, sources, reader.Read());
    }
    if (o.command == "record") {
        Record(o, module, sources);
        return ExitOk;
    }
    if (o.command == "list") {
        hwtools::Print(sensorhost::ListTable(sources, sensorhost::ConfigKeys(sources)));
        const bool found = GetFileAttributesW(hwtools::WideFromUtf8(configPath).c_str()) != INVALID_FILE_ATTRIBUTES;
        hwtools::Print("configuration: " + configPath + (found ? "\n" : " (none: every value is the default)\n"));
    } else if (o.command == "watch") {
        Watch(o, module, sources);
    } else {
        Sample(o, module, sources);
    }
    return ExitOk;
}

}  // namespace

extern "C" int wmain(int argc, wchar_t** argv);

extern "C" int wmain(int argc, wchar_t** argv) {
    return hwtools::ToolMain(Grammar(), argc, argv,
                             [](const hwtools::ParsedCommandLine& parsed) { return Run(FromCommandLine(parsed)); });
}
