/*
 * Reads JSON text into a tree of Json values by recursive descent. ParseJson runs one Parser over
 * the text: Value looks at the next character, picks the kind of value and calls itself for
 * members and elements, while all its helpers move one shared position forward. A false from any
 * of them travels straight up, and ParseJson then drops the partly filled tree. Text left over
 * after the value also makes the parse fail.
 */
#include "support/json.h"

#include <cstdlib>

namespace hwtest {
namespace {

// Keeps a reference to the text, not a copy, so the text must outlive the parser.
class Parser {
public:
    explicit Parser(const std::string& text) : s_(text) {}

    // Reads one value and leaves at_ just past it. The outermost value has depth 0 and depth 65 is
    // refused, which bounds the recursion on deeply nested input.
    bool Value(Json& out, int depth = 0) {
        Blanks();
        if (at_ >= s_.size() || depth > 64) {
            return false;
        }
        const char c = s_[at_];
        if (c == '{') {
            out.type = Json::Type::Object;
            ++at_;
            Blanks();
            // The empty object is settled here because the loop below demands a member after the
            // brace and after each comma; a trailing comma therefore fails.
            if (Take('}')) {
                return true;
            }
            do {
                Json key, value;
                Blanks();
                // The comma expression skips blanks between the key and its colon in the middle of
                // the condition, so the order of these checks matters.
                if (!String(key.text) || (Blanks(), !Take(':')) || !Value(value, depth + 1)) {
                    return false;
                }
                // A key that comes twice keeps its last value.
                out.fields[key.text] = std::move(value);
                Blanks();
            } while (Take(','));
            return Take('}');
        }
        if (c == '[') {
            out.type = Json::Type::Array;
            ++at_;
            Blanks();
            if (Take(']')) {
                return true;
            }
            do {
                Json item;
                if (!Value(item, depth + 1)) {
                    return false;
                }
                out.items.push_back(std::move(item));
                Blanks();
            } while (Take(','));
            return Take(']');
        }
        if (c == '"') {
            out.type = Json::Type::String;
            return String(out.text);
        }
        if (Word("true")) {
            out.type = Json::Type::Bool;
            out.boolean = true;
            return true;
        }
        if (Word("false")) {
            out.type = Json::Type::Bool;
            return true;
        }
        // Nothing is stored, since a fresh Json is already null.
        if (Word("null")) {
            return true;
        }
        char* end = nullptr;
        out.number = std::strtod(s_.c_str() + at_, &end);
        // strtod leaves end at the start when it finds no number, so any other stray character is
        // refused here.
        if (end == s_.c_str() + at_) {
            return false;
        }
        out.type = Json::Type::Number;
        at_ = static_cast<std::size_t>(end - s_.c_str());
        return true;
    }

    bool AtEnd() {
        Blanks();
        return at_ == s_.size();
    }

private:
    void Blanks() {
        while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\r' || s_[at_] == '\n')) {
            ++at_;
        }
    }
    // Moves on only when the character matches, so callers can use it as a test for optional
    // punctuation.
    bool Take(char c) {
        if (at_ < s_.size() && s_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    bool Word(const char* word) {
        const std::string w(word);
        if (s_.compare(at_, w.size(), w) == 0) {
            at_ += w.size();
            return true;
        }
        return false;
    }
    // Encodes a code point in one to four bytes: the first byte carries the length and the top
    // bits, each later one six bits. 0x20AC becomes E2 82 AC.
    static void PutUtf8(std::string& out, unsigned long cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    // Appends the decoded text to `out` and consumes both quotes; text that ends before the
    // closing quote gives false.
    bool String(std::string& out) {
        if (!Take('"')) {
            return false;
        }
        while (at_ < s_.size()) {
            const char c = s_[at_++];
            if (c == '"') {
                return true;
            }
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_ >= s_.size()) {
                return false;
            }
            const char e = s_[at_++];
            switch (e) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'u': {
                if (at_ + 4 > s_.size()) {
                    return false;
                }
                unsigned long cp = std::strtoul(s_.substr(at_, 4).c_str(), nullptr, 16);
                at_ += 4;
                if (cp >= 0xD800 && cp < 0xDC00 && s_.compare(at_, 2, "\\u") == 0 && at_ + 6 <= s_.size()) {
                    const unsigned long low = std::strtoul(s_.substr(at_ + 2, 4).c_str(), nullptr, 16);
                    at_ += 6;
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                PutUtf8(out, cp);
                break;
            }
            // The quote, the backslash and the slash stand for themselves after a backslash.
            default: out += e; break;
            }
        }
        return false;
    }

    const std::string& s_;
    std::size_t at_ = 0;
};

}  // namespace

// A missing field gives a reference to one shared null value, so lookups can be chained through
// absent fields without a check at each step. Values that are not objects have no fields and
// behave the same way.
const Json& Json::operator[](const std::string& name) const {
    static const Json none;
    const auto it = fields.find(name);
    return it == fields.end() ? none : it->second;
}

std::optional<Json> ParseJson(const std::string& text) {
    Parser p(text);
    Json value;
    if (!p.Value(value) || !p.AtEnd()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace hwtest
