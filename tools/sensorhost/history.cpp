#include "sensorhost/history.h"

#include <windows.h>

#include <cstdio>
#include <stdexcept>

#include "common/files.h"
#include "common/console.h"
#include "common/csv.h"
#include "common/recording.h"
#include "common/text.h"
#include "common/tool_main.h"
#include "sensorhost/commands.h"
#include "sensorhost/host.h"

namespace sensorhost {
namespace {

std::string Header(const std::vector<hwtools::RecordedColumn>& columns) {
    std::string header = hwtools::RecordingHeader(columns);
    return header.substr(0, header.size() - 1);
}

void WriteAll(HANDLE file, const std::string& text, const std::string& path) {
    DWORD written = 0;
    if (!WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) || written != text.size()) {
        throw std::runtime_error("cannot write " + path + ": " + hwtools::SystemMessage(GetLastError()));
    }
}

// The first line that is no comment: a recording's header.
std::string ExistingHeader(const std::string& path) {
    hwtools::LineReader reader;
    std::string error, line;
    if (!reader.Open(path, error)) {
        throw std::runtime_error("cannot read " + path + ": " + error);
    }
    while (reader.Next(line)) {
        if (!line.empty() && line[0] != '#') {
            return line;
        }
    }
    return {};
}

}  // namespace

RecordingFile::RecordingFile(const std::string& path, const std::vector<hwtools::RecordedColumn>& columns, bool append,
                             bool force)
    : path_(path) {
    const std::wstring wide = hwtools::WideFromUtf8(path);
    const bool exists = GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES;
    if (exists && !append && !force) {
        throw std::runtime_error(path + " exists; --append adds rows to it (the same sources), --force replaces it");
    }
    if (exists && append) {
        const std::string header = ExistingHeader(path);
        if (header != Header(columns)) {
            throw std::runtime_error(path + " records other sources (its header is '" + hwtools::QuoteLine(header) +
                                     "'); record into a new file");
        }
        file_.reset(CreateFileW(wide.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    } else {
        file_.reset(CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                exists ? CREATE_ALWAYS : CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    }
    if (!file_) {
        throw std::runtime_error("cannot open " + path + " for writing: " + hwtools::SystemMessage(GetLastError()));
    }
    LARGE_INTEGER size{};
    GetFileSizeEx(file_.get(), &size);
    bytes_ = size.QuadPart;
    if (!(exists && append)) {
        const std::string start = hwtools::RecordingPreamble(columns) + hwtools::RecordingHeader(columns);
        WriteAll(file_.get(), start, path_);
        bytes_ += static_cast<long long>(start.size());
    }
}

RecordingFile::~RecordingFile() { FlushFileBuffers(file_.get()); }

void RecordingFile::Write(const std::string& row) {
    WriteAll(file_.get(), row, path_);
    bytes_ += static_cast<long long>(row.size());
    ++rows_;
    // The row is the system's once written; reaching the disk at least once
    // a second also keeps it through a power cut.
    const double now = hwtools::ElapsedMs();
    if (now - lastFlushMs_ >= 1000) {
        FlushFileBuffers(file_.get());
        lastFlushMs_ = now;
    }
}

namespace {

int RunRecord(const hwtools::ParsedCommandLine& parsed) {
    NoArguments(parsed);
    const HostOptions host = HostOptionsFrom(parsed);
    const PeriodicOptions o = PeriodicOptionsFrom(parsed);
    const std::string out = parsed.Value("out").value_or("");
    if (out.empty()) {
        throw hwtools::UsageError{"record needs --out FILE.csv"};
    }
    const bool append = parsed.Has("append"), force = parsed.Has("force");
    if (append && force) {
        throw hwtools::UsageError{"--append and --force exclude each other"};
    }
    SensorModule module;
    if (const int code = LoadOrExplain(host, module)) {
        return code;
    }
    const std::vector<Source> sources = Describe(module);
    RecordingFile file(out, RecordedColumns(sources), append, force);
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
    hwtools::PrintError("sensorhost: recording " + std::to_string(sources.size()) + " sources to " + out +
                        (append ? " (appending)" : "") + " every " + std::to_string(o.intervalMs) + " ms" +
                        (console ? "; Ctrl+C stops\n" : "\n"));
    long taken = 0;
    hwtools::RunPeriodically(o.intervalMs, o.forSeconds, [&](double) {
        file.Write(hwtools::RecordingRow(UtcNow(), reader.Read()));
        if (console) {
            hwtools::PrintError("\rrecording: " + progress() + "  ");
        }
        return o.count == 0 || ++taken < o.count;
    });
    hwtools::PrintError((console ? "\n" : "") + std::string("sensorhost: ") + progress() + " in " + out + "\n");
    return hwtools::ExitOk;
}

}  // namespace

Builtin RecordCommand() {
    return {{"record",
             "every source to a CSV file, row by row, for replay and plot",
             "--out FILE.csv",
             "Records every source, one row per interval, in the CSV form that sample\n"
             "writes and sensorfeed replay reads, after comment lines with each source's\n"
             "unit and limits for plot. Each row is written whole and at once: Ctrl+C, a\n"
             "closed window or a crash loses at most the row being taken. Shows its\n"
             "progress on the console. Never replaces a file unless --force is given;\n"
             "--append adds rows to a recording of the same sources.\n",
             {{"out", hwtools::ValueKind::Required, "FILE.csv", "the recording"},
              {"append", hwtools::ValueKind::None, "", "add to an existing recording of the same sources"},
              {"force", hwtools::ValueKind::None, "", "replace an existing file"},
              {"count", hwtools::ValueKind::Required, "N", "stop after N rows"},
              ModuleOption,
              WaitOption,
              IntervalOption,
              ForOption}},
            RunRecord};
}

}  // namespace sensorhost
