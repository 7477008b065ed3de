#include "sensorhost/config/init_check.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "catalog/module_config.h"
#include "catalog/number_text.h"
#include "catalog/profile_text.h"
#include "common/console.h"
#include "common/files.h"
#include "common/numbers.h"
#include "common/text.h"
#include "common/thresholds.h"
#include "common/tool_main.h"
#include "sensorhost/config/thresholds_check.h"
#include "win/handles.h"

namespace sensorhost {
namespace {

using hwsensors::ConfigValueSize;
using hwsensors::LimitKey;
using hwsensors::ModuleConfig;
using hwsensors::ProfileLineUse;
using hwsensors::SourceKind;

// The module's own names for its sections and keys.
const char* const* const LimitKeys = hwsensors::ProfileLimitKeys;
const hwsensors::KindInfo& KindAt(int section) { return hwsensors::Kinds[static_cast<std::size_t>(section)]; }
SourceKind KindOf(int section) { return KindAt(section).kind; }
const char* SectionOf(int section) { return KindAt(section).section; }
const char* PrefixOf(int section) { return KindAt(section).nameKeyPrefix; }
LimitKey LimitAt(unsigned key) { return static_cast<LimitKey>(key); }
std::string NameKeyOf(int section, unsigned slot) { return PrefixOf(section) + std::to_string(slot); }

constexpr std::size_t MaxBytes = hwsensors::MaxConfigFileBytes;
const std::string MaxBytesText = "1 MiB (" + std::to_string(MaxBytes) + " bytes)";

std::string Upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
    return s;
}

// The nearest of `candidates` to `name`, case aside, if it is near enough
// to be what was meant.
std::string Nearest(const std::string& name, const std::vector<std::string>& candidates) {
    std::string best;
    std::size_t bestDistance = std::string::npos;
    for (const std::string& c : candidates) {
        const std::size_t d = hwtools::EditDistanceIgnoringCase(name, c);
        if (d < bestDistance) {
            bestDistance = d;
            best = c;
        }
    }
    return bestDistance <= std::max<std::size_t>(2, name.size() / 3) ? best : std::string();
}

std::vector<std::string> KeysOf(int section) {
    std::vector<std::string> keys(LimitKeys, LimitKeys + hwsensors::LimitKeyCount);
    for (unsigned slot = 0; slot < hwsensors::NameKeyCount; ++slot) {
        keys.push_back(NameKeyOf(section, slot));
    }
    return keys;
}

// A name as written: UTF-8, cut at an embedded NUL as the reader cuts it.
std::string Utf8Of(const std::wstring& text) { return hwtools::Utf8FromWide(text.substr(0, text.find(L'\0'))); }

std::string SizeOf(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        return "larger than " + MaxBytesText;
    }
    const unsigned long long size = (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return std::to_string(size) + " bytes";
}

// Why the module reads no file at `path`, as a message for the user.
std::string Unreadable(const std::string& path, const std::wstring& wide, DWORD error, const std::string& init) {
    const std::string defaults = "the module reads no file and uses every default";
    if (hwtools::IsFolder(wide)) {
        return path + ": is a folder, not a file: " + defaults;
    }
    if (error == ERROR_FILE_TOO_LARGE) {
        return path + ": is " + SizeOf(wide) + ", more than the " + MaxBytesText +
               " that the module reads: it reads no file and uses every default";
    }
    // Only a folder that holds no file can be given one.
    const bool none = error == ERROR_FILE_NOT_FOUND;
    return path + ": cannot be read: " + hwtools::SystemMessage(error) + "; " + defaults +
           (none && !init.empty() ? "; " + init : "");
}

// A file in UTF-16 saved without its byte-order mark: every other byte is
// NUL. The module, as the platform's reader, takes it as ANSI text and finds
// nothing in it. Returns the encoding's name, or null.
const char* Utf16WithoutMark(const std::string& bytes) {
    const std::size_t pairs = std::min<std::size_t>(bytes.size(), 4096) / 2;
    if (pairs < 2) {
        return nullptr;
    }
    std::size_t little = 0, big = 0;
    for (std::size_t i = 0; i < pairs; ++i) {
        const bool first = bytes[2 * i] != '\0', second = bytes[2 * i + 1] != '\0';
        little += first && !second ? 1 : 0;
        big += !first && second ? 1 : 0;
    }
    return little * 4 >= pairs * 3 ? "UTF-16 LE" : big * 4 >= pairs * 3 ? "UTF-16 BE" : nullptr;
}

std::string NeedsAMark(const char* encoding) {
    return std::string("is ") + encoding +
           " without a byte-order mark: the module, like Windows, reads it as ANSI text and finds no setting in "
           "it. Save it again as \"" +
           encoding + "\" in Notepad (which writes the mark) or as UTF-8";
}

// One line of the file with what the reader made of it, kept beyond the scan.
struct Line {
    hwsensors::ProfileLine::Kind kind;
    std::size_t number;
    std::wstring name;
    bool hasValue;
    std::wstring value;
    ProfileLineUse use;
    int section;
    int key;
    std::size_t firstLine;
};

struct Lines {
    std::vector<Line> lines;
    bool failed = false;
};

void Collect(const hwsensors::ProfileLine& line, void* context) noexcept {
    auto& collected = *static_cast<Lines*>(context);
    if (collected.failed) {
        return;
    }
    try {
        collected.lines.push_back(Line{line.kind, line.number, std::wstring(line.name, line.nameLength),
                                       line.value != nullptr,
                                       line.value != nullptr ? std::wstring(line.value, line.valueLength) : std::wstring(),
                                       line.use, line.section, line.key, line.firstLine});
    } catch (...) {
        collected.failed = true;
    }
}

// Every line that is not blank, as the module's reader sees it.
std::vector<Line> LinesOf(const ModuleConfig& config, const std::string& path) {
    Lines collected;
    hwsensors::ProfileIndex index;
    hwsensors::IndexProfile(config.Text(), config.TextLength(), index, Collect, &collected);
    if (collected.failed) {
        throw std::runtime_error("out of memory while reading the lines of " + path);
    }
    return std::move(collected.lines);
}

// Standard output for config check. A reader that goes away ("| head") ends
// the printing, never the verdict: the exit code still tells the findings.
class Report {
public:
    void Print(const std::string& text) {
        if (closed_) {
            return;
        }
        try {
            hwtools::Print(text);
        } catch (const hwtools::OutputClosed&) {
            closed_ = true;
        }
    }

private:
    bool closed_ = false;
};

class Checker {
public:
    Checker(const std::string& path, const ModuleConfig& config) : path_(path), config_(config) {}

