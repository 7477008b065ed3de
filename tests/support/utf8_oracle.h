// UTF-8 as the tests and the fuzzers judge the tools' text by: worked out
// from the code points, not from the byte ranges the tools check, so that a
// wrong range in the tools cannot hide behind the same one here.
// Platform-neutral and header-only: the native fuzzers include it too.
#pragma once

#include <cstddef>
#include <string_view>

namespace hwtest {

// The length of the UTF-8 sequence at `at` of `text` and its code point, or
// 0 where none stands that decodes: the shortest form of its code point, no
// surrogate, nothing above U+10FFFF, not cut off by the end of the text.
inline std::size_t DecodedUtf8(std::string_view text, std::size_t at, char32_t& point) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3
                             : (lead & 0xF8) == 0xF0 ? 4 : 0;
    if (length == 0 || at + length > text.size()) {
        return 0;
    }
    point = length == 1 ? lead : lead & (0x7Fu >> length);
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[at + k]);
        if ((next & 0xC0) != 0x80) {
            return 0;
        }
        point = point << 6 | (next & 0x3Fu);
    }
    const char32_t shortest[] = {0, 0, 0x80, 0x800, 0x10000};
    return point < shortest[length] || (point >= 0xD800 && point <= 0xDFFF) || point > 0x10FFFF ? 0 : length;
}

// C0, DEL and C1: what terminals obey.
inline bool IsControlPoint(char32_t point) { return point < 0x20 || (point >= 0x7F && point <= 0x9F); }

}  // namespace hwtest
