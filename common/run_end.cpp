#include "common/run_end.h"

#include <string>

#include "common/status_line.h"
#include "platform/console.h"
#include "platform/wipe.h"

namespace {

bool LikeSendmail = false;

}  // namespace

void PrintLine(std::string_view text)
{
    ClearStatusLine();
    std::string line(text);
    line += "\r\n";
    if (LikeSendmail) {
        WriteStandardError(line.data(), line.size());
    } else {
        WriteStandardOutput(line.data(), line.size());
    }
}

void ReportLikeSendmail()
{
    LikeSendmail = true;
}

void PrintDone()
{
    if (!LikeSendmail) {
        PrintLine("Done!");
    }
}

namespace {

void* SecretAtEnd = nullptr;
std::size_t SecretAtEndLength = 0;

}  // namespace

void WipeAtEnd(void* bytes, std::size_t length)
{
    SecretAtEnd = bytes;
    SecretAtEndLength = length;
}

namespace {

void (*AwaitedAtEnd)(void*) = nullptr;
void* AwaitedContext = nullptr;

}  // namespace

void AwaitAtEnd(void (*awaited)(void* context), void* context)
{
    AwaitedAtEnd = awaited;
    AwaitedContext = context;
}

void EndRun(int status)
{
    if (AwaitedAtEnd != nullptr) {
        void (*awaited)(void*) = AwaitedAtEnd;
        AwaitedAtEnd = nullptr;
        awaited(AwaitedContext);
    }
    ClearStatusLine();
    if (SecretAtEnd != nullptr) {
        WipeMemory(SecretAtEnd, SecretAtEndLength);
        SecretAtEnd = nullptr;
    }
    EndProcess(status);
}

void FailRun(std::string_view message, int status)
{
    PrintLine(message);
    EndRun(status);
}