    void Finding(std::size_t line, const std::string& message) {
        ++findings_;
        lines_.emplace_back(line, message);
    }
    void Note(std::size_t line, const std::string& message) { lines_.emplace_back(line, "note: " + message); }
    int Findings() const { return findings_; }
    // Everything found, in the order of the file's lines: under the file's
    // path, named once (a path of a hundred characters on every line fills
    // an 80-column window), or as FILE:LINE: message on every line, the
    // form that editors and build tools read.
    void PrintAll(Report& report, bool gnu) {
        std::stable_sort(lines_.begin(), lines_.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        if (!gnu && !lines_.empty()) {
            report.Print(path_ + "\n");
        }
        for (const auto& [line, message] : lines_) {
            const std::string where = line > 0 ? std::to_string(line) + ": " : std::string();
            report.Print(gnu ? path_ + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": " + message + "\n"
                             : "  " + where + message + "\n");
        }
    }

    // What the module reads for a key, as text in the ANSI code page.
    std::string Read(int section, unsigned key) const {
        char text[ConfigValueSize];
        if (hwsensors::IsNameKeyIndex(key)) {
            config_.ReadSensorName(KindOf(section), hwsensors::SlotOfNameKey(key), text);
        } else {
            config_.ReadLimitText(KindOf(section), LimitAt(key), text);
        }
        return text;
    }

    void CheckNumber(std::size_t line, int section, unsigned key) {
        const std::string text = Read(section, key);
        const std::string shown = hwtools::Utf8FromAnsi(text);
        const double read = hwsensors::ParseNumberText(text.c_str());
        const auto narrowed = static_cast<float>(read);
        const std::string what = std::string(LimitKeys[key]) + "=" + hwtools::QuoteLine(shown);
        const std::string infinite = narrowed > 0 ? "infinity" : "minus infinity";
        if (text.empty()) {
            Finding(line, what + " is empty: the module reads 0, not the default " +
                              hwsensors::LimitDefaultText(KindOf(section), LimitAt(key)));
            return;
        }
        if (!hwtools::ParseNumber(text)) {
            const auto plain = hwtools::CommaFreeNumber(text, KindAt(section).divisor == 1);
            if (plain) {
                const bool dotted = plain->find('.') != std::string::npos;
                Finding(line, what + (dotted ? " has a decimal comma" : " has a thousands separator") +
                                  ": the module reads " + hwtools::LimitText(narrowed) + "; write " + *plain);
            } else if (std::isinf(read) && IsWholeNumber(text)) {
                Finding(line, what + " is too large for the module's numbers: it reads " + infinite);
            } else if (read == 0 && text.find_first_of("0123456789") == std::string::npos) {
                Finding(line, what + " is no number: the module reads 0");
            } else {
                Finding(line, what + " is not a plain number: the module reads " + hwtools::LimitText(narrowed) +
                                  " and ignores the rest");
            }
            return;
        }
        if (std::isinf(narrowed)) {
            Finding(line, what + " is too large for the module's numbers: it reads " + infinite);
        }
    }

    void CheckName(std::size_t line, int section, unsigned key, const std::wstring& raw) {
        const std::string text = Read(section, key);
        const std::string keyName = NameKeyOf(section, hwsensors::SlotOfNameKey(key));
        if (text.empty()) {
            Finding(line, keyName + " is empty: hosts get an empty name, not '" + keyName + "'");
            return;
        }
        std::wstring value = raw;
        if (value.size() >= 2 && (value[0] == L'"' || value[0] == L'\'') && value.back() == value[0]) {
            value = value.substr(1, value.size() - 2);
        }
        CheckControls(line, keyName, value, text);
        // What the ANSI code page cannot hold became "?".
        if (config_.Encoding() != hwsensors::ConfigEncoding::Ansi) {
            BOOL lossy = FALSE;
            if (!value.empty()) {
                WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, value.data(), static_cast<int>(value.size()), nullptr,
                                    0, nullptr, &lossy);
            }
            if (lossy) {
                Finding(line, keyName + " has characters that the system's code page (" + std::to_string(GetACP()) +
                                  ") lacks: hosts get '" + hwtools::QuoteLine(hwtools::Utf8FromAnsi(text)) + "'");
            }
        }
        char cut[32];
        hwsensors::CutAnsiText(text.c_str(), cut, 31);
        if (text.size() > 31) {
            // The module reads at most ConfigValueSize - 1 bytes of a value:
            // the file's own length is the name's.
            const int inFile = value.empty() ? 0
                                             : WideCharToMultiByte(CP_ACP, 0, value.data(), static_cast<int>(value.size()),
                                                                   nullptr, 0, nullptr, nullptr);
            const std::size_t bytes = std::max(text.size(), static_cast<std::size_t>(std::max(inFile, 0)));
            Finding(line, keyName + " is " + std::to_string(bytes) + " bytes long: hosts get the first 31, '" +
                              hwtools::QuoteLine(hwtools::Utf8FromAnsi(cut)) + "'");
        }
    }

