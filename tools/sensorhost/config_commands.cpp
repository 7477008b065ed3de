/*
 * Turns a list of sensors into a starter configuration text, and holds an existing configuration
 * file against what the module's own reader makes of it. The check opens the file once through
 * ModuleConfig, scans its text into a list of lines, and walks that list with the current section
 * as state. The walk settles where a key stands and whether it is the one that counts; the value
 * itself is then asked of ModuleConfig by section and key number, so findings speak of what the
 * module reads. Findings gather in Checker and print last, sorted by line, because the tests on
 * limits run after the walk. Sections are the indexes 0 to 2 throughout, and keys are 0 to 2 for
 * the limits and 3 plus the slot for names.
 */
#include "sensorhost/config_commands.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <stdexcept>

#include "catalog/module_config.h"
#include "catalog/number_text.h"
#include "catalog/profile_text.h"
#include "common/files.h"
#include "common/console.h"
#include "common/csv.h"
#include "common/tool_main.h"
#include "win/handles.h"

namespace sensorhost {
namespace {

using hwsensors::ConfigValueSize;
using hwsensors::ModuleConfig;
using hwsensors::SourceKind;

// The module's own names for its sections and keys.
const char* const* const LimitKeys = hwsensors::ProfileLimitKeys;
// The index is not range checked, so -1 for "no section" must not get here. The same number is
// cast to SourceKind elsewhere, which needs Kinds to stand in the order of that enum.
const hwsensors::KindInfo& KindAt(int section) { return hwsensors::Kinds[static_cast<std::size_t>(section)]; }
const char* SectionOf(int section) { return KindAt(section).section; }
const char* PrefixOf(int section) { return KindAt(section).nameKeyPrefix; }

// Changes ASCII letters only, whatever the locale. Bytes of longer UTF-8 sequences stay as they
// are and the length never changes, so offsets into the result also fit the original.
std::string Upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
    return s;
}

// Levenshtein distance in bytes, with one row in place of the full table: after round i, row[j] is
// the distance from the first i bytes of a to the first j of b. "TEMP" to "TEMPS" gives 1.
std::size_t EditDistance(const std::string& a, const std::string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) {
        row[j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // Keeps the previous round's row[j - 1], which the loop has already overwritten by the
        // time it is needed.
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t up = row[j];
            // The cheapest of dropping a byte of a, adding a byte of b, or going on from the
            // diagonal, which is free when the two bytes match.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = up;
        }
    }
    return row[b.size()];
}

// The nearest of `candidates` to `name`, case aside, if it is near enough
// to be what was meant.
std::string Nearest(const std::string& name, const std::vector<std::string>& candidates) {
    std::string best;
    std::size_t bestDistance = std::string::npos;
    for (const std::string& c : candidates) {
        const std::size_t d = EditDistance(Upper(name), Upper(c));
        // Strictly less, so among equally near candidates the first in the list wins.
        if (d < bestDistance) {
            bestDistance = d;
            best = c;
        }
    }
    // Short names may differ by 2 and longer ones by a third of their length: 5 bytes allow 2, 12
    // bytes allow 4. With no candidates the distance is still npos, and the result is empty.
    return bestDistance <= std::max<std::size_t>(2, name.size() / 3) ? best : std::string();
}

// The limits come first, then slots 0 to 31; Nearest settles ties by this order.
std::vector<std::string> KeysOf(int section) {
    std::vector<std::string> keys(LimitKeys, LimitKeys + 3);
    for (int slot = 0; slot < 32; ++slot) {
        keys.push_back(PrefixOf(section) + std::to_string(slot));
    }
    return keys;
}

// A name as written: UTF-8, cut at an embedded NUL as the reader cuts it.
std::string Utf8Of(const wchar_t* text, std::size_t length) {
    std::size_t n = 0;
    while (n < length && text[n] != 0) {
        ++n;
    }
    return hwtools::Utf8FromWide(std::wstring(text, n));
}

// Nine significant digits tell any two float values apart, so the text shows what the float really
// holds: 2.5 stays 2.5, while 0.1 as a float prints as 0.100000001.
std::string Limit(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.9g", value);
    return buffer;
}

// An owned copy of one scanned line. hasValue keeps "KEY" without an equals sign apart from
// "KEY=", whose value is there but empty.
struct Line {
    hwsensors::ProfileLine::Kind kind;
    std::size_t number;
    std::wstring name;
    bool hasValue;
    std::wstring value;
};

