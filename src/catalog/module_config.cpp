#include "catalog/module_config.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "catalog/number_text.h"

namespace hwsensors {
namespace {

// The longest path the wide file functions take, in characters.
constexpr DWORD LongestPath = 32768;
// Room in front of the module's path for the "\\?\UNC\" form.
constexpr std::size_t PrefixRoom = 8;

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

bool HasNonAscii(const unsigned char* bytes, std::size_t n) noexcept {
    for (std::size_t i = 0; i < n; ++i) {
        if (bytes[i] >= 0x80) {
            return true;
        }
    }
    return false;
}

wchar_t* Widen(UINT codePage, DWORD flags, const unsigned char* bytes, std::size_t n,
               std::size_t& length) noexcept {
    const char* from = reinterpret_cast<const char*>(bytes);
    const int count = MultiByteToWideChar(codePage, flags, from, static_cast<int>(n), nullptr, 0);
    if (count <= 0) {
        return nullptr;
    }
    auto* text = static_cast<wchar_t*>(std::malloc(static_cast<std::size_t>(count) * sizeof(wchar_t)));
    if (text == nullptr) {
        return nullptr;
    }
    length = static_cast<std::size_t>(
        MultiByteToWideChar(codePage, flags, from, static_cast<int>(n), text, count));
    return text;
}

// The file's text as UTF-16. A byte-order mark decides first, as it does for
// the platform's reader; without one, a file that is valid UTF-8 and not
// plain ASCII is UTF-8 (what today's editors save), and anything else is in
// the ANSI code page, exactly as the platform reads it.
wchar_t* Decode(const unsigned char* bytes, std::size_t n, std::size_t& length, ConfigEncoding& encoding) noexcept {
    length = 0;
    encoding = ConfigEncoding::Utf16;
    if (n >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF))) {
        const bool swap = bytes[0] == 0xFE;
        const std::size_t count = (n - 2) / 2;  // an odd last byte is no character
        auto* text = static_cast<wchar_t*>(std::malloc((count + 1) * sizeof(wchar_t)));
        if (text == nullptr) {
            return nullptr;
        }
        for (std::size_t i = 0; i < count; ++i) {
            const unsigned lo = bytes[2 + 2 * i + (swap ? 1 : 0)];
            const unsigned hi = bytes[2 + 2 * i + (swap ? 0 : 1)];
            text[i] = static_cast<wchar_t>(lo | (hi << 8));
        }
        length = count;
        return text;
    }
    encoding = ConfigEncoding::Utf8;
    if (n >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
        return n == 3 ? nullptr : Widen(CP_UTF8, 0, bytes + 3, n - 3, length);
    }
    encoding = ConfigEncoding::Ansi;
    if (n == 0) {
        return nullptr;
    }
    if (HasNonAscii(bytes, n)) {
        std::size_t utf8Length = 0;
        if (wchar_t* text = Widen(CP_UTF8, MB_ERR_INVALID_CHARS, bytes, n, utf8Length)) {
            length = utf8Length;
            encoding = ConfigEncoding::Utf8;
            return text;
        }
    }
    return Widen(CP_ACP, 0, bytes, n, length);
}

// The whole file, or nothing. The file stays open to editors meanwhile: an
// editor saving it must never find it locked by a host.
unsigned char* ReadWholeFile(const wchar_t* path, std::size_t& size, DWORD& error) noexcept {
    size = 0;
    error = 0;
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = GetLastError();
        return nullptr;
    }
    unsigned char* bytes = nullptr;
    LARGE_INTEGER fileSize{};
    // The conversions count in int; a configuration file never comes near.
    if (GetFileSizeEx(file, &fileSize) && fileSize.QuadPart >= 0 && fileSize.QuadPart < INT_MAX / 2) {
        const auto want = static_cast<std::size_t>(fileSize.QuadPart);
        bytes = static_cast<unsigned char*>(std::malloc(want + 1));
        std::size_t got = 0;
        while (bytes != nullptr && got < want) {
            DWORD chunk = 0;
            if (!ReadFile(file, bytes + got, static_cast<DWORD>(want - got), &chunk, nullptr)) {
                error = GetLastError();
                std::free(bytes);
                bytes = nullptr;
            } else if (chunk == 0) {
                break;  // cut shorter meanwhile: what is there is the file
            } else {
                got += chunk;
            }
        }
        size = got;
        if (bytes == nullptr && error == 0) {
            error = ERROR_NOT_ENOUGH_MEMORY;
        }
    } else {
        error = ERROR_FILE_TOO_LARGE;
    }
    CloseHandle(file);
    return bytes;
}

// ANSI text of at most ConfigValueSize - 1 bytes. Characters the code page
// lacks become "?" rather than a look-alike, so a name never silently turns
// into another; if the text needs more bytes than fit, whole characters go
// from its end.
void ToAnsi(const wchar_t* wide, std::size_t n, char (&out)[ConfigValueSize]) noexcept {
    const UINT codePage = GetACP();
    const DWORD flags = codePage == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
    int written = 0;
    while (n > 0) {
        written = WideCharToMultiByte(codePage, flags, wide, static_cast<int>(n), out,
                                      static_cast<int>(ConfigValueSize - 1), nullptr, nullptr);
        if (written > 0) {
            break;
        }
        --n;
        if (n > 0 && wide[n - 1] >= 0xD800 && wide[n - 1] < 0xDC00) {
            --n;  // never half a surrogate pair
        }
    }
    out[n > 0 ? written : 0] = '\0';
}

