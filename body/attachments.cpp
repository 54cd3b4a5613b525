#include "body/attachments.h"

#include <string>
#include <vector>

#include "body/body_sources.h"
#include "body/html_part.h"
#include "common/ascii.h"
#include "common/options.h"
#include "common/run_end.h"
#include "message/base64_lines.h"
#include "message/mime.h"
#include "platform/charset.h"
#include "platform/input_file.h"
#include "platform/media_types.h"
#include "smtp/connection.h"
#include "smtp/line_sender.h"

namespace {

std::vector<FilePart> Attachments;
std::string Boundary;

// Bytes of a file read at once: whole base64 lines, about 64 KiB.
constexpr std::size_t ReadBlock = Base64LineBytes * 1150;
alignas(64) unsigned char ReadBuffer[ReadBlock];

// Reads into ReadBuffer until it is full or the file ends; -1 when a read
// failed.
long FillReadBuffer(InputFile& file)
{
    std::size_t filled = 0;
    while (filled < ReadBlock) {
        long got = ReadInputFile(file, reinterpret_cast<char*>(ReadBuffer) + filled, ReadBlock - filled);
        if (got < 0) {
            return -1;
        }
        if (got == 0) {
            break;
        }
        filled += static_cast<std::size_t>(got);
    }
    return static_cast<long>(filled);
}

// Encodes data straight into the output queue behind the bytes held from
// the reads before, as many whole lines at a time as the queue has room
// for; the bytes behind the last whole line are held for the next read.
void QueueBase64(ConnectionState& state, Base64Held& held, const unsigned char* data, std::size_t size)
{
    while (size > 0) {
        std::size_t room = 0;
        char* queue = QueueRoom(state, Base64WireLine, room);
        std::size_t take = room / Base64WireLine * Base64LineBytes - held.Length;
        take = take < size ? take : size;
        TakeQueued(state, WriteBase64Lines(held, data, take, queue));
        data += take;
        size -= take;
    }
}

// The part's last line: the bytes held, padded.
void QueueLastBase64Line(ConnectionState& state, Base64Held& held)
{
    std::size_t room = 0;
    char* queue = QueueRoom(state, Base64WireLine, room);
    TakeQueued(state, EndBase64Lines(held, queue));
}

// Whether a file that gave fewer bytes than its size said has shrunk: its
// size is smaller now (or cannot be told). A file of /sys or /proc, or of
// some network file systems, gives fewer and keeps its size.
bool Shrank(const InputFile& file, std::uint64_t read)
{
    std::uint64_t now = 0;
    return read < file.Size && (!InputFileSizeNow(file, now) || now < file.Size);
}

[[noreturn]] void FailReading(ConnectionState& state, const FilePart& attachment)
{
    FailConnection(state, "Client Error: failed in the middle of reading " + std::string(attachment.Noun) + " " +
                              WithControlsShown(attachment.Path) + "!",
                   ExitIoError);
}

}  // namespace

std::string MediaTypeOf(std::string_view fileName)
{
    std::string extension = FileExtension(fileName);
    std::string type;
    if (extension.empty() || !SystemMediaType(extension, type) || !IsMediaType(type)) {
        return std::string(UnknownMediaType);
    }
    return type;
}

FilePart OpenFilePart(const std::string& path, std::string_view noun)
{
    FilePart part{path, noun, {}, {}};
    if (OpenInputFile(path, part.File) != FileOpening::Opened) {
        FailRun("Cannot read " + std::string(noun) + " " + WithControlsShown(path) + "!", ExitNoInput);
    }
    return part;
}

// One file's part: its header lines, then its bytes in base64 as they are
// read, to the end the reads meet (a file that grows is read on as long as
// a read finds more), on lines that go on across the reads. The bytes sent
// are the bytes read; a file that shrank would have its part cut.
void SendFilePart(ConnectionState& state, FilePart& attachment)
{
    QueueWireText(state, attachment.PartStart.data(), attachment.PartStart.size());
    Base64Held held{};
    std::uint64_t sent = 0;
    for (;;) {
        long got = FillReadBuffer(attachment.File);
        if (got < 0) {
            FailReading(state, attachment);
        }
        if (got == 0) {
            break;
        }
        QueueBase64(state, held, ReadBuffer, static_cast<std::size_t>(got));
        sent += static_cast<std::uint64_t>(got);
    }
    if (Shrank(attachment.File, sent)) {
        FailReading(state, attachment);
    }
    QueueLastBase64Line(state, held);
    CloseInputFile(attachment.File);
}

unsigned long long FilePartWireBytes(const FilePart& part)
{
    return part.PartStart.size() + Base64LinesLength(part.File.Size);
}

void OpenAttachments(ConnectionState& state)
{
    const std::vector<std::string>& paths = Options().Attachments;
    if (paths.empty()) {
        return;
    }
    std::string charset = TextCharset();
    for (const std::string& path : paths) {
        Attachments.push_back(OpenFilePart(path, "attachment"));
    }
    if (!NewBoundary(Boundary)) {
        FailRun("Client Error: the system gives no random bytes for the MIME boundary!", ExitOsError);
    }
    for (FilePart& attachment : Attachments) {
        std::string_view name = BaseName(attachment.Path, PathSeparators());
        attachment.PartStart = AttachmentPartStart(Boundary, name, MediaTypeOf(name), charset);
        state.Progress.AttachedBytes += FilePartWireBytes(attachment);
    }
    state.Progress.AttachedBytes += ClosingDelimiter(Boundary).size();
    state.Boundary = Boundary;
}

void SendBodyAndAttachments(ConnectionState& state)
{
    if (state.Html.TextRendered) {
        SendRenderedText(state);
    } else {
        SendBodyLines(state);
    }
    SendHtmlParts(state);
    if (Attachments.empty()) {
        return;
    }
    for (FilePart& attachment : Attachments) {
        SendFilePart(state, attachment);
    }
    std::string closing = ClosingDelimiter(Boundary);
    QueueWireText(state, closing.data(), closing.size());
}
