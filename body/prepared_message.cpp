#include "body/prepared_message.h"

#include <cstring>
#include <ctime>

#include "body/body_sources.h"
#include "common/ascii.h"
#include "common/options.h"
#include "common/run_end.h"
#include "message/date.h"
#include "message/headers.h"
#include "message/message_id.h"
#include "message/prepared_header.h"
#include "platform/charset.h"
#include "platform/console.h"
#include "platform/input_file.h"
#include "smtp/commands.h"
#include "smtp/connection.h"
#include "smtp/line_sender.h"
#include "smtp/transcript.h"

namespace {

// Where the message comes from: a regular file (named, or standard input
// when it is one), or standard input as a stream.
struct MessageSource {
    bool IsFile;
    InputFile File;
    std::string Shown;  // as "Cannot read message ...!" names it
};

MessageSource Source;
// The header as it was read, and behind it the body's first bytes.
std::string Held;
std::size_t HeaderLength;
PreparedHeader Header;
bool NulRefused;

// Bytes read at once: as much as one read over TLS takes, and room for a
// line cut by the end of the last read in front of them.
constexpr std::size_t ReadSize = TlsBufferUse;
char Block[ReadSize + LineLimit];
std::size_t Filled;
// A line of one period has ended the message: nothing more is read.
bool DotLineMet;

constexpr std::string_view NulRefusal = "The message holds a NUL byte!";
constexpr std::string_view LongLineRefusal = "The message holds a line longer than 998 bytes!";
constexpr std::string_view EightBitRefusal = "Server Error: the server does not take 8-bit text!";

[[noreturn]] void FailOpening()
{
    FailRun("Cannot read message " + Source.Shown + "!", ExitNoInput);
}

void OpenSource(const std::string& path)
{
    Source.Shown = path == "-" ? std::string("from standard input") : WithControlsShown(path);
    if (path == "-") {
        Source.IsFile = StandardInputAsFile(Source.File);
        return;
    }
    if (OpenInputFile(path, Source.File) != FileOpening::Opened) {
        FailOpening();
    }
    Source.IsFile = true;
}

// Reads at most size bytes; 0 at the end, -1 when a read failed.
long ReadSource(char* into, std::size_t size)
{
    if (Source.IsFile) {
        return ReadInputFile(Source.File, into, size);
    }
    for (;;) {
        long got = ReadStandardInput(into, size);
        if (got != InputWouldWait) {
            return got;
        }
        WaitForStandardInput();
    }
}

// Appends one read to Held; false at the end of the message.
bool ReadMore()
{
    std::size_t before = Held.size();
    Held.resize(before + ReadSize);
    long got = ReadSource(&Held[before], ReadSize);
    if (got < 0) {
        FailOpening();
    }
    Held.resize(before + static_cast<std::size_t>(got));
    return got > 0;
}

void ReadHeader()
{
    for (;;) {
        HeaderLength = PreparedHeaderEnd(Held);
        if (HeaderLength != std::string::npos && HeaderLength <= PreparedHeaderLimit) {
            return;
        }
        if (Held.size() > PreparedHeaderLimit) {
            FailRun("The message's header is longer than 1 MiB!", ExitDataError);
        }
        if (!ReadMore()) {
            FailRun("The message's header has no empty line after it!", ExitDataError);
        }
    }
}

bool HoldsEightBit(const char* data, std::size_t size)
{
    unsigned char any = 0;
    for (std::size_t i = 0; i < size; ++i) {
        any |= static_cast<unsigned char>(data[i]);
    }
    return (any & 0x80) != 0;
}

// The faults that a look ahead finds in the body's bytes: a line over
// TextLineLimit (its CR LF, or a lone CR or LF, ends it), a NUL, and
// whether a byte over 127 was met.
struct BodyScan {
    std::size_t Column;  // bytes of the current line so far
    bool LongLine;
    bool Nul;
    bool EightBit;
    bool DotLine;  // a line of one period ended the message (sendmail without -i)
};

// Whether a line that holds only a period ends the message.
bool DotEndsMessage()
{
    return Options().DotEndsMessage;
}

bool IsDotLine(const char* line, const char* end)
{
    std::ptrdiff_t left = end - line;
    return left >= 2 && line[0] == '.' && (line[1] == '\n' || (left >= 3 && line[1] == '\r' && line[2] == '\n'));
}

// The bytes in front of a line of one period, where one ends the message.
std::size_t BeforeDotLine(BodyScan& scan, const char* data, std::size_t size)
{
    if (!DotEndsMessage()) {
        return size;
    }
    const char* end = data + size;
    const char* line = scan.Column == 0 ? data : nullptr;
    const char* at = data;
    while (at < end) {
        if (line != nullptr && IsDotLine(line, end)) {
            scan.DotLine = true;
            return static_cast<std::size_t>(line - data);
        }
        const char* lf = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
        if (lf == nullptr) {
            break;
        }
        at = lf + 1;
        line = at;
    }
    return size;
}

// The last LF in front of which the current line and all lines after it are
// short enough for certain (each ends within TextLineLimit bytes of its
// start); nullptr when there is none. One look back from the end of the
// reach takes as many lines as fit in it.
const char* LastShortLineEnd(const BodyScan& scan, const char* data, const char* end)
{
    if (scan.Column > TextLineLimit) {
        return nullptr;
    }
    std::size_t reach = TextLineLimit + 1 - scan.Column;
    std::size_t size = static_cast<std::size_t>(end - data);
    std::size_t lf = std::string_view(data, size < reach ? size : reach).rfind('\n');
    return lf == std::string_view::npos ? nullptr : data + lf;
}

void ScanBody(BodyScan& scan, const char* data, std::size_t size)
{
    if (scan.DotLine) {
        return;
    }
    size = BeforeDotLine(scan, data, size);
    scan.Nul = scan.Nul || std::memchr(data, '\0', size) != nullptr;
    scan.EightBit = scan.EightBit || HoldsEightBit(data, size);
    const char* end = data + size;
    while (data < end) {
        const char* shortEnd = LastShortLineEnd(scan, data, end);
        if (shortEnd != nullptr) {
            scan.Column = 0;
            data = shortEnd + 1;
            continue;
        }
        const char* lf = static_cast<const char*>(std::memchr(data, '\n', static_cast<std::size_t>(end - data)));
        const char* stop = lf == nullptr ? end : lf;
        std::size_t length = static_cast<std::size_t>(stop - data);
        if (scan.Column + length > TextLineLimit + 1) {
            // Only a lone CR makes such a run of bytes lines short enough.
            for (const char* at = data; at < stop; ++at) {
                scan.Column = *at == '\r' ? 0 : scan.Column + 1;
                scan.LongLine = scan.LongLine || scan.Column > TextLineLimit;
            }
        } else {
            scan.Column += length;
            bool endsInCr = length > 0 && stop[-1] == '\r';
            scan.LongLine = scan.LongLine || (lf != nullptr && scan.Column - (endsInCr ? 1 : 0) > TextLineLimit);
        }
        if (lf != nullptr) {
            scan.Column = 0;
        }
        data = stop + (lf != nullptr ? 1 : 0);
    }
}

// The body's faults where they can be seen before anything is opened: in a
// regular file to its end, in a stream as far as one more read goes.
// Returns whether the whole message was looked at.
bool LookAhead(ConnectionState& state, BodyScan& scan)
{
    bool whole = true;
    if (Source.IsFile) {
        // Nothing is queued before the connection is opened: the queue's
        // first pages, which the run uses anyway, take the file's bytes.
        std::uint64_t offset = 0;
        for (;;) {
            long got = PeekInputFile(Source.File, offset, state.Output, TlsBufferUse);
            if (got < 0) {
                FailOpening();
            }
            if (got == 0 || scan.DotLine) {
                break;
            }
            ScanBody(scan, state.Output, static_cast<std::size_t>(got));
            offset += static_cast<std::uint64_t>(got);
        }
    } else if (Held.size() - HeaderLength < ReadSize) {
        whole = !ReadMore();
    } else {
        whole = false;
    }
    return whole;
}

void CheckBodyAhead(ConnectionState& state, PreparedMessageFacts& facts)
{
    BodyScan scan{};
    std::string_view ahead = std::string_view(Held).substr(HeaderLength);
    ScanBody(scan, ahead.data(), ahead.size());
    std::size_t before = Held.size();
    bool whole = LookAhead(state, scan);
    ahead = std::string_view(Held).substr(before);
    ScanBody(scan, ahead.data(), ahead.size());
    whole = whole || scan.DotLine;
    if (whole && scan.Column > TextLineLimit) {
        scan.LongLine = true;
    }
    if (scan.LongLine) {
        FailRun(LongLineRefusal, ExitDataError);
    }
    if (NulRefused && scan.Nul) {
        FailRun(NulRefusal, ExitDataError);
    }
    if (scan.EightBit || Header.EightBit) {
        facts.EightBit = EightBitText::Some;
    } else {
        facts.EightBit = whole ? EightBitText::None : EightBitText::Unknown;
    }
}

void ReadRecipients(PreparedMessageFacts& facts)
{
    std::string refusal;
    for (std::string_view name : {"To", "Cc", "Bcc"}) {
        if (!PreparedFieldAddresses(Header, name, facts.Recipients, refusal)) {
            FailRun(refusal, ExitDataError);
        }
    }
}

// The mailbox of a From that is added: the sender's, or the one the
// configuration and -F give.
Mailbox AddedFrom(const ConnectionState& state)
{
    const CommandOptions& options = Options();
    Mailbox from = state.Addresses->From;
    if (!options.AddedFromAddress.empty()) {
        from.Address = options.AddedFromAddress;
    }
    if (!options.AddedFromName.empty()) {
        from.Name = options.AddedFromName;
    }
    return from;
}

// The From field as the rule has it: empty where it stays as it came.
std::string RuledFromField()
{
    const CommandOptions& options = Options();
    const PreparedField* field = FindPreparedField(Header, "From");
    if (options.FromRule == FromFieldRule::Keep || options.AddedFromAddress.empty() || field == nullptr) {
        return std::string();
    }
    std::string name;
    std::string address;
    ReadFromField(*field, name, address);
    if (options.FromRule == FromFieldRule::Fill && address.find('@') != std::string::npos) {
        return std::string();
    }
    return AddressHeader("From", {Mailbox{name, options.AddedFromAddress}}, TextCharset());
}

// Date, From and Message-ID where the header lacks them, made as the
// composed message's are.
std::vector<std::string> AddedFields(const ConnectionState& state)
{
    std::vector<std::string> added;
    std::time_t now = std::time(nullptr);
    if (!HasPreparedField(Header, "Date")) {
        added.push_back(FoldHeaderLine("Date: " + LocalDate(now), HeaderFoldLimit));
    }
    if (!HasPreparedField(Header, "From")) {
        added.push_back(AddressHeader("From", {AddedFrom(state)}, TextCharset()));
    }
    std::string messageId;
    if (!HasPreparedField(Header, "Message-ID") &&
        NewMessageId(now, state.Addresses->From.Address, HeloName(state), messageId)) {
        added.push_back("Message-ID: " + messageId);
    }
    return added;
}

// A read's bytes, looked at for what the look ahead could not see.
void WatchRead(ConnectionState& state, const char* data, std::size_t size)
{
    if (NulRefused && std::memchr(data, '\0', size) != nullptr) {
        FailConnection(state, NulRefusal, ExitDataError);
    }
    bool eightBitRefused = state.Mode != ServerMode::Classic && (state.Extensions & Offers8BitMime) == 0;
    if (eightBitRefused && HoldsEightBit(data, size)) {
        FailConnection(state, EightBitRefusal, ExitUnavailable);
    }
}

// One line the general way: its CR LF, lone CRs and lone LF as line ends,
// each part dot-stuffed by SendTextLine.
void SendGeneralLine(ConnectionState& state, std::string_view line)
{
    // A line with no CR in it (in a body, most often one that begins with a
    // period) is one line: its bytes go on as they are.
    if (!state.Transcript.InHeader && std::memchr(line.data(), '\r', line.size()) == nullptr) {
        if (line.size() > TextLineLimit) {
            FailConnection(state, LongLineRefusal, ExitDataError);
        }
        AppendText(state, line);
        EndTextLine(state);
        return;
    }
    std::size_t longest = 0;
    std::size_t column = 0;
    for (char byte : line) {
        column = byte == '\r' ? 0 : column + 1;
        longest = column > longest ? column : longest;
    }
    if (longest > TextLineLimit) {
        FailConnection(state, LongLineRefusal, ExitDataError);
    }
    SendTextLine(state, line);
}

// Sends the whole lines in Block; what is left (the start of a line cut by
// the end of the read, not ended yet) moves to its front. At the end of the
// message that last line goes too, with a line end of its own.
void SendBlockLines(ConnectionState& state, bool atEnd)
{
    std::size_t at = 0;
    while (at < Filled) {
        const char* data = Block + at;
        std::size_t size = Filled - at;
        std::size_t taken = QueueReadyLines(state, data, size, true);
        if (taken > 0) {
            at += taken;
            continue;
        }
        const char* lf = static_cast<const char*>(std::memchr(data, '\n', size));
        if (lf == nullptr && !atEnd) {
            break;
        }
        std::size_t length = lf == nullptr ? size : static_cast<std::size_t>(lf - data);
        std::string_view line(data, length);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (line == "." && DotEndsMessage()) {
            DotLineMet = true;
            Filled = 0;
            return;
        }
        SendGeneralLine(state, line);
        at += length + (lf != nullptr ? 1 : 0);
    }
    std::memmove(Block, Block + at, Filled - at);
    Filled -= at;
    // A line that has not ended and is too long already.
    if (Filled > TextLineLimit + 1 && std::memchr(Block, '\r', Filled) == nullptr) {
        FailConnection(state, LongLineRefusal, ExitDataError);
    }
    if (Filled > TextLineLimit + 1) {
        // Its lone CRs end lines: those go, the last CR kept should its LF come next.
        std::size_t lastCr = std::string_view(Block, Filled - 1).rfind('\r');
        std::string_view before(Block, lastCr == std::string_view::npos ? 0 : lastCr);
        SendGeneralLine(state, before);
        std::size_t taken = before.size() + 1;
        std::memmove(Block, Block + taken, Filled - taken);
        Filled -= taken;
        if (Filled > TextLineLimit + 1) {
            FailConnection(state, LongLineRefusal, ExitDataError);
        }
    }
}

void SendHeldBody(ConnectionState& state)
{
    std::string_view held = std::string_view(Held).substr(HeaderLength);
    while (!held.empty() && !DotLineMet) {
        std::size_t take = sizeof Block - Filled < held.size() ? sizeof Block - Filled : held.size();
        std::memcpy(Block + Filled, held.data(), take);
        Filled += take;
        held.remove_prefix(take);
        SendBlockLines(state, false);
    }
}

}  // namespace

