// sensorhost plot, its picture: a laid-out chart and the envelope of its
// sources as a self-contained SVG. Platform-neutral.
#pragma once

#include <string>
#include <vector>

#include "common/recording.h"
#include "sensorhost/plot/data.h"
#include "sensorhost/plot/layout.h"

namespace sensorhost::plot {

struct SourceLabel {
    std::string name;  // UTF-8 as the recording has it; anything else is shown as '?'
    std::string unit;
    // Its alarms' thresholds, as the recording's preamble gives them: each
    // within its panel's range is drawn as a dashed line of its colour.
    std::vector<hwtools::RecordedThreshold> thresholds = {};
};

// `sources` names the envelope's sources in its order; `title` (the
// recording's path) names the picture. Every number in the picture is
// finite: a coordinate that is not would be a fault of the layout, and
// throws std::logic_error rather than reach a viewer.
std::string ChartSvg(const Chart& chart, const Envelope& envelope, const std::vector<SourceLabel>& sources,
                     const std::string& title);

// Text as XML character data or an attribute value: markup characters
// escaped, control characters and bytes that are not well-formed UTF-8 (or
// that XML has no place for) replaced by '?'.
std::string Xml(const std::string& text);

}  // namespace sensorhost::plot