    // A NUL ends the module's C string, whatever follows it; other control
    // characters reach hosts as they are, and terminals act on them (ESC
    // starts their commands): each is named, with where it stands.
    void CheckControls(std::size_t line, const std::string& keyName, const std::wstring& value,
                       const std::string& read) {
        const std::size_t nul = value.find(L'\0');
        if (nul != std::wstring::npos) {
            Finding(line, keyName + " holds a NUL character, at character " + std::to_string(nul + 1) +
                              ": the module ends the name there, and hosts get '" +
                              hwtools::QuoteLine(hwtools::Utf8FromAnsi(read)) + "'");
        }
        std::string named;
        std::size_t controls = 0;
        for (std::size_t i = 0; i < value.size(); ++i) {
            const wchar_t c = value[i];
            if (c == L'\0' || !hwtools::IsControl(c)) {
                continue;
            }
            if (++controls <= 4) {
                static const char* const names[] = {"NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL",
                                                    "BS",  "TAB", "LF",  "VT",  "FF",  "CR",  "SO",  "SI",
                                                    "DLE", "DC1", "DC2", "DC3", "DC4", "NAK", "SYN", "ETB",
                                                    "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};
                char code[16];
                std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
                named += std::string(named.empty() ? "" : ", ") + code +
                         (c < 0x20 ? std::string(" ") + names[c] : c == 0x7F ? " DEL" : "") + " at character " +
                         std::to_string(i + 1);
            }
        }
        if (controls > 0) {
            Finding(line, keyName + " holds " + hwtools::Counted(controls, "control character", "control characters") +
                              " (" + named + (controls > 4 ? ", ..." : "") +
                              "), which terminals act on: hosts get them as they are, and sensorhost shows each as '?'");
        }
    }

private:
    // A number in the module's grammar from its first character to its last
    // that the strict grammar refused only for its size: the C library reads
    // all of it (out of range), and it holds nothing but digits, signs, a
    // point and an exponent.
    static bool IsWholeNumber(const std::string& text) {
        if (text.find_first_not_of("0123456789+-.eE") != std::string::npos) {
            return false;
        }
        char* end = nullptr;
        std::strtod(text.c_str(), &end);
        return end != nullptr && *end == '\0';
    }

    std::string path_;
    const ModuleConfig& config_;
    int findings_ = 0;
    std::vector<std::pair<std::size_t, std::string>> lines_;
};

// As the reader matches headers: ASCII letters of either case alike, an
// embedded NUL ending the name.
bool IsThresholdsHeader(const std::wstring& name) {
    const std::string wanted = hwtools::ThresholdSectionName;
    const std::size_t length = std::min(name.find(L'\0'), name.size());
    if (length != wanted.size()) {
        return false;
    }
    for (std::size_t i = 0; i < length; ++i) {
        const wchar_t c = name[i] >= L'A' && name[i] <= L'Z' ? static_cast<wchar_t>(name[i] + 32) : name[i];
        const char w = wanted[i] >= 'A' && wanted[i] <= 'Z' ? static_cast<char>(wanted[i] + 32) : wanted[i];
        if (c != static_cast<wchar_t>(w)) {
            return false;
        }
    }
    return true;
}

// Every line the module reads otherwise than meant.
void CheckLines(Checker& check, const std::vector<Line>& lines, const CheckOptions& options) {
    for (const Line& line : lines) {
        const std::string name = Utf8Of(line.name);
        if (line.kind == hwsensors::ProfileLine::Kind::Section) {
            // [Thresholds] is sensorhost's, checked on its own (thresholds_check).
            if (line.use == ProfileLineUse::UnknownSection && !IsThresholdsHeader(line.name)) {
                const std::string guess =
                    Nearest(name, {SectionOf(0), SectionOf(1), SectionOf(2), hwtools::ThresholdSectionName});
                check.Finding(line.number, "unknown section [" + hwtools::QuoteLine(name) + "]" +
                                               (guess.empty() ? std::string("; the sections are [") + SectionOf(0) +
                                                                    "], [" + SectionOf(1) + "], [" + SectionOf(2) +
                                                                    "] and [" + hwtools::ThresholdSectionName + "]"
                                                              : "; did you mean [" + guess + "]?"));
            } else if (line.use == ProfileLineUse::SecondSection) {
                check.Finding(line.number, "a second [" + std::string(SectionOf(line.section)) +
                                               "]: the module reads only the first, on line " +
                                               std::to_string(line.firstLine));
            }
            continue;
        }
        if (line.use == ProfileLineUse::InUnreadSection) {
            continue;  // its section is reported already
        }
        if (!name.empty() && (name[0] == ';' || name[0] == '#')) {
            continue;  // a comment: no key of the module's starts so
        }
        if (!name.empty() && name[0] == '[') {
            check.Finding(line.number, "'" + hwtools::QuoteLine(name) + "' is no section header: it lacks its ']'");
            continue;
        }
        if (line.use == ProfileLineUse::BeforeAnySection) {
            check.Finding(line.number, "'" + hwtools::QuoteLine(name) + "' stands before any section and is never read");
            continue;
        }
        const int current = line.section;
        if (line.use == ProfileLineUse::UnknownKey) {
            // A name key for a slot the module never reads, or a typo.
            const std::string prefix = PrefixOf(current);
            const std::string digits = Upper(name).compare(0, prefix.size(), Upper(prefix)) == 0 ? name.substr(prefix.size()) : "";
            const bool numbered = !digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos;
            if (numbered && digits.size() > 1 && digits[0] == '0') {
                check.Finding(line.number, name + " is never read: slots have no leading zeros (" + prefix +
                                               std::to_string(std::stoul(digits.substr(0, 9))) + ")");
            } else if (numbered) {
                check.Finding(line.number, name + " is never read: the module names slots 0 to 31 only");
            } else {
                std::string elsewhere;
                for (int s = 0; s < static_cast<int>(hwsensors::SectionCount); ++s) {
                    const int key = hwsensors::ProfileKeyOf(static_cast<unsigned>(s), line.name.data(), line.name.size());
                    if (s != current && key >= 0 && hwsensors::IsNameKeyIndex(static_cast<unsigned>(key))) {
                        elsewhere = SectionOf(s);
                    }
                }
                const std::string guess = Nearest(name, KeysOf(current));
                check.Finding(line.number, "unknown key '" + hwtools::QuoteLine(name) + "' in [" + SectionOf(current) + "]" +
                                               (!elsewhere.empty() ? "; it belongs in [" + elsewhere + "]"
                                                : !guess.empty() ? "; did you mean " + guess + "?"
                                                                : ""));
            }
            continue;
        }
        if (line.use == ProfileLineUse::SecondKey) {
            check.Finding(line.number, "a second " + name + " in [" + SectionOf(current) +
                                           "]: the module uses the first, on line " + std::to_string(line.firstLine));
            continue;
        }
        if (!line.hasValue) {
            check.Finding(line.number, name + " has no '=': the module uses the default");
            continue;
        }
        const auto key = static_cast<unsigned>(line.key);
        if (!hwsensors::IsNameKeyIndex(key)) {
            check.CheckNumber(line.number, current, key);
            continue;
        }
        check.CheckName(line.number, current, key, line.value);
        const int published = options.published[current];
        if (published >= 0 && hwsensors::SlotOfNameKey(key) >= static_cast<unsigned>(published)) {
            check.Note(line.number, name + " names a sensor that the producer does not publish now");
        }
    }
}

// Limits that make no scale, at the line that sets them.
void CheckScales(Checker& check, const ModuleConfig& config) {
    const hwsensors::ProfileIndex& index = config.Index();
    for (int section = 0; section < static_cast<int>(hwsensors::SectionCount); ++section) {
        const auto s = static_cast<std::size_t>(section);
        const hwsensors::KindLimits limits = config.ReadKindLimits(KindOf(section));
        const auto lineOf = [&](LimitKey key) {
            const std::size_t line = index.values[s][hwsensors::KeyIndexOf(key)].line;
            return line != 0 ? line : index.sectionLines[s];
        };
        const std::string where = "[" + std::string(SectionOf(section)) + "] ";
        const auto text = [](float value) { return hwtools::LimitText(value); };
        if (!(limits.minLimit < limits.maxLimit)) {
            check.Finding(lineOf(LimitKey::MaxLimit), where + "MIN_LIMIT " + text(limits.minLimit) +
                                                          " is not below MAX_LIMIT " + text(limits.maxLimit) +
                                                          ": hosts get no scale");
        }
        if (!(limits.gridDim > 0)) {
            check.Finding(lineOf(LimitKey::GridDim), where + "GRID_DIM " + text(limits.gridDim) +
                                                         " is not above 0: hosts get no grid");
        } else if (limits.minLimit < limits.maxLimit &&
                   static_cast<double>(limits.gridDim) >
                       static_cast<double>(limits.maxLimit) - static_cast<double>(limits.minLimit)) {
            check.Finding(lineOf(LimitKey::GridDim), where + "GRID_DIM " + text(limits.gridDim) +
                                                         " is larger than the range " + text(limits.minLimit) + ".." +
                                                         text(limits.maxLimit));
        }
    }
}

// ---- config init ----

// How a file's text is stored, so that lines added to it match it.
struct FileForm {
    std::size_t markBytes = 0;  // the byte-order mark's
    std::size_t unit = 1;       // bytes a character unit: 1, or 2 for UTF-16
    bool bigEndian = false;
    UINT codePage = CP_UTF8;    // for units of 1 byte
    std::string lineEnd = "\r\n";
};

unsigned UnitAt(const std::string& bytes, std::size_t at, const FileForm& form) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[i])); };
    if (form.unit == 1) {
        return byte(at);
    }
    return form.bigEndian ? (byte(at) << 8) | byte(at + 1) : byte(at) | (byte(at + 1) << 8);
}