// The callback for ScanProfile; context must point to a std::vector<Line>. It is noexcept, so an
// exception that left it would end the process, hence the catch around the copy.
void Collect(const hwsensors::ProfileLine& line, void* context) noexcept {
    auto& lines = *static_cast<std::vector<Line>*>(context);
    try {
        lines.push_back(Line{line.kind, line.number, std::wstring(line.name, line.nameLength), line.value != nullptr,
                             line.value != nullptr ? std::wstring(line.value, line.valueLength) : std::wstring()});
    } catch (...) {
        // Out of memory while listing lines: the check goes on with fewer.
    }
}

// Gathers messages and tests single values. It holds the configuration by reference, so the
// ModuleConfig must outlive it.
class Checker {
public:
    Checker(const std::string& path, const ModuleConfig& config) : path_(path), config_(config) {}

    void Finding(std::size_t line, const std::string& message) {
        ++findings_;
        lines_.emplace_back(line, path_ + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": " + message);
    }
    // Leaves findings_ alone, so a file that has only notes still passes.
    void Note(std::size_t line, const std::string& message) {
        lines_.emplace_back(line, path_ + ":" + std::to_string(line) + ": note: " + message);
    }
    int Findings() const { return findings_; }
    // Everything found, in the order of the file's lines.
    void PrintAll() {
        // Stable, so messages on the same line keep the order in which they were found.
        std::stable_sort(lines_.begin(), lines_.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& line : lines_) {
            hwtools::Print(line.second + "\n");
        }
    }

    // What the module reads for a key, as text in the ANSI code page.
    std::string Read(int section, unsigned key) const {
        char text[ConfigValueSize];
        // The fallback is what the module would use for a missing key: the default text for a
        // limit, or the key's own name for a slot. Key 8 is slot 5, so with the prefix Temp it
        // falls back to Temp5.
        const std::string fallback = key < 3 ? Default(section, key) : PrefixOf(section) + std::to_string(key - 3);
        config_.ReadText(static_cast<SourceKind>(section), key, fallback.c_str(), text);
        return text;
    }
    // The module's own default texts.
    static std::string Default(int section, unsigned key) {
        // Static, so that ConfigInit can write the same defaults without a Checker. The order must
        // match LimitKeys, and key must be below 3.
        const hwsensors::KindInfo& traits = KindAt(section);
        const char* const defaults[] = {traits.minLimitDefault, traits.maxLimitDefault, traits.gridDimDefault};
        return defaults[key];
    }

    // Compares two parsers: ParseNumberText gives the number the module takes, and ParseNumber
    // decides whether the whole text is a plain number. The value comes from the reader and not
    // from the line, so call this only for the first occurrence of a key.
    void CheckNumber(std::size_t line, int section, unsigned key) {
        const std::string text = Read(section, key);
        const std::string shown = hwtools::Utf8FromAnsi(text);
        const double read = hwsensors::ParseNumberText(text.c_str());
        const auto narrowed = static_cast<float>(read);
        const std::string what = std::string(LimitKeys[key]) + "=" + hwtools::QuoteLine(shown);
        // Tested first, because an empty value needs its own message: it replaces the default,
        // where a missing key would keep it.
        if (text.empty()) {
            Finding(line, what + " is empty: the module reads 0, not the default " + Default(section, key));
            return;
        }
        if (!hwtools::ParseNumber(text)) {
            // Tries the text with dots for commas: "2,5" becomes "2.5", which parses, so the
            // finding can offer it. "1,2,3" becomes "1.2.3", still no number, and falls through to
            // the other messages.
            std::string comma = text;
            std::replace(comma.begin(), comma.end(), ',', '.');
            if (text.find(',') != std::string::npos && hwtools::ParseNumber(comma)) {
                Finding(line, what + " has a decimal comma: the module reads " + Limit(narrowed) + "; write " + comma);
            } else if (read == 0 && text.find_first_of("0123456789") == std::string::npos) {
                // Only for text without a single digit, such as "abc". "0abc" also reads as 0 but
                // holds a digit, so it gets the message about the ignored rest.
                Finding(line, what + " is no number: the module reads 0");
            } else {
                Finding(line, what + " is not a plain number: the module reads " + Limit(narrowed) +
                                  " and ignores the rest");
            }
            return;
        }
        // The text may be a fine double and still overflow the float the module keeps: 1e39 is
        // beyond the float maximum of about 3.4e38 and becomes infinity.
        if (std::isinf(narrowed)) {
            Finding(line, what + " is too large for the module's numbers: it reads " +
                              (narrowed > 0 ? std::string("infinity") : std::string("minus infinity")));
        }
    }

