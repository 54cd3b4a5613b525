// The JSON reader against a plain recursive reader written here from RFC
// 8259 (its depth bounded by the same limit): the reader takes a text
// exactly when this one does, with the same members; the members written
// back as JSON read as the same; blanks around the text change nothing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "oauth/json_reader.h"
#include "platform/utf8_input.h"

namespace {

// Parses JSON with a single cursor, At, that only moves forward over Text: a method that returns
// false leaves it wherever the fault was, and the whole read is given up. ReferenceRead starts it
// at Object, which takes the outermost braces and hands each member's value to the recursive
// Value. The fuzz entry compares the verdict and the members with those of ReadJsonObject, then
// sends the members through Written and a second read, with Same as the judge.
struct Reference {
    std::string_view Text;
    std::size_t At = 0;

    bool More() const { return At < Text.size(); }
    // The end of the text reads as a NUL byte. No JSON token starts with NUL, so callers can
    // compare without testing More first.
    char Next() const { return More() ? Text[At] : '\0'; }

    void Blanks()
    {
        while (More() && (Next() == ' ' || Next() == '\t' || Next() == '\n' || Next() == '\r')) {
            ++At;
        }
    }

    // Takes exactly four hex digits, the first one the most significant: "20aC" gives 0x20AC. At
    // is then behind the last digit.
    bool Hex4(unsigned& unit)
    {
        unit = 0;
        for (int i = 0; i < 4; ++i) {
            if (!More()) {
                return false;
            }
            char c = Text[At++];
            unsigned digit = 0;
            if (c >= '0' && c <= '9') {
                // Setting bit 0x20 folds A to F onto a to f, so one range test serves both cases.
                digit = static_cast<unsigned>(c - '0');
            } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
                digit = static_cast<unsigned>((c | 0x20) - 'a' + 10);
            } else {
                return false;
            }
            unit = unit * 16 + digit;
        }
        return true;
    }