// The file's form; throws when lines cannot be added to it safely.
FileForm FormOf(const std::string& path, const std::string& bytes, hwsensors::ConfigEncoding encoding) {
    FileForm form;
    switch (encoding) {
    case hwsensors::ConfigEncoding::Utf16:
        form.markBytes = 2;
        form.unit = 2;
        form.bigEndian = static_cast<unsigned char>(bytes[0]) == 0xFE;
        if (bytes.size() % 2 != 0) {
            throw hwtools::InputError{path + ": is UTF-16 but ends in half a character; config init adds nothing to it "
                                             "(save it again, or use --force to replace it and keep a copy)"};
        }
        break;
    case hwsensors::ConfigEncoding::Utf8:
        form.markBytes = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
        break;
    case hwsensors::ConfigEncoding::Ansi:
    case hwsensors::ConfigEncoding::NoFile:
        if (const char* utf16 = Utf16WithoutMark(bytes)) {
            throw hwtools::InputError{path + ": " + NeedsAMark(utf16) + "; config init adds nothing to it"};
        }
        form.codePage = CP_ACP;
        break;
    }
    // The first line end of the file sets the style of the added lines.
    for (std::size_t at = form.markBytes; at + form.unit <= bytes.size(); at += form.unit) {
        const unsigned c = UnitAt(bytes, at, form);
        if (c == '\n') {
            form.lineEnd = "\n";
            break;
        }
        if (c == '\r') {
            const bool crlf = at + 2 * form.unit <= bytes.size() && UnitAt(bytes, at + form.unit, form) == '\n';
            form.lineEnd = crlf ? "\r\n" : "\r";
            break;
        }
    }
    return form;
}

