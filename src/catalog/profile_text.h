// The profile (INI) format, read in one pass over text already decoded to
// UTF-16, with the rules of the platform's profile reader: what counts as a
// line, a section and a key, which occurrence wins, how a value is trimmed
// and unquoted. Only the keys the module reads are kept.
//
// Platform-neutral: no Windows call, so it can be built and fuzzed anywhere.
#pragma once

#include <cstddef>
#include <cstdint>

#include "catalog/source_kind.h"

namespace hwsensors {

// A profile character: a UTF-16 code unit (wchar_t is 16 bits on Windows;
// elsewhere it is wider, which the reader does not mind).
using ProfileChar = wchar_t;

// The keys of one section that the module reads: MIN_LIMIT, MAX_LIMIT,
// GRID_DIM, then the 32 name keys of the kind (Temp0..Temp31 and so on).
inline constexpr unsigned LimitKeyCount = 3;
inline constexpr unsigned NameKeyCount = 32;
inline constexpr unsigned KeysPerSection = LimitKeyCount + NameKeyCount;
inline constexpr unsigned SectionCount = KindCount;

// Where a key's value lies in the decoded text. `text` is null when the file
// gives the key no value (no such key, or a line without "="), so that the
// caller's default applies; a present but empty value has length 0.
struct ProfileValue {
    const ProfileChar* text;
    std::size_t length;
};

struct ProfileIndex {
    ProfileValue values[SectionCount][KeysPerSection];
};

// Sections are in catalogue order, each with its kind's section name and
// name key prefix from the table of kinds.
inline constexpr const char* ProfileLimitKeys[LimitKeyCount] = {"MIN_LIMIT", "MAX_LIMIT", "GRID_DIM"};

// One line of a profile as the reader sees it: a section header, or a line
// that may hold a key (any other line that is not blank). Names are trimmed
// and may hold an embedded NUL, which ends them for every comparison.
struct ProfileLine {
    enum class Kind { Section, Key };
    Kind kind;
    std::size_t number;  // from 1, counting the reader's own line ends
    const ProfileChar* name;
    std::size_t nameLength;
    const ProfileChar* value;  // Key: null when the line has no "="
    std::size_t valueLength;
};
using ProfileLineVisitor = void (*)(const ProfileLine& line, void* context);

// Calls `visit` for every line that is not blank, in order.
void ScanProfile(const ProfileChar* text, std::size_t length, ProfileLineVisitor visit, void* context) noexcept;

// The module's section a name denotes (0 to 2, catalogue order) or -1; and
// the key within it (0 to 2 the limits, 3 + slot the names) or -1.
int ProfileSectionOf(const ProfileChar* name, std::size_t length) noexcept;
int ProfileKeyOf(unsigned section, const ProfileChar* name, std::size_t length) noexcept;

// Fills `index` from `length` characters of `text`. Sections and keys match
// without regard to ASCII case; only the first section of a name counts, and
// within it the first line of a key. `text` must outlive the index.
void IndexProfile(const ProfileChar* text, std::size_t length, ProfileIndex& index) noexcept;

// Copies what the platform's reader returns for `value` (or for `fallback`
// when the value is absent) into `out`, at most `capacity - 1` characters and
// a terminator: cut at an embedded NUL, one pair of matching quotes removed.
// Returns the characters written.
std::size_t CopyProfileValue(const ProfileValue& value, const ProfileChar* fallback, ProfileChar* out,
                             std::size_t capacity) noexcept;

// The path of the configuration file for a module file: only the extension
// changes, by the rule of the platform's shell (the extension starts at the
// last "." of the file name, and a space after it means there is none). A
// name without an extension gets `extension` appended. Works in place on a
// buffer of `capacity` characters holding a terminated path; returns false
// and leaves the buffer alone when the result would not fit with its
// terminator.
bool ReplaceExtension(ProfileChar* path, std::size_t capacity, const ProfileChar* extension) noexcept;

}  // namespace hwsensors