    // Appends one code point as UTF-8 in one to four bytes, the lead byte holding the top bits and
    // each later byte six more: 0x20AC becomes E2 82 AC. String never passes a surrogate, since it
    // joins pairs and refuses lone halves first.
    static void Put(std::string& out, unsigned point)
    {
        if (point < 0x80) {
            out += static_cast<char>(point);
        } else if (point < 0x800) {
            out += static_cast<char>(0xC0 | (point >> 6));
            out += static_cast<char>(0x80 | (point & 0x3F));
        } else if (point < 0x10000) {
            out += static_cast<char>(0xE0 | (point >> 12));
            out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (point & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (point >> 18));
            out += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (point & 0x3F));
        }
    }

    // The raw bytes of a string are checked by the platform's UTF-8 rules
    // (RFC 3629), not by the reader's own.
    bool String(std::string& out)
    {
        // Cleared first and set only after the last check, so a refused string leaves out empty.
        out.clear();
        if (Next() != '"' || !More()) {
            return false;
        }
        ++At;
        // Plain bytes are not copied one by one. rawFrom marks where the current run began, and
        // the run is appended when a quote or backslash ends it.
        std::size_t rawFrom = At;
        std::string raw;
        for (;;) {
            if (!More()) {
                return false;
            }
            unsigned char c = static_cast<unsigned char>(Text[At]);
            if (c == '"' || c == '\\') {
                raw.append(Text.data() + rawFrom, At - rawFrom);
            }
            if (c == '"') {
                ++At;
                break;
            }
            // Control bytes must be escaped inside a string; a raw tab or line end refuses the
            // text.
            if (c < 0x20) {
                return false;
            }
            if (c != '\\') {
                ++At;
                continue;
            }
            ++At;
            if (!More()) {
                return false;
            }
            char e = Text[At++];
            // The two strings run in parallel: the index of the escape letter in the first is the
            // index of its byte in the second. For 'n' that is 5, a line feed.
            const std::string_view simple = "\"\\/bfnrt";
            const std::string_view meant = "\"\\/\b\f\n\r\t";
            std::size_t which = simple.find(e);
            std::string piece;
            if (which != std::string_view::npos) {
                piece += meant[which];
            } else if (e == 'u') {
                unsigned unit = 0;
                if (!Hex4(unit)) {
                    return false;
                }
                if (unit >= 0xD800 && unit < 0xDC00) {
                    unsigned low = 0;
                    // At never passes the end of Text, so substr cannot throw here; near the end
                    // it gives a shorter view, which fails the comparison.
                    if (Text.substr(At, 2) != "\\u") {
                        return false;
                    }
                    At += 2;
                    if (!Hex4(low) || low < 0xDC00 || low >= 0xE000) {
                        return false;
                    }
                    unit = 0x10000 + (unit - 0xD800) * 0x400 + (low - 0xDC00);
                } else if (unit >= 0xDC00 && unit < 0xE000) {
                    return false;
                }
                Put(piece, unit);
            } else {
                return false;
            }
            // Escapes are set down as raw bytes stand: all of it is checked
            // as UTF-8 at the end.
            raw += piece;
            // The next run starts behind the escape; without this its source letters would be
            // appended too.
            rawFrom = At;
        }
        if (!IsUtf8Text(reinterpret_cast<const unsigned char*>(raw.data()), raw.size(), true)) {
            return false;
        }
        out = raw;
        return true;
    }

    // Takes a run of digits, and fails when there is none, so "1." and "1e" are refused.
    bool Digits()
    {
        std::size_t from = At;
        while (More() && Next() >= '0' && Next() <= '9') {
            ++At;
        }
        return At > from;
    }

    // Checks the grammar only and hands out the number's own text, with no conversion: "1.0" and
    // "1" stay different values, and no size overflows.
    bool Number(std::string& out)
    {
        std::size_t from = At;
        if (Next() == '-') {
            ++At;
        }
        // A leading zero stands alone. In "01" the number ends behind the 0, and the caller
        // refuses the 1 because it expects a comma or a closing bracket.
        if (Next() == '0') {
            ++At;
        } else if (!(Next() >= '1' && Next() <= '9') || !Digits()) {
            return false;
        }
        if (Next() == '.') {
            ++At;
            if (!Digits()) {
                return false;
            }
        }
        if (Next() == 'e' || Next() == 'E') {
            ++At;
            if (Next() == '+' || Next() == '-') {
                ++At;
            }
            if (!Digits()) {
                return false;
            }
        }
        out.assign(Text.data() + from, At - from);
        return true;
    }

    bool Word(std::string_view word)
    {
        if (Text.substr(At, word.size()) != word) {
            return false;
        }
        At += word.size();
        return true;
    }

    // A value at depth (the object or array holding it at depth - 1).
    bool Value(std::size_t depth, JsonKind& kind, std::string& out)
    {
        // Only strings and numbers put text in out; for the other kinds it stays empty.
        out.clear();
        Blanks();
        char c = Next();
        if (c == '{' || c == '[') {
            // Only objects and arrays count against the limit. A plain value inside a container at
            // the deepest allowed level is still taken. The test also bounds the recursion.
            if (depth > JsonDepthLimit) {
                return false;
            }
            kind = c == '{' ? JsonKind::Object : JsonKind::Array;
            ++At;
            Blanks();
            char close = c == '{' ? '}' : ']';
            if (Next() == close) {
                ++At;
                return true;
            }
            // Each round takes one element, with its name first in an object. A comma leads to
            // another round, which needs an element, so "[1,]" is refused. Names and values in
            // here are parsed and dropped, and repeated names are not looked for.
            for (;;) {
                std::string name;
                JsonKind inner;
                std::string innerText;
                Blanks();
                if (c == '{' && (!String(name) || (Blanks(), Next() != ':'))) {
                    return false;
                }
                if (c == '{') {
                    ++At;
                }
                if (!Value(depth + 1, inner, innerText)) {
                    return false;
                }
                Blanks();
                if (Next() == ',') {
                    ++At;
                    continue;
                }
                if (Next() == close && More()) {
                    ++At;
                    return true;
                }
                return false;
            }
        }
        if (c == '"') {
            kind = JsonKind::String;
            return String(out);
        }
        if (c == 't') {
            kind = JsonKind::True;
            return Word("true");
        }
        if (c == 'f') {
            kind = JsonKind::False;
            return Word("false");
        }
        if (c == 'n') {
            kind = JsonKind::Null;
            return Word("null");
        }
        // Whatever is left must be a number; the NUL that stands for the end of the text fails
        // there as well.
        kind = JsonKind::Number;
        return Number(out);
    }

    // Reads the outermost object and keeps its members in their order. On failure those read so
    // far stay in members, and ReferenceRead clears them.
    bool Object(std::vector<JsonMember>& members)
    {
        Blanks();
        if (Next() != '{') {
            return false;
        }
        ++At;
        Blanks();
        if (Next() == '}') {
            ++At;
            return true;
        }
        for (;;) {
            JsonMember member{{}, JsonKind::Null, {}};
            Blanks();
            if (!String(member.Name)) {
                return false;
            }
            for (const JsonMember& earlier : members) {
                if (earlier.Name == member.Name) {
                    return false;
                }
            }
            Blanks();
            if (Next() != ':') {
                return false;
            }
            ++At;
            // The outermost object is depth 1, so a container held by a member starts at 2.
            if (!Value(2, member.Kind, member.Value)) {
                return false;
            }
            if (member.Kind == JsonKind::Object || member.Kind == JsonKind::Array) {
                member.Value.clear();
            }
            members.push_back(member);
            // Tested after the push: exactly JsonMemberLimit members are taken, one more refuses
            // the text.
            if (members.size() > JsonMemberLimit) {
                return false;
            }
            Blanks();
            if (Next() == ',') {
                ++At;
                continue;
            }
            if (Next() == '}' && More()) {
                ++At;
                return true;
            }
            return false;
        }
    }
};

