// Reader of the optional configuration file beside the module.
//
// The file is the module's own path with the extension ".cfg", in the Windows
// profile format, read one value at a time through the platform's profile
// reader so that its rules (defaults for anything missing, case-blind names,
// values cut to the buffer) are exactly the platform's.
#pragma once

#include <windows.h>

#include <cstddef>

#include "catalog/source_kind.h"

namespace hwsensors {

struct KindLimits {
    float minLimit;
    float maxLimit;
    float gridDim;
};

inline constexpr std::size_t ConfigValueSize = 256;

class ModuleConfig {
public:
    explicit ModuleConfig(HMODULE module) noexcept;

    KindLimits ReadKindLimits(SourceKind kind) const noexcept;

    // Fills `name` with the sensor's configured name, or its key when the file
    // has none; at most ConfigValueSize - 1 characters, always terminated.
    void ReadSensorName(SourceKind kind, unsigned slot, char (&name)[ConfigValueSize]) const noexcept;

private:
    void ReadText(const char* section, const char* key, const char* fallback,
                  char (&out)[ConfigValueSize]) const noexcept;
    float ReadNumber(const char* section, const char* key, const char* fallback) const noexcept;

    // PathRenameExtensionA assumes a MAX_PATH buffer.
    char path[MAX_PATH];
    // False when the module's path could not be worked out in full; every
    // value then keeps its default.
    bool pathValid;
};

}  // namespace hwsensors
