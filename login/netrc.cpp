#include "login/netrc.h"

#include "common/ascii.h"
#include "platform/wipe.h"

#include <cstddef>

namespace {

// Where the reading stands. Token holds the last token read, unquoted; it has
// room for the whole text from the start, so that it never moves and leaves
// no copy of a password behind.
struct Reader {
    std::string_view Text;
    std::size_t At;
    std::string Token;
};

enum class Read { Token, End, Broken };

// What is known of the entry being read.
enum class EntryKind { None, OtherMachine, ThisMachine, Default };

struct Entry {
    EntryKind Kind = EntryKind::None;
    bool HasLogin = false;
    bool LoginFits = false;
    bool HasPassword = false;
    std::size_t PasswordAt = 0;  // where the password's token is read from
};

bool IsSeparator(char c)
{
    return IsBlank(c) || c == '\r' || c == '\n';
}

// Moves past the line the reading stands in, its LF included.
void SkipLine(Reader& reader)
{
    std::size_t end = reader.Text.find('\n', reader.At);
    reader.At = end == std::string_view::npos ? reader.Text.size() : end + 1;
}

// Moves past separators and comments, up to the next token or the end.
void SkipSpace(Reader& reader, bool keywordAwaited)
{
    bool lineStart = reader.At == 0 || reader.Text[reader.At - 1] == '\n';
    while (reader.At < reader.Text.size()) {
        char c = reader.Text[reader.At];
        if (c == '#' && (lineStart || keywordAwaited)) {
            SkipLine(reader);
            lineStart = true;
            continue;
        }
        if (!IsSeparator(c)) {
            return;
        }
        if (c == '\n') {
            lineStart = true;
        }
        ++reader.At;
    }
}

char Unescaped(char c)
{
    switch (c) {
    case 'n':
        return '\n';
    case 'r':
        return '\r';
    case 't':
        return '\t';
    default:
        return c;
    }
}

// Reads a quoted token, the reading standing on its opening quote.
Read ReadQuoted(Reader& reader)
{
    std::string_view text = reader.Text;
    ++reader.At;
    while (reader.At < text.size()) {
        char c = text[reader.At++];
        if (c == '"') {
            return Read::Token;
        }
        if (c == '\\') {
            if (reader.At == text.size()) {
                break;
            }
            c = Unescaped(text[reader.At++]);
        }
        reader.Token.push_back(c);
    }
    return Read::Broken;
}

Read ReadToken(Reader& reader, bool keywordAwaited)
{
    reader.Token.clear();
    SkipSpace(reader, keywordAwaited);
    if (reader.At == reader.Text.size()) {
        return Read::End;
    }
    if (reader.Text[reader.At] == '"') {
        return ReadQuoted(reader);
    }
    while (reader.At < reader.Text.size() && !IsSeparator(reader.Text[reader.At])) {
        reader.Token.push_back(reader.Text[reader.At++]);
    }
    return Read::Token;
}

// Passes over a macro: the rest of the macdef line, then every line up to
// and including the next empty one.
void SkipMacro(Reader& reader)
{
    SkipLine(reader);
    while (reader.At < reader.Text.size()) {
        std::size_t at = reader.At;
        while (at < reader.Text.size() && (IsBlank(reader.Text[at]) || reader.Text[at] == '\r')) {
            ++at;
        }
        bool empty = at == reader.Text.size() || reader.Text[at] == '\n';
        SkipLine(reader);
        if (empty) {
            return;
        }
    }
}

bool Fits(const Entry& entry)
{
    return (entry.Kind == EntryKind::ThisMachine || entry.Kind == EntryKind::Default) && entry.HasPassword &&
           (!entry.HasLogin || entry.LoginFits);
}

enum class Keyword { Machine, Default, Login, Password, Account, Macdef, Other };

Keyword KeywordOf(std::string_view word)
{
    static const struct {
        const char* Word;
        Keyword Is;
    } keywords[] = {{"machine", Keyword::Machine}, {"default", Keyword::Default},   {"login", Keyword::Login},
                    {"password", Keyword::Password}, {"account", Keyword::Account}, {"macdef", Keyword::Macdef}};
    for (const auto& keyword : keywords) {
        if (SameIgnoringCase(word, keyword.Word)) {
            return keyword.Is;
        }
    }
    return Keyword::Other;
}

// Reads the value of machine, login, password or account into the entry.
// False for a broken quote.
bool ReadValue(Reader& reader, Keyword keyword, std::string_view host, std::string_view user, Entry& entry)
{
    std::size_t valueAt = reader.At;
    Read read = ReadToken(reader, false);
    if (read != Read::Token) {
        return read == Read::End;
    }
    if (keyword == Keyword::Machine) {
        entry.Kind = SameIgnoringCase(reader.Token, host) ? EntryKind::ThisMachine : EntryKind::OtherMachine;
    } else if (keyword == Keyword::Login) {
        entry.HasLogin = true;
        entry.LoginFits = reader.Token == user;
    } else if (keyword == Keyword::Password) {
        entry.HasPassword = true;
        entry.PasswordAt = valueAt;
    }
    return true;
}

// Finds where the password of the entry that fits is read from. False when
// none fits, or a quote is broken before one has.
bool FindPasswordAt(Reader& reader, std::string_view host, std::string_view user, std::size_t& passwordAt)
{
    Entry entry;
    bool haveDefault = false;
    std::size_t defaultAt = 0;
    for (;;) {
        Read read = ReadToken(reader, true);
        if (read == Read::Broken) {
            return false;
        }
        Keyword keyword = read == Read::End ? Keyword::Other : KeywordOf(reader.Token);
        bool entryEnds = read == Read::End || keyword == Keyword::Machine || keyword == Keyword::Default;
        if (entryEnds && Fits(entry)) {
            if (entry.Kind == EntryKind::ThisMachine) {
                passwordAt = entry.PasswordAt;
                return true;
            }
            if (!haveDefault) {
                haveDefault = true;
                defaultAt = entry.PasswordAt;
            }
        }
        if (read == Read::End) {
            passwordAt = defaultAt;
            return haveDefault;
        }
        if (entryEnds) {
            entry = Entry{};
            entry.Kind = keyword == Keyword::Default ? EntryKind::Default : EntryKind::OtherMachine;
        }
        if (keyword == Keyword::Macdef) {
            SkipMacro(reader);
        } else if (keyword != Keyword::Other && keyword != Keyword::Default &&
                   !ReadValue(reader, keyword, host, user, entry)) {
            return false;
        }
    }
}

}  // namespace

bool FindNetrcPassword(std::string_view text, std::string_view host, std::string_view user, std::string& password)
{
    Reader reader{text, 0, std::string()};
    reader.Token.reserve(text.size());
    std::size_t passwordAt = 0;
    bool found = FindPasswordAt(reader, host, user, passwordAt);
    if (found) {
        reader.At = passwordAt;
        found = ReadToken(reader, false) == Read::Token;
    }
    if (found) {
        password.assign(reader.Token);
    }
    WipeString(reader.Token);
    return found;
}
