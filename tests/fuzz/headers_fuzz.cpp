// The message header: Subject, From and To from fields of the input, as the
// arguments would give them (no CR or LF, within the limits the argument
// checks set), and the whole header around them. Every line ends in CR LF,
// none is longer than 998 bytes or begins with a period, each header folds
// at its blanks to 78 bytes (76 with encoded-words) where it can, and
// unfolding it, and decoding its encoded-words, gives back what went in.
// The address list and the mailboxes are views into their text.
//
// Input: a byte for the character set, one for the body's encoding, four for
// the date, one for its zone, sixteen random bytes for the Message-ID; then
// the subject, the sender and the recipients, separated by LF.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/base64.h"
#include "fuzz_check.h"
#include "message/addresses.h"
#include "message/date.h"
#include "message/encoded_words.h"
#include "message/headers.h"
#include "message/message_id.h"
#include "smtp/dialogue.h"

namespace {

constexpr std::string_view Charsets[] = {"UTF-8", "ISO-8859-1", "Shift_JIS", "GBK", "windows-1252"};

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool Inside(std::string_view part, std::string_view whole)
{
    return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

// Where a header line may be folded: before the first blank of a run that
// has a byte other than a blank before it and after it, but not between the
// field name and the first word (a line of the name alone would read back
// with a blank in front of the text).
std::vector<std::size_t> FoldPlaces(std::string_view line)
{
    std::vector<std::size_t> places;
    for (std::size_t i = 1; i < line.size(); ++i) {
        if (!IsBlank(line[i]) || IsBlank(line[i - 1])) {
            continue;
        }
        std::size_t end = i;
        while (end < line.size() && IsBlank(line[end])) {
            ++end;
        }
        bool afterName = line[i - 1] == ':' && line.substr(0, i).find_first_of(" \t") == std::string_view::npos;
        if (end < line.size() && !afterName) {
            places.push_back(i);
        }
    }
    return places;
}

// The line folded as the rule says: while what is left is longer than
// limit, a line break at the last place that keeps the line within limit,
// else at the first place after; none when no place is left.
std::string Folded(std::string_view line, std::size_t limit)
{
    std::vector<std::size_t> places = FoldPlaces(line);
    std::string folded;
    std::size_t start = 0;
    while (line.size() - start > limit) {
        std::size_t cut = std::string_view::npos;
        for (std::size_t place : places) {
            if (place > start && place - start <= limit) {
                cut = place;
            } else if (place > start && cut == std::string_view::npos) {
                cut = place;
                break;
            }
        }
        if (cut == std::string_view::npos) {
            break;
        }
        folded.append(line.substr(start, cut - start));
        folded += "\r\n";
        start = cut;
    }
    folded.append(line.substr(start));
    return folded;
}

std::vector<std::string_view> Lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    for (;;) {
        std::size_t end = text.find("\r\n");
        lines.push_back(text.substr(0, end));
        if (end == std::string_view::npos) {
            return lines;
        }
        text.remove_prefix(end + 2);
    }
}

std::size_t LongestLine(std::string_view text)
{
    std::size_t longest = 0;
    for (std::string_view line : Lines(text)) {
        longest = line.size() > longest ? line.size() : longest;
    }
    return longest;
}

std::string Unfolded(std::string_view text)
{
    std::string line;
    for (std::string_view part : Lines(text)) {
        line += part;
    }
    return line;
}

// Header lines: CR LF only between lines, none empty, longer than 998 bytes
// or beginning with a period. In one header every line after the first
// begins with a blank.
void CheckFraming(std::string_view text, bool oneHeader)
{
    std::vector<std::string_view> lines = Lines(text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        FUZZ_CHECK(line.find_first_of("\r\n") == std::string_view::npos);
        FUZZ_CHECK(line.size() <= HeaderLineLimit);
        FUZZ_CHECK(!line.empty() && line.front() != '.');
        FUZZ_CHECK(i == 0 || !oneHeader || IsBlank(line.front()));
    }
}

// Decodes encoded-words separated by single blanks into text; false when the
// words are not that.
bool DecodeWords(std::string_view words, std::string_view charset, std::string& text)
{
    text.clear();
    std::string opening = "=?" + std::string(charset) + "?B?";
    for (;;) {
        std::size_t space = words.find(' ');
        std::string_view word = words.substr(0, space);
        if (word.size() < opening.size() + 2 || word.compare(0, opening.size(), opening) != 0 ||
            word.substr(word.size() - 2) != "?=" || word.size() > EncodedWordLimit) {
            return false;
        }
        std::string bytes;
        if (!DecodeBase64(word.substr(opening.size(), word.size() - opening.size() - 2), bytes) || bytes.empty()) {
            return false;
        }
        text += bytes;
        if (space == std::string_view::npos) {
            return true;
        }
        words.remove_prefix(space + 1);
    }
}

void CheckSubject(std::string_view subject, std::string_view charset)
{
    std::string header = SubjectHeader(subject, charset);
    CheckFraming(header, true);
    if (subject.empty()) {
        FUZZ_CHECK(header == "Subject:");
        return;
    }
    std::string plain = "Subject: " + std::string(subject);
    std::string unfolded = Unfolded(header);
    if (unfolded == plain && !NeedsEncodedWords(subject)) {
        FUZZ_CHECK(header == Folded(plain, HeaderFoldLimit));
        return;
    }
    // As encoded-words: only when the text cannot stand as it is, or folds
    // to a line that is too long.
    FUZZ_CHECK(NeedsEncodedWords(subject) || LongestLine(Folded(plain, HeaderFoldLimit)) > HeaderLineLimit);
    FUZZ_CHECK(unfolded.compare(0, 9, "Subject: ") == 0);
    std::string decoded;
    FUZZ_CHECK(DecodeWords(std::string_view(unfolded).substr(9), charset, decoded));
    FUZZ_CHECK(decoded == subject);
    FUZZ_CHECK(header == Folded(unfolded, EncodedHeaderFoldLimit));
    FUZZ_CHECK(LongestLine(header) <= EncodedHeaderFoldLimit);
}

// The mailbox read back from its header form: the same name and address.
void CheckMailbox(const Mailbox& mailbox, std::string_view charset, NameForm form)
{
    std::string shown = HeaderMailbox(mailbox, charset, form, EncodedWordLimit);
    if (mailbox.Name.empty()) {
        FUZZ_CHECK(shown == mailbox.Address);
        return;
    }
    Mailbox back = ParseMailbox(shown);
    FUZZ_CHECK(back.Address == mailbox.Address);
    if (form == NameForm::Encoded || NeedsEncodedWords(mailbox.Name)) {
        std::string name;
        FUZZ_CHECK(DecodeWords(back.Name, charset, name));
        FUZZ_CHECK(name == mailbox.Name);
    } else {
        FUZZ_CHECK(back.Name == mailbox.Name);
    }
}

std::string Joined(std::string_view name, const std::vector<Mailbox>& mailboxes, std::string_view charset,
                   NameForm form)
{
    std::string line(name);
    line += ':';
    for (std::size_t i = 0; i < mailboxes.size(); ++i) {
        line += i == 0 ? " " : ", ";
        // The first word has the room left on the line it begins.
        std::size_t room = i == 0 ? EncodedHeaderFoldLimit - line.size() : EncodedWordLimit;
        line += HeaderMailbox(mailboxes[i], charset, form, room);
    }
    return line;
}

bool HoldsEncodedName(const std::vector<Mailbox>& mailboxes, NameForm form)
{
    for (const Mailbox& mailbox : mailboxes) {
        if (!mailbox.Name.empty() && (form == NameForm::Encoded || NeedsEncodedWords(mailbox.Name))) {
            return true;
        }
    }
    return false;
}

void CheckAddresses(std::string_view name, const std::vector<Mailbox>& mailboxes, std::string_view charset)
{
    std::string header = AddressHeader(name, mailboxes, charset);
    CheckFraming(header, true);
    for (const Mailbox& mailbox : mailboxes) {
        CheckMailbox(mailbox, charset, NameForm::AsNeeded);
        CheckMailbox(mailbox, charset, NameForm::Encoded);
    }
    std::string unfolded = Unfolded(header);
    std::string asNeeded = Joined(name, mailboxes, charset, NameForm::AsNeeded);
    NameForm form = NameForm::AsNeeded;
    if (unfolded != asNeeded) {
        // The names go as encoded-words only where the line is too long.
        FUZZ_CHECK(unfolded == Joined(name, mailboxes, charset, NameForm::Encoded));
        FUZZ_CHECK(LongestLine(Folded(asNeeded, HeaderFoldLimit)) > HeaderLineLimit ||
                   LongestLine(Folded(asNeeded, EncodedHeaderFoldLimit)) > HeaderLineLimit);
        form = NameForm::Encoded;
    }
    if (HoldsEncodedName(mailboxes, form)) {
        FUZZ_CHECK(header == Folded(unfolded, EncodedHeaderFoldLimit));
    } else if (unfolded.find("=?") != std::string::npos) {
        // An address that looks like the start of an encoded-word.
        FUZZ_CHECK(header == Folded(unfolded, HeaderFoldLimit) || header == Folded(unfolded, EncodedHeaderFoldLimit));
    } else {
        FUZZ_CHECK(header == Folded(unfolded, HeaderFoldLimit));
    }
}

// The whole header: lines ended by CR LF, the headers in their order, the
// empty line at the end and nowhere else.
void CheckBlock(const HeaderFields& fields)
{
    std::string block = ComposeHeader(fields);
    FUZZ_CHECK(block.size() >= 4 && block.compare(block.size() - 4, 4, "\r\n\r\n") == 0);
    std::string_view text(block);
    text.remove_suffix(4);
    CheckFraming(text, false);
    std::vector<std::string> headers;
    for (std::string_view line : Lines(text)) {
        if (IsBlank(line.front())) {
            headers.back() += "\r\n";
            headers.back() += line;
        } else {
            headers.emplace_back(line);
        }
    }
    std::vector<std::string> expected = {
        Folded("Date: " + std::string(fields.Date), HeaderFoldLimit),
        AddressHeader("From", {fields.From}, fields.Charset),
    };
    if (!fields.To.empty()) {
        expected.push_back(AddressHeader("To", fields.To, fields.Charset));
    }
    expected.push_back(SubjectHeader(fields.Subject, fields.Charset));
    if (!fields.MessageId.empty()) {
        expected.push_back("Message-ID: " + std::string(fields.MessageId));
    }
    expected.push_back("MIME-Version: 1.0");
    expected.push_back("Content-Type: text/plain; charset=" + std::string(fields.Charset));
    const char* names[] = {"7bit", "8bit", "quoted-printable"};
    expected.push_back("Content-Transfer-Encoding: " + std::string(names[static_cast<int>(fields.Encoding)]));
    FUZZ_CHECK(headers == expected);
}

std::vector<std::string_view> Fields(std::string_view text)
{
    std::vector<std::string_view> fields;
    for (;;) {
        std::size_t end = text.find('\n');
        fields.push_back(text.substr(0, end));
        if (end == std::string_view::npos) {
            return fields;
        }
        text.remove_prefix(end + 1);
    }
}

// What the argument checks let through as an envelope address: local part,
// '@', domain, no angle brackets inside, no control bytes, no blanks outside
// a quoted local part, and room in its command line.
bool Usable(const Mailbox& mailbox, std::string_view prefix)
{
    std::string_view address = mailbox.Address;
    if (AddressCommand(prefix, address).size() + 2 > CommandLineLimit) {
        return false;
    }
    if (address.size() >= 2 && address.front() == '<' && address.back() == '>') {
        address = address.substr(1, address.size() - 2);
    }
    std::size_t at = address.rfind('@');
    if (at == std::string_view::npos || at == 0 || at + 1 == address.size()) {
        return false;
    }
    bool quoted = address.front() == '"';
    for (char c : address) {
        unsigned char byte = static_cast<unsigned char>(c);
        if (c == '<' || c == '>' || byte < 0x20 || byte == 0x7f || (!quoted && IsBlank(c))) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    constexpr std::size_t Head = 23;
    if (size < Head) {
        return 0;
    }
    std::string_view charset = Charsets[data[0] % (sizeof Charsets / sizeof Charsets[0])];
    BodyEncoding encoding = static_cast<BodyEncoding>(data[1] % 3);
    std::int64_t when = static_cast<std::int64_t>(data[2]) << 24 | data[3] << 16 | data[4] << 8 | data[5];
    long offset = (static_cast<long>(data[6]) - 128) * 15 * 60;
    unsigned char random[MessageIdRandomBytes];
    for (std::size_t i = 0; i < MessageIdRandomBytes; ++i) {
        random[i] = data[7 + i];
    }
    std::string_view text(reinterpret_cast<const char*>(data + Head), size - Head);
    if (text.find('\r') != std::string_view::npos) {
        return 0;  // the argument checks refuse line breaks
    }
    std::vector<std::string_view> fields = Fields(text);
    std::string_view subject = fields[0];
    std::string_view from = fields.size() > 1 ? fields[1] : "me@example.com";
    std::string_view to = fields.size() > 2 ? fields[2] : "";

    if (SubjectLine(subject).size() <= HeaderLineLimit) {
        CheckSubject(subject, charset);
    }

    // The views stay inside what they were taken from.
    Mailbox sender = ParseMailbox(from);
    FUZZ_CHECK(Inside(sender.Address, from));
    std::vector<Mailbox> recipients;
    bool usable = Usable(sender, "MAIL FROM:");
    for (std::string_view entry : SplitAddressList(to)) {
        FUZZ_CHECK(Inside(entry, to));
        FUZZ_CHECK(!entry.empty() && !IsBlank(entry.front()) && !IsBlank(entry.back()));
        Mailbox recipient = ParseMailbox(entry);
        FUZZ_CHECK(Inside(recipient.Address, entry));
        usable = usable && Usable(recipient, "RCPT TO:");
        recipients.push_back(recipient);
    }
    if (!usable) {
        return 0;
    }

    CheckAddresses("From", {sender}, charset);
    if (!recipients.empty()) {
        CheckAddresses("To", recipients, charset);
    }
    if (SubjectLine(subject).size() > HeaderLineLimit) {
        return 0;
    }
    std::string date = FormatDate(when, offset);
    std::string id = FormatMessageId(when, random, MessageIdDomain(sender.Address, "fakehost"));
    HeaderFields header{date, sender, recipients, subject, data[1] & 0x80 ? std::string_view() : id, charset,
                        encoding, {}, {}, {}, {}, {}, false, {}};
    CheckBlock(header);
    return 0;
}
