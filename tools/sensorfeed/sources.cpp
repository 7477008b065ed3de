#include "sensorfeed/sources.h"

#include <cmath>
#include <cstdio>
#include <map>

#include <windows.h>

#include "common/args.h"
#include "common/csv.h"
#include "hwsensors.h"

namespace sensorfeed {
namespace {

constexpr double Pi = 3.14159265358979323846;

enum class Kind { Temperature, Voltage, Fan };

struct Column {
    Kind kind;
    int slot;
};

// "volt12" -> {Voltage, 12}; false for anything else.
bool ParseColumnName(const std::string& name, Column& column) {
    static const struct {
        const char* prefix;
        Kind kind;
    } prefixes[] = {{"temp", Kind::Temperature}, {"volt", Kind::Voltage}, {"fan", Kind::Fan}};
    for (const auto& p : prefixes) {
        const std::string prefix = p.prefix;
        if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0) {
            const std::string digits = name.substr(prefix.size());
            if (digits.size() > 1 && digits[0] == '0') {
                return false;
            }
            const auto slot = hwtools::ParseInteger(digits, 0, HWSENSORS_SLOTS_PER_KIND - 1);
            if (!slot || digits[0] == '-') {
                return false;
            }
            column = {p.kind, static_cast<int>(*slot)};
            return true;
        }
    }
    return false;
}

std::vector<double>& ValuesOf(Frame& frame, Kind kind) {
    switch (kind) {
    case Kind::Temperature: return frame.temps;
    case Kind::Voltage: return frame.volts;
    case Kind::Fan: break;
    }
    return frame.fans;
}

void Put(Frame& frame, const Column& column, double value) {
    std::vector<double>& values = ValuesOf(frame, column.kind);
    if (values.size() <= static_cast<std::size_t>(column.slot)) {
        values.resize(static_cast<std::size_t>(column.slot) + 1, 0.0);
    }
    values[static_cast<std::size_t>(column.slot)] = value;
}

const char* ColumnHelp = "columns are temp0..temp31, volt0..volt31 and fan0..fan31";

std::string Trim(const std::string& s) {
    const auto begin = s.find_first_not_of(" \t\r");
    if (begin == std::string::npos) {
        return {};
    }
    const auto end = s.find_last_not_of(" \t\r");
    return s.substr(begin, end - begin + 1);
}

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
    std::string line;
    std::map<int, int> slots;  // per kind, the next slot of a "Name (unit)" column
    while (columns_.empty() && reader_.Next(line)) {
        if (reader_.LineNumber() == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) {
            line.erase(0, 3);
        }
        const std::string trimmed = Trim(line);
        if (trimmed.empty() || trimmed[0] == '#') {
            continue;
        }
        std::vector<std::string> fields = hwtools::SplitCsv(trimmed);
        std::size_t first = 0;
        if (Trim(fields[0]) == "time") {
            timeColumn_ = true;
            first = 1;
        }
        for (std::size_t i = first; i < fields.size(); ++i) {
            const std::string name = Trim(fields[i]);
            Column column{};
            sensorfeed::Column plain{};
            const std::size_t open = name.rfind(" (");
            if (ParseColumnName(name, plain)) {
                column = {static_cast<Kind>(plain.kind), plain.slot};
            } else if (open != std::string::npos && name.back() == ')') {
                const std::string unit = name.substr(open + 2, name.size() - open - 3);
                const Kind kind = unit == "\xC2\xB0" "C" ? Kind::Temperature
                                  : unit == "V"            ? Kind::Voltage
                                  : unit == "RPM"          ? Kind::Fan
                                                           : static_cast<Kind>(-1);
                if (static_cast<int>(kind) < 0) {
                    Fail("column '" + hwtools::QuoteLine(name) + "' has the unit '" + hwtools::QuoteLine(unit) +
                         "'; the units are \xC2\xB0" "C, V and RPM");
                }
                const int slot = slots[static_cast<int>(kind)]++;
                if (slot >= HWSENSORS_SLOTS_PER_KIND) {
                    Fail("more than 32 columns of one kind");
                }
                column = {kind, slot};
            } else {
                Fail("unknown column '" + hwtools::QuoteLine(name) + "' (" + ColumnHelp +
                     ", or 'Name (unit)' columns after a time column)");
            }
            for (const Column& c : columns_) {
                if (c.kind == column.kind && c.slot == column.slot) {
                    Fail("column '" + hwtools::QuoteLine(name) + "' appears twice");
                }
            }
            columns_.push_back(column);
        }
        if (columns_.empty()) {
            Fail("a header without sensor columns");
        }
    }
    if (columns_.empty()) {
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

void Replay::Rewind() {
    reader_.Rewind();
    std::string line;
    // Past the header again.
    while (reader_.Next(line)) {
        const std::string trimmed = Trim(reader_.LineNumber() == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0
                                             ? line.substr(3)
                                             : line);
        if (!trimmed.empty() && trimmed[0] != '#') {
            break;
        }
    }
    firstTime_ = -1;
}

bool Replay::ReadRow(Frame& frame, double& atMs) {
    std::string line;
    for (;;) {
        if (!reader_.Next(line)) {
            return false;
        }
        const std::string trimmed = Trim(line);
        if (trimmed.empty() || trimmed[0] == '#') {
            continue;
        }
        std::vector<std::string> fields = hwtools::SplitCsv(trimmed);
        const std::size_t expected = columns_.size() + (timeColumn_ ? 1 : 0);
        if (fields.size() != expected) {
            Fail("expected " + std::to_string(expected) + " values, found " + std::to_string(fields.size()) +
                 " in '" + hwtools::QuoteLine(trimmed) + "'");
        }
        atMs = -1;
        std::size_t first = 0;
        if (timeColumn_) {
            const auto time = hwtools::ParseUtcTime(Trim(fields[0]));
            if (!time) {
                Fail("'" + hwtools::QuoteLine(Trim(fields[0])) + "' is not a time such as 2026-01-31T12:00:00.000Z");
            }
            if (firstTime_ < 0) {
                firstTime_ = *time;
            }
            atMs = *time - firstTime_;
            first = 1;
        }
        frame = Frame{};
        for (std::size_t i = first; i < fields.size(); ++i) {
            const std::string field = Trim(fields[i]);
            const auto value = hwtools::ParseNumber(field);
            if (!value) {
                Fail("'" + hwtools::QuoteLine(field) + "' is not a number");
            }
            const Column& c = columns_[i - first];
            Put(frame, sensorfeed::Column{static_cast<sensorfeed::Kind>(c.kind), c.slot}, *value);
        }
        return true;
    }
}

bool Replay::Next(Frame& frame, double& atMs) { return ReadRow(frame, atMs); }

}  // namespace sensorfeed
