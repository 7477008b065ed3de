// sensorhost config init and config check, on files as users write them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "catalog/module_config.h"
#include "common/console.h"
#include "support/config_corpus.h"
#include "support/hwtest.h"
#include "win/text.h"

namespace {

// config check: each file shows mistakes a user makes, and must produce
// exactly its findings, at their lines.
struct CheckCase {
    // Shown by PrintTo as the case's label. It has blanks in it, so it could not serve as a test
    // name.
    const char* what;
    std::string file;
    // Only the beginning of a message need be given, but there must be one entry for each finding,
    // in the order of the output.
    std::vector<std::string> findings;  // "LINE: start of the message"
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.what; }

class ConfigCheck : public Tools, public ::testing::WithParamInterface<CheckCase> {};

// Both forms: the path once and "  LINE: message" under it, or, with
// --format=gnu, "FILE:LINE: message" on every line, as editors read.
TEST_P(ConfigCheck, ReportsEachMistakeAtItsLine) {
    const CheckCase& c = GetParam();
    const std::string path = module.Folder() + "check.cfg";
    // Binary mode keeps "\n" from becoming CR LF, which the cases on line ends depend on. The
    // stream is a temporary, so the file is closed and complete before the host starts.
    std::ofstream(path, std::ios::binary) << c.file;
    for (const bool gnu : {true, false}) {
        SCOPED_TRACE(gnu ? "--format=gnu" : "the path once");
        std::vector<std::string> args = {"config", "check", path};
        if (gnu) {
            args.emplace_back("--format=gnu");
        }
        const auto r = hwtest::Run(Host, args);
        // Findings make the exit code 1, and a file without any gives 0; how many there are does
        // not matter to it.
        EXPECT_EQ(r.exitCode, c.findings.empty() ? 0u : 1u) << r.out << r.err;
        // What stands in front of the line number in each form: "PATH:" with --format=gnu, two
        // blanks otherwise.
        const std::string lead = gnu ? path + ":" : "  ";
        std::vector<std::string> got;
        const auto lines = Lines(r.out);
        for (const std::string& line : lines) {
            // A finding is a line that starts with the lead and goes on with a digit. In the gnu
            // form the summary "PATH: 1 finding" starts with the lead as well, but a blank follows
            // it, so it is not counted. The size check comes before the index into the line.
            if (line.rfind(lead, 0) == 0 && line.size() > lead.size() &&
                std::isdigit(static_cast<unsigned char>(line[lead.size()]))) {
                got.push_back(line.substr(lead.size()));
            }
        }
        // Fatal, because the loop below uses the index of one list on the other.
        ASSERT_EQ(got.size(), c.findings.size()) << r.out;
        for (std::size_t i = 0; i < got.size(); ++i) {
            // Cuts the message to the length of the expected text, so that a case can leave out a
            // tail that it is not about.
            EXPECT_EQ(got[i].substr(0, c.findings[i].size()), c.findings[i]) << r.out;
        }
        if (!gnu && !c.findings.empty()) {
            EXPECT_EQ(lines.front(), path) << r.out;
            EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                    [&](const std::string& l) { return l.find(path) != std::string::npos; }),
                      2)
                << "the path above the findings and in the summary only: " << r.out;
        }
        // "finding" without its plural is enough, since this is searched for inside the output: ":
        // 2 finding" is found in ": 2 findings".
        const std::string summary =
            c.findings.empty() ? ": no findings" : ": " + std::to_string(c.findings.size()) + " finding";
        EXPECT_NE(r.out.find(path + summary), std::string::npos) << r.out;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConfigCheck,
    ::testing::Values(
        CheckCase{"a clean file", "; fine\n[TEMPS]\nMAX_LIMIT=80\nTemp0=CPU\n[FANS]\nFAN1=Pump\n", {}},
        CheckCase{"a typo in a key", "[TEMPS]\nMAX_LIMT=80\n", {"2: unknown key 'MAX_LIMT' in [TEMPS]; did you mean MAX_LIMIT?"}},
        CheckCase{"a typo in a section", "[TEMP]\nTemp0=CPU\n", {"1: unknown section [TEMP]; did you mean [TEMPS]?"}},
        CheckCase{"a name key in the wrong section", "[TEMPS]\nFAN1=Case\n", {"2: unknown key 'FAN1' in [TEMPS]; it belongs in [FANS]"}},
        CheckCase{"a decimal comma", "[VOLTS]\n\nGRID_DIM=2,5\n", {"3: GRID_DIM=2,5 has a decimal comma: the module reads 2; write 2.5"}},
        CheckCase{"thousands grouped in RPM", "[FANS]\nMAX_LIMIT=12,000\n",
                  {"2: MAX_LIMIT=12,000 has a thousands separator: the module reads 12; write 12000",
                   "2: [FANS] MIN_LIMIT 1500 is not below MAX_LIMIT 12"}},
        CheckCase{"three decimals in volts", "[VOLTS]\nMAX_LIMIT=1,250\n",
                  {"2: MAX_LIMIT=1,250 has a decimal comma: the module reads 1; write 1.250"}},
        CheckCase{"text after a number", "[TEMPS]\nMAX_LIMIT=90 deg\n", {"2: MAX_LIMIT=90 deg is not a plain number: the module reads 90"}},
        CheckCase{"no number", "[TEMPS]\nMIN_LIMIT=cold\n", {"2: MIN_LIMIT=cold is no number: the module reads 0"}},
        CheckCase{"an empty number", "[FANS]\nMIN_LIMIT=\n", {"2: MIN_LIMIT= is empty: the module reads 0, not the default 1500.0"}},
        CheckCase{"an overflow", "[FANS]\nMAX_LIMIT=1e39\n",
                  {"2: MAX_LIMIT=1e39 is too large for the module's numbers: it reads infinity"}},
        CheckCase{"lower at upper", "[VOLTS]\nMIN_LIMIT=5\nMAX_LIMIT=5\n", {"3: [VOLTS] MIN_LIMIT 5 is not below MAX_LIMIT 5"}},
        CheckCase{"no grid step", "[VOLTS]\nGRID_DIM=0\n", {"2: [VOLTS] GRID_DIM 0 is not above 0"}},
        CheckCase{"a grid step beyond the range", "[TEMPS]\nGRID_DIM=500\n", {"2: [TEMPS] GRID_DIM 500 is larger than the range -50..90"}},
        CheckCase{"a long name", "[TEMPS]\nTemp1=" + std::string(40, 'n') + "\n",
                  {"2: Temp1 is 40 bytes long: hosts get the first 31, '" + std::string(31, 'n') + "'"}},
        CheckCase{"a name the code page cannot hold", "[TEMPS]\nTemp0=\xCE\xA9mega\n",
                  {"2: Temp0 has characters that the system's code page"}},
        CheckCase{"a duplicate key", "[TEMPS]\nTemp0=a\nTemp0=b\n", {"3: a second Temp0 in [TEMPS]: the module uses the first, on line 2"}},
        CheckCase{"a duplicate section", "[FANS]\nFAN0=a\n[FANS]\nFAN1=b\n", {"3: a second [FANS]: the module reads only the first, on line 1"}},
        CheckCase{"slots beyond 31 and padded ones", "[VOLTS]\nVIN32=x\nVIN05=y\n",
                  {"2: VIN32 is never read: the module names slots 0 to 31 only", "3: VIN05 is never read: slots have no leading zeros (VIN5)"}},
        CheckCase{"an unclosed section", "[TEMPS]\n[VOLTS\nVIN0=x\n", {"2: '[VOLTS' is no section header", "3: unknown key 'VIN0' in [TEMPS]; it belongs in [VOLTS]"}},
        CheckCase{"a key before any section", "Temp0=CPU\n[TEMPS]\n", {"1: 'Temp0' stands before any section and is never read"}},
        CheckCase{"an empty name", "[FANS]\nFAN0=\n", {"2: FAN0 is empty: hosts get an empty name, not 'FAN0'"}},
        CheckCase{"CR line ends count as lines", "[TEMPS]\rMAX_LIMT=1\r", {"2: unknown key 'MAX_LIMT'"}},
        CheckCase{"a number beyond every double", "[FANS]\nMAX_LIMIT=1e400\nMIN_LIMIT=-1e400\n",
                  {"2: MAX_LIMIT=1e400 is too large for the module's numbers: it reads infinity",
                   "3: MIN_LIMIT=-1e400 is too large for the module's numbers: it reads minus infinity"}},
        // Notepad's line ends: CR LF is one line end, in every encoding.
        CheckCase{"CR LF in ASCII", "; mine\r\n[TEMPS]\r\nMAX_LIMIT=80\r\n\r\nMAX_LIMT=1\r\n",
                  {"5: unknown key 'MAX_LIMT' in [TEMPS]; did you mean MAX_LIMIT?"}},
        CheckCase{"CR LF in UTF-8", "[TEMPS]\r\nTemp0=Temp\xC3\xA9rature\r\n\r\nTemp0=b\r\n[TEMP]\r\n",
                  {"4: a second Temp0 in [TEMPS]: the module uses the first, on line 2", "5: unknown section [TEMP]"}},
        CheckCase{"CR LF in UTF-8 with a mark", "\xEF\xBB\xBF[TEMPS]\r\n\r\nGRID_DIM=\r\n",
                  {"3: GRID_DIM= is empty", "3: [TEMPS] GRID_DIM 0 is not above 0"}},
        CheckCase{"CR LF in ANSI", "[TEMPS]\r\nTemp0=Temp\xE9rature\r\n\r\nMIN_LIMIT=cold\r\n",
                  {"4: MIN_LIMIT=cold is no number"}},
        CheckCase{"CR LF in UTF-16 LE", hwtest::Utf16File(u"[FANS]\r\nFAN0=a\r\n\r\n[FANS]\r\nFAN1=b\r\n"),
                  {"4: a second [FANS]: the module reads only the first, on line 1"}},
        CheckCase{"CR LF in UTF-16 BE", hwtest::Utf16File(u"; c\r\n[VOLTS]\r\n\r\nGRID_DIM=2,5\r\n", true),
                  {"4: GRID_DIM=2,5 has a decimal comma"}},
        // [Thresholds]: rules by the names this file gives and by key, each
        // bad line at its line, the names checked with the nearest ones.
        CheckCase{"good thresholds", "[TEMPS]\nTemp0=CPU package\n[Thresholds]\nCPU package>85 hold 10 margin 3\n"
                                     "; FAN0<500\n# VIN0>13\nfan1<500 margin 50\nVIN0 >= 12.6 hold 0.5\ntemp31>1\n",
                  {}},
        CheckCase{"thresholds above the sections, in any case",
                  "[thresholds]\nCPU>80\n[TEMPS]\nTemp0=CPU\n[FANS]\nFAN0=Pump = main\n[THRESHOLDS]\nPump = main<1\n",
                  {"7: a second [Thresholds]: its lines are never read"}},
        CheckCase{"bad thresholds",
                  "[TEMPS]\nTemp0=CPU package\n[Thresholds]\nCPU pakage>85\nCPU package>hot\nCPU package\n"
                  "FAN0<500 hold -5\nFAN0<500 margin nan\nFAN0<500 hold 1 hold 2\nFAN0<500 for 10\nTemp0=x\nTemp32>1\n"
                  "CPU package=>85 hold 2\n",
                  {"4: 'CPU pakage>85': no source is named 'CPU pakage' or has it as its key; nearest: 'CPU package'",
                   "5: 'CPU package>hot' compares with 'hot', which is not a number",
                   "6: 'CPU package' is no alarm",
                   "7: 'FAN0<500 hold -5' has '-5' as its hold: it cannot be negative",
                   "8: 'FAN0<500 margin nan' has 'nan' as its margin, which is not a number",
                   "9: 'FAN0<500 hold 1 hold 2' gives its hold twice",
                   "10: 'FAN0<500 for 10' compares with '500 for 10', which is not a number",
                   "11: 'Temp0=x' is no alarm",
                   "12: 'Temp32>1': no source is named 'Temp32'",
                   "13: 'CPU package=>85 hold 2': no source is named 'CPU package=': '=>' is no comparison; write "
                   "'>=' (\"CPU package>=85 hold 2\")"}},
        CheckCase{"a name that two sensors share", "[FANS]\nFAN0=Pump\nFAN1=Pump\n[Thresholds]\nPump<500\nFAN1<500\n",
                  {"5: 'Pump<500': 2 sources are named 'Pump': name one by its key (FAN0, FAN1)"}},
        CheckCase{"a misspelt section name", "[Treshold]\nCPU>1\n", {"1: unknown section [Treshold]; did you mean [Thresholds]?"}},
        CheckCase{"thresholds in CR LF", "[TEMPS]\r\nTemp0=CPU\r\n\r\n[Thresholds]\r\nCPU>85 hold 10\r\nCPU>8 5\r\n",
                  {"6: 'CPU>8 5' compares with '8 5', which is not a number"}},
        CheckCase{"thresholds in UTF-8 with a mark and CR LF",
                  "\xEF\xBB\xBF[TEMPS]\r\nTemp0=Temp\xC3\xA9rature\r\n[Thresholds]\r\nTemp\xC3\xA9rature>85 margin 3\r\n"
                  "Temperature>85\r\n",
                  {"5: 'Temperature>85': no source is named 'Temperature' or has it as its key; nearest: "
                   "'Temp\xC3\xA9rature'"}},
        CheckCase{"thresholds in UTF-16 LE", hwtest::Utf16File(u"[Thresholds]\r\nFAN0<500 margin -1\r\nFAN0<500\r\n"),
                  {"2: 'FAN0<500 margin -1' has '-1' as its margin: it cannot be negative"}}));

