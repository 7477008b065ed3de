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

// The limits of a section, in the order of ProfileLimitKeys.
enum class LimitKey : std::uint8_t { MinLimit = 0, MaxLimit = 1, GridDim = 2 };
inline constexpr unsigned LimitKeyCount = 3;
inline constexpr unsigned NameKeyCount = 32;
inline constexpr const char* ProfileLimitKeys[LimitKeyCount] = {"MIN_LIMIT", "MAX_LIMIT", "GRID_DIM"};

// The keys of one section that the module reads, as the index numbers them:
// the three limits, then the 32 name keys of the kind (Temp0..Temp31 and so
// on). Sections are in catalogue order, each with its kind's section name
// and name key prefix from the table of kinds.
inline constexpr unsigned KeysPerSection = LimitKeyCount + NameKeyCount;
inline constexpr unsigned SectionCount = KindCount;
constexpr unsigned KeyIndexOf(LimitKey key) noexcept { return static_cast<unsigned>(key); }
constexpr unsigned NameKeyIndex(unsigned slot) noexcept { return LimitKeyCount + slot; }
constexpr bool IsNameKeyIndex(unsigned key) noexcept { return key >= LimitKeyCount && key < KeysPerSection; }
constexpr unsigned SlotOfNameKey(unsigned key) noexcept { return key - LimitKeyCount; }

// Where a key's value lies in the decoded text. `text` is null when the file
// gives the key no value (no such key, or a line without "="), so that the
// caller's default applies; a present but empty value has length 0. `line`
// is the line the module takes the key from (from 1), 0 when no line holds
// it.
struct ProfileValue {
    const ProfileChar* text;
    std::size_t length;
    std::size_t line;
};

struct ProfileIndex {
    ProfileValue values[SectionCount][KeysPerSection];
    // The header of each section that the module reads (the first of its
    // name), 0 when the file has none.
    std::size_t sectionLines[SectionCount];
};

// What the module makes of a line, by the platform reader's rules.
enum class ProfileLineUse : std::uint8_t {
    Read,              // the first header of a module section, or the line a key is taken from
    UnknownSection,    // a header of a section the module has no use for
    SecondSection,     // a later header of a module section: never read (firstLine is the one read)
    BeforeAnySection,  // a line above every header: it belongs to no section
    InUnreadSection,   // a line under an unknown or a second header
    UnknownKey,        // a line under a read header that names none of its keys (comments too)
    SecondKey,         // a later line of a key: the first wins (firstLine is the one read)
};

// One line of a profile as the reader sees it: a section header, or a line
// that may hold a key (any other line that is not blank). Names are trimmed
// and may hold an embedded NUL, which ends them for every comparison.
struct ProfileLine {
    enum class Kind { Section, Key };
    Kind kind;
    std::size_t number;  // from 1; CR, LF and CR LF each end a line
    const ProfileChar* name;
    std::size_t nameLength;
    const ProfileChar* value;  // Key: null when the line has no "="
    std::size_t valueLength;
    ProfileLineUse use;
    // Section: the module section the header names, -1 for none. Key: the
    // section the module reads the line in, -1 when it reads it in none.
    int section;
    // Key lines in a read section: the key's index within it, -1 for none.
    int key;
    std::size_t firstLine;  // SecondSection and SecondKey: the line read instead
};
using ProfileLineVisitor = void (*)(const ProfileLine& line, void* context);

// The key a name denotes within a module section (0 to 2, catalogue order):
// its index (see KeysPerSection), or -1.
int ProfileKeyOf(unsigned section, const ProfileChar* name, std::size_t length) noexcept;

// Fills `index` from `length` characters of `text`, in one pass. Sections
// and keys match without regard to ASCII case; only the first section of a
// name counts, and within it the first line of a key; lines before any
// section belong to none. When `visit` is given, it is called for every line
// that is not blank, in order, with what the reader made of it. `text` must
// outlive the index.
void IndexProfile(const ProfileChar* text, std::size_t length, ProfileIndex& index,
                  ProfileLineVisitor visit = nullptr, void* context = nullptr) noexcept;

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
