// Alarms on live values: "CPU package>80", "FAN0 < 500". A rule names a
// source by its name (spaces and all) or by its configuration key, and
// compares its value with a threshold in the strict number grammar. watch
// and sample use them; anything else that reads live values can.
// Platform-neutral.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace hwtools {

enum class Comparison { Below, AtMost, Above, AtLeast };  // < <= > >=

struct AlarmRule {
    std::string source;  // a name or a key, as written (blanks around it dropped)
    Comparison comparison = Comparison::Above;
    double threshold = 0;
    std::string text;  // the rule as written, for messages
};

// A rule from its text, or the reason it is none. The name is everything
// before the first '<' or '>', so a name that holds one of them cannot be
// named (its key can). Blanks around the name and the number are dropped.
struct ParsedAlarm {
    std::optional<AlarmRule> rule;
    std::string error;
};
ParsedAlarm ParseAlarm(const std::string& text);

// Whether `value` breaks the rule; a value that is not a number (no reading)
// breaks none.
bool Breaks(const AlarmRule& rule, double value);

// What a rule can name: each source's name and its configuration key.
struct NamedSource {
    std::string name;
    std::string key;  // empty for a source without one
};

// The index of the source a rule names: a name, exactly; else a key,
// whatever its case (Temp0, temp0). A name that several sources share
// names none of them: their keys tell them apart. On failure `error` says
// why, with the nearest names and keys.
std::optional<std::size_t> FindNamedSource(const std::string& wanted, const std::vector<NamedSource>& sources,
                                           std::string& error);

// Up to `count` names and keys of `sources` nearest to `wanted` by edit
// distance (letters of either case alike), nearest first.
std::vector<std::string> NearestNames(const std::string& wanted, const std::vector<NamedSource>& sources,
                                      std::size_t count);

}  // namespace hwtools
