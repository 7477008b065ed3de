// Reads the export and import tables of a PE file from disk, without loading it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hwtest {

struct PeExport {
    std::string name;
    std::uint32_t ordinal;
};

struct PeImage {
    std::uint16_t machine = 0;
    std::uint16_t characteristics = 0;
    std::uint32_t exportedFunctions = 0;  // entries in the export address table
    std::vector<PeExport> exports;        // the named ones
    std::vector<std::string> imports;     // DLL names, as written in the file
    std::vector<std::vector<std::string>> importedNames;  // per DLL: functions, or "#ordinal"
};

PeImage ReadPeImage(const std::string& path);

}  // namespace hwtest