TEST_F(Tools, ConfigCheckPassesTheShippedFiles) {
    for (const char* shipped : {"hwsensors.sample.cfg"}) {
        // The sample is checked where the build puts it, beside the test's executable, not through
        // a copy.
        const auto r = hwtest::Run(Host, {"config", "check", hwtest::ExecutableFolder() + shipped});
        EXPECT_EQ(r.exitCode, 0u) << r.out;
        EXPECT_NE(r.out.find(": no findings"), std::string::npos) << r.out;
    }
    // A file and --module each say which file to check, so giving both is a usage error. Its exit
    // code 2 is kept apart from 1, findings, and 6, nothing to read.
    const auto usage = hwtest::Run(Host, {"config", "check", "a.cfg", "--module", module.ModulePath()});
    EXPECT_EQ(usage.exitCode, 2u);
}

// When the module reads no file, config check says why and exits with 6:
// it has nothing to check, which is never "no findings".
struct Unreadable {
    const char* what;
    // A function, because the path lies in the folder of a module that exists only once the test
    // runs, long after the table is built. It also puts in place whatever the case needs there.
    std::function<std::string(ModuleUnderTest&)> make;  // returns the path to check
    // Must follow directly on the path and ": " in the error output.
    std::string says;
    // A text that the error output must not contain. It cannot be left empty, since an empty
    // string is found in any text.
    std::string never;
};

