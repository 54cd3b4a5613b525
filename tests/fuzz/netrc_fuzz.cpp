// The netrc reader: any text is read in one pass, and a password found is a
// token of the text, as it stands or a quoted one with its escapes undone.
// The first two bytes give the lengths of the host and the user, the bytes
// after them the host, the user and the text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "login/netrc.h"

namespace {

bool IsSeparator(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The text holds word as a token of its own: separators or the ends of the
// text on both sides.
bool HoldsToken(std::string_view text, std::string_view word)
{
    if (word.empty()) {
        return false;
    }
    for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
        std::size_t end = at + word.size();
        // A closing quote ends a token as a separator does.
        bool before = at == 0 || IsSeparator(text[at - 1]) || text[at - 1] == '"';
        bool after = end == text.size() || IsSeparator(text[end]);
        if (before && after) {
            return true;
        }
    }
    return false;
}

char Unescaped(char c)
{
    switch (c) {
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    default: return c;
    }
}

// Some double quote of the text opens a quoted token that gives word: \" \\
// \n \r \t and a backslash before any other byte undone, and a closing quote.
bool HoldsQuotedToken(std::string_view text, std::string_view word)
{
    for (std::size_t open = text.find('"'); open != std::string_view::npos; open = text.find('"', open + 1)) {
        std::size_t at = open + 1;
        std::size_t matched = 0;
        bool same = true;
        while (same && at < text.size() && text[at] != '"') {
            char c = text[at++];
            if (c == '\\') {
                if (at == text.size()) {
                    break;
                }
                c = Unescaped(text[at++]);
            }
            same = matched < word.size() && word[matched] == c;
            ++matched;
        }
        if (same && at < text.size() && text[at] == '"' && matched == word.size()) {
            return true;
        }
    }
    return false;
}

std::string Upper(std::string_view text)
{
    std::string upper(text);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return upper;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2) {
        return 0;
    }
    std::size_t hostLength = data[0] % 32;
    std::size_t userLength = data[1] % 32;
    if (size < 2 + hostLength + userLength) {
        return 0;
    }
    std::string_view all(reinterpret_cast<const char*>(data), size);
    std::string_view host = all.substr(2, hostLength);
    std::string_view user = all.substr(2 + hostLength, userLength);
    std::string_view text = all.substr(2 + hostLength + userLength);

    const std::string untouched = "\x01untouched";
    std::string password = untouched;
    bool found = FindNetrcPassword(text, host, user, password);
    if (!found) {
        FUZZ_CHECK(password == untouched);
    } else {
        FUZZ_CHECK(HoldsToken(text, password) || HoldsQuotedToken(text, password));
        // Without a machine token for the host there must be a default (either
        // may be a quoted token with escapes in it).
        std::string upperText = Upper(text);
        FUZZ_CHECK(upperText.find("DEFAULT") != std::string::npos || upperText.find(Upper(host)) != std::string::npos ||
                   text.find('\\') != std::string_view::npos);
    }

    // Host names compare without regard to case.
    std::string again = untouched;
    FUZZ_CHECK(FindNetrcPassword(text, Upper(host), user, again) == found);
    FUZZ_CHECK(again == password);

    // A comment line in front, and a line end behind, change nothing.
    std::string framed = "# quorlex\n" + std::string(text) + "\n";
    again = untouched;
    FUZZ_CHECK(FindNetrcPassword(framed, host, user, again) == found);
    FUZZ_CHECK(again == password);
    return 0;
}
