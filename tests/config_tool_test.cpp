// sensorhost config init and config check, on files as users write them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/console.h"
#include "support/config_corpus.h"
#include "support/module_under_test.h"
#include "support/process.h"
#include "support/test_block.h"
#include "support/tool_fixture.h"

using hwtest::BlockExists;
using hwtest::Feed;
using hwtest::Host;
using hwtest::Lines;
using hwtest::ModuleUnderTest;
using hwtest::Process;
using hwtest::ToolPath;
using hwtest::Tools;
using hwtest::WaitFor;

namespace {

// config check: each file shows mistakes a user makes, and must produce
// exactly its findings, at their lines.
struct CheckCase {
    const char* what;
    std::string file;
    std::vector<std::string> findings;  // "LINE: start of the message"
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.what; }

class ConfigCheck : public Tools, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(ConfigCheck, ReportsEachMistakeAtItsLine) {
    const CheckCase& c = GetParam();
    const std::string path = module.Folder() + "check.cfg";
    std::ofstream(path, std::ios::binary) << c.file;
    const auto r = hwtest::Run(Host, {"config", "check", path});
    EXPECT_EQ(r.exitCode, c.findings.empty() ? 0u : 1u) << r.out << r.err;
    std::vector<std::string> got;
    for (const std::string& line : Lines(r.out)) {
        if (line.rfind(path + ":", 0) == 0 && line.size() > path.size() + 1 && std::isdigit(static_cast<unsigned char>(line[path.size() + 1]))) {
            got.push_back(line.substr(path.size() + 1));
        }
    }
    ASSERT_EQ(got.size(), c.findings.size()) << r.out;
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].substr(0, c.findings[i].size()), c.findings[i]) << r.out;
    }
    const std::string summary = c.findings.empty() ? ": no findings" : ": " + std::to_string(c.findings.size()) + " finding";
    EXPECT_NE(r.out.find(path + summary), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConfigCheck,
    ::testing::Values(
        CheckCase{"a clean file", "; fine\n[TEMPS]\nMAX_LIMIT=80\nTemp0=CPU\n[FANS]\nFAN1=Pump\n", {}},
        CheckCase{"a typo in a key", "[TEMPS]\nMAX_LIMT=80\n", {"2: unknown key 'MAX_LIMT' in [TEMPS]; did you mean MAX_LIMIT?"}},
        CheckCase{"a typo in a section", "[TEMP]\nTemp0=CPU\n", {"1: unknown section [TEMP]; did you mean [TEMPS]?"}},
        CheckCase{"a name key in the wrong section", "[TEMPS]\nFAN1=Case\n", {"2: unknown key 'FAN1' in [TEMPS]; it belongs in [FANS]"}},
        CheckCase{"a decimal comma", "[VOLTS]\n\nGRID_DIM=2,5\n", {"3: GRID_DIM=2,5 has a decimal comma: the module reads 2; write 2.5"}},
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
        CheckCase{"CR line ends count as lines", "[TEMPS]\rMAX_LIMT=1\r", {"2: unknown key 'MAX_LIMT'"}}));

TEST_F(Tools, ConfigCheckPassesTheShippedFilesAndReportsAnUnreadableOne) {
    for (const char* shipped : {"hwsensors.sample.cfg"}) {
        const auto r = hwtest::Run(Host, {"config", "check", hwtest::ExecutableFolder() + shipped});
        EXPECT_EQ(r.exitCode, 0u) << r.out;
        EXPECT_NE(r.out.find(": no findings"), std::string::npos) << r.out;
    }
    const auto missing = hwtest::Run(Host, {"config", "check", module.Folder() + "none.cfg"});
    EXPECT_EQ(missing.exitCode, 1u);
    EXPECT_NE(missing.out.find("none.cfg: cannot be read"), std::string::npos) << missing.out;
    const auto usage = hwtest::Run(Host, {"config", "check", "a.cfg", "--module", module.ModulePath()});
    EXPECT_EQ(usage.exitCode, 2u);
}

