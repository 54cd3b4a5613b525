#include "message/addresses.h"

#include <cstring>

#include "common/ascii.h"
#include "message/encoded_words.h"

namespace {

// Atoms with single spaces between them: a phrase that needs no quotes.
bool IsPlainPhrase(std::string_view name)
{
    if (name.empty() || name.front() == ' ' || name.back() == ' ') {
        return false;
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
        // Reading i - 1 is in range because a leading space was refused above. In two spaces
        // running, the second fails here.
        bool single = name[i] == ' ' && name[i - 1] != ' ';
        if (!IsAtomText(name[i]) && !single) {
            return false;
        }
    }
    return true;
}

void AppendQuoted(std::string& out, std::string_view name)
{
    out += '"';
    for (char c : name) {
        // Only these two bytes would end or alter the quoted-string, so a"b becomes "a\"b".
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    out += '"';
}

// The phrase with its quoted-strings opened.
std::string Unquoted(std::string_view phrase)
{
    std::string name;
    bool quoted = false;
    for (std::size_t i = 0; i < phrase.size(); ++i) {
        char c = phrase[i];
        // A backslash escapes only inside quotes; outside them, or as the very last byte, it is
        // kept as an ordinary character.
        if (quoted && c == '\\' && i + 1 < phrase.size()) {
            name += phrase[++i];
        } else if (c == '"') {
            quoted = !quoted;
        } else {
            name += c;
        }
    }
    return name;
}

// Where the angle-addr of text begins: the last '<' outside quotes, when
// text ends in a '>' outside quotes; npos otherwise.
std::size_t AngleStart(std::string_view text)
{
    std::size_t start = std::string_view::npos;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // Steps over the escaped byte, so that \" does not end the quoted part.
        if (quoted && c == '\\') {
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && c == '<') {
            start = i;
        }
    }
    bool closed = !quoted && !text.empty() && text.back() == '>';
    return closed ? start : std::string_view::npos;
}

void AddEntry(std::vector<std::string_view>& entries, std::string_view entry)
{
    entry = WithoutBlanks(entry);
    if (!entry.empty()) {
        entries.push_back(entry);
    }
}

}  // namespace

bool IsAtomText(char c)
{
    bool letterOrDigit = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    // strchr also finds the terminating NUL of its string, so '\0' has to be ruled out first.
    return letterOrDigit || (c != '\0' && std::strchr("!#$%&'*+-/=?^_`{|}~", c) != nullptr);
}

std::string_view BareAddress(std::string_view address)
{
    if (address.size() >= 2 && address.front() == '<' && address.back() == '>') {
        return address.substr(1, address.size() - 2);
    }
    return address;
}

std::vector<std::string_view> SplitAddressList(std::string_view list)
{
    std::vector<std::string_view> entries;
    std::size_t start = 0;
    bool quoted = false;
    bool inAngle = false;
    for (std::size_t i = 0; i < list.size(); ++i) {
        char c = list[i];
        if (quoted) {
            // After a backslash the next byte is skipped and the quoted state stays on, as c is
            // not a quote.
            i += c == '\\' ? 1 : 0;
            quoted = c != '"';
        } else if (c == '"') {
            quoted = true;
        } else if (c == '<' || c == '>') {
            inAngle = c == '<';
        } else if (c == ',' && !inAngle) {
            AddEntry(entries, list.substr(start, i - start));
            start = i + 1;
        }
    }
    // The last entry has no comma behind it. After a trailing comma the rest is empty and AddEntry
    // drops it; a quote or '<' left open makes all that follows part of this entry.
    AddEntry(entries, list.substr(start < list.size() ? start : list.size()));
    return entries;
}

Mailbox ParseMailbox(std::string_view text)
{
    text = WithoutBlanks(text);
    Mailbox mailbox;
    std::size_t angle = AngleStart(text);
    if (angle == std::string_view::npos || angle == 0) {
        mailbox.Address = text;
        return mailbox;
    }
    mailbox.Name = Unquoted(WithoutBlanks(text.substr(0, angle)));
    mailbox.Address = WithoutBlanks(text.substr(angle + 1, text.size() - angle - 2));
    return mailbox;
}

std::string HeaderMailbox(const Mailbox& mailbox, std::string_view charset, NameForm form,
                          std::size_t firstWordLimit)
{
    if (mailbox.Name.empty()) {
        return std::string(mailbox.Address);
    }
    std::string out;
    if (form == NameForm::Encoded || NeedsEncodedWords(mailbox.Name)) {
        AppendEncodedWords(out, mailbox.Name, charset, firstWordLimit);
    } else if (IsPlainPhrase(mailbox.Name)) {
        out += mailbox.Name;
    } else {
        AppendQuoted(out, mailbox.Name);
    }
    out += " <";
    out += mailbox.Address;
    out += '>';
    return out;
}
