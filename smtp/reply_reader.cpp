#include "smtp/reply_reader.h"

#include <cstring>

namespace {

bool IsDigit(char byte)
{
    return byte >= '0' && byte <= '9';
}

// Looks at the line just ended (in LastLine).
void EndReplyLine(ReplyState& reply)
{
    const char* line = reply.LastLine;
    std::size_t length = reply.LastLineLength;
    bool coded = length >= 3 && IsDigit(line[0]) && IsDigit(line[1]) && IsDigit(line[2]);
    if (!coded || (length > 3 && line[3] != ' ' && line[3] != '-')) {
        reply.Malformed = true;
        reply.Complete = true;
        return;
    }
    reply.Code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
    reply.Complete = length == 3 || line[3] == ' ';
}

}  // namespace

void BeginReply(ReplyState& reply)
{
    std::memset(&reply, 0, sizeof reply);
}

std::size_t TakeReplyBytes(ReplyState& reply, const char* data, std::size_t length)
{
    std::size_t taken = 0;
    while (taken < length && !reply.Complete) {
        char byte = data[taken++];
        if (byte != '\n') {
            if (reply.LineLength < ReplyLineLimit) {
                reply.Line[reply.LineLength++] = byte;
            }
            continue;
        }
        std::size_t lineLength = reply.LineLength;
        if (lineLength > 0 && lineLength < ReplyLineLimit && reply.Line[lineLength - 1] == '\r') {
            --lineLength;
        }
        std::memcpy(reply.LastLine, reply.Line, lineLength);
        reply.LastLineLength = lineLength;
        reply.LineLength = 0;
        EndReplyLine(reply);
    }
    return taken;
}

std::string ShownReplyLine(const ReplyState& reply)
{
    std::size_t length = reply.LastLineLength < ReplyShowLimit ? reply.LastLineLength : ReplyShowLimit;
    std::string shown(reply.LastLine, length);
    for (char& byte : shown) {
        if (byte < 0x20 || byte > 0x7e) {
            byte = '?';
        }
    }
    return shown;
}
