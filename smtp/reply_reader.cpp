/*
 * Assembles one SMTP reply from bytes that may arrive cut anywhere, with all progress kept in
 * ReplyState between calls. BeginReply clears it, then TakeReplyBytes gathers a line up to its LF,
 * and EndReplyLine reads the code, decides whether the reply is over and hands later lines to the
 * keyword tables. The last two functions make server text fit to print.
 */
#include "smtp/reply_reader.h"

#include <cstring>
#include <string_view>

#include "common/ascii.h"
#include "smtp/secret_echo.h"

namespace {

bool IsDigit(char byte)
{
    return byte >= '0' && byte <= '9';
}

struct Keyword {
    std::string_view Name;
    unsigned Bit;
};

constexpr Keyword Extensions[] = {
    {"starttls", OffersStartTls}, {"auth", OffersAuth},   {"8bitmime", Offers8BitMime},
    {"smtputf8", OffersSmtpUtf8}, {"size", OffersSize},   {"pipelining", OffersPipelining},
    {"chunking", OffersChunking}, {"dsn", OffersDsn},     {"requiretls", OffersRequireTls},
};

constexpr Keyword Mechanisms[] = {
    {"plain", OffersAuthPlain},
    {"login", OffersAuthLogin},
    {"xoauth2", OffersAuthXOAuth2},
    {"oauthbearer", OffersAuthOAuthBearer},
    {"external", OffersAuthExternal},
};

// An unknown or empty word gives 0, which callers can OR into Offers without effect.
unsigned BitOf(std::string_view word, const Keyword* table, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        if (SameIgnoringCase(word, table[i].Name)) {
            return table[i].Bit;
        }
    }
    return 0;
}

// The next word of text from at on, words separated by blanks (and, after
// an old-style "AUTH=", by the equals sign).
std::string_view NextWord(std::string_view text, std::size_t& at)
{
    while (at < text.size() && (text[at] == ' ' || text[at] == '=')) {
        ++at;
    }
    std::size_t start = at;
    while (at < text.size() && text[at] != ' ' && text[at] != '=') {
        ++at;
    }
    return text.substr(start, at - start);
}

// SIZE's number: digits alone, else none (0); one too large for the count
// is as good as no limit.
unsigned long long SizeNumber(std::string_view word)
{
    unsigned long long number = 0;
    for (char byte : word) {
        // Checked before multiplying, so that number * 10 + 9 still fits. With 64 bits,
        // 1844674407370955160 may take another digit and 1844674407370955161 may not.
        if (!IsDigit(byte) || number > (~0ull - 9) / 10) {
            return 0;
        }
        number = number * 10 + static_cast<unsigned>(byte - '0');
    }
    return number;
}

// An EHLO line after the first: a keyword, then its parameters.
void TakeKeywordLine(ReplyState& reply, std::string_view text)
{
    std::size_t at = 0;
    unsigned bit = BitOf(NextWord(text, at), Extensions, sizeof Extensions / sizeof Extensions[0]);
    reply.Offers |= bit;
    if (bit == OffersSize) {
        reply.SizeLimit = SizeNumber(NextWord(text, at));
    }
    if (bit != OffersAuth) {
        return;
    }
    // NextWord left at on the separator after the keyword, so one byte is skipped: "AUTH PLAIN
    // LOGIN" keeps "PLAIN LOGIN". A bare "AUTH" gives an empty list.
    std::string_view mechanisms = text.substr(at < text.size() ? at + 1 : at);
    // The copy is cut to its array and replaced by a later AUTH line, while the loop below reads
    // the whole text and its bits add up over the lines.
    std::size_t keep = mechanisms.size() < sizeof reply.AuthOffered ? mechanisms.size() : sizeof reply.AuthOffered;
    std::memcpy(reply.AuthOffered, mechanisms.data(), keep);
    reply.AuthOfferedLength = keep;
    for (std::string_view word = NextWord(text, at); !word.empty(); word = NextWord(text, at)) {
        reply.Offers |= BitOf(word, Mechanisms, sizeof Mechanisms / sizeof Mechanisms[0]);
    }
}

// Looks at the line just ended (in LastLine).
void EndReplyLine(ReplyState& reply)
{
    const char* line = reply.LastLine;
    std::size_t length = reply.LastLineLength;
    bool coded = length >= 3 && IsDigit(line[0]) && IsDigit(line[1]) && IsDigit(line[2]);
    if (!coded || (length > 3 && line[3] != ' ' && line[3] != '-')) {
        reply.Malformed = true;
        // Ends the loop in TakeReplyBytes; Code stays what an earlier line made it, or 0.
        reply.Complete = true;
        return;
    }
    reply.Code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
    // "250" and "250 OK" end the reply, "250-SIZE" does not.
    reply.Complete = length == 3 || line[3] == ' ';
    if (++reply.Lines > 1 && length > 4) {
        TakeKeywordLine(reply, std::string_view(line + 4, length - 4));
    }
}

}  // namespace

void BeginReply(ReplyState& reply)
{
    // This clears StopAtEachLine too, so it has to be set after this call.
    std::memset(&reply, 0, sizeof reply);
}

std::size_t TakeReplyBytes(ReplyState& reply, const char* data, std::size_t length)
{
    std::size_t taken = 0;
    while (taken < length && !reply.Complete) {
        char byte = data[taken++];
        if (byte != '\n') {
            // Bytes over the limit are dropped but still count as taken, so a long line keeps its
            // code and ends at its LF.
            if (reply.LineLength < ReplyLineLimit) {
                reply.Line[reply.LineLength++] = byte;
            }
            continue;
        }
        std::size_t lineLength = reply.LineLength;
        // In a full buffer the last byte held need not be the line's last, so a CR there stays.
        if (lineLength > 0 && lineLength < ReplyLineLimit && reply.Line[lineLength - 1] == '\r') {
            --lineLength;
        }
        std::memcpy(reply.LastLine, reply.Line, lineLength);
        reply.LastLineLength = lineLength;
        reply.LineLength = 0;
        ++reply.LinesEnded;
        EndReplyLine(reply);
        if (reply.StopAtEachLine) {
            break;
        }
    }
    return taken;
}

std::string ShownText(std::string_view text)
{
    std::string shown(text);
    for (char& byte : shown) {
        // Where char is signed, bytes from 0x80 up are negative and the first test catches them;
        // where it is unsigned, the second does.
        if (byte < 0x20 || byte > 0x7e) {
            byte = '?';
        }
    }
    return shown;
}

std::string ShownReplyLine(const ReplyState& reply, const LoginState& login)
{
    // Cut after the echoes are out: a cut could leave too little of one to know.
    std::string line = WithoutSecretEcho(login, std::string_view(reply.LastLine, reply.LastLineLength));
    return ShownText(std::string_view(line).substr(0, ReplyShowLimit));
}
