/*
 * Parses the --rotate and --keep texts into rules, names the files of a rotated recording and
 * recognises them again, and applies the rules. StartsNewFile answers for each row whether the
 * file in use is finished; FilesToRemove answers which files of the set have to go. RotatedName
 * and RotatedStart mirror each other, to the second, and both split --out with ExtensionAt, so a
 * change to the name's form has to be made in both. No state is kept between calls: sizes, times
 * and days come in as arguments.
 */
#include "sensorhost/record/rotation.h"

#include "sensorhost/core/clock.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "common/csv.h"
#include "common/text.h"

namespace sensorhost {
namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Lowers `text` alone, so `word` must be given in lower case. The size test at the end refuses a
// longer text: "dailyx" matches five letters, but 5 is not 6.
bool SameLetters(const std::string& text, const char* word) {
    std::size_t i = 0;
    for (; word[i] != '\0'; ++i) {
        if (i >= text.size() || Lower(text[i]) != word[i]) {
            return false;
        }
    }
    return i == text.size();
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Where the stem of `out` ends and its extension starts: at the last '.' of
// its file name, unless that name starts with it (".csv" is all stem).
std::size_t ExtensionAt(const std::string& out) {
    const std::size_t slash = out.find_last_of("\\/:");
    const std::size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = out.rfind('.');
    // A dot in a folder's name lies before nameAt and so starts no extension: for "logs.d\rec" the
    // dot is at 4 and the name at 7, and the result is 10, the whole length.
    return dot == std::string::npos || dot <= nameAt ? out.size() : dot;
}

// "YYYYMMDDTHHMMSSZ": 16 characters.
constexpr std::size_t StampLength = 16;

}  // namespace

Rotation ParseRotation(const std::string& text) {
    if (SameLetters(text, "daily")) {
        return {Rotation::Kind::Daily, 0};
    }
    const std::string form = "--rotate '" + hwtools::QuoteLine(text) +
                             "' is neither daily nor a size such as 500KB, 10MB or 1GB (1KB is 1024 bytes)";
    std::size_t digits = 0;
    while (digits < text.size() && IsDigit(text[digits])) {
        ++digits;
    }
    // The size test comes first because it guarantees that both letters exist before text[digits +
    // 1] is read.
    if (digits == 0 || text.size() - digits != 2 || Lower(text[digits + 1]) != 'b') {
        throw hwtools::UsageError{form};
    }
    long long unit = 0;
    switch (Lower(text[digits])) {
    case 'k': unit = 1LL << 10; break;
    case 'm': unit = 1LL << 20; break;
    case 'g': unit = 1LL << 30; break;
    default: throw hwtools::UsageError{form};
    }
    // Counted with a bound, so that no number of digits overflows.
    long long number = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        number = number * 10 + (text[i] - '0');
        // Tested after each digit: the product before a step is at most 2^40, so one more digit
        // brings it to little over ten times that, well within 63 bits. 1024GB is exactly 2^40 and
        // passes; 1025GB does not.
        if (number * unit > MaxRotationBytes) {
            throw hwtools::UsageError{"--rotate '" + hwtools::QuoteLine(text) + "' is more than 1024GB"};
        }
    }
    if (number == 0) {
        throw hwtools::UsageError{"--rotate '" + hwtools::QuoteLine(text) + "': a file holds at least 1KB"};
    }
    return {Rotation::Kind::Size, number * unit};
}

std::string RotatedName(const std::string& out, const std::string& time) {
    // 2026-12-18T09:30:00.250Z -> 20261218T093000Z
    std::string stamp;
    for (std::size_t i = 0; i < time.size() && time[i] != '.'; ++i) {
        if (time[i] != '-' && time[i] != ':') {
            stamp += time[i];
        }
    }
    // The loop ends at the '.', before the time's own Z, so the Z is put back here; `time` has to
    // carry its fraction.
    stamp += 'Z';
    const std::size_t at = ExtensionAt(out);
    return out.substr(0, at) + "-" + stamp + out.substr(at);
}

std::string RotatedPattern(const std::string& out) {
    const std::size_t at = ExtensionAt(out);
    return out.substr(0, at) + "-*" + out.substr(at);
}

