// A producer for every session, as the tools see it: sensorfeed --global
// publishes under Global\, where a service's host finds the block when its
// own session has none, and the tools say which block they read and follow
// that producer by its own live mark.
#include <windows.h>
#include <aclapi.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "hwsensors_block.h"
#include "support/tool_fixture.h"

namespace hwtest {
namespace {

const std::string GlobalBlockLine = "block: " HWSENSORS_GLOBAL_BLOCK_NAME " (for every session)";
const std::string SessionBlockLine = "block: " HWSENSORS_BLOCK_NAME " (this session's)";

class GlobalProducer : public Tools {
protected:
    void SetUp() override {
        Tools::SetUp();
        ASSERT_FALSE(BlockExists(GlobalName)) << "a producer for every session is already running";
    }

    // A feed under Global\, once its block and mark are there.
    std::unique_ptr<Process> StartGlobalFeed(std::vector<std::string> args) {
        args.push_back("--global");
        auto feed = std::make_unique<Process>(Feed, args);
        EXPECT_TRUE(WaitFor([&] { return feed->ErrSoFar().find("sensorfeed: publishing") != std::string::npos; }, 20000))
            << "the feed did not publish: " << feed->ErrSoFar();
        EXPECT_NE(feed->ErrSoFar().find("publishing \"" HWSENSORS_GLOBAL_BLOCK_NAME "\""), std::string::npos)
            << feed->ErrSoFar();
        EXPECT_TRUE(BlockExists(GlobalName));
        EXPECT_FALSE(BlockExists(SessionName)) << "a feed for every session publishes nothing in this one";
        return feed;
    }