void PrintTo(const Unreadable& u, std::ostream* os) { *os << u.what; }

class ConfigCheckOfNoFile : public Tools, public ::testing::WithParamInterface<Unreadable> {};

TEST_P(ConfigCheckOfNoFile, SaysWhyAndExitsWithBadInput) {
    const std::string path = GetParam().make(module);
    const auto r = hwtest::Run(Host, {"config", "check", path});
    EXPECT_EQ(r.exitCode, 6u) << r.out << r.err;
    EXPECT_NE(r.err.find(path + ": " + GetParam().says), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(GetParam().never), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("no findings"), std::string::npos) << r.out;
    // Only the folder case leaves a folder here. For the missing file and the large one the call
    // fails and changes nothing.
    RemoveDirectoryA(path.c_str());
}

// No file where the module reads one: check says how to make one, with the
// module's path when --module named it; of a file named, what init writes.
TEST_F(Tools, ConfigCheckOfAMissingFileSaysThatConfigInitWritesOne) {
    const auto beside = hwtest::Run(Host, {"config", "check", "--module", module.ModulePath()});
    EXPECT_EQ(beside.exitCode, 6u) << beside.err;
    EXPECT_NE(beside.err.find(module.ConfigPath() + ": cannot be read: "), std::string::npos) << beside.err;
    // The advice is a command that can be pasted as it stands, so the module's path is in quotes,
    // as a path with blanks needs.
    EXPECT_NE(beside.err.find("the module reads no file and uses every default; sensorhost config init --module \"" +
                              module.ModulePath() + "\" writes one there"),
              std::string::npos)
        << beside.err;
    // A file given by its path belongs to no known module, so the advice can only name the
    // --module option in general.
    const auto named = hwtest::Run(Host, {"config", "check", module.Folder() + "none.cfg"});
    EXPECT_EQ(named.exitCode, 6u) << named.err;
    EXPECT_NE(named.err.find("; sensorhost config init writes one beside a module (--module PATH)"), std::string::npos)
        << named.err;
    // A folder in the file's place is no file to write: no such advice.
    CreateDirectoryA(module.ConfigPath().c_str(), nullptr);
    const auto folder = hwtest::Run(Host, {"config", "check", "--module", module.ModulePath()});
    EXPECT_EQ(folder.exitCode, 6u) << folder.err;
    EXPECT_EQ(folder.err.find("config init"), std::string::npos) << folder.err;
    // The folder was made by this test at the path of the configuration file, so the test takes it
    // away itself.
    RemoveDirectoryA(module.ConfigPath().c_str());
}

// A file of `size` bytes of CR LF comment lines, ending in `tail`.
std::string FileOfSize(std::size_t size, const std::string& tail) {
    std::string file;
    // Adds lines of exactly 100 bytes while more than 100 are still to fill, which leaves between
    // 1 and 100 for the last comment line.
    while (file.size() + 100 + tail.size() < size) {
        file += ";" + std::string(97, 'x') + "\r\n";
    }
    // The last comment line makes up the exact size. It needs at least 3 bytes, for ';' and CR LF:
    // with 1048576 bytes and a tail of 21, 55 are left, so 52 letters are added. Check this
    // remainder when you pick another tail or size.
    return file + ";" + std::string(size - tail.size() - file.size() - 3, 'y') + "\r\n" + tail;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConfigCheckOfNoFile,
    ::testing::Values(
        Unreadable{"no file", [](ModuleUnderTest& m) { return m.Folder() + "none.cfg"; }, "cannot be read", "no findings"},
        Unreadable{"a folder",
                   [](ModuleUnderTest& m) {
                       // The folder stands where the module would look for its file, so opening it
                       // fails for another reason than a missing file does, and the message has to
                       // say which.
                       CreateDirectoryA(m.ConfigPath().c_str(), nullptr);
                       return m.ConfigPath();
                   },
                   "is a folder, not a file", "Access denied"},
        Unreadable{"a file beyond the cap",
                   [](ModuleUnderTest& m) {
                       // One byte beyond the cap, with a mistake in the last line. MAX_LIMT must
                       // not turn up in the error output, which shows that no part of the file was
                       // checked.
                       m.WriteConfig(FileOfSize(hwsensors::MaxConfigFileBytes + 1, "[TEMPS]\r\nMAX_LIMT=1\r\n"));
                       return m.ConfigPath();
                   },
                   "is 1048577 bytes, more than the 1 MiB (1048576 bytes) that the module reads", "MAX_LIMT"}));

TEST_F(Tools, ConfigCheckReadsAFileOfTheCapToItsLastLine) {
    // The only mistake is in the last line, so it is found only when the file is read to its end.
    const std::string file = FileOfSize(hwsensors::MaxConfigFileBytes, "[TEMPS]\r\nMAX_LIMT=1\r\n");
    ASSERT_EQ(file.size(), hwsensors::MaxConfigFileBytes);
    module.WriteConfig(file);
    const auto r = hwtest::Run(Host, {"config", "check", module.ConfigPath(), "--format=gnu"});
    EXPECT_EQ(r.exitCode, 1u) << r.err;
    // Each line ends in LF, the last one too, so the number of LFs is also the number of the last
    // line.
    const std::size_t lines = static_cast<std::size_t>(std::count(file.begin(), file.end(), '\n'));
    EXPECT_NE(r.out.find(module.ConfigPath() + ":" + std::to_string(lines) + ": unknown key 'MAX_LIMT'"),
              std::string::npos)
        << r.out.substr(0, 400);
}

