#include "oauth/json_reader.h"

#include "common/ascii.h"
#include "platform/wipe.h"

// One pass over the text with a cursor. The top-level object's members are
// kept; a nested object or array is checked by a loop with a stack of its
// own, bounded by JsonDepthLimit, so that no text can run deep on the call
// stack. A string is decoded into a buffer reserved to its written length
// first, so that it never grows into a new buffer and leaves an old one
// holding part of a token.

namespace {

struct JsonCursor {
    std::string_view Text;
    std::size_t At;
};

bool AtEnd(const JsonCursor& cursor)
{
    return cursor.At >= cursor.Text.size();
}

unsigned char Peek(const JsonCursor& cursor)
{
    return AtEnd(cursor) ? 0 : static_cast<unsigned char>(cursor.Text[cursor.At]);
}

void SkipBlanks(JsonCursor& cursor)
{
    while (!AtEnd(cursor)) {
        unsigned char c = Peek(cursor);
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
            return;
        }
        ++cursor.At;
    }
}

// Takes the byte c where it comes next (after blanks).
bool Take(JsonCursor& cursor, char c)
{
    SkipBlanks(cursor);
    if (Peek(cursor) != static_cast<unsigned char>(c) || AtEnd(cursor)) {
        return false;
    }
    ++cursor.At;
    return true;
}

bool TakeWord(JsonCursor& cursor, std::string_view word)
{
    if (cursor.Text.substr(cursor.At, word.size()) != word) {
        return false;
    }
    cursor.At += word.size();
    return true;
}

// The length of the UTF-8 character of two or more bytes at data (size
// bytes there): 0 where it is not one (a stray continuation byte, an
// overlong form, a surrogate, beyond U+10FFFF, cut short).
std::size_t MultiByteLength(const unsigned char* data, std::size_t size)
{
    unsigned char lead = data[0];
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (size < length || data[1] < low || data[1] > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (data[i] < 0x80 || data[i] > 0xBF) {
            return 0;
        }
    }
    return length;
}

// The four hex digits of a \u escape, the cursor on the 'u'.
bool TakeHexUnit(JsonCursor& cursor, unsigned& unit)
{
    if (cursor.At + 5 > cursor.Text.size() || cursor.Text[cursor.At] != 'u') {
        return false;
    }
    unit = 0;
    for (std::size_t i = 1; i <= 4; ++i) {
        int digit = HexDigitValue(cursor.Text[cursor.At + i]);
        if (digit < 0) {
            return false;
        }
        unit = unit * 16 + static_cast<unsigned>(digit);
    }
    cursor.At += 5;
    return true;
}

void AppendUtf8(std::string* out, unsigned point)
{
    if (out == nullptr) {
        return;
    }
    if (point < 0x80) {
        out->push_back(static_cast<char>(point));
    } else if (point < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (point >> 6)));
        out->push_back(static_cast<char>(0x80 | (point & 0x3F)));
    } else if (point < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (point >> 12)));
        out->push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (point & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (point >> 18)));
        out->push_back(static_cast<char>(0x80 | ((point >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (point & 0x3F)));
    }
}

// A \u escape, the cursor on the 'u': a surrogate pair joined into one
// character, a lone surrogate refused.
bool TakeUnicodeEscape(JsonCursor& cursor, std::string* out)
{
    unsigned unit = 0;
    if (!TakeHexUnit(cursor, unit)) {
        return false;
    }
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
        return false;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
        unsigned low = 0;
        if (Peek(cursor) != '\\') {
            return false;
        }
        ++cursor.At;
        if (!TakeHexUnit(cursor, low) || low < 0xDC00 || low > 0xDFFF) {
            return false;
        }
        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    AppendUtf8(out, unit);
    return true;
}

// An escape, the cursor past the backslash.
bool TakeEscape(JsonCursor& cursor, std::string* out)
{
    unsigned char c = Peek(cursor);
    if (AtEnd(cursor)) {
        return false;
    }
    if (c == 'u') {
        return TakeUnicodeEscape(cursor, out);
    }
    char plain = 0;
    switch (c) {
    case '"': plain = '"'; break;
    case '\\': plain = '\\'; break;
    case '/': plain = '/'; break;
    case 'b': plain = '\b'; break;
    case 'f': plain = '\f'; break;
    case 'n': plain = '\n'; break;
    case 'r': plain = '\r'; break;
    case 't': plain = '\t'; break;
    default: return false;
    }
    ++cursor.At;
    if (out != nullptr) {
        out->push_back(plain);
    }
    return true;
}

