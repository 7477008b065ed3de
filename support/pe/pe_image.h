// Reads a PE file's headers, export table and import table from its bytes,
// without loading it and without the platform's headers, so that the same
// parser serves the tools, the tests, the benchmark and the fuzzer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hwsupport {

inline constexpr std::uint16_t PeMachineI386 = 0x014C;
inline constexpr std::uint16_t PeMachineAmd64 = 0x8664;
inline constexpr std::uint16_t PeFileDll = 0x2000;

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

// Throws std::runtime_error for anything that is no well-formed PE image;
// never reads outside `bytes`, whatever they hold, and copies no more bytes
// of names than `bytes` has.
PeImage ParsePeImage(const std::string& bytes);

// ParsePeImage of a file's bytes; throws std::runtime_error when the file
// cannot be read.
PeImage ReadPeImage(const std::string& path);

// The machine field of the file header, from the first bytes of a file (4 KB
// hold the headers of every image), or 0 when they are no PE image.
std::uint16_t PeMachine(const std::string& head);

}  // namespace hwsupport