// A file saved as UTF-16 without its mark reads as ANSI text with a NUL
// after every character: the check names the encoding and what to do, not
// the empty section names the module sees.
TEST_F(Tools, ConfigCheckNamesUtf16WithoutAMark) {
    const std::u16string text = u"[TEMPS]\r\nTemp0=CPU\r\nMAX_LIMIT=80\r\n";
    for (const bool bigEndian : {false, true}) {
        // The last argument leaves out the byte-order mark, so only the pattern of the bytes shows
        // that this is UTF-16.
        module.WriteConfig(hwtest::Utf16File(text, bigEndian, false));
        const auto r = hwtest::Run(Host, {"config", "check", module.ConfigPath(), "--format=gnu"});
        EXPECT_EQ(r.exitCode, 1u) << r.err;
        // This finding is about the whole file, so the message follows the path directly, with no
        // line number even in the gnu form.
        EXPECT_NE(r.out.find(module.ConfigPath() + ": is " + (bigEndian ? "UTF-16 BE" : "UTF-16 LE") +
                             " without a byte-order mark"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(r.out.find("unknown section"), std::string::npos) << r.out;
        // Exactly one finding: the encoding is reported instead of the errors that follow from it,
        // not along with them.
        EXPECT_NE(r.out.find(": 1 finding"), std::string::npos) << r.out;
    }
}

// "config check | head": the reader goes away, and the exit code still says
// whether the file has findings.
struct Verdict {
    const char* name;
    // Both files are checked with --show, which prints values as well, so even the one without
    // findings writes into the closed pipe.
    const char* file;
    DWORD exitCode;
};

// GoogleTest's own printer shows CR and LF as escapes, so the label stays on one line.
void PrintTo(const Verdict& v, std::ostream* os) { *os << ::testing::PrintToString(std::string(v.file)); }

class ConfigCheckOutputCloses : public Tools, public ::testing::WithParamInterface<Verdict> {};

TEST_P(ConfigCheckOutputCloses, KeepsItsVerdict) {
    const Verdict& c = GetParam();
    module.WriteConfig(c.file);
    // TRUE makes both ends of the pipe inheritable, which the child needs for the end it writes
    // to.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, &sa, 0));
    // The read end must not reach the child. If it inherited a copy, the pipe would still have a
    // reader and the writes would not fail.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    CloseHandle(readEnd);  // the reader is gone before the first line
    Process check(Host, {"config", "check", module.ConfigPath(), "--show"}, writeEnd);
    // Our copy of the write end is of no use once the child has been started with its own.
    CloseHandle(writeEnd);
    // The limit of 30 seconds turns a host that hangs on the closed pipe into a failure instead of
    // a stuck test run.
    const auto r = check.Wait(30000);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.file;
    // A reader that went away is no error to report, so nothing may appear here.
    EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(Table, ConfigCheckOutputCloses,
                         ::testing::Values(Verdict{"Findings", "[TEMPS]\r\nMAX_LIMT=1\r\nTemp0=\r\n", 1},
                                           Verdict{"NoFindings", "[TEMPS]\r\nTemp0=CPU\r\n", 0}),
                         [](const ::testing::TestParamInfo<Verdict>& v) { return std::string(v.param.name); });

// The table of sources as the host lists them, without the file's line.
std::string ListedSources(const std::string& listOutput) {
    // The configuration line is left out because it differs with and without a file. If the word
    // is missing, find gives npos and the whole text is kept.
    return listOutput.substr(0, listOutput.find("configuration:"));
}

// The starter file names every live sensor by its key and holds every
// default: with it, the host lists exactly what it lists without it. It has
// Notepad's CR LF line ends.
// A file that config init wrote or added to: config check finds nothing
// in it, and config init again adds nothing and leaves it as it is.
void ExpectCleanAndComplete(const ModuleUnderTest& module, const std::string& written) {
    // Checks through --module and not the path, so this also shows that the file lies where the
    // module reads it.
    const auto check = hwtest::Run(Host, {"config", "check", "--module", module.ModulePath()});
    EXPECT_EQ(check.exitCode, 0u) << check.out;
    const auto again = hwtest::Run(Host, {"config", "init", "--module", module.ModulePath()});
    EXPECT_EQ(again.exitCode, 0u) << again.err;
    EXPECT_NE(again.out.find("nothing added"), std::string::npos) << again.out;
    // Compares the whole file, since "nothing added" alone would not show that it had been
    // rewritten.
    EXPECT_EQ(hwtest::FileText(module.ConfigPath()), written);
}

TEST_F(Tools, ConfigInitWritesAFileThatChangesNothing) {
    // config init and list both work on the live sensors, so the demo feed has to run before the
    // first call of the host.
    auto feed = StartFeed({"demo"});
    // Both outputs are taken while there is no file, as the baseline for the same two calls after
    // config init.
    const auto before = hwtest::Run(Host, HostArgs({"sample", "--format", "json", "--count", "1"}));
    const auto listBefore = hwtest::Run(Host, HostArgs({"list"}));
    ASSERT_EQ(before.exitCode, 0u) << before.err;

    const auto init = hwtest::Run(Host, HostArgs({"config", "init"}));
    ASSERT_EQ(init.exitCode, 0u) << init.err;
    EXPECT_NE(init.out.find("wrote " + module.ConfigPath()), std::string::npos) << init.out;
    const std::string written = hwtest::FileText(module.ConfigPath());
    EXPECT_NE(written.find("; FAN2: "), std::string::npos) << "the readings, to tell the sensors apart";
    // A name line gives the sensor its own key, which is the default name anyway. That is how the
    // file can list each sensor and still change nothing.
    EXPECT_NE(written.find("\r\nFAN2=FAN2\r\n"), std::string::npos) << written;
    EXPECT_NE(written.find("\r\nGRID_DIM=2.5\r\n"), std::string::npos) << written;
    // Looks at each LF and wants a CR right before it. The test at > 0 keeps the index from
    // running below the start.
    for (std::size_t at = written.find('\n'); at != std::string::npos; at = written.find('\n', at + 1)) {
        ASSERT_TRUE(at > 0 && written[at - 1] == '\r') << "a bare LF at byte " << at;
    }

    const auto after = hwtest::Run(Host, HostArgs({"sample", "--format", "json", "--count", "1"}));
    const auto listAfter = hwtest::Run(Host, HostArgs({"list"}));
    // Collects what the JSON says of each sensor from its "name" up to ",\"value\"". The readings
    // are left out because they may differ between two runs of the host, and only the descriptions
    // have to stay the same.
    auto descriptors = [](const std::string& json) {
        std::string names;
        for (std::size_t at = json.find("\"name\""); at != std::string::npos; at = json.find("\"name\"", at + 1)) {
            names += json.substr(at, json.find(",\"value\"", at) - at) + ";";
        }
        return names;
    };
    EXPECT_EQ(descriptors(after.out), descriptors(before.out));
    EXPECT_EQ(ListedSources(listAfter.out), ListedSources(listBefore.out));
    // "(none" is there before and gone after, so the second list did read the file, and the equal
    // tables do not come from it being ignored.
    EXPECT_NE(listBefore.out.find("(none: every value is the default)"), std::string::npos) << listBefore.out;
    EXPECT_EQ(listAfter.out.find("(none"), std::string::npos) << listAfter.out;

    // The thresholds commented out, one rule per kind on a sensor of the
    // demo, by the name it has (its key, in a file that names none).
    const std::size_t section = written.find("\r\n[Thresholds]\r\n");
    // Fatal, because the searches and cuts below start from this position.
    ASSERT_NE(section, std::string::npos) << written;
    // The voltage rule is given only up to its '<': its number depends on the reading, while those
    // for the temperature and the fan are fixed.
    for (const char* rule : {"\r\n; Temp0>85 hold 10 margin 3\r\n", "\r\n; VIN0<", "\r\n; FAN0<300 hold 10 margin 100\r\n"}) {
        EXPECT_NE(written.find(rule, section), std::string::npos) << rule << " in " << written.substr(section);
    }
    // The 2 passes over the CR LF that the search included. As the loop runs to the end of the
    // file, it also shows that [Thresholds] is the last section.
    for (const std::string& line : Lines(written.substr(section + 2))) {
        EXPECT_TRUE(line == "[Thresholds]" || line.rfind("; ", 0) == 0) << "every other line a comment: " << line;
    }
    // It names every command that reads the section: a user who runs only
    // serve (or the service) has to learn that it applies there too.
    const std::string comment = written.substr(section, written.find("\r\n; Temp0", section) - section);
    // Searches only the text between the section's header and the first example, so a word
    // elsewhere in the file does not count.
    for (const char* command : {"watch", "sample", "record", "serve"}) {
        EXPECT_NE(comment.find(command), std::string::npos) << command << " in " << comment;
    }

    // Again: the file has every sensor, and stays as it is.
    ExpectCleanAndComplete(module, written);
}

// --force writes the starter file anew, and keeps the user's file first as
// .bak, then .bak2, ...; it says where.
TEST_F(Tools, ConfigInitForceKeepsACopyOfTheUsersFile) {
    auto feed = StartFeed({"demo"});
    const std::string mine = "[TEMPS]\r\nTemp0=my CPU\r\nMAX_LIMIT=80\r\n";
    const std::string path = module.ConfigPath();
    for (const char* suffix : {".bak", ".bak2", ".bak3"}) {
        // The suffix is written into the file, so each copy can be told from the others and a copy
        // that a later round had overwritten would show.
        module.WriteConfig(mine + "; " + suffix + "\r\n");
        const auto forced = hwtest::Run(Host, HostArgs({"config", "init", "--force"}));
        ASSERT_EQ(forced.exitCode, 0u) << forced.err;
        EXPECT_NE(forced.out.find("kept the old file as " + path + suffix + "\n"), std::string::npos) << forced.out;
        EXPECT_EQ(hwtest::FileText(path + suffix), mine + "; " + suffix + "\r\n");
        // The new file has the default name again, so the user's "my CPU" now lives only in the
        // copy.
        EXPECT_NE(hwtest::FileText(path).find("\r\nTemp0=Temp0\r\n"), std::string::npos);
    }
    for (const char* suffix : {".bak", ".bak2", ".bak3"}) {
        DeleteFileA((path + suffix).c_str());
    }
}

// The examples are on the sensors the producer publishes, by key, which
// names a sensor whatever name the file gives it; a voltage's is 5 % below
// its reading now, toward zero, so a negative rail gets '>'. Each, once its
// ';' is gone, is a rule that config check passes.
TEST_F(Tools, ConfigInitWritesThresholdExamplesThatCheckClean) {
    // The readings are picked to stay clear of the examples: 70 is not above 85, 900 is not below
    // 300, and -12 is not above the -11.4 that lies 5 % nearer to zero.
    auto feed = StartFeed({"set", "temp0=70", "volt0=-12", "volt1=3.3", "fan0=900", "fan1=1000"});
    // Gives the sensors names of the user's, so an example written by name instead of by key would
    // not match the texts searched for below.
    module.WriteConfig("[TEMPS]\r\nTemp0=CPU package\r\n[VOLTS]\r\nVIN0=-12 V\r\n[FANS]\r\nFAN0=Pump\r\n");
    const auto forced = hwtest::Run(Host, HostArgs({"config", "init", "--force"}));
    ASSERT_EQ(forced.exitCode, 0u) << forced.err;
    // The old file was kept by --force; this test has no use for the copy.
    DeleteFileA((module.ConfigPath() + ".bak").c_str());
    std::string written = hwtest::FileText(module.ConfigPath());
    for (const char* example :
         {"; Temp0>85 hold 10 margin 3", "; VIN0>-11.4 hold 5 margin 0.12", "; FAN0<300 hold 10 margin 100"}) {
        const std::size_t at = written.find("\r\n" + std::string(example) + "\r\n");
        ASSERT_NE(at, std::string::npos) << example << " in " << written;
        // `at` is the CR in front of the line, so at + 2 is its ';'. Erasing two characters takes
        // the ';' and the blank, and "; Temp0>85 hold 10 margin 3" becomes a live rule.
        written.erase(at + 2, 2);  // the rule in force
    }
    module.WriteConfig(written);
    const auto check = hwtest::Run(Host, HostArgs({"config", "check"}));
    EXPECT_EQ(check.exitCode, 0u) << check.out;
    const auto sample = hwtest::Run(Host, HostArgs({"sample", "--count", "1", "--interval", "20"}));
    EXPECT_EQ(sample.exitCode, 0u) << sample.err;
    // An alarm would be written here. An empty error output shows that the three rules are read
    // without complaint and that none of them holds.
    EXPECT_EQ(sample.err, "") << "no example's alarm holds on these readings";
}

// A user's file in each encoding and line-end style a Windows editor saves.
struct UserFile {
    const char* what;
    // Ascii and Ansi are written through the same code page. They differ in the name the test
    // uses, which has a character beyond ASCII for Ansi only.
    enum Encoding { Ascii, Ansi, Utf8, Utf8Mark, Utf16Le, Utf16Be } encoding;
    const char* lineEnd;
    // When false, config init has to end the user's last line first; otherwise its own text would
    // run on in it.
    bool lastLineEnd;  // the last line ends in a line end
};

void PrintTo(const UserFile& f, std::ostream* os) { *os << f.what; }

// `lines` joined by `lineEnd`, in the encoding.
std::string Bytes(const std::vector<std::u16string>& lines, const UserFile& f) {
    std::u16string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        text += lines[i];
        // A line end goes between all lines, but after the last one only if the case asks for it.
        if (i + 1 < lines.size() || f.lastLineEnd) {
            for (const char* c = f.lineEnd; *c != '\0'; ++c) {
                text += static_cast<char16_t>(*c);
            }
        }
    }
    // On Windows a wchar_t is 16 bits wide, so the code units move over one by one, unchanged.
    const std::wstring wide(text.begin(), text.end());
    switch (f.encoding) {
    // Utf16File puts the byte-order mark in front unless told not to, so both UTF-16 cases have
    // one.
    case UserFile::Utf16Le: return hwtest::Utf16File(text);
    case UserFile::Utf16Be: return hwtest::Utf16File(text, true);
    case UserFile::Ascii:
    case UserFile::Ansi: return hwsupport::TextFrom(wide, CP_ACP);
    case UserFile::Utf8: return hwsupport::Utf8FromWide(wide);
    case UserFile::Utf8Mark: break;
    }
    // Reached by Utf8Mark alone: each other encoding has returned from the switch.
    return "\xEF\xBB\xBF" + hwsupport::Utf8FromWide(wide);
}

// The file's text as UTF-16 code units, its mark gone.
std::u16string TextOf(const std::string& bytes, const UserFile& f) {
    std::u16string text;
    if (f.encoding == UserFile::Utf16Le || f.encoding == UserFile::Utf16Be) {
        // Starts at 2 to pass over the mark. The test on i + 1 ends the loop before a last odd
        // byte, so nothing is read beyond the end.
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
            const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
            // Puts two bytes together in the file's order: 'T' is 54 00 in little endian and 00 54
            // in big endian, and both give 0x0054.
            text += static_cast<char16_t>(f.encoding == UserFile::Utf16Le ? a | (b << 8) : (a << 8) | b);
        }
        return text;
    }
    // The UTF-8 mark is three bytes long. A file without one is taken whole, so a mark that config
    // init had added by mistake would stay in the text and show up in the first line.
    const std::string body = f.encoding == UserFile::Utf8Mark ? bytes.substr(3) : bytes;
    const std::wstring wide = f.encoding == UserFile::Ascii || f.encoding == UserFile::Ansi
                                  ? hwsupport::WideFrom(body, CP_ACP)
                                  : hwsupport::WideFromUtf8(body);
    return std::u16string(wide.begin(), wide.end());
}

class ConfigInitOnAUsersFile : public Tools, public ::testing::WithParamInterface<UserFile> {};

// config init on a file that exists adds the live sensors it lacks, in the
// section the module reads, and keeps every line, the encoding and the line
// ends; what hosts see does not change. Again, it adds nothing.
TEST_P(ConfigInitOnAUsersFile, AddsTheSensorsItLacksAndKeepsEveryLine) {
    const UserFile& f = GetParam();
    // Only the ANSI case depends on the system's code page; the UTF-8 and UTF-16 cases run
    // everywhere.
    if (f.encoding == UserFile::Ansi && GetACP() != 1252) {
        GTEST_SKIP() << "the file's name is spelt in Windows-1252";
    }
    // The accented letters are what makes the encodings differ: each is one byte in Windows-1252,
    // two in UTF-8. Written back in another encoding, this line would no longer match.
    const char16_t* name = f.encoding == UserFile::Ascii ? u"Temp0=CPU" : u"Temp0=CPU \u00E9t\u00E9";
    // Has a bit of each situation: [TEMPS] and [FANS] with one sensor each, no [VOLTS] at all, and
    // comments, a blank line and a limit that must stay where they are.
    const std::vector<std::u16string> lines = {u"; my sensors", u"[TEMPS]", u"MAX_LIMIT=80", name, u"",
                                               u"; the fans", u"[FANS]", u"FAN1=Pump"};
    const std::string original = Bytes(lines, f);
    module.WriteConfig(original);
    auto feed = StartFeed({"demo"});  // 6 temperatures, 7 voltages, 3 fans
    // Taken with the user's file already in place, so the comparison at the end is about what
    // config init added and not about the user's names.
    const auto listBefore = hwtest::Run(Host, HostArgs({"list"}));
    ASSERT_EQ(listBefore.exitCode, 0u) << listBefore.err;

    const auto init = hwtest::Run(Host, HostArgs({"config", "init"}));
    ASSERT_EQ(init.exitCode, 0u) << init.err;
    // The demo has 16 sensors and the file names two of them, Temp0 and FAN1. The other 14 are
    // listed, in the order of temperatures, voltages and fans.
    EXPECT_NE(init.out.find("added Temp1, Temp2, Temp3, Temp4, Temp5, VIN0, VIN1, VIN2, VIN3, VIN4, VIN5, VIN6, "
                            "FAN0, FAN2 to " + module.ConfigPath()),
              std::string::npos)
        << init.out;

    const std::string written = hwtest::FileText(module.ConfigPath());
    // Three bytes cover each kind of mark, two bytes long in UTF-16 and three in UTF-8; in a file
    // without one they are the start of its first line.
    EXPECT_EQ(written.compare(0, 3, original, 0, 3), 0) << "the byte-order mark, or its absence, stays";
    const std::u16string text = TextOf(written, f);
    // Only the file's own line end: split by it, no other end remains.
    std::vector<std::u16string> got;
    const std::u16string end(f.lineEnd, f.lineEnd + std::char_traits<char>::length(f.lineEnd));
    std::size_t from = 0;
    // Each piece runs from the end of the last separator to the next one, so `from` finishes
    // behind the last line end found.
    for (std::size_t at = text.find(end); at != std::u16string::npos; at = text.find(end, from)) {
        got.push_back(text.substr(from, at - from));
        from = at + end.size();
    }
    // Equal only if the text ends in a line end. That holds also for the cases whose original file
    // had none on its last line.
    EXPECT_EQ(from, text.size()) << "the added lines end as the file's lines do";
    for (const std::u16string& line : got) {
        EXPECT_EQ(line.find_first_of(u"\r\n"), std::u16string::npos) << "a line end of another style";
    }
    // Every line of the user's, in order; the added names in their sections.
    std::size_t next = 0;
    for (const std::u16string& line : got) {
        // Walks through the user's lines in step with the result: `next` moves on only when the
        // line it waits for comes by, so added lines in between are allowed, but a missing,
        // changed or moved line stops it short.
        next += next < lines.size() && line == lines[next] ? 1u : 0u;
    }
    EXPECT_EQ(next, lines.size()) << "a line of the user's is gone";
    // Gives the line's position, or got.size() when it is not there. A check that a line comes
    // before another therefore also shows that it exists.
    const auto at = [&](const std::u16string& line) {
        return std::find(got.begin(), got.end(), line) - got.begin();
    };
    EXPECT_LT(at(u"Temp5=Temp5"), at(u"[FANS]")) << "temperatures go into [TEMPS]";
    EXPECT_GT(at(u"FAN0=FAN0"), at(u"[FANS]"));
    EXPECT_GT(at(u"[VOLTS]"), at(u"FAN1=Pump")) << "a section the file lacks comes at its end";
    // Shows that the last voltage is there at all, since a missing line would give got.size().
    EXPECT_LT(at(u"VIN6=VIN6"), static_cast<std::ptrdiff_t>(got.size()));

    const auto listAfter = hwtest::Run(Host, HostArgs({"list"}));
    EXPECT_EQ(ListedSources(listAfter.out), ListedSources(listBefore.out)) << "what hosts see changed";
    EXPECT_NE(listAfter.out.find("Pump"), std::string::npos) << listAfter.out;
    // Runs last, because it calls config init a second time on the same file.
    ExpectCleanAndComplete(module, written);
}

// The cases without a last line end matter most here: the file ends in FAN1=Pump, right where FAN0
// and FAN2 are to be added. The last case uses a bare CR, which counts as a line end too, so the
// added lines must use it as well.
INSTANTIATE_TEST_SUITE_P(
    Encodings, ConfigInitOnAUsersFile,
    ::testing::Values(UserFile{"ASCII, CR LF", UserFile::Ascii, "\r\n", true},
                      UserFile{"ASCII, CR LF, no end on the last line", UserFile::Ascii, "\r\n", false},
                      UserFile{"ANSI, CR LF", UserFile::Ansi, "\r\n", true},
                      UserFile{"UTF-8, CR LF, no end on the last line", UserFile::Utf8, "\r\n", false},
                      UserFile{"UTF-8, LF", UserFile::Utf8, "\n", true},
                      UserFile{"UTF-8 with a mark, CR LF", UserFile::Utf8Mark, "\r\n", true},
                      UserFile{"UTF-16 LE, CR LF", UserFile::Utf16Le, "\r\n", true},
                      UserFile{"UTF-16 LE, CR LF, no end on the last line", UserFile::Utf16Le, "\r\n", false},
                      UserFile{"UTF-16 BE, CR", UserFile::Utf16Be, "\r", true}));

// A freshly unpacked package: its sample lies beside the module under a
// name of its own, and config init needs no --force. Copied into place as
// the configuration file, the sample takes the sensors without --force too.
TEST_F(Tools, ConfigInitBesideTheShippedSampleNeedsNoForce) {
    auto feed = StartFeed({"demo"});
    const std::string sample = hwtest::FileText(hwtest::ExecutableFolder() + "hwsensors.sample.cfg");
    ASSERT_FALSE(sample.empty());
    // The sample goes into the module's folder under its own name, which the module does not read.
    std::ofstream(module.Folder() + "hwsensors.sample.cfg", std::ios::binary) << sample;
    const auto first = hwtest::Run(Host, HostArgs({"config", "init"}));
    EXPECT_EQ(first.exitCode, 0u) << first.err;
    // "wrote", not "added": the sample next to it does not count as a configuration file, so this
    // is a new starter file.
    EXPECT_NE(first.out.find("wrote " + module.ConfigPath()), std::string::npos) << first.out;
    EXPECT_EQ(hwtest::FileText(module.Folder() + "hwsensors.sample.cfg"), sample);
    DeleteFileA((module.Folder() + "hwsensors.sample.cfg").c_str());

    // Replaces the starter file just written, so the second half begins with the sample as the
    // user's own file.
    module.WriteConfig(sample);
    const auto merged = hwtest::Run(Host, HostArgs({"config", "init"}));
    EXPECT_EQ(merged.exitCode, 0u) << merged.err;
    const std::string written = hwtest::FileText(module.ConfigPath());
    std::size_t next = 0;
    const std::vector<std::string> sampleLines = Lines(sample), writtenLines = Lines(written);
    for (const std::string& line : writtenLines) {
        // The same walk as for a user's file: each line of the sample must come by in its order,
        // with the added names allowed in between.
        next += next < sampleLines.size() && line == sampleLines[next] ? 1u : 0u;
    }
    EXPECT_EQ(next, sampleLines.size()) << written;
    // The sample's lines end in a bare LF, and the added name takes that over instead of the CR LF
    // of a starter file.
    EXPECT_NE(written.find("\nTemp0=Temp0\n"), std::string::npos) << written;
    const auto check = hwtest::Run(Host, HostArgs({"config", "check"}));
    EXPECT_EQ(check.exitCode, 0u) << check.out;
}

// Files that config init cannot add to without garbling them: it says why,
// exits with 6 and leaves them as they are.
struct UnaddableFile {
    const char* name;
    std::string file;
    // Follows directly on the path and ": " in the error output, and needs to be only the start of
    // the reason.
    const char* says;
};

void PrintTo(const UnaddableFile& f, std::ostream* os) { *os << f.name; }

class ConfigInitCannotAddTo : public Tools, public ::testing::WithParamInterface<UnaddableFile> {};

TEST_P(ConfigInitCannotAddTo, AFileAndLeavesItAlone) {
    // With the feed running there are sensors to add, so config init cannot get out of it by
    // finding nothing to do.
    auto feed = StartFeed({"demo"});
    const UnaddableFile& c = GetParam();
    module.WriteConfig(c.file);
    const auto init = hwtest::Run(Host, HostArgs({"config", "init"}));
    EXPECT_EQ(init.exitCode, 6u) << c.name << init.out;
    EXPECT_NE(init.err.find(module.ConfigPath() + ": " + c.says), std::string::npos) << c.name << init.err;
    // A plain comparison in EXPECT_TRUE keeps a failure short: EXPECT_EQ would print both texts,
    // more than a megabyte each for the file beyond the cap.
    EXPECT_TRUE(hwtest::FileText(module.ConfigPath()) == c.file) << c.name;
}

// The second file is valid UTF-16 with one byte more, so its last character has only half its
// bytes. The third is one byte larger than the module reads, so names added to it would have no
// effect.
INSTANTIATE_TEST_SUITE_P(
    Table, ConfigInitCannotAddTo,
    ::testing::Values(UnaddableFile{"Utf16WithoutAMark", hwtest::Utf16File(u"[TEMPS]\r\nTemp0=CPU\r\n", false, false),
                                    "is UTF-16 LE without a byte-order mark"},
                      UnaddableFile{"Utf16CutInACharacter", hwtest::Utf16File(u"[TEMPS]\r\nTemp0=CPU\r\n") + "x",
                                    "is UTF-16 but ends in half a character"},
                      UnaddableFile{"BeyondTheCap", FileOfSize(hwsensors::MaxConfigFileBytes + 1, "[TEMPS]\r\n"),
                                    "is 1048577 bytes, more than the 1 MiB (1048576 bytes) that the module reads"}),
    [](const ::testing::TestParamInfo<UnaddableFile>& f) { return std::string(f.param.name); });

// An empty file, or one of nothing but a mark and blank lines, as Notepad
// leaves it: config init writes the starter text into it, in its encoding.
struct EmptyFile {
    const char* name;
    // What the file holds before config init. These bytes must still be its beginning afterwards,
    // so a mark has to survive.
    std::string file;
    // A line of the starter text, spelt in the bytes of the file's encoding.
    std::string has;
};

void PrintTo(const EmptyFile& f, std::ostream* os) { *os << f.name; }

class ConfigInitFills : public Tools, public ::testing::WithParamInterface<EmptyFile> {};

TEST_P(ConfigInitFills, AnEmptyFile) {
    auto feed = StartFeed({"demo"});
    // Taken before the file exists, so it shows the defaults; the text put into the empty file
    // must not change them.
    const auto listBefore = hwtest::Run(Host, HostArgs({"list"}));
    const EmptyFile& c = GetParam();
    module.WriteConfig(c.file);
    const auto init = hwtest::Run(Host, HostArgs({"config", "init"}));
    EXPECT_EQ(init.exitCode, 0u) << init.err;
    const std::string written = hwtest::FileText(module.ConfigPath());
    EXPECT_EQ(written.compare(0, c.file.size(), c.file), 0) << "what the file had stays";
    EXPECT_NE(written.find(c.has), std::string::npos) << written;
    const auto listAfter = hwtest::Run(Host, HostArgs({"list"}));
    EXPECT_EQ(ListedSources(listAfter.out), ListedSources(listBefore.out));
}

// The expected UTF-16 line is built without a mark, since it is searched for in the middle of the
// file, where no mark stands.
INSTANTIATE_TEST_SUITE_P(
    Table, ConfigInitFills,
    ::testing::Values(EmptyFile{"Empty", "", "\r\nFAN2=FAN2\r\n"},
                      EmptyFile{"Utf16BlankLine", hwtest::Utf16File(u"\r\n"),
                                hwtest::Utf16File(u"\r\nFAN2=FAN2\r\n", false, false)},
                      EmptyFile{"Utf8MarkAlone", "\xEF\xBB\xBF", "\r\nFAN2=FAN2\r\n"}),
    [](const ::testing::TestParamInfo<EmptyFile>& f) { return std::string(f.param.name); });

// config check reads with the module's own reader: on the random corpus of
// configuration files, what it shows is what the module hands the host.
TEST_F(Tools, ConfigCheckReadsEveryValueAsTheModuleDoes) {
    hwtest::TestBlock block;
    // 32 of each kind fills all the slots that have a name key, 0 to 31, so each key that --show
    // prints has a sensor to be compared with.
    block.SetCounts(32, 32, 32);
    for (unsigned seed : hwtest::Seeds(40, "config check against the module")) {
        // Names the seed in the message of a failure, as the setting that picks it.
        SCOPED_TRACE("HWSENSORS_SEED=" + std::to_string(seed));
        std::mt19937 rng(seed);
        module.WriteConfig(hwtest::RandomConfig(rng));
        const auto r = hwtest::Run(Host, {"config", "check", module.ConfigPath(), "--show"});
        // A random file may well have mistakes, so 0 and 1 are both fine; anything higher means it
        // was not checked.
        ASSERT_LE(r.exitCode, 1u) << r.err;
        std::map<std::string, std::string> shown;  // "[TEMPS]Temp0" -> value
        std::string section;
        for (const std::string& line : Lines(r.out)) {
            // A line in brackets starts a section, and the lines below it count as belonging to
            // it. More than two characters are asked for, so "[]" is not taken for one.
            if (line.size() > 2 && line[0] == '[' && line.back() == ']') {
                section = line;
            } else if (!section.empty() && line.find('=') != std::string::npos) {
                // Splits at the first '=', so a name that has one itself stays whole. Lines before
                // the first section header are left out.
                shown[section + line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
            }
        }
        // Three sections of 32 names and 3 limits each make 105. The check also comes before the
        // lookups below, because operator[] would quietly add an empty entry for a missing key.
        ASSERT_EQ(shown.size(), 105u) << r.out;
        ASSERT_TRUE(module.Load());
        for (int kind = 0; kind < 3; ++kind) {
            for (int slot = 0; slot < 32; ++slot) {
                // The kinds follow one another in blocks of 32, so slot 5 of the third kind is
                // index 69.
                const SourceDesc d = module.Describe(32 * kind + slot);
                const std::string where = "[" + std::string(hwtest::Sections[kind]) + "]";
                // The module hands out names in the ANSI code page while the host prints UTF-8, so
                // the name is converted before the two are compared.
                ASSERT_EQ(shown[where + hwtest::Prefixes[kind] + std::to_string(slot)], hwtest::Utf8(d.name)) << slot;
                // Limits are the same for all slots of a kind, so comparing them once is enough.
                if (slot == 0) {
                    const float limits[] = {d.minLimit, d.maxLimit, d.gridDim};
                    for (int k = 0; k < 3; ++k) {
                        // The printed text must read back to the very same float, so --show has to
                        // print enough digits; an infinity has to survive the round trip as well.
                        const float read = std::strtof(shown[where + hwtest::LimitKeys[k]].c_str(), nullptr);
                        EXPECT_EQ(hwtest::Bits(read), hwtest::Bits(limits[k]))
                            << where << hwtest::LimitKeys[k] << " " << shown[where + hwtest::LimitKeys[k]];
                    }
                }
            }
        }
        // The next seed writes a new file, which the module reads only when it is loaded again.
        module.Unload();
        // A fatal failure inside a function called from here leaves only that function. This ends
        // the test at the first bad seed, before further ones bury its message.
        if (HasFatalFailure()) {
            return;
        }
    }
}

// Names that would do harm on a terminal or vanish in the module: control
// characters are named with where they stand, a NUL with what the module
// makes of the name, and a name's length is the file's, however long.
INSTANTIATE_TEST_SUITE_P(
    Names, ConfigCheck,
    ::testing::Values(
        CheckCase{"a terminal's escape sequence", "[TEMPS]\nTemp0=\x1B]0;pwned\x07\x1B[31mRED\n",
                  {"2: Temp0 holds 3 control characters (U+001B ESC at character 1, U+0007 BEL at character 10, "
                   "U+001B ESC at character 11), which terminals act on: hosts get them as they are, and sensorhost "
                   "shows each as '?'"}},
        CheckCase{"a tab and a DEL", "[VOLTS]\nVIN2=tab\there\x7F\n",
                  {"2: VIN2 holds 2 control characters (U+0009 TAB at character 4, U+007F DEL at character 9)"}},
        CheckCase{"more controls than are named", "[FANS]\nFAN1=\x01\x02\x03\x04\x05x\n",
                  {"2: FAN1 holds 5 control characters (U+0001 SOH at character 1, U+0002 STX at character 2, "
                   "U+0003 ETX at character 3, U+0004 EOT at character 4, ...)"}},
        CheckCase{"a NUL", std::string("[TEMPS]\nTemp0=ab\0cd\n", 20),
                  {"2: Temp0 holds a NUL character, at character 3: the module ends the name there, and hosts get "
                   "'ab'"}},
        CheckCase{"a NUL in UTF-8", std::string("\xEF\xBB\xBF[TEMPS]\r\nTemp3=\xC3\xA9t\xC3\xA9\0x\r\n", 27),
                  {"2: Temp3 holds a NUL character, at character 4: the module ends the name there, and hosts get "
                   "'\xC3\xA9t\xC3\xA9'"}},
        CheckCase{"a name of a million bytes", "[TEMPS]\nTemp1=" + std::string(1000000, 'n') + "\n",
                  {"2: Temp1 is 1000000 bytes long: hosts get the first 31, '" + std::string(31, 'n') + "'"}},
        CheckCase{"a long name with a control character", "[TEMPS]\nTemp2=\x1B" + std::string(40, 'n') + "\n",
                  {"2: Temp2 holds 1 control character (U+001B ESC at character 1)",
                   "2: Temp2 is 41 bytes long: hosts get the first 31, '\\x1B" + std::string(30, 'n') + "'"}}));

}  // namespace
