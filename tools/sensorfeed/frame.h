// One set of readings, as a feed publishes it. Platform-neutral.
#pragma once

#include <vector>

namespace sensorfeed {

// Readings in the host's units: degrees Celsius, volts, RPM. The number of
// values of a kind is the count published for it.
struct Frame {
    std::vector<double> temps;
    std::vector<double> volts;
    std::vector<double> fans;
};

}  // namespace sensorfeed