    // key must be 3 or more. raw is the value as it stands in the file, needed because the text
    // from Read has already gone through the code page and no longer shows what was lost.
    void CheckName(std::size_t line, int section, unsigned key, const std::wstring& raw) {
        const std::string text = Read(section, key);
        const std::string keyName = PrefixOf(section) + std::to_string(key - 3);
        if (text.empty()) {
            Finding(line, keyName + " is empty: hosts get an empty name, not '" + keyName + "'");
            return;
        }
        // What the ANSI code page cannot hold became "?".
        if (config_.Encoding() != hwsensors::ConfigEncoding::Ansi) {
            BOOL lossy = FALSE;
            std::wstring value = raw;
            // Takes off one matching pair of quotes. The size test keeps a lone quote from
            // counting as both the opening and the closing one.
            if (value.size() >= 2 && (value[0] == L'"' || value[0] == L'\'') && value.back() == value[0]) {
                value = value.substr(1, value.size() - 2);
            }
            // WideCharToMultiByte fails on a length of 0, and an empty value such as "" in quotes
            // has nothing to lose.
            if (!value.empty()) {
                // With no output buffer this only asks whether the default character would be
                // needed. WC_NO_BEST_FIT_CHARS makes a character that would turn into a mere
                // look-alike count as lost too.
                WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, value.data(), static_cast<int>(value.size()), nullptr,
                                    0, nullptr, &lossy);
            }
            if (lossy) {
                Finding(line, keyName + " has characters that the system's code page (" + std::to_string(GetACP()) +
                                  ") lacks: hosts get '" + hwtools::Utf8FromAnsi(text) + "'");
            }
        }
        // Room for 31 bytes and the ending NUL. The limit is in bytes of the code page, so a name
        // with double-byte characters reaches it with fewer than 31 characters.
        char cut[32];
        hwsensors::CutAnsiText(text.c_str(), cut, 31);
        if (text.size() > 31) {
            Finding(line, keyName + " is " + std::to_string(text.size()) + " bytes long: hosts get the first 31, '" +
                              hwtools::Utf8FromAnsi(cut) + "'");
        }
    }

private:
    std::string path_;
    const ModuleConfig& config_;
    int findings_ = 0;
    // The line number, which is the sort key, and the finished message.
    std::vector<std::pair<std::size_t, std::string>> lines_;
};

}  // namespace

std::string ConfigPathForModule(const std::string& modulePath) {
    std::wstring path = hwtools::WideFromUtf8(modulePath);
    // ReplaceExtension works in place, so the buffer needs spare room: a path without an extension
    // grows by the four characters of ".cfg" and a NUL.
    path.resize(path.size() + 8, L'\0');
    if (!hwsensors::ReplaceExtension(path.data(), path.size(), L".cfg")) {
        // When the extension cannot be replaced, it is added to the full name instead: mod.dll
        // gives mod.dll.cfg.
        return modulePath + ".cfg";
    }
    // Drops the NUL and the padding behind it, which would otherwise become part of the path.
    path.resize(path.find(L'\0'));
    return hwtools::Utf8FromWide(path);
}

// Counts slots separately for each kind, in the order of the sources: a temperature, a fan and
// another temperature give Temp0, FAN0 and Temp1. The result has one entry per source, so the
// caller can use one index for both lists.
std::vector<std::string> ConfigKeys(const std::vector<Source>& sources) {
    int next[hwsensors::KindCount] = {};
    std::vector<std::string> keys;
    for (const Source& s : sources) {
        // A source of a unit that no kind has (not this module's) has no key.
        if (s.kind == nullptr) {
            // The empty entry keeps later keys at the index of their source.
            keys.emplace_back();
            continue;
        }
        keys.push_back(s.kind->nameKeyPrefix + std::to_string(next[static_cast<std::size_t>(s.kind->kind)]++));
    }
    return keys;
}

