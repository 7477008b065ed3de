// The fixture of the tests that run the tools as a user runs them: each tool
// is its own process, talking through the real shared block and the real
// module, and each test starts with no producer and a module folder of its own.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/module_under_test.h"
#include "support/process.h"
#include "support/test_block.h"

namespace hwtest {

inline const std::string Feed = ToolPath("sensorfeed.exe");
inline const std::string Host = ToolPath("sensorhost.exe");

// What the tools' fixed waits are scaled by in these tests (see
// tools/common/test_waits.h): serve's header deadline of 10 s is 1 s here,
// sensorfeed's watch of another producer's block 150 ms, a host's reload
// while no producer publishes every 50 ms.
inline constexpr const char* ToolWaitScale = "0.1";

class Tools : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(BlockExists()) << "a producer is already running";
        // The tools this test starts inherit it.
        ASSERT_TRUE(SetEnvironmentVariableA("HWSENSORS_TEST_WAIT_SCALE", ToolWaitScale));
    }

    // Starts a feed and waits until its block is there.
    std::unique_ptr<Process> StartFeed(const std::vector<std::string>& args) {
        auto feed = std::make_unique<Process>(Feed, args);
        // The banner follows the first frame: the feed publishes, and says how.
        EXPECT_TRUE(WaitFor([&] { return feed->ErrSoFar().find("sensorfeed: publishing") != std::string::npos; }, 20000))
            << "the feed did not publish: " << feed->ErrSoFar();
        EXPECT_TRUE(BlockExists());
        return feed;
    }

    std::vector<std::string> HostArgs(std::vector<std::string> args) {
        args.push_back("--module");
        args.push_back(module.ModulePath());
        return args;
    }

    ModuleUnderTest module;
};

}  // namespace hwtest
