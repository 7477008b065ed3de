// The least work each export must do, as the yardstick the module is measured
// against: bench_floor.dll, which the benchmark loads and calls as a host
// loads and calls the module.
#pragma once

#include <cstdint>

#include "hwsensors.h"

#ifdef HWSENSORS_FLOOR_BUILDING
#define HWSENSORS_FLOOR_API __declspec(dllexport)
#else
#define HWSENSORS_FLOOR_API __declspec(dllimport)
#endif

extern "C" {

// Points the floors at a block view and a descriptor table of 96 sources.
HWSENSORS_FLOOR_API void HWSENSORS_CALL FloorPrepare(const std::uint8_t* view);

HWSENSORS_FLOOR_API double HWSENSORS_CALL FloorData(std::int32_t index);
HWSENSORS_FLOOR_API std::int32_t HWSENSORS_CALL FloorCount(void);
HWSENSORS_FLOOR_API std::int32_t HWSENSORS_CALL FloorDesc(std::int32_t index, SourceDesc* desc);
}

typedef void(HWSENSORS_CALL* FloorPrepareFn)(const std::uint8_t* view);
