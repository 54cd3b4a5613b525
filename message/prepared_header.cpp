#include "message/prepared_header.h"

#include "common/ascii.h"
#include "message/address_list.h"
#include "message/headers.h"

namespace {

bool IsBlindCopyField(std::string_view name)
{
    return SameIgnoringCase(name, "Bcc") || SameIgnoringCase(name, "Resent-Bcc");
}

bool IsMailboxField(std::string_view name)
{
    if (name.size() > 7 && SameIgnoringCase(name.substr(0, 7), "Resent-")) {
        name.remove_prefix(7);
    }
    for (std::string_view field : {"From", "Sender", "Reply-To", "To", "Cc", "Bcc"}) {
        if (SameIgnoringCase(name, field)) {
            return true;
        }
    }
    return false;
}

// Takes the next line off text: its end is CR LF, LF, or a lone CR, as the
// message text's lines end on the wire; so a line the wire would break in
// two (a field hidden behind a CR) is read as two here too.
std::string_view TakeHeaderLine(std::string_view& text)
{
    std::size_t end = text.find_first_of("\r\n");
    std::string_view line = text.substr(0, end);
    std::size_t taken = end == std::string_view::npos ? text.size()
                        : text.substr(end, 2) == "\r\n"    ? end + 2
                                                            : end + 1;
    text.remove_prefix(taken);
    return line;
}

// A line that begins a field: a field name, then a colon (blanks between
// the two are the obsolete form of RFC 5322 4.5.8, still met).
bool StartsField(std::string_view line, std::string_view& name)
{
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
        return false;
    }
    name = line.substr(0, colon);
    while (!name.empty() && IsBlank(name.back())) {
        name.remove_suffix(1);
    }
    return IsFieldName(name);
}

std::string Shown(std::string_view name)
{
    return std::string(name.substr(0, 64));
}

}  // namespace

std::size_t PreparedHeaderEnd(std::string_view bytes)
{
    // The header's first line may be the empty one: a message of body alone.
    if (bytes.substr(0, 1) == "\n") {
        return 1;
    }
    if (bytes.substr(0, 2) == "\r\n") {
        return 2;
    }
    for (std::size_t at = bytes.find('\n'); at != std::string_view::npos; at = bytes.find('\n', at + 1)) {
        std::string_view rest = bytes.substr(at + 1);
        if (rest.substr(0, 1) == "\n") {
            return at + 2;
        }
        if (rest.substr(0, 2) == "\r\n") {
            return at + 3;
        }
    }
    return std::string_view::npos;
}

bool ReadPreparedHeader(std::string_view header, std::size_t lineLimit, bool nulRefused, PreparedHeader& fields,
                        std::string& refusal)
{
    fields = PreparedHeader();
    fields.EightBit = HoldsEightBit(header);
    if (nulRefused && header.find('\0') != std::string_view::npos) {
        refusal = "The message's header holds a NUL byte!";
        return false;
    }
    while (!header.empty()) {
        std::string_view line = TakeHeaderLine(header);
        if (line.size() > lineLimit) {
            refusal = "The message's header holds a line longer than " + std::to_string(lineLimit) + " bytes!";
            return false;
        }
        if (line.empty()) {
            break;  // the empty line that ends it
        }
        if (IsBlank(line.front()) && !fields.Fields.empty()) {
            fields.Fields.back().Lines.push_back(line);
            continue;
        }
        std::string_view name;
        if (!StartsField(line, name)) {
            refusal = "The message's header holds a line that is no field!";
            return false;
        }
        fields.Fields.push_back(PreparedField{name, {line}});
    }
    return true;
}

bool HasPreparedField(const PreparedHeader& header, std::string_view name)
{
    return FindPreparedField(header, name) != nullptr;
}

const PreparedField* FindPreparedField(const PreparedHeader& header, std::string_view name)
{
    for (const PreparedField& field : header.Fields) {
        if (SameIgnoringCase(field.Name, name)) {
            return &field;
        }
    }
    return nullptr;
}

std::string UnfoldedValue(const PreparedField& field)
{
    std::string value;
    for (std::string_view line : field.Lines) {
        value += line;
    }
    return value.substr(value.find(':') + 1);
}

bool PreparedFieldAddresses(const PreparedHeader& header, std::string_view name,
                            std::vector<std::string>& addresses, std::string& refusal)
{
    for (const PreparedField& field : header.Fields) {
        if (!SameIgnoringCase(field.Name, name)) {
            continue;
        }
        std::vector<std::string> named;
        if (!ParseAddressList(UnfoldedValue(field), named)) {
            refusal = "The message's " + Shown(field.Name) + " field is not a list of addresses!";
            return false;
        }
        addresses.insert(addresses.end(), named.begin(), named.end());
    }
    return true;
}

bool PreparedHeaderNeedsUtf8(const PreparedHeader& header)
{
    for (const PreparedField& field : header.Fields) {
        if (!IsMailboxField(field.Name)) {
            continue;
        }
        std::string value = UnfoldedValue(field);
        std::vector<std::string> addresses;
        if (!ParseAddressList(value, addresses)) {
            addresses = {value};
        }
        for (const std::string& address : addresses) {
            if (HoldsEightBit(address)) {
                return true;
            }
        }
    }
    return false;
}

namespace {

std::string_view Unquoted(std::string_view text)
{
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
        return text.substr(1, text.size() - 2);
    }
    return text;
}

}  // namespace

void ReadFromField(const PreparedField& field, std::string& name, std::string& address)
{
    std::string value = UnfoldedValue(field);
    std::string_view text = WithoutBlanks(value);
    std::size_t open = text.rfind('<');
    std::size_t close = text.rfind('>');
    if (open != std::string_view::npos && close != std::string_view::npos && close > open) {
        name = std::string(Unquoted(WithoutBlanks(text.substr(0, open))));
        address = std::string(WithoutBlanks(text.substr(open + 1, close - open - 1)));
        return;
    }
    std::size_t comment = text.find('(');
    std::size_t end = text.rfind(')');
    if (comment != std::string_view::npos && end != std::string_view::npos && end > comment) {
        name = std::string(WithoutBlanks(text.substr(comment + 1, end - comment - 1)));
        address = std::string(WithoutBlanks(text.substr(0, comment)));
        return;
    }
    name.clear();
    address = std::string(text);
}

std::string PreparedHeaderText(const PreparedHeader& header, const std::vector<std::string>& added,
                               std::string_view fromLines)
{
    std::string text;
    bool fromWritten = false;
    for (const PreparedField& field : header.Fields) {
        if (IsBlindCopyField(field.Name)) {
            continue;
        }
        if (!fromLines.empty() && SameIgnoringCase(field.Name, "From")) {
            // One From, the given one, where the first stood.
            if (!fromWritten) {
                text += fromLines;
                text += "\r\n";
                fromWritten = true;
            }
            continue;
        }
        for (std::string_view line : field.Lines) {
            text += line;
            text += "\r\n";
        }
    }
    for (const std::string& line : added) {
        text += line;
        text += "\r\n";
    }
    text += "\r\n";
    return text;
}
