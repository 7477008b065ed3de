/*
 * Turns alarm rules into bounds and writes them, with the alarm state, as metric families.
 * StrictestBounds reduces one sensor's rules to at most one upper and one lower bound;
 * ThresholdMetrics takes sensors that already carry such bounds and passes over them once for each
 * kind and direction, then once more for each kind for the alarm. The repeated passes keep the
 * samples of a family together, whatever order the sensors come in.
 */
#include "common/threshold_metrics.h"

#include <algorithm>

#include "common/exposition.h"

namespace hwtools {

bool IsUpperBound(Comparison comparison) {
    return comparison == Comparison::Above || comparison == Comparison::AtLeast;
}

const char* ComparisonText(Comparison comparison) {
    switch (comparison) {
    case Comparison::Below: return "<";
    case Comparison::AtMost: return "<=";
    case Comparison::Above: return ">";
    // Leaves the switch for the return below it, so that the function returns a text on every
    // path.
    case Comparison::AtLeast: break;
    }
    return ">=";
}

ThresholdBounds StrictestBounds(const std::vector<const AlarmRule*>& rules) {
    ThresholdBounds b;
    for (const AlarmRule* r : rules) {
        if (IsUpperBound(r->comparison)) {
            // The first rule of a direction sets the bound and later ones can only tighten it:
            // thresholds 80 and 90 with > give a max of 80, while 500 and 700 with < give a min of
            // 700.
            b.max = b.max ? std::min(*b.max, r->threshold) : r->threshold;
        } else {
            b.min = b.min ? std::max(*b.min, r->threshold) : r->threshold;
        }
    }
    return b;
}

std::string ThresholdMetricName(const hwsensors::KindInfo& kind, bool upper) {
    return std::string("hwsensors_") + kind.metricWord + (upper ? "_max_" : "_min_") + kind.baseUnit;
}

namespace {

std::vector<Label> SensorLabels(const ThresholdReading& s) {
    std::vector<Label> labels{{"slot", std::to_string(s.slot)}};
    if (!s.name.empty()) {
        labels.push_back({"name", s.name});
    }
    return labels;
}

}  // namespace

std::string ThresholdMetrics(const std::vector<ThresholdReading>& sensors) {
    Exposition e;
    for (const hwsensors::KindInfo& k : hwsensors::Kinds) {
        for (const bool upper : {true, false}) {
            bool family = false;
            for (const ThresholdReading& s : sensors) {
                const std::optional<double>& bound = upper ? s.bounds.max : s.bounds.min;
                // The null test has to come before the kind is read. A sensor with a bound in one
                // direction only is passed over in the other.
                if (s.kind == nullptr || s.kind->kind != k.kind || !bound) {
                    continue;
                }
                const std::string metric = ThresholdMetricName(k, upper);
                // The family is announced with its first sample, so a kind and direction without a
                // bound leaves no header behind.
                if (!family) {
                    e.Family(metric, std::string("the threshold ") + (upper ? "above" : "below") + " which a " +
                                         k.metricWord + " source's alarm starts, in " + k.unitWords +
                                         ", from the configuration's [Thresholds] and --alarm; of several "
                                         "rules the strictest; only for sources with one");
                    family = true;
                }
                e.Sample(metric, SensorLabels(s), *bound);
            }
        }
    }
    // One alarm family spans all kinds, so this flag is set up outside the kind loop; inside it,
    // the header would be repeated for each kind.
    bool family = false;
    for (const hwsensors::KindInfo& k : hwsensors::Kinds) {
        for (const ThresholdReading& s : sensors) {
            // Bounds are not looked at here: each sensor given with a known kind gets an alarm
            // sample, so the caller passes only those with a rule.
            if (s.kind == nullptr || s.kind->kind != k.kind) {
                continue;
            }
            if (!family) {
                e.Family("hwsensors_alarm",
                         "1 while an alarm of the source's thresholds holds (its hold and margin applied), "
                         "else 0; only for sources with a threshold");
                family = true;
            }
            std::vector<Label> labels = SensorLabels(s);
            // The threshold metrics carry the kind in their names; this one does not, so a label
            // tells apart equal slots of different kinds.
            labels.insert(labels.begin(), {"kind", k.metricWord});
            e.Sample("hwsensors_alarm", labels, s.alarm ? 1 : 0);
        }
    }
    return e.Text();
}

}  // namespace hwtools
