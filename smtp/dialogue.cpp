#include "smtp/dialogue.h"

#include "common/arguments.h"
#include "common/run_end.h"
#include "smtp/commands.h"
#include "smtp/line_sender.h"
#include "smtp/submission.h"
#include "smtp/transcript.h"

std::string SubjectLine(std::string_view subject)
{
    std::string line = "Subject: ";
    line += subject;
    return line;
}

namespace {

// The classic form, one command at a time, up to and including the body:
// the greeting, HELO, MAIL FROM, RCPT TO, DATA, the Subject line and the
// body between an empty first and an empty last line. With the options of
// a whole message, the envelope and text of one after HELO.
void RunClassicDialogue(ConnectionState& state, BodySender sendBody)
{
    ExpectReply(state, '2', GreetingTimeoutMs);
    SendCommand(state, "HELO " + HeloName(state), '2', CommandTimeoutMs);
    if (state.Form != MessageForm::Classic) {
        SendWholeMessage(state, sendBody);
        return;
    }
    SendCommand(state, AddressCommand("MAIL FROM:", Argument(1)), '2', CommandTimeoutMs);
    SendCommand(state, AddressCommand("RCPT TO:", Argument(3)), '2', CommandTimeoutMs);
    SendCommand(state, "DATA", '3', DataTimeoutMs);
    SendClassicText(state, sendBody);
}

}  // namespace

void SendClassicText(ConnectionState& state, BodySender sendBody)
{
    BeginMessageHeader(state);
    SendTextLine(state, SubjectLine(Argument(4)));
    SendTextLine(state, "");  // ends the header block
    BeginMessageBody(state);
    SendTextLine(state, "");  // the empty first line of the body
    sendBody(state);
    SendTextLine(state, "");  // the empty last line of the body
}

void RunMailDialogue(ConnectionState& state, BodySender sendBody)
{
    if (state.Mode == ServerMode::Classic) {
        RunClassicDialogue(state, sendBody);
    } else if (RunSubmissionDialogue(state, sendBody)) {
        QuitQuietly(state);  // the message has gone in one chunk, and been taken
        PrintDone();
        return;
    }
    SendEndOfData(state);
    // Where the server takes commands in groups (the submission form's EHLO
    // listed PIPELINING), QUIT goes in the same write.
    if ((state.Extensions & OffersPipelining) != 0) {
        QueueQuit(state);
    }
    ExpectReply(state, '2', EndOfDataTimeoutMs);

    // The message has gone: QUIT and its reply are a courtesy to the server.
    QuitQuietly(state);
    PrintDone();
}
