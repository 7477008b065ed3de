/*
 * Turns the lines of a recording into frames of readings. Header takes lines until it returns
 * true; by then it has fixed the kind and slot of each field and whether a time field leads. Row
 * relies on that: it splits each later line, matches its fields to the columns by position and
 * stores them through Put. A faulty line ends in a ReplayError, and the columns are never cleared,
 * so one ReplayFormat serves one header.
 */
#include "sensorfeed/replay_format.h"

#include <map>

#include "common/csv.h"
#include "common/numbers.h"
#include "common/text.h"
#include "hwsensors_block.h"

namespace sensorfeed {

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
            // Each slot has one spelling: "temp1" passes, "temp01" does not.
            if (digits.size() > 1 && digits[0] == '0') {
                return false;
            }
            const auto slot = hwtools::ParseInteger(digits, 0, HWSENSORS_SLOTS_PER_KIND - 1);
            // The sign is tested apart from the range, because "-0" has the value 0 and lies
            // within it.
            if (!slot || digits[0] == '-') {
                return false;
            }
            column = {p.kind, static_cast<int>(*slot)};
            return true;
        }
    }
    return false;
}

namespace {

std::vector<double>& ValuesOf(Frame& frame, Kind kind) {
    switch (kind) {
    case Kind::Temperature: return frame.temps;
    case Kind::Voltage: return frame.volts;
    case Kind::Fan: break;
    }
    return frame.fans;
}

}  // namespace

void Put(Frame& frame, const Column& column, double value) {
    std::vector<double>& values = ValuesOf(frame, column.kind);
    // Slot 2 in an empty kind gives {0, 0, value}; a lower slot set later is written in place and
    // never shrinks the vector.
    if (values.size() <= static_cast<std::size_t>(column.slot)) {
        values.resize(static_cast<std::size_t>(column.slot) + 1, 0.0);
    }
    values[static_cast<std::size_t>(column.slot)] = value;
}

const char* const ColumnHelp = "columns are temp0..temp31, volt0..volt31 and fan0..fan31";

std::string Trim(const std::string& s) {
    // The carriage return is included for files with Windows line ends, read without their line
    // feed.
    const auto begin = s.find_first_not_of(" \t\r");
    if (begin == std::string::npos) {
        return {};
    }
    const auto end = s.find_last_not_of(" \t\r");
    return s.substr(begin, end - begin + 1);
}

bool ReplayFormat::Header(std::string line, bool firstLine) {
    // A UTF-8 byte order mark would otherwise stick to the first name, and "time" would not be
    // recognised.
    if (firstLine && line.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        line.erase(0, 3);
    }
    const std::string trimmed = Trim(line);
    if (trimmed.empty() || trimmed[0] == '#') {
        return false;
    }
    std::vector<std::string> fields = hwtools::SplitCsv(trimmed);
    std::size_t first = 0;
    if (Trim(fields[0]) == "time") {
        timeColumn_ = true;
        first = 1;
    }
    std::map<int, int> slots;  // per kind, the next slot of a "Name (unit)" column
    for (std::size_t i = first; i < fields.size(); ++i) {
        const std::string name = Trim(fields[i]);
        Column column{};
        const std::size_t open = name.rfind(" (");
        if (ParseColumnName(name, column)) {
        } else if (open != std::string::npos && name.back() == ')') {
            // Takes what stands between the last " (" and the closing bracket: "+12V (V)" has 8
            // bytes with the " (" at 4, so 8 - 4 - 3 = 1 byte, "V".
            const std::string unit = name.substr(open + 2, name.size() - open - 3);
            const int kind = hwtools::KindOfUnit(unit);
            if (kind < 0) {
                throw ReplayError{"column '" + hwtools::QuoteLine(name) + "' has the unit '" + hwtools::QuoteLine(unit) +
                                  "'; the units are \xC2\xB0" "C, V and RPM"};
            }
            // Each kind counts from 0 in column order: two °C columns and a V column become temp0,
            // temp1 and volt0.
            const int slot = slots[kind]++;
            if (slot >= HWSENSORS_SLOTS_PER_KIND) {
                throw ReplayError{"more than 32 columns of one kind"};
            }
            // The cast holds only while KindOfUnit numbers the kinds in the order of Kind.
            column = {static_cast<Kind>(kind), slot};
        } else {
            throw ReplayError{"unknown column '" + hwtools::QuoteLine(name) + "' (" + ColumnHelp +
                              ", or 'Name (unit)' columns after a time column)"};
        }
        // Also catches a clash between the two forms: in "temp0,CPU (°C)" both columns claim
        // temperature slot 0.
        for (const Column& c : columns_) {
            if (c.kind == column.kind && c.slot == column.slot) {
                throw ReplayError{"column '" + hwtools::QuoteLine(name) + "' appears twice"};
            }
        }
        columns_.push_back(column);
    }
    if (columns_.empty()) {
        throw ReplayError{"a header without sensor columns"};
    }
    return true;
}

bool ReplayFormat::Row(const std::string& line, Frame& frame, double& atMs) {
    const std::string trimmed = Trim(line);
    if (trimmed.empty() || trimmed[0] == '#') {
        return false;
    }
    std::vector<std::string> fields = hwtools::SplitCsv(trimmed);
    const std::size_t expected = columns_.size() + (timeColumn_ ? 1 : 0);
    // Must come before the loop, which indexes columns_ by field position.
    if (fields.size() != expected) {
        throw ReplayError{"expected " + std::to_string(expected) + " values, found " + std::to_string(fields.size()) +
                          " in '" + hwtools::QuoteLine(trimmed) + "'"};
    }
    atMs = -1;
    std::size_t first = 0;
    if (timeColumn_) {
        const auto time = hwtools::ParseUtcTime(Trim(fields[0]));
        if (!time) {
            throw ReplayError{"'" + hwtools::QuoteLine(Trim(fields[0])) + "' is not a time such as 2026-01-31T12:00:00.000Z"};
        }
        // The first row sets the zero point, which stays for the object's life, so rows read again
        // get the same times.
        if (firstTime_ < 0) {
            firstTime_ = *time;
        }
        atMs = *time - firstTime_;
        first = 1;
    }
    // Starts from an empty frame, so nothing the caller's frame held before survives.
    frame = Frame{};
    for (std::size_t i = first; i < fields.size(); ++i) {
        const std::string field = Trim(fields[i]);
        const auto value = hwtools::ParseNumber(field);
        if (!value) {
            throw ReplayError{"'" + hwtools::QuoteLine(field) + "' is not a number"};
        }
        Put(frame, columns_[i - first], *value);
    }
    return true;
}

}  // namespace sensorfeed