    // sample's one CSV row of values, after the time.
    std::string SampledValues() {
        const auto r = hwtest::Run(Host, HostArgs({"sample", "--count", "1"}));
        EXPECT_EQ(r.exitCode, 0u) << r.err;
        const auto lines = Lines(r.out);
        return lines.size() == 2 ? lines[1].substr(lines[1].find(',')) : "no row: " + r.out + r.err;
    }
};

TEST_F(GlobalProducer, IsFoundWhenThisSessionHasNoBlockAndListSaysWhere) {
    auto feed = StartGlobalFeed({"set", "temp0=41.5", "fan0=900", "--for", "60"});
    EXPECT_EQ(SampledValues(), ",41.5,900");
    const auto list = hwtest::Run(Host, HostArgs({"list"}));
    ASSERT_EQ(list.exitCode, 0u) << list.err;
    const auto lines = Lines(list.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), GlobalBlockLine) << list.out;
}

// What the DACL of a named mapping grants everyone, or 0 without such an ACE.
ACCESS_MASK EveryoneMayOf(const char* name) {
    const hwsupport::unique_handle mapping(OpenFileMappingA(READ_CONTROL | FILE_MAP_READ, FALSE, name));
    EXPECT_TRUE(mapping) << name << ": " << GetLastError();
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!mapping || GetSecurityInfo(mapping.get(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                    nullptr, &descriptor) != ERROR_SUCCESS) {
        return 0;
    }
    BYTE everyone[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof everyone;
    CreateWellKnownSid(WinWorldSid, nullptr, everyone, &size);
    ACCESS_MASK granted = 0;
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (GetAce(dacl, i, &ace) && static_cast<ACE_HEADER*>(ace)->AceType == ACCESS_ALLOWED_ACE_TYPE) {
            auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
            if (EqualSid(&allowed->SidStart, everyone)) {
                granted |= allowed->Mask;
            }
        }
    }
    LocalFree(descriptor);
    return granted;
}

// A producer for every session serves the hosts of every user: its block and
// mark are readable by everyone and writable by no one else (a service's or
// an administrator's objects are by default open to them alone).
TEST_F(GlobalProducer, BlockAndMarkAreReadableByEveryUserAndWritableByNone) {
    auto feed = StartGlobalFeed({"set", "temp0=41.5", "--for", "60"});
    for (const char* name : {HWSENSORS_GLOBAL_BLOCK_NAME, HWSENSORS_GLOBAL_LIVE_MARK_NAME}) {
        const ACCESS_MASK granted = EveryoneMayOf(name);
        EXPECT_TRUE(granted & (GENERIC_READ | SECTION_MAP_READ)) << name << ": 0x" << std::hex << granted;
        EXPECT_FALSE(granted & (GENERIC_WRITE | GENERIC_ALL | SECTION_MAP_WRITE | WRITE_DAC | WRITE_OWNER))
            << name << ": 0x" << std::hex << granted;
    }
}

// Two feeds, one in each namespace, run side by side (each refuses only a
// second feed of its own namespace); the host reads this session's.
TEST_F(GlobalProducer, ThisSessionsFeedWinsWhileBothPublish) {
    auto global = StartGlobalFeed({"set", "temp0=41.5", "--for", "60"});
    const auto second = hwtest::Run(Feed, {"set", "temp0=1", "--global", "--for", "5"});
    EXPECT_EQ(second.exitCode, 3u) << second.err;
    EXPECT_NE(second.err.find("another sensorfeed already publishes \"" HWSENSORS_GLOBAL_BLOCK_NAME "\""),
              std::string::npos)
        << second.err;

    auto session = StartFeed({"set", "temp0=33.25", "--for", "60"});
    EXPECT_EQ(SampledValues(), ",33.25");
    const auto list = hwtest::Run(Host, HostArgs({"list"}));
    ASSERT_FALSE(Lines(list.out).empty()) << list.err;
    EXPECT_EQ(Lines(list.out).back(), SessionBlockLine) << list.out;

    // This session's feed stops: the next load takes the global block.
    session->Kill();
    ASSERT_TRUE(WaitFor([] { return !BlockExists(SessionName); }, 20000));
    EXPECT_EQ(SampledValues(), ",41.5");
}

// The follower reads the live mark of the block the module took: with the
// global feed's mark, constant values are steady (not frozen after the
// stale time), and the feed's end is told at once as ended.
TEST_F(GlobalProducer, IsFollowedByItsOwnLiveMark) {
    auto feed = StartGlobalFeed({"set", "temp0=41.5", "--for", "120"});
    Process sample(Host, HostArgs({"sample", "--format", "json", "--interval", "100", "--stale", "1", "--for", "100"}));
    EXPECT_TRUE(WaitFor([&] { return sample.OutSoFar().find("\"producer\":\"steady\"") != std::string::npos; }, 30000))
        << sample.OutSoFar() << sample.ErrSoFar();
    EXPECT_EQ(sample.OutSoFar().find("\"producer\":\"frozen\""), std::string::npos) << sample.OutSoFar();

    feed->Kill();
    EXPECT_TRUE(WaitFor([&] { return sample.OutSoFar().find("\"producer\":\"ended\"") != std::string::npos; }, 30000))
        << sample.OutSoFar() << sample.ErrSoFar();
    EXPECT_EQ(sample.OutSoFar().find("\"producer\":\"frozen\""), std::string::npos)
        << "an unmarked end would show as frozen first: " << sample.OutSoFar();
}

// serve, as a service runs it, says in its log which block it reads.
TEST_F(GlobalProducer, ServeLogsWhichBlockItReads) {
    auto feed = StartGlobalFeed({"set", "temp0=41.5", "--for", "60"});
    Process serve(Host, HostArgs({"serve", "--listen", "127.0.0.1:0"}));
    EXPECT_TRUE(WaitFor([&] { return serve.ErrSoFar().find("sensorhost: serving http://") != std::string::npos; }, 30000))
        << serve.ErrSoFar();
    EXPECT_NE(serve.ErrSoFar().find("(1 source in the block for every session (" HWSENSORS_GLOBAL_BLOCK_NAME "), "),
              std::string::npos)
        << serve.ErrSoFar();
}

// A block under Global\ that this user may not open belongs to another
// user's or an elevated producer: the feed leaves it alone and says so.
TEST_F(GlobalProducer, FeedRefusesAGlobalBlockItMayNotOpen) {
    TestBlock other = TestBlock::Unreadable(GlobalName);
    const auto r = hwtest::Run(Feed, {"set", "temp0=1", "--global", "--for", "5"});
    EXPECT_EQ(r.exitCode, 3u) << r.err;
    EXPECT_NE(r.err.find("sensorfeed: \"" HWSENSORS_GLOBAL_BLOCK_NAME "\" exists and this user may not open it"),
              std::string::npos)
        << r.err;
}

}  // namespace
}  // namespace hwtest
