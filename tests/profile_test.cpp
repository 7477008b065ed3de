// The module's own reader of the configuration file against the platform's
// profile reader: the same files must give the same text for every value the
// module reads, byte for byte, except where the module reads an encoding on
// purpose differently. Also the rule that names the file.
//
// The platform here is Wine. Where its reader may differ from the one that
// Windows documents, the case says which behaviour it shows.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlwapi.h>

#include <cstring>
#include <fstream>
#include <ostream>
#include <vector>
#include <random>
#include <string>

#include "catalog/module_config.h"
#include "support/config_corpus.h"
#include "support/module_under_test.h"
#include "win/text.h"

using hwsensors::ModuleConfig;
using hwsensors::SourceKind;

namespace {

std::wstring Wide(const std::string& ansi) { return hwsupport::WideFrom(ansi, CP_ACP); }

using hwtest::Utf16File;

class Profile : public ::testing::Test {
protected:
    Profile() : base_(hwtest::ExecutableFolder() + "profile-test-" + std::to_string(GetCurrentProcessId()) + "-") {}
    ~Profile() override { DeleteFileA(path_.c_str()); }

    // A new name for every file: the platform's reader caches files by name
    // and may miss a rewrite within the same instant.
    void Write(const std::string& bytes) {
        DeleteFileA(path_.c_str());
        path_ = base_ + std::to_string(++files_) + ".cfg";
        std::ofstream(path_, std::ios::binary | std::ios::trunc) << bytes;
    }

    // What the module reads for key `key` of section `kind` (the index's
    // numbering: the limits, then the names by slot).
    static std::string FallbackOf(int kind, unsigned key) {
        return hwsensors::IsNameKeyIndex(key) ? hwtest::Prefixes[kind] + std::to_string(hwsensors::SlotOfNameKey(key))
                                              : hwtest::Defaults[kind][key];
    }
    static std::string KeyName(int kind, unsigned key) {
        return hwsensors::IsNameKeyIndex(key) ? hwtest::Prefixes[kind] + std::to_string(hwsensors::SlotOfNameKey(key))
                                              : hwtest::LimitKeys[key];
    }
    std::string ModuleReads(const ModuleConfig& config, int kind, unsigned key) const {
        char out[hwsensors::ConfigValueSize];
        std::memset(out, 0x5A, sizeof out);
        if (hwsensors::IsNameKeyIndex(key)) {
            config.ReadSensorName(static_cast<SourceKind>(kind), hwsensors::SlotOfNameKey(key), out);
        } else {
            config.ReadLimitText(static_cast<SourceKind>(kind), static_cast<hwsensors::LimitKey>(key), out);
        }
        EXPECT_NE(std::memchr(out, 0, sizeof out), nullptr) << "unterminated";
        return out;
    }

    // Every value the module reads from the current file, against the
    // reference reading of the same file.
    void ExpectEveryValueAsTheReference() {
        const ModuleConfig config(Wide(path_).c_str());
        for (int kind = 0; kind < 3; ++kind) {
            for (unsigned key = 0; key < hwsensors::KeysPerSection; ++key) {
                const std::string name = KeyName(kind, key);
                ASSERT_EQ(ModuleReads(config, kind, key),
                          hwtest::ReferenceProfileText(path_, hwtest::Sections[kind], name.c_str(),
                                                       FallbackOf(kind, key).c_str()))
                    << "[" << hwtest::Sections[kind] << "] " << name;
            }
        }
    }

