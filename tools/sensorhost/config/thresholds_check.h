// config check and config init for the [Thresholds] section: the rules that
// watch, sample and record take from the file, checked against the names
// the same file gives the sensors, and examples for a new file.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "catalog/module_config.h"
#include "sensorhost/core/source.h"

namespace sensorhost {

// Calls `finding` for every bad line of the section (with its line and
// why) and for every rule whose name no sensor has under this file's names
// (with the nearest); `note` for a rule on a slot that the producer does
// not publish now (`published` per kind, -1 when unknown).
void CheckThresholds(const hwsensors::ModuleConfig& config, const int (&published)[3],
                     const std::function<void(std::size_t, const std::string&)>& finding,
                     const std::function<void(std::size_t, const std::string&)>& note);

// The section as config init writes it: every line a comment, one example
// rule per kind on a sensor the producer publishes now, by the name hosts
// see where a rule can name it, with LF line ends.
std::string ThresholdExamples(const std::vector<Source>& sources, const std::vector<double>& values);

}  // namespace sensorhost
