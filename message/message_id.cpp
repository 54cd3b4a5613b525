/*
 * Makes a Message-ID out of the UTC time, random bytes and a domain. NewMessageId draws the bytes,
 * has MessageIdDomain choose the domain and passes both to FormatMessageId, which joins the parts
 * without checking them. The choice of domain rests on IsIdDomain, applied to the sender's domain
 * first and then to the fallback.
 */
#include "message/message_id.h"

#include <cstdio>

#include "message/addresses.h"
#include "message/date.h"
#include "platform/random.h"

namespace {

constexpr std::size_t DomainLimit = 255;

// Atoms joined by single dots (RFC 5322 3.2.3 dot-atom-text).
bool IsDotAtom(std::string_view text)
{
    if (text.empty() || text.front() == '.' || text.back() == '.') {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        // text[i - 1] is within bounds: a leading dot was refused above, so i is at least 1 when
        // text[i] is a dot. In "a..b" the second dot fails.
        bool dot = text[i] == '.' && text[i - 1] != '.';
        if (!IsAtomText(text[i]) && !dot) {
            return false;
        }
    }
    return true;
}

// "[" dtext "]" (RFC 5322 3.6.4 no-fold-literal).
bool IsDomainLiteral(std::string_view text)
{
    if (text.size() < 2 || text.front() != '[' || text.back() != ']') {
        return false;
    }
    for (char c : text.substr(1, text.size() - 2)) {
        unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 33 || byte > 126 || c == '[' || c == ']' || c == '\\') {
            return false;
        }
    }
    return true;
}

bool IsIdDomain(std::string_view domain)
{
    return domain.size() <= DomainLimit && (IsDotAtom(domain) || IsDomainLiteral(domain));
}

std::string_view DomainOf(std::string_view address)
{
    address = BareAddress(address);
    std::size_t at = address.rfind('@');
    // Without an '@' the domain is empty, which IsIdDomain refuses, so the fallback is tried.
    return at == std::string_view::npos ? std::string_view() : address.substr(at + 1);
}

}  // namespace

std::string_view MessageIdDomain(std::string_view senderAddress, std::string_view fallback)
{
    std::string_view domain = DomainOf(senderAddress);
    if (IsIdDomain(domain)) {
        return domain;
    }
    // The result is a view into one of the arguments or a literal, so it must not outlive the text
    // passed in.
    return IsIdDomain(fallback) ? fallback : "localhost";
}

std::string FormatMessageId(std::int64_t when, const unsigned char (&random)[MessageIdRandomBytes],
                            std::string_view domain)
{
    CalendarTime time = UtcCalendarTime(when);
    char stamp[48];
    std::snprintf(stamp, sizeof stamp, "<%04lld%02d%02d%02d%02d%02d.", static_cast<long long>(time.Year), time.Month,
                  time.Day, time.Hour, time.Minute, time.Second);
    std::string id = stamp;
    for (unsigned char byte : random) {
        // The high half goes first and leading zeros stay, so 0x0F gives "0f" and 16 bytes give 32
        // digits.
        id += "0123456789abcdef"[byte >> 4];
        id += "0123456789abcdef"[byte & 15];
    }
    id += '@';
    id += domain;
    id += '>';
    return id;
}

bool NewMessageId(std::time_t now, std::string_view senderAddress, std::string_view fallbackDomain, std::string& id)
{
    unsigned char random[MessageIdRandomBytes];
    // On failure id keeps the value it had.
    if (!FillRandom(random, sizeof random)) {
        return false;
    }
    id = FormatMessageId(static_cast<std::int64_t>(now), random, MessageIdDomain(senderAddress, fallbackDomain));
    return true;
}
