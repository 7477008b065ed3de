// Reader of the optional configuration file beside the module.
//
// The file is the module's own path with the extension ".cfg", in the Windows
// profile format. It is read once per catalogue build, in one pass, by the
// platform reader's rules (defaults for anything missing, case-blind names,
// the first of duplicates, values cut to 255 characters). Text arrives in the
// ANSI code page: a UTF-16 file (with its byte-order mark) and a UTF-8 file
// (with or without one) are converted, and characters the code page lacks
// become "?"; any other file is taken byte for byte.
//
// A file larger than MaxConfigFileBytes is not read at all: every value is
// its default. The build runs on a host's thread under the catalogue's lock,
// and no real configuration file comes near the cap (the fullest one, every
// limit and all 96 names, is some 3 KB); a file that large is some other
// file, and reading part of it would give the host whatever its first
// megabyte happens to say.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "catalog/profile_text.h"
#include "catalog/source_kind.h"

namespace hwsensors {

struct KindLimits {
    float minLimit;
    float maxLimit;
    float gridDim;
};

inline constexpr std::size_t ConfigValueSize = 256;
inline constexpr std::size_t MaxConfigFileBytes = 1024 * 1024;

// How the file's bytes were taken.
enum class ConfigEncoding : std::uint8_t { NoFile, Ansi, Utf8, Utf16 };

class ModuleConfig {
public:
    // Reads the file beside `module`. A file that cannot be found, opened or
    // read leaves every value at its default.
    explicit ModuleConfig(HMODULE module) noexcept;
    // Reads the file at `path`; for the tests and tools that must read a file
    // exactly as the module does.
    explicit ModuleConfig(const wchar_t* path) noexcept;
    // Decodes and indexes a file's bytes that a tool has read itself; the
    // cap applies as to a file.
    ModuleConfig(const unsigned char* bytes, std::size_t size) noexcept;
    ~ModuleConfig();
    ModuleConfig(const ModuleConfig&) = delete;
    ModuleConfig& operator=(const ModuleConfig&) = delete;

    KindLimits ReadKindLimits(SourceKind kind) const noexcept;

    // Fills `name` with the sensor's configured name, or its key when the file
    // has none; at most ConfigValueSize - 1 bytes, always terminated.
    void ReadSensorName(SourceKind kind, unsigned slot, char (&name)[ConfigValueSize]) const noexcept;

    // The text the module reads for a limit of the kind's section, or the
    // limit's default text when the file gives it none.
    void ReadLimitText(SourceKind kind, LimitKey key, char (&text)[ConfigValueSize]) const noexcept;

    // The file as the reader decoded it and its index, for tools that check
    // it line by line with the same reader.
    const wchar_t* Text() const noexcept { return text_; }
    std::size_t TextLength() const noexcept { return length_; }
    const ProfileIndex& Index() const noexcept { return index_; }
    ConfigEncoding Encoding() const noexcept { return encoding_; }
    // The system's error when the file could not be opened, read or decoded
    // (ERROR_FILE_TOO_LARGE beyond MaxConfigFileBytes), read at the call that
    // failed; 0 when it was read. Every value is then its default.
    DWORD ReadError() const noexcept { return readError_; }

private:
    void Load(const wchar_t* path) noexcept;
    void Take(const unsigned char* bytes, std::size_t size) noexcept;
    void CopyText(SourceKind kind, unsigned keyIndex, const char* fallback,
                  char (&out)[ConfigValueSize]) const noexcept;

    wchar_t* text_ = nullptr;  // the file decoded to UTF-16; owned
    std::size_t length_ = 0;
    ConfigEncoding encoding_ = ConfigEncoding::NoFile;
    DWORD readError_ = 0;
    ProfileIndex index_{};
};

// The text a limit has when the file gives none, from the table of kinds.
const char* LimitDefaultText(SourceKind kind, LimitKey key) noexcept;

// Cuts `text` to at most `maxBytes` bytes of the ANSI code page, never in the
// middle of a double-byte character, and terminates it; `out` holds
// maxBytes + 1 bytes.
void CutAnsiText(const char* text, char* out, std::size_t maxBytes) noexcept;

}  // namespace hwsensors