// UTF-8 text with "\n" line ends as the file stores text.
std::string Encode(const std::string& utf8, const FileForm& form) {
    std::string text;
    for (char c : utf8) {
        text += c == '\n' ? form.lineEnd : std::string(1, c);
    }
    if (form.unit == 1 && form.codePage == CP_UTF8) {
        return text;
    }
    const std::wstring wide = hwtools::WideFromUtf8(text);
    std::string bytes;
    if (form.unit == 2) {
        for (wchar_t c : wide) {
            const auto lo = static_cast<char>(c & 0xFF), hi = static_cast<char>((c >> 8) & 0xFF);
            bytes += form.bigEndian ? hi : lo;
            bytes += form.bigEndian ? lo : hi;
        }
        return bytes;
    }
    // What the code page lacks (only ever in comments) becomes "?".
    if (!wide.empty()) {
        const int n = WideCharToMultiByte(form.codePage, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()),
                                          nullptr, 0, nullptr, nullptr);
        bytes.resize(static_cast<std::size_t>(std::max(n, 0)));
        WideCharToMultiByte(form.codePage, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()), bytes.data(),
                            n, nullptr, nullptr);
    }
    return bytes;
}

// Where each line after the first starts, in bytes: by the reader's rule,
// CR, LF and CR LF each end a line. starts[n] is the start of line n + 1,
// starts[0] the start of the text.
std::vector<std::size_t> LineStarts(const std::string& bytes, const FileForm& form) {
    std::vector<std::size_t> starts{form.markBytes};
    for (std::size_t at = form.markBytes; at + form.unit <= bytes.size(); at += form.unit) {
        const unsigned c = UnitAt(bytes, at, form);
        if (c == '\r' && at + 2 * form.unit <= bytes.size() && UnitAt(bytes, at + form.unit, form) == '\n') {
            at += form.unit;
        }
        if (c == '\r' || c == '\n') {
            starts.push_back(at + form.unit);
        }
    }
    return starts;
}

