// The [Thresholds] section of the configuration file: one alarm rule a line,
// in the grammar of --alarm (common/alarm.h), "CPU package>85 hold 10
// margin 3". The module passes over the section, as over any it does not
// know; the tools read it with the module's own profile reader
// (catalog/profile_text.h), so that which lines belong to the section is
// what the platform's reader would say: the header's name matched without
// regard to case, only the first [Thresholds] read, CR, LF and CR LF alike.
// Lines starting with ';' or '#' are comments.
//
// Platform-neutral: it takes the text the module's reader decoded (UTF-16),
// so a file is read here in every encoding the module reads.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "catalog/profile_text.h"
#include "common/alarm.h"

namespace hwtools {

inline constexpr const char* ThresholdSectionName = "Thresholds";

struct ThresholdRule {
    std::size_t line = 0;  // from 1, as an editor numbers lines
    AlarmRule rule;        // its text is the line, blanks around it dropped
};

struct ThresholdProblem {
    std::size_t line = 0;
    std::string message;  // what is wrong, quoting the line where it helps
};

struct ThresholdSection {
    std::size_t header = 0;  // the line of the header read, 0 for none
    std::vector<ThresholdRule> rules;
    std::vector<ThresholdProblem> problems;
};

// The rules of `length` characters of decoded text, in the file's order,
// and what is wrong with every other line of the section.
ThresholdSection ReadThresholdSection(const hwsensors::ProfileChar* text, std::size_t length);

// UTF-8 of UTF-16 text; a lone surrogate becomes U+FFFD.
std::string Utf8FromProfileText(const hwsensors::ProfileChar* text, std::size_t length);

}  // namespace hwtools
