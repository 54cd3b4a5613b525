#include "body/attachments.h"

#include <string>
#include <vector>

#include "body/body_sources.h"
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

struct Attachment {
    std::string Path;       // as the command line names it
    InputFile File;
    std::string PartStart;  // the wire lines in front of the file's base64
};

std::vector<Attachment> Attachments;
std::string Boundary;

// Bytes of a file read at once: whole base64 lines, about 64 KiB.
constexpr std::size_t ReadBlock = Base64LineBytes * 1150;
alignas(64) unsigned char ReadBuffer[ReadBlock];

std::string MediaTypeOf(std::string_view fileName)
{
    std::string extension = FileExtension(fileName);
    std::string type;
    if (extension.empty() || !SystemMediaType(extension, type) || !IsMediaType(type)) {
        return std::string(UnknownMediaType);
    }
    return type;
}

// The path as a message shows it: a byte that is no printable ASCII but
// one of a character of the text (0x80 and up) shows as '?'.
std::string Shown(std::string path)
{
    for (char& byte : path) {
        unsigned char value = static_cast<unsigned char>(byte);
        byte = value < 0x20 || value == 0x7f ? '?' : byte;
    }
    return path;
}

Attachment OpenAttachment(const std::string& path)
{
    Attachment attachment{path, {}, {}};
    if (OpenInputFile(path, attachment.File) != FileOpening::Opened) {
        FailRun("Cannot read attachment " + Shown(path) + "!", ExitNoInput);
    }
    return attachment;
}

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

[[noreturn]] void FailReading(ConnectionState& state, const Attachment& attachment)
{
    FailConnection(state, "Client Error: failed in the middle of reading attachment " + Shown(attachment.Path) + "!",
                   ExitIoError);
}

// One file's part: its header lines, then its bytes in base64 as they are
// read, to the end the reads meet (a file that grows is read on as long as
// a read finds more), on lines that go on across the reads. The bytes sent
// are the bytes read; a file that shrank would have its part cut.
void SendAttachment(ConnectionState& state, Attachment& attachment)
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

// What a file's part takes on the wire: its header lines and its base64
// lines.
unsigned long long PartWireBytes(const Attachment& attachment)
{
    return attachment.PartStart.size() + Base64LinesLength(attachment.File.Size);
}

}  // namespace

void OpenAttachments(ConnectionState& state)
{
    const std::vector<std::string>& paths = Options().Attachments;
    if (paths.empty()) {
        return;
    }
    std::string charset = TextCharset();
    for (const std::string& path : paths) {
        Attachments.push_back(OpenAttachment(path));
    }
    if (!NewBoundary(Boundary)) {
        FailRun("Client Error: the system gives no random bytes for the MIME boundary!", ExitOsError);
    }
    for (Attachment& attachment : Attachments) {
        std::string_view name = BaseName(attachment.Path, PathSeparators());
        attachment.PartStart = AttachmentPartStart(Boundary, name, MediaTypeOf(name), charset);
        state.Progress.AttachedBytes += PartWireBytes(attachment);
    }
    state.Progress.AttachedBytes += ClosingDelimiter(Boundary).size();
    state.Boundary = Boundary;
}

void SendBodyAndAttachments(ConnectionState& state)
{
    SendBodyLines(state);
    if (Attachments.empty()) {
        return;
    }
    for (Attachment& attachment : Attachments) {
        SendAttachment(state, attachment);
    }
    std::string closing = ClosingDelimiter(Boundary);
    QueueWireText(state, closing.data(), closing.size());
}