// A copy of the file at `path` under the first free name of path.bak,
// path.bak2, path.bak3...; returns that name.
std::string KeepCopy(const std::string& path) {
    const std::wstring wide = hwtools::WideFromUtf8(path);
    for (int n = 1; n <= 1000; ++n) {
        const std::string copy = path + ".bak" + (n > 1 ? std::to_string(n) : std::string());
        if (CopyFileW(wide.c_str(), hwtools::WideFromUtf8(copy).c_str(), TRUE)) {
            return copy;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
            throw std::runtime_error("cannot keep a copy of " + path + " as " + copy + ": " +
                                     hwtools::SystemMessage(error) + "; the file is left as it was");
        }
    }
    throw std::runtime_error("cannot keep a copy of " + path + ": " + path + ".bak to .bak1000 all exist; the file is "
                             "left as it was");
}

// The lines that name a sensor by its key, with its reading now to tell it.
std::string SensorLines(const std::string& key, const Source& source, double value) {
    return "; " + key + ": " + FormatValue(value, source.unit) + " " + source.unit + " now\n" + key + "=" + key + "\n";
}

// The starter file, with "\n" line ends.
std::string StarterText(const std::vector<Source>& sources, const std::vector<double>& values,
                        const std::vector<std::string>& keys) {
    std::string text =
        "; Configuration of the hwsensors module, written by \"sensorhost config init\".\n"
        ";\n"
        "; As written, this file changes nothing: every limit is the default, and\n"
        "; every sensor is named by its own key, which is its default name. Edit a\n"
        "; value to change it, then check the file with \"sensorhost config check\".\n"
        ";\n"
        "; Numbers take a dot, never a comma: 2.5. An empty value (GRID_DIM=) means\n"
        "; 0, not the default, and an empty name an empty name. Names keep at most\n"
        "; 31 characters. Lines starting with ; are comments. Hosts see the changes\n"
        "; when they load the module again.\n";
    for (int section = 0; section < static_cast<int>(hwsensors::SectionCount); ++section) {
        text += "\n[" + std::string(SectionOf(section)) + "]\n; limits and grid step, in " + KindAt(section).unitWords + "\n";
        for (unsigned key = 0; key < hwsensors::LimitKeyCount; ++key) {
            text += std::string(LimitKeys[key]) + "=" + hwsensors::LimitDefaultText(KindOf(section), LimitAt(key)) + "\n";
        }
        bool any = false;
        for (std::size_t i = 0; i < sources.size(); ++i) {
            if (sources[i].kind == nullptr || sources[i].kind->kind != KindOf(section)) {
                continue;
            }
            if (!any) {
                text += "; the sensors the producer publishes now, with their readings\n";
                any = true;
            }
            text += SensorLines(keys[i], sources[i], values[i]);
        }
        if (!any) {
            text += "; the producer publishes no sensor of this kind now; names would be\n; " +
                    std::string(PrefixOf(section)) + "0=... to " + PrefixOf(section) + "31=...\n";
        }
    }
    return text + ThresholdExamples(sources, values);
}

std::string Summary(const std::vector<Source>& sources) {
    return " (" + std::to_string(sources.size()) + " sensors by key, every limit at its default)\n";
}

// Everything the module reads from a file, value by value.
std::vector<std::string> EveryValue(const ModuleConfig& config) {
    std::vector<std::string> values;
    for (const hwsensors::KindInfo& info : hwsensors::Kinds) {
        for (unsigned key = 0; key < hwsensors::LimitKeyCount; ++key) {
            char text[ConfigValueSize];
            config.ReadLimitText(info.kind, LimitAt(key), text);
            values.emplace_back(text);
        }
        for (unsigned slot = 0; slot < hwsensors::NameKeyCount; ++slot) {
            char text[ConfigValueSize];
            config.ReadSensorName(info.kind, slot, text);
            values.emplace_back(text);
        }
    }
    return values;
}

// The bytes of the file that config init adds to, which it reads whole or
// not at all.
std::string ReadFileToAddTo(const std::string& path) {
    const std::wstring wide = hwtools::WideFromUtf8(path);
    std::string bytes;
    if (const DWORD error = hwtools::ReadFileBytes(path, MaxBytes + 1, bytes)) {
        throw hwtools::InputError{path + ": cannot be read: " + hwtools::SystemMessage(error) + "; config init leaves it alone"};
    }
    if (bytes.size() > MaxBytes) {
        throw hwtools::InputError{path + ": is " + SizeOf(wide) + ", more than the " + MaxBytesText +
                                  " that the module reads; config init adds nothing to it (--force replaces it and "
                                  "keeps a copy)"};
    }
    return bytes;
}