// Builds the whole text in memory before it touches the disk. values must have an entry for each
// source that has a key, at the same index.
int ConfigInit(const std::string& path, bool force, const std::vector<Source>& sources,
               const std::vector<double>& values) {
    const std::wstring wide = hwtools::WideFromUtf8(path);
    // Also true for a folder of that name. This test gives the clear message; a file that appears
    // after it is still kept from being replaced by CREATE_NEW below.
    if (!force && GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES) {
        hwtools::PrintError("sensorhost: " + path + " exists; config init never replaces a file unless --force is given\n");
        return hwtools::ExitFailure;
    }
    const std::vector<std::string> keys = ConfigKeys(sources);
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
    for (int section = 0; section < 3; ++section) {
        text += "\n[" + std::string(SectionOf(section)) + "]\n; limits and grid step, in " + KindAt(section).unitWords + "\n";
        for (unsigned key = 0; key < 3; ++key) {
            text += std::string(LimitKeys[key]) + "=" + Checker::Default(section, key) + "\n";
        }
        bool any = false;
        for (std::size_t i = 0; i < sources.size(); ++i) {
            // Picks the sources of this section by the prefix of their key. An empty key matches
            // no prefix, so a source without a kind is left out of the file.
            if (keys[i].compare(0, std::string(PrefixOf(section)).size(), PrefixOf(section)) != 0) {
                continue;
            }
            if (!any) {
                text += "; the sensors the producer publishes now, with their readings\n";
                any = true;
            }
            text += "; " + keys[i] + ": " + FormatValue(values[i], sources[i].unit) + " " + sources[i].unit + " now\n";
            // A sensor's default name is its key, so naming it by its key changes nothing until
            // someone edits the line.
            text += keys[i] + "=" + keys[i] + "\n";
        }
        if (!any) {
            text += "; the producer publishes no sensor of this kind now; names would be\n; " +
                    std::string(PrefixOf(section)) + "0=... to " + PrefixOf(section) + "31=...\n";
        }
    }
    // Share mode 0 keeps others from opening the file while it is half written. Without force,
    // CREATE_NEW makes "does not exist" and "create" a single step.
    hwsupport::unique_hfile file(CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr,
                                             force ? CREATE_ALWAYS : CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        hwtools::PrintError("sensorhost: cannot write " + path + ": " + hwtools::SystemMessage(GetLastError()) + "\n");
        return hwtools::ExitFailure;
    }
    DWORD written = 0;
    // A write that stores fewer bytes than asked counts as failed, even if the call itself
    // succeeds.
    const BOOL ok = WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                    written == text.size();
    // Saved before the handle is closed and the file deleted, since either call may set another
    // error code.
    const DWORD error = GetLastError();
    // The handle must be closed before DeleteFileW, which fails while a handle without delete
    // sharing is open.
    file.reset();
    if (!ok) {
        DeleteFileW(wide.c_str());
        hwtools::PrintError("sensorhost: cannot write " + path + ": " + hwtools::SystemMessage(error) + "\n");
        return hwtools::ExitFailure;
    }
    hwtools::Print("wrote " + path + " (" + std::to_string(sources.size()) +
                   " sensors by key, every limit at its default)\n");
    return hwtools::ExitOk;
}