bool ReferenceRead(std::string_view text, std::vector<JsonMember>& members)
{
    Reference reference{text};
    members.clear();
    bool read = reference.Object(members);
    reference.Blanks();
    // Anything but blanks behind the closing brace refuses the text. Members are emptied on each
    // refusal, to match what the entry expects of the reader.
    if (!read || reference.More()) {
        members.clear();
        return false;
    }
    return true;
}

void WriteString(std::string& out, std::string_view text)
{
    static const char hex[] = "0123456789abcdef";
    out += '"';
    for (char c : text) {
        // The cast keeps bytes from 0x80 up out of the control range where char is signed; UTF-8
        // sequences then go out unchanged.
        unsigned char byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            out += "\\u00";
            out += hex[byte >> 4];
            out += hex[byte & 15];
        } else {
            out += c;
        }
    }
    out += '"';
}

std::string Written(const std::vector<JsonMember>& members)
{
    std::string out = "{";
    for (const JsonMember& member : members) {
        // Only the opening brace is there before the first member, so a size above 1 means a comma
        // is due.
        if (out.size() > 1) {
            out += ',';
        }
        WriteString(out, member.Name);
        out += ':';
        switch (member.Kind) {
        case JsonKind::String: WriteString(out, member.Value); break;
        case JsonKind::Number: out += member.Value; break;
        case JsonKind::True: out += "true"; break;
        case JsonKind::False: out += "false"; break;
        case JsonKind::Null: out += "null"; break;
        // The contents of nested containers are not kept in a member, so an empty one of the same
        // kind stands in and reads back equal.
        case JsonKind::Object: out += "{}"; break;
        case JsonKind::Array: out += "[]"; break;
        }
    }
    return out + "}";
}

bool Same(const std::vector<JsonMember>& a, const std::vector<JsonMember>& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].Name != b[i].Name || a[i].Kind != b[i].Kind || a[i].Value != b[i].Value) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<JsonMember> members;
    bool read = ReadJsonObject(text, members);
    std::vector<JsonMember> expected;
    FUZZ_CHECK(read == ReferenceRead(text, expected));
    // Compared after a refusal too: expected is empty then, so the reader must leave no members
    // behind.
    FUZZ_CHECK(Same(members, expected));
    if (!read) {
        FUZZ_CHECK(members.empty());
    } else {
        std::vector<JsonMember> again;
        FUZZ_CHECK(ReadJsonObject(Written(members), again));
        FUZZ_CHECK(Same(members, again));
        WipeJsonMembers(again);
        FUZZ_CHECK(again.empty());
    }

    std::vector<JsonMember> framed;
    // The frame uses all four JSON blanks. Members must still hold the first result here, so it is
    // wiped only after this comparison.
    FUZZ_CHECK(ReadJsonObject(" \r\n" + std::string(text) + "\t ", framed) == read);
    FUZZ_CHECK(Same(members, framed));
    WipeJsonMembers(members);
    FUZZ_CHECK(members.empty());
    return 0;
}
