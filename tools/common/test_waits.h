// The fixed waits of the tools, made shorter for the test suite. Some of
// what the tools do only shows after a wait of their own (serve cuts off a
// client that has not sent its header within 10 s; sensorfeed watches a
// block of another producer for 1.5 s before it takes it over; a host with
// no producer loads the module again every 500 ms, or every 250 ms while
// --wait waits for one), and a suite that waits that long at every turn
// takes minutes more than the behaviour needs.
//
// For tests only, not for users, and so in no help: the environment
// variable HWSENSORS_TEST_WAIT_SCALE, a number above 0 and at most 1, scales
// those waits. It is read once, at the first wait a tool asks for; without
// it, or with any other value, every wait is its default.
#pragma once

namespace hwtools {

inline constexpr const char* TestWaitScaleVariable = "HWSENSORS_TEST_WAIT_SCALE";

// A fixed wait of `defaultMs`, as the tools use it.
double FixedWaitMs(double defaultMs);

}  // namespace hwtools
