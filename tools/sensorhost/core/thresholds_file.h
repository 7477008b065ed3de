// The thresholds that users keep in the configuration file beside the
// module, as the live commands read them.
#pragma once

#include <string>

#include "common/thresholds.h"

namespace sensorhost {

struct ThresholdsFile {
    std::string path;      // the configuration file, UTF-8
    bool present = false;  // false: no file there (no rules, nothing wrong)
    hwtools::ThresholdSection section;
};

// Reads the [Thresholds] section of the file that the module at `modulePath`
// reads, decoded as the module decodes it. Throws hwtools::InputError
// (exit 6) for a file that is there but cannot be read, or that the module
// would not read (larger than its cap).
ThresholdsFile ReadThresholdsFile(const std::string& modulePath);

}  // namespace sensorhost
