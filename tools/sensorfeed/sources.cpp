#include "sensorfeed/sources.h"

#include <cmath>

#include "common/args.h"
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

std::vector<Frame> LoadReplay(const std::string& path) {
    std::string text;
    if (!hwtools::ReadFileBytes(path, text)) {
        throw hwtools::UsageError{"cannot open '" + path + "'"};
    }
    std::vector<Column> columns;
    std::vector<Frame> frames;
    int lineNumber = 0;
    auto fail = [&](const std::string& message) {
        throw hwtools::UsageError{path + ":" + std::to_string(lineNumber) + ": " + message};
    };
    for (std::string line : hwtools::SplitLines(text)) {
        ++lineNumber;
        if (lineNumber == 1 && line.size() >= 3 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) {
            line.erase(0, 3);
        }
        const std::string trimmed = Trim(line);
        if (trimmed.empty() || trimmed[0] == '#') {
            continue;
        }
        std::vector<std::string> fields = hwtools::SplitFields(trimmed, ',');
        for (std::string& field : fields) {
            field = Trim(field);
        }
        if (columns.empty()) {
            for (const std::string& name : fields) {
                Column column{};
                if (!ParseColumnName(name, column)) {
                    fail("unknown column '" + name + "' (" + ColumnHelp + ")");
                }
                for (const Column& c : columns) {
                    if (c.kind == column.kind && c.slot == column.slot) {
                        fail("column '" + name + "' appears twice");
                    }
                }
                columns.push_back(column);
            }
            continue;
        }
        if (fields.size() != columns.size()) {
            fail("expected " + std::to_string(columns.size()) + " values, found " +
                 std::to_string(fields.size()));
        }
        Frame frame;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            const auto value = hwtools::ParseNumber(fields[i]);
            if (!value) {
                fail("'" + fields[i] + "' is not a number");
            }
            Put(frame, columns[i], *value);
        }
        frames.push_back(std::move(frame));
    }
    if (columns.empty()) {
        throw hwtools::UsageError{path + ": no header row"};
    }
    if (frames.empty()) {
        throw hwtools::UsageError{path + ": no rows of values after the header"};
    }
    return frames;
}

}  // namespace sensorfeed