void OpenPreparedMessage(ConnectionState& state, const std::string& path, bool readRecipients,
                         PreparedMessageFacts& facts)
{
    NulRefused = state.Mode != ServerMode::Classic;
    // The header's fields view Held: it never moves, whatever is read into
    // it (the header, one read past its limit, and one read ahead).
    Held.reserve(PreparedHeaderLimit + 2 * ReadSize);
    OpenSource(path);
    ReadHeader();
    std::string refusal;
    if (!ReadPreparedHeader(std::string_view(Held).substr(0, HeaderLength), TextLineLimit, NulRefused, Header,
                            refusal)) {
        FailRun(refusal, ExitDataError);
    }
    facts.NeedsUtf8 = PreparedHeaderNeedsUtf8(Header);
    if (readRecipients) {
        ReadRecipients(facts);
    }
    CheckBodyAhead(state, facts);
    // The whole message, its header too, is the body here.
    state.BodySizeKnown = Source.IsFile;
    state.BodyInputBytes = Source.IsFile ? Source.File.Size : 0;
    if (state.Progress.Possible) {
        // A file's size holds what was read of it already.
        state.Progress.ExpectedKnown = Source.IsFile;
        state.Progress.ExpectedBytes = Source.IsFile ? Source.File.Size : Held.size();
    }
}

void SendPreparedMessage(ConnectionState& state)
{
    BeginMessageHeader(state);
    std::string header = PreparedHeaderText(Header, AddedFields(state), RuledFromField());
    // The header ends in CR LF CR LF; every line but the last gets its end here.
    SendTextLine(state, std::string_view(header).substr(0, header.size() - 2));
    BeginMessageBody(state);
    Filled = 0;
    SendHeldBody(state);
    while (!DotLineMet) {
        long got = ReadSource(Block + Filled, sizeof Block - Filled);
        if (got < 0) {
            FailConnection(state, "Client Error: failed in the middle of reading the message!", ExitIoError);
        }
        if (got == 0) {
            break;
        }
        WatchRead(state, Block + Filled, static_cast<std::size_t>(got));
        Filled += static_cast<std::size_t>(got);
        SendBlockLines(state, false);
    }
    if (!DotLineMet) {
        SendBlockLines(state, true);
    }
}
