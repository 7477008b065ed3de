#include "catalog/module_config.h"

#include <shlwapi.h>

#include "catalog/number_text.h"

namespace hwsensors {
namespace {

void CopyTruncated(const char* from, char (&to)[ConfigValueSize]) noexcept {
    std::size_t i = 0;
    for (; i + 1 < ConfigValueSize && from[i] != '\0'; ++i) {
        to[i] = from[i];
    }
    to[i] = '\0';
}

// "Temp" and 7 make "Temp7": plain decimal, no leading zeros.
void MakeNameKey(const char* prefix, unsigned slot, char (&key)[32]) noexcept {
    std::size_t n = 0;
    while (prefix[n] != '\0' && n < 20) {
        key[n] = prefix[n];
        ++n;
    }
    char reversed[10];
    std::size_t digits = 0;
    do {
        reversed[digits++] = static_cast<char>('0' + slot % 10);
        slot /= 10;
    } while (slot != 0);
    while (digits > 0) {
        key[n++] = reversed[--digits];
    }
    key[n] = '\0';
}

}  // namespace

ModuleConfig::ModuleConfig(HMODULE module) noexcept : path{}, pathValid(false) {
    const DWORD length = GetModuleFileNameA(module, path, MAX_PATH);
    // A zero result is a failure; a full buffer means the path was cut, and a
    // cut path names some other file.
    if (length == 0 || length >= MAX_PATH) {
        path[0] = '\0';
        return;
    }
    if (!PathRenameExtensionA(path, ".cfg")) {
        path[0] = '\0';
        return;
    }
    pathValid = true;
}

void ModuleConfig::ReadText(const char* section, const char* key, const char* fallback,
                            char (&out)[ConfigValueSize]) const noexcept {
    if (!pathValid) {
        // Never hand the profile reader an empty or partial path: given a bare
        // name it would read a file of that name in the Windows folder.
        CopyTruncated(fallback, out);
        return;
    }
    GetPrivateProfileStringA(section, key, fallback, out, ConfigValueSize, path);
}

float ModuleConfig::ReadNumber(const char* section, const char* key,
                               const char* fallback) const noexcept {
    char text[ConfigValueSize];
    ReadText(section, key, fallback, text);
    return static_cast<float>(ParseNumberText(text));
}

KindLimits ModuleConfig::ReadKindLimits(SourceKind kind) const noexcept {
    const KindTraits& traits = TraitsOf(kind);
    KindLimits limits{};
    limits.minLimit = ReadNumber(traits.section, "MIN_LIMIT", traits.minLimitDefault);
    limits.maxLimit = ReadNumber(traits.section, "MAX_LIMIT", traits.maxLimitDefault);
    limits.gridDim = ReadNumber(traits.section, "GRID_DIM", traits.gridDimDefault);
    return limits;
}

void ModuleConfig::ReadSensorName(SourceKind kind, unsigned slot,
                                  char (&name)[ConfigValueSize]) const noexcept {
    const KindTraits& traits = TraitsOf(kind);
    char key[32];
    MakeNameKey(traits.nameKeyPrefix, slot, key);
    ReadText(traits.section, key, key, name);
}

}  // namespace hwsensors
