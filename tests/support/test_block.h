// The test process plays the producer: it creates the named block, writes
// counts and readings at their byte offsets, and closes it when told.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "catalog/source_kind.h"
#include "hwsensors_block.h"
#include "win/handles.h"

namespace hwtest {

using Kind = hwsensors::SourceKind;

// The catalogue's order of kinds, and what a reading of each is divided by.
inline constexpr Kind CatalogOrder[] = {Kind::Temperature, Kind::Voltage, Kind::Fan};
inline double Divisor(Kind kind) { return hwsensors::InfoOf(kind).divisor; }

// The block's name in this session, and the one for every session that a
// producer running as a service or elevated publishes under.
inline constexpr char SessionName[] = HWSENSORS_BLOCK_NAME;
inline constexpr char GlobalName[] = HWSENSORS_GLOBAL_BLOCK_NAME;

class TestBlock {
public:
    // A page-file mapping of `size` bytes (rounded up to a page by the system).
    explicit TestBlock(DWORD size = 402, const char* name = SessionName);
    TestBlock(TestBlock&&) noexcept = default;
    // A mapping over a file of exactly `size` bytes, which the system does not
    // round up: the way to publish a block that is really too small.
    static TestBlock OverFile(const std::string& path, DWORD size, const char* name = SessionName);
    // A block that nobody else may open: its DACL denies every access to
    // everyone, so that an open fails with ERROR_ACCESS_DENIED, as it does
    // for a block of another user's or an elevated producer's.
    static TestBlock Unreadable(const char* name = SessionName);
    // The block that exists already (hosts keep it), as a producer that
    // starts again opens it: its bytes as they are.
    static TestBlock Reopen();
    TestBlock(const TestBlock&) = delete;
    TestBlock& operator=(const TestBlock&) = delete;
    TestBlock& operator=(TestBlock&&) = delete;

    void SetCounts(std::uint16_t temps, std::uint16_t fans, std::uint16_t volts);
    void SetReading(Kind kind, int slot, std::int32_t value);
    std::uint16_t CountOf(Kind kind) const;
    std::int32_t ReadingAt(Kind kind, int slot) const;
    std::uint8_t* Bytes() { return static_cast<std::uint8_t*>(view_.get()); }

    // The producer goes away: unmap and close its handle.
    void Close();

private:
    struct Empty {};
    explicit TestBlock(Empty) {}
    hwsupport::unique_hfile file_;
    hwsupport::unique_handle mapping_;
    hwsupport::unique_view view_;
};

// True when a block of that name exists (the module's, in this session).
bool BlockExists(const char* name = SessionName);
// True when the module's guard event exists in this session.
bool GuardEventExists();

}  // namespace hwtest
