/*
 * Collects the alarm rules of one configuration section, and a problem for each line that gives
 * none. ReadThresholdSection hands the text to IndexProfile with Visit as its callback and a
 * Reading as the context. Visit follows the section headers, turns each line inside into UTF-8 and
 * passes it to ParseAlarm, then files the result under the line's number. Since the state lives in
 * Reading, the lines have to arrive in the file's order.
 */
#include "common/thresholds.h"

#include "common/text.h"

namespace hwtools {
namespace {

using hwsensors::ProfileChar;
using hwsensors::ProfileLine;

bool IsThresholdSection(const ProfileLine& line) {
    // An embedded NUL ends a name for the platform's reader, as it does in
    // the module's comparisons.
    std::size_t length = 0;
    while (length < line.nameLength && line.name[length] != 0) {
        ++length;
    }
    const std::string wanted = ThresholdSectionName;
    if (length != wanted.size()) {
        return false;
    }
    for (std::size_t i = 0; i < length; ++i) {
        ProfileChar c = line.name[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<ProfileChar>(c + 32);
        }
        char w = wanted[i];
        if (w >= 'A' && w <= 'Z') {
            w = static_cast<char>(w + 32);
        }
        // Going through unsigned char keeps a negative char from being sign-extended in the
        // comparison.
        if (c != static_cast<ProfileChar>(static_cast<unsigned char>(w))) {
            return false;
        }
    }
    return true;
}

// What Visit carries from one line to the next: the result so far, and whether the current line
// belongs to the section being read.
struct Reading {
    ThresholdSection section;
    bool inside = false;
};

void Visit(const ProfileLine& line, void* context) noexcept {
    auto& r = *static_cast<Reading*>(context);
    // The reader gives the line without the blanks around it; a line with
    // a '=' in it ("CPU>=85", a name holding one) is still the whole line.
    const ProfileChar* stop = line.value != nullptr ? line.value + line.valueLength : line.name + line.nameLength;
    try {
        if (line.kind == ProfileLine::Kind::Section) {
            const bool thresholds = IsThresholdSection(line);
            // A header of 0 means none seen yet, which works because lines count from 1.
            if (thresholds && r.section.header != 0) {
                r.section.problems.push_back(
                    {line.number, "a second [" + std::string(ThresholdSectionName) +
                                      "]: its lines are never read, as the first section of a name is the one "
                                      "read (line " +
                                      std::to_string(r.section.header) + "); move them there"});
            } else if (thresholds) {
                r.section.header = line.number;
            }
            // True only at the header that was kept. A second section of the same name differs in
            // line number and any other section fails the first test, so both end the reading of
            // rules.
            r.inside = thresholds && r.section.header == line.number;
            return;
        }
        if (!r.inside) {
            return;
        }
        if (line.name[0] == ';' || line.name[0] == '#') {
            return;
        }
        // Running from the start of the name to the end of the value takes in the '=' between
        // them. The subtraction needs both pointers to be in one buffer.
        const std::string text = Utf8FromProfileText(line.name, static_cast<std::size_t>(stop - line.name));
        if (text.find('\0') != std::string::npos) {
            r.section.problems.push_back({line.number, "'" + QuoteLine(text) + "' holds a NUL character"});
            return;
        }
        ParsedAlarm parsed = ParseAlarm(text);
        if (!parsed.rule) {
            // The parser's error continues the sentence that the quoted line begins.
            r.section.problems.push_back({line.number, "'" + QuoteLine(text) + "' " + parsed.error});
            return;
        }
        r.section.rules.push_back({line.number, std::move(*parsed.rule)});
    } catch (...) {
        // Out of memory: the reader is noexcept and must not be left by an
        // exception; a line that could not be kept is said as one.
        r.section.problems.push_back({line.number, "could not be read (out of memory)"});
    }
}

}  // namespace

ThresholdSection ReadThresholdSection(const ProfileChar* text, std::size_t length) {
    Reading reading;
    hwsensors::ProfileIndex index;
    // What counts is what Visit leaves in `reading`; the index is dropped on return.
    hwsensors::IndexProfile(text, length, index, Visit, &reading);
    return std::move(reading.section);
}

std::string Utf8FromProfileText(const ProfileChar* text, std::size_t length) {
    std::string out;
    out.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        // The mask keeps 16 bits of the unit, whatever the width or sign of ProfileChar.
        char32_t c = static_cast<char32_t>(text[i]) & 0xFFFF;
        // A high surrogate counts only with a low one (DC00 to DFFF) right after it; the length
        // test comes first, so the last unit never reads beyond the text.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && (static_cast<char32_t>(text[i + 1]) & 0xFC00) == 0xDC00) {
            // Each half carries ten bits above 0x10000: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
            // 0x1F600, written below as F0 9F 98 80.
            c = 0x10000 + ((c - 0xD800) << 10) + ((static_cast<char32_t>(text[i + 1]) & 0xFFFF) - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // Only the lone unit is replaced; `i` stays on it, so the unit after it is still
            // decoded for itself.
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

}  // namespace hwtools
