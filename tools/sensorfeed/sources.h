// Where the producer's frames come from: a simulated machine, fixed values
// from the command line, or a CSV recording.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sensorfeed/feed_block.h"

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

// A header row of columns temp0.., volt0.., fan0.., then one row of values
// per interval. Throws hwtools::UsageError naming the file and line.
std::vector<Frame> LoadReplay(const std::string& path);

}  // namespace sensorfeed
