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

int ProfileKeyOf(unsigned section, const ProfileChar* name, std::size_t length) noexcept {
    return section < SectionCount ? KeyOf(section, name, length) : -1;
}

namespace {

// Where keys go: the section whose header was read last, none before any
// header, or none under a header the module does not read.
struct Place {
    int section;
    bool afterHeader;
};

// What the module makes of a section header; the index remembers the
// header of each section that it reads.
void TakeHeader(ProfileLine& line, ProfileIndex& index, Place& place) noexcept {
    const int section = SectionOf(line.name, line.nameLength);
    line.section = section;
    place.afterHeader = true;
    place.section = -1;
    if (section < 0) {
        line.use = ProfileLineUse::UnknownSection;
    } else if (index.sectionLines[section] != 0) {
        line.use = ProfileLineUse::SecondSection;
        line.firstLine = index.sectionLines[section];
    } else {
        line.use = ProfileLineUse::Read;
        index.sectionLines[section] = line.number;
        place.section = section;
    }
}

// What the module makes of a line that may hold a key; the index takes the
// first line of each key.
void TakeKey(ProfileLine& line, ProfileIndex& index, const Place& place) noexcept {
    if (place.section < 0) {
        line.use = place.afterHeader ? ProfileLineUse::InUnreadSection : ProfileLineUse::BeforeAnySection;
        return;
    }
    line.section = place.section;
    const int key = KeyOf(static_cast<unsigned>(place.section), line.name, line.nameLength);
    line.key = key;
    if (key < 0) {
        line.use = ProfileLineUse::UnknownKey;
        return;
    }
    ProfileValue& value = index.values[place.section][key];
    if (value.line != 0) {
        line.use = ProfileLineUse::SecondKey;
        line.firstLine = value.line;
        return;
    }
    line.use = ProfileLineUse::Read;
    // A key without "=" has no value: the default applies.
    value = ProfileValue{line.value, line.valueLength, line.number};
}

}  // namespace

void IndexProfile(const ProfileChar* text, std::size_t length, ProfileIndex& index, ProfileLineVisitor visit,
                  void* context) noexcept {
    index = ProfileIndex{};
    Place place{-1, false};

    const ProfileChar* const end = text + length;
    const ProfileChar* next = text;
    std::size_t number = 0;
    while (next < end) {
        const ProfileChar* start = next;
        const ProfileChar* stop = start;
        while (stop < end && !IsLineEnd(*stop)) {
            ++stop;
        }
        // CR LF is one line end, as are a lone CR and a lone LF.
        next = stop == end ? end : stop + (*stop == '\r' && stop + 1 < end && stop[1] == '\n' ? 2 : 1);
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

        ProfileLine line{ProfileLine::Kind::Key, number, start, 0, nullptr, 0, ProfileLineUse::Read, -1, -1, 0};
        bool header = false;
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
                line.kind = ProfileLine::Kind::Section;
                line.name = name;
                line.nameLength = static_cast<std::size_t>(nameStop - name);
                TakeHeader(line, index, place);
                header = true;
            }
        }
        if (!header) {
            const ProfileChar* equals = start;
            while (equals < stop && *equals != '=') {
                ++equals;
            }
            const ProfileChar* nameEnd = equals;
            while (nameEnd > start && IsProfileSpace(nameEnd[-1])) {
                --nameEnd;
            }
            line.nameLength = static_cast<std::size_t>(nameEnd - start);
            if (equals < stop) {
                const ProfileChar* value = equals + 1;
                while (value < stop && IsProfileSpace(*value)) {
                    ++value;
                }
                line.value = value;
                line.valueLength = static_cast<std::size_t>(stop - value);
            }
            TakeKey(line, index, place);
        }
        if (visit != nullptr) {
            visit(line, context);
        }
    }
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
