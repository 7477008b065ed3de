// sensorhost config init and config check: a starter configuration file from
// the live sensors, and a check that reads a file exactly as the module does
// (with the module's own reader and number grammar) and says what it finds.
#pragma once

#include <string>
#include <vector>

#include "sensorhost/core/clock.h"
#include "sensorhost/core/json.h"
#include "sensorhost/core/source.h"

namespace sensorhost {

// The configuration key of each source, in their order.
std::vector<std::string> ConfigKeys(const std::vector<Source>& sources);

// Writes a starter file to `path` (UTF-8, CR LF) that lists every section
// with every limit and its default, and every source by its key with its
// reading now, and that changes nothing until edited. To a file that exists
// it adds the sources it lacks, in the section the module reads, in the
// file's own encoding and line ends, and keeps every line it has; with
// `force` it keeps a copy (path.bak, path.bak2, ...) and writes the starter
// file in its place. Says what it did. Returns the tool's exit code; throws
// hwtools::InputError for a file it cannot read or add to safely, and
// std::runtime_error when writing fails (the file then is as it was).
int ConfigInit(const std::string& path, bool force, const std::vector<Source>& sources,
               const std::vector<double>& values);

struct CheckOptions {
    bool show = false;  // also print every value the module reads
    bool gnu = false;   // FILE:LINE: message on every line, not the path once
    // The slots the producer publishes now, per kind, or -1 when unknown.
    int published[3] = {-1, -1, -1};
    // For a file that is not there: the command that writes one, said as
    // the way on.
    std::string init;
};

// Checks the file at `path`; prints "FILE:LINE: message" for every finding
// and a summary. Returns 0 when clean, 1 with findings, also when its output
// closes early ("| head"). Throws hwtools::InputError (exit 6) when the
// module would read no file there: none, a folder, one it cannot read or
// decode, or one larger than hwsensors::MaxConfigFileBytes.
int ConfigCheck(const std::string& path, const CheckOptions& options);

}  // namespace sensorhost
