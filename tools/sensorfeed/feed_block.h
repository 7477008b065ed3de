// The producer's side of the shared block: creates it, writes frames into it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

namespace sensorfeed {

// One set of readings in the host's units: degrees Celsius, volts, RPM. The
// number of values of a kind is the count published for it.
struct Frame {
    std::vector<double> temps;
    std::vector<double> volts;
    std::vector<double> fans;
};

class FeedBlock {
public:
    enum class Result { Created, AlreadyOwned, Failed };

    FeedBlock() = default;
    ~FeedBlock();
    FeedBlock(const FeedBlock&) = delete;
    FeedBlock& operator=(const FeedBlock&) = delete;

    // Creates the named block; refuses to share it with another producer.
    Result Create(DWORD& error);
    void Publish(const Frame& frame);
    void Close();

private:
    HANDLE mapping_ = nullptr;
    std::uint8_t* view_ = nullptr;
};

// The stored form of a value: hundredths for temperatures and voltages,
// whole RPM for fans, rounded and kept within 32 bits.
std::int32_t Stored(double value, int scale);

}  // namespace sensorfeed