std::size_t Utf8SequenceLength(unsigned char lead) noexcept {
    if (lead >= 0xF0) {
        return 4;
    }
    if (lead >= 0xE0) {
        return 3;
    }
    return lead >= 0xC0 ? 2 : 1;
}

}  // namespace

ModuleConfig::ModuleConfig(HMODULE module) noexcept {
    auto* buffer = static_cast<wchar_t*>(std::malloc((PrefixRoom + LongestPath) * sizeof(wchar_t)));
    if (buffer == nullptr) {
        return;
    }
    wchar_t* path = buffer + PrefixRoom;
    const DWORD length = GetModuleFileNameW(module, path, LongestPath);
    // A zero result is a failure; a full buffer means the path was cut, and a
    // cut path names some other file.
    if (length != 0 && length < LongestPath && ReplaceExtension(path, LongestPath, L".cfg")) {
        // A path beyond MAX_PATH opens only in its "\\?\" form.
        if (std::wcslen(path) >= MAX_PATH && std::wcsncmp(path, L"\\\\?\\", 4) != 0) {
            if (std::wcsncmp(path, L"\\\\", 2) == 0) {
                path -= 6;
                std::memcpy(path, L"\\\\?\\UNC", 7 * sizeof(wchar_t));  // keeps the second "\"
            } else {
                path -= 4;
                std::memcpy(path, L"\\\\?\\", 4 * sizeof(wchar_t));
            }
        }
        Load(path);
    }
    std::free(buffer);
}

ModuleConfig::ModuleConfig(const wchar_t* path) noexcept { Load(path); }

ModuleConfig::~ModuleConfig() { std::free(text_); }

void ModuleConfig::Load(const wchar_t* path) noexcept {
    std::size_t size = 0;
    unsigned char* bytes = ReadWholeFile(path, size, openError_);
    if (bytes == nullptr) {
        IndexProfile(nullptr, 0, index_);
        return;
    }
    text_ = Decode(bytes, size, length_, encoding_);
    std::free(bytes);
    if (text_ == nullptr) {
        length_ = 0;
    }
    IndexProfile(text_, length_, index_);
}

void ModuleConfig::ReadText(SourceKind kind, unsigned key, const char* fallback,
                            char (&out)[ConfigValueSize]) const noexcept {
    const auto section = static_cast<unsigned>(kind);
    const ProfileValue value =
        section < SectionCount && key < KeysPerSection ? index_.values[section][key] : ProfileValue{nullptr, 0};
    // Defaults are the module's own ASCII texts.
    wchar_t wideFallback[32];
    std::size_t i = 0;
    for (; i + 1 < sizeof wideFallback / sizeof wideFallback[0] && fallback[i] != '\0'; ++i) {
        wideFallback[i] = static_cast<unsigned char>(fallback[i]);
    }
    wideFallback[i] = 0;
    wchar_t wide[ConfigValueSize];
    const std::size_t n = CopyProfileValue(value, wideFallback, wide, ConfigValueSize);
    ToAnsi(wide, n, out);
}

float ModuleConfig::ReadNumber(SourceKind kind, unsigned key, const char* fallback) const noexcept {
    char text[ConfigValueSize];
    ReadText(kind, key, fallback, text);
    return static_cast<float>(ParseNumberText(text));
}

KindLimits ModuleConfig::ReadKindLimits(SourceKind kind) const noexcept {
    const KindInfo& traits = InfoOf(kind);
    KindLimits limits{};
    limits.minLimit = ReadNumber(kind, 0, traits.minLimitDefault);
    limits.maxLimit = ReadNumber(kind, 1, traits.maxLimitDefault);
    limits.gridDim = ReadNumber(kind, 2, traits.gridDimDefault);
    return limits;
}

void ModuleConfig::ReadSensorName(SourceKind kind, unsigned slot, char (&name)[ConfigValueSize]) const noexcept {
    char key[32];
    MakeNameKey(InfoOf(kind).nameKeyPrefix, slot, key);
    ReadText(kind, LimitKeyCount + slot, key, name);
}

void CutAnsiText(const char* text, char* out, std::size_t maxBytes) noexcept {
    const bool utf8 = GetACP() == CP_UTF8;
    std::size_t i = 0;
    while (text[i] != '\0') {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t width = utf8 ? Utf8SequenceLength(lead) : (IsDBCSLeadByte(lead) ? 2 : 1);
        for (std::size_t k = 1; k < width; ++k) {
            if (text[i + k] == '\0') {
                width = k;  // a broken tail is taken as it is
                break;
            }
        }
        if (i + width > maxBytes) {
            break;
        }
        for (std::size_t k = 0; k < width; ++k) {
            out[i + k] = text[i + k];
        }
        i += width;
    }
    out[i] = '\0';
}

}  // namespace hwsensors