    std::string base_;
    std::string path_;
    unsigned files_ = 0;
};

struct Crafted {
    const char* what;
    std::string file;
    int kind;
    unsigned key;  // the index's numbering: Min, Max, Grid or Name(slot)
    std::string expected;
};

void PrintTo(const Crafted& c, std::ostream* os) { *os << c.what; }

class CraftedFile : public Profile, public ::testing::WithParamInterface<Crafted> {};

// Each file both shows one rule (the expected text) and is compared in full
// with the platform's reader.
TEST_P(CraftedFile, ReadsAsThePlatformReadsIt) {
    const Crafted& c = GetParam();
    Write(c.file);
    const ModuleConfig config(Wide(path_).c_str());
    EXPECT_EQ(ModuleReads(config, c.kind, c.key), c.expected);
    ExpectEveryValueAsTheReference();
}

constexpr unsigned Min = hwsensors::KeyIndexOf(hwsensors::LimitKey::MinLimit);
constexpr unsigned Max = hwsensors::KeyIndexOf(hwsensors::LimitKey::MaxLimit);
constexpr unsigned Grid = hwsensors::KeyIndexOf(hwsensors::LimitKey::GridDim);
constexpr unsigned Name(unsigned slot) { return hwsensors::NameKeyIndex(slot); }

const std::string Long300 = std::string(150, 'a') + std::string(150, 'b');

INSTANTIATE_TEST_SUITE_P(
    Table, CraftedFile,
    ::testing::Values(
        Crafted{"the first of duplicate keys", "[TEMPS]\nTemp0=first\nTemp0=second\n", 0, Name(0), "first"},
        Crafted{"a key without '=' shadows a later one", "[TEMPS]\nTemp0\nTemp0=second\n", 0, Name(0), "Temp0"},
        Crafted{"only the first of duplicate sections", "[FANS]\nFAN0=a\n[FANS]\nFAN1=b\n", 2, Name(1), "FAN1"},
        Crafted{"sections and keys in any case", "[tEmPs]\ntemp3=x\nmax_limit=70\n", 0, Max, "70"},
        Crafted{"spaces and tabs around keys, '=' and values", "[VOLTS]\n \t VIN2 \t = \t 12 V \t \n", 1, Name(2),
                "12 V"},
        // Wine: spaces inside the brackets and text after "]" are ignored.
        Crafted{"spaces inside the brackets", "[ VOLTS\t]\nVIN0=spaced\n", 1, Name(0), "spaced"},
        Crafted{"text after the closing bracket", "[VOLTS] ; rails\nVIN0=rails\n", 1, Name(0), "rails"},
        // Wine: the name ends at the last "]".
        Crafted{"a second bracket", "[VOLTS]x]\nVIN0=not here\n[VOLTS] ]\nVIN0=nor here\n[VOLTS]\nVIN0=here\n", 1,
                Name(0), "here"},
        // Wine and Windows strip one pair of matching quotes.
        Crafted{"a quoted value", "[TEMPS]\nTemp0=\"  CPU  \"\n", 0, Name(0), "  CPU  "},
        Crafted{"single quotes", "[TEMPS]\nTemp0='GPU'\n", 0, Name(0), "GPU"},
        Crafted{"unmatched quotes stay", "[TEMPS]\nTemp0=\"CPU'\n", 0, Name(0), "\"CPU'"},
        Crafted{"a lone quote stays", "[TEMPS]\nTemp0=\"\n", 0, Name(0), "\""},
        Crafted{"two quotes are empty", "[TEMPS]\nTemp0=\"\"\n", 0, Name(0), ""},
        Crafted{"'=' inside a value", "[FANS]\nFAN0=a=b=c\n", 2, Name(0), "a=b=c"},
        Crafted{"lines without '='", "[FANS]\njust words\nFAN0\nMIN_LIMIT 5\n", 2, Min, "1500.0"},
        // Wine keeps ";" lines as keys whose names start with ";"; Windows
        // documents them as comments. Neither reads them as a module key.
        Crafted{"comment lines", "; [TEMPS]\n[TEMPS]\n;Temp0=commented\n# Temp1=hash\nTemp1=real\n", 0, Name(0),
                "Temp0"},
        Crafted{"CRLF line ends", "[TEMPS]\r\nTemp0=crlf\r\nTemp1=two\r\n", 0, Name(1), "two"},
        Crafted{"CR CR LF is two line ends", "[TEMPS]\r\r\nTemp0=a\r\r\n\r\nTemp1=b", 0, Name(1), "b"},
        Crafted{"LF CR is two line ends", "[TEMPS]\n\rTemp0=a\n\rTemp1=b\n\r", 0, Name(0), "a"},
        Crafted{"LF line ends", "[TEMPS]\nTemp0=lf\n", 0, Name(0), "lf"},
        // Wine: a lone CR ends a line too.
        Crafted{"CR line ends", "[TEMPS]\rTemp0=cr\rTemp1=only\r", 0, Name(1), "only"},
        Crafted{"mixed line ends", "[TEMPS]\nTemp0=a\rTemp1=b\r\nTemp2=c", 0, Name(2), "c"},
        Crafted{"an empty value", "[VOLTS]\nGRID_DIM=\n", 1, Grid, ""},
        Crafted{"a value of white space only", "[VOLTS]\nGRID_DIM= \t \n", 1, Grid, ""},
        // Wine: ^Z, vertical tab and form feed are white space as well.
        Crafted{"DOS end-of-file marks", "[VOLTS]\nVIN1=\x1A" "end\x1A\x0B\x0C\n\x1A", 1, Name(1), "end"},
        Crafted{"an unclosed section", "[TEMPS\nTemp0=lost\n[FANS]\nFAN0=found\n", 0, Name(0), "Temp0"},
        Crafted{"keys before any section", "Temp0=nowhere\n[TEMPS]\n", 0, Name(0), "Temp0"},
        Crafted{"an empty section name", "[]\nTemp0=x\n[ ]\nVIN0=y\n", 1, Name(0), "VIN0"},
        Crafted{"an empty file", "", 2, Max, "4500.0"},
        Crafted{"plain decimal slots only", "[VOLTS]\nVIN01=padded\nVIN1=plain\nVIN32=beyond\n", 1, Name(1), "plain"},
        Crafted{"a NUL ends a value", std::string("[TEMPS]\nTemp0=ab\0cd\n", 20), 0, Name(0), "ab"},
        Crafted{"a NUL ends a key", std::string("[TEMPS]\nTemp0\0junk=v\n", 21), 0, Name(0), "v"},
        Crafted{"values longer than 255 characters are cut", "[TEMPS]\nTemp0=" + Long300 + "\n", 0, Name(0),
                Long300.substr(0, 255)},
        // The platform keeps the closing quote's rule for a cut value: the
        // last character of the cut copy goes.
        Crafted{"a quoted value of 255 characters", "[TEMPS]\nTemp0=\"" + std::string(255, 'q') + "\"\n", 0,
                Name(0), std::string(254, 'q')},
        Crafted{"a UTF-16 file with its mark", Utf16File(u"[FANS]\r\nFAN0=Wide fan\r\nMIN_LIMIT=-1.5\r\n"), 2, Min,
                "-1.5"},
        Crafted{"a big-endian UTF-16 file", Utf16File(u"[FANS]\nFAN2=Big end\n", true), 2, Name(2), "Big end"}));

TEST_F(Profile, TheRandomCorpusReadsAsThePlatformReadsIt) {
    for (unsigned seed : hwtest::Seeds(300, "configuration corpus against the platform reader")) {
        SCOPED_TRACE("HWSENSORS_SEED=" + std::to_string(seed));
        std::mt19937 rng(seed);
        Write(hwtest::RandomConfig(rng));
        ExpectEveryValueAsTheReference();
        if (HasFatalFailure()) {
            return;
        }
    }
}

// The encodings the module reads on purpose differently from the platform:
// UTF-8 without a mark (the platform takes it as ANSI), and characters that
// the code page lacks (the platform substitutes look-alikes).
struct Encoded {
    const char* what;
    std::string file;
    std::string expected;  // in Windows-1252
};

void PrintTo(const Encoded& e, std::ostream* os) { *os << e.what; }

class EncodedFile : public Profile, public ::testing::WithParamInterface<Encoded> {};

TEST_P(EncodedFile, GivesNamesInTheAnsiCodePage) {
    if (GetACP() != 1252) {
        GTEST_SKIP() << "the expected names are Windows-1252; this system's code page is " << GetACP();
    }
    Write(GetParam().file);
    const ModuleConfig config(Wide(path_).c_str());
    EXPECT_EQ(ModuleReads(config, 0, Name(0)), GetParam().expected);
    ExpectEveryValueAsTheReference();
}

INSTANTIATE_TEST_SUITE_P(
    Encodings, EncodedFile,
    ::testing::Values(
        Encoded{"UTF-8 without a mark", "[TEMPS]\nTemp0=Temp\xC3\xA9" "rature\n", "Temp\xE9" "rature"},
        Encoded{"UTF-8 with a mark", "\xEF\xBB\xBF[TEMPS]\nTemp0=Temp\xC3\xA9" "rature\n", "Temp\xE9" "rature"},
        Encoded{"UTF-8 beyond the code page", "[TEMPS]\nTemp0=\xCE\xA9" "mega \xE2\x89\x88 5\xE2\x82\xAC\n",
                "?mega ? 5\x80"},
        Encoded{"UTF-8 with a mark but broken", "\xEF\xBB\xBF[TEMPS]\nTemp0=a\xC3" "z\n", "a?z"},
        Encoded{"ANSI with bytes above 127", "[TEMPS]\nTemp0=Temp\xE9" "rature \xB0" "C\n", "Temp\xE9" "rature \xB0" "C"},
        Encoded{"ANSI that happens to hold a UTF-8 sequence and more",
                "[TEMPS]\nTemp0=\xC3\xA9" "t\xE9\n", "\xC3\xA9" "t\xE9"},
        Encoded{"UTF-16 beyond the code page", Utf16File(u"[TEMPS]\nTemp0=\u03A9mega \u00E9\n"), "?mega \xE9"},
        // Wine gives a "?" for each half of the surrogate pair.
        Encoded{"UTF-16 with a character outside the BMP", Utf16File(u"[TEMPS]\nTemp0=\U0001F321 hot\n"), "?? hot"}));

// The reader's own account of each line: its number and what the module
// makes of it, which config check reports from.
struct SeenLine {
    std::size_t number;
    hwsensors::ProfileLineUse use;
    std::size_t firstLine;
    bool operator==(const SeenLine&) const = default;
};

std::ostream& operator<<(std::ostream& os, const SeenLine& l) {
    return os << "{line " << l.number << ", use " << static_cast<int>(l.use) << ", first " << l.firstLine << "}";
}

struct Scanned {
    hwsensors::ProfileIndex index;
    std::vector<SeenLine> lines;
};

Scanned Scan(const std::wstring& text) {
    Scanned s;
    hwsensors::IndexProfile(
        text.data(), text.size(), s.index,
        [](const hwsensors::ProfileLine& line, void* context) {
            static_cast<std::vector<SeenLine>*>(context)->push_back({line.number, line.use, line.firstLine});
        },
        &s.lines);
    return s;
}

struct Numbered {
    const char* what;
    std::string text;
    std::vector<std::size_t> numbers;  // of the lines that are not blank
};

void PrintTo(const Numbered& n, std::ostream* os) { *os << n.what; }

class ProfileLines : public ::testing::TestWithParam<Numbered> {};

// Line numbers as an editor shows them: CR LF is one line end, and so are a
// lone CR and a lone LF (which the platform's reader also takes as one).
TEST_P(ProfileLines, AreNumberedAsAnEditorNumbersThem) {
    const Numbered& n = GetParam();
    std::vector<std::size_t> got;
    for (const SeenLine& line : Scan(Wide(n.text)).lines) {
        got.push_back(line.number);
    }
    EXPECT_EQ(got, n.numbers);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, ProfileLines,
    ::testing::Values(Numbered{"LF", "a\nb\nc", {1, 2, 3}}, Numbered{"CR LF", "a\r\nb\r\nc\r\n", {1, 2, 3}},
                      Numbered{"lone CR", "a\rb\rc\r", {1, 2, 3}},
                      Numbered{"CR LF with blank lines", "\r\n\r\na\r\n\r\nb\r\n", {3, 5}},
                      Numbered{"LF CR is two ends", "a\n\rb", {1, 3}},
                      Numbered{"CR CR LF is two ends", "a\r\r\nb", {1, 3}},
                      Numbered{"mixed", "a\nb\r\nc\rd\n\ne", {1, 2, 3, 4, 6}},
                      Numbered{"a last CR", "a\r", {1}}));

// Why each line counts or not, and the line the module reads instead.
TEST(ProfileUse, SaysWhatTheModuleMakesOfEachLineAndWhichLineWins) {
    using Use = hwsensors::ProfileLineUse;
    const Scanned s = Scan(
        L"Temp0=before\r\n"  // 1
        L"[TEMPS]\r\n"       // 2
        L"Temp0\r\n"         // 3: read, without a value
        L"temp0=b\r\n"       // 4
        L"; note\r\n"        // 5
        L"\r\n"
        L"[fans]\r\n"        // 7
        L"[TEMPS]\r\n"       // 8
        L"Temp1=c\r\n"       // 9
        L"[NOPE]\r\n"        // 10
        L"FAN0=d\r\n"        // 11
        L"[ FANS ]\r\n"      // 12
        L"[FANS\r\n"         // 13: no header, and so a line of the second [FANS]
        L"[VOLTS]\r\n"       // 14
        L"MAX_LIMIT=5\r\n"   // 15
        L"VIN1=x\r");        // 16
    const std::vector<SeenLine> expected = {
        {1, Use::BeforeAnySection, 0}, {2, Use::Read, 0},      {3, Use::Read, 0},
        {4, Use::SecondKey, 3},        {5, Use::UnknownKey, 0}, {7, Use::Read, 0},
        {8, Use::SecondSection, 2},    {9, Use::InUnreadSection, 0}, {10, Use::UnknownSection, 0},
        {11, Use::InUnreadSection, 0}, {12, Use::SecondSection, 7},  {13, Use::InUnreadSection, 0},
        {14, Use::Read, 0},            {15, Use::Read, 0},      {16, Use::Read, 0}};
    EXPECT_EQ(s.lines, expected);
    const hwsensors::ProfileIndex& index = s.index;
    EXPECT_EQ(index.sectionLines[0], 2u);
    EXPECT_EQ(index.sectionLines[1], 14u);
    EXPECT_EQ(index.sectionLines[2], 7u);
    EXPECT_EQ(index.values[0][Name(0)].line, 3u);
    EXPECT_EQ(index.values[0][Name(0)].text, nullptr) << "a key without '=' has no value";
    EXPECT_EQ(index.values[0][Name(1)].line, 0u) << "Temp1 stands under the second [TEMPS]";
    EXPECT_EQ(index.values[1][Max].line, 15u);
    EXPECT_EQ(index.values[1][Name(1)].line, 16u);
    EXPECT_EQ(index.values[2][Name(0)].line, 0u);
}

TEST(ConfigPath, ReplacesTheExtensionAsTheShellDoes) {
    const std::string atLimit(MAX_PATH - 1 - 8, 'x');  // "C:\" + name + ".cfg" just fits
    const std::string cases[] = {
        "C:\\plugins\\hwsensors.dll",
        "C:\\plug.ins\\hwsensors",       // dots in folder names
        "C:\\plugins\\hwsensors",        // no extension
        "C:\\plugins\\hwsensors.",       // a trailing dot
        "C:\\plugins\\hwsensors. dll",   // a space after the dot
        "C:\\plugins\\hwsensors.d ll",
        "C:\\plugins\\.dll",             // only an extension
        "C:\\plugins\\a.b.c.dll",
        "C:\\my plugins\\hwsensors",     // a space in a folder
        "hwsensors.dll",
        "",
        "C:\\" + atLimit + ".dll",
        "C:\\" + atLimit + "x.dll",      // one more: the result no longer fits
        "C:\\" + atLimit,
        "C:\\" + atLimit + "x",
        "C:\\" + std::string(MAX_PATH - 4, 'y'),  // the whole buffer in use
    };
    for (const std::string& path : cases) {
        char shell[MAX_PATH] = {};
        path.copy(shell, MAX_PATH - 1);
        const BOOL shellResult = PathRenameExtensionA(shell, ".cfg");

        wchar_t ours[MAX_PATH] = {};
        for (std::size_t i = 0; i < path.size() && i < MAX_PATH - 1; ++i) {
            ours[i] = static_cast<unsigned char>(path[i]);
        }
        const bool ourResult = hwsensors::ReplaceExtension(ours, MAX_PATH, L".cfg");
        std::string back;
        for (const wchar_t* p = ours; *p != 0; ++p) {
            back += static_cast<char>(*p);
        }
        EXPECT_EQ(ourResult, shellResult != FALSE) << path;
        EXPECT_EQ(back, std::string(shell)) << path;
    }
}

}  // namespace
