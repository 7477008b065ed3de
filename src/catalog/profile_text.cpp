#include "catalog/profile_text.h"

namespace hwsensors {
namespace {

// The platform's reader trims these around lines, keys and values, and no
// others: not the Unicode spaces, not a no-break space. ^Z is the DOS end of
// file mark, which old editors leave behind.
bool IsProfileSpace(ProfileChar c) noexcept {
    return c == 0x09 || c == 0x0B || c == 0x0C || c == 0x1A || c == 0x20;
}

bool IsLineEnd(ProfileChar c) noexcept { return c == '\n' || c == '\r'; }

ProfileChar FoldAscii(ProfileChar c) noexcept {
    return (c >= 'a' && c <= 'z') ? static_cast<ProfileChar>(c - ('a' - 'A')) : c;
}

// The platform compares names as terminated strings: text behind an embedded
// NUL never takes part.
std::size_t CStringLength(const ProfileChar* text, std::size_t length) noexcept {
    std::size_t n = 0;
    while (n < length && text[n] != 0) {
        ++n;
    }
    return n;
}

bool EqualsIgnoringCase(const ProfileChar* text, std::size_t length, const char* name) noexcept {
    std::size_t i = 0;
    for (; i < length; ++i) {
        if (name[i] == '\0' || FoldAscii(text[i]) != FoldAscii(static_cast<ProfileChar>(name[i]))) {
            return false;
        }
    }
    return name[i] == '\0';
}

// The section's place in catalogue order, or -1 for a section the module
// does not read.
int SectionOf(const ProfileChar* name, std::size_t length) noexcept {
    length = CStringLength(name, length);
    for (unsigned s = 0; s < SectionCount; ++s) {
        if (EqualsIgnoringCase(name, length, Kinds[s].section)) {
            return static_cast<int>(s);
        }
    }
    return -1;
}

// The key's place within its section's keys, or -1. A name key is the
// prefix and the slot in plain decimal: "Temp7", never "Temp07".
int KeyOf(unsigned section, const ProfileChar* name, std::size_t length) noexcept {
    length = CStringLength(name, length);
    for (unsigned k = 0; k < LimitKeyCount; ++k) {
        if (EqualsIgnoringCase(name, length, ProfileLimitKeys[k])) {
            return static_cast<int>(k);
        }
    }
    const char* prefix = Kinds[section].nameKeyPrefix;
    std::size_t p = 0;
    while (prefix[p] != '\0') {
        if (p >= length || FoldAscii(name[p]) != FoldAscii(static_cast<ProfileChar>(prefix[p]))) {
            return -1;
        }
        ++p;
    }
    const std::size_t digits = length - p;
    if (digits == 0 || digits > 2 || (digits == 2 && name[p] == '0')) {
        return -1;
    }
    unsigned slot = 0;
    for (std::size_t i = p; i < length; ++i) {
        if (name[i] < '0' || name[i] > '9') {
            return -1;
        }
        slot = slot * 10 + static_cast<unsigned>(name[i] - '0');
    }
    return slot < NameKeyCount ? static_cast<int>(LimitKeyCount + slot) : -1;
}

}  // namespace

void ScanProfile(const ProfileChar* text, std::size_t length, ProfileLineVisitor visit, void* context) noexcept {
    const ProfileChar* const end = text + length;
    const ProfileChar* next = text;
    std::size_t number = 0;
    while (next < end) {
        const ProfileChar* start = next;
        const ProfileChar* stop = start;
        while (stop < end && !IsLineEnd(*stop)) {
            ++stop;
        }
        next = stop < end ? stop + 1 : end;
        ++number;

        while (start < stop && IsProfileSpace(*start)) {
            ++start;
        }
        while (stop > start && IsProfileSpace(stop[-1])) {
            --stop;
        }
        if (start == stop) {
            continue;
        }

        if (*start == '[') {
            // The name runs to the last "]" of the line, without the spaces
            // around it; whatever follows is ignored. Without a "]", the line
            // is read as a key line.
            const ProfileChar* close = stop - 1;
            while (close > start && *close != ']') {
                --close;
            }
            if (close > start) {
                const ProfileChar* name = start + 1;
                const ProfileChar* nameStop = close;
                while (name < nameStop && IsProfileSpace(*name)) {
                    ++name;
                }
                while (nameStop > name && IsProfileSpace(nameStop[-1])) {
                    --nameStop;
                }
                visit(ProfileLine{ProfileLine::Kind::Section, number, name, static_cast<std::size_t>(nameStop - name),
                                  nullptr, 0},
                      context);
                continue;
            }
        }

        const ProfileChar* equals = start;
        while (equals < stop && *equals != '=') {
            ++equals;
        }
        const ProfileChar* nameEnd = equals;
        while (nameEnd > start && IsProfileSpace(nameEnd[-1])) {
            --nameEnd;
        }
        const ProfileChar* value = nullptr;
        if (equals < stop) {
            value = equals + 1;
            while (value < stop && IsProfileSpace(*value)) {
                ++value;
            }
        }
        visit(ProfileLine{ProfileLine::Kind::Key, number, start, static_cast<std::size_t>(nameEnd - start), value,
                          value != nullptr ? static_cast<std::size_t>(stop - value) : 0},
              context);
    }
}

int ProfileSectionOf(const ProfileChar* name, std::size_t length) noexcept { return SectionOf(name, length); }

int ProfileKeyOf(unsigned section, const ProfileChar* name, std::size_t length) noexcept {
    return section < SectionCount ? KeyOf(section, name, length) : -1;
}

namespace {

struct IndexState {
    ProfileIndex* index;
    // Found keys, so that a later line of the same key cannot override the
    // first; and sections met, so that a second [TEMPS] is never read.
    bool found[SectionCount][KeysPerSection];
    bool sectionSeen[SectionCount];
    int current;  // keys before any section header belong to none
};

void IndexLine(const ProfileLine& line, void* context) noexcept {
    auto& state = *static_cast<IndexState*>(context);
    if (line.kind == ProfileLine::Kind::Section) {
        const int section = SectionOf(line.name, line.nameLength);
        state.current = section >= 0 && !state.sectionSeen[section] ? section : -1;
        if (state.current >= 0) {
            state.sectionSeen[section] = true;
        }
        return;
    }
    if (state.current < 0) {
        return;
    }
    const int key = KeyOf(static_cast<unsigned>(state.current), line.name, line.nameLength);
    if (key < 0 || state.found[state.current][key]) {
        return;
    }
    state.found[state.current][key] = true;
    // A key without "=" has no value: the default applies.
    if (line.value != nullptr) {
        state.index->values[state.current][key] = ProfileValue{line.value, line.valueLength};
    }
}

}  // namespace

void IndexProfile(const ProfileChar* text, std::size_t length, ProfileIndex& index) noexcept {
    for (auto& section : index.values) {
        for (auto& value : section) {
            value = ProfileValue{nullptr, 0};
        }
    }
    IndexState state{&index, {}, {}, -1};
    ScanProfile(text, length, IndexLine, &state);
}

std::size_t CopyProfileValue(const ProfileValue& value, const ProfileChar* fallback, ProfileChar* out,
                             std::size_t capacity) noexcept {
    if (capacity == 0) {
        return 0;
    }
    const ProfileChar* text = value.text != nullptr ? value.text : fallback;
    std::size_t length = value.text != nullptr ? CStringLength(value.text, value.length)
                                               : CStringLength(fallback, static_cast<std::size_t>(-1));
    // One pair of matching quotes around the whole value is removed. The
    // closing one goes only when the copy would hold the whole rest of the
    // value; the platform then drops the copy's last character, whichever
    // it is, and so does this.
    bool quoted = false;
    if (length >= 2 && (text[0] == '"' || text[0] == '\'') && text[length - 1] == text[0]) {
        quoted = true;
        ++text;
        --length;
    }
    std::size_t n = length < capacity - 1 ? length : capacity - 1;
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = text[i];
    }
    if (quoted && capacity >= length && n > 0) {
        --n;
    }
    out[n] = 0;
    return n;
}

bool ReplaceExtension(ProfileChar* path, std::size_t capacity, const ProfileChar* extension) noexcept {
    ProfileChar* dot = nullptr;
    ProfileChar* p = path;
    for (; *p != 0; ++p) {
        if (*p == '\\' || *p == ' ') {
            dot = nullptr;
        } else if (*p == '.') {
            dot = p;
        }
    }
    ProfileChar* at = dot != nullptr ? dot : p;
    std::size_t extensionLength = 0;
    while (extension[extensionLength] != 0) {
        ++extensionLength;
    }
    if (static_cast<std::size_t>(at - path) + extensionLength >= capacity) {
        return false;
    }
    for (std::size_t i = 0; i <= extensionLength; ++i) {
        at[i] = extension[i];
    }
    return true;
}

}  // namespace hwsensors
