// Where the producer's frames come from: a simulated machine, fixed values
// from the command line, or a CSV recording.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/files.h"
#include "sensorfeed/feed_block.h"
#include "sensorfeed/replay_format.h"

namespace sensorfeed {

// A plausible desktop: 6 temperatures, 7 voltages (negative rails among them)
// and 3 fans, following a 30-second load cycle with a little noise.
class DemoMachine {
public:
    explicit DemoMachine(std::uint32_t seed = 1) : state_(seed) {}
    Frame At(double seconds);

private:
    double Noise(double amplitude);
    std::uint32_t state_;
};

// "temp0=45.5 volt2=-12 fan1=2400": values in the host's units; each kind's
// count is one past the highest slot given. Throws hwtools::UsageError.
Frame ParseAssignments(const std::vector<std::string>& assignments);

// A recording to replay, read as it plays, so that its size does not matter.
// Two forms of header are understood:
//   temp0,volt2,fan1              columns by kind and slot
//   time,CPU (°C),+12V (V),...    what "sensorhost sample --format csv"
//                                 writes: a time column, then one column per
//                                 source in catalogue order, its kind told by
//                                 the unit in brackets
// With a time column, rows carry their recorded pace.
class Replay {
public:
    // Opens the file and checks every row; throws hwtools::UsageError naming
    // the file and line of the first fault.
    void Open(const std::string& path);
    // The next row, or false after the last. `atMs` is the row's time after
    // the first row's, or -1 without a time column.
    bool Next(Frame& frame, double& atMs);
    void Rewind();
    bool HasTime() const { return format_.HasTime(); }
    long Rows() const { return rows_; }

private:
    bool SkipToRows();
    bool ReadRow(Frame& frame, double& atMs);
    [[noreturn]] void Fail(const std::string& message) const;

    std::string path_;
    hwtools::LineReader reader_;
    ReplayFormat format_;
    long rows_ = 0;
};

}  // namespace sensorfeed
