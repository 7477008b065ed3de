// The least work each export must do, done by the benchmark itself, as the
// yardstick the module is measured against.
#pragma once

#include <cstdint>

#include "hwsensors.h"

namespace floorbench {

// Points the floors at a block view and a descriptor table of 96 sources.
void Prepare(const std::uint8_t* view);

double Data(std::int32_t index);
std::int32_t Count();
std::int32_t Desc(std::int32_t index, SourceDesc* desc);

}  // namespace floorbench
