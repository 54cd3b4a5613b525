#include "smtp/commands.h"

#include <chrono>
#include <cstring>

#include "common/run_end.h"
#include "platform/socket_connect.h"
#include "platform/socket_wait.h"
#include "message/addresses.h"
#include "smtp/connection.h"
#include "smtp/line_sender.h"
#include "smtp/reply_reader.h"
#include "smtp/transcript.h"

namespace {

using Clock = WaitClock;

}  // namespace

ReplyOutcome AwaitReply(ConnectionState& state, long timeoutMs, ReplyPlace place)
{
    // The classic form takes bytes that came early as the next reply, as it
    // always has; the submission form takes none that came before their
    // command went out.
    if (state.Mode != ServerMode::Classic && place == ReplyPlace::Next &&
        state.ReplyHeldStart < state.ReplyHeldEnd) {
        return ReplyOutcome::Unasked;
    }
    FlushOutput(state);
    BeginReply(state.Reply);
    // The transcript shows each line as it is taken.
    state.Reply.StopAtEachLine = state.Transcript.On;
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        while (state.ReplyHeldStart < state.ReplyHeldEnd) {
            std::size_t ended = state.Reply.LinesEnded;
            state.ReplyHeldStart += TakeReplyBytes(state.Reply, state.ReplyBuffer + state.ReplyHeldStart,
                                                   state.ReplyHeldEnd - state.ReplyHeldStart);
            if (state.Transcript.On && state.Reply.LinesEnded != ended) {
                ShowReceivedLine(state);
            }
            if (state.Reply.Complete) {
                return state.Reply.Malformed ? ReplyOutcome::Malformed : ReplyOutcome::Received;
            }
        }
        std::size_t got = 0;
        long left = MillisecondsLeft(deadline);
        switch (ReceiveBytes(state.Link, state.Socket, state.ReplyBuffer, ReplyReadSize, left, got)) {
        case TransferResult::Done: break;
        case TransferResult::Closed: return ReplyOutcome::Closed;
        case TransferResult::TimedOut: return ReplyOutcome::TimedOut;
        case TransferResult::Failed: return ReplyOutcome::Failed;
        }
        state.ReplyHeldStart = 0;
        state.ReplyHeldEnd = got;
    }
}

int StatusOfRefusal(int code)
{
    switch (code / 100) {
    case 4: return ExitTempFail;
    case 5: return ExitUnavailable;
    default: return ExitProtocol;
    }
}

void QueueQuit(ConnectionState& state)
{
    if (!state.QuitQueued) {
        HideLoginLines(state, false);  // QUIT holds no secret, whenever it goes
        SendLine(state, "QUIT");
        state.QuitQueued = true;
    }
}

void QuitQuietly(ConnectionState& state)
{
    // A QUIT that went with the end of data may have its reply held already.
    ReplyPlace place = state.QuitQueued ? ReplyPlace::InGroup : ReplyPlace::Next;
    QueueQuit(state);
    if (TryFlushOutput(state) == TransferResult::Done) {
        AwaitReply(state, CommandTimeoutMs, place);
    }
    CloseServerConnection(state);
}

void AwaitWholeReply(ConnectionState& state, long timeoutMs)
{
    EndUnlessReceived(state, AwaitReply(state, timeoutMs));
}

void EndUnlessReceived(ConnectionState& state, ReplyOutcome outcome)
{
    switch (outcome) {
    case ReplyOutcome::Closed:
        FailConnection(state, "Server Error: connection closed by the server!", ExitTempFail);
    case ReplyOutcome::TimedOut:
        FailConnection(state, "Server Error: no reply from the server!", ExitTempFail);
    case ReplyOutcome::Failed:
        FailConnection(state, "Client Error: failed while waiting for the server!", ExitIoError);
    case ReplyOutcome::Malformed:
        FailConnection(state, "Server Error: " + ShownReplyLine(state.Reply, state.Login), ExitProtocol);
    case ReplyOutcome::Unasked:
        FailConnection(state, "Server Error: the server replied before it was asked!", ExitProtocol);
    case ReplyOutcome::Received:
        break;
    }
}

void EndWithQuit(ConnectionState& state, std::string_view message, int status)
{
    PrintLine(message);
    QuitQuietly(state);
    EndRun(status);
}

void EndWithRefusal(ConnectionState& state, int status)
{
    // The status is the refusal's: QUIT's reply takes the place of its own.
    EndWithQuit(state, "Server Error: " + ShownReplyLine(state.Reply, state.Login), status);
}

void RefuseUnless(ConnectionState& state, bool accepted)
{
    if (!accepted) {
        EndWithRefusal(state, StatusOfRefusal(state.Reply.Code));
    }
}

void SendCommand(ConnectionState& state, std::string_view line, char expectedClass, long timeoutMs)
{
    SendLine(state, line);
    ExpectReply(state, expectedClass, timeoutMs);
}

void ExpectReply(ConnectionState& state, char expectedClass, long timeoutMs)
{
    AwaitWholeReply(state, timeoutMs);
    RefuseUnless(state, state.Reply.Code / 100 == expectedClass - '0');
}

std::string AddressCommand(std::string_view prefix, std::string_view address)
{
    std::string line(prefix);
    line += '<';
    line += BareAddress(address);
    line += '>';
    return line;
}

namespace {

// A name that keeps the HELO line one line of one word: 1 to 255 bytes of
// printable ASCII, no blank.
bool IsDomainText(const char* name, std::size_t length)
{
    if (length == 0 || length > 255) {
        return false;
    }
    for (std::size_t i = 0; i < length; ++i) {
        unsigned char byte = static_cast<unsigned char>(name[i]);
        if (byte <= ' ' || byte > '~') {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string HeloName(const ConnectionState& state)
{
    const void* end = std::memchr(state.HostName, '\0', sizeof state.HostName);
    if (end != nullptr && IsDomainText(state.HostName, static_cast<const char*>(end) - state.HostName)) {
        return std::string(state.HostName, static_cast<const char*>(end) - state.HostName);
    }
    // RFC 5321 4.1.3: an IPv4 literal as it stands, an IPv6 one tagged.
    // When the local end cannot be read, 0.0.0.0.
    HostAddress local = {AddressFamily::Ipv4, {}};
    if (!LocalAddress(state.Socket, local)) {
        local = HostAddress{AddressFamily::Ipv4, {}};
    }
    return local.Family == AddressFamily::Ipv6 ? "[IPv6:" + AddressText(local) + "]" : "[" + AddressText(local) + "]";
}