// Runs in three steps: the walk over the lines, the tests on each section's limits as a whole, and
// then the output. options.published only adds notes and does not affect the exit code.
int ConfigCheck(const std::string& path, const CheckOptions& options) {
    const ModuleConfig config(hwtools::WideFromUtf8(path).c_str());
    if (config.OpenError() != 0) {
        hwtools::Print(path + ": cannot be read: " + hwtools::SystemMessage(config.OpenError()) + "\n");
        hwtools::Print(path + ": the module reads no file and uses every default\n");
        return hwtools::ExitFailure;
    }
    Checker check(path, config);
    std::vector<Line> lines;
    // Collect copies each line into the list during the scan, and the walk below then goes over
    // the copies.
    hwsensors::ScanProfile(config.Text(), config.TextLength(), Collect, &lines);

    // Where each section and key first stands: the module reads the first.
    int current = -1;         // the section the next keys belong to, -1 none
    bool ignored = false;     // in a section the module does not read
    std::map<int, std::size_t> sectionLine;
    // Keyed by section and key number, since the same limit key may stand in all three sections.
    std::map<std::pair<int, int>, std::size_t> keyLine;
    for (const Line& line : lines) {
        const std::string name = Utf8Of(line.name.data(), line.name.size());
        if (line.kind == hwsensors::ProfileLine::Kind::Section) {
            const int section = hwsensors::ProfileSectionOf(line.name.data(), line.name.size());
            // Assumed for each header and cleared only for the first one of a known section, so
            // the keys under an unknown or repeated section bring no findings of their own.
            ignored = true;
            if (section < 0) {
                const std::string guess = Nearest(name, {"TEMPS", "VOLTS", "FANS"});
                check.Finding(line.number, "unknown section [" + hwtools::QuoteLine(name) + "]" +
                                               (guess.empty() ? "; the sections are [TEMPS], [VOLTS] and [FANS]"
                                                             : "; did you mean [" + guess + "]?"));
            } else if (sectionLine.count(section) != 0) {
                check.Finding(line.number, "a second [" + std::string(SectionOf(section)) +
                                               "]: the module reads only the first, on line " +
                                               std::to_string(sectionLine[section]));
            } else {
                sectionLine[section] = line.number;
                ignored = false;
            }
            // An ignored section also leaves current at -1. The test of ignored must therefore
            // come before the one for keys ahead of any section.
            current = ignored ? -1 : section;
            continue;
        }
        if (ignored) {
            continue;  // its section is reported already
        }
        if (!name.empty() && (name[0] == ';' || name[0] == '#')) {
            continue;  // a comment: no key of the module's starts so
        }
        // The scanner did not take this line as a header, so the section stays as it was: keys
        // after "[FANS" are still checked against the section before it.
        if (!name.empty() && name[0] == '[') {
            check.Finding(line.number, "'" + hwtools::QuoteLine(name) + "' is no section header: it lacks its ']'");
            continue;
        }
        if (current < 0) {
            check.Finding(line.number, "'" + hwtools::QuoteLine(name) + "' stands before any section and is never read");
            continue;
        }
        const int key = hwsensors::ProfileKeyOf(static_cast<unsigned>(current), line.name.data(), line.name.size());
        if (key < 0) {
            // A name key for a slot the module never reads, or a typo.
            const std::string prefix = PrefixOf(current);
            // What follows the prefix, case aside: "temp07" under the prefix Temp gives "07". It
            // is empty when the name starts differently or ends with the prefix.
            const std::string digits = Upper(name).compare(0, prefix.size(), Upper(prefix)) == 0 ? name.substr(prefix.size()) : "";
            const bool numbered = !digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos;
            if (numbered && digits.size() > 1 && digits[0] == '0') {
                // "07" is shown as slot 7. Nine digits at most go to stoul, so the number fits a
                // 32-bit unsigned long and the call cannot throw for range.
                check.Finding(line.number, name + " is never read: slots have no leading zeros (" + prefix +
                                               std::to_string(std::stoul(digits.substr(0, 9))) + ")");
            } else if (numbered) {
                // Digits without a leading zero that still match no key, such as Temp32.
                check.Finding(line.number, name + " is never read: the module names slots 0 to 31 only");
            } else {
                std::string elsewhere;
                for (int s = 0; s < 3; ++s) {
                    // Asks the other sections whether they know the name. Only results from 3 up
                    // count, as those are sensor names; the limit keys are common to the sections.
                    if (s != current && hwsensors::ProfileKeyOf(static_cast<unsigned>(s), line.name.data(),
                                                                line.name.size()) >= 3) {
                        elsewhere = SectionOf(s);
                    }
                }
                const std::string guess = Nearest(name, KeysOf(current));
                // A section that knows the exact name goes before a similar spelling. VIN1 under
                // [FANS] is only two letters from FAN1, but the useful answer is that it belongs
                // in [VOLTS].
                check.Finding(line.number, "unknown key '" + hwtools::QuoteLine(name) + "' in [" + SectionOf(current) + "]" +
                                               (!elsewhere.empty() ? "; it belongs in [" + elsewhere + "]"
                                                : !guess.empty() ? "; did you mean " + guess + "?"
                                                                : ""));
            }
            continue;
        }
        const auto where = std::make_pair(current, key);
        // A repeated key is not checked further: Read returns the value of the first one, so its
        // findings would land on the wrong line.
        if (keyLine.count(where) != 0) {
            check.Finding(line.number, "a second " + name + " in [" + SectionOf(current) +
                                           "]: the module uses the first, on line " + std::to_string(keyLine[where]));
            continue;
        }
        // Recorded before the test for a value, so a key without an equals sign still counts as
        // the first and a later one is reported as the second.
        keyLine[where] = line.number;
        if (!line.hasValue) {
            check.Finding(line.number, name + " has no '=': the module uses the default");
            continue;
        }
        if (key < 3) {
            check.CheckNumber(line.number, current, static_cast<unsigned>(key));
        } else {
            check.CheckName(line.number, current, static_cast<unsigned>(key), line.value);
            // With 4 sensors published, slots 0 to 3 exist. Temp4 is key 7, and 7 - 3 = 4 is not
            // below 4, so it gets a note; -1 turns the test off.
            if (options.published[current] >= 0 && key - 3 >= options.published[current]) {
                check.Note(line.number, name + " names a sensor that the producer does not publish now");
            }
        }
    }

    // Limits that make no scale.
    for (int section = 0; section < 3; ++section) {
        // These are the limits in effect, defaults included, so a file that sets only MIN_LIMIT is
        // judged against the default MAX_LIMIT.
        const hwsensors::KindLimits limits = config.ReadKindLimits(static_cast<SourceKind>(section));
        // The best line to point at: the key's own, else the section's header, else 0 for the file
        // as a whole.
        const auto lineOf = [&](int key) {
            const auto it = keyLine.find({section, key});
            return it != keyLine.end() ? it->second : sectionLine.count(section) ? sectionLine[section] : 0;
        };
        const std::string where = "[" + std::string(SectionOf(section)) + "] ";
        // Written as a negated "less than" so that a limit that is not a number fails as well; the
        // same goes for GRID_DIM below.
        if (!(limits.minLimit < limits.maxLimit)) {
            check.Finding(lineOf(1), where + "MIN_LIMIT " + Limit(limits.minLimit) + " is not below MAX_LIMIT " +
                                         Limit(limits.maxLimit) + ": hosts get no scale");
        }
        if (!(limits.gridDim > 0)) {
            check.Finding(lineOf(2), where + "GRID_DIM " + Limit(limits.gridDim) + " is not above 0: hosts get no grid");
        } else if (limits.minLimit < limits.maxLimit &&
                   static_cast<double>(limits.gridDim) > static_cast<double>(limits.maxLimit) - static_cast<double>(limits.minLimit)) {
            // Reached only when the range itself is valid. A step equal to the range passes: for
            // 0..100, 100 is accepted and 101 reported. The subtraction is done in double because
            // the difference of two large floats could overflow a float.
            check.Finding(lineOf(2), where + "GRID_DIM " + Limit(limits.gridDim) + " is larger than the range " +
                                         Limit(limits.minLimit) + ".." + Limit(limits.maxLimit));
        }
    }

    check.PrintAll();
    if (options.show) {
        for (int section = 0; section < 3; ++section) {
            hwtools::Print("[" + std::string(SectionOf(section)) + "]\n");
            // Printed from the floats the module ends up with and not from the file's text, so
            // defaults and rounding show.
            const hwsensors::KindLimits limits = config.ReadKindLimits(static_cast<SourceKind>(section));
            const float numbers[] = {limits.minLimit, limits.maxLimit, limits.gridDim};
            for (unsigned key = 0; key < 3; ++key) {
                hwtools::Print(std::string(LimitKeys[key]) + "=" + Limit(numbers[key]) + "\n");
            }
            for (unsigned slot = 0; slot < 32; ++slot) {
                char name[ConfigValueSize];
                config.ReadSensorName(static_cast<SourceKind>(section), slot, name);
                // Cut to 31 bytes as in CheckName, so the list shows the names that hosts get.
                char cut[32];
                hwsensors::CutAnsiText(name, cut, 31);
                hwtools::Print(PrefixOf(section) + std::to_string(slot) + "=" + hwtools::Utf8FromAnsi(cut) + "\n");
            }
        }
    }
    const int n = check.Findings();
    hwtools::Print(path + ": " + (n == 0 ? std::string("no findings") :
                                  std::to_string(n) + (n == 1 ? " finding" : " findings")) + "\n");
    return n == 0 ? hwtools::ExitOk : hwtools::ExitFailure;
}

}  // namespace sensorhost
