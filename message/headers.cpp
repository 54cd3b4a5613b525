#include "message/headers.h"

#include "common/ascii.h"
#include "message/encoded_words.h"
#include "message/mime.h"

namespace {

// The CR LF pairs are not counted, and text without one is measured as a single line.
std::size_t LongestLine(std::string_view text)
{
    std::size_t longest = 0;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find("\r\n", start);
        std::size_t length = (end == std::string_view::npos ? text.size() : end) - start;
        longest = length > longest ? length : longest;
        if (end == std::string_view::npos) {
            return longest;
        }
        start = end + 2;
    }
}

// The room for the first encoded-word of the mailbox that follows line,
// the index'th of its header. The first stays on the line of the field
// name, behind "NAME: "; a later one may go to a line of its own, behind
// the blank that the fold leaves in front of it.
std::size_t FirstWordRoom(std::string_view line, std::size_t index)
{
    // Behind "From: " the first word gets 76 - 6 = 70 bytes, a later one 75. At index 0 the line
    // must not be longer than 76 bytes, since the subtraction is unsigned; the names ComposeHeader
    // passes are far shorter.
    return index == 0 ? EncodedHeaderFoldLimit - line.size() : EncodedHeaderFoldLimit - 1;
}

std::string FoldedAddresses(std::string_view name, const std::vector<Mailbox>& mailboxes, std::string_view charset,
                            NameForm form)
{
    std::string line(name);
    line += ':';
    for (std::size_t i = 0; i < mailboxes.size(); ++i) {
        line += i == 0 ? " " : ", ";
        line += HeaderMailbox(mailboxes[i], charset, form, FirstWordRoom(line, i));
    }
    // The finished line is searched, so one encoded name is enough to put the whole header under
    // the narrower limit.
    bool encoded = line.find("=?") != std::string::npos;
    return FoldHeaderLine(line, encoded ? EncodedHeaderFoldLimit : HeaderFoldLimit);
}

const char* EncodingName(BodyEncoding encoding)
{
    switch (encoding) {
    case BodyEncoding::SevenBit: return "7bit";
    case BodyEncoding::EightBit: return "8bit";
    case BodyEncoding::QuotedPrintable: return "quoted-printable";
    }
    return "8bit";
}

void AppendHeader(std::string& block, std::string_view folded)
{
    block += folded;
    block += "\r\n";
}

}  // namespace

std::string TextHeader(std::string_view name, std::string_view text, std::string_view charset)
{
    std::string line(name);
    line += ':';
    if (text.empty()) {
        return line;
    }
    line += ' ';
    if (!NeedsEncodedWords(text)) {
        std::string folded = FoldHeaderLine(line + std::string(text), HeaderFoldLimit);
        // A single word of 1000 bytes has no blank to fold at; it fails this test and is encoded
        // although it is plain ASCII.
        if (LongestLine(folded) <= HeaderLineLimit) {
            return folded;
        }
    }
    // line still holds just the name, colon and blank, because the plain attempt folded a copy.
    // "Subject: " leaves 76 - 9 = 67; a name that fills the line gives 0, which AppendEncodedWords
    // answers with a first word of full length.
    std::size_t room = line.size() < EncodedHeaderFoldLimit ? EncodedHeaderFoldLimit - line.size() : 0;
    AppendEncodedWords(line, text, charset, room);
    return FoldHeaderLine(line, EncodedHeaderFoldLimit);
}

std::string SubjectHeader(std::string_view subject, std::string_view charset)
{
    return TextHeader("Subject", subject, charset);
}

std::size_t LongestHeaderLine(std::string_view folded)
{
    return LongestLine(folded);
}

bool IsFieldName(std::string_view name)
{
    for (char byte : name) {
        // Bytes from 0x80 up are refused whether char is signed or not: they are either negative,
        // so below 33, or above 126.
        if (byte < 33 || byte > 126 || byte == ':') {
            return false;
        }
    }
    return !name.empty();
}

bool IsComposedHeaderName(std::string_view name)
{
    constexpr std::string_view Written[] = {"Date", "From", "Reply-To", "To", "Cc", "Bcc", "Subject",
                                            "Message-ID", "MIME-Version"};
    for (std::string_view written : Written) {
        if (SameIgnoringCase(name, written)) {
            return true;
        }
    }
    constexpr std::string_view Content = "Content-";
    // The bare prefix "Content-" matches too, while a shorter name such as "Content" does not.
    return name.size() >= Content.size() && SameIgnoringCase(name.substr(0, Content.size()), Content);
}

std::string AddressHeader(std::string_view name, const std::vector<Mailbox>& mailboxes, std::string_view charset)
{
    std::string folded = FoldedAddresses(name, mailboxes, charset, NameForm::AsNeeded);
    if (LongestLine(folded) <= HeaderLineLimit) {
        return folded;
    }
    // The second result is returned unmeasured: an address that is itself too long can't be
    // shortened by encoding names.
    return FoldedAddresses(name, mailboxes, charset, NameForm::Encoded);
}

std::string ComposeHeader(const HeaderFields& fields)
{
    std::string block;
    AppendHeader(block, FoldHeaderLine("Date: " + std::string(fields.Date), HeaderFoldLimit));
    AppendHeader(block, AddressHeader("From", {fields.From}, fields.Charset));
    if (!fields.ReplyTo.empty()) {
        AppendHeader(block, AddressHeader("Reply-To", fields.ReplyTo, fields.Charset));
    }
    if (!fields.To.empty()) {
        AppendHeader(block, AddressHeader("To", fields.To, fields.Charset));
    }
    if (!fields.Cc.empty()) {
        AppendHeader(block, AddressHeader("Cc", fields.Cc, fields.Charset));
    }
    AppendHeader(block, SubjectHeader(fields.Subject, fields.Charset));
    if (!fields.MessageId.empty()) {
        AppendHeader(block, "Message-ID: " + std::string(fields.MessageId));
    }
    for (const HeaderOption& extra : fields.Extra) {
        AppendHeader(block, TextHeader(extra.Name, extra.Value, fields.Charset));
    }
    std::string_view partCharset = fields.TextPartCharset.empty() ? fields.Charset : fields.TextPartCharset;
    bool eightBit = fields.Encoding == BodyEncoding::EightBit || fields.HtmlEightBit;
    if (!fields.Boundary.empty()) {
        block += MultipartHeaders("mixed", fields.Boundary, eightBit);
        block += "\r\n";
        if (fields.Alternative.empty()) {
            block += TextPartStart(fields.Boundary, partCharset, EncodingName(fields.Encoding));
            return block;
        }
        block += "--" + std::string(fields.Boundary) + "\r\n";
        block += MultipartPartHeader("alternative", fields.Alternative, std::string_view(), eightBit);
    } else if (!fields.Alternative.empty()) {
        block += MultipartHeaders("alternative", fields.Alternative, eightBit);
        block += "\r\n";
    }
    if (!fields.Alternative.empty()) {
        block += TextPartStart(fields.Alternative, partCharset, EncodingName(fields.Encoding));
        return block;
    }
    AppendHeader(block, "MIME-Version: 1.0");
    AppendHeader(block, "Content-Type: text/plain; charset=" + std::string(fields.Charset));
    AppendHeader(block, "Content-Transfer-Encoding: " + std::string(EncodingName(fields.Encoding)));
    block += "\r\n";
    return block;
}
