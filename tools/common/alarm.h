// Alarms on live values: "CPU package>80", "FAN0 < 500". A rule names a
// source by its name (spaces and all) or by its configuration key, and
// compares its value with a threshold in the strict number grammar; after
// the number, "hold SECONDS" and "margin AMOUNT" (either, both, in any
// order) keep a short spike from starting an alarm and a reading that
// wavers at the threshold from ending and starting it again. watch, sample
// and record use them; anything else that reads live values can.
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
    // How long a reading must break the rule without a pause before the
    // alarm starts; 0 starts it at the first reading that breaks it.
    double holdSeconds = 0;
    // How far back past the threshold, in the source's unit, a reading
    // must come before the alarm ends: ">85 margin 3" ends at 82 or below.
    double margin = 0;
    std::string text;  // the rule as written, for messages
    // Where it was written, for messages: "FILE:LINE" for a rule of a file,
    // empty for one of the command line.
    std::string where;
};

// A rule from its text, or the reason it is none. The name is everything
// before the first '<' or '>', so a name that holds one of them cannot be
// named (its key can). Blanks around the name and the number are dropped;
// "hold" and "margin" take a number of zero or more each, once.
struct ParsedAlarm {
    std::optional<AlarmRule> rule;
    std::string error;
};
ParsedAlarm ParseAlarm(const std::string& text);

// Whether `value` breaks the rule; a value that is not a number (no reading)
// breaks none.
bool Breaks(const AlarmRule& rule, double value);
// Whether `value` has come back past the threshold by the rule's margin, so
// that an alarm that holds ends; a value that is not a number never has.
bool Recovered(const AlarmRule& rule, double value);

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

// The source a rule names, as FindNamedSource finds it; a name that ends in
// '=' just before the comparison ("CPU=>70", "FAN0=<500") names none, and
// is told to put the '=' after it ("CPU>=70").
std::optional<std::size_t> FindAlarmSource(const AlarmRule& rule, const std::vector<NamedSource>& sources,
                                           std::string& error);

// Up to `count` names and keys of `sources` nearest to `wanted` by edit
// distance (letters of either case alike), nearest first.
std::vector<std::string> NearestNames(const std::string& wanted, const std::vector<NamedSource>& sources,
                                      std::size_t count);

}  // namespace hwtools