// The number of bytes from the cursor (on the opening quote) to the
// closing one: an upper bound of the decoded length.
std::size_t WrittenLength(const JsonCursor& cursor)
{
    std::size_t at = cursor.At + 1;
    while (at < cursor.Text.size() && cursor.Text[at] != '"') {
        at += cursor.Text[at] == '\\' ? 2 : 1;
    }
    return at - cursor.At;
}

// A string, the cursor on its opening quote, decoded into out (when out is
// not null; it is cleared first and reserved to the written length).
bool TakeString(JsonCursor& cursor, std::string* out)
{
    if (Peek(cursor) != '"' || AtEnd(cursor)) {
        return false;
    }
    if (out != nullptr) {
        out->clear();
        out->reserve(WrittenLength(cursor));
    }
    ++cursor.At;
    while (!AtEnd(cursor)) {
        unsigned char c = Peek(cursor);
        if (c == '"') {
            ++cursor.At;
            return true;
        }
        if (c < 0x20) {
            return false;
        }
        if (c == '\\') {
            ++cursor.At;
            if (!TakeEscape(cursor, out)) {
                return false;
            }
            continue;
        }
        std::size_t length = 1;
        if (c >= 0x80) {
            length = MultiByteLength(reinterpret_cast<const unsigned char*>(cursor.Text.data()) + cursor.At,
                                     cursor.Text.size() - cursor.At);
            if (length == 0) {
                return false;
            }
        }
        if (out != nullptr) {
            out->append(cursor.Text.data() + cursor.At, length);
        }
        cursor.At += length;
    }
    return false;
}

bool IsDigit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

// Digits, at least one.
bool TakeDigits(JsonCursor& cursor)
{
    std::size_t from = cursor.At;
    while (!AtEnd(cursor) && IsDigit(Peek(cursor))) {
        ++cursor.At;
    }
    return cursor.At > from;
}

// A number as RFC 8259 writes it: -? (0 | [1-9][0-9]*) (.[0-9]+)? ([eE][+-]?[0-9]+)?
bool TakeNumber(JsonCursor& cursor, std::string* out)
{
    std::size_t from = cursor.At;
    if (Peek(cursor) == '-') {
        ++cursor.At;
    }
    if (Peek(cursor) == '0' && !AtEnd(cursor)) {
        ++cursor.At;
    } else if (!TakeDigits(cursor)) {
        return false;
    }
    if (Peek(cursor) == '.' && !AtEnd(cursor)) {
        ++cursor.At;
        if (!TakeDigits(cursor)) {
            return false;
        }
    }
    if ((Peek(cursor) == 'e' || Peek(cursor) == 'E') && !AtEnd(cursor)) {
        ++cursor.At;
        if ((Peek(cursor) == '+' || Peek(cursor) == '-') && !AtEnd(cursor)) {
            ++cursor.At;
        }
        if (!TakeDigits(cursor)) {
            return false;
        }
    }
    if (out != nullptr) {
        out->assign(cursor.Text.data() + from, cursor.At - from);
    }
    return true;
}

// A value that is no object or array, its text (a string's or a number's)
// into out when out is not null.
bool TakeScalar(JsonCursor& cursor, JsonKind& kind, std::string* out)
{
    unsigned char c = Peek(cursor);
    if (AtEnd(cursor)) {
        return false;
    }
    if (c == '"') {
        kind = JsonKind::String;
        return TakeString(cursor, out);
    }
    if (c == 't') {
        kind = JsonKind::True;
        return TakeWord(cursor, "true");
    }
    if (c == 'f') {
        kind = JsonKind::False;
        return TakeWord(cursor, "false");
    }
    if (c == 'n') {
        kind = JsonKind::Null;
        return TakeWord(cursor, "null");
    }
    kind = JsonKind::Number;
    return TakeNumber(cursor, out);
}

