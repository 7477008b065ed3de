#include "sensorhost/config/thresholds_check.h"

#include <algorithm>
#include <cmath>

#include "common/alarm.h"
#include "common/console.h"
#include "common/numbers.h"
#include "common/text.h"
#include "common/thresholds.h"

namespace sensorhost {
namespace {

struct Named {
    std::vector<hwtools::NamedSource> sources;
    std::vector<int> kinds, slots;
};

// Every sensor the file can name, by the names the module gives it from
// this file (cut as hosts get them), whether or not the producer publishes
// it now: a rule for a sensor that comes later is no mistake.
Named NamedByFile(const hwsensors::ModuleConfig& config) {
    Named named;
    for (int k = 0; k < static_cast<int>(hwsensors::KindCount); ++k) {
        const hwsensors::KindInfo& info = hwsensors::Kinds[k];
        for (unsigned slot = 0; slot < hwsensors::NameKeyCount; ++slot) {
            char name[hwsensors::ConfigValueSize];
            config.ReadSensorName(info.kind, slot, name);
            char cut[32];
            hwsensors::CutAnsiText(name, cut, 31);
            named.sources.push_back({hwtools::Utf8FromAnsi(cut), info.nameKeyPrefix + std::to_string(slot)});
            named.kinds.push_back(k);
            named.slots.push_back(static_cast<int>(slot));
        }
    }
    return named;
}

}  // namespace

void CheckThresholds(const hwsensors::ModuleConfig& config, const int (&published)[3],
                     const std::function<void(std::size_t, const std::string&)>& finding,
                     const std::function<void(std::size_t, const std::string&)>& note) {
    const hwtools::ThresholdSection section = hwtools::ReadThresholdSection(config.Text(), config.TextLength());
    for (const hwtools::ThresholdProblem& p : section.problems) {
        finding(p.line, p.message);
    }
    if (section.rules.empty()) {
        return;
    }
    const Named named = NamedByFile(config);
    for (const hwtools::ThresholdRule& r : section.rules) {
        std::string error;
        const auto found = hwtools::FindAlarmSource(r.rule, named.sources, error);
        const std::string quoted = "'" + hwtools::QuoteLine(r.rule.text) + "'";
        if (!found) {
            // The lookup's words are the live commands'; here the names are
            // the file's, which config check --show lists.
            const std::string tail = " (list shows every name and key)";
            if (error.size() >= tail.size() && error.compare(error.size() - tail.size(), tail.size(), tail) == 0) {
                error.resize(error.size() - tail.size());
            }
            finding(r.line, quoted + ": " + error);
            continue;
        }
        const int kind = named.kinds[*found];
        if (published[kind] >= 0 && named.slots[*found] >= published[kind]) {
            note(r.line, quoted + " names " + named.sources[*found].key +
                             ", a sensor that the producer does not publish now");
        }
    }
}

std::string ThresholdExamples(const std::vector<Source>& sources, const std::vector<double>& values) {
    std::string text =
        "\n[" + std::string(hwtools::ThresholdSectionName) +
        "]\n"
        "; Alarms for sensorhost's watch, sample, record and serve (and so the\n"
        "; service), which read this section (the module itself does not). One\n"
        "; rule a line: a sensor's name or key, then < <= > or >=, then a number\n"
        "; in the sensor's unit; after it \"hold SECONDS\", how long the reading\n"
        "; must stay beyond the threshold before an alarm starts, and \"margin\n"
        "; AMOUNT\", how far it must come back before the alarm ends. --alarm adds\n"
        "; rules to these. Remove the ; to use a rule, and check the file with\n"
        "; \"sensorhost config check\".\n";
    for (const hwsensors::KindInfo& info : hwsensors::Kinds) {
        // The first sensor of the kind that the producer publishes, by its
        // key: this file names every sensor by its key, and a rule by key
        // goes on naming the sensor when its name is edited.
        std::string who = std::string(info.nameKeyPrefix) + "0";
        double value = std::nan("");
        for (std::size_t i = 0; i < sources.size(); ++i) {
            if (sources[i].kind != nullptr && sources[i].kind->kind == info.kind && !sources[i].key.empty()) {
                who = sources[i].key;
                value = i < values.size() ? values[i] : std::nan("");
                break;
            }
        }
        std::string rule;
        switch (info.kind) {
        case hwsensors::SourceKind::Temperature: rule = ">85 hold 10 margin 3"; break;
        case hwsensors::SourceKind::Voltage:
            // A rail 5 % below its reading now, toward zero, as rails sag.
            if (std::isfinite(value) && value != 0) {
                const double sagged = std::round(value * 95.0) / 100.0;
                const double margin = std::max(0.01, std::round(std::fabs(value)) / 100.0);
                rule = (value > 0 ? "<" : ">") + hwtools::ShortestText(sagged) + " hold 5 margin " +
                       hwtools::ShortestText(margin);
            } else {
                rule = "<11.4 hold 5 margin 0.1";
            }
            break;
        case hwsensors::SourceKind::Fan: rule = "<300 hold 10 margin 100"; break;
        }
        text += "; " + who + rule + "\n";
    }
    return text;
}

}  // namespace sensorhost
