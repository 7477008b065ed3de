// The test support that the suites share, and its names in the global
// namespace: a test file includes this one header and writes TestBlock,
// Tools or WaitFor as it writes its own names.
#pragma once

#include "support/module_under_test.h"
#include "support/process.h"
#include "support/test_block.h"
#include "support/tool_fixture.h"

using hwtest::Bits;
using hwtest::BlockExists;
using hwtest::Feed;
using hwtest::GuardEventExists;
using hwtest::Host;
using hwtest::Kind;
using hwtest::Lines;
using hwtest::ModuleUnderTest;
using hwtest::Occurrences;
using hwtest::Process;
using hwtest::TestBlock;
using hwtest::ToolPath;
using hwtest::Tools;
using hwtest::WaitFor;
using hwtest::Wide;