// A name and its colon inside a nested object, passed over.
bool PassOverName(JsonCursor& cursor)
{
    SkipBlanks(cursor);
    return TakeString(cursor, nullptr) && Take(cursor, ':');
}

char Closing(char open)
{
    return open == '{' ? '}' : ']';
}

// A nested object or array, the cursor on its opening bracket, checked and
// passed over. depth is how deep the object holding it is.
bool PassOverNested(JsonCursor& cursor, std::size_t depth)
{
    char open[JsonDepthLimit];
    std::size_t held = 0;
    for (;;) {
        // A value is due here.
        SkipBlanks(cursor);
        unsigned char c = Peek(cursor);
        bool ended = false;
        if ((c == '{' || c == '[') && !AtEnd(cursor)) {
            if (depth + held + 1 > JsonDepthLimit) {
                return false;
            }
            open[held++] = static_cast<char>(c);
            ++cursor.At;
            SkipBlanks(cursor);
            if (Peek(cursor) == static_cast<unsigned char>(Closing(static_cast<char>(c))) && !AtEnd(cursor)) {
                ++cursor.At;
                --held;
                ended = true;
            } else if (c == '{' && !PassOverName(cursor)) {
                return false;
            }
        } else {
            JsonKind kind;
            if (!TakeScalar(cursor, kind, nullptr)) {
                return false;
            }
            ended = true;
        }
        // After a value: a comma and the next, or the holder's end.
        while (ended) {
            if (held == 0) {
                return true;
            }
            SkipBlanks(cursor);
            unsigned char next = Peek(cursor);
            if (AtEnd(cursor)) {
                return false;
            }
            ++cursor.At;
            if (next == ',') {
                if (open[held - 1] == '{' && !PassOverName(cursor)) {
                    return false;
                }
                ended = false;
            } else if (next == static_cast<unsigned char>(Closing(open[held - 1]))) {
                --held;
            } else {
                return false;
            }
        }
    }
}

bool NameGiven(const std::vector<JsonMember>& members, std::string_view name)
{
    for (std::size_t i = 0; i + 1 < members.size(); ++i) {
        if (members[i].Name == name) {
            return true;
        }
    }
    return false;
}

// One member of the top-level object, the cursor before its name.
bool TakeMember(JsonCursor& cursor, std::vector<JsonMember>& members)
{
    if (members.size() >= JsonMemberLimit) {
        return false;
    }
    SkipBlanks(cursor);
    members.push_back(JsonMember{{}, JsonKind::Null, {}});
    JsonMember& member = members.back();
    if (!TakeString(cursor, &member.Name) || NameGiven(members, member.Name) || !Take(cursor, ':')) {
        return false;
    }
    SkipBlanks(cursor);
    unsigned char c = Peek(cursor);
    if ((c == '{' || c == '[') && !AtEnd(cursor)) {
        member.Kind = c == '{' ? JsonKind::Object : JsonKind::Array;
        return PassOverNested(cursor, 1);
    }
    return TakeScalar(cursor, member.Kind, &member.Value);
}

bool TakeObject(JsonCursor& cursor, std::vector<JsonMember>& members)
{
    if (!Take(cursor, '{')) {
        return false;
    }
    if (Take(cursor, '}')) {
        return true;
    }
    do {
        if (!TakeMember(cursor, members)) {
            return false;
        }
    } while (Take(cursor, ','));
    return Take(cursor, '}');
}

}  // namespace

bool ReadJsonObject(std::string_view text, std::vector<JsonMember>& members)
{
    WipeJsonMembers(members);
    // Room for every member from the start: the vector never moves them,
    // which would leave copies of short strings behind.
    members.reserve(JsonMemberLimit);
    JsonCursor cursor{text, 0};
    bool read = TakeObject(cursor, members);
    SkipBlanks(cursor);
    if (!read || !AtEnd(cursor)) {
        WipeJsonMembers(members);
        return false;
    }
    return true;
}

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
    for (JsonMember& member : members) {
        WipeString(member.Name);
        WipeString(member.Value);
    }
    members.clear();
}
