/*
 * Turns an alarm rule's text into a threshold test, applies it to readings, and matches the rule's
 * source against a list of sources. ParseAlarm fills an AlarmRule or an error; Breaks and
 * Recovered then judge one value at a time and keep no state, so whether an alarm is on must be
 * tracked by their caller. FindAlarmSource looks the source up through FindNamedSource, which asks
 * NearestNames for suggestions when nothing matches.
 */
#include "common/alarm.h"

#include <algorithm>
#include <cmath>

#include "common/numbers.h"
#include "common/text.h"

namespace hwtools {
namespace {

// A rule read from a script that an editor saved with CR LF keeps its line end.
bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string Trimmed(const std::string& text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && Blank(text[begin])) {
        ++begin;
    }
    while (end > begin && Blank(text[end - 1])) {
        --end;
    }
    return text.substr(begin, end - begin);
}

// Folds ASCII letters only; the bytes of an accented letter in UTF-8 pass through unchanged.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool SameIgnoringCase(const std::string& a, const std::string& b) {
    // The sizes must be compared first: std::equal takes as many characters from b as a has and
    // would run past a shorter b.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

std::string Quoted(const std::string& text) { return "'" + QuoteLine(text) + "'"; }

bool IsOption(const std::string& word) { return SameIgnoringCase(word, "hold") || SameIgnoringCase(word, "margin"); }

}  // namespace

ParsedAlarm ParseAlarm(const std::string& text) {
    ParsedAlarm out;
    const std::size_t at = text.find_first_of("<>");
    if (at == std::string::npos) {
        out.error = "is no alarm: write NAME>NUMBER or NAME<NUMBER (also >= and <=), e.g. \"CPU>80\"";
        return out;
    }
    AlarmRule rule;
    rule.text = text;
    rule.source = Trimmed(text.substr(0, at));
    if (rule.source.empty()) {
        out.error = "names no source before its '" + std::string(1, text[at]) + "'";
        return out;
    }
    const bool orEqual = at + 1 < text.size() && text[at + 1] == '=';
    if (text[at] == '<') {
        rule.comparison = orEqual ? Comparison::AtMost : Comparison::Below;
    } else {
        rule.comparison = orEqual ? Comparison::AtLeast : Comparison::Above;
    }
    // The number, then "hold SECONDS" and "margin AMOUNT" as words of their
    // own: blanks (a tab, a run of spaces) part them.
    std::vector<std::string> words;
    // For "CPU>=80 hold 10" two characters are skipped, rest is "80 hold 10" and the words become
    // 80, hold and 10.
    const std::string rest = text.substr(at + (orEqual ? 2 : 1));
    for (std::size_t i = 0; i < rest.size();) {
        while (i < rest.size() && Blank(rest[i])) {
            ++i;
        }
        const std::size_t start = i;
        while (i < rest.size() && !Blank(rest[i])) {
            ++i;
        }
        // Trailing blanks end with start == i, so no empty word is stored; reading words[i + 1][0]
        // further down relies on that.
        if (i > start) {
            words.push_back(rest.substr(start, i - start));
        }
    }
    if (words.empty()) {
        out.error = "has no number after its comparison";
        return out;
    }
    const auto threshold = ParseNumber(words[0]);
    if (!threshold) {
        // A first word that is not a number may be one written with a
        // blank inside ("8 5"): quote everything, as it was written.
        out.error = "compares with " + Quoted(words.size() > 1 && !IsOption(words[1]) ? Trimmed(rest) : words[0]) +
                    ", which is not a number";
        return out;
    }
    rule.threshold = *threshold;
    bool hold = false, margin = false;
    // From index 1 on the words come in pairs, so i stands on a keyword and i + 1 on its amount.
    for (std::size_t i = 1; i < words.size(); i += 2) {
        const std::string& word = words[i];
        const bool isHold = SameIgnoringCase(word, "hold");
        if (!isHold && !SameIgnoringCase(word, "margin")) {
            const std::string only = "only \"hold SECONDS\" and \"margin AMOUNT\" may follow the number";
            // Right after the number, the words more likely are a number
            // written with a blank in it ("8 0") than a misspelt option.
            out.error = i == 1 ? "compares with " + Quoted(Trimmed(rest)) + ", which is not a number (" + only + ")"
                               : "has " + Quoted(word) + " where " + only;
            return out;
        }
        bool& seen = isHold ? hold : margin;
        const std::string what = isHold ? "hold" : "margin";
        if (seen) {
            out.error = "gives its " + what + " twice";
            return out;
        }
        seen = true;
        // Must come before words[i + 1] is read: in "CPU>80 margin 3 hold" the last keyword is at
        // i = 3 of four words, and 4 >= 4 refuses the rule.
        if (i + 1 >= words.size()) {
            out.error = "has no number after its '" + word + "'" +
                        (isHold ? " (seconds, e.g. hold 10)" : " (in the sensor's unit, e.g. margin 3)");
            return out;
        }
        const auto amount = ParseNumber(words[i + 1]);
        if (!amount) {
            out.error = "has " + Quoted(words[i + 1]) + " as its " + what + ", which is not a number";
            return out;
        }
        // Any minus, even of "-0": a hold or margin of no sign is the only
        // kind there is, and one written with a sign is likely a slip.
        if (words[i + 1][0] == '-') {
            out.error = "has " + Quoted(words[i + 1]) + " as its " + what + ": it cannot be negative";
            return out;
        }
        (isHold ? rule.holdSeconds : rule.margin) = *amount;
    }
    // Set only after every word has passed, so a failed parse returns no rule beside its error
    // rather than a half-filled one.
    out.rule = rule;
    return out;
}