// The starter file names every live sensor by its key and holds every
// default: with it, the host lists exactly what it lists without it.
TEST_F(Tools, ConfigInitWritesAFileThatChangesNothingAndNeverReplacesOne) {
    auto feed = StartFeed({"demo"});
    const auto before = hwtest::Run(Host, HostArgs({"sample", "--format", "json", "--count", "1"}));
    const auto listBefore = hwtest::Run(Host, HostArgs({"list"}));
    ASSERT_EQ(before.exitCode, 0u) << before.err;

    const auto init = hwtest::Run(Host, HostArgs({"config", "init"}));
    ASSERT_EQ(init.exitCode, 0u) << init.err;
    EXPECT_NE(init.out.find("wrote " + module.ConfigPath()), std::string::npos) << init.out;
    const std::string written = hwtest::FileText(module.ConfigPath());
    EXPECT_NE(written.find("; FAN2: "), std::string::npos) << "the readings, to tell the sensors apart";
    EXPECT_NE(written.find("\nFAN2=FAN2\n"), std::string::npos) << written;
    EXPECT_NE(written.find("\nGRID_DIM=2.5\n"), std::string::npos) << written;

    const auto after = hwtest::Run(Host, HostArgs({"sample", "--format", "json", "--count", "1"}));
    const auto listAfter = hwtest::Run(Host, HostArgs({"list"}));
    auto descriptors = [](const std::string& json) {
        std::string names;
        for (std::size_t at = json.find("\"name\""); at != std::string::npos; at = json.find("\"name\"", at + 1)) {
            names += json.substr(at, json.find(",\"value\"", at) - at) + ";";
        }
        return names;
    };
    EXPECT_EQ(descriptors(after.out), descriptors(before.out));
    auto table = [](const std::string& out) { return out.substr(0, out.find("configuration:")); };
    EXPECT_EQ(table(listAfter.out), table(listBefore.out));
    EXPECT_NE(listBefore.out.find("(none: every value is the default)"), std::string::npos) << listBefore.out;
    EXPECT_EQ(listAfter.out.find("(none"), std::string::npos) << listAfter.out;

    const auto check = hwtest::Run(Host, HostArgs({"config", "check"}));
    EXPECT_EQ(check.exitCode, 0u) << check.out;

    const auto again = hwtest::Run(Host, HostArgs({"config", "init"}));
    EXPECT_EQ(again.exitCode, 1u);
    EXPECT_NE(again.err.find("exists; config init never replaces a file unless --force"), std::string::npos) << again.err;
    std::ofstream(module.ConfigPath(), std::ios::binary | std::ios::app) << "[TEMPS]\nTemp0=mine\n";
    const auto forced = hwtest::Run(Host, HostArgs({"config", "init", "--force"}));
    EXPECT_EQ(forced.exitCode, 0u) << forced.err;
}

// config check reads with the module's own reader: on the random corpus of
// configuration files, what it shows is what the module hands the host.
TEST_F(Tools, ConfigCheckReadsEveryValueAsTheModuleDoes) {
    hwtest::TestBlock block;
    block.SetCounts(32, 32, 32);
    for (unsigned seed : hwtest::Seeds(40, "config check against the module")) {
        SCOPED_TRACE("HWSENSORS_SEED=" + std::to_string(seed));
        std::mt19937 rng(seed);
        module.WriteConfig(hwtest::RandomConfig(rng));
        const auto r = hwtest::Run(Host, {"config", "check", module.ConfigPath(), "--show"});
        ASSERT_LE(r.exitCode, 1u) << r.err;
        std::map<std::string, std::string> shown;  // "[TEMPS]Temp0" -> value
        std::string section;
        for (const std::string& line : Lines(r.out)) {
            if (line.size() > 2 && line[0] == '[' && line.back() == ']') {
                section = line;
            } else if (!section.empty() && line.find('=') != std::string::npos) {
                shown[section + line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
            }
        }
        ASSERT_EQ(shown.size(), 105u) << r.out;
        ASSERT_TRUE(module.Load());
        for (int kind = 0; kind < 3; ++kind) {
            for (int slot = 0; slot < 32; ++slot) {
                const SourceDesc d = module.Describe(32 * kind + slot);
                const std::string where = "[" + std::string(hwtest::Sections[kind]) + "]";
                ASSERT_EQ(shown[where + hwtest::Prefixes[kind] + std::to_string(slot)], hwtest::Utf8(d.name)) << slot;
                if (slot == 0) {
                    const float limits[] = {d.minLimit, d.maxLimit, d.gridDim};
                    for (int k = 0; k < 3; ++k) {
                        const float read = std::strtof(shown[where + hwtest::LimitKeys[k]].c_str(), nullptr);
                        EXPECT_EQ(hwtest::Bits(read), hwtest::Bits(limits[k]))
                            << where << hwtest::LimitKeys[k] << " " << shown[where + hwtest::LimitKeys[k]];
                    }
                }
            }
        }
        module.Unload();
        if (HasFatalFailure()) {
            return;
        }
    }
}

}  // namespace
