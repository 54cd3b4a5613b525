// A stand-in for the JSON reader (oauth/json_reader.cpp) while it is built
// elsewhere: a flat object of strings (ASCII escapes), numbers, true,
// false and null. Linked before the program's library, it takes the place
// of the reader there.
#include "oauth/json_reader.h"

namespace {

// Stops at the text's end at the latest, so at never passes text.size() and the checks after each
// call can compare it with the size directly.
void SkipBlanks(std::string_view text, std::size_t& at)
{
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n')) {
        ++at;
    }
}

// Expects at on the opening quote and, on success, leaves it just past the closing one. Characters
// are appended to into without clearing it, so the caller hands over an empty string;
// ReadJsonObject does so with a fresh member each round.
bool ReadString(std::string_view text, std::size_t& at, std::string& into)
{
    if (at >= text.size() || text[at] != '"') {
        return false;
    }
    for (++at; at < text.size(); ++at) {
        char c = text[at];
        if (c == '"') {
            ++at;
            return true;
        }
        if (c != '\\') {
            into += c;
            continue;
        }
        if (++at >= text.size()) {
            return false;
        }
        switch (text[at]) {
        case 'n': into += '\n'; break;
        case 't': into += '\t'; break;
        case 'r': into += '\r'; break;
        case 'u':
            // The four digits stand at at + 1 to at + 4, so the last of them must still lie inside
            // the text.
            if (at + 4 >= text.size()) {
                return false;
            }
            // The digits are read as hexadecimal and cut to seven bits: 0041 gives 65, the letter
            // A.
            into += static_cast<char>(std::stoi(std::string(text.substr(at + 1, 4)), nullptr, 16) & 0x7f);
            // Ends on the last digit, as the loop's own step then moves past it.
            at += 4;
            break;
        default: into += text[at]; break;
        }
    }
    return false;
}

bool ReadValue(std::string_view text, std::size_t& at, JsonMember& member)
{
    if (at < text.size() && text[at] == '"') {
        member.Kind = JsonKind::String;
        return ReadString(text, at, member.Value);
    }
    for (auto word : {std::pair{"true", JsonKind::True}, {"false", JsonKind::False}, {"null", JsonKind::Null}}) {
        // substr throws only when at is beyond the size, so a text that ends here just fails to
        // match.
        if (text.substr(at, std::string_view(word.first).size()) == word.first) {
            member.Kind = word.second;
            at += std::string_view(word.first).size();
            return true;
        }
    }
    member.Kind = JsonKind::Number;
    while (at < text.size() && std::string_view("-+.eE0123456789").find(text[at]) != std::string_view::npos) {
        member.Value += text[at++];
    }
    // A number is kept as its text. No characters gathered means that no kind of value starts
    // here, as in {"a":}.
    return !member.Value.empty();
}

}  // namespace

bool ReadJsonObject(std::string_view text, std::vector<JsonMember>& members)
{
    members.clear();
    std::size_t at = 0;
    SkipBlanks(text, at);
    if (at >= text.size() || text[at++] != '{') {
        return false;
    }
    SkipBlanks(text, at);
    bool more = at < text.size() && text[at] != '}';
    while (more) {
        JsonMember member;
        SkipBlanks(text, at);
        if (!ReadString(text, at, member.Name)) {
            return false;
        }
        SkipBlanks(text, at);
        if (at >= text.size() || text[at++] != ':') {
            return false;
        }
        SkipBlanks(text, at);
        if (!ReadValue(text, at, member)) {
            return false;
        }
        members.push_back(member);
        SkipBlanks(text, at);
        more = at < text.size() && text[at] == ',';
        // Without a comma at stays put for the closing brace check below. After a comma another
        // member has to follow: in {"a":1,} ReadString meets the brace and the object is refused.
        at += more ? 1 : 0;
    }
    if (at >= text.size() || text[at++] != '}') {
        members.clear();
        return false;
    }
    SkipBlanks(text, at);
    // Only blanks may follow the closing brace.
    return at == text.size();
}

// With duplicate names the first member wins. The pointer leads into the vector, so it holds only
// until the vector is changed or cleared.
const JsonMember* FindJsonMember(const std::vector<JsonMember>& members, std::string_view name)
{
    for (const JsonMember& member : members) {
        if (member.Name == name) {
            return &member;
        }
    }
    return nullptr;
}

void WipeJsonMembers(std::vector<JsonMember>& members)
{
    members.clear();
}