// Whether a live source needs no name line added: the file has its key, set
// or not, or its slot has no name key to add (or it is of no kind).
bool HasNoNameToAdd(const hwsensors::ProfileIndex& index, const Source& source) {
    if (source.kind == nullptr) {
        return true;
    }
    const auto section = static_cast<std::size_t>(source.kind->kind);
    const auto slot = static_cast<unsigned>(source.slot);
    return slot >= hwsensors::NameKeyCount || index.values[section][hwsensors::NameKeyIndex(slot)].line != 0;
}

// The name lines of the live sensors that the file lacks, by section.
struct Additions {
    std::string bySection[hwsensors::SectionCount];
    std::string keys;  // "Temp1, FAN0": what is told
};

Additions MissingNames(const hwsensors::ProfileIndex& index, const std::vector<Source>& sources,
                       const std::vector<double>& values, const std::vector<std::string>& keys) {
    Additions a;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        if (HasNoNameToAdd(index, sources[i])) {
            continue;
        }
        a.bySection[static_cast<std::size_t>(sources[i].kind->kind)] += SensorLines(keys[i], sources[i], values[i]);
        a.keys += (a.keys.empty() ? "" : ", ") + keys[i];
    }
    return a;
}

// Where the added text goes: after the last line of a section the module
// reads that the file has, or at the end, after a blank line, for a section
// it lacks (a file of nothing but blanks gets the starter text).
struct Placement {
    std::vector<std::pair<std::size_t, std::string>> insertions;  // after line, text; in line order
    std::string atEnd;
};

Placement PlaceAdditions(const std::vector<Line>& lines, const hwsensors::ProfileIndex& index, const Additions& a,
                         const std::string& starterText) {
    Placement place;
    if (lines.empty()) {
        place.atEnd = starterText;
        return place;
    }
    std::size_t lastLine[hwsensors::SectionCount] = {};
    int open = -1;
    for (const Line& line : lines) {
        if (line.kind == hwsensors::ProfileLine::Kind::Section) {
            open = line.use == ProfileLineUse::Read ? line.section : -1;
        }
        if (open >= 0) {
            lastLine[open] = line.number;
        }
    }
    const std::string heading = "; added by \"sensorhost config init\": sensors the producer publishes now\n";
    for (std::size_t s = 0; s < hwsensors::SectionCount; ++s) {
        if (a.bySection[s].empty()) {
            continue;
        }
        if (index.sectionLines[s] != 0) {
            place.insertions.emplace_back(lastLine[s], heading + a.bySection[s]);
        } else {
            place.atEnd += "\n[" + std::string(SectionOf(static_cast<int>(s))) + "]\n" + heading + a.bySection[s];
        }
    }
    std::sort(place.insertions.begin(), place.insertions.end());
    return place;
}

// The file's bytes with the added text in place, encoded as the file is.
std::string WithAdditions(const std::string& bytes, const FileForm& form, const Placement& place) {
    const std::vector<std::size_t> starts = LineStarts(bytes, form);
    // starts[line] is where the line after `line` begins, if `line` has a
    // line end; the last line may have none, and gets one before the text.
    bool endsInLineEnd = starts.back() == bytes.size();
    std::string result;
    std::size_t copied = 0;
    for (const auto& [line, text] : place.insertions) {
        const bool last = line >= starts.size();
        const std::size_t at = last ? bytes.size() : starts[line];
        result.append(bytes, copied, at - copied);
        copied = at;
        result += Encode((last && !endsInLineEnd ? "\n" : "") + text, form);
        endsInLineEnd = endsInLineEnd || last;
    }
    result.append(bytes, copied, std::string::npos);
    if (!place.atEnd.empty()) {
        result += Encode((endsInLineEnd ? "" : "\n") + place.atEnd, form);
    }
    return result;
}

// The module must read the new file exactly as the old one, but for the
// added names, which are their keys and so their defaults too.
void RequireTheSameReading(const ModuleConfig& before, const std::string& result, const std::vector<Source>& sources,
                           const std::string& path) {
    const ModuleConfig check(reinterpret_cast<const unsigned char*>(result.data()), result.size());
    bool same = check.ReadError() == 0 && check.Encoding() == before.Encoding() && EveryValue(check) == EveryValue(before);
    for (std::size_t i = 0; same && i < sources.size(); ++i) {
        same = HasNoNameToAdd(check.Index(), sources[i]);
    }
    if (!same) {
        throw std::runtime_error("config init cannot add to " + path +
                                 " without changing what the module reads from it; the file is left as it was");
    }
}

