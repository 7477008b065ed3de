#include "sensorfeed/sources.h"

#include <cmath>
#include <cstdio>

#include "common/files.h"
#include "hwsensors.h"

namespace sensorfeed {
namespace {

constexpr double Pi = 3.14159265358979323846;

}  // namespace

double DemoMachine::Noise(double amplitude) {
    state_ = state_ * 1664525u + 1013904223u;
    return amplitude * (static_cast<double>(state_ >> 8) / 8388608.0 - 1.0);
}

Frame DemoMachine::At(double seconds) {
    // 0 when idle, 1 at full load.
    const double load = 0.5 - 0.5 * std::cos(2.0 * Pi * seconds / 30.0);
    const double lagged = 0.5 - 0.5 * std::cos(2.0 * Pi * (seconds - 4.0) / 30.0);
    Frame f;
    f.temps = {38.0 + 40.0 * load + Noise(0.4),   // CPU package
               35.0 + 34.0 * lagged + Noise(0.3), // GPU
               31.0 + 8.0 * lagged + Noise(0.2),  // motherboard
               42.0 + 9.0 * load + Noise(0.2),    // chipset
               34.0 + 6.0 * lagged + Noise(0.2),  // SSD
               24.0 + 1.5 * lagged + Noise(0.1)}; // intake air
    f.volts = {1.20 + 0.08 * load + Noise(0.005),   // CPU core
               3.33 + Noise(0.01),                  // +3.3 V
               5.02 - 0.03 * load + Noise(0.01),    // +5 V
               12.10 - 0.12 * load + Noise(0.02),   // +12 V
               -12.05 + 0.05 * load + Noise(0.02),  // -12 V
               -5.03 + Noise(0.01),                 // -5 V
               3.04 + Noise(0.002)};                // battery
    f.fans = {std::round(1600.0 + 2000.0 * lagged + Noise(20.0)),  // CPU fan
              std::round(1500.0 + 900.0 * lagged + Noise(15.0)),   // case fan
              std::round(2800.0 + 400.0 * load + Noise(10.0))};    // pump
    return f;
}

Frame ParseAssignments(const std::vector<std::string>& assignments) {
    if (assignments.empty()) {
        throw hwtools::UsageError{"set needs at least one value, such as temp0=45.5"};
    }
    Frame frame;
    for (const std::string& a : assignments) {
        const auto eq = a.find('=');
        Column column{};
        if (eq == std::string::npos || !ParseColumnName(a.substr(0, eq), column)) {
            throw hwtools::UsageError{"'" + a + "' is not NAME=VALUE with a name such as temp0, volt2 or fan1 (" +
                                      ColumnHelp + ")"};
        }
        const auto value = hwtools::ParseNumber(a.substr(eq + 1));
        if (!value) {
            throw hwtools::UsageError{"'" + a + "': '" + a.substr(eq + 1) + "' is not a number"};
        }
        Put(frame, column, *value);
    }
    return frame;
}

void Replay::Fail(const std::string& message) const {
    throw hwtools::UsageError{path_ + ":" + std::to_string(reader_.LineNumber()) + ": " + message};
}

void Replay::Open(const std::string& path) {
    path_ = path;
    std::string error;
    if (!reader_.Open(path, error)) {
        throw hwtools::UsageError{"cannot open '" + path + "': " + error};
    }
    if (!SkipToRows()) {
        throw hwtools::UsageError{path + ": no header row"};
    }
    // Every row is checked before anything is published.
    Frame frame;
    double at = 0;
    while (ReadRow(frame, at)) {
        ++rows_;
    }
    if (rows_ == 0) {
        throw hwtools::UsageError{path + ": no rows of values after the header"};
    }
    Rewind();
}

bool Replay::SkipToRows() {
    std::string line;
    while (reader_.Next(line)) {
        try {
            if (format_.Header(line, reader_.LineNumber() == 1)) {
                return true;
            }
        } catch (const ReplayError& e) {
            Fail(e.message);
        }
    }
    return false;
}

void Replay::Rewind() {
    reader_.Rewind();
    format_ = ReplayFormat{};
    SkipToRows();
}

bool Replay::ReadRow(Frame& frame, double& atMs) {
    std::string line;
    while (reader_.Next(line)) {
        try {
            if (format_.Row(line, frame, atMs)) {
                return true;
            }
        } catch (const ReplayError& e) {
            Fail(e.message);
        }
    }
    return false;
}

bool Replay::Next(Frame& frame, double& atMs) { return ReadRow(frame, atMs); }

}  // namespace sensorfeed
