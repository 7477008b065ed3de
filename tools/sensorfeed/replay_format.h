// The CSV forms that sensorfeed replays, line by line. Platform-neutral, so
// that it can be fuzzed natively; the file itself is read by Replay.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "sensorfeed/frame.h"

namespace sensorfeed {

enum class Kind { Temperature, Voltage, Fan };

struct Column {
    Kind kind;
    int slot;
};

// "volt12" -> {Voltage, 12}; false for anything else.
bool ParseColumnName(const std::string& name, Column& column);
// Sets the column's value in the frame, growing its kind to the slot.
void Put(Frame& frame, const Column& column, double value);
std::string Trim(const std::string& s);
extern const char* const ColumnHelp;

// A fault in a line of a recording; the reader adds the file and line.
struct ReplayError {
    std::string message;
};

// The header and rows of a recording. Two forms of header are understood:
//   temp0,volt2,fan1              columns by kind and slot
//   time,CPU (°C),+12V (V),...    what "sensorhost sample --format csv"
//                                 writes: a time column, then one column per
//                                 source in catalogue order, its kind told by
//                                 the unit in brackets
class ReplayFormat {
public:
    // Reads a line before the header: false for a blank or comment line,
    // true once the line was the header. Throws ReplayError.
    bool Header(std::string line, bool firstLine);
    // Reads a line after the header: false for a blank or comment line,
    // true with the row's frame and its time after the first row's (-1
    // without a time column). Throws ReplayError.
    bool Row(const std::string& line, Frame& frame, double& atMs);
    bool HasTime() const { return timeColumn_; }

private:
    std::vector<Column> columns_;
    bool timeColumn_ = false;
    double firstTime_ = -1;
};

}  // namespace sensorfeed
