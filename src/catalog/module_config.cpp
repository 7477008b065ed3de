#include "catalog/module_config.h"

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

// The text of `n` bytes in `codePage`, or null with the system's error (read
// at the call that failed) in `error`.
wchar_t* Widen(UINT codePage, DWORD flags, const unsigned char* bytes, std::size_t n, std::size_t& length,
               DWORD& error) noexcept {
    const char* from = reinterpret_cast<const char*>(bytes);
    const int count = MultiByteToWideChar(codePage, flags, from, static_cast<int>(n), nullptr, 0);
    if (count <= 0) {
        error = GetLastError();
        return nullptr;
    }
    auto* text = static_cast<wchar_t*>(std::malloc(static_cast<std::size_t>(count) * sizeof(wchar_t)));
    if (text == nullptr) {
        error = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    const int written = MultiByteToWideChar(codePage, flags, from, static_cast<int>(n), text, count);
    if (written <= 0) {
        error = GetLastError();
        std::free(text);
        return nullptr;
    }
    length = static_cast<std::size_t>(written);
    return text;
}

// The file's text as UTF-16, in `text` (null for a file without text). A
// byte-order mark decides first, as it does for the platform's reader;
// without one, a file that is valid UTF-8 and not plain ASCII is UTF-8 (what
// today's editors save), and anything else is in the ANSI code page, exactly
// as the platform reads it. Returns the system's error, 0 when decoded.
DWORD Decode(const unsigned char* bytes, std::size_t n, wchar_t*& text, std::size_t& length,
             ConfigEncoding& encoding) noexcept {
    text = nullptr;
    length = 0;
    DWORD error = 0;
    encoding = ConfigEncoding::Utf16;
    if (n >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF))) {
        const bool swap = bytes[0] == 0xFE;
        const std::size_t count = (n - 2) / 2;  // an odd last byte is no character
        text = static_cast<wchar_t*>(std::malloc((count + 1) * sizeof(wchar_t)));
        if (text == nullptr) {
            return ERROR_NOT_ENOUGH_MEMORY;
        }
        for (std::size_t i = 0; i < count; ++i) {
            const unsigned lo = bytes[2 + 2 * i + (swap ? 1 : 0)];
            const unsigned hi = bytes[2 + 2 * i + (swap ? 0 : 1)];
            text[i] = static_cast<wchar_t>(lo | (hi << 8));
        }
        length = count;
        return 0;
    }
    encoding = ConfigEncoding::Utf8;
    if (n >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
        if (n > 3) {
            text = Widen(CP_UTF8, 0, bytes + 3, n - 3, length, error);
        }
        return error;
    }
    encoding = ConfigEncoding::Ansi;
    if (n == 0) {
        return 0;
    }
    if (HasNonAscii(bytes, n)) {
        text = Widen(CP_UTF8, MB_ERR_INVALID_CHARS, bytes, n, length, error);
        if (text != nullptr) {
            encoding = ConfigEncoding::Utf8;
            return 0;
        }
        // Only text that is not UTF-8 is taken as ANSI; running out of
        // memory on the way is a failure, not a verdict on the text.
        if (error != ERROR_NO_UNICODE_TRANSLATION) {
            return error;
        }
        error = 0;
    }
    text = Widen(CP_ACP, 0, bytes, n, length, error);
    return error;
}

// The whole file, or nothing: null with the system's error (read at the
// call that failed) in `error`. The file stays open to editors meanwhile: an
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
    if (!GetFileSizeEx(file, &fileSize)) {
        error = GetLastError();
    } else if (fileSize.QuadPart < 0 || static_cast<unsigned long long>(fileSize.QuadPart) > MaxConfigFileBytes) {
        error = ERROR_FILE_TOO_LARGE;
    } else {
        const auto want = static_cast<std::size_t>(fileSize.QuadPart);
        bytes = static_cast<unsigned char*>(std::malloc(want + 1));
        if (bytes == nullptr) {
            error = ERROR_NOT_ENOUGH_MEMORY;
        }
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

ModuleConfig::ModuleConfig(const unsigned char* bytes, std::size_t size) noexcept {
    if (size > MaxConfigFileBytes) {
        readError_ = ERROR_FILE_TOO_LARGE;
        IndexProfile(nullptr, 0, index_);
        return;
    }
    Take(bytes, size);
}

ModuleConfig::~ModuleConfig() { std::free(text_); }

void ModuleConfig::Load(const wchar_t* path) noexcept {
    std::size_t size = 0;
    unsigned char* bytes = ReadWholeFile(path, size, readError_);
    if (bytes == nullptr) {
        IndexProfile(nullptr, 0, index_);
        return;
    }
    Take(bytes, size);
    std::free(bytes);
}

void ModuleConfig::Take(const unsigned char* bytes, std::size_t size) noexcept {
    readError_ = Decode(bytes, size, text_, length_, encoding_);
    if (readError_ != 0) {
        // Half a file is no file: every value keeps its default.
        std::free(text_);
        text_ = nullptr;
        length_ = 0;
    }
    IndexProfile(text_, length_, index_);
}

void ModuleConfig::CopyText(SourceKind kind, unsigned keyIndex, const char* fallback,
                            char (&out)[ConfigValueSize]) const noexcept {
    const auto section = static_cast<unsigned>(kind);
    const ProfileValue value = section < SectionCount && keyIndex < KeysPerSection ? index_.values[section][keyIndex]
                                                                                   : ProfileValue{nullptr, 0, 0};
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

const char* LimitDefaultText(SourceKind kind, LimitKey key) noexcept {
    const KindInfo& traits = InfoOf(kind);
    switch (key) {
    case LimitKey::MinLimit: return traits.minLimitDefault;
    case LimitKey::MaxLimit: return traits.maxLimitDefault;
    case LimitKey::GridDim: break;
    }
    return traits.gridDimDefault;
}

void ModuleConfig::ReadLimitText(SourceKind kind, LimitKey key, char (&text)[ConfigValueSize]) const noexcept {
    CopyText(kind, KeyIndexOf(key), LimitDefaultText(kind, key), text);
}

KindLimits ModuleConfig::ReadKindLimits(SourceKind kind) const noexcept {
    float read[LimitKeyCount];
    for (unsigned key = 0; key < LimitKeyCount; ++key) {
        char text[ConfigValueSize];
        ReadLimitText(kind, static_cast<LimitKey>(key), text);
        read[key] = static_cast<float>(ParseNumberText(text));
    }
    return KindLimits{read[KeyIndexOf(LimitKey::MinLimit)], read[KeyIndexOf(LimitKey::MaxLimit)],
                      read[KeyIndexOf(LimitKey::GridDim)]};
}

void ModuleConfig::ReadSensorName(SourceKind kind, unsigned slot, char (&name)[ConfigValueSize]) const noexcept {
    char key[32];
    MakeNameKey(InfoOf(kind).nameKeyPrefix, slot, key);
    CopyText(kind, NameKeyIndex(slot), key, name);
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
