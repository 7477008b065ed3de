// The tools under a double-byte ANSI code page (932, Japanese), where the
// module's temperature unit, the byte 0xB0, is the half-width katakana
// U+FF70 and not a degree sign: kinds must be told from the module's own
// bytes, and every file the tools write must say °C in UTF-8.
//
// ctest runs this suite with LANG=ja_JP.UTF-8, which gives every process of
// it, and the tools it starts, code page 932.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/hwtest.h"

namespace {

const std::string Degrees = "\xC2\xB0" "C";

class DoubleByteCodePage : public Tools {
protected:
    void SetUp() override {
        Tools::SetUp();
        ASSERT_EQ(GetACP(), 932u) << "this suite runs under LANG=ja_JP.UTF-8 (the locale must exist: locale-gen)";
    }
};

TEST_F(DoubleByteCodePage, KindsAndUnitsComeFromTheModulesOwnBytes) {
    auto feed = StartFeed({"set", "temp0=45.5", "volt0=12", "fan0=1000", "--for", "60"});
    const auto sample = hwtest::Run(Host, HostArgs({"sample", "--count", "1"}));
    ASSERT_EQ(sample.exitCode, 0u) << sample.err;
    ASSERT_FALSE(Lines(sample.out).empty());
    EXPECT_EQ(Lines(sample.out)[0], "time,Temp0 (" + Degrees + "),VIN0 (V),FAN0 (RPM)");

    const auto json = hwtest::Run(Host, HostArgs({"sample", "--format", "json", "--count", "1"}));
    EXPECT_NE(json.out.find("\"unit\":\"" + Degrees + "\",\"value\":45.5"), std::string::npos) << json.out;

    const auto list = hwtest::Run(Host, HostArgs({"list"}));
    ASSERT_EQ(list.exitCode, 0u) << list.err;
    const auto rows = Lines(list.out);
    ASSERT_GE(rows.size(), 4u) << list.out;
    EXPECT_NE(rows[1].find("Temp0   " + Degrees), std::string::npos) << rows[1];
    EXPECT_NE(rows[2].find("VIN0    V"), std::string::npos) << rows[2];
    EXPECT_NE(rows[3].find("FAN0    RPM"), std::string::npos) << rows[3];
}

// What is recorded under one code page replays and plots under it too,
// because the file holds the unit in UTF-8.
TEST_F(DoubleByteCodePage, ARecordingReplaysAndPlots) {
    const std::string csv = module.Folder() + "rec.csv";
    {
        auto feed = StartFeed({"set", "temp0=45.5", "volt0=12", "fan0=1000", "--for", "60"});
        const auto r = hwtest::Run(Host, HostArgs({"record", "--out", csv, "--count", "2", "--interval", "10"}));
        ASSERT_EQ(r.exitCode, 0u) << r.err;
        feed->Kill();
    }
    const std::string text = hwtest::FileText(csv);
    EXPECT_NE(text.find("# source,0,Temp0," + Degrees + ",-50,90,10"), std::string::npos) << text;
    EXPECT_NE(text.find("time,Temp0 (" + Degrees + "),VIN0 (V),FAN0 (RPM)"), std::string::npos) << text;

    const auto plot = hwtest::Run(Host, {"plot", csv, "--out", module.Folder() + "rec.svg"});
    EXPECT_EQ(plot.exitCode, 0u) << plot.err;

    ASSERT_TRUE(hwtest::WaitFor([] { return !hwtest::BlockExists(); }, 20000));
    hwtest::Process replay(Feed, {"replay", csv, "--interval", "50", "--for", "60"});
    ASSERT_TRUE(hwtest::WaitFor([] { return hwtest::BlockExists(); }, 20000)) << replay.ErrSoFar();
    const auto sample = hwtest::Run(Host, HostArgs({"sample", "--count", "1"}));
    ASSERT_EQ(sample.exitCode, 0u) << sample.err;
    ASSERT_EQ(Lines(sample.out).size(), 2u) << sample.out;
    EXPECT_EQ(Lines(sample.out)[1].substr(Lines(sample.out)[1].find(',')), ",45.5,12,1000");
}

}  // namespace
