#include "sensorhost/history.h"

#include <windows.h>

#include <cstdio>
#include <stdexcept>

#include "common/files.h"
#include "common/console.h"
#include "common/csv.h"

namespace sensorhost {
namespace {

std::string Number(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.9g", value);
    return buffer;
}

std::string Header(const std::vector<Source>& sources) {
    std::string header = CsvHeader(sources);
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

std::string RecordingPreamble(const std::vector<Source>& sources) {
    std::string out =
        "# hwsensors recording: one row per sample; these comments give each\n"
        "# source's unit, lower and upper limit and grid step, for sensorhost plot.\n"
        "# source,INDEX,NAME,UNIT,LOWER,UPPER,GRID\n";
    for (const Source& s : sources) {
        out += "# source," + std::to_string(s.index) + "," + hwtools::CsvField(s.name) + "," + hwtools::CsvField(s.unit) +
               "," + Number(s.minLimit) + "," + Number(s.maxLimit) + "," + Number(s.gridDim) + "\n";
    }
    return out;
}

RecordingFile::RecordingFile(const std::string& path, const std::vector<Source>& sources, bool append, bool force)
    : path_(path) {
    const std::wstring wide = hwtools::WideFromUtf8(path);
    const bool exists = GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES;
    if (exists && !append && !force) {
        throw std::runtime_error(path + " exists; --append adds rows to it (the same sources), --force replaces it");
    }
    if (exists && append) {
        const std::string header = ExistingHeader(path);
        if (header != Header(sources)) {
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
        const std::string start = RecordingPreamble(sources) + Header(sources) + "\n";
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

}  // namespace sensorhost