bool Breaks(const AlarmRule& rule, double value) {
    if (std::isnan(value)) {
        return false;
    }
    switch (rule.comparison) {
    case Comparison::Below: return value < rule.threshold;
    case Comparison::AtMost: return value <= rule.threshold;
    case Comparison::Above: return value > rule.threshold;
    case Comparison::AtLeast: break;
    }
    return value >= rule.threshold;
}

bool Recovered(const AlarmRule& rule, double value) {
    // Without this test a missing reading would count as recovered, since Breaks is false for NaN
    // and the result below is its opposite.
    if (std::isnan(value)) {
        return false;
    }
    // The rule moved back by the margin no longer broken: with no margin,
    // exactly when the reading stops breaking the rule itself.
    AlarmRule moved = rule;
    const bool above = rule.comparison == Comparison::Above || rule.comparison == Comparison::AtLeast;
    // The margin moves the threshold away from the alarm side. "FAN0<500 margin 50" gives 550, so
    // 520 keeps the alarm and 550 ends it. The comparison stays as it was: ">=85 margin 3" gives
    // 82, which itself still breaks, so only a reading below 82 ends it.
    moved.threshold = above ? rule.threshold - rule.margin : rule.threshold + rule.margin;
    return !Breaks(moved, value);
}

std::vector<std::string> NearestNames(const std::string& wanted, const std::vector<NamedSource>& sources,
                                      std::size_t count) {
    std::vector<std::pair<std::size_t, std::string>> scored;
    // Skips missing keys and exact repeats, so a name shared by several sources takes one place of
    // the count. Case matters here: "Temp0" and "temp0" are both kept.
    const auto add = [&](const std::string& name) {
        if (name.empty()) {
            return;
        }
        for (const auto& s : scored) {
            if (s.second == name) {
                return;
            }
        }
        scored.emplace_back(EditDistanceIgnoringCase(wanted, name), name);
    };
    for (const NamedSource& s : sources) {
        add(s.name);
        add(s.key);
    }
    // Stable, so entries at equal distance stay in source order, a source's name before its key.
    std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> out;
    for (std::size_t i = 0; i < scored.size() && i < count; ++i) {
        out.push_back(scored[i].second);
    }
    return out;
}

std::optional<std::size_t> FindNamedSource(const std::string& wanted, const std::vector<NamedSource>& sources,
                                           std::string& error) {
    std::vector<std::size_t> named;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        if (sources[i].name == wanted) {
            named.push_back(i);
        }
    }
    if (named.size() == 1) {
        return named[0];
    }
    std::optional<std::size_t> byKey;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        // An empty key is passed over so that an empty wanted cannot match a source without one.
        if (!sources[i].key.empty() && SameIgnoringCase(sources[i].key, wanted)) {
            byKey = i;
            break;
        }
    }
    // A key counts only when no name matches; with two sources of that name the error below is
    // given even if a key fits as well.
    if (named.empty() && byKey) {
        return byKey;
    }
    if (!named.empty()) {
        std::string keys;
        for (const std::size_t i : named) {
            keys += (keys.empty() ? "" : ", ") + (sources[i].key.empty() ? "#" + std::to_string(i) : sources[i].key);
        }
        error = std::to_string(named.size()) + " sources are named " + Quoted(wanted) + ": name one by its key (" +
                keys + ")";
        return std::nullopt;
    }
    if (sources.empty()) {
        error = "no source is named " + Quoted(wanted) + ": the producer publishes none";
        return std::nullopt;
    }
    error = "no source is named " + Quoted(wanted) + " or has it as its key; nearest:";
    const std::vector<std::string> nearest = NearestNames(wanted, sources, 3);
    for (std::size_t i = 0; i < nearest.size(); ++i) {
        error += (i ? ", " : " ") + Quoted(nearest[i]);
    }
    error += " (list shows every name and key)";
    return std::nullopt;
}

std::optional<std::size_t> FindAlarmSource(const AlarmRule& rule, const std::vector<NamedSource>& sources,
                                           std::string& error) {
    // Comes first, so a source whose name really ends in '=' is still found. On failure it has set
    // error, which stands unless the comparison proves to be swapped.
    const std::optional<std::size_t> found = FindNamedSource(rule.source, sources, error);
    const std::size_t at = rule.text.find_first_of("<>");
    // The source is trimmed but the text is not, so text[at - 1] is checked too: "CPU= >70" keeps
    // the general error. at == 0 must be ruled out before that index is used.
    if (found || rule.source.empty() || rule.source.back() != '=' || at == std::string::npos || at == 0 ||
        rule.text[at - 1] != '=') {
        return found;
    }
    // "=>" and "=<" read as a name ending in '=' and the comparison after it.
    const std::string written = rule.text.substr(at - 1, 2);
    const std::string meant = std::string(1, rule.text[at]) + "=";
    error = "no source is named " + Quoted(rule.source) + ": " + Quoted(written) + " is no comparison; write " +
            Quoted(meant) + " (\"" + QuoteLine(rule.text.substr(0, at - 1) + meant + rule.text.substr(at + 1)) +
            "\")";
    return std::nullopt;
}

}  // namespace hwtools
