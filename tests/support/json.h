// A small reader of JSON for the tests that check serve's answers and
// sample's lines as data, not as text: objects, arrays, strings (with
// their escapes), numbers, true, false and null.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hwtest {

struct Json {
    enum class Type { Null, Bool, Number, String, Array, Object };
    Type type = Type::Null;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<Json> items;
    std::map<std::string, Json> fields;

    bool IsNull() const { return type == Type::Null; }
    // A field of an object; a null value for one it lacks.
    const Json& operator[](const std::string& name) const;
    const Json& operator[](std::size_t i) const { return items.at(i); }
    std::size_t size() const { return type == Type::Object ? fields.size() : items.size(); }
};

// The value `text` holds, or nullopt when it is not JSON.
std::optional<Json> ParseJson(const std::string& text);

}  // namespace hwtest
