#include "message/address_list.h"

#include <cstddef>
#include <utility>

#include "common/ascii.h"
#include "message/addresses.h"

namespace {

// Where the list is read. Broken is set once comments or a line break
// cannot be read: every token from there on is Bad.
struct Reader {
    std::string_view Text;
    std::size_t At;
    bool Broken;
};

// What stands next, comments and folding white space skipped.
enum class Token { End, Bad, Atom, Quoted, Literal, Period, Comma, Colon, Semicolon, AngleOpen, AngleClose, At };

// atext, and every byte over 127 (RFC 6532).
bool IsWordByte(char c)
{
    return IsAtomText(c) || static_cast<unsigned char>(c) >= 0x80;
}

// The length of the line break at text[at] (a CR or an LF) when it belongs
// to a fold: CR LF or LF, then a blank. 0 for a line break of no fold.
std::size_t FoldBreak(std::string_view text, std::size_t at)
{
    std::size_t length = 1;
    if (text[at] == '\r') {
        if (at + 1 == text.size() || text[at + 1] != '\n') {
            return 0;
        }
        length = 2;
    }
    return at + length < text.size() && IsBlank(text[at + length]) ? length : 0;
}

// A backslash at text[at] quotes the byte behind it: any but NUL, CR or LF.
bool IsQuotedPair(std::string_view text, std::size_t at)
{
    if (at + 1 == text.size()) {
        return false;
    }
    char quoted = text[at + 1];
    return quoted != '\0' && quoted != '\r' && quoted != '\n';
}

// Skips blanks, folds and comments (nested, with quoted-pairs). False for
// an unclosed comment, a NUL in one, or a line break of no fold.
bool SkipCfws(Reader& r)
{
    std::size_t depth = 0;
    while (r.At < r.Text.size()) {
        char c = r.Text[r.At];
        if (c == '\r' || c == '\n') {
            std::size_t length = FoldBreak(r.Text, r.At);
            if (length == 0) {
                return false;
            }
            r.At += length;
            continue;
        }
        if (depth == 0 && !IsBlank(c) && c != '(') {
            return true;
        }
        if (c == '\\') {
            if (!IsQuotedPair(r.Text, r.At)) {
                return false;
            }
            ++r.At;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            --depth;
        } else if (c == '\0') {
            return false;
        }
        ++r.At;
    }
    return depth == 0;
}

Token Peek(Reader& r)
{
    if (r.Broken || !SkipCfws(r)) {
        r.Broken = true;
        return Token::Bad;
    }
    if (r.At == r.Text.size()) {
        return Token::End;
    }
    switch (r.Text[r.At]) {
    case '"': return Token::Quoted;
    case '[': return Token::Literal;
    case '.': return Token::Period;
    case ',': return Token::Comma;
    case ':': return Token::Colon;
    case ';': return Token::Semicolon;
    case '<': return Token::AngleOpen;
    case '>': return Token::AngleClose;
    case '@': return Token::At;
    default: return IsWordByte(r.Text[r.At]) ? Token::Atom : Token::Bad;
    }
}

void TakeAtom(Reader& r, std::string& out)
{
    std::size_t start = r.At;
    while (r.At < r.Text.size() && IsWordByte(r.Text[r.At])) {
        ++r.At;
    }
    out.append(r.Text.substr(start, r.At - start));
}

// The quoted-string or the domain literal at r.At up to its closing byte
// ('"' or ']'), as written: quoted-pairs kept, the line breaks of folds
// taken out, and in a literal its blanks too (a quoted one kept). False when it is not closed
// or holds a NUL or a line break of no fold, or a literal holds a '['.
bool TakeEnclosed(Reader& r, char close, std::string& out)
{
    bool literal = close == ']';
    out += r.Text[r.At++];
    while (r.At < r.Text.size()) {
        char c = r.Text[r.At];
        if (c == close) {
            out += c;
            ++r.At;
            return true;
        }
        if (c == '\r' || c == '\n') {
            std::size_t length = FoldBreak(r.Text, r.At);
            if (length == 0) {
                return false;
            }
            r.At += length;
            continue;
        }
        if (c == '\0' || (literal && c == '[')) {
            return false;
        }
        if (c == '\\') {
            if (!IsQuotedPair(r.Text, r.At)) {
                return false;
            }
            out.append(r.Text.substr(r.At, 2));
            r.At += 2;
            continue;
        }
        if (!literal || !IsBlank(c)) {
            out += c;
        }
        ++r.At;
    }
    return false;
}

// The words and periods in front of what comes next: a local part when
// they are words with single periods between them, a display name when
// the first is a word.
struct Words {
    std::string Local;  // as written, without comments and folding white space
    bool IsLocalPart;
    bool IsPhrase;
    bool Any;
};

// Takes the words; gives the token behind them (Bad for a broken quote).
Token TakeWords(Reader& r, Words& words)
{
    words = Words{std::string(), true, false, false};
    bool wordLast = false;
    for (;;) {
        Token token = Peek(r);
        if (token == Token::Atom || token == Token::Quoted) {
            if (!words.Any) {
                words.IsPhrase = true;
            }
            if (wordLast) {
                words.IsLocalPart = false;
            }
            if (token == Token::Atom) {
                TakeAtom(r, words.Local);
            } else if (!TakeEnclosed(r, '"', words.Local)) {
                r.Broken = true;
                return Token::Bad;
            }
            wordLast = true;
        } else if (token == Token::Period) {
            if (!wordLast) {
                words.IsLocalPart = false;
            }
            words.Local += '.';
            ++r.At;
            wordLast = false;
        } else {
            words.IsLocalPart = words.IsLocalPart && wordLast;
            return token;
        }
        words.Any = true;
    }
}

// A domain: a literal, or atoms with periods between them.
bool TakeDomain(Reader& r, std::string& out)
{
    if (Peek(r) == Token::Literal) {
        return TakeEnclosed(r, ']', out);
    }
    for (;;) {
        if (Peek(r) != Token::Atom) {
            return false;
        }
        TakeAtom(r, out);
        if (Peek(r) != Token::Period) {
            return true;
        }
        out += '.';
        ++r.At;
    }
}

// The bare address (local-part@domain) whose local part's words are taken, next the token behind
// them: '@' and the domain, or the local part alone (a bare one, taken
// beyond the RFC; the caller sees that what follows may end it).
bool TakeBareAddress(Reader& r, Words& words, Token next, std::vector<std::string>& addresses)
{
    if (!words.IsLocalPart) {
        return false;
    }
    std::string address = std::move(words.Local);
    if (next == Token::At) {
        ++r.At;
        address += '@';
        if (!TakeDomain(r, address)) {
            return false;
        }
    }
    addresses.push_back(std::move(address));
    return true;
}

// The obsolete route in front of a bare address, dropped:
// *(CFWS / ",") "@" domain *("," [CFWS] ["@" domain]) ":".
bool SkipRoute(Reader& r)
{
    while (Peek(r) == Token::Comma) {
        ++r.At;
    }
    if (Peek(r) != Token::At) {
        return false;
    }
    std::string domain;
    for (;;) {
        if (Peek(r) == Token::At) {
            ++r.At;
            domain.clear();
            if (!TakeDomain(r, domain)) {
                return false;
            }
        }
        Token token = Peek(r);
        if (token == Token::Colon) {
            ++r.At;
            return true;
        }
        if (token != Token::Comma) {
            return false;
        }
        ++r.At;
    }
}

// What stands between '<' (taken) and '>'.
bool TakeAngleAddress(Reader& r, std::vector<std::string>& addresses)
{
    Token token = Peek(r);
    if ((token == Token::At || token == Token::Comma) && !SkipRoute(r)) {
        return false;
    }
    Words words;
    Token next = TakeWords(r, words);
    if (next != Token::At && next != Token::AngleClose) {
        return false;
    }
    if (!TakeBareAddress(r, words, next, addresses) || Peek(r) != Token::AngleClose) {
        return false;
    }
    ++r.At;
    return true;
}

// A mailbox whose first words are taken, next the token behind them: a
// display name (or none) and an address in angle brackets, or a bare address.
bool TakeMailbox(Reader& r, Words& words, Token next, std::vector<std::string>& addresses)
{
    if (next == Token::AngleOpen) {
        if (words.Any && !words.IsPhrase) {
            return false;
        }
        ++r.At;
        return TakeAngleAddress(r, addresses);
    }
    return TakeBareAddress(r, words, next, addresses);
}

// A group's members behind its ':' up to and with its ';'.
bool TakeGroup(Reader& r, std::vector<std::string>& addresses)
{
    for (;;) {
        Token token = Peek(r);
        if (token == Token::Comma) {
            ++r.At;
            continue;
        }
        if (token != Token::Semicolon) {
            Words words;
            Token next = TakeWords(r, words);
            if (!TakeMailbox(r, words, next, addresses)) {
                return false;
            }
            token = Peek(r);
        }
        if (token == Token::Semicolon) {
            ++r.At;
            return true;
        }
        if (token != Token::Comma) {
            return false;
        }
        ++r.At;
    }
}

bool TakeList(Reader& r, std::vector<std::string>& addresses)
{
    for (;;) {
        Token token = Peek(r);
        if (token == Token::Comma) {
            ++r.At;
            continue;
        }
        if (token != Token::End) {
            Words words;
            Token next = TakeWords(r, words);
            if (next == Token::Colon) {
                if (!words.IsPhrase) {
                    return false;
                }
                ++r.At;
                if (!TakeGroup(r, addresses)) {
                    return false;
                }
            } else if (!TakeMailbox(r, words, next, addresses)) {
                return false;
            }
            token = Peek(r);
        }
        if (token == Token::End) {
            return true;
        }
        if (token != Token::Comma) {
            return false;
        }
        ++r.At;
    }
}

}  // namespace

bool ParseAddressList(std::string_view fieldBody, std::vector<std::string>& addresses)
{
    addresses.clear();
    Reader r{fieldBody, 0, false};
    if (!TakeList(r, addresses)) {
        addresses.clear();
        return false;
    }
    return true;
}
