// sensorhost config init and config check: a starter configuration file from
// the live sensors, and a check that reads a file exactly as the module does
// (with the module's own reader and number grammar) and says what it finds.
#pragma once

#include <string>
#include <vector>

#include "sensorhost/render.h"

namespace sensorhost {

// The configuration file the module at `modulePath` reads (UTF-8 paths).
std::string ConfigPathForModule(const std::string& modulePath);

// The configuration key of each source: Temp0.., VIN0.., FAN0.., told by
// the source's unit and its place among the sources of its kind.
std::vector<std::string> ConfigKeys(const std::vector<Source>& sources);

// Writes a starter file to `path` that lists every section with every limit
// and its default, and every source by its key with its reading now, and
// that changes nothing until edited. Refuses an existing file unless
// `force`. Returns the tool's exit code; says what it did.
int ConfigInit(const std::string& path, bool force, const std::vector<Source>& sources,
               const std::vector<double>& values);

struct CheckOptions {
    bool show = false;  // also print every value the module reads
    // The slots the producer publishes now, per kind, or -1 when unknown.
    int published[3] = {-1, -1, -1};
};

// Checks the file at `path`; prints "FILE:LINE: message" for every finding
// and a summary. Returns 0 when clean, 1 with findings or when the file
// cannot be read.
int ConfigCheck(const std::string& path, const CheckOptions& options);

}  // namespace sensorhost