std::optional<double> RotatedStart(const std::string& out, const std::string& fileName) {
    const std::size_t at = ExtensionAt(out);
    const std::size_t slash = out.find_last_of("\\/:");
    const std::size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
    const std::string stem = out.substr(nameAt, at - nameAt) + "-";
    const std::string extension = out.substr(at);
    // Equal lengths are what the rest relies on: `same` indexes both texts by the length of the
    // first, and the stamp is cut out as 16 characters. For "rec.csv" a name has 4 + 16 + 4 = 24.
    if (fileName.size() != stem.size() + StampLength + extension.size()) {
        return std::nullopt;
    }
    // Windows compares names without regard to case; so does this.
    const auto same = [](const std::string& a, const std::string& b) {
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (Lower(a[i]) != Lower(b[i])) {
                return false;
            }
        }
        return true;
    };
    if (!same(fileName.substr(0, stem.size()), stem) ||
        !same(fileName.substr(fileName.size() - extension.size()), extension)) {
        return std::nullopt;
    }
    const std::string s = fileName.substr(stem.size(), StampLength);
    static constexpr char pattern[] = "ddddddddTddddddZ";
    for (std::size_t i = 0; i < StampLength; ++i) {
        if (pattern[i] == 'd' ? !IsDigit(s[i]) : Lower(s[i]) != Lower(pattern[i])) {
            return std::nullopt;
        }
    }
    // The pattern checks the shape alone, so a month 13 gets this far; the separators go back in
    // for ParseUtcTime, which reads the digits as a date.
    return hwtools::ParseUtcTime(s.substr(0, 4) + "-" + s.substr(4, 2) + "-" + s.substr(6, 2) + "T" +
                                 s.substr(9, 2) + ":" + s.substr(11, 2) + ":" + s.substr(13, 2) + "Z");
}

long LocalDayOf(double msSince1601) {
    // The zone's rules for that date (summer time or not), not today's.
    const double local = std::floor(msSince1601) + LocalOffsetMs(msSince1601);
    return static_cast<long>(std::floor(local / 86400000.0));
}

bool StartsNewFile(const Rotation& rotation, const RotatedFile& file, double rowMs, long rowDay,
                   std::size_t rowBytes) {
    // These exceptions come before both kinds of rule, so a file may exceed its size or its day
    // for the rest of its first second: 30000 and 30900 ms both lie in second 30.
    if (rotation.kind == Rotation::Kind::None || file.rows == 0 ||
        std::floor(rowMs / 1000.0) == std::floor(file.startMs / 1000.0)) {
        return false;
    }
    if (rotation.kind == Rotation::Kind::Daily) {
        // Any other day counts, an earlier one too, as after the clock is set back.
        return rowDay != file.startDay;
    }
    // A row that fills the file exactly still goes in: with a limit of 1024 and 1000 bytes
    // written, 24 more fit and 25 start a new file.
    return file.bytes + static_cast<long long>(rowBytes) > rotation.bytes;
}

Retention ParseRetention(const std::string& text) {
    std::size_t digits = 0;
    while (digits < text.size() && IsDigit(text[digits])) {
        ++digits;
    }
    const bool days = digits + 1 == text.size() && Lower(text[digits]) == 'd';
    long number = 0;
    bool tooMany = false;
    // Stops at the first excess, so `number` never passes 1000009 and fits a 32-bit long, however
    // many digits follow.
    for (std::size_t i = 0; i < digits && !tooMany; ++i) {
        number = number * 10 + (text[i] - '0');
        tooMany = number > MaxKeep;
    }
    if (digits == 0 || (digits != text.size() && !days) || number == 0 || tooMany) {
        throw hwtools::UsageError{"--keep '" + hwtools::QuoteLine(text) +
                                  "' is neither a number of files nor of days such as 30 or 7d (1 to " +
                                  std::to_string(MaxKeep) + ")"};
    }
    return {days ? Retention::Kind::Days : Retention::Kind::Files, number};
}

std::vector<std::size_t> FilesToRemove(const Retention& retention, const std::vector<SetFile>& files,
                                       const std::string& current, double nowMs) {
    if (retention.kind == Retention::Kind::All) {
        return {};
    }
    // Newest first; files of one second (which the rule never makes) by name.
    std::vector<std::size_t> order(files.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return files[a].startMs != files[b].startMs ? files[a].startMs > files[b].startMs
                                                     : files[a].name > files[b].name;
    });
    const auto isCurrent = [&](std::size_t i) { return files[i].name == current; };
    std::vector<std::size_t> removed;
    if (retention.kind == Retention::Kind::Files) {
        // The file being written is one of those kept, wherever it sorts.
        long kept = std::any_of(order.begin(), order.end(), isCurrent) ? 1 : 0;
        for (const std::size_t i : order) {
            if (isCurrent(i)) {
                continue;
            }
            if (kept < retention.count) {
                ++kept;
            } else {
                removed.push_back(i);
            }
        }
    } else {
        const double oldest = nowMs - static_cast<double>(retention.count) * 86400000.0;
        for (std::size_t k = 0; k < order.size(); ++k) {
            const std::size_t i = order[k];
            const double next = k == 0 ? nowMs : files[order[k - 1]].startMs;
            // A late write time, as a touched file has, cannot prolong a file past the next one's
            // start. With one day kept and now at day 10, a file whose successor started at day
            // 8.5 goes, since 8.5 is less than 9. An end exactly at the limit stays.
            if (!isCurrent(i) && std::min(next, files[i].lastWriteMs) < oldest) {
                removed.push_back(i);
            }
        }
    }
    std::reverse(removed.begin(), removed.end());
    return removed;
}

}  // namespace sensorhost
