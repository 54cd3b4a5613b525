#include "smtp/message_print.h"

#include "platform/console.h"
#include "smtp/connection.h"
#include "smtp/dialogue.h"
#include "smtp/line_sender.h"
#include "smtp/submission.h"

namespace {

// Whether the next byte written begins a line of the text.
bool AtLineStart = true;

// In place of the connection: the wire text to standard output, less the
// period that the line sender put in front of each line that begins with
// one (RFC 5321 4.5.2).
TransferResult PrintSend(Transport&, SOCKET, const char* data, std::size_t length, long)
{
    const char* end = data + length;
    while (data < end) {
        if (AtLineStart && *data == '.') {
            ++data;
        }
        AtLineStart = false;
        const char* run = data;
        while (data < end && *data != '\n') {
            ++data;
        }
        if (data < end) {
            ++data;  // the line's LF
            AtLineStart = true;
        }
        WriteStandardOutput(run, static_cast<std::size_t>(data - run));
    }
    return TransferResult::Done;
}

TransferResult NothingReceived(Transport&, SOCKET, char*, std::size_t, long, std::size_t&)
{
    return TransferResult::Closed;
}

}  // namespace

void PrintMessage(ConnectionState& state, BodySender sendBody)
{
    ReadLocalHostName(state);
    state.Link.Tls = nullptr;
    state.Link.Send = PrintSend;
    state.Link.Receive = NothingReceived;
    if (state.Form == MessageForm::Classic) {
        SendClassicText(state, sendBody);
    } else {
        state.Extensions = state.Mode == ServerMode::Classic ? 0 : Offers8BitMime | OffersSmtpUtf8;
        SendMessageText(state, ChooseBodyEncoding(state), sendBody);
    }
    FlushOutput(state);
}