// config init on a file that exists: the live sensors it lacks go into the
// section the module reads (a new one at the end where it has none), in the
// file's own encoding and line ends; every byte it has stays.
void AddMissingSensors(const std::string& path, const std::vector<Source>& sources, const std::vector<double>& values,
                       const std::vector<std::string>& keys) {
    const std::string bytes = ReadFileToAddTo(path);
    if (bytes.empty()) {
        hwtools::WriteWholeFile(path, Encode(StarterText(sources, values, keys), FileForm{}), true, "run config init again");
        hwtools::Print("wrote " + path + ", which was empty" + Summary(sources));
        return;
    }
    const ModuleConfig before(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    if (before.ReadError() != 0) {
        throw hwtools::InputError{path + ": cannot be decoded: " + hwtools::SystemMessage(before.ReadError())};
    }
    const FileForm form = FormOf(path, bytes, before.Encoding());
    const std::vector<Line> lines = LinesOf(before, path);
    const Additions added = MissingNames(before.Index(), sources, values, keys);
    if (added.keys.empty()) {
        hwtools::Print(path + " already has every sensor that the producer publishes now: nothing added\n");
        return;
    }
    const std::string result = WithAdditions(
        bytes, form, PlaceAdditions(lines, before.Index(), added, lines.empty() ? StarterText(sources, values, keys) : ""));
    RequireTheSameReading(before, result, sources, path);
    hwtools::WriteWholeFile(path, result, true, "run config init again");
    hwtools::Print("added " + added.keys + " to " + path + "; every line it had is kept\n");
}

}  // namespace


std::vector<std::string> ConfigKeys(const std::vector<Source>& sources) {
    std::vector<std::string> keys;
    for (const Source& s : sources) {
        keys.push_back(s.key);
    }
    return keys;
}

int ConfigInit(const std::string& path, bool force, const std::vector<Source>& sources,
               const std::vector<double>& values) {
    const std::wstring wide = hwtools::WideFromUtf8(path);
    const std::vector<std::string> keys = ConfigKeys(sources);
    if (hwtools::IsFolder(wide)) {
        throw hwtools::InputError{path + ": is a folder, not a file: config init writes the configuration file there"};
    }
    const FileForm fresh;  // UTF-8 with Notepad's CR LF
    if (GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES) {
        hwtools::WriteWholeFile(path, Encode(StarterText(sources, values, keys), fresh), false, "run config init again");
        hwtools::Print("wrote " + path + Summary(sources));
        return hwtools::ExitOk;
    }
    if (!force) {
        AddMissingSensors(path, sources, values, keys);
        return hwtools::ExitOk;
    }
    const std::string copy = KeepCopy(path);
    hwtools::WriteWholeFile(path, Encode(StarterText(sources, values, keys), fresh), true, "run config init again");
    hwtools::Print("kept the old file as " + copy + "\nwrote " + path + Summary(sources));
    return hwtools::ExitOk;
}

int ConfigCheck(const std::string& path, const CheckOptions& options) {
    const std::wstring wide = hwtools::WideFromUtf8(path);
    const ModuleConfig config(wide.c_str());
    if (config.ReadError() != 0) {
        throw hwtools::InputError{Unreadable(path, wide, config.ReadError(), options.init)};
    }
    Checker check(path, config);
    std::string head;
    const char* utf16 = nullptr;
    if (config.Encoding() == hwsensors::ConfigEncoding::Ansi && hwtools::ReadFileBytes(path, 4096, head) == 0) {
        utf16 = Utf16WithoutMark(head);
    }
    if (utf16 != nullptr) {
        check.Finding(0, NeedsAMark(utf16));
    } else {
        CheckLines(check, LinesOf(config, path), options);
        CheckScales(check, config);
        CheckThresholds(
            config, options.published, [&](std::size_t line, const std::string& m) { check.Finding(line, m); },
            [&](std::size_t line, const std::string& m) { check.Note(line, m); });
    }

    Report report;
    check.PrintAll(report, options.gnu);
    if (options.show) {
        for (int section = 0; section < static_cast<int>(hwsensors::SectionCount); ++section) {
            report.Print("[" + std::string(SectionOf(section)) + "]\n");
            const hwsensors::KindLimits limits = config.ReadKindLimits(KindOf(section));
            const float numbers[] = {limits.minLimit, limits.maxLimit, limits.gridDim};
            for (unsigned key = 0; key < hwsensors::LimitKeyCount; ++key) {
                report.Print(std::string(LimitKeys[key]) + "=" + hwtools::LimitText(numbers[key]) + "\n");
            }
            for (unsigned slot = 0; slot < hwsensors::NameKeyCount; ++slot) {
                char name[ConfigValueSize];
                config.ReadSensorName(KindOf(section), slot, name);
                char cut[32];
                hwsensors::CutAnsiText(name, cut, 31);
                report.Print(NameKeyOf(section, slot) + "=" + hwtools::Utf8FromAnsi(cut) + "\n");
            }
        }
    }
    const int n = check.Findings();
    report.Print(path + ": " + (n == 0 ? std::string("no findings") :
                                hwtools::Counted(n, "finding", "findings")) + "\n");
    return n == 0 ? hwtools::ExitOk : hwtools::ExitFailure;
}

}  // namespace sensorhost
