// The JSON object an OAuth endpoint replies with (RFC 8259), read by the
// program's own small reader: a few members of one object are all it asks
// for, every byte of a token passes through buffers it wipes, and it needs
// no exceptions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

enum class JsonKind { String, Number, True, False, Null, Object, Array };

// A member of the top-level object. Value is a string's text (escapes
// read, in UTF-8) or a number's as written; empty for the other kinds
// (a nested object or array is checked and passed over).
struct JsonMember {
    std::string Name;
    JsonKind Kind;
    std::string Value;
};

constexpr std::size_t JsonDepthLimit = 16;
constexpr std::size_t JsonMemberLimit = 64;

// Reads text as one JSON object, blanks around it allowed, into members
// (cleared first). False (members wiped) for anything that is not one: bad
// syntax, bytes that are not UTF-8, a lone surrogate escape, nesting over
// JsonDepthLimit, more than JsonMemberLimit members, a name given twice.
bool ReadJsonObject(std::string_view text, std::vector<JsonMember>& members);

// The member called name; null when there is none.
const JsonMember* FindJsonMember(const std::vector<JsonMember>& members, std::string_view name);

// Overwrites every name and value, then empties members.
void WipeJsonMembers(std::vector<JsonMember>& members);
