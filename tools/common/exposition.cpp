/*
 * Renders sensor readings in the Prometheus text format. SensorMetrics drives it: it writes the
 * state of the producer and the build first, then a count of sources per kind, and then, while the
 * producer is up, one metric family per kind that has readings. Exposition only appends to its
 * text, so the order of calls is the order of the output, and Family has to come before the
 * samples of its metric. Escaping happens on the way in, by one rule for help and another for
 * label values.
 */
#include "common/exposition.h"

#include <cmath>

#include "common/numbers.h"
#include "common/text.h"

namespace hwtools {
namespace {

constexpr char Replacement[] = "\xEF\xBF\xBD";  // U+FFFD

// Help text stands unquoted up to the line end, so a backslash and a newline need escaping but a
// quote does not.
void AppendHelp(std::string& out, std::string_view help) {
    for (const char c : help) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
}

}  // namespace

// Walks by whole UTF-8 sequences, so that one is copied complete or not at all. A newline is
// tested before the control characters, because it has an escape of its own and they turn into a
// space.
std::string LabelValue(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const std::size_t n = Utf8SequenceAt(s, i);
        // A byte that starts no valid sequence is replaced alone, and reading goes on at the next
        // byte, so valid text after it survives.
        if (n == 0) {
            out += Replacement;
            ++i;
            continue;
        }
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '"') {
            out += "\\\"";
        } else if (c == '\n') {
            out += "\\n";
        } else if (ControlAt(s, i) != 0) {
            out += ' ';
        } else {
            out.append(s, i, n);
        }
        i += n;
    }
    return out;
}

// The format has its own spellings for values that are not finite, so these never reach
// ShortestText.
std::string SampleValue(double value) {
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value > 0 ? "+Inf" : "-Inf";
    }
    return ShortestText(value);
}

void Exposition::Family(std::string_view name, std::string_view help, std::string_view type) {
    text_ += "# HELP ";
    text_ += name;
    text_ += ' ';
    AppendHelp(text_, help);
    text_ += "\n# TYPE ";
    text_ += name;
    text_ += ' ';
    text_ += type;
    text_ += '\n';
}

void Exposition::Sample(std::string_view name, const std::vector<Label>& labels, double value) {
    text_ += name;
    if (!labels.empty()) {
        text_ += '{';
        for (std::size_t i = 0; i < labels.size(); ++i) {
            if (i > 0) {
                text_ += ',';
            }
            text_ += labels[i].name;
            text_ += "=\"";
            text_ += LabelValue(labels[i].value);
            text_ += '"';
        }
        text_ += '}';
    }
    text_ += ' ';
    text_ += SampleValue(value);
    text_ += '\n';
}

std::string MetricName(const hwsensors::KindInfo& kind) {
    return std::string("hwsensors_") + kind.metricWord + "_" + kind.baseUnit;
}

std::string SensorMetrics(const SensorMetricsInput& in) {
    Exposition e;
    e.Family("hwsensors_up", "1 while the producer's sensor block is readable and its readings live, else 0");
    e.Sample("hwsensors_up", {}, in.up ? 1 : 0);
    // A negative value means that the age is not known, and the family is left out.
    if (in.unchangedSeconds >= 0) {
        e.Family("hwsensors_readings_unchanged_seconds",
                 "seconds since any reading last changed: growing while hwsensors_up is 1 means constant "
                 "values, or a producer frozen without being seen to stop");
        // Cut down to whole milliseconds: 1.23456 becomes 1.234.
        e.Sample("hwsensors_readings_unchanged_seconds", {}, std::floor(in.unchangedSeconds * 1000.0) / 1000.0);
    }
    e.Family("hwsensors_build_info", "the exporter's version and architecture; always 1");
    e.Sample("hwsensors_build_info", {{"version", in.version}, {"arch", in.arch}}, 1);
    // Indexed by the kind's number. The counts stay zero while the producer is down, and readings
    // without a kind are passed over.
    double counts[hwsensors::KindCount] = {};
    if (in.up) {
        for (const MetricReading& r : in.readings) {
            if (r.kind != nullptr) {
                counts[static_cast<std::size_t>(r.kind->kind)] += 1;
            }
        }
    }
    e.Family("hwsensors_sources",
             "the number of sources of each kind served: all that the module offers, or those that --only names");
    // Writes a sample for a kind with no sources as well, so that its series stays present with
    // the value 0.
    for (const hwsensors::KindInfo& k : hwsensors::Kinds) {
        e.Sample("hwsensors_sources", {{"kind", k.metricWord}}, counts[static_cast<std::size_t>(k.kind)]);
    }
    // Ends here when the producer is down, so that old readings are not served as current ones.
    if (!in.up) {
        return e.Text();
    }
    // Goes through the readings once per kind, because the format wants all samples of a family
    // together under its header, whatever order the readings come in.
    for (const hwsensors::KindInfo& k : hwsensors::Kinds) {
        if (counts[static_cast<std::size_t>(k.kind)] == 0) {
            continue;
        }
        const std::string metric = MetricName(k);
        e.Family(metric, std::string("the reading of each ") + k.metricWord + " source, in " + k.unitWords +
                             "; slot is its identity within the kind, name the configured one");
        for (const MetricReading& r : in.readings) {
            if (r.kind == nullptr || r.kind->kind != k.kind) {
                continue;
            }
            std::vector<Label> labels{{"slot", std::to_string(r.slot)}};
            // The name label is left out rather than written empty; the slot alone still tells the
            // sources of a kind apart.
            if (!r.name.empty()) {
                labels.push_back({"name", r.name});
            }
            e.Sample(metric, labels, r.value);
        }
    }
    return e.Text();
}

}  // namespace hwtools
